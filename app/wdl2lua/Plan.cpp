#include "app/wdl2lua/Plan.h"

#include "frontend/NativePath.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace wendle {

namespace fs = std::filesystem;

namespace {

QString FilePattern(const BatchOptions& options) {
    return options.listings ? QStringLiteral("*.lbc") : QStringLiteral("*.wdl");
}

QString Reason(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message());
}

// A file the walk found, or a folder or file it could not read.
struct Found {
    QString path;
    Failure failure;
};

// The files of `folder` that the batch converts, and of its subfolders with -r, and every
// folder or entry on the way that could not be read. Looked up by the paths' own bytes (see
// NativePath.h); links to files are followed, links to folders are not walked into.
void Walk(const QString& folder, const BatchOptions& options, std::vector<Found>& found) {
    const QString suffix = FilePattern(options).mid(1);
    std::error_code error;
    fs::directory_iterator entries(FsPath(folder), error);
    if (error) {
        found.push_back({folder, QStringLiteral("cannot read the folder: ") + Reason(error)});
        return;
    }
    std::vector<QString> subfolders;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        const QString name = PathFromFs(entry.path().filename());
        const QString path = QDir(folder).filePath(name);
        const bool wanted = name.endsWith(suffix) && name.size() > suffix.size();
        if (!wanted && !options.recursive) {
            continue;
        }
        // What the entry is, links followed; an entry that cannot be looked up (a link that
        // loops, a path too long) may be a folder or a file to convert, and is told.
        std::error_code kindError;
        const fs::file_status status = entry.status(kindError);
        if (kindError) {
            found.push_back({path, QStringLiteral("cannot read: ") + Reason(kindError)});
        } else if (options.recursive && fs::is_directory(status) && !entry.is_symlink(kindError)) {
            subfolders.push_back(path);
        } else if (wanted && fs::is_regular_file(status)) {
            found.push_back({path, std::nullopt});
        }
    }
    if (error) {
        found.push_back({folder, QStringLiteral("cannot read the folder: ") + Reason(error)});
    }
    for (const QString& subfolder : subfolders) {
        Walk(subfolder, options, found);
    }
}

// One spelling per file system entry, so that "a.wdl" and "./a.wdl" are the same file.
QString Identity(const QString& path) {
    const QString absolute = QDir::cleanPath(QDir(CurrentFolder()).absoluteFilePath(path));
#ifdef Q_OS_WIN
    return absolute.toCaseFolded();
#else
    return absolute;
#endif
}

} // namespace

bool IsFolder(const QString& path) {
    std::error_code error;
    return fs::is_directory(FsPath(path), error);
}

std::vector<Conversion> PlanConversions(const BatchOptions& options) {
    std::vector<Conversion> plan;
    QSet<QString> inputsSeen;
    QHash<QString, QString> writerOfOutput; // output identity -> the input that writes it
    // `subfolder`: where below -o DIR the output goes, the input's folder relative to the
    // folder given on the command line.
    auto add = [&](const QString& input, const QString& subfolder, const Failure& failure) {
        const QString identity = input == kStandardInput ? input : Identity(input);
        if (inputsSeen.contains(identity)) {
            return;
        }
        inputsSeen.insert(identity);
        Conversion conversion;
        conversion.input = input;
        conversion.failure = failure;
        if (options.outputFolder.isEmpty()) {
            conversion.outputFolder = QFileInfo(input).path();
        } else {
            conversion.outputFolder = subfolder.isEmpty()
                                          ? options.outputFolder
                                          : QDir(options.outputFolder).filePath(subfolder);
            conversion.makesOutputFolder = true;
        }
        if (!options.toStdout && !failure) {
            conversion.outputPath = OutputPath(
                conversion.outputFolder, input == kStandardInput ? QStringLiteral("stdin") : input);
            const QString output = Identity(conversion.outputPath);
            if (const auto writer = writerOfOutput.constFind(output);
                writer != writerOfOutput.cend()) {
                conversion.failure = QStringLiteral("%1 is already the output of %2")
                                         .arg(conversion.outputPath, *writer);
            } else {
                writerOfOutput.insert(output, input);
            }
        }
        plan.push_back(conversion);
    };

    for (const QString& path : options.paths) {
        if (path == kStandardInput || !IsFolder(path)) {
            add(path, QString(), std::nullopt);
            continue;
        }
        std::vector<Found> found;
        Walk(path, options, found);
        // The walk's order is the file system's; sorted, a batch reads the same every time.
        std::sort(found.begin(), found.end(),
                  [](const Found& a, const Found& b) { return a.path < b.path; });
        bool anyFile = false;
        for (const Found& one : found) {
            anyFile = anyFile || !one.failure;
            const QDir current(CurrentFolder());
            QString subfolder =
                QDir(current.absoluteFilePath(path))
                    .relativeFilePath(current.absoluteFilePath(QFileInfo(one.path).path()));
            add(one.path, subfolder == u'.' ? QString() : subfolder, one.failure);
        }
        if (found.empty()) {
            QString nothing = QStringLiteral("no %1 files here").arg(FilePattern(options));
            if (!options.recursive) {
                nothing += QStringLiteral(" (-r also searches the subfolders)");
            }
            plan.push_back({path, {}, {}, nothing});
        }
    }
    return plan;
}

} // namespace wendle
