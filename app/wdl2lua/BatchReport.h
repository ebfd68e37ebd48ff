#pragma once

// What a batch tells on standard error while it runs: one line per failure, and on a
// terminal a progress line that is rewritten in place.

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

    // Conversion `index` ended; `failure` is its message, if it failed. Failure lines come
    // out in batch order, whatever order the conversions end in: a failure waits until every
    // conversion before it has ended. Safe to call from several threads.
    void ended(std::size_t index, const Failure& failure);

    // Takes the progress line away once the batch has ended.
    void close();

    std::size_t failures() const { return failureCount_; }

private:
    void clearProgress();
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
    std::size_t progressWidth_ = 0; // columns of the progress line now showing
};

// Whether `stream` is a terminal, where a line can be rewritten in place.
bool IsTerminal(std::FILE* stream);

// `text` cut to at most `columns` characters, counting a UTF-8 sequence as one and never
// cutting one in two; `width` receives the characters kept.
std::string FitToColumns(std::string_view text, std::size_t columns, std::size_t& width);

} // namespace wendle
