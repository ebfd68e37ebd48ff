#pragma once

// A compiled chunk straight to Lua source, in this process: the lister's reader decodes the
// chunk and its functions reach the decompiler as the decompiler's own records, with no
// listing text in between. Standard library only.

#include "conversion/Progress.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wendle {

struct DecompileChoices;

// The Lua source of every chunk in `bytes`, byte for byte what converting their listing gives.
// `name` names the file as the lister does: "@" and the path ("=stdin" for standard input).
// Throws ChunkError with the lister's message for bytes the lister refuses (every chunk is
// read before any is converted, as the lister lists them all before the conversion starts),
// and ListingError with the conversion's message for a chunk the conversion refuses: code no
// Lua 3.2 source gives by its function and instruction (RefusalAt), a listing line that cannot
// be read by that line.
std::string DecompileChunks(std::string_view bytes, const std::string& name);
// The same for `bytes` that hold only the start of a file of `fileSize` bytes (see
// ReadChunkFile), which the lister refuses from its start.
// With a meter, the decompilation takes it from 0 to 70 percent, by instructions decompiled.
// With `choices`, the decompiler's decisions are recorded and taken as it says
// (DecompileOptions::choices).
std::string DecompileChunks(std::string_view bytes, const std::string& name, std::uint64_t fileSize,
                            ProgressMeter* progress = nullptr, DecompileChoices* choices = nullptr);

// Line `number` (from 1) of the listing the lister prints for `bytes`, without its line end;
// empty past the end. Prints the listing into a small buffer, keeping only that line, and with
// `header` the last function header before it.
std::string ListingLineOf(std::string_view bytes, const std::string& name, std::size_t number,
                          std::string* header = nullptr);

} // namespace wendle
