// Compiles generated Lua 3.2 sources of about 10 MB and 100 MB (long tables and many
// functions, as large data scripts are) and prints:
//  - the speed in MB of source per second of processor time for each;
//  - the ratio of the two times (aim: at most 12 for ten times the source);
//  - the peak of heap memory while compiling, source included (aim: at most 4 x the source).
// Heap use is counted by this program's own operator new and delete.

#include "compiler/Compiler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <time.h>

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

int main() {
    const Figures small = Measure(10u * 1024 * 1024);
    const Figures large = Measure(100u * 1024 * 1024);
    std::printf("time ratio 100 MB / 10 MB: %.2f of processor time, %.2f of wall-clock time "
                "(aim: at most 12)\n",
                large.cpuSeconds / small.cpuSeconds, large.seconds / small.seconds);
    std::printf("aims: peak heap at most 4 x the source\n");
    return 0;
}
