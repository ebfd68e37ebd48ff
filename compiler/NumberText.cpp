/*
 * Converts the text of a numeric literal to a double by folding every digit, before and after the
 * point, into one mantissa. It counts the fraction digits, shifts that count by an optional signed
 * exponent, and scales once by a power of ten built by PowerOfTen. Text that is not wholly a
 * number gives -1.
 */
#include "compiler/CharClass.h"
#include "compiler/Lexer.h"

#include <cstdint>

namespace wendle::compiler {

namespace {

// 10^n by binary powering, as the Lua 3.2 compiler computes it.
double PowerOfTen(std::uint32_t n) {
    double result = 1;
    double power = 10;
    // Squares the power once for each bit of n and multiplies it in for the set bits. For example,
    // n = 5 (binary 101) gives result 10 and then 10 * 10^4 = 10^5.
    while (n != 0) {
        if (n & 1u) {
            result *= power;
        }
        power *= power;
        n >>= 1;
    }
    return result;
}

} // namespace

double ReadNumberText(std::string_view text) {
    std::size_t i = 0;
    auto at = [&](std::size_t k) -> int {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
    };
    // A digit must come first or second, so ".5" passes while "" and "." return -1; reads past the
    // end see 0.
    if (!IsDigit(at(0)) && !IsDigit(at(1))) {
        return -1;
    }
    double a = 0;
    // The digit count and the exponent wrap like the compiler's 32-bit ints instead of
    // overflowing.
    std::uint32_t point = 0;
    while (IsDigit(at(i))) {
        a = 10.0 * a + (at(i++) - '0');
    }
    if (at(i) == '.') {
        ++i;
    }
    while (IsDigit(at(i))) {
        a = 10.0 * a + (at(i++) - '0');
        ++point;
    }
    if (at(i) == 'e' || at(i) == 'E') {
        ++i;
        bool negative = false;
        if (at(i) == '-') {
            negative = true;
            ++i;
        } else if (at(i) == '+') {
            ++i;
        }
        if (!IsDigit(at(i))) {
            return -1;
        }
        std::uint32_t e = 0;
        do {
            e = 10u * e + static_cast<std::uint32_t>(at(i++) - '0');
        } while (IsDigit(at(i)));
        // The exponent moves the scale against the fraction-digit count. For "1.25e1", a = 125 and
        // point = 2 - 1 = 1, so the result is 12.5.
        point = negative ? point + e : point - e;
    }
    // Any trailing character rejects the whole text.
    if (i != text.size()) {
        return -1;
    }
    // A wrapped count reads back as a negative k. For "3e2", point = 0 - 2 gives k = -2, so the
    // result is 3 * 100.
    const auto k = static_cast<std::int32_t>(point);
    if (k > 0) {
        a /= PowerOfTen(static_cast<std::uint32_t>(k));
    } else if (k < 0) {
        a *= PowerOfTen(0u - static_cast<std::uint32_t>(k));
    }
    return a;
}

} // namespace wendle::compiler
