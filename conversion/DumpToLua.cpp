#include "conversion/DumpToLua.h"

#include "conversion/ExpressionStack.h"
#include "conversion/Indent.h"
#include "conversion/ListingLine.h"

#include <algorithm>
#include <array>
#include <optional>

namespace wendle {

namespace {

enum class Action : std::uint8_t {
    PushConstructor,
    PushNumber,
    PushNegativeNumber,
    PushConstant,
    PushGlobal,
    PushNil,
    AssignGlobal,
    FlushList,
    FlushRecord,
    Binary,
    Unary,
};

struct Opcode {
    std::string_view name;
    Action action;
    BinaryOperator binary{}; // the operator of Binary
    UnaryOperator unary{};   // the operator of Unary
};

// The instructions that build values; every other opcode leaves the stack as it
// is. Sorted by name for the lookup.
constexpr std::array kOpcodes{
    Opcode{"ADDOP", Action::Binary, kAdd},
    Opcode{"CONCOP", Action::Binary, kConcat}, // the lister's name
    Opcode{"CONOP", Action::Binary, kConcat},
    Opcode{"CREATEARRAY", Action::PushConstructor},
    Opcode{"CREATEARRAYW", Action::PushConstructor},
    Opcode{"DIVOP", Action::Binary, kDivide},
    Opcode{"EQOP", Action::Binary, kEqual},
    Opcode{"GEOP", Action::Binary, kGreaterEqual},
    Opcode{"GETGLOBAL", Action::PushGlobal},
    Opcode{"GETGLOBALW", Action::PushGlobal},
    Opcode{"GTOP", Action::Binary, kGreater},
    Opcode{"LEOP", Action::Binary, kLessEqual},
    Opcode{"LTOP", Action::Binary, kLess},
    Opcode{"MINUSOP", Action::Unary, {}, kNegate},
    Opcode{"MULTOP", Action::Binary, kMultiply},
    Opcode{"NEQOP", Action::Binary, kNotEqual},
    Opcode{"NOTOP", Action::Unary, {}, kNot},
    Opcode{"POWOP", Action::Binary, kPower},
    Opcode{"PUSHCONSTANT", Action::PushConstant},
    Opcode{"PUSHCONSTANTW", Action::PushConstant},
    Opcode{"PUSHNIL", Action::PushNil},
    Opcode{"PUSHNUMBER", Action::PushNumber},
    Opcode{"PUSHNUMBERNEG", Action::PushNegativeNumber},
    Opcode{"PUSHNUMBERNEGW", Action::PushNegativeNumber},
    Opcode{"PUSHNUMBERW", Action::PushNumber},
    Opcode{"SETGLOBAL", Action::AssignGlobal},
    Opcode{"SETGLOBALW", Action::AssignGlobal},
    Opcode{"SETLIST", Action::FlushList},
    Opcode{"SETLISTW", Action::FlushList},
    Opcode{"SETMAP", Action::FlushRecord},
    Opcode{"SUBOP", Action::Binary, kSubtract},
};
static_assert(std::ranges::is_sorted(kOpcodes, {}, &Opcode::name));
// Exactly the operator opcodes carry their operator.
static_assert(std::ranges::all_of(kOpcodes, [](const Opcode& opcode) {
    return (opcode.action == Action::Binary) == !opcode.binary.text.empty() &&
           (opcode.action == Action::Unary) == !opcode.unary.text.empty();
}));

const Opcode* findOpcode(std::string_view name) {
    const auto* found = std::ranges::lower_bound(kOpcodes, name, {}, &Opcode::name);
    return found != kOpcodes.end() && found->name == name ? found : nullptr;
}

// The most values one count operand (a flush's items, PUSHNIL's nils) may ask
// for. The counts are one-byte operands, and a Lua 3.2 function's stack holds
// 256 values, so no chunk goes beyond it; a larger count could only make one
// line produce a mass of empty entries from an empty stack.
constexpr std::int32_t kMaxCount = 255;

// Listing text shown in an error message is cut short so that the message
// stays one readable status line.
constexpr std::size_t kMaxQuoted = 160;

// Listing text for a one-line message, in double quotes: a lone LF or CR, or
// any other control byte, in a listing given by hand would break the line, so
// each is written as an escape ("\t", "\n", "\r", or a backslash and three
// decimal digits).
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text.substr(0, kMaxQuoted)) {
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
    out += text.size() > kMaxQuoted ? "...\"" : "\"";
    return out;
}

[[noreturn]] void refuseLine(std::size_t number, std::string_view line, const std::string& why) {
    throw ListingError("Listing line " + std::to_string(number) + " (" + quoted(line) +
                       "): " + why);
}

class ListingInterpreter {
public:
    void interpret(std::string_view line, std::size_t number);
    std::string finish() { return indenter_.finish(); }

private:
    std::int32_t operand(std::string_view name, std::string_view field) const;
    std::int32_t count(std::string_view name, std::string_view field) const;

    ExpressionStack stack_;
    Indenter indenter_;
    std::string_view line_;
    std::size_t number_ = 0;
};

std::int32_t ListingInterpreter::operand(std::string_view name, std::string_view field) const {
    const std::optional<std::int32_t> value = ParseInt32(field);
    if (!value) {
        refuseLine(number_, line_,
                   "the operand " + quoted(field) + " of " + std::string(name) +
                       " is not an integer");
    }
    return *value;
}

std::int32_t ListingInterpreter::count(std::string_view name, std::string_view field) const {
    const std::int32_t value = operand(name, field);
    if (value > kMaxCount) {
        refuseLine(number_, line_,
                   "the count " + std::to_string(value) + " of " + std::string(name) +
                       " is larger than " + std::to_string(kMaxCount));
    }
    return value;
}

void ListingInterpreter::interpret(std::string_view line, std::size_t number) {
    const std::optional<ListingFields> fields = ListingFields::Parse(line);
    if (!fields) {
        return;
    }
    const Opcode* opcode = findOpcode((*fields)[2]);
    if (opcode == nullptr) {
        return;
    }
    line_ = line;
    number_ = number;
    const std::string_view field3 = (*fields)[3];
    const std::string_view field4 = (*fields)[4];
    switch (opcode->action) {
    case Action::PushConstructor:
        Push(stack_, NewConstructor(stack_));
        break;
    case Action::PushNumber:
        Push(stack_, NumberFragment(stack_, field3));
        break;
    case Action::PushNegativeNumber:
        Push(stack_, NegativeNumberFragment(stack_, field3));
        break;
    case Action::PushConstant:
        Push(stack_, ConstantFragment(stack_, field4));
        break;
    case Action::PushGlobal:
        Push(stack_, GlobalFragment(stack_, field4));
        break;
    case Action::PushNil:
        // "PUSHNIL b" pushes b + 1 nils.
        for (std::int32_t i = count(opcode->name, field3); i >= 0; --i) {
            Push(stack_, NilFragment(stack_));
        }
        break;
    case Action::AssignGlobal:
        CreateGlobal(stack_, field4, indenter_);
        ReleaseIfEmpty(stack_);
        break;
    case Action::FlushList: {
        const std::int32_t listIdx = operand(opcode->name, field3);
        CreateList(stack_, listIdx, count(opcode->name, field4));
        break;
    }
    case Action::FlushRecord:
        CreateMap(stack_, count(opcode->name, field3));
        break;
    case Action::Binary:
        CreateBOP(stack_, opcode->binary);
        break;
    case Action::Unary:
        CreateUOP(stack_, opcode->unary);
        break;
    }
}

// The lines of a listing text, read in place. A line ends at LF, and a CR
// right before that LF belongs to the line end, so listings written with CR LF
// and with LF alone read the same. The empty text has no lines; a trailing
// line end gives a last, empty line; a CR elsewhere is ordinary text.
class ListingLines {
public:
    explicit ListingLines(std::string_view text) : rest_(text), more_(!text.empty()) {}

    // The next line without its line end, or nothing after the last.
    std::optional<std::string_view> next() {
        if (!more_) {
            return std::nullopt;
        }
        const std::size_t end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        if (end == std::string_view::npos) {
            more_ = false;
        } else {
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
            rest_.remove_prefix(end + 1);
        }
        return line;
    }

private:
    std::string_view rest_;
    bool more_;
};

} // namespace

std::string DumpToLua(const std::vector<std::string>& DumpArr) {
    ListingInterpreter interpreter;
    const std::size_t lines = DumpArr.size();
    for (std::size_t i = 0; i < lines; ++i) {
        interpreter.interpret(DumpArr[i], i + 1);
    }
    return interpreter.finish();
}

std::string DumpToLuaText(std::string_view ListingText) {
    ListingInterpreter interpreter;
    ListingLines lines(ListingText);
    std::size_t number = 0;
    while (const std::optional<std::string_view> line = lines.next()) {
        interpreter.interpret(*line, ++number);
    }
    return interpreter.finish();
}

std::vector<std::string> SplitListing(std::string_view text) {
    // Counting first spares the copies and the double-sized moment of a growing
    // vector, which for a large listing is most of the memory the lines take.
    std::size_t count = 0;
    for (ListingLines lines(text); lines.next();) {
        ++count;
    }
    std::vector<std::string> result;
    result.reserve(count);
    ListingLines lines(text);
    while (const std::optional<std::string_view> line = lines.next()) {
        result.emplace_back(*line);
    }
    return result;
}

} // namespace wendle
