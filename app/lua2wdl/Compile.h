#pragma once

// lua2wdl's run: reads every source, compiles them into consecutive chunks, and only when all
// of them compiled writes the output, through a temporary file renamed into place.

#include "app/lua2wdl/CommandLine.h"

#include <cstdio>

namespace wendle {

inline constexpr int kLua2wdlSuccess = 0;
inline constexpr int kLua2wdlFailure = 1;
inline constexpr int kLua2wdlUsageError = 2;

// Returns the exit status; every failure is one line "lua2wdl: ..." on `err`. `in` and `out`
// stand for "-".
int CompileSources(const Lua2wdlOptions& options, std::FILE* in, std::FILE* out, std::FILE* err);

} // namespace wendle
