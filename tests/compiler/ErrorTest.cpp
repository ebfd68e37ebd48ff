// Sources the compiler refuses: the message in the Lua 3.2 compiler's words, the last token it
// read, and the line.

#include "compiler/Compiler.h"

#include <gtest/gtest.h>
#include <string>

namespace wendle {
namespace {

struct Refusal {
    const char* source;
    int line;
    const char* message;
};

// Each message ends in "; last token read: `...'", naming the token the compiler stopped on, with
// `<eof>' at the end of input. Several sources with the same fault name different lines, depending
// on whether the opening keyword sits on an earlier line.
const Refusal kRefusals[] = {
    // syntax
    {"x = = 1", 1, "<expression> expected; last token read: `='"},
    {"x = 1 +\n", 2, "<expression> expected; last token read: `<eof>'"},
    {"x 1", 1, "`=' expected; last token read: `1'"},
    {"if x then\ny = 1\n", 3, "`end' expected (to close `if' at line 1); last token read: `<eof>'"},
    {"if x then y = 1", 1, "`end' expected; last token read: `<eof>'"},
    {"while x do\n\n", 3, "`end' expected (to close `while' at line 1); last token read: `<eof>'"},
    {"repeat x = 1\n", 2,
     "`until' expected (to close `repeat' at line 1); last token read: `<eof>'"},
    {"f(1,\n2", 2, "`)' expected (to close `(' at line 1); last token read: `<eof>'"},
    {"x = {1, 2", 1, "`}' expected; last token read: `<eof>'"},
    {"if x y = 1 end", 1, "`then' expected; last token read: `y'"},
    {"local function f() end", 1, "<name> expected; last token read: `function'"},
    {"function f(a, 1) end", 1, "NAME or `...' expected; last token read: `1'"},
    {"function f(... , a) end", 1, "`)' expected; last token read: `,'"},
    {"a:b", 1, "function arguments expected; last token read: `<eof>'"},
    {"x = (f)()", 1, "unexpected token; last token read: `('"},
    {"\"a\" \"b\"", 1, "unexpected token; last token read: `\"a\"'"},
    {"f() = 1", 1, "unexpected token; last token read: `='"},
    {"x, f() = 1, 2", 1, "syntax error; last token read: `='"},
    {";", 1, "<eof> expected; last token read: `;'"},
    {"x = 1;;", 1, "<eof> expected; last token read: `;'"},
    {"return 1\nx = 2", 2, "<eof> expected; last token read: `x'"},
    {"function f() return 1 x = 2 end", 1, "`end' expected; last token read: `x'"},
    {"x = {1; 2}", 1, "invalid constructor syntax; last token read: `}'"},
    {"x = {a = 1; b = 2}", 1, "invalid constructor syntax; last token read: `}'"},
    {"x = {[1] = 1, 2}", 1, "NAME or `[' expected; last token read: `2'"},
    {"x = {x.y = 1}", 1, "unexpected token; last token read: `='"},
    {"x = {,}", 1, "<expression> expected; last token read: `,'"},
    {"function a() function b() end end", 1,
     "cannot nest this kind of function declaration; last token read: `function'"},
    // scopes
    {"%t = 1", 1, "cannot access upvalue in main; last token read: `='"},
    {"f = function(a) return %a end", 1,
     "cannot access an upvalue in current scope; last token read: `end'"},
    {"function f() local a; return function() return a end end", 1,
     "cannot access a variable in outer scope; last token read: `a'"},
    {"function f() local a; return function() return function() return %a end end end", 1,
     "cannot access a variable in outer scope; last token read: `a'"},
    // lexical
    {"x = \"abc\ny\"", 1, "unfinished string; last token read: `\"abc'"},
    {"x = [[abc\n", 2, "unfinished long string; last token read: `[[abc\\n'"},
    {"x = 1..2", 1,
     "ambiguous syntax (decimal point x string concatenation); last token read: `1..'"},
    {"x = 1e+", 1, "invalid numeric format; last token read: `1e+'"},
    {"x = 1e", 1, "invalid numeric format; last token read: `1e'"},
    {"x = \"\\300\"", 1, "escape sequence too large; last token read: `\"'"},
    {"x = \x01", 1, "invalid control char; last token read: `0x01'"},
    {"x = 1 ! 2", 1, "unexpected token; last token read: `!'"},
    // pragmas
    {"$foo\n", 1, "unknown pragma; last token read: `foo'"},
    {"x = 1\n$if 2\n$end", 2, "invalid $if condition; last token read: `2'"},
    {"$if x\n", 2, "input ends inside a $if; last token read: `<eof>'"},
    {"$else\n", 1, "unmatched $else; last token read: `$else'"},
    {"$if 1\n$else\n$else\n$end", 3, "unmatched $else; last token read: `$else'"},
    {"$end\n", 1, "unmatched $end; last token read: `$end'"},
    {"$debug -- x\n", 1, "invalid pragma format; last token read: `debug'"},
    {"$if 1\n$if 1\n$if 1\n$if 1\n$if 1\n", 5, "too many nested $ifs; last token read: `$if'"},
};

TEST(CompileErrors, SayWhatAndWhere) {
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.source);
        try {
            CompileChunk(refusal.source, "@bad.lua", {});
            ADD_FAILURE() << "compiled";
        } catch (const CompileError& error) {
            EXPECT_EQ(error.message(), refusal.message);
            EXPECT_EQ(error.line(), refusal.line);
            EXPECT_EQ(std::string(error.what()),
                      "bad.lua:" + std::to_string(refusal.line) + ": " + refusal.message);
        }
    }
}

// Joins `times` copies of `text`; zero or fewer gives an empty string.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Builds numbered names with the separator only between them, so Names("a", 3) gives "a0, a1, a2".
// Names("%g", 2, " + ") gives "%g0 + %g1", an upvalue expression.
std::string Names(const std::string& prefix, int count, const char* separator = ", ") {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (i ? separator : "") + prefix + std::to_string(i);
    }
    return out;
}

// One past each limit fails; the limit itself compiles (the corpus holds programs exactly at
// each limit).
TEST(CompileErrors, LimitsAreExactlyTheReferenceOnes) {
    // A source exactly at a limit, the same source one past it, and the start of the message the
    // second must give.
    struct Limit {
        std::string fits;
        std::string fails;
        const char* message;
    };
    // The method form t:m fits with 99 explicit parameters and fails with 100, so the table
    // expects the implicit self to count toward the limit of 100. The `not` chain fits at 20 and
    // fails at 21, and a call fits with 254 arguments and fails with 255.
    const Limit limits[] = {
        {"local " + Names("a", 200), "local " + Names("a", 201),
         "too many local variables (limit=200)"},
        {"function f(" + Names("p", 100) + ") end", "function f(" + Names("p", 101) + ") end",
         "too many parameters (limit=100)"},
        {"function t:m(" + Names("p", 99) + ") end", "function t:m(" + Names("p", 100) + ") end",
         "too many parameters (limit=100)"},
        {Names("v", 100) + " = 1", Names("v", 101) + " = 1",
         "too many variables in a multiple assignment (limit=100)"},
        {"f = function() return " + Names("%g", 32, " + ") + " end",
         "f = function() return " + Names("%g", 33, " + ") + " end",
         "too many upvalues (limit=32)"},
        {"x = " + Repeat("not ", 20) + "1", "x = " + Repeat("not ", 21) + "1",
         "expression too complex"},
        {"f(" + Names("a", 254) + ")", "f(" + Names("a", 255) + ")",
         "function/expression too complex"},
    };
    // Each limit is checked both ways, so a compiler whose limit is one too high or one too low
    // fails the test.
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.message);
        EXPECT_NO_THROW(CompileChunk(limit.fits, "@limit.lua", {}));
        try {
            CompileChunk(limit.fails, "@limit.lua", {});
            ADD_FAILURE() << "compiled";
        } catch (const CompileError& error) {
            // Only the text before the first ';' is compared, which drops the "last token read"
            // tail. If the message has no ';', find gives npos and substr keeps the whole message.
            EXPECT_EQ(error.message().substr(0, error.message().find(';')), limit.message);
        }
    }
}

// Text numbers cannot hold an infinite value or a NaN: the whole source is checked first,
// native numbers hold them, and parsing alone does not mind.
TEST(CompileErrors, InfiniteNumberOnlyFailsInTextChunks) {
    const std::string source = "x = 1\ny = 1e999\n";
    try {
        CompileChunk(source, "@inf.lua", {});
        ADD_FAILURE() << "compiled";
    } catch (const CompileError& error) {
        EXPECT_STREQ(error.what(), "inf.lua:2: cannot convert number 'inf'");
    }
    EXPECT_THROW(CompileChunk(source + "z = = 1", "@inf.lua", {}), CompileError);
    CompileOptions native;
    native.nativeNumbers = true;
    // The same infinite value is accepted when numbers are written as native doubles.
    EXPECT_NO_THROW(CompileChunk(source, "@inf.lua", native));
    // Parsing alone accepts the infinite literal, so the refusal comes from writing numbers as
    // text.
    EXPECT_NO_THROW(ParseOnly(source, "@inf.lua", {}));
    // 0e999 is 0 times an infinite power of ten: not a number.
    try {
        // 0e999 multiplies 0 by an infinite power of ten, which gives NaN rather than a number.
        CompileChunk("x = 0e999", "@nan.lua", {});
        ADD_FAILURE() << "compiled";
    } catch (const CompileError& error) {
        // Only the message's start and the presence of "nan" are checked, so spellings such as
        // "-nan" also pass.
        EXPECT_TRUE(error.message().starts_with("cannot convert number '")) << error.what();
        EXPECT_NE(error.message().find("nan"), std::string::npos) << error.what();
    }
    // Native numbers store the NaN without complaint, as they store the infinite value.
    EXPECT_NO_THROW(CompileChunk("x = 0e999", "@nan.lua", native));
}

} // namespace
} // namespace wendle
