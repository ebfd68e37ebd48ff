#pragma once

// The constant tables of a chunk file as the lister library reads them, in types of the
// standard library alone: the lister's and the conversion's types share names, so no file
// sees both. Used by ChunkConstants.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendle::chunkslots {

struct Slot {
    enum class Kind : std::uint8_t { Other, String, Function };
    std::string_view text;      // a string's bytes, pointing into the chunk
    std::uint32_t function = 0; // a function's index in the result
    Kind kind = Kind::Other;
};

struct FunctionSlots {
    std::string address; // as the lister's listing names the function
    std::vector<Slot> slots;
    std::vector<std::uint32_t> parameterLines; // see ConstantTable::parameterLines
    std::vector<std::uint32_t> localLines;     // see ConstantTable::localLines
    std::vector<std::string_view> variables;   // see ConstantTable::variables
    std::string_view code;                     // the function's code, pointing into the chunk
};

// Every function of the chunks in `bytes`, one chunk after the other, up to the first chunk
// that cannot be read. A function constant gives the index of its function in the result.
std::vector<FunctionSlots> ReadSlots(std::string_view bytes);

// The source name the first chunk in `bytes` stores for its main function ("@sort.lua"), read
// from the chunk's first bytes alone; none when they are no chunk's start or store none.
std::optional<std::string> FirstSourceName(std::string_view bytes);

} // namespace wendle::chunkslots
