// The checked conversion: the decompiled source compiled again and its listing compared with the
// chunk's. Its three outcomes, and what the comparison reports.
#include "frontend/CheckedConversion.h"

#include "compiler/Compiler.h"
#include "conversion/DumpToLua.h"
#include "frontend/DecompileChunk.h"
#include "frontend/ListingCompare.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace wendle {
namespace {

std::filesystem::path programs() {
    return std::filesystem::path(WENDLE_FIXTURES_DIR) / "programs";
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string listingOf(std::string_view source, bool debug) {
    CompileOptions options;
    options.debug = debug;
    return ListChunkText(CompileChunk(source, "@check.lua", options), "@check.wdl");
}

// `from` replaced by `to`, which must be there once.
std::string edited(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Every fixture program, plain and -d, decompiles to a source that compiles back to its code:
// the check passes them all as they are, and changes nothing.
TEST(CheckedConversion, FixtureProgramsPassAsTheyAre) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(programs())) {
        if (entry.path().extension() != ".lbc") {
            continue;
        }
        ++count;
        const std::string listing = readFile(entry.path());
        const CheckedLua lua = ConvertChecked(listing);
        EXPECT_EQ(lua.outcome, CheckOutcome::Checked)
            << entry.path().filename() << ": " << lua.difference;
        EXPECT_EQ(lua.text, DumpToLuaText(listing)) << entry.path().filename();
    }
    EXPECT_GT(count, 100U);
}

// The check from the chunk's bytes (no listing printed where the source compiles to the very
// bytes) comes to what the check over the chunk's listing does, for every fixture chunk, plain
// and -d: with the decompiled source, with one that compiles to other code, and with one that
// does not compile.
TEST(CheckedConversion, TheCheckFromTheChunkAgreesWithTheCheckFromItsListing) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(programs())) {
        if (entry.path().extension() != ".wdl") {
            continue;
        }
        ++count;
        const std::string chunk = readFile(entry.path());
        const std::string name = "@" + entry.path().filename().string();
        const std::string listing = ListChunkText(chunk, name);
        const std::string lua = DumpToLuaText(listing);
        for (const std::string& text : {lua, lua + "extra = 1\r\n", lua + "extra = (\r\n"}) {
            const CheckedLua fromChunk = CheckDecompiledChunk(chunk, name, text);
            const CheckedLua fromListing = CheckDecompiled(listing, text);
            EXPECT_EQ(fromChunk.outcome, fromListing.outcome) << entry.path().filename();
            EXPECT_EQ(fromChunk.difference, fromListing.difference) << entry.path().filename();
            EXPECT_EQ(fromChunk.text, fromListing.text) << entry.path().filename();
        }
        EXPECT_EQ(CheckDecompiledChunk(chunk, name, lua).outcome, CheckOutcome::Checked)
            << entry.path().filename();
    }
    EXPECT_GT(count, 100U);
}

// A listing that no compiler makes from any source (a stack size one too large) decompiles to
// a source that cannot give it back: the text comes with a first line saying so and where.
TEST(CheckedConversion, ADifferenceIsReportedWithItsFunctionAndLine) {
    struct Row {
        const char* fixture;
        const char* from;
        const char* to;
        const char* where; // what the difference names
    };
    const Row rows[] = {
        {"closures-loop.lbc", "     0  07        STACK           7\r\n     1  00        ARGS",
         "     0  08        STACK           8\r\n     1  00        ARGS", "the main function"},
        {"closures-loop-d.lbc", "     0  03        STACK           3",
         "     0  04        STACK           4", "the function at line 6, source line 6"},
    };
    for (const Row& row : rows) {
        const std::string listing = edited(readFile(programs() / row.fixture), row.from, row.to);
        const CheckedLua lua = ConvertChecked(listing);
        EXPECT_EQ(lua.outcome, CheckOutcome::Unchecked) << row.fixture;
        EXPECT_NE(lua.difference.find(row.where), std::string::npos) << lua.difference;
        EXPECT_NE(lua.difference.find("STACK"), std::string::npos) << lua.difference;
        // The best text there is, after a first line that says what is wrong with it.
        const std::string note = UncheckedNote(lua.difference);
        EXPECT_TRUE(note.starts_with("-- ")) << note;
        EXPECT_EQ(note.find('\n'), note.size() - 1) << note;
        EXPECT_EQ(lua.text, note + DumpToLuaText(listing));
    }
}

// The first line reads as a sentence for a place and for a source that does not compile.
TEST(CheckedConversion, TheWarningLineNamesThePlaceOrTheCompileError) {
    EXPECT_EQ(UncheckedNote("the main function: the chunk has \"POP 1\""),
              "-- WARNING: this source does not compile back to the same code as the chunk; it "
              "differs first in the main function: the chunk has \"POP 1\"\r\n");
    EXPECT_EQ(UncheckedNote("source line 1 does not compile: invalid pragma format"),
              "-- WARNING: this source does not compile back to the same code as the chunk; "
              "source line 1 does not compile: invalid pragma format\r\n");
}

// Where the first way does not give the code back (keys 1, 2, ... of a record part written as
// a list compile to other instructions), the cautious way does.
TEST(CheckedConversion, TheCautiousWayPassesWhereInferredNamesDoNot) {
    const std::string listing = listingOf("t = {[1] = \"one\", [2] = \"two\"}\n", false);
    const CheckedLua lua = ConvertChecked(listing);
    ASSERT_EQ(lua.outcome, CheckOutcome::CheckedCautious) << lua.text;
    DecompileOptions cautious;
    cautious.inferNames = false;
    EXPECT_EQ(lua.text, DumpToLuaText(listing, cautious));
    EXPECT_NE(lua.text, DumpToLuaText(listing));
}

// Chunks compiled with -d whose listing alone comes back from several sources: what tells them
// apart is outside the listing (the lines the locals' entries record, the constant tables), and
// read in-process the decompiled source must compile to the very same bytes.
struct DebugBytesCase {
    const char* name;
    const char* source;
};

const DebugBytesCase kDebugBytesCases[] = {
    // Read in-process, the chunk's constant tables tell what the nested functions look up as
    // variables before their parent's walk reaches them: a local statement stays one where a
    // later value's function (or one inside it) names an earlier local's name as a global.
    {"LocalStatementWholeForANestedFunctionsGlobal_d",
     "local t, f = 1, function() return function() t = 2 end end\n"},
    {"LocalStatementWholeForARecordKeyInAFunction_d",
     "local h, t = 1, { function() return { h = 1 } end }\n"},
    // A local statement whose later value starts on a line of its own: its locals record that
    // line, so the statement does not end before that value. The string the first value reads
    // was given a slot before, which leaves the slots no say.
    {"LaterValueOnItsOwnLine_d", "e.x = s\nlocal a, d = x, (\n\"p\")\n"},
    {"LaterValueOnItsOwnLineAfterSurplus_d",
     "e.x.t = s\nif 4 then\nlocal a, d = x, ([[ey\nazput\nt]]), b\nend\n"},
    // A call on the line after a local without values, before the POP that ends the block: it
    // is no surplus value of the local, which records the line before.
    {"CallAfterLocalWithoutValuesBeforeBlockEnd_d",
     "repeat\nlocal value\nc.g.self()\ndo\nend until 7\n"},
    // A call for no result over lines after a local's value: the local records the line the
    // call ends on, so the call is a surplus value of its statement.
    {"SurplusCallOverLinesAfterValue_d", "local b = 1, f{\nx = 1\n}\ny = 2\n"},
    {"SurplusMethodCallOverLinesAfterCall_d",
     "local b = s:add(), g[19]:m{\nk = nil or t,\nb = t or 0\n}\n"},
    // A method's `self` takes no slot where it is declared, a parameter `self` written out
    // does: the first slot tells them apart, however the body names `self`.
    {"MethodOrSelfParameterByFirstSlot_d",
     "function t:m(b) self = c end\nfunction t.n(self, b) self = c end\n"},
    // The names of a local statement took the first slots, before the %names its values read:
    // the table holds them there, which no instruction shows.
    {"NamesBeforeUpvalueReadsOfTheirValues_d",
     "x.y = function() local v, y, a = %e * %k, d.g.e end\n"},
    // A do block's "end" after a local's constructor: its line is not the "}"'s, which the
    // local, recording the line before, came into reach after.
    {"DoEndAfterLocalConstructor_d", "n = function() local e = { } do\nend\nend\n"},
    // A value reads a later name of its statement as a global: the string's slot lies below
    // the slots the values before it added, so that name came with the statement's others
    // (the nested function's "h" made `h` take a slot again, which no instruction shows);
    // read after those values, the name is one of a statement of its own.
    {"GlobalReadOfALaterNameBelowTheValuesSlots_d",
     "d(h, function(h) end) local g, h, s = a, s, t\n"},
    {"GlobalReadOfALaterNameAboveTheValuesSlots_d",
     "d(h, function(h) end) local g, h = a, s local s = t\n"},
};

class DebugBytes : public ::testing::TestWithParam<DebugBytesCase> {};

TEST_P(DebugBytes, SameBytesAgain) {
    CompileOptions options;
    options.debug = true;
    const std::string chunk = CompileChunk(GetParam().source, "@check.lua", options);
    const std::string lua = DecompileChunks(chunk, "@check.wdl");
    std::string again;
    try {
        again = CompileChunk(lua, "@check.lua", options);
    } catch (const CompileError& error) {
        FAIL() << error.what() << "\n" << lua;
    }
    EXPECT_EQ(again, chunk) << lua;
}

INSTANTIATE_TEST_SUITE_P(Sources, DebugBytes, ::testing::ValuesIn(kDebugBytesCases),
                         [](const ::testing::TestParamInfo<DebugBytesCase>& row) {
                             return std::string(row.param.name);
                         });

// Where the decompiler's own choice of a name or of where a local statement ends compiles to
// other constant slots, the chunk's check decompiles again with other choices and gives the
// source that compiles to the chunk's very bytes, checked.
TEST(CheckedConversion, TheChunkCheckFindsChoicesThatGiveTheSameBytes) {
    struct Row {
        const char* source;
        bool greedyDiffers; // the first decompilation alone gives other slots
    };
    const Row rows[] = {
        // The names of a function of `...`: once the greedy choice gave `c` a slot of its own.
        {"function b(...)\nlocal y = arg or k\nlocal v, c = d, e\nend\n", false},
        {"function b(...)\nlocal y = arg or k and count or 9; local v, c = d, f end\n", false},
        // Greedy, the nil local takes the name `k` and the next one the parameter's `g`; the
        // slots come right only as one statement naming `self` and `k`.
        {"function for(g, self)\nlocal self\nlocal k = (a['ua\"mk3f']) and %base\nrepeat\n"
         "s = function(g, h)\nreturn g or f.s[h[t].arg(%n or %self and c)]()\n"
         "end, count(nil == arg), 1 and base\nuntil self or 8\nend\n",
         true},
    };
    for (const Row& row : rows) {
        const std::string chunk = CompileChunk(row.source, "@check.lua", {});
        const std::string greedy = DecompileChunks(chunk, "@check.wdl");
        EXPECT_EQ(CompileChunk(greedy, "@check.lua", {}) != chunk, row.greedyDiffers)
            << row.source << greedy;
        const CheckedLua checked = CheckDecompiledChunk(chunk, "@check.wdl", greedy);
        EXPECT_EQ(checked.outcome, CheckOutcome::Checked) << row.source;
        EXPECT_EQ(CompileChunk(checked.text, "@check.lua", {}), chunk)
            << row.source << checked.text;
    }
}

// A refusal names the function (by its source line) and the instruction, and says what is
// wrong: the user never sees the listing, so its line numbers mean nothing to them.
TEST(CheckedConversion, ARefusalNamesTheFunctionAndTheInstruction) {
    struct Row {
        std::string listing;
        std::string message;
    };
    const std::string main = listingOf("x = 1\n", false);
    const std::string nested = listingOf("x = 1\nfunction f(a)\nreturn a\nend\n", false);
    const Row rows[] = {
        {main + "     9  FF        BADOP           1\r\n",
         "the main function: its instruction at offset 9, BADOP 1: unknown opcode"},
        {edited(nested, "     2  0D00      PUSHLOCAL       0",
                "     2  3202      JMP             90\t; to 94"),
         "the function at line 2: its instruction at offset 2, JMP 90 (to 94): a jump to offset "
         "94, "
         "where no instruction of its function starts"},
        // A control byte stays out of the message, which is one line of text.
        {main + "     9  FF        BAD\x01OP           1\r\n",
         "the main function: its instruction at offset 9, BAD\\001OP 1: unknown opcode"},
    };
    for (const Row& row : rows) {
        try {
            ConvertChecked(row.listing);
            ADD_FAILURE() << "not refused: " << row.message;
        } catch (const ListingError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(row.message)) << error.what();
            EXPECT_EQ(std::string(error.what()).find("Listing line"), std::string::npos);
        }
    }
}

TEST(ListingCompare, ReportsTheFirstInstructionThatDiffers) {
    const std::string want = listingOf("x = 1\ny = 2\nfunction f(a)\nreturn a + 1\nend\n", true);
    const std::string got = listingOf("x = 1\ny = 3\nfunction f(a)\nreturn a + 1\nend\n", true);
    EXPECT_TRUE(CompareListings(want, want, true).same);
    const ListingDifference difference = CompareListings(want, got, true);
    EXPECT_FALSE(difference.same);
    EXPECT_EQ(difference.function, "the main function");
    EXPECT_EQ(difference.line, 2);
    EXPECT_NE(difference.describe().find("PUSHNUMBER      2"), std::string::npos)
        << difference.describe();
    // In a nested function, and without debug information (no SETLINE: the function's line).
    const ListingDifference nested =
        CompareListings(listingOf("function f(a)\nreturn a + 1\nend\n", false),
                        listingOf("function f(a)\nreturn a + 2\nend\n", false), false);
    EXPECT_EQ(nested.function, "the function at line 1");
    EXPECT_EQ(nested.line, 1);
}

// Without debug information the slot a name took is not known; the constant itself is.
TEST(ListingCompare, PlainChunksAreComparedWithoutConstantSlots) {
    const std::string a = listingOf("local q = 1\nprint(q)\n", false);
    const std::string b = listingOf("local print = 1\nprint(print)\n", false);
    EXPECT_TRUE(CompareListings(a, a, false).same);
    EXPECT_FALSE(CompareListings(a, b, false).same); // GETGLOBAL "print" against PUSHLOCAL
    // The local's name takes a slot of its own, or the slot of the string "y" already there.
    const std::string slot = listingOf("local q = 1\nx = \"y\"\n", false);
    const std::string sharedSlot = listingOf("local y = 1\nx = \"y\"\n", false);
    EXPECT_FALSE(CompareListings(slot, sharedSlot, true).same);
    EXPECT_TRUE(CompareListings(slot, sharedSlot, false).same);
}

// The walk of two chunks side by side says "the same" only where their listings compare the
// same, and does so where a plain chunk's constant slots alone differ, in nested functions too.
TEST(ListingCompare, ChunksWalkedSideBySideListAlikeOnlyWhereTheListingsDo) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool debug;
        bool alike; // what the walk tells; the listings must then compare the same
    };
    const Case cases[] = {
        {"local q = 1\nx = \"y\"\n", "local q = 1\nx = \"y\"\n", false, true},
        {"local q = 1\nx = \"y\"\n", "local y = 1\nx = \"y\"\n", false, true},
        {"local q = 1\nx = \"y\"\n", "local y = 1\nx = \"y\"\n", true, false},
        {"function f(a) local q = a return \"y\", 2.5, g end\n",
         "function f(a) local y = a return \"y\", 2.5, g end\n", false, true},
        {"function f(a) local q = a return function() return %q, \"y\" end end\n",
         "function f(a) local y = a return function() return %y, \"y\" end end\n", false, true},
        {"x = 1\n", "x = 2\n", false, false},
        {"local q = 1\nx = 2.5\n", "local q = 1\nx = 3.5\n", false, false},
        {"function f(a) return a + 1 end\n", "function f(a) return a + 2 end\n", false, false},
        {"function f(a) return a end\n", "function g(a) return a end\n", false, false},
        {"x = {1, 2}\n", "x = {1, 2, 3}\n", true, false},
    };
    for (const Case& c : cases) {
        CompileOptions options;
        options.debug = c.debug;
        const std::string a = CompileChunk(c.a, "@check.lua", options);
        const std::string b = CompileChunk(c.b, "@check.lua", options);
        const bool same =
            CompareListings(ListChunkText(a, "@a.wdl"), ListChunkText(b, "=check"), c.debug).same;
        EXPECT_EQ(ChunksListAlike(a, b, c.debug), c.alike) << c.a << " | " << c.b;
        if (c.alike) {
            EXPECT_TRUE(same) << c.a << " | " << c.b;
        }
    }
    // Chunks that do not read, or of which only one reads, are left to the listings.
    const std::string chunk = CompileChunk("x = 1\n", "@check.lua", {});
    EXPECT_FALSE(ChunksListAlike(chunk, chunk.substr(0, chunk.size() - 1), false));
    EXPECT_FALSE(ChunksListAlike(chunk, chunk + chunk, false));
}

TEST(ListingCompare, ReadsTheListingsHeader) {
    const std::string plain = listingOf("local a = 1\n", false);
    const std::string debug = listingOf("local a = 1\n", true);
    EXPECT_EQ(ListingSourceName(plain), "@check.lua");
    EXPECT_FALSE(ListingHasMainLocals(plain));
    EXPECT_TRUE(ListingHasMainLocals(debug));
    EXPECT_FALSE(ListingHasLines(plain));
    EXPECT_TRUE(ListingHasLines(debug));
    EXPECT_TRUE(ListingHasLines(listingOf("$debug\nlocal a = 1\n", false)));
}

} // namespace
} // namespace wendle

namespace wendle {
namespace {

// A chunk long enough for its conversion to report along the way: a main function of some
// twenty thousand instructions, and many small functions.
std::string LongSource() {
    std::string source;
    for (int i = 0; i < 5000; ++i) {
        source += "x = x + " + std::to_string(i) + "\n";
    }
    for (int i = 0; i < 300; ++i) {
        source += "function f" + std::to_string(i) + "(a) if a then return a * 2 end end\n";
    }
    return source;
}

// A conversion told to a meter gives the text it gives untold, and the meter hears a percent
// that only rises: from 0, through the decompilation (by listing lines and instructions, or by
// instructions for a chunk read in-process), to the check's steps.
TEST(ConversionProgress, RisesThroughEveryStageAndChangesNothing) {
    const std::string chunk = CompileChunk(LongSource(), "@long.lua", {});
    const std::string listing = ListChunkText(chunk, "@long.wdl");
    struct Case {
        const char* path;
        int decompiledBy; // the share the decompilation ends at
        std::function<std::string(ProgressMeter*)> convert;
    };
    const Case cases[] = {
        {"from the listing", 75,
         [&](ProgressMeter* meter) { return ConvertChecked(listing, nullptr, meter).text; }},
        {"in-process", 70,
         [&](ProgressMeter* meter) {
             std::string text = DecompileChunks(chunk, "@long.wdl", chunk.size(), meter);
             return CheckDecompiled(listing, std::move(text), meter).text;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<int> told;
        ProgressMeter meter([&told](int percent) { told.push_back(percent); });
        EXPECT_EQ(c.convert(&meter), c.convert(nullptr));
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front(), 0);
        EXPECT_TRUE(std::ranges::is_sorted(told) && std::ranges::adjacent_find(told) == told.end())
            << "each percent once, rising";
        const auto during = std::ranges::count_if(
            told, [&](int percent) { return percent > 0 && percent < c.decompiledBy; });
        EXPECT_GE(during, 10) << "the decompilation tells how far it has come";
        for (const int step : {80, 88, 95}) {
            EXPECT_NE(std::ranges::find(told, step), told.end()) << step;
        }
        EXPECT_EQ(told.back(), 95);
    }
}

// The meter's own arithmetic: stages take their share, a function decompiled again counts
// once, a percent is told once.
TEST(ConversionProgress, StagesShareTheHundred) {
    std::vector<int> told;
    ProgressMeter meter([&told](int percent) { told.push_back(percent); });
    meter.stage(0, 50, 100);
    meter.function(40);
    meter.within(20); // 20 of 100: 10
    meter.within(10); // a second try at the same function goes back: nothing
    meter.within(40);
    meter.function(60); // 40 of 100: 20
    meter.within(600);  // beyond the function: its size
    meter.stage(60, 60, 0);
    meter.stage(60, 60, 0);
    meter.stage(50, 70, 0); // a stage may start lower: nothing goes back
    EXPECT_EQ(told, (std::vector<int>{0, 10, 20, 50, 60}));
}

} // namespace
} // namespace wendle
