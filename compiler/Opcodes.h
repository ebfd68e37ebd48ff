#pragma once

// The Lua 3.2 opcodes the compiler writes. An instruction with a word form is named here by
// its byte form; the word form is the opcode one lower.

#include <cstdint>

namespace wendle::compiler {

enum class Op : std::uint8_t {
    EndCode = 0,
    RetCode = 1,
    Call = 2,
    TailCall = 3,
    PushNil = 4,
    Pop = 5,
    PushNumber = 7,
    PushNumberNeg = 9,
    PushConstant = 11,
    PushUpvalue = 12,
    PushLocal = 13,
    GetGlobal = 15,
    GetTable = 16,
    GetDotted = 18,
    PushSelf = 20,
    CreateArray = 22,
    SetLocal = 23,
    SetGlobal = 25,
    SetTablePop = 26,
    SetTable = 27,
    SetList = 29,
    SetMap = 30,
    NeqOp = 31,
    EqOp = 32,
    LtOp = 33,
    LeOp = 34,
    GtOp = 35,
    GeOp = 36,
    AddOp = 37,
    SubOp = 38,
    MultOp = 39,
    DivOp = 40,
    PowOp = 41,
    ConcOp = 42,
    MinusOp = 43,
    NotOp = 44,
    OnTJmp = 46,
    OnFJmp = 48,
    Jmp = 50,
    IffJmp = 52,
    IftUpJmp = 54,
    IffUpJmp = 56,
    Closure = 58,
    SetLine = 60,
    LongArg = 62,
};

} // namespace wendle::compiler
