#pragma once

// A batch: the conversions that a command line asks for, run side by side.

#include "app/wdl2lua/BatchReport.h"
#include "app/wdl2lua/Plan.h"

#include <cstdio>

namespace wendle {

// Exit statuses: every file converted, some file failed, the command line was unusable.
enum ExitStatus : int { kAllConverted = 0, kSomeFailed = 1, kUsageError = 2 };

// Converts `plan` into files, `options.jobs` at a time, with the lister of `toolFolder`;
// every conversion is told to `report` as it ends.
void RunBatch(const std::vector<Conversion>& plan, const BatchOptions& options,
              const QString& toolFolder, BatchReport& report);

// The whole program after its command line is read: plans, and converts into files, or into
// `out` with --stdout. Failures go to `err`.
ExitStatus ConvertAll(const BatchOptions& options, const QString& toolFolder, std::FILE* out,
                      std::FILE* err);

} // namespace wendle
