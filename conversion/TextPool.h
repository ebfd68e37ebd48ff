#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace wendle {

inline constexpr std::uint32_t kNoPiece = std::numeric_limits<std::uint32_t>::max();

// One stretch of source text. A short text (a number, a separator, most names)
// is kept in the piece itself, so writing a long list out reads the pieces in
// order instead of reaching back into every line of the listing; a longer one
// points into text that outlives the conversion (the listing or a literal).
struct Piece {
    static constexpr std::size_t kInlineSize = 8;
    static constexpr std::uint32_t kInline = 0x8000'0000u; // flag in `length`

    char storage[kInlineSize]; // the text, or the address of the text
    std::uint32_t length;      // of the text, with kInline when it is in `storage`
    std::uint32_t next;        // the next piece of the chain, or kNoPiece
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
    // A chain holding `text`. A text longer than a piece holds must outlive the
    // pool's use of it. The empty text gives the empty chain.
    Span text(std::string_view text);

    Span join(Span head, Span tail);

    template <typename... Spans> Span join(Span head, Span next, Spans... rest) {
        return join(join(head, next), rest...);
    }

    // The chain without the first and the last character of its text; a chain of
    // less than two characters gives the empty chain.
    Span stripEnds(Span span);

    // The text of a chain's first piece, and the chain after that piece.
    std::string_view front(Span span) const;
    Span rest(Span span) const;

    // The text of a chain that is one piece, as fragments of constants are.
    std::string_view single(Span span) const;

    // prefix + span + suffix. When `span` is one piece and the whole fits in a
    // piece, it is written into that piece instead of taking two more.
    Span wrapSingle(std::string_view prefix, Span span, std::string_view suffix);

    // Empties the pieces from `piece` on until `bytes` bytes of text are gone;
    // the chain they are in keeps its shape.
    void blank(std::uint32_t piece, std::size_t bytes);

    // Calls visit(std::string_view) with the text of each piece of the chain.
    template <typename Visit> void forEach(Span span, Visit&& visit) const {
        if (span.empty()) {
            return;
        }
        for (std::uint32_t i = span.first;; i = pieces_[i].next) {
            visit(view(pieces_[i]));
            if (i == span.last) {
                break;
            }
        }
    }

    // Forgets every piece; the first block's room is kept for the next ones.
    void clear();

private:
    // The pieces live in blocks of a fixed size that never move: adding one
    // copies nothing, and finding one is a shift and a mask.
    static constexpr std::uint32_t kBlockBits = 8;
    static constexpr std::uint32_t kBlockSize = 1u << kBlockBits;

    struct Pieces {
        std::vector<std::unique_ptr<Piece[]>> blocks;
        std::uint32_t count = 0;

        Piece& operator[](std::uint32_t index) {
            return blocks[index >> kBlockBits][index & (kBlockSize - 1)];
        }
        const Piece& operator[](std::uint32_t index) const {
            return blocks[index >> kBlockBits][index & (kBlockSize - 1)];
        }
    };

    static std::string_view view(const Piece& piece);
    static std::size_t size(const Piece& piece) { return piece.length & ~Piece::kInline; }
    std::uint32_t add(std::string_view text);
    void dropFirst(Piece& piece);

    Pieces pieces_;
};

} // namespace wendle
