// Generated programs through the decompiler's loop, by the thousand:
//
//     roundtrip_gen --seeds 0:10000 [--plain | --debug] [--shrink-to DIR] [--statements N]
//     [--check] [--bytes]
//     roundtrip_gen --print SEED          # the program of one seed
//
//     roundtrip_gen --file SOURCE         # one source of one's own, plain and -d
//
// Prints how many programs ran, passed and failed, and the failures by kind with the first
// seeds of each. With --shrink-to, the smallest program of each kind is shrunk to a small
// source that fails the same way, written as DIR/kN-SEED.lua (kN-SEED-d.lua for -d). With
// --check, each failure also goes through the checked conversion, and the outcomes are counted.
// With --bytes, each program's chunk is also decompiled as wdl2lua does (in-process, with the
// chunk's constant tables, then checked) and compiled again (-d for -d): the chunks that come
// back byte for byte are counted; with --verbose, where each other chunk first differs, and with
// --shrink-bytes N and --shrink-to, the first N programs whose listing comes back but whose bytes
// do not are shrunk to small sources that still do so (with --shrink-like TEXT, those whose
// difference says TEXT, to sources whose difference still says it). With --shrink-counts N and
// --shrink-to, the first N programs whose bytes differ first in a function whose constant table
// the source makes longer (or shorter) than the chunk's are shrunk to small sources that still
// do so.

#include "ProgramGenerator.h"
#include "RoundTrip.h"
#include "compiler/Compiler.h"
#include "frontend/CheckedConversion.h"
#include "frontend/ChunkSlots.h"
#include "frontend/DecompileChunk.h"
#include "frontend/ListingCompare.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Kind {
    std::size_t count = 0;
    std::vector<std::string> seeds; // the first few, as "123" or "123-d"
    std::string detail;             // of the first
    std::string shrunk;
    std::string smallest; // the smallest program that failed this way
    std::string smallestName;
    bool debug = false;
};

bool number(std::string_view text, std::uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::string SlotText(const wendle::chunkslots::Slot& slot) {
    using SlotKind = wendle::chunkslots::Slot::Kind;
    return slot.kind == SlotKind::String     ? "\"" + std::string(slot.text) + "\""
           : slot.kind == SlotKind::Function ? "function " + std::to_string(slot.function)
                                             : "a number";
}

// Where the chunk `again` first differs from `chunk` in its constant tables, function by
// function in the order of the chunk: which slot, and what each holds there. Empty when the
// tables are the same (the code or the lines differ then).
std::string ConstantsDiffer(std::string_view chunk, std::string_view again) {
    const auto one = wendle::chunkslots::ReadSlots(chunk);
    const auto two = wendle::chunkslots::ReadSlots(again);
    if (one.size() != two.size()) {
        return "the number of functions: " + std::to_string(one.size()) + " and " +
               std::to_string(two.size());
    }
    for (std::size_t f = 0; f < one.size(); ++f) {
        const auto& a = one[f].slots;
        const auto& b = two[f].slots;
        for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            const std::string x = i < a.size() ? SlotText(a[i]) : "nothing";
            const std::string y = i < b.size() ? SlotText(b[i]) : "nothing";
            if (x != y) {
                return "function " + std::to_string(f) + " (" + one[f].address + "), slot " +
                       std::to_string(i) + " of " + std::to_string(a.size()) + "/" +
                       std::to_string(b.size()) + ": the chunk has " + x + ", the source gives " +
                       y;
            }
        }
    }
    return {};
}

// Which way the first function whose constant tables differ differs in length: +1 where the
// source gives it more slots than the chunk has, -1 fewer, 0 the same number (or none differ).
int CountsDiffer(std::string_view chunk, std::string_view again) {
    const auto one = wendle::chunkslots::ReadSlots(chunk);
    const auto two = wendle::chunkslots::ReadSlots(again);
    for (std::size_t f = 0; f < std::min(one.size(), two.size()); ++f) {
        const auto& a = one[f].slots;
        const auto& b = two[f].slots;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (SlotText(a[i]) != SlotText(b[i])) {
                return a.size() < b.size() ? 1 : a.size() > b.size() ? -1 : 0;
            }
        }
        if (a.size() != b.size()) {
            return a.size() < b.size() ? 1 : -1;
        }
    }
    return 0;
}

// Whether `source`, compiled (with -d when `debug`), decompiled from its chunk as wdl2lua does
// and compiled again, gives the same bytes. Sources the compiler refuses are none. With
// `differ`, where the bytes differ goes there.
std::optional<bool> SameBytes(const std::string& source, bool debug, std::string* differ = nullptr,
                              int* counts = nullptr) {
    wendle::CompileOptions options;
    options.debug = debug;
    constexpr std::string_view kName = "@gen.lua";
    std::string chunk;
    try {
        chunk = wendle::CompileChunk(source, kName, options);
    } catch (const wendle::CompileError&) {
        return std::nullopt;
    }
    try {
        const wendle::CheckedLua checked = wendle::CheckDecompiledChunk(
            chunk, "@gen.wdl", wendle::DecompileChunks(chunk, "@gen.wdl"));
        // Compiled again as lua2wdl compiles the output: with -d where its first line asks for
        // it. A -d chunk that recorded no line and no local is a plain chunk, byte for byte.
        options.debug = checked.debug;
        const std::string again = wendle::CompileChunk(checked.text, kName, options);
        if (counts != nullptr) {
            *counts = again == chunk ? 0 : CountsDiffer(chunk, again);
        }
        if (again != chunk && differ != nullptr) {
            *differ = ConstantsDiffer(chunk, again);
            if (differ->empty()) {
                *differ = "the same constant tables, other bytes";
            }
        }
        return again == chunk;
    } catch (const std::exception& error) {
        if (differ != nullptr) {
            *differ = std::string("no chunk again: ") + error.what();
        }
        return false;
    }
}

int usage() {
    std::fputs("usage: roundtrip_gen --seeds FIRST:END [--plain|--debug] [--shrink-to DIR] "
               "[--statements N] [--check] [--bytes] [--shrink-bytes N] [--shrink-like TEXT] "
               "[--shrink-counts N] "
               "[--verbose]\n       "
               "roundtrip_gen --file "
               "SOURCE\n       "
               "roundtrip_gen --print SEED [--statements N]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t first = 0;
    std::uint64_t end = 100;
    bool plain = true;
    bool debug = true;
    bool verbose = false;
    bool check = false;
    bool bytes = false;
    std::array<std::size_t, 2> sameBytes{};  // plain, -d
    std::array<std::size_t, 2> bytesTried{}; // plain, -d
    // The same, of the programs whose listing comes back from the listing alone.
    std::array<std::size_t, 2> sameBytesListed{};
    std::array<std::size_t, 2> bytesTriedListed{};
    std::array<std::size_t, 4> outcomes{}; // Checked, CheckedCautious, Unchecked, refused
    std::string shrinkTo;
    // With --bytes, how many of the programs whose listing comes back but whose bytes do not
    // are shrunk (into the --shrink-to folder, as bytes-SEED.lua).
    std::uint64_t shrinkBytes = 0;
    // With --bytes, how many of the programs whose first differing constant table differs in
    // length are shrunk (as counts-SEED.lua).
    std::uint64_t shrinkCounts = 0;
    // With --shrink-like TEXT, only chunks whose difference says TEXT are shrunk, to sources
    // that still say it, whatever the listing does.
    std::string shrinkLike;
    wendle::gen::ProgramShape shape;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seeds" && hasValue) {
            const std::string_view range = argv[++i];
            const std::size_t colon = range.find(':');
            if (colon == std::string_view::npos || !number(range.substr(0, colon), first) ||
                !number(range.substr(colon + 1), end) || end < first) {
                return usage();
            }
        } else if (arg == "--print" && hasValue) {
            std::uint64_t seed = 0;
            std::uint64_t statements = 0;
            if (!number(argv[++i], seed)) {
                return usage();
            }
            for (int j = i + 1; j + 1 < argc; ++j) {
                if (std::string_view(argv[j]) == "--statements" &&
                    number(argv[j + 1], statements)) {
                    shape.statements = static_cast<int>(statements);
                }
            }
            const std::string program = wendle::gen::GenerateProgram(seed, shape);
            std::fwrite(program.data(), 1, program.size(), stdout);
            return 0;
        } else if (arg == "--file" && hasValue) {
            // One source of one's own through the loop, plain and -d.
            std::ifstream in(argv[++i], std::ios::binary);
            const std::string source((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
            int status = 0;
            for (const bool withDebug : {false, true}) {
                const wendle::gen::TripResult result = wendle::gen::RoundTrip(source, withDebug);
                std::printf("%s: %s\n  %s\n--- decompiled:\n%s\n", withDebug ? "-d" : "plain",
                            result.trip == wendle::gen::Trip::Passed ? "passed"
                            : result.trip == wendle::gen::Trip::SourceRefused
                                ? "source refused"
                                : result.signature.c_str(),
                            result.detail.c_str(), result.lua.c_str());
                status = result.failed() ? 1 : status;
            }
            return status;
        } else if (arg == "--plain") {
            debug = false;
        } else if (arg == "--debug") {
            plain = false;
        } else if (arg == "--check") {
            check = true;
        } else if (arg == "--bytes") {
            bytes = true;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--shrink-bytes" && hasValue) {
            if (!number(argv[++i], shrinkBytes)) {
                return usage();
            }
        } else if (arg == "--shrink-counts" && hasValue) {
            if (!number(argv[++i], shrinkCounts)) {
                return usage();
            }
        } else if (arg == "--shrink-like" && hasValue) {
            shrinkLike = argv[++i];
        } else if (arg == "--shrink-to" && hasValue) {
            shrinkTo = argv[++i];
        } else if (arg == "--statements" && hasValue) {
            std::uint64_t statements = 0;
            if (!number(argv[++i], statements) || statements > 100000) {
                return usage();
            }
            shape.statements = static_cast<int>(statements);
        } else {
            return usage();
        }
    }
    if (!shrinkTo.empty()) {
        std::error_code error;
        std::filesystem::create_directories(shrinkTo, error);
    }

    std::map<std::string, Kind> kinds;
    std::size_t ran = 0;
    std::size_t skipped = 0;
    std::size_t passed = 0;
    std::size_t lines = 0;
    for (std::uint64_t seed = first; seed < end; ++seed) {
        const std::string program = wendle::gen::GenerateProgram(seed, shape);
        for (const bool withDebug : {false, true}) {
            if ((withDebug && !debug) || (!withDebug && !plain)) {
                continue;
            }
            ++ran;
            const wendle::gen::TripResult result = wendle::gen::RoundTrip(program, withDebug);
            if (result.trip == wendle::gen::Trip::SourceRefused) {
                ++skipped;
                if (verbose) {
                    std::printf("%llu: source refused: %s\n", static_cast<unsigned long long>(seed),
                                result.detail.c_str());
                }
                continue;
            }
            lines += static_cast<std::size_t>(std::count(program.begin(), program.end(), '\n'));
            if (bytes) {
                std::string differ;
                int counts = 0;
                if (const std::optional<bool> same =
                        SameBytes(program, withDebug,
                                  verbose || !shrinkLike.empty() ? &differ : nullptr, &counts)) {
                    const std::size_t mode = withDebug ? 1 : 0;
                    ++bytesTried[mode];
                    sameBytes[mode] += *same ? 1 : 0;
                    if (!result.failed()) {
                        ++bytesTriedListed[mode];
                        sameBytesListed[mode] += *same ? 1 : 0;
                    }
                    const bool like = shrinkLike.empty()
                                          ? !result.failed()
                                          : differ.find(shrinkLike) != std::string::npos;
                    if (!*same && like && shrinkBytes > 0 && !shrinkTo.empty()) {
                        --shrinkBytes;
                        const std::string shrunk =
                            wendle::gen::ShrinkWhile(program, [&](const std::string& candidate) {
                                if (!shrinkLike.empty()) {
                                    std::string why;
                                    const std::optional<bool> again =
                                        SameBytes(candidate, withDebug, &why);
                                    return again && !*again &&
                                           why.find(shrinkLike) != std::string::npos;
                                }
                                const wendle::gen::TripResult trip =
                                    wendle::gen::RoundTrip(candidate, withDebug);
                                if (trip.failed() ||
                                    trip.trip == wendle::gen::Trip::SourceRefused) {
                                    return false;
                                }
                                const std::optional<bool> again = SameBytes(candidate, withDebug);
                                return again && !*again;
                            });
                        std::ofstream(std::filesystem::path(shrinkTo) /
                                          ("bytes-" + std::to_string(seed) +
                                           (withDebug ? "-d" : "") + ".lua"),
                                      std::ios::binary)
                            << shrunk;
                    }
                    if (counts != 0 && shrinkCounts > 0 && !shrinkTo.empty()) {
                        --shrinkCounts;
                        const std::string shrunk =
                            wendle::gen::ShrinkWhile(program, [&](const std::string& candidate) {
                                int again = 0;
                                return SameBytes(candidate, withDebug, nullptr, &again) &&
                                       again == counts;
                            });
                        std::ofstream(std::filesystem::path(shrinkTo) /
                                          ("counts-" + std::to_string(seed) +
                                           (withDebug ? "-d" : "") + ".lua"),
                                      std::ios::binary)
                            << shrunk;
                    }
                    if (!*same && verbose) {
                        std::printf("%llu%s: not the same bytes%s: %s\n",
                                    static_cast<unsigned long long>(seed), withDebug ? "-d" : "",
                                    result.failed() ? "" : " (the same listing)", differ.c_str());
                    }
                }
            }
            if (!result.failed()) {
                ++passed;
                continue;
            }
            if (check) {
                // What the checked conversion makes of it: the cautious way, or a warning.
                try {
                    const wendle::CheckedLua checked = wendle::ConvertChecked(result.listing);
                    ++outcomes[static_cast<int>(checked.outcome)];
                } catch (const std::exception&) {
                    ++outcomes[3];
                }
            }
            const std::string name = std::to_string(seed) + (withDebug ? "-d" : "");
            if (verbose) {
                std::printf("%s: %s\n  %s\n", name.c_str(), result.signature.c_str(),
                            result.detail.c_str());
            }
            Kind& kind = kinds[result.signature];
            if (kind.count++ == 0 || program.size() < kind.smallest.size()) {
                // The smallest program of each kind is the one to shrink.
                kind.detail = result.detail;
                kind.smallest = program;
                kind.smallestName = name;
                kind.debug = withDebug;
            }
            if (kind.seeds.size() < 8) {
                kind.seeds.push_back(name);
            }
        }
        std::fflush(stdout);
    }

    std::size_t failed = 0;
    std::size_t number = 0;
    for (auto& [signature, kind] : kinds) {
        failed += kind.count;
        ++number;
        if (!shrinkTo.empty()) {
            kind.shrunk = wendle::gen::Shrink(kind.smallest, kind.debug, signature);
            const std::string file =
                "k" + std::to_string(number) + "-" + kind.smallestName + ".lua";
            std::ofstream(std::filesystem::path(shrinkTo) / file, std::ios::binary) << kind.shrunk;
            kind.smallestName = file;
        }
    }
    std::printf("programs run: %zu (seeds %llu:%llu%s), source lines: %zu\n", ran,
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(end),
                plain && debug ? ", plain and -d"
                : plain        ? ", plain"
                               : ", -d",
                lines);
    std::printf("compiler refused the source: %zu, passed: %zu, failed: %zu\n", skipped, passed,
                failed);
    if (check) {
        std::printf("checked conversion of the failures: checked %zu, checked the cautious way "
                    "%zu, unchecked (with a warning) %zu, refused %zu\n",
                    outcomes[0], outcomes[1], outcomes[2], outcomes[3]);
    }
    if (bytes) {
        for (const int withDebug : {0, 1}) {
            const std::size_t tried = bytesTried[static_cast<std::size_t>(withDebug)];
            const std::size_t same = sameBytes[static_cast<std::size_t>(withDebug)];
            std::printf(
                "decompiled from the chunk and compiled again%s: %zu of %zu the same "
                "bytes (%.1f%%)\n",
                withDebug != 0 ? " with -d" : "", same, tried,
                tried == 0 ? 0.0 : 100.0 * static_cast<double>(same) / static_cast<double>(tried));
            std::printf("  of them the %zu whose listing comes back from the listing alone: %zu "
                        "the same bytes\n",
                        bytesTriedListed[static_cast<std::size_t>(withDebug)],
                        sameBytesListed[static_cast<std::size_t>(withDebug)]);
        }
    }
    std::vector<std::pair<std::size_t, std::string>> order;
    for (const auto& [signature, kind] : kinds) {
        order.emplace_back(kind.count, signature);
    }
    std::sort(order.rbegin(), order.rend());
    for (const auto& [count, signature] : order) {
        const Kind& kind = kinds[signature];
        std::printf("\n%6zu  %s\n        e.g.", count, signature.c_str());
        for (const std::string& seed : kind.seeds) {
            std::printf(" %s", seed.c_str());
        }
        std::printf("\n        smallest %s: %s\n", kind.smallestName.c_str(), kind.detail.c_str());
        if (!kind.shrunk.empty()) {
            std::printf("        shrunk:\n%s\n", kind.shrunk.c_str());
        }
    }
    return failed == 0 ? 0 : 1;
}
