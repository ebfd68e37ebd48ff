#pragma once

#include "conversion/Decompiler.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendle {

// A listing that cannot be converted at all. what() names a line that cannot be
// read as what it stands for (a flush or "PUSHNIL" whose operand is not an
// integer) by its 1-based number and its text, and code that no Lua 3.2 source
// gives (a count beyond 255, a stack going below zero) by its function and
// instruction (see RefusalAt).
class ListingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What RefuseLine and RefuseCode throw: the message, and apart from it the
// line's number and the reason, so that a caller that gave records without
// listing text can name the line as the listing shows it, or the function and
// the instruction (inCode). DumpToLua and DumpToLuaText throw it with the
// message settled, for a caller that sorts refusals by their reason.
class RefusedLine : public ListingError {
public:
    RefusedLine(const std::string& message, std::size_t number, std::string why,
                bool inCode = false)
        : ListingError(message), number_(number), why_(std::move(why)), inCode_(inCode) {}
    std::size_t number() const { return number_; }
    const std::string& why() const { return why_; }
    // The line reads well; what its instruction does (or its function holds) is
    // what no Lua 3.2 source gives.
    bool inCode() const { return inCode_; }

private:
    std::size_t number_;
    std::string why_;
    bool inCode_;
};

// A line that cannot be read as what it stands for: "Listing line N ("TEXT"): WHY".
[[noreturn]] void RefuseLine(std::size_t number, std::string_view line, const std::string& why);

// Code that no Lua 3.2 source gives, at listing line `number` (an instruction
// or its function's header). DumpToLua, DumpToLuaText and the readers of
// chunks in-process tell it as RefusalAt does, for a user who never sees the
// listing.
[[noreturn]] void RefuseCode(std::size_t number, const std::string& why);

// A refusal of the code at listing line `line`, whose function's header is
// `header`, in words: "the function at line 12: its instruction at offset 96,
// ONFJMP 2 (to 100): WHY" ("the main function: its header: WHY").
std::string RefusalAt(std::string_view header, std::string_view line, std::string_view why);

// A line as a message quotes it: in double quotes, control bytes escaped, its
// first kQuotedBytes bytes and "..." when it goes on.
std::string QuotedLine(std::string_view text);

// Turns the lister's listing lines into the indented Lua source of every global
// assignment they make; lines of the result end in CR LF. Throws ListingError.
std::string DumpToLua(const std::vector<std::string>& DumpArr);

// The same as DumpToLua(SplitListing(ListingText)), reading the lines in place
// instead of copying each into a string of its own. With the constant tables
// of the listed chunk (see ListingDecompiler::useConstants), locals and
// parameters get the names the chunk holds for them.
std::string DumpToLuaText(std::string_view ListingText, DecompileOptions options = {},
                          const ConstantTables* tables = nullptr);

// Splits a listing file's text into lines at every LF; a CR right before the LF
// belongs to the line end, so CR LF and LF alone both end a line. The empty
// text gives no lines; a trailing line end gives a last, empty line.
std::vector<std::string> SplitListing(std::string_view text);

} // namespace wendle
