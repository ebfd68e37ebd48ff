#pragma once

// A repair of a decompiled chunk whose source compiles to other bytes: the decompiler's
// decisions with a choice are taken another way, one at a time, where the bytes first part,
// for as long as the place where they part moves on. Standard library only.

#include "conversion/Decompiler.h"

#include <optional>
#include <string>
#include <string_view>

namespace wendle {

// The source of `chunk` (`name` naming it as the lister is handed it) decompiled with other
// decisions, that compiles (with -d when `debug`, under `sourceName`) to the very bytes of
// the chunk; none when the search finds none within its bounds. `text` is the decompiler's
// own source of the chunk (another text is not searched from) and `compiled` what it compiles
// to: where that first parts from the chunk. `tries`: how many decompilations it may cost for
// a small chunk, beyond the one that records the decisions; a large chunk's are fewer. With
// `made`, the decisions `text`'s own decompilation recorded: none is made to learn them.
std::optional<std::string> SearchChoices(std::string_view chunk, const std::string& name,
                                         std::string_view text, const std::string& sourceName,
                                         bool debug, std::string_view compiled, int tries,
                                         const DecompileChoices* made = nullptr);

} // namespace wendle
