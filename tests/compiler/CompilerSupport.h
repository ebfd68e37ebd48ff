#pragma once

// Reading fixtures and showing where two chunks differ, for the compiler's tests.

#include "lister/Lister.h"
#include "lister/ListingOutput.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace wendle::testing {

inline std::filesystem::path FixturesDir() {
    return WENDLE_FIXTURES_DIR;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return file ? bytes.str() : std::string("<unreadable " + path.string() + ">");
}

// The listing of `chunk` as the lister prints it, or the lister's refusal.
inline std::string ListingOf(std::string_view chunk) {
    std::string text;
    ListingOutput out([&](std::string_view part) { text += part; }, 1 << 16);
    try {
        listChunks(chunk, "@chunk.wdl", out);
        out.flush();
    } catch (const std::exception& error) {
        text += std::string("\n<refused: ") + error.what() + ">";
    }
    return text;
}

// Where two chunks differ, told by their listings: the first differing listing line of each,
// or the first differing byte when the listings agree.
inline std::string FirstDifference(std::string_view got, std::string_view expected) {
    const std::string a = ListingOf(got);
    const std::string b = ListingOf(expected);
    std::istringstream la(a);
    std::istringstream lb(b);
    std::string lineA;
    std::string lineB;
    for (int number = 1;; ++number) {
        const bool moreA = static_cast<bool>(std::getline(la, lineA));
        const bool moreB = static_cast<bool>(std::getline(lb, lineB));
        if (!moreA && !moreB) {
            break;
        }
        if (!moreA || !moreB || lineA != lineB) {
            return "listing line " + std::to_string(number) + ":\n  got      " +
                   (moreA ? lineA : "<end>") + "\n  expected " + (moreB ? lineB : "<end>");
        }
    }
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) {
        ++at;
    }
    return "same listing; first differing byte at offset " + std::to_string(at) + " (sizes " +
           std::to_string(got.size()) + " and " + std::to_string(expected.size()) + ")";
}

} // namespace wendle::testing
