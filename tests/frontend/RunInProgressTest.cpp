#include "compiler/Compiler.h"
#include "frontend/ListingCompare.h"
#include "frontend/RunConversion.h"
#include "frontend/frmGORSKWendle.h"
#include "tests/frontend/RunFolders.h"
#include "tests/support/TestFiles.h"

#include <QGuiApplication>
#include <QMimeData>
#include <QtTest>
#include <cerrno>
#include <csignal>

using namespace wendle::testing;

namespace {

// Whether a process of that id is still there (a zombie counts: it has not been reaped).
bool ProcessExists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// A stand-in lister that replaces its listing file by a pipe and leaves, after printing
// nothing: the pipe's writer, left behind in the background, prints the small listing once
// <root>/release exists. Reading the listing, and so the conversion, waits until then. The
// lister leaves only once the writer holds the pipe, so that the pipe has a writer whenever
// it is opened; the writer holds it open for reading too, so that it never waits for a
// reader: it ends after the release whether or not the listing was ever opened.
const QByteArray kListingHeldBack =
    "listing=$(readlink /proc/$$/fd/1)\n"
    "rm -f \"$listing\" && mkfifo -m 600 \"$listing\" || exit 3\n"
    "( exec 3<>\"$listing\"\n"
    "  touch '<root>/writing'\n" +
    WaitForRelease() + "printf '%s' '" + kSmallListing +
    "' >&3 ) >/dev/null 2>&1 </dev/null &\n"
    "n=0; while [ ! -e '<root>/writing' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
    "exit 0";

} // namespace

// The window while a run is in progress: it answers, shows where the run is, keeps the
// paths the run uses, and can be closed; two windows convert at once.
class RunInProgressTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pathsFixedWhileListing();
    void whileConverting_data();
    void whileConverting();
    void closedWhileListing_data();
    void closedWhileListing();
    void twoWindowsAtOnce();
    void showsHowFarItHasCome();

private:
    void checkIdle(wendle::frmGORSKWendle& shown);
    void checkBusy(wendle::frmGORSKWendle& shown);

    std::unique_ptr<RunFolders> folders;
    std::unique_ptr<wendle::frmGORSKWendle> window;
};

void RunInProgressTest::init() {
    folders = std::make_unique<RunFolders>();
    QVERIFY(folders->make());
    window = std::make_unique<wendle::frmGORSKWendle>(folders->tool);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void RunInProgressTest::cleanup() {
    // Lets a stand-in still waiting in the background go.
    const bool released = WriteFile(folders->root + "/release", "");
    window.reset();
    const bool threadsEnded =
        QTest::qWaitFor([] { return wendle::ConversionThreadsRunning() == 0; }, 30000);
    folders.reset(); // whatever failed, so that the next test has folders of its own
    QVERIFY(released);
    QVERIFY(threadsEnded);
}

void RunInProgressTest::checkBusy(wendle::frmGORSKWendle& shown) {
    QVERIFY(shown.isRunning());
    for (const char* name : {"TextInput", "TextOutput"}) {
        QVERIFY(!Field(shown, name)->isEnabled());
    }
    for (const char* name : {"CmdInput", "CmdOutput", "CmdGo"}) {
        QVERIFY(!Button(shown, name)->isEnabled());
    }
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
}

void RunInProgressTest::checkIdle(wendle::frmGORSKWendle& shown) {
    QVERIFY(!shown.isRunning());
    for (const char* name : {"TextInput", "TextOutput"}) {
        QVERIFY(Field(shown, name)->isEnabled());
    }
    for (const char* name : {"CmdInput", "CmdOutput", "CmdGo"}) {
        QVERIFY(Button(shown, name)->isEnabled());
    }
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

// What a user does while the lister runs reaches neither the paths nor a second run: the
// output is written where the fields said when Go was pressed.
void RunInProgressTest::pathsFixedWhileListing() {
    QVERIFY(folders->useStandIn("echo started >> '<root>/started'\n" + WaitForRelease() +
                                "printf '%s' '" + kSmallListing + "'"));
    QVERIFY(WriteFile(folders->in + "/other.wdl", "another chunk"));
    const QString input = folders->in + "/level.wdl";
    SetPaths(*window, input, folders->out);
    QSignalSpy ended(window.get(), &wendle::frmGORSKWendle::runEnded);
    Field(*window, "TextInput")->setFocus();
    QTest::mouseClick(Button(*window, "CmdGo"), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folders->root + "/started"), 30000);
    QCOMPARE(window->statusText(), "Undumping bytecode...");
    checkBusy(*window);

    QTest::keyClicks(Field(*window, "TextInput"), "x");
    QTest::keyClick(Field(*window, "TextInput"), Qt::Key_Backspace);
    QTest::keyClicks(Field(*window, "TextOutput"), "/elsewhere");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(Button(*window, "CmdGo"), Qt::Key_Space);
    QTest::mouseClick(Button(*window, "CmdGo"), Qt::LeftButton);
    window->startRun();
    QMimeData dropped;
    dropped.setUrls(
        {QUrl::fromLocalFile(folders->in + "/other.wdl"), QUrl::fromLocalFile(folders->root)});
    QDragEnterEvent enter(QPoint(20, 30), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(QPoint(20, 30), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    QCOMPARE(window->inputPath(), input);
    QCOMPARE(window->outputFolder(), folders->out);

    QVERIFY(WriteFile(folders->root + "/release", ""));
    QVERIFY(ended.wait(30000));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(window->statusText(), "Decompiling...Done");
    checkIdle(*window);
    // Go had the focus when it was pressed, and has it again: Space presses it once more.
    QCOMPARE(window->focusWidget(), Button(*window, "CmdGo"));
    QCOMPARE(ReadFile(folders->root + "/started"), "started\n"); // one lister, one run
    QCOMPARE(FilesBelow(folders->out), QStringList{"level.wdl.lua"});
    QCOMPARE(ReadFile(folders->out + "/level.wdl.lua"), kSmallLua);
    QCOMPARE(EntriesBelow(folders->tmp), QStringList{});
}

void RunInProgressTest::whileConverting_data() {
    QTest::addColumn<QString>("ending");
    QTest::newRow("the run finishes") << "finishes";
    QTest::newRow("the window is closed") << "closed";
    QTest::newRow("the window is destroyed") << "destroyed";
}

// "Decompiling..." shows while the listing is read and converted. A conversion that ends
// after its window was closed or destroyed writes nothing.
void RunInProgressTest::whileConverting() {
    QFETCH(QString, ending);
    QVERIFY(folders->useStandIn(kListingHeldBack));
    SetPaths(*window, folders->in + "/level.wdl", folders->out);
    QSignalSpy ended(window.get(), &wendle::frmGORSKWendle::runEnded);
    Button(*window, "CmdGo")->click();

    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), "Decompiling...", 30000);
    QCOMPARE(wendle::ConversionThreadsRunning(), 1);
    checkBusy(*window);
    QVERIFY(ended.isEmpty());

    if (ending == "finishes") {
        QVERIFY(WriteFile(folders->root + "/release", ""));
        QVERIFY(ended.wait(30000));
        QCOMPARE(window->statusText(), "Decompiling...Done");
        QCOMPARE(ReadFile(folders->out + "/level.wdl.lua"), kSmallLua);
    } else {
        if (ending == "closed") {
            QVERIFY(window->close());
            QCOMPARE(ended.size(), 1);
            checkIdle(*window);
        } else {
            window.reset();
            QCOMPARE(ended.size(), 1);
            QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        }
        // The listing file is gone at once, though the conversion is still reading it.
        QCOMPARE(EntriesBelow(folders->tmp), QStringList{});
        QVERIFY(WriteFile(folders->root + "/release", ""));
        QTRY_COMPARE_WITH_TIMEOUT(wendle::ConversionThreadsRunning(), 0, 30000);
        QTest::qWait(0); // anything the conversion posted would be delivered now
        QCOMPARE(EntriesBelow(folders->out), QStringList{});
        QCOMPARE(ended.size(), 1);
    }
    QCOMPARE(EntriesBelow(folders->tmp), QStringList{});
}

void RunInProgressTest::closedWhileListing_data() {
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("closed") << false;
    QTest::newRow("destroyed") << true;
}

// Closing the window stops a lister that would otherwise run for a minute: it is gone when
// close() returns, and nothing is written.
void RunInProgressTest::closedWhileListing() {
    QFETCH(bool, destroyed);
    QVERIFY(folders->useStandIn("echo $$ > '<root>/pid'\nexec sleep 60"));
    SetPaths(*window, folders->in + "/level.wdl", folders->out);
    QSignalSpy ended(window.get(), &wendle::frmGORSKWendle::runEnded);
    Button(*window, "CmdGo")->click();
    QTRY_VERIFY_WITH_TIMEOUT(ReadFile(folders->root + "/pid").endsWith('\n'), 30000);
    const pid_t lister = ReadFile(folders->root + "/pid").trimmed().toInt();
    QVERIFY(lister > 0);
    QVERIFY(ProcessExists(lister));
    QCOMPARE(window->statusText(), "Undumping bytecode...");

    if (destroyed) {
        window.reset();
    } else {
        QVERIFY(window->close());
        checkIdle(*window);
    }
    QCOMPARE(ended.size(), 1);
    QVERIFY(!ProcessExists(lister));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QCOMPARE(EntriesBelow(folders->tmp), QStringList{});
    QCOMPARE(EntriesBelow(folders->out), QStringList{});
    QCOMPARE(wendle::ConversionThreadsRunning(), 0);
}

// Two windows of one tool folder convert two chunks at once; each lister prints its listing
// in two parts, the second once both listers have started, so that a listing file the two
// shared would mix or lose them.
void RunInProgressTest::twoWindowsAtOnce() {
    QVERIFY(folders->useStandIn(
        "touch \"$2.started\"\n"
        "n=0; while [ $(ls '<in>' | grep -c '[.]started$') -lt 2 ] && [ $n -lt 600 ]; do\n"
        "  sleep 0.05; n=$((n+1)); done\n"
        "[ $n -lt 600 ] || { echo 'luac32: the other run never started' >&2; exit 1; }\n"
        "head -c 1000 \"$2.lbc\"; sleep 0.2; tail -c +1001 \"$2.lbc\""));
    const QStringList chunks{"tables", "operators"};
    for (const QString& chunk : chunks) {
        QVERIFY(WriteFile(folders->in + "/" + chunk + ".wdl", "a chunk"));
        QVERIFY(QFile::copy(QStringLiteral(WENDLE_FIXTURES_DIR "/chunks/") + chunk + ".lbc",
                            folders->in + "/" + chunk + ".wdl.lbc"));
    }
    wendle::frmGORSKWendle second(folders->tool);
    second.show();
    SetPaths(*window, folders->in + "/tables.wdl", folders->out);
    SetPaths(second, folders->in + "/operators.wdl", folders->out);
    QSignalSpy firstEnded(window.get(), &wendle::frmGORSKWendle::runEnded);
    QSignalSpy secondEnded(&second, &wendle::frmGORSKWendle::runEnded);

    Button(*window, "CmdGo")->click();
    Button(second, "CmdGo")->click();
    QTRY_VERIFY_WITH_TIMEOUT(firstEnded.size() == 1 && secondEnded.size() == 1, 60000);

    QCOMPARE(window->statusText(), "Decompiling...Done");
    QCOMPARE(second.statusText(), "Decompiling...Done");
    for (const QString& chunk : chunks) {
        QCOMPARE(Masked(ReadFile(folders->out + "/" + chunk + ".wdl.lua")), ExpectedLua(chunk));
    }
    QCOMPARE(FilesBelow(folders->out), (QStringList{"operators.wdl.lua", "tables.wdl.lua"}));
    QCOMPARE(ReadFile(folders->tool + "/temp.lbc"), kStaleListing);
    QCOMPARE(EntriesBelow(folders->tmp), QStringList{});
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

// A long run tells how far it has come: the size listed while the lister runs, then the
// share of the conversion, rising; it still ends with the window's own words.
void RunInProgressTest::showsHowFarItHasCome() {
    std::string source;
    for (int i = 0; i < 15000; ++i) {
        source += "x = x + " + std::to_string(i) + "\n";
    }
    const std::string chunk = wendle::CompileChunk(source, "@level.lua", {});
    const std::string listing = wendle::ListChunkText(chunk, "@level.wdl");
    QVERIFY(listing.size() > 1500000);
    QVERIFY(WriteFile(folders->in + "/level.wdl", QByteArray::fromStdString(chunk)));
    QVERIFY(WriteFile(folders->in + "/level.wdl.lbc", QByteArray::fromStdString(listing)));
    // The listing's first 1.2 MB, then the rest once released.
    QVERIFY(folders->useStandIn("head -c 1200000 \"$2.lbc\"\n" + WaitForRelease() +
                                "tail -c +1200001 \"$2.lbc\""));
    QStringList shown;
    connect(Field(*window, "TextLog"), &QLineEdit::textChanged,
            [&shown](const QString& text) { shown.append(text); });
    SetPaths(*window, folders->in + "/level.wdl", folders->out);
    QSignalSpy ended(window.get(), &wendle::frmGORSKWendle::runEnded);
    Button(*window, "CmdGo")->click();

    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), "Undumping bytecode... 1 MB listed", 30000);
    QVERIFY(WriteFile(folders->root + "/release", ""));
    QVERIFY(ended.wait(60000));
    QCOMPARE(window->statusText(), "Decompiling...Done");

    QCOMPARE(shown.front(), "Undumping bytecode...");
    const qsizetype decompiling = shown.indexOf("Decompiling...");
    QVERIFY(decompiling > 0);
    QList<int> shares;
    for (qsizetype i = decompiling + 1; i + 1 < shown.size(); ++i) {
        QVERIFY2(shown[i].startsWith("Decompiling... ") && shown[i].endsWith('%'),
                 qPrintable(shown[i]));
        shares.append(shown[i].section(' ', 1).chopped(1).toInt());
    }
    QVERIFY2(shares.size() >= 10, qPrintable(shown.join(" | ")));
    QVERIFY(std::ranges::is_sorted(shares));
    QCOMPARE(shares.front(), 0);
    QCOMPARE(shares.back(), 95);
    QCOMPARE(ReadFile(folders->out + "/level.wdl.lua").size() > 0, true);
    QCOMPARE(EntriesBelow(folders->tmp), QStringList{});
}

QTEST_MAIN(RunInProgressTest)
#include "RunInProgressTest.moc"
