#pragma once

// Numbers in Lua 3.2 source. The Lua 3.2 compiler does not round a numeral correctly: it
// accumulates every digit into a double and then divides (or multiplies) once by a power of
// ten that it builds by repeated squaring, so `1e33` is one double below the nearest one and
// `1e300` several. A number written back as source must therefore be chosen for this reading,
// not for a correctly rounding one, or it changes each time it goes through the compiler.

#include <optional>
#include <string>
#include <string_view>

namespace wendle::numbers {

// The value the Lua 3.2 compiler gives the numeral `text`:
// `digits [. digits] [(e|E) [+|-] digits]` with at least one digit before the exponent
// ("5", ".5", "5.", "1e+20"). Every digit, before and after the point, is accumulated as
// a = 10 * a + digit; k is the number of digits after the point minus the exponent (both
// wrap like 32-bit ints); the value is a / 10^k, or a * 10^-k when k < 0, with 10^n made by
// binary powering. 10^n overflows to infinity above 10^308, so "1e999" is infinite, "0e999"
// is 0 times infinity (not a number) and "1e-999" is 0. nullopt when `text` is not a numeral.
std::optional<double> ReadNumeral(std::string_view text);

// The shortest numeral that ReadNumeral turns into `value` bit for bit, or nullopt when the
// search finds none. `value` has its sign bit clear: a numeral has no sign. The search tries
// the correctly rounded 1 to 17 significant digits and the decimals a few units of the last
// digit away (ReadNumeral can miss the nearest double by several), laid out as printf's
// "%.16g" lays them out ("%.17g" for 17 digits); failing those, the same digits with up to
// three trailing zeros and a smaller exponent, which divide by another power of ten; and last
// numerals of 17 to 25 digits built digit by digit, for doubles that 16 digits are too coarse
// for and 17 accumulate past with rounding.
std::optional<std::string> ExactNumeral(double value);

// How a NumberSource's text comes to its value.
enum class Reading : unsigned char {
    Exact,      // the text reads as the value itself, bit for bit
    SameText,   // a numeral for a neighbouring double with the same "%.16g" text: a chunk that
                // stores numbers as text gets the same constant, a native one a neighbour
    Expression, // "(X/Y)" or "(X*Y)": exactly the value, computed when the code runs, as Lua
                // 3.2 folds no constants; for doubles no numeral reads as (below about
                // 1e-292, where the digits would need a power of ten beyond 10^308)
    Nearest,    // the numeral for the nearest double the search reached
};

struct NumberSource {
    std::string text;
    Reading reading = Reading::Exact;
};

// Lua 3.2 source for `value`, the first that the search reaches of: an exact numeral; a
// numeral with the same "%.16g" text; an expression; the nearest numeral. A negative value is
// "-" and the source of its magnitude, which the compiler folds into one constant. An infinite
// value is "1e999", a NaN "0e999" or "-0e999", whichever gives its sign bit on this machine.
NumberSource SourceOf(double value);

// The shortest numeral whose value printf's "%.16g" writes as `stored`, or nullopt when the
// search finds none. A chunk that stores numbers as text holds that text, so compiling the
// numeral stores the same number again; the text alone says which it is where sixteen digits
// are finer than doubles ("1e+33" and "9.999999999999999e+32" have the same nearest double).
// `stored` has no sign.
std::optional<std::string> NumeralPrintedAs(std::string_view stored);

} // namespace wendle::numbers
