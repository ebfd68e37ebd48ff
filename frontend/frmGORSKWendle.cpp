#include "frontend/frmGORSKWendle.h"

#include "frontend/RunConversion.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>

namespace wendle {

namespace {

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
    // Dropped files go to the window, which takes them as the input file.
    field->setAcceptDrops(false);
    return field;
}

QString FirstDroppedFile(const QMimeData* data) {
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            return QDir::toNativeSeparators(url.toLocalFile());
        }
    }
    return {};
}

} // namespace

frmGORSKWendle::frmGORSKWendle(const QString& toolFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      toolFolder_(toolFolder.isEmpty()
                      ? QDir::toNativeSeparators(QCoreApplication::applicationDirPath())
                      : toolFolder) {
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

QString frmGORSKWendle::inputPath() const {
    return TextInput->text();
}

QString frmGORSKWendle::outputFolder() const {
    return TextOutput->text();
}

QString frmGORSKWendle::statusText() const {
    return TextLog->text();
}

void frmGORSKWendle::setStatusText(const QString& text) {
    TextLog->setText(text);
}

void frmGORSKWendle::setGoEnabled(bool enabled) {
    CmdGo->setEnabled(enabled);
}

void frmGORSKWendle::processPendingEvents() {
    QCoreApplication::processEvents();
}

int frmGORSKWendle::execDialog(QFileDialog& dialog) {
    return dialog.exec();
}

void frmGORSKWendle::dragEnterEvent(QDragEnterEvent* event) {
    if (!FirstDroppedFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void frmGORSKWendle::dropEvent(QDropEvent* event) {
    const QString path = FirstDroppedFile(event->mimeData());
    if (!path.isEmpty()) {
        TextInput->setText(path);
        event->acceptProposedAction();
    }
}

void frmGORSKWendle::Form_Load() {
    TextOutput->setText(toolFolder_);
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
    RunConversion(*this);
}

} // namespace wendle
