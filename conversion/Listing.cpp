// Reading the lister's listing into chunks, functions and instructions.
#include "conversion/Listing.h"

#include "conversion/DumpToLua.h"
#include "conversion/ExpressionStack.h"
#include "conversion/ListingLine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace wendle {

namespace {

struct OpcodeName {
    std::string_view name;
    Op op;
    std::uint8_t operands; // how many numbers follow the name
    std::uint8_t binary;   // Binary: index into kBinary
};

constexpr std::array<const BinaryOperator*, 12> kBinary{
    &kEqual,  &kNotEqual, &kLess,     &kLessEqual, &kGreater, &kGreaterEqual,
    &kConcat, &kAdd,      &kSubtract, &kMultiply,  &kDivide,  &kPower,
};

// Every name the lister prints, sorted for the lookup.
constexpr std::array kOpcodes{
    OpcodeName{"ADDOP", Op::Binary, 0, 7},
    OpcodeName{"ARGS", Op::Args, 1, 0},
    OpcodeName{"CALL", Op::Call, 2, 0},
    OpcodeName{"CHECKSTACK", Op::CheckStack, 1, 0},
    OpcodeName{"CLOSURE", Op::Closure, 2, 0},
    OpcodeName{"CLOSUREW", Op::Closure, 2, 0},
    OpcodeName{"CONCOP", Op::Binary, 0, 6},
    OpcodeName{"CONOP", Op::Binary, 0, 6},
    OpcodeName{"CREATEARRAY", Op::CreateArray, 1, 0},
    OpcodeName{"CREATEARRAYW", Op::CreateArray, 1, 0},
    OpcodeName{"DIVOP", Op::Binary, 0, 10},
    OpcodeName{"ENDCODE", Op::EndCode, 0, 0},
    OpcodeName{"EQOP", Op::Binary, 0, 0},
    OpcodeName{"GEOP", Op::Binary, 0, 5},
    OpcodeName{"GETDOTTED", Op::GetDotted, 1, 0},
    OpcodeName{"GETDOTTEDW", Op::GetDotted, 1, 0},
    OpcodeName{"GETGLOBAL", Op::GetGlobal, 1, 0},
    OpcodeName{"GETGLOBALW", Op::GetGlobal, 1, 0},
    OpcodeName{"GETTABLE", Op::GetTable, 0, 0},
    OpcodeName{"GTOP", Op::Binary, 0, 4},
    OpcodeName{"IFFJMP", Op::IffJmp, 1, 0},
    OpcodeName{"IFFJMPW", Op::IffJmp, 1, 0},
    OpcodeName{"IFFUPJMP", Op::IffUpJmp, 1, 0},
    OpcodeName{"IFFUPJMPW", Op::IffUpJmp, 1, 0},
    OpcodeName{"IFTUPJMP", Op::IftUpJmp, 1, 0},
    OpcodeName{"IFTUPJMPW", Op::IftUpJmp, 1, 0},
    OpcodeName{"JMP", Op::Jmp, 1, 0},
    OpcodeName{"JMPW", Op::Jmp, 1, 0},
    OpcodeName{"LEOP", Op::Binary, 0, 3},
    OpcodeName{"LONGARG", Op::LongArg, 1, 0},
    OpcodeName{"LONGARGW", Op::LongArg, 1, 0},
    OpcodeName{"LTOP", Op::Binary, 0, 2},
    OpcodeName{"MINUSOP", Op::Minus, 0, 0},
    OpcodeName{"MULTOP", Op::Binary, 0, 9},
    OpcodeName{"NEQOP", Op::Binary, 0, 1},
    OpcodeName{"NOP", Op::CheckStack, 0, 0},
    OpcodeName{"NOTOP", Op::Not, 0, 0},
    OpcodeName{"ONFJMP", Op::OnFJmp, 1, 0},
    OpcodeName{"ONFJMPW", Op::OnFJmp, 1, 0},
    OpcodeName{"ONTJMP", Op::OnTJmp, 1, 0},
    OpcodeName{"ONTJMPW", Op::OnTJmp, 1, 0},
    OpcodeName{"POP", Op::Pop, 1, 0},
    OpcodeName{"POWOP", Op::Binary, 0, 11},
    OpcodeName{"PUSHCONSTANT", Op::PushConstant, 1, 0},
    OpcodeName{"PUSHCONSTANTW", Op::PushConstant, 1, 0},
    OpcodeName{"PUSHLOCAL", Op::PushLocal, 1, 0},
    OpcodeName{"PUSHNIL", Op::PushNil, 1, 0},
    OpcodeName{"PUSHNUMBER", Op::PushNumber, 1, 0},
    OpcodeName{"PUSHNUMBERNEG", Op::PushNumberNeg, 1, 0},
    OpcodeName{"PUSHNUMBERNEGW", Op::PushNumberNeg, 1, 0},
    OpcodeName{"PUSHNUMBERW", Op::PushNumber, 1, 0},
    OpcodeName{"PUSHSELF", Op::PushSelf, 1, 0},
    OpcodeName{"PUSHSELFW", Op::PushSelf, 1, 0},
    OpcodeName{"PUSHUPVALUE", Op::PushUpvalue, 1, 0},
    OpcodeName{"RETCODE", Op::RetCode, 1, 0},
    OpcodeName{"SETGLOBAL", Op::SetGlobal, 1, 0},
    OpcodeName{"SETGLOBALW", Op::SetGlobal, 1, 0},
    OpcodeName{"SETLINE", Op::SetLine, 1, 0},
    OpcodeName{"SETLINEW", Op::SetLine, 1, 0},
    OpcodeName{"SETLIST", Op::SetList, 2, 0},
    OpcodeName{"SETLISTW", Op::SetList, 2, 0},
    OpcodeName{"SETLOCAL", Op::SetLocal, 1, 0},
    OpcodeName{"SETMAP", Op::SetMap, 1, 0},
    OpcodeName{"SETTABLE", Op::SetTable, 1, 0},
    OpcodeName{"SETTABLEPOP", Op::SetTablePop, 0, 0},
    OpcodeName{"STACK", Op::Stack, 1, 0},
    OpcodeName{"SUBOP", Op::Binary, 0, 8},
    OpcodeName{"TAILCALL", Op::TailCall, 2, 0},
    OpcodeName{"VARARGS", Op::VarArgs, 1, 0},
};

static_assert(kOpcodes.size() < kOpcodeByName);

// The names by a hash of their length and three of their letters, probed in
// order from there: one comparison finds most names.
constexpr std::size_t kOpcodeSlots = 256;

constexpr std::size_t opcodeHash(std::string_view name) {
    const std::size_t n = name.size();
    return (n * 37 + static_cast<unsigned char>(name[0]) * 11 +
            static_cast<unsigned char>(name[n / 2]) * 5 + static_cast<unsigned char>(name[n - 1])) %
           kOpcodeSlots;
}

constexpr std::array<std::uint8_t, kOpcodeSlots> kOpcodeTable = [] {
    std::array<std::uint8_t, kOpcodeSlots> table{};
    table.fill(0xff);
    for (std::size_t i = 0; i < kOpcodes.size(); ++i) {
        std::size_t slot = opcodeHash(kOpcodes[i].name);
        while (table[slot] != 0xff) {
            slot = (slot + 1) % kOpcodeSlots;
        }
        table[slot] = static_cast<std::uint8_t>(i);
    }
    return table;
}();

const OpcodeName* findOpcode(std::string_view name) {
    if (name.empty()) {
        return nullptr;
    }
    for (std::size_t slot = opcodeHash(name); kOpcodeTable[slot] != 0xff;
         slot = (slot + 1) % kOpcodeSlots) {
        const OpcodeName& candidate = kOpcodes[kOpcodeTable[slot]];
        if (candidate.name == name) {
            return &candidate;
        }
    }
    return nullptr;
}

// ParseInt32 with a shortcut for the lister's plain digits.
std::optional<std::int32_t> parseNumber(std::string_view text) {
    if (!text.empty() && text.size() <= 9) {
        std::int32_t value = 0;
        for (const char c : text) {
            const auto digit = static_cast<unsigned>(c - '0');
            if (digit > 9) {
                return ParseInt32(text);
            }
            value = value * 10 + static_cast<std::int32_t>(digit);
        }
        return value;
    }
    return ParseInt32(text);
}

} // namespace

std::string QuotedLine(std::string_view text) {
    std::string out = "\"";
    for (const char c : text.substr(0, kQuotedBytes)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte != 127) {
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += '\\';
            out += static_cast<char>('0' + byte / 100);
            out += static_cast<char>('0' + byte / 10 % 10);
            out += static_cast<char>('0' + byte % 10);
        }
    }
    out += text.size() > kQuotedBytes ? "...\"" : "\"";
    return out;
}

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A number as the lister prints one with "%.16g": 7, -0.5, 1e+20.
bool isNumberText(std::string_view text) {
    return IsUnsignedNumberText(text.starts_with('-') ? text.substr(1) : text);
}

// What the lister prints for a number that a chunk stores natively and that is
// not finite: "1e999" and "0e999" in Lua 3.2 source. A global of that name
// would be printed in quotes.
bool isInfiniteOrNaN(std::string_view text) {
    const std::string_view magnitude = text.starts_with('-') ? text.substr(1) : text;
    return magnitude == "inf" || magnitude == "nan";
}

// The bytes of a string constant as the lister escapes it, or false when the
// annotation is not one whole quoted string.
} // namespace

bool Unescape(std::string_view quoted, std::string& bytes) {
    if (quoted.size() < 2 || quoted.front() != '"') {
        return false;
    }
    bytes.clear();
    std::size_t i = 1;
    while (i < quoted.size() && quoted[i] != '"') {
        char c = quoted[i++];
        if (c == '\\') {
            if (i >= quoted.size()) {
                return false;
            }
            c = quoted[i++];
            switch (c) {
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case 'a':
                c = '\a';
                break;
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'v':
                c = '\v';
                break;
            default:
                if (isDigit(c)) {
                    int value = c - '0';
                    for (int more = 0; more < 2 && i < quoted.size() && isDigit(quoted[i]);
                         ++more) {
                        value = value * 10 + (quoted[i++] - '0');
                    }
                    if (value > 255) {
                        return false;
                    }
                    c = static_cast<char>(value);
                }
            }
        }
        bytes += c;
    }
    return i + 1 == quoted.size();
}

namespace {

// The lister pads its columns with spaces, so most of an instruction line's
// bytes are spaces: they are passed over eight at a time.
constexpr std::uint64_t kEachByte = 0x0101010101010101u;
constexpr std::uint64_t kLowBits = 0x7f7f7f7f7f7f7f7fu;
constexpr std::uint64_t kTopBits = 0x8080808080808080u;

std::uint64_t eightBytes(const char* at) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

// The top bit of each byte of `bytes` that is zero, and no other bit.
std::uint64_t zeroBytes(std::uint64_t bytes) {
    return ~(((bytes & kLowBits) + kLowBits) | bytes | kLowBits);
}

// The index of the first byte whose top bit `found` has, in memory order.
std::size_t firstFound(std::uint64_t found) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(found)) / 8;
    } else {
        return static_cast<std::size_t>(std::countl_zero(found)) / 8;
    }
}

// The digits the lister writes an instruction's bytes with.
constexpr std::array<bool, 256> kHexByte = [] {
    std::array<bool, 256> bytes{};
    for (int c = 0; c < 256; ++c) {
        bytes[static_cast<std::size_t>(c)] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    }
    return bytes;
}();

// The first byte from `at` on that is no space, or the end.
std::size_t skipSpaces(std::string_view line, std::size_t at) {
    for (; at + 8 <= line.size(); at += 8) {
        const std::uint64_t others =
            ~zeroBytes(eightBytes(line.data() + at) ^ (' ' * kEachByte)) & kTopBits;
        if (others != 0) {
            return at + firstFound(others);
        }
    }
    while (at < line.size() && line[at] == ' ') {
        ++at;
    }
    return at;
}

// The first space or TAB from `at` on, or the end.
std::size_t wordEnd(std::string_view line, std::size_t at) {
    for (; at + 8 <= line.size(); at += 8) {
        const std::uint64_t bytes = eightBytes(line.data() + at);
        const std::uint64_t ends =
            zeroBytes(bytes ^ (' ' * kEachByte)) | zeroBytes(bytes ^ ('\t' * kEachByte));
        if (ends != 0) {
            return at + firstFound(ends);
        }
    }
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') {
        ++at;
    }
    return at;
}

bool isConstantOp(Op op) {
    return op == Op::PushConstant || op == Op::GetGlobal || op == Op::SetGlobal ||
           op == Op::GetDotted || op == Op::PushSelf || op == Op::Closure;
}

bool isJump(Op op) {
    return IsJump(op);
}

// What an instruction's annotation says: its constant, or the local's name.
void readAnnotation(Instruction& instruction, const OpcodeName& opcode, std::string_view annotation,
                    std::size_t number, std::string_view line) {
    if (isConstantOp(instruction.op)) {
        if (annotation == "(nil)") {
            instruction.constant = Constant::Nil;
        } else if (annotation.starts_with("function at ")) {
            instruction.constant = Constant::Function;
            instruction.setValue(annotation.substr(12));
        } else if (annotation.starts_with('"')) {
            instruction.constant = Constant::String;
            instruction.setValue(annotation);
        } else if (isNumberText(annotation) ||
                   (isInfiniteOrNaN(annotation) && instruction.op != Op::GetGlobal &&
                    instruction.op != Op::SetGlobal)) {
            instruction.constant = Constant::Number;
            instruction.setValue(annotation);
        } else if (!annotation.empty() && annotation.front() != '"' &&
                   (instruction.op == Op::GetGlobal || instruction.op == Op::SetGlobal)) {
            instruction.constant = Constant::String; // a name given without its quotes
            instruction.setValue(annotation);
        } else {
            RefuseLine(number, line,
                       "the constant of " + std::string(opcode.name) + " is missing or unreadable");
        }
    } else if (instruction.op == Op::PushLocal || instruction.op == Op::SetLocal) {
        instruction.setValue(annotation);
    }
}

// Adds the instruction to its function; STACK and ARGS only set what they say.
void placeInstruction(ListedFunction& function, const Instruction& instruction, std::int32_t offset,
                      std::size_t number, std::string_view line) {
    switch (instruction.op) {
    case Op::Stack:
        return;
    case Op::SetLine:
        if (instruction.a < 0 || instruction.a > kMostLine) {
            RefuseLine(number, line, "a line number beyond what a chunk can record");
        }
        function.add(instruction, offset, number);
        return;
    case Op::Args:
    case Op::VarArgs:
        if (instruction.a < 0 || instruction.a > 255) {
            RefuseLine(number, line, "a parameter count no Lua 3.2 function has");
        }
        function.params = instruction.a;
        function.varargs = instruction.op == Op::VarArgs;
        return;
    default:
        function.add(instruction, offset, number);
    }
}

} // namespace

// The views of the texts an instruction cannot pack, once each: a string of 64 KiB or more
// (so few that keeping their views for the process's life costs nothing against the texts),
// or any text where addresses take more than 48 bits. The views stay in place in the set.
const std::string_view* KeptValue(std::string_view text) {
    struct SameView {
        bool operator()(std::string_view x, std::string_view y) const {
            if (x.data() != y.data()) {
                return std::less<const char*>()(x.data(), y.data());
            }
            return x.size() < y.size();
        }
    };
    static std::mutex mutex;
    static std::set<std::string_view, SameView> kept;
    const std::scoped_lock lock(mutex);
    const std::string_view* view = &*kept.insert(text).first;
    if (reinterpret_cast<std::uintptr_t>(view) > Instruction::kAddressBits) {
        throw std::length_error("a text whose place an instruction record cannot keep");
    }
    return view;
}

// Asks the system to back a large buffer that is about to be filled with large pages: where
// first touching each small page costs a trap (in virtual machines most of all), a function
// of millions of instructions otherwise spends much of its time there.
void AdviseLargePages([[maybe_unused]] void* start, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    if (size < 2 * kLargePage) {
        return;
    }
    const auto begin =
        (reinterpret_cast<std::uintptr_t>(start) + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(kLargePage - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
}

void RefuseLine(std::size_t number, std::string_view line, const std::string& why) {
    throw RefusedLine("Listing line " + std::to_string(number) + " (" + QuotedLine(line) +
                          "): " + why,
                      number, why);
}

void RefuseCode(std::size_t number, const std::string& why) {
    // The message is settled where the listing's text is at hand (see RefusalAt).
    throw RefusedLine("Listing line " + std::to_string(number) + ": " + why, number, why, true);
}

const BinaryOperator& BinaryOperatorOf(std::uint8_t index) {
    return *kBinary.at(index);
}

void ListingReader::flush() {
    if (open_) {
        open_ = false;
        sink_.function(function_, openIsMain_);
    }
}

// A function begins; the room the last one's instructions took is kept.
void ListingReader::start(bool main) {
    std::vector<Instruction> code = std::move(function_.code);
    std::vector<std::int32_t> offsets = std::move(function_.offsets);
    std::vector<std::string_view> localNames = std::move(function_.localNames);
    code.clear();
    offsets.clear();
    localNames.clear();
    function_ = ListedFunction{};
    function_.code = std::move(code);
    function_.offsets = std::move(offsets);
    function_.localNames = std::move(localNames);
    open_ = true;
    openIsMain_ = main;
}

// Room for the instructions of a function of `bytes` ("75 bytes"): at most one
// per byte, without growing by copies. Only what is filled takes memory; the
// reserve is bounded so that a header cannot ask for more than a listing holds.
void ListingReader::reserveFor(std::string_view bytes) {
    constexpr std::size_t kMostReserved = std::size_t{1} << 22;
    const std::optional<std::int32_t> size = parseNumber(bytes.substr(0, bytes.find(' ')));
    if (!size || *size <= 2) {
        return;
    }
    const std::size_t wanted =
        std::min<std::size_t>(static_cast<std::size_t>(*size), kMostReserved);
    if (wanted > function_.code.capacity()) {
        function_.offsets.reserve(wanted);
        function_.code.reserve(wanted);
        AdviseLargePages(function_.code.data(), function_.code.capacity() * sizeof(Instruction));
    }
}

ListedFunction& ListingReader::current() {
    if (!open_) {
        // Instruction lines without a header: the main function of one chunk.
        start(true);
    }
    return function_;
}

// Accepts, besides instruction lines,
//     "main <@level.lua:0> (75 bytes at 0x5637956748f0)"
//     "function <@level.lua:4> (10 bytes at 0x563795674c90); used at main+11"
//     "locals: who (n (i ) )"
void ListingReader::read(std::string_view line, std::size_t number) {
    const std::size_t first = skipSpaces(line, 0);
    if (first == line.size()) {
        return;
    }
    // An instruction line starts with its offset: only other lines need the
    // words below.
    const char lead = line[first];
    if ((lead == 'm' || lead == 'f' || lead == 'l') && readOther(line, number)) {
        return;
    }
    readInstruction(line, number, first);
}

bool ListingReader::readOther(std::string_view line, std::size_t number) {
    const std::string_view trimmed = TrimSpaces(line);
    if (trimmed.starts_with("main") || trimmed.starts_with("function <")) {
        const bool main = trimmed.starts_with("main");
        flush();
        start(main);
        ListedFunction& function = function_;
        function.headerLine = number;
        function.header = line;
        const std::size_t close = trimmed.rfind("> (");
        const std::size_t at =
            close == std::string_view::npos ? close : trimmed.find(" at ", close);
        if (close == std::string_view::npos || at == std::string_view::npos || at < close) {
            if (main) {
                return true; // a main header in any other shape still starts a chunk
            }
            RefuseLine(number, line, "a function header without its line and address");
        }
        const std::size_t colon = trimmed.rfind(':', close);
        const std::optional<std::int32_t> lineDefined =
            colon == std::string_view::npos
                ? std::nullopt
                : ParseInt32(trimmed.substr(colon + 1, close - colon - 1));
        if (!lineDefined || *lineDefined < 0 || *lineDefined > kMostLine) {
            RefuseLine(number, line, "a function header without a line a chunk can record");
        }
        function.lineDefined = *lineDefined;
        reserveFor(trimmed.substr(close + 3, at - close - 3));
        std::string_view address = trimmed.substr(at + 4);
        address = address.substr(0, address.find(')'));
        function.address = address;
        return true;
    }
    if (trimmed.starts_with("locals:")) {
        ListedFunction& function = current();
        function.hasLocals = true;
        std::string_view rest = trimmed.substr(7);
        while (!rest.empty()) {
            const std::size_t start = rest.find_first_not_of(" ()");
            if (start == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(start);
            const std::size_t end = rest.find_first_of(" ()");
            function.localNames.push_back(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        }
        return true;
    }
    return false;
}

// "     9  1901      SETGLOBAL       1\t; \"total\""
// One pass over the words before the first TAB, which runs of spaces
// separate; the annotation follows that TAB, up to the next.
void ListingReader::readInstruction(std::string_view line, std::size_t number, std::size_t at) {
    // Words 0, 3 and 4 are numbers, mostly a few digits: those are read as
    // they are passed over.
    std::array<std::string_view, 5> words;
    std::array<std::uint32_t, 5> digitsValue;
    std::array<bool, 5> onlyDigits{};
    std::size_t count = 0;
    bool moreWords = false;
    const char* const data = line.data();
    const std::size_t size = line.size();
    // The lister's own layout: the offset right-aligned in six columns and two spaces, the
    // bytes in hexadecimal padded with spaces up to column 18, the name from there. The first
    // three words are taken from their columns; a line laid out otherwise is read word by word
    // below, to the same words.
    if (at <= 5 && size > 19 && data[6] == ' ' && data[7] == ' ') {
        std::uint32_t offset = 0;
        std::size_t i = at;
        while (i < 6 && static_cast<std::uint32_t>(data[i] - '0') <= 9) {
            offset = offset * 10 + static_cast<std::uint32_t>(data[i] - '0');
            ++i;
        }
        std::size_t hexEnd = 8;
        while (hexEnd < 18 && kHexByte[static_cast<unsigned char>(data[hexEnd])]) {
            ++hexEnd;
        }
        std::size_t pad = hexEnd;
        while (pad < 18 && data[pad] == ' ') {
            ++pad;
        }
        if (i == 6 && hexEnd > 8 && hexEnd < 18 && pad == 18 && data[18] != ' ' &&
            data[18] != '\t') {
            const std::size_t nameEnd = wordEnd(line, 18);
            words[0] = std::string_view(data + at, 6 - at);
            digitsValue[0] = offset;
            onlyDigits[0] = true;
            words[1] = std::string_view(data + 8, hexEnd - 8);
            words[2] = std::string_view(data + 18, nameEnd - 18);
            count = 3;
            at = nameEnd;
        }
    }
    while (true) {
        at = skipSpaces(line, at);
        if (at == size || data[at] == '\t') {
            break;
        }
        if (count == words.size()) {
            moreWords = true;
            break;
        }
        const std::size_t start = at;
        if (count == 1 || count == 2) {
            at = wordEnd(line, at);
        } else {
            std::uint32_t value = 0;
            std::uint32_t digit = 0;
            while (at < size && (digit = static_cast<std::uint32_t>(data[at] - '0')) <= 9 &&
                   at - start < 9) {
                value = value * 10 + digit;
                ++at;
            }
            const bool wordEnds = at == size || data[at] == ' ' || data[at] == '\t';
            digitsValue[count] = value;
            onlyDigits[count] = wordEnds && at > start;
            if (!wordEnds) {
                at = wordEnd(line, at);
            }
        }
        words[count++] = std::string_view(data + start, at - start);
    }
    // ParseInt32 for a word that is not a few plain digits.
    auto wordNumber = [&](std::size_t word) -> std::optional<std::int32_t> {
        if (onlyDigits[word]) {
            return static_cast<std::int32_t>(digitsValue[word]);
        }
        return ParseInt32(words[word]);
    };
    if (count < 3) {
        RefuseLine(number, line, "not an instruction line");
    }
    const OpcodeName* opcode = findOpcode(words[2]);
    if (opcode == nullptr) {
        RefuseLine(number, line, "unknown opcode " + QuotedLine(words[2]));
    }
    if (moreWords) {
        RefuseLine(number, line, "more operands than " + std::string(opcode->name) + " has");
    }
    Instruction instruction;
    instruction.op = opcode->op;
    instruction.setBinary(opcode->binary);
    const std::int32_t offset = wordNumber(0).value_or(-1);
    for (std::size_t i = 0; i < opcode->operands; ++i) {
        if (3 + i >= count) {
            RefuseLine(number, line, std::string(opcode->name) + " without its operand");
        }
        const std::optional<std::int32_t> value = wordNumber(3 + i);
        if (!value) {
            RefuseLine(number, line,
                       "the operand " + QuotedLine(words[3 + i]) + " of " +
                           std::string(opcode->name) + " is not an integer");
        }
        if (i == 0) {
            instruction.a = *value;
        } else {
            instruction.setB(*value);
        }
    }
    // The annotation: after the first TAB, without the lister's "; ".
    std::string_view annotation;
    if (at < size) {
        const char* const start = line.data() + at + 1;
        const void* const tab = std::memchr(start, '\t', size - at - 1);
        annotation = std::string_view(
            start, tab == nullptr ? size - at - 1 : static_cast<const char*>(tab) - start);
        if (annotation.size() >= 2 && annotation[0] == ';' && annotation[1] == ' ') {
            annotation.remove_prefix(2);
        }
    }
    readAnnotation(instruction, *opcode, annotation, number, line);
    if (isJump(instruction.op)) {
        const std::optional<std::int32_t> target =
            annotation.starts_with("to ") ? parseNumber(annotation.substr(3)) : std::nullopt;
        if (!target) {
            RefuseLine(number, line, "a jump without its target");
        }
        instruction.setTarget(*target);
    }
    placeInstruction(current(), instruction, offset, number, line);
}

void ListingReader::finish() {
    flush();
    function_ = ListedFunction{}; // the last function's room, before the layout needs more
}

std::uint8_t OpcodeNumber(std::string_view name) {
    const OpcodeName* opcode = findOpcode(name);
    return opcode == nullptr ? kOpcodeByName : static_cast<std::uint8_t>(opcode - kOpcodes.data());
}

void ListedFunction::resolveJumps() {
    offsetsGrow = true;
    for (std::size_t i = 1; i < offsets.size() && offsetsGrow; ++i) {
        offsetsGrow = offsets[i - 1] < offsets[i];
    }
    std::unordered_map<std::int32_t, std::uint32_t> byOffset; // where offsets do not only grow
    if (!offsetsGrow) {
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            byOffset.emplace(offsets[i], static_cast<std::uint32_t>(i));
        }
    }
    for (std::size_t i = 0; i < code.size(); ++i) {
        Instruction& jump = code[i];
        if (!IsJump(jump.op)) {
            continue;
        }
        std::uint32_t index = Instruction::kNoIndex;
        if (offsetsGrow) {
            const auto found = std::ranges::lower_bound(offsets, jump.target());
            if (found != offsets.end() && *found == jump.target()) {
                index = static_cast<std::uint32_t>(found - offsets.begin());
            }
        } else if (const auto found = byOffset.find(jump.target()); found != byOffset.end()) {
            index = found->second;
        }
        jump.setJump(index, jump.target() > offsets[i]);
    }
    if (offsetsGrow) {
        // The indexes say all the offsets did: the walk of a large function goes without them.
        std::vector<std::int32_t>().swap(offsets);
    }
}

void AddDecoded(ListedFunction& function, const DecodedInstruction& in) {
    const std::string_view line; // the records come without the line's text
    const OpcodeName* opcode =
        in.opcode < kOpcodes.size() ? &kOpcodes[in.opcode] : findOpcode(in.name);
    if (opcode == nullptr) {
        RefuseLine(in.number, line, "unknown opcode " + QuotedLine(in.name));
    }
    Instruction instruction;
    instruction.op = opcode->op;
    instruction.setBinary(opcode->binary);
    const std::int32_t offset = in.offset > INT32_MAX ? -1 : static_cast<std::int32_t>(in.offset);
    const std::array<std::uint32_t, 2> shown{in.first, in.second};
    for (std::size_t i = 0; i < opcode->operands; ++i) {
        if (i >= in.operands) {
            RefuseLine(in.number, line, std::string(opcode->name) + " without its operand");
        }
        if (shown[i] > static_cast<std::uint32_t>(INT32_MAX)) {
            RefuseLine(in.number, line,
                       "the operand " + QuotedLine(std::to_string(shown[i])) + " of " +
                           std::string(opcode->name) + " is not an integer");
        }
        if (i == 0) {
            instruction.a = static_cast<std::int32_t>(shown[i]);
        } else {
            instruction.setB(static_cast<std::int32_t>(shown[i]));
        }
    }
    if (in.shown == ShownConstant::ByText || !isConstantOp(instruction.op)) {
        readAnnotation(instruction, *opcode, in.annotation, in.number, line);
    } else if (in.shown == ShownConstant::String) {
        instruction.constant = Constant::String; // quoted: what readAnnotation finds
        instruction.setValue(in.annotation);
    } else if (in.shown == ShownConstant::Function) {
        instruction.constant = Constant::Function;
        instruction.setValue(in.annotation.substr(std::string_view("function at ").size()));
    } else {
        instruction.constant = Constant::Nil;
    }
    if (isJump(instruction.op)) {
        if (!in.hasTarget || in.target < INT32_MIN || in.target > INT32_MAX) {
            RefuseLine(in.number, line, "a jump without its target");
        }
        instruction.setTarget(static_cast<std::int32_t>(in.target));
    }
    switch (instruction.op) {
    case Op::Stack:
    case Op::SetLine:
    case Op::Args:
    case Op::VarArgs:
        placeInstruction(function, instruction, offset, in.number, line);
        return;
    default: // what placeInstruction does with it, without a call per instruction
        function.add(instruction, offset, in.number);
    }
}

namespace {

// The reserved words by their first letter ('a' to 'w'), each list ending in
// the empty text.
constexpr std::array<std::array<std::string_view, 4>, 23> kReserved{{
    {"and", {}},                   // a
    {},                            // b
    {},                            // c
    {"do", {}},                    // d
    {"else", "elseif", "end", {}}, // e
    {"function", {}},              // f
    {},                            // g
    {},                            // h
    {"if", {}},                    // i
    {},                            // j
    {},                            // k
    {"local", {}},                 // l
    {},                            // m
    {"nil", "not", {}},            // n
    {"or", {}},                    // o
    {},                            // p
    {},                            // q
    {"repeat", "return", {}},      // r
    {},                            // s
    {"then", {}},                  // t
    {"until", {}},                 // u
    {},                            // v
    {"while", {}},                 // w
}};

bool isReserved(std::string_view name) {
    const auto letter = static_cast<std::size_t>(name.front() - 'a');
    if (name.front() < 'a' || letter >= kReserved.size()) {
        return false;
    }
    for (const std::string_view word : kReserved[letter]) {
        if (word.empty()) {
            return false;
        }
        if (word == name) {
            return true;
        }
    }
    return false;
}

// The bytes a name may hold.
constexpr std::array<bool, 256> kNameBytes = [] {
    std::array<bool, 256> bytes{};
    for (int c = 0; c < 256; ++c) {
        bytes[static_cast<std::size_t>(c)] =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
    }
    return bytes;
}();

} // namespace

bool IsNameByte(char c) {
    return kNameBytes[static_cast<unsigned char>(c)];
}

std::string_view Unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool IsPlainName(std::string_view name) {
    if (name.empty() || isDigit(name.front())) {
        return false;
    }
    for (const char c : name) {
        if (!kNameBytes[static_cast<unsigned char>(c)]) {
            return false;
        }
    }
    return !isReserved(name);
}

bool IsCanonicalLiteral(std::string_view quoted) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
        return false;
    }
    const std::string_view body = quoted.substr(1, quoted.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
        const auto byte = static_cast<unsigned char>(body[i]);
        if (byte < 32 || byte == 127 || body[i] == '"') {
            return false;
        }
        if (body[i] != '\\') {
            continue;
        }
        if (++i >= body.size()) {
            return false;
        }
        if (std::string_view("\\\"nrtabfv").find(body[i]) != std::string_view::npos) {
            continue;
        }
        // Three digits, for a byte that has no letter escape.
        if (i + 2 >= body.size() || !isDigit(body[i]) || !isDigit(body[i + 1]) ||
            !isDigit(body[i + 2])) {
            return false;
        }
        const int value = (body[i] - '0') * 100 + (body[i + 1] - '0') * 10 + (body[i + 2] - '0');
        if (!(value < 32 || value == 127) || (value >= 7 && value <= 13)) {
            return false;
        }
        i += 2;
    }
    return true;
}

void AppendDecimalEscape(std::string& out, unsigned char byte) {
    out += '\\';
    out += static_cast<char>('0' + byte / 100);
    out += static_cast<char>('0' + byte / 10 % 10);
    out += static_cast<char>('0' + byte % 10);
}

void AppendQuoted(std::string& out, std::string_view bytes) {
    out += '"';
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\v':
            out += "\\v";
            break;
        default:
            if (byte < 32 || byte == 127) {
                AppendDecimalEscape(out, byte);
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

} // namespace wendle
