// The Lua 3.2 numeral reader against values worked out by hand from its arithmetic, and the
// writer against that reader: every text it writes must read back as the same bits.

#include "numbers/LuaNumbers.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>

namespace wendle::numbers {
namespace {

std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

std::string printed16(double value) {
    char text[48];
    return std::string(
        text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 16).ptr);
}

// What the compiler makes of a source number: a numeral, or "-" and a numeral (folded into
// one negative constant).
std::optional<double> compiled(std::string_view text) {
    if (text.starts_with('-')) {
        const std::optional<double> magnitude = ReadNumeral(text.substr(1));
        return magnitude ? std::optional<double>(-*magnitude) : std::nullopt;
    }
    return ReadNumeral(text);
}

// The value of the expression SourceOf writes for a double no numeral reads as: "(X/Y/Z)" or
// "(-X*Y)", computed left to right.
double evaluated(std::string_view text) {
    EXPECT_TRUE(text.starts_with('(') && text.ends_with(')')) << text;
    text = text.substr(1, text.size() - 2);
    std::size_t end = text.find_first_of("*/");
    double value = compiled(text.substr(0, end)).value_or(NAN);
    while (end != std::string_view::npos) {
        const char op = text[end];
        text.remove_prefix(end + 1);
        end = text.find_first_of("*/");
        const double operand = ReadNumeral(text.substr(0, end)).value_or(NAN);
        value = op == '*' ? value * operand : value / operand;
    }
    return value;
}

struct ReadCase {
    const char* text;
    double value;
};

// Digits accumulated, then one division by a power of ten made by squaring: exact up to
// 2^53 and 10^22, off by a unit or more beyond.
TEST(ReadNumeral, ComputesAsTheLua32Compiler) {
    const ReadCase cases[] = {
        {"5", 5},
        {".5", 0.5},
        {"5.", 5},
        {"0005.2500", 5.25},
        {"1E2", 100},
        {"1e+20", 1e20},
        {"1e22", 1e22},
        {"0.1", 0.1},
        // Correctly rounded: 0x1.8a6e32246c99cp+109. 10^33 by squaring rounds up.
        {"1e33", 0x1.8a6e32246c99dp+109},
        {"10e32", 0x1.8a6e32246c99dp+109},
        {"6e77", 0x1.4ba0fdca07f85p+258},
        {"1e300", 0x1.7e43c880075ap+996},
        {"1e-300", 0x1.56e1fc2f8f355p-997},
        // 33333333333333333 is rounded while it is accumulated.
        {"3.3333333333333333", 0x1.aaaaaaaaaaaaap+1},
        {"909.77713755172294", 0x1.c6e3793e48925p+9},
        {"9007199254740993", 0x1p+53},
        {"1.7976931348623145e308", std::numeric_limits<double>::max()},
        // 10^309 and beyond overflow: the largest double's own digits read as infinity, and
        // a numeral divided by an infinite power is 0.
        {"1.7976931348623157e308", INFINITY},
        {"1e999", INFINITY},
        {"4.9e-324", 0},
        {"1e-999", 0},
    };
    for (const ReadCase& c : cases) {
        const std::optional<double> read = ReadNumeral(c.text);
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(bits(*read), bits(c.value)) << c.text << " read as " << *read;
    }
    // 0 times an infinite power of ten.
    EXPECT_TRUE(std::isnan(ReadNumeral("0e999").value_or(0)));
}

TEST(ReadNumeral, RefusesWhatIsNotOneNumeral) {
    for (const char* text : {"", ".", "e5", ".e5", "1e", "1e+", "1e-", "1.2.3", "1x", "-1", "+1",
                             " 1", "1 ", "0x10", "1e5.5", "1..2", "inf", "nan"}) {
        EXPECT_FALSE(ReadNumeral(text)) << '"' << text << '"';
    }
}

struct WriteCase {
    const char* source; // what a program says
    const char* text;   // the shortest numeral that reads as the same double
};

// Numbers the Lua 3.2 reader gives otherwise than a correctly rounding one, and ordinary ones
// that must keep the text "%.16g" gives them (the listing's and the expected outputs' form).
TEST(ExactNumeral, WritesTheShortestNumeralThatReadsBackExactly) {
    const WriteCase cases[] = {
        {"1e33", "1e+33"},
        {"10e32", "1e+33"},
        {"6e77", "6e+77"},
        {"1e300", "1e+300"},
        {"1e-300", "1e-300"},
        {"1e22", "1e+22"},
        {"1e23", "1e+23"},
        {"909.777137551723", "909.777137551723"},
        // 909.7771375517229 would accumulate past 2^53 and round: the decimal below reads right.
        {"909.77713755172294", "909.7771375517228"},
        {"9007199254740993", "9007199254740992"},
        {"3.3333333333333333", "3.333333333333333"},
        {"1.7976931348623145e308", "1.7976931348623145e+308"},
        {"0.1", "0.1"},
        {"3.14159", "3.14159"},
        {"100", "100"},
        {"70000", "70000"},
        {"1e15", "1000000000000000"},
        {"1e16", "1e+16"},
        {"0.0001", "0.0001"},
        {"0.00001", "1e-05"},
        {"0.30000000000000004", "0.30000000000000004"},
        {"0", "0"},
    };
    for (const WriteCase& c : cases) {
        const double value = *ReadNumeral(c.source);
        const std::optional<std::string> text = ExactNumeral(value);
        ASSERT_TRUE(text) << c.source;
        EXPECT_EQ(*text, c.text) << c.source;
        EXPECT_EQ(bits(ReadNumeral(*text).value_or(NAN)), bits(value)) << c.source;
    }
}

// Doubles that only a long numeral reaches: 17 digits accumulate with rounding, and 16 are too
// coarse near 9.2e5, so the numeral is built digit by digit.
TEST(ExactNumeral, ReachesDoublesThatOnlyLongNumeralsGive) {
    for (const char* source : {"924622276327328952190e-15", "1000000000000000000000000",
                               "96.342428976147048", "19302.35e-400", "1e-308"}) {
        const double value = *ReadNumeral(source);
        const std::optional<std::string> text = ExactNumeral(value);
        ASSERT_TRUE(text) << source;
        EXPECT_EQ(bits(ReadNumeral(*text).value_or(NAN)), bits(value)) << source << " as " << *text;
    }
}

// Numerals of up to 17 digits with every exponent, as programs write them: the writer finds an
// exact numeral for each value they give (a chunk of native numbers holds exactly those), and
// for the correctly rounded reading of its "%.16g" text (what a chunk of text numbers gives the
// listing) a numeral with the same "%.16g" text, so the chunk stores the same text again.
TEST(SourceOf, EveryValueAProgramWritesComesBack) {
    std::mt19937_64 random(15);
    int tried = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string source;
        const int digits = 1 + static_cast<int>(random() % 17);
        for (int d = 0; d < digits; ++d) {
            source += static_cast<char>('0' + random() % 10);
        }
        if (random() % 2 != 0) {
            source.insert(1 + random() % static_cast<unsigned>(digits), ".");
        }
        source += "e" + std::to_string(static_cast<int>(random() % 640) - 320);
        const double value = *ReadNumeral(source);
        if (!std::isfinite(value) || value == 0) {
            continue;
        }
        ++tried;
        const NumberSource native = SourceOf(value);
        EXPECT_EQ(native.reading, Reading::Exact) << source;
        EXPECT_EQ(bits(compiled(native.text).value_or(NAN)), bits(value)) << source;

        const std::string stored = printed16(value);
        const double listed = std::strtod(stored.c_str(), nullptr);
        const NumberSource text = SourceOf(listed);
        EXPECT_TRUE(text.reading == Reading::Exact || text.reading == Reading::SameText) << source;
        EXPECT_EQ(printed16(compiled(text.text).value_or(NAN)), printed16(listed)) << source;
    }
    EXPECT_GT(tried, 3000);
}

// A chunk of text numbers holds the compiler's "%.16g" text, which does not always name its
// nearest double's value: the numeral found gives back that very text.
TEST(NumeralPrintedAs, GivesANumeralTheCompilerStoresAsTheSameText) {
    const WriteCase cases[] = {
        {"1e+33", "1e+33"},
        {"9.999999999999999e+32", "9.999999999999999e+32"},
        {"1.797693134862316e+308", "1.7976931348623142e+308"},
        {"1.000000000000001e+300", "1e+300"},
        {"0.1", "0.1"},
    };
    for (const WriteCase& c : cases) {
        const std::optional<std::string> text = NumeralPrintedAs(c.source);
        ASSERT_TRUE(text) << c.source;
        EXPECT_EQ(*text, c.text) << c.source;
        EXPECT_EQ(printed16(ReadNumeral(*text).value_or(NAN)), c.source) << c.source;
    }
    EXPECT_FALSE(NumeralPrintedAs("-1"));
    EXPECT_FALSE(NumeralPrintedAs("x"));
}

TEST(SourceOf, NegativeAndNonFiniteValues) {
    EXPECT_EQ(SourceOf(-0.5).text, "-0.5");
    EXPECT_EQ(SourceOf(-*ReadNumeral("1e33")).text, "-1e+33");
    EXPECT_EQ(SourceOf(INFINITY).text, "1e999");
    EXPECT_EQ(SourceOf(-INFINITY).text, "-1e999");
    for (const double nan :
         {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()}) {
        const NumberSource source = SourceOf(nan);
        const double read = compiled(source.text).value_or(0);
        EXPECT_TRUE(std::isnan(read)) << source.text;
        EXPECT_EQ(std::signbit(read), std::signbit(nan)) << source.text;
    }
}

// Below about 1e-292 a numeral's digits would need a power of ten beyond 10^308, which is
// infinite: such doubles are written as a quotient that gives them exactly.
TEST(SourceOf, DoublesNoNumeralReadsAsBecomeAnExactQuotient) {
    for (const double value :
         {std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
          std::numeric_limits<double>::min(), 1e-310, -3e-305}) {
        EXPECT_FALSE(ExactNumeral(std::fabs(value))) << value;
        const NumberSource source = SourceOf(value);
        EXPECT_EQ(source.reading, Reading::Expression) << value;
        EXPECT_EQ(bits(evaluated(source.text)), bits(value)) << value << " as " << source.text;
    }
}

} // namespace
} // namespace wendle::numbers
