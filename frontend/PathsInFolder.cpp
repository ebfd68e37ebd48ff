#include "frontend/PathsInFolder.h"

#include <QDir>

namespace wendle {

QString InFolder(const QString& folder, const QString& path) {
    if (path.isEmpty() || QDir::isAbsolutePath(path)) {
        return path;
    }
    return ToolFile(folder, path);
}

Failure CheckPaths(const QString& inputPath, const QString& outputFolder,
                   const QString& baseFolder) {
    const QString input = InFolder(baseFolder, inputPath);
    const QString output = InFolder(baseFolder, outputFolder);
    Failure failure = CheckPaths(input, output);
    if (!failure || input.isEmpty() || output.isEmpty()) {
        return failure; // none, or one that names no path
    }
    // A path that is not found is named as it was looked up, at the start of the message;
    // CheckInput tells whether it was the input.
    const bool inputFailed = failure == CheckInput(input);
    const QString& lookedUp = inputFailed ? input : output;
    const QString& given = inputFailed ? inputPath : outputFolder;
    if (failure->startsWith(lookedUp)) {
        return given + failure->mid(lookedUp.size());
    }
    return failure;
}

} // namespace wendle
