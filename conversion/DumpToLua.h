#pragma once

#include "conversion/Decompiler.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendle {

// A listing line that cannot be converted at all: a flush or "PUSHNIL" whose
// operand is not an integer, or whose count is beyond 255. what() names the
// line's 1-based number and its text.
class ListingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What RefuseLine throws: the message, and apart from it the line's number and
// the reason, so that a caller that gave records without listing text can name
// the line as the listing shows it.
class RefusedLine : public ListingError {
public:
    RefusedLine(const std::string& message, std::size_t number, std::string why)
        : ListingError(message), number_(number), why_(std::move(why)) {}
    std::size_t number() const { return number_; }
    const std::string& why() const { return why_; }

private:
    std::size_t number_;
    std::string why_;
};

// Where ListingError comes from: "Listing line N ("TEXT"): WHY".
[[noreturn]] void RefuseLine(std::size_t number, std::string_view line, const std::string& why);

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
