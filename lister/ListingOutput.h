#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace wendle {

// Collects listing text and hands it to a sink in large pieces, so that a listing of hundreds
// of megabytes costs a few hundred writes rather than one per line.
class ListingOutput {
public:
    using Sink = std::function<void(std::string_view)>;

    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 20;

    explicit ListingOutput(Sink sink, std::size_t capacity = kDefaultCapacity);

    // The text being collected: printers append to it directly, then call endLine().
    std::string& text() { return text_; }

    void endLine() {
        text_ += "\r\n";
        if (text_.size() >= capacity_) {
            flush();
        }
    }

    // Hands everything collected so far to the sink.
    void flush();

    // Everything collected since the last flush, given up instead of handed to the sink: for a
    // caller that wants the whole listing as one text, with no copy of it.
    std::string take() { return std::move(text_); }

private:
    Sink sink_;
    std::size_t capacity_;
    std::string text_;
};

} // namespace wendle
