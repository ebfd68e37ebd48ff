#pragma once

#include "lister/Chunk.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace wendle {

// Answers which local a PUSHLOCAL or SETLOCAL operand names at a given line of the source.
//
// The rule: scan the locals information from its start while the entry's line is below the
// current line; a named entry opens a local (count + 1, and when the count becomes k + 1 its
// name is remembered for operand k), an entry without a name closes one (count - 1, and when the
// count drops below k + 1 the name is forgotten). Scanning for every operand would take time
// proportional to locals times instructions, so the scan is done once and each question is
// answered by binary search.
class LocalNames {
public:
    explicit LocalNames(const std::vector<LocalEntry>& entries);

    // The entry that names local `slot` at `currentLine`, or nullptr.
    const LocalEntry* find(std::uint32_t slot, std::uint32_t currentLine) const;

private:
    const std::vector<LocalEntry>& entries_;
    std::vector<std::uint32_t> highestLine_; // [i]: the highest line among entries 0..i
    std::vector<std::int64_t> openAfter_;    // [i]: the count after scanning i entries
    std::vector<std::pair<std::uint32_t, std::uint32_t>> namings_; // (slot, entry), sorted
};

} // namespace wendle
