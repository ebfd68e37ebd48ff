#pragma once

// Which files a batch converts and where each one's Lua text goes.

#include "app/wdl2lua/CommandLine.h"
#include "steps/ConversionSteps.h"

#include <vector>

namespace wendle {

using steps::Failure;

// The PATH that stands for standard input.
inline const std::string kStandardInput = "-";

struct Conversion {
    std::string input;        // as typed, or as found in a folder given on the command line
    std::string outputFolder; // -o DIR, or the input's own folder
    std::string outputPath;   // empty when the text goes to standard output
    Failure failure;          // known before converting, as the line tells it: nothing is run
    // The output folder is the one -o names, which is made when missing, but only once an
    // output is about to be written into it.
    bool makesOutputFolder = false;
};

// The conversions asked for, in command-line order; a folder's files follow in the order of
// their paths. A PATH that is no folder is one conversion, existing or not, so that the
// conversion's own checks report it. A file reached twice is converted once. With -o DIR the
// files found below a folder keep their subfolder below DIR. A folder without any file to
// convert, a folder or entry of the walk that cannot be read, and a second input whose output
// would replace the first's, fail. "-" is standard input, whose output is named "stdin.lua".
std::vector<Conversion> PlanConversions(const BatchOptions& options);

// Whether `path` names a folder (links followed).
bool IsFolder(const std::string& path);

} // namespace wendle
