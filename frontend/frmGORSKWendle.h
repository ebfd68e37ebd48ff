#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QCloseEvent;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace wendle {

class ConversionRun;

// The tool's only window: the input chunk, the output folder, a browse button beside each,
// the Go button that converts, and the status box in which a conversion reports. Every
// control carries its name as its object name.
class frmGORSKWendle : public QWidget {
    Q_OBJECT

public:
    // `toolFolder` holds lua/luac32.exe; empty means the folder of the running program.
    // Relative paths typed into the fields resolve against the folder that is current when
    // the window is made, the folder the program was started from. The output field starts
    // at the tool folder, or at the user's home folder when this user cannot write the tool
    // folder (an installed tool folder belongs to the system).
    explicit frmGORSKWendle(const QString& toolFolder = QString(), QWidget* parent = nullptr);
    ~frmGORSKWendle() override;
    frmGORSKWendle(const frmGORSKWendle&) = delete;
    frmGORSKWendle& operator=(const frmGORSKWendle&) = delete;

    // What a conversion run reads and changes in the window.
    QString toolFolder() const { return toolFolder_; }
    QString startFolder() const { return startFolder_; }
    QString inputPath() const;
    // Puts `path` into the input field, as typing it would (the program's FILE argument).
    void setInputPath(const QString& path);
    QString outputFolder() const;
    QString statusText() const;
    // Shows the start of a long message, with the whole of it as the status box's tooltip.
    void setStatusText(const QString& text);
    // While a run lists and converts, the paths it uses stay as they were when Go was
    // pressed: both fields, their browse buttons and Go are disabled, nothing dropped on the
    // window is taken, and the mouse pointer shows that the tool is busy.
    void setRunning(bool running);

    // Starts a conversion run as Go does; nothing happens while one is in progress.
    void startRun();
    bool isRunning() const { return run_ != nullptr; }

signals:
    // A run has ended: it has shown its last message, or the window was closed during it.
    void runEnded();

protected:
    // Shows a browse dialog modally and returns its result; tests drive the dialog here.
    virtual int execDialog(QFileDialog& dialog);

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Closing the window during a run stops it: the lister is killed and nothing is written.
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_Load();
    void CmdInput_Click();
    void CmdOutput_Click();
    void CmdGo_Click();
    void runFinished();
    void stopRun();

    QString toolFolder_;
    QString startFolder_;
    ConversionRun* run_ = nullptr;
    bool busy_ = false;
    // The control that had the focus when the run began, and where disabling it moved the
    // focus; a focus that the user has not moved since goes back when the run ends.
    QPointer<QWidget> focusBeforeRun_;
    QPointer<QWidget> focusDuringRun_;
    // The file dialog's file name, kept from one browse to the next as the dialog kept it.
    QString commonDialogFileName_;

    QGroupBox* Frame1;
    QLineEdit* TextInput;
    QPushButton* CmdInput;
    QGroupBox* Frame2;
    QLineEdit* TextOutput;
    QPushButton* CmdOutput;
    QPushButton* CmdGo;
    QLineEdit* TextLog;
    QLabel* Label1;
};

} // namespace wendle
