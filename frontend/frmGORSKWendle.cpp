#include "frontend/frmGORSKWendle.h"

#include "frontend/RunConversion.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>

namespace wendle {

namespace {

// The status as its tooltip shows it: rich text, which the tooltip wraps to stay on the
// screen, with a chance to break after every separator and within any long run of letters,
// since a long path holds no space to break at.
QString WrappingToolTip(const QString& text) {
    constexpr QChar kBreak(0x200B); // a zero-width space: a place to break, shown as nothing
    QString wrapping;
    qsizetype run = 0;
    for (const QChar c : text) {
        wrapping += c;
        run = c.isSpace() ? 0 : run + 1;
        if (c == u'/' || c == u'\\' || run >= 40) {
            wrapping += kBreak;
            run = 0;
        }
    }
    return QStringLiteral("<p>") + wrapping.toHtmlEscaped() + QStringLiteral("</p>");
}

// The layout is kept in twips, at 15 twips to the pixel.
QRect Twips(int left, int top, int width, int height) {
    return {left / 15, top / 15, width / 15, height / 15};
}

template <typename Control, typename... Args>
Control* Make(const char* name, QWidget* parent, const QRect& geometry, Args&&... args) {
    auto* control = new Control(std::forward<Args>(args)..., parent);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(geometry);
    return control;
}

// Enter and Escape press no button: none is the default, none presses itself on Enter.
QPushButton* MakeButton(const char* name, QWidget* parent, const QRect& geometry,
                        const QString& caption) {
    auto* button = Make<QPushButton>(name, parent, geometry, caption);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLineEdit* MakeField(const char* name, QWidget* parent, const QRect& geometry) {
    auto* field = Make<QLineEdit>(name, parent, geometry);
    // Dropped files and folders go to the window, which puts each into its field.
    field->setAcceptDrops(false);
    return field;
}

// The first file and the first folder among what was dropped; either may be empty.
struct DroppedPaths {
    QString file;
    QString folder;
    bool none() const { return file.isEmpty() && folder.isEmpty(); }
};

DroppedPaths Dropped(const QMimeData* data) {
    DroppedPaths dropped;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) {
            continue;
        }
        const QString path = QDir::toNativeSeparators(url.toLocalFile());
        QString& slot = QFileInfo(path).isDir() ? dropped.folder : dropped.file;
        if (slot.isEmpty()) {
            slot = path;
        }
    }
    return dropped;
}

// Where the output field starts. The user cannot write into a tool folder installed in a
// system folder, so the first run would fail there: the home folder is offered instead. The
// check is the system's own access check, so a folder on a read-only file system counts as
// unwritable for the superuser too.
QString StartOutputFolder(const QString& toolFolder) {
    const QFileInfo folder(toolFolder);
    if (folder.isDir() && folder.isWritable()) {
        return toolFolder;
    }
    return QDir::toNativeSeparators(QDir::homePath());
}

} // namespace

frmGORSKWendle::frmGORSKWendle(const QString& toolFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      toolFolder_(toolFolder.isEmpty()
                      ? QDir::toNativeSeparators(QCoreApplication::applicationDirPath())
                      : toolFolder),
      startFolder_(QDir::toNativeSeparators(QDir::currentPath())) {
    setObjectName(QStringLiteral("frmGORSKWendle"));
    setWindowTitle(QStringLiteral("Gorsk - Wendle Decompiler"));
    setFixedSize(Twips(0, 0, 5055, 3015).size());
    setAcceptDrops(true);

    Frame1 = Make<QGroupBox>("Frame1", this, Twips(120, 120, 4815, 735), tr("Input .wdl file"));
    TextInput = MakeField("TextInput", Frame1, Twips(120, 300, 3855, 285));
    CmdInput = MakeButton("CmdInput", Frame1, Twips(4080, 300, 600, 285), QStringLiteral("..."));

    Frame2 = Make<QGroupBox>("Frame2", this, Twips(120, 1080, 4815, 735), tr("Output destination"));
    TextOutput = MakeField("TextOutput", Frame2, Twips(120, 300, 3855, 285));
    CmdOutput = MakeButton("CmdOutput", Frame2, Twips(4080, 300, 600, 285), QStringLiteral("..."));

    CmdGo = MakeButton("CmdGo", this, Twips(1560, 1920, 2055, 285), tr("Go"));

    TextLog = MakeField("TextLog", this, Twips(120, 2280, 4815, 375));
    QPalette buttonFace = TextLog->palette();
    buttonFace.setBrush(QPalette::Base, buttonFace.button());
    TextLog->setPalette(buttonFace);

    Label1 = Make<QLabel>("Label1", this, Twips(3000, 2760, 1935, 255), tr("by the Wendle team"));
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // In the output frame the button comes before the field.
    setTabOrder(TextInput, CmdInput);
    setTabOrder(CmdInput, CmdOutput);
    setTabOrder(CmdOutput, TextOutput);
    setTabOrder(TextOutput, CmdGo);
    setTabOrder(CmdGo, TextLog);
    TextInput->setFocus();

    connect(CmdInput, &QPushButton::clicked, this, &frmGORSKWendle::CmdInput_Click);
    connect(CmdOutput, &QPushButton::clicked, this, &frmGORSKWendle::CmdOutput_Click);
    connect(CmdGo, &QPushButton::clicked, this, &frmGORSKWendle::CmdGo_Click);
    Form_Load();
}

frmGORSKWendle::~frmGORSKWendle() {
    if (run_) {
        stopRun();
        emit runEnded();
    }
}

QString frmGORSKWendle::inputPath() const {
    return TextInput->text();
}

void frmGORSKWendle::setInputPath(const QString& path) {
    TextInput->setText(path);
}

QString frmGORSKWendle::outputFolder() const {
    return TextOutput->text();
}

QString frmGORSKWendle::statusText() const {
    return TextLog->text();
}

void frmGORSKWendle::setStatusText(const QString& text) {
    TextLog->setText(text);
    TextLog->setCursorPosition(0);
    TextLog->setToolTip(WrappingToolTip(text));
}

void frmGORSKWendle::setRunning(bool running) {
    if (running == busy_) {
        return;
    }
    busy_ = running;
    if (running) {
        focusBeforeRun_ = focusWidget();
    }
    for (QWidget* control : {static_cast<QWidget*>(TextInput), static_cast<QWidget*>(CmdInput),
                             static_cast<QWidget*>(TextOutput), static_cast<QWidget*>(CmdOutput),
                             static_cast<QWidget*>(CmdGo)}) {
        control->setEnabled(!running);
    }
    if (running) {
        focusDuringRun_ = focusWidget();
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        QGuiApplication::restoreOverrideCursor();
        if (focusBeforeRun_ && focusWidget() == focusDuringRun_) {
            focusBeforeRun_->setFocus();
        }
    }
}

void frmGORSKWendle::startRun() {
    if (run_) {
        return;
    }
    run_ = new ConversionRun(*this);
    connect(run_, &ConversionRun::ended, this, &frmGORSKWendle::runFinished);
    run_->start();
}

void frmGORSKWendle::runFinished() {
    // Deleted later: the run is still inside the call that emitted its end.
    run_->deleteLater();
    run_ = nullptr;
    setRunning(false);
    emit runEnded();
}

void frmGORSKWendle::stopRun() {
    delete run_;
    run_ = nullptr;
    setRunning(false);
}

int frmGORSKWendle::execDialog(QFileDialog& dialog) {
    return dialog.exec();
}

void frmGORSKWendle::dragEnterEvent(QDragEnterEvent* event) {
    const DroppedPaths dropped = Dropped(event->mimeData());
    if (!busy_ && !dropped.none()) {
        event->acceptProposedAction();
    }
}

void frmGORSKWendle::dropEvent(QDropEvent* event) {
    const DroppedPaths dropped = Dropped(event->mimeData());
    if (busy_ || dropped.none()) {
        return;
    }
    if (!dropped.file.isEmpty()) {
        TextInput->setText(dropped.file);
    }
    if (!dropped.folder.isEmpty()) {
        TextOutput->setText(dropped.folder);
    }
    event->acceptProposedAction();
}

void frmGORSKWendle::closeEvent(QCloseEvent* event) {
    if (run_) {
        stopRun();
        emit runEnded();
    }
    QWidget::closeEvent(event);
}

void frmGORSKWendle::Form_Load() {
    TextOutput->setText(StartOutputFolder(toolFolder_));
}

void frmGORSKWendle::CmdInput_Click() {
    QFileDialog dialog(this);
    // The filter list shows "Wendle files (*.wdl)" and "All files". With the details hidden a
    // caption is the text before a filter's last pattern list, so the first filter carries
    // its pattern twice: once to show, once to filter with.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters({tr("Wendle files (*.wdl)") + QStringLiteral(" (*.wdl)"),
                           tr("All files") + QStringLiteral(" (*)")});
    dialog.setFileMode(QFileDialog::AnyFile); // a missing file is the run's to report
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (execDialog(dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        commonDialogFileName_ = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
    }
    // After a cancel the dialog still holds its previous choice, which is written back.
    if (!commonDialogFileName_.isEmpty()) {
        TextInput->setText(commonDialogFileName_);
    }
}

void frmGORSKWendle::CmdOutput_Click() {
    QFileDialog dialog(this, tr("Select a folder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (execDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const QString folder = dialog.selectedFiles().constFirst();
    if (!folder.isEmpty()) {
        TextOutput->setText(QDir::toNativeSeparators(folder));
    }
}

void frmGORSKWendle::CmdGo_Click() {
    startRun();
}

} // namespace wendle
