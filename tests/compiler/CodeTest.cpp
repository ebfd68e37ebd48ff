// Compiler behaviour the corpus does not show: sources that must compile to the same chunk,
// conditional compilation, and native numbers.

#include "compiler/Compiler.h"
#include "tests/compiler/CompilerSupport.h"

#include <cstring>
#include <gtest/gtest.h>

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
