/*
 * Converts between file paths as the system stores them (bytes on POSIX, wide strings on Windows)
 * and QString, so that any byte sequence survives the round trip. On POSIX, PathFromNative decodes
 * valid UTF-8 and turns each other byte into one UTF-16 unit, 0xDC00 plus that byte. MessageBytes
 * undoes this by writing such units back as their raw byte and UTF-8-encoding the text between
 * them. FsPath and PathFromFs send std::filesystem paths through the same pair, and ShownPath
 * escapes control characters for display.
 */
#include "frontend/NativePath.h"

#include <QFile>
#include <system_error>

namespace wendle {

namespace {

constexpr char16_t kEscapedByte = 0xDC00; // + the byte, for a byte outside valid UTF-8

// The length of the valid UTF-8 sequence at `bytes[i]` and its code point, or 0 when the
// bytes there are not one (overlong forms and surrogates included).
int Utf8Sequence(const QByteArray& bytes, qsizetype i, char32_t& codePoint) {
    // Callers pass an index below bytes.size(), so at(0) is in range; the later at(k) reads happen
    // only after the length check below.
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[i + k]); };
    const unsigned char lead = at(0);
    int length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the bytes is rejected, so each of its bytes is escaped on
    // its own.
    if (i + length > bytes.size()) {
        return 0;
    }
    for (int k = 1; k < length; ++k) {
        if ((at(k) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (at(k) & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // Overlong forms are rejected: C0 80 decodes to 0, which is below the minimum of 0x80.
    // Surrogates are rejected too: ED A0 80 gives 0xD800. Without these checks, a decoded
    // character could fall in the escaped-byte range.
    if (codePoint < minimum || codePoint > 0x10FFFF || surrogate) {
        return 0;
    }
    return length;
}

bool IsEscapedByte(char16_t unit) {
    return unit >= kEscapedByte + 0x80 && unit <= kEscapedByte + 0xFF;
}

} // namespace

QString CurrentFolder() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    // Gives an empty text when the current folder cannot be read.
    return error ? QString() : PathFromFs(current);
}

#ifdef Q_OS_WIN
QString PathFromNative(const QByteArray& bytes) {
    return QFile::decodeName(bytes);
}
QByteArray NativeFromPath(const QString& path) {
    return QFile::encodeName(path);
}
std::filesystem::path FsPath(const QString& path) {
    return path.toStdWString();
}
QString PathFromFs(const std::filesystem::path& path) {
    return QString::fromStdWString(path.native());
}
#else
QString PathFromNative(const QByteArray& bytes) {
    QString path;
    path.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t codePoint = 0;
        const int length = Utf8Sequence(bytes, i, codePoint);
        if (length == 0) {
            // ASCII always decodes, so only bytes from 0x80 to 0xFF reach this line. Their units
            // fall in the range IsEscapedByte accepts; for example, byte 0xFF becomes unit 0xDCFF.
            path += QChar(char16_t(kEscapedByte + static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        path += QString::fromUcs4(&codePoint, 1);
        i += length;
    }
    return path;
}

QByteArray NativeFromPath(const QString& path) {
    return MessageBytes(path);
}

std::filesystem::path FsPath(const QString& path) {
    const QByteArray bytes = NativeFromPath(path);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString PathFromFs(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    return PathFromNative(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}
#endif

QByteArray MessageBytes(const QString& message) {
    QByteArray bytes;
    bytes.reserve(message.size());
    qsizetype plain = 0; // start of the text not yet converted
    for (qsizetype i = 0; i < message.size(); ++i) {
        const char16_t unit = message[i].unicode();
        if (IsEscapedByte(unit)) {
            // The text before the escaped unit is flushed first, which keeps the bytes in their
            // order.
            bytes += QStringView(message).mid(plain, i - plain).toUtf8();
            bytes += static_cast<char>(unit - kEscapedByte);
            plain = i + 1;
        }
    }
    bytes += QStringView(message).mid(plain).toUtf8();
    return bytes;
}

QString ShownPath(const QString& path) {
    QString shown;
    shown.reserve(path.size());
    for (const QChar c : path) {
        const char16_t unit = c.unicode();
        // Everything from 0x20 upward passes through except DEL, escaped-byte units included.
        if (unit >= 0x20 && unit != 0x7F) {
            shown += c;
        } else if (unit == u'\n') {
            shown += QStringLiteral("\\n");
        } else if (unit == u'\t') {
            shown += QStringLiteral("\\t");
        } else if (unit == u'\r') {
            shown += QStringLiteral("\\r");
        } else {
            // Any other control unit shows as two hex digits; for example, 0x1B shows as \x1b.
            shown += QStringLiteral("\\x%1").arg(unsigned(unit), 2, 16, QChar(u'0'));
        }
    }
    return shown;
}

} // namespace wendle
