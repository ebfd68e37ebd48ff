// Our tools against the lister, on the same input in the same run, taken alternately (best of
// three rounds, each measure in a process of its own, so that its peak memory and its processor
// time are its own; times are processor time, user and system, and wall-clock time beside):
//  - chunk to source in-process (wdl2lua's path), against listing the chunk with luac32.exe
//    into a file (the reference: the lister's time);
//  - listing text to source (the window's and --listing's path), against the same;
//  - the peak memory of the in-process path, as a multiple of the chunk's size;
//  - scaling: ten times the chunk, against the in-process time of the smaller one;
//  - compiling the generated source (time and peak memory);
//  - lua2wdl on a 5-line source, the whole process, 100 times;
//  - a folder of 400 small chunks with wdl2lua, -j 1 and the default, in-process and with
//    --lister (the lister process per file, as before), each into an empty output folder; and
//    in-process again over the outputs of the run before, which replaces every file (each is
//    then synced to the disk before it takes the earlier one's place).
// Aims: chunk to source and listing to source at most 0.5 of the lister's time, peak memory at
// most 6 x the chunk, ten times the input at most 12 times the time, 1,000 small files a
// second.
//
//     speed_bench [FOLDER]   (FOLDER: where to write the inputs; the system's temporary folder)

#include "compiler/Compiler.h"
#include "conversion/DumpToLua.h"
#include "frontend/DecompileChunk.h"
#include "lister/ChunkFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kMB = 1e6;
constexpr int kRounds = 3;
constexpr int kSmallChunks = 400;
constexpr int kTinyCompiles = 100;

std::string readFile(const fs::path& path) {
    std::string bytes(fs::file_size(path), '\0');
    std::ifstream(path, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A large data script: functions with locals, loops and ifs, and long tables of numbers,
// strings and records, each naming globals of its own.
std::string generateSource(std::size_t targetBytes) {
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

// A small level script, as a game keeps one per level.
std::string smallLevel(int level) {
    const std::string n = std::to_string(level);
    return "Name = \"Level " + n + ": the Sunken Keep\"\nNumber = " + n +
           "\nGravity = 9.81\nScore = 100 * " + n +
           " + 5\nSpawn = {x = 120, y = -45, name = \"the gate\"}\n"
           "Items = {\"sword\", \"shield\", 3, 4}\n"
           "function OnEnter(player)\n  if player.health < 50 then\n"
           "    player.health = player.health + 25\n  end\n  return Spawn\nend\n";
}

struct Measure {
    double seconds = 1e30; // processor time
    double wall = 1e30;
    double peakMB = 0;
    bool ok = true;
};

// Runs `argv` with standard output into `out`, waits, and keeps the best time and the
// largest peak.
void run(const std::vector<std::string>& argv, const std::string& out, Measure& m) {
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Processor time, user and system: what other work on the machine changes least.
    const auto secondsOf = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    m.seconds = std::min(m.seconds, secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime));
    m.wall = std::min(m.wall, wall);
    m.peakMB = std::max(m.peakMB, static_cast<double>(usage.ru_maxrss) * 1024 / kMB);
    m.ok = m.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The work each measure does in a process of its own.
int child(const std::string& mode, const std::string& path) {
    try {
        if (mode == "inprocess") {
            const wendle::ChunkFile file = wendle::ReadChunkFile(path, "@" + path);
            const std::string lua = wendle::DecompileChunks(file.bytes, "@" + path, file.size);
            return lua.empty() ? 1 : 0;
        }
        if (mode == "listing") {
            const std::string lua = wendle::DumpToLuaText(readFile(path));
            return lua.empty() ? 1 : 0;
        }
        if (mode == "compile") {
            const std::string chunk = wendle::CompileChunk(readFile(path), "@bench.lua", {});
            return chunk.empty() ? 1 : 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "speed_bench %s: %s\n", mode.c_str(), e.what());
    }
    return 1;
}

void report(const char* what, const Measure& m, const Measure& reference) {
    std::printf("%-40s %7.3f s (%6.3f s wall) %7.1f MB peak  ratio %.2f%s\n", what, m.seconds,
                m.wall, m.peakMB, m.seconds / reference.seconds, m.ok ? "" : "  (FAILED)");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "child") == 0) {
        return child(argv[2], argv[3]);
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path folder = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) /
                            ("speed-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string devNull = "/dev/null";

    // The inputs: a large source and its chunk, a tenth of it, and the listing of the chunk.
    const std::string source = generateSource(12'500'000);
    const std::string chunk = wendle::CompileChunk(source, "@big.lua", {});
    const std::string smallChunk =
        wendle::CompileChunk(generateSource(source.size() / 10), "@tenth.lua", {});
    const std::string sourcePath = (folder / "big.lua").string();
    const std::string chunkPath = (folder / "big.wdl").string();
    const std::string tenthPath = (folder / "tenth.wdl").string();
    const std::string listingPath = (folder / "big.lbc").string();
    writeFile(sourcePath, source);
    writeFile(chunkPath, chunk);
    writeFile(tenthPath, smallChunk);
    writeFile(folder / "tiny.lua", "a = 1\nb = {2, 3}\nfunction f(x) return x * a end\n"
                                   "if b then c = f(4) end\nd = \"five\"\n");
    fs::create_directories(folder / "levels");
    for (int i = 0; i < kSmallChunks; ++i) {
        const std::string name = "level" + std::to_string(i);
        writeFile(folder / "levels" / (name + ".wdl"),
                  wendle::CompileChunk(smallLevel(i), "@" + name + ".lua", {}));
    }

    if (std::getenv("SPEED_BENCH_KEEP") != nullptr &&
        std::strcmp(std::getenv("SPEED_BENCH_KEEP"), "inputs") == 0) {
        std::printf("inputs in %s\n", folder.c_str());
        return 0;
    }
    Measure lister, inProcess, tenth, listing, compile, tiny;
    Measure folderOne, folderAll, folderOneLister, folderAllLister, replaceOne, replaceAll;
    for (int round = 0; round < kRounds; ++round) {
        run({LUAC32, "-u", chunkPath}, listingPath, lister);
        run({self, "child", "inprocess", chunkPath}, devNull, inProcess);
        run({self, "child", "listing", listingPath}, devNull, listing);
        run({self, "child", "inprocess", tenthPath}, devNull, tenth);
        run({self, "child", "compile", sourcePath}, devNull, compile);
        for (int i = 0; i < kTinyCompiles; ++i) {
            run({LUA2WDL, "-o", (folder / "tiny.wdl").string(), (folder / "tiny.lua").string()},
                devNull, tiny);
        }
        const std::string levels = (folder / "levels").string();
        const std::string out = (folder / "out").string();
        const auto fresh = [&] { fs::remove_all(out); };
        fresh();
        run({WDL2LUA, "-j", "1", "-o", out, levels}, devNull, folderOne);
        run({WDL2LUA, "-j", "1", "-o", out, levels}, devNull, replaceOne);
        fresh();
        run({WDL2LUA, "-o", out, levels}, devNull, folderAll);
        run({WDL2LUA, "-o", out, levels}, devNull, replaceAll);
        fresh();
        run({WDL2LUA, "--lister", LUAC32, "-j", "1", "-o", out, levels}, devNull, folderOneLister);
        fresh();
        run({WDL2LUA, "--lister", LUAC32, "-o", out, levels}, devNull, folderAllLister);
    }

    const double chunkMB = static_cast<double>(chunk.size()) / kMB;
    std::printf("inputs: source %.1f MB, chunk %.1f MB, listing %.1f MB, a tenth: chunk %.1f MB\n",
                static_cast<double>(source.size()) / kMB, chunkMB,
                static_cast<double>(fs::file_size(listingPath)) / kMB,
                static_cast<double>(smallChunk.size()) / kMB);
    std::printf("%-40s %7.3f s (%6.3f s wall) %7.1f MB peak  (the reference)\n",
                "luac32.exe -u chunk > file", lister.seconds, lister.wall, lister.peakMB);
    report("chunk to source, in-process", inProcess, lister);
    report("listing text to source", listing, lister);
    std::printf("in-process peak memory: %.2f x the chunk (aim: at most 6)\n",
                inProcess.peakMB / chunkMB);
    std::printf("ten times the chunk: %.2f times the time (aim: at most 12)\n",
                inProcess.seconds / tenth.seconds);
    std::printf("%-40s %7.3f s (%6.3f s wall) %7.1f MB peak  (%.2f MB/s of source)\n",
                "compile the source", compile.seconds, compile.wall, compile.peakMB,
                static_cast<double>(source.size()) / kMB / compile.seconds);
    std::printf("%-40s %7.1f ms of processor a run (best: %.1f ms wall)%s\n",
                "lua2wdl on a 5-line source", tiny.seconds * 1000, tiny.wall * 1000,
                tiny.ok ? "" : "  (FAILED)");
    // Files per second of wall-clock time: the workers share the folder's processor time.
    const auto files = [&](const char* what, const Measure& m) {
        std::printf("%-40s %7.0f files/s (%.0f a second of processor time)%s\n", what,
                    kSmallChunks / m.wall, kSmallChunks / m.seconds, m.ok ? "" : "  (FAILED)");
    };
    files("400 small chunks, wdl2lua -j 1", folderOne);
    files("400 small chunks, wdl2lua (default -j)", folderAll);
    files("400 small chunks, wdl2lua --lister -j 1", folderOneLister);
    files("400 small chunks, wdl2lua --lister", folderAllLister);
    files("400 small chunks replacing, wdl2lua -j 1", replaceOne);
    files("400 small chunks replacing, wdl2lua", replaceAll);
    if (std::getenv("SPEED_BENCH_KEEP") == nullptr) { // kept: for profiling one measure
        fs::remove_all(folder);
    }
    return 0;
}
