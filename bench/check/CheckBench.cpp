// What the check of a conversion costs beside the conversion itself: for each set of listings,
// the time of the decompilation alone and of the checked conversion (decompile, compile the
// output again, list it, compare), and the check's share. The check is meant to cost at most a
// third of the decompilation's time. Run from a release build:
//
//     check_bench [FIXTURES_DIR]
//
// Sets: the fixture programs' listings, and generated programs of growing size (those that
// round-trip, so that the check runs once: the usual case). Each set is measured from the
// listings alone (--listing's path: the check compiles, lists and compares listings), from the
// listings with their chunks (the window's path: the names from the chunk's constant tables, and
// a check that compares the recompiled chunk with the chunk's bytes first) and from
// the chunks in-process (wdl2lua's path: DecompileChunks, and a check that compares the
// recompiled chunk's bytes first, where they differ walks both chunks side by side, and lists
// them only where that walk cannot tell).
// Times are the processor time of the measuring thread, which other work on a loaded machine
// changes far less than the time on the clock.

#include "ProgramGenerator.h"
#include "RoundTrip.h"
#include "compiler/Compiler.h"
#include "conversion/DumpToLua.h"
#include "frontend/CheckedConversion.h"
#include "frontend/ChunkConstants.h"
#include "frontend/DecompileChunk.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The processor time this thread has taken, in seconds.
double processorSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Figures {
    double decompile = 0;
    double checked = 0;
    std::size_t bytes = 0;
    std::size_t unchecked = 0;
};

// Each input decompiled `rounds` times, then converted with the check as many times.
template <typename Decompile, typename Check>
Figures measureWith(const std::vector<std::string>& inputs, int rounds, Decompile decompile,
                    Check check) {
    Figures figures;
    for (const std::string& input : inputs) {
        figures.bytes += input.size();
    }
    for (int round = 0; round < rounds; ++round) {
        double start = processorSeconds();
        std::size_t sink = 0;
        for (const std::string& input : inputs) {
            sink += decompile(input).size();
        }
        figures.decompile += processorSeconds() - start;
        start = processorSeconds();
        for (const std::string& input : inputs) {
            const wendle::CheckedLua lua = check(input);
            sink += lua.text.size();
            figures.unchecked += lua.outcome == wendle::CheckOutcome::Unchecked ? 1 : 0;
        }
        figures.checked += processorSeconds() - start;
        if (sink == 0) {
            std::puts("(nothing converted)");
        }
    }
    figures.decompile /= rounds;
    figures.checked /= rounds;
    figures.unchecked /= static_cast<std::size_t>(rounds);
    return figures;
}

Figures measure(const std::vector<std::string>& listings, int rounds) {
    return measureWith(
        listings, rounds, [](const std::string& listing) { return wendle::DumpToLuaText(listing); },
        [](const std::string& listing) { return wendle::ConvertChecked(listing); });
}

// The window's path: each listing with the chunk it lists, which gives the names of locals and
// the bytes the check compares first.
Figures measureWindow(const std::vector<std::string>& listings,
                      const std::vector<std::string>& chunks, int rounds) {
    std::vector<wendle::ChunkConstants> constants;
    constants.reserve(chunks.size());
    for (const std::string& chunk : chunks) {
        constants.emplace_back(chunk);
    }
    std::vector<std::string> indices;
    for (std::size_t i = 0; i < listings.size(); ++i) {
        indices.push_back(std::to_string(i));
    }
    const auto at = [&](const std::string& index) { return std::stoul(index); };
    Figures figures = measureWith(
        indices, rounds,
        [&](const std::string& index) {
            return wendle::DumpToLuaText(listings[at(index)], {}, &constants[at(index)].tables());
        },
        [&](const std::string& index) {
            const std::size_t i = at(index);
            return wendle::ConvertChecked(listings[i], &constants[i].tables(), nullptr,
                                          constants[i].bytes());
        });
    figures.bytes = 0;
    for (const std::string& listing : listings) {
        figures.bytes += listing.size();
    }
    return figures;
}

// The same from the chunks themselves, in-process.
Figures measureChunks(const std::vector<std::string>& chunks, int rounds) {
    const std::string name = "@bench.wdl";
    return measureWith(
        chunks, rounds,
        [&name](const std::string& chunk) { return wendle::DecompileChunks(chunk, name); },
        [&name](const std::string& chunk) {
            // As wdl2lua does: the decompilation records its decisions for the check's search.
            wendle::DecompileChoices made;
            std::string text = wendle::DecompileChunks(chunk, name, chunk.size(), nullptr, &made);
            return wendle::CheckDecompiledChunk(chunk, name, std::move(text), nullptr, &made);
        });
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void print(const char* name, const Figures& f) {
    const double check = f.checked - f.decompile;
    std::printf("%-34s %9.1f KB  decompile %8.2f ms  checked %8.2f ms  check %6.1f%% of the "
                "decompilation%s\n",
                name, static_cast<double>(f.bytes) / 1024, f.decompile * 1000, f.checked * 1000,
                100 * check / f.decompile, f.unchecked > 0 ? "  (some unchecked)" : "");
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path fixtures =
        std::filesystem::path(argc > 1 ? argv[1] : WENDLE_FIXTURES_DIR) / "programs";
    std::vector<std::string> plain;
    std::vector<std::string> debug;
    std::vector<std::string> plainChunks;
    std::vector<std::string> debugChunks;
    // The listings whose chunk is beside them, and those chunks, in the same order.
    std::vector<std::string> plainPaired;
    std::vector<std::string> debugPaired;
    std::vector<std::string> plainPairedChunks;
    std::vector<std::string> debugPairedChunks;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fixtures, error)) {
        const bool withDebug = entry.path().stem().string().ends_with("-d");
        if (entry.path().extension() == ".lbc") {
            (withDebug ? debug : plain).push_back(readFile(entry.path()));
            std::filesystem::path chunk = entry.path();
            chunk.replace_extension(".wdl");
            if (std::filesystem::exists(chunk, error)) {
                (withDebug ? debugPaired : plainPaired).push_back(readFile(entry.path()));
                (withDebug ? debugPairedChunks : plainPairedChunks).push_back(readFile(chunk));
            }
        } else if (entry.path().extension() == ".wdl") {
            (withDebug ? debugChunks : plainChunks).push_back(readFile(entry.path()));
        }
    }
    if (!plain.empty()) {
        print("fixture programs, plain", measure(plain, 5));
        print("fixture programs, -d", measure(debug, 5));
    }
    if (!plainPaired.empty()) {
        print("fixture programs + chunks, plain", measureWindow(plainPaired, plainPairedChunks, 5));
        print("fixture programs + chunks, -d", measureWindow(debugPaired, debugPairedChunks, 5));
    }
    if (!plainChunks.empty()) {
        print("fixture chunks in-process, plain", measureChunks(plainChunks, 5));
        print("fixture chunks in-process, -d", measureChunks(debugChunks, 5));
    }
    for (const int statements : {50, 500, 5000}) {
        for (const bool withDebug : {false, true}) {
            std::vector<std::string> listings;
            std::vector<std::string> chunks;
            wendle::CompileOptions options;
            options.debug = withDebug;
            for (std::uint64_t seed = 0; listings.size() < 20 && seed < 300; ++seed) {
                const std::string source =
                    wendle::gen::GenerateProgram(seed, {.statements = statements});
                const wendle::gen::TripResult trip = wendle::gen::RoundTrip(source, withDebug);
                if (trip.trip == wendle::gen::Trip::Passed) {
                    listings.push_back(trip.listing);
                    chunks.push_back(wendle::CompileChunk(source, "@gen.lua", options));
                }
            }
            const std::string name = "generated, " + std::to_string(statements) + " statements" +
                                     (withDebug ? ", -d" : ", plain") + " (" +
                                     std::to_string(listings.size()) + ")";
            if (!listings.empty()) {
                print(name.c_str(), measure(listings, 3));
                print((name + " + chunks").c_str(), measureWindow(listings, chunks, 3));
                print((name + " in-process").c_str(), measureChunks(chunks, 3));
            }
        }
    }
    return 0;
}
