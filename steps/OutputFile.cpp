#include "steps/ConversionSteps.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace wendle::steps {

namespace {

// A file beside `target` that no one else has opened: created anew, with the permissions a
// new file gets (the process's umask applies). -1 and errno when it cannot be made.
int CreateBeside(const std::string& target, std::string& created) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = target + '.' + std::to_string(random() % 2176782336u) + ".part";
        const int fd =
            ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Writes all of `text` to `fd`; false with errno when some of it was not written.
bool WriteAllTo(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            if (count == 0) {
                errno = EIO;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

} // namespace

int ReplaceFile(const std::string& outputPath, std::string_view text) {
    // Written beside the target and renamed over it only once complete, so a failure at any
    // point keeps the earlier file; the unfinished file is removed.
    std::string part;
    const int fd = CreateBeside(outputPath, part);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // A file that is replaced keeps its permissions, as an editor's save would.
        struct stat existing {};
        if (::stat(outputPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
            ::fchmod(fd, existing.st_mode & 07777);
        }
        if (!WriteAllTo(fd, text) || ::fsync(fd) != 0) {
            error = errno;
        }
        if (::close(fd) != 0 && error == 0) {
            error = errno;
        }
        if (error == 0 && ::rename(part.c_str(), outputPath.c_str()) != 0) {
            error = errno;
        }
        if (error != 0) {
            ::unlink(part.c_str());
        }
    }
    return error;
}

Failure WriteOutput(const std::string& outputPath, std::string_view text) {
    if (const int error = ReplaceFile(outputPath, text); error != 0) {
        return "Error: cannot write " + outputPath + ": " + SystemReason(error);
    }
    return std::nullopt;
}

} // namespace wendle::steps
