#pragma once

// What a batch tells on standard error while it runs: one line per failure, on a terminal a
// progress line that is rewritten in place, and at its end one line that sums it up.

#include "steps/ConversionSteps.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace wendle {

using steps::Failure;

class BatchReport {
public:
    // `inputs` in batch order. `progress`: show "[DONE/TOTAL] PATH" as conversions end.
    BatchReport(std::FILE* out, std::vector<std::string> inputs, bool progress);

    // Conversion `index` starts: the progress line names it, so that a long one shows.
    void started(std::size_t index);

    // Conversion `index` has come `percent` of its way: while the progress line names it, it
    // ends with that share ("[0/1] maps/level3.wdl 40%"). Safe to call from several threads.
    void advanced(std::size_t index, int percent);

    // Whether the progress line shows: only then is a conversion's share worth measuring.
    bool showsProgress() const { return progress_; }

    // Conversion `index` ended; `failure` is its message, if it failed; `backup` is where
    // the earlier output it replaced is kept, if it was. Failure lines come out in batch
    // order, whatever order the conversions end in: a failure waits until every conversion
    // before it has ended. Safe to call from several threads.
    // A `warning` (an output written that does not compile back to its chunk's code) is told
    // the same way as a failure, and counted apart.
    void ended(std::size_t index, const Failure& failure, const std::string& backup = {},
               const Failure& warning = std::nullopt);

    // Conversion `index` was cut short by a stop: neither converted nor failed.
    void cancelled(std::size_t index);

    // Takes the progress line away once the batch has ended, and with `summary` tells in
    // one line how it went (see Summary); `stopped`: the batch was stopped by a signal.
    void close(bool summary, bool stopped = false);

    std::size_t failures() const { return failureCount_; }
    std::size_t warnings() const { return warningCount_; }

    // The closing line, "wdl2lua: 398 converted, 2 failed", with ", 3 earlier outputs kept
    // as NAME.lua~" when some were, and for a batch stopped by a signal "wdl2lua: stopped:
    // 120 of 400 converted, 0 failed, ..."; a single conversion that kept a backup tells
    // only that: "wdl2lua: the earlier out/a.wdl.lua is kept as out/a.wdl.lua~".
    std::string Summary(bool stopped) const;

private:
    void clearProgress();
    void showProgress(std::size_t index, int percent = -1);
    void write(std::string_view text);

    std::mutex lock_;
    std::FILE* out_;
    const std::vector<std::string> inputs_;
    const bool progress_;
    std::vector<bool> hasEnded_;
    std::vector<Failure> failures_;
    std::size_t nextToTell_ = 0; // the first conversion whose failure is not told yet
    std::size_t endedCount_ = 0;
    std::size_t failureCount_ = 0;
    std::size_t warningCount_ = 0;
    std::vector<std::string> backups_;
    std::size_t progressWidth_ = 0; // columns of the progress line now showing
    std::size_t shown_ = 0;         // the conversion the progress line names
};

// Whether `stream` is a terminal, where a line can be rewritten in place.
bool IsTerminal(std::FILE* stream);

// `text` cut to at most `columns` characters, counting a UTF-8 sequence as one and never
// cutting one in two; `width` receives the characters kept.
std::string FitToColumns(std::string_view text, std::size_t columns, std::size_t& width);

} // namespace wendle
