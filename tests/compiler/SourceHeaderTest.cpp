// The first line by which a decompiled source records its chunk's source name and file: names
// of any bytes written on one line and read back exactly, the line refused when it is not one,
// and the chunk compiled under the recorded name with the lines it had without the line.

#include "compiler/SourceHeader.h"

#include "compiler/Compiler.h"
#include "tests/compiler/CompilerSupport.h"

#include <gtest/gtest.h>

namespace wendle {
namespace {

using testing::FirstDifference;

using namespace std::string_literals;

TEST(SourceHeader, NamesOfAnyBytesComeBackExactly) {
    const struct {
        std::string source;
        std::optional<std::string> file;
        const char* line;
    } cases[] = {
        {"@sort.lua", "x.lvl", R"x(--$source "@sort.lua" from "x.lvl")x"},
        {"@(stdin)", std::nullopt, R"x(--$source "@(stdin)")x"},
        {"@a b.lua", "two words.wdl", R"x(--$source "@a b.lua" from "two words.wdl")x"},
        {"@line\nend\r.lua", "tab\there",
         R"x(--$source "@line\010end\013.lua" from "tab\009here")x"},
        {"@caf\xe9.lua", "\xc3\xa9t\xc3\xa9.wdl",
         R"x(--$source "@caf\233.lua" from "\195\169t\195\169.wdl")x"},
        {"@\"quoted\" \\ back", "from \"x\"",
         R"x(--$source "@\"quoted\" \\ back" from "from \"x\"")x"},
        {"@nul\0inside"s, std::nullopt, R"x(--$source "@nul\000inside")x"},
        {"", std::nullopt, R"x(--$source "")x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string line = SourceHeaderLine(c.source, c.file);
        EXPECT_EQ(line, c.line);
        // The line ends as the file's lines do; the text after it is the chunk's.
        const std::pair<const char*, const char*> ends[] = {
            {"\r\nx = 1\r\n", "x = 1\r\n"}, {"\nx = 1\n", "x = 1\n"}, {"", ""}};
        for (const auto& [end, rest] : ends) {
            const std::string text = line + end;
            const std::optional<SourceHeader> header = ReadSourceHeader(text, "@t.lua");
            ASSERT_TRUE(header.has_value());
            EXPECT_EQ(header->sourceName, c.source);
            EXPECT_EQ(header->fileName, c.file);
            EXPECT_EQ(text.substr(header->length), rest);
        }
    }
}

// The compiler's options the chunk was made with follow the names, each once, -d before -n.
TEST(SourceHeader, OptionsComeBackAfterTheNames) {
    const struct {
        std::optional<std::string> file;
        bool debug;
        bool native;
        const char* line;
    } cases[] = {
        {"x.lvl", true, false, R"x(--$source "@a.lua" from "x.lvl" -d)x"},
        {"x.lvl", false, true, R"x(--$source "@a.lua" from "x.lvl" -n)x"},
        {"x.lvl", true, true, R"x(--$source "@a.lua" from "x.lvl" -d -n)x"},
        {std::nullopt, true, true, R"x(--$source "@a.lua" -d -n)x"},
        {std::nullopt, false, true, R"x(--$source "@a.lua" -n)x"},
        {"-d", false, false, R"x(--$source "@a.lua" from "-d")x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SourceHeaderLine("@a.lua", c.file, c.debug, c.native), c.line);
        const std::optional<SourceHeader> header = ReadSourceHeader(c.line, "@t.lua");
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->fileName, c.file);
        EXPECT_EQ(header->debug, c.debug);
        EXPECT_EQ(header->nativeNumbers, c.native);
    }
}

TEST(SourceHeader, AFirstLineThatIsNoHeaderIsRefusedOrLeftAlone) {
    for (const char* none :
         {"x = 1\n", "-- $source \"@a.lua\"\n", "\n--$source \"@a.lua\"\n", ""}) {
        EXPECT_FALSE(ReadSourceHeader(none, "@t.lua").has_value()) << none;
    }
    const char* const refused[] = {
        "--$source @a.lua\n",
        "--$source \"@a.lua\n",
        "--$source \"@a.lua\" x\n",
        "--$source \"@a.lua\" from x.wdl\n",
        "--$source \"@a.lua\" from \"x.wdl\" more\n",
        "--$source \"@a\\x41.lua\"\n",
        "--$source \"@a\\256.lua\"\n",
        "--$source \"@a\\25\"\n",
        "--$source \"@a\tb\"\n",
        "--$sourcery\n",
        "--$source \"@a.lua\" from \"../x.wdl\"\n",
        "--$source \"@a.lua\" from \"dir/x.wdl\"\n",
        "--$source \"@a.lua\" from \"..\"\n",
        "--$source \"@a.lua\" from \"\"\n",
        "--$source \"@a.lua\" from \"a\\000b\"\n",
        "--$source \"@a.lua\"-d\n",
        "--$source \"@a.lua\" -n -d\n",
        "--$source \"@a.lua\" -d -d\n",
        "--$source \"@a.lua\" -dn\n",
        "--$source \"@a.lua\" -x\n",
        "--$source \"@a.lua\" -d from \"x.wdl\"\n",
        "--$source \"@a.lua\" -d \n",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        try {
            ReadSourceHeader(text, "@t.lua");
            ADD_FAILURE() << "not refused";
        } catch (const CompileError& error) {
            EXPECT_EQ(error.line(), 1);
            EXPECT_TRUE(std::string(error.what()).starts_with("t.lua:1: ")) << error.what();
        }
    }
}

// The chunk of a source with the line is the chunk of the source without it, compiled under the
// recorded name: the same bytes, with and without line information, its later chunks too; and
// a refusal names the line of the file that holds it.
TEST(SourceHeader, TheChunkIsTheOneWithoutTheLineUnderTheRecordedName) {
    const std::string body = "local a = 1\n\nfunction f(x)\n  return x + 1\nend\n"
                             "--$chunk @b.lua\ny = 2\n";
    const std::string header = SourceHeaderLine("@sort.lua", "x.lvl") + "\r\n";
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "-d" : "plain");
        CompileOptions options;
        options.debug = debug;
        const std::string expected = CompileChunk(body, "@sort.lua", options);
        const std::string got = CompileChunk(header + body, "@x.lvl.lua", options);
        EXPECT_TRUE(got == expected) << FirstDifference(got, expected);
    }
    // The options the line records apply besides those given, to every chunk of the source.
    for (const auto& [debug, native] : {std::pair{true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::string(debug ? "-d" : "") + (native ? "-n" : ""));
        CompileOptions options;
        options.debug = debug;
        options.nativeNumbers = native;
        const std::string expected = CompileChunk(body, "@sort.lua", options);
        const std::string recorded = SourceHeaderLine("@sort.lua", "x.lvl", debug, native) + "\n";
        for (const CompileOptions& given : {CompileOptions{}, options}) {
            const std::string got = CompileChunk(recorded + body, "@x.lvl.lua", given);
            EXPECT_TRUE(got == expected) << FirstDifference(got, expected);
        }
    }
    const struct {
        std::string text;
        const char* message;
    } refusals[] = {
        {header + "x = = 1\n", "x.lvl.lua:2: <expression> expected; last token read: `='"},
        {header + "x = 1\n--$chunk @b.lua\n\ny = = 2\n",
         "x.lvl.lua:5: <expression> expected; last token read: `='"},
        {"x = 1\n--$chunk @b.lua\ny = = 2\n",
         "x.lvl.lua:3: <expression> expected; last token read: `='"},
    };
    for (const auto& c : refusals) {
        try {
            CompileChunk(c.text, "@x.lvl.lua", {});
            ADD_FAILURE() << "not refused: " << c.text;
        } catch (const CompileError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

} // namespace
} // namespace wendle
