// wdl2lua and the window's Go button on the same chunks: the same Lua, byte for byte, after
// the first line by which wdl2lua records the chunk's source name and file (the window's
// output keeps the product's fixed format), and the same message when a chunk fails.

#include "app/wdl2lua/Messages.h"
#include "frontend/RunConversion.h"
#include "frontend/frmGORSKWendle.h"
#include "tests/cli/CliSupport.h"

#include <QDirIterator>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

class WindowParityTest : public QObject {
    Q_OBJECT

private slots:
    void sameOutcome_data();
    void sameOutcome();
    void anEmptyFileIsNoChunkToWdl2lua();
};

void WindowParityTest::sameOutcome_data() {
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<bool>("converts");
    const QString chunks = wendle::testing::Fixture(QString());
    QDirIterator walk(chunks, {"*.wdl"}, QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString chunk = walk.next();
        const QString name = QDir(chunks).relativeFilePath(chunk);
        // Every chunk outside bad/ converts. bad/empty.wdl, a file holding no chunk, lists as
        // nothing, which the window converts into an empty file and wdl2lua refuses.
        if (name != "bad/empty.wdl") {
            QTest::newRow(qPrintable(name)) << chunk << !name.startsWith("bad/");
        }
    }
}

void WindowParityTest::sameOutcome() {
    QFETCH(QString, chunk);
    QFETCH(bool, converts);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QDir root(scratch.path());
    const QString tool = root.filePath("tool");
    const QString byWindow = root.filePath("window");
    const QString byCli = root.filePath("cli");
    for (const QString& folder : {tool + "/lua", byWindow, byCli}) {
        QVERIFY(root.mkpath(folder));
    }
    // The window's own tool folder, so that its temp.lbc stays in the test's folder.
    QVERIFY(QFile::copy(QStringLiteral(WENDLE_LISTER), tool + "/lua/luac32.exe"));

    const QString startFolder = QDir::currentPath();
    QString status;
    {
        wendle::frmGORSKWendle window(tool);
        window.findChild<QLineEdit*>("TextInput")->setText(chunk);
        window.findChild<QLineEdit*>("TextOutput")->setText(byWindow);
        wendle::RunConversion(window);
        status = window.statusText();
    }
    QDir::setCurrent(startFolder); // the run left the process in the tool folder

    const wendle::testing::Finished cli =
        wendle::testing::RunWdl2lua({"-o", byCli, chunk}, startFolder);
    const QString output = QFileInfo(chunk).fileName() + ".lua";
    // Both failing alike on a good chunk would pass for parity: the outcome is fixed first.
    if (converts && status.startsWith("Decompiling...Warning: ")) {
        // An output that does not compile back to the chunk's code: written by both, told by
        // both, and wdl2lua's own exit status.
        const QString warning = status.mid(QStringLiteral("Decompiling...").size());
        QCOMPARE(cli.status, 3);
        const std::string path = chunk.toStdString();
        QCOMPARE(
            cli.err.toStdString(),
            wendle::FailureLine(path, wendle::BriefMessage(warning.toStdString(), path, path)) +
                "\n");
        QCOMPARE(wendle::testing::ReadFile(byCli + "/" + output),
                 wendle::testing::FixtureSourceLine(QFileInfo(chunk).completeBaseName(),
                                                    QFileInfo(chunk).fileName().toUtf8()) +
                     wendle::testing::ReadFile(byWindow + "/" + output));
    } else if (converts) {
        QCOMPARE(status, "Decompiling...Done");
        QCOMPARE(cli.status, 0);
        QCOMPARE(cli.err, QByteArray());
        QCOMPARE(wendle::testing::FilesBelow(byCli), QStringList(output));
        QCOMPARE(wendle::testing::ReadFile(byCli + "/" + output),
                 wendle::testing::FixtureSourceLine(QFileInfo(chunk).completeBaseName(),
                                                    QFileInfo(chunk).fileName().toUtf8()) +
                     wendle::testing::ReadFile(byWindow + "/" + output));
    } else {
        QVERIFY2(status.startsWith("Error: "), qPrintable(status));
        QCOMPARE(cli.status, 1);
        // The window tells the cause that wdl2lua's line tells, first, and the file by its
        // name: "Error: not a Lua 3.2 chunk: text.wdl" for "PATH: not a Lua 3.2 chunk".
        const QByteArray prefix = chunk.toUtf8() + ": ";
        QVERIFY2(cli.err.startsWith(prefix) && cli.err.endsWith("\n"), cli.err.constData());
        const QByteArray cause = cli.err.mid(prefix.size()).chopped(1);
        QCOMPARE(status, "Error: " + QString::fromUtf8(cause) + ": " + QFileInfo(chunk).fileName());
        QCOMPARE(wendle::testing::FilesBelow(byCli), QStringList());
        QCOMPARE(wendle::testing::FilesBelow(byWindow), QStringList());
    }
}

void WindowParityTest::anEmptyFileIsNoChunkToWdl2lua() {
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString chunk = wendle::testing::Fixture("bad/empty.wdl");
    const wendle::testing::Finished cli =
        wendle::testing::RunWdl2lua({"-o", scratch.path(), chunk}, scratch.path());
    QCOMPARE(cli.status, 1);
    QCOMPARE(cli.errLines(), QStringList(chunk + ": empty, not a chunk"));
    QCOMPARE(wendle::testing::FilesBelow(scratch.path()), QStringList());
}

QTEST_MAIN(WindowParityTest)
#include "WindowParityTest.moc"
