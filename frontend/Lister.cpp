#include "frontend/ConversionSteps.h"
#include "frontend/NativePath.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <new>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#endif

namespace wendle {

// The first line with any text in the lister's standard error output, without its line end.
static QString FirstErrorLine(const QByteArray& errorOutput) {
    for (const QByteArray& line : errorOutput.split('\n')) {
        const QByteArray text = line.trimmed();
        if (!text.isEmpty()) {
            return PathFromNative(text); // a path in it keeps its bytes
        }
    }
    return {};
}

// The lister's arguments: "-u" and the input, which must not pass for an option.
static QStringList ListerArguments(const QString& inputPath) {
    return {QStringLiteral("-u"),
            inputPath.startsWith(u'-') ? QStringLiteral("./") + inputPath : inputPath};
}

#ifdef Q_OS_WIN
Failure ShellAndWait(const QString& lister, const QString& inputPath, const QString& wDir,
                     const QString& listingPath) {
    QProcess process;
    process.setProgram(lister);
    process.setArguments(ListerArguments(inputPath));
    if (!wDir.isEmpty()) {
        process.setWorkingDirectory(wDir);
    }
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(listingPath, QIODevice::Truncate);
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        return ListerStartFailure(process.errorString());
    }
    process.waitForFinished(-1);
    return ListerFailure(process.exitStatus(), process.exitCode(), process.readAllStandardError());
}

void StopListers() {}
#else
namespace {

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

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Everything that arrives on `fd` until its writer closes it; the first 64 KiB are kept,
// the rest is read and dropped so that the writer never blocks on a full pipe.
QByteArray ReadToEnd(int fd) {
    QByteArray kept;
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
            kept.append(block, count);
        }
    }
}

} // namespace

// Started with posix_spawn rather than QProcess: the paths go to the system as their own bytes
// (see NativePath.h), a failure to start (too many processes) is an error code rather than a
// fork that may abort, and StopListers can find the process.
Failure ShellAndWait(const QString& lister, const QString& inputPath, const QString& wDir,
                     const QString& listingPath) {
    const QByteArray program = NativeFromPath(lister);
    QList<QByteArray> arguments{QFile::encodeName(NamePart(lister))};
    for (const QString& argument : ListerArguments(inputPath)) {
        arguments << NativeFromPath(argument);
    }
    std::vector<char*> argv;
    for (QByteArray& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const QByteArray listing = NativeFromPath(listingPath);
    const QByteArray folder = NativeFromPath(wDir);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        return ListerStartFailure(SystemReason(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Opened before the change of folder: the listing path is the caller's, not the lister's.
    posix_spawn_file_actions_addopen(&actions, 1, listing.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0666);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
    if (!folder.isEmpty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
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
            error =
                posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), environ);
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

    const QByteArray errorOutput = ReadToEnd(errorPipe[0]);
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
        return ListerFailure(QProcess::CrashExit, 0, errorOutput);
    }
    return ListerFailure(QProcess::NormalExit, WEXITSTATUS(status), errorOutput);
}

void StopListers() {
    RunningListers& running = Running();
    const std::lock_guard guard(running.lock);
    running.stopping = true;
    for (const pid_t pid : running.pids) {
        ::kill(pid, SIGTERM);
    }
}
#endif

QString ListerStartFailure(const QString& reason) {
    return QStringLiteral("Error: cannot start ") + ListerLocation() + QStringLiteral(": ") +
           reason;
}

Failure ListerFailure(QProcess::ExitStatus exitStatus, int exitCode,
                      const QByteArray& standardError) {
    const bool crashed = exitStatus == QProcess::CrashExit;
    if (!crashed && exitCode == 0) {
        return std::nullopt;
    }
    const QString errorLine = FirstErrorLine(standardError);
    if (!errorLine.isEmpty()) {
        return QStringLiteral("Error: ") + errorLine;
    }
    if (crashed) {
        return QStringLiteral("Error: ") + ListerLocation() + QStringLiteral(" crashed");
    }
    return QStringLiteral("Error: %1 ended with status %2").arg(ListerLocation()).arg(exitCode);
}

Failure RunLister(const QString& toolFolder, const QString& inputPath, const QString& listingPath) {
    const QString notCreated = QStringLiteral("Error: Temp file not created");
    QFile listing(listingPath);
    if (!listing.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return notCreated;
    }
    listing.close();

    // Started by its absolute path: a relative program path would be looked up differently
    // by each platform once the working folder is the tool folder.
    const QString lister = QFileInfo(ListerPath(toolFolder)).absoluteFilePath();
    if (Failure failure = ShellAndWait(lister, inputPath, toolFolder, listingPath)) {
        return failure;
    }
    if (!FileExists(listingPath)) {
        return notCreated;
    }
    return std::nullopt;
}

// Reads from `file` into `buffer` until `size` bytes are in or the file has ended: the count
// read, or -1 when reading failed.
static qint64 ReadUpTo(QFile& file, char* buffer, qint64 size) {
    qint64 filled = 0;
    while (filled < size) {
        const qint64 count = file.read(buffer + filled, size - filled);
        if (count < 0) {
            return -1;
        }
        if (count == 0) {
            break;
        }
        filled += count;
    }
    return filled;
}

ListingText ReadListing(const QString& listingPath) {
    auto cannotRead = [&listingPath](const QString& reason) {
        return ListingText{{},
                           QStringLiteral("Error: cannot read %1: %2").arg(listingPath, reason)};
    };
    QFile listing;
#ifdef Q_OS_WIN
    listing.setFileName(listingPath);
    if (!listing.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return cannotRead(listing.errorString());
    }
#else
    // Opened by the path's own bytes (see NativePath.h), so any name the file system holds
    // can be read.
    const int fd = ::open(NativeFromPath(listingPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !listing.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                                QFileDevice::AutoCloseHandle)) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return cannotRead(reason);
    }
#endif
    try {
        // A listing runs to many times the size of its chunk, so it is read straight into the
        // string that holds it, sized from the file, and is never held twice.
        const qint64 size = listing.size();
        std::string bytes(static_cast<std::size_t>(size), '\0');
        const qint64 filled = ReadUpTo(listing, bytes.data(), size);
        if (filled < 0) {
            return cannotRead(listing.errorString());
        }
        bytes.resize(static_cast<std::size_t>(filled)); // shorter, if the file has shrunk
        // Whatever the file holds beyond the size it had (it grew, or it is one of the files
        // that tell no size) goes on the end.
        char more[16 * 1024];
        qint64 count = 0;
        while ((count = ReadUpTo(listing, more, qint64{sizeof more})) > 0) {
            bytes.append(more, static_cast<std::size_t>(count));
        }
        if (count < 0) {
            return cannotRead(listing.errorString());
        }
        return {std::move(bytes), std::nullopt};
    } catch (const std::bad_alloc&) {
        return cannotRead(QStringLiteral("not enough memory"));
    } catch (const std::length_error&) {
        return cannotRead(QStringLiteral("not enough memory"));
    }
}

} // namespace wendle
