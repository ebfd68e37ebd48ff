// lua2wdl: compiles Lua 3.2 sources into a chunk file, byte for byte as the Lua 3.2 compiler
// does. `lua2wdl --help` tells the options.

#include "app/lua2wdl/CommandLine.h"
#include "app/lua2wdl/Compile.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lua2wdl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WENDLE_VERSION));

    const wendle::Lua2wdlCommandLine command =
        wendle::ParseLua2wdlCommandLine(QCoreApplication::arguments());
    switch (command.action) {
    case wendle::Lua2wdlCommandLine::Action::ShowHelp:
        std::fputs(command.text.toLocal8Bit().constData(), stdout);
        return wendle::kLua2wdlSuccess;
    case wendle::Lua2wdlCommandLine::Action::ShowVersion:
        std::printf("lua2wdl %s (Lua 3.2 chunks)\n", WENDLE_VERSION);
        return wendle::kLua2wdlSuccess;
    case wendle::Lua2wdlCommandLine::Action::UsageError:
        std::fprintf(stderr, "lua2wdl: %s\nTry 'lua2wdl --help' for more information.\n",
                     command.text.toLocal8Bit().constData());
        return wendle::kLua2wdlUsageError;
    case wendle::Lua2wdlCommandLine::Action::Compile:
        break;
    }
    return wendle::CompileSources(command.options, stdin, stdout, stderr);
}
