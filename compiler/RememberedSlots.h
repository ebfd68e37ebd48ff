#pragma once

// For each distinct string, the constant slot it was last given in any function (0 until it
// is given one). A flat table probed in place: a large data script reads hundreds of
// thousands of names. The strings' bytes lie one after another in one buffer, so that an
// entry is 16 bytes and growing the table moves no string.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wendle::compiler {

class RememberedSlots {
public:
    // The slot remembered for `text`, created as 0 when the string is new. Valid until the
    // next call.
    int& slotFor(std::string_view text);

private:
    struct Entry {
        std::uint32_t hash = 0;
        int slot = 0;
        std::size_t at = 0; // where the string's length and bytes start in texts_; 0: unused
    };
    std::string_view textAt(std::size_t at) const;
    void grow();

    std::vector<Entry> entries_ = std::vector<Entry>(64);
    std::size_t count_ = 0;
    // Each string as its length (a size_t's bytes) and its bytes; the first byte is never an
    // entry's.
    std::string texts_ = std::string(1, '\0');
};

} // namespace wendle::compiler
