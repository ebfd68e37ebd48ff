// Every source of the shared fixtures compiles to exactly the chunk the Lua 3.2 compiler made
// of it: plain, with debug information, and with native numbers.

#include "compiler/Compiler.h"
#include "tests/compiler/CompilerSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace wendle {
namespace {

using testing::FirstDifference;
using testing::FixturesDir;
using testing::ReadBytes;

// Checks that the compiler's output matches stored reference chunks byte for byte. ProgramCases
// scans programs/ and makes two cases per .lua file, one plain and one with debug information,
// sorted by name; ChunkCases lists the chunks/ sources with the options each was made with. Both
// lists feed one parameterized test, which reads the source, compiles it under the case's source
// name and options, and compares the result with the expected file. A separate test compiles two
// sources with one ChunkCompiler and expects their chunks back to back.
struct Case {
    std::string name; // for the test's name
    std::filesystem::path source;
    // The chunk name given to the compiler: "@" plus the file name, so game-ai.lua is compiled as
    // "@game-ai.lua".
    std::string sourceName;
    std::filesystem::path expected;
    CompileOptions options;
};

std::vector<Case> ProgramCases() {
    std::vector<Case> cases;
    for (const auto& entry : std::filesystem::directory_iterator(FixturesDir() / "programs")) {
        if (entry.path().extension() != ".lua") {
            continue;
        }
        // For game-ai.lua the stem is game-ai, giving cases game-ai and game-ai-d that expect
        // game-ai.wdl and game-ai-d.wdl in the same folder.
        const std::string stem = entry.path().stem().string();
        CompileOptions plain;
        CompileOptions debug;
        debug.debug = true;
        cases.push_back({stem, entry.path(), "@" + stem + ".lua",
                         entry.path().parent_path() / (stem + ".wdl"), plain});
        cases.push_back({stem + "-d", entry.path(), "@" + stem + ".lua",
                         entry.path().parent_path() / (stem + "-d.wdl"), debug});
    }
    // directory_iterator gives entries in no set order; sorting keeps the test order stable
    // between runs.
    std::sort(cases.begin(), cases.end(),
              [](const Case& a, const Case& b) { return a.name < b.name; });
    return cases;
}

// The chunks/ sources were compiled with their bare names; `functions` with debug
// information, `level-native` from level.lua with native numbers.
std::vector<Case> ChunkCases() {
    const auto dir = FixturesDir() / "chunks";
    std::vector<Case> cases;
    for (const char* name :
         {"constants", "operators", "tables", "long", "wide", "level", "unsupported"}) {
        cases.push_back({name,
                         dir / (std::string(name) + ".lua"),
                         "@" + std::string(name) + ".lua",
                         dir / (std::string(name) + ".wdl"),
                         {}});
    }
    CompileOptions debug;
    debug.debug = true;
    cases.push_back(
        {"functions", dir / "functions.lua", "@functions.lua", dir / "functions.wdl", debug});
    CompileOptions native;
    native.nativeNumbers = true;
    cases.push_back(
        {"level_native", dir / "level.lua", "@level.lua", dir / "level-native.wdl", native});
    return cases;
}

// gtest prints a parameter through this function, so failures show the case name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class FixtureChunk : public ::testing::TestWithParam<Case> {};

TEST_P(FixtureChunk, CompilesToTheReferenceBytes) {
    const Case& c = GetParam();
    const std::string expected = ReadBytes(c.expected);
    std::string got;
    try {
        got = CompileChunk(ReadBytes(c.source), c.sourceName, c.options);
    } catch (const CompileError& error) {
        // FAIL returns from the test body, so no comparison is made against an empty result.
        FAIL() << "refused: " << error.what();
    }
    EXPECT_TRUE(got == expected) << c.expected << "\n" << FirstDifference(got, expected);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    // gtest names allow only letters, digits and underscores, so game-ai-d becomes game_ai_d.
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Programs, FixtureChunk, ::testing::ValuesIn(ProgramCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Chunks, FixtureChunk, ::testing::ValuesIn(ChunkCases()), CaseName);

// The fixture of two chunks in a row is two sources compiled in one run.
TEST(FixtureChunks, TwoSourcesInOneRunGiveConsecutiveChunks) {
    const auto dir = FixturesDir() / "chunks";
    // A single compiler object is used for both sources; the expected file holds both chunks
    // concatenated.
    ChunkCompiler compiler({});
    std::string got = compiler.compile(ReadBytes(dir / "constants.lua"), "@constants.lua");
    got += compiler.compile(ReadBytes(dir / "tables.lua"), "@tables.lua");
    const std::string expected = ReadBytes(dir / "two-chunks.wdl");
    EXPECT_TRUE(got == expected) << FirstDifference(got, expected);
}

} // namespace
} // namespace wendle
