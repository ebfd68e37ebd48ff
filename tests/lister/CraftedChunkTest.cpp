// Chunks built byte by byte for what the fixtures do not show: native number forms, LONGARG,
// wide jumps, VARARGS, NOP, escapes, missing sources, and every way a chunk can be refused.

#include "lister/ChunkReader.h"
#include "tests/lister/ChunkWriter.h"
#include "tests/lister/ListerSupport.h"

#include <gtest/gtest.h>

namespace wendle::testing {
namespace {

// The name that every refusal message in the table ends with.
constexpr const char* kName = "@bad.wdl";

// Counts the listing's lines that begin with `prefix`; it is used to count function headers.
int countLines(const std::string& listing, std::string_view prefix) {
    int count = 0;
    for (const std::string& line : linesOf(listing)) {
        count += line.starts_with(prefix) ? 1 : 0;
    }
    return count;
}

// A main function with `code` and the constants written by `constants`.
template <typename WriteConstants>
std::string mainChunk(const std::string& code, std::uint32_t count, WriteConstants constants,
                      NumberStyle style = NumberStyle::Text) {
    ChunkWriter w(style);
    w.header().simpleFunction(0, "@crafted.lua", code, count, constants);
    return w.take();
}

// This main function has no constants, so any constant an instruction names is out of range.
std::string mainChunk(const std::string& code) {
    return mainChunk(code, 0, [](ChunkWriter&) {});
}

TEST(CraftedListing, ShowsWhatTheFixturesDoNot) {
    ChunkWriter w;
    w.header().start(0, std::nullopt); // no source: the file's name stands in
    // ARGS 130 is 0x82, which lists as VARARGS 2. Index 65536 fits neither a byte nor a word, so
    // it becomes LONGARG 1 followed by PUSHCONSTANTW 0. ONTJMPW 2 at offset 11 ends at 14 and
    // lands at 16; IFTUPJMP 14 at offset 14 ends at 16 and jumps back to 2.
    w.code(CodeWriter(3, 130)
               .raw("\xFF") // NOP
               .sized(opcode("PUSHCONSTANT"), opcode("PUSHCONSTANTW"), 65536)
               .op("SETLINEW", 300)
               .op("ONTJMPW", 2)
               .op("IFTUPJMP", 14)
               .op("PUSHCONSTANT", 1)
               .op("PUSHCONSTANT", 2)
               .op("CLOSURE", 3, 0)
               .finish());
    // There are 65537 constants: index 0 is nil, 1 is the escaped string, 2 is nil, 3 is the
    // nested function, 4 to 65535 are nil, and 65536 is "far", which only the LONGARG pair can
    // reach.
    w.locals(0).constants(65537);
    // The explicit length of 15 keeps the embedded zero byte and everything after it. The listing
    // escapes the quote, the backslash and the control bytes, writes 0, 0x1b and 0x7f as three
    // decimal digits, and leaves 0xe9 as it is.
    w.nil().str(std::string_view("a\"\\\n\r\t\a\b\f\v\0\x1b\x7f\xe9z", 15)).nil();
    w.function().simpleFunction(7, "@inner.lua", CodeWriter(1, 0).finish(), 0, [](auto&) {});
    for (int i = 4; i < 65536; ++i) {
        w.nil();
    }
    w.str("far");

    // With no source, the main header shows the name passed here instead.
    const Listed listed = listBytes(w.bytes(), "@crafted.wdl");
    ASSERT_EQ(listed.error, "");
    const std::string expected = "\r\n"
                                 "main <@crafted.wdl:0> (24 bytes at 0x?)\r\n"
                                 "     0  03        STACK           3\r\n"
                                 "     1  82        VARARGS         2\r\n"
                                 "     2  FF        NOP             \r\n"
                                 "     3  3E01      LONGARG         1\r\n"
                                 "     5  0A0000    PUSHCONSTANTW   65536\t; \"far\"\r\n"
                                 "     8  3B012C    SETLINEW        300\t; <@crafted.wdl:300>\r\n"
                                 "    11  2D0002    ONTJMPW         2\t; to 16\r\n"
                                 "    14  360E      IFTUPJMP        14\t; to 2\r\n"
                                 "    16  0B01      PUSHCONSTANT    1\t; "
                                 "\"a\\\"\\\\\\n\\r\\t\\a\\b\\f\\v\\000\\027\\127\xe9z\"\r\n"
                                 "    18  0B02      PUSHCONSTANT    2\t; (nil)\r\n"
                                 "    20  3A0300    CLOSURE         3 0\t; function at 0x?\r\n"
                                 "    23  00        ENDCODE         \r\n"
                                 "\r\n"
                                 "function <@inner.lua:7> (3 bytes at 0x?); used at main+20\r\n"
                                 "     0  01        STACK           1\r\n"
                                 "     1  00        ARGS            0\r\n"
                                 "     2  00        ENDCODE         \r\n";
    // The listing's addresses are masked so they can match the 0x? in the expected text.
    const std::string actual = maskAddresses(listed.listing);
    EXPECT_TRUE(actual == expected) << describeDifference(expected, actual);
}

TEST(CraftedListing, ReadsNumbersInEveryForm) {
    const std::string code = CodeWriter()
                                 .op("PUSHCONSTANT", 0)
                                 .op("PUSHCONSTANT", 1)
                                 .op("PUSHCONSTANT", 2)
                                 .op("PUSHCONSTANT", 3)
                                 .finish();
    // 3.25, -70000 and 0.5 are exact as both doubles and floats, while 1e20 is exact as a double
    // but not as a float.
    const auto numbers = [](ChunkWriter& w) {
        w.number(3.25).number(-70000).number(0.5).number(1e20);
    };
    // The text style writes each number with "%.16g", so 1e20 appears as 1e+20; this listing is
    // the reference for the native forms.
    const std::string text = listBytes(mainChunk(code, 4, numbers)).listing;
    EXPECT_NE(text.find("; 3.25\r\n"), std::string::npos);
    EXPECT_NE(text.find("; -70000\r\n"), std::string::npos);
    EXPECT_NE(text.find("; 0.5\r\n"), std::string::npos);
    EXPECT_NE(text.find("; 1e+20\r\n"), std::string::npos);

    for (NumberStyle style : {NumberStyle::DoubleLittle, NumberStyle::DoubleBig}) {
        const Listed listed = listBytes(mainChunk(code, 4, numbers, style));
        EXPECT_EQ(listed.error, "");
        // Little- and big-endian doubles hold the same values, so their listings must equal the
        // text one.
        EXPECT_EQ(maskAddresses(listed.listing), maskAddresses(text)) << static_cast<int>(style);
    }
    // A float holds 1e20 only approximately, and shows it with the seventeen digits that read
    // back as the same double.
    for (NumberStyle style : {NumberStyle::FloatLittle, NumberStyle::FloatBig}) {
        const Listed listed = listBytes(mainChunk(code, 4, numbers, style));
        EXPECT_EQ(listed.error, "");
        std::string expected = text;
        // Only the 1e20 constant differs: its five characters "1e+20" become the float's value.
        expected.replace(expected.find("1e+20"), 5, "1.0000000200408773e+20");
        EXPECT_EQ(maskAddresses(listed.listing), maskAddresses(expected))
            << static_cast<int>(style);
    }
}

TEST(CraftedListing, ReadsTextNumbersOutOfDoubleRange) {
    const std::string code = CodeWriter().op("PUSHCONSTANT", 0).op("PUSHCONSTANT", 1).finish();
    const Listed listed = listBytes(
        mainChunk(code, 2, [](ChunkWriter& w) { w.textNumber("-1e999").textNumber("1e-999"); }));
    ASSERT_EQ(listed.error, "");
    EXPECT_NE(listed.listing.find("; -inf\r\n"), std::string::npos);
    EXPECT_NE(listed.listing.find("; 0\r\n"), std::string::npos);
}

// Where sixteen digits are finer than doubles, two texts share their nearest double: the text
// the chunk holds is shown, as the Lua 3.2 compiler wrote it with "%.16g". A text that "%.16g"
// does not write is shown as its nearest double is.
TEST(CraftedListing, ShowsTextNumbersAsTheChunkStoresThem) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // The first three rows show the text as stored, even though 1e+33 and 9.999999999999999e+32
    // read as one double. "1.50" and "1E5" are not what "%.16g" writes, so they show as their
    // doubles do: 1.5 and 100000.
    const Case cases[] = {
        {"1e+33", "1e+33"}, // nearest double: 9.999999999999999e+32
        {"9.999999999999999e+32", "9.999999999999999e+32"},
        {"-1e+33", "-1e+33"},
        {"1.797693134862316e+308", "1.797693134862316e+308"}, // above the largest double
        {"0.1", "0.1"},
        {"1.50", "1.5"},
        {"1E5", "100000"},
        {"0.30000000000000004", "0.30000000000000004"},
    };
    for (const Case& c : cases) {
        const std::string code = CodeWriter().op("PUSHCONSTANT", 0).finish();
        const Listed listed =
            listBytes(mainChunk(code, 1, [&c](ChunkWriter& w) { w.textNumber(c.stored); }));
        ASSERT_EQ(listed.error, "") << c.stored;
        EXPECT_NE(listed.listing.find(std::string("; ") + c.shown + "\r\n"), std::string::npos)
            << c.stored << " listed as\n"
            << listed.listing;
    }
}

// "used at 0x…+AT" names the parent by its address; a function referred to twice prints twice.
TEST(CraftedListing, ListsNestedFunctionsPerReference) {
    ChunkWriter w;
    w.header().simpleFunction(
        0, "@m.lua", CodeWriter().op("PUSHCONSTANT", 0).finish(), 1, [](ChunkWriter& outer) {
            outer.function().simpleFunction(
                2, "@m.lua", CodeWriter().op("PUSHCONSTANT", 0).op("CLOSURE", 0, 0).finish(), 1,
                [](ChunkWriter& inner) {
                    inner.function().simpleFunction(3, "@m.lua", CodeWriter().finish(), 0,
                                                    [](auto&) {});
                });
        });
    const Listed listed = listBytes(w.bytes());
    ASSERT_EQ(listed.error, "");
    // header 6, line 4, source 4 + 7, code 4 + 5, locals 4, constant count 4, type byte 1
    const std::string outerAddress = "0x27";
    std::vector<std::string> headers;
    for (const std::string& line : linesOf(listed.listing)) {
        if (line.starts_with("function <")) {
            // The size and address between " (" and ";" are dropped, leaving the name, the line
            // and the "used at" part.
            headers.push_back(line.substr(0, line.find(" (")) + line.substr(line.find(';')));
        }
    }
    const std::vector<std::string> expected = {
        "function <@m.lua:2>; used at main+2\r\n",
        "function <@m.lua:3>; used at " + outerAddress + "+2\r\n",
        "function <@m.lua:3>; used at " + outerAddress + "+4\r\n",
    };
    // The order is the listing's: the line-2 function, then the two line-3 copies in the order of
    // their references.
    EXPECT_EQ(headers, expected);
}

// Builds main and `nested` functions below it. Each function but the last holds one constant, the
// next function, and names it `referencesEach` times, so the innermost one is listed
// referencesEach^nested times; nestedChain(40, 2) gives 2^40.
std::string nestedChain(int nested, int referencesEach) {
    ChunkWriter w;
    w.header();
    CodeWriter code;
    for (int i = 0; i < referencesEach; ++i) {
        code.op("PUSHCONSTANT", 0);
    }
    // Depth 0 is main. The chain is written front to back, because each function's fields follow
    // the type byte in its parent's constants.
    for (int depth = 0; depth <= nested; ++depth) {
        const bool last = depth == nested;
        // The code is built once before the loop and reused for every function except the
        // innermost, which gets empty code.
        w.start(depth, "@deep.lua").code(last ? CodeWriter().finish() : code.finish());
        w.locals(0).constants(last ? 0 : 1);
        if (!last) {
            // This type byte is the function's last field, so the next iteration writes the nested
            // function right after it.
            w.function();
        }
    }
    return w.take();
}

TEST(CraftedListing, NestsFunctionsUpToTheLimit) {
    // With one reference each, kMaxNesting nested functions give exactly that many "function <"
    // headers, not counting main.
    const Listed listed = listBytes(nestedChain(ChunkReader::kMaxNesting, 1));
    ASSERT_EQ(listed.error, "");
    EXPECT_EQ(countLines(listed.listing, "function <"), ChunkReader::kMaxNesting);
}

// Whether each table row's chunk is refused with exactly its message.
struct Refusal {
    const char* what;
    std::string bytes;
    std::string message;
    bool chunkBefore = false; // a good chunk comes first and stays listed
};

std::string header(std::string_view rest = "\x00") {
    return std::string("\x1bLua\x32", 5) + std::string(rest);
}

// Appends `value` as four big-endian bytes, the form the chunk uses for lengths and counts.
std::string withLong(std::string bytes, std::uint32_t value) {
    return bytes + ChunkWriter().longValue(value).bytes();
}

// Builds code that names constant 0 `times` times; each reference adds that constant's text to the
// listing again.
std::string pushConstantTimes(int times) {
    CodeWriter code;
    for (int i = 0; i < times; ++i) {
        code.op("PUSHCONSTANT", 0);
    }
    return code.finish();
}

// Each row is a whole input refused for a single reason; rows with chunkBefore put a good chunk
// first.
std::vector<Refusal> refusals() {
    const std::string code = CodeWriter().op("PUSHCONSTANT", 0).finish();
    const std::string start = header() + std::string(8, '\0'); // line 0, no source
    const auto one = [&](auto constant) { return mainChunk(code, 1, constant); };
    // In the LONGARG row, GETDOTTED at main+4 follows the two-byte LONGARG at main+2 and reads (1
    // << 16) | 0 = 65536. The explosion rows ask for 2^40 references to the innermost function, or
    // 300 copies of a 1 MiB string, about 300 MiB.
    return {
        {"string longer than the file", withLong(header() + std::string(4, '\0'), 0xFFFFFFFF),
         "unexpected end of file in @bad.wdl"},
        {"code longer than the file", withLong(start, 0xFFFFFFF0),
         "unexpected end of file in @bad.wdl"},
        {"more locals than the file holds",
         withLong(withLong(start, 3) + std::string("\x08\x00\x00", 3), 0x20000000),
         "unexpected end of file in @bad.wdl"},
        {"more constants than the file holds",
         withLong(withLong(withLong(start, 3) + std::string("\x08\x00\x00", 3), 0), 0xFFFFFFFF),
         "unexpected end of file in @bad.wdl"},
        {"constant of unknown type", one([](ChunkWriter& w) { w.byte(3); }),
         "bad constant type 3 (constant 0) in @bad.wdl"},
        {"string constant without text", one([](ChunkWriter& w) { w.str(std::nullopt); }),
         "string constant 0 has no text in @bad.wdl"},
        {"text number that is no number", one([](ChunkWriter& w) { w.textNumber("12abc"); }),
         "bad number in @bad.wdl"},
        {"empty text number", one([](ChunkWriter& w) { w.textNumber(""); }),
         "bad number in @bad.wdl"},
        {"text number with a trailing exponent sign",
         one([](ChunkWriter& w) { w.textNumber("1e+"); }), "bad number in @bad.wdl"},
        {"numbers of five bytes", header("\x05\x01\x02\x03\x04\x05"),
         "unknown number format (numbers of 5 bytes) in @bad.wdl"},
        {"test number that does not read back",
         header(std::string("\x08\x3f\xf0\x00\x00\x00\x00\x00\x00", 9)),
         "unknown number format (test number does not read back) in @bad.wdl"},
        {"opcode above 63", mainChunk(CodeWriter().raw("\x40").finish()),
         "bad opcode 64 at main+2 in @bad.wdl"},
        {"operand past the end of the code", mainChunk(CodeWriter().raw("\x06\x00").finish()),
         "PUSHNUMBERW runs past the end of the code at main+2 in @bad.wdl"},
        {"code without ENDCODE",
         mainChunk(CodeWriter().op("PUSHNUMBER", 1).raw("\x07").finish().substr(0, 5)),
         "code of main does not end with ENDCODE in @bad.wdl"},
        {"ENDCODE only as an operand", mainChunk(std::string("\x08\x00\x07\x00", 4)),
         "code of main does not end with ENDCODE in @bad.wdl"},
        {"code too short for STACK, ARGS and ENDCODE", mainChunk(std::string("\x00", 1)),
         "code of main does not end with ENDCODE in @bad.wdl"},
        {"constant index out of range",
         mainChunk(CodeWriter().op("PUSHCONSTANT", 1).finish(), 1, [](ChunkWriter& w) { w.nil(); }),
         "constant 1 out of range at main+2 in @bad.wdl"},
        {"LONGARG carrying an index out of range",
         mainChunk(CodeWriter().op("LONGARG", 1).op("GETDOTTED", 0).finish(), 1,
                   [](ChunkWriter& w) { w.str("x"); }),
         "constant 65536 out of range at main+4 in @bad.wdl"},
        {"GETGLOBAL of a number",
         mainChunk(CodeWriter().op("GETGLOBAL", 0).finish(), 1,
                   [](ChunkWriter& w) { w.number(1); }),
         "global name 0 is not a string at main+2 in @bad.wdl"},
        {"SETGLOBALW of nil",
         mainChunk(CodeWriter().op("SETGLOBALW", 0).finish(), 1, [](ChunkWriter& w) { w.nil(); }),
         "global name 0 is not a string at main+2 in @bad.wdl"},
        {"CLOSURE of a string",
         mainChunk(CodeWriter().op("CLOSURE", 0, 0).finish(), 1,
                   [](ChunkWriter& w) { w.str("f"); }),
         "closure 0 is not a function at main+2 in @bad.wdl"},
        {"fault inside a nested function", one([](ChunkWriter& w) {
             w.function().simpleFunction(1, std::nullopt, CodeWriter().raw("\x40").finish(), 0,
                                         [](auto&) {});
         }),
         "bad opcode 64 at 0x2d+2 in @bad.wdl"},
        {"functions nested too deeply", nestedChain(ChunkReader::kMaxNesting + 1, 1),
         "functions nested too deeply in @bad.wdl"},
        {"nested functions referred to so often that the listing explodes", nestedChain(40, 2),
         "listing too large (functions or strings referred to too often) in @bad.wdl"},
        {"a long string named by so many instructions that the listing explodes",
         mainChunk(pushConstantTimes(300), 1,
                   [](ChunkWriter& w) { w.str(std::string(1 << 20, 'x')); }),
         "listing too large (functions or strings referred to too often) in @bad.wdl"},
        {"second chunk cut short", mainChunk(code, 1, [](ChunkWriter& w) { w.nil(); }) + "\x1b",
         "unexpected end of file in @bad.wdl", true},
    };
}

// A refused chunk adds nothing to the listing, even when its fault lies deep inside. A good chunk
// before it stays listed, from its main header through its ENDCODE line.
TEST(CraftedRefusal, EachFaultHasItsMessageAndPrintsNothingOfItsChunk) {
    for (const Refusal& row : refusals()) {
        SCOPED_TRACE(row.what);
        const Listed listed = listBytes(row.bytes, kName);
        EXPECT_EQ(listed.error, row.message);
        if (row.chunkBefore) {
            EXPECT_TRUE(listed.listing.starts_with("\r\nmain <@crafted.lua:0>"));
            EXPECT_TRUE(listed.listing.ends_with("ENDCODE         \r\n"));
        } else {
            EXPECT_EQ(listed.listing, "");
        }
    }
}

// The listing reaches the sink in large pieces, not a line at a time, and the pieces add up to
// the same text whatever their size.
TEST(ListingOutput, HandsOverLargePiecesThatAddUp) {
    const std::string wide = readBytes(chunksDir() / "wide.wdl");
    std::size_t pieces = 0;
    std::string joined;
    {
        // The sink counts the 64 KiB pieces and joins their text.
        ListingOutput out(
            [&](std::string_view text) {
                ++pieces;
                joined += text;
            },
            64 * 1024);
        listChunks(wide, "@wide.wdl", out);
        // Flushing hands over the last, partial piece before `out` goes out of scope and `joined`
        // is checked.
        out.flush();
    }
    // A listing of N bytes in 64 KiB pieces arrives in at most N / 65536 + 1 of them; for example,
    // 200000 bytes arrive in at most 4.
    EXPECT_LE(pieces, joined.size() / (64 * 1024) + 1);
    // Listing the chunk again with 7 passed to listBytes must give exactly the joined text.
    EXPECT_EQ(listBytes(wide, "@wide.wdl", 7).listing, joined);
}

} // namespace
} // namespace wendle::testing
