// The chunk's text in its final form: nested functions put in place, do blocks
// and generated names settled, every function (and, with line information,
// every statement) moved to its line, and the lines indented.
#include "conversion/ChunkText.h"
#include "conversion/Indent.h"
#include "conversion/Listing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace wendle {

namespace {

constexpr std::string_view kNoDebug = "$nodebug\r\n";
constexpr std::string_view kMarks = "\x03\x05\x07\x0e\x12\x13\x14\x15";
// The marks that placing the lines reads; expand() copies them as they are.
constexpr std::string_view kPlaceMarks = "\x03\x12\x13\x14";

// A set of at most eight control bytes, found by comparing sixteen bytes of the text with
// each at once where the processor can, else looked up by the byte: find_first_of would
// search its set once for every byte of the text.
struct ByteSet {
    std::array<bool, 256> has{};
    std::array<char, 8> bytes{}; // the set, the first repeated to fill the eight
    std::uint64_t below = 0;     // one past the largest byte, in every byte of a word

    constexpr explicit ByteSet(std::string_view set) {
        unsigned char most = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = set[i < set.size() ? i : 0];
        }
        for (const char c : set) {
            has[static_cast<unsigned char>(c)] = true;
            most = std::max(most, static_cast<unsigned char>(c));
        }
        below = std::uint64_t{0x0101010101010101} * (most + 1u);
    }
};

constexpr ByteSet kMarkSet{kMarks};
constexpr ByteSet kPlaceMarkSet{kPlaceMarks};
constexpr ByteSet kBlockMarkSet{"\x01\x02"};
constexpr ByteSet kScopeMarkSet{"\x01\x02\x05\x07\x15"};
static_assert(kMarks.size() <= 8);

// The first byte of `text` from `at` on that is in `set`, or npos. Every byte of the sets is
// a control byte: eight bytes at a time, a word without a byte that low is passed over whole.
std::size_t findAny(std::string_view text, std::size_t at, const ByteSet& set) {
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    const char* const data = text.data();
    const std::size_t size = text.size();
#if defined(__SSE2__) || defined(_M_X64)
    if (at < size && size - at >= 16) {
        __m128i each[8];
        for (std::size_t i = 0; i < 8; ++i) {
            each[i] = _mm_set1_epi8(set.bytes[i]);
        }
        for (; size - at >= 16; at += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            __m128i hit = _mm_cmpeq_epi8(block, each[0]);
            for (std::size_t i = 1; i < 8; ++i) {
                hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, each[i]));
            }
            if (const auto found = static_cast<unsigned>(_mm_movemask_epi8(hit)); found != 0) {
                return at + static_cast<std::size_t>(std::countr_zero(found));
            }
        }
    }
#endif
    while (at < size) {
        if (size - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + at, 8);
            if (((word - set.below) & ~word & kHigh) == 0) {
                at += 8;
                continue;
            }
            for (const std::size_t end = at + 8; at < end; ++at) {
                if (set.has[static_cast<unsigned char>(data[at])]) {
                    return at;
                }
            }
            continue;
        }
        if (set.has[static_cast<unsigned char>(data[at])]) {
            return at;
        }
        ++at;
    }
    return std::string_view::npos;
}

std::uint64_t readNumber(std::string_view text, std::size_t& at) {
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), number);
    at = static_cast<std::size_t>(end - text.data()) + 1; // past kEnd
    return number;
}

// How many LF bytes `text` holds: sixteen bytes at a time where the processor compares them so.
std::size_t countLineEnds(std::string_view text) {
    std::size_t count = 0;
    std::size_t at = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i lineEnd = _mm_set1_epi8('\n');
    for (; text.size() - at >= 16; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        count += static_cast<std::size_t>(std::popcount(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lineEnd)))));
    }
#endif
    for (; at < text.size(); ++at) {
        count += text[at] == '\n' ? 1 : 0;
    }
    return count;
}

// Short names for locals the chunk does not name: a ... z, then a1 ... z1,
// a2 ..., skipping every name the chunk uses.
class NameSource {
public:
    explicit NameSource(const TakenNames& taken) : taken_(taken) {}

    const std::string& operator[](std::size_t id) {
        while (names_.size() <= id) {
            std::string candidate;
            do {
                candidate = std::string(1, static_cast<char>('a' + next_ % 26));
                if (next_ >= 26) {
                    candidate += std::to_string(next_ / 26);
                }
                ++next_;
            } while (!IsPlainName(candidate) || taken_.contains(candidate) || candidate == "arg" ||
                     candidate == "self");
            names_.push_back(std::move(candidate));
        }
        return names_[id];
    }

private:
    const TakenNames& taken_;
    std::vector<std::string> names_;
    std::size_t next_ = 0;
};

// The generated name of each kName mark. A function of the main chunk that
// reads none of its generated locals starts the sequence again: the main
// chunk's locals are out of its reach. Any other function's names go on from
// where its parent's end, so that no name hides one of an enclosing function
// it can see (and none equals a %name, which would share a constant).
class LocalNames {
public:
    explicit LocalNames(const ChunkState& chunk)
        : chunk_(chunk), sequence_(chunk.names), base_(chunk.nameStarts.size(), 0) {
        // A parent is decompiled, and numbered, before its nested functions.
        for (std::size_t k = 0; k < base_.size(); ++k) {
            const ChildFunction* owner = chunk.nameOwners[k];
            const bool reachesParent =
                owner != nullptr &&
                (owner->parentFunction != 0 ||
                 std::ranges::any_of(owner->upvalues, [](const std::string& upvalue) {
                     return upvalue.starts_with(mark::kName);
                 }));
            if (reachesParent && owner->parentFunction < k) {
                const std::size_t parent = owner->parentFunction;
                base_[k] = base_[parent] + chunk.nameStarts[parent + 1] - chunk.nameStarts[parent];
            }
            const std::size_t last =
                k + 1 < base_.size() ? chunk.nameStarts[k + 1] : chunk.generatedNames;
            end_ = std::max(end_, base_[k] + last - chunk.nameStarts[k]);
        }
    }

    // A name from the slots, or where it was dropped one from past every
    // place the generated names take: it hides none of them.
    std::string slotName(std::size_t id) {
        const SlotName& slot = chunk_.slotNames[id];
        if (!slot.dropped) {
            return slot.name;
        }
        if (droppedBefore_.empty()) {
            std::size_t dropped = 0;
            for (const SlotName& each : chunk_.slotNames) {
                droppedBefore_.push_back(dropped);
                dropped += each.dropped ? 1 : 0;
            }
        }
        return sequence_[end_ + droppedBefore_[id]];
    }

    std::string name(std::size_t id) {
        if (const auto found = chunk_.foundNames.find(id); found != chunk_.foundNames.end()) {
            return found->second;
        }
        const auto after = std::upper_bound(chunk_.nameStarts.begin(), chunk_.nameStarts.end(), id);
        if (after == chunk_.nameStarts.begin()) {
            return sequence_[id];
        }
        const auto k = static_cast<std::size_t>(after - chunk_.nameStarts.begin()) - 1;
        return sequence_[base_[k] + id - chunk_.nameStarts[k]];
    }

private:
    const ChunkState& chunk_;
    NameSource sequence_;
    std::vector<std::size_t> base_;          // by function: its first name's place in the sequence
    std::size_t end_ = 0;                    // past the last place any function's names take
    std::vector<std::size_t> droppedBefore_; // by slot name: how many before it were dropped
};

// Nested functions, do blocks and names put in, without recursion: a stack of
// the texts being copied. Each piece goes to `emit` as it is found: a stretch
// without marks, a whole mark that placing the lines reads, or what a mark
// stands for.
template <typename Emit> void expand(ChunkState& chunk, Emit&& emit) {
    LocalNames names(chunk);
    std::vector<std::pair<std::string_view, std::size_t>> texts{{chunk.mainText, 0}};
    while (!texts.empty()) {
        auto& [text, at] = texts.back();
        const std::size_t mark = findAny(text, at, kMarkSet);
        emit(text.substr(at, mark - at));
        if (mark == std::string_view::npos) {
            texts.pop_back();
            continue;
        }
        const char kind = text[mark];
        at = mark + 1;
        if (kPlaceMarks.find(kind) != std::string_view::npos) {
            const std::size_t end = text.find(mark::kEnd, at);
            emit(text.substr(mark, end + 1 - mark));
            at = end + 1;
            continue;
        }
        const std::uint64_t number = readNumber(text, at);
        if (kind == mark::kFunction) {
            texts.emplace_back(chunk.children[number].text, 0);
        } else if (kind == mark::kDo) {
            if (chunk.doUsed[number] != 0) {
                static constexpr char kDoLine[] = {'d', 'o', '\r', '\n', mark::kBlockIn};
                emit(std::string_view(kDoLine, sizeof kDoLine));
            }
        } else if (kind == mark::kSlotName) {
            emit(names.slotName(number));
        } else {
            emit(names.name(number));
        }
    }
}

bool isBlockMark(char c) {
    return c == mark::kBlockIn || c == mark::kBlockOut || c == kJoinedOpen || c == kJoinedClose;
}

// The last character of the line that ends at `end`, and the first of the line
// that starts at `start`, passing over block marks: the ones Indent reads.
char lastBefore(std::string_view text, std::size_t end) {
    while (end > 0 && isBlockMark(text[end - 1])) {
        --end;
    }
    return end == 0 ? '\0' : text[end - 1];
}

char firstFrom(std::string_view text, std::size_t start) {
    while (start < text.size() && isBlockMark(text[start])) {
        ++start;
    }
    return start < text.size() ? text[start] : '\0';
}

// Takes line ends out of the text between two line marks. Without line
// information it takes them in the order that keeps the text readable:
//  1. the ends of empty lines, the latest first;
//  2. whole groups, the smallest first, each put on one line: a constructor,
//     from the line ending in "{" to the line starting with its "}", or a block,
//     between the block marks that open and close it (a function's body, the
//     parts of an if statement together, a loop's body, a do block). A group
//     holds every group inside it and is larger, so the inner ones go first.
//     The region is any slice of the text: a group that does not close in it
//     runs to its end (and loses only the line ends needed, from its opener
//     on), and one that opened before it runs from its start;
//  3. the line ends between statements outside every group, the latest first.
// A group wider than kReadableWidth that took out more line ends than were
// needed gets the rest back, spread over its text so that its lines are about
// as long as one another, instead of one long line followed by empty ones.
// Where a group took out more than were needed, the empty lines outside every
// collapsed group come back first: placeLines pads with empty lines before the
// function otherwise. The working arrays serve every region of the chunk.
// The widest group that stays on one line where that took out more line ends
// than were needed (and empty lines would follow it).
constexpr std::size_t kReadableWidth = 100;

class LineJoiner {
public:
    // Writes `region` with line ends taken out until `keep` are left, each one
    // becoming a space (or nothing, where it ends an empty line), into `joined`.
    // `before` is the last character before the region: '\0' or '\n' where the
    // region starts a line. With `strict` all go. Returns how many went.
    std::size_t join(std::string_view region, std::size_t keep, bool strict, char before,
                     std::string& joined);

private:
    enum class Kind : char { Constructor, Block };
    struct Open {
        Kind kind;
        std::size_t first; // the group's first line end
    };
    struct Group {
        Kind kind;
        std::size_t first;
        std::size_t end;  // one past its last line end
        std::size_t size; // of the text that goes onto one line
        bool unclosed;    // runs on past the region
    };

    void findLineEnds(std::string_view region, char before);
    void joinBlankLines(std::size_t excess);
    void restoreBlankLines(std::size_t excess);
    void findGroups(std::string_view region);
    void open(Kind kind, std::size_t first);
    void close(Kind kind, std::size_t end, bool unclosed = false);
    void collapseGroups(std::size_t excess);
    void spreadWideGroups(std::size_t excess);
    std::size_t nextLeft(std::size_t at);
    void write(std::string_view region, char before, std::string& joined) const;

    std::vector<std::size_t> ends_; // where each line end ("\r\n") starts
    std::vector<char> blank_;       // the line that the line end ends has no text
    std::vector<char> joined_;      // the line end goes
    std::vector<Open> open_;        // the groups open at the scan's place, innermost last
    std::vector<Group> groups_;
    std::vector<std::size_t> collapsed_; // the groups put on one line, in order
    std::vector<std::size_t> next_;      // towards the first line end at or after each that is left
    std::size_t regionSize_ = 0;
    std::size_t removed_ = 0;
};

std::size_t LineJoiner::join(std::string_view region, std::size_t keep, bool strict, char before,
                             std::string& joined) {
    findLineEnds(region, before);
    const std::size_t count = ends_.size();
    if (count <= keep) {
        // Nothing to take out: the region as it is (never what an earlier
        // call left in `joined`, which would write that text twice).
        joined.assign(region);
        return 0;
    }
    const std::size_t excess = count - keep;
    joined_.assign(count, 0);
    removed_ = 0;
    if (strict || keep == 0) {
        // Line information marks every place where the line changed: the line
        // ends all go, and the mark brings its own. Without it, when every line
        // end has to go the order does not matter.
        std::fill(joined_.begin(), joined_.end(), 1);
        removed_ = count;
    } else {
        joinBlankLines(excess);
        if (removed_ < excess) {
            findGroups(region);
            collapseGroups(excess);
            restoreBlankLines(excess);
            spreadWideGroups(excess);
        }
        for (std::size_t i = count; i-- > 0 && removed_ < excess;) {
            if (joined_[i] == 0) {
                joined_[i] = 1;
                ++removed_;
            }
        }
    }
    write(region, before, joined);
    return removed_;
}

void LineJoiner::findLineEnds(std::string_view region, char before) {
    ends_.clear();
    blank_.clear();
    std::size_t lineStart = 0;
    for (std::size_t at = region.find("\r\n"); at != std::string_view::npos;
         at = region.find("\r\n", at + 2)) {
        ends_.push_back(at);
        std::size_t text = at;
        while (text > lineStart && isBlockMark(region[text - 1])) {
            --text;
        }
        // The region's first line has text before the region unless it starts a line.
        blank_.push_back(text == lineStart && (lineStart > 0 || before == '\0' || before == '\n'));
        lineStart = at + 2;
    }
}

// The earliest first, each where the line before it still ends: inside a
// collapsed group none does.
void LineJoiner::restoreBlankLines(std::size_t excess) {
    for (std::size_t i = 0; i < ends_.size() && removed_ > excess; ++i) {
        if (blank_[i] != 0 && joined_[i] != 0 && (i == 0 || joined_[i - 1] == 0)) {
            joined_[i] = 0;
            --removed_;
        }
    }
}

void LineJoiner::joinBlankLines(std::size_t excess) {
    for (std::size_t i = ends_.size(); i-- > 0 && removed_ < excess;) {
        if (blank_[i] != 0) {
            joined_[i] = 1;
            ++removed_;
        }
    }
}

// One pass over the region's lines, the open groups on a stack: no recursion
// however deep they nest.
void LineJoiner::findGroups(std::string_view region) {
    open_.clear();
    groups_.clear();
    collapsed_.clear();
    regionSize_ = region.size();
    const std::size_t count = ends_.size();
    std::size_t mark = findAny(region, 0, kBlockMarkSet);
    for (std::size_t k = 0; k <= count; ++k) {
        const std::size_t start = k == 0 ? 0 : ends_[k - 1] + 2;
        const std::size_t stop = k < count ? ends_[k] : region.size();
        std::size_t firstText = start;
        while (firstText < stop && isBlockMark(region[firstText])) {
            ++firstText;
        }
        std::size_t lastText = stop;
        while (lastText > firstText && isBlockMark(region[lastText - 1])) {
            --lastText;
        }
        const bool hasText = firstText < stop;
        bool closerSeen = !hasText || region[firstText] != '}';
        bool openerSeen = !hasText || region[lastText - 1] != '{';
        // A block opened before the line's text takes in the line end before it.
        const std::size_t lineBefore = k == 0 ? 0 : k - 1;
        for (; mark < stop; mark = findAny(region, mark + 1, kBlockMarkSet)) {
            if (mark > firstText && !closerSeen) {
                close(Kind::Constructor, k);
                closerSeen = true;
            }
            if (mark >= lastText && !openerSeen) {
                open(Kind::Constructor, k);
                openerSeen = true;
            }
            if (region[mark] == mark::kBlockIn) {
                open(Kind::Block, mark < firstText ? lineBefore : k);
            } else {
                close(Kind::Block, k);
            }
        }
        if (!closerSeen) {
            close(Kind::Constructor, k);
        }
        if (!openerSeen) {
            open(Kind::Constructor, k);
        }
    }
    while (!open_.empty()) {
        close(open_.back().kind, count, true);
    }
}

void LineJoiner::open(Kind kind, std::size_t first) {
    // An else or elseif part opens on the line where the part before it closed:
    // the parts of one if statement are one group, put on one line together.
    if (kind == Kind::Block && !groups_.empty() && groups_.back().kind == Kind::Block &&
        groups_.back().end == first) {
        first = groups_.back().first;
        groups_.pop_back();
    }
    open_.push_back({kind, first});
}

// Closes the innermost open group, ended by the line end before line `end`, or
// with none open, the group that opened before the region. A closer that does
// not match the innermost group is left outside every group.
void LineJoiner::close(Kind kind, std::size_t end, bool unclosed) {
    std::size_t first = 0;
    std::size_t from = 0; // opened before the region: its text starts the region
    if (!open_.empty()) {
        if (open_.back().kind != kind) {
            return;
        }
        first = open_.back().first;
        from = ends_[first];
        open_.pop_back();
    }
    if (end > first) {
        const std::size_t to = unclosed ? regionSize_ : ends_[end - 1];
        groups_.push_back({kind, first, end, to - from, unclosed});
    }
}

void LineJoiner::collapseGroups(std::size_t excess) {
    // The smallest first; of two the same size (the same line ends, or two
    // groups side by side), the later.
    std::sort(groups_.begin(), groups_.end(), [](const Group& a, const Group& b) {
        return a.size != b.size ? a.size < b.size : a.first > b.first;
    });
    const std::size_t count = ends_.size();
    next_.resize(count + 1);
    for (std::size_t i = 0; i <= count; ++i) {
        next_[i] = i < count && joined_[i] != 0 ? i + 1 : i;
    }
    // A group around collapsed ones passes over their line ends at once.
    for (const Group& group : groups_) {
        if (removed_ >= excess) {
            return;
        }

        // A group that runs on past the region cannot come to one line: its
        // line ends go from its opener on, as many as are needed. Taking them
        // all would leave empty lines inside it, before the function.
        for (std::size_t i = nextLeft(group.first);
             i < group.end && (!group.unclosed || removed_ < excess); i = nextLeft(i + 1)) {
            joined_[i] = 1;
            next_[i] = i + 1;
            ++removed_;
        }
        if (!group.unclosed) {
            collapsed_.push_back(static_cast<std::size_t>(&group - groups_.data()));
        }
    }
}

// The last groups collapsed first: the one that took out too many is among them.
void LineJoiner::spreadWideGroups(std::size_t excess) {
    std::vector<std::size_t> candidates;
    for (auto k = collapsed_.rbegin(); k != collapsed_.rend() && removed_ > excess; ++k) {
        const Group& group = groups_[*k];
        if (group.size <= kReadableWidth) {
            continue;
        }
        candidates.clear();
        for (std::size_t i = group.first; i < group.end; ++i) {
            if (joined_[i] != 0 && blank_[i] == 0) {
                candidates.push_back(i);
            }
        }
        const std::size_t back = std::min(removed_ - excess, candidates.size());
        if (back == 0) {
            continue;
        }
        // Each line end given back is the one nearest an even share of the text.
        const std::size_t from = ends_[candidates.front()];
        const std::size_t span = ends_[candidates.back()] - from + 1;
        std::size_t next = 0; // the first candidate still free
        for (std::size_t j = 1; j <= back; ++j) {
            const std::size_t target = from + span * j / (back + 1);
            std::size_t best = next;
            while (best + 1 < candidates.size() - (back - j) &&
                   ends_[candidates[best + 1]] <= target) {
                ++best;
            }
            if (best + 1 < candidates.size() - (back - j) &&
                ends_[candidates[best + 1]] - target <
                    target - std::min(target, ends_[candidates[best]])) {
                ++best;
            }
            joined_[candidates[best]] = 0;
            --removed_;
            next = best + 1;
        }
    }
}

// The first line end at or after `at` that is still there.
std::size_t LineJoiner::nextLeft(std::size_t at) {
    while (next_[at] != at) {
        next_[at] = next_[next_[at]];
        at = next_[at];
    }
    return at;
}

void LineJoiner::write(std::string_view region, char before, std::string& joined) const {
    joined.clear();
    joined.reserve(region.size());
    std::size_t from = 0;
    for (std::size_t i = 0; i < ends_.size(); ++i) {
        joined.append(region, from, ends_[i] - from);
        from = ends_[i] + 2;
        if (joined_[i] == 0) {
            joined += "\r\n";
            continue;
        }
        if (blank_[i] != 0) {
            continue;
        }
        // The constructor that the first line opened, or the second closed, must
        // still count when the lines are indented.
        if (lastBefore(region, ends_[i]) == '{') {
            joined += kJoinedOpen;
        }
        if ((joined.empty() ? before : joined.back()) != ' ') {
            joined += ' ';
        }
        if (firstFrom(region, from) == '}') {
            joined += kJoinedClose;
        }
    }
    joined.append(region, from);
}

// A line end goes back where the region's last line ends were taken out: the
// spaces before it go, and so does a "{" counted as joined, which ends its line
// again; block marks there stay.
void trimLineEnd(std::string& out) {
    auto trailing = [](char c) {
        return c == ' ' || c == kJoinedOpen || c == mark::kBlockIn || c == mark::kBlockOut;
    };
    std::size_t run = out.size();
    while (run > 0 && trailing(out[run - 1])) {
        --run;
    }
    const auto kept = std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(run), out.end(),
                                     [](char c) { return c == ' ' || c == kJoinedOpen; });
    out.erase(kept, out.end());
}

// Puts what follows each kLine mark on that line: empty lines are added
// before it, or line ends taken out since the previous mark. With `strict`,
// everything between two marks stays on one line, as line information asks.
// `debug`: with line information, the debug flag the chunk starts with (-1 when
// unknown); every change the text needs is written as a $debug or $nodebug
// line of its own.
// The text comes in pieces, each mark whole in one, and leaves indented: only
// the lines from the last settled line on are held, as the placing may still
// change them, and what comes before them goes on to the indenter. The placing
// looks back past the region it works on only over spaces and marks, which stop
// at a line end, and at most nine bytes for a "function" that goes down.
class LinePlacer {
public:
    // `startsOff`: compiled with -d, yet the first statement recorded no line:
    // the text starts with a $nodebug.
    LinePlacer(bool strict, int debug, bool startsOff)
        : strict_(strict), debug_(debug), startsOff_(startsOff) {
        if (startsOff) {
            // The pragma's line is no line the placing may join.
            out_ += kNoDebug;
            ++line_;
            regionStart_ = out_.size();
        }
    }

    void feed(std::string_view text);
    std::string finish();

private:
    void press(std::int64_t keep);
    void require(int wanted, std::int64_t before);
    void settle();

    static constexpr std::size_t kHeld = std::size_t{1} << 16;

    const bool strict_;
    int debug_;
    const bool startsOff_;
    bool topPending_ = false; // a $debug may have to go on the first line
    bool started_ = false;
    std::string out_; // the lines not yet handed to the indenter
    std::int64_t line_ = 1;
    std::size_t regionStart_ = 0;
    std::int64_t regionLines_ = 0;
    LineJoiner joiner_;
    std::string joined_;
    Indenter indenter_;
};

void LinePlacer::press(std::int64_t keep) {
    const std::string_view region = std::string_view(out_).substr(regionStart_);
    const char before = lastBefore(out_, regionStart_);
    line_ -= static_cast<std::int64_t>(
        joiner_.join(region, static_cast<std::size_t>(keep), strict_, before, joined_));
    out_.resize(regionStart_);
    out_ += joined_;
}

// `before`: the line the text that needs the change goes on, if known: the
// pragma then stands just above it.
void LinePlacer::require(int wanted, std::int64_t before) {
    if (debug_ < 0) {
        debug_ = wanted;
    }
    if (debug_ == wanted) {
        return;
    }
    debug_ = wanted;
    if (regionLines_ > 0) {
        press(0);
    }
    trimLineEnd(out_);
    if (!out_.empty() && !out_.ends_with('\n')) {
        out_ += "\r\n";
        ++line_;
    }
    for (; line_ + 1 < before; ++line_) {
        out_ += "\r\n";
    }
    out_ += wanted != 0 ? "$debug\r\n" : kNoDebug;
    ++line_;
    regionStart_ = out_.size();
    regionLines_ = 0;
}

// Hands the lines before the region to the indenter, all but the last two
// bytes before it: what stays starts after a line end, as the whole text did
// there, and ends as it did.
void LinePlacer::settle() {
    if (regionStart_ < kHeld) {
        return;
    }
    const std::size_t lineEnd = std::string_view(out_).rfind('\n', regionStart_ - 3);
    if (lineEnd == std::string_view::npos) {
        return;
    }
    const std::size_t settled = lineEnd + 1;
    indenter_.append(std::string_view(out_).substr(0, settled));
    out_.erase(0, settled);
    regionStart_ -= settled;
}

void LinePlacer::feed(std::string_view text) {
    if (text.empty()) {
        return;
    }
    std::size_t at = 0;
    if (!started_) {
        started_ = true;
        // A chunk whose first statement has its line was read with the flag on:
        // compiled with -d, or after a $debug above it. Where the first line is
        // free, the pragma goes there, so that the source keeps its line
        // information however it is compiled.
        if (strict_ && debug_ == 1 &&
            (text.front() == mark::kLine || text.front() == mark::kDefined)) {
            std::size_t number = 1;
            if (readNumber(text, number) > 1) {
                out_ += "$debug\r\n";
                ++line_;
            }
        } else {
            // Only keywords that record no line ("repeat") may come before the
            // first line: the flag was on there, from -d or a $debug above. The
            // first mark tells, whichever piece it comes in.
            topPending_ = strict_ && debug_ != 0 && !startsOff_;
        }
    }
    while (at < text.size()) {
        // The text up to the next mark, and the lines it ends.
        const std::size_t mark = findAny(text, at, kPlaceMarkSet);
        const std::string_view plain = text.substr(at, mark - at);
        out_.append(plain);
        const auto lines = static_cast<std::int64_t>(countLineEnds(plain));
        line_ += lines;
        regionLines_ += lines;
        if (mark == std::string_view::npos) {
            break;
        }
        at = mark + 1;
        const char kind = text[mark];
        const auto target = static_cast<std::int64_t>(readNumber(text, at));
        if (topPending_) {
            topPending_ = false;
            if (kind == mark::kLine && target > 1) {
                // Nothing has gone on to the indenter yet: the region still
                // starts at the text's start.
                out_.insert(0, "$debug\r\n");
                ++line_;
                debug_ = 1;
                regionStart_ += 8;
            }
        }
        if (kind == mark::kDebugNeed || kind == mark::kDebugOff) {
            // Text between two line marks ends up on the first one's line.
            if (strict_ &&
                (kind == mark::kDebugNeed ? true : debug_ != 1 || line_ - regionLines_ != target)) {
                require(kind == mark::kDebugNeed ? static_cast<int>(target) : 0, 0);
            }
            continue;
        }
        if (target <= 0) {
            continue;
        }
        if (strict_ && regionLines_ > 0) {
            press(0);
        } else if (line_ > target) {
            press(std::max<std::int64_t>(regionLines_ - (line_ - target), 0));
        }
        if (strict_ && kind == mark::kLine) {
            require(1, target);
        }
        // Without line information "function" may go down with its "(":
        // only the "(" has to be on the line.
        std::string moved;
        if (line_ < target) {
            trimLineEnd(out_);
            if (!strict_ && out_.ends_with("function") &&
                (out_.size() == 8 || !IsPlainName(out_.substr(out_.size() - 9, 1)))) {
                moved = "function";
                out_.resize(out_.size() - 8);
                trimLineEnd(out_);
            }
        }
        for (; line_ < target; ++line_) {
            out_ += "\r\n";
        }
        out_ += moved;
        regionStart_ = out_.size();
        regionLines_ = 0;
        settle();
    }
}

std::string LinePlacer::finish() {
    if (strict_ && out_.ends_with("\r\n")) {
        // What follows the last mark stays on its line, up to the last line end.
        out_.resize(out_.size() - 2);
        regionStart_ = std::min(regionStart_, out_.size());
        press(0);
        trimLineEnd(out_);
        out_ += "\r\n";
    }
    indenter_.append(out_);
    out_ = {};
    return indenter_.finish();
}

} // namespace

std::size_t MarkNumber(std::string_view mark) {
    std::size_t number = 0;
    std::from_chars(mark.data() + 1, mark.data() + mark.size(), number);
    return number;
}

std::string MarkText(char kind, std::uint64_t number) {
    std::string text(1, kind);
    text += std::to_string(number);
    text += mark::kEnd;
    return text;
}

bool TakenNames::split(std::string_view name, std::size_t& letter, std::uint32_t& number) {
    if (name.empty() || name.front() < 'a' || name.front() > 'z' || name.size() > 9 ||
        (name.size() > 1 && name[1] == '0')) {
        return false;
    }
    letter = static_cast<std::size_t>(name.front() - 'a');
    number = 0;
    for (const char c : name.substr(1)) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return number < kMostNumber;
}

void TakenNames::add(std::string_view name) {
    std::size_t letter = 0;
    std::uint32_t number = 0;
    if (split(name, letter, number)) {
        std::vector<bool>& taken = taken_[letter];
        if (taken.size() <= number) {
            taken.resize(std::max<std::size_t>(number + 1, taken.size() * 2));
        }
        taken[number] = true;
    }
}

bool TakenNames::contains(std::string_view name) const {
    std::size_t letter = 0;
    std::uint32_t number = 0;
    if (!split(name, letter, number)) {
        return true; // beyond what add() keeps: never generated
    }
    return number < taken_[letter].size() && taken_[letter][number];
}

// The text of function `k` (by its index in ChunkState::nameStarts).
std::string_view functionText(const ChunkState& chunk, std::size_t k) {
    if (k == 0) {
        return chunk.mainText;
    }
    return k < chunk.nameOwners.size() && chunk.nameOwners[k] != nullptr
               ? std::string_view(chunk.nameOwners[k]->text)
               : std::string_view();
}

// Drops each name from the slots of function `k` whose scope holds a nested function that
// names it as a global (`within`: by function, the names it and the functions nested in it
// name so): a local of that name there would capture them. Its scope runs from the end of the
// name's first place in the text, its declaration, past the nested functions among its values
// (which come before its reach), to the end of the block it was declared in.
void dropInScope(ChunkState& chunk, std::size_t k,
                 const std::vector<std::unordered_set<std::string_view>>& within,
                 const std::unordered_map<const ChildFunction*, std::size_t>& functionOf,
                 std::vector<char>& seen) {
    const std::string_view text = functionText(chunk, k);
    struct Open {
        std::size_t id;
        std::size_t depth;
        std::size_t values; // the nested functions still to come among its values
    };
    std::vector<Open> open;
    std::size_t depth = 0;
    for (std::size_t at = findAny(text, 0, kScopeMarkSet); at != std::string_view::npos;
         at = findAny(text, at + 1, kScopeMarkSet)) {
        const char kind = text[at];
        if (kind == mark::kBlockIn) {
            ++depth;
            continue;
        }
        if (kind == mark::kBlockOut) {
            depth -= depth > 0 ? 1 : 0;
            std::erase_if(open, [&](const Open& o) { return o.depth > depth; });
            continue;
        }
        std::size_t after = at + 1;
        const std::uint64_t number = readNumber(text, after);
        if (kind == mark::kDo) {
            depth += number < chunk.doUsed.size() && chunk.doUsed[number] != 0 ? 1 : 0;
        } else if (kind == mark::kSlotName) {
            if (number < chunk.slotNames.size() && chunk.slotNames[number].owner == k &&
                seen[number] == 0) {
                seen[number] = 1;
                open.push_back({static_cast<std::size_t>(number), depth,
                                chunk.slotNames[number].valueFunctions});
            }
        } else if (number < chunk.children.size()) {
            const auto found = functionOf.find(&chunk.children[number]);
            if (found == functionOf.end()) {
                continue;
            }
            for (Open& o : open) {
                if (o.values > 0) {
                    --o.values; // a value of the statement that declares it
                    continue;
                }
                SlotName& slot = chunk.slotNames[o.id];
                slot.dropped = slot.dropped || within[found->second].contains(slot.name);
            }
        }
        at = after - 1;
    }
}

// The names function `k`'s own header gives its locals: its parameters written out, a
// method's `self` and a vararg function's `arg`. Generated parameter names are marks.
void addHeaderNames(const ChunkState& chunk, std::size_t k,
                    std::unordered_set<std::string_view>& names) {
    const std::string_view text = functionText(chunk, k);
    const std::size_t open = text.find('(');
    const std::size_t close = text.find(')', open);
    if (k == 0 || open == std::string_view::npos || close == std::string_view::npos) {
        return;
    }
    if (text.substr(0, open).find(':') != std::string_view::npos) {
        names.insert("self");
    }
    auto nameByte = [](char c) {
        return c == '_' || std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    // The names written out between the marks: a generated parameter's name is a mark.
    for (std::size_t at = open + 1; at < close;) {
        const char c = text[at];
        if (c == mark::kBlockIn || c == mark::kBlockOut) {
            ++at;
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') {
            at = std::min(text.find(mark::kEnd, at), close) + 1;
        } else if (text.substr(at, 3) == "...") {
            names.insert("arg");
            at += 3;
        } else if (nameByte(c)) {
            std::size_t end = at + 1;
            while (end < close && nameByte(text[end])) {
                ++end;
            }
            if (IsPlainName(text.substr(at, end - at))) {
                names.insert(text.substr(at, end - at));
            }
            at = end;
        } else {
            ++at;
        }
    }
}

// Names that only the slots showed, for locals of a function whose nested
// functions name them as globals (or as record keys, looked up as variables):
// such a local would capture them, so it takes a generated name instead. A
// name from the constant slots is dropped only where such a function lies in
// its scope; one inferred from what the code shows, wherever one does.
void dropHidingNames(ChunkState& chunk) {
    const std::size_t functions = chunk.nameStarts.size();
    // A function with generated locals that reads a named local of its parent as a %name: a
    // generated name that is the %name's would make it mean that function's own local.
    for (std::size_t k = 1; k < chunk.nameOwners.size() && k < functions; ++k) {
        const std::size_t last = k + 1 < functions ? chunk.nameStarts[k + 1] : chunk.generatedNames;
        if (chunk.nameOwners[k] == nullptr || last <= chunk.nameStarts[k]) {
            continue;
        }
        for (const std::string& upvalue : chunk.nameOwners[k]->upvalues) {
            if (upvalue.starts_with(mark::kSlotName)) {
                const std::size_t id = MarkNumber(upvalue);
                if (id < chunk.slotNames.size()) {
                    chunk.names.add(chunk.slotNames[id].name);
                }
            } else if (!upvalue.starts_with(mark::kName)) {
                chunk.names.add(upvalue);
            }
        }
    }
    if (chunk.slotNames.empty() && chunk.foundNames.empty()) {
        return;
    }
    std::vector<std::unordered_set<std::string_view>> outer(functions);  // nested in it name
    std::vector<std::unordered_set<std::string_view>> within(functions); // it or those name
    for (std::size_t k = 1; k < chunk.outerNames.size() && k < chunk.nameOwners.size(); ++k) {
        for (const std::string& name : chunk.outerNames[k]) {
            if (k < within.size()) {
                within[k].insert(name);
            }
            for (std::size_t at = k; at != 0 && chunk.nameOwners[at] != nullptr;) {
                at = chunk.nameOwners[at]->parentFunction;
                if (at >= outer.size() || !outer[at].insert(name).second) {
                    break; // the enclosing ones have it already
                }
                within[at].insert(name);
            }
        }
    }
    if (!chunk.slotNames.empty()) {
        std::unordered_map<const ChildFunction*, std::size_t> functionOf;
        for (std::size_t k = 1; k < chunk.nameOwners.size(); ++k) {
            functionOf.emplace(chunk.nameOwners[k], k);
        }
        std::vector<char> seen(chunk.slotNames.size(), 0);
        std::vector<char> owns(functions, 0);
        for (const SlotName& slot : chunk.slotNames) {
            if (slot.owner < functions) {
                owns[slot.owner] = 1;
            }
        }
        for (std::size_t k = 0; k < functions; ++k) {
            if (owns[k] != 0 && !outer[k].empty()) {
                dropInScope(chunk, k, within, functionOf, seen);
            }
        }
        // A function that reads such a local as a %name while its header names a local of
        // its own the same (a parameter, a method's `self`, a vararg function's `arg`):
        // the %name would mean that local, which Lua 3.2 refuses.
        for (std::size_t k = 1; k < chunk.nameOwners.size() && k < functions; ++k) {
            if (chunk.nameOwners[k] == nullptr) {
                continue;
            }
            std::unordered_set<std::string_view> header;
            for (const std::string& upvalue : chunk.nameOwners[k]->upvalues) {
                if (!upvalue.starts_with(mark::kSlotName)) {
                    continue;
                }
                if (header.empty()) {
                    addHeaderNames(chunk, k, header);
                }
                const std::size_t id = MarkNumber(upvalue);
                if (id < chunk.slotNames.size() && header.contains(chunk.slotNames[id].name)) {
                    chunk.slotNames[id].dropped = true;
                }
            }
        }
        // A generated name that a function reading a generated local as a %name gives a local
        // of its own (a parameter, `self`, `arg`, or a local its slots named) would make the
        // %name mean that local: no generated name is one of those. A dropped name from the
        // slots is a generated one too.
        std::vector<std::vector<std::size_t>> slotNamesOf(functions);
        for (std::size_t id = 0; id < chunk.slotNames.size(); ++id) {
            if (chunk.slotNames[id].owner < functions) {
                slotNamesOf[chunk.slotNames[id].owner].push_back(id);
            }
        }
        auto generated = [&](const std::string& upvalue) {
            if (upvalue.starts_with(mark::kName)) {
                return true;
            }
            const std::size_t id =
                upvalue.starts_with(mark::kSlotName) ? MarkNumber(upvalue) : SIZE_MAX;
            return id < chunk.slotNames.size() && chunk.slotNames[id].dropped;
        };
        for (std::size_t k = 1; k < chunk.nameOwners.size() && k < functions; ++k) {
            if (chunk.nameOwners[k] == nullptr ||
                std::ranges::none_of(chunk.nameOwners[k]->upvalues, generated)) {
                continue;
            }
            std::unordered_set<std::string_view> header;
            addHeaderNames(chunk, k, header);
            std::vector<std::string> own(header.begin(), header.end());
            for (const std::size_t id : slotNamesOf[k]) {
                own.push_back(chunk.slotNames[id].name);
            }
            for (const std::string& name : own) {
                chunk.names.add(name);
            }
        }
    }
    if (chunk.foundNames.empty()) {
        return;
    }
    // The functions that read a generated local as a %name, and the names the
    // slots gave their own locals: a found name one of those has would make
    // the %name mean that function's local (Lua 3.2 refuses it).
    std::unordered_map<std::size_t, std::vector<std::size_t>> readers; // by generated name
    for (std::size_t k = 1; k < chunk.nameOwners.size(); ++k) {
        if (chunk.nameOwners[k] == nullptr) {
            continue;
        }
        for (const std::string& upvalue : chunk.nameOwners[k]->upvalues) {
            if (upvalue.starts_with(mark::kName)) {
                readers[MarkNumber(upvalue)].push_back(k);
            }
        }
    }
    // The function whose generated name `id` is.
    auto ownerOf = [&](std::size_t id) -> std::optional<std::size_t> {
        const auto after = std::upper_bound(chunk.nameStarts.begin(), chunk.nameStarts.end(), id);
        if (after == chunk.nameStarts.begin()) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(after - chunk.nameStarts.begin()) - 1;
    };
    std::vector<std::unordered_set<std::string_view>> own(functions);
    if (!readers.empty()) {
        for (const auto& [id, reading] : readers) {
            for (const std::size_t reader : reading) {
                if (reader < functions) {
                    addHeaderNames(chunk, reader, own[reader]);
                }
            }
        }
        for (const SlotName& slot : chunk.slotNames) {
            if (!slot.dropped && slot.owner < functions) {
                own[slot.owner].insert(slot.name);
            }
        }
        for (const auto& [id, name] : chunk.foundNames) {
            if (const std::optional<std::size_t> k = ownerOf(id); k && *k < functions) {
                own[*k].insert(name);
            }
        }
    }
    std::erase_if(chunk.foundNames, [&](const auto& found) {
        const std::optional<std::size_t> owner = ownerOf(found.first);
        if (!owner) {
            return false;
        }
        const std::size_t k = *owner;
        if (outer[k].contains(found.second)) {
            return true;
        }
        const auto reading = readers.find(found.first);
        return reading != readers.end() &&
               std::ranges::any_of(reading->second, [&](std::size_t reader) {
                   return own[reader].contains(found.second);
               });
    });
}

std::string LayOutChunk(ChunkState& chunk) {
    dropHidingNames(chunk);
    // Compiled with -d, yet the first statement made no SETLINE: the flag was
    // switched off above it.
    const bool startsOff = chunk.mainKeepsLocals && chunk.debugAtStart == 0;
    if (findAny(chunk.mainText, 0, kMarkSet) == std::string_view::npos) {
        // Nothing to settle: no function, name, block or line.
        if (!startsOff) {
            return Indent(chunk.mainText);
        }
        std::string text(kNoDebug);
        text += chunk.mainText;
        return Indent(text);
    }
    LinePlacer placer(chunk.hasLines, chunk.debugAtStart, startsOff);
    expand(chunk, [&](std::string_view piece) { placer.feed(piece); });
    return placer.finish();
}

} // namespace wendle
