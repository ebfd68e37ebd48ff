#include "conversion/DumpToLua.h"
#include "frontend/ConversionSteps.h"
#include "frontend/frmGORSKWendle.h"
#include "tests/support/ResourceLimit.h"
#include "tests/support/TestFiles.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using wendle::testing::EntriesBelow;
using wendle::testing::Masked;
using wendle::testing::ReadFile;
using wendle::testing::WriteFile;

// What the conversion makes of a fixture's reference listing.
QByteArray ExpectedLua(const QString& fixture) {
    const QByteArray listing =
        ReadFile(QStringLiteral(WENDLE_FIXTURES_DIR "/chunks/") + fixture + QStringLiteral(".lbc"));
    return Masked(
        QByteArray::fromStdString(wendle::DumpToLua(wendle::SplitListing(listing.toStdString()))));
}

QString RefusalOf(const QByteArray& listing) {
    try {
        wendle::DumpToLua(wendle::SplitListing(listing.toStdString()));
    } catch (const wendle::ListingError& error) {
        return QStringLiteral("Error: ") + QString::fromLocal8Bit(error.what());
    }
    return QStringLiteral("<accepted>");
}

const QByteArray kSmallListing = "\r\nmain <@x.lua:0> (6 bytes at 0x55bc1e7768f0)\r\n"
                                 "     0  0703      PUSHNUMBER      3\r\n"
                                 "     2  1900      SETGLOBAL       0\t; \"x\"\r\n";

// What the window shows at one moment of a run, and how far the stand-in lister had got.
struct Moment {
    bool goEnabled = true;
    QString status;
    bool listerStarted = false;
    bool listerEnded = false;
};

// Takes down a Moment each time the run changes the Go button or the status. The run holds
// the GUI thread while the lister runs, and reading the widgets from another thread would
// race with the run; but each change reaches these hooks synchronously on the GUI thread
// (the status field's textChanged signal, the button's EnabledChange event), where reading
// the window is safe. The stand-in lister leaves the files "started" and "ended" in its
// working folder, the tool folder, so each moment also tells where the lister was.
class MomentRecorder : public QObject {
public:
    MomentRecorder(wendle::frmGORSKWendle& window, QString tool)
        : window_(window), tool_(std::move(tool)) {
        window_.findChild<QPushButton*>("CmdGo")->installEventFilter(this);
        connect(window_.findChild<QLineEdit*>("TextLog"), &QLineEdit::textChanged, this,
                &MomentRecorder::takeDown);
    }

    QList<Moment> moments;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) {
            takeDown();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void takeDown() {
        moments << Moment{window_.findChild<QPushButton*>("CmdGo")->isEnabled(),
                          window_.statusText(), QFile::exists(tool_ + "/started"),
                          QFile::exists(tool_ + "/ended")};
    }

    wendle::frmGORSKWendle& window_;
    QString tool_;
};

} // namespace

// Each test has a tool folder of its own in a temporary folder: tool/lua/luac32.exe is either
// a copy of the bundled lister or a shell script standing in for it; chunks lie in in/ and
// the output goes to out/.
class RunConversionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { startFolder = QDir::currentPath(); }
    void init();
    void cleanup();

    void outcomes_data();
    void outcomes();
    void wholeRun_data();
    void wholeRun();
    void unusualPaths_data();
    void unusualPaths();
    void goDisabledWhileListing();
    void failedWriteKeepsEarlierOutput();
    void windowGoneDuringEventsPass_data();
    void windowGoneDuringEventsPass();

private:
    void useStandIn(const QByteArray& script);
    void useBundledLister();
    QString place(QString text) const;
    QString go();

    QString startFolder;
    std::unique_ptr<QTemporaryDir> dir;
    QString root, tool, in, out;
    std::unique_ptr<wendle::frmGORSKWendle> window;
};

void RunConversionTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    root = QDir(dir->path()).canonicalPath();
    tool = root + "/tool";
    in = root + "/in";
    out = root + "/out";
    for (const QString& folder : {tool + "/lua", in, out}) {
        QVERIFY(QDir().mkpath(folder));
    }
    QVERIFY(WriteFile(in + "/level.wdl", "a chunk"));
    QVERIFY(WriteFile(tool + "/temp.lbc", "stale listing\r\n"));
    window = std::make_unique<wendle::frmGORSKWendle>(tool);
}

void RunConversionTest::cleanup() {
    window.reset();
    QDir::setCurrent(startFolder);
    dir.reset();
}

void RunConversionTest::useStandIn(const QByteArray& script) {
    const QString lister = tool + "/lua/luac32.exe";
    QVERIFY(WriteFile(lister, "#!/bin/sh\n" + script + "\n"));
    QFile::setPermissions(lister, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void RunConversionTest::useBundledLister() {
    QVERIFY(QFile::copy(QStringLiteral(WENDLE_LISTER), tool + "/lua/luac32.exe"));
}

// Test data names the test's folders as <root>, <tool>, <in> and <out>.
QString RunConversionTest::place(QString text) const {
    return text.replace("<root>", root)
        .replace("<tool>", tool)
        .replace("<in>", in)
        .replace("<out>", out);
}

QString RunConversionTest::go() {
    window->findChild<QPushButton*>("CmdGo")->click();
    return window->statusText();
}

void RunConversionTest::outcomes_data() {
    QTest::addColumn<QByteArray>("lister"); // null: no lister at all
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("listerRuns");
    QTest::addColumn<bool>("writes");

    const QByteArray ok = "exit 0";
    const QString level = "<in>/level.wdl";
    QTest::newRow("no input file") << ok << ""
                                   << "<out>"
                                   << "No input file" << false << false;
    QTest::newRow("no output destination") << ok << level << ""
                                           << "No output destination" << false << false;
    QTest::newRow("missing input") << ok << "<in>/gone.wdl"
                                   << "<out>"
                                   << "<in>/gone.wdl not found" << false << false;
    QTest::newRow("folder as input") << ok << "<in>"
                                     << "<out>"
                                     << "<in> not found" << false << false;
    QTest::newRow("input ending in a separator") << ok << "<in>/level.wdl/"
                                                 << "<out>"
                                                 << "<in>/level.wdl/ not found" << false << false;
    QTest::newRow("wildcard input") << ok << "<in>/*.wdl"
                                    << "<out>"
                                    << "<in>/*.wdl not found" << false << false;
    QTest::newRow("missing output folder") << ok << level << "<out>/gone"
                                           << "<out>/gone not found" << false << false;
    QTest::newRow("no lister") << QByteArray() << level << "<out>"
                               << "lua/luac32.exe not found" << false << false;
    QTest::newRow("lister refuses the chunk")
        << QByteArray("echo 'luac32: bad signature in @x.wdl' >&2; exit 1") << level << "<out>"
        << "Error: luac32: bad signature in @x.wdl" << true << false;
    QTest::newRow("lister fails silently")
        << QByteArray("exit 2") << level << "<out>"
        << "Error: lua/luac32.exe ended with status 2" << true << false;
    QTest::newRow("lister crashes") << QByteArray("kill -SEGV $$") << level << "<out>"
                                    << "Error: lua/luac32.exe crashed" << true << false;
    const QByteArray refused = "     0  0A00      CREATEARRAY     0\r\n"
                               "     2  1F00      SETLIST         0 abc\r\n";
    QTest::newRow("listing the conversion refuses")
        << "printf '" + refused + "'" << level << "<out>" << RefusalOf(refused) << true << false;
    QTest::newRow("output folder is a file")
        << ok << level << level
        << "Error: cannot write <in>/level.wdl/level.wdl.lua: Not a directory" << true << false;
    QTest::newRow("empty listing") << ok << level << "<out>"
                                   << "Decompiling...Done" << true << true;
    QTest::newRow("listing") << QByteArray("printf '%s' '" + kSmallListing + "'") << level
                             << "<out>/"
                             << "Decompiling...Done" << true << true;
}

void RunConversionTest::outcomes() {
    QFETCH(QByteArray, lister);
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, status);
    QFETCH(bool, listerRuns);
    QFETCH(bool, writes);
    if (!lister.isNull()) {
        useStandIn(lister);
    }
    window->findChild<QLineEdit*>("TextInput")->setText(place(input));
    window->findChild<QLineEdit*>("TextOutput")->setText(place(output));

    QCOMPARE(go(), place(status));
    QVERIFY(window->findChild<QPushButton*>("CmdGo")->isEnabled());
    QCOMPARE(EntriesBelow(out), writes ? QStringList{"level.wdl.lua"} : QStringList{});
    // The checks before the lister leave an earlier listing alone; a run never reuses it.
    QCOMPARE(ReadFile(tool + "/temp.lbc") == "stale listing\r\n", !listerRuns);
}

void RunConversionTest::wholeRun_data() {
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<bool>("converts");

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

void RunConversionTest::wholeRun() {
    QFETCH(QString, chunk);
    QFETCH(bool, converts);
    useBundledLister();
    const QString name = QFileInfo(chunk).fileName();
    const QString input = in + "/" + name;
    const QString output = out + "/" + name + ".lua";
    QFile::remove(input);
    QVERIFY(QFile::copy(chunk, input));
    QVERIFY(WriteFile(output, "the output of an earlier run, to be replaced\r\n"));
    window->findChild<QLineEdit*>("TextInput")->setText(input);
    window->findChild<QLineEdit*>("TextOutput")->setText(out);

    const QString status = go();
    QVERIFY(window->findChild<QPushButton*>("CmdGo")->isEnabled());
    QCOMPARE(QDir::currentPath(), tool); // the run leaves the tool folder current
    if (!converts) {
        QVERIFY2(status.startsWith("Error: ") && status.size() > 7, qPrintable(status));
        QCOMPARE(ReadFile(output), "the output of an earlier run, to be replaced\r\n");
        return;
    }
    QCOMPARE(status, "Decompiling...Done");
    QVERIFY(ReadFile(tool + "/temp.lbc") != "stale listing\r\n");
    const QString reference = QFileInfo(chunk).completeBaseName();
    const QByteArray expected =
        QFileInfo(chunk).size() == 0 ? QByteArray() : ExpectedLua(reference);
    QCOMPARE(expected.isEmpty(), QFileInfo(chunk).size() == 0);
    QCOMPARE(Masked(ReadFile(output)), expected);
    QCOMPARE(EntriesBelow(out), QStringList{name + ".lua"});
}

void RunConversionTest::unusualPaths_data() {
    QTest::addColumn<QString>("chunk");  // where the chunk is put
    QTest::addColumn<QString>("input");  // what is typed as the input path
    QTest::addColumn<QString>("output"); // what is typed as the output folder
    QTest::addColumn<QString>("written");

    const QString odd = R"(we"ird $(touch pwned1) `touch pwned2`; touch pwned3 & | x.wdl)";
    QTest::newRow("shell metacharacters") << "<in>/" + odd << "<in>/" + odd << "<out>"
                                          << "<out>/" + odd + ".lua";
    QTest::newRow("spaces and 8-bit letters") << "<in>/my l\u00e9vel.wdl"
                                              << "<in>/my l\u00e9vel.wdl"
                                              << "<out>"
                                              << "<out>/my l\u00e9vel.wdl.lua";
    // Relative paths resolve against the tool folder, current after a first run.
    QTest::newRow("relative name that looks like an option") << "<tool>/-u.wdl"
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
    useBundledLister();
    QFile::remove(place("<in>/level.wdl"));
    QVERIFY(QFile::copy(QStringLiteral(WENDLE_FIXTURES_DIR "/chunks/level.wdl"), place(chunk)));
    QDir::setCurrent(tool);
    window->findChild<QLineEdit*>("TextInput")->setText(place(input));
    window->findChild<QLineEdit*>("TextOutput")->setText(place(output));

    QCOMPARE(go(), "Decompiling...Done");
    const QByteArray lua = ReadFile(place(written));
    QVERIFY(lua.startsWith("LevelName=\"The Sunken Keep\"\r\n"));
    QCOMPARE(Masked(lua), ExpectedLua("level"));
    QCOMPARE(EntriesBelow(out), QStringList{QFileInfo(place(written)).fileName()});
    const QRegularExpression ranSomething(QStringLiteral("(^|/)pwned[0-9]$"));
    QCOMPARE(EntriesBelow(root).filter(ranSomething), QStringList{});
}

void RunConversionTest::goDisabledWhileListing() {
    useStandIn("touch started\nprintf '%s' '" + kSmallListing + "'\ntouch ended");
    window->findChild<QLineEdit*>("TextInput")->setText(in + "/level.wdl");
    window->findChild<QLineEdit*>("TextOutput")->setText(out);
    MomentRecorder recorder(*window, tool);
    QCOMPARE(go(), "Decompiling...Done");

    // The window as the lister saw it is the last moment before the lister started: no
    // moment falls between its start and its end.
    const Moment* whileListing = nullptr;
    for (const Moment& moment : recorder.moments) {
        QVERIFY2(!moment.listerStarted || moment.listerEnded,
                 qPrintable("changed while the lister ran: " + moment.status));
        if (!moment.listerStarted) {
            whileListing = &moment;
        }
    }
    QVERIFY(whileListing);
    QVERIFY(!whileListing->goEnabled);
    QCOMPARE(whileListing->status, "Undumping bytecode...");
    QVERIFY(recorder.moments.last().listerEnded);
    QVERIFY(recorder.moments.last().goEnabled);
}

void RunConversionTest::failedWriteKeepsEarlierOutput() {
    // A file size limit makes the write fail part way through, as a full disk would; the
    // stand-in lister lifts the limit for itself so that the listing is whole.
    useStandIn("ulimit -S -f unlimited\ncat '" WENDLE_FIXTURES_DIR "/chunks/wide.lbc'");
    const QString output = out + "/level.wdl.lua";
    QVERIFY(WriteFile(output, "earlier output\r\n"));
    window->findChild<QLineEdit*>("TextInput")->setText(in + "/level.wdl");
    window->findChild<QLineEdit*>("TextOutput")->setText(out);

    const QString status = [this] {
        const wendle::testing::ScopedLimit limit(RLIMIT_FSIZE, 1024);
        return go();
    }();

    QCOMPARE(status, "Error: cannot write " + output + ": File too large");
    QVERIFY(window->findChild<QPushButton*>("CmdGo")->isEnabled());
    QCOMPARE(ReadFile(output), "earlier output\r\n");
    QCOMPARE(EntriesBelow(out), QStringList{"level.wdl.lua"});
}

void RunConversionTest::windowGoneDuringEventsPass_data() {
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("closed: the run finishes") << false;
    QTest::newRow("destroyed: the run is abandoned") << true;
}

void RunConversionTest::windowGoneDuringEventsPass() {
    QFETCH(bool, destroyed);
    useStandIn("printf '%s' '" + kSmallListing + "'");
    window->show();
    window->findChild<QLineEdit*>("TextInput")->setText(in + "/level.wdl");
    window->findChild<QLineEdit*>("TextOutput")->setText(out);
    // Queued now, delivered by the run's one pass over pending events.
    QMetaObject::invokeMethod(
        this,
        [this, destroyed] {
            if (destroyed) {
                window.reset();
            } else {
                window->close();
            }
        },
        Qt::QueuedConnection);
    window->findChild<QPushButton*>("CmdGo")->click();

    QCOMPARE(window == nullptr, destroyed);
    QCOMPARE(QFile::exists(out + "/level.wdl.lua"), !destroyed);
    if (!destroyed) {
        QCOMPARE(window->statusText(), "Decompiling...Done");
    }
}

QTEST_MAIN(RunConversionTest)
#include "RunConversionTest.moc"
