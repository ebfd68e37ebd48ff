/*
 * Turns a chunk that has been read into listing text. A Printer starts at the main function and,
 * for each function, writes a header, its locals and one line per instruction (offset, bytes,
 * name, operands, note), then recurses into the functions its code references, in code order. All
 * text goes straight into the ListingOutput's buffer, and each line ends with endLine, which may
 * flush it.
 */
#include "lister/ListingPrinter.h"

#include "lister/Instruction.h"
#include "lister/ListingFormat.h"
#include "lister/LocalNames.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <vector>

namespace wendle {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kNameColumn = 14;
// Byte columns are padded to this many bytes, ten hex digits, so that the names line up.
constexpr std::size_t kLongestInstruction = 5;
// The ARGS byte's high bit marks varargs and its low seven bits count the parameters, so 0x82
// lists as VARARGS 2.
constexpr std::uint8_t kVarargsFlag = 128;

void appendDecimal(std::string& out, std::uint64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
}

void appendSigned(std::string& out, std::int64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
}

class Printer {
public:
    // localNames_ has one empty slot per function, indexed like chunk.functions, so that
    // localNamesOf can cache by index.
    Printer(const Chunk& chunk, ListingOutput& out)
        : chunk_(chunk), out_(out), text_(out.text()), localNames_(chunk.functions.size()) {}

    // `parent` is the function whose code refers to this one at `usedAt`; null for the main
    // function.
    void printFunction(std::uint32_t index, const Function* parent, std::uint32_t usedAt);

private:
    void printHeader(const Function& f, const Function* parent, std::uint32_t usedAt);
    void printLocals(const Function& f);
    void printCode(std::uint32_t index);
    void printNested(const Function& f);

    void beginLine(std::string_view code, std::uint32_t at, std::uint32_t length,
                   std::string_view name);
    void printNote(const Instruction& in, std::uint32_t index, std::uint32_t& currentLine);
    void printConstant(const Constant& c);
    const LocalNames& localNamesOf(std::uint32_t index);

    const Chunk& chunk_;
    ListingOutput& out_;
    std::string& text_;
    std::vector<std::unique_ptr<LocalNames>> localNames_; // built when first needed
};

void Printer::printFunction(std::uint32_t index, const Function* parent, std::uint32_t usedAt) {
    const Function& f = chunk_.functions[index];
    // A function's header, locals and code come before the listing of any function nested in it,
    // so nesting is printed depth-first.
    printHeader(f, parent, usedAt);
    printLocals(f);
    printCode(index);
    printNested(f);
}

// "main <@level.lua:0> (198 bytes at 0x55bc1e7768f0)", or for a nested function
// "function <@functions.lua:8> (12 bytes at 0x55ddc4aadee0); used at 0x55ddc4aaddc0+6".
void Printer::printHeader(const Function& f, const Function* parent, std::uint32_t usedAt) {
    out_.endLine();
    text_ += parent == nullptr ? "main <" : "function <";
    text_ += chunk_.sourceOf(f);
    text_ += ':';
    appendDecimal(text_, f.lineDefined);
    text_ += "> (";
    appendDecimal(text_, f.code.size());
    text_ += " bytes at ";
    text_ += functionAddress(f.offset);
    text_ += ')';
    if (parent != nullptr) {
        text_ += "; used at ";
        // The main function is the first in chunk.functions and shows as "main"; any other parent
        // shows its file offset, as in "used at 0x1a2+6".
        text_ += parent == &chunk_.functions.front() ? "main" : functionAddress(parent->offset);
        text_ += '+';
        appendDecimal(text_, usedAt);
    }
    out_.endLine();
}

// "locals: n (twice)": the parameters, then each further scope in parentheses.
void Printer::printLocals(const Function& f) {
    if (f.locals.empty()) {
        return;
    }
    text_ += "locals:";
    const std::size_t parameters =
        static_cast<std::uint8_t>(f.code[1]) & static_cast<std::uint8_t>(~kVarargsFlag);
    std::int64_t open = 0;
    // After the parameters, an entry that opens a scope writes " (name" and any other entry closes
    // the latest scope: with one parameter, x, opening y, closing, then opening z give "locals: x
    // (y) (z)".
    for (std::size_t i = 0; i < f.locals.size(); ++i) {
        const LocalEntry& entry = f.locals[i];
        if (i < parameters) {
            text_ += ' ';
            text_ += entry.name;
        } else if (entry.opens) {
            text_ += " (";
            text_ += entry.name;
            ++open;
        } else {
            text_ += ')';
            --open;
        }
    }
    // Scopes still open after the last entry are closed here so that the parentheses balance.
    for (; open > 0; --open) {
        text_ += ')';
    }
    out_.endLine();
}

void Printer::printCode(std::uint32_t index) {
    const Function& f = chunk_.functions[index];
    const std::string_view code = f.code;
    const auto args = static_cast<std::uint8_t>(code[1]);
    // Code bytes 0 and 1 are the stack size and argument count, shown as pseudo-instructions; the
    // real instructions start at offset 2.
    beginLine(code, 0, 1, "STACK");
    appendDecimal(text_, static_cast<std::uint8_t>(code[0]));
    out_.endLine();
    beginLine(code, 1, 1, args >= kVarargsFlag ? "VARARGS" : "ARGS");
    appendDecimal(text_, args >= kVarargsFlag ? args - kVarargsFlag : args);
    out_.endLine();

    std::uint32_t currentLine = 0;
    std::uint32_t carry = 0;
    for (std::uint32_t at = 2; at < code.size();) {
        const Instruction in = decodeAt(code, at, carry);
        // A LONGARG carries its operand shifted left sixteen bits into the next instruction's
        // first operand: LONGARG 1 followed by PUSHCONSTANT 5 reads constant 65541.
        carry = carryAfter(in);
        beginLine(code, at, in.length, in.info->name);
        if (hasFirstOperand(in)) {
            appendDecimal(text_, in.first);
        }
        if (hasSecondOperand(in)) {
            text_ += ' ';
            appendDecimal(text_, in.second);
        }
        // currentLine is set by line notes and read by later local lookups, so the notes must run
        // in code order.
        printNote(in, index, currentLine);
        out_.endLine();
        at += in.length;
    }
}

// "    26  020101    CALL            ": offset, bytes, padding, the name in its column.
void Printer::beginLine(std::string_view code, std::uint32_t at, std::uint32_t length,
                        std::string_view name) {
    char line[64];
    char* p = line;
    char number[12];
    // The offset is right-aligned in six columns: offset 26 gets four spaces, then "26".
    const char* numberEnd = std::to_chars(std::begin(number), std::end(number), at).ptr;
    const auto numberSize = static_cast<std::size_t>(numberEnd - number);
    for (std::size_t pad = numberSize; pad < 6; ++pad) {
        *p++ = ' ';
    }
    p = std::copy(static_cast<const char*>(number), numberEnd, p);
    *p++ = ' ';
    *p++ = ' ';
    // Each byte of the instruction becomes two uppercase hex digits; each byte short of the
    // longest instruction adds two spaces.
    for (std::uint32_t i = 0; i < length; ++i) {
        const auto b = static_cast<std::uint8_t>(code[at + i]);
        *p++ = kHexDigits[b >> 4];
        *p++ = kHexDigits[b & 15];
    }
    for (std::uint32_t i = length; i < kLongestInstruction; ++i) {
        *p++ = ' ';
        *p++ = ' ';
    }
    p = std::copy(name.begin(), name.end(), p);
    for (std::size_t i = name.size(); i < kNameColumn + 2; ++i) {
        *p++ = ' ';
    }
    text_.append(line, p);
}

void Printer::printNote(const Instruction& in, std::uint32_t index, std::uint32_t& currentLine) {
    const Function& f = chunk_.functions[index];
    switch (in.info->note) {
    case Note::Constant:
    case Note::Global:
    case Note::Closure:
        text_ += "\t; ";
        printConstant(f.constants[in.first]);
        return;
    case Note::Local:
        if (const LocalEntry* local =
                f.locals.empty() ? nullptr : localNamesOf(index).find(in.first, currentLine)) {
            text_ += "\t; ";
            text_ += local->name;
        }
        return;
    case Note::Line:
        currentLine = in.first;
        text_ += "\t; <";
        text_ += chunk_.sourceOf(f);
        text_ += ':';
        appendDecimal(text_, in.first);
        text_ += '>';
        return;
    case Note::JumpAhead:
        text_ += "\t; to ";
        // Targets count from the end of the jump: a three-byte jump ahead at 10 with operand 4
        // goes to 17, and a jump back subtracts the operand instead.
        appendSigned(text_, std::int64_t{in.at} + in.first + in.length);
        return;
    case Note::JumpBack:
        text_ += "\t; to ";
        appendSigned(text_, std::int64_t{in.at} - in.first + in.length);
        return;
    case Note::None:
    case Note::LongArg:
        return;
    }
}

void Printer::printConstant(const Constant& c) {
    switch (c.kind()) {
    case Constant::Kind::Number:
        appendNumberConstant(text_, c);
        return;
    case Constant::Kind::String:
        appendQuoted(text_, c.text());
        return;
    case Constant::Kind::Function:
        text_ += "function at ";
        text_ += functionAddress(chunk_.functions[c.function()].offset);
        return;
    case Constant::Kind::Nil:
        text_ += "(nil)";
        return;
    }
}

// Every PUSHCONSTANT or CLOSURE whose constant is a function lists that function, once per
// reference, in the order of the code.
void Printer::printNested(const Function& f) {
    forEachNested(f, [&](std::uint32_t index, std::uint32_t at) { printFunction(index, &f, at); });
}

const LocalNames& Printer::localNamesOf(std::uint32_t index) {
    // Built on first use and kept for the rest of the chunk, so later lookups in the same function
    // reuse it.
    if (!localNames_[index]) {
        localNames_[index] = std::make_unique<LocalNames>(chunk_.functions[index].locals);
    }
    return *localNames_[index];
}

} // namespace

void appendNumberConstant(std::string& out, const Constant& c) {
    // A number with no stored text is written from its value; a stored text is kept only where it
    // matches that value.
    if (c.text().empty()) {
        appendNumber(out, c.number());
    } else {
        appendStoredNumber(out, c.text(), c.number());
    }
}

void printChunk(const Chunk& chunk, ListingOutput& out) {
    // Listing starts at function 0, the main function, with no parent, and reaches every nested
    // function from there.
    Printer(chunk, out).printFunction(0, nullptr, 0);
}

} // namespace wendle
