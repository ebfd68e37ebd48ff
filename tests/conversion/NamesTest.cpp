// Names of locals and parameters from the chunk's constant tables: a plain chunk keeps no
// locals information, yet each name is a string constant of its function.
#include "TestListing.h"
#include "compiler/Compiler.h"
#include "conversion/DumpToLua.h"
#include "frontend/ChunkConstants.h"
#include "lister/Lister.h"

#include <gtest/gtest.h>

namespace wendle::test {
namespace {

std::string listChunk(const std::string& chunk) {
    std::string listing;
    ListingOutput out([&listing](std::string_view text) { listing += text; });
    listChunks(chunk, "@names.wdl", out);
    out.flush();
    return listing;
}

std::string compile(std::string_view source) {
    return CompileChunk(source, "@names.lua", CompileOptions{});
}

struct NamedCase {
    std::string name;
    std::string source;
    std::vector<std::string> shows; // text the decompiled source holds
    std::vector<std::string> hides; // text it must not hold
};

std::vector<NamedCase> namedCases() {
    return {
        {"ParametersAndLocals",
         "function f(alpha, beta) local gamma = alpha return gamma + beta end local delta = 1",
         {"function f(alpha, beta)", "local gamma=alpha", "local delta=1"},
         {}},
        {"NameDeclaredAgain",
         "local i = 1\nwhile i < 3 do i = i + 1 end\nlocal j = 0\n"
         "if j == 0 then local i = 5 j = i end\nx = j",
         {"local i=1", "local j=0", "local i=5"},
         {}},
        {"NameThatIsAlsoAGlobal",
         "local print = print\nprint(\"hi\")\nfunction f() local tostring = tostring return "
         "tostring(1) end",
         {"local print=print", "local tostring=tostring"},
         {}},
        {"NameThatIsAlsoAString",
         "local s = \"name\"\nlocal name = s\nlabel = name",
         {"local s=\"name\"", "local name=s"},
         {}},
        {"MethodWithSelf",
         "T = {}\nfunction T:get(key) return self[key] end",
         {"function T:get(key)"},
         {"(self"}},
        {"FunctionWithSelfParameter",
         "T = {}\nfunction T.set(self, value) self.value = value end",
         {"function T.set(self, value)"},
         {"T:set"}},
        {"MethodThatNeverNamesSelf",
         "T = {}\nfunction T:first(a, b) return a end",
         {"function T:first(a, b)"},
         {}},
        {"FunctionWithOneParameter",
         "PS = {}\nfunction PS.open(title) return title end\n"
         "Triggers = {}\nTriggers.exit = function(hasKey) if hasKey then return 1 end end",
         {"function PS.open(title)", "hasKey"},
         {"self", "PS:open", "Triggers:exit"}},
        {"Closures",
         "function make(count)\n  local step = 2\n"
         "  return function(x) return x + %count + %step end\nend",
         {"function make(count)", "local step=2", "function(x)", "return x + %count + %step"},
         {}},
        {"Varargs",
         "function v(first, ...) local n = arg.n return first, n end",
         {"function v(first, ...)", "local n=arg.n"},
         {}},
        {"NamesBeforeTheirValues",
         "local a, b = \"x\", \"y\"\nresult = a .. b",
         {"local a, b=\"x\", \"y\""},
         {}},
        // The name is read before the values, the first operand of an and/or included.
        {"ValuesThatStartWithAndOr",
         "local g = b or c\nlocal h = (d and e) + 1, f or g\nx = g + h",
         {"local g=b or c", "local h="},
         {"local c=", "local e="}},
        // Names declared before their values, which read globals and fields of those names:
        // one statement, else the names would capture the reads.
        {"NamesTheirValuesReadAsGlobals",
         "local f, n = y, f:m()\nlocal g, s = k or a, s() and nil\nz = f .. n .. g .. s",
         {"local f, n=y, f:m()", "local g, s=k or a, s() and nil"},
         {}},
        // ... and fields of a name that only a nil the compiler adds gives its value.
        {"NamesOfNilsTheirValuesReadAsFields",
         "local value, a = set() or x.for.a\nlocal p, self = q.self\nz = value .. a .. p .. self",
         {"local value, a=set() or x.for.a", "local p, self=q.self"},
         {"local for", "local q"}},
        // A call's results fill all the names; its values read one of them as a global first,
        // which reuses that name's string: each local still takes its own slot.
        {"NamesOfACallsResultsOneReadAsAGlobal",
         "local g, e, k = e:len()\nlocal p, q = q.x()\nz = g .. e .. k .. p .. q",
         {"local g, e, k=e:len()", "local p, q=q.x()"},
         {"local g, g"}},
        // A local's reach ends with its block, which a do block or a repeat's body shows only by
        // its POP: a global of its name read after that keeps the local's name.
        {"LocalsOfBlocksNamedLikeGlobalsReadAfter",
         "do local h = 1 x = h end\nw = h\nrepeat local v, k = 1, 2 y = v + k until k.t",
         {"local h=1", "w=h", "local k=2", "until k.t"},
         {"local a", "local w"}},
        // A %name of a parent's global gives the name the parent's slot: a later local of that
        // name adds it again.
        {"LocalNamedLikeAGlobalUpvalueReadBefore",
         "f = function() repeat return %count until b.s local count end",
         {"return %count", "local count"},
         {}},
        // A function among a local's values that names the local's name as a global lies
        // before the local's reach: the name stays.
        {"FunctionValueNamesItsLocalAsAGlobal",
         "local c = function() return c end, nil\nlocal d, e = 1, function() return e end\n"
         "x = c .. d .. e",
         {"local c=function()", "return c", "local d, e=1, function()", "return e"},
         {"local a"}},
        // A local named like a global that a nested function names, where that function lies
        // outside the local's block, keeps its name.
        {"GlobalOfANestedFunctionOutOfReach",
         "if x then local f = 1 y = f end\ng = function() return f end",
         {"local f=1", "return f"},
         {}},
        // A parameter of an earlier one's name takes no slot: it repeats a name of one never
        // read, which it hides (not the latest one when that one is read).
        {"ParametersOfOneName",
         "f = function(x, x) return x end\ng = function(a, b, a) return b + a end\n"
         "h = function(u, v, u, ...) return v, arg end",
         {"function f(x, x)", "function g(a, b, a)", "function h(u, v, u, ...)"},
         {}},
        // The slot after them holds the name of a %name the body reads, which no parameter
        // may take.
        {"ParametersOfOneNameBeforeAnUpvalue",
         "local c = 1\nf = function(a, a) return %c, a end",
         {"local c=1", "function f(a, a)", "return %c, a"},
         {}},
        {"MethodWithParametersOfOneName",
         "T = {}\nfunction T:m(x, x) return x end\nfunction T.s(self, y, y) return y end",
         {"function T:m(x, x)", "function T.s(self, y, y)"},
         {"T.m", "T:s"}},
        // A local whose name took no slot could reuse any of several strings; a nested
        // function reads it as a %name and holds that name among its strings, yet names a
        // local of its own with another of them.
        {"UpvalueNamedNotLikeTheReadersLocal",
         "y = c\nif k then local count = 1 end\nlocal c = 2\n"
         "f = function() local b, count return %c end",
         {"local count=1", "local c=2", "local b, count", "return %c"},
         {}},
        {"UpvalueNamedNotLikeTheReadersLocalWithAValue",
         "if k then local count = c end\nlocal c = 2\nf = function() local count = 1 return %c end",
         {"local count=c", "local c=2", "local count=1", "return %c"},
         {}},
        {"ReadAgainAfterANestedFunction",
         "local x = 1\nf = function(a) local x = a return x end\nx = x + 1\ny = x",
         {"local x=1", "function f(a)", "local x=a", "x=x + 1"},
         {}},
    };
}

class Names : public ::testing::TestWithParam<NamedCase> {};

TEST_P(Names, ComeBackFromTheConstants) {
    const NamedCase& row = GetParam();
    const std::string chunk = compile(row.source);
    const ChunkConstants constants(chunk);
    const std::string lua = DumpToLuaText(listChunk(chunk), {}, &constants.tables());
    for (const std::string& shown : row.shows) {
        EXPECT_NE(lua.find(shown), std::string::npos) << shown << " in:\n" << lua;
    }
    for (const std::string& hidden : row.hides) {
        EXPECT_EQ(lua.find(hidden), std::string::npos) << hidden << " in:\n" << lua;
    }
    EXPECT_TRUE(compile(lua) == chunk) << "not the same bytes again:\n" << lua;
}

INSTANTIATE_TEST_SUITE_P(Chunks, Names, ::testing::ValuesIn(namedCases()),
                         [](const ::testing::TestParamInfo<NamedCase>& row) {
                             return row.param.name;
                         });

// Tables that are not the listed chunk's (another lister's addresses, a chunk changed since it
// was listed) are not used: the names are inferred as from the listing alone.
TEST(NamesFromConstants, TablesOfAnotherChunkAreNotUsed) {
    const std::string listed = compile("local count = 1\nfunction f(a) local b = a return b end");
    const std::string other = compile("local total = 2\nfunction g(p) local q = p return q end");
    const std::string listing = listChunk(listed);
    const ChunkConstants constants(other);
    ASSERT_FALSE(constants.empty());
    EXPECT_EQ(DumpToLuaText(listing, {}, &constants.tables()), DumpToLuaText(listing));
}

// A local named from the slots never takes the name of a %name its function reads in its
// reach: Lua 3.2 refuses a %name where a local of that name is in reach. A shrunk generated
// program whose inner function's second `k` took no slot, and whose next slot holds `arg`,
// which the %arg read after it added.
TEST(NamesFromConstants, NoLocalNamedLikeAnUpvalueReadInItsReach) {
    const std::string source = R"lua(if(g)then
g=function()%k[g]=functionend
end
get(function(k)end)()x=(k[for])or function()t{(0.1);h=({})}%g()return.5and arg and e[%g]end-functionend do
function t()arg{[arg]=((function(k)local k%arg[0.1]()end/[[\n"'i\n"'qdrc[[]]]]))}end
if set()then
repeat
h(y[ [[xi\n"'
enw\n"']]])until self
if nil then
y()if arg then
repeat
f(function()repeat
m(nil or function()end)until 98150
end)until(nil)end
end
end
end
end
)lua";
    const std::string chunk = compile(source);
    const ChunkConstants constants(chunk);
    const std::string lua = DumpToLuaText(listChunk(chunk), {}, &constants.tables());
    EXPECT_EQ(lua.find("local arg"), std::string::npos) << lua;
    EXPECT_NO_THROW(compile(lua)) << lua;
}

// A chunk file that cannot be read, or bytes that are no chunk, give no tables.
TEST(NamesFromConstants, NoTablesFromWhatIsNoChunk) {
    EXPECT_TRUE(ChunkConstants(std::string("not a chunk")).empty());
    EXPECT_TRUE(ChunkConstants::FromFile("/nonexistent/names.wdl").empty());
    const std::string chunk = compile("local a = 1");
    EXPECT_TRUE(ChunkConstants(chunk.substr(0, chunk.size() / 2)).empty());
}

} // namespace
} // namespace wendle::test
