// wdl2lua: converts compiled Lua 3.2 chunks into Lua source from the command line, with the
// steps of the window's Go button. `wdl2lua --help` tells the options.

#include "app/wdl2lua/Batch.h"
#include "app/wdl2lua/CommandLine.h"
#include "frontend/NativePath.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdio>

#ifndef Q_OS_WIN
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

// The arguments as the system gave them: on Linux each one's own bytes (see NativePath.h), so
// that a file name that is not UTF-8 reaches the file system unchanged.
QStringList Arguments(int argc, char* argv[]) {
#ifdef Q_OS_WIN
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return QCoreApplication::arguments();
#else
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << wendle::PathFromNative(QByteArray(argv[i]));
    }
    return arguments;
#endif
}

#ifndef Q_OS_WIN
// SIGINT and SIGTERM, taken by a thread of their own rather than a handler: it ends the
// running listers and tells the batch to stop, which then starts nothing more and writes
// nothing more; each conversion's temporary files go as its steps unwind. The program then
// exits with 128 + the signal's number.
class StopOnSignal {
public:
    StopOnSignal() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGUSR2); // only to end the watcher when the program ends
        // Blocked before any other thread starts, so that every thread inherits the mask and
        // only the watcher takes them. The listers start with no signal blocked.
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        watcher_ = std::thread([this] { watch(); });
    }
    ~StopOnSignal() {
        finished_ = true;
        pthread_kill(watcher_.native_handle(), SIGUSR2);
        watcher_.join();
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    const std::atomic<bool>* stopped() const { return &stopped_; }
    // Until the batch starts (while the command line and standard input are read) nothing of
    // it is on disk, and a signal ends the program at once.
    void batchStarts() { nothingToUndo_ = false; }
    int status() const { return 128 + signal_.load(); }

private:
    void watch() {
        for (;;) {
            int received = 0;
            if (sigwait(&signals_, &received) != 0) {
                continue;
            }
            if (received == SIGUSR2) {
                if (finished_) {
                    return;
                }
                continue;
            }
            signal_ = received;
            stopped_ = true;
            wendle::StopListers();
            if (nothingToUndo_) {
                _exit(128 + received);
            }
        }
    }

    sigset_t signals_{};
    std::thread watcher_;
    std::atomic<bool> stopped_ = false;
    std::atomic<bool> finished_ = false;
    std::atomic<bool> nothingToUndo_ = true;
    std::atomic<int> signal_ = 0;
};
#endif

} // namespace

int main(int argc, char* argv[]) {
#ifndef Q_OS_WIN
    StopOnSignal stop;
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wdl2lua"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WENDLE_VERSION));

    const wendle::CommandLine command =
        wendle::ParseCommandLine(Arguments(argc, argv), QThread::idealThreadCount());
    switch (command.action) {
    case wendle::CommandLine::Action::ShowHelp:
        std::fputs(command.text.toLocal8Bit().constData(), stdout);
        return wendle::kAllConverted;
    case wendle::CommandLine::Action::ShowVersion:
        std::printf("wdl2lua %s\n", WENDLE_VERSION);
        return wendle::kAllConverted;
    case wendle::CommandLine::Action::UsageError:
        std::fprintf(stderr, "wdl2lua: %s\nTry 'wdl2lua --help' for more information.\n",
                     wendle::MessageBytes(wendle::ShownPath(command.text)).constData());
        return wendle::kUsageError;
    case wendle::CommandLine::Action::Convert:
        break;
    }
    // The lister lies in lua/ beside this program, as in the window's tool folder.
    wendle::BatchInputs inputs;
    inputs.toolFolder = QCoreApplication::applicationDirPath();
    inputs.listings = command.options.listings;
    inputs.lister = command.options.lister;
#ifndef Q_OS_WIN
    inputs.stopped = stop.stopped();
#endif
    if (command.options.paths.contains(wendle::kStandardInput) &&
        !wendle::ReadAll(stdin, inputs.standardInput)) {
        std::perror("wdl2lua: cannot read standard input");
        return wendle::kSomeFailed;
    }
#ifdef Q_OS_WIN
    return wendle::ConvertAll(command.options, inputs, stdout, stderr);
#else
    stop.batchStarts();
    const int status = wendle::ConvertAll(command.options, inputs, stdout, stderr);
    return stop.stopped()->load() ? stop.status() : status;
#endif
}
