#pragma once

// The constant tables of a chunk file as the lister library reads them, in types of the
// standard library alone: the lister's and the conversion's types share names, so no file
// sees both. Used by ChunkConstants.

#include <string>
#include <string_view>
#include <vector>

namespace wendle::chunkslots {

struct Slot {
    std::string_view text; // a string's bytes, pointing into the chunk
    bool isString = false;
};

struct FunctionSlots {
    std::string address; // as the lister's listing names the function
    std::vector<Slot> slots;
};

// Every function of the chunks in `bytes`, one chunk after the other, up to the first chunk
// that cannot be read.
std::vector<FunctionSlots> ReadSlots(std::string_view bytes);

} // namespace wendle::chunkslots
