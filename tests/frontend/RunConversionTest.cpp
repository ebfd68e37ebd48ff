/*
 * Runs whole conversions through the window and checks the status each run shows, the files it
 * writes or leaves, and what stays in the tool, output and temporary folders afterwards. init
 * gives every test, and every data row, fresh folders and a fresh window. A test then installs a
 * lister (the bundled one, or a shell script through useStandIn), types paths with SetPaths and
 * starts the run with Go, or with RunConversion where the caller waits. Paths and expected
 * statuses are written with <in>, <out> and <root>, which folders->place fills in before use or
 * comparison. Most tests end with checkLeftClean, which must hold for refused runs as well as
 * finished ones.
 */
#include "frontend/RunConversion.h"

#include "frontend/ConversionSteps.h"
#include "frontend/frmGORSKWendle.h"
#include "tests/frontend/RunFolders.h"
#include "tests/support/ResourceLimit.h"
#include "tests/support/TestFiles.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QtTest>

using namespace wendle::testing;

namespace {

// Gives the status a run shows for a listing the conversion refuses, taken from ConvertChecked
// itself so the expected message follows the conversion's own wording.
QString RefusalOf(const QByteArray& listing) {
    try {
        (void)wendle::ConvertChecked(listing.toStdString());
    } catch (const wendle::ListingError& error) {
        return QStringLiteral("Error: ") + QString::fromLocal8Bit(error.what());
    }
    // A listing that converts gives a marker no run prints as its status, so a row that expects a
    // refusal fails instead of passing.
    return QStringLiteral("<accepted>");
}

} // namespace

// Whole runs in a window made in each test's RunFolders: outcomes and messages, where the
// output goes, and what a run leaves in the tool folder and the temporary folder (nothing).
class RunConversionTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls init before and cleanup after each test function, once per data row for
    // data-driven ones, so no row sees the folders or window of another.
    void init();
    void cleanup();

    // Each _data slot fills a table of rows; QtTest then calls the slot of the same name without
    // the suffix once per row, and QFETCH reads that row's columns.
    void outcomes_data();
    void outcomes();
    void wholeRun_data();
    void wholeRun();
    void refusalsTellTheCauseFirst_data();
    void refusalsTellTheCauseFirst();
    void unusualPaths_data();
    void unusualPaths();
    void relativePaths_data();
    void relativePaths();
    void listingFileNotCreated();
    void listerCannotStart();
    void toolFolderLinkLeftAlone_data();
    void toolFolderLinkLeftAlone();
    void readOnlyToolFolder();
    void failedWriteKeepsEarlierOutput();

private:
    // What every run leaves behind, however it ended: the window ready for the next run, the
    // tool folder as it was, and no listing file.
    void checkLeftClean();

    // Owns the folder tree of one test; the window is built from its tool folder.
    std::unique_ptr<RunFolders> folders;
    // Made after folders, since its constructor takes folders->tool.
    std::unique_ptr<wendle::frmGORSKWendle> window;
};

void RunConversionTest::init() {
    folders = std::make_unique<RunFolders>();
    QVERIFY(folders->make());
    window = std::make_unique<wendle::frmGORSKWendle>(folders->tool);
}

void RunConversionTest::cleanup() {
    // The window goes first, while the folders it was made from are still there.
    window.reset();
    folders.reset();
}

void RunConversionTest::checkLeftClean() {
    // A run counts as over only when the window says it is not running and every field and button
    // is enabled again.
    QVERIFY(!window->isRunning());
    for (const char* name : {"TextInput", "TextOutput"}) {
        QVERIFY(Field(*window, name)->isEnabled());
    }
    for (const char* name : {"CmdInput", "CmdOutput", "CmdGo"}) {
        QVERIFY(Button(*window, name)->isEnabled());
    }
    // Any override cursor set during the run must have been removed.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    // temp.lbc still holds kStaleListing as RunFolders wrote it, so a run neither writes its
    // listing there nor removes it.
    QCOMPARE(ReadFile(folders->tool + "/temp.lbc"), kStaleListing);
    // The temporary folder must be empty again, whatever the run put there.
    QCOMPARE(EntriesBelow(folders->tmp), QStringList{});
    // A run must not leave the process in another working folder, or the relative paths of a later
    // run would resolve elsewhere.
    QCOMPARE(QDir::currentPath(), folders->root);
}

void RunConversionTest::outcomes_data() {
    QTest::addColumn<QByteArray>("lister"); // null: no lister at all
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("listerRuns");
    QTest::addColumn<QByteArray>("lua"); // what level.wdl.lua holds; null: not written

    const QByteArray ok = "exit 0";
    const QString level = "<in>/level.wdl";
    // These rows are refused before the lister starts (listerRuns is false); each message names
    // the path as typed, placeholders filled in.
    QTest::newRow("no input file") << ok << ""
                                   << "<out>"
                                   << "No input file" << false << QByteArray();
    QTest::newRow("no output destination") << ok << level << ""
                                           << "No output destination" << false << QByteArray();
    QTest::newRow("missing input") << ok << "<in>/gone.wdl"
                                   << "<out>"
                                   << "<in>/gone.wdl not found" << false << QByteArray();
    QTest::newRow("folder as input") << ok << "<in>"
                                     << "<out>"
                                     << "<in> not found" << false << QByteArray();
    // A trailing separator makes the input a folder path, so even an existing file is not found.
    QTest::newRow("input ending in a separator")
        << ok << "<in>/level.wdl/"
        << "<out>"
        << "<in>/level.wdl/ not found" << false << QByteArray();
    // Wildcards are not expanded: *.wdl is taken as one file name.
    QTest::newRow("wildcard input") << ok << "<in>/*.wdl"
                                    << "<out>"
                                    << "<in>/*.wdl not found" << false << QByteArray();
    QTest::newRow("missing output folder") << ok << level << "<out>/gone"
                                           << "<out>/gone not found" << false << QByteArray();
    // A null lister column installs nothing, so the tool folder has no lua/luac32.exe.
    QTest::newRow("no lister") << QByteArray() << level << "<out>"
                               << "lua/luac32.exe not found" << false << QByteArray();
    // What the lister writes to standard error becomes the status after "Error: "; when it writes
    // nothing, its exit status is told instead.
    QTest::newRow("lister refuses the chunk")
        << QByteArray("echo 'luac32: bad signature in @x.wdl' >&2; exit 1") << level << "<out>"
        << "Error: luac32: bad signature in @x.wdl" << true << QByteArray();
    QTest::newRow("lister fails silently")
        << QByteArray("exit 2") << level << "<out>"
        << "Error: lua/luac32.exe ended with status 2" << true << QByteArray();
    // A lister ended by a signal, SEGV here or KILL below, is told as having crashed.
    QTest::newRow("lister crashes") << QByteArray("kill -SEGV $$") << level << "<out>"
                                    << "Error: lua/luac32.exe crashed" << true << QByteArray();
    const QByteArray refused = "main <@x.lua:0> (4 bytes at 0x1)\r\n"
                               "     0  0A00      CREATEARRAY     0\r\n"
                               "     2  1F00      SETLIST         0 abc\r\n";
    QTest::newRow("listing the conversion refuses")
        << "printf '" + refused + "'" << level << "<out>" << RefusalOf(refused) << true
        << QByteArray();
    // Output that is no listing at all gets "not a listing", not a quoted listing line.
    QTest::newRow("lister prints something else")
        << QByteArray("echo 'luac32 3.2, our own'") << level << "<out>"
        << "Error: not a listing" << true << QByteArray();
    // With the input file typed as output folder, the path written is
    // <in>/level.wdl/level.wdl.lua, which the system refuses with "Not a directory".
    QTest::newRow("output folder is a file")
        << ok << level << level
        << "Error: cannot write <in>/level.wdl/level.wdl.lua: Not a directory" << true
        << QByteArray();
    // An empty listing still converts: the Lua file is written and empty, which a non-null empty
    // lua value marks, unlike the null of rows that write nothing.
    QTest::newRow("empty listing") << ok << level << "<out>"
                                   << "Decompiling...Done" << true << QByteArray("");
    // The output typed with a trailing separator still gets <out>/level.wdl.lua.
    QTest::newRow("listing") << QByteArray("printf '%s' '" + kSmallListing + "'") << level
                             << "<out>/"
                             << "Decompiling...Done" << true << kSmallLua;
    QTest::newRow("lister killed") << QByteArray("kill -KILL $$") << level << "<out>"
                                   << "Error: lua/luac32.exe crashed" << true << QByteArray();
    // Relative paths resolve against <root>, yet the message keeps them as typed.
    QTest::newRow("relative input, named as typed")
        << ok << "in/gone.wdl"
        << "<out>"
        << "in/gone.wdl not found" << false << QByteArray();
    QTest::newRow("relative output, named as typed")
        << ok << level << "out/gone"
        << "out/gone not found" << false << QByteArray();
}

void RunConversionTest::outcomes() {
    QFETCH(QByteArray, lister);
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, status);
    QFETCH(bool, listerRuns);
    QFETCH(QByteArray, lua);
    if (!lister.isNull()) {
        QVERIFY(folders->useStandIn("touch '<root>/ran'\n" + lister));
    }
    SetPaths(*window, folders->place(input), folders->place(output));

    // The expected status goes through place as the typed paths do, so a message quoting a path
    // compares with its placeholders filled.
    QCOMPARE(Go(*window), folders->place(status));
    QCOMPARE(QFile::exists(folders->root + "/ran"), listerRuns);
    // Only level.wdl.lua, and only when the row expects Lua, may appear in the output folder.
    QCOMPARE(EntriesBelow(folders->out),
             lua.isNull() ? QStringList{} : QStringList{"level.wdl.lua"});
    if (!lua.isNull()) {
        QCOMPARE(ReadFile(folders->out + "/level.wdl.lua"), lua);
    }
    checkLeftClean();
}

void RunConversionTest::wholeRun_data() {
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<bool>("converts");

    // Every good fixture chunk must convert; rows are named by file, in name order.
    const QString chunks = QStringLiteral(WENDLE_FIXTURES_DIR "/chunks");
    for (const QString& name : QDir(chunks).entryList({"*.wdl"}, QDir::Files, QDir::Name)) {
        QTest::newRow(qPrintable(name)) << chunks + "/" + name << true;
    }
    for (const QString& name :
         QDir(chunks + "/bad").entryList({"*.wdl"}, QDir::Files, QDir::Name)) {
        // A file holding no chunk lists as nothing, and nothing converts to an empty file.
        QTest::newRow(qPrintable("bad/" + name))
            << chunks + "/bad/" + name << (QFileInfo(chunks + "/bad/" + name).size() == 0);
    }
}

void RunConversionTest::refusalsTellTheCauseFirst_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("status");
    const QString chunks = QStringLiteral(WENDLE_FIXTURES_DIR "/chunks/");
    const QByteArray level = ReadFile(chunks + "level.wdl");
    // The messages name the file by its name alone, x.wdl, as written below.
    QTest::newRow("no chunk") << ReadFile(chunks + "bad/text.wdl")
                              << "Error: not a Lua 3.2 chunk: x.wdl";
    QTest::newRow("cut short") << ReadFile(chunks + "bad/truncated.wdl")
                               << "Error: unexpected end of file: x.wdl";
    // The offset is level.wdl's size: for a chunk of 1000 bytes the message would read "3 bytes
    // after the last chunk, at offset 1000, are not a chunk: x.wdl".
    QTest::newRow("bytes after the chunk")
        << level + "XYZ"
        << QStringLiteral("Error: 3 bytes after the last chunk, at offset %1, are not a chunk: "
                          "x.wdl")
               .arg(level.size());
}

// A chunk the lister refuses is told cause first, the file by its name, and nothing is
// written.
void RunConversionTest::refusalsTellTheCauseFirst() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, status);
    QVERIFY(folders->useBundledLister());
    QVERIFY(WriteFile(folders->in + "/x.wdl", bytes));
    SetPaths(*window, folders->in + "/x.wdl", folders->out);
    QCOMPARE(Go(*window), status);
    QCOMPARE(EntriesBelow(folders->out), QStringList{});
    checkLeftClean();
}

void RunConversionTest::wholeRun() {
    QFETCH(QString, chunk);
    QFETCH(bool, converts);
    QVERIFY(folders->useBundledLister());
    const QString name = QFileInfo(chunk).fileName();
    const QString input = folders->in + "/" + name;
    const QString output = folders->out + "/" + name + ".lua";
    // QFile::copy does not replace an existing file, so any earlier copy is removed first.
    QFile::remove(input);
    QVERIFY(QFile::copy(chunk, input));
    // An earlier output shows that a refused run leaves it alone and a finished run replaces it.
    QVERIFY(WriteFile(output, "the output of an earlier run, to be replaced\r\n"));
    SetPaths(*window, input, folders->out);

    // As a caller that waits for the outcome runs it.
    wendle::RunConversion(*window);
    const QString status = window->statusText();
    checkLeftClean();
    if (!converts) {
        // "Error: " is 7 characters, so the status must carry a cause after it.
        QVERIFY2(status.startsWith("Error: ") && status.size() > 7, qPrintable(status));
        QCOMPARE(ReadFile(output), "the output of an earlier run, to be replaced\r\n");
        return;
    }
    // The base name picks the fixtures of the same name: level.wdl gives level, whose .lbc listing
    // and expected Lua are used below.
    const QString reference = QFileInfo(chunk).completeBaseName();
    // Done only for a text that compiles back to the chunk's code; else the warning says where
    // it differs (a file of two chunks, for one, comes out as one source).
    const bool checked =
        QFileInfo(chunk).size() == 0 ||
        wendle::ConvertChecked(
            ReadFile(QStringLiteral(WENDLE_FIXTURES_DIR "/chunks/") + reference + ".lbc")
                .toStdString())
                .outcome != wendle::CheckOutcome::Unchecked;
    // Which status to expect comes from converting the fixture listing: if ConvertChecked checked
    // it, the run says Done. An empty chunk counts as checked, and the || means no listing is read
    // for it.
    if (checked) {
        QCOMPARE(status, "Decompiling...Done");
    } else {
        // Otherwise a warning naming the main function, with Done not at the end.
        QVERIFY2(status.startsWith("Decompiling...Warning: the output does not compile back to "
                                   "the same code: the main function") &&
                     !status.endsWith("Done"),
                 qPrintable(status));
    }
    const QByteArray expected =
        QFileInfo(chunk).size() == 0 ? QByteArray() : ExpectedLua(reference);
    // An empty expected text must mean an empty chunk, so a missing expected Lua cannot let empty
    // output pass for a real chunk.
    QCOMPARE(expected.isEmpty(), QFileInfo(chunk).size() == 0);
    QCOMPARE(Masked(ReadFile(output)), expected);
    // The one Lua file and nothing beside it.
    QCOMPARE(EntriesBelow(folders->out), QStringList{name + ".lua"});
}

void RunConversionTest::unusualPaths_data() {
    QTest::addColumn<QString>("chunk");  // where the chunk is put
    QTest::addColumn<QString>("input");  // what is typed as the input path
    QTest::addColumn<QString>("output"); // what is typed as the output folder
    QTest::addColumn<QString>("written");

    // If any part of this path reached a shell, one of the touch commands would leave a pwned
    // file, which unusualPaths looks for below <root>.
    const QString odd = R"(we"ird $(touch pwned1) `touch pwned2`; touch pwned3 & | x.wdl)";
    QTest::newRow("shell metacharacters") << "<in>/" + odd << "<in>/" + odd << "<out>"
                                          << "<out>/" + odd + ".lua";
    QTest::newRow("spaces and 8-bit letters") << "<in>/my l\u00e9vel.wdl"
                                              << "<in>/my l\u00e9vel.wdl"
                                              << "<out>"
                                              << "<out>/my l\u00e9vel.wdl.lua";
    // Relative paths resolve against the start folder, <root>.
    QTest::newRow("relative name that looks like an option") << "<root>/-u.wdl"
                                                             << "-u.wdl"
                                                             << "<out>"
                                                             << "<out>/-u.wdl.lua";
    QTest::newRow("output folder ending in a separator") << "<in>/level.wdl"
                                                         << "<in>/level.wdl"
                                                         << "<out>/"
                                                         << "<out>/level.wdl.lua";
}

void RunConversionTest::unusualPaths() {
    QFETCH(QString, chunk);
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, written);
    QVERIFY(folders->useBundledLister());
    // RunFolders already put a level.wdl in <in>; it goes first, since one row copies the chunk
    // there and QFile::copy does not replace a file.
    QFile::remove(folders->in + "/level.wdl");
    QVERIFY(QFile::copy(QStringLiteral(WENDLE_FIXTURES_DIR "/chunks/level.wdl"),
                        folders->place(chunk)));
    SetPaths(*window, folders->place(input), folders->place(output));

    QCOMPARE(Go(*window), "Decompiling...Done");
    const QByteArray lua = ReadFile(folders->place(written));
    // The raw file must begin with the level's first line.
    QVERIFY(lua.startsWith("LevelName=\"The Sunken Keep\"\r\n"));
    QCOMPARE(Masked(lua), ExpectedLua("level"));
    QCOMPARE(EntriesBelow(folders->out),
             QStringList{QFileInfo(folders->place(written)).fileName()});
    // Matches pwned0 to pwned9 at any depth below <root>, the files the touch commands in the odd
    // name would create.
    const QRegularExpression ranSomething(QStringLiteral("(^|/)pwned[0-9]$"));
    QCOMPARE(EntriesBelow(folders->root).filter(ranSomething), QStringList{});
    checkLeftClean();
}

// Relative paths mean the same on every run: the folder the window started from is where
// they are checked, listed and written, however many runs went before.
void RunConversionTest::relativePaths_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("written");

    QTest::newRow("output .") << "<in>/level.wdl"
                              << "."
                              << "<root>/level.wdl.lua";
    QTest::newRow("relative input and output") << "in/level.wdl"
                                               << "out"
                                               << "<out>/level.wdl.lua";
    QTest::newRow("input and output in the start folder") << "level.wdl"
                                                          << "."
                                                          << "<root>/level.wdl.lua";
}

void RunConversionTest::relativePaths() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, written);
    QVERIFY(folders->useBundledLister());
    // The chunk sits in both <in> and <root>, so rows typing "level.wdl" find it in the start
    // folder; each copy is removed first because QFile::copy does not replace.
    for (const QString& chunk : {folders->in + "/level.wdl", folders->root + "/level.wdl"}) {
        QFile::remove(chunk);
        QVERIFY(QFile::copy(QStringLiteral(WENDLE_FIXTURES_DIR "/chunks/level.wdl"), chunk));
    }
    const QStringList toolBefore = EntriesBelow(folders->tool);

    // A second run shows that the first changed neither the working folder nor how relative paths
    // resolve.
    for (int run = 1; run <= 2; ++run) {
        // No output is in place before a run, so the file read below is this run's; removing it at
        // the loop's end keeps that true for run two.
        QVERIFY(!QFile::exists(folders->place(written)));
        // The output goes in unplaced, as the relative "." or "out".
        SetPaths(*window, folders->place(input), output);
        QCOMPARE(Go(*window), "Decompiling...Done");
        QCOMPARE(Masked(ReadFile(folders->place(written))), ExpectedLua("level"));
        QCOMPARE(EntriesBelow(folders->tool), toolBefore);
        checkLeftClean();
        QVERIFY(QFile::remove(folders->place(written)));
    }
}

void RunConversionTest::listingFileNotCreated() {
    QVERIFY(folders->useStandIn("touch '<root>/ran'\nprintf '%s' '" + kSmallListing + "'"));
    // Qt takes the temporary folder from TMPDIR on Unix; naming a folder that does not exist makes
    // the listing file impossible to create.
    qputenv("TMPDIR", QFile::encodeName(folders->root + "/no such folder"));
    SetPaths(*window, folders->in + "/level.wdl", folders->out);

    QCOMPARE(Go(*window), "Error: Temp file not created: No such file or directory");
    QVERIFY(!QFile::exists(folders->root + "/ran"));
    QCOMPARE(EntriesBelow(folders->out), QStringList{});
    checkLeftClean();
}

// A lister that is there but cannot be started is told as the waiting run tells it.
void RunConversionTest::listerCannotStart() {
    const QString lister = folders->tool + "/lua/luac32.exe";
    // A script that would succeed but, lacking execute permission, cannot be started.
    QVERIFY(WriteFile(lister, "#!/bin/sh\nexit 0\n"));
    QVERIFY(QFile::setPermissions(lister, QFile::ReadOwner | QFile::WriteOwner));
    const QString input = folders->in + "/level.wdl";
    // The waiting path writes to <root>/listing; that file is removed once its message is taken,
    // so nothing of this call stays for the checks below.
    const wendle::Failure waiting =
        wendle::ShellAndWait(lister, input, folders->tool, folders->root + "/listing");
    // A set Failure holds the message of a start that failed.
    QVERIFY(waiting);
    QVERIFY2(waiting->startsWith("Error: cannot start lua/luac32.exe: "), qPrintable(*waiting));
    QVERIFY(QFile::remove(folders->root + "/listing"));
    SetPaths(*window, input, folders->out);

    QCOMPARE(Go(*window), *waiting);
    QCOMPARE(EntriesBelow(folders->out), QStringList{});
    checkLeftClean();
}

// temp.lbc in the tool folder is a link that the listing of an earlier version's run would
// have been written through: it is neither followed nor replaced.
void RunConversionTest::toolFolderLinkLeftAlone_data() {
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("to a file") << true;
    QTest::newRow("to nothing yet") << false;
}

void RunConversionTest::toolFolderLinkLeftAlone() {
    QFETCH(bool, targetExists);
    const QString target = folders->root + "/someone else's file";
    if (targetExists) {
        QVERIFY(WriteFile(target, "not a listing\n"));
    }
    // The temp.lbc that RunFolders wrote is replaced by a link to target, which in one row does
    // not exist.
    const QString link = folders->tool + "/temp.lbc";
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(target, link));
    QVERIFY(folders->useBundledLister());
    QFile::remove(folders->in + "/level.wdl");
    QVERIFY(QFile::copy(QStringLiteral(WENDLE_FIXTURES_DIR "/chunks/level.wdl"),
                        folders->in + "/level.wdl"));
    SetPaths(*window, folders->in + "/level.wdl", folders->out);

    QCOMPARE(Go(*window), "Decompiling...Done");
    QCOMPARE(Masked(ReadFile(folders->out + "/level.wdl.lua")), ExpectedLua("level"));
    // The link is still a link to the same target, not a file put in its place.
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    // A dangling link must not have been followed to create its target.
    QCOMPARE(QFile::exists(target), targetExists);
    if (targetExists) {
        QCOMPARE(ReadFile(target), "not a listing\n");
    }
    // No checkLeftClean here: temp.lbc now reads through the link and no longer holds
    // kStaleListing, so the temporary folder is checked on its own.
    QCOMPARE(EntriesBelow(folders->tmp), QStringList{});
}

// A tool folder that no run may write into (installed for all users, or on a read-only
// medium) converts into any writable output folder, and stays as it was.
void RunConversionTest::readOnlyToolFolder() {
    QVERIFY(folders->useBundledLister());
    QFile::remove(folders->in + "/level.wdl");
    QVERIFY(QFile::copy(QStringLiteral(WENDLE_FIXTURES_DIR "/chunks/level.wdl"),
                        folders->in + "/level.wdl"));
    const QStringList toolBefore = EntriesBelow(folders->tool);
    // Owner and others may read and enter the tool folder and its lua folder, but no one may write
    // into either.
    for (const QString& folder : {folders->tool + "/lua", folders->tool}) {
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner |
                                                  QFile::ReadOther | QFile::ExeOther));
    }
    SetPaths(*window, folders->in + "/level.wdl", folders->out);

    QCOMPARE(Go(*window), "Decompiling...Done");
    QCOMPARE(Masked(ReadFile(folders->out + "/level.wdl.lua")), ExpectedLua("level"));
    QCOMPARE(EntriesBelow(folders->tool), toolBefore);
    checkLeftClean();
}

void RunConversionTest::failedWriteKeepsEarlierOutput() {
    // A file size limit makes the write fail part way through, as a full disk would; the
    // stand-in lister lifts the limit for itself so that the listing is whole.
    QVERIFY(folders->useStandIn("ulimit -S -f unlimited\ncat '" WENDLE_FIXTURES_DIR
                                "/chunks/wide.lbc'"));
    // This file must survive the failed write unchanged.
    const QString output = folders->out + "/level.wdl.lua";
    QVERIFY(WriteFile(output, "earlier output\r\n"));
    SetPaths(*window, folders->in + "/level.wdl", folders->out);

    // The limit holds only while Go runs: ScopedLimit lifts it when the lambda returns, before the
    // checks below read files. At 1024 bytes, writing a longer conversion of wide.lbc fails with
    // "File too large".
    const QString status = [this] {
        const ScopedLimit limit(RLIMIT_FSIZE, 1024);
        return Go(*window);
    }();

    // The status quotes the full output path and the system's reason.
    QCOMPARE(status, "Error: cannot write " + output + ": File too large");
    QCOMPARE(ReadFile(output), "earlier output\r\n");
    // Nothing partial is left beside the earlier file.
    QCOMPARE(EntriesBelow(folders->out), QStringList{"level.wdl.lua"});
    checkLeftClean();
}

// QTEST_MAIN builds the application object the window's widgets need and runs every private slot
// as a test.
QTEST_MAIN(RunConversionTest)
#include "RunConversionTest.moc"
