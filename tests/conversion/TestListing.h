#pragma once

// Listings and expected output written compactly in the tests.

#include "conversion/DumpToLua.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace wendle::test {

// Instruction lines as the lister prints them, from their opcode on:
// "SETGLOBAL 0 ; \"x\"" becomes "     0  00        SETGLOBAL 0\t; \"x\"", the
// " ; " turning into the TAB and "; " that precede an annotation.
inline std::vector<std::string> Listing(std::initializer_list<std::string_view> instructions) {
    std::vector<std::string> lines;
    for (std::string_view instruction : instructions) {
        std::string line = "     0  00        ";
        const std::size_t annotation = instruction.find(" ; ");
        line += instruction.substr(0, annotation);
        if (annotation != std::string_view::npos) {
            line += "\t; ";
            line += instruction.substr(annotation + 3);
        }
        lines.push_back(line);
    }
    return lines;
}

// Lines each ended by CR LF.
inline std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::filesystem::path FixtureChunks() {
    return std::filesystem::path(WENDLE_FIXTURES_DIR) / "chunks";
}

inline std::string FixtureListing(const std::string& name) {
    return ReadFile(FixtureChunks() / (name + ".lbc"));
}

} // namespace wendle::test
