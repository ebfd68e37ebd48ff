#include "frontend/RunConversion.h"
#include "frontend/frmGORSKWendle.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kHelp =
    "Usage: wendle-decompiler [OPTION]... [FILE]\n"
    "Open the window that turns a compiled Lua 3.2 chunk (.wdl) back into Lua source.\n"
    "\n"
    "FILE, when given, is put in the window's input field; press Go to write FILE.lua\n"
    "into the output folder.\n"
    "\n"
    "  -h, --help       display this help and exit\n"
    "  -v, --version    output version information and exit\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are taken as well.\n"
    "The window needs a display (DISPLAY or WAYLAND_DISPLAY); without one the\n"
    "program says so and exits with status 1. A command line it cannot use gives\n"
    "status 2.\n";

// What the command line asks for before any window is made.
enum class Request { Window, Help, Version };

// --help and --version are answered on the terminal, so they are read before Qt, which would
// need a display, is started. "--" ends the options.
Request EarlyRequest(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            break;
        }
        if (arg == "-h" || arg == "--help") {
            return Request::Help;
        }
        if (arg == "-v" || arg == "--version") {
            return Request::Version;
        }
    }
    return Request::Window;
}

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool PlatformChosen(int argc, char* argv[]) {
    if (Set("QT_QPA_PLATFORM")) {
        return true;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            return true;
        }
    }
    return false;
}

constexpr const char* kNoDisplay =
    "wendle-decompiler: cannot open the window: no display (set DISPLAY or WAYLAND_DISPLAY)\n";
constexpr const char* kDisplayFailed =
    "wendle-decompiler: cannot open the window: the display could not be opened\n";

// While Qt starts, its messages are held back: when the display cannot be opened it reports
// in several lines and then aborts, which becomes one line and status 1. Messages of
// a start that succeeds are passed on as they would have been.
struct HeldMessage {
    QtMsgType type;
    const char* file; // the context's strings are static in the code that logged
    int line;
    const char* function;
    const char* category;
    QString text;
};
QList<HeldMessage>* heldMessages = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs(kDisplayFailed, stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    heldMessages->append(
        {type, context.file, context.line, context.function, context.category, text});
}

} // namespace

int main(int argc, char* argv[]) {
    switch (EarlyRequest(argc, argv)) {
    case Request::Help:
        std::fputs(kHelp, stdout);
        return 0;
    case Request::Version:
        std::printf("wendle-decompiler (Gorsk - Wendle Decompiler) %s\n", WENDLE_VERSION);
        return 0;
    case Request::Window:
        break;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (!PlatformChosen(argc, argv) && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
#endif

    QList<HeldMessage> held;
    heldMessages = &held;
    const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    heldMessages = nullptr;
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(message.file, message.line, message.function,
                                         message.category);
        qt_message_output(message.type, context, message.text);
    }
    // The installed desktop entry and icon, so that the desktop shows the window as theirs.
    QGuiApplication::setDesktopFileName(QStringLiteral("wendle-decompiler"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("wendle-decompiler")));

    // What Qt left of the command line: at most one FILE.
    bool optionsEnded = false;
    QStringList inputs;
    for (const QString& arg : QApplication::arguments().mid(1)) {
        if (!optionsEnded && arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-")) {
            std::fprintf(stderr,
                         "wendle-decompiler: unknown option '%s'\n"
                         "Try 'wendle-decompiler --help' for more information.\n",
                         arg.toLocal8Bit().constData());
            return 2;
        } else {
            inputs << arg;
        }
    }
    if (inputs.size() > 1) {
        std::fputs("wendle-decompiler: only one FILE can be opened\n"
                   "Try 'wendle-decompiler --help' for more information.\n",
                   stderr);
        return 2;
    }

    int status = 0;
    {
        wendle::frmGORSKWendle window;
        if (!inputs.isEmpty()) {
            window.setInputPath(QDir::toNativeSeparators(inputs.front()));
        }
        window.show();
        status = QApplication::exec();
    } // a run still in progress stops here: its lister is killed and its listing removed

    // A conversion cannot be interrupted, and the result of one that a closed window left
    // running goes nowhere: the program leaves without waiting for it, and without tearing
    // down the library state that it may still be using.
    if (wendle::ConversionThreadsRunning() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
