#include "app/wdl2lua/BatchReport.h"

#include "app/wdl2lua/Messages.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace wendle {

namespace {

// Columns of the terminal on `stream`; a progress line longer than that would wrap, and the
// carriage return would then rewrite only its last row.
std::size_t TerminalWidth(std::FILE* stream) {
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

void BatchReport::ended(std::size_t index, const Failure& failure) {
    const std::lock_guard guard(lock_);
    hasEnded_[index] = true;
    failures_[index] = failure;
    ++endedCount_;
    if (failure) {
        ++failureCount_;
    }

    clearProgress();
    for (; nextToTell_ < hasEnded_.size() && hasEnded_[nextToTell_]; ++nextToTell_) {
        if (const Failure& told = failures_[nextToTell_]) {
            write(FailureLine(inputs_[nextToTell_], *told) + '\n');
        }
    }
    if (progress_) {
        const std::string line = "[" + std::to_string(endedCount_) + "/" +
                                 std::to_string(inputs_.size()) + "] " +
                                 steps::ShownPath(inputs_[index]);
        write(FitToColumns(line, TerminalWidth(out_) - 1, progressWidth_));
    }
    std::fflush(out_);
}

void BatchReport::close() {
    const std::lock_guard guard(lock_);
    clearProgress();
    std::fflush(out_);
}

void BatchReport::clearProgress() {
    if (progressWidth_ > 0) {
        write('\r' + std::string(progressWidth_, ' ') + '\r');
        progressWidth_ = 0;
    }
}

void BatchReport::write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out_);
}

} // namespace wendle
