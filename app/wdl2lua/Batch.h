#pragma once

// A batch: the conversions that a command line asks for, run side by side.

#include "app/wdl2lua/BatchReport.h"
#include "app/wdl2lua/Convert.h"
#include "app/wdl2lua/Plan.h"

#include <cstdio>

namespace wendle {

// Exit statuses: every file converted, some file failed, the command line was unusable, every
// file converted but some output does not compile back to its chunk's code; a batch stopped by
// a signal exits with 128 + the signal's number.
enum ExitStatus : int { kAllConverted = 0, kSomeFailed = 1, kUsageError = 2, kUnchecked = 3 };

// Converts `plan` into files, `options.jobs` at a time (fewer when the system gives fewer
// threads); every conversion is told to `report` as it ends. Once `inputs.stopped` is set no
// conversion starts, and those that end are not told.
void RunBatch(const std::vector<Conversion>& plan, const BatchOptions& options,
              const BatchInputs& inputs, BatchReport& report);

// The whole program after its command line and standard input (when "-" is an input) are
// read: plans, and converts into files, or into `out` with --stdout. Failures go to `err`.
int ConvertAll(const BatchOptions& options, const BatchInputs& inputs, std::FILE* out,
               std::FILE* err);

// All of `in`, appended to `bytes`; false when reading failed.
bool ReadAll(std::FILE* in, std::string& bytes);

} // namespace wendle
