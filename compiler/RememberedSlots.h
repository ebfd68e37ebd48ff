#pragma once

// For each distinct string, the constant slot it was last given in any function (0 until it
// is given one). A flat table probed in place: a large data script reads hundreds of
// thousands of names, and short strings then sit in the table itself.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wendle::compiler {

class RememberedSlots {
public:
    // The slot remembered for `text`, created as 0 when the string is new.
    int& slotFor(std::string_view text);

private:
    struct Entry {
        std::size_t hash = 0;
        std::string text;
        int slot = 0;
        bool used = false;
    };
    void grow();

    std::vector<Entry> entries_ = std::vector<Entry>(64);
    std::size_t count_ = 0;
};

} // namespace wendle::compiler
