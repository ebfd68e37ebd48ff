#include "app/wdl2lua/Batch.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
#include <system_error>
#include <thread>

namespace wendle {

namespace {

bool Stopped(const BatchInputs& inputs) {
    if (inputs.stopped == nullptr) {
        return false;
    }
    // A signal not yet taken by the watcher counts already: a Ctrl-C reaches the listers at
    // the same moment, and a lister that it ended is no failure to tell.
    sigset_t pending;
    if (sigpending(&pending) == 0 &&
        (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1)) {
        return true;
    }
    return inputs.stopped->load();
}

} // namespace

void RunBatch(const std::vector<Conversion>& plan, const BatchOptions& options,
              const BatchInputs& inputs, BatchReport& report) {
    std::atomic<std::size_t> next = 0;
    auto convertUntilDone = [&] {
        for (std::size_t index; !Stopped(inputs) && (index = next++) < plan.size();) {
            report.started(index);
            // A long conversion's share shows on the progress line, where there is one.
            std::optional<ProgressMeter> meter;
            if (report.showsProgress()) {
                meter.emplace([&report, index](int percent) { report.advanced(index, percent); });
            }
            const Converted converted =
                ConvertToFile(plan[index], inputs, meter ? &*meter : nullptr);
            // A conversion that ends after the stop failed because of it, if at all.
            if (Stopped(inputs)) {
                report.cancelled(index);
            } else {
                report.ended(index, converted.failure, converted.backup, converted.warning);
            }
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
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        return "cannot write standard output: " + steps::SystemReason(errno);
    }
    return std::nullopt;
}

} // namespace

bool ReadAll(std::FILE* in, std::string& bytes) {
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
    report.ended(0, failure, {}, failure ? std::nullopt : lua.warning);
    report.close(false);
    return failure ? kSomeFailed : lua.warning ? kUnchecked : kAllConverted;
}

} // namespace

int ConvertAll(const BatchOptions& options, const BatchInputs& inputs, std::FILE* out,
               std::FILE* err) {
    if (options.toStdout && options.paths.front() != kStandardInput &&
        IsFolder(options.paths.front())) {
        std::fputs("wdl2lua: --stdout takes one input file, not a folder\n", err);
        return kUsageError;
    }
    const std::vector<Conversion> plan = PlanConversions(options);
    if (options.toStdout) {
        return ToStdout(plan.front(), inputs, out, err);
    }

    std::vector<std::string> names;
    names.reserve(plan.size());
    for (const Conversion& conversion : plan) {
        names.push_back(conversion.input);
    }
    BatchReport report(err, std::move(names), !options.quiet && IsTerminal(err));
    RunBatch(plan, options, inputs, report);
    report.close(!options.quiet, Stopped(inputs));
    return report.failures() > 0 ? kSomeFailed : report.warnings() > 0 ? kUnchecked : kAllConverted;
}

} // namespace wendle
