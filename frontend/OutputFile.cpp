#include "frontend/ConversionSteps.h"
#include "frontend/NativePath.h"

#ifdef Q_OS_WIN
#include <QSaveFile>
#else
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wendle {

#ifdef Q_OS_WIN
Failure WriteOutput(const QString& outputPath, std::string_view text) {
    // QSaveFile writes beside the target and renames over it only on commit(), so a failure
    // at any point keeps the earlier file; an uncommitted QSaveFile removes its own temporary.
    // Unbuffered, because commit() does not report a failure of its final flush of buffered
    // bytes, and would rename a cut-off file into place.
    QSaveFile file(outputPath);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    const char* next = text.data();
    auto left = static_cast<qint64>(text.size());
    while (written && left > 0) {
        const qint64 count = file.write(next, left);
        written = count > 0;
        next += written ? count : 0;
        left -= written ? count : 0;
    }
    if (written && file.commit()) {
        return std::nullopt;
    }
    return QStringLiteral("Error: cannot write %1: %2").arg(outputPath, file.errorString());
}
#else
namespace {

// A file beside `target` that no one else has opened: created anew, with the permissions a
// new file gets (the process's umask applies). -1 and errno when it cannot be made.
int CreateBeside(const QByteArray& target, QByteArray& created) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        created =
            target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".part";
        const int fd =
            ::open(created.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

Failure WriteOutput(const QString& outputPath, std::string_view text) {
    // Written beside the target and renamed over it only once complete, so a failure at any
    // point keeps the earlier file; the unfinished file is removed. The path's own bytes name
    // the file (see NativePath.h), so any name the file system holds can be written.
    const QByteArray target = NativeFromPath(outputPath);
    QByteArray part;
    const int fd = CreateBeside(target, part);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // A file that is replaced keeps its permissions, as an editor's save would.
        struct stat existing {};
        if (::stat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
            ::fchmod(fd, existing.st_mode & 07777);
        }
        if (!WriteAllTo(fd, text) || ::fsync(fd) != 0) {
            error = errno;
        }
        if (::close(fd) != 0 && error == 0) {
            error = errno;
        }
        if (error == 0 && ::rename(part.constData(), target.constData()) != 0) {
            error = errno;
        }
        if (error != 0) {
            ::unlink(part.constData());
        }
    }
    if (error == 0) {
        return std::nullopt;
    }
    return QStringLiteral("Error: cannot write %1: %2")
        .arg(outputPath, QString::fromLocal8Bit(std::strerror(error)));
}
#endif

} // namespace wendle
