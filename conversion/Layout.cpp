// The chunk's text in its final form: nested functions put in place, do blocks
// and generated names settled, every function (and, with line information,
// every statement) moved to its line, and the lines indented.
#include "conversion/ChunkText.h"
#include "conversion/Indent.h"
#include "conversion/Listing.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace wendle {

namespace {

constexpr std::string_view kMarks = "\x03\x05\x07\x0e\x12\x13\x14";
// The marks placeLines reads; expand() copies them as they are.
constexpr std::string_view kPlaceMarks = "\x03\x12\x13\x14";

std::uint64_t readNumber(std::string_view text, std::size_t& at) {
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), number);
    at = static_cast<std::size_t>(end - text.data()) + 1; // past kEnd
    return number;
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

// The generated name of each kName mark: a function's names go on in the
// sequence from where its parent's end, so that no name hides one of an
// enclosing function (and none equals a %name, which would share a constant).
class LocalNames {
public:
    explicit LocalNames(const ChunkState& chunk)
        : chunk_(chunk), sequence_(chunk.names), base_(chunk.nameStarts.size(), 0) {
        // A parent is decompiled, and numbered, before its nested functions.
        for (std::size_t k = 0; k < base_.size(); ++k) {
            const ChildFunction* owner = chunk.nameOwners[k];
            if (owner != nullptr && owner->parentFunction < k) {
                const std::size_t parent = owner->parentFunction;
                base_[k] = base_[parent] + chunk.nameStarts[parent + 1] - chunk.nameStarts[parent];
            }
        }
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
    std::vector<std::size_t> base_; // by function: its first name's place in the sequence
};

// Nested functions, do blocks and names put in, without recursion: a stack of
// the texts being copied.
std::string expand(ChunkState& chunk) {
    LocalNames names(chunk);
    std::string out;
    std::vector<std::pair<std::string_view, std::size_t>> texts{{chunk.mainText, 0}};
    while (!texts.empty()) {
        auto& [text, at] = texts.back();
        const std::size_t mark = text.find_first_of(kMarks, at);
        out.append(text.substr(at, mark - at));
        if (mark == std::string_view::npos) {
            texts.pop_back();
            continue;
        }
        const char kind = text[mark];
        at = mark + 1;
        if (kPlaceMarks.find(kind) != std::string_view::npos) {
            const std::size_t end = text.find(mark::kEnd, at);
            out.append(text.substr(mark, end + 1 - mark));
            at = end + 1;
            continue;
        }
        const std::uint64_t number = readNumber(text, at);
        if (kind == mark::kFunction) {
            texts.emplace_back(chunk.children[number].text, 0);
        } else if (kind == mark::kDo) {
            if (chunk.doUsed[number] != 0) {
                out += "do\r\n";
                out += mark::kBlockIn;
            }
        } else {
            out += names.name(number);
        }
    }
    return out;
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

// Takes line ends out of `region` until `keep` are left, each becoming a space
// (or nothing, where it ends an empty line). With `strict` all go; otherwise
// empty lines go first, then the latest line ends. Returns how many went.
std::size_t joinLines(std::string& region, std::size_t keep, bool strict) {
    std::vector<std::size_t> ends;
    for (std::size_t at = region.find("\r\n"); at != std::string::npos;
         at = region.find("\r\n", at + 2)) {
        ends.push_back(at);
    }
    if (ends.size() <= keep) {
        return 0;
    }
    const std::size_t excess = ends.size() - keep;
    std::vector<char> blank(ends.size(), 0);
    for (std::size_t i = 0; i < ends.size(); ++i) {
        std::size_t before = ends[i];
        while (before > 0 && isBlockMark(region[before - 1])) {
            --before;
        }
        blank[i] = before == 0 || region[before - 1] == '\n';
    }
    std::vector<char> joinedAt(ends.size(), 0);
    std::size_t removed = 0;
    if (strict) {
        // Line information marks every place where the line changed: the
        // line ends all go, and the mark brings its own.
        std::fill(joinedAt.begin(), joinedAt.end(), 1);
        removed = ends.size();
    } else {
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = ends.size(); i-- > 0 && removed < excess;) {
                if (joinedAt[i] == 0 && (pass == 1 || blank[i] != 0)) {
                    joinedAt[i] = 1;
                    ++removed;
                }
            }
        }
    }
    std::string joined;
    joined.reserve(region.size());
    std::size_t from = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        joined.append(region, from, ends[i] - from);
        from = ends[i] + 2;
        if (joinedAt[i] == 0) {
            joined += "\r\n";
            continue;
        }
        // The constructor that the first line opened, or the second closed, must
        // still count when the lines are indented.
        if (blank[i] == 0 && lastBefore(region, ends[i]) == '{') {
            joined += kJoinedOpen;
        }
        if (blank[i] == 0 && !joined.empty() && joined.back() != ' ') {
            joined += ' ';
        }
        if (blank[i] == 0 && firstFrom(region, from) == '}') {
            joined += kJoinedClose;
        }
    }
    joined.append(region, from);
    region = std::move(joined);
    return removed;
}

// Where a line end is about to be written after pressed text: the spaces that
// joined lines left go (also before the block marks that end the line), and a
// "{" that ends the line again no longer needs its kJoinedOpen, which would
// count it twice.
void trimLineEnd(std::string& out) {
    std::size_t marks = out.size();
    while (marks > 0 && (out[marks - 1] == mark::kBlockIn || out[marks - 1] == mark::kBlockOut)) {
        --marks;
    }
    std::size_t end = marks;
    while (end > 0 && out[end - 1] == ' ') {
        --end;
    }
    if (end >= 2 && out[end - 1] == kJoinedOpen && out[end - 2] == '{') {
        --end;
    }
    out.erase(end, marks - end);
}

// Puts what follows each kLine mark on that line: empty lines are added
// before it, or line ends taken out since the previous mark. With `strict`,
// everything between two marks stays on one line, as line information asks.
// `debug`: with line information, the debug flag the chunk starts with (-1 when
// unknown); every change the text needs is written as a $debug or $nodebug
// line of its own.
std::string placeLines(std::string_view text, bool strict, int debug) {
    std::string out;
    out.reserve(text.size());
    std::int64_t line = 1;
    std::size_t regionStart = 0;
    std::int64_t regionLines = 0;
    std::size_t at = 0;
    auto press = [&](std::int64_t keep) {
        std::string region = out.substr(regionStart);
        line -=
            static_cast<std::int64_t>(joinLines(region, static_cast<std::size_t>(keep), strict));
        out.resize(regionStart);
        out += region;
    };
    // `before`: the line the text that needs the change goes on, if known: the
    // pragma then stands just above it.
    auto require = [&](int wanted, std::int64_t before) {
        if (debug < 0) {
            debug = wanted;
        }
        if (debug == wanted) {
            return;
        }
        debug = wanted;
        if (regionLines > 0) {
            press(0);
        }
        trimLineEnd(out);
        if (!out.empty() && !out.ends_with('\n')) {
            out += "\r\n";
            ++line;
        }
        for (; line + 1 < before; ++line) {
            out += "\r\n";
        }
        out += wanted != 0 ? "$debug\r\n" : "$nodebug\r\n";
        ++line;
        regionStart = out.size();
        regionLines = 0;
    };
    while (at < text.size()) {
        const std::size_t mark = text.find_first_of("\x03\x12\x13\x14\n", at);
        out.append(text.substr(at, mark - at));
        if (mark == std::string_view::npos) {
            break;
        }
        at = mark + 1;
        if (text[mark] == '\n') {
            out += '\n';
            ++line;
            ++regionLines;
            continue;
        }
        const char kind = text[mark];
        const auto target = static_cast<std::int64_t>(readNumber(text, at));
        if (kind == mark::kDebugNeed || kind == mark::kDebugOff) {
            // Text between two line marks ends up on the first one's line.
            if (strict &&
                (kind == mark::kDebugNeed ? true : debug != 1 || line - regionLines != target)) {
                require(kind == mark::kDebugNeed ? static_cast<int>(target) : 0, 0);
            }
            continue;
        }
        if (target <= 0) {
            continue;
        }
        if (strict && regionLines > 0) {
            press(0);
        } else if (line > target) {
            press(std::max<std::int64_t>(regionLines - (line - target), 0));
        }
        if (strict && kind == mark::kLine) {
            require(1, target);
        }
        if (line < target) {
            trimLineEnd(out);
        }
        // Without line information "function" may go down with its "(":
        // only the "(" has to be on the line.
        std::string moved;
        if (!strict && line < target && out.ends_with("function") &&
            (out.size() == 8 || !IsPlainName(out.substr(out.size() - 9, 1)))) {
            moved = "function";
            out.resize(out.size() - 8);
        }
        for (; line < target; ++line) {
            out += "\r\n";
        }
        out += moved;
        regionStart = out.size();
        regionLines = 0;
    }
    if (strict && out.ends_with("\r\n")) {
        // What follows the last mark stays on its line, up to the last line end.
        out.resize(out.size() - 2);
        press(0);
        trimLineEnd(out);
        out += "\r\n";
    }
    return out;
}

} // namespace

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

std::string LayOutChunk(ChunkState& chunk) {
    if (chunk.mainText.find_first_of(kMarks) == std::string::npos) {
        return Indent(chunk.mainText); // nothing to settle: no function, name, block or line
    }
    const std::string expanded = expand(chunk);
    const std::string placed = placeLines(expanded, chunk.hasLines, chunk.debugAtStart);
    return Indent(placed);
}

} // namespace wendle
