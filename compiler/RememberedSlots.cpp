#include "compiler/RememberedSlots.h"

#include <functional>
#include <utility>

namespace wendle::compiler {

int& RememberedSlots::slotFor(std::string_view text) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        Entry& entry = entries_[at];
        if (!entry.used) {
            if (2 * (count_ + 1) > entries_.size()) {
                grow();
                return slotFor(text);
            }
            entry = {hash, std::string(text), 0, true};
            ++count_;
            return entry.slot;
        }
        if (entry.hash == hash && entry.text == text) {
            return entry.slot;
        }
    }
}

// Doubles the table, which stays at most half full so that probes stay short.
void RememberedSlots::grow() {
    std::vector<Entry> old(entries_.size() * 2);
    old.swap(entries_);
    const std::size_t mask = entries_.size() - 1;
    for (Entry& entry : old) {
        if (!entry.used) {
            continue;
        }
        std::size_t at = entry.hash & mask;
        while (entries_[at].used) {
            at = (at + 1) & mask;
        }
        entries_[at] = std::move(entry);
    }
}

} // namespace wendle::compiler
