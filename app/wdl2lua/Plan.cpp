#include "app/wdl2lua/Plan.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>

namespace wendle {

namespace {

QString FilePattern(const BatchOptions& options) {
    return options.listings ? QStringLiteral("*.lbc") : QStringLiteral("*.wdl");
}

QStringList FilesOfFolder(const QString& folder, const BatchOptions& options) {
    QDirIterator walk(folder, {FilePattern(options)}, QDir::Files,
                      options.recursive ? QDirIterator::Subdirectories
                                        : QDirIterator::NoIteratorFlags);
    QStringList files;
    while (walk.hasNext()) {
        files << walk.next();
    }
    // The walk's order is the file system's; sorted, a batch reads the same every time.
    std::sort(files.begin(), files.end());
    return files;
}

// One spelling per file system entry, so that "a.wdl" and "./a.wdl" are the same file.
QString Identity(const QString& path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#ifdef Q_OS_WIN
    return absolute.toCaseFolded();
#else
    return absolute;
#endif
}

Conversion PlanOne(const QString& input, const BatchOptions& options) {
    Conversion conversion;
    conversion.input = input;
    conversion.outputFolder =
        options.outputFolder.isEmpty() ? QFileInfo(input).path() : options.outputFolder;
    if (!options.toStdout) {
        conversion.outputPath = OutputPath(conversion.outputFolder, input);
    }
    conversion.makesOutputFolder = !options.outputFolder.isEmpty();
    return conversion;
}

} // namespace

std::vector<Conversion> PlanConversions(const BatchOptions& options) {
    std::vector<Conversion> plan;
    QSet<QString> inputsSeen;
    QHash<QString, QString> writerOfOutput; // output identity -> the input that writes it
    auto add = [&](const QString& input) {
        const QString identity = Identity(input);
        if (inputsSeen.contains(identity)) {
            return;
        }
        inputsSeen.insert(identity);
        Conversion conversion = PlanOne(input, options);
        if (!conversion.outputPath.isEmpty()) {
            const QString output = Identity(conversion.outputPath);
            if (const auto writer = writerOfOutput.constFind(output);
                writer != writerOfOutput.cend()) {
                conversion.failure = QStringLiteral("Error: %1 is already the output of %2")
                                         .arg(conversion.outputPath, *writer);
            } else {
                writerOfOutput.insert(output, input);
            }
        }
        plan.push_back(conversion);
    };

    for (const QString& path : options.paths) {
        if (!QFileInfo(path).isDir()) {
            add(path);
            continue;
        }
        const QStringList files = FilesOfFolder(path, options);
        if (files.isEmpty()) {
            Conversion nothing{
                path, {}, {}, QStringLiteral("no %1 files here").arg(FilePattern(options))};
            if (!options.recursive) {
                *nothing.failure += QStringLiteral(" (-r also searches the subfolders)");
            }
            plan.push_back(nothing);
        }
        for (const QString& file : files) {
            add(file);
        }
    }
    return plan;
}

} // namespace wendle
