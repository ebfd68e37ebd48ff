// lua2wdl run as a user runs it, in a temporary folder of the test's own: the output it
// chooses, several sources, standard input, and that a failure writes nothing.

#include "tests/support/OrdinaryUser.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace wendle {
namespace {

using testing::EntriesBelow;
using testing::OrdinaryUser;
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

    // Runs lua2wdl in the test's folder; `prepare` sets the process up before it starts.
    Finished run(const QStringList& arguments, const QByteArray& input = {},
                 const std::function<void(QProcess&)>& prepare = {}) {
        QProcess process;
        if (prepare) {
            prepare(process);
        }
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
    // The chunk's source is "@(stdin)", as the Lua 3.2 compiler names standard input: the
    // same code as the fixture under another name.
    EXPECT_TRUE(result.out.startsWith(
        QByteArray("\x1bLua\x32\x00\x00\x00\x00\x00\x00\x00\x00\x09@(stdin)\x00", 23)))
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
    // In the order given: the last one for a name decides.
    EXPECT_EQ(chunkOf({QStringLiteral("-UEASY"), QStringLiteral("-DEASY")}, "c.lua"),
              chunkOf({}, "one.lua"));
}

// What replacing an output does, as an ordinary user: a read-only file or folder is refused
// with the system's reason and left as it was; a file that differs is kept as NAME~ (one
// level) and said so; a link keeps leading to the file it updates; a mode is kept.
TEST_F(Lua2wdl, OutputsAreReplacedSafely) {
    const OrdinaryUser user;
    if (!user.whyNot().empty()) {
        GTEST_SKIP() << user.whyNot();
    }
    ASSERT_TRUE(WriteFile(path(QStringLiteral("x.lua")), "x = 1\n"));
    const Finished reference = run({"-o", "-", "x.lua"});
    ASSERT_EQ(reference.status, 0);
    const QByteArray chunk = reference.out;
    constexpr auto kNone = QFileDevice::Permissions();
    using P = QFileDevice;
    const auto rw = P::ReadOwner | P::WriteOwner | P::ReadUser | P::WriteUser;
    const QByteArray kept = "<unreadable>"; // what ReadFile gives for a missing file
    const struct {
        const char* name;
        QStringList arguments;
        QString output;     // the file the chunk goes to, through the link when `link`
        QByteArray earlier; // what it held; empty: there was none
        QFileDevice::Permissions mode;
        QByteArray earlierBackup; // what output~ held; empty: there was none
        bool link;                // x.wdl is a link to the output
        bool readOnlyFolder;
        int status;
        QByteArray err;
        QByteArray after;  // what the output holds afterwards
        QByteArray backup; // what output~ holds afterwards
    } cases[] = {
        {"new", {"x.lua"}, "x.wdl", "", kNone, "", false, false, 0, "", chunk, kept},
        {"read-only file",
         {"x.lua"},
         "x.wdl",
         "shipped",
         P::ReadOwner | P::ReadUser,
         "",
         false,
         false,
         1,
         "lua2wdl: x.wdl: cannot write: Permission denied\n",
         "shipped",
         kept},
        {"read-only folder",
         {"-o", "game/x.wdl", "x.lua"},
         "game/x.wdl",
         "shipped",
         rw,
         "",
         false,
         true,
         1,
         "lua2wdl: game/x.wdl: cannot write: Permission denied\n",
         "shipped",
         kept},
        {"different file, mode 640",
         {"x.lua"},
         "x.wdl",
         "shipped",
         rw | P::ReadGroup,
         "",
         false,
         false,
         0,
         "lua2wdl: x.wdl: written; the earlier file is kept as x.wdl~\n",
         chunk,
         "shipped"},
        {"older backup replaced",
         {"x.lua"},
         "x.wdl",
         "shipped",
         rw,
         "older",
         false,
         false,
         0,
         "lua2wdl: x.wdl: written; the earlier file is kept as x.wdl~\n",
         chunk,
         "shipped"},
        {"same bytes", {"x.lua"}, "x.wdl", chunk, rw, "", false, false, 0, "", chunk, kept},
        {"--no-backup",
         {"--no-backup", "x.lua"},
         "x.wdl",
         "shipped",
         rw,
         "",
         false,
         false,
         0,
         "",
         chunk,
         kept},
        {"link",
         {"x.lua"},
         "game/x.wdl",
         "shipped",
         rw | P::ReadGroup,
         "",
         true,
         false,
         0,
         "lua2wdl: x.wdl: written; the earlier file is kept as game/x.wdl~\n",
         chunk,
         "shipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(path("game")).removeRecursively();
        for (const char* name : {"x.wdl", "x.wdl~"}) {
            QFile::remove(path(name));
        }
        ASSERT_TRUE(QDir(dir_.path()).mkpath("game"));
        ASSERT_TRUE(user.own(dir_.path()) && user.own(path("game")));
        if (!c.earlier.isEmpty()) {
            ASSERT_TRUE(WriteFile(path(c.output), c.earlier));
            ASSERT_TRUE(user.own(path(c.output)));
            ASSERT_TRUE(QFile::setPermissions(path(c.output), c.mode));
        }
        if (!c.earlierBackup.isEmpty()) {
            ASSERT_TRUE(WriteFile(path(c.output + "~"), c.earlierBackup));
            ASSERT_TRUE(user.own(path(c.output + "~")));
        }
        if (c.link) {
            ASSERT_TRUE(QFile::link(c.output, path("x.wdl")));
        }
        if (c.readOnlyFolder) {
            ASSERT_TRUE(QFile::setPermissions(path("game"), P::ReadOwner | P::ExeOwner));
        }

        const Finished result = run(c.arguments, {}, [&](QProcess& p) { user.runAs(p); });
        QFile::setPermissions(path("game"), P::ReadOwner | P::WriteOwner | P::ExeOwner);
        EXPECT_EQ(result.status, c.status) << result.err.constData();
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(ReadFile(path(c.output)), c.after);
        EXPECT_EQ(ReadFile(path(c.output + "~")), c.backup);
        if (c.mode != kNone) {
            // The "User" flags tell what the test's own user may do, not the file's mode.
            const auto modeOnly = ~(P::ReadUser | P::WriteUser | P::ExeUser);
            EXPECT_EQ(QFile::permissions(path(c.output)) & modeOnly, c.mode & modeOnly);
        }
        if (c.link) {
            EXPECT_TRUE(QFileInfo(path("x.wdl")).isSymLink());
        }
        // No temporary file is left behind.
        for (const QString& entry : EntriesBelow(dir_.path())) {
            EXPECT_FALSE(entry.endsWith(".part")) << entry.toStdString();
        }
    }
}

// An output that is a device, named or through a link, is written into and stays the device:
// a full one gives the system's reason. Run as an ordinary user, who cannot replace a device
// even if the program tried.
TEST_F(Lua2wdl, ADeviceIsWrittenIntoNeverReplaced) {
    const OrdinaryUser user;
    if (!user.whyNot().empty()) {
        GTEST_SKIP() << user.whyNot();
    }
    ASSERT_TRUE(WriteFile(path(QStringLiteral("x.lua")), "x = 1\n"));
    ASSERT_TRUE(QFile::link("/dev/full", path("full.wdl")));
    ASSERT_TRUE(user.own(dir_.path()) && user.own(path("x.lua")));
    const struct {
        const char* output;
        const char* device;
        int status;
        QByteArray err;
    } cases[] = {
        {"/dev/full", "/dev/full", 1,
         "lua2wdl: /dev/full: cannot write: No space left on device\n"},
        {"full.wdl", "/dev/full", 1, "lua2wdl: full.wdl: cannot write: No space left on device\n"},
        {"/dev/null", "/dev/null", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        if (!QFileInfo::exists(c.device)) {
            continue;
        }
        const Finished result =
            run({"-o", c.output, "x.lua"}, {}, [&](QProcess& p) { user.runAs(p); });
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        struct stat entry {};
        EXPECT_TRUE(::stat(c.device, &entry) == 0 && S_ISCHR(entry.st_mode));
    }
    EXPECT_TRUE(QFileInfo(path("full.wdl")).isSymLink());
    EXPECT_EQ(EntriesBelow(dir_.path()), QStringList({"full.wdl", "x.lua"}));
}

// A source that is no source, and a write that fails, are told in words.
TEST_F(Lua2wdl, MessagesSayWhatIsWrong) {
    ASSERT_TRUE(WriteFile(path(QStringLiteral("good.lua")), "x = 1\n"));
    const QByteArray chunk = run({"-o", "-", "good.lua"}).out;
    ASSERT_TRUE(WriteFile(path(QStringLiteral("bom.lua")), "\xEF\xBB\xBFx = 1\n"));
    ASSERT_TRUE(WriteFile(path(QStringLiteral("chunk.wdl")), chunk));
    ASSERT_TRUE(WriteFile(path(QStringLiteral("out.wdl")), "earlier"));
    // A file size limit fails the write part way, as a full disk does, root included.
    const auto limitFileSize = [](QProcess& process) {
        process.setChildProcessModifier([] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{10, 10};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    };
    const struct {
        const char* name;
        QStringList arguments;
        std::function<void(QProcess&)> prepare;
        QByteArray err;
    } cases[] = {
        {"byte order mark",
         {"-o", "out.wdl", "bom.lua"},
         {},
         "lua2wdl: bom.lua: begins with a UTF-8 byte order mark, which Lua 3.2 cannot read: "
         "save the file without it\n"},
        {"chunk given as a source",
         {"-o", "out.wdl", "chunk.wdl"},
         {},
         "lua2wdl: chunk.wdl: is a compiled Lua chunk, not a source: decompile it with wdl2lua "
         "first\n"},
        {"file too large",
         {"-o", "out.wdl", "good.lua"},
         limitFileSize,
         "lua2wdl: out.wdl: cannot write: File too large\n"},
        {"name with a line break",
         {"-o", "out.wdl", "two\nlines.lua"},
         {},
         "lua2wdl: two\\nlines.lua: cannot read: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished result = run(c.arguments, {}, c.prepare);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(ReadFile(path("out.wdl")), "earlier");
        EXPECT_EQ(EntriesBelow(dir_.path()),
                  QStringList({"bom.lua", "chunk.wdl", "good.lua", "out.wdl"}));
    }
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
