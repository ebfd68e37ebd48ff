#include "app/wdl2lua/BatchReport.h"

#include "app/wdl2lua/Messages.h"
#include "frontend/NativePath.h"

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace wendle {

namespace {

// Columns of the terminal on `stream`; a progress line longer than that would wrap, and the
// carriage return would then rewrite only its last row.
qsizetype TerminalWidth(std::FILE* stream) {
#ifdef Q_OS_WIN
    CONSOLE_SCREEN_BUFFER_INFO info;
    const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (GetConsoleScreenBufferInfo(console, &info)) {
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
#else
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
#endif
    return 80;
}

} // namespace

bool IsTerminal(std::FILE* stream) {
#ifdef Q_OS_WIN
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

BatchReport::BatchReport(std::FILE* out, QStringList inputs, bool progress)
    : out_(out), inputs_(std::move(inputs)), progress_(progress),
      hasEnded_(static_cast<std::size_t>(inputs_.size()), false),
      failures_(static_cast<std::size_t>(inputs_.size())) {}

void BatchReport::ended(std::size_t index, const Failure& failure, const Failure& warning) {
    const std::lock_guard guard(lock_);
    hasEnded_[index] = true;
    failures_[index] = failure ? failure : warning;
    ++endedCount_;
    if (failure) {
        ++failureCount_;
    } else if (warning) {
        ++warningCount_;
    }

    clearProgress();
    for (; nextToTell_ < hasEnded_.size() && hasEnded_[nextToTell_]; ++nextToTell_) {
        if (const Failure& told = failures_[nextToTell_]) {
            write(FailureLine(inputs_[static_cast<qsizetype>(nextToTell_)], *told) + u'\n');
        }
    }
    if (progress_) {
        QString line = QStringLiteral("[%1/%2] %3")
                           .arg(endedCount_)
                           .arg(inputs_.size())
                           .arg(ShownPath(inputs_[static_cast<qsizetype>(index)]));
        line.truncate(TerminalWidth(out_) - 1);
        progressWidth_ = line.size();
        write(line);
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
        write(u'\r' + QString(progressWidth_, u' ') + u'\r');
        progressWidth_ = 0;
    }
}

void BatchReport::write(const QString& text) {
    const QByteArray bytes = MessageBytes(text);
    std::fwrite(bytes.data(), 1, static_cast<std::size_t>(bytes.size()), out_);
}

} // namespace wendle
