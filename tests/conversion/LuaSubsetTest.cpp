// The meaning checks are only as good as the interpreter behind them: it must
// read Lua 3.2 the way Lua 3.2 does and refuse what Lua 3.2 refuses.
#include "LuaSubset.h"

#include <gtest/gtest.h>

namespace wendle::lua {
namespace {

// Each call uses a fresh Interpreter, so no case sees another's globals.
std::string globalsAfter(std::string_view source) {
    Interpreter interpreter;
    interpreter.run(source);
    return interpreter.globals();
}

// Globals that come out nil are absent from the output: j is missing between i and k because "b" <
// "a" is false.
TEST(LuaSubset, OperatorsBindAsInLua32) {
    EXPECT_EQ(globalsAfter("a = 1 + 2 * 3 b = 2 ^ 3 ^ 2 c = - 2 ^ 2 d = not nothing == 1\r\n"
                           "e = 10 - 4 - 1 f = \"a\" .. 1 + 2 g = 1 < 2 == 1 h = 7 / 2 * 2\r\n"
                           "i = - -3 j = \"b\" < \"a\" k = 2 ^ - 1 l = 1 ~= \"1\""),
              "a=7\nb=512\nc=-4\nd=1\ne=5\nf=\"a3\"\ng=1\nh=7\ni=3\nk=0.5\nl=1\n");
}

// {1, nil, 3} leaves no key 2. In w the earlier a = 1 wins, and in x the list's 9 overwrites [1] =
// 5 because the record part is stored first.
TEST(LuaSubset, ConstructorsStoreAsLua32Does) {
    EXPECT_EQ(globalsAfter("t = {1, nil, 3} u = {1, 2; k = \"v\"} v = {k = \"v\"; 1}\r\n"
                           "w = {a = 1, a = 2, [\"a b\"] = {}} x = {[1] = 5; 9} y = {}"),
              "t={[1]=1,[3]=3,}\nu={[1]=1,[2]=2,[\"k\"]=\"v\",}\nv={[1]=1,[\"k\"]=\"v\",}\n"
              "w={[\"a\"]=1,[\"a b\"]={},}\nx={[1]=9,}\ny={}\n");
}

TEST(LuaSubset, StringsReadTheirEscapesAndPrintAsInGlobalsFiles) {
    // The source's \065 and \233 are decimal escapes giving A and byte 0xE9. On output only the
    // quote, backslash and newline are escaped, and the tab stays raw.
    EXPECT_EQ(globalsAfter("s = \"a\\nb\\065\\\\\\\"\\t\\233\" q = 'it\\'s'"),
              std::string("q=\"it's\"\ns=\"a\\\nbA\\\\\\\"\t\xE9\"\n"));
}

TEST(LuaSubset, NumbersPrintWithSeventeenDigits) {
    EXPECT_EQ(globalsAfter("g = 9.81 h = 1e+20 i = 0.001 j = 70000"),
              "g=9.8100000000000005\nh=1e+20\ni=0.001\nj=70000\n");
}

TEST(LuaSubset, RefusesWhatLua32Refuses) {
    for (std::string_view source :
         {"t = {1, k = 2}", "t = {k = 1; k = 2}", "t = {end = 1}", "x = 1 +", "x = - 5 5", "x = (1",
          "x = \"open", "x = \"\\999\"", "x = 1..2", "x = {[nil] = 1}", "x = {} + 1",
          "x = \"a\" < 1", "x = nil .. \"a\"", "and = 1", "x = 1 and 2"}) {
        // Each source needs its own Interpreter and must throw, whether a SyntaxError or a runtime
        // error.
        Interpreter interpreter;
        EXPECT_ANY_THROW(interpreter.run(source)) << source;
    }
}

} // namespace
} // namespace wendle::lua
