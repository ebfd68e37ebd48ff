// wdl2lua and the window's Go button on the same chunks: the same Lua, byte for byte, and
// the same message when a chunk fails.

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
};

void WindowParityTest::sameOutcome_data() {
    QTest::addColumn<QString>("chunk");
    QDirIterator walk(wendle::testing::Fixture(QString()), {"*.wdl"}, QDir::Files,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString chunk = walk.next();
        QTest::newRow(qPrintable(QFileInfo(chunk).fileName())) << chunk;
    }
}

void WindowParityTest::sameOutcome() {
    QFETCH(QString, chunk);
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
    if (status == "Decompiling...Done") {
        QCOMPARE(cli.status, 0);
        QCOMPARE(cli.err, QByteArray());
        QCOMPARE(wendle::testing::FilesBelow(byCli), QStringList(output));
        QCOMPARE(wendle::testing::ReadFile(byCli + "/" + output),
                 wendle::testing::ReadFile(byWindow + "/" + output));
    } else {
        QCOMPARE(cli.status, 1);
        QCOMPARE(QString::fromLocal8Bit(cli.err), chunk + ": " + status + "\n");
        QCOMPARE(wendle::testing::FilesBelow(byCli), QStringList());
        QCOMPARE(wendle::testing::FilesBelow(byWindow), QStringList());
    }
}

QTEST_MAIN(WindowParityTest)
#include "WindowParityTest.moc"
