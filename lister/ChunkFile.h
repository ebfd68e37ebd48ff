#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wendle {

// A chunk file as the lister reads it: its bytes, or only their start when that already shows
// the error the whole file gives.
struct ChunkFile {
    std::string bytes;
    // The file's size: bytes.size() when the whole file was read; more when only the start
    // was, which a ChunkReader given this size refuses with the whole file's error.
    std::uint64_t size = 0;
    std::string problem; // "cannot open PATH: REASON", "cannot read PATH: REASON"
};

// How much of a file is read and checked before the rest.
inline constexpr std::size_t kChunkFileStart = std::size_t{1} << 16;

// Reads `path` ("-": standard input) for the reader, naming the chunks `name` ("@level.wdl").
// The first kChunkFileStart bytes are read and their chunks checked against the file's size
// first: a file whose start is no chunk, or whose sizes and counts reach beyond the file, is
// refused without reading (or holding) the rest, however large it is. Some systems open a
// folder like a file, so a folder is refused by name before reading.
ChunkFile ReadChunkFile(const std::string& path, const std::string& name);

} // namespace wendle
