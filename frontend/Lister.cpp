#include "frontend/ConversionSteps.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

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
        return QStringLiteral("Error: cannot start ") + ListerLocation() + QStringLiteral(": ") +
               process.errorString();
    }
    process.waitForFinished(-1);

    const bool crashed = process.exitStatus() == QProcess::CrashExit;
    if (!crashed && process.exitCode() == 0) {
        return std::nullopt;
    }
    const QString errorLine = FirstErrorLine(process.readAllStandardError());
    if (!errorLine.isEmpty()) {
        return QStringLiteral("Error: ") + errorLine;
    }
    if (crashed) {
        return QStringLiteral("Error: ") + ListerLocation() + QStringLiteral(" crashed");
    }
    return QStringLiteral("Error: %1 ended with status %2")
        .arg(ListerLocation())
        .arg(process.exitCode());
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

ListingText ReadListing(const QString& listingPath) {
    QFile listing(listingPath);
    if (listing.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = listing.readAll();
        if (listing.error() == QFileDevice::NoError) {
            return {bytes.toStdString(), std::nullopt};
        }
    }
    return {{},
            QStringLiteral("Error: cannot read %1: %2").arg(listingPath, listing.errorString())};
}

} // namespace wendle
