#include "steps/ConversionSteps.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace wendle::steps {

namespace {

// The first line with any text in the lister's standard error output, trimmed.
std::string FirstErrorLine(std::string_view errorOutput) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    while (!errorOutput.empty()) {
        const std::size_t end = errorOutput.find('\n');
        std::string_view line = errorOutput.substr(0, end);
        const std::size_t first = line.find_first_not_of(kSpace);
        if (first != std::string_view::npos) {
            line = line.substr(first);
            return std::string(line.substr(0, line.find_last_not_of(kSpace) + 1));
        }
        if (end == std::string_view::npos) {
            break;
        }
        errorOutput.remove_prefix(end + 1);
    }
    return {};
}

// The listers that ShellAndWait has started and not yet waited for, so that StopListers can
// end them; once stopping, no new one starts.
struct RunningListers {
    std::mutex lock;
    std::set<pid_t> pids;
    bool stopping = false;
};

RunningListers& Running() {
    static RunningListers running;
    return running;
}

// Everything that arrives on `fd` until its writer closes it; the first 64 KiB are kept,
// the rest is read and dropped so that the writer never blocks on a full pipe.
std::string ReadToEnd(int fd) {
    std::string kept;
    char block[4096];
    for (;;) {
        const ssize_t count = ::read(fd, block, sizeof block);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return kept;
        }
        if (kept.size() < 64 * 1024) {
            kept.append(block, static_cast<std::size_t>(count));
        }
    }
}

} // namespace

// Started with posix_spawn: the paths go to the system as their own bytes, a failure to
// start (too many processes) is an error code rather than a fork that may abort, and
// StopListers can find the process.
Failure ShellAndWait(const std::string& lister, const std::string& inputPath,
                     const std::string& wDir, const std::string& listingPath) {
    const std::string listed = inputPath.starts_with('-') ? "./" + inputPath : inputPath;
    std::vector<std::string> arguments{NamePart(lister), "-u", listed};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        return ListerStartFailure(SystemReason(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Opened before the change of folder: the listing path is the caller's, not the lister's.
    posix_spawn_file_actions_addopen(&actions, 1, listingPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0666);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
    if (!wDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, wDir.c_str());
    }
    // The lister starts with no signal blocked or ignored, whatever this process has set up
    // for itself (wdl2lua blocks SIGINT and SIGTERM in all its threads).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int error = 0;
    {
        // Started under the lock, so that StopListers either prevents it or finds it.
        RunningListers& running = Running();
        const std::lock_guard guard(running.lock);
        if (running.stopping) {
            error = ECANCELED;
        } else {
            error = posix_spawn(&pid, lister.c_str(), &actions, &attributes, argv.data(), environ);
            if (error == 0) {
                running.pids.insert(pid);
            }
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(errorPipe[1]);
    if (error != 0) {
        ::close(errorPipe[0]);
        return ListerStartFailure(SystemReason(error));
    }

    const std::string errorOutput = ReadToEnd(errorPipe[0]);
    ::close(errorPipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        RunningListers& running = Running();
        const std::lock_guard guard(running.lock);
        running.pids.erase(pid);
    }
    if (WIFSIGNALED(status)) {
        return ListerFailure(true, 0, errorOutput, listed);
    }
    return ListerFailure(false, WEXITSTATUS(status), errorOutput, listed);
}

void StopListers() {
    RunningListers& running = Running();
    const std::lock_guard guard(running.lock);
    running.stopping = true;
    for (const pid_t pid : running.pids) {
        ::kill(pid, SIGTERM);
    }
}

std::string ListerStartFailure(std::string_view reason) {
    return "Error: cannot start " + ListerLocation() + ": " + std::string(reason);
}

Failure ListerFailure(bool crashed, int exitCode, std::string_view standardError,
                      std::string_view listed) {
    if (!crashed && exitCode == 0) {
        return std::nullopt;
    }
    std::string errorOutput(standardError);
    if (const std::string shown = ShownPath(listed); shown != listed) {
        for (std::size_t at = 0; (at = errorOutput.find(listed, at)) != std::string::npos;) {
            errorOutput.replace(at, listed.size(), shown);
            at += shown.size();
        }
    }
    const std::string errorLine = FirstErrorLine(errorOutput);
    if (!errorLine.empty()) {
        return "Error: " + errorLine;
    }
    if (crashed) {
        return "Error: " + ListerLocation() + " crashed";
    }
    return "Error: " + ListerLocation() + " ended with status " + std::to_string(exitCode);
}

// The absolute form of `path`, joined to the current folder when relative.
static std::string Absolute(const std::string& path) {
    return path.starts_with('/') ? path : JoinPath(CurrentFolder(), path);
}

Failure RunLister(const std::string& toolFolder, const std::string& inputPath,
                  const std::string& listingPath) {
    const std::string notCreated = "Error: Temp file not created";
    const int fd = ::open(listingPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return notCreated;
    }
    ::close(fd);

    // Started by its absolute path: the working folder is the tool folder.
    const std::string lister = Absolute(ListerPath(toolFolder));
    if (Failure failure = ShellAndWait(lister, inputPath, toolFolder, listingPath)) {
        return failure;
    }
    if (!FileExists(listingPath)) {
        return notCreated;
    }
    return std::nullopt;
}

// Reads from `fd` into `buffer` until `size` bytes are in or the file has ended: the count
// read, or -1 with errno when reading failed.
static ssize_t ReadUpTo(int fd, char* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t count = ::read(fd, buffer + filled, size - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return -1;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    return static_cast<ssize_t>(filled);
}

ListingText ReadListing(const std::string& listingPath) {
    auto cannotRead = [&listingPath](const std::string& reason) {
        return ListingText{{}, "Error: cannot read " + listingPath + ": " + reason};
    };
    const int fd = ::open(listingPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return cannotRead(SystemReason(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return cannotRead(SystemReason(errno));
    }
    try {
        // A listing runs to many times the size of its chunk, so it is read straight into the
        // string that holds it, sized from the file, and is never held twice.
        const auto size = S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0;
        std::string bytes(size, '\0');
        const ssize_t filled = ReadUpTo(fd, bytes.data(), size);
        if (filled < 0) {
            return cannotRead(SystemReason(errno));
        }
        bytes.resize(static_cast<std::size_t>(filled)); // shorter, if the file has shrunk
        // Whatever the file holds beyond the size it had (it grew, or it is one of the files
        // that tell no size) goes on the end.
        char more[16 * 1024];
        ssize_t count = 0;
        while ((count = ReadUpTo(fd, more, sizeof more)) > 0) {
            bytes.append(more, static_cast<std::size_t>(count));
        }
        if (count < 0) {
            return cannotRead(SystemReason(errno));
        }
        return {std::move(bytes), std::nullopt};
    } catch (const std::bad_alloc&) {
        return cannotRead("not enough memory");
    } catch (const std::length_error&) {
        return cannotRead("not enough memory");
    }
}

} // namespace wendle::steps
