#pragma once

// The constant tables of a chunk's functions as the chunk holds them: a listing shows only the
// constants its instructions name. Types of the standard library alone, so that a file that
// also sees the lister's types can hand them to the decompiler.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wendle {

// A view of a constant's text in 12 bytes, 4-byte aligned, so that a table slot takes 16
// bytes instead of the 24 a std::string_view and a kind take: a data script's main function
// holds hundreds of thousands of constants. A constant is shorter than 4 GiB.
class TableText {
public:
    TableText() = default;
    // Both ways implicit: the text stands wherever a view does.
    TableText(std::string_view text) : size_(static_cast<std::uint32_t>(text.size())) {
        const auto address = reinterpret_cast<std::uintptr_t>(text.data());
        std::memcpy(data_, &address, sizeof address);
    }
    operator std::string_view() const { return view(); }
    std::string_view view() const {
        std::uintptr_t address = 0;
        std::memcpy(&address, data_, sizeof address);
        return {reinterpret_cast<const char*>(address), size_};
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    friend bool operator==(const TableText& x, std::string_view y) { return x.view() == y; }

private:
    unsigned char data_[sizeof(std::uintptr_t)] = {};
    std::uint32_t size_ = 0;
};

// One slot of a function's constant table as the chunk holds it. The text
// lies in what the tables were read from, which outlives the decompiler.
struct TableConstant {
    enum class Kind : std::uint8_t { Other, String, Function };
    TableText text; // a string's bytes; a function's address in the listing
    Kind kind = Kind::Other;

    bool isString() const { return kind == Kind::String; }
};
static_assert(sizeof(TableConstant) <= 16);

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
