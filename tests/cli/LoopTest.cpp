// The loop a user runs: wdl2lua NAME, then lua2wdl NAME.lua, writes NAME again with the same
// bytes, whatever the chunk file is called and whatever source name its chunk stores, from a
// file or through standard input. Run by a shell, since Qt cannot name a file that is not UTF-8.

#include "tests/cli/CliSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace wendle::testing {
namespace {

class Loop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(work.isValid() && temp.isValid()); }

    // Runs `script` in the test's folder with $W wdl2lua, $L lua2wdl and $F the fixtures.
    Finished run(const QString& script) const {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temp.path());
        environment.insert(QStringLiteral("W"), QStringLiteral(WDL2LUA));
        environment.insert(QStringLiteral("L"), QStringLiteral(LUA2WDL));
        environment.insert(QStringLiteral("F"), QStringLiteral(WENDLE_FIXTURES_DIR));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(work.path());
        process.start(QStringLiteral("/bin/sh"), {"-c", "set -e\n" + script});
        process.closeWriteChannel();
        return Wait(process);
    }

    QTemporaryDir work;
    QTemporaryDir temp;
};

// Each script ends by printing the first line of the decompiled source; a step that fails
// stops it.
TEST_F(Loop, GivesBackTheSameBytesUnderTheSameName) {
    const struct {
        const char* name;
        const char* script;
        const char* firstLine;
    } cases[] = {
        {"a name that is not .wdl",
         R"sh(cp "$F/chunks/level.wdl" x.lvl
"$W" -q x.lvl
"$L" x.lvl.lua
cmp x.lvl "$F/chunks/level.wdl"
test ! -e x.lvl~ && test ! -e x.lvl.wdl
head -n 1 x.lvl.lua)sh",
         R"(--$source "@level.lua" from "x.lvl")"},
        {"a name of spaces, a line break, Latin-1, a quote and a backslash",
         R"sh(f=$(printf 'a b\n\351"\\.lvl')
cp "$F/chunks/tables.wdl" "$f"
"$W" -q "$f"
"$L" "$f.lua"
cmp "$f" "$F/chunks/tables.wdl"
head -n 1 "$f.lua")sh",
         R"(--$source "@tables.lua" from "a b\010\233\"\\.lvl")"},
        {"a chunk with line information, in a folder: its -d is recorded",
         R"sh(mkdir game
cp "$F/programs/game-ai-d.wdl" game/ai.bin
"$W" -q game/ai.bin
"$L" game/ai.bin.lua
cmp game/ai.bin "$F/programs/game-ai-d.wdl"
"$L" -d -o again.bin game/ai.bin.lua
cmp again.bin "$F/programs/game-ai-d.wdl"
head -n 1 game/ai.bin.lua)sh",
         R"(--$source "@game-ai.lua" from "ai.bin" -d)"},
        {"line information whose main function has no locals",
         R"sh(printf 'function f(a) return a end\nx = 1\n' > d.lua
"$L" -d -o d.wdl d.lua
cp d.wdl first.wdl
"$W" -q d.wdl
"$L" d.wdl.lua
cmp d.wdl first.wdl
head -n 1 d.wdl.lua)sh",
         R"(--$source "@d.lua" from "d.wdl" -d)"},
        {"numbers stored as native doubles",
         R"sh(cp "$F/chunks/level-native.wdl" n.wdl
"$W" -q n.wdl
"$L" n.wdl.lua
cmp n.wdl "$F/chunks/level-native.wdl"
head -n 1 n.wdl.lua)sh",
         R"(--$source "@level.lua" from "n.wdl" -n)"},
        {"a source name that is not ASCII",
         R"sh(s=$(printf 'we\351rd name.lua')
printf 'local a = 1\nfunction f(x) return x end\n' > "$s"
"$L" -o odd.wdl "$s"
cp odd.wdl first.wdl
"$W" -q odd.wdl
"$L" odd.wdl.lua
cmp odd.wdl first.wdl
head -n 1 odd.wdl.lua)sh",
         R"(--$source "@we\233rd name.lua" from "odd.wdl")"},
        {"standard input",
         R"sh("$W" --stdout - < "$F/chunks/level.wdl" > s.lua
"$L" -o s.out s.lua
cmp s.out "$F/chunks/level.wdl"
"$L" s.lua
cmp s.wdl "$F/chunks/level.wdl"
head -n 1 s.lua)sh",
         R"(--$source "@level.lua")"},
        {"a source on standard input",
         R"sh(cp "$F/chunks/level.wdl" y.lvl
"$W" -q -o out y.lvl
"$L" - < out/y.lvl.lua
cmp y.lvl "$F/chunks/level.wdl"
test ! -e out/y.lvl
head -n 1 out/y.lvl.lua)sh",
         R"(--$source "@level.lua" from "y.lvl")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished done = run(c.script);
        EXPECT_EQ(done.status, 0) << done.err.toStdString();
        EXPECT_EQ(done.out, QByteArray(c.firstLine) + "\r\n");
    }
}

// Edited, the source replaces the shipped chunk, which is kept as NAME~; without its first
// line, the source compiles as any other: NAME.lua gives NAME.wdl, under its own name.
TEST_F(Loop, AnEditedSourceKeepsTheShippedChunkAndAPlainSourceIsAsAnyOther) {
    const Finished edited = run(R"sh(cp "$F/chunks/level.wdl" x.lvl
"$W" -q x.lvl
printf 'Extra=1\r\n' >> x.lvl.lua
"$L" x.lvl.lua 2>&1
cmp x.lvl~ "$F/chunks/level.wdl"
! cmp -s x.lvl "$F/chunks/level.wdl"
tail -n +2 x.lvl.lua > plain.lua
"$L" plain.lua
grep -a -o "@plain.lua" plain.wdl)sh");
    EXPECT_EQ(edited.status, 0) << edited.err.toStdString();
    EXPECT_EQ(edited.out, "lua2wdl: x.lvl: written; the earlier file is kept as x.lvl~\n"
                          "@plain.lua\n");
}

} // namespace
} // namespace wendle::testing
