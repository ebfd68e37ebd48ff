// Listings that no Lua 3.2 compiler produces are refused with one message: a line
// that cannot be read as what it stands for by its listing line, code that no
// source gives by its function and instruction; names and strings from the
// chunk never become code.
#include "TestListing.h"
#include "conversion/DumpToLua.h"

#include <gtest/gtest.h>
#include <sstream>

namespace wendle::test {
namespace {

std::string At(int offset, std::string_view instruction) {
    return InstructionAt(offset, instruction);
}

struct BadCase {
    const char* name;
    std::vector<std::string> listing;
    std::size_t line;  // the 1-based listing line the message must name
    bool code = false; // the line reads well: its function and instruction are named instead
};

void PrintTo(const BadCase& row, std::ostream* out) {
    *out << row.name;
}

class BadListings : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadListings, AreRefusedNamingTheLine) {
    const BadCase& row = GetParam();
    std::string text;
    for (const std::string& line : row.listing) {
        text += line + "\r\n";
    }
    for (const bool inPlace : {true, false}) {
        try {
            inPlace ? DumpToLuaText(text) : DumpToLua(row.listing);
            FAIL() << "converted without a word";
        } catch (const ListingError& error) {
            const std::string message = error.what();
            const std::string& quoted = row.listing[row.line - 1];
            if (row.code && quoted.starts_with("function <@bad.lua:3>")) {
                EXPECT_EQ(message.find("the function at line 3: its header: "), 0U) << message;
            } else if (row.code) {
                std::istringstream words(quoted);
                std::string offset;
                std::string bytes;
                std::string opcode;
                words >> offset >> bytes >> opcode;
                EXPECT_TRUE(message.starts_with("the main function: its instruction at offset " +
                                                offset + ", " + opcode))
                    << message;
                EXPECT_EQ(message.find("Listing line"), std::string::npos) << message;
            } else {
                EXPECT_TRUE(message.starts_with("Listing line " + std::to_string(row.line) +
                                                " (\"" + quoted.substr(0, quoted.find('\t'))))
                    << message;
            }
        }
    }
}

const std::string kMain = "main <@bad.lua:0> (20 bytes at 0x10)";

INSTANTIATE_TEST_SUITE_P(
    Decompiler, BadListings,
    ::testing::Values(
        BadCase{"JumpLeavesItsFunction",
                {kMain, At(2, "GETGLOBAL 0 ; \"c\""), At(4, "IFFJMP 90 ; to 96"), At(6, "ENDCODE")},
                3,
                true},
        BadCase{"StackBelowZero", {kMain, At(2, "SETGLOBAL 0 ; \"x\""), At(4, "ENDCODE")}, 2, true},
        BadCase{"OperatorWithoutOperands", {kMain, At(2, "ADDOP"), At(3, "ENDCODE")}, 2, true},
        BadCase{"UnknownOpcode", {kMain, At(2, "PUSHNUMBER 1"), At(4, "FROB 1")}, 3},
        BadCase{"OpcodeNamesAreCaseSensitive", {kMain, At(2, "pushnumber 1")}, 2},
        BadCase{"FunctionWithoutHeader",
                {kMain, At(2, "PUSHCONSTANT 0 ; function at 0x40"), At(4, "SETGLOBAL 1 ; \"f\""),
                 At(6, "ENDCODE")},
                2},
        BadCase{"HeaderNothingRefersTo",
                {kMain, At(2, "ENDCODE"), "function <@bad.lua:3> (3 bytes at 0x40); used at main+2",
                 At(2, "ENDCODE")},
                3,
                true},
        BadCase{"FunctionUsedTwice",
                {kMain, At(2, "PUSHCONSTANT 0 ; function at 0x40"),
                 At(4, "PUSHCONSTANT 0 ; function at 0x40"), At(6, "SETGLOBAL 1 ; \"f\"")},
                3,
                true},
        // A forward JMP with no loop test behind it: a goto, which Lua 3.2 has not.
        BadCase{"JumpNoSourceProduces",
                {kMain, At(2, "JMP 2 ; to 6"), At(4, "PUSHNUMBER 1"), At(6, "ENDCODE")},
                2,
                true},
        BadCase{"LoopTestWithoutItsLoop",
                {kMain, At(2, "GETGLOBAL 0 ; \"c\""), At(4, "IFTUPJMP 4 ; to 2"), At(6, "ENDCODE")},
                3,
                true},
        BadCase{"UpvalueInTheMainFunction", {kMain, At(2, "PUSHUPVALUE 0")}, 2, true},
        BadCase{"LineWithoutOpcode", {kMain, "\t; x"}, 2},
        BadCase{"GlobalNameWithStrayQuote",
                {kMain, At(2, "PUSHNUMBER 1"), At(4, "SETGLOBAL 0 ; \"a\"b\"")},
                3,
                true},
        BadCase{"LineBeyond24Bits", {kMain, At(2, "SETLINE 16777216")}, 2},
        BadCase{"ParameterCountBeyond255", {kMain, At(1, "ARGS 256")}, 2},
        BadCase{"NegativeCount", {kMain, At(2, "CREATEARRAY 0"), At(4, "SETMAP -5")}, 3, true},
        BadCase{"ListFlushWithoutConstructor",
                {kMain, At(2, "PUSHNUMBER 7"), At(4, "PUSHNUMBER 1"), At(6, "SETLIST 0 1")},
                4,
                true},
        // The count is kept beside the function's address in a narrower field: one past it
        // must not come back as a count a source could give (65537 as 1, -65535 as 1).
        BadCase{"UpvalueCountPast16Bits",
                {kMain, At(2, "PUSHNUMBER 1"), At(4, "CLOSURE 0 65537 ; function at 0x40"),
                 At(7, "SETGLOBAL 1 ; \"f\"")},
                3,
                true},
        BadCase{"NegativeUpvalueCountPast16Bits",
                {kMain, At(2, "PUSHNUMBER 1"), At(4, "CLOSURE 0 -65535 ; function at 0x40"),
                 At(7, "SETGLOBAL 1 ; \"f\"")},
                3,
                true},
        BadCase{"IndexingAConstant",
                {kMain, At(2, "PUSHCONSTANT 0 ; \"s\""), At(4, "GETDOTTED 1 ; \"len\"")},
                3,
                true}),
    [](const ::testing::TestParamInfo<BadCase>& row) { return row.param.name; });

// Code refused in a nested function names that function by its line in the source; both ways
// of reading the listing agree.
TEST(Decompiler, RefusedCodeNamesItsFunction) {
    const std::vector<std::string> listing{
        kMain,
        At(2, "PUSHCONSTANT 0 ; function at 0x40"),
        At(4, "SETGLOBAL 1 ; \"f\""),
        At(6, "ENDCODE"),
        "function <@bad.lua:3> (5 bytes at 0x40); used at main+2",
        At(2, "SETGLOBAL 0 ; \"d\""),
        At(4, "ENDCODE"),
    };
    std::string text;
    for (const std::string& line : listing) {
        text += line + "\n";
    }
    for (const bool inPlace : {true, false}) {
        try {
            inPlace ? DumpToLuaText(text) : DumpToLua(listing);
            FAIL() << "converted without a word";
        } catch (const ListingError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "the function at line 3: its instruction at offset 2, SETGLOBAL 0 (\"d\"): "
                      "the stack goes below zero here, which no Lua 3.2 source does");
        }
    }
}

// Names and strings from the chunk are data: a global, field or method name
// that is no Lua name never reaches the source as code.
TEST(Decompiler, NamesFromTheChunkAreData) {
    const std::string evil = "x=1 execute('touch owned') y";
    const std::string lua = DumpToLua(
        {kMain, At(2, "GETGLOBAL 0 ; \"" + evil + "\""), At(4, "GETDOTTED 1 ; \"my key\""),
         At(6, "SETGLOBAL 2 ; \"end\""), At(8, "PUSHCONSTANT 3 ; \"a\\n$debug\\r\\000[[\""),
         At(10, "SETGLOBAL 4 ; \"ok\""), At(12, "ENDCODE")});
    EXPECT_EQ(lua, Lines({"setglobal(\"end\", getglobal(\"" + evil + "\")[\"my key\"])", "",
                          "ok=\"a\\n$debug\\r\\000[[\"", ""}));
}

// A local whose recorded name is a reserved word gets a generated name. (The
// main function keeps locals information, so -d made it, yet it records no
// line: a $nodebug came first.)
TEST(Decompiler, ReservedLocalNamesAreReplaced) {
    const std::string lua =
        DumpToLua({kMain, "locals: (end )", At(2, "PUSHNUMBER 1"), At(4, "PUSHLOCAL 0 ; end"),
                   At(6, "SETGLOBAL 0 ; \"x\""), At(8, "ENDCODE")});
    EXPECT_EQ(lua, Lines({"$nodebug", "local a=1", "", "x=a", ""}));
}

// 100,000 nested ifs need no deep native stack.
TEST(Decompiler, DeepNestingNeedsNoDeepStack) {
    constexpr int kDepth = 100000;
    std::string text = kMain + "\r\n";
    const int end = 2 + 4 * kDepth;
    for (int i = 0; i < kDepth; ++i) {
        text += At(2 + 4 * i, "GETGLOBAL 0 ; \"c\"") + "\r\n";
        text += At(4 + 4 * i, "IFFJMP 0 ; to " + std::to_string(end)) + "\r\n";
    }
    text += At(end, "ENDCODE") + "\r\n";
    const std::string lua = DumpToLuaText(text);
    EXPECT_TRUE(lua.starts_with("if c then\r\n\tif c then\r\n"));
    EXPECT_TRUE(lua.ends_with("\tend\r\nend\r\n\r\n"));
}

} // namespace
} // namespace wendle::test
