#include "app/wdl2lua/Batch.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#endif

namespace wendle {

namespace {

bool Stopped(const BatchInputs& inputs) {
    if (inputs.stopped == nullptr) {
        return false;
    }
#ifndef Q_OS_WIN
    // A signal not yet taken by the watcher counts already: a Ctrl-C reaches the listers at
    // the same moment, and a lister that it ended is no failure to tell.
    sigset_t pending;
    if (sigpending(&pending) == 0 &&
        (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1)) {
        return true;
    }
#endif
    return inputs.stopped->load();
}

} // namespace

void RunBatch(const std::vector<Conversion>& plan, const BatchOptions& options,
              const BatchInputs& inputs, BatchReport& report) {
    std::atomic<std::size_t> next = 0;
    auto convertUntilDone = [&] {
        for (std::size_t index; !Stopped(inputs) && (index = next++) < plan.size();) {
            Failure warning;
            Failure failure = ConvertToFile(plan[index], inputs, &warning);
            // A conversion that ends after the stop failed because of it, if at all.
            report.ended(index, Stopped(inputs) ? std::nullopt : failure, warning);
        }
    };
    const std::size_t workers = std::min(plan.size(), static_cast<std::size_t>(options.jobs));
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t i = 1; i < workers; ++i) {
        try {
            threads.emplace_back(convertUntilDone);
        } catch (const std::system_error&) {
            break; // the system gives no more threads: those there are share the work
        }
    }
    convertUntilDone();
}

namespace {

Failure WriteAll(std::FILE* out, std::string_view text) {
#ifdef Q_OS_WIN
    _setmode(_fileno(out), _O_BINARY); // the text's CR LF must come out unchanged
#endif
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        return QStringLiteral("cannot write standard output: ") +
               QString::fromLocal8Bit(std::strerror(errno));
    }
    return std::nullopt;
}

} // namespace

bool ReadAll(std::FILE* in, std::string& bytes) {
#ifdef Q_OS_WIN
    _setmode(_fileno(in), _O_BINARY);
#endif
    char block[64 * 1024];
    std::size_t count = 0;
    while ((count = std::fread(block, 1, sizeof block, in)) > 0) {
        bytes.append(block, count);
    }
    return std::ferror(in) == 0;
}

namespace {

int ToStdout(const Conversion& conversion, const BatchInputs& inputs, std::FILE* out,
             std::FILE* err) {
    const LuaText lua = MakeLua(conversion, inputs);
    if (Stopped(inputs)) {
        return kSomeFailed; // the caller exits with the signal's status
    }
    const Failure failure = lua.failure ? lua.failure : WriteAll(out, lua.text);
    BatchReport report(err, {conversion.input}, false);
    report.ended(0, failure, failure ? std::nullopt : lua.warning);
    return failure ? kSomeFailed : lua.warning ? kUnchecked : kAllConverted;
}

} // namespace

int ConvertAll(const BatchOptions& options, const BatchInputs& inputs, std::FILE* out,
               std::FILE* err) {
    if (options.toStdout && options.paths.constFirst() != kStandardInput &&
        IsFolder(options.paths.constFirst())) {
        std::fputs("wdl2lua: --stdout takes one input file, not a folder\n", err);
        return kUsageError;
    }
    const std::vector<Conversion> plan = PlanConversions(options);
    if (options.toStdout) {
        return ToStdout(plan.front(), inputs, out, err);
    }

    QStringList names;
    for (const Conversion& conversion : plan) {
        names << conversion.input;
    }
    BatchReport report(err, names, plan.size() > 1 && IsTerminal(err));
    RunBatch(plan, options, inputs, report);
    report.close();
    return report.failures() > 0 ? kSomeFailed : report.warnings() > 0 ? kUnchecked : kAllConverted;
}

} // namespace wendle
