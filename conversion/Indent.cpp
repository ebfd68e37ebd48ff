#include "conversion/Indent.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace wendle {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

} // namespace

std::string Indent(std::string_view Txt) {
    Indenter indenter;
    indenter.append(Txt);
    return indenter.finish();
}

void Indenter::startLine(char first) {
    if (first == '}') {
        --depth_;
    }
    // Blocks indent only lines with text; an empty line keeps the constructors' TABs.
    // A pragma ($debug) is read only at the start of its line. No other line
    // of ours starts with "$": a string line that would is written escaped.
    const std::int64_t tabs = first == '$'
                                  ? 0
                                  : std::max<std::int64_t>(depth_, 0) +
                                        (first == '\0' ? 0 : std::max<std::int64_t>(blocks_, 0));
    if (tabs > 0) {
        out_.append(static_cast<std::size_t>(std::min(tabs, kMaxTabs)), '\t');
    }
    lineStarted_ = true;
    last_ = '\0';
}

void Indenter::mark(char kind) {
    switch (kind) {
    case '\x01':
        ++blocks_;
        break;
    case '\x02':
        --blocks_;
        break;
    case kJoinedOpen:
        ++joinedOpens_;
        break;
    default: // kJoinedClose: before the line's text it closes like a leading "}"
        --depth_;
        break;
    }
}

namespace {

// The position of the first mark Indent reads in `text`, or its size: one
// table lookup per byte (find_first_of would search the set for each byte).
std::size_t firstMark(std::string_view text) {
    static constexpr auto kIsMark = [] {
        std::array<bool, 256> table{};
        for (const char c : {'\x01', '\x02', kJoinedOpen, kJoinedClose}) {
            table[static_cast<unsigned char>(c)] = true;
        }
        return table;
    }();
    // Every mark is below kJoinedClose + 1: eight bytes at a time, a word without a byte that
    // low is passed over whole.
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kBelow = kOnes * (static_cast<unsigned char>(kJoinedClose) + 1u);
    static_assert(static_cast<unsigned char>(kJoinedClose) >
                  static_cast<unsigned char>(kJoinedOpen));
    std::size_t at = 0;
    for (std::uint64_t word = 0; text.size() - at >= 8; at += 8) {
        std::memcpy(&word, text.data() + at, 8);
        if (((word - kBelow) & ~word & (kOnes * 0x80)) != 0) {
            break;
        }
    }
    while (at < text.size() && !kIsMark[static_cast<unsigned char>(text[at])]) {
        ++at;
    }
    return at;
}

} // namespace

void Indenter::write(std::string_view text) {
    for (std::size_t at = firstMark(text); at < text.size(); at = firstMark(text)) {
        write(text.substr(0, at));
        mark(text[at]);
        text.remove_prefix(at + 1);
    }
    if (text.empty()) {
        return;
    }
    if (!lineStarted_) {
        startLine(text.front());
    }
    out_.append(text);
    last_ = text.back();
}

void Indenter::endLine() {
    if (!lineStarted_) {
        startLine('\0'); // an empty line gets its TABs too
    }
    if (last_ == '{') {
        ++depth_;
    }
    depth_ += joinedOpens_;
    joinedOpens_ = 0;
    out_.append(kLineEnd);
    lineStarted_ = false;
}

void Indenter::append(std::string_view text) {
    if (heldCr_ && !text.empty()) {
        heldCr_ = false;
        if (text.front() == '\n') {
            endLine();
            text.remove_prefix(1);
        } else {
            write("\r");
        }
    }
    for (std::size_t end = text.find(kLineEnd); end != std::string_view::npos;
         end = text.find(kLineEnd)) {
        write(text.substr(0, end));
        endLine();
        text.remove_prefix(end + kLineEnd.size());
    }
    if (!text.empty() && text.back() == '\r') {
        heldCr_ = true;
        text.remove_suffix(1);
    }
    write(text);
}

std::string Indenter::finish() {
    if (heldCr_) {
        write("\r");
        heldCr_ = false;
    }
    if (!lineStarted_) {
        startLine('\0');
    }
    return std::move(out_);
}

} // namespace wendle
