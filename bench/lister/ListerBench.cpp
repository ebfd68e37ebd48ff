// Lists a generated chunk of more than 20 MB and prints how fast and how lean that is:
//  - MB of listing per second, in-process into a sink that only counts (best of three runs);
//  - the same through luac32.exe writing to /dev/null, with the program's peak memory.
// Aims: at least 150 MB/s of listing, peak memory under three times the chunk's size.
//
//     lister_bench [FOLDER]   (FOLDER: where to write the chunk; the system's temporary folder)

#include "lister/Lister.h"
#include "lister/ListingOutput.h"
#include "tests/lister/ChunkWriter.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace wendle::testing;
namespace fs = std::filesystem;

constexpr std::uint32_t kGlobals = 300'000;
constexpr std::uint32_t kListItems = 4'000'000;
constexpr std::uint32_t kStrings = 100'000;
constexpr std::uint32_t kPerFlush = 64;

// A level file grown large: many globals set to strings, a long list of numbers, and a list of
// strings with characters that need escaping.
std::string generateChunk() {
    const std::uint8_t pushConstant = opcode("PUSHCONSTANT");
    const std::uint8_t pushConstantW = opcode("PUSHCONSTANTW");
    const std::uint8_t setGlobal = opcode("SETGLOBAL");
    const std::uint8_t setGlobalW = opcode("SETGLOBALW");
    const std::uint8_t pushNumber = opcode("PUSHNUMBER");
    const std::uint8_t pushNumberW = opcode("PUSHNUMBERW");

    CodeWriter code(kPerFlush + 4, 0);
    std::uint32_t constant = 0;
    // Constants: for each global its value, then its name.
    for (std::uint32_t g = 0; g < kGlobals; ++g) {
        code.sized(pushConstant, pushConstantW, constant++);
        code.sized(setGlobal, setGlobalW, constant++);
    }
    const auto list = [&](std::uint32_t items, auto pushItem, std::uint32_t name) {
        code.sized(opcode("CREATEARRAY"), opcode("CREATEARRAYW"), items);
        for (std::uint32_t i = 0; i < items; i += kPerFlush) {
            const std::uint32_t n = std::min(kPerFlush, items - i);
            for (std::uint32_t k = 0; k < n; ++k) {
                pushItem(i + k);
            }
            code.sized(opcode("SETLIST"), opcode("SETLISTW"), i / kPerFlush, n);
        }
        code.sized(setGlobal, setGlobalW, name);
    };
    list(
        kListItems,
        [&](std::uint32_t i) {
            const std::uint32_t value = i % 5000;
            code.op(value < 256 ? pushNumber : pushNumberW, value);
        },
        constant++);
    const std::uint32_t firstString = constant + 1;
    list(
        kStrings,
        [&](std::uint32_t i) { code.sized(pushConstant, pushConstantW, firstString + i); },
        constant++);

    ChunkWriter w;
    w.header().start(0, "@big-level.lua").code(code.finish()).locals(0);
    w.constants(2 * kGlobals + 2 + kStrings);
    for (std::uint32_t g = 0; g < kGlobals; ++g) {
        w.str("value of global " + std::to_string(g) + ": the Sunken Keep");
        w.str("Global" + std::to_string(g));
    }
    w.str("Numbers").str("Names");
    for (std::uint32_t s = 0; s < kStrings; ++s) {
        w.str("name\t" + std::to_string(s) + "\n\"quoted\" caf\xe9");
    }
    return w.take();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr double kMB = 1e6;

} // namespace

// Runs `work` in a child process and waits for it, so that its memory never counts towards this
// process's: a forked child starts with the resident size its parent had.
template <typename Work> bool inChild(Work work, rusage* usage = nullptr) {
    std::fflush(stdout); // the child must not write out what the parent has buffered
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    rusage ignored{};
    ::wait4(child, &status, 0, usage != nullptr ? usage : &ignored);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path chunkPath = folder / ("lister-bench-" + std::to_string(::getpid()) + ".wdl");
    inChild([&] {
        const std::string chunk = generateChunk();
        std::ofstream(chunkPath, std::ios::binary)
            .write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    });
    const auto chunkSize = static_cast<double>(fs::file_size(chunkPath));
    std::printf("chunk: %.1f MB (%u globals, a list of %u numbers, a list of %u strings)\n",
                chunkSize / kMB, kGlobals, kListItems, kStrings);

    // luac32.exe as the tool runs it, standard output to /dev/null. This process is still small
    // here, so the child's peak memory is the program's own.
    rusage usage{};
    const auto start = std::chrono::steady_clock::now();
    const bool listed = inChild(
        [&] {
            if (std::freopen("/dev/null", "w", stdout) != nullptr) {
                ::execl(LUAC32_PATH, LUAC32_PATH, "-u", chunkPath.c_str(),
                        static_cast<char*>(nullptr));
            }
            ::_exit(127);
        },
        &usage);
    const double seconds = secondsSince(start);
    if (!listed) {
        std::fprintf(stderr, "luac32.exe failed\n");
        fs::remove(chunkPath);
        return 1;
    }

    // In-process: the library reading from memory, the listing only counted.
    std::string bytes;
    {
        std::ifstream in(chunkPath, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove(chunkPath);
    double best = 1e300;
    std::size_t listingSize = 0;
    for (int run = 0; run < 3; ++run) {
        std::size_t counted = 0;
        wendle::ListingOutput out([&](std::string_view text) { counted += text.size(); });
        const auto begin = std::chrono::steady_clock::now();
        wendle::listChunks(bytes, "@big-level.wdl", out);
        out.flush();
        best = std::min(best, secondsSince(begin));
        listingSize = counted;
    }
    const double listingMB = static_cast<double>(listingSize) / kMB;
    const double peak = static_cast<double>(usage.ru_maxrss) * 1024; // Linux reports KiB
    std::printf("listing: %.1f MB\n", listingMB);
    std::printf("in-process: %.0f MB of listing per second (best of 3, %.3f s)\n", listingMB / best,
                best);
    std::printf("luac32.exe: %.0f MB of listing per second (%.3f s, reading the file included)\n",
                listingMB / seconds, seconds);
    std::printf("luac32.exe: peak memory %.1f MB = %.2f x the chunk\n", peak / kMB,
                peak / chunkSize);
    std::printf("aims: >= 150 MB/s of listing, peak memory < 3 x the chunk\n");
    return 0;
}
