// The listing interpreter: which lines it reads, how it splits them, and the
// lines it refuses.
#include "conversion/DumpToLua.h"

#include "TestListing.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace wendle::test {
namespace {

TEST(DumpToLua, WorkedExample) {
    const std::vector<std::string> listing{
        "main <@example.lua:0> (19 bytes at 0x55d0c0a0e8f0)",
        "1 [1] PUSHNUMBERNEG 5\t; -5",
        "2 [1] SETGLOBAL 0\t; x",
        "3 [2] CREATEARRAY 4",
        "4 [2] PUSHNUMBER 1",
        "5 [2] PUSHNUMBER 2",
        "6 [2] SETLIST 0 2",
        "7 [2] PUSHNUMBER 3",
        "8 [2] PUSHNUMBER 4",
        "9 [2] SETLIST 1 2",
        "10 [2] SETGLOBAL 1\t; u",
    };
    EXPECT_EQ(DumpToLua(listing),
              Lines({"x=-5", "", "u={", "\t", "\t1,", "\t2", "\t,", "\t3,", "\t4", "}", ""}));
}

struct LineCase {
    const char* name;
    std::vector<std::string> listing;
    std::string expected;
};

void PrintTo(const LineCase& row, std::ostream* out) {
    *out << row.name;
}

class ListingLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListingLines, Convert) {
    EXPECT_EQ(DumpToLua(GetParam().listing), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    DumpToLua, ListingLines,
    ::testing::Values(
        LineCase{"Empty", {}, ""},
        LineCase{"OnlySkippedLines",
                 {"", "   ", "main <@a.lua:0> (3 bytes at 0x1)", "   mainly anything"},
                 ""},
        LineCase{"SpacesAroundAndBetweenWords",
                 {"7 [2] PUSHNUMBER 5", "   7    [2]  SETGLOBAL   0\t; a",
                  "7 [2]    PUSHNUMBER  5  ", "7 [2] SETGLOBAL 0\t; b"},
                 Lines({"a=5", "", "b=5", ""})},
        LineCase{"AnnotationIsOneFieldWithItsSpaces",
                 {"1 [1] PUSHCONSTANT 0\t; \"two words\"", "2 [1] SETGLOBAL 0\t; s"},
                 Lines({"s=\"two words\"", ""})},
        LineCase{"TextAfterASecondTabIsIgnored",
                 {"1 [1] PUSHNUMBER 5", "2 [1] SETGLOBAL 0\t; name\tignored"},
                 Lines({"name=5", ""})},
        LineCase{"GlobalNamesWithAndWithoutQuotes",
                 {"1 [1] GETGLOBAL 0\t; \"small\"", "2 [1] SETGLOBAL 1\t; copy"},
                 Lines({"copy=small", ""})},
        LineCase{"StringConstantsKeepTheirQuotes",
                 {"1 [1] PUSHCONSTANT 0\t; \"say \\\"hi\\\"\"", "2 [1] SETGLOBAL 1\t; q"},
                 Lines({"q=\"say \\\"hi\\\"\"", ""})},
        LineCase{"CreateArrayThenAssignGivesThePlaceholder",
                 {"1 [1] CREATEARRAY 0", "2 [1] SETGLOBAL 0\t; t"},
                 Lines({"t={}", ""})},
        LineCase{"AssignmentsInListingOrder",
                 {"1 [1] PUSHNUMBER 1", "2 [1] SETGLOBAL 0\t; b", "3 [1] PUSHNUMBER 2",
                  "4 [1] SETGLOBAL 1\t; a"},
                 Lines({"b=1", "", "a=2", ""})},
        // The lister's locals line names parameters and locals, which may read
        // like opcodes; it is no instruction.
        LineCase{"LocalsLineIsNoInstruction",
                 {"1 [1] PUSHNUMBER 1", "locals: a ADDOP", "2 [1] SETGLOBAL 0\t; x"},
                 Lines({"x=1", ""})}),
    [](const ::testing::TestParamInfo<LineCase>& row) { return row.param.name; });

// How the words of an instruction line are read: runs of spaces of any
// length, numbers of any width 32 bits hold, and a last word that ends at the
// TAB.
INSTANTIATE_TEST_SUITE_P(
    Words, ListingLines,
    ::testing::Values(
        LineCase{"LongRunsOfSpaces",
                 {"                 1                  [1]                   PUSHNUMBERW"
                  "                            12345678                 ",
                  "2 [1] SETGLOBAL 0\t; a"},
                 Lines({"a=12345678", ""})},
        LineCase{"NumbersOfEveryWidth",
                 {"1 [1] PUSHNUMBERW 999999999", "2 [1] SETGLOBAL 0\t; a",
                  "3 [1] PUSHNUMBERW 1000000000", "4 [1] SETGLOBAL 0\t; b",
                  "5 [1] PUSHNUMBERW 0000000007", "6 [1] SETGLOBAL 0\t; c",
                  "7 [1] PUSHNUMBERW +2147483647", "8 [1] SETGLOBAL 0\t; d"},
                 Lines({"a=999999999", "", "b=1000000000", "", "c=7", "", "d=2147483647", ""})},
        LineCase{"OperandEndsAtTheTab",
                 {"1 [1] PUSHNUMBER 5\t; 5", "2 [1] SETGLOBAL 0\t; a"},
                 Lines({"a=5", ""})}),
    [](const ::testing::TestParamInfo<LineCase>& row) { return row.param.name; });

TEST(SplitListing, SplitsAtLfWithOrWithoutCr) {
    EXPECT_TRUE(SplitListing("").empty());
    EXPECT_EQ(SplitListing("a\r\nb"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitListing("a\r\n"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(SplitListing("a\nb\r\nc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(SplitListing("a\n"), (std::vector<std::string>{"a", ""}));
    // Only the CR right before an LF is part of the line end.
    EXPECT_EQ(SplitListing("a\rb\r\r\nc\r"), (std::vector<std::string>{"a\rb\r", "c\r"}));
    EXPECT_EQ(SplitListing("\r\n\n"), (std::vector<std::string>{"", "", ""}));
}

TEST(DumpToLua, ListingWithLfLineEndsConvertsAsWithCrLf) {
    const std::string crlf = FixtureListing("tables");
    std::string lf;
    for (std::size_t at = 0; at < crlf.size(); ++at) {
        if (!(crlf[at] == '\r' && at + 1 < crlf.size() && crlf[at + 1] == '\n')) {
            lf += crlf[at];
        }
    }
    ASSERT_LT(lf.size(), crlf.size());
    EXPECT_EQ(DumpToLuaText(lf), DumpToLuaText(crlf));
    EXPECT_EQ(DumpToLua(SplitListing(lf)), DumpToLuaText(crlf));
}

// The lister's column layout and any other spacing of the same words read alike: every
// instruction line of a fixture with its words one space apart, or moved a column right.
TEST(DumpToLua, ListingInOtherColumnsConvertsAsInTheListersOwn) {
    const std::string listing = FixtureListing("tables");
    std::string oneSpace;
    std::string shifted;
    std::size_t instructions = 0;
    for (std::size_t start = 0; start < listing.size();) {
        std::size_t end = listing.find('\n', start);
        end = end == std::string::npos ? listing.size() : end + 1;
        const std::string line = listing.substr(start, end - start);
        start = end;
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || line[first] < '0' || line[first] > '9') {
            oneSpace += line;
            shifted += line;
            continue;
        }
        ++instructions;
        const std::size_t tab =
            std::min({line.find('\t'), line.find('\r'), line.find('\n'), line.size()});
        std::string words;
        for (std::size_t at = first; at < tab;) {
            const std::size_t wordEnd = std::min(line.find(' ', at), tab);
            words += (words.empty() ? "" : " ") + line.substr(at, wordEnd - at);
            at = std::min(line.find_first_not_of(' ', wordEnd), tab);
        }
        oneSpace += words + line.substr(tab);
        shifted += " " + line;
    }
    ASSERT_GT(instructions, 20U);
    EXPECT_EQ(DumpToLuaText(oneSpace), DumpToLuaText(listing));
    EXPECT_EQ(DumpToLuaText(shifted), DumpToLuaText(listing));
}

TEST(DumpToLua, ListingTextReadInPlaceGivesTheSameResult) {
    const std::string text = "main <@a.lua:0>\r\n1 [1] PUSHNUMBER 5\r\n2 [1] SETGLOBAL 0\t; a\r\n"
                             "3 [2] CREATEARRAY 0\r\n4 [2] SETGLOBAL 0\t; t";
    EXPECT_EQ(DumpToLuaText(text), DumpToLua(SplitListing(text)));
    EXPECT_EQ(DumpToLuaText(text), Lines({"a=5", "", "t={}", ""}));
}

// A flush or PUSHNIL operand that is not a 32-bit integer, or a count past
// 255, fails the whole conversion; the message names the line, or where the
// line reads well (a count past 255), its function and instruction.
struct RefusedCase {
    const char* name;
    std::string line;
    bool code = false;
};

void PrintTo(const RefusedCase& row, std::ostream* out) {
    *out << row.name;
}

class RefusedLines : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedLines, NameTheLine) {
    const std::vector<std::string> listing{"main <@a.lua:0>", "1 [1] CREATEARRAY 2",
                                           "2 [1] PUSHNUMBER 1", GetParam().line,
                                           "4 [1] SETGLOBAL 0\t; t"};
    try {
        DumpToLua(listing);
        FAIL() << "no error for " << GetParam().line;
    } catch (const ListingError& error) {
        const std::string message = error.what();
        if (GetParam().code) {
            // "3 [1] SETMAP 256" is the instruction at offset 3, SETMAP 256.
            EXPECT_TRUE(message.starts_with("the main function: its instruction at offset 3, " +
                                            GetParam().line.substr(6)))
                << message;
        } else {
            EXPECT_NE(message.find("line 4"), std::string::npos) << message;
            EXPECT_NE(message.find(GetParam().line), std::string::npos) << message;
        }
    }
    try {
        DumpToLuaText(listing[0] + "\r\n" + listing[1] + "\r\n" + listing[2] + "\r\n" + listing[3]);
        FAIL() << "no error for " << GetParam().line;
    } catch (const ListingError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(GetParam().code ? "offset 3" : "line 4"), std::string::npos)
            << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    DumpToLua, RefusedLines,
    ::testing::Values(RefusedCase{"ListIdxNotANumber", "3 [1] SETLIST x 1"},
                      RefusedCase{"ListSizeMissing", "3 [1] SETLIST 0"},
                      RefusedCase{"ListSizeWithFraction", "3 [1] SETLISTW 0 1.5"},
                      RefusedCase{"ListIdxBeyond32Bits", "3 [1] SETLIST 2147483648 1"},
                      RefusedCase{"MapSizeWithLetters", "3 [1] SETMAP 0x1F"},
                      RefusedCase{"MapSizeEmpty", "3 [1] SETMAP"},
                      RefusedCase{"CountTooLarge", "3 [1] SETMAP 256", true},
                      RefusedCase{"NilCountNotANumber", "3 [1] PUSHNIL many"},
                      RefusedCase{"NilCountTooLarge", "3 [1] PUSHNIL 256", true}),
    [](const ::testing::TestParamInfo<RefusedCase>& row) { return row.param.name; });

TEST(DumpToLua, LargestCountsAreTaken) {
    const std::string lua = DumpToLua({"1 [1] CREATEARRAY 255", "2 [1] PUSHNIL 254",
                                       "3 [1] SETLIST 0 255", "4 [1] SETGLOBAL 0\t; t"});
    const std::vector<std::string> lines = SplitListing(lua);
    ASSERT_EQ(lines.size(), 255u + 4);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "\tnil,"), 254);
    EXPECT_EQ(lines[255], "\tnil");
}

TEST(DumpToLua, LongRefusedLineIsCutInTheMessage) {
    for (const std::string& line : {"3 [1] SETLIST y 1\t; " + std::string(5000, 'z'),
                                    "3 [1] SETLIST " + std::string(5000, 'y') + " 1"}) {
        try {
            DumpToLua({line});
            FAIL();
        } catch (const ListingError& error) {
            const std::string message = error.what();
            EXPECT_LT(message.size(), 500u);
            EXPECT_NE(message.find("(\"3 [1] SETLIST y"), std::string::npos) << message;
        }
    }
}

// Code the decompiler refuses after reading it is named by its function and instruction,
// never by the listing line; the instruction's note is cut as a refused line is quoted: its
// first 160 bytes, and "..." when it goes on.
TEST(DumpToLua, LongLineRefusedAfterReadingIsCutTheSameWay) {
    for (const std::size_t length : {159, 160, 161, 200, 5000}) {
        std::string line = "2 [1] JMP 5\t; to 999\t";
        line.resize(length, 'z');
        std::string note = line.substr(line.find('\t') + 3);
        const bool cut = note.size() > 160;
        note.resize(std::min<std::size_t>(note.size(), 160));
        note.replace(note.find('\t'), 1, "\\009");
        const std::string expected = "the listing: its instruction at offset 2, JMP 5 (" + note +
                                     (cut ? "..." : "") +
                                     "): a jump to offset 999, where no instruction of its "
                                     "function starts";
        for (const bool inPlace : {true, false}) {
            try {
                inPlace ? DumpToLuaText("1 [1] PUSHNIL 0\n" + line)
                        : DumpToLua({"1 [1] PUSHNIL 0", line});
                FAIL() << "no error";
            } catch (const ListingError& error) {
                EXPECT_EQ(std::string(error.what()), expected) << length;
            }
        }
    }
}

// A listing given by hand may hold a lone LF or CR, or any control byte, in a
// line; the message quoting it must stay one line.
TEST(DumpToLua, RefusedLineIsQuotedWithItsControlBytesEscaped) {
    // A line handed over on its own may hold an LF; in a listing text an LF ends the line.
    const std::string line = "3 [1] SETLIST x\x01\n\t; \"a\rb\"\x7f";
    try {
        DumpToLua({"1 [1] CREATEARRAY 0", line});
        FAIL() << "no error";
    } catch (const ListingError& error) {
        EXPECT_EQ(std::string(error.what()),
                  R"(Listing line 2 ("3 [1] SETLIST x\001\n\t; "a\rb"\127"): )"
                  R"(the operand "x\001\n" of SETLIST is not an integer)");
    }
    try {
        DumpToLuaText("1 [1] CREATEARRAY 0\r\n3 [1] SETLIST x\x01\r\x02\t; \"a\rb\"\x7f");
        FAIL() << "no error";
    } catch (const ListingError& error) {
        EXPECT_EQ(std::string(error.what()),
                  R"(Listing line 2 ("3 [1] SETLIST x\001\r\002\t; "a\rb"\127"): )"
                  R"(the operand "x\001\r\002" of SETLIST is not an integer)");
    }
}

TEST(DumpToLua, SignedAnd32BitOperandsAreRead) {
    // ListIdx past the 16-bit range still continues the list; "+1" is signed.
    EXPECT_EQ(DumpToLua({"1 [1] CREATEARRAY 0", "2 [1] PUSHNUMBER 1", "3 [1] SETLIST +0 +1",
                         "4 [1] PUSHNUMBER 2", "5 [1] SETLIST 100000 1", "6 [1] SETGLOBAL 0\t; t"}),
              Lines({"t={", "\t", "\t1", "\t,", "\t2", "}", ""}));
}

} // namespace
} // namespace wendle::test
