// The proof of the decompiler: every real Lua 3.2 chunk, decompiled and compiled
// again with our compiler, lists the same as the chunk itself.
#include "TestListing.h"
#include "compiler/Compiler.h"
#include "conversion/DumpToLua.h"
#include "frontend/ChunkConstants.h"
#include "lister/Lister.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>

namespace wendle::test {
namespace {

std::filesystem::path programs() {
    return std::filesystem::path(WENDLE_FIXTURES_DIR) / "programs";
}

// Addresses differ from run to run and from lister to lister.
std::string masked(const std::string& listing) {
    static const std::regex address("0x[0-9a-fA-F]+");
    return std::regex_replace(listing, address, "0x?");
}

std::string listChunk(const std::string& chunk) {
    std::string listing;
    ListingOutput out([&listing](std::string_view text) { listing += text; });
    listChunks(chunk, "@chunk.wdl", out);
    out.flush();
    return listing;
}

// The first line where two listings part, with its neighbours.
std::string firstDifference(const std::string& expected, const std::string& actual) {
    const std::vector<std::string> a = SplitListing(expected);
    const std::vector<std::string> b = SplitListing(actual);
    // A header differs whenever a size does; the instruction that differs says why.
    auto header = [](const std::string& line) {
        return line.starts_with("main") || line.starts_with("function");
    };
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && (a[i] == b[i] || (header(a[i]) && header(b[i])))) {
        ++i;
    }
    if (i == a.size() && i == b.size()) {
        i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) {
            ++i;
        }
    }
    std::string text = "first difference at listing line " + std::to_string(i + 1) + "\n";
    for (std::size_t j = i > 2 ? i - 2 : 0; j < i + 3; ++j) {
        text += "  want: " + (j < a.size() ? a[j] : std::string("(end)")) + "\n";
        text += "  got:  " + (j < b.size() ? b[j] : std::string("(end)")) + "\n";
    }
    return text;
}

struct Trip {
    std::string name; // the fixture, without extension
    std::filesystem::path folder;
    bool debug = false; // compiled with -d
};

std::vector<Trip> trips() {
    std::vector<Trip> all;
    for (const auto& entry : std::filesystem::directory_iterator(programs())) {
        if (entry.path().extension() == ".lbc") {
            const std::string stem = entry.path().stem().string();
            all.push_back({stem, programs(), stem.ends_with("-d")});
        }
    }
    all.push_back({"unsupported", FixtureChunks(), false});
    all.push_back({"functions", FixtureChunks(), true});
    std::ranges::sort(all, {}, &Trip::name);
    return all;
}

// The source name each fixture was compiled with.
std::string sourceName(const Trip& trip) {
    std::string base = trip.debug && trip.name.ends_with("-d")
                           ? trip.name.substr(0, trip.name.size() - 2)
                           : trip.name;
    return "@" + base + ".lua";
}

std::string rowName(const std::string& fixture) {
    std::string name = fixture;
    std::ranges::replace(name, '-', '_');
    return name;
}

class RoundTrip : public ::testing::TestWithParam<Trip> {};

TEST_P(RoundTrip, CompilesBackToTheSameListing) {
    const Trip& trip = GetParam();
    const std::string listing = ReadFile(trip.folder / (trip.name + ".lbc"));
    ASSERT_FALSE(listing.empty());
    const std::string lua = DumpToLuaText(listing);
    if (std::getenv("WENDLE_DUMP_LUA") != nullptr) {
        std::ofstream(std::filesystem::path(std::getenv("WENDLE_DUMP_LUA")) / (trip.name + ".lua"),
                      std::ios::binary)
            << lua;
    }
    CompileOptions options;
    options.debug = trip.debug;
    std::string chunk;
    try {
        chunk = CompileChunk(lua, sourceName(trip), options);
    } catch (const CompileError& error) {
        FAIL() << "the decompiled source does not compile: " << error.what();
    }
    const std::string want = masked(listing);
    const std::string got = masked(listChunk(chunk));
    EXPECT_TRUE(want == got) << firstDifference(want, got);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RoundTrip, ::testing::ValuesIn(trips()),
                         [](const ::testing::TestParamInfo<Trip>& row) {
                             return rowName(row.param.name);
                         });

// With the chunk at hand, the names of locals and parameters are those the chunk holds, and
// the lines of the parameters those its locals information records, so a chunk decompiled
// with its constant tables compiles back to the very same bytes (with -d for a -d chunk).
std::vector<std::string> programChunks() {
    std::vector<std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(programs())) {
        if (entry.path().extension() == ".wdl") {
            all.push_back(entry.path().stem().string());
        }
    }
    std::ranges::sort(all);
    return all;
}

// The first constant where two chunks part, by its bytes: what a reader of a failure needs.
std::string firstByteDifference(const std::string& want, const std::string& got) {
    std::size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) {
        ++at;
    }
    auto around = [at](const std::string& bytes) {
        std::string text;
        for (std::size_t i = at > 24 ? at - 24 : 0; i < std::min(bytes.size(), at + 24); ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            text += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.';
        }
        return text;
    };
    return "chunks part at byte " + std::to_string(at) + "\n  want: " + around(want) +
           "\n  got:  " + around(got);
}

class ByteRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(ByteRoundTrip, CompilesBackToTheSameBytes) {
    const std::string& name = GetParam();
    const std::string chunk = ReadFile(programs() / (name + ".wdl"));
    ASSERT_FALSE(chunk.empty());
    const ChunkConstants constants(chunk);
    ASSERT_FALSE(constants.empty());
    const std::string lua = DumpToLuaText(listChunk(chunk), {}, &constants.tables());
    if (std::getenv("WENDLE_DUMP_LUA") != nullptr) {
        std::ofstream(std::filesystem::path(std::getenv("WENDLE_DUMP_LUA")) / (name + ".wdl.lua"),
                      std::ios::binary)
            << lua;
    }
    const bool debug = name.ends_with("-d");
    CompileOptions options;
    options.debug = debug;
    std::string again;
    try {
        again = CompileChunk(lua, "@" + name.substr(0, name.size() - (debug ? 2 : 0)) + ".lua",
                             options);
    } catch (const CompileError& error) {
        FAIL() << "the decompiled source does not compile: " << error.what();
    }
    EXPECT_TRUE(again == chunk) << firstByteDifference(chunk, again);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ByteRoundTrip, ::testing::ValuesIn(programChunks()),
                         [](const ::testing::TestParamInfo<std::string>& row) {
                             return rowName(row.param);
                         });

} // namespace
} // namespace wendle::test
