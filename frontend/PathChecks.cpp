#include "frontend/ConversionSteps.h"
#include "frontend/NativePath.h"
#include "frontend/PathsInFolder.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace wendle {

QChar PathSeparator() {
#ifdef Q_OS_WIN
    return u'\\';
#else
    return u'/';
#endif
}

static bool IsSeparator(QChar c) {
#ifdef Q_OS_WIN
    return c == u'\\' || c == u'/';
#else
    return c == u'/';
#endif
}

QString ToolFile(const QString& folder, QStringView relative) {
    QString path = folder;
    if (path.isEmpty() || !IsSeparator(path.back())) {
        path += PathSeparator();
    }
    for (QChar c : relative) {
        path += c == u'/' ? PathSeparator() : c;
    }
    return path;
}

QString ListerLocation() {
    return QStringLiteral("lua") + PathSeparator() + QStringLiteral("luac32.exe");
}

QString ListerPath(const QString& toolFolder) {
    return ToolFile(toolFolder, u"lua/luac32.exe");
}

QString NamePart(const QString& path) {
    qsizetype start = path.size();
    while (start > 0 && !IsSeparator(path[start - 1])) {
        --start;
    }
    return path.mid(start);
}

#ifdef Q_OS_WIN
// The name of the first entry that a directory lookup of `path` finds among the entries
// without any of the `excluded` attributes; "*" and "?" in the path act as wildcards. Empty
// when nothing matches or the lookup fails.
static QString FirstMatch(const QString& path, DWORD excluded) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(reinterpret_cast<LPCWSTR>(path.utf16()), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return {};
    }
    QString name;
    do {
        if ((entry.dwFileAttributes & excluded) == 0) {
            name = QString::fromWCharArray(entry.cFileName);
            break;
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return name;
}

bool FileExists(const QString& path) {
    const QString name = NamePart(path);
    if (name.isEmpty()) {
        return false;
    }
    const DWORD notOrdinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
    return FirstMatch(path, notOrdinary).compare(name, Qt::CaseInsensitive) == 0;
}

bool FolderExists(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    return !FirstMatch(path, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM).isEmpty();
}
#else
// Looked up by the path's own bytes (see NativePath.h): any name the file system holds.
static bool Lookup(const QString& path, struct stat& entry) {
    return !path.isEmpty() && ::stat(NativeFromPath(path).constData(), &entry) == 0;
}

bool FileExists(const QString& path) {
    struct stat entry {};
    return !NamePart(path).isEmpty() && Lookup(path, entry) && S_ISREG(entry.st_mode);
}

bool FolderExists(const QString& path) {
    struct stat entry {};
    return Lookup(path, entry) && (S_ISDIR(entry.st_mode) || S_ISREG(entry.st_mode));
}
#endif

// The input checks with the input looked up at `lookedUp` but named as given.
static Failure CheckInputAt(const QString& inputPath, const QString& lookedUp) {
    if (inputPath.isEmpty()) {
        return QStringLiteral("No input file");
    }
    if (!FileExists(lookedUp)) {
        return inputPath + QStringLiteral(" not found");
    }
    return std::nullopt;
}

Failure CheckInput(const QString& inputPath) {
    return CheckInputAt(inputPath, inputPath);
}

Failure CheckPaths(const QString& inputPath, const QString& outputFolder,
                   const QString& baseFolder) {
    // Both fields are filled in before either path is looked up.
    if (!inputPath.isEmpty() && outputFolder.isEmpty()) {
        return QStringLiteral("No output destination");
    }
    // Each path is looked up where it leads and named as given.
    if (Failure failure = CheckInputAt(inputPath, InFolder(baseFolder, inputPath))) {
        return failure;
    }
    if (!FolderExists(InFolder(baseFolder, outputFolder))) {
        return outputFolder + QStringLiteral(" not found");
    }
    return std::nullopt;
}

Failure CheckPaths(const QString& inputPath, const QString& outputFolder) {
    return CheckPaths(inputPath, outputFolder, QString());
}

Failure CheckLister(const QString& toolFolder) {
    if (!FileExists(ListerPath(toolFolder))) {
        return ListerLocation() + QStringLiteral(" not found");
    }
    return std::nullopt;
}

QString OutputPath(const QString& outputFolder, const QString& inputPath) {
    return outputFolder + PathSeparator() + NamePart(inputPath) + QStringLiteral(".lua");
}

} // namespace wendle
