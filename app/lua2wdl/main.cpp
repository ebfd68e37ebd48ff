// lua2wdl: compiles Lua 3.2 sources into a chunk file, byte for byte as the Lua 3.2 compiler
// does. `lua2wdl --help` tells the options.

#include "app/lua2wdl/CommandLine.h"
#include "app/lua2wdl/Compile.h"

#include <clocale>
#include <cstdio>
#include <malloc.h>

int main(int argc, char* argv[]) {
    // A large source grows the compiler's code and constant lists many times over: blocks
    // kept in the heap when freed are reused for the next, instead of being handed back to
    // the system and asked for again page by page.
    mallopt(M_MMAP_THRESHOLD, 32 << 20); // the largest glibc takes
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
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
