// wdl2lua run as a process, the way scripts use it: what it writes, where, what it tells on
// standard error, and its exit status.

#include "compiler/Compiler.h"
#include "frontend/ChunkConstants.h"
#include "frontend/ConversionSteps.h"
#include "frontend/NativePath.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/OrdinaryUser.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace wendle::testing {
namespace {

const QStringList kGoodChunks = {"constants", "functions", "level-native", "level",       "long",
                                 "operators", "tables",    "two-chunks",   "unsupported", "wide"};
// What the lister refuses, and the line that tells it; bad/empty.wdl holds no chunk at all,
// which the window converts into nothing but wdl2lua refuses.
const QList<std::pair<QString, QString>> kRefusedChunks = {
    {"bad-signature", "bad signature"},
    {"empty", "empty, not a chunk"},
    {"text", "not a Lua 3.2 chunk"},
    {"too-new", "too new: version=0x40; expected at most 0x32"},
    {"too-old", "too old: version=0x31; expected at least 0x32"},
    {"truncated-code", "unexpected end of file"},
    {"truncated", "unexpected end of file"},
};

// What the window writes for `chunk`: the same conversion steps that its Go button runs, with
// the lister of wdl2lua's tool folder.
QByteArray WindowText(const QString& chunk) {
    QTemporaryDir scratch;
    const QString listingPath = scratch.filePath(QStringLiteral("listing.lbc"));
    const QString toolFolder = QFileInfo(QStringLiteral(WDL2LUA)).path();
    if (Failure failure = RunLister(toolFolder, QFileInfo(chunk).absoluteFilePath(), listingPath)) {
        return "<lister failed: " + failure->toUtf8() + ">";
    }
    // The window converts with the chunk's constant tables: the names of its locals.
    const ChunkConstants constants = ChunkConstants::FromFile(FsPath(chunk));
    const LuaText lua = ConvertListing(ReadListing(listingPath).bytes, &constants.tables());
    return lua.failure ? "<conversion failed>" : QByteArray::fromStdString(lua.text);
}

class Wdl2lua : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid() && temp.isValid());
        QDir(work.path()).mkpath(QStringLiteral("out"));
    }
    // Every test checks that its temporary listings are gone: none is left behind.
    void TearDown() override { EXPECT_EQ(FilesBelow(temp.path()), QStringList()); }

    QString At(const QString& relative) const { return work.filePath(relative); }
    Finished RunHere(const QStringList& arguments) const {
        return RunWdl2lua(arguments, work.path(), temp.path());
    }

    QTemporaryDir work; // the user's current folder
    QTemporaryDir temp; // the temporary folder wdl2lua is given
};

TEST_F(Wdl2lua, ConvertsTheFixtureFolderAndTellsEachRefusedChunkOnOneLine) {
    const QString chunks = Fixture(QString());
    const Finished run = RunHere({"-r", "-o", "out", chunks});
    EXPECT_EQ(run.status, 1);

    // The subfolder bad/ is mirrored below the output folder.
    QStringList expectedFiles;
    for (const QString& name : kGoodChunks) {
        expectedFiles << name + ".wdl.lua";
        EXPECT_EQ(ReadFile(At("out/" + name + ".wdl.lua")),
                  FixtureSourceLine(name, name.toUtf8() + ".wdl") +
                      WindowText(Fixture(name + ".wdl")))
            << name.toStdString();
    }
    expectedFiles.sort();
    EXPECT_EQ(FilesBelow(At("out")), expectedFiles);

    // An output that does not compile back to its chunk's code (a file of two chunks comes out
    // as one source) is written and told by a warning line.
    QStringList lines;
    QStringList warned;
    for (const QString& line : run.errLines()) {
        const qsizetype at = line.indexOf(": Warning: the output does not compile back to the same "
                                          "code: ");
        (at < 0 ? lines : warned) << (at < 0 ? line : QFileInfo(line.left(at)).fileName());
    }
    QStringList unchecked;
    for (const QString& name : kGoodChunks) {
        if (WindowText(Fixture(name + ".wdl")).startsWith("-- WARNING: ")) {
            unchecked << name + ".wdl";
        }
    }
    EXPECT_EQ(warned, unchecked);
    // In the batch's order (sorted paths), not in the order the conversions happened to end.
    ASSERT_EQ(lines.size(), kRefusedChunks.size()) << run.err.toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto& [name, message] = kRefusedChunks[i];
        EXPECT_EQ(lines[i], QDir(chunks).filePath("bad/" + name + ".wdl: ") + message);
    }
    EXPECT_FALSE(run.err.contains('\r')) << "no progress line when standard error is a file";
    EXPECT_EQ(run.summary(), QStringList(QStringLiteral("wdl2lua: %1 converted, %2 failed")
                                             .arg(kGoodChunks.size())
                                             .arg(kRefusedChunks.size())));
}

TEST_F(Wdl2lua, WalksIntoSubfoldersOnlyWithR) {
    ASSERT_TRUE(Place("level.wdl", At("game/a.wdl")));
    ASSERT_TRUE(Place("tables.wdl", At("game/maps/b.wdl")));
    ASSERT_TRUE(Place("constants.wdl", At("game/maps/deep/c.wdl")));
    ASSERT_TRUE(Place("level.lbc", At("game/d.lbc"))); // a listing: not a chunk to convert
    ASSERT_TRUE(Place("level.lua", At("game/e.txt")));

    const Finished flat = RunHere({"game"});
    EXPECT_EQ(flat.status, 0) << flat.err.toStdString();
    EXPECT_EQ(FilesBelow(At("game")), QStringList({"a.wdl", "a.wdl.lua", "d.lbc", "e.txt",
                                                   "maps/b.wdl", "maps/deep/c.wdl"}));

    const Finished deep = RunHere({"-r", "game"});
    EXPECT_EQ(deep.status, 0) << deep.err.toStdString();
    EXPECT_EQ(FilesBelow(At("game")),
              QStringList({"a.wdl", "a.wdl.lua", "d.lbc", "e.txt", "maps/b.wdl", "maps/b.wdl.lua",
                           "maps/deep/c.wdl", "maps/deep/c.wdl.lua"}));
    EXPECT_EQ(ReadFile(At("game/a.wdl.lua")),
              SourceLine("@level.lua", "a.wdl") + WindowText(Fixture("level.wdl")));
    EXPECT_EQ(ReadFile(At("game/maps/b.wdl.lua")),
              SourceLine("@tables.lua", "b.wdl") + WindowText(Fixture("tables.wdl")));
    EXPECT_EQ(ReadFile(At("game/maps/deep/c.wdl.lua")),
              SourceLine("@constants.lua", "c.wdl") + WindowText(Fixture("constants.wdl")));
}

TEST_F(Wdl2lua, AFolderWithNothingToConvertIsAFailure) {
    ASSERT_TRUE(Place("level.wdl", At("game/maps/a.wdl")));
    const Finished run = RunHere({"game"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errLines(),
              QStringList("game: no *.wdl files here (-r also searches the subfolders)"));
    EXPECT_EQ(FilesBelow(At("game")), QStringList("maps/a.wdl"));
}

// Without the lister beside it, wdl2lua still converts listings, and only listings.
TEST_F(Wdl2lua, ListingsAreConvertedWithoutTheLister) {
    const QString lonely = At("tool/wdl2lua");
    QDir().mkpath(At("tool"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(WDL2LUA), lonely));
    ASSERT_TRUE(Place("level.lbc", At("in/level.lbc")));
    ASSERT_TRUE(Place("tables.lbc", At("in/tables.lbc")));
    ASSERT_TRUE(Place("level.wdl", At("in/level.wdl")));

    const Finished listings =
        RunWdl2lua({"--listing", "-o", "out", "in"}, work.path(), temp.path(), lonely);
    EXPECT_EQ(listings.status, 0) << listings.err.toStdString();
    EXPECT_EQ(FilesBelow(At("out")), QStringList({"level.lbc.lua", "tables.lbc.lua"}));
    for (const QString name : {"level", "tables"}) {
        const LuaText expected = ConvertListing(ReadFile(Fixture(name + ".lbc")).toStdString());
        EXPECT_EQ(ReadFile(At("out/" + name + ".lbc.lua")).toStdString(), expected.text);
        // The stock lister's listing and ours make the same Lua.
        EXPECT_EQ(ReadFile(At("out/" + name + ".lbc.lua")), WindowText(Fixture(name + ".wdl")));
    }

    // A chunk is read in-process: no lister is needed beside the program, unless one is asked
    // for.
    const Finished chunk =
        RunWdl2lua({"-o", "out", "in/level.wdl"}, work.path(), temp.path(), lonely);
    EXPECT_EQ(chunk.status, 0) << chunk.err.toStdString();
    EXPECT_EQ(ReadFile(At("out/level.wdl.lua")),
              SourceLine("@level.lua", "level.wdl") + WindowText(Fixture("level.wdl")));
    const Finished missing = RunWdl2lua({"--lister", "no-such-lister", "-o", "out", "in/level.wdl"},
                                        work.path(), temp.path(), lonely);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.errLines().size(), 1);
    EXPECT_TRUE(missing.err.startsWith("in/level.wdl: cannot start ")) << missing.err.toStdString();
}

// An output that does not compile back to its chunk's code is still written, with a first line
// that says so, and told by a warning line and an exit status of its own.
TEST_F(Wdl2lua, AnOutputThatDoesNotCompileBackIsWrittenWithAWarning) {
    // A stack one larger than any source gives: the decompiled source cannot give it back.
    QByteArray listing = ReadFile(Fixture("level.lbc"));
    const qsizetype at = listing.lastIndexOf('\n', listing.indexOf("STACK")) + 1;
    ASSERT_GT(at, 0);
    const qsizetype end = listing.indexOf('\n', at);
    QByteArray line = listing.mid(at, end - at);
    const QByteArray size = line.mid(line.lastIndexOf(' ') + 1).trimmed();
    line.replace(line.lastIndexOf(' ') + 1, size.size(), QByteArray::number(size.toInt() + 1));
    line.replace(8, 2, QByteArray::number(size.toInt() + 1, 16).rightJustified(2, '0').toUpper());
    listing.replace(at, end - at, line);
    ASSERT_TRUE(WriteFile(At("stack.lbc"), listing));
    ASSERT_TRUE(Place("level.lbc", At("level.lbc")));

    const Finished run = RunHere({"--listing", "-o", "out", "stack.lbc", "level.lbc"});
    EXPECT_EQ(run.status, 3);
    ASSERT_EQ(run.errLines().size(), 1) << run.err.toStdString();
    EXPECT_TRUE(run.errLines()[0].startsWith(
        "stack.lbc: Warning: the output does not compile back to the same code: the main "
        "function: the chunk has \"STACK"))
        << run.errLines()[0].toStdString();
    const QByteArray written = ReadFile(At("out/stack.lbc.lua"));
    EXPECT_TRUE(
        written.startsWith("-- WARNING: this source does not compile back to the same code"));
    EXPECT_TRUE(written.endsWith(ReadFile(At("out/level.lbc.lua")))); // the best text there is

    const Finished toStdout = RunHere({"--listing", "--stdout", "stack.lbc"});
    EXPECT_EQ(toStdout.status, 3);
    EXPECT_EQ(toStdout.out, written);
    EXPECT_EQ(toStdout.errLines(), run.errLines());

    // A failure elsewhere in the batch makes it 1.
    ASSERT_TRUE(
        WriteFile(At("bad.lbc"), "main <@x.lua:0> (1 bytes at 0x1)\r\n     0  FF  BADOP 1\r\n"));
    EXPECT_EQ(RunHere({"--listing", "-o", "out", "stack.lbc", "bad.lbc"}).status, 1);
}

TEST_F(Wdl2lua, StdoutCarriesTheTextAndNothingIsWritten) {
    ASSERT_TRUE(Place("level.wdl", At("level.wdl")));
    ASSERT_TRUE(Place("bad/truncated.wdl", At("cut.wdl")));
    ASSERT_TRUE(Place("tables.lbc", At("tables.lbc")));

    // A relative path names a file of the current folder, though the lister runs elsewhere.
    const Finished chunk = RunHere({"--stdout", "level.wdl"});
    EXPECT_EQ(chunk.status, 0) << chunk.err.toStdString();
    EXPECT_EQ(chunk.out, SourceLine("@level.lua", "level.wdl") + WindowText(Fixture("level.wdl")));
    EXPECT_EQ(chunk.err, QByteArray());

    const Finished listing = RunHere({"--stdout", "--listing", "tables.lbc"});
    EXPECT_EQ(listing.status, 0) << listing.err.toStdString();
    EXPECT_EQ(listing.out, WindowText(Fixture("tables.wdl")));

    const Finished refused = RunHere({"--stdout", "cut.wdl"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, QByteArray());
    EXPECT_EQ(refused.errLines(), QStringList("cut.wdl: unexpected end of file"));

    EXPECT_EQ(FilesBelow(work.path()), QStringList({"cut.wdl", "level.wdl", "tables.lbc"}));
}

struct CommandCase {
    const char* name;
    QStringList arguments;
    int status;
    QByteArray out; // expected within standard output
    QByteArray err; // expected within standard error
};

void PrintTo(const CommandCase& command, std::ostream* out) {
    *out << command.name;
}

class Commands : public Wdl2lua, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Commands, ExitWithTheirStatus) {
    const CommandCase& command = GetParam();
    ASSERT_TRUE(Place("level.wdl", At("a.wdl")));
    ASSERT_TRUE(Place("level.wdl", At("-b.wdl")));
    QDir(work.path()).mkpath(QStringLiteral("folder"));
    const QStringList before = FilesBelow(work.path());

    const Finished run = RunHere(command.arguments);
    EXPECT_EQ(run.status, command.status) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(command.out)) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(command.err)) << run.err.toStdString();
    if (command.status != 0) {
        EXPECT_EQ(FilesBelow(work.path()), before) << "a failed command writes nothing";
    }
}

const QByteArray kTryHelp = "\nTry 'wdl2lua --help' for more information.\n";

INSTANTIATE_TEST_SUITE_P(
    Wdl2lua, Commands,
    ::testing::Values(
        CommandCase{"Help", {"--help"}, 0, "Usage: wdl2lua [options] PATH...\n", ""},
        CommandCase{"HelpExamples", {"--help"}, 0, "Examples:\n  wdl2lua level1.wdl ", ""},
        CommandCase{"HelpExitStatus", {"--help"}, 0, "Exit status:\n  0 ", ""},
        CommandCase{"HelpAllIsNoOption", {"--help-all"}, 2, "", "'help-all'"},
        CommandCase{"StandardInputWithoutOutput", {"-"}, 2, "", "needs --stdout or -o"},
        CommandCase{"StandardInputTwice", {"--stdout", "-", "-"}, 2, "", "once"},
        CommandCase{"Version", {"--version"}, 0, "wdl2lua " WENDLE_VERSION "\n", ""},
        CommandCase{"Converted", {"-j", "1", "a.wdl"}, 0, "", ""},
        CommandCase{"DashedNameAfterDoubleDash", {"--", "-b.wdl"}, 0, "", ""},
        CommandCase{"NoPath", {}, 2, "", "wdl2lua: no PATH given" + kTryHelp},
        CommandCase{"EmptyPath", {""}, 2, "", "empty PATH"},
        CommandCase{"UnknownOption", {"--frobnicate", "a.wdl"}, 2, "", "'frobnicate'"},
        CommandCase{"DashedNameAsOption", {"-b.wdl"}, 2, "", kTryHelp},
        CommandCase{"JobsZero", {"-j", "0", "a.wdl"}, 2, "", "-j needs a whole number"},
        CommandCase{"JobsWord", {"-j", "many", "a.wdl"}, 2, "", "-j needs a whole number"},
        CommandCase{"JobsMissing", {"a.wdl", "-j"}, 2, "", kTryHelp},
        CommandCase{"StdoutTwoInputs", {"--stdout", "a.wdl", "a.wdl"}, 2, "", "one input"},
        CommandCase{"StdoutFolder", {"--stdout", "folder"}, 2, "", "not a folder"},
        CommandCase{"StdoutAndOutputFolder", {"--stdout", "-o", "x", "a.wdl"}, 2, "", "together"},
        CommandCase{"MissingInput", {"missing.wdl"}, 1, "", "missing.wdl: not found\n"},
        CommandCase{"OutputFolderIsAFile",
                    {"-o", "a.wdl", "--", "-b.wdl"},
                    1,
                    "",
                    "-b.wdl: cannot write into a.wdl: not a folder\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Wdl2lua, AFailingChunkLeavesTheOthersConvertedAndItsEarlierOutputAlone) {
    ASSERT_TRUE(Place("level.wdl", At("in/good1.wdl")));
    ASSERT_TRUE(Place("bad/truncated.wdl", At("in/bad.wdl")));
    ASSERT_TRUE(Place("tables.wdl", At("in/good2.wdl")));
    QFile earlier(At("out/bad.wdl.lua"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly) && earlier.write("earlier\r\n") == 9);
    earlier.close();

    const Finished run =
        RunHere({"-j", "2", "-o", "out", "in/good1.wdl", "in/bad.wdl", "in/good2.wdl"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errLines(), QStringList("in/bad.wdl: unexpected end of file"));
    EXPECT_EQ(FilesBelow(At("out")),
              QStringList({"bad.wdl.lua", "good1.wdl.lua", "good2.wdl.lua"}));
    EXPECT_EQ(ReadFile(At("out/bad.wdl.lua")), "earlier\r\n");
    EXPECT_EQ(ReadFile(At("out/good1.wdl.lua")),
              SourceLine("@level.lua", "good1.wdl") + WindowText(Fixture("level.wdl")));
    EXPECT_EQ(ReadFile(At("out/good2.wdl.lua")),
              SourceLine("@tables.lua", "good2.wdl") + WindowText(Fixture("tables.wdl")));
}

// The folder that -o names is made for the first output written into it: a batch in which
// nothing converts leaves no new folder behind.
TEST_F(Wdl2lua, TheOutputFolderIsMadeOnlyForAnOutput) {
    ASSERT_TRUE(Place("level.wdl", At("a.wdl")));
    ASSERT_TRUE(Place("bad/truncated.wdl", At("cut.wdl")));
    ASSERT_TRUE(WriteFile(At("file"), "not a folder"));
    const QStringList before = EntriesBelow(work.path());

    const Finished nothing = RunHere({"-o", "new/deeper", "cut.wdl", "gone.wdl"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.errLines().size(), 2) << nothing.err.toStdString();
    EXPECT_EQ(EntriesBelow(work.path()), before);

    const Finished blocked = RunHere({"-o", "file/sub", "a.wdl"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.errLines(), QStringList("a.wdl: cannot write into file/sub: not a folder"));
    EXPECT_EQ(EntriesBelow(work.path()), before);

    const Finished one = RunHere({"-o", "new/deeper", "cut.wdl", "a.wdl"});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.errLines().size(), 1) << one.err.toStdString();
    QStringList after = before + QStringList({"new", "new/deeper", "new/deeper/a.wdl.lua"});
    after.sort();
    EXPECT_EQ(EntriesBelow(work.path()), after);
    EXPECT_EQ(ReadFile(At("new/deeper/a.wdl.lua")),
              SourceLine("@level.lua", "a.wdl") + WindowText(Fixture("level.wdl")));
}

TEST_F(Wdl2lua, OneOutputFileIsWrittenForOneInputOnly) {
    ASSERT_TRUE(Place("level.wdl", At("a/x.wdl")));
    ASSERT_TRUE(Place("tables.wdl", At("b/x.wdl")));

    // The same file named twice is converted once.
    const Finished twice = RunHere({"-o", "out", "a/x.wdl", "./a/../a/x.wdl"});
    EXPECT_EQ(twice.status, 0) << twice.err.toStdString();

    // Another file of the same name would replace the first one's output.
    const Finished clash = RunHere({"-o", "out", "a/x.wdl", "b/x.wdl"});
    EXPECT_EQ(clash.status, 1);
    EXPECT_EQ(clash.errLines(),
              QStringList("b/x.wdl: out/x.wdl.lua is already the output of a/x.wdl"));
    EXPECT_EQ(ReadFile(At("out/x.wdl.lua")),
              SourceLine("@level.lua", "x.wdl") + WindowText(Fixture("level.wdl")));
}

// What replacing an output does, as an ordinary user: a read-only NAME.lua is refused and
// left as it was; one that differs is kept as NAME.lua~ (one level) and the closing line says
// so; a link keeps leading to the file it updates; a mode is kept; --no-backup keeps none;
// --quiet says nothing but the failures.
TEST_F(Wdl2lua, OutputsAreReplacedSafely) {
    const OrdinaryUser user;
    if (!user.whyNot().empty()) {
        GTEST_SKIP() << user.whyNot();
    }
    const QByteArray lua = SourceLine("@level.lua", "a.wdl") + WindowText(Fixture("level.wdl"));
    using P = QFileDevice;
    const auto rw = P::ReadOwner | P::WriteOwner;
    const QByteArray none = "<unreadable>"; // what ReadFile gives for a missing file
    const struct {
        const char* name;
        QStringList arguments;
        QString output; // the a.wdl.lua written, through the link when `link`
        QByteArray earlier;
        QFileDevice::Permissions mode;
        bool link; // a.wdl.lua is a link to the output
        int status;
        QStringList lines;   // the failure lines
        QStringList summary; // the closing line
        QByteArray after;
        QByteArray backup;
    } cases[] = {
        {"read-only",
         {"a.wdl"},
         "a.wdl.lua",
         "mine",
         P::ReadOwner,
         false,
         1,
         {"a.wdl: cannot write ./a.wdl.lua: Permission denied"},
         {},
         "mine",
         none},
        {"different, mode 640",
         {"a.wdl"},
         "a.wdl.lua",
         "mine",
         rw | P::ReadGroup,
         false,
         0,
         {},
         {"wdl2lua: the earlier ./a.wdl.lua is kept as ./a.wdl.lua~"},
         lua,
         "mine"},
        {"same bytes", {"a.wdl"}, "a.wdl.lua", lua, rw, false, 0, {}, {}, lua, none},
        {"--no-backup",
         {"--no-backup", "a.wdl"},
         "a.wdl.lua",
         "mine",
         rw,
         false,
         0,
         {},
         {},
         lua,
         none},
        {"link",
         {"a.wdl"},
         "game/a.wdl.lua",
         "mine",
         rw,
         true,
         0,
         {},
         {"wdl2lua: the earlier ./game/a.wdl.lua is kept as ./game/a.wdl.lua~"},
         lua,
         "mine"},
        {"several files",
         {"a.wdl", "b.wdl"},
         "a.wdl.lua",
         "mine",
         rw,
         false,
         0,
         {},
         {"wdl2lua: 2 converted, 0 failed, 1 earlier output kept as NAME.lua~"},
         lua,
         "mine"},
        {"--quiet",
         {"-q", "a.wdl", "b.wdl"},
         "a.wdl.lua",
         "mine",
         rw,
         false,
         0,
         {},
         {},
         lua,
         "mine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(At("game")).removeRecursively();
        for (const QString& name : EntriesBelow(work.path())) {
            QFile::remove(At(name));
        }
        ASSERT_TRUE(Place("level.wdl", At("a.wdl")) && Place("level.wdl", At("b.wdl")));
        ASSERT_TRUE(QDir(work.path()).mkpath("game"));
        ASSERT_TRUE(WriteFile(At(c.output), c.earlier));
        ASSERT_TRUE(QFile::setPermissions(At(c.output), c.mode));
        if (c.link) {
            ASSERT_TRUE(QFile::link("game/a.wdl.lua", At("a.wdl.lua")));
        }
        for (const QString& path : {work.path(), temp.path(), At("game"), At(c.output)}) {
            ASSERT_TRUE(user.own(path));
        }

        QProcess process;
        user.runAs(process);
        Start(process, c.arguments, work.path(), temp.path());
        process.closeWriteChannel();
        const Finished run = Wait(process);
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_EQ(run.errLines(), c.lines);
        EXPECT_EQ(run.summary(), c.summary);
        EXPECT_EQ(ReadFile(At(c.output)), c.after);
        EXPECT_EQ(ReadFile(At(c.output + "~")), c.backup);
        const auto modeOnly = ~(P::ReadUser | P::WriteUser | P::ExeUser);
        EXPECT_EQ(QFile::permissions(At(c.output)) & modeOnly, c.mode & modeOnly);
        if (c.link) {
            EXPECT_TRUE(QFileInfo(At("a.wdl.lua")).isSymLink());
        }
        for (const QString& entry : EntriesBelow(work.path())) {
            EXPECT_FALSE(entry.endsWith(".part")) << entry.toStdString();
        }
    }
}

// An output that is a link to a device is written into, and the device stays: a full one
// gives the system's reason. Run as an ordinary user, who cannot replace a device even if the
// program tried.
TEST_F(Wdl2lua, AnOutputLinkedToADeviceWritesIntoIt) {
    const OrdinaryUser user;
    if (!user.whyNot().empty()) {
        GTEST_SKIP() << user.whyNot();
    }
    const struct {
        const char* device;
        int status;
        QStringList lines;
    } cases[] = {
        {"/dev/full", 1, {"a.wdl: cannot write ./a.wdl.lua: No space left on device"}},
        {"/dev/null", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        if (!QFileInfo::exists(c.device)) {
            continue;
        }
        QFile::remove(At("a.wdl.lua"));
        ASSERT_TRUE(Place("level.wdl", At("a.wdl")) || QFileInfo::exists(At("a.wdl")));
        ASSERT_TRUE(QFile::link(c.device, At("a.wdl.lua")));
        for (const QString& path : {work.path(), temp.path(), At("a.wdl")}) {
            ASSERT_TRUE(user.own(path));
        }
        QProcess process;
        user.runAs(process);
        Start(process, {"a.wdl"}, work.path(), temp.path());
        process.closeWriteChannel();
        const Finished run = Wait(process);
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_EQ(run.errLines(), c.lines);
        EXPECT_TRUE(QFileInfo(At("a.wdl.lua")).isSymLink());
        struct stat entry {};
        EXPECT_TRUE(::stat(c.device, &entry) == 0 && S_ISCHR(entry.st_mode));
        EXPECT_FALSE(QFileInfo::exists(At("a.wdl.lua~")));
    }
}

// No chunk is passed over for the case of its extension.
TEST_F(Wdl2lua, ExtensionsMatchWhateverTheirCase) {
    for (const QString name : {"maps/a.wdl", "maps/sub/ARRAY.WDL", "maps/sub/Mixed.Wdl"}) {
        ASSERT_TRUE(Place("level.wdl", At(name)));
    }
    ASSERT_TRUE(Place("level.wdl", At("maps/notes.wdlx")));
    const Finished run = RunHere({"-r", "-o", "out", "maps"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(FilesBelow(At("out")),
              QStringList({"a.wdl.lua", "sub/ARRAY.WDL.lua", "sub/Mixed.Wdl.lua"}));
    EXPECT_EQ(run.summary(), QStringList("wdl2lua: 3 converted, 0 failed"));
}

// Two batches at once, sharing the temporary folder, on files of the same names but different
// content: a listing shared by them would give one batch the other's Lua.
TEST_F(Wdl2lua, TwoRunsAtOnceKeepTheirListingsApart) {
    constexpr int kFiles = 12;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("x%1.wdl").arg(i);
        ASSERT_TRUE(Place("level.wdl", At("A/" + name)));
        ASSERT_TRUE(Place("tables.wdl", At("B/" + name)));
    }
    QProcess first;
    QProcess second;
    Start(first, {"-j", "2", "-o", "outA", "A"}, work.path(), temp.path());
    Start(second, {"-j", "2", "-o", "outB", "B"}, work.path(), temp.path());
    const Finished firstRun = Wait(first);
    const Finished secondRun = Wait(second);
    EXPECT_EQ(firstRun.status, 0) << firstRun.err.toStdString();
    EXPECT_EQ(secondRun.status, 0) << secondRun.err.toStdString();

    const QByteArray level = WindowText(Fixture("level.wdl"));
    const QByteArray tables = WindowText(Fixture("tables.wdl"));
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("x%1.wdl.lua").arg(i);
        const QByteArray file = QStringLiteral("x%1.wdl").arg(i).toUtf8();
        EXPECT_EQ(ReadFile(At("outA/" + name)), SourceLine("@level.lua", file) + level)
            << name.toStdString();
        EXPECT_EQ(ReadFile(At("outB/" + name)), SourceLine("@tables.lua", file) + tables)
            << name.toStdString();
    }
}

// What standard error shows on a terminal (a pseudo-terminal here) while one long chunk
// converts: the file and its share, rising, then nothing left of it; with --quiet, nothing.
TEST_F(Wdl2lua, ShowsTheShareOfALongChunkOnATerminal) {
    std::string source;
    for (int i = 0; i < 20000; ++i) {
        source += "x = x + " + std::to_string(i) + "\n";
    }
    ASSERT_TRUE(WriteFile(At("long.wdl"),
                          QByteArray::fromStdString(CompileChunk(source, "@long.lua", {}))));
    const struct {
        const char* name;
        QStringList arguments;
        bool shown;
    } cases[] = {
        {"terminal", {"-o", "out", "long.wdl"}, true},
        {"quiet", {"-q", "-o", "out", "long.wdl"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OnTerminal run = RunOnTerminal(c.arguments, work.path());
        EXPECT_EQ(run.status, 0);
        std::vector<int> shares;
        const QString screen = QString::fromUtf8(run.err);
        for (const QString& line : screen.split(u'\r', Qt::SkipEmptyParts)) {
            const QString shown = line.trimmed();
            if (shown.startsWith("[0/1] long.wdl ") && shown.endsWith('%')) {
                shares.push_back(shown.section(' ', 2).chopped(1).toInt());
            }
        }
        if (c.shown) {
            EXPECT_GE(shares.size(), 5u) << screen.toStdString();
            EXPECT_TRUE(std::ranges::is_sorted(shares));
            EXPECT_FALSE(screen.contains('\n')) << "a single file ends with no line";
        } else {
            EXPECT_EQ(run.err, QByteArray());
        }
        EXPECT_TRUE(QFileInfo(At("out/long.wdl.lua")).isFile());
    }
}

} // namespace
} // namespace wendle::testing

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
