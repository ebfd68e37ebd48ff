#pragma once

// Paths as the file system holds them. On Linux a file name is any string of bytes, and Qt's
// own conversions turn bytes that are not UTF-8 into U+FFFD, after which the file cannot be
// named again. These conversions keep every byte: a byte that is not part of valid UTF-8
// becomes the lone surrogate U+DC00 + byte in the QString and turns back into that byte. A
// path that is valid UTF-8 gives the same QString as Qt's conversion, so the window's paths
// (typed, picked or dropped) are unaffected. On Windows paths are UTF-16 already and these
// are Qt's conversions.

#include <QByteArray>
#include <QString>
#include <filesystem>

namespace wendle {

// The text for a path given as the file system's bytes.
[[nodiscard]] QString PathFromNative(const QByteArray& bytes);

// The file system's bytes for a path that PathFromNative gave (or any text).
[[nodiscard]] QByteArray NativeFromPath(const QString& path);

// The process's current folder, kept as PathFromNative keeps a path (QDir::currentPath()
// loses the bytes of a folder name that is not UTF-8).
[[nodiscard]] QString CurrentFolder();

[[nodiscard]] std::filesystem::path FsPath(const QString& path);
[[nodiscard]] QString PathFromFs(const std::filesystem::path& path);

// `path` as a message shows it: as typed, except that each control character is written as
// "\n", "\t", "\r" or "\xHH", so that a name holding a line break never breaks a message
// into two lines or moves the cursor. Bytes that are not UTF-8 stay the bytes they are.
[[nodiscard]] QString ShownPath(const QString& path);

// `message` as bytes for a terminal or a file: UTF-8, except that each escaped byte of a path
// (see PathFromNative) is written as that byte again.
[[nodiscard]] QByteArray MessageBytes(const QString& message);

} // namespace wendle
