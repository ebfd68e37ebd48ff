// Whole listings of real Lua 3.2 chunks: every one converts, the decompiled text
// of every chunk within the understood subset means what running the chunk
// left in its globals, and a few outputs are pinned down to the byte.
#include "LuaSubset.h"
#include "TestListing.h"
#include "conversion/DumpToLua.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace wendle::test {
namespace {

// Collects the fixture names: each ".lbc" file in the chunk directory contributes its stem.
// Directory iteration order is unspecified, so the names are sorted to give the tests a stable
// order.
std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FixtureChunks())) {
        if (entry.path().extension() == ".lbc") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Counts occurrences that do not overlap, because each search resumes past the whole previous
// match. For example, "\r\n\r\n\r\n" holds one "\r\n\r\n", not two.
std::size_t count(std::string_view text, std::string_view what) {
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size())) {
        ++found;
    }
    return found;
}

// Splits at every separator and keeps the piece after the last one. So "a\nb\n" split at "\n"
// gives "a", "b", "", and an empty text gives one empty piece. The views point into text, so the
// caller's string must outlive them.
std::vector<std::string_view> splitLines(std::string_view text, std::string_view end) {
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t at = text.find(end);
        lines.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return lines;
        }
        text.remove_prefix(at + end.size());
    }
}

// A unified diff of two texts' lines (CR LF separated), enough to show where a
// pinned output went wrong.
std::string unifiedDiff(std::string_view expected, std::string_view actual) {
    const auto a = splitLines(expected, "\r\n");
    const auto b = splitLines(actual, "\r\n");
    // common[i][j] is the length of the longest common subsequence of a[i..] and b[j..], filled
    // from the ends backward. The extra zero row and column stand for the empty suffixes.
    std::vector<std::vector<int>> common(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;) {
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1
                                        : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    std::string diff = "--- expected\n+++ actual\n";
    std::size_t i = 0;
    std::size_t j = 0;
    // Walks both lists forward and skips equal lines as unchanged. Otherwise it emits the actual
    // line as added when skipping it keeps at least as long a common subsequence as skipping the
    // expected line, and emits the expected line as removed when it does not. Each header gives
    // the line's number in the text it comes from.
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            ++i;
            ++j;
        } else if (j < b.size() && (i == a.size() || common[i][j + 1] >= common[i + 1][j])) {
            diff += "@@ line " + std::to_string(j + 1) + " @@\n+" + std::string(b[j]) + "\n";
            ++j;
        } else {
            diff += "@@ line " + std::to_string(i + 1) + " @@\n-" + std::string(a[i]) + "\n";
            ++i;
        }
    }
    return diff;
}

class Fixtures : public ::testing::TestWithParam<std::string> {};

TEST_P(Fixtures, ConvertWhole) {
    const std::string listing = FixtureListing(GetParam());
    ASSERT_FALSE(listing.empty());
    // The split listing and the whole text read in place must convert to the same Lua.
    const std::string lua = DumpToLua(SplitListing(listing));
    EXPECT_EQ(DumpToLuaText(listing), lua);
    EXPECT_EQ(lua.find('\0'), std::string::npos);
    if (GetParam() != "unsupported" && GetParam() != "functions") {
        // Only global assignments: one, ended by an empty line, for every global set.
        EXPECT_EQ(count(lua, "\r\n\r\n"), count(listing, "SETGLOBAL"));
    }
}

// Test names may hold only letters, digits and underscores, so the hyphens in names such as
// "level-native" become underscores.
INSTANTIATE_TEST_SUITE_P(Chunks, Fixtures, ::testing::ValuesIn(fixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& row) {
                             std::string name = row.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The chunks whose source stays within constants, operators, global reads and
// constructors; the others hold calls, locals and functions.
const std::set<std::string> kSupported{"constants", "level",  "level-native", "long",
                                       "operators", "tables", "two-chunks",   "wide"};

class SupportedFixtures : public ::testing::TestWithParam<std::string> {};

TEST_P(SupportedFixtures, MeanWhatTheChunkLeftInItsGlobals) {
    const std::string lua = DumpToLua(SplitListing(FixtureListing(GetParam())));
    lua::Interpreter interpreter;
    try {
        interpreter.run(lua);
    } catch (const std::exception& error) {
        FAIL() << "the decompiled text does not run: " << error.what();
    }
    const std::string expected = ReadFile(FixtureChunks() / (GetParam() + ".globals"));
    const auto want = splitLines(expected, "\n");
    const std::string actualText = interpreter.globals();
    const auto got = splitLines(actualText, "\n");
    // Loops to the longer of the two lists, so a missing or extra line shows as "(nothing)".
    // ASSERT stops at the first difference and reports its line number.
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const std::string_view w = i < want.size() ? want[i] : "(nothing)";
        const std::string_view g = i < got.size() ? got[i] : "(nothing)";
        ASSERT_EQ(g, w) << "first difference at globals line " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, SupportedFixtures, ::testing::ValuesIn(kSupported),
                         [](const ::testing::TestParamInfo<std::string>& row) {
                             std::string name = row.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Outputs checked line by line once and kept next to the tests.
class PinnedOutputs : public ::testing::TestWithParam<std::string> {};

// Compares with the pinned ".lua" file under CONVERSION_TEST_DATA. An empty pinned text fails
// outright instead of being compared. On a mismatch, only the unified diff is printed, not both
// whole texts.
TEST_P(PinnedOutputs, MatchToTheByte) {
    const std::string lua = DumpToLua(SplitListing(FixtureListing(GetParam())));
    const std::string expected =
        ReadFile(std::filesystem::path(CONVERSION_TEST_DATA) / (GetParam() + ".lua"));
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(lua == expected) << unifiedDiff(expected, lua);
}

// None of these names holds a hyphen, so each serves unchanged as a test name.
INSTANTIATE_TEST_SUITE_P(Chunks, PinnedOutputs,
                         ::testing::Values("operators", "tables", "level", "unsupported"),
                         [](const ::testing::TestParamInfo<std::string>& row) {
                             return row.param;
                         });

} // namespace
} // namespace wendle::test
