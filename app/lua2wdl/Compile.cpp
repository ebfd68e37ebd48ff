#include "app/lua2wdl/Compile.h"

#include "compiler/SourceHeader.h"
#include "steps/ConversionSteps.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace wendle {

namespace {

void Report(std::FILE* err, const std::string& path, const std::string& problem) {
    std::fprintf(err, "lua2wdl: %s: %s\n", steps::ShownPath(path).c_str(), problem.c_str());
}

bool ReadStream(std::FILE* in, std::string& text) {
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        text.append(buffer, got);
    }
    return std::ferror(in) == 0;
}

// Reads all of `fd` into `text`, straight into the string for a file that tells its size
// (a large source is never held twice) and on to its end however it grew; errno on failure.
bool ReadFd(int fd, std::string& text) {
    struct stat status {};
    std::size_t size = 0; // the bytes read into `text` so far
    // Read into the string itself: room for the size the file tells and one byte more, which
    // shows whether it has grown since.
    const std::size_t told = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
                                 ? static_cast<std::size_t>(status.st_size)
                                 : 0;
    text.resize(told + 1);
    for (;;) {
        if (size == text.size()) {
            text.resize(std::max<std::size_t>(2 * size, 65536));
        }
        const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            text.resize(size);
            return false;
        }
        if (got == 0) {
            text.resize(size);
            return true;
        }
        size += static_cast<std::size_t>(got);
    }
}

// Reads the source into `text`; false after reporting why it could not be read.
bool ReadSource(const std::string& path, std::FILE* in, std::string& text, std::FILE* err) {
    if (path == "-") {
        if (!ReadStream(in, text)) {
            Report(err, path, "cannot read standard input");
            return false;
        }
        return true;
    }
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        Report(err, path, "is a folder, not a Lua source");
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Report(err, path, "cannot read: " + steps::SystemReason(errno));
        return false;
    }
    const bool read = ReadFd(fd, text);
    const int readError = errno;
    ::close(fd);
    if (!read) {
        Report(err, path, "cannot read: " + steps::SystemReason(readError));
        return false;
    }
    return true;
}

// What makes `source` no Lua source that the compiler could read, told in words rather than
// as the first token it cannot take; null when it may be one.
const char* NotASource(std::string_view source) {
    if (source.starts_with("\xEF\xBB\xBF")) {
        return "begins with a UTF-8 byte order mark, which Lua 3.2 cannot read: save the file "
               "without it";
    }
    if (source.starts_with("\x1bLua")) {
        return "is a compiled Lua chunk, not a source: decompile it with wdl2lua first";
    }
    return nullptr;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(a, b, error);
    return !error && same;
}

// Writes `bytes` as `path` safely (see ReplaceFile): whole or not at all, a read-only file
// refused, a link kept, and the earlier file, when it differs, kept as PATH~ and told.
bool WriteOutput(const std::string& path, const std::string& bytes, bool keepBackup,
                 std::FILE* err) {
    const steps::Replaced replaced = steps::ReplaceFile(path, bytes, keepBackup);
    if (replaced.backupFailed) {
        Report(err, path,
               "cannot keep the earlier file as " + steps::ShownPath(path) +
                   "~, so nothing was written (--no-backup writes without): " +
                   steps::SystemReason(replaced.error));
        return false;
    }
    if (replaced.error != 0) {
        Report(err, path, "cannot write: " + steps::SystemReason(replaced.error));
        return false;
    }
    if (!replaced.backup.empty()) {
        Report(err, path,
               "written; the earlier file is kept as " + steps::ShownPath(replaced.backup));
    }
    return true;
}

// Whether the output is one of the sources, which it never replaces: told, and true.
bool OutputIsASource(const Lua2wdlOptions& options, std::FILE* err) {
    if (options.output == "-") {
        return false;
    }
    for (const std::string& input : options.inputs) {
        if (input == options.output || SameFile(input, options.output)) {
            Report(err, options.output, "is also a source; the output never replaces a source");
            return true;
        }
    }
    return false;
}

// The output of the one source `input` when -o names none: the chunk file its first line
// records, beside it (standard input's in the current folder), else the name DefaultOutputFor
// gives it; empty for standard input without that line. Throws CompileError for a first line
// that is no header as wdl2lua writes it.
std::string OutputFor(const std::string& input, std::string_view source,
                      const std::string& sourceName) {
    const std::optional<SourceHeader> header = ReadSourceHeader(source, sourceName);
    if (header && header->fileName) {
        return input == "-"
                   ? *header->fileName
                   : (std::filesystem::path(input).parent_path() / *header->fileName).string();
    }
    return input == "-" ? std::string() : DefaultOutputFor(input);
}

} // namespace

int CompileSources(const Lua2wdlOptions& given, std::FILE* in, std::FILE* out, std::FILE* err) {
    Lua2wdlOptions options = given;
    if (!options.parseOnly && !options.output.empty() && OutputIsASource(options, err)) {
        return kLua2wdlUsageError;
    }

    ChunkCompiler compiler(options.compile);
    std::string chunks;
    for (const std::string& input : options.inputs) {
        try {
            std::string source;
            if (!ReadSource(input, in, source, err)) {
                return kLua2wdlFailure;
            }
            if (const char* problem = NotASource(source)) {
                Report(err, input, problem);
                return kLua2wdlFailure;
            }
            const std::string name = ChunkCompiler::SourceNameFor(input);
            if (!options.parseOnly && options.output.empty()) {
                // One source (the command line asks -o for several): named once it is read.
                options.output = OutputFor(input, source, name);
                if (options.output.empty()) {
                    std::fprintf(err, "lua2wdl: standard input has no name to derive the output "
                                      "from: name it with -o\nTry 'lua2wdl --help' for more "
                                      "information.\n");
                    return kLua2wdlUsageError;
                }
                if (OutputIsASource(options, err)) {
                    return kLua2wdlUsageError;
                }
            }
            if (options.parseOnly) {
                compiler.parse(source, name);
            } else {
                std::string chunk = compiler.compile(source, name);
                if (chunks.empty()) {
                    chunks = std::move(chunk); // one source: its chunk is not copied
                } else {
                    chunks += chunk;
                }
            }
        } catch (const CompileError& error) {
            std::fprintf(err, "lua2wdl: %s\n", steps::ShownPath(error.what()).c_str());
            return kLua2wdlFailure;
        } catch (const std::bad_alloc&) {
            Report(err, input, "not enough memory to read and compile it");
            return kLua2wdlFailure;
        }
    }
    if (options.parseOnly) {
        return kLua2wdlSuccess;
    }
    if (options.output == "-") {
        if (std::fwrite(chunks.data(), 1, chunks.size(), out) != chunks.size() ||
            std::fflush(out) != 0) {
            Report(err, "-", "cannot write standard output");
            return kLua2wdlFailure;
        }
        return kLua2wdlSuccess;
    }
    return WriteOutput(options.output, chunks, !options.noBackup, err) ? kLua2wdlSuccess
                                                                       : kLua2wdlFailure;
}

} // namespace wendle
