// The line wdl2lua tells for a failure: the window's message made brief for a line that
// already names the file.

#include "app/wdl2lua/Messages.h"

#include "steps/ConversionSteps.h"

#include <gtest/gtest.h>

namespace wendle::testing {
namespace {

TEST(BriefMessage, NamesTheFileOnceAndDropsThePrefixes) {
    const std::string input = "maps/a.wdl";
    const std::string listed = "/work/maps/a.wdl"; // what the lister was handed
    const struct {
        const char* window;
        const char* brief;
    } cases[] = {
        {"Error: luac32: bad signature in @/work/maps/a.wdl", "bad signature"},
        {"Error: luac32: unexpected end of file in @/work/maps/a.wdl", "unexpected end of file"},
        {"Error: luac32: @/work/maps/a.wdl is not a Lua binary file", "not a Lua 3.2 chunk"},
        {"Error: luac32: 3 bytes after the last chunk, at offset 670, are not a chunk in "
         "@/work/maps/a.wdl",
         "3 bytes after the last chunk, at offset 670, are not a chunk"},
        {"Error: not a Lua 3.2 chunk: maps/a.wdl", "not a Lua 3.2 chunk"}, // cause first
        {"Error: luac32: @/work/maps/a.wdl too new: version=0x40; expected at most 0x32",
         "too new: version=0x40; expected at most 0x32"},
        {"Error: luac32: cannot open /work/maps/a.wdl: Permission denied",
         "cannot open: Permission denied"},
        {"maps/a.wdl not found", "not found"},
        {"Error: cannot read maps/a.wdl: Is a directory", "cannot read: Is a directory"},
        // Messages that name no file, or another one, stay whole.
        {"Error: Temp file not created: No such file or directory",
         "Temp file not created: No such file or directory"},
        {"Error: cannot write out/a.wdl.lua: File too large",
         "cannot write out/a.wdl.lua: File too large"},
        {"lua/luac32.exe not found", "lua/luac32.exe not found"},
        {"Error: lua/luac32.exe crashed", "lua/luac32.exe crashed"},
        // A path that merely contains the input's name is not the input.
        {"Error: luac32: bad signature in @/work/maps/a.wdl2",
         "bad signature in @/work/maps/a.wdl2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BriefMessage(c.window, input, listed), c.brief) << c.window;
    }
}

// The window's message for a lister's failure tells the cause first and the file by its name.
TEST(CauseFirst, PutsTheCauseBeforeTheName) {
    const struct {
        const char* lister;
        const char* window;
    } cases[] = {
        {"Error: luac32: @/w/bad.wdl is not a Lua binary file",
         "Error: not a Lua 3.2 chunk: bad.wdl"},
        {"Error: luac32: unexpected end of file in @/w/bad.wdl",
         "Error: unexpected end of file: bad.wdl"},
        {"Error: luac32: 3 bytes after the last chunk, at offset 670, are not a chunk in "
         "@/w/bad.wdl",
         "Error: 3 bytes after the last chunk, at offset 670, are not a chunk: bad.wdl"},
        {"Error: luac32: cannot open /w/bad.wdl: Permission denied",
         "Error: cannot open: Permission denied: bad.wdl"},
        {"Error: luac32: @/w/two\\nlines.wdl is not a Lua binary file",
         "Error: not a Lua 3.2 chunk: two\\nlines.wdl"},
        // A message that names no chunk stays as the lister wrote it.
        {"Error: lua/luac32.exe crashed", "Error: lua/luac32.exe crashed"},
        {"Error: luac32: bad signature in @x.wdl", "Error: luac32: bad signature in @x.wdl"},
    };
    for (const auto& c : cases) {
        const std::string listed = std::string(c.lister).find("two") != std::string::npos
                                       ? "/w/two\nlines.wdl"
                                       : "/w/bad.wdl";
        EXPECT_EQ(steps::CauseFirst(c.lister, listed), c.window) << c.lister;
    }
}

TEST(FailureLine, KeepsAnyNameOnOneLineAndItsBytes) {
    const struct {
        std::string name;
        std::string line;
    } cases[] = {
        {"plain.wdl", "plain.wdl: not found"},
        {"two\nlines.wdl", "two\\nlines.wdl: not found"},
        {"cr\rtab\t.wdl", "cr\\rtab\\t.wdl: not found"},
        {"esc\x1b[2J\x7f.wdl", "esc\\x1b[2J\\x7f.wdl: not found"},
        {"caf\xe9.wdl", "caf\xe9.wdl: not found"},           // Latin-1: the byte itself
        {"caf\xc3\xa9.wdl", "caf\xc3\xa9.wdl: not found"},   // UTF-8
        {"\xed\xa0\x80.wdl", "\xed\xa0\x80.wdl: not found"}, // an encoded surrogate: bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FailureLine(c.name, "not found"), c.line);
    }
}

} // namespace
} // namespace wendle::testing
