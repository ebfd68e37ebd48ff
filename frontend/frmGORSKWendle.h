#pragma once

#include <QString>
#include <QWidget>

class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace wendle {

// The tool's only window: the input chunk, the output folder, a browse button beside each,
// the Go button that converts, and the status box in which a conversion reports. Every
// control carries its name as its object name.
class frmGORSKWendle : public QWidget {
    Q_OBJECT

public:
    // `toolFolder` holds lua/luac32.exe and receives temp.lbc; empty means the folder of the
    // running program.
    explicit frmGORSKWendle(const QString& toolFolder = QString(), QWidget* parent = nullptr);

    // What a conversion run reads and changes in the window.
    QString toolFolder() const { return toolFolder_; }
    QString inputPath() const;
    QString outputFolder() const;
    QString statusText() const;
    void setStatusText(const QString& text);
    void setGoEnabled(bool enabled);
    void processPendingEvents();

protected:
    // Shows a browse dialog modally and returns its result; tests drive the dialog here.
    virtual int execDialog(QFileDialog& dialog);

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Form_Load();
    void CmdInput_Click();
    void CmdOutput_Click();
    void CmdGo_Click();

    QString toolFolder_;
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
