#pragma once

#include "conversion/ChunkText.h"
#include "conversion/Listing.h"

namespace wendle {

// The text of one function of a chunk: the main function's statements, or a
// nested function from "function" to "end". Its nested functions are left as
// kFunction marks and registered in `chunk` for their own turn; `self` is how
// the parent refers to it (nothing for the main function).
std::string DecompileFunction(ChunkState& chunk, const ListedFunction& function,
                              ChildFunction* self);

// What a function names as globals, and the string keys that may start a
// record part: Lua 3.2 looks up a name there as a variable, in every
// enclosing function too.
std::vector<std::string> OuterNames(const ListedFunction& function);

} // namespace wendle
