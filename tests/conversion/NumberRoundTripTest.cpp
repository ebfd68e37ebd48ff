// Numbers through the whole loop: a source compiled by our compiler (numbers as text, and with
// -n as native doubles), listed, decompiled and compiled again gives the same chunk, byte for
// byte, and goes on giving it. These are numbers that the Lua 3.2 compiler reads otherwise than
// a correctly rounding reader does, so the listing's text is not always the source to write.
#include "compiler/Compiler.h"
#include "conversion/DumpToLua.h"
#include "lister/Lister.h"
#include "lister/ListingOutput.h"

#include <gtest/gtest.h>
#include <string>

namespace wendle::test {
namespace {

std::string listing(const std::string& chunk) {
    std::string text;
    ListingOutput out([&text](std::string_view part) { text += part; });
    listChunks(chunk, "@numbers.wdl", out);
    out.flush();
    return text;
}

struct NumberProgram {
    const char* name;
    const char* source;
    bool nativeOnly; // infinite and NaN constants, which text numbers cannot hold
};

const NumberProgram kPrograms[] = {
    {"big_exponents", "x = 1e33\ny = 6e77\nz = 1e300\nw = 1e308\n", false},
    {"small_exponents", "x = 1e-300\ny = 1e-5\nz = 4.9e-324\n", false},
    {"long_digits",
     "x = 909.777137551723\ny = 909.77713755172294\nz = 3.3333333333333333\n"
     "w = 924622276327328952190e-15\n",
     false},
    {"integers", "x = {1e22, 1e23, 9007199254740993, 1000000000000000000000000, 70000}\n", false},
    {"negative", "x = -1e33\ny = -6e77 * 2\nz = (-1e300) ^ 2\nw = - -909.77713755172294\n", false},
    {"ordinary",
     "x = 0.1 + 0.2\ny = 3.14159\nz = 0.30000000000000004\nw = 1.7976931348623145e308\n", false},
    {"keys", "t = {[1e33] = 1e300, [0.1] = 6e77}\n", false},
    {"non_finite", "x = 1e999\ny = -1e999\nz = 0e999\nw = -0e999\nv = 1.7976931348623157e308\n",
     true},
};

class NumberRoundTrip : public ::testing::TestWithParam<NumberProgram> {};

// Three times round the loop: the first proves the numbers come back, the next two that they
// no longer drift (1e300 written as the listing prints it moved one step each time).
TEST_P(NumberRoundTrip, CompilesBackToTheSameChunk) {
    const NumberProgram& program = GetParam();
    for (const bool native : {false, true}) {
        if (program.nativeOnly && !native) {
            continue;
        }
        CompileOptions options;
        options.nativeNumbers = native;
        const std::string original = CompileChunk(program.source, "@numbers.lua", options);
        std::string chunk = original;
        for (int round = 1; round <= 3; ++round) {
            const std::string lua = DumpToLuaText(listing(chunk));
            try {
                chunk = CompileChunk(lua, "@numbers.lua", options);
            } catch (const CompileError& error) {
                FAIL() << (native ? "native" : "text") << " round " << round << ": " << error.what()
                       << "\n"
                       << lua;
            }
            EXPECT_EQ(chunk, original)
                << (native ? "native" : "text") << " round " << round << ", decompiled as:\n"
                << lua << "\nlisting now:\n"
                << listing(chunk);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, NumberRoundTrip, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<NumberProgram>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace wendle::test
