// lua2wdl run as a user runs it, in a temporary folder of the test's own: the output it
// chooses, several sources, standard input, and that a failure writes nothing.

#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace wendle {
namespace {

using testing::EntriesBelow;
using testing::ReadFile;
using testing::WriteFile;

struct Finished {
    int status = -1; // -1: crashed or never ended
    QByteArray out;
    QByteArray err;
};

class Lua2wdl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString& name) const { return dir_.filePath(name); }

    Finished run(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess process;
        process.setWorkingDirectory(dir_.path());
        process.start(QStringLiteral(LUA2WDL), arguments);
        process.write(input);
        process.closeWriteChannel();
        Finished result;
        if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit) {
            result.status = process.exitCode();
        }
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // A program of the corpus, copied into the folder as `name`.
    void place(const char* program, const QString& name) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(WENDLE_FIXTURES_DIR "/programs/%1.lua")
                                    .arg(QString::fromLatin1(program)),
                                path(name)));
    }

    static QByteArray Reference(const char* name) {
        return ReadFile(
            QStringLiteral(WENDLE_FIXTURES_DIR "/programs/%1.wdl").arg(QString::fromLatin1(name)));
    }

    QTemporaryDir dir_;
};

TEST_F(Lua2wdl, DefaultOutputNameComesFromTheSourceName) {
    const struct {
        const char* source;
        const char* output;
    } cases[] = {
        {"level1.wdl.lua", "level1.wdl"},
        {"empty.lua", "empty.wdl"},
        {"script", "script.wdl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        ASSERT_TRUE(WriteFile(path(QString::fromLatin1(c.source)), ""));
        const Finished result = run({QString::fromLatin1(c.source)});
        EXPECT_EQ(result.status, 0) << result.err.constData();
        EXPECT_EQ(ReadFile(path(QString::fromLatin1(c.output))).left(5), QByteArray("\x1bLua\x32"));
    }
}

// The chunk names the source as it was given, so a copy named like the fixture compiles to
// the fixture's bytes; -d, -o and a path with a folder behave as the reference compiler's.
TEST_F(Lua2wdl, CompilesTheCorpusByteForByte) {
    place("game-ai", QStringLiteral("game-ai.lua"));
    Finished result = run({QStringLiteral("game-ai.lua")});
    ASSERT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(ReadFile(path(QStringLiteral("game-ai.wdl"))), Reference("game-ai"));

    result = run({QStringLiteral("-d"), QStringLiteral("-o"), QStringLiteral("out.wdl"),
                  QStringLiteral("game-ai.lua")});
    ASSERT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(ReadFile(path(QStringLiteral("out.wdl"))), Reference("game-ai-d"));
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_TRUE(result.err.isEmpty());
}

TEST_F(Lua2wdl, SeveralSourcesGiveConsecutiveChunksInOneFile) {
    place("game-ai", QStringLiteral("game-ai.lua"));
    place("recursion", QStringLiteral("recursion.lua"));
    Finished result = run({QStringLiteral("game-ai.lua"), QStringLiteral("recursion.lua")});
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.err.startsWith("lua2wdl: ")) << result.err.constData();

    result = run({QStringLiteral("-o"), QStringLiteral("both.wdl"), QStringLiteral("game-ai.lua"),
                  QStringLiteral("recursion.lua")});
    ASSERT_EQ(result.status, 0) << result.err.constData();
    EXPECT_EQ(ReadFile(path(QStringLiteral("both.wdl"))),
              Reference("game-ai") + Reference("recursion"));
}

TEST_F(Lua2wdl, StandardInputAndOutput) {
    const QByteArray source =
        ReadFile(QStringLiteral(WENDLE_FIXTURES_DIR "/programs/recursion.lua"));
    Finished result = run({QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("-")}, source);
    ASSERT_EQ(result.status, 0) << result.err.constData();
    // The chunk's source is "@-": the same code as the fixture under another name.
    EXPECT_TRUE(result.out.startsWith(
        QByteArray("\x1bLua\x32\x00\x00\x00\x00\x00\x00\x00\x00\x03@-\x00", 17)))
        << result.out.toHex().left(60).constData();

    result = run({QStringLiteral("-")}, source);
    EXPECT_EQ(result.status, 2); // no name to derive the output's from
    EXPECT_TRUE(EntriesBelow(dir_.path()).isEmpty());
}

TEST_F(Lua2wdl, TheOutputIsNeverASource) {
    place("recursion", QStringLiteral("a.lua"));
    const QByteArray before = ReadFile(path(QStringLiteral("a.lua")));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("a.lua")), path(QStringLiteral("link.wdl"))));
    for (const QString& output :
         {QStringLiteral("a.lua"), QStringLiteral("./a.lua"), QStringLiteral("link.wdl")}) {
        SCOPED_TRACE(output.toStdString());
        const Finished result = run({QStringLiteral("-o"), output, QStringLiteral("a.lua")});
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.err.contains("is also a source")) << result.err.constData();
        EXPECT_EQ(ReadFile(path(QStringLiteral("a.lua"))), before);
    }
}

// An output path that is a link (a game folder reached through one) keeps leading where it
// did: the file it leads to gets the chunk, and keeps its permissions.
TEST_F(Lua2wdl, ALinkAtTheOutputKeepsLeadingToTheFileItUpdates) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("game")));
    ASSERT_TRUE(WriteFile(path(QStringLiteral("x.lua")), "x = 1\n"));
    ASSERT_TRUE(WriteFile(path(QStringLiteral("game/x.wdl")), "shipped"));
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("game/x.wdl")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ASSERT_TRUE(QFile::link(QStringLiteral("game/x.wdl"), path(QStringLiteral("x.wdl"))));
    const Finished result = run({QStringLiteral("--no-backup"), QStringLiteral("x.lua")});
    ASSERT_EQ(result.status, 0) << result.err.constData();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("x.wdl"))).isSymLink());
    EXPECT_TRUE(ReadFile(path(QStringLiteral("game/x.wdl"))).startsWith("\x1bLua\x32"));
    EXPECT_EQ(QFile::permissions(path(QStringLiteral("game/x.wdl"))),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser |
                  QFile::ReadGroup);
    EXPECT_EQ(EntriesBelow(dir_.path()),
              QStringList({QStringLiteral("game"), QStringLiteral("game/x.wdl"),
                           QStringLiteral("x.lua"), QStringLiteral("x.wdl")}));
}

// A source that does not compile: one line naming file and line, status 1, and the earlier
// output untouched; nothing else appears in the folder.
TEST_F(Lua2wdl, AFailureChangesNothing) {
    ASSERT_TRUE(WriteFile(path(QStringLiteral("good.lua")), "x = 1\n"));
    ASSERT_TRUE(WriteFile(path(QStringLiteral("bad.lua")), "x = 1\ny = = 2\n"));
    ASSERT_TRUE(WriteFile(path(QStringLiteral("out.wdl")), "earlier"));
    Finished result = run({QStringLiteral("-o"), QStringLiteral("out.wdl"),
                           QStringLiteral("good.lua"), QStringLiteral("bad.lua")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              QByteArray("lua2wdl: bad.lua:2: <expression> expected; last token read: `='\n"));
    EXPECT_EQ(ReadFile(path(QStringLiteral("out.wdl"))), QByteArray("earlier"));

    result = run({QStringLiteral("-o"), QStringLiteral("out.wdl"), QStringLiteral("missing.lua")});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.startsWith("lua2wdl: missing.lua: cannot read"))
        << result.err.constData();

    result =
        run({QStringLiteral("-o"), QStringLiteral("nofolder/out.wdl"), QStringLiteral("good.lua")});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.startsWith("lua2wdl: nofolder/out.wdl: cannot write"))
        << result.err.constData();

    EXPECT_EQ(EntriesBelow(dir_.path()),
              QStringList({QStringLiteral("bad.lua"), QStringLiteral("good.lua"),
                           QStringLiteral("out.wdl")}));
}

TEST_F(Lua2wdl, ParseOnlyWritesNothing) {
    ASSERT_TRUE(WriteFile(path(QStringLiteral("good.lua")), "x = 1\n"));
    ASSERT_TRUE(WriteFile(path(QStringLiteral("bad.lua")), "x = \n"));
    EXPECT_EQ(run({QStringLiteral("-p"), QStringLiteral("good.lua")}).status, 0);
    EXPECT_EQ(
        run({QStringLiteral("-p"), QStringLiteral("good.lua"), QStringLiteral("bad.lua")}).status,
        1);
    EXPECT_EQ(EntriesBelow(dir_.path()),
              QStringList({QStringLiteral("bad.lua"), QStringLiteral("good.lua")}));
}

TEST_F(Lua2wdl, DefinesChooseConditionalLines) {
    ASSERT_TRUE(WriteFile(path(QStringLiteral("c.lua")), "$if EASY\nx = 1\n$else\nx = 2\n$end\n"));
    ASSERT_TRUE(WriteFile(path(QStringLiteral("one.lua")), "\nx = 1\n"));
    ASSERT_TRUE(WriteFile(path(QStringLiteral("two.lua")), "\nx = 2\n"));
    const auto chunkOf = [&](QStringList arguments, const char* source) {
        arguments << QStringLiteral("-o") << QStringLiteral("-") << QString::fromLatin1(source);
        const Finished result = run(arguments);
        EXPECT_EQ(result.status, 0) << result.err.constData();
        // Compare the code only: the source names differ.
        return result.out.mid(result.out.indexOf(".lua") + 5);
    };
    EXPECT_EQ(chunkOf({QStringLiteral("-DEASY")}, "c.lua"), chunkOf({}, "one.lua"));
    EXPECT_EQ(chunkOf({QStringLiteral("-D"), QStringLiteral("EASY"), QStringLiteral("-U"),
                       QStringLiteral("EASY")},
                      "c.lua"),
              chunkOf({}, "two.lua"));
}

TEST_F(Lua2wdl, CommandLineStatuses) {
    EXPECT_EQ(run({}).status, 2);
    EXPECT_EQ(run({QStringLiteral("--bogus"), QStringLiteral("a.lua")}).status, 2);
    EXPECT_EQ(run({QStringLiteral("-o")}).status, 2);
    const Finished help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("Usage: lua2wdl")) << help.out.constData();
    EXPECT_TRUE(help.out.contains("Exit status"));
    // Only what the program takes is offered: no --help-all for Qt's own options.
    EXPECT_FALSE(help.out.contains("--help-all")) << help.out.constData();
    EXPECT_EQ(run({QStringLiteral("--help-all")}).status, 2);
    const Finished version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith("lua2wdl ")) << version.out.constData();
}

} // namespace
} // namespace wendle
