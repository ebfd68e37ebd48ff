// Generated programs through the decompiler's loop: a fixed sample of seeds, plain and -d, and
// the small sources the generator's failures shrank to.
#include "ProgramGenerator.h"
#include "RoundTrip.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace wendle::gen {
namespace {

constexpr std::uint64_t kSampleSeeds = 200;

// The sample's programs that do not round-trip yet, "SEED" plain and "SEED-d" with -d. A seed
// that comes through must leave the list, so that the list only ever shrinks.
constexpr const char* kSampleStillFailing =
    "0 0-d 5 5-d 6-d 12 12-d 15-d 16 16-d 26-d 38 38-d 40-d 46 46-d 52 52-d 59 59-d 84 "
    "84-d 85-d 92-d 93 93-d 99 99-d 106 106-d 111 112 112-d 118 118-d 123-d 126 "
    "126-d 127 127-d 136 136-d 137 137-d 143-d 146-d 147-d 163-d 165 165-d 174 174-d 180 "
    "180-d 182 182-d 183 183-d 191 191-d 192 192-d";

// The shrunk sources that do not round-trip yet (files of tests/generator/shrunk, without
// ".lua"; a name ending in "-d" is compiled with -d). Every other file there must round-trip.
const std::set<std::string> kShrunkStillFailing = {
    "closure-stack",
    "upvalue-read-twice-stack",
    "upvalue-slots",
};

std::set<std::string> words(const char* text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

TEST(Generator, SameSeedSameProgram) {
    for (std::uint64_t seed = 0; seed < kSampleSeeds; seed += 7) {
        EXPECT_EQ(GenerateProgram(seed), GenerateProgram(seed)) << "seed " << seed;
    }
    EXPECT_NE(GenerateProgram(1), GenerateProgram(2));
}

TEST(Generator, ProgramsRangeFromAFewLinesToThousands) {
    std::size_t shortest = std::string::npos;
    std::size_t longest = 0;
    for (std::uint64_t seed = 0; seed < kSampleSeeds; ++seed) {
        const std::string program = GenerateProgram(seed);
        const auto lines = static_cast<std::size_t>(std::ranges::count(program, '\n'));
        shortest = std::min(shortest, lines);
        longest = std::max(longest, lines);
    }
    EXPECT_LE(shortest, 5U);
    EXPECT_GE(longest, 1000U);
    // A size asked for is a size given.
    const std::string big = GenerateProgram(7, {.statements = 3000});
    EXPECT_GE(std::ranges::count(big, '\n'), 3000);
}

// A program whose functions read many %names: seed 60926 once wrote a function that needed 33
// upvalues, which Lua 3.2 refuses. Every program the generator writes compiles.
TEST(Generator, ManyUpvalueReadsStayWithinTheLimit) {
    const std::string program = GenerateProgram(60926);
    ASSERT_GE(std::ranges::count(program, '%'), 200) << "no longer a program of many %names";
    for (const bool debug : {false, true}) {
        const TripResult result = RoundTrip(program, debug);
        EXPECT_NE(result.trip, Trip::SourceRefused) << result.detail;
    }
}

TEST(Generator, FixedSampleRoundTripsOrIsListed) {
    const std::set<std::string> listed = words(kSampleStillFailing);
    std::set<std::string> seen;
    for (std::uint64_t seed = 0; seed < kSampleSeeds; ++seed) {
        const std::string program = GenerateProgram(seed);
        for (const bool debug : {false, true}) {
            const std::string name = std::to_string(seed) + (debug ? "-d" : "");
            seen.insert(name);
            const TripResult result = RoundTrip(program, debug);
            // The generator writes programs that Lua 3.2 compiles.
            ASSERT_NE(result.trip, Trip::SourceRefused) << name << ": " << result.detail << "\n"
                                                        << program;
            if (listed.contains(name)) {
                EXPECT_TRUE(result.failed())
                    << name << " round-trips now: remove it from kSampleStillFailing";
            } else {
                EXPECT_FALSE(result.failed())
                    << name << ": " << result.signature << "\n  " << result.detail
                    << "\n(roundtrip_gen --print " << seed << " shows the program)";
            }
        }
    }
    for (const std::string& name : listed) {
        EXPECT_TRUE(seen.contains(name)) << name << " is not in the sample";
    }
}

TEST(Generator, ShrunkFailures) {
    const std::filesystem::path folder = std::filesystem::path(GENERATOR_SHRUNK_DIR);
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".lua") {
            continue;
        }
        const std::string name = entry.path().stem().string();
        found.insert(name);
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string source((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        const TripResult result = RoundTrip(source, name.ends_with("-d"));
        ASSERT_NE(result.trip, Trip::SourceRefused) << name << ": " << result.detail;
        if (kShrunkStillFailing.contains(name)) {
            EXPECT_TRUE(result.failed())
                << name << " round-trips now: remove it from kShrunkStillFailing";
        } else {
            EXPECT_FALSE(result.failed()) << name << ": " << result.signature << "\n  "
                                          << result.detail << "\n--- decompiled:\n"
                                          << result.lua;
        }
    }
    for (const std::string& name : kShrunkStillFailing) {
        EXPECT_TRUE(found.contains(name)) << name << ".lua is missing";
    }
}

// The shrinker keeps the kind of failure and makes the source much smaller: tried on the
// smallest failing program of the sample above a few hundred bytes.
TEST(Generator, ShrinkKeepsTheFailure) {
    std::string program;
    TripResult result;
    for (std::uint64_t seed = 0; seed < kSampleSeeds; ++seed) {
        std::string candidate = GenerateProgram(seed);
        if (candidate.size() < 400 || (!program.empty() && candidate.size() >= program.size())) {
            continue;
        }
        TripResult trip = RoundTrip(candidate, false);
        if (trip.failed()) {
            program = std::move(candidate);
            result = std::move(trip);
        }
    }
    if (program.empty()) {
        GTEST_SKIP() << "no failing program in the sample to shrink";
    }
    const std::string small = Shrink(program, false, result.signature);
    EXPECT_LT(small.size(), program.size() / 4) << small;
    const TripResult again = RoundTrip(small, false);
    EXPECT_EQ(again.signature, result.signature) << small;
}

} // namespace
} // namespace wendle::gen
