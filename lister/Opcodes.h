#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

namespace wendle {

// How many operand bytes follow an opcode, and how they split into operands.
enum class Operands : std::uint8_t {
    None,
    B,  // one byte
    W,  // one big-endian word
    BB, // two bytes, two operands
    WB, // a word, then a byte: two operands
};

// What the listing adds after an instruction's operands, and what the loader checks.
enum class Note : std::uint8_t {
    None,
    Constant, // any constant
    Global,   // a constant that must be a string: the global's name
    Closure,  // a constant that must be a function
    Local,    // the name of a local, when the debug information knows it
    Line,     // <SOURCE:LINE>, and the current line changes
    JumpAhead,
    JumpBack,
    LongArg, // adds operand * 65536 to the next instruction's first operand
};

struct OpcodeInfo {
    std::uint8_t code;
    std::string_view name;
    Operands operands;
    Note note = Note::None;
    bool listsNested = false; // a function constant it refers to is listed after its parent
};

inline constexpr std::uint8_t kEndCode = 0;
inline constexpr std::uint8_t kNop = 255;

inline constexpr OpcodeInfo kOpcodes[] = {
    {0, "ENDCODE", Operands::None},
    {1, "RETCODE", Operands::B},
    {2, "CALL", Operands::BB},
    {3, "TAILCALL", Operands::BB},
    {4, "PUSHNIL", Operands::B},
    {5, "POP", Operands::B},
    {6, "PUSHNUMBERW", Operands::W},
    {7, "PUSHNUMBER", Operands::B},
    {8, "PUSHNUMBERNEGW", Operands::W},
    {9, "PUSHNUMBERNEG", Operands::B},
    {10, "PUSHCONSTANTW", Operands::W, Note::Constant, true},
    {11, "PUSHCONSTANT", Operands::B, Note::Constant, true},
    {12, "PUSHUPVALUE", Operands::B},
    {13, "PUSHLOCAL", Operands::B, Note::Local},
    {14, "GETGLOBALW", Operands::W, Note::Global},
    {15, "GETGLOBAL", Operands::B, Note::Global},
    {16, "GETTABLE", Operands::None},
    {17, "GETDOTTEDW", Operands::W, Note::Constant},
    {18, "GETDOTTED", Operands::B, Note::Constant},
    {19, "PUSHSELFW", Operands::W, Note::Constant},
    {20, "PUSHSELF", Operands::B, Note::Constant},
    {21, "CREATEARRAYW", Operands::W},
    {22, "CREATEARRAY", Operands::B},
    {23, "SETLOCAL", Operands::B, Note::Local},
    {24, "SETGLOBALW", Operands::W, Note::Global},
    {25, "SETGLOBAL", Operands::B, Note::Global},
    {26, "SETTABLEPOP", Operands::None},
    {27, "SETTABLE", Operands::B},
    {28, "SETLISTW", Operands::WB},
    {29, "SETLIST", Operands::BB},
    {30, "SETMAP", Operands::B},
    {31, "NEQOP", Operands::None},
    {32, "EQOP", Operands::None},
    {33, "LTOP", Operands::None},
    {34, "LEOP", Operands::None},
    {35, "GTOP", Operands::None},
    {36, "GEOP", Operands::None},
    {37, "ADDOP", Operands::None},
    {38, "SUBOP", Operands::None},
    {39, "MULTOP", Operands::None},
    {40, "DIVOP", Operands::None},
    {41, "POWOP", Operands::None},
    {42, "CONCOP", Operands::None},
    {43, "MINUSOP", Operands::None},
    {44, "NOTOP", Operands::None},
    {45, "ONTJMPW", Operands::W, Note::JumpAhead},
    {46, "ONTJMP", Operands::B, Note::JumpAhead},
    {47, "ONFJMPW", Operands::W, Note::JumpAhead},
    {48, "ONFJMP", Operands::B, Note::JumpAhead},
    {49, "JMPW", Operands::W, Note::JumpAhead},
    {50, "JMP", Operands::B, Note::JumpAhead},
    {51, "IFFJMPW", Operands::W, Note::JumpAhead},
    {52, "IFFJMP", Operands::B, Note::JumpAhead},
    {53, "IFTUPJMPW", Operands::W, Note::JumpBack},
    {54, "IFTUPJMP", Operands::B, Note::JumpBack},
    {55, "IFFUPJMPW", Operands::W, Note::JumpBack},
    {56, "IFFUPJMP", Operands::B, Note::JumpBack},
    {57, "CLOSUREW", Operands::WB, Note::Closure, true},
    {58, "CLOSURE", Operands::BB, Note::Closure, true},
    {59, "SETLINEW", Operands::W, Note::Line},
    {60, "SETLINE", Operands::B, Note::Line},
    {61, "LONGARGW", Operands::W, Note::LongArg},
    {62, "LONGARG", Operands::B, Note::LongArg},
    {63, "CHECKSTACK", Operands::B},
};

static_assert(std::size(kOpcodes) == 64, "Lua 3.2 has opcodes 0 to 63");

consteval bool opcodesInOrder() {
    for (std::size_t i = 0; i < std::size(kOpcodes); ++i) {
        if (kOpcodes[i].code != i || kOpcodes[i].name.size() > 14) {
            return false;
        }
    }
    return true;
}
static_assert(opcodesInOrder(), "each entry sits at its own opcode, names fit the listing column");

inline constexpr OpcodeInfo kNopInfo = {kNop, "NOP", Operands::None};

// The opcode's entry, or nullptr for a byte that is no opcode.
constexpr const OpcodeInfo* findOpcode(std::uint8_t code) {
    if (code == kNop) {
        return &kNopInfo;
    }
    return code < std::size(kOpcodes) ? &kOpcodes[code] : nullptr;
}

constexpr int operandBytes(Operands operands) {
    switch (operands) {
    case Operands::None:
        return 0;
    case Operands::B:
        return 1;
    case Operands::W:
    case Operands::BB:
        return 2;
    case Operands::WB:
        return 3;
    }
    return 0;
}

} // namespace wendle
