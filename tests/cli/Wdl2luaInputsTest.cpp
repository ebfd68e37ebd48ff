// wdl2lua on the inputs and situations that scripts run into: inputs that are no listing,
// listers that end lines with LF, folders it cannot read, file names that are not UTF-8,
// standard input, subfolders below -o, a low process limit, and being told to stop.

#include "frontend/ConversionSteps.h"
#include "tests/cli/CliSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wendle::testing {
namespace {

// What the window writes for the fixture `name`.wdl: the same conversion steps that its Go
// button runs, with the lister of wdl2lua's tool folder.
QByteArray WindowText(const QString& name) {
    QTemporaryDir scratch;
    const QString listingPath = scratch.filePath(QStringLiteral("listing.lbc"));
    const QString toolFolder = QFileInfo(QStringLiteral(WDL2LUA)).path();
    if (Failure failure = RunLister(toolFolder, Fixture(name + ".wdl"), listingPath)) {
        return "<lister failed: " + failure->toUtf8() + ">";
    }
    const LuaText lua = ConvertListing(ReadListing(listingPath).bytes);
    return lua.failure ? "<conversion failed>" : QByteArray::fromStdString(lua.text);
}

// Whether a file of exactly these bytes exists: Qt cannot name one that is not UTF-8.
bool ExistsByBytes(const QByteArray& path) {
    struct stat entry {};
    return ::stat(path.constData(), &entry) == 0;
}

QByteArray ReadByBytes(const QByteArray& path) {
    QFile file;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        return "<unreadable>";
    }
    return file.readAll();
}

class Wdl2luaInputs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(work.isValid() && temp.isValid()); }
    // No temporary listing or chunk is ever left behind.
    void TearDown() override { EXPECT_EQ(FilesBelow(temp.path()), QStringList()); }

    QString At(const QString& relative) const { return work.filePath(relative); }
    QByteArray AtBytes(const QByteArray& relative) const {
        return QFile::encodeName(work.path()) + '/' + relative;
    }
    Finished RunHere(const QStringList& arguments, const QByteArray& input = QByteArray()) const {
        return RunWdl2lua(arguments, work.path(), temp.path(), QString(), input);
    }
    // wdl2lua started by the shell as `script` says ("$1" is wdl2lua), so that arguments can
    // hold bytes that no QString keeps.
    Finished RunScript(const QString& script) const {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temp.path());
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(work.path());
        process.start(QStringLiteral("/bin/sh"), {"-c", script, "sh", QStringLiteral(WDL2LUA)});
        process.closeWriteChannel();
        return Wait(process);
    }
    static QString RealLister() {
        return QFileInfo(QStringLiteral(WDL2LUA)).path() + "/lua/luac32.exe";
    }
    // A tool folder of the test's own: wdl2lua beside a lua/luac32.exe that is the shell
    // script `lister` ("$REAL" being the real lister).
    QString ToolWithLister(const QString& lister) const {
        const QString tool = At("tool");
        QDir().mkpath(tool + "/lua");
        QFile::copy(QStringLiteral(WDL2LUA), tool + "/wdl2lua");
        const QString real = QFileInfo(QStringLiteral(WDL2LUA)).path() + "/lua/luac32.exe";
        QString script = "#!/bin/sh\nREAL='" + real + "'\n" + lister;
        const QString path = tool + "/lua/luac32.exe";
        if (!WriteFile(path, script.toUtf8())) {
            return {};
        }
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ExeGroup | QFile::ExeOther | QFile::ReadOther);
        return tool + "/wdl2lua";
    }

    QTemporaryDir work; // the user's current folder
    QTemporaryDir temp; // the temporary folder wdl2lua is given
};

// Only a listing converts: any other file would become an empty Lua file replacing a good one.
TEST_F(Wdl2luaInputs, AListingIsRecognisedBeforeItIsConverted) {
    const QByteArray listing = ReadFile(Fixture("level.lbc"));
    QByteArray lfListing = listing;
    lfListing.replace("\r\n", "\n");
    const struct {
        const char* name;
        QByteArray bytes;
        QString line;      // the failure line; empty when it converts
        QByteArray output; // what out/x.lbc.lua holds afterwards
    } cases[] = {
        {"a chunk", ReadFile(Fixture("level.wdl")), "in/x.lbc: not a listing", "earlier\r\n"},
        {"text", "hello\r\nmain\r\n", "in/x.lbc: not a listing", "earlier\r\n"},
        {"a header further down", "x\r\nmain <@a.lua:0> (1 bytes at 0x1)\r\n",
         "in/x.lbc: not a listing", "earlier\r\n"},
        {"lines ending in CR LF", listing, "", WindowText("level")},
        {"lines ending in LF", lfListing, "", WindowText("level")},
        {"empty", "", "in/x.lbc: empty, not a listing", "earlier\r\n"},
        {"blank lines only", "\r\n \n", "in/x.lbc: empty, not a listing", "earlier\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(work.path()).mkpath("in");
        QDir(work.path()).mkpath("out");
        ASSERT_TRUE(WriteFile(At("in/x.lbc"), c.bytes));
        ASSERT_TRUE(WriteFile(At("out/x.lbc.lua"), "earlier\r\n"));
        const Finished run = RunHere({"--listing", "-o", "out", "in/x.lbc"});
        EXPECT_EQ(run.status, c.line.isEmpty() ? 0 : 1);
        EXPECT_EQ(run.errLines(), c.line.isEmpty() ? QStringList() : QStringList(c.line));
        EXPECT_EQ(ReadFile(At("out/x.lbc.lua")), c.output);
    }
}

// A lister dropped in that ends its lines with LF alone gives the same Lua; one that prints
// something else is refused rather than taken for an empty listing.
TEST_F(Wdl2luaInputs, ADroppedInListerIsReadOrRefused) {
    ASSERT_TRUE(Place("level.wdl", At("level.wdl")));
    ASSERT_TRUE(Place("tables.wdl", At("tables.wdl")));
    const struct {
        const char* name;
        QString lister;
        int status;
        QStringList lines;
    } cases[] = {
        {"LF line ends", "\"$REAL\" \"$@\" | tr -d '\\r'\n", 0, {}},
        {"no listing",
         "echo 'listed fine'\n",
         1,
         {"level.wdl: not a listing", "tables.wdl: not a listing"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString program = ToolWithLister(c.lister);
        ASSERT_FALSE(program.isEmpty());
        QDir(At("out")).removeRecursively();
        const QString lister = QFileInfo(program).path() + "/lua/luac32.exe";
        const Finished run =
            RunWdl2lua({"--lister", lister, "-j", "1", "-o", "out", "level.wdl", "tables.wdl"},
                       work.path(), temp.path(), program);
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_EQ(run.errLines(), c.lines);
        if (c.status == 0) {
            EXPECT_EQ(ReadFile(At("out/level.wdl.lua")),
                      SourceLine("@level.lua", "level.wdl") + WindowText("level"));
            EXPECT_EQ(ReadFile(At("out/tables.wdl.lua")),
                      SourceLine("@tables.lua", "tables.wdl") + WindowText("tables"));
        } else {
            EXPECT_EQ(FilesBelow(At("out")), QStringList());
        }
    }
}

// Builds folders below `base` (a file system path) until their path is longer than the system
// takes, working relative to each one so that making them never needs the long path: a
// folder that no one, root included, can read by its name.
bool MakeTooDeepFolder(const QByteArray& base) {
    int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QByteArray name(200, 'd');
    for (int depth = 0; fd >= 0 && depth < 24; ++depth) {
        if (::mkdirat(fd, name.constData(), 0700) != 0) {
            ::close(fd);
            return false;
        }
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) {
        return false;
    }
    const int chunk = ::openat(fd, "lost.wdl", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::close(fd);
    if (chunk < 0) {
        return false;
    }
    ::close(chunk);
    return true;
}

TEST_F(Wdl2luaInputs, EveryFolderOrFileTheWalkCannotReadIsAFailureLine) {
    ASSERT_TRUE(Place("level.wdl", At("game/a.wdl")));
    ASSERT_TRUE(Place("tables.wdl", At("game/z/b.wdl")));
    ASSERT_EQ(::symlink("loop.wdl", QFile::encodeName(At("game/loop.wdl")).constData()), 0);
    ASSERT_TRUE(MakeTooDeepFolder(QFile::encodeName(At("game"))));
    QStringList expectedEnds{"game/loop.wdl: cannot read: Too many levels of symbolic links"};
    if (::geteuid() != 0) { // root reads any folder
        QDir(work.path()).mkpath("game/locked");
        ASSERT_TRUE(Place("level.wdl", At("game/locked/c.wdl")));
        ::chmod(QFile::encodeName(At("game/locked")).constData(), 0);
        expectedEnds << "game/locked: cannot read the folder: Permission denied";
    }

    const Finished run = RunHere({"-r", "-o", "out", "game"});
    ::chmod(QFile::encodeName(At("game/locked")).constData(), 0700);
    // The folder nests deeper than the path length that QTemporaryDir can remove.
    QProcess::execute("rm", {"-rf", At("game")});
    EXPECT_EQ(run.status, 1);
    // The batch goes on: what can be read is converted.
    EXPECT_EQ(FilesBelow(At("out")), QStringList({"a.wdl.lua", "z/b.wdl.lua"}));

    const QStringList lines = run.errLines();
    ASSERT_EQ(lines.size(), expectedEnds.size() + 1) << run.err.toStdString();
    const QStringList tooDeep = lines.filter("File name too long");
    ASSERT_EQ(tooDeep.size(), 1) << run.err.toStdString();
    EXPECT_TRUE(tooDeep[0].startsWith("game/" + QString(200, u'd') + "/"));
    EXPECT_TRUE(tooDeep[0].endsWith(": cannot read: File name too long"))
        << tooDeep[0].right(100).toStdString();
    for (const QString& line : expectedEnds) {
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << run.err.toStdString();
    }
}

// File names on Linux are bytes: a Latin-1 name converts, typed or found in a folder, and a
// message shows a name's bytes with its control characters escaped, on one line.
TEST_F(Wdl2luaInputs, AnyFileNameTheFileSystemHoldsConverts) {
    QDir(work.path()).mkpath("in");
    const QByteArray chunk = ReadFile(Fixture("level.wdl"));
    const QByteArray latin1 = "in/caf\xe9.wdl";
    {
        QFile file;
        const int fd = ::open(AtBytes(latin1).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_TRUE(fd >= 0 && file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        ASSERT_EQ(file.write(chunk), chunk.size());
    }

    const Finished typed = RunScript(R"sh("$1" -o typed "$(printf 'in/caf\351.wdl')")sh");
    EXPECT_EQ(typed.status, 0) << typed.err.toStdString();
    // The file name is recorded with its byte outside ASCII written as a decimal escape.
    const QByteArray written = SourceLine("@level.lua", "caf\\233.wdl") + WindowText("level");
    EXPECT_EQ(ReadByBytes(AtBytes("typed/caf\xe9.wdl.lua")), written);

    const Finished walked = RunScript(R"sh("$1" -r -o walked in)sh");
    EXPECT_EQ(walked.status, 0) << walked.err.toStdString();
    EXPECT_EQ(ReadByBytes(AtBytes("walked/caf\xe9.wdl.lua")), written);

    const Finished beside = RunScript(R"sh("$1" "$(printf 'in/caf\351.wdl')")sh");
    EXPECT_EQ(beside.status, 0) << beside.err.toStdString();
    EXPECT_TRUE(ExistsByBytes(AtBytes("in/caf\xe9.wdl.lua")));

    const Finished missing =
        RunScript(R"sh("$1" "$(printf 'gone\n\351\033[2J.wdl')" "$(printf 'tab\there.wdl')")sh");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, QByteArray("gone\\n\xe9\\x1b[2J.wdl: not found\n"
                                      "tab\\there.wdl: not found\n"
                                      "wdl2lua: 0 converted, 2 failed\n"));
}

// The lister names a refused chunk by its path, which here holds a line break: the line still
// tells the reason, with the name escaped once, not a cut-off path.
TEST_F(Wdl2luaInputs, ALineBreakInANameLeavesTheReasonWhole) {
    ASSERT_TRUE(Place("bad/text.wdl", At("two\nlines.wdl")));
    ASSERT_TRUE(Place("bad/truncated.wdl", At("cut\nhere.wdl")));
    const Finished run =
        RunScript(R"sh("$1" -o out "$(printf 'two\nlines.wdl')" "$(printf 'cut\nhere.wdl')")sh");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errLines(), QStringList({"two\\nlines.wdl: not a Lua 3.2 chunk",
                                           "cut\\nhere.wdl: unexpected end of file"}));
}

TEST_F(Wdl2luaInputs, StandardInputIsAChunkOrAListing) {
    const QByteArray chunk = ReadFile(Fixture("level.wdl"));
    const struct {
        const char* name;
        QStringList arguments;
        QByteArray input;
        int status;
        QByteArray out;
        QByteArray err;
        QStringList files; // in the current folder afterwards
    } cases[] = {
        {"chunk to standard output",
         {"--stdout", "-"},
         chunk,
         0,
         SourceLine("@level.lua") + WindowText("level"),
         "",
         {}},
        {"chunk into a folder", {"-o", "out", "-"}, chunk, 0, "", "", {"out/stdin.lua"}},
        {"listing",
         {"--listing", "--stdout", "-"},
         ReadFile(Fixture("tables.lbc")),
         0,
         WindowText("tables"),
         "",
         {}},
        {"refused chunk",
         {"--stdout", "-"},
         ReadFile(Fixture("bad/truncated.wdl")),
         1,
         "",
         "-: unexpected end of file\n",
         {}},
        {"no listing", {"--listing", "--stdout", "-"}, "hello\n", 1, "", "-: not a listing\n", {}},
        {"empty chunk", {"--stdout", "-"}, "", 1, "", "-: empty, not a chunk\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(At("out")).removeRecursively();
        const Finished run = RunHere(c.arguments, c.input);
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(FilesBelow(work.path()), c.files);
    }
    const Finished again = RunHere({"-o", "out", "-"}, chunk);
    EXPECT_EQ(ReadFile(At("out/stdin.lua")), SourceLine("@level.lua") + WindowText("level"));
}

TEST_F(Wdl2luaInputs, OutputFolderKeepsTheSubfoldersOfEachFolder) {
    ASSERT_TRUE(Place("level.wdl", At("maps/a/main.wdl")));
    ASSERT_TRUE(Place("tables.wdl", At("maps/b/main.wdl")));
    ASSERT_TRUE(Place("constants.wdl", At("maps/top.wdl")));

    const Finished tree = RunHere({"-r", "-o", "out", "maps"});
    EXPECT_EQ(tree.status, 0) << tree.err.toStdString();
    EXPECT_EQ(FilesBelow(At("out")),
              QStringList({"a/main.wdl.lua", "b/main.wdl.lua", "top.wdl.lua"}));
    EXPECT_EQ(ReadFile(At("out/a/main.wdl.lua")),
              SourceLine("@level.lua", "main.wdl") + WindowText("level"));
    EXPECT_EQ(ReadFile(At("out/b/main.wdl.lua")),
              SourceLine("@tables.lua", "main.wdl") + WindowText("tables"));

    // Each given folder is the root of its own tree: two of them can still meet in one output.
    const Finished clash = RunHere({"-r", "-o", "out2", "maps/a", "maps/b"});
    EXPECT_EQ(clash.status, 1);
    EXPECT_EQ(clash.errLines(),
              QStringList("maps/b/main.wdl: out2/main.wdl.lua is already the output of "
                          "maps/a/main.wdl"));
    EXPECT_EQ(ReadFile(At("out2/main.wdl.lua")),
              SourceLine("@level.lua", "main.wdl") + WindowText("level"));
}

// Bytes after the last chunk of a file are told with where they start, whether the chunk is
// read in-process or listed by the lister; nothing is written.
TEST_F(Wdl2luaInputs, BytesAfterTheLastChunkAreToldWithTheirOffset) {
    const QByteArray level = ReadFile(Fixture("level.wdl"));
    const QByteArray two = ReadFile(Fixture("two-chunks.wdl"));
    const QString size = QString::number(level.size());
    const struct {
        const char* name;
        QByteArray bytes;
        QString line;
    } files[] = {
        {"three bytes", level + "XYZ",
         "a.wdl: 3 bytes after the last chunk, at offset " + size + ", are not a chunk"},
        {"a line end", level + "\n",
         "a.wdl: 1 byte after the last chunk, at offset " + size + ", is not a chunk"},
        {"after two chunks", two + "junk",
         "a.wdl: 4 bytes after the last chunk, at offset " + QString::number(two.size()) +
             ", are not a chunk"},
    };
    for (const QStringList& how : {QStringList(), QStringList{"--lister", RealLister()}}) {
        for (const auto& f : files) {
            SCOPED_TRACE(f.name + (how.isEmpty() ? std::string() : std::string(", listed")));
            ASSERT_TRUE(WriteFile(At("a.wdl"), f.bytes));
            const Finished run = RunHere(how + QStringList{"-o", "out", "a.wdl"});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.errLines(), QStringList(f.line));
            EXPECT_FALSE(QFileInfo::exists(At("out/a.wdl.lua")));
        }
    }
}

// Messages name the real reason and hold no Qt warning lines.
TEST_F(Wdl2luaInputs, UnusableFoldersGiveTheirReasonOnOneLine) {
    ASSERT_TRUE(Place("level.wdl", At("a.wdl")));
    ASSERT_TRUE(WriteFile(At("file"), "not a folder"));
    const struct {
        const char* name;
        QStringList arguments;
        QString tempDir;
        QByteArray err;
    } cases[] = {
        {"output folder is a file",
         {"-o", "file", "a.wdl"},
         temp.path(),
         "a.wdl: cannot write into file: not a folder\n"},
        {"output folder below a file",
         {"-o", "file/sub", "a.wdl"},
         temp.path(),
         "a.wdl: cannot write into file/sub: not a folder\n"},
        {"temporary folder missing",
         {"--lister", RealLister(), "--stdout", "a.wdl"},
         At("no-such-folder"),
         "a.wdl: Temp file not created: No such file or directory\n"},
        {"temporary folder is a file",
         {"--lister", RealLister(), "--stdout", "a.wdl"},
         At("file"),
         "a.wdl: Temp file not created: Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = RunWdl2lua(c.arguments, work.path(), c.tempDir);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, QByteArray());
    }
    if (::geteuid() != 0) { // root writes anywhere
        QDir(work.path()).mkpath("locked");
        ::chmod(QFile::encodeName(At("locked")).constData(), 0500);
        const Finished run = RunHere({"-o", "locked", "a.wdl"});
        ::chmod(QFile::encodeName(At("locked")).constData(), 0700);
        EXPECT_EQ(run.err, "a.wdl: cannot write into locked: permission denied\n");
    }
}

// More workers than the system gives processes: fewer are used, and a lister that cannot start
// is one failure line; nothing aborts. The limit counts the processes of the user, so the
// batch runs as an unprivileged user (root is not held to it).
TEST_F(Wdl2luaInputs, TooManyWorkersForTheProcessLimitNeverAbort) {
    constexpr int kChunks = 24;
    for (int i = 0; i < kChunks; ++i) {
        ASSERT_TRUE(Place("level.wdl", At(QStringLiteral("in/c%1.wdl").arg(i, 2, 10, QChar('0')))));
    }
    for (const QString& folder : {work.path(), At("in"), temp.path()}) {
        ::chmod(QFile::encodeName(folder).constData(), 0777);
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([] {
        if (::geteuid() == 0) {
            (void)::setgid(65534);
            (void)::setuid(65534);
        }
        const rlimit few{6, 6};
        ::setrlimit(RLIMIT_NPROC, &few);
    });
    Start(process, {"-j", "1000", "-o", "out", "in"}, work.path(), temp.path());
    process.closeWriteChannel();
    // (The sanitizers' leak check needs a process of its own at exit, which the limit denies.)
    const Finished run = Wait(process);

    ASSERT_TRUE(run.status == 0 || run.status == 1) << "ended by a signal or abort:\n"
                                                    << run.err.toStdString();
    const QByteArray level = WindowText("level");
    int converted = 0;
    for (int i = 0; i < kChunks; ++i) {
        const QString name = QStringLiteral("c%1.wdl").arg(i, 2, 10, QChar('0'));
        const QStringList lines = run.errLines().filter("in/" + name + ":");
        if (lines.isEmpty()) {
            EXPECT_EQ(ReadFile(At("out/" + name + ".lua")),
                      SourceLine("@level.lua", name.toUtf8()) + level)
                << name.toStdString();
            ++converted;
        } else {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_EQ(lines[0], "in/" + name + ": cannot start " + ListerLocation() +
                                    ": Resource temporarily unavailable");
        }
    }
    EXPECT_EQ(run.errLines().size(), kChunks - converted) << run.err.toStdString();
    QProcess::execute("rm", {"-rf", At("out")}); // written by the other user
}

// Whether process `pid` holds SIGINT and SIGTERM blocked, as wdl2lua does from its start so
// that one thread of its own takes them.
bool TakesStopSignals(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigBlk:")) {
            const qulonglong blocked = line.mid(7).trimmed().toULongLong(nullptr, 16);
            const qulonglong wanted = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
            return (blocked & wanted) == wanted;
        }
    }
    return false;
}

// Told to stop, wdl2lua ends the listers it runs, leaves no temporary listing and no output,
// and exits with 128 + the signal's number.
TEST_F(Wdl2luaInputs, SignalsStopTheListersAndLeaveNothingBehind) {
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(Place("level.wdl", At(QStringLiteral("in/c%1.wdl").arg(i))));
    }
    // A lister that tells its process id and then takes its time.
    const QString program = ToolWithLister("echo $$ >> '" + At("pids") + "'\nexec sleep 60\n");
    ASSERT_FALSE(program.isEmpty());
    const struct {
        const char* name;
        int signal;
        QStringList arguments;
        int listers; // how many are running when the signal is sent
    } cases[] = {
        {"SIGINT", SIGINT, {"-j", "2", "-o", "out", "in"}, 2},
        {"SIGTERM", SIGTERM, {"-j", "2", "-o", "out", "in"}, 2},
        {"SIGTERM to --stdout", SIGTERM, {"--stdout", "in/c0.wdl"}, 1},
        {"SIGINT while reading standard input", SIGINT, {"--stdout", "-"}, 0},
    };
    const QStringList withLister = {"--lister", QFileInfo(program).path() + "/lua/luac32.exe"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(At("pids"));
        QProcess process;
        Start(process, withLister + c.arguments, work.path(), temp.path(), program);
        ASSERT_TRUE(process.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        auto listersStarted = [&] {
            return QFile::exists(At("pids")) ? ReadFile(At("pids")).count('\n') : 0;
        };
        while (listersStarted() < c.listers && waited.elapsed() < 20000) {
            QThread::msleep(20);
        }
        // Sent before wdl2lua takes the signals, it would meet their default action.
        while (!TakesStopSignals(process.processId()) && waited.elapsed() < 20000) {
            QThread::msleep(20);
        }
        ASSERT_EQ(listersStarted(), c.listers);
        waited.restart();
        ::kill(static_cast<pid_t>(process.processId()), c.signal);
        const Finished run = Wait(process);
        EXPECT_LT(waited.elapsed(), 10000);
        EXPECT_EQ(run.status, 128 + c.signal) << run.err.toStdString();
        // A batch of files says how far it came; a single conversion has nothing to sum up.
        EXPECT_EQ(run.err, c.arguments.contains("in")
                               ? QByteArray("wdl2lua: stopped: 0 of 4 converted, 0 failed, 4 "
                                            "not converted\n")
                               : QByteArray());
        EXPECT_EQ(run.out, QByteArray());
        EXPECT_EQ(FilesBelow(At("out")), QStringList());
        EXPECT_EQ(FilesBelow(temp.path()), QStringList());
        const QByteArray pids = QFile::exists(At("pids")) ? ReadFile(At("pids")) : QByteArray();
        for (const QByteArray& pid : pids.split('\n')) {
            if (!pid.isEmpty()) {
                EXPECT_NE(::kill(static_cast<pid_t>(pid.toInt()), 0), 0)
                    << "lister " << pid.toStdString() << " still runs";
            }
        }
    }
}

} // namespace
} // namespace wendle::testing
