#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wendle {

// How the listing writes a function's address: "0x" and hexadecimal digits. Ours is the
// function's offset in the file, the same wherever the function appears.
std::string functionAddress(std::uint64_t offset);

// A number as C's "%.16g" writes it when that reads back as the same double, else as "%.17g"
// writes it, so that the listing keeps every bit of the number.
void appendNumber(std::string& out, double value);

// A number that a chunk stores as text: that text where it is what "%.16g" writes for `value`
// (its nearest double) or for a double beside it, since sixteen digits can be finer than
// doubles ("1e+33" and "9.999999999999999e+32" have the same nearest double, and
// "1.797693134862316e+308" none); any other text as appendNumber writes `value`.
void appendStoredNumber(std::string& out, std::string_view stored, double value);

// A string constant as a Lua string literal on one line: "say \"hi\"\n" and so on.
void appendQuoted(std::string& out, std::string_view text);

} // namespace wendle
