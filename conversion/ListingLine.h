#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace wendle {

// The fields of one instruction line that the interpreter reads: the words of
// the text before the first TAB, then the annotation. Of
//     "    22  1D0003    SETLIST         0 3"
// field 2 is the opcode "SETLIST", fields 3 and 4 its operands; of
//     "     4  1900      SETGLOBAL       0\t; \"small\""
// field 4 is the annotation "\"small\"". A field the line lacks is the empty text.
class ListingFields {
public:
    static constexpr std::size_t kUsed = 5;

    // The fields of `line`, or nothing for a line the interpreter skips: one of
    // spaces only, or one whose text after leading spaces begins with "main", or
    // is the lister's locals line ("locals: a b") or a nested function's header
    // ("function <@a.lua:3> ..."), which are no instructions.
    static std::optional<ListingFields> Parse(std::string_view line);

    std::string_view operator[](std::size_t index) const {
        return index < count_ ? fields_[index] : std::string_view{};
    }

private:
    std::array<std::string_view, kUsed> fields_{};
    std::size_t count_ = 0;
};

// A decimal integer, optionally signed, in the range of a 32-bit int.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// `text` without the spaces at its two ends.
std::string_view TrimSpaces(std::string_view text);

// Whether `text` is a number without sign as Lua 3.2 reads one and the lister
// prints one ("%.16g"): 7, 3.25, 1e+20. The lister's "inf" and "nan" are not
// numbers to Lua.
bool IsUnsignedNumberText(std::string_view text);

} // namespace wendle
