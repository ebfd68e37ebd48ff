/*
 * Gives each distinct string an int slot, using an open-addressed table with linear probing. Each
 * string is stored once in texts_, as its length bytes followed by its bytes, and an entry keeps
 * the offset where that record starts. Offset 0 marks an empty entry; that works because texts_
 * begins with one spare byte. slotFor grows the table before probing, and grow reinserts entries
 * by their stored hash without touching texts_. The table size stays a power of two, starting at
 * 64 and doubling, so masking the hash gives the index.
 */
#include "compiler/RememberedSlots.h"

#include <cstring>
#include <functional>

namespace wendle::compiler {

namespace {

constexpr std::size_t kLengthBytes = sizeof(std::size_t);

} // namespace

std::string_view RememberedSlots::textAt(std::size_t at) const {
    std::size_t size = 0;
    // The length sits at an arbitrary offset, so it is copied out byte by byte rather than read
    // through a cast.
    std::memcpy(&size, texts_.data() + at, kLengthBytes);
    return std::string_view(texts_).substr(at + kLengthBytes, size);
}

int& RememberedSlots::slotFor(std::string_view text) {
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(text));
    // Keeps the load at most three quarters. With 64 entries, the 49th string makes 4*49 = 196 >
    // 192 and doubles the table first.
    if (4 * (count_ + 1) > 3 * entries_.size()) {
        grow();
    }
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        Entry& entry = entries_[at];
        if (entry.at == 0) {
            const std::size_t size = text.size();
            // texts_ is never empty, so a new offset is never 0.
            entry.at = texts_.size();
            texts_.append(reinterpret_cast<const char*>(&size), kLengthBytes);
            texts_.append(text);
            entry.hash = hash;
            entry.slot = 0;
            ++count_;
            return entry.slot;
        }
        // Comparing hashes first avoids reading the text for most entries that do not match.
        if (entry.hash == hash && textAt(entry.at) == text) {
            return entry.slot;
        }
    }
}

// Doubles the table, which stays at most three quarters full so that probes stay short.
void RememberedSlots::grow() {
    std::vector<Entry> old(entries_.size() * 2);
    old.swap(entries_);
    const std::size_t mask = entries_.size() - 1;
    for (const Entry& entry : old) {
        if (entry.at == 0) {
            continue;
        }
        std::size_t at = entry.hash & mask;
        while (entries_[at].at != 0) {
            at = (at + 1) & mask;
        }
        entries_[at] = entry;
    }
}

} // namespace wendle::compiler
