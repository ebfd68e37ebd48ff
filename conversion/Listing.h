#pragma once

#include "conversion/ConstantTables.h"
#include "conversion/Decompiler.h"
#include "conversion/DumpToLua.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendle {

// The Lua 3.2 instructions by name; the listing's words are read through one
// table (Listing.cpp) that maps each name to one of these.
enum class Op : std::uint8_t {
    Stack,
    Args,
    VarArgs, // the two pseudo-instructions of a function's first bytes
    EndCode,
    RetCode,
    Call,
    TailCall,
    PushNil,
    Pop,
    PushNumber,
    PushNumberNeg,
    PushConstant,
    PushUpvalue,
    PushLocal,
    GetGlobal,
    GetTable,
    GetDotted,
    PushSelf,
    CreateArray,
    SetLocal,
    SetGlobal,
    SetTablePop,
    SetTable,
    SetList,
    SetMap,
    Binary,
    Minus,
    Not,
    OnTJmp,
    OnFJmp,
    Jmp,
    IffJmp,
    IftUpJmp,
    IffUpJmp,
    Closure,
    SetLine,
    LongArg,
    CheckStack,
};

// What the annotation after an instruction's operands says.
enum class Constant : std::uint8_t { None, Number, String, Function, Nil };

// Messages quote the first kQuotedBytes bytes of a line, and "..." when it
// goes on.
inline constexpr std::size_t kQuotedBytes = 160;

// Whether the instruction jumps: its destination is an offset of its function.
constexpr bool IsJump(Op op) {
    return op == Op::OnTJmp || op == Op::OnFJmp || op == Op::Jmp || op == Op::IffJmp ||
           op == Op::IftUpJmp || op == Op::IffUpJmp;
}

// Where value() keeps a text it cannot pack: one too long for the length's 16
// bits, or at an address beyond 48 bits.
const std::string_view* KeptValue(std::string_view text);

// Whether an instruction of `op` may carry a text (value()): its constant's, or its local's
// name. Only these hold one; the others keep their second operand where it would be.
constexpr bool CarriesValue(Op op) {
    return op == Op::PushConstant || op == Op::GetGlobal || op == Op::SetGlobal ||
           op == Op::GetDotted || op == Op::PushSelf || op == Op::Closure || op == Op::PushLocal ||
           op == Op::SetLocal;
}

// One instruction line, kept small (16 bytes): a large function holds one per
// line of its listing while it is decompiled. The line's text is not kept: a
// message finds it again by its number (ListedFunction::lineOf, RefusedLine);
// nor is its offset, which only jumps need (ListedFunction::resolveJumps).
// Of the text and the second operand an instruction has one at most, but for
// CLOSURE, whose upvalue count has a field of its own: so they share a word.
struct Instruction {
    // An instruction that carries a value: the text's address in the low 48
    // bits and its length above, or kKeptValue there and the address of the
    // text's view (KeptValue). Any other: its second operand in the low half;
    // a jump, the index of its destination in the high half (jumpIndex()).
    // Two halves, so that the record needs no more than 4-byte alignment.
    std::uint32_t valueLow = 0;
    std::uint32_t valueHigh = 0;
    std::int32_t a = 0; // the first operand
    Op op = Op::EndCode;
    Constant constant = Constant::None;
    // Binary: the index of its operator (Listing.cpp); CLOSURE: its upvalue
    // count, held to 16 bits (a Lua 3.2 count is at most 255).
    std::int16_t small = 0;

    static constexpr std::uint64_t kAddressBits = (std::uint64_t{1} << 48) - 1;
    static constexpr std::uint64_t kKeptValue = 0xffff;

    // The second operand; a jump keeps its destination offset there (target()).
    // Set op first: where b goes depends on it.
    std::int32_t b() const {
        if (op == Op::Closure) {
            return small;
        }
        return CarriesValue(op) ? 0 : static_cast<std::int32_t>(valueLow);
    }
    void setB(std::int32_t operand) {
        if (op == Op::Closure) {
            small =
                static_cast<std::int16_t>(std::clamp<std::int32_t>(operand, INT16_MIN, INT16_MAX));
        } else if (!CarriesValue(op)) {
            valueLow = static_cast<std::uint32_t>(operand);
        }
    }
    std::uint8_t binary() const { return static_cast<std::uint8_t>(small); }
    void setBinary(std::uint8_t index) { small = index; }
    // A jump's destination offset; -1 for any other instruction.
    std::int32_t target() const { return IsJump(op) ? b() : -1; }
    void setTarget(std::int32_t destination) { setB(destination); }
    // A jump's destination as the index of the instruction at that offset, or
    // kNoIndex where none starts; whether the offset is above the jump's own.
    // Set by ListedFunction::resolveJumps.
    static constexpr std::uint32_t kNoIndex = 0x7fffffff;
    std::uint32_t jumpIndex() const { return valueHigh & kNoIndex; }
    bool jumpsForward() const { return (valueHigh & ~kNoIndex) != 0; }
    void setJump(std::uint32_t index, bool forward) {
        valueHigh = (index & kNoIndex) | (forward ? ~kNoIndex : 0);
    }
    // The listing line, for a message: not kept, so a message quotes the line
    // its caller finds by its number.
    std::string_view line() const { return {}; }
    // String: as the lister escapes it, in quotes, or a bare name; Number: the
    // text; Function: its address; PUSHLOCAL/SETLOCAL: the local's name, if any.
    std::string_view value() const {
        if (!CarriesValue(op)) {
            return {};
        }
        const std::uint64_t bits = valueLow | (std::uint64_t{valueHigh} << 32);
        const std::uint64_t length = bits >> 48;
        const auto* at =
            reinterpret_cast<const char*>(static_cast<std::uintptr_t>(bits & kAddressBits));
        if (length == kKeptValue) {
            return *reinterpret_cast<const std::string_view*>(at);
        }
        return {at, static_cast<std::size_t>(length)};
    }
    // Set op first: only an instruction that carries a value keeps one.
    void setValue(std::string_view text) {
        if (!CarriesValue(op)) {
            return;
        }
        auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(text.data()));
        std::uint64_t length = text.size();
        if (length >= kKeptValue || address > kAddressBits) {
            address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(KeptValue(text)));
            length = kKeptValue;
        }
        const std::uint64_t bits = address | (length << 48);
        valueLow = static_cast<std::uint32_t>(bits);
        valueHigh = static_cast<std::uint32_t>(bits >> 32);
    }
};
static_assert(sizeof(Instruction) <= 16);

struct ListedFunction {
    std::string_view address; // "0x1c": how constants refer to it
    std::int64_t lineDefined = 0;
    bool hasLocals = false;                   // a "locals:" line came with it
    std::vector<std::string_view> localNames; // in the order the locals line gives them
    std::int64_t params = 0;
    bool varargs = false;
    std::vector<Instruction> code;
    // The byte offset each instruction's line gives, while the function is read; resolveJumps
    // lets them go where they only grow, as the lister prints them, and keeps them otherwise.
    std::vector<std::int32_t> offsets;
    bool offsetsGrow = true; // set by resolveJumps
    // The listing line of each instruction: one more than the one before it,
    // but from each break on, which gives the line of code[index].
    struct LineBreak {
        std::size_t index = 0;
        std::size_t line = 0;
    };
    std::vector<LineBreak> lineBreaks;
    std::size_t headerLine = 0;
    std::string_view header;
    // The whole constant table, when the chunk was at hand (see ConstantTable);
    // without it the names of locals are inferred from what the code shows.
    // It stays in the tables handed to the decompiler, which outlive it.
    bool hasConstants = false;
    std::span<const TableConstant> constants;
    std::span<const std::uint32_t> parameterLines; // see ConstantTable::parameterLines
    std::span<const std::uint32_t> localLines;     // see ConstantTable::localLines

    // Adds an instruction read from listing line `number`, at `offset`.
    void add(const Instruction& instruction, std::int32_t offset, std::size_t number) {
        if (lineBreaks.empty() ||
            lineBreaks.back().line + (code.size() - lineBreaks.back().index) != number) {
            lineBreaks.push_back({code.size(), number});
        }
        code.push_back(instruction);
        offsets.push_back(offset);
    }
    // Once the function is read: gives every jump the index of the instruction
    // its destination offset names (the first, where offsets repeat).
    void resolveJumps();
    // The listing line of code[index] (1-based).
    std::size_t lineOf(std::size_t index) const {
        const auto after = std::ranges::upper_bound(lineBreaks, index, {}, &LineBreak::index);
        if (after == lineBreaks.begin()) {
            return 0;
        }
        return std::prev(after)->line + (index - std::prev(after)->index);
    }
};

// A line number is at most 24 bits: what LONGARG and SETLINEW can write.
inline constexpr std::int32_t kMostLine = (1 << 24) - 1;

// Adds the record of `in` to `function` (or sets its parameters) exactly as
// ListingReader reads the line the lister prints for it, refusing what the
// reader refuses; the refusals name line `in.number` without its text.
void AddDecoded(ListedFunction& function, const DecodedInstruction& in);

// Reads a listing line by line and hands over each function when it is
// complete: at the next header and at the end. Lines that are neither a
// header, a locals line nor an instruction are refused; so is an opcode name
// that Lua 3.2 does not have.
class ListingReader {
public:
    // What to do with each complete function; `startsChunk` for a main function.
    struct Sink {
        virtual void function(ListedFunction& function, bool startsChunk) = 0;

    protected:
        ~Sink() = default;
    };

    explicit ListingReader(Sink& sink) : sink_(sink) {}
    void read(std::string_view line, std::size_t number);
    void finish();

private:
    void flush();
    void start(bool main);
    ListedFunction& current();
    void reserveFor(std::string_view bytes);
    bool readOther(std::string_view line, std::size_t number);
    void readInstruction(std::string_view line, std::size_t number, std::size_t at);

    Sink& sink_;
    ListedFunction function_;
    bool open_ = false;
    bool openIsMain_ = false;
};

// Asks the system to back a large buffer about to be filled with large pages:
// where first touching each small page costs a trap (in virtual machines most
// of all), filling a function of millions of instructions otherwise spends
// much of its time there. Does nothing elsewhere.
void AdviseLargePages(void* start, std::size_t size);

// The bytes of a string constant as the lister escapes it, or false when the
// text is not one whole quoted string.
bool Unescape(std::string_view quoted, std::string& bytes);

// Lua source text for a string: in double quotes, with every byte that could
// break the line, end the string or read as a pragma written as an escape.
void AppendQuoted(std::string& out, std::string_view bytes);

// A byte as Lua's decimal escape, always three digits: \ddd.
void AppendDecimalEscape(std::string& out, unsigned char byte);

// Whether a quoted string is exactly what AppendQuoted writes for its bytes.
bool IsCanonicalLiteral(std::string_view quoted);

// A string constant's annotation without its double quotes, when it has them.
std::string_view Unquoted(std::string_view value);

// Whether a byte can be part of a Lua 3.2 name: a letter, a digit or "_".
bool IsNameByte(char c);

// A name that may stand bare in source: a Lua 3.2 identifier and no reserved word.
bool IsPlainName(std::string_view name);

// The operators of the Binary instructions, by their index.
struct BinaryOperator;
const BinaryOperator& BinaryOperatorOf(std::uint8_t index);

} // namespace wendle
