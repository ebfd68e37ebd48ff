#pragma once

// One conversion of a batch, through the same steps as the window's Go button.

#include "app/wdl2lua/Plan.h"
#include "conversion/Progress.h"

#include <atomic>
#include <string>

namespace wendle {

using steps::LuaText;

// What every conversion of a batch shares.
struct BatchInputs {
    std::string toolFolder;    // where lua/luac32.exe lies
    bool listings = false;     // the inputs are listings: the lister is not needed
    std::string lister;        // the lister program to run; empty: chunks are read in-process
    std::string standardInput; // the bytes read from standard input, when "-" is an input
    bool keepBackups = true;   // an earlier output that differs is kept as NAME.lua~
    // Set when the batch is told to stop: no conversion writes anything after it.
    const std::atomic<bool>* stopped = nullptr;
};

// The Lua text of `conversion`'s input: the window's checks (paths, then the lister), the
// lister run into a temporary listing file of this conversion's own (removed as soon as it
// has been read), the check that a listing is one, and its conversion. With `listings` the
// input is itself the listing and the lister is not needed. An output folder that the
// conversion makes is not checked here. Failures are as the batch's line tells them (see
// BriefMessage).
// With a meter, it is told how far the conversion has come.
[[nodiscard]] LuaText MakeLua(const Conversion& conversion, const BatchInputs& inputs,
                              ProgressMeter* progress = nullptr);

// How one conversion into a file ended: its failure, if any, and where the earlier output is
// kept when it was replaced by different text (empty when none was kept).
struct Converted {
    Failure failure;
    std::string backup;
    // The output was written but does not compile back to the chunk's code: what to tell.
    Failure warning = std::nullopt;
};

// MakeLua, then the output folder made if the conversion makes it and it is missing (with the
// reason when it cannot be, or is no folder), then the text written safely to the
// conversion's output path (see ReplaceFile: a read-only output is refused, a link kept, a
// different earlier output kept as NAME.lua~ unless the batch keeps no backups). Nothing is
// written once the batch has been told to stop.
[[nodiscard]] Converted ConvertToFile(const Conversion& conversion, const BatchInputs& inputs,
                                      ProgressMeter* progress = nullptr);

} // namespace wendle
