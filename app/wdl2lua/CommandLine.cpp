/*
 * Reads wdl2lua's arguments with CLI11 into BatchOptions, then checks what CLI11 cannot: empty
 * values, clashing options, and how standard input and --stdout may be used. A check stops at the
 * first problem it finds and returns it as a UsageError, so only one complaint is ever told. Help
 * and version are answered after the options parse and before any PATH check. -j is read as text
 * and turned into a number here, so a bad value can be quoted back as typed.
 */
#include "app/wdl2lua/CommandLine.h"

#include "app/Options.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace wendle {

namespace {

// A usage error carries default options; only its text, the complaint, is used.
CommandLine UsageError(const std::string& problem) {
    return {CommandLine::Action::UsageError, {}, problem};
}

// The text names no count of cores: the manual page is made from it, and it must not
// depend on the machine that built the package.
std::string HelpText() {
    // The exit statuses listed match ExitStatus in Batch.h, and 130 and 143 are 128 plus SIGINT's
    // 2 and SIGTERM's 15.
    return "Usage: wdl2lua [options] PATH...\n"
           "Converts compiled Lua 3.2 chunks (.wdl files) into Lua source, byte for byte as "
           "the Gorsk - Wendle Decompiler window does: each chunk NAME becomes NAME.lua.\n"
           "\n"
           "Options:\n"
           "  -h, --help          Displays help on commandline options.\n"
           "  -v, --version       Displays version information.\n"
           "  -o, --output <DIR>  Write each NAME.lua into <DIR> (made when missing)\n"
           "                      instead of beside its chunk; a file found below a folder\n"
           "                      keeps its subfolder there.\n"
           "  -r, --recursive     Also convert the files in the subfolders of each folder.\n"
           "  --listing           The inputs are listings as lua/luac32.exe -u prints them\n"
           "                      (a folder gives its *.lbc files); the lister is not run.\n"
           "  --lister <PATH>     List each chunk with the lister program <PATH>, as the\n"
           "                      window runs lua/luac32.exe, and convert its listing\n"
           "                      (default: the chunk is read in-process, which gives the\n"
           "                      same Lua).\n"
           "  --stdout            Write the Lua text to standard output instead of a file\n"
           "                      (one input file only).\n"
           "  -j, --jobs <N>      Convert <N> files at once (default: the number of\n"
           "                      cores).\n"
           "  -q, --quiet         Show no progress and no closing summary; failures are\n"
           "                      still told.\n"
           "  --no-backup         Replace an earlier NAME.lua without keeping it as\n"
           "                      NAME.lua~.\n"
           "\n"
           "Arguments:\n"
           "  PATH                A chunk file, a folder whose *.wdl files are converted,\n"
           "                      or - for a chunk on standard input (written to stdin.lua\n"
           "                      with -o, or with --stdout).\n"
           "\n"
           "Examples:\n"
           "  wdl2lua level1.wdl              writes level1.wdl.lua beside the chunk\n"
           "  wdl2lua -r -o out maps/         every *.wdl below maps/, into the same\n"
           "                                  subfolders of out/\n"
           "\n"
           "A chunk's output starts with a line --$source \"SOURCE\" from \"FILE\" (then -d\n"
           "and -n where the chunk was compiled with them): lua2wdl NAME.lua compiles it\n"
           "back into FILE under the chunk's own source name and with its options.\n"
           "\n"
           "An output that replaces a different earlier file keeps that file as NAME.lua~\n"
           "(one level); a read-only output is refused; a link keeps leading where it did,\n"
           "and the file it leads to gets the text. On a terminal a progress line shows\n"
           "the files done; a run of several files ends with one line: how many converted,\n"
           "failed, and earlier outputs kept.\n"
           "\n"
           "Exit status:\n"
           "  0    every file converted\n"
           "  1    some file failed (one line PATH: MESSAGE each on standard error)\n"
           "  2    the command line was not usable\n"
           "  3    every file converted, but some output does not compile back to its\n"
           "       chunk's code (it starts with a comment saying where it differs, and a\n"
           "       line PATH: Warning: ... tells it on standard error)\n"
           "  130  stopped by SIGINT (Ctrl-C), 143 by SIGTERM: nothing partial is left\n";
}

// The whole of `text` as a number, or nothing.
std::optional<int> WholeNumber(const std::string& text) {
    // from_chars takes no leading space or "+": " 4", "+4" and "4x" give nothing, "-3" gives -3
    // for the caller to refuse, and a number too large for int gives an error and so nothing.
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return number;
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, int defaultJobs) {
    CLI::App app;
    // With no arguments, set_help_flag removes CLI11's own help flag, so -h is the plain flag
    // declared below and help is answered by this function.
    app.set_help_flag();
    // Arguments CLI11 does not know are kept rather than thrown at once.
    app.allow_extras();
    bool help = false;
    bool version = false;
    BatchOptions options;
    // Kept as text so that WholeNumber can refuse it and the complaint can show what was typed.
    std::string jobs;
    app.add_flag("-h,--help", help);
    app.add_flag("-v,--version", version);
    // TakeLast: "-o a -o b" writes into b.
    CLI::Option* output = app.add_option("-o,--output", options.outputFolder)
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-r,--recursive", options.recursive);
    app.add_flag("--listing", options.listings);
    CLI::Option* lister = app.add_option("--lister", options.lister)
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--stdout", options.toStdout);
    app.add_flag("-q,--quiet", options.quiet);
    app.add_flag("--no-backup", options.noBackup);
    CLI::Option* jobsOption =
        app.add_option("-j,--jobs", jobs)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("PATH", options.paths);
    // An empty value given with "=" is a value all the same, which CLI11 would not see.
    if (GivesEmptyValue(arguments, {"--output=", "-o="})) {
        return UsageError("-o needs a folder");
    }
    if (GivesEmptyValue(arguments, {"--jobs=", "-j="})) {
        return UsageError("-j needs a whole number of at least 1, not \"\"");
    }
    const std::string problem =
        ParseOptions(app, arguments,
                     {"help", "version", "recursive", "listing", "stdout", "quiet", "no-backup"});
    if (!problem.empty()) {
        return UsageError(problem);
    }
    // Help is answered before any PATH check, so "wdl2lua -h" alone shows the help rather than "no
    // PATH given".
    if (help) {
        return {CommandLine::Action::ShowHelp, {}, HelpText()};
    }
    if (version) {
        return {CommandLine::Action::ShowVersion, {}, {}};
    }

    const auto count = [&](const std::string& path) {
        return std::count(options.paths.begin(), options.paths.end(), path);
    };
    // Set before the checks; a valid -j below replaces it.
    options.jobs = defaultJobs;
    if (options.paths.empty()) {
        return UsageError("no PATH given");
    }
    // An argument typed as "" becomes an empty path.
    if (count("") > 0) {
        return UsageError("an empty PATH names no file");
    }
    // Catches "-o ''", an empty value given as a separate argument, which the "=" check above does
    // not see.
    if (output->count() > 0 && options.outputFolder.empty()) {
        return UsageError("-o needs a folder");
    }
    if (lister->count() > 0 && options.lister.empty()) {
        return UsageError("--lister needs a program");
    }
    // --lister runs a program on chunks, while --listing says the inputs are listings already, so
    // together they ask for two different readings of the same inputs.
    if (lister->count() > 0 && options.listings) {
        return UsageError("--lister and --listing cannot be used together");
    }
    if (jobsOption->count() > 0) {
        const std::optional<int> number = WholeNumber(jobs);
        if (!number || *number < 1) {
            return UsageError("-j needs a whole number of at least 1, not \"" + jobs + "\"");
        }
        options.jobs = *number;
    }
    // "-" may appear once, since standard input can be read only once.
    const auto standardInputs = count("-");
    if (standardInputs > 1) {
        return UsageError("- (standard input) can be given once");
    }
    // A chunk from standard input has no folder to be written beside, so it needs -o (which gives
    // stdin.lua) or --stdout.
    if (standardInputs == 1 && !options.toStdout && output->count() == 0) {
        return UsageError("- (standard input) needs --stdout or -o");
    }
    // Counts the arguments as typed: "--stdout a.wdl b.wdl" is refused, and "--stdout -" passes.
    if (options.toStdout && options.paths.size() != 1) {
        return UsageError("--stdout takes one input file");
    }
    if (options.toStdout && output->count() > 0) {
        return UsageError("--stdout and -o cannot be used together");
    }
    return {CommandLine::Action::Convert, options, {}};
}

} // namespace wendle
