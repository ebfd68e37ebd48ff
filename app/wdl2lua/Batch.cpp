#include "app/wdl2lua/Batch.h"

#include "app/wdl2lua/Convert.h"

#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace wendle {

void RunBatch(const std::vector<Conversion>& plan, const BatchOptions& options,
              const QString& toolFolder, BatchReport& report) {
    std::atomic<std::size_t> next = 0;
    auto convertUntilDone = [&] {
        for (std::size_t index; (index = next++) < plan.size();) {
            report.ended(index, ConvertToFile(plan[index], toolFolder, options.listings));
        }
    };
    const std::size_t workers = std::min(plan.size(), static_cast<std::size_t>(options.jobs));
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < workers; ++i) {
        threads.emplace_back(convertUntilDone);
    }
    convertUntilDone();
}

namespace {

Failure WriteAll(std::FILE* out, std::string_view text) {
#ifdef Q_OS_WIN
    _setmode(_fileno(out), _O_BINARY); // the text's CR LF must come out unchanged
#endif
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        return QStringLiteral("Error: cannot write standard output: ") +
               QString::fromLocal8Bit(std::strerror(errno));
    }
    return std::nullopt;
}

ExitStatus ToStdout(const Conversion& conversion, const BatchOptions& options,
                    const QString& toolFolder, std::FILE* out, std::FILE* err) {
    const LuaText lua = MakeLua(conversion, toolFolder, options.listings);
    Failure failure = lua.failure ? lua.failure : WriteAll(out, lua.text);
    BatchReport report(err, {conversion.input}, false);
    report.ended(0, failure);
    return failure ? kSomeFailed : kAllConverted;
}

} // namespace

ExitStatus ConvertAll(const BatchOptions& options, const QString& toolFolder, std::FILE* out,
                      std::FILE* err) {
    if (options.toStdout && QFileInfo(options.paths.constFirst()).isDir()) {
        std::fputs("wdl2lua: --stdout takes one input file, not a folder\n", err);
        return kUsageError;
    }
    const std::vector<Conversion> plan = PlanConversions(options);
    if (options.toStdout) {
        return ToStdout(plan.front(), options, toolFolder, out, err);
    }

    QStringList inputs;
    for (const Conversion& conversion : plan) {
        inputs << conversion.input;
    }
    BatchReport report(err, inputs, plan.size() > 1 && IsTerminal(err));
    RunBatch(plan, options, toolFolder, report);
    report.close();
    return report.failures() == 0 ? kAllConverted : kSomeFailed;
}

} // namespace wendle
