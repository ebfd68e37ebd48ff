// lua2wdl: compiles Lua 3.2 sources into a chunk file, byte for byte as the Lua 3.2 compiler
// does. `lua2wdl --help` tells the options.

#include "app/lua2wdl/CommandLine.h"
#include "app/lua2wdl/Compile.h"

#include <clocale>
#include <cstdio>

int main(int argc, char* argv[]) {
    // The system's reasons in the user's language; numbers and text are never formatted by
    // the locale.
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");

    const wendle::Lua2wdlCommandLine command =
        wendle::ParseLua2wdlCommandLine(std::vector<std::string>(argv, argv + argc));
    switch (command.action) {
    case wendle::Lua2wdlCommandLine::Action::ShowHelp:
        std::fputs(command.text.c_str(), stdout);
        return wendle::kLua2wdlSuccess;
    case wendle::Lua2wdlCommandLine::Action::ShowVersion:
        std::printf("lua2wdl %s (Lua 3.2 chunks)\n", WENDLE_VERSION);
        return wendle::kLua2wdlSuccess;
    case wendle::Lua2wdlCommandLine::Action::UsageError:
        std::fprintf(stderr, "lua2wdl: %s\nTry 'lua2wdl --help' for more information.\n",
                     command.text.c_str());
        return wendle::kLua2wdlUsageError;
    case wendle::Lua2wdlCommandLine::Action::Compile:
        break;
    }
    return wendle::CompileSources(command.options, stdin, stdout, stderr);
}
