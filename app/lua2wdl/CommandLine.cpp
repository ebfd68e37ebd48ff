/*
 * Turns lua2wdl's argument list into one Lua2wdlCommandLine. The options are declared with CLI11,
 * an empty "-o=" is refused before ParseOptions runs, and -D and -U are then merged in
 * command-line order into the compile definitions. Help and version are answered before the
 * sources are checked. The remaining checks refuse a missing or empty FILE, a second "-", an empty
 * -o, and several sources without -o.
 */
#include "app/lua2wdl/CommandLine.h"

#include "app/Options.h"

#include <algorithm>

namespace wendle {

namespace {

// Carries no options; `problem` becomes the text that main prints before its hint to try --help.
Lua2wdlCommandLine UsageError(const std::string& problem) {
    return {Lua2wdlCommandLine::Action::UsageError, {}, problem};
}

const char* const kHelp = R"help(Usage: lua2wdl [options] FILE...
Compiles Lua 3.2 sources into one chunk file (.wdl), one chunk per source in order, byte for byte as the Lua 3.2 compiler does.

Options:
  -h, --help     Displays help on commandline options.
  -v, --version  Displays version information.
  -o <FILE>      Write the chunks to <FILE> ("-": standard output). Default for
                 one source: the chunk file its first line records (wdl2lua
                 writes it), else its name with .lua replaced by .wdl
                 (NAME.wdl.lua gives NAME.wdl).
  -d             Add debug information: line numbers and the names of locals.
  -n             Store numbers as 8-byte doubles in this machine's byte order
                 instead of as text.
  -D <NAME>      Make $if NAME true (may be repeated).
  -U <NAME>      Make $if NAME false again (-D and -U apply in the order given).
  -p             Only check the sources; write nothing.
  --no-backup    Replace an earlier output without keeping it as <FILE>~.

Arguments:
  FILE           A Lua 3.2 source; "-" is standard input, whose chunk is named
                 "@(stdin)".

Examples:
  lua2wdl level1.wdl.lua             writes level1.wdl (the loop: wdl2lua level1.wdl,
                                     edit level1.wdl.lua, lua2wdl level1.wdl.lua)
  lua2wdl -d -o all.wdl a.lua b.lua  two chunks with debug information in all.wdl

A source that wdl2lua wrote starts with a line --$source "NAME" from "FILE": its chunk
gets the source name NAME again, and is written to FILE beside the source (without -o),
so that the loop gives back the same bytes; its lines count from the line after it.
A -d or -n at the end of the line compiles it as those options do.

An output that replaces a different earlier file keeps that file as <FILE>~ (one
level), and says so; a read-only output is refused; a link at <FILE> keeps leading
where it did, and the file it leads to gets the chunks.

Exit status: 0 every source compiled and the output written, 1 a source did not compile
or a file could not be read or written (nothing is written then), 2 the command line was
not usable.
)help";

} // namespace

// The ".wdl.lua" test must come first: the ".lua" branch would turn "level1.wdl.lua" into
// "level1.wdl.wdl", while dropping the last four characters gives "level1.wdl".
std::string DefaultOutputFor(const std::string& input) {
    if (input.ends_with(".wdl.lua")) {
        return input.substr(0, input.size() - 4);
    }
    // "a.lua" has its suffix replaced to give "a.wdl"; a name without ".lua", such as "a", falls
    // through and gets "a.wdl".
    if (input.ends_with(".lua")) {
        return input.substr(0, input.size() - 4) + ".wdl";
    }
    return input + ".wdl";
}

Lua2wdlCommandLine ParseLua2wdlCommandLine(const std::vector<std::string>& arguments) {
    CLI::App app;
    // With no arguments this removes CLI11's own help flag, so -h and --help are read into `help`
    // like any other flag.
    app.set_help_flag();
    // ParseOptions needs the extras, since it turns what CLI11 leaves over into the unknown-option
    // complaint.
    app.allow_extras();
    bool help = false;
    bool version = false;
    Lua2wdlOptions options;
    app.add_flag("-h,--help", help);
    app.add_flag("-v,--version", version);
    CLI::Option* output =
        app.add_option("-o", options.output)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-d", options.compile.debug);
    app.add_flag("-n", options.compile.nativeNumbers);
    std::vector<std::string> defined;
    std::vector<std::string> undefined;
    // Each -D or -U takes exactly one NAME, so in "-D A x.lua" the file x.lua stays a source.
    CLI::Option* define = app.add_option("-D", defined)->allow_extra_args(false);
    CLI::Option* undefine = app.add_option("-U", undefined)->allow_extra_args(false);
    app.add_flag("-p", options.parseOnly);
    app.add_flag("--no-backup", options.noBackup);
    app.add_option("FILE", options.inputs);
    // An empty value given with "=" is a value all the same, which CLI11 would not see.
    if (GivesEmptyValue(arguments, {"-o="})) {
        return UsageError("-o needs a file");
    }
    // These long options take no value, so "--help=x" is refused rather than read as the flag's
    // own setting.
    const std::string problem = ParseOptions(app, arguments, {"help", "version", "no-backup"});
    if (!problem.empty()) {
        return UsageError(problem);
    }
    // -D and -U in the order given: each occurrence in the parse order takes its option's next
    // value.
    std::size_t nextDefined = 0;
    std::size_t nextUndefined = 0;
    // parse_order lists an option once per occurrence. With "-D A -U A -D B" the definitions
    // become A true, A false, B true, and a later one overrides an earlier. The counters stop at
    // the number of values actually stored.
    for (const CLI::Option* option : app.parse_order()) {
        if (option == define && nextDefined < defined.size()) {
            options.compile.definitions.push_back({defined[nextDefined++], true});
        } else if (option == undefine && nextUndefined < undefined.size()) {
            options.compile.definitions.push_back({undefined[nextUndefined++], false});
        }
    }
    // Help comes before version and before any check of the sources, so "lua2wdl -h" with no FILE
    // still shows help.
    if (help) {
        return {Lua2wdlCommandLine::Action::ShowHelp, {}, kHelp};
    }
    if (version) {
        return {Lua2wdlCommandLine::Action::ShowVersion, {}, {}};
    }

    const auto count = [&](const std::string& path) {
        return std::count(options.inputs.begin(), options.inputs.end(), path);
    };
    if (options.inputs.empty()) {
        return UsageError("no FILE given");
    }
    if (count("") > 0) {
        return UsageError("an empty FILE names no file");
    }
    if (count("-") > 1) {
        return UsageError("standard input can be read only once");
    }
    // "-o ''" counts as a given -o with an empty value, and is refused like "-o=".
    if (output->count() > 0 && options.output.empty()) {
        return UsageError("-o needs a file");
    }
    // With -p nothing is written, so several sources need no output name.
    if (!options.parseOnly && options.output.empty()) {
        if (options.inputs.size() > 1) {
            return UsageError("several sources go into one file: name it with -o");
        }
    }
    return {Lua2wdlCommandLine::Action::Compile, options, {}};
}

} // namespace wendle
