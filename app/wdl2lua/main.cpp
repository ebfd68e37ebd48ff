// wdl2lua: converts compiled Lua 3.2 chunks into Lua source from the command line, with the
// steps of the window's Go button. `wdl2lua --help` tells the options.

#include "app/wdl2lua/Batch.h"
#include "app/wdl2lua/CommandLine.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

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
            wendle::steps::StopListers();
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

// The folder this program lies in, where lua/luac32.exe lies too (links resolved, as the
// system started it).
std::string ProgramFolder() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        return ".";
    }
    path.resize(static_cast<std::size_t>(length));
    return wendle::steps::FolderPart(path);
}

} // namespace

int main(int argc, char* argv[]) {
    StopOnSignal stop;
    // The system's reasons in the user's language; numbers and text are never formatted by
    // the locale.
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");

    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const wendle::CommandLine command =
        wendle::ParseCommandLine(std::vector<std::string>(argv, argv + argc), cores);
    switch (command.action) {
    case wendle::CommandLine::Action::ShowHelp:
        std::fputs(command.text.c_str(), stdout);
        return wendle::kAllConverted;
    case wendle::CommandLine::Action::ShowVersion:
        std::printf("wdl2lua %s\n", WENDLE_VERSION);
        return wendle::kAllConverted;
    case wendle::CommandLine::Action::UsageError:
        std::fprintf(stderr, "wdl2lua: %s\nTry 'wdl2lua --help' for more information.\n",
                     wendle::steps::ShownPath(command.text).c_str());
        return wendle::kUsageError;
    case wendle::CommandLine::Action::Convert:
        break;
    }
    wendle::BatchInputs inputs;
    inputs.toolFolder = ProgramFolder();
    inputs.listings = command.options.listings;
    inputs.keepBackups = !command.options.noBackup;
    inputs.lister = command.options.lister;
    inputs.stopped = stop.stopped();
    const std::vector<std::string>& paths = command.options.paths;
    if (std::find(paths.begin(), paths.end(), wendle::kStandardInput) != paths.end() &&
        !wendle::ReadAll(stdin, inputs.standardInput)) {
        std::perror("wdl2lua: cannot read standard input");
        return wendle::kSomeFailed;
    }
    stop.batchStarts();
    const int status = wendle::ConvertAll(command.options, inputs, stdout, stderr);
    return stop.stopped()->load() ? stop.status() : status;
}
