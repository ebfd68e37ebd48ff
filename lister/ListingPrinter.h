#pragma once

#include "lister/Chunk.h"
#include "lister/ListingOutput.h"

#include <string>

namespace wendle {

// Prints the listing of a chunk that ChunkReader has read (and so checked): an empty line and
// a header per function, its locals line, one line per instruction, then the functions it
// refers to, in the order the code refers to them.
void printChunk(const Chunk& chunk, ListingOutput& out);

// A number constant as the listing prints it.
void appendNumberConstant(std::string& out, const Constant& c);

} // namespace wendle
