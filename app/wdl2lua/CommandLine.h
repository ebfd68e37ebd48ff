#pragma once

// What wdl2lua's command line asks for: the options of a batch of conversions, or the help
// text, the version, or the complaint about a command line that cannot be used.

#include <QString>
#include <QStringList>

namespace wendle {

struct BatchOptions {
    QStringList paths;    // chunk files and folders, as typed
    QString outputFolder; // empty: each output goes beside its input
    bool recursive = false;
    bool listings = false; // the inputs are listings: the lister is not run
    QString lister;        // --lister: the lister program to run; empty: chunks read in-process
    bool toStdout = false;
    int jobs = 1;
};

struct CommandLine {
    enum class Action { Convert, ShowHelp, ShowVersion, UsageError };
    Action action = Action::UsageError;
    BatchOptions options;
    QString text; // the help text, the version line, or what is wrong with the command line
};

// Reads `arguments` (the program's name first). `defaultJobs` is what -j defaults to.
CommandLine ParseCommandLine(const QStringList& arguments, int defaultJobs);

} // namespace wendle
