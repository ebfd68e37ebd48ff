#pragma once

// Listings and expected output written compactly in the tests.

#include "conversion/DumpToLua.h"

#include <algorithm>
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

// An instruction line at a byte offset, as the lister prints it: "IFFJMP 2 ; to 9"
// becomes "     5  00        IFFJMP 2\t; to 9" at offset 5.
inline std::string InstructionAt(int offset, std::string_view instruction) {
    std::string line = std::to_string(offset);
    line.insert(0, 6 - std::min<std::size_t>(line.size(), 6), ' ');
    line += "  00        ";
    const std::size_t annotation = instruction.find(" ; ");
    line += instruction.substr(0, annotation);
    if (annotation != std::string_view::npos) {
        line += "\t; ";
        line += instruction.substr(annotation + 3);
    }
    return line;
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
