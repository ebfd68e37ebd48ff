#pragma once

// The first line of a decompiled source that records where its chunk came from, so that
// compiling the source again gives the same bytes under the same name:
//
//     --$source "@sort.lua" from "x.lvl" -d -n
//
// the source name the chunk stores (the first chunk's, for a file of several), the name of
// the chunk file it was read from (left out for a chunk read from standard input), and the
// compiler's options the chunk was made with: -d for debug information that no $debug in the
// text switches on, -n for numbers stored as native doubles (each left out when not). To any Lua
// compiler it is a comment. Our compiler reads it as a line of its own: the chunk gets the
// recorded source name and the recorded options (besides the command line's), and its lines are
// counted from the line after it, so the source keeps the line numbers the chunk records. Each name
// is written between double quotes with every byte outside printable ASCII, and `"` and `\`, as a
// decimal escape `\DDD` (`\"` and `\\` for those two), so that a name of any bytes stays on one
// line and reads back exactly.

#include <optional>
#include <string>
#include <string_view>

namespace wendle {

struct SourceHeader {
    std::string sourceName;              // "@sort.lua"
    std::optional<std::string> fileName; // "x.lvl": a file name, no folder
    bool debug = false;                  // -d
    bool nativeNumbers = false;          // -n
    std::size_t length = 0;              // the bytes of the line, its line end included
};

// The line for `sourceName`, `fileName` and the options, without a line end.
std::string SourceHeaderLine(std::string_view sourceName,
                             std::optional<std::string_view> fileName = std::nullopt,
                             bool debug = false, bool nativeNumbers = false);

// The header `source` starts with; none when its first line does not start with "--$source".
// A first line that does but is not one as SourceHeaderLine writes it, or whose file name is no
// file name of its own (a folder in it, "." or ".."), is refused: throws CompileError naming
// line 1 of `sourceName`.
std::optional<SourceHeader> ReadSourceHeader(std::string_view source, std::string_view sourceName);

} // namespace wendle
