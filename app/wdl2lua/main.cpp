// wdl2lua: converts compiled Lua 3.2 chunks into Lua source from the command line, with the
// steps of the window's Go button. `wdl2lua --help` tells the options.

#include "app/wdl2lua/Batch.h"
#include "app/wdl2lua/CommandLine.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wdl2lua"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WENDLE_VERSION));

    const wendle::CommandLine command =
        wendle::ParseCommandLine(QCoreApplication::arguments(), QThread::idealThreadCount());
    switch (command.action) {
    case wendle::CommandLine::Action::ShowHelp:
        std::fputs(command.text.toLocal8Bit().constData(), stdout);
        return wendle::kAllConverted;
    case wendle::CommandLine::Action::ShowVersion:
        std::printf("wdl2lua %s\n", WENDLE_VERSION);
        return wendle::kAllConverted;
    case wendle::CommandLine::Action::UsageError:
        std::fprintf(stderr, "wdl2lua: %s\nTry 'wdl2lua --help' for more information.\n",
                     command.text.toLocal8Bit().constData());
        return wendle::kUsageError;
    case wendle::CommandLine::Action::Convert:
        break;
    }
    // The lister lies in lua/ beside this program, as in the window's tool folder.
    return wendle::ConvertAll(command.options, QCoreApplication::applicationDirPath(), stdout,
                              stderr);
}
