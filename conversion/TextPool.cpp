#include "conversion/TextPool.h"

#include <algorithm>
#include <stdexcept>

namespace wendle {

std::uint32_t TextPool::add(const char* data, std::uint32_t length) {
    if (pieces_.size() >= kNoPiece) {
        throw std::length_error("the listing is too large to convert");
    }
    pieces_.push_back(Piece{data, length, kNoPiece});
    return static_cast<std::uint32_t>(pieces_.size() - 1);
}

Span TextPool::text(std::string_view text) {
    Span span;
    constexpr std::size_t kMaxPiece = std::numeric_limits<std::uint32_t>::max();
    while (!text.empty()) {
        const auto length = static_cast<std::uint32_t>(std::min(text.size(), kMaxPiece));
        const std::uint32_t piece = add(text.data(), length);
        span = join(span, Span{piece, piece, length});
        text.remove_prefix(length);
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

Span TextPool::stripEnds(Span span) {
    if (span.length < 2) {
        return {};
    }
    // Pieces emptied by an earlier strip or by a positional key may lie at either
    // end; the chain's length guarantees two characters to remove.
    std::uint32_t front = span.first;
    while (pieces_[front].length == 0) {
        front = pieces_[front].next;
    }
    ++pieces_[front].data;
    --pieces_[front].length;

    std::uint32_t back = span.last;
    if (pieces_[back].length == 0) {
        for (std::uint32_t i = span.first;; i = pieces_[i].next) {
            if (pieces_[i].length > 0) {
                back = i;
            }
            if (i == span.last) {
                break;
            }
        }
    }
    --pieces_[back].length;
    span.length -= 2;
    return span;
}

std::string_view TextPool::single(Span span) const {
    if (span.empty() || span.first != span.last) {
        return {};
    }
    const Piece& piece = pieces_[span.first];
    return {piece.data, piece.length};
}

std::size_t TextPool::blank(std::uint32_t piece, int count) {
    std::size_t removed = 0;
    for (; count > 0 && piece != kNoPiece; --count) {
        removed += pieces_[piece].length;
        pieces_[piece].length = 0;
        piece = pieces_[piece].next;
    }
    return removed;
}

void TextPool::appendTo(Span span, std::string& out) const {
    if (span.empty()) {
        return;
    }
    const std::size_t needed = out.size() + span.length;
    if (out.capacity() < needed) {
        out.reserve(std::max(needed, 2 * out.capacity()));
    }
    for (std::uint32_t i = span.first;; i = pieces_[i].next) {
        out.append(pieces_[i].data, pieces_[i].length);
        if (i == span.last) {
            break;
        }
    }
}

} // namespace wendle
