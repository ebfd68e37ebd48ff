#pragma once

// Helpers shared by the lister's tests: the fixtures, in-process listing, address masking.

#include "lister/Chunk.h"
#include "lister/Lister.h"
#include "lister/ListingOutput.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace wendle::testing {

inline std::filesystem::path chunksDir() {
    return std::filesystem::path(WENDLE_FIXTURES_DIR) / "chunks";
}

inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixtures that list without error, each NAME.wdl with its NAME.lbc.
inline const std::vector<std::string>& goodFixtures() {
    static const std::vector<std::string> names = {
        "constants", "operators",   "tables",    "long",         "wide",
        "level",     "unsupported", "functions", "level-native", "two-chunks"};
    return names;
}

// A fixture's name as a test name: "level-native" becomes "level_native".
inline std::string fixtureTestName(const ::testing::TestParamInfo<std::string>& param) {
    std::string name = param.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

struct Listed {
    std::string listing; // what went to the output, whether or not the file failed
    std::string error;   // empty when every chunk listed
};

// Lists `bytes` in-process, as luac32.exe would for a file named `name` ("@level.wdl").
inline Listed listBytes(std::string_view bytes, const std::string& name = "@test.wdl",
                        std::size_t capacity = ListingOutput::kDefaultCapacity) {
    Listed result;
    ListingOutput out([&](std::string_view text) { result.listing += text; }, capacity);
    try {
        listChunks(bytes, name, out);
    } catch (const ChunkError& e) {
        result.error = e.what();
    }
    out.flush();
    return result;
}

// Addresses differ from one lister to another; listings are compared with them masked.
inline std::string maskAddresses(const std::string& listing) {
    const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string masked;
    masked.reserve(listing.size());
    for (std::size_t i = 0; i < listing.size();) {
        if (listing.compare(i, 2, "0x") == 0 && i + 2 < listing.size() && isHex(listing[i + 2])) {
            masked += "0x?";
            for (i += 2; i < listing.size() && isHex(listing[i]); ++i) {
            }
        } else {
            masked += listing[i++];
        }
    }
    return masked;
}

// The lines of a listing, CR LF ends included, for readable failures.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

// A short unified-style report of where two listings part, empty when they are equal.
inline std::string describeDifference(const std::string& expected, const std::string& actual) {
    if (expected == actual) {
        return {};
    }
    const auto want = linesOf(expected);
    const auto got = linesOf(actual);
    std::size_t first = 0;
    while (first < want.size() && first < got.size() && want[first] == got[first]) {
        ++first;
    }
    std::ostringstream report;
    report << "@@ line " << first + 1 << " (expected " << want.size() << " lines, got "
           << got.size() << ") @@\n";
    const auto show = [&](const char* mark, const std::vector<std::string>& lines, std::size_t from,
                          std::size_t to) {
        for (std::size_t i = from; i < std::min(lines.size(), to); ++i) {
            std::string line = lines[i];
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
            }
            if (!line.empty() && line.back() == '\r') {
                line.back() = '$'; // makes a CR visible
            }
            report << mark << line << '\n';
        }
    };
    const std::size_t context = first == 0 ? 0 : first - 1;
    show(" ", want, context, first);
    show("-", want, first, first + 3);
    show("+", got, first, first + 3);
    return report.str();
}

} // namespace wendle::testing
