#pragma once

#include "frontend/ConversionSteps.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <memory>

namespace wendle {

class frmGORSKWendle;

// One run of the Go button, from the checks to the written file, without holding the window:
// the lister runs as a child process, and the listing is read and converted on a thread of
// its own; the file is written on the window's thread once the Lua text is back.
//
// The order and messages are those of a run that waits at each step:
//
//     CheckPaths, CheckLister      "No input file", ..., "lua/luac32.exe not found"
//     the window's paths are fixed, the status reads "Undumping bytecode...", followed on a
//     long run by the size listed so far ("Undumping bytecode... 35 MB listed")
//     ListingFile::Create()        "Error: Temp file not created: REASON"
//     the lister                   "Error: ..." as ShellAndWait gives it
//     the status reads "Decompiling...", followed by how far the conversion has come
//     ("Decompiling... 40%")
//     ReadListing, CheckListing,   "Error: cannot read ...", "Error: not a listing",
//     ConvertListing               "Error: ..."
//     WriteOutput                  "Error: cannot write ...", else "Decompiling...Done"
//
// Relative paths in the window's fields are resolved against the window's start folder when
// the run starts, once, for the checks and the run alike; the messages name them as typed.
// The run emits ended() once, after its last message; its owner then deletes it. Deleting a
// run that has not ended stops it: the lister is killed, a conversion still running is left
// to finish on its own and its result is dropped, nothing is written, and the listing file is
// removed.
class ConversionRun : public QObject {
    Q_OBJECT

public:
    explicit ConversionRun(frmGORSKWendle& window);
    ~ConversionRun() override;
    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;

    // Checks the window's paths and starts the lister; a failed check ends the run at once.
    void start();

signals:
    void ended();

private:
    struct Converter;

    void finish(QString message); // by value: it may be the listing file's own failure
    void listerFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void listerFailedToStart();
    void listingRead();
    void converting(int percent);
    void converted();

    // How often the status tells how far the lister has come, in milliseconds.
    static constexpr int kProgressInterval = 250;

    frmGORSKWendle& window_;
    QString input_;        // resolved against the start folder
    QString outputFolder_; // resolved against the start folder
    std::optional<ListingFile> listing_;
    QProcess* lister_ = nullptr;
    QTimer* listingTimer_ = nullptr;
    QString phase_; // the status of the phase the run is in, without its progress
    std::shared_ptr<Converter> converter_;
};

// The number of conversion threads still at work, those of stopped runs included: a thread
// cannot be interrupted inside the conversion, so a stopped run's thread ends on its own.
int ConversionThreadsRunning();

// Starts a run in `window` as its Go button does and returns when the run has ended, handling
// events meanwhile; for callers that need the outcome before they go on.
void RunConversion(frmGORSKWendle& window);

} // namespace wendle
