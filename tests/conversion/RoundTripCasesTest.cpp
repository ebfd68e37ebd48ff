// Small sources that once came back wrong: refused, not compiling, or compiling
// to other code. Each is compiled plain and with debug information, listed,
// decompiled, compiled again and listed again; the listings must agree
// (addresses aside, and for plain chunks the slots of constants, which the
// names of locals move and a plain chunk does not keep).
#include "compiler/Compiler.h"
#include "conversion/DumpToLua.h"
#include "lister/Lister.h"
#include "lister/ListingOutput.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <string_view>

namespace wendle::test {
namespace {

std::string listChunk(const std::string& chunk) {
    std::string listing;
    ListingOutput out([&listing](std::string_view text) { listing += text; });
    listChunks(chunk, "@case.wdl", out);
    out.flush();
    return listing;
}

std::string masked(const std::string& listing) {
    return std::regex_replace(listing, std::regex("0x[0-9a-fA-F]+"), "0x?");
}

// "   12  0B03      PUSHCONSTANT    3\t; "x"" keeps the opcode and what it names; a CLOSURE
// keeps its count of upvalues too.
std::string withoutSlots(const std::string& listing) {
    static const std::regex slot(
        R"(^( *\d+  )[0-9A-F]+( +[A-Z]+ +)\d+((?: \d+)?\t; (?:".*|-?\d.*|function.*))$)",
        std::regex::multiline);
    return std::regex_replace(listing, slot, "$1??$2?$3");
}

struct Case {
    const char* name;
    const char* source;
    bool debugToo = true; // compiled with -d as well
};

// A Lua 3.2 compiler made each of these; no decompiled text may change what
// a name means, how many results a call gives, or how many upvalues a
// closure keeps.
const Case kCases[] = {
    // A local (not a parameter) right of and/or with none left of it.
    {"LocalRightOfOr", "local a\nx = b or a\n"},
    {"LocalRightOfAnd", "local a, b = 1\nif c and b then x = c and a end\n"},
    // A do block with a return, and statements after it in a repeat loop.
    {"ReturnInDoInRepeat", "f = function() repeat do return d.e end g() until h end\n"},
    {"ReturnInDoBeforeUntilCall", "function f(a) repeat do return end g(a) until h(a) end\n"},
    // A do block in a repeat loop, a statement after it: the block stays.
    {"DoBlockBeforeCallInRepeat", "local a = 1\nrepeat do local a = 2 end print(a) until 1\n"},
    // A POP after a call for one value closes a do block: no value list.
    {"DoBlockOfOneCall", "local a = 1\ndo local c = d() end\n"},
    {"SurplusValuesBesideDoBlock",
     "a, b = 1, f(), 2\nlocal x = 1\ndo local y = f(3) end\nx, y = 1, f(), g()\n"},
    // A later value naming an earlier local of the same statement.
    {"ValueNamesEarlierLocalOfItsStatement", "a = 5\nlocal a, b, c = \"x\", 1, a\nprint(c)\n"},
    // A later value reading a global by %name that an earlier local of the
    // statement is named after: written apart, the %name would name the local.
    {"UpvalueOfGlobalNamedAsEarlierLocal", "f = function(count) local e, d = count, %e > d end\n"},
    // A later value's function that names an earlier local's name as a
    // global, in its body or in a function inside it, as a %name or as the
    // first key of a record part: written apart, the local would be active
    // there, which Lua 3.2 refuses (or, for the %name, reads the local).
    {"FunctionReadsGlobalNamedAsEarlierLocal", "local t, f = 1, function() return t end\n"},
    {"InnerFunctionSetsGlobalNamedAsEarlierLocal",
     "local t, f = 1, function() return function() t = 2 end end\n"},
    {"FunctionRecordKeyNamedAsEarlierLocal", "local t, f = 1, function() return { t = 1 } end\n"},
    {"FunctionUpvalueOfGlobalNamedAsEarlierLocal", "local t, f = 1, function() return %t end\n"},
    // ... and the same names inside a constructor among the later values.
    {"ConstructorNamesEarlierLocal", "local h, t = 1, { h }\n"},
    {"FunctionInConstructorNamesEarlierLocal", "local h, t = 1, { function() return h end }\n"},
    // A block's POP declares such a statement; a return after the block
    // takes none of its values.
    {"BlockEndsJoinedLocalsBeforeReturn",
     "do local k, p = a, function() return k end end\nreturn\n"},
    // Two upvalues of one global: one statement keeps both.
    {"TwoUpvaluesOfOneGlobal", "function g() local e, f = %h, %h end\n"},
    // ... and where a call or a return takes the second one, the call or the
    // return values are no values of a local statement before them.
    {"TwoUpvaluesOfOneGlobalInCalls", "f = function()\nlocal c = a\ng(%b, c)(%b)\nend\n"},
    {"TwoUpvaluesOfOneGlobalReturned", "f = function()\nlocal c = a\nreturn %b, c, %b\nend\n"},
    {"TwoUpvaluesOfOneGlobalInTailCall", "f = function()\nlocal c = a\nreturn g(%b, c, %b)\nend\n"},
    // A %name of a local of the main function, which has no locals
    // information, in a function whose own local is named as the slots would
    // name the main function's: the main function's local takes another name.
    {"UpvalueOfSlotNamedLocalBesideItsNamedLocal",
     "$debug\nx = f s(h) local f\nx = function() local h return %f end\n"},
    // A function statement whose slots could show a method: a function inside
    // it reads the global `self`, which a method's first parameter would hide.
    {"FunctionStatementWhoseInnerFunctionReadsGlobalSelf",
     "function n.m(g, s) return g, function() return self end end\n"},
    // A name from the slots that a %name of the same function uses.
    {"ParameterNamedAsItsUpvalue",
     "show = function(text) return %count end\nfunction reset() count = %count end\n"},
    // A parameter with a generated name whose nested function's strings name
    // it: never a name of a local the nested function has, nor one of a
    // local of the grandparent that the parameter's function reads as %name.
    {"UpvalueNamedNotAsOwnParameter",
     "k(function(g)g = function(k, k, n)k[%g.k:add()] = k end\nend)"},
    {"UpvalueNamedNotAsParentsUpvalue",
     "value.h.base(c < h)({}, v)local c if ((nil)) and function(count)p.a(%c.b)for.e.s.for = "
     "function()b.count \"\"repeat\ne.v = 1e-5if ((p.b) ) then\nelseif (%count)then\nend; until { "
     "s}end\nend or ({ }) then\nend"},
    // A name from the slots that a nested function reads as a global, or
    // writes as the first key of a record part (looked up as a variable).
    {"LocalNamedAsGlobalOfNestedFunction",
     "local first, second = base - 1\ncall(function() use(base, 1) end)\n"},
    {"LocalNamedAsRecordKeyOfNestedFunction", "local a, d = b\nfunction f() return {b = 1} end\n"},
    {"LocalNamedAsKeyAfterListPart", "local a, d = b\nfunction f() return {1; b = 1} end\n"},
    // A constructor over lines that ends a block: the line before the POP is
    // its "}"'s, and a do block's "end" may be the chunk's last line.
    {"ConstructorOverLinesEndsRepeat", "repeat local j = {\nh = x\n} until t\n"},
    {"ConstructorOverLinesBeforeUntilLine", "repeat local j = {\nh = x\n}\nuntil t\n"},
    {"ConstructorsOverLinesEndBlocks",
     "while c do local j = {\nh = x\n} end\nif c then local j = {\n1, 2\n}\nelse local k = {\nh = "
     "x,\n} end\nfunction f() local t = {\na = 1\n}\nend\ndo local a, b = {\n1}, {\n2\n}\nend\n"},
    {"DoBlockEndsChunk", "do local a = 1\nend\n"},
    // Line information switched on by $debug before the first statement:
    // the pragma comes back on the free first line.
    {"DebugPragmaBeforeFirstStatement", "$debug\nlocal a = 1\nprint(a)\n"},
    {"DebugPragmaBeforeFunction", "$debug\nfunction f(a) return a end\n"},
    {"DebugPragmaOnAndOff", "\n\n$debug\nlocal x = 1\n$nodebug\ny = 2\n"},
    // Two chunks in one file: the first one's locals never reach the second,
    // and a first chunk may end in return. A chunk line in a string or a
    // comment starts no chunk.
    {"TwoChunks", "local x = 1\nprint(x)\nreturn x\n--$chunk @b.lua\nx = 2\nprint(x)\n"},
    {"ThreeChunksOneEmpty", "local a = f()\n--$chunk\n--$chunk @c.lua\nlocal b = a\n"},
    {"ChunkLineInStrings", "a = [[\n--$chunk\n]]\nb = \"x\\\n--$chunk\"\n-- --$chunk\nc = 1\n"},
    // Found by the generator: locals a POP ends are a statement of their
    // own, and nils that fill up names are never surplus values.
    {"DoBlockOfOneNilLocalInFunction", "x = function(value)do\nlocal n\nend\nend\n"},
    {"DoBlockOfNilLocalsAfterValue", "local x = t\ndo\nlocal g, self\nend\n"},
    {"DoBlockAfterNilLocals", "local g, w, c do\nlocal g\nend\n"},
    {"NilLocalsAfterSurplusValue", "local d = count, nil local x, g\n"},
    {"NilLocalsAfterCall", "t()local f = for1, self, s, c\nlocal t, g\n"},
    // Nils that fill up names end their statement: a call after them is a
    // statement, and the next PUSHNIL's nils are another local statement.
    // A call for two results ends its value list too.
    {"CallAfterNilLocalsInDoBlock", "do\nlocal g, h; arg[[lizlvm]]end\n"},
    {"NilLocalStatements", "local a, b\nlocal c, d\nlocal e = 1 local f, g\n"},
    {"NilLocalInDoBlockAfterCallForTwo", "local w, base = e ()do\nlocal d\nend set()\n"},
    {"CallsAfterLocalsInBlocks",
     "if a then\ndo\nlocal base, print = self.count.e()a.g{}end\nend\nrepeat\nlocal g, s, y = "
     "1, base()len()until base\nlocal value do\nlocal e = for, \"g\", k()set()end\n"},
    // A call statement after a local statement whose surplus value a POP
    // dropped is no value of it.
    {"CallAfterTrimmedLocalsInRepeat", "repeat\nlocal y = { }, n, n:call()n() g() until nil\n"},
    // A local named from the slots that a nested function reads as a global.
    {"SlotNameReadByNestedFunction", "if t then\nt = y or 13local t function e()arg{ y}end; end\n"},
    // An empty do block whose "end" is the chunk's last line; text laid out
    // after it was once written twice.
    {"EmptyDoBlockEndsChunk", "do\nend\n"},
    {"EmptyDoBlockAfterStatement", "x = 1\ndo\nend\n"},
    // ... and as a nested function's first statement: it stays in the body.
    {"EmptyDoBlockFirstInFunction", "x = 1\nfunction f()\ndo\nend\nend\n"},
    {"EmptyDoBlockFirstInMethodValue", "t.len = function(self, h)\ndo\nend\nend\n"},
    // A do block whose last statement is a return, its "end" on a line of
    // its own: the "do" goes before the return, never a "do end" after it.
    {"ReturnEndsDoBlock", "do\nreturn (nil )\nend\n"},
    {"ReturnEndsNestedDoBlocks", "x = 1\ndo\ndo\nreturn x\nend\nend\n"},
    {"ReturnEndsDoBlockInFunction",
     "if (v) then\nfunction b()do\nreturn nil\nend\nend; return (4 ), { }end\n"},
    {"BareReturnEndsDoBlock", "do\nif self then\nend; return;\nend\n"},
    // ... also where a jump over the else part follows the "end".
    {"ReturnEndsDoBlockInThenPart", "if a then\ndo return 1\nend\nelse\nb()\nend\n"},
    {"EmptyDoBlockEndsThenPart",
     "if a then\nx=1\ndo\nend\nelse\nb()\nend\nif a then\nx=1\ndo\nend\nelseif c then\nb()\nend\n"},
    // A bare return followed by its block's end on another line.
    {"BareReturnEndsBlocks",
     "if a then\nreturn;\nend\nwhile a do\nreturn;\nend\nfunction f()\nreturn;\nend\n"
     "if a then\nreturn;\nelseif b then\nreturn;\nelse return\nend\nrepeat\nreturn;\nuntil a\n"},
    {"ConstructorOverLinesInUntil", "repeat\nc= self; until (value) and {\n}\nxcount()\n"},
    {"ConstructorOverLinesInElseif",
     "if nil then\nelseif { } .. ({\n}) then\nelseif x then\nend\n"},
    {"FunctionInConstructorInCondition",
     "if count or { function()\nend } then\nif nil then\nv.c()end\nend\n"},
    {"EmptyConstructorOverLinesAsArgument", "s = n{\n}\n"},
    {"EmptyConstructorOverLinesRightOfAnd", "k = 14 and {\n}\n"},
    // With locals information the slots show a local statement's names came
    // before its first value: the values stay one statement.
    {"LocalStatementOfTwoValues", "local k, h = g, (16)\n"},
    {"LocalStatementAfterLocals", "local x = 1\nlocal k, h, j = g, 16\nlocal m = k\n"},
    {"LocalStatementOfTwoCalls", "local y, count = v.value:m{ }, 45107\n"},
    // ... counting the constants of a while loop's test, which the code puts
    // after the body, and the names of locals whose blocks have closed.
    {"LocalStatementsInWhileLoop", "while x do\nlocal d = c.f() local a = (t.t(nil , d))end\n"},
    {"LocalStatementAfterClosedBlock", "if b then local s end local p = set() y(p)\n"},
    // A name the code showed before as a global took no slot of its own.
    {"LocalStatementNamedAsGlobalBefore", "e = 1\nlocal e, p = t, 2\n"},
    // A while loop's test over lines: a line starts right after an and/or
    // jump.
    {"WhileTestLineAfterOr", "while f or\nnil do\nend\n"},
    {"WhileTestFunctionBeforeOr", "while a and function()\nend or nil do\nend\n"},
    // ... also where the code shows an earlier local's name as a string (a
    // field, a global read before it was declared), and in a while loop,
    // whose test the code puts after its body.
    {"LocalStatementAfterLocalNamedAsField", "local y = t.y\nlocal c, n = d, 1E+5\n"},
    {"LocalStatementAfterLocalNamedAsGlobal", "x = y\nlocal y = 1\nlocal c, n = d, 1E+5\n"},
    {"LocalStatementInWhileBody", "while e.y do\nlocal y = 1\nlocal c, n = d, 1E+5\nend\n"},
    // ... where nils follow its value, and where a %name read before took a slot.
    {"LocalStatementOfValueAndNils", "local k, c, k, w = y.k, nil\n"},
    {"LocalStatementAfterUpvalue", "function g() if %x then local t, k = 78586 end end\n"},
    // A vararg function's `arg` takes a slot only where the body names it,
    // not where a nested function's %arg reads it.
    {"LocalStatementInVarargFunction", "f = function(n, ...) local h, s, c = nil, x ~= y end\n"},
    {"LocalStatementAfterArgNamed", "f = function(...) local a = arg local h, s = t.x, 1 end\n"},
    {"LocalStatementAfterUpvalueArg",
     "f = function(...) local g = function() return %arg end local h, s = t.x, 1 end\n"},
    // ... and every slot its values show counts: a value may read a global of
    // one of the statement's own names, which reuses the name's slot.
    {"LocalStatementReadsGlobalOfItsName", "local e, c, y = c(.5), s\n"},
    {"LocalStatementReadsGlobalOfLaterLocal", "local f, h = self, get\nlocal self\n"},
    // A constructor among the values that reads the outer local a new name
    // hides keeps the statement together, and the slots of the values after
    // it still count.
    {"LocalStatementConstructorReadsOuterName",
     "local v\ndo\nlocal v, f, a = v, { b, v.x }, s end\n"},
    {"LocalStatementRecordReadsOuterName",
     "local self = (nil), a\nlocal self, s = a, { n = (count), [self] = self }\n"},
    // ... also where a POP ends the block right after them, and a return
    // follows.
    {"LocalStatementEndsBlockBeforeReturn", "do\nlocal k, p = a:set(), a end\nreturn\n"},
    {"LocalStatementEndsBlockInFunction",
     "function nf(a, d) do\nlocal k, print = a:set(), nil, a end\nreturn end\n"},
    // Nils after a value are a statement of their own where the slots show
    // their names came after it.
    {"NilLocalsAfterValueStatement", "local v = t.x local w, u\n"},
    // A nested function that reads a local as %name holds its string: the
    // local's next read, or a new local of that name, takes a slot again.
    {"LocalReadAgainAfterUpvalue",
     "local v, f, w function s() return %f end\nlocal h = w[f:len()]\nlocal value\n"},
    // ... which a parameter of a nested function among the values does too.
    {"LocalReadAgainAfterNestedParameter",
     "function s.add(y) y = 10 local self, s = n(function(h, y) end) and y.f end\n"},
    {"LocalNamedAgainAfterUpvalue", "local print s.a() do\nfunction print() arg.g(%print) end\ndo\n"
                                    "local k, print = a:call(), call() end\nend\n"},
    // A method's `self` takes a slot only where the body names it, and a
    // function statement `t.f(self)` is no method: its `self` took slot 0.
    {"LocalStatementInMethod", "function p:get(value) local a, b = value.x, 1 end\n"},
    {"LocalStatementInMethodWithUpvalue",
     "function t:set(p) local f, n, h = %t, p:m() / count.count.e end\n"},
    {"MethodSetsSelfFirst", "function p:get(value) self = (n.self) end\n"},
    {"SelfParameterWrittenOut",
     "function t.set(self) e() end\nfunction t.get(self, b) len() end\n"},
    {"SelfParameterSetInBlock",
     "function t.set(self) local h = a.n\ndo\nself = 4, (h) end\nlocal e end\n"},
    // A surplus call value that reads its statement's local name as a global.
    {"SurplusCallReadsNameOfItsLocal", "local s = count, k[s]{ }\n"},
    // A function that sets the global `self` is no method: its parameter
    // named `self` would take the assignment.
    {"FunctionSetsGlobalSelf", "function d.get(a) self = a end\n"},
    // A repeat loop ends with a statement after a do block's return.
    {"ClassSevenSemicolon", "function f() repeat until done; %t.m = function() end end\n"},
    {"NestedDoBlocksEndChunk", "do\ndo\nwhile print do\nend\nend\nend\n"},
    // A bare return takes the line of the token after it: a ";" on its own
    // line, or the closing keyword on the next one.
    {"BareReturnThenUntilOnNextLine", "repeat\nreturn;\nuntil nil\n"},
    {"BareReturnThenElseifOnNextLine", "if nil then\nreturn;\nelseif a then\nend\n"},
    {"BareReturnsThenEndsOnNextLine",
     "do local a = 1 return;\nend\nif x then local b = 2 return;\nend\n"
     "function f() return;\nend\nwhile x do return;\nend\n"},
    {"BareReturnAfterLocalThenUntil", "repeat\nlocal a\nreturn\nuntil 7\n"},
    {"BareReturnThenElseBody", "if x then return\nelse\ny() end\n"},
    // At the main function's end the token after a bare return is the end
    // of the file, a line below the last.
    {"BareReturnEndsChunkInDoBlock", "do\nreturn\nend\n"},
    {"BareReturnEndsChunkAfterStatement", "x = 1 return;\n"},
    // A line no code followed before a while loop or a bare return is an
    // empty do block's "end".
    {"EmptyDoBlockBeforeWhile", "do\nend\nwhile y do\nend\n"},
    {"EmptyDoBlockBeforeBareReturn", "repeat\ndo\nend\nreturn\nuntil nil\n"},
    {"NestedEmptyDoBlocksBeforeUntilLine", "repeat\ndo\ndo\nend\nend\nuntil ((b))\n"},
    {"EmptyDoBlockThenCallBeforeUntil",
     "if 3.5 then\nrepeat\ndo\nend\nvalue ()until {}elseif { } <= v then\nend\n"},
    {"EmptyDoBlockOnlyStatementOfFunction", "count.e = function()do\nend\nend\n"},
    {"EmptyDoBlockAfterPendingLocalEndsChunk", "local n = .5 and { } and value.value\ndo\nend\n"},
    {"EmptyDoBlockBeforePopOfBlockLocals",
     "repeat\nlocal b = (self), ({ }), self\ndo\nend\nuntil nil\n"
     "if c then local a = 1\ndo\nend\nend\n"},
    // An if part's "end" makes its line after the part's JMP: a line at the
    // part's end is an empty do block's.
    {"EmptyDoBlockEndsThenPartWithSemicolon", "if 7 then\ndo\nend; end\n"},
    {"NestedEmptyDoBlocksEndThenPart", "repeat\nif v then\ndo\ndo\nend\nend\nend\nuntil print\n"},
    {"EmptyDoBlockEndsThenPartBeforeElse", "if c then\na()\ndo\nend\nelse\nb()\nend\n"},
    // Only a statement's first name records a line, here the second
    // target's table after a local whose value is still pending.
    {"IndexedTargetAfterPendingLocal", "local e\nx, m['wdm']= { }\n"},
    // The line before a call's CALL is its ")"'s, not an earlier
    // constructor's "}"; a table argument written without parentheses
    // records no line at its "{".
    {"ConstructorKeyLineBeforeLaterTarget", "local base call[{\n}], base.a= 34884, ({}), e\n"},
    // A do block's "end" line between its POP and the JMP that ends an if
    // part is the do block's, not the if's.
    {"DoBlockEndsIfPartOnItsOwnLine",
     "print.v.a.k = function()if ({ }) then\ndo\nlocal n = (9)\nend\nend\nend\n"},
    // After a nested function the parent's last line is not the line the
    // function ends on: a "}" or a value after it keeps its own line.
    {"ConstructorClosesAfterFunctionEntry", "add({function()\nend\n}, n)\n"},
    {"ConstructorWithFunctionRightOfAnd",
     "repeat\nn.base= {2147483647\n}, function()\nend and n\nuntil { }\n"},
    {"MinusValueAfterFunctionOfPendingLocal",
     "local d = k or function()e = nil\narg.f.a = nil end\nd = -d\n"},
    {"CallParenLineAfterConstructorArgument", "set({ }, function()\nend).base = h\n"},
    {"TableArgumentAfterLinesOfIndex", "get[function()\nend]{ }\n"},
    // A "(" on a line of its own records that line, then its operand's: the
    // text keeps a "(" there, closed after the operand's whole chain.
    {"ParenLineBeforeName", "x = a ..\n(\nb)\n"},
    {"ParenLineBeforeChain", "y = a ..\n(\nb.c(1):d())\n"},
    {"ParenLineBeforeArgument", "f(a,\n(\n\"s\"))\n"},
    {"ParenLineBeforeConstructor", "x = y and\n(\n{\n})\n"},
    {"ParenLineBeforeFirstKey", "if b then\nelseif {\n[(\n\"s\") ] = s, h = self.e} then\nend\n"},
    {"ParenLineBeforeFirstItem", "x = {\n(\n1), 2}\n"},
    {"ParenLinesNested", "z = 1 +\n(\n(\nw))\n"},
    {"ParenLineBeforeClosure", "local u = 1\nx = a ..\n(\nfunction() return %u end)\n"},
    // A "(" the decompiler adds goes on the line of the operand it opens: a
    // string over two lines records the second.
    {"AddedParenOnOperandLine", "n.value(function()\nend, 'b\\\npd' and h or print)\n"},
    // Two lines and no code between while a local waits on the stack: the
    // first is the next statement's own, or the end of a do block.
    {"NamesLineBeforeValueAfterLocal", "if a then\nlocal b\na,\nbase = {} end\n"},
    {"LocalLineAfterLocal", "if x then\nlocal k\nlocal c, s end\n"},
    {"DoEndBeforeFieldAssignment", "repeat\nlocal d; do\nend\nfor, d.base = d\nuntil 1\n"},
    {"DoEndBeforeCall", "if f then\nlocal d do\nend\ncount{} end\n"},
    {"DoEndBeforeIf", "if f then\nlocal d do\nend\nif d then end end\n"},
    {"DoEndBeforeReturn", "if f then\nlocal d do\nend\nreturn d end\n"},
    // A key that later Lua reserves, bare after the first key: it records no line.
    // A chunk compiled with -d whose first statement records no line: a
    // $nodebug came first.
    {"NoDebugBeforeFirstStatement", "$nodebug\ny = 6 local count\n"},
    {"NoDebugBeforeFirstBlock", "$nodebug\nx = 1 if y then\nlocal x = nil end\n"},
    // Lines pressed together after it never join the $nodebug's own line.
    {"NoDebugLineStaysApart", "$nodebug\nx = 1local y; m()function self.set()d {}end\n"},
    // A string argument without parentheses records no line, even after a
    // nested function's "end".
    {"StringArgumentAfterFunctionEnd", "get(k.arg[function()\nend]'gd')\n"},
    {"StringArgumentAfterFunctionEndInReturn",
     "function f() return k.arg[function()\nend]'gd', call end\n"},
    // No do block fits between "elseif" and its condition: two lines before
    // the condition are a "("'s and the condition's.
    {"ParenLineBeforeElseifCondition", "if a then\nelseif {} then\nelseif (\nb) then\nend\n"},
    // Two lines after a POP at a loop body's or else part's end: a do block
    // with locals ends there, then the enclosing block.
    {"DoBlockWithLocalEndsLoopBody", "while d do\ndo\nlocal x = 1\nend\nend\n"},
    {"DoBlockWithLocalEndsElsePart", "if a then b() else\ndo\nlocal x = 1\nend\nend\n"},
    {"DoBlockWithFunctionEndsLoopBody",
     "if {} then\nwhile d do\ndo\nlocal x s() function s.set()\nend; end\nend\nend\n"},
    // A nil that fills up a missing value after a nested function's "end"
    // stays unwritten: written there it would record that line.
    {"FillNilAfterFunctionEnd", "if a then\na, f = value() or function()\nend\nend\n"},
    {"FillNilOfLocalAfterFunctionEnd",
     "x = function() local y, s = function()\nreturn 1\nend\nend\n"},
    // The "}" of a local's constructor on the line of a while loop, which
    // records none before its jump.
    {"ConstructorCloseBeforeWhile", "repeat\nlocal w = {\n} while value do\nend\nuntil b\n"},
    // An empty do block after a local, then the function's end.
    {"DoEndBeforeFunctionEnd", "x = function() local t\ndo\nend\nend\n"},
    // $debug above a first statement that records no line of its own.
    {"DebugAboveRepeat", "$debug\nrepeat\nuntil h\n"},
    {"DebugAboveRepeatOfFunction", "$debug\nrepeat\nuntil function()end\n"},
    {"LaterReservedWordKey", "n{ count = (function()\nend), for = 'b\\\npd'}\n"},
    // A %name read again after strings of its function: the same local as its first read.
    {"UpvalueReadAgainAfterStrings", "function f(b) g(function() %b{ z = s } %b:get() end) end\n"},
    // A local whose name a %name showed, yet an earlier value's function reads the global:
    // the %name follows whatever name the local takes.
    {"UpvalueOfLocalNamedLikeGlobalOfInitializer",
     "local c, s = function() return c end, g()\nd = function() return { arg = %c, c = 1 } end\n"},
    // A method whose %names took slots before its first constant: one upvalue of the
    // global read twice, as the parent's slots give only with `self` taking none.
    {"MethodWithUpvaluesBeforeFirstConstant",
     "function n:m(s) %arg(\"j\", %count, s.h) h = t, %count.count.e end\n"},
    // A local statement, then on its line an assignment whose stores take the entries above
    // the local: those are no values of the local statement, whatever the slots of its names
    // (first: "g" took a new slot after a nested function held it) or a %name read twice
    // (second) suggest.
    {"AssignmentAfterLocalAfterNestedFunctionHeldItsName",
     "x = e.g\nd.m = function() return h.g end\n"
     "local g = s.print function s:set() return %g end\ndo local h end\n"},
    {"AssignmentToTableOfValueWithTwiceReadUpvalue",
     "function f(self, d, s)\nlocal v = v(%print)\nb, t[{ %for }].b, v.x = %arg, 1, %for\nend\n"},
    // A call over lines as a surplus value of a local statement: the local comes into reach
    // on the line the call ends on, so a read on that line does not name it.
    {"SurplusCallOverLinesInLocalStatement", "local e = nil, f(function()\nend) y = e\n"},
    // Missing values after the last, then a call whose function the code ahead takes as an
    // operand: that call is no value of the local statement, and the names stay filled by the
    // one PUSHNIL, unwritten.
    {"MissingValuesBeforeCallOfGlobalNamedAsLocal",
     "a = s if function() s = y\nend then\n"
     "local count, s, d = 1e-5 value.value[count]() elseif 4 then\nlocal base end\n"},
};

class RoundTripCase : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(RoundTripCase, CompilesBackToTheSameCode) {
    const auto& [row, debug] = GetParam();
    if (debug && !row.debugToo) {
        GTEST_SKIP() << "a plain case only";
    }
    CompileOptions options;
    options.debug = debug;
    const std::string chunk = CompileChunk(row.source, "@case.lua", options);
    const std::string listing = listChunk(chunk);
    std::string lua;
    try {
        lua = DumpToLuaText(listing);
    } catch (const std::exception& error) {
        FAIL() << "refused: " << error.what();
    }
    std::string again;
    try {
        again = CompileChunk(lua, "@case.lua", options);
    } catch (const CompileError& error) {
        FAIL() << "the decompiled source does not compile: " << error.what() << "\n" << lua;
    }
    std::string want = masked(listing);
    std::string got = masked(listChunk(again));
    if (!debug) {
        want = withoutSlots(want);
        got = withoutSlots(got);
    }
    EXPECT_EQ(want, got) << "decompiled:\n" << lua;
}

INSTANTIATE_TEST_SUITE_P(Sources, RoundTripCase,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Case, bool>>& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) ? "_d" : "");
                         });

} // namespace
} // namespace wendle::test
