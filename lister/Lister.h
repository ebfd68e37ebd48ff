#pragma once

#include "lister/ListingOutput.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace wendle {

// How messages and functions without a source name a file given on the command line:
// "@level.wdl", or "=stdin" for "-".
std::string chunkName(std::string_view fileArgument);

// Lists every chunk in `bytes`, one after the other. Each chunk is read and checked whole before
// any of its listing is written, so a chunk that fails prints nothing; the listings of the
// chunks before it have gone to `out`. Throws ChunkError for the first chunk that fails.
void listChunks(std::string_view bytes, const std::string& name, ListingOutput& out);
// The same for `bytes` that hold only the start of a file of `fileSize` bytes whose error the
// start shows (see ReadChunkFile).
void listChunks(std::string_view bytes, const std::string& name, ListingOutput& out,
                std::uint64_t fileSize);

} // namespace wendle
