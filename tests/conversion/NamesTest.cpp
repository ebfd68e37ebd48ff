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
        // The second name's nil is a value of the first statement when an assignment takes
        // it as a local: the slots hold both names before the value.
        {"LaterNameSetByAnAssignment",
         "local count, c = a c, v = nil",
         {"local count, c=a"},
         {"local a"}},
        // The first name repeats one the table holds and takes no slot; the second's slot
        // comes before the values, the last of which reads the global of that name.
        {"RepeatedNameBeforeANewOne",
         "k = d[g] local g, s = (16) ~= {} and f.s, s",
         {"local g, s=16 ~= {} and f.s, s"},
         {"local f"}},
        // A function among the local's own values names the global: the local's reach
        // begins after them, on whatever line the function ends.
        {"GlobalOfAFunctionAmongTheValues",
         "do local print = n({h}, \"mog\"), function() print = nil end, a end",
         {"local print=n("},
         {}},
        // The string of the global a closure's %name reads took its slot where the code
        // pushed that global: the closure's function was compiled first and held it.
        {"StringOfAnUpvaluePushIsNoName",
         "c = v do local c = function() %a() end, s end",
         {"%a()"},
         {"local a"}},
        // A local that repeats a string of its table has its name in the table of the
        // function that reads it as a %name: there the name took a slot of its own.
        {"RepeatedNameReadAsAnUpvalue",
         "do base {} local base, x = {} function get() repeat until %x end end",
         {"until %x"},
         {"%base"}},
        // A string the code names after the declaration may be that code's own: the nested
        // function's %name tells the local's name (a field "a" here).
        {"FieldStringIsNoNameOfAnUpvalue",
         "v.for, f = 89877, s\nlocal for for.a = function() %for:set() end",
         {"local for", "%for:set()"},
         {"local a"}},
        {"ReadAgainAfterANestedFunction",
         "local x = 1\nf = function(a) local x = a return x end\nx = x + 1\ny = x",
         {"local x=1", "function f(a)", "local x=a", "x=x + 1"},
         {}},
        // A name declared again, whose string a nested function then names: a later read of
        // the local adds it anew, which the table shows. The name must be the one whose reads
        // give those slots (and not one whose reads would add slots the table lacks).
        {"ReusedNameReadAfterANestedFunctionNamesIt",
         "x = arg\ny = count\nlocal arg\nf = function(base, c, ...) arg = self end\n"
         "z = h and arg",
         {"local arg=nil", "z=h and arg"},
         {"local count"}},
        {"ReusedNameNotReadAnewAfterANestedFunction",
         "m() b.k()\nlocal b = y\nfunction base() self.c.y = nil end\ng()\nwhile b do end",
         {"=y function base()"},
         {"local y=y"}},
        {"LocalWithoutValueBeforeAFieldOfItsOwnName",
         "b({ count = h })\ny = 6\nlocal count\ncount.a()\nx = function(count) end\n"
         "z = count > y.a",
         {"local count=nil", "count.a()", "z=count > y.a"},
         {"local a="}},
        // The one string a local without a slot of its own could repeat is `self`, in a function
        // that is no method.
        {"SelfDeclaredAgainOutsideAMethod",
         "self()\nlocal self, s = {}\nk()\nif self then end",
         {"local self=nil"},
         {"local a="}},
        // The string after the repeated name is a later local's, which a global of its name
        // read in the first one's reach shows.
        {"ReusedNameBeforeALaterLocalsString",
         "v(s)\nlocal s\ndo\nlocal a\nc = function() return %a end\nend\nrepeat s() until a",
         {"local s=nil", "s()", "until a"},
         {"local b"}},
        // The string after a parameter's name declared again is a %name's, read in the local's
        // reach: no local takes it.
        {"ReusedParameterNameBeforeAnUpvalueString",
         "local x = 1\nf = function(k) local k = %x\nlocal z = k + %x return z end",
         {"function f(k)", "local k=%x", "local z=k + %x"},
         {}},
        // An assignment's target is read before its value, here a function reading it as %name.
        {"ReusedNameSetToAFunctionReadingIt",
         "arg = count g = y\nlocal count\ncount = function() return %count end\n"
         "function n(count) end\nh(count)",
         {"local count=nil", "count=function() return %count end", "h(count)"},
         {"local y"}},
        // The string after the reused name is a global's that a nested function reads as
        // %name: that read added it, having named it in its own table first.
        {"ReusedNameBeforeAGlobalUpvalue",
         "if d then\ng(value)[y] = 1\nlocal value = function() return %v.s() end\nend",
         {"return %v.s()"},
         {"local v="}},
        {"ReusedNameANestedFunctionReadsAsUpvalue",
         "g = n\nlocal n = \"w\"\nf = function() local n, f = %n.s end",
         {"local n=\"w\"", "%n.s"},
         {}},
        // The latest string is a global a function made in the local's reach reads: a local of
        // that name would be refused there, so the local repeats the string before it.
        // The guess repeats a string the nested function holds too, yet the slot where the
        // %name is first read holds a string no instruction there names: the local's name.
        {"RepeatedNameShownByTheUpvalueSlot",
         "f = g\nlocal g f.s = function() base = x.for return %g end",
         {"local g=nil", "return %g"},
         {"local s"}},
        {"RepeatedNameNotAGlobalOfANestedFunction",
         "x = c or b\nlocal c\ng = function() k(b) end",
         {"local c=nil", "k(b)"},
         {"local a", "local b"}},
        // `arg` of a function of `...` takes no slot where it is declared: a read of it adds the
        // string, after the name of a global the statement sets and after the names of a local
        // statement, whose values it is among. The next local's string follows it.
        {"VarargsArgReadBeforeALocal",
         "function b(...) y = arg local v = d end\n"
         "function c(...) local y = arg local v, w = d, e end\n"
         "function e(...) local y = arg or k local v = d end",
         {"y=arg local v=d", "local y=arg local v, w=d, e", "local y=arg or k", "local v=d"},
         {"local arg", "local y, "}},
        // The %c among the local's values settles the parent's `c` (a name declared again) as
        // it is first read, before the local is named: the slot the read of %value took there
        // comes after the local's name.
        {"UpvalueAmongTheValuesSettledBeforeTheLocal",
         "get.self = c local c c(function() if 9 then local a = {{ [base] = %value, self = k};"
         "[(%c)] = \"x\"} .. { } end end)",
         {"local a={", "[%c]=\"x\""},
         {"local self"}},
        // A call for no result after the values reads as a global a name whose string lies
        // before their constants: a name of the statement, the call its surplus value. On its
        // own after the statement the call would read the local.
        {"SurplusCallReadsALocalsNameAsAGlobal",
         "g = function() local count = t local g, e = arg, 3, e() end\n"
         "h = function() local count = t local g = arg e() end",
         {"local g, e=arg, 3, e()", "local g=arg", "e()"},
         {"local g, t", "local g=arg, e()"}},
        {"RepeatedNameNotAGlobalOfADeeperFunction",
         "x = c or b\nlocal c\ng = function() return function() k(b) end end",
         {"local c=nil", "k(b)"},
         {"local a", "local b"}},
        // Nils whose names come after the value's constant are a statement of their own.
        {"NilsAfterTheValuesConstantStandApart",
         "local y = 909.5 local d, e\nlocal s = \"x\" local w, c",
         {"local y=909.5", "local d, e", "local s=\"x\"", "local w, c"},
         {"local y, ", "local s, "}},
        // ... but not where the names before the constant were all of them, one repeated.
        {"NilsAfterARepeatedNameStayWithTheValue",
         "local k, f, k = -n\nprint(k, f)",
         {"local k, f, k=- n"},
         {}},
        // `arg` read by the first value takes the slot after its local's name: the next value
        // is another statement's, whose names follow the first value's constant.
        {"ArgReadByTheValueIsNoName",
         "b = function(...) local y = arg or 909.5 local v, for = d end",
         {"local y=arg or 909.5", "local v, for=d"},
         {"local y, "}},
        // The first name is the global the first value reads, and the second value reads it
        // too: both values are the statement's, or the name would hide that global.
        {"NameOfTheGlobalBothValuesRead",
         "local f, h = f, (f-2)\nprint(f, h)",
         {"local f, h=f, f - 2"},
         {"local a"}},
        // A call for no result after the values reads as a global a name of the statement,
        // whose string precedes what the values name: a surplus value, read before the names.
        {"SurplusCallReadsTheFirstName",
         "local f, n = value, d, value.k(f)\nprint(f, n)",
         {"local f, n=value, d, value.k(f)"},
         {"local a"}},
        {"SurplusCallReadsTheFirstNameInABlock",
         "if value.b{} then\nlocal f, n = value, count, value.k([[loekv\naautk]], f-2) end",
         {"local f, n=value, count, value.k("},
         {"local b"}},
        // A local `self` repeats the string of the global read before it; the nested function
        // that reads it as %name holds the string `self` no instruction there names.
        {"SelfShownByTheUpvalueSlot",
         "repeat\nrepeat\nuntil { } + self\nuntil c or e local self self = function()%self.c() end",
         {"local self=nil", "%self.c()"},
         {"local c"}},
        // The string a %name read reuses lies among the names, one after it: all are the
        // statement's.
        {"UpvalueReadBetweenTheNames",
         "local n = 1\nf = function() local a, k, n, f = %n.s, t, 14, not 'p' end",
         {"local a, k, n, f=%n.s, t, 14, not \"p\""},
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

// With line information every local's name is in the chunk, but not where one local statement
// ends and the next begins: `local a, b = x, y` and `local a = x local b = y` make the same
// code. Lua 3.2 reads a statement's names before its values, so a name that adds a string
// (one a nested function held takes a slot again) lies before the values' constants, and
// after them once it has a statement of its own; the decompiled source must keep each.
TEST(NamesFromConstants, LocalStatementsWithLineInformationComeBackWhole) {
    const char* const sources[] = {
        // Joined: the later name's string, or the slot it reuses, lies before the values'.
        "h = e(t, function() k(h) end)\nif d then\nlocal for, h = \"sz'\" elseif y then end\n",
        "d()\nlocal c, d = function() return c, d end, a\nlocal b = a\n",
        "do\nlocal count count = function()while %count do\nend\nend\nif count then\n"
        "g = count.count{ }local d, y = function()k = %count.base.s.e end, (('u9 '))end\nend\n",
        "do\nc.count = nil function arg()repeat\nrepeat\ny{ bend/ %h }until { { k = 10; "
        "count.h}}until self end\nrepeat\nif for then\nf, w = \"\\\n'm\"local h, hw = "
        "w[f:set()]end\nuntil \"c\" end print{ }",
        // Apart: the later name's string lies after the values' constants ...
        "local y = ((3.3333333333333333 ))function n()f(%y)end repeatuntil (y)local e = self\n"
        "local a repeat\ne= nil until (for)\n",
        // ... or the same name declared again reuses its string either way, and so does a
        // value that names it (`n(...)` shows the slot the name took).
        "local h = ''\nlocal h\n",
        "b = function()\nlocal a, k, n, f = %b.s[(16)], n(s.arg(self, 13)).value, 7, base > "
        "\"pw\"\nend\n",
        // No local statement: an assignment's surplus value, an and/or's operand.
        "if nil then\nif b() then\nif 8 then\nfunction e.add()a = t.d; end; f = for; do\n"
        "repeat\ndo\nx = function()repeat\nrepeat\nlocal k = print{ } t = n , k get()local "
        "value = t until \"ksf\\\nlmz\"until 'rd\\fr\\123u'end, for end print = print; until "
        "\"l\\'y\\vh \" end end\nend end",
        "local f= s local d = for and { t = (\"3 en\"), print = n, [{ }] = nil or f }",
        "local d = g.s() d = self ^ f, n or d local x = h() or a ^ nil or 256, nil",
    };
    CompileOptions options;
    options.debug = true;
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        const std::string chunk = CompileChunk(source, "@names.lua", options);
        const ChunkConstants constants(chunk);
        std::string lua;
        try {
            lua = DumpToLuaText(listChunk(chunk), {}, &constants.tables());
        } catch (const std::exception& error) {
            FAIL() << "refused: " << error.what();
        }
        std::string again;
        try {
            again = CompileChunk(lua, "@names.lua", options);
        } catch (const CompileError& error) {
            FAIL() << "the decompiled text does not compile: " << error.what() << "\n" << lua;
        }
        EXPECT_TRUE(again == chunk) << "not the same bytes again:\n" << lua;
    }
}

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

// A local whose name from the slots is dropped (a nested function that names it as a record
// key would read it as a variable) takes a generated name past all the others: never the name
// of a parameter of a function that reads the local as a %name. Here `a` ... `o` are taken,
// the next is `p`, and the function reading %t has a parameter `p` of its own.
TEST(NamesFromConstants, DroppedNameIsNoParameterOfAFunctionReadingIt) {
    const std::string source = "y = {a, c, e, h, i, j, k, l, m, n, o}\n"
                               "x = t\n"
                               "local t = d\n"
                               "f(function(p) %t.s = p end)\n"
                               "g = function()\n"
                               "local k, t = 1, 2\n"
                               "b = { t = k }\n"
                               "end\n";
    const std::string chunk = compile(source);
    const ChunkConstants constants(chunk);
    const std::string lua = DumpToLuaText(listChunk(chunk), {}, &constants.tables());
    EXPECT_NE(lua.find("function(p)"), std::string::npos) << lua;
    EXPECT_EQ(lua.find("%p"), std::string::npos) << lua;
    EXPECT_NO_THROW(compile(lua)) << lua;
}

// A function whose locals take generated names never gives one the name of a local of its
// parent that it reads as a %name: Lua 3.2 refuses the %name where a local of that name is
// in reach. A shrunk generated program whose function reads a parent's local named from the
// slots as %w, and whose own locals the generated names would have started at `w`.
TEST(NamesFromConstants, GeneratedNameIsNoUpvalueReadByItsFunction) {
    const std::string source = R"lua(local w
if nil then
while for do
if t[w]or 4294967296then self(.14159)while function()end do
end
base(function()for[nil]"k\
q"end,m(f.print'\232xfmk'or y or 77283,[[
gah\n"'jh\n"'s[[ic]]]])[h or 1e-5]:len())if({[[xrvlknm
n[[blr]]]]and function()if 2then
p=base print(t)do
end end end})then
if"pz\?c"or n:get(d){}and k[1E5]{}then
if value then
b=function()if{}then
repeat
return"\t\v\018h\
"or(x)~=1and(1e300==function(f)y(x[ [[q
fdzvjyase\n"'sjgglh[[e
hqh]]]]]())(functionend)n=y end)until count()end
end
end end
if k then
whileget{}do
if c then
return function()h("zzc8 t"and%k){[[vhgjc
[[[[
yvp[[]]]]]]]]}()end,(function()end-base'\t\1222\
l0')end
w{}[for(print)]:set(function(value,y)end or{count}or nots'\061gz"dpjfur\"\?\250gg s')local e,hnil end
end g=function()base[y[1or y].d:set(g,self,1)]=functionend
end value{nil,function()end;t=(8)}"eu"a=h:call({k[k](self,1e5)},g)function k()end end repeat
while(10)do
repeat
if w then
return x or nil or function(g,b)c.count{}(m{}{function(t)print=base((function()end),for.self){'u'or%c()}end and 1})end,s end repeatuntil()until k
end
until self and.79e308*""end
repeat
repeat
while"\fn\
vo "do
if y(w(),44247)then
if function()base=%w(k(),c,%x[a](%w)or 1e33)()(function()value=("'b\218b\ro")or%get(add(function()y((function()d=((0))and{}s.y[{}]{(36523)}end))end,('kosh\047b'))(self or h):call())(k[y]()and functionend)^function()end
end)end then
if[[fj
uchm[[wlffua]]]]then
end
end
end
end print.a("di5",wm(),2147483647)until notset{}()~=w~=909until(3333333333333333^y)-note
end
base=function()end,get(){b=(function(a,...)arg["l".."m\qe"]=print^y end);(print(count)),f}end
do
if{}then
h()[123456789012345678901234567890]=t^0if value[function()end].v then
if-nilor()and self()["\nz\nzj"or 10]or 1e33-get()then
if(4>s)then
function arg()self({"qt\159kz",%f;v=%for,count=e,[d]=73571}or s)end end
end
elseif{[k[w](e(4or'j'/self)())]={};"zqiy\t"}then
if{self=function(count,base,for)count=function(x)end end;((w)or self),n(y)}then
do
repeat
function count()b=function()return g<=function(e)k=k end
end
end
until-niladd(d)call(v)end--
end
end
h=function(value,v)arg=function()end end andvalue"q\241y\?4ff"repeat
function add()repeat g[function()end=="q\nzj"].print[k()]=({self.h}),[[ijukc[[h]]]]until 1e300end
while.1do
if x{}("eebsz\
")then
if{h=w,print=function()end and 80485}then
if function()local count,s,g=t[(nil)](call()[s]),niland(),base,count.n(x())%w:add()end or c then
end
end
end h=for
end
until((t))end
end
base=[[fnlhc\n"'vc]],w and n(function()d(print)(function()end,(c)-(for))end,{})[.5or nil]and arg,function()end
if function()while%t[f]do
end end then
if v then
while(e)do
repeat
if{}then
if nil then
value((4~=[[dg\n"'jvj\n"'larxjt
k[[o[[
v]]]]]]))end
call{}av[{f="l\"febvz"or x,[ [[cqoex
ycafed\n"'\n"'ilcmb]]]=v(n255)(76399,b)}](get())end
until 4294967296
end end
end
if hset(){}then
repeat
v[{}]=set({[self5]=[[dpkxybnt]]},"eb\010mtl"or h)until k({},nil)if(d)then
if self(e,function(value,c)end)then
return function()if{}then
end
end<=g{}elseif print()then
if nil and 10then
repeat
until(base)and function(g,x)end
do
d()[s]=base("'i\fj  ","ex2\
xk")end
if-8then
if(function(e,k,x)local f,s,h end)then f((function(base)end))(n16)if base"p"then
end g(ynil(arg["x"]<base15))m()for={}-324
end
local value function a()local value y=function(for,base)end,{print}or count.t()"3\"\058"and e()["\
s\033"or x or 256]:m()-%arg
end elseif[[
\n"'[[fzciyr]]"'uuln[[bx\n"'lyhg]]]] >= 37063 * 0.5 == s.h then
repeat
until t == n or f and 123456789012345678901234567890 .. f end;
end
return s(0 .. x) and 18 or "lq" or "k2b\249" or base or '' or 0 and e:set(s, print, nil).value(base), (a) .. 'o' / function(...)
end > { 10, h, y, }
elseif self.e and count or base then
self, base, s, base = base, t, value[(10)](d.t(4, h.t:get(255, t, g)(h, s, [[flkqa]]), h), c, not [[ud
[[]]]]), h(a > n - function(x)
end)
if w:len(123456789012345678901234567890, 15, g * s).b((0), h, s) or -print().e:set(a, v) or 1E+5 then
if nil and k:add(n) or c and -1455 or value(g, h) and t.k.b{ t = 2, [self] = k, g = 0.1, f = for } <= s / n - ('') and h and d * v and t and (nil and 13462 or n) then
while x[value](256) do
w = function(a, a)
if "ocnbvg\'" then
end; end
end; elseif 3.3333333333333333 or a(0, not k, base.e.c:m(s, w)) and 1 and function(d, for)
f = 11, not 4 == function(c, c, f)
end, for:len({ f = %x, print = arg[for.n:add{ }], [d:len(a):set() .. arg[t](){
}] = %n[x], base = not a and function(c, x, f)
end; function(value)
end - 2.2250738585072014e-308, d(nil):m(d, for)"\
v zs a" and 0.000001, {
} .. "u xozy", f, })
end and s or v[w]{ } or 1 + f or 11 then
end
repeat
if function(self)
end then
f = function(n)
arg["b"].h"p"; if 13 or "\a''\b" and 2 then
if 1e-5 then
do
return 12, %value, y.arg[function(...)
if arg then
elseif nil * not '' == arg(for:m({
}):get(arg - print){
}){ c("\054e2\098", b, 2147483647)[123456789012345678901234567890]() }(not 7 or arg and 13 or %n, y{ %n, arg, arg, }[x], y / b >= 0.000001) then
end
end >= (46233)](n(n < %h, a and d, -nil))
end
end
end
end
y[(k) - nil .. e == { a = n, for = h.g.arg:len(nil, nil, nil), for = 1e300 or "gh'\"q"}](9007199254740993>(89231))if get(function()repeat
if(base)then
len(y[77893]({}))s((%base))do
e:call([[s
abj[[do]]]],(arg)*'q'^{},12or(arg)and nil){}end
end
until 1 end,f).t(""or c and function()if(count("m\\\v",v)[print]or%n[(b)]())then
end end and e'ik')then
end
end
until d.s(v'os\a\b'[[
\n"'nzb[[ji]]]]..314159^self)end
end
end
end)lua";
    const std::string chunk = compile(source);
    const ChunkConstants constants(chunk);
    const std::string lua = DumpToLuaText(listChunk(chunk), {}, &constants.tables());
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
