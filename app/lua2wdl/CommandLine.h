#pragma once

// What lua2wdl's command line asks for: the sources to compile and how, or the help text, the
// version, or the complaint about a command line that cannot be used.

#include "compiler/Compiler.h"

#include <string>
#include <vector>

namespace wendle {

struct Lua2wdlOptions {
    std::vector<std::string> inputs; // source files as typed; "-" is standard input
    // The chunk file; "-" is standard output. Empty without -o: the chunk file the one source
    // records in its first line (see SourceHeader.h), else DefaultOutputFor that source.
    std::string output;
    CompileOptions compile;
    bool parseOnly = false;
    bool noBackup = false; // an earlier output that differs is not kept as OUTPUT~
};

struct Lua2wdlCommandLine {
    enum class Action { Compile, ShowHelp, ShowVersion, UsageError };
    Action action = Action::UsageError;
    Lua2wdlOptions options;
    std::string text; // the help text, or what is wrong with the command line
};

// Reads `arguments` (the program's name first).
Lua2wdlCommandLine ParseLua2wdlCommandLine(const std::vector<std::string>& arguments);

// The output lua2wdl writes for one input when -o is not given: `level1.wdl.lua` gives
// `level1.wdl`, `level.lua` gives `level.wdl`, any other name gets `.wdl` appended.
std::string DefaultOutputFor(const std::string& input);

} // namespace wendle
