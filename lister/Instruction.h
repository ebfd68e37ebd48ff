#pragma once

#include "lister/Chunk.h"
#include "lister/Opcodes.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wendle {

// One decoded instruction. `first` already holds what a LONGARG before it carries.
struct Instruction {
    std::uint32_t at = 0; // byte offset in the function's code
    const OpcodeInfo* info = nullptr;
    std::uint32_t length = 1;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

// Decodes the instruction at `at`. The caller has made sure that a known opcode is there and
// that its operand bytes lie inside `code`.
inline Instruction decodeAt(std::string_view code, std::uint32_t at, std::uint32_t carry) {
    const auto byte = [&](std::uint32_t i) { return static_cast<std::uint8_t>(code[i]); };
    Instruction in;
    in.at = at;
    in.info = findOpcode(byte(at));
    in.length = 1 + static_cast<std::uint32_t>(operandBytes(in.info->operands));
    switch (in.info->operands) {
    case Operands::None:
        return in;
    case Operands::B:
        in.first = byte(at + 1);
        break;
    case Operands::W:
        in.first = (byte(at + 1) << 8) | byte(at + 2);
        break;
    case Operands::BB:
        in.first = byte(at + 1);
        in.second = byte(at + 2);
        break;
    case Operands::WB:
        in.first = (byte(at + 1) << 8) | byte(at + 2);
        in.second = byte(at + 3);
        break;
    }
    // A LONGARG line shows its own operand; the amount is for the instruction after it.
    if (in.info->note != Note::LongArg) {
        in.first += carry;
    }
    return in;
}

// What an instruction carries into the first operand of the next one.
inline std::uint32_t carryAfter(const Instruction& in) {
    return in.info->note == Note::LongArg ? in.first << 16 : 0;
}

// Calls visit(index, at) for every function constant that an instruction of `f` (PUSHCONSTANT,
// CLOSURE) lists after its parent, once per reference, in the order of the code: the order in
// which a listing gives the nested functions.
template <typename Visit> void forEachNested(const Function& f, Visit&& visit) {
    std::uint32_t carry = 0;
    for (std::uint32_t at = 2; at < f.code.size();) {
        const Instruction in = decodeAt(f.code, at, carry);
        carry = carryAfter(in);
        if (in.info->listsNested) {
            const Constant& c = f.constants[in.first];
            if (c.kind() == Constant::Kind::Function) {
                visit(c.function(), at);
            }
        }
        at += in.length;
    }
}

// By opcode byte, what VariableNameScan asks of an instruction's name, found once instead of
// comparing names at every instruction: kPushesConstant for PUSHCONSTANT(W), kStartsTable for
// CREATEARRAY(W) and SETLIST(W).
inline constexpr std::uint8_t kPushesConstant = 1;
inline constexpr std::uint8_t kStartsTable = 2;
inline constexpr std::array<std::uint8_t, 256> kVariableRoles = [] {
    std::array<std::uint8_t, 256> roles{};
    for (const OpcodeInfo& info : kOpcodes) {
        if (info.name.starts_with("PUSHCONSTANT")) {
            roles[info.code] = kPushesConstant;
        } else if (info.name.starts_with("CREATEARRAY") || info.name.starts_with("SETLIST")) {
            roles[info.code] = kStartsTable;
        }
    }
    return roles;
}();

// Follows a function's instructions in the order of the code, one at a time, and calls
// visit(index) for each string constant the instruction looks up as a variable: the name a
// GETGLOBAL or SETGLOBAL names, and a string pushed first after CREATEARRAY or SETLIST, which
// may be the first key of a record part (Lua 3.2 reads `{name = v}`'s name as a variable
// first). A local of that name in an enclosing function would make the source refuse it.
class VariableNameScan {
public:
    template <typename Visit> void see(const Function& f, const Instruction& in, Visit&& visit) {
        if (in.info->note == Note::Line || in.info->note == Note::LongArg) {
            return;
        }
        const std::uint8_t role = kVariableRoles[in.info->code];
        const bool key = afterTable_ && role == kPushesConstant;
        afterTable_ = role == kStartsTable;
        if ((key || in.info->note == Note::Global) && in.first < f.constants.size() &&
            f.constants[in.first].kind() == Constant::Kind::String) {
            visit(in.first);
        }
    }

private:
    bool afterTable_ = false; // the last instruction but SETLINEs started or flushed a table
};

// The texts of Function::variables.
inline std::vector<std::string_view> variableNames(const Function& f) {
    std::vector<std::string_view> names;
    names.reserve(f.variables.size());
    for (const std::uint32_t index : f.variables) {
        names.push_back(f.constants[index].text());
    }
    return names;
}

inline bool hasFirstOperand(const Instruction& in) {
    return in.info->operands != Operands::None;
}

inline bool hasSecondOperand(const Instruction& in) {
    return in.info->operands == Operands::BB || in.info->operands == Operands::WB;
}

} // namespace wendle
