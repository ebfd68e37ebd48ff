/*
 * Buffers listing text and passes it to the sink in one call per flush; an empty buffer makes no
 * call at all.
 */
#include "lister/ListingOutput.h"

#include <utility>

namespace wendle {

ListingOutput::ListingOutput(Sink sink, std::size_t capacity)
    : sink_(std::move(sink)), capacity_(capacity) {}

void ListingOutput::flush() {
    if (!text_.empty()) {
        sink_(text_);
        text_.clear();
    }
}

} // namespace wendle
