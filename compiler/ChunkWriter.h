#pragma once

// Writes what the parser built in the chunk format: the header, and each function as a record
// (line defined, source, code, locals, constants), nested functions inside their parent's
// constants. Every integer is big-endian.

#include "compiler/FunctionState.h"

#include <string>
#include <string_view>

namespace wendle::compiler {

// ESC "Lua", version 0x32, and the number format: text, or 8-byte doubles in the machine's
// byte order followed by the test number.
std::string ChunkHeader(bool nativeNumbers);

// Appends the complete record of `function` to `out`, reserving its exact size first. The
// function's code and constant bytes are handed over as they are written, so that a large
// function is not held twice.
void AppendFunctionRecord(std::string& out, FunctionState& function, std::string_view source,
                          bool nativeNumbers);

// A number as the text format stores it: printf's "%.16g", whatever the locale.
std::string NumberText(double value);

} // namespace wendle::compiler
