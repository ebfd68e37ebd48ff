#include "app/lua2wdl/Compile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace wendle {

namespace {

void Report(std::FILE* err, const QString& path, const QString& problem) {
    std::fprintf(err, "lua2wdl: %s: %s\n", path.toLocal8Bit().constData(),
                 problem.toLocal8Bit().constData());
}

bool ReadStream(std::FILE* in, std::string& text) {
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        text.append(buffer, got);
    }
    return std::ferror(in) == 0;
}

// Reads the source into `text`; false after reporting why it could not be read.
bool ReadSource(const QString& path, std::FILE* in, std::string& text, std::FILE* err) {
    if (path == QStringLiteral("-")) {
        if (!ReadStream(in, text)) {
            Report(err, path, QStringLiteral("cannot read standard input"));
            return false;
        }
        return true;
    }
    if (QFileInfo(path).isDir()) {
        Report(err, path, QStringLiteral("is a folder, not a Lua source"));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Report(err, path, QStringLiteral("cannot read: %1").arg(file.errorString()));
        return false;
    }
    // Straight into the string: a large source is never held twice.
    text.resize(static_cast<std::size_t>(file.size()));
    const qint64 got = file.read(text.data(), static_cast<qint64>(text.size()));
    if (got < 0 || file.error() != QFileDevice::NoError) {
        Report(err, path, QStringLiteral("cannot read: %1").arg(file.errorString()));
        return false;
    }
    text.resize(static_cast<std::size_t>(got));
    // A file that grew while it was read (or reports no size, as a pipe does) is read to its
    // end.
    char buffer[65536];
    for (qint64 more = 0; (more = file.read(buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(more));
    }
    if (file.error() != QFileDevice::NoError) {
        Report(err, path, QStringLiteral("cannot read: %1").arg(file.errorString()));
        return false;
    }
    return true;
}

bool SameFile(const QString& a, const QString& b) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(a.toStdString(), b.toStdString(), error);
    return !error && same;
}

// Writes `bytes` to a new temporary file beside `path` and renames it over `path`: the target
// is replaced whole or not at all, and a link at `path` is replaced, never written through.
bool WriteOutput(const QString& path, const std::string& bytes, std::FILE* err) {
    const QFileInfo target(path);
    QTemporaryFile temporary(
        target.dir().filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    if (!temporary.open()) {
        Report(err, path, QStringLiteral("cannot write: %1").arg(temporary.errorString()));
        return false;
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (temporary.write(bytes.data(), size) != size || !temporary.flush()) {
        Report(err, path, QStringLiteral("cannot write: %1").arg(temporary.errorString()));
        return false;
    }
    temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ReadGroup | QFileDevice::ReadOther);
    temporary.close();
    std::error_code error;
    std::filesystem::rename(temporary.fileName().toStdString(), path.toStdString(), error);
    if (error) {
        Report(err, path,
               QStringLiteral("cannot write: %1").arg(QString::fromStdString(error.message())));
        return false;
    }
    temporary.setAutoRemove(false); // it is the output now
    return true;
}

} // namespace

int CompileSources(const Lua2wdlOptions& options, std::FILE* in, std::FILE* out, std::FILE* err) {
    if (!options.parseOnly && options.output != QStringLiteral("-")) {
        for (const QString& input : options.inputs) {
            if (input == options.output || SameFile(input, options.output)) {
                Report(err, options.output,
                       QStringLiteral("is also a source; the output never replaces a source"));
                return kLua2wdlUsageError;
            }
        }
    }

    ChunkCompiler compiler(options.compile);
    std::string chunks;
    for (const QString& input : options.inputs) {
        const std::string path = input.toStdString();
        try {
            std::string source;
            if (!ReadSource(input, in, source, err)) {
                return kLua2wdlFailure;
            }
            const std::string name = ChunkCompiler::SourceNameFor(path);
            if (options.parseOnly) {
                compiler.parse(source, name);
            } else {
                chunks += compiler.compile(source, name);
            }
        } catch (const CompileError& error) {
            std::fprintf(err, "lua2wdl: %s\n", error.what());
            return kLua2wdlFailure;
        } catch (const std::bad_alloc&) {
            Report(err, input, QStringLiteral("not enough memory to read and compile it"));
            return kLua2wdlFailure;
        }
    }
    if (options.parseOnly) {
        return kLua2wdlSuccess;
    }
    if (options.output == QStringLiteral("-")) {
        if (std::fwrite(chunks.data(), 1, chunks.size(), out) != chunks.size() ||
            std::fflush(out) != 0) {
            Report(err, QStringLiteral("-"), QStringLiteral("cannot write standard output"));
            return kLua2wdlFailure;
        }
        return kLua2wdlSuccess;
    }
    return WriteOutput(options.output, chunks, err) ? kLua2wdlSuccess : kLua2wdlFailure;
}

} // namespace wendle
