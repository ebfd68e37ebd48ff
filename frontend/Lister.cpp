#include "frontend/ConversionSteps.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <new>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace wendle {

// The first line with any text in the lister's standard error output, without its line end.
static QString FirstErrorLine(const QByteArray& errorOutput) {
    for (const QByteArray& line : errorOutput.split('\n')) {
        const QByteArray text = line.trimmed();
        if (!text.isEmpty()) {
            return QString::fromLocal8Bit(text);
        }
    }
    return {};
}

Failure ShellAndWait(const QString& lister, const QString& inputPath, const QString& wDir,
                     const QString& listingPath) {
    QProcess process;
    process.setProgram(lister);
    process.setArguments({QStringLiteral("-u"), inputPath.startsWith(u'-')
                                                    ? QStringLiteral("./") + inputPath
                                                    : inputPath});
    if (!wDir.isEmpty()) {
        process.setWorkingDirectory(wDir);
    }
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(listingPath, QIODevice::Truncate);
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#endif
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        return ListerStartFailure(process.errorString());
    }
    process.waitForFinished(-1);
    return ListerFailure(process.exitStatus(), process.exitCode(), process.readAllStandardError());
}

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
    QFile listing(listingPath);
    if (!listing.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return cannotRead(listing.errorString());
    }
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
