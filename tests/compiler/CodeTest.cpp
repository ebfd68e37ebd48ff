// Compiler behaviour the corpus does not show: sources that must compile to the same chunk,
// conditional compilation, and native numbers.

#include "compiler/ChunkWriter.h"
#include "compiler/Compiler.h"
#include "tests/compiler/CompilerSupport.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace wendle {
namespace {

using testing::FirstDifference;

std::string Compile(std::string_view source, const CompileOptions& options = {}) {
    return CompileChunk(source, "@same.lua", options);
}

// Each pair differs only in ways the compiler must not see.
TEST(CompilerCode, EquivalentSourcesGiveTheSameChunk) {
    const struct {
        const char* a;
        const char* b;
    } pairs[] = {
        {"x = 1\r\ny = 2\r\n", "x = 1\ny = 2\n"},
        {"#!/usr/bin/lua\nx = 1", "\nx = 1"},
        {"x = 1 -- note\n", "x = 1\n"},
        {"x = 3.0 y = 1e2 z = 5.", "x = 3 y = 100 z = 5"},
        {"x = 'a\\'b'", "x = \"a'b\""},
        {"x = \"\\65\\066\\0671\"", "x = \"ABC1\""},
        {"x = \"a\\\nb\"", "x = \"a\\nb\""},
        {"x = \"\\q\\?\"", "x = \"q?\""},
        {"x = [[\na]]", "x = \"\\na\""},
        {"x = [[a[[b]]c]]", "x = \"a[[b]]c\""},
        // A pragma line inside a long string is obeyed and taken out of the string.
        {"x = [[a\n$if nil\nhidden\n$end\nb]]", "x = [[a\nb]]"},
        {"$if nil\nx = 1\n$else\nx = 2\n$end\n", "x = 2"},
        {"$ifnot nil\nx = 1\n$end\n", "x = 1"},
        {"$if 1\n$if nil\nx = 1\n$end\n$end\ny = 2", "y = 2"},
        {"$if nil\n$if 1\nx = 1\n$else\nx = 3\n$end\n$end\ny = 2", "y = 2"},
        {"x = 1\n$endinput\nthis is not Lua", "x = 1"},
        {"$if 1\nx = 1\n$endinput\n", "x = 1"},
        {"x = 1 --[[ y = 2\n", "x = 1"},
        {"for = 1 in = 2", "for = 1\nin = 2"},
        {"x = (((1)))", "x = 1"},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.a);
        const std::string a = Compile(pair.a);
        const std::string b = Compile(pair.b);
        EXPECT_TRUE(a == b) << FirstDifference(a, b);
    }
}

// $if NAME is true for a name given with -D, false for one given with -U; the two apply in the
// order given, so the last one for a name decides.
TEST(CompilerCode, DefinedNamesChooseTheConditionalLines) {
    const std::string source = "$if LEVEL\nx = 1\n$else\nx = 2\n$end\n";
    const struct {
        std::vector<Definition> definitions;
        const char* chosen;
    } cases[] = {
        {{}, "x = 2"},
        {{{"LEVEL", true}}, "x = 1"},
        {{{"LEVEL", true}, {"LEVEL", false}}, "x = 2"},
        {{{"LEVEL", false}, {"LEVEL", true}}, "x = 1"},
        {{{"OTHER", true}, {"LEVEL", true}, {"OTHER", false}}, "x = 1"},
    };
    for (const auto& c : cases) {
        CompileOptions options;
        options.definitions = c.definitions;
        EXPECT_EQ(Compile(source, options), Compile(c.chosen)) << c.chosen;
    }
}

// With -n the header holds the number size 8 and the test number, and a number constant is
// its 8 bytes; the text form stores "%.16g".
TEST(CompilerCode, NumbersAsTextOrNative) {
    CompileOptions native;
    native.nativeNumbers = true;
    const std::string chunk = Compile("x = 0.1", native);
    ASSERT_GE(chunk.size(), 14u);
    EXPECT_EQ(chunk[5], 8);
    double test = 0;
    std::memcpy(&test, chunk.data() + 6, 8);
    EXPECT_EQ(test, 314159265.358979323846);
    double value = 0;
    std::memcpy(&value, chunk.data() + chunk.size() - 8, 8);
    EXPECT_EQ(value, 0.1);
    EXPECT_EQ(chunk[chunk.size() - 9], 1); // the constant's type: a number

    const std::string text = Compile("x = 0.1");
    EXPECT_TRUE(text.ends_with(std::string("\x01\x03") + "0.1")) << text;
}

// A number constant's text is printf's "%.16g" whichever way it is written: integers and short
// binary fractions take a shortcut, so the values around its edges (1e-4, 1e16, 16 digits, the
// smallest steps) are compared with printf, and then a spread of values of every kind.
TEST(CompilerCode, NumberTextIsPrintfs16g) {
    const auto printf16g = [](double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.16g", value);
        return std::string(text);
    };
    std::vector<double> values = {0.25,
                                  -0.25,
                                  1.5,
                                  100.5,
                                  65536,
                                  -65536,
                                  123456.75,
                                  0.1,
                                  0.3,
                                  1.0 / 3,
                                  3.14159,
                                  0.0001,
                                  0.00009999999999999999,
                                  0.0001220703125,
                                  0.00006103515625,
                                  -0.0001220703125,
                                  9999999999999998,
                                  1e16,
                                  1e16 - 2,
                                  9007199254740993.0,
                                  1e15 + 0.5,
                                  1e15 + 0.25,
                                  999999999999999.9,
                                  4503599627370495.5,
                                  123456789012.0625,
                                  0.5 + 1.0 / 1024 / 1024,
                                  std::ldexp(1.0, -14),
                                  std::ldexp(1.0, 53) - 1,
                                  std::ldexp(3.0, -20),
                                  1e300,
                                  -1e-300,
                                  0.0,
                                  -0.0,
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
    // Binary fractions with more and more bits after the point, at several sizes.
    for (int bits = 1; bits <= 60; ++bits) {
        for (const double whole : {0.0, 1.0, 7.0, 1234.0, 123456789.0, 1e12}) {
            values.push_back(whole + std::ldexp(1.0, -bits));
            values.push_back(whole + 1 - std::ldexp(1.0, -bits));
            values.push_back(-(whole + std::ldexp(3.0, -bits - 1)));
        }
    }
    // Integers and decimals of every size.
    for (double power = 1e-6; power < 1e20; power *= 10) {
        for (const double digits : {1.0, 3.0, 12345.0, 999999.0, 1234567890123.0}) {
            values.push_back(digits * power);
            values.push_back(digits / power);
        }
    }
    for (const double value : values) {
        EXPECT_EQ(compiler::NumberText(value), printf16g(value)) << value;
    }
}

// The number reader accumulates digits and divides once, so long fractions round as the Lua
// 3.2 compiler rounds them (3.3333333333333333 reads as 33333333333333332 / 1e16), not as a
// correctly rounding reader does.
TEST(CompilerCode, NumberLiteralsRoundAsTheReferenceCompiler) {
    CompileOptions native;
    native.nativeNumbers = true;
    const std::string chunk = Compile("x = 3.3333333333333333", native);
    double value = 0;
    std::memcpy(&value, chunk.data() + chunk.size() - 8, 8);
    EXPECT_EQ(value, 3.333333333333333);
    EXPECT_NE(value, 3.3333333333333333);
}

// A while loop whose backward jump spans d = 65535 bytes gets the operand 65536, which needs
// LONGARG: the reference compiler writes LONGARG 1, IFTUPJMPW 0 there (a jump the interpreter
// cannot take), and a byte-identical compiler has to write the same. One byte less is an
// ordinary IFTUPJMPW 65535.
TEST(CompilerCode, BackwardJumpAtTheWordLimitCopiesTheReference) {
    // Condition `x` (GETGLOBAL, 2 bytes); body statements of 4 bytes (`a = 1`) and 5 bytes
    // (`a = 300`): d = body + condition + 2.
    const auto loop = [](int fourByteStatements, int fiveByteStatements) {
        std::string source = "while x do\n";
        for (int i = 0; i < fiveByteStatements; ++i) {
            source += "a = 300\n";
        }
        for (int i = 0; i < fourByteStatements; ++i) {
            source += "a = 1\n";
        }
        return Compile(source + "end\n");
    };
    // 3 * 5 + 16379 * 4 = 65531 bytes of body: d = 65535.
    const std::string limit = loop(16379, 3);
    const std::string tail("\x3e\x01\x35\x00\x00\x00", 6); // LONGARG 1, IFTUPJMPW 0, ENDCODE
    EXPECT_NE(limit.find(tail), std::string::npos);
    // 2 * 5 + 16380 * 4 = 65530 bytes of body: d = 65534, operand 65535.
    const std::string below = loop(16380, 2);
    EXPECT_NE(below.find(std::string("\x35\xff\xff\x00", 4)), std::string::npos);
}

} // namespace
} // namespace wendle
