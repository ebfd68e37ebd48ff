#pragma once

// Files for tests that work in temporary folders of their own: reading and writing them
// whole, listing what a folder holds, and masking what changes from run to run.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace wendle::testing {

// The bytes of `path`; a file that cannot be read gives a marker that no test expects, so
// that a missing file never passes for an empty one.
inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Creates or replaces `path` with `bytes`; false when any of it was not written.
[[nodiscard]] inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// What lies below `folder` (hidden entries too), relative to it and sorted, so that a test
// can show that nothing else appeared. `filter` picks the kind: every entry, or files only.
inline QStringList EntriesBelow(const QString& folder,
                                QDir::Filters filter = QDir::AllEntries | QDir::NoDotAndDotDot) {
    QStringList entries;
    QDirIterator it(folder, filter | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries << QDir(folder).relativeFilePath(it.next());
    }
    entries.sort();
    return entries;
}

// The files below `folder`, relative to it and sorted; the folders on the way are left out.
inline QStringList FilesBelow(const QString& folder) {
    return EntriesBelow(folder, QDir::Files);
}

// `text` with every memory address ("0x55bc1e7768f0") replaced by "0x#": the lister prints
// the addresses of its functions, which change from run to run.
inline QByteArray Masked(const QByteArray& text) {
    static const QRegularExpression address(QStringLiteral("0x[0-9a-fA-F]+"));
    return QString::fromLatin1(text).replace(address, QStringLiteral("0x#")).toLatin1();
}

} // namespace wendle::testing
