#include "steps/ConversionSteps.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace wendle::steps {

namespace {

// A name beside `target` that no one else has taken, for a file of this write's own.
std::string NameBeside(const std::string& target, std::string_view suffix) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    return target + '.' + std::to_string(random() % 2176782336u) + std::string(suffix);
}

// A file beside `target` that no one else has opened: created anew, with the permissions a
// new file gets (the process's umask applies). -1 and errno when it cannot be made.
int CreateBeside(const std::string& target, std::string& created) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = NameBeside(target, ".part");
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

// The file that writing `path` replaces: `path` itself, or, when it is a symbolic link, the
// file the link leads to (through every link on the way, a missing last one included), so
// that the link stays and its target gets the new bytes. errno when a link cannot be read.
bool FinalTarget(const std::string& path, std::string& target) {
    target = path;
    for (int links = 0; links < 40; ++links) {
        struct stat entry {};
        if (::lstat(target.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) {
            return true; // a file, a folder, or nothing yet: written here
        }
        std::string destination(PATH_MAX, '\0');
        const ssize_t length = ::readlink(target.c_str(), destination.data(), destination.size());
        if (length < 0) {
            return false;
        }
        destination.resize(static_cast<std::size_t>(length));
        // A relative destination is relative to the link's folder ("x.wdl" -> "game/x.wdl"
        // stays "game/x.wdl"; "maps/x.wdl" -> "../game/x.wdl" gives "maps/../game/x.wdl").
        const bool beside = target.find('/') == std::string::npos;
        target = destination.starts_with('/') || beside ? destination
                                                        : JoinPath(FolderPart(target), destination);
    }
    errno = ELOOP;
    return false;
}

// Whether the file at `path` holds exactly `bytes`; a file that cannot be read differs.
bool Holds(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char block[64 * 1024];
    bool same = true;
    for (;;) {
        const ssize_t count = ::read(fd, block, sizeof block);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            same = count == 0 && bytes.empty();
            break;
        }
        const auto size = static_cast<std::size_t>(count);
        if (size > bytes.size() || bytes.substr(0, size) != std::string_view(block, size)) {
            same = false;
            break;
        }
        bytes.remove_prefix(size);
    }
    ::close(fd);
    return same;
}

// Keeps the file at `target` as `backup`, replacing an earlier backup: another name for the
// same file where the file system allows it, else a copy. errno when it cannot be kept.
bool KeepAs(const std::string& target, const std::string& backup) {
    const std::string linked = NameBeside(backup, ".part");
    if (::link(target.c_str(), linked.c_str()) == 0) {
        if (::rename(linked.c_str(), backup.c_str()) == 0) {
            return true;
        }
        const int error = errno;
        ::unlink(linked.c_str());
        errno = error;
        return false;
    }
    // No second name on this file system: the bytes are copied.
    const int in = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    std::string bytes;
    char block[64 * 1024];
    ssize_t count = 0;
    while ((count = ::read(in, block, sizeof block)) > 0 || (count < 0 && errno == EINTR)) {
        bytes.append(block, count > 0 ? static_cast<std::size_t>(count) : 0);
    }
    const int readError = errno;
    ::close(in);
    if (count < 0) {
        errno = readError;
        return false;
    }
    return ReplaceFile(backup, bytes).error == 0;
}

// Writes `text` into the device or pipe at `target`, which is not replaced.
Replaced WriteInto(const std::string& target, std::string_view text) {
    Replaced replaced;
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        replaced.error = errno;
        return replaced;
    }
    if (!WriteAllTo(fd, text)) {
        replaced.error = errno;
    }
    if (::close(fd) != 0 && replaced.error == 0) {
        replaced.error = errno;
    }
    return replaced;
}

} // namespace

Replaced ReplaceFile(const std::string& outputPath, std::string_view text, bool keepBackup) {
    Replaced replaced;
    std::string target;
    if (!FinalTarget(outputPath, target)) {
        replaced.error = errno;
        return replaced;
    }
    struct stat existing {};
    const bool found = ::stat(target.c_str(), &existing) == 0;
    // A device or a pipe (/dev/null, /dev/stdout, a FIFO another program reads) is written
    // into, as a program that opens its output does: renaming a file over it would replace
    // the device itself for a user allowed to, and a pipe's reader would never get the bytes.
    if (found &&
        (S_ISCHR(existing.st_mode) || S_ISBLK(existing.st_mode) || S_ISFIFO(existing.st_mode))) {
        return WriteInto(target, text);
    }
    const bool exists = found && S_ISREG(existing.st_mode);
    // A file its owner may not write (read-only) is not replaced behind their back, though the
    // folder would allow a new file in its place.
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        replaced.error = errno;
        return replaced;
    }
    // A file that holds these bytes already is kept as it is, its time set to now as a write
    // would set it: nothing is rewritten, synced or put at risk (a build that compiles an
    // unchanged source again writes nothing).
    if (exists && static_cast<std::size_t>(existing.st_size) == text.size() &&
        Holds(target, text) && ::utimensat(AT_FDCWD, target.c_str(), nullptr, 0) == 0) {
        return replaced;
    }
    // Written beside the target and renamed over it only once complete, so a failure at any
    // point keeps the earlier file; the unfinished file is removed.
    std::string part;
    const int fd = CreateBeside(target, part);
    if (fd < 0) {
        replaced.error = errno;
        return replaced;
    }
    int error = 0;
    // A file that is replaced keeps its permissions, as an editor's save would.
    if (exists) {
        ::fchmod(fd, existing.st_mode & 07777);
    }
    // Only a file that replaces another is forced to the disk before the rename: a crash
    // after the rename must not leave the earlier bytes lost and the new ones unwritten. A new
    // file puts nothing at stake, and syncing each of a folder of small outputs would cost
    // more than converting them.
    if (!WriteAllTo(fd, text) || (exists && ::fsync(fd) != 0)) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && keepBackup && exists && !Holds(target, text)) {
        if (KeepAs(target, target + '~')) {
            replaced.backup = target + '~';
        } else {
            error = errno;
            replaced.backupFailed = true;
        }
    }
    if (error == 0 && ::rename(part.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(part.c_str());
    }
    replaced.error = error;
    return replaced;
}

Failure WriteOutput(const std::string& outputPath, std::string_view text, bool keepBackup,
                    std::string* backup) {
    const Replaced replaced = ReplaceFile(outputPath, text, keepBackup);
    if (replaced.error != 0) {
        if (replaced.backupFailed) {
            return "Error: cannot keep the earlier " + outputPath + " as " + outputPath +
                   "~ (nothing was written): " + SystemReason(replaced.error);
        }
        return "Error: cannot write " + outputPath + ": " + SystemReason(replaced.error);
    }
    if (backup != nullptr) {
        *backup = replaced.backup;
    }
    return std::nullopt;
}

} // namespace wendle::steps
