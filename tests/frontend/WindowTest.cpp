/*
 * Qt Test checks of the main window's controls, keys, browse dialogs, drops and status messages.
 * Each test gets a fresh DrivenWindow whose tool folder is a temporary folder shared by the whole
 * run. DrivenWindow records each browse dialog's title, mode and options, and switches it to Qt's
 * widget dialog so its child widgets can be found. A zero-delay timer then runs on the showing
 * dialog: it reads the file types, calls whileShown and takes the next queued step. Tests
 * therefore fill steps or whileShown before clicking the button that opens a dialog, and each
 * dialog uses up one step.
 */
#include "frontend/frmGORSKWendle.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <functional>

namespace {

// What a test does with a browse dialog once it is showing.
struct DialogStep {
    QString typed; // typed into the dialog's name field before it is accepted
    // When false the dialog is rejected and typed is not used.
    bool accept = true;
};

// The window with its browse dialogs shown as Qt's own (non-native) dialogs and driven by
// the test: each dialog takes the next step, and one still open after a while is cancelled.
class DrivenWindow : public wendle::frmGORSKWendle {
public:
    using frmGORSKWendle::frmGORSKWendle;

    // Taken from the front, one per dialog opened; once it is empty, each further dialog is
    // rejected.
    QList<DialogStep> steps;
    // Runs on the showing dialog before its step is taken.
    std::function<void(QFileDialog&)> whileShown;
    // titles and modes add one entry per dialog, while dirsOnly and opensExisting hold only the
    // last dialog's values.
    QStringList titles;
    QStringList filterCaptions; // the file types offered, as the dialog lists them
    QList<QFileDialog::FileMode> modes;
    bool dirsOnly = false;
    bool opensExisting = false;

protected:
    // Records the dialog's settings before changing its options. DontUseNativeDialog is set before
    // the dialog is shown, so that children such as fileTypeCombo and fileNameEdit exist for
    // findChild.
    int execDialog(QFileDialog& dialog) override {
        titles << dialog.windowTitle();
        modes << dialog.fileMode();
        dirsOnly = dialog.testOption(QFileDialog::ShowDirsOnly);
        opensExisting = dialog.acceptMode() == QFileDialog::AcceptOpen;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        const DialogStep step = steps.isEmpty() ? DialogStep{{}, false} : steps.takeFirst();
        // Runs once the base call below has the dialog showing in its own event loop. The step is
        // captured by value because it has already been taken off steps, and the dialog is the
        // context object, so the callback is dropped if the dialog goes first.
        QTimer::singleShot(0, &dialog, [this, &dialog, step] {
            // Cleared on every dialog, so the list holds only the most recent dialog's file types.
            filterCaptions.clear();
            if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
                for (int i = 0; i < types->count(); ++i) {
                    filterCaptions << types->itemText(i);
                }
            }
            if (whileShown) {
                whileShown(dialog);
            }
            if (!step.accept) {
                dialog.reject();
                return;
            }
            // selectFile() is ignored once the name field has the focus; set its text.
            dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(step.typed);
            static_cast<QDialog&>(dialog).accept(); // QFileDialog::accept() checks the name
        });
        // Rejects a dialog still open after 5000 ms, so a step that never closes it cannot hang
        // the test.
        QTimer::singleShot(5000, &dialog, &QDialog::reject);
        // Blocks in the dialog's event loop, where both timers above fire, and returns its result.
        return frmGORSKWendle::execDialog(dialog);
    }
};

} // namespace

// Registers DialogStep as a metatype so that QList<DialogStep> can be a QTest data column.
Q_DECLARE_METATYPE(DialogStep)

namespace {

// Finds a child by object name; it returns null when no child has that name or the child is not a
// T.
template <typename T> T* Control(QWidget& window, const char* name) {
    return window.findChild<T*>(QLatin1String(name));
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so no window state carries over. dir,
    // however, is created once with the test object, so files made by one test stay for the later
    // ones.
    void init() {
        QVERIFY(dir.isValid());
        window = std::make_unique<DrivenWindow>(dir.path());
    }
    void cleanup() { window.reset(); }

    void layout_data();
    void layout();
    void frame();
    void startState();
    void outputStartsWritable_data();
    void outputStartsWritable();
    void tabOrder();
    void keysPressNothing_data();
    void keysPressNothing();
    void fileDialog_data();
    void fileDialog();
    void fileDialogFilters();
    void folderDialog_data();
    void folderDialog();
    void drop_data();
    void drop();
    void longStatus();

private:
    QTemporaryDir dir;
    std::unique_ptr<DrivenWindow> window;
};

// Each row's tag is a control's object name, and layout() looks the control up by that tag.
// TextOutput's caption is dir.path() because the window's tool folder is the writable temporary
// folder. Label1's caption is never compared, since labels return early.
void WindowTest::layout_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");

    // Twips divided by 15.
    QTest::newRow("Frame1") << "frmGORSKWendle" << QRect(8, 8, 321, 49) << "Input .wdl file";
    QTest::newRow("TextInput") << "Frame1" << QRect(8, 20, 257, 19) << "";
    QTest::newRow("CmdInput") << "Frame1" << QRect(272, 20, 40, 19) << "...";
    QTest::newRow("Frame2") << "frmGORSKWendle" << QRect(8, 72, 321, 49) << "Output destination";
    QTest::newRow("TextOutput") << "Frame2" << QRect(8, 20, 257, 19) << dir.path();
    QTest::newRow("CmdOutput") << "Frame2" << QRect(272, 20, 40, 19) << "...";
    QTest::newRow("CmdGo") << "frmGORSKWendle" << QRect(104, 128, 137, 19) << "Go";
    QTest::newRow("TextLog") << "frmGORSKWendle" << QRect(8, 152, 321, 25) << "";
    QTest::newRow("Label1") << "frmGORSKWendle" << QRect(200, 184, 129, 17) << "*";
}

void WindowTest::layout() {
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    auto* control = Control<QWidget>(*window, QTest::currentDataTag());
    QVERIFY(control);
    // Checks the nesting as well as the position: each field and button must sit inside its frame.
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), geometry);

    QString text;
    // Group boxes, buttons and line edits compare their visible text with the caption. A label is
    // checked instead for fitting its width and being right-aligned.
    if (auto* frame = qobject_cast<QGroupBox*>(control)) {
        text = frame->title();
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        text = button->text();
    } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
        text = field->text();
        // This covers TextLog too: the status box must not be read-only.
        QVERIFY(!field->isReadOnly());
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        QVERIFY(!label->text().isEmpty());
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
        // The mask drops the vertical alignment bits, so only the horizontal alignment is
        // compared.
        QCOMPARE(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        return;
    }
    QCOMPARE(text, caption);
}

void WindowTest::frame() {
    QCOMPARE(window->objectName(), "frmGORSKWendle");
    QCOMPARE(window->windowTitle(), "Gorsk - Wendle Decompiler");
    QCOMPARE(window->size(), QSize(337, 201));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));

    auto* log = Control<QLineEdit>(*window, "TextLog");
    // The log box's base colour matches the button colour.
    QCOMPARE(log->palette().color(QPalette::Base), log->palette().color(QPalette::Button));
}

void WindowTest::startState() {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(QApplication::focusWidget(), Control<QWidget>(*window, "TextInput"));
    QCOMPARE(window->inputPath(), QString());
    QCOMPARE(window->statusText(), QString());
    // The tool folder here is the writable temporary folder, so the output field starts there.
    QCOMPARE(window->outputFolder(), dir.path());

    Control<QPushButton>(*window, "CmdGo")->click();
    QCOMPARE(window->statusText(), "No input file");
}

void WindowTest::outputStartsWritable_data() {
    // Each row names an entry under a fresh root: "tool" and "read-only" are made as folders,
    // "file" as a plain file, and "gone" is never created.
    QTest::addColumn<QString>("toolFolder"); // below a folder of the test's own
    QTest::addColumn<bool>("home");

    QTest::newRow("writable tool folder") << "tool" << false;
    QTest::newRow("read-only tool folder") << "read-only" << true;
    QTest::newRow("missing tool folder") << "gone" << true;
    QTest::newRow("tool folder is a file") << "file" << true;
}

// An installed tool folder cannot be written by the user: a first run that wrote there would
// fail, so the output field starts at the home folder.
void WindowTest::outputStartsWritable() {
    QFETCH(QString, toolFolder);
    QFETCH(bool, home);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkdir("tool"));
    QVERIFY(QDir(root.path()).mkdir("read-only"));
    QFile file(root.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString readOnly = root.filePath("read-only");
    // Owner may read and enter the folder but not write to it.
    QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
    // Puts write permission back when the test function ends. The guard is declared after root, so
    // it runs before root's destructor removes the folder.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    if (toolFolder == "read-only" && QFileInfo(readOnly).isWritable()) {
        QSKIP("the superuser may write into a read-only folder");
    }

    // Built directly and never shown; only the folders it settles on at construction are checked.
    const DrivenWindow started(root.filePath(toolFolder));
    QCOMPARE(started.outputFolder(), home ? QDir::homePath() : root.filePath(toolFolder));
    // The tool folder keeps the given path even when the output falls back to home.
    QCOMPARE(started.toolFolder(), root.filePath(toolFolder));
}

void WindowTest::tabOrder() {
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QStringList visited;
    // Six Tabs visit the five other controls and wrap back to the one focused on show, so the last
    // entry confirms that the cycle closes.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited,
             (QStringList{"CmdInput", "CmdOutput", "TextOutput", "CmdGo", "TextLog", "TextInput"}));
}

void WindowTest::keysPressNothing_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("clicks");

    // Three keys on each of six controls give 18 rows, all expecting no click; the Space row below
    // makes 19.
    for (const char* focus :
         {"TextInput", "CmdInput", "CmdOutput", "TextOutput", "CmdGo", "TextLog"}) {
        QTest::addRow("Enter on %s", focus) << focus << int(Qt::Key_Return) << 0;
        QTest::addRow("keypad Enter on %s", focus) << focus << int(Qt::Key_Enter) << 0;
        QTest::addRow("Escape on %s", focus) << focus << int(Qt::Key_Escape) << 0;
    }
    // The same keystrokes reach the buttons: Space does press the one that has the focus.
    QTest::newRow("Space on CmdGo") << "CmdGo" << int(Qt::Key_Space) << 1;
}

void WindowTest::keysPressNothing() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, clicks);
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // Held through shared_ptr because QSignalSpy is a QObject and cannot be copied into a QList.
    QList<std::shared_ptr<QSignalSpy>> spies;
    for (const char* name : {"CmdInput", "CmdOutput", "CmdGo"}) {
        spies << std::make_shared<QSignalSpy>(Control<QPushButton>(*window, name),
                                              &QPushButton::clicked);
    }
    auto* target = window->findChild<QWidget*>(focus);
    target->setFocus();
    QTest::keyClick(target, Qt::Key(key));

    int total = 0;
    for (const auto& spy : spies) {
        total += int(spy->count());
    }
    QCOMPARE(total, clicks);
    // A visible window shows that Escape did not close it. No recorded title shows that no dialog
    // opened, including when Space clicked CmdGo.
    QVERIFY(window->isVisible());
    QVERIFY(window->titles.isEmpty()); // no dialog opened
}

// typedFirst is the field's text before the first click; before each later click the field holds
// "typed meanwhile". Trace of "cancel writes the previous choice back": the first dialog picks
// level.wdl, the field is then set to "typed meanwhile", the second dialog is cancelled and the
// field shows level.wdl again.
void WindowTest::fileDialog_data() {
    QTest::addColumn<QString>("typedFirst");
    QTest::addColumn<QList<DialogStep>>("steps");
    QTest::addColumn<QString>("expected");

    const QString level = dir.filePath("level.wdl");
    const QString other = dir.filePath("other.wdl");
    QTest::newRow("existing file") << "" << QList<DialogStep>{{level}} << level;
    QTest::newRow("name that does not exist")
        << "" << QList<DialogStep>{{dir.filePath("new.wdl")}} << dir.filePath("new.wdl");
    QTest::newRow("cancel before any choice keeps the field")
        << "typed.wdl" << QList<DialogStep>{{{}, false}} << "typed.wdl";
    QTest::newRow("cancel writes the previous choice back")
        << "" << QList<DialogStep>{{level}, {{}, false}} << level;
    QTest::newRow("second choice replaces the first")
        << "" << QList<DialogStep>{{level}, {other}} << other;
}

void WindowTest::fileDialog() {
    QFETCH(QString, typedFirst);
    QFETCH(QList<DialogStep>, steps);
    QFETCH(QString, expected);
    // Creates empty files; each temporary QFile closes at the end of its statement.
    QFile(dir.filePath("level.wdl")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("other.wdl")).open(QIODevice::WriteOnly);
    window->show();
    window->steps = steps;
    auto* input = Control<QLineEdit>(*window, "TextInput");
    for (qsizetype i = 0; i < steps.size(); ++i) {
        input->setText(i == 0 ? typedFirst : QStringLiteral("typed meanwhile"));
        Control<QPushButton>(*window, "CmdInput")->click();
    }
    QCOMPARE(input->text(), expected);
    QCOMPARE(window->filterCaptions, (QStringList{"Wendle files (*.wdl)", "All files"}));
    // value(0) is the first dialog's mode. AnyFile lets the dialog accept new.wdl, which does not
    // exist.
    QCOMPARE(window->modes.value(0), QFileDialog::AnyFile);
    // Accept mode is AcceptOpen, checked on the last dialog.
    QVERIFY(window->opensExisting);
}

// The names that the showing file dialog lists in its folder, sorted; a name that the
// filter greys out instead of hiding is left out too.
QStringList ListedNames(QFileDialog& dialog) {
    auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
    QStringList names;
    // A missing list view leaves the loop at once and gives an empty list.
    for (int row = 0; list && row < list->model()->rowCount(list->rootIndex()); ++row) {
        const QModelIndex entry = list->model()->index(row, 0, list->rootIndex());
        // Greyed-out entries are not enabled and are skipped.
        if (entry.flags() & Qt::ItemIsEnabled) {
            names << entry.data().toString();
        }
    }
    names.sort();
    return names;
}

// Choosing each file type in the dialog's list, as a user does with the arrow keys, lists
// the files of that type.
void WindowTest::fileDialogFilters() {
    for (const char* name : {"level.wdl", "other.wdl", "notes.txt"}) {
        QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
    }
    window->show();
    QList<QStringList> listed;
    // Runs inside the dialog's zero-delay callback. No steps are queued, so the dialog is rejected
    // right after this returns. A failing check here only leaves the lambda, and the compare after
    // the click then sees entries missing from listed.
    window->whileShown = [&](QFileDialog& dialog) {
        // The three files were made in dir, so the dialog is pointed there.
        dialog.setDirectory(dir.path());
        auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types);
        // Polls because the dialog's model fills in the folder's contents asynchronously; the
        // first file type lists only the two .wdl files.
        QTRY_COMPARE(ListedNames(dialog), (QStringList{"level.wdl", "other.wdl"}));
        listed << ListedNames(dialog);
        // Down moves the combo to its next entry, as a keyboard user would.
        QTest::keyClick(types, Qt::Key_Down);
        QCOMPARE(types->currentText(), "All files");
        QTRY_COMPARE(ListedNames(dialog).size(), 3);
        listed << ListedNames(dialog);
    };
    Control<QPushButton>(*window, "CmdInput")->click();
    QCOMPARE(listed, (QList<QStringList>{{"level.wdl", "other.wdl"},
                                         {"level.wdl", "notes.txt", "other.wdl"}}));
}

void WindowTest::folderDialog_data() {
    QTest::addColumn<QList<DialogStep>>("steps");
    QTest::addColumn<QString>("expected");

    const QString chosen = dir.filePath("maps");
    QTest::newRow("typed folder") << QList<DialogStep>{{chosen}} << chosen;
    // With nothing chosen the output stays at the starting folder, dir.path().
    QTest::newRow("cancel keeps the field") << QList<DialogStep>{{{}, false}} << dir.path();
    QTest::newRow("cancel after a choice keeps it")
        << QList<DialogStep>{{chosen}, {{}, false}} << chosen;
}

void WindowTest::folderDialog() {
    QFETCH(QList<DialogStep>, steps);
    QFETCH(QString, expected);
    // The typed folder must exist for a Directory-mode dialog to accept it.
    QDir(dir.path()).mkdir("maps");
    window->show();
    window->steps = steps;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        Control<QPushButton>(*window, "CmdOutput")->click();
    }
    QCOMPARE(window->outputFolder(), expected);
    QCOMPARE(window->titles.value(0), "Select a folder");
    QCOMPARE(window->modes.value(0), QFileDialog::Directory);
    // Holds the option from the last dialog opened.
    QVERIFY(window->dirsOnly);
}

// input and output are the fields expected after the drop; typedInput and typedOutput are their
// contents before it, so an unchanged value means the drop left that field alone. Example rows: a
// folder goes to the output and a file to the input, only the first of two files is used, and a
// web link alone is refused.
void WindowTest::drop_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");

    const QString level = dir.filePath("level.wdl");
    const QString maps = dir.filePath("maps");
    const QString typedInput = "typed.wdl";
    const QString typedOutput = "typed folder";
    QTest::newRow("file") << QList<QUrl>{QUrl::fromLocalFile(level)} << true << level
                          << typedOutput;
    QTest::newRow("web link first, then a file")
        << QList<QUrl>{QUrl("https://example.org/x.wdl"), QUrl::fromLocalFile(level)} << true
        << level << typedOutput;
    QTest::newRow("web link only")
        << QList<QUrl>{QUrl("https://example.org/x.wdl")} << false << typedInput << typedOutput;
    QTest::newRow("folder") << QList<QUrl>{QUrl::fromLocalFile(maps)} << true << typedInput << maps;
    QTest::newRow("folder and file, each to its field")
        << QList<QUrl>{QUrl::fromLocalFile(maps), QUrl::fromLocalFile(level)} << true << level
        << maps;
    QTest::newRow("two files: the first")
        << QList<QUrl>{QUrl::fromLocalFile(level), QUrl::fromLocalFile(dir.filePath("other.wdl"))}
        << true << level << typedOutput;
}

void WindowTest::drop() {
    QFETCH(QList<QUrl>, urls);
    QFETCH(bool, accepted);
    QFETCH(QString, input);
    QFETCH(QString, output);
    QDir(dir.path()).mkdir("maps");
    QFile(dir.filePath("level.wdl")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("other.wdl")).open(QIODevice::WriteOnly);
    window->show();
    Control<QLineEdit>(*window, "TextInput")->setText("typed.wdl");
    Control<QLineEdit>(*window, "TextOutput")->setText("typed folder");
    QMimeData data;
    data.setUrls(urls);
    const QPoint inside(20, 30);
    // data lives on the stack and is only borrowed by the events, both of which are sent
    // synchronously below.
    QDragEnterEvent enter(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    // The drop is sent even when the enter was refused, and the rows still expect untouched fields
    // then.
    QDropEvent drop(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    QCOMPARE(window->inputPath(), input);
    QCOMPARE(window->outputFolder(), output);
}

// The text a tooltip shows, without the places where it may break.
static QString ToolTipText(const QWidget& widget) {
    // Converts the HTML tooltip to plain text and removes zero-width spaces, so it can be compared
    // with the message.
    return QTextDocumentFragment::fromHtml(widget.toolTip()).toPlainText().remove(QChar(0x200B));
}

// A message longer than the status box shows its beginning, and all of it as a tooltip that
// stays on the screen, however long a path it holds.
void WindowTest::longStatus() {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // A file name of 300 characters that is never created, so Go reports it as not found.
    const QString missing = dir.filePath(QString(300, u'x') + ".wdl");
    Control<QLineEdit>(*window, "TextInput")->setText(missing);
    Control<QPushButton>(*window, "CmdGo")->click();

    auto* log = Control<QLineEdit>(*window, "TextLog");
    QCOMPARE(log->text(), missing + " not found");
    // Cursor at 0 keeps the line edit scrolled to the start of the message.
    QCOMPARE(log->cursorPosition(), 0);
    QCOMPARE(ToolTipText(*log), missing + " not found");
    // What the box shows starts with the start of the message.
    QVERIFY(log->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() < log->width() / 4);
    // Shown at the box's top right corner, which pushes a long tooltip towards the screen edge.
    QToolTip::showText(log->mapToGlobal(QPoint(log->width() - 2, 2)), log->toolTip(), log);
    const auto shownTip = [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // QTipLabel is the class name of the widget Qt uses to show a tooltip.
            if (widget->inherits("QTipLabel") && widget->isVisible()) {
                return widget;
            }
        }
        return static_cast<QWidget*>(nullptr);
    };
    // Polls because the tooltip may appear only after further events.
    QTRY_VERIFY(shownTip() != nullptr);
    const QWidget* tip = shownTip();
    const QRect screen = log->screen()->geometry();
    // The whole frame of the tooltip must lie on the screen; otherwise the message gives its
    // position and size.
    QVERIFY2(screen.contains(tip->frameGeometry()),
             qPrintable(QStringLiteral("tooltip at %1,%2 %3x%4 on a screen of %5x%6")
                            .arg(tip->x())
                            .arg(tip->y())
                            .arg(tip->width())
                            .arg(tip->height())
                            .arg(screen.width())
                            .arg(screen.height())));
    QToolTip::hideText();

    // A short message must replace both the text and the tooltip of the long one.
    Control<QLineEdit>(*window, "TextInput")->clear();
    Control<QPushButton>(*window, "CmdGo")->click();
    QCOMPARE(log->text(), "No input file");
    QCOMPARE(ToolTipText(*log), "No input file");
}

// Creates the application object and runs every private slot in order.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
