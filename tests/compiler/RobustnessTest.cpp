// No source makes the compiler crash, hang or run out of stack: every cut of the corpus
// programs compiles or fails with a clean message, and nesting far beyond any real program is
// refused.

#include "compiler/Compiler.h"
#include "tests/compiler/CompilerSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace wendle {
namespace {

using testing::FixturesDir;
using testing::ReadBytes;

// Compiles `source`, with debug information as well when `debug`; a failure must be a
// CompileError naming the source on one line.
void CompilesOrFailsCleanly(std::string_view source, bool debug) {
    for (const bool withDebug : {false, true}) {
        if (withDebug && !debug) {
            continue;
        }
        CompileOptions options;
        options.debug = withDebug;
        try {
            const std::string chunk = CompileChunk(source, "@cut.lua", options);
            ASSERT_TRUE(chunk.starts_with("\x1bLua\x32"));
        } catch (const CompileError& error) {
            const std::string text = error.what();
            ASSERT_TRUE(text.starts_with("cut.lua:")) << text;
            ASSERT_EQ(text.find('\n'), std::string::npos) << text;
            ASSERT_GE(error.line(), 0);
        }
    }
}

std::vector<std::string> ProgramNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FixturesDir() / "programs")) {
        if (entry.path().extension() == ".lua") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CorpusCuts : public ::testing::TestWithParam<std::string> {};

// Every prefix of the program, with debug information too at every seventh; the three programs
// of tens of kilobytes, which repeat one construct thousands of times, are cut at 20 points
// spread over them and at each of their last 64 bytes.
TEST_P(CorpusCuts, EveryCutCompilesOrFailsCleanly) {
    const std::string source = ReadBytes(FixturesDir() / "programs" / (GetParam() + ".lua"));
    const std::size_t stride = source.size() > 50000 ? source.size() / 20 : 1;
    for (std::size_t cut = 0; cut <= source.size(); ++cut) {
        if (cut % stride == 0 || cut + 64 > source.size()) {
            CompilesOrFailsCleanly(std::string_view(source).substr(0, cut), cut % 7 == 0);
            if (HasFatalFailure()) {
                FAIL() << "cut at " << cut;
            }
        }
    }
}

std::string ProgramTestName(const ::testing::TestParamInfo<std::string>& program) {
    std::string name = program.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Programs, CorpusCuts, ::testing::ValuesIn(ProgramNames()),
                         ProgramTestName);

std::string Repeat(std::string_view text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Nesting that would run a recursive parser out of stack is refused with a message.
TEST(CompilerRobustness, DeepNestingIsRefused) {
    const std::size_t deep = 100000;
    const struct {
        std::string source;
        const char* message;
    } cases[] = {
        {"x = " + Repeat("(", deep) + "1", "too many nested levels (limit=1000)"},
        {Repeat("do ", deep), "too many nested levels (limit=1000)"},
        {"x = " + Repeat("function() return ", deep), "too many nested levels (limit=1000)"},
        {"x = " + Repeat("f(", deep), "function/expression too complex"},
        {"x = " + Repeat("t[", deep), "function/expression too complex"},
        {"x = " + Repeat("(not - ", deep), "too many nested levels (limit=1000)"},
        {Repeat("while 1 do ", deep), "too many nested levels (limit=1000)"},
        {Repeat("if 1 then ", deep), "too many nested levels (limit=1000)"},
        {"x = " + Repeat("{", deep), "function/expression too complex"},
        {"x = " + Repeat("- ", deep) + "1", "expression too complex"},
        {"x = " + Repeat("1 ^ ", deep) + "1", "expression too complex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.substr(0, 20));
        try {
            CompileChunk(c.source, "@deep.lua", {});
            ADD_FAILURE() << "compiled";
        } catch (const CompileError& error) {
            EXPECT_EQ(error.message().substr(0, error.message().find(';')), c.message);
        }
    }
}

// What the language lets grow without nesting compiles, however long.
TEST(CompilerRobustness, LongFlatConstructsCompile) {
    const std::size_t many = 100000;
    const std::string sources[] = {
        "if x then " + Repeat("elseif x then y = 1 ", many) + "end",
        "x = a" + Repeat(".b", many),
        "x = 1" + Repeat(" + 1", many),
        "x = a" + Repeat(" and b", many),
        Repeat("$debug\n$nodebug\n", many) + "x = 1",
        Repeat("$if nil\n$end\n", many) + "x = 1",
        "x = {" + Repeat("1, ", many) + "}",
    };
    for (const std::string& source : sources) {
        SCOPED_TRACE(source.substr(0, 30));
        EXPECT_NO_THROW(CompileChunk(source, "@long.lua", {}));
    }
}

} // namespace
} // namespace wendle
