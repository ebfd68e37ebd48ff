/*
 * Resolves a relative path against a chosen folder; other paths are returned as they are.
 */
#include "frontend/PathsInFolder.h"

#include <QDir>

namespace wendle {

QString InFolder(const QString& folder, const QString& path) {
    // An empty folder stands for the current one, so nothing is joined to it.
    if (folder.isEmpty() || path.isEmpty() || QDir::isAbsolutePath(path)) {
        return path;
    }
    return ToolFile(folder, path);
}

} // namespace wendle
