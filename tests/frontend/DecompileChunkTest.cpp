// The chunk read in-process (DecompileChunks) against the listing path (the lister's listing
// text, converted): every fixture chunk gives the same bytes or the same message, and so do
// crafted chunks that the lister takes but the conversion refuses, whose message must still
// quote the listing line it names. The listing path converts with the chunk's constant tables,
// as the window does, so the names of locals must agree too.

#include "frontend/DecompileChunk.h"

#include "compiler/Compiler.h"
#include "conversion/DumpToLua.h"
#include "frontend/ChunkConstants.h"
#include "lister/Chunk.h"
#include "lister/ChunkReader.h"
#include "lister/Instruction.h"
#include "lister/Lister.h"
#include "lister/ListingOutput.h"
#include "tests/lister/ChunkWriter.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace wendle::testing {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    std::string text;
    std::string error; // "chunk: ..." or "listing: ..."; empty when converted

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << (o.error.empty() ? "text of " + std::to_string(o.text.size()) + " bytes"
                                   : o.error);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Outcome viaListing(std::string_view bytes, const std::string& name) {
    std::string listing;
    ListingOutput out([&](std::string_view text) { listing += text; });
    try {
        listChunks(bytes, name, out);
        out.flush();
        const ChunkConstants constants{std::string(bytes)};
        return {DumpToLuaText(listing, {}, &constants.tables()), {}};
    } catch (const ChunkError& e) {
        return {{}, std::string("chunk: ") + e.what()};
    } catch (const ListingError& e) {
        return {{}, std::string("listing: ") + e.what()};
    }
}

Outcome inProcess(std::string_view bytes, const std::string& name) {
    try {
        return {DecompileChunks(bytes, name), {}};
    } catch (const ChunkError& e) {
        return {{}, std::string("chunk: ") + e.what()};
    } catch (const ListingError& e) {
        return {{}, std::string("listing: ") + e.what()};
    }
}

std::vector<fs::path> chunksIn(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".wdl") {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

class EveryFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryFixture, SameBytesBothWays) {
    const std::vector<fs::path> chunks = chunksIn(fs::path(WENDLE_FIXTURES_DIR) / GetParam());
    ASSERT_FALSE(chunks.empty());
    std::size_t converted = 0;
    for (const fs::path& path : chunks) {
        SCOPED_TRACE(path.string());
        const std::string bytes = readFile(path);
        const std::string name = "@" + path.filename().string();
        const Outcome expected = viaListing(bytes, name);
        EXPECT_EQ(inProcess(bytes, name), expected);
        converted += expected.error.empty() ? 1 : 0;
    }
    // The folders of good chunks must really have been converted, not refused both ways.
    if (std::string_view(GetParam()) != "chunks/bad") {
        EXPECT_GT(converted, chunks.size() / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, EveryFixture,
                         ::testing::Values("chunks", "chunks/bad", "programs"),
                         [](const auto& param) {
                             std::string name = param.param;
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

// A data script far larger than what the layout holds at once (its text goes on to the
// indentation in pieces): functions on lines of their own and long tables of numbers that
// repeat from table to table, some of which print otherwise than a double's shortest text.
std::string largeScript() {
    std::string source;
    for (int n = 0; source.size() < 200'000; ++n) {
        const std::string id = std::to_string(n);
        source += "function step" + id + "(a, b)\n  local total = a * 2 + b\n";
        source += "  if total > " + id + " then\n    return total, \"big" + id + "\"\n  end\n";
        source += "  while total > 100 do total = total - 100.5 end\n  return total\nend\n";
        source += "data" + id + " = {\n";
        for (int i = 0; i < 12; ++i) {
            source += "  " + std::to_string(i * 7) + ", " + std::to_string(i) +
                      ".25, 0.1, 1e+33, \"item" + std::to_string(i) + "\",\n";
        }
        source += "  ; kind = \"level\", weight = 1.5, next = step" + id + "\n}\n";
    }
    return source;
}

// Plain, with line information and with native numbers: the source that comes out compiles
// back to the same chunk, and the listing's way gives the same text.
TEST(LargeChunks, RoundTripAndSameBytesBothWays) {
    const std::string source = largeScript();
    for (const bool debug : {false, true}) {
        for (const bool native : {false, true}) {
            SCOPED_TRACE(std::string(debug ? "-d" : "plain") + (native ? " -n" : ""));
            CompileOptions options;
            options.debug = debug;
            options.nativeNumbers = native;
            const std::string chunk = CompileChunk(source, "@large.lua", options);
            const Outcome converted = inProcess(chunk, "@large.wdl");
            ASSERT_EQ(converted.error, "");
            EXPECT_GT(converted.text.size(), std::size_t{1} << 17);
            EXPECT_EQ(CompileChunk(converted.text, "@large.lua", options), chunk);
            EXPECT_EQ(viaListing(chunk, "@large.wdl"), converted);
        }
    }
}

// Texts longer than an instruction's record packs (64 KiB and more): a string, a global's
// name and a parameter's name (from the locals information, or from the constant table)
// come out whole, the same on both paths.
TEST(LargeChunks, LongTextsComeOutWhole) {
    const std::string text(70'000, 'x');
    const std::string global = "g" + std::string(70'000, 'a');
    const std::string local = "l" + std::string(70'000, 'b');
    const std::string source = "s = \"" + text + "\\n\"\n" + global + " = s\nfunction f(" + local +
                               ") return " + local + " .. " + global + " end\n";
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "-d" : "plain");
        CompileOptions options;
        options.debug = debug;
        const std::string chunk = CompileChunk(source, "@long.lua", options);
        const Outcome converted = inProcess(chunk, "@long.wdl");
        ASSERT_EQ(converted.error, "");
        EXPECT_NE(converted.text.find("\"" + text + "\\n\""), std::string::npos);
        EXPECT_NE(converted.text.find(global), std::string::npos);
        EXPECT_NE(converted.text.find("function f(" + local + ")"), std::string::npos);
        EXPECT_EQ(CompileChunk(converted.text, "@long.lua", options), chunk);
        EXPECT_EQ(viaListing(chunk, "@long.wdl"), converted);
    }
}

// A main function with the given code and constants, no locals.
template <typename Constants>
std::string chunkOf(const CodeWriter& code, std::uint32_t count, Constants constants,
                    std::uint32_t lineDefined = 0) {
    ChunkWriter w;
    w.header().simpleFunction(lineDefined, "@crafted.lua", code.finish(), count, constants);
    return w.take();
}

const auto kNoConstants = [](ChunkWriter&) {};

struct Crafted {
    const char* what;
    std::string bytes;
    const char* quoted; // a piece of the refused line the message must quote; "" for success
};

// Chunks the lister takes; the conversion takes or refuses them the same way on both paths,
// and a refusal quotes the line of the listing it names, or the instruction it refuses.
TEST(CraftedChunks, SameOutcomeBothWays) {
    const auto named = [](ChunkWriter& w) { w.str("x"); };
    const std::vector<Crafted> cases = {
        {"a jump beyond the end of the function",
         chunkOf(CodeWriter().op("JMP", 200), 0, kNoConstants), "JMP"},
        {"a global set from an empty stack", chunkOf(CodeWriter().op("SETGLOBAL", 0), 1, named),
         "SETGLOBAL"},
        {"an operand beyond 32-bit integers",
         chunkOf(CodeWriter().op("LONGARGW", 0xFFFF).op("PUSHNUMBERW", 5).op("SETGLOBAL", 0), 1,
                 named),
         "PUSHNUMBERW"},
        {"a line beyond 24 bits",
         chunkOf(CodeWriter().op("LONGARGW", 0x200).op("SETLINEW", 1), 0, kNoConstants),
         "SETLINEW"},
        {"a function defined on a line beyond 24 bits",
         chunkOf(CodeWriter(), 0, kNoConstants, 1u << 25), "main <@crafted.lua"},
        // Converted both ways: the source writes it as 1e999, which Lua 3.2 reads as inf.
        {"an infinite number constant",
         chunkOf(CodeWriter().op("PUSHCONSTANT", 0).op("SETGLOBAL", 1), 2,
                 [](ChunkWriter& w) { w.textNumber("1e999").str("x"); }),
         ""},
        // Stored as text, a number prints as stored: 9.999999999999999e+32 and 1e+33 read as
        // the same double, which %.16g writes as the first.
        {"numbers stored as text",
         chunkOf(CodeWriter()
                     .op("PUSHCONSTANT", 0)
                     .op("SETGLOBAL", 2)
                     .op("PUSHCONSTANT", 1)
                     .op("SETGLOBAL", 3),
                 4,
                 [](ChunkWriter& w) {
                     w.textNumber("1e+33").textNumber("9.999999999999999e+32").str("x").str("y");
                 }),
         ""},
        {"a nil constant pushed",
         chunkOf(CodeWriter().op("PUSHCONSTANT", 0).op("SETGLOBAL", 1), 2,
                 [](ChunkWriter& w) { w.nil().str("x"); }),
         "(nil)"},
        {"numbers and strings as constants",
         chunkOf(CodeWriter()
                     .op("PUSHCONSTANT", 0)
                     .op("SETGLOBAL", 3)
                     .op("PUSHCONSTANT", 1)
                     .op("SETGLOBAL", 4)
                     .op("PUSHCONSTANT", 2)
                     .op("SETGLOBAL", 5),
                 6,
                 [](ChunkWriter& w) {
                     w.number(0.1 + 0.2).str("tab\there \"q\" \x01\xff").number(-1e300);
                     w.str("a").str("b").str("c");
                 }),
         ""},
    };
    for (const Crafted& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome expected = viaListing(c.bytes, "@crafted.wdl");
        const Outcome actual = inProcess(c.bytes, "@crafted.wdl");
        EXPECT_EQ(actual, expected) << actual.error;
        if (*c.quoted == '\0') {
            EXPECT_EQ(actual.error, "");
        } else {
            // A line that cannot be read by its number; code by its function and instruction.
            EXPECT_TRUE(actual.error.starts_with("listing: Listing line ") ||
                        actual.error.starts_with("listing: the main function: its "))
                << actual.error;
            EXPECT_NE(actual.error.find(c.quoted), std::string::npos);
        }
    }
}

// Locals whose names the listing's locals line splits (spaces, parentheses) or whose
// annotation a TAB ends, and a nested function listed twice (which the conversion refuses).
TEST(CraftedChunks, NamesAndNestingAsTheListingShowsThem) {
    ChunkWriter odd;
    odd.header()
        .start(0, "@odd.lua")
        .code(CodeWriter(4, 1)
                  .op("PUSHLOCAL", 0)
                  .op("SETGLOBAL", 0)
                  .op("PUSHNUMBER", 3)
                  .op("PUSHLOCAL", 1)
                  .op("SETGLOBAL", 1)
                  .finish())
        .locals(3)
        .local(0, "p (q)")
        .local(0, "tab\tbed")
        .local(5, std::nullopt)
        .constants(2)
        .str("g")
        .str("h");

    const auto nested = [](ChunkWriter& w) {
        w.function().simpleFunction(1, "@twice.lua", CodeWriter().finish(), 0, kNoConstants);
    };
    const std::string twice = chunkOf(
        CodeWriter().op("CLOSURE", 0, 0).op("SETGLOBAL", 1).op("CLOSURE", 0, 0).op("SETGLOBAL", 1),
        2, [&](ChunkWriter& w) {
            nested(w);
            w.str("f");
        });
    for (const std::string& bytes : {odd.bytes(), twice}) {
        const Outcome expected = viaListing(bytes, "@crafted.wdl");
        EXPECT_EQ(inProcess(bytes, "@crafted.wdl"), expected);
    }
}

TEST(ListingLineOf, GivesTheLineThePrinterPrints) {
    std::size_t nested = 0; // lines of nested functions seen
    for (const char* file : {"level.wdl", "functions.wdl"}) {
        const std::string name = std::string("@") + file;
        const std::string bytes = readFile(fs::path(WENDLE_FIXTURES_DIR) / "chunks" / file);
        std::string listing;
        ListingOutput out([&](std::string_view text) { listing += text; });
        listChunks(bytes, name, out);
        out.flush();
        std::size_t number = 1;
        std::size_t start = 0;
        std::string lastHeader;
        for (std::size_t end; (end = listing.find("\r\n", start)) != std::string::npos; ++number) {
            const std::string line = listing.substr(start, end - start);
            if (line.starts_with("main <") || line.starts_with("function <")) {
                lastHeader = line;
            }
            nested += lastHeader.starts_with("function <") ? 1 : 0;
            std::string header;
            ASSERT_EQ(ListingLineOf(bytes, name, number, &header), line) << file << " " << number;
            // With it, the header of the function the line belongs to.
            ASSERT_EQ(header, lastHeader) << file << " " << number;
            start = end + 2;
        }
        EXPECT_EQ(ListingLineOf(bytes, name, number + 5), "");
    }
    EXPECT_GT(nested, 0U);
}

// The names a function's code looks up as variables, which the reader gathers on its walk over
// the code: globals read or set and the first key of a record part, each once, in the order of
// the code, SETLINEs passed over, a nested function's own left to it.
TEST(ChunkReader, GathersTheNamesTheCodeLooksUpAsVariables) {
    struct Case {
        const char* source;
        bool debug;
        std::vector<std::string_view> names; // of the main function
    };
    const std::vector<Case> cases = {
        {"x = y", false, {"y", "x"}},
        {"x = x\nx = 1", false, {"x"}},
        {"t = {a = 1, b = 2}", false, {"a", "t"}},
        {"t = {1, 2; c = 3, d = 4}", false, {"c", "t"}},
        {"local s = \"q\"\nt = {s}", false, {"t"}},
        {"function f() g = h end\nk = f", false, {"f", "k"}},
        {"x = 1\ny = x\nt = {\n  a = 1 }", true, {"x", "y", "a", "t"}},
    };
    for (const Case& c : cases) {
        CompileOptions options;
        options.debug = c.debug;
        const std::string bytes = CompileChunk(c.source, "@names.lua", options);
        ChunkReader reader(bytes, "@names.lua", bytes.size());
        const Chunk chunk = reader.readChunk();
        EXPECT_EQ(variableNames(chunk.functions[0]), c.names) << c.source;
        if (std::string_view(c.source).starts_with("function")) {
            EXPECT_EQ(variableNames(chunk.functions[1]), (std::vector<std::string_view>{"h", "g"}));
        }
    }
}

} // namespace
} // namespace wendle::testing
