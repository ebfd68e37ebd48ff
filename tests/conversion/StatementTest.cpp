// The exact text of each statement kind: Lua 3.2 source compiled with our
// compiler, listed with our lister, and decompiled.
#include "TestListing.h"
#include "compiler/Compiler.h"
#include "conversion/DumpToLua.h"
#include "lister/Lister.h"

#include <gtest/gtest.h>

namespace wendle::test {
namespace {

std::string decompiled(std::string_view source, bool debug = false) {
    CompileOptions options;
    options.debug = debug;
    const std::string chunk = CompileChunk(source, "@case.lua", options);
    std::string listing;
    ListingOutput out([&listing](std::string_view text) { listing += text; });
    listChunks(chunk, "@case.wdl", out);
    out.flush();
    return DumpToLuaText(listing);
}

struct StatementCase {
    const char* name;
    const char* source;
    std::string expected;
};

void PrintTo(const StatementCase& row, std::ostream* out) {
    *out << row.name;
}

class Statements : public ::testing::TestWithParam<StatementCase> {};

TEST_P(Statements, ExactText) {
    EXPECT_EQ(decompiled(GetParam().source), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Decompiler, Statements,
    ::testing::Values(
        // Generated names skip every name the chunk uses ("a" and "b" here).
        StatementCase{"LocalsAvoidGlobals", "local x, y, z = 1\nx = a + b\n",
                      Lines({"local c, d, e=1", "", "c=a + b", ""})},
        StatementCase{"LocalsWithSurplusAndCalls", "local x, y = 1, 2, 3\nlocal z, w = f()\n",
                      Lines({"local a=1", "", "local b=2, 3", "", "local c, d=f()", ""})},
        StatementCase{"MultipleAssignment", "a, t.x, t[k] = f()\n",
                      Lines({"a, t.x, t[k]=f()", ""})},
        StatementCase{"IndexedFieldKeepsItsForm", "x = t[\"y\"] + t.y\n",
                      Lines({"x=t[\"y\"] + t.y", ""})},
        StatementCase{"CallsAndMethods", "o:m(1, g(2))\nprint(\"s\", {1})\n",
                      Lines({"o:m(1, g(2))", "", "print(\"s\", {", "\t1", "})", ""})},
        // Sibling functions name their locals alike; a nested function goes on
        // from its parent's names (FunctionValuesInsideFunctions).
        StatementCase{"FunctionStatements",
                      "function f(x)\nreturn x\nend\nfunction t.g()\nend\n"
                      "function t:m(y)\nreturn self.v + y\nend\n",
                      Lines({"function f(a)", "\treturn a", "end", "function t.g()", "end",
                             "function t:m(a)", "\treturn self.v + a", "end", ""})},
        StatementCase{
            "IfElseifElse", "if a then b = 1 elseif c then b = 2 else b = 3 end\n",
            Lines({"if a then", "\tb=1", "elseif c then", "\tb=2", "else", "\tb=3", "end", ""})},
        StatementCase{"NestedIfIsNotElseif", "if a then b = 1 else if c then b = 2 end b = 3 end\n",
                      Lines({"if a then", "\tb=1", "else", "\tif c then", "\t\tb=2", "\tend",
                             "\tb=3", "end", ""})},
        StatementCase{"WhileAndRepeat",
                      "while a < 3 do a = a + 1 end\nrepeat a = a - 1 until a == 0\n",
                      Lines({"while a < 3 do", "\ta=a + 1", "end", "", "repeat", "\ta=a - 1",
                             "until a == 0", ""})},
        // Lua 3.2 reads and/or left to right at one level; later Lua reads `and`
        // first, so a mix keeps its parentheses for either reader.
        StatementCase{"AndOrKeepTheirGrouping",
                      "x = a or b and c\ny = a or (b and c)\nz = a and b or c\nw = a and b and c\n",
                      Lines({"x=(a or b) and c", "", "y=a or (b and c)", "", "z=(a and b) or c", "",
                             "w=a and b and c", ""})},
        StatementCase{"DoBlockAroundItsLocal", "do local a = 1 b = a end\nc = 2\n",
                      Lines({"do", "\tlocal a=1", "", "\tb=a", "", "end", "", "c=2", ""})},
        StatementCase{"UpvaluesAndVarargs",
                      "local n = 1\nf = function(...) return %n, arg.n, %g end\n",
                      Lines({"local n=1", "function f(...)", "\treturn %n, arg.n, %g", "end", ""})},
        // Without locals information a parameter's name shows where a nested
        // function's %name left its trace in the constants: reusing the slot
        // of a string already there (gold), or taking the slot a later string
        // reuses (g). A name the parent or the nested function uses as a
        // global (h, t, Wallet) is never taken.
        StatementCase{"UpvaluesNameTheirLocals",
                      "Wallet = {gold = 0}\nfunction reward(gold, xp)\n  return function()\n"
                      "    Wallet.gold = Wallet.gold + %gold\n    Wallet.xp = 1\n  end\nend\n"
                      "function f(g)\n  h = 1\n  return function() t.h = %g t.g = 2 end\nend\n",
                      Lines({"Wallet={ gold=0 }", "function reward(gold, b)", "\treturn function()",
                             "\t\tWallet.gold=Wallet.gold + %gold", "\t\tWallet.xp=1", "\tend",
                             "end", "function f(g)", "\th=1", "\treturn function()", "\t\tt.h=%g",
                             "\t\tt.g=2", "\tend", "end", ""})},
        StatementCase{"FunctionValuesInsideFunctions",
                      "function f()\nlocal g = function(x)\nreturn x\nend\nreturn g\nend\n",
                      Lines({"function f()", "\tlocal a=function(b)", "\t\treturn b", "\tend",
                             "\treturn a", "end", ""})},
        StatementCase{"ReturnAtTheEnd", "x = 1\nreturn x, 2\n",
                      Lines({"x=1", "", "return x, 2", ""})}),
    [](const ::testing::TestParamInfo<StatementCase>& row) { return row.param.name; });

// A function keeps the line it was defined on: the text before it is padded,
// or pressed onto fewer lines.
TEST(Decompiler, FunctionsKeepTheirLines) {
    EXPECT_EQ(decompiled("\n\n\nfunction f() end\n"),
              Lines({"", "", "", "function f()", "end", ""}));
    EXPECT_EQ(decompiled("a = 1 b = 2 function f() end\n"),
              Lines({"a=1 b=2 function f()", "end", ""}));
}

// Lines pressed together to keep a function on its line still open and close
// their constructors: what follows is indented as if nothing had been joined.
TEST(Decompiler, PressedConstructorsKeepTheIndentation) {
    const std::string text =
        decompiled("t = {a = {1, 2}, b = 3}\nfunction f() return 1 end\nx = {4}\n");
    EXPECT_NE(text.find("function f()"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nx={\r\n\t4\r\n}\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n\treturn 1\r\n"), std::string::npos) << text;
}

// With line information every statement stays on its line.
TEST(Decompiler, LineInformationPlacesStatements) {
    EXPECT_EQ(decompiled("a = 1\n\n\nb = 2\nc = 3 d = 4\n", true),
              Lines({"a=1", "", "", "b=2", "c=3 d=4"}));
}

// With line information a statement's keyword and its first value share the
// value's line, a record field's key stands on its value's line, a
// constructor's "}" keeps its own line, and a local that a loop body declares
// needs no do block: the text reads as the source did. Each source is what a
// person would write, so it must come back as it was (in our spacing).
class LinedStatements : public ::testing::TestWithParam<StatementCase> {};

TEST_P(LinedStatements, ReadAsWritten) {
    EXPECT_EQ(decompiled(GetParam().source, true), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Decompiler, LinedStatements,
    ::testing::Values(
        StatementCase{"KeywordsOnTheirValuesLine",
                      "function f(x)\n  local a = x\n  local b = a\n  while b do\n"
                      "    local n = b\n    a = a + n\n    b = nil\n  end\n"
                      "  if a then\n    a = 2\n  end\n  return a\nend\n",
                      Lines({"function f(x)", "\tlocal a=x", "\tlocal b=a", "\twhile b do",
                             "\t\tlocal n=b", "\t\ta=a + n", "\t\tb=nil", "\tend", "\tif a then",
                             "\t\ta=2", "\tend", "\treturn a", "end"})},
        StatementCase{"NotAndParenthesesBeforeTheLine",
                      "function f(a)\n  local b = a\n  while not (b > 2) do\n    b = b + 1\n"
                      "  end\n  return b\nend\n",
                      Lines({"function f(a)", "\tlocal b=a", "\twhile not (b > 2) do",
                             "\t\tb=b + 1", "\tend", "\treturn b", "end"})},
        // The SETLINEs and locals lines show where $nodebug and $debug were:
        // g keeps no locals information and makes no SETLINE, c does again.
        StatementCase{"DebugPragmasWhereTheFlagChanged",
                      "a = 1\nfunction f(x)\n  return x\nend\n$nodebug\nb = 2\n"
                      "function g(y)\n  return y\nend\n$debug\nc = 3\n",
                      Lines({"a=1", "function f(x)", "\treturn x", "end", "$nodebug", "b=2",
                             "function g(d) return d end", "", "", "$debug", "c=3"})},
        // Written as a statement of its own, the new x would be the x that y
        // reads: values that read a namesake of a new local stay in one
        // statement with it.
        StatementCase{"LocalValuesReadTheirNamesakes",
                      "local x, y = 1, 2\nlocal x, y = y, x\nprint(x, y)\n",
                      Lines({"local x=1 local y=2", "local x, y=y, x", "print(x, y)"})},
        StatementCase{"RecordKeysOnTheirValuesLine",
                      "t = {\n  a = {1, 2},\n  b = 3,\n  c = {\n    d = 4,\n  },\n"
                      "  e = {f = 5},\n}\nl = {\n  {x = 1},\n  {x = 2}\n}\n",
                      Lines({"t={", "\ta={ 1, 2 },", "\tb=3,", "\tc={", "\t\td=4", "\t},",
                             "\te={ f=5 }", "}", "l={", "\t{ x=1 },", "\t{ x=2 }", "}"})}),
    [](const ::testing::TestParamInfo<StatementCase>& row) { return row.param.name; });

// A listing whose offsets do not only grow (given by hand, or edited) finds each jump's
// destination by its offset all the same: if, elseif, while, repeat and and/or read as they do
// where the lister's offsets grow. The first instruction, which no jump goes to, is moved far
// past the others.
TEST(Decompiler, JumpsReadTheSameWhereOffsetsDoNotGrow) {
    const std::string source = "x = 1\nif a then b = 1 elseif c then b = 2 else b = 3 end\n"
                               "while a do if b then a = a - 1 else a = a - 2 end end\n"
                               "repeat c = c + 1 until c > 5 or d\ny = a and b or c\n";
    const std::string chunk = CompileChunk(source, "@case.lua", {});
    std::string listing;
    ListingOutput out([&listing](std::string_view text) { listing += text; });
    listChunks(chunk, "@case.wdl", out);
    out.flush();
    const std::string grown = DumpToLuaText(listing);
    const std::size_t first = listing.find("\n     2  ");
    ASSERT_NE(first, std::string::npos) << listing;
    std::string moved = listing;
    moved.replace(first + 1, 6, "999999");
    EXPECT_EQ(DumpToLuaText(moved), grown);
    EXPECT_NE(grown.find("elseif"), std::string::npos) << grown;
    EXPECT_NE(grown.find("while"), std::string::npos) << grown;
}

} // namespace
} // namespace wendle::test
