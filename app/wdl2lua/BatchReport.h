#pragma once

// What a batch tells on standard error while it runs: one line per failure, and on a
// terminal a progress line that is rewritten in place.

#include "frontend/ConversionSteps.h"

#include <QStringList>
#include <cstdio>
#include <mutex>
#include <vector>

namespace wendle {

class BatchReport {
public:
    // `inputs` in batch order. `progress`: show "[DONE/TOTAL] PATH" as conversions end.
    BatchReport(std::FILE* out, QStringList inputs, bool progress);

    // Conversion `index` ended; `failure` is its message, if it failed. Failure lines come
    // out in batch order, whatever order the conversions end in: a failure waits until every
    // conversion before it has ended. Safe to call from several threads. A `warning` (of an
    // output written that does not compile back to its chunk's code) is told the same way.
    void ended(std::size_t index, const Failure& failure, const Failure& warning = std::nullopt);

    // Takes the progress line away once the batch has ended.
    void close();

    std::size_t failures() const { return failureCount_; }
    std::size_t warnings() const { return warningCount_; }

private:
    void clearProgress();
    void write(const QString& text);

    std::mutex lock_;
    std::FILE* out_;
    const QStringList inputs_;
    const bool progress_;
    std::vector<bool> hasEnded_;
    std::vector<Failure> failures_;
    std::size_t nextToTell_ = 0; // the first conversion whose failure is not told yet
    std::size_t endedCount_ = 0;
    std::size_t failureCount_ = 0;
    std::size_t warningCount_ = 0;
    qsizetype progressWidth_ = 0; // characters of the progress line now showing
};

// Whether `stream` is a terminal, where a line can be rewritten in place.
bool IsTerminal(std::FILE* stream);

} // namespace wendle
