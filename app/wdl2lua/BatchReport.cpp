/*
 * Implements the batch report. started, advanced, ended, cancelled and close each take lock_, so
 * conversions on several threads may call them in any order. Each event first erases the progress
 * line with clearProgress, writes its own text, then redraws the line through showProgress and
 * flushes, so no text lands in the middle of the line. ended records each outcome by index and,
 * through nextToTell_, releases failure lines in batch order. close erases the line for good and
 * may add the Summary line.
 */
#include "app/wdl2lua/BatchReport.h"

#include "app/wdl2lua/Messages.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace wendle {

namespace {

// Columns of the terminal on `stream`; a progress line longer than that would wrap, and the
// carriage return would then rewrite only its last row.
std::size_t TerminalWidth(std::FILE* stream) {
    // TIOCGWINSZ fills in the window size only for a terminal; for anything else, or a reported
    // width of 0, 80 columns are assumed.
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

} // namespace

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

std::string FitToColumns(std::string_view text, std::size_t columns, std::size_t& width) {
    width = 0;
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t next = end + 1;
        // The continuation bytes of a sequence go with its first byte.
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
            ++next;
        }
        // Checked after the next character is measured, so the loop stops only while a character
        // is still left: "ab" at 1 column gives "a" with width 1, and at 0 columns gives "" with
        // width 0.
        if (width == columns) {
            break;
        }
        ++width;
        end = next;
    }
    return std::string(text.substr(0, end));
}

BatchReport::BatchReport(std::FILE* out, std::vector<std::string> inputs, bool progress)
    : out_(out), inputs_(std::move(inputs)), progress_(progress), hasEnded_(inputs_.size(), false),
      failures_(inputs_.size()) {}

void BatchReport::ended(std::size_t index, const Failure& failure, const std::string& backup,
                        const Failure& warning) {
    const std::lock_guard guard(lock_);
    if (!backup.empty()) {
        backups_.push_back(backup);
    }
    hasEnded_[index] = true;
    // A failure takes the place of a warning, so one conversion gives at most one line.
    failures_[index] = failure ? failure : warning;
    ++endedCount_;
    if (failure) {
        ++failureCount_;
    } else if (warning) {
        ++warningCount_;
    }

    clearProgress();
    // If conversion 2 fails before 0 and 1 end, nextToTell_ stays at 0 and nothing is told; once
    // both end, the loop runs to 3 and tells conversion 2's line.
    for (; nextToTell_ < hasEnded_.size() && hasEnded_[nextToTell_]; ++nextToTell_) {
        if (const Failure& told = failures_[nextToTell_]) {
            write(FailureLine(inputs_[nextToTell_], *told) + '\n');
        }
    }
    showProgress(index);
    std::fflush(out_);
}

void BatchReport::cancelled(std::size_t index) {
    const std::lock_guard guard(lock_);
    // Marked as ended so the loop in ended passes over it with no line, but endedCount_ is left
    // alone, so Summary counts it as not converted.
    hasEnded_[index] = true;
}

void BatchReport::started(std::size_t index) {
    const std::lock_guard guard(lock_);
    if (progress_) {
        clearProgress();
        showProgress(index);
        std::fflush(out_);
    }
}

void BatchReport::advanced(std::size_t index, int percent) {
    const std::lock_guard guard(lock_);
    // Another conversion started since keeps the line: the latest one started shows.
    if (progress_ && index == shown_ && !hasEnded_[index]) {
        clearProgress();
        showProgress(index, percent);
        std::fflush(out_);
    }
}

void BatchReport::showProgress(std::size_t index, int percent) {
    if (progress_) {
        shown_ = index;
        std::string line = "[" + std::to_string(endedCount_) + "/" +
                           std::to_string(inputs_.size()) + "] " + steps::ShownPath(inputs_[index]);
        // The share stays in sight: a path too long for the row is cut before it.
        const std::string share = percent >= 0 ? " " + std::to_string(percent) + "%" : "";
        // ws_col is at least 1, so this cannot wrap below zero. With 80 columns and share " 40%",
        // 79 - 4 = 75 columns are left for "[n/N] PATH".
        const std::size_t columns = TerminalWidth(out_) - 1;
        line =
            FitToColumns(line, columns > share.size() ? columns - share.size() : 0, progressWidth_);
        write(line + share);
        // The share is ASCII, so its byte count is its width.
        progressWidth_ += share.size();
    }
}

void BatchReport::close(bool summary, bool stopped) {
    const std::lock_guard guard(lock_);
    clearProgress();
    if (summary) {
        const std::string line = Summary(stopped);
        if (!line.empty()) {
            write(line + '\n');
        }
    }
    std::fflush(out_);
}

std::string BatchReport::Summary(bool stopped) const {
    // Unchecked outputs were written, so they count as converted: 10 ended with 2 failed and 1
    // unchecked gives "8 converted, 2 failed, 1 unchecked".
    const std::size_t converted = endedCount_ - failureCount_;
    const std::size_t notConverted = inputs_.size() - endedCount_;
    if (inputs_.size() == 1 && !stopped) {
        if (backups_.empty()) {
            return {};
        }
        const std::string& backup = backups_.front();
        // The backup name without its last character, the "~", is the output that replaced it.
        return "wdl2lua: the earlier " + steps::ShownPath(backup.substr(0, backup.size() - 1)) +
               " is kept as " + steps::ShownPath(backup);
    }
    std::string line = "wdl2lua: ";
    if (stopped) {
        line += "stopped: " + std::to_string(converted) + " of " + std::to_string(inputs_.size()) +
                " converted, ";
    } else {
        line += std::to_string(converted) + " converted, ";
    }
    line += std::to_string(failureCount_) + " failed";
    if (warningCount_ > 0) {
        line += ", " + std::to_string(warningCount_) + " unchecked";
    }
    if (stopped) {
        line += ", " + std::to_string(notConverted) + " not converted";
    }
    if (backups_.size() == 1) {
        line += ", 1 earlier output kept as NAME.lua~";
    } else if (backups_.size() > 1) {
        line += ", " + std::to_string(backups_.size()) + " earlier outputs kept as NAME.lua~";
    }
    return line;
}

void BatchReport::clearProgress() {
    if (progressWidth_ > 0) {
        // Spaces over the whole old line, then a return, so the next text starts at the first
        // column.
        write('\r' + std::string(progressWidth_, ' ') + '\r');
        progressWidth_ = 0;
    }
}

void BatchReport::write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out_);
}

} // namespace wendle
