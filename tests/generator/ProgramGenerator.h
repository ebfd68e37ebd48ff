#pragma once

// Random Lua 3.2 programs for the decompiler's round trip: the same seed always gives the same
// program, on every machine (the generator draws from its own random sequence, never from the
// standard library's distributions). The programs cover the whole language: every expression in
// every place, and/or/not among comparisons and parentheses, closures several levels deep that
// read locals and globals as %name, one name as a local here and a global there, multiple
// assignment with calls, methods on call results, varargs, empty blocks, long elseif chains, long
// strings, every escape, numbers near a double's limits, and $debug/$nodebug lines. They respect
// the compiler's scope rules (no local of an outer function read by name, %name only of the
// enclosing function's locals or of globals) and stay well inside its limits, so our compiler
// accepts nearly all of them.

#include <cstdint>
#include <string>

namespace wendle::gen {

struct ProgramShape {
    // How many statements the program holds, roughly; 0 picks a size from the seed: mostly a
    // handful, sometimes hundreds, now and then thousands.
    int statements = 0;
};

std::string GenerateProgram(std::uint64_t seed, const ProgramShape& shape = {});

} // namespace wendle::gen
