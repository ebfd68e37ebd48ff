// The builders, each through the instructions that call it: the exact text of
// constructors, record keys, operators and assignments.
#include "TestListing.h"
#include "conversion/DumpToLua.h"
#include "conversion/ExpressionStack.h"

#include <gtest/gtest.h>

namespace wendle::test {
namespace {

// One parameter row shared by the CreateList, CreateMap and CreateGlobal suites below. Its name
// becomes the test's name through caseName and its printed form through PrintTo, so each row needs
// a name that is unique within its suite.
struct BuilderCase {
    const char* name;
    std::vector<std::string> listing; // ends by assigning the result to t
    std::string expected;
};

// Makes gtest print a failing row by its name alone instead of dumping the raw bytes of its
// listing and expected text.
void PrintTo(const BuilderCase& row, std::ostream* out) {
    *out << row.name;
}

// gtest requires every generated test name to be non-empty and made only of letters, digits and
// underscores, so row names follow that rule.
std::string caseName(const ::testing::TestParamInfo<BuilderCase>& row) {
    return row.param.name;
}

// One fixture serves three instantiations; the suite prefix (CreateList, CreateMap, CreateGlobal)
// groups the rows by the builder they drive.
class Builders : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(Builders, ExactText) {
    // The whole converted text is compared, line ends included. For ThreeNumbers, CREATEARRAY 3,
    // three pushes and SETLIST 0 3 give "t={", one tab-indented item per line with commas after
    // all but the last, then "}". Each statement is followed by an empty line, which is why every
    // expected Lines list ends in "".
    EXPECT_EQ(DumpToLua(GetParam().listing), GetParam().expected);
}

// In these rows the first SETLIST operand counts earlier flushes of the same constructor and the
// second counts the items taken. A flush numbered 1 or more puts a blank "\t" line first and a
// "\t," line between flushes, while a second flush from 0 simply continues the list. PUSHNIL n
// pushes n+1 nils: in NilItems, PUSHNIL 1 gives the last two of the five items. A value pushed
// before the constructor stays below it, so two later stores become one multiple assignment.
INSTANTIATE_TEST_SUITE_P(
    CreateList, Builders,
    ::testing::Values(
        BuilderCase{"ThreeNumbers",
                    Listing({"CREATEARRAY 3", "PUSHNUMBER 1", "PUSHNUMBER 2", "PUSHNUMBER 3",
                             "SETLIST 0 3", "SETGLOBAL 0 ; \"t\""}),
                    Lines({"t={", "\t1,", "\t2,", "\t3", "}", ""})},
        BuilderCase{"EmptyFrameKeepsBothLineEnds",
                    Listing({"CREATEARRAY 0", "SETLIST 0 0", "SETGLOBAL 0 ; \"t\""}),
                    Lines({"t={", "\t", "}", ""})},
        BuilderCase{"ContinuedListLeavesWhatLiesBelow",
                    Listing({"PUSHNUMBER 9", "CREATEARRAY 4", "PUSHNUMBER 1", "PUSHNUMBER 2",
                             "SETLIST 0 2", "PUSHNUMBER 3", "PUSHNUMBER 4", "SETLIST 1 2",
                             "SETGLOBAL 0 ; \"t\"", "SETGLOBAL 1 ; \"u\""}),
                    // Two values, then two stores: one multiple assignment.
                    Lines({"u, t=9, {", "\t", "\t1,", "\t2", "\t,", "\t3,", "\t4", "}", ""})},
        BuilderCase{"ThreeFlushesNestTheContinuation",
                    Listing({"CREATEARRAY 3", "PUSHNUMBER 1", "SETLIST 0 1", "PUSHNUMBER 2",
                             "SETLIST 1 1", "PUSHNUMBER 3", "SETLIST 2 1", "SETGLOBAL 0 ; \"t\""}),
                    Lines({"t={", "\t", "\t", "\t1", "\t,", "\t2", "\t,", "\t3", "}", ""})},
        BuilderCase{"MergedListKeepsItsRecordKey",
                    Listing({"CREATEARRAY 1", "PUSHCONSTANT 0 ; \"k\"", "CREATEARRAY 2",
                             "PUSHNUMBER 1", "SETLIST 0 1", "PUSHNUMBER 2", "SETLIST 1 1",
                             "SETMAP 0", "SETGLOBAL 0 ; \"t\""}),
                    Lines({"t={", "\tk={", "\t\t", "\t\t1", "\t\t,", "\t\t2", "\t}", "}", ""})},
        BuilderCase{"WideFlushActsAsFlush",
                    Listing({"CREATEARRAYW 3", "PUSHNUMBER 1", "PUSHNUMBER 2", "SETLISTW 0 2",
                             "PUSHNUMBER 3", "SETLISTW 1 1", "SETGLOBAL 0 ; \"t\"", "PUSHNUMBER 5",
                             "SETGLOBAL 1 ; \"after\""}),
                    Lines({"t={", "\t", "\t1,", "\t2", "\t,", "\t3", "}", "", "after=5", ""})},
        BuilderCase{"NilItems",
                    Listing({"CREATEARRAY 5", "PUSHNUMBER 1", "PUSHNIL 0", "PUSHNUMBER 3",
                             "PUSHNIL 1", "SETLIST 0 5", "SETGLOBAL 0 ; \"t\""}),
                    Lines({"t={", "\t1,", "\tnil,", "\t3,", "\tnil,", "\tnil", "}", ""})},
        BuilderCase{"ListFlushedAgainFromZeroKeepsItsItems",
                    Listing({"CREATEARRAY 2", "PUSHNUMBER 1", "SETLIST 0 1", "PUSHNUMBER 2",
                             "SETLIST 0 1", "SETGLOBAL 0 ; \"t\""}),
                    Lines({"t={", "\t1,", "\t2", "}", ""})},
        BuilderCase{"ListAfterRecordStartsTheSecondPart",
                    Listing({"CREATEARRAY 3", "PUSHCONSTANT 0 ; \"k\"", "PUSHCONSTANT 1 ; \"v\"",
                             "SETMAP 0", "PUSHNUMBER 1", "PUSHNUMBER 2", "SETLIST 0 2",
                             "SETGLOBAL 2 ; \"t\""}),
                    Lines({"t={", "\tk=\"v\";", "\t1,", "\t2", "}", ""})},
        BuilderCase{"ContinuedListAfterRecordWrapsBothParts",
                    Listing({"CREATEARRAY 3", "PUSHCONSTANT 0 ; \"k\"", "PUSHCONSTANT 1 ; \"v\"",
                             "SETMAP 0", "PUSHNUMBER 1", "SETLIST 0 1", "PUSHNUMBER 2",
                             "SETLIST 1 1", "SETGLOBAL 2 ; \"t\""}),
                    Lines({"t={", "\t", "\tk=\"v\";", "\t1", "\t,", "\t2", "}", ""})}),
    caseName);

// In these rows the SETMAP operand is one less than the key/value pairs it takes: SETMAP 3 after
// four pairs, SETMAP 0 after one. A string key is written bare only when it is a name the expected
// text accepts: "", "my key", "end", "goto", "1" and "caf\xE9" get brackets and quotes, while
// "_ok9" stays bare. Number keys 1, 2, … in order, counted across every SETMAP of one constructor,
// become plain positions. A single key out of that run, or any list part beside them, keeps every
// key in brackets. A record part and a list part are joined by ";".
INSTANTIATE_TEST_SUITE_P(
    CreateMap, Builders,
    ::testing::Values(
        BuilderCase{
            "KeysBareOnlyWhenNames",
            Listing({"CREATEARRAY 4", "PUSHCONSTANT 0 ; \"a\"", "PUSHNUMBER 1",
                     "PUSHCONSTANT 1 ; \"\"", "PUSHNUMBER 2", "PUSHNUMBER 3", "PUSHNUMBER 4",
                     "PUSHNUMBER 9", "PUSHNUMBER 5", "SETMAP 3", "SETGLOBAL 2 ; \"t\""}),
            Lines({"t={", "\ta=1,", "\t[\"\"]=2,", "\t[3]=4,", "\t[9]=5", "}", ""})},
        BuilderCase{"KeysInBracketsWithTheirSourceText",
                    Listing({"CREATEARRAY 9",      "PUSHCONSTANT 0 ; \"my key\"",
                             "PUSHNUMBER 1",       "PUSHCONSTANT 1 ; \"end\"",
                             "PUSHNUMBER 2",       "PUSHCONSTANT 2 ; \"goto\"",
                             "PUSHNUMBER 3",       "PUSHCONSTANT 3 ; \"1\"",
                             "PUSHNUMBER 4",       "PUSHCONSTANT 4 ; \"_ok9\"",
                             "PUSHNUMBER 5",       "PUSHCONSTANT 5 ; \"b\\\"c\"",
                             "PUSHNUMBER 6",       "GETGLOBAL 6 ; \"small\"",
                             "PUSHNUMBER 7",       "PUSHNUMBER 1",
                             "PUSHNUMBER 1",       "ADDOP",
                             "PUSHNUMBER 8",       "PUSHNUMBERNEG 1",
                             "PUSHNUMBER 9",       "PUSHCONSTANT 7 ; \"caf\xE9\"",
                             "PUSHNUMBER 10",      "SETMAP 9",
                             "SETGLOBAL 8 ; \"t\""}),
                    Lines({"t={", "\t[\"my key\"]=1,", "\t[\"end\"]=2,", "\t[\"goto\"]=3,",
                           "\t[\"1\"]=4,", "\t_ok9=5,", "\t[\"b\\\"c\"]=6,", "\t[small]=7,",
                           "\t[1 + 1]=8,", "\t[-1]=9,", "\t[\"caf\xE9\"]=10", "}", ""})},
        BuilderCase{
            "KeysOneToNAreWrittenAsPositions",
            Listing({"CREATEARRAY 2", "PUSHNUMBER 1", "PUSHCONSTANT 0 ; \"one\"", "PUSHNUMBER 2",
                     "PUSHCONSTANT 1 ; \"two\"", "SETMAP 1", "SETGLOBAL 2 ; \"t\""}),
            Lines({"t={", "\t\"one\",", "\t\"two\"", "}", ""})},
        BuilderCase{"PositionsCountOverEveryRecordFlush",
                    Listing({"CREATEARRAY 3", "PUSHNUMBER 1", "PUSHCONSTANT 0 ; \"a\"",
                             "PUSHNUMBER 2", "PUSHCONSTANT 1 ; \"b\"", "SETMAP 1", "PUSHNUMBER 3",
                             "PUSHCONSTANT 2 ; \"c\"", "SETMAP 0", "SETGLOBAL 3 ; \"t\""}),
                    Lines({"t={", "\t\"a\",", "\t\"b\",", "\t\"c\"", "}", ""})},
        BuilderCase{"OneKeyOutOfSequenceKeepsAllKeys",
                    Listing({"CREATEARRAY 3", "PUSHNUMBER 1", "PUSHCONSTANT 0 ; \"a\"",
                             "PUSHNUMBER 2", "PUSHCONSTANT 1 ; \"b\"", "SETMAP 1", "PUSHNUMBER 4",
                             "PUSHCONSTANT 2 ; \"c\"", "SETMAP 0", "SETGLOBAL 3 ; \"t\""}),
                    Lines({"t={", "\t[1]=\"a\",", "\t[2]=\"b\",", "\t[4]=\"c\"", "}", ""})},
        BuilderCase{
            "KeysOutOfOrderKeepTheirBrackets",
            Listing({"CREATEARRAY 2", "PUSHNUMBER 2", "PUSHCONSTANT 0 ; \"b\"", "PUSHNUMBER 1",
                     "PUSHCONSTANT 1 ; \"a\"", "SETMAP 1", "SETGLOBAL 2 ; \"t\""}),
            Lines({"t={", "\t[2]=\"b\",", "\t[1]=\"a\"", "}", ""})},
        BuilderCase{"NumberKeysBesideAListPartKeepTheirBrackets",
                    Listing({"CREATEARRAY 2", "PUSHNUMBER 9", "SETLIST 0 1", "PUSHNUMBER 1",
                             "PUSHCONSTANT 0 ; \"a\"", "SETMAP 0", "SETGLOBAL 1 ; \"t\""}),
                    Lines({"t={", "\t9;", "\t[1]=\"a\"", "}", ""})},
        BuilderCase{"NumberKeysBeforeAListPartKeepTheirBrackets",
                    Listing({"CREATEARRAY 2", "PUSHNUMBER 1", "PUSHCONSTANT 0 ; \"a\"", "SETMAP 0",
                             "PUSHNUMBER 9", "SETLIST 0 1", "SETGLOBAL 1 ; \"t\""}),
                    Lines({"t={", "\t[1]=\"a\";", "\t9", "}", ""})},
        BuilderCase{
            "SecondRecordFlushContinuesTheEntries",
            Listing({"CREATEARRAY 2", "PUSHCONSTANT 0 ; \"a\"", "PUSHNUMBER 1", "SETMAP 0",
                     "PUSHCONSTANT 1 ; \"b\"", "PUSHNUMBER 2", "SETMAP 0", "SETGLOBAL 2 ; \"t\""}),
            Lines({"t={", "\ta=1,", "\tb=2", "}", ""})},
        BuilderCase{"RecordAfterListStartsTheSecondPart",
                    Listing({"CREATEARRAY 3", "PUSHNUMBER 1", "PUSHNUMBER 2", "SETLIST 0 2",
                             "PUSHCONSTANT 0 ; \"k\"", "PUSHCONSTANT 1 ; \"v\"", "SETMAP 0",
                             "SETGLOBAL 2 ; \"t\""}),
                    Lines({"t={", "\t1,", "\t2;", "\tk=\"v\"", "}", ""})},
        BuilderCase{"NestedRecords",
                    Listing({"CREATEARRAY 1", "PUSHCONSTANT 0 ; \"a\"", "CREATEARRAY 1",
                             "PUSHCONSTANT 1 ; \"b\"", "PUSHNUMBER 1", "SETMAP 0", "SETMAP 0",
                             "SETGLOBAL 2 ; \"t\""}),
                    Lines({"t={", "\ta={", "\t\tb=1", "\t}", "}", ""})}),
    caseName);

// Negative numbers come back with their sign whether they come from the wide negative push (1234
// becomes -1234) or from a negative constant (-0.5).
INSTANTIATE_TEST_SUITE_P(
    CreateGlobal, Builders,
    ::testing::Values(BuilderCase{"Nil", Listing({"PUSHNIL 0", "SETGLOBAL 0 ; \"x\""}),
                                  Lines({"x=nil", ""})},
                      BuilderCase{"NegativeNumbers",
                                  Listing({"PUSHNUMBERNEGW 1234", "SETGLOBAL 0 ; \"a\"",
                                           "PUSHCONSTANT 1 ; -0.5", "SETGLOBAL 2 ; \"b\""}),
                                  Lines({"a=-1234", "", "b=-0.5", ""})}),
    caseName);

// The value assigned by a listing of operands and operators.
struct OperatorCase {
    // Shown in failure output and used as the generated test name, so it follows the same naming
    // rule as BuilderCase names.
    const char* name;
    // Only operands and operators; the store to v is appended by the test, so a row never ends
    // with an assignment of its own.
    std::vector<std::string> listing;
    // Only the right-hand side text, without the "v=" prefix or the line ends that follow it.
    std::string expected;
};

void PrintTo(const OperatorCase& row, std::ostream* out) {
    *out << row.name;
}

// Kept apart from Builders because its rows are completed by the test body rather than carrying
// the final store themselves.
class Operators : public ::testing::TestWithParam<OperatorCase> {};

TEST_P(Operators, GroupAsLuaReadsThem) {
    // A copy, since the parameter is const and the store to v must be appended.
    std::vector<std::string> listing = GetParam().listing;
    // Written directly in listing-line form (offset, bytes, opcode, then a tab before the comment)
    // instead of through Listing, so the operator rows need not repeat the final store.
    listing.push_back("     0  00        SETGLOBAL 0\t; \"v\"");
    // Parentheses appear only where Lua's precedence or associativity would otherwise read the
    // expression differently. For example, 1 2 ADDOP 3 MULTOP needs "(1 + 2) * 3", but 1 2 3
    // MULTOP ADDOP is "1 + 2 * 3". With right-associative power, a nested power on the right is
    // bare and one on the left is bracketed. A negative base or exponent of ^ is bracketed because
    // ^ binds tighter than unary minus. Unary minus of a non-negative number literal is written "-
    // (5)", keeping the minus apart from the number.
    EXPECT_EQ(DumpToLua(listing), "v=" + GetParam().expected + "\r\n\r\n");
}

// Besides precedence, these rows cover both concatenation opcode names (CONCOP and CONOP), each
// comparison opcode, and a constructor used as an operand, which is written "{}" with no line
// breaks.
INSTANTIATE_TEST_SUITE_P(
    CreateBOPAndCreateUOP, Operators,
    ::testing::Values(
        OperatorCase{"Plus", Listing({"PUSHNUMBER 1", "PUSHNUMBER 2", "ADDOP"}), "1 + 2"},
        OperatorCase{"LeftChainNeedsNone",
                     Listing({"PUSHNUMBER 1", "PUSHNUMBER 2", "ADDOP", "PUSHNUMBER 3", "ADDOP"}),
                     "1 + 2 + 3"},
        OperatorCase{"LowerLeftOperand",
                     Listing({"PUSHNUMBER 1", "PUSHNUMBER 2", "ADDOP", "PUSHNUMBER 3", "MULTOP"}),
                     "(1 + 2) * 3"},
        OperatorCase{"HigherRightOperand",
                     Listing({"PUSHNUMBER 1", "PUSHNUMBER 2", "PUSHNUMBER 3", "MULTOP", "ADDOP"}),
                     "1 + 2 * 3"},
        OperatorCase{"SameLevelOnTheRight",
                     Listing({"PUSHNUMBER 10", "PUSHNUMBER 4", "PUSHNUMBER 1", "SUBOP", "SUBOP"}),
                     "10 - (4 - 1)"},
        OperatorCase{"DivisionOfProduct",
                     Listing({"PUSHNUMBER 100", "PUSHNUMBER 5", "PUSHNUMBER 2", "MULTOP", "DIVOP"}),
                     "100 / (5 * 2)"},
        OperatorCase{"NegativeNumberUnderPower",
                     Listing({"PUSHNUMBERNEG 2", "PUSHNUMBER 2", "POWOP"}), "(-2) ^ 2"},
        OperatorCase{"NegativeConstantUnderPower",
                     Listing({"PUSHCONSTANT 0 ; -2.5", "PUSHNUMBER 2", "POWOP"}), "(-2.5) ^ 2"},
        OperatorCase{"NegativeExponent", Listing({"PUSHNUMBER 2", "PUSHNUMBERNEG 2", "POWOP"}),
                     "2 ^ (-2)"},
        OperatorCase{"PowerIsRightAssociative",
                     Listing({"PUSHNUMBER 2", "PUSHNUMBER 3", "PUSHNUMBER 2", "POWOP", "POWOP"}),
                     "2 ^ 3 ^ 2"},
        OperatorCase{"PowerOnTheLeftOfPower",
                     Listing({"PUSHNUMBER 2", "PUSHNUMBER 3", "POWOP", "PUSHNUMBER 2", "POWOP"}),
                     "(2 ^ 3) ^ 2"},
        OperatorCase{"NotOfComparison", Listing({"PUSHNUMBER 1", "PUSHNUMBER 2", "EQOP", "NOTOP"}),
                     "not (1 == 2)"},
        OperatorCase{"NotBindsTighterThanComparison",
                     Listing({"GETGLOBAL 0 ; \"nothing\"", "NOTOP", "PUSHNUMBER 1", "EQOP"}),
                     "not nothing == 1"},
        OperatorCase{"ConcatenationIsLeftAssociative",
                     Listing({"PUSHCONSTANT 0 ; \"a\"", "PUSHCONSTANT 1 ; \"b\"", "CONCOP",
                              "PUSHCONSTANT 2 ; \"c\"", "CONCOP"}),
                     "\"a\" .. \"b\" .. \"c\""},
        OperatorCase{"ConcatenationOnTheRight",
                     Listing({"PUSHCONSTANT 0 ; \"a\"", "PUSHCONSTANT 1 ; \"b\"",
                              "PUSHCONSTANT 2 ; \"c\"", "CONCOP", "CONCOP"}),
                     "\"a\" .. (\"b\" .. \"c\")"},
        OperatorCase{"ConcatenationUnderTheOldName",
                     Listing({"PUSHCONSTANT 0 ; \"a\"", "PUSHCONSTANT 1 ; \"b\"", "CONOP"}),
                     "\"a\" .. \"b\""},
        OperatorCase{"ComparisonOnTheRightOfComparison",
                     Listing({"PUSHNUMBER 1", "PUSHNUMBER 2", "LTOP", "PUSHNUMBER 2",
                              "PUSHNUMBER 3", "LEOP", "NEQOP"}),
                     "1 < 2 ~= (2 <= 3)"},
        OperatorCase{"EveryComparison",
                     Listing({"PUSHNUMBER 1", "PUSHNUMBER 2", "GTOP", "PUSHNUMBER 3", "GEOP"}),
                     "1 > 2 >= 3"},
        OperatorCase{"MinusOfNumberKeepsTheNumberApart", Listing({"PUSHNUMBER 5", "MINUSOP"}),
                     "- (5)"},
        OperatorCase{"MinusOfZero", Listing({"PUSHNUMBER 0", "MINUSOP"}), "- (0)"},
        OperatorCase{"MinusOfNegativeNumber", Listing({"PUSHNUMBERNEG 3", "MINUSOP"}), "- -3"},
        OperatorCase{"MinusOfPower", Listing({"PUSHNUMBER 2", "PUSHNUMBER 2", "POWOP", "MINUSOP"}),
                     "- 2 ^ 2"},
        OperatorCase{"MinusOfSum", Listing({"PUSHNUMBER 1", "PUSHNUMBER 2", "ADDOP", "MINUSOP"}),
                     "- (1 + 2)"},
        OperatorCase{"MinusOfGlobal", Listing({"GETGLOBAL 0 ; \"x\"", "MINUSOP"}), "- x"},
        OperatorCase{"UnaryOnTheRight",
                     Listing({"GETGLOBAL 0 ; \"x\"", "GETGLOBAL 1 ; \"y\"", "MINUSOP", "MULTOP"}),
                     "x * - y"},
        OperatorCase{"NegativeNumberSubtracted",
                     Listing({"PUSHNUMBER 1", "PUSHNUMBERNEG 2", "SUBOP"}), "1 - -2"},
        OperatorCase{"ConstructorOperand", Listing({"CREATEARRAY 0", "PUSHNUMBER 1", "ADDOP"}),
                     "{} + 1"}),
    [](const ::testing::TestParamInfo<OperatorCase>& row) { return row.param.name; });

// Drives ExpressionStack directly, without a listing, to pin what Pop and CreateGlobal do at the
// empty edge.
TEST(ExpressionStack, PopTakesTheTopAndGivesEmptyTextWhenEmpty) {
    ExpressionStack stack;
    // Each fragment is made from the stack before being pushed onto it, so the fragment makers
    // take the stack as their first argument.
    Push(stack, NumberFragment(stack, "1"));
    Push(stack, StringFragment(stack, "\"a\""));
    // Pop is last-in first-out: the string pushed second comes off first.
    EXPECT_EQ(Pop(stack).kind, FragmentKind::StringConstant);
    EXPECT_EQ(Pop(stack).kind, FragmentKind::NumberConstant);
    EXPECT_TRUE(stack.items.empty());
    // Popping an empty stack does not fail; it yields a fragment with empty text.
    const Fragment empty = Pop(stack);
    EXPECT_EQ(empty.text.length, 0u);
    // The empty Pop leaves no item behind, so the stack stays empty instead of gaining a
    // placeholder.
    EXPECT_TRUE(stack.items.empty());
    std::string text;
    // Assigning from an empty stack still writes the statement, with an empty right-hand side.
    CreateGlobal(stack, "x", text);
    // "x=" followed by the statement's line end and the blank line that follows every statement,
    // matching the "\r\n\r\n" seen after each assignment in the operator rows.
    EXPECT_EQ(text, "x=\r\n\r\n");
}

} // namespace
} // namespace wendle::test
