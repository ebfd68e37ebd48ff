#include "lister/LocalNames.h"

#include <algorithm>

namespace wendle {

LocalNames::LocalNames(const std::vector<LocalEntry>& entries) : entries_(entries) {
    highestLine_.reserve(entries.size());
    openAfter_.reserve(entries.size() + 1);
    openAfter_.push_back(0);
    std::uint32_t highest = 0;
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        highest = std::max(highest, entries[i].line);
        highestLine_.push_back(highest);
        const std::int64_t open = openAfter_.back() + (entries[i].opens ? 1 : -1);
        openAfter_.push_back(open);
        if (entries[i].opens && open >= 1) {
            namings_.emplace_back(static_cast<std::uint32_t>(open - 1), i);
        }
    }
    std::stable_sort(namings_.begin(), namings_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

const LocalEntry* LocalNames::find(std::uint32_t slot, std::uint32_t currentLine) const {
    // The scan stops at the first entry whose line is not below the current line.
    const auto scanned = static_cast<std::uint32_t>(
        std::lower_bound(highestLine_.begin(), highestLine_.end(), currentLine) -
        highestLine_.begin());
    if (openAfter_[scanned] < std::int64_t{slot} + 1) {
        return nullptr;
    }
    // The last time the count rose to slot + 1 within the scanned entries named it; the count
    // has not dropped below since, or it would have had to rise to slot + 1 again.
    const auto after = std::lower_bound(namings_.begin(), namings_.end(),
                                        std::pair<std::uint32_t, std::uint32_t>{slot, scanned});
    if (after == namings_.begin() || std::prev(after)->first != slot) {
        return nullptr;
    }
    return &entries_[std::prev(after)->second];
}

} // namespace wendle
