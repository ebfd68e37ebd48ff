#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>

namespace wendle {

inline constexpr std::uint32_t kNoPiece = std::numeric_limits<std::uint32_t>::max();

// One stretch of source text. It points into text that outlives the conversion
// (the listing's own lines or a fixed literal), so building fragments copies no
// characters; a constructor's text is only ever written out once.
struct Piece {
    const char* data;
    std::uint32_t length;
    std::uint32_t next;
};

// A fragment's text: a chain of pieces from `first` to `last`, `length` bytes in
// all. Joining two chains links one's last piece to the other's first, so a
// growing constructor or operator chain is extended in constant time.
struct Span {
    std::uint32_t first = kNoPiece;
    std::uint32_t last = kNoPiece;
    std::size_t length = 0;

    bool empty() const { return first == kNoPiece; }
};

// Holds the pieces of every fragment of one conversion. A piece belongs to
// exactly one chain: joining consumes both chains.
class TextPool {
public:
    // A chain holding `text`, which must outlive the pool's use of it. The empty
    // text gives the empty chain.
    Span text(std::string_view text);

    Span join(Span head, Span tail);

    template <typename... Spans> Span join(Span head, Span next, Spans... rest) {
        return join(join(head, next), rest...);
    }

    // The chain without the first and the last character of its text; a chain of
    // less than two characters gives the empty chain.
    Span stripEnds(Span span);

    // The text of a chain that is one piece, as fragments of constants are.
    std::string_view single(Span span) const;

    // Empties `count` pieces in a row starting at `piece` and returns how many
    // bytes they held; the chain they are in keeps its shape.
    std::size_t blank(std::uint32_t piece, int count);

    void appendTo(Span span, std::string& out) const;

    std::size_t size() const { return pieces_.size(); }
    void clear() { pieces_.clear(); }

private:
    std::uint32_t add(const char* data, std::uint32_t length);

    std::deque<Piece> pieces_;
};

} // namespace wendle
