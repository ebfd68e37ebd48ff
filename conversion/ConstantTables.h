#pragma once

// The constant tables of a chunk's functions as the chunk holds them: a listing shows only the
// constants its instructions name. Types of the standard library alone, so that a file that
// also sees the lister's types can hand them to the decompiler.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wendle {

// One slot of a function's constant table as the chunk holds it. The text
// lies in what the tables were read from, which outlives the decompiler.
struct TableConstant {
    enum class Kind : std::uint8_t { Other, String, Function };
    std::string_view text; // a string's bytes; a function's address in the listing
    Kind kind = Kind::Other;

    bool isString() const { return kind == Kind::String; }
};

// A function's whole constant table, by slot. A listing shows only the slots
// its instructions name; the chunk holds the rest too, among them the name of
// every local and parameter.
struct ConstantTable : std::vector<TableConstant> {
    using std::vector<TableConstant>::vector;
    // With locals information, the line each parameter's entry records (`self`
    // first for a method, `arg` last for `...`): the line of the token after the
    // name, which no listing shows and no SETLINE gives.
    std::vector<std::uint32_t> parameterLines;
    // With locals information, the line each local's entry records as the local comes into
    // reach, parameters included, in the order of the locals line: the line the code last set
    // where its statement ends.
    std::vector<std::uint32_t> localLines;
    // The strings the function looks up as variables (the globals it reads or sets, a string
    // that may be the first key of a record part), each once: an enclosing function's local
    // of one of these names, active where this function is, makes the source refuse it.
    std::vector<std::string_view> variables;
};

// The constant tables of a file's functions, by the address its listing gives
// each function ("0x1c": our lister prints the function's offset in the file).
using ConstantTables = std::unordered_map<std::string, ConstantTable>;

} // namespace wendle
