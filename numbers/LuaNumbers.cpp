#include "numbers/LuaNumbers.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace wendle::numbers {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// 10^n by binary powering, as the Lua 3.2 compiler computes it.
double powerOfTen(std::uint32_t n) {
    double result = 1;
    double power = 10;
    while (n != 0) {
        if (n & 1u) {
            result *= power;
        }
        power *= power;
        n >>= 1;
    }
    return result;
}

// Neighbouring decimals further than this from the value, in units of its last place, are
// not tried. ReadNumeral misses the correctly rounded double by up to 9 units (measured over
// numerals of up to 22 digits and every exponent); the rest is margin.
constexpr std::int64_t kReach = 16;

// At most this many decimals on each side of the nearest are tried: with 17 digits a hundred
// and more can lie within kReach, and the numerals built digit by digit reach those that
// these do not.
constexpr std::uint64_t kSteps = 24;

// digits * 10^exponent, digits below 10^19.
struct Decimal {
    std::uint64_t digits = 0;
    int exponent = 0;
};

// `value` rounded to `precision` significant digits (1 to 19), as printf rounds.
Decimal rounded(double value, int precision) {
    char text[48];
    const char* const end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, precision - 1)
            .ptr;
    Decimal decimal;
    const char* at = text;
    int count = 0;
    for (; at != end && *at != 'e'; ++at) {
        if (isDigit(*at)) {
            decimal.digits = decimal.digits * 10 + static_cast<std::uint64_t>(*at - '0');
            ++count;
        }
    }
    int exponent = 0;
    if (at != end) {
        ++at;
        if (*at == '+') {
            ++at;
        }
        std::from_chars(at, end, exponent);
    }
    decimal.exponent = exponent - (count - 1);
    return decimal;
}

std::string digitsOf(std::uint64_t digits) {
    char text[24];
    return std::string(text, std::to_chars(text, text + sizeof text, digits).ptr);
}

// The decimal laid out as printf's "%.{N}g" lays it out with N = `fixedBelow`: without an
// exponent when its decimal exponent is from -4 to N - 1, else as d.ddde+XX.
std::string layout(Decimal decimal, int fixedBelow) {
    while (decimal.digits != 0 && decimal.digits % 10 == 0) {
        decimal.digits /= 10;
        ++decimal.exponent;
    }
    const std::string digits = digitsOf(decimal.digits);
    const int size = static_cast<int>(digits.size());
    const int point = decimal.exponent + size - 1; // of the first digit
    std::string text;
    if (point >= -4 && point < fixedBelow) {
        if (decimal.exponent >= 0) {
            text = digits + std::string(static_cast<std::size_t>(decimal.exponent), '0');
        } else if (point >= 0) {
            text = digits;
            text.insert(static_cast<std::size_t>(point + 1), 1, '.');
        } else {
            text = "0." + std::string(static_cast<std::size_t>(-point - 1), '0') + digits;
        }
        return text;
    }
    text = digits.substr(0, 1);
    if (size > 1) {
        text += '.';
        text.append(digits, 1);
    }
    text += point < 0 ? "e-" : "e+";
    const std::string magnitude = digitsOf(static_cast<std::uint64_t>(point < 0 ? -point : point));
    if (magnitude.size() < 2) {
        text += '0';
    }
    return text + magnitude;
}

// The digits followed by `zeros` zeros and an exponent that keeps the value: "10e32".
std::string padded(Decimal decimal, int zeros) {
    std::string text = digitsOf(decimal.digits) + std::string(static_cast<std::size_t>(zeros), '0');
    const int exponent = decimal.exponent - zeros;
    if (exponent != 0) {
        text += 'e';
        text += std::to_string(exponent);
    }
    return text;
}

// How many doubles lie between the correctly rounded reading of `text` and `value`; both
// are positive, so their bit patterns order them.
std::int64_t distance(const std::string& text, double value) {
    double nearest = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), nearest);
    if (error != std::errc() || !std::isfinite(nearest)) {
        return INT64_MAX;
    }
    const auto a = std::bit_cast<std::int64_t>(nearest);
    const auto b = std::bit_cast<std::int64_t>(value);
    return a > b ? a - b : b - a;
}

// The decimals a few units of the last place from `centre`, nearest first, each as text made
// by `write`, passed to `visit` until it returns true. Only those that a correct reading puts
// within kReach doubles of `value` are tried: further ones cannot read as it.
template <typename Write, typename Visit>
bool aroundDecimal(Decimal centre, double value, Write write, Visit visit) {
    if (visit(write(centre))) {
        return true;
    }
    bool up = true;
    bool down = true;
    for (std::uint64_t step = 1; (up || down) && step <= kSteps; ++step) {
        if (up) {
            const Decimal above{centre.digits + step, centre.exponent};
            const std::string text = write(above);
            up = distance(text, value) <= kReach;
            if (up && visit(text)) {
                return true;
            }
        }
        if (down) {
            down = step < centre.digits;
            if (down) {
                const Decimal below{centre.digits - step, centre.exponent};
                const std::string text = write(below);
                down = distance(text, value) <= kReach;
                if (down && visit(text)) {
                    return true;
                }
            }
        }
    }
    return false;
}

constexpr double kExactIntegers = 9007199254740992.0; // 2^53

// Digits that the reader accumulates (a = 10 * a + digit, each step rounded) into exactly
// `target`, an integer-valued double of at least 1; nullopt when the prefixes tried (at most
// `budget` of them) do not lead there. Below 2^53 the digits are the integer's own; above, each
// step can round, so the prefix is a double near target / 10 chosen so that one more digit
// lands on `target`.
std::optional<std::string> accumulatedDigits(double target, int& budget) {
    if (target < kExactIntegers) {
        return digitsOf(static_cast<std::uint64_t>(target));
    }
    if (--budget < 0) {
        return std::nullopt;
    }
    const double centre = std::floor(target / 10);
    double up = centre;
    double down = centre;
    for (int step = 0; step < 4; ++step) {
        for (const double prefix : {up, down}) {
            for (int digit = 0; digit <= 9; ++digit) {
                double next = 10.0 * prefix;
                next = next + digit;
                if (next != target) {
                    continue;
                }
                if (std::optional<std::string> digits = accumulatedDigits(prefix, budget)) {
                    return *digits + static_cast<char>('0' + digit);
                }
            }
        }
        up = std::nextafter(up, INFINITY);
        down = std::nextafter(down, 0.0);
    }
    return std::nullopt;
}

// Numerals of 17 to 25 digits built for `value`: for each power of ten, the doubles a that
// divided by it (or multiplied) give `value`, each written as digits that accumulate to a.
// These reach doubles that no rounded decimal of fewer digits does, where every numeral of 16
// digits and less is too coarse and 17 digits accumulate with rounding.
template <typename Visit> bool accumulated(double value, Visit visit) {
    int exponent = 0;
    std::frexp(value, &exponent);
    // a = value * 10^k from about 2^53 to 2^83.
    const int low = static_cast<int>(std::floor((53 - exponent) * 0.30103));
    for (int k = low; k <= low + 9; ++k) {
        if (k > 308 || k < -308) {
            continue;
        }
        const double power = powerOfTen(static_cast<std::uint32_t>(k < 0 ? -k : k));
        const double centre = k >= 0 ? value * power : value / power;
        if (!std::isfinite(centre) || centre < 1) {
            continue;
        }
        double up = centre;
        double down = centre;
        for (int step = 0; step < 4; ++step) {
            for (const double a : {up, down}) {
                const double read = k >= 0 ? a / power : a * power;
                if (std::floor(a) != a || read != value) {
                    continue;
                }
                int budget = 64;
                const std::optional<std::string> digits = accumulatedDigits(a, budget);
                if (digits && visit(k == 0 ? *digits : *digits + "e" + std::to_string(-k))) {
                    return true;
                }
            }
            up = std::nextafter(up, INFINITY);
            down = std::nextafter(down, 0.0);
        }
    }
    return false;
}

bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The numeral for `value` when every numeral the search would try before it is read with one
// rounding, as a correctly rounding reader reads it: 15 digits or less accumulate exactly,
// and 10^n is exact up to n = 22. Then the shortest decimal that reads back correctly is the
// answer, and the search is spared for most numbers.
std::optional<std::string> correctlyRead(double value) {
    if (value == 0) {
        return std::string("0");
    }
    char text[48];
    const char* const end = std::to_chars(text, text + sizeof text, value).ptr;
    const std::string_view shortest(text, static_cast<std::size_t>(end - text));
    // Its digits and where the first one stands.
    int digits = 0;
    for (const char c : shortest.substr(0, shortest.find('e'))) {
        digits += isDigit(c) && (digits > 0 || c != '0') ? 1 : 0;
    }
    const Decimal decimal = rounded(value, std::max(digits, 1));
    const int first = decimal.exponent + digits - 1;
    if (digits > 15 || decimal.exponent < -22 || decimal.exponent > 22 || first < -21 ||
        first > 21) {
        return std::nullopt;
    }
    std::string numeral = layout(decimal, 16);
    const std::optional<double> read = ReadNumeral(numeral);
    if (!read || !sameBits(*read, value)) {
        return std::nullopt;
    }
    return numeral;
}

// The first numeral, in the order ExactNumeral documents, whose reading `accept` takes.
template <typename Accept> std::optional<std::string> search(double value, Accept accept) {
    std::optional<std::string> found;
    const auto tryText = [&](const std::string& text) {
        const std::optional<double> read = ReadNumeral(text);
        if (read && accept(*read)) {
            found = text;
            return true;
        }
        return false;
    };
    for (int precision = 1; precision <= 17; ++precision) {
        const int fixedBelow = precision <= 16 ? 16 : 17;
        const auto write = [fixedBelow](Decimal d) { return layout(d, fixedBelow); };
        if (aroundDecimal(rounded(value, precision), value, write, tryText)) {
            return found;
        }
    }
    // The same digits with trailing zeros and a smaller exponent, shortest first.
    std::vector<std::string> longer;
    const auto keep = [&longer](const std::string& text) {
        longer.push_back(text);
        return false;
    };
    for (int precision = 1; precision <= 17; ++precision) {
        for (int zeros = 1; zeros <= 3; ++zeros) {
            aroundDecimal(
                rounded(value, precision), value, [zeros](Decimal d) { return padded(d, zeros); },
                keep);
        }
    }
    std::ranges::stable_sort(longer, {}, &std::string::size);
    for (const std::string& text : longer) {
        if (tryText(text)) {
            return found;
        }
    }
    // Built digit by digit, for the value and for the doubles beside it that `accept` takes.
    if (accumulated(value, tryText)) {
        return found;
    }
    double up = value;
    double down = value;
    for (int step = 0; step < 2; ++step) {
        up = std::nextafter(up, INFINITY);
        down = std::nextafter(down, 0.0);
        for (const double target : {up, down}) {
            if (accept(target) && accumulated(target, tryText)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

std::string printed16(double value) {
    char text[48];
    return std::string(
        text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 16).ptr);
}

// A power of two that a numeral gives exactly: 2^n for n up to 53 is an integer of at most
// 16 digits, which the reader accumulates without rounding.
std::string powerOfTwo(int n) {
    return digitsOf(std::uint64_t{1} << n);
}

// "(X/Y...)" or "(X*Y...)" for a positive `value` no numeral reads as: X a numeral read
// exactly and each Y a power of two, so that every step is exact. `sign` is "" or "-".
std::optional<std::string> expression(double value, std::string_view sign) {
    if (!std::isfinite(value) || value == 0) {
        return std::nullopt;
    }
    int exponent = 0;
    std::frexp(value, &exponent);
    // Small values are scaled up to about 2^-960, well inside what numerals reach; large ones
    // (if any are out of reach) halved a few times.
    const bool small = exponent < -900;
    const int first = small ? -960 - exponent : 1;
    const int last = small ? first + 8 : 8;
    for (int shift = first; shift <= last; ++shift) {
        const double scaled = std::ldexp(value, small ? shift : -shift);
        if (!sameBits(std::ldexp(scaled, small ? -shift : shift), value)) {
            continue;
        }
        const std::optional<std::string> numeral = ExactNumeral(scaled);
        if (!numeral) {
            continue;
        }
        std::string text = "(";
        text += sign;
        text += *numeral;
        for (int left = shift; left > 0; left -= 53) {
            text += small ? '/' : '*';
            text += powerOfTwo(std::min(left, 53));
        }
        return text + ")";
    }
    return std::nullopt;
}

// The numeral whose reading is nearest to `value`, among the correctly rounded ones.
std::string nearestNumeral(double value) {
    std::string best = layout(rounded(value, 17), 17);
    double bestGap = INFINITY;
    for (int precision = 1; precision <= 19; ++precision) {
        const std::string text = layout(rounded(value, precision), precision <= 16 ? 16 : 17);
        const double gap = std::fabs(ReadNumeral(text).value_or(INFINITY) - value);
        if (gap < bestGap) {
            bestGap = gap;
            best = text;
        }
    }
    return best;
}

} // namespace

std::optional<double> ReadNumeral(std::string_view text) {
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    double a = 0;
    // The digit count and the exponent wrap like the compiler's 32-bit ints instead of
    // overflowing.
    std::uint32_t point = 0;
    std::size_t digits = 0;
    while (isDigit(at(i))) {
        a = 10.0 * a + (at(i++) - '0');
        ++digits;
    }
    if (at(i) == '.') {
        ++i;
    }
    while (isDigit(at(i))) {
        a = 10.0 * a + (at(i++) - '0');
        ++point;
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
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
        if (!isDigit(at(i))) {
            return std::nullopt;
        }
        std::uint32_t e = 0;
        do {
            e = 10u * e + static_cast<std::uint32_t>(at(i++) - '0');
        } while (isDigit(at(i)));
        point = negative ? point + e : point - e;
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    const auto k = static_cast<std::int32_t>(point);
    if (k > 0) {
        a /= powerOfTen(static_cast<std::uint32_t>(k));
    } else if (k < 0) {
        a *= powerOfTen(0u - static_cast<std::uint32_t>(k));
    }
    return a;
}

std::optional<std::string> ExactNumeral(double value) {
    if (std::signbit(value) || std::isnan(value)) {
        return std::nullopt;
    }
    if (std::isinf(value)) {
        return std::string("1e999");
    }
    if (std::optional<std::string> text = correctlyRead(value)) {
        return text;
    }
    return search(value, [value](double read) { return sameBits(read, value); });
}

std::optional<std::string> NumeralPrintedAs(std::string_view stored) {
    double value = 0;
    const auto [end, error] = std::from_chars(stored.data(), stored.data() + stored.size(), value);
    if (end != stored.data() + stored.size() || std::signbit(value) ||
        (error != std::errc() && error != std::errc::result_out_of_range)) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        // Beyond the largest double: "%.16g" rounds the largest one up to such a text.
        value = stored.find("e-") == std::string_view::npos ? DBL_MAX : 0.0;
    }
    const auto printsAsStored = [stored](double read) { return printed16(read) == stored; };
    // The doubles that print as `stored` lie beside its nearest one.
    std::optional<std::string> best;
    double candidate = std::nextafter(std::nextafter(value, 0.0), 0.0);
    for (int step = 0; step < 5; ++step, candidate = std::nextafter(candidate, INFINITY)) {
        if (!std::isfinite(candidate) || !printsAsStored(candidate)) {
            continue;
        }
        std::optional<std::string> exact = ExactNumeral(candidate);
        if (exact && (!best || exact->size() < best->size())) {
            best = std::move(exact);
        }
    }
    if (best) {
        return best;
    }
    // No double prints as `stored` ("1.50", "1E5"): no numeral is stored as it either.
    if (!printsAsStored(value) && !printsAsStored(std::nextafter(value, 0.0)) &&
        !printsAsStored(std::nextafter(value, INFINITY))) {
        return std::nullopt;
    }
    return search(value, printsAsStored);
}

NumberSource SourceOf(double value) {
    if (std::isnan(value)) {
        const double plain = *ReadNumeral("0e999");
        const bool negate = std::signbit(plain) != std::signbit(value);
        return {negate ? "-0e999" : "0e999",
                sameBits(negate ? -plain : plain, value) ? Reading::Exact : Reading::Nearest};
    }
    const std::string_view sign = std::signbit(value) ? "-" : "";
    const double magnitude = std::fabs(value);
    if (std::optional<std::string> exact = ExactNumeral(magnitude)) {
        return {std::string(sign) + *exact, Reading::Exact};
    }
    const std::string text = printed16(magnitude);
    if (std::optional<std::string> same =
            search(magnitude, [&text](double read) { return printed16(read) == text; })) {
        return {std::string(sign) + *same, Reading::SameText};
    }
    if (std::optional<std::string> computed = expression(magnitude, sign)) {
        return {*computed, Reading::Expression};
    }
    return {std::string(sign) + nearestNumeral(magnitude), Reading::Nearest};
}

} // namespace wendle::numbers
