/*
 * Keeps text fragments as chains of pieces addressed by 32-bit index, where each piece holds up to
 * 8 bytes in place or the address of longer text held elsewhere. text() and add() make one-piece
 * chains, and join() links two chains by pointing the head's last piece at the tail's first.
 * stripEnds, wrapSingle and blank change pieces in place without relinking them. clear() resets
 * the count, so later adds overwrite the old pieces.
 */
#include "conversion/TextPool.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace wendle {

// A non-inline piece keeps the text's address as raw bytes in storage; memcpy reads them back
// without a pointer cast.
std::string_view TextPool::view(const Piece& piece) {
    if ((piece.length & Piece::kInline) != 0) {
        return {piece.storage, size(piece)};
    }
    const char* data = nullptr;
    std::memcpy(&data, piece.storage, sizeof data);
    return {data, size(piece)};
}

// Returns the new piece's index, which is the count before the increment.
std::uint32_t TextPool::add(std::string_view text) {
    if (pieces_.count >= kNoPiece) {
        throw std::length_error("the listing is too large to convert");
    }
    // A count equal to blocks times 256 means every block is full: a count of 256 with one block
    // adds a second.
    if ((pieces_.count >> kBlockBits) == pieces_.blocks.size()) {
        pieces_.blocks.push_back(std::make_unique_for_overwrite<Piece[]>(kBlockSize));
    }
    Piece& piece = pieces_[pieces_.count];
    piece.next = kNoPiece;
    piece.length = static_cast<std::uint32_t>(text.size());
    const std::size_t n = text.size();
    const char* const from = text.data();
    if (n <= Piece::kInlineSize) {
        // Most texts are a few bytes: copied by two overlapping words (or bytes) instead of
        // a call to memcpy for a length it does not know.
        std::memset(piece.storage, 0, sizeof piece.storage);
        // For n = 6 the head copies bytes 0 to 3 and the tail copies bytes 2 to 5, overlapping on
        // 2 and 3; below 4, bytes 0, n/2 and n-1 cover all, so n = 3 copies 0, 1, 2 and n = 1
        // writes byte 0 three times.
        if (n >= 4) {
            std::uint32_t head = 0;
            std::uint32_t tail = 0;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + n - 4, 4);
            std::memcpy(piece.storage, &head, 4);
            std::memcpy(piece.storage + n - 4, &tail, 4);
        } else if (n > 0) {
            piece.storage[0] = from[0];
            piece.storage[n / 2] = from[n / 2];
            piece.storage[n - 1] = from[n - 1];
        }
        piece.length |= Piece::kInline;
    } else {
        // Longer text is not copied; only its address is stored.
        std::memcpy(piece.storage, &from, sizeof from);
    }
    return pieces_.count++;
}

// Pieces past the count stay in memory until later adds overwrite them.
void TextPool::clear() {
    pieces_.count = 0;
    if (pieces_.blocks.size() > 1) {
        pieces_.blocks.resize(1);
    }
}

Span TextPool::text(std::string_view text) {
    // The largest length that leaves the kInline bit free, 0x7FFF'FFFF; longer text is split into
    // pieces of that size, joined in order.
    constexpr std::size_t kMaxPiece = ~Piece::kInline;
    if (!text.empty() && text.size() <= kMaxPiece) {
        const std::uint32_t piece = add(text);
        return Span{piece, piece, text.size()};
    }
    Span span;
    while (!text.empty()) {
        const std::string_view part = text.substr(0, kMaxPiece);
        const std::uint32_t piece = add(part);
        span = join(span, Span{piece, piece, part.size()});
        text.remove_prefix(part.size());
    }
    return span;
}

Span TextPool::join(Span head, Span tail) {
    if (head.empty()) {
        return tail;
    }
    if (tail.empty()) {
        return head;
    }
    pieces_[head.last].next = tail.first;
    return Span{head.first, tail.last, head.length + tail.length};
}

// Callers pass a piece with at least one byte: inline text shifts left by one, and an outside text
// has its stored address advanced by one.
void TextPool::dropFirst(Piece& piece) {
    if ((piece.length & Piece::kInline) != 0) {
        std::memmove(piece.storage, piece.storage + 1, size(piece) - 1);
    } else {
        const char* data = view(piece).data() + 1;
        std::memcpy(piece.storage, &data, sizeof data);
    }
    --piece.length;
}

Span TextPool::stripEnds(Span span) {
    if (span.length < 2) {
        return {};
    }
    // Pieces emptied by an earlier strip or by a positional key may lie at either
    // end; the chain's length guarantees two characters to remove.
    std::uint32_t front = span.first;
    while (size(pieces_[front]) == 0) {
        front = pieces_[front].next;
    }
    dropFirst(pieces_[front]);

    std::uint32_t back = span.last;
    // The last piece may have been emptied, so the scan from the first piece keeps the last
    // non-empty one it sees: for pieces "a", "b", "" it trims "b".
    if (size(pieces_[back]) == 0) {
        for (std::uint32_t i = span.first;; i = pieces_[i].next) {
            if (size(pieces_[i]) > 0) {
                back = i;
            }
            if (i == span.last) {
                break;
            }
        }
    }
    // Lowering only the length drops the last byte without moving any text.
    --pieces_[back].length;
    span.length -= 2;
    return span;
}

std::string_view TextPool::front(Span span) const {
    return span.empty() ? std::string_view{} : view(pieces_[span.first]);
}

Span TextPool::rest(Span span) const {
    if (span.empty() || span.first == span.last) {
        return {};
    }
    // An emptied first piece has size 0, so it subtracts nothing.
    return Span{pieces_[span.first].next, span.last, span.length - size(pieces_[span.first])};
}

std::string_view TextPool::single(Span span) const {
    if (span.empty() || span.first != span.last) {
        return {};
    }
    return view(pieces_[span.first]);
}

Span TextPool::wrapSingle(std::string_view prefix, Span span, std::string_view suffix) {
    const std::size_t total = prefix.size() + span.length + suffix.size();
    if (span.empty() || span.first != span.last || total > Piece::kInlineSize) {
        return join(text(prefix), span, text(suffix));
    }
    Piece& piece = pieces_[span.first];
    // The middle may be this piece's own storage, so the result is built in a separate buffer
    // first: "(" + "ab" + ")" becomes the inline "(ab)", total 4.
    std::array<char, Piece::kInlineSize> joined{};
    const std::string_view middle = view(piece);
    std::copy(prefix.begin(), prefix.end(), joined.begin());
    std::copy(middle.begin(), middle.end(), joined.begin() + prefix.size());
    std::copy(suffix.begin(), suffix.end(), joined.begin() + prefix.size() + middle.size());
    std::memcpy(piece.storage, joined.data(), total);
    piece.length = static_cast<std::uint32_t>(total) | Piece::kInline;
    return Span{span.first, span.first, total};
}

void TextPool::blank(std::uint32_t piece, std::size_t bytes) {
    while (bytes > 0 && piece != kNoPiece) {
        bytes -= std::min(bytes, size(pieces_[piece]));
        // The mask zeroes the size but keeps the kInline flag and next, so the chain stays
        // walkable with empty pieces.
        pieces_[piece].length &= Piece::kInline;
        piece = pieces_[piece].next;
    }
}

} // namespace wendle
