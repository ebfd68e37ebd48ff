#pragma once

// What wdl2lua's command line asks for: the options of a batch of conversions, or the help
// text, the version, or the complaint about a command line that cannot be used.

#include <string>
#include <vector>

namespace wendle {

struct BatchOptions {
    std::vector<std::string> paths; // chunk files and folders, as typed
    std::string outputFolder;       // empty: each output goes beside its input
    bool recursive = false;
    bool listings = false; // the inputs are listings: the lister is not run
    std::string lister;       // --lister: the lister program to run; empty: chunks read in-process
    bool toStdout = false;
    bool quiet = false;    // no progress line and no closing summary
    bool noBackup = false; // an earlier NAME.lua that differs is not kept as NAME.lua~
    int jobs = 1;
};

struct CommandLine {
    enum class Action { Convert, ShowHelp, ShowVersion, UsageError };
    Action action = Action::UsageError;
    BatchOptions options;
    std::string text; // the help text, or what is wrong with the command line
};

// Reads the program's arguments (the program's name first). `defaultJobs` is what -j
// defaults to.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, int defaultJobs);

} // namespace wendle
