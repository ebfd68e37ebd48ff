/*
 * Checks the indenter, which puts TABs before each CR LF-ended line according to its brace depth.
 * Table cases pin the exact text: lines that close before any opening, braces inside a line, and a
 * lone CR or LF. One test feeds an Indenter three pieces at every pair of cut points and expects
 * the same text as Indent. Others check that deep nesting stops at kMaxTabs while the depth stays
 * exact, and that DumpToLua's output already carries Indent's indentation and still runs in the
 * subset interpreter.
 */
#include "conversion/Indent.h"

#include "LuaSubset.h"
#include "TestListing.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace wendle::test {
namespace {

// One case: the text given to Indent and the exact text expected back.
struct IndentCase {
    const char* name;
    std::string in;
    std::string out;
};

// Lets gtest show a failing case by its name instead of dumping its bytes.
void PrintTo(const IndentCase& row, std::ostream* out) {
    *out << row.name;
}

class IndentLines : public ::testing::TestWithParam<IndentCase> {};

TEST_P(IndentLines, ExactText) {
    EXPECT_EQ(Indent(GetParam().in), GetParam().out);
}

// As the cases show, a line ending in "{" deepens the lines after it, and a line starting with "}"
// is itself written one level shallower. In ClosingFirstGoesBelowZero, the first "}" takes the
// depth to -1, so b sits at the margin and c gets one TAB.
INSTANTIATE_TEST_SUITE_P(
    Indent, IndentLines,
    ::testing::Values(IndentCase{"Empty", "", ""},
                      IndentCase{"ListAssignment", Lines({"t={", "1,", "2", "}", ""}),
                                 Lines({"t={", "\t1,", "\t2", "}", ""})},
                      IndentCase{"NestedConstructor", "t={\r\n{\r\n1\r\n},\r\n2\r\n}",
                                 "t={\r\n\t{\r\n\t\t1\r\n\t},\r\n\t2\r\n}"},
                      IndentCase{"ClosingFirstGoesBelowZero", "}\r\na\r\n{\r\nb\r\n{\r\nc",
                                 "}\r\na\r\n{\r\nb\r\n{\r\n\tc"},
                      IndentCase{"EmptyLinesInsideGetTabs", "{\r\n\r\n}\r\n", "{\r\n\t\r\n}\r\n"},
                      IndentCase{"CloseAndOpenOnOneLine", "{\r\na\r\n}x{\r\nb\r\n}",
                                 "{\r\n\ta\r\n}x{\r\n\tb\r\n}"},
                      IndentCase{"BracesInsideALineCountForNothing", "{\r\nx={}\r\ns=\"{\"\r\n}",
                                 "{\r\n\tx={}\r\n\ts=\"{\"\r\n}"},
                      IndentCase{"LoneCrAndLfAreNotLineEnds", "{\ra\nb\r\nc", "{\ra\nb\r\nc"},
                      IndentCase{"TrailingLineAtDepthGetsTabs", "{\r\n{\r\n", "{\r\n\t{\r\n\t\t"}),
    [](const ::testing::TestParamInfo<IndentCase>& row) { return row.param.name; });

// Every pair of cut points is tried, including empty pieces and cuts between a CR and its LF. So
// the Indenter must carry a half-read line end and the pending depth across append calls.
TEST(Indenter, PiecesGiveTheSameTextAsTheWhole) {
    const std::string text = "a={\r\n{\r\n1,\r\n\r\n},\r\n\"}\"\r\n}\r\n\r\nb=2\r\n";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        for (std::size_t cut2 = cut; cut2 <= text.size(); ++cut2) {
            Indenter indenter;
            indenter.append(std::string_view(text).substr(0, cut));
            indenter.append(std::string_view(text).substr(cut, cut2 - cut));
            indenter.append(std::string_view(text).substr(cut2));
            EXPECT_EQ(indenter.finish(), Indent(text)) << "cut at " << cut << " and " << cut2;
        }
    }
}

// The TABs expected at a depth, capped at kMaxTabs. std::min needs both arguments of one type,
// which is why depth is std::int64_t.
std::string tabs(std::int64_t depth) {
    return std::string(static_cast<std::size_t>(std::min(depth, kMaxTabs)), '\t');
}

// Deeper than any real chunk nests: each line gets at most kMaxTabs TABs, and
// the closing lines still find their way back to the margin.
TEST(Indent, TabsStopAtTheCapWhileTheDepthStaysExact) {
    // The final "x" at the margin shows that the depth returned exactly to zero after 300 levels,
    // even though the cap hid the deeper levels.
    constexpr int kDeep = 300;
    std::string in;
    std::string expected;
    for (int depth = 0; depth < kDeep; ++depth) {
        in += "{\r\n";
        expected += tabs(depth) + "{\r\n";
    }
    for (int depth = kDeep - 1; depth >= 0; --depth) {
        in += "}\r\n";
        expected += tabs(depth) + "}\r\n";
    }
    in += "x";
    expected += "x";
    EXPECT_EQ(Indent(in), expected);
}

// Drops the TABs at the start of each line. A line starts only after a CR LF pair, as in Indent,
// so TABs after a lone LF are kept.
std::string withoutLeadingTabs(std::string_view text) {
    std::string bare;
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lineStart && text[i] == '\t') {
            continue;
        }
        bare += text[i];
        lineStart = text[i] == '\n' && i > 0 && text[i - 1] == '\r';
    }
    return bare;
}

// The longest run of leading TABs over all lines. A line made only of TABs counts its whole
// length.
std::size_t mostLeadingTabs(std::string_view text) {
    std::size_t most = 0;
    for (const std::string& line : SplitListing(text)) {
        most = std::max(most, std::min(line.find_first_not_of('\t'), line.size()));
    }
    return most;
}

// Nests 300 CREATEARRAYs with 7 innermost, so the output goes far past the cap.
TEST(Indent, DeepConstructorsKeepTheirMeaningUnderTheCap) {
    constexpr int kDeep = 300;
    std::vector<std::string> listing(kDeep, "1 [1] CREATEARRAY 0");
    listing.emplace_back("2 [1] PUSHNUMBER 7");
    listing.insert(listing.end(), kDeep, "3 [1] SETLIST 0 1");
    listing.emplace_back("4 [1] SETGLOBAL 0\t; \"t\"");
    const std::string lua = DumpToLua(listing);

    EXPECT_EQ(mostLeadingTabs(lua), static_cast<std::size_t>(kMaxTabs));
    // The indentation written while converting is Indent's over the bare text.
    EXPECT_EQ(Indent(withoutLeadingTabs(lua)), lua);

    lua::Interpreter interpreter;
    ASSERT_NO_THROW(interpreter.run(lua));
    std::string expected = "7";
    // Builds the expected value from the inside out. Two levels give "{[1]={[1]=7,},}".
    for (int depth = 0; depth < kDeep; ++depth) {
        expected = "{[1]=" + expected + ",}";
    }
    EXPECT_EQ(lua::Format(interpreter.global("t")), expected);
}

// A global named "{" is data, not code: it is read through getglobal, so no
// line ends in a "{" that would open a level no "}" closes.
TEST(Indent, GlobalNamedOpeningBraceOpensNoLevel) {
    constexpr int kAssignments = 300;
    std::vector<std::string> listing;
    for (int i = 0; i < kAssignments; ++i) {
        listing.emplace_back("1 [1] GETGLOBAL 0\t; \"{\"");
        listing.emplace_back("2 [1] SETGLOBAL 1\t; \"x\"");
    }
    listing.emplace_back("3 [1] PUSHNUMBER 1");
    listing.emplace_back("4 [1] SETGLOBAL 2\t; \"y\"");
    const std::string lua = DumpToLua(listing);
    // If any line ended in "{", 300 levels would stay open and put TABs before y=1.
    EXPECT_TRUE(lua.starts_with("x=getglobal(\"{\")\r\n\r\n"));
    EXPECT_TRUE(lua.ends_with("\r\ny=1\r\n\r\n"));
    EXPECT_EQ(mostLeadingTabs(lua), 0u);
}

} // namespace
} // namespace wendle::test
