// Compiles generated Lua 3.2 sources of about 10 MB and 100 MB (long tables and many
// functions, as large data scripts are) and prints:
//  - the speed in MB of source per second of processor time for each;
//  - the ratio of the two times (aim: at most 12 for ten times the source);
//  - the peak of heap memory while compiling, source included (aim: at most 4 x the source);
//  - lua2wdl as a process: on a 12.5 MB source (time and peak memory, against the Lua 3.2
//    compiler's 0.43 s and 52 MB on such a source: aims 0.5 of its time, no more memory), and
//    on a 5-line source 100 times, into the same output and into a new one each run (ms a run,
//    against its 12 ms: aim at most 1.5 times that).
// Heap use is counted by this program's own operator new and delete.
//
//     compiler_bench [FOLDER]   (FOLDER: where lua2wdl's inputs and outputs go; the system's
//                                temporary folder)

#include "compiler/Compiler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void Count(std::size_t size) {
    const std::size_t live = gLive.fetch_add(size) + size;
    std::size_t peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
}

constexpr double kMB = 1024.0 * 1024.0;

// One function and one table per step, each naming globals of its own, so that the constant
// tables and the remembered string slots grow with the source.
std::string GenerateSource(std::size_t targetBytes) {
    std::string source;
    source.reserve(targetBytes + 4096);
    for (std::size_t n = 0; source.size() < targetBytes; ++n) {
        const std::string id = std::to_string(n);
        source += "function step" + id + "(a, b, c)\n";
        source += "  local total = a * 2 + b - c / 4\n";
        source += "  if total > " + id + " then\n    return total, \"big" + id + "\"\n";
        source += "  elseif total < 0 and b then\n    total = -total\n  end\n";
        source += "  while total > 100 do total = total - 100.5 end\n";
        source += "  return { a, b, c; sum = total, name = \"step" + id + "\" }\n";
        source += "end\n";
        source += "data" + id + " = {\n";
        for (int i = 0; i < 60; ++i) {
            source += "  " + std::to_string(i * 7) + ", " + std::to_string(i) + ".25, \"item" +
                      std::to_string(i) + "\",\n";
        }
        source += "  {x = " + id + ", y = -" + id + ", tag = \"t" + id + "\"};\n";
        source += "  kind = \"level\", weight = 1.5, next = step" + id + "\n}\n";
    }
    return source;
}

struct Figures {
    double seconds;    // wall-clock
    double cpuSeconds; // this process's processor time: what other load on the machine
                       // changes least
    double peakBytes;
};

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Figures CompileOnce(const std::string& source) {
    gPeak = gLive.load();
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const std::string chunk = wendle::CompileChunk(source, "@bench.lua", {});
    const auto stop = std::chrono::steady_clock::now();
    const double cpuStop = CpuSeconds();
    if (chunk.size() < 6) {
        std::fprintf(stderr, "compiler bench: no chunk\n");
        std::exit(1);
    }
    return {std::chrono::duration<double>(stop - start).count(), cpuStop - cpuStart,
            static_cast<double>(gPeak.load())};
}

Figures Measure(std::size_t bytes) {
    const std::string source = GenerateSource(bytes);
    Figures best = CompileOnce(source);
    for (int run = 1; run < 3; ++run) {
        const Figures again = CompileOnce(source);
        best.seconds = std::min(best.seconds, again.seconds);
        best.cpuSeconds = std::min(best.cpuSeconds, again.cpuSeconds);
    }
    const double size = static_cast<double>(source.size());
    std::printf("%6.1f MB source: %7.3f s (%7.3f s of processor), %6.1f MB/s, peak heap %7.1f "
                "MB = %.2f x the source\n",
                size / kMB, best.seconds, best.cpuSeconds, size / kMB / best.cpuSeconds,
                best.peakBytes / kMB, best.peakBytes / size);
    return best;
}

// One run of lua2wdl with `arguments`: wall-clock and processor seconds, peak memory in MB;
// exits on a failed run.
struct ProcessFigures {
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMB = 0;
};

ProcessFigures RunLua2wdl(const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(LUA2WDL)};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, LUA2WDL, nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "compiler bench: cannot run %s\n", LUA2WDL);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "compiler bench: lua2wdl failed\n");
        std::exit(1);
    }
    const auto secondsOf = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds, secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime),
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void MeasureProcesses(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const fs::path large = folder / "large.lua";
    const fs::path tiny = folder / "tiny.lua";
    std::size_t sourceSize = 0;
    {
        // Freed before lua2wdl runs (see main).
        const std::string source = GenerateSource(12'500'000);
        sourceSize = source.size();
        WriteFile(large, source);
    }
    WriteFile(tiny, "a = 1\nb = {2, 3}\nfunction f(x) return x * a end\n"
                    "if b then c = f(4) end\nd = \"five\"\n");
    ProcessFigures best{1e30, 1e30, 0};
    for (int run = 0; run < 3; ++run) {
        // A new output each time: an output that holds the bytes already is only touched.
        const fs::path out = folder / ("large" + std::to_string(run) + ".wdl");
        const ProcessFigures f = RunLua2wdl({"-o", out.string(), large.string()});
        fs::remove(out);
        best = {std::min(best.seconds, f.seconds), std::min(best.cpuSeconds, f.cpuSeconds),
                std::max(best.peakMB, f.peakMB)};
    }
    std::printf("lua2wdl, %.1f MB source: %.3f s (%.3f s of processor), peak %.1f MB = %.2f x "
                "the source (aims: at most 0.22 s and 52 MB)\n",
                static_cast<double>(sourceSize) / 1e6, best.seconds, best.cpuSeconds, best.peakMB,
                best.peakMB * 1e6 / static_cast<double>(sourceSize));
    constexpr int kRuns = 100;
    const auto tinyRuns = [&](const char* what, bool newOutput) {
        ProcessFigures total;
        for (int run = 0; run < kRuns; ++run) {
            const fs::path out =
                folder / (newOutput ? "tiny" + std::to_string(run) + ".wdl" : "tiny.wdl");
            const ProcessFigures f = RunLua2wdl({"-o", out.string(), tiny.string()});
            total.seconds += f.seconds;
            total.cpuSeconds += f.cpuSeconds;
        }
        std::printf("lua2wdl on a 5-line source, %d runs, %s: %.1f ms a run (%.1f ms of "
                    "processor; aim: at most 18 ms)\n",
                    kRuns, what, total.seconds * 1000 / kRuns, total.cpuSeconds * 1000 / kRuns);
    };
    tinyRuns("into the same output", false);
    tinyRuns("into a new output each", true);
}

} // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size + sizeof(std::max_align_t));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(block) = size;
    Count(size);
    return static_cast<char*>(block) + sizeof(std::max_align_t);
}

void operator delete(void* pointer) noexcept {
    if (pointer != nullptr) {
        void* block = static_cast<char*>(pointer) - sizeof(std::max_align_t);
        gLive -= *static_cast<std::size_t*>(block);
        std::free(block);
    }
}

void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // lua2wdl's runs first, from a process of their own forked while this one is small: a
    // process started from another counts that one's memory in its peak until it has started,
    // and this one's heap stays as fresh for the figures below as when they ran alone.
    const fs::path folder = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) /
                            ("compiler-bench-" + std::to_string(::getpid()));
    std::fflush(stdout);
    const pid_t helper = ::fork();
    if (helper == 0) {
        fs::create_directories(folder);
        MeasureProcesses(folder);
        fs::remove_all(folder);
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(helper, &status, 0);
    if (helper < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return 1;
    }
    const Figures small = Measure(10u * 1024 * 1024);
    const Figures large = Measure(100u * 1024 * 1024);
    std::printf("time ratio 100 MB / 10 MB: %.2f of processor time, %.2f of wall-clock time "
                "(aim: at most 12)\n",
                large.cpuSeconds / small.cpuSeconds, large.seconds / small.seconds);
    std::printf("aims: peak heap at most 4 x the source\n");
    return 0;
}
