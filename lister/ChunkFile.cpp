/*
 * Reads a chunk file, or standard input, into memory for the lister, beginning with only its first
 * kChunkFileStart bytes. A ChunkReader given the file's real size walks the chunks in that start.
 * If it refuses them before running out of bytes, only the start is returned, with the full size,
 * and the rest is never read. Otherwise the rest is read in 64 KiB blocks. Open and read failures
 * come back as a message in `problem`, not as an exception.
 */
#include "lister/ChunkFile.h"

#include "lister/ChunkReader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace wendle {

namespace {

// Standard input is left open for the rest of the program; a file opened here is closed when the
// pointer goes.
struct CloseUnlessStdin {
    void operator()(std::FILE* file) const {
        if (file != stdin) {
            std::fclose(file);
        }
    }
};

// Reads until `bytes` holds `limit` bytes or the file ends; false on a read error.
bool readUpTo(std::FILE* file, std::string& bytes, std::uint64_t limit) {
    std::vector<char> block(std::size_t{1} << 16);
    while (bytes.size() < limit) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), limit - bytes.size()));
        const std::size_t got = std::fread(block.data(), 1, want, file);
        bytes.append(block.data(), got);
        // A short read means end of file or an error; ferror below tells which.
        if (got < want) {
            break;
        }
    }
    return std::ferror(file) == 0;
}

// Whether the chunks that start in `start` already fail, for a file of `fileSize` bytes.
bool failsAtStart(const std::string& start, const std::string& name, std::uint64_t fileSize) {
    ChunkReader reader(start, name, fileSize);
    try {
        while (!reader.atEnd()) {
            reader.readChunk();
        }
    } catch (const NeedMoreBytes&) {
        return false;
    } catch (const ChunkError&) {
        return true;
    }
    return false;
}

} // namespace

ChunkFile ReadChunkFile(const std::string& path, const std::string& name) {
    ChunkFile result;
    const std::unique_ptr<std::FILE, CloseUnlessStdin> file(
        path == "-" ? stdin : std::fopen(path.c_str(), "rb"));
    if (file == nullptr) {
        result.problem = "cannot open " + path + ": " + std::strerror(errno);
        return result;
    }
    // Only a regular file's size counts: what a stream or a device reports is no size at all.
    std::uint64_t fileSize = UINT64_MAX;
    if (file.get() != stdin) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            result.problem = "cannot read " + path + ": " + std::strerror(EISDIR);
            return result;
        }
        if (std::filesystem::is_regular_file(path, error)) {
            const std::uintmax_t size = std::filesystem::file_size(path, error);
            if (!error) {
                fileSize = size;
            }
        }
    }
    // Drops the partial bytes so a failed read returns only the problem.
    const auto cannotRead = [&] {
        result.problem = "cannot read " + path + ": " + std::strerror(errno);
        result.bytes.clear();
        return std::move(result);
    };
    if (!readUpTo(file.get(), result.bytes, kChunkFileStart)) {
        return cannotRead();
    }
    // fileSize stays UINT64_MAX for input of unknown size, so it too gets checked. Example: a 10
    // MB file with a bad first header is refused after 65536 bytes, with size 10 MB.
    if (result.bytes.size() == kChunkFileStart && fileSize > kChunkFileStart &&
        failsAtStart(result.bytes, name, fileSize)) {
        result.size = fileSize;
        return result;
    }
    // Fewer bytes mean the file already ended.
    if (result.bytes.size() == kChunkFileStart) {
        if (fileSize != UINT64_MAX && fileSize <= result.bytes.max_size()) {
            result.bytes.reserve(static_cast<std::size_t>(fileSize));
        }
        if (!readUpTo(file.get(), result.bytes, UINT64_MAX)) {
            return cannotRead();
        }
    }
    result.size = result.bytes.size();
    return result;
}

} // namespace wendle
