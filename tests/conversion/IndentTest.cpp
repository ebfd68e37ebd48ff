#include "conversion/Indent.h"

#include "TestListing.h"

#include <gtest/gtest.h>

namespace wendle::test {
namespace {

struct IndentCase {
    const char* name;
    std::string in;
    std::string out;
};

void PrintTo(const IndentCase& row, std::ostream* out) {
    *out << row.name;
}

class IndentLines : public ::testing::TestWithParam<IndentCase> {};

TEST_P(IndentLines, ExactText) {
    EXPECT_EQ(Indent(GetParam().in), GetParam().out);
}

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

} // namespace
} // namespace wendle::test
