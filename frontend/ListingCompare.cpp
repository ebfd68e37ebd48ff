#include "frontend/ListingCompare.h"

#include "lister/ChunkReader.h"
#include "lister/Instruction.h"
#include "lister/Lister.h"
#include "lister/ListingOutput.h"
#include "lister/ListingPrinter.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace wendle {
namespace {

bool isHeader(std::string_view line) {
    return line.starts_with("main <") || line.starts_with("function <");
}

// The line with every "0x" address replaced: they differ between two compilations.
std::string masked(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line.substr(i, 2) == "0x") {
            out += "0x?";
            i += 2;
            while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])) != 0) {
                ++i;
            }
            --i;
            continue;
        }
        out += line[i];
    }
    return out;
}

// "%6d  BYTES     NAME            OPERANDS\t; ANNOTATION" of an instruction naming a constant,
// kept as its name and annotation alone.
std::string withoutSlot(std::string_view line) {
    const std::size_t tab = line.find("\t; ");
    if (tab == std::string_view::npos || tab + 3 >= line.size() || line.size() <= 30) {
        return std::string(line);
    }
    const char first = line[tab + 3];
    const bool constant = first == '"' || first == '-' ||
                          line.substr(tab + 3).starts_with("function") ||
                          std::isdigit(static_cast<unsigned char>(first)) != 0;
    if (!constant) {
        return std::string(line);
    }
    const std::size_t name = line.find_first_not_of(' ', line.find(' ', 8));
    if (name == std::string_view::npos) {
        return std::string(line);
    }
    std::size_t nameEnd = line.find(' ', name);
    if (nameEnd == std::string_view::npos || nameEnd > tab) {
        nameEnd = tab;
    }
    std::string kept(line.substr(0, 8));
    kept += "?? ";
    kept += line.substr(name, nameEnd - name);
    kept += " ?";
    kept += line.substr(tab);
    return kept;
}

std::string normal(std::string_view line, bool names) {
    const std::string plain = masked(line);
    return names ? plain : withoutSlot(plain);
}

// "function <@x.lua:12> (...)" gives 12.
int headerLine(std::string_view header) {
    const std::size_t close = header.find('>');
    if (close == std::string_view::npos) {
        return 0;
    }
    const std::size_t colon = header.rfind(':', close);
    if (colon == std::string_view::npos) {
        return 0;
    }
    int value = 0;
    for (std::size_t i = colon + 1; i < close; ++i) {
        if (std::isdigit(static_cast<unsigned char>(header[i])) == 0) {
            return 0;
        }
        value = value * 10 + (header[i] - '0');
        if (value > 100000000) {
            return 0;
        }
    }
    return value;
}

// "     2  3C02      SETLINE         2\t; <@x.lua:2>" gives 2.
int setLine(std::string_view line) {
    const std::size_t at = line.find("SETLINE ");
    if (at == std::string_view::npos) {
        return -1;
    }
    std::size_t i = line.find_first_not_of(' ', at + 8);
    int value = 0;
    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0; ++i) {
        value = value * 10 + (line[i] - '0');
        if (value > 100000000) {
            return -1;
        }
    }
    return value;
}

std::string trimmed(std::string_view line) {
    std::size_t start = 0;
    // Drop the address and the bytes: what the instruction is matters, not where.
    if (!isHeader(line) && line.size() > 20) {
        start = line.find_first_not_of(' ', line.find(' ', line.find_first_not_of(' ') + 1));
        start = line.find_first_not_of(' ', line.find(' ', start));
        if (start == std::string_view::npos) {
            start = 0;
        }
    }
    std::string text(line.substr(start));
    for (char& c : text) {
        if (c == '\t') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// The instruction's name, "JMPW" of "    12  3D0102    JMPW            258\t; to 273".
std::string_view opcodeOf(std::string_view line) {
    if (isHeader(line) || line.size() <= 20) {
        return {};
    }
    std::size_t start = line.find_first_not_of(' ');
    start = line.find_first_not_of(' ', line.find(' ', start));
    start = line.find_first_not_of(' ', line.find(' ', start));
    if (start == std::string_view::npos) {
        return {};
    }
    const std::size_t end = line.find_first_of(" \t", start);
    return line.substr(start, end == std::string_view::npos ? end : end - start);
}

// Lines that differ whenever some later code differs in size: a header (its sizes), the
// STACK that opens a function, and a jump over the code. Their difference is the symptom;
// the first other line that differs is the cause.
bool followsLaterCode(std::string_view line) {
    if (isHeader(line)) {
        return true;
    }
    const std::string_view name = opcodeOf(line);
    return name == "STACK" || name.find("JMP") != std::string_view::npos;
}

} // namespace

std::string ListChunkText(std::string_view chunk, const std::string& name,
                          std::size_t expectedSize) {
    // The printers write straight into the text given back: nothing is flushed on the way, so
    // no piece of it is copied. A listing takes about ten times its chunk's bytes; room
    // reserved and not used is never touched.
    std::string listing;
    ListingOutput out([&listing](std::string_view text) { listing += text; },
                      std::numeric_limits<std::size_t>::max());
    out.text().reserve(expectedSize != 0 ? expectedSize : chunk.size() * 12 + 4096);
    listChunks(chunk, name, out);
    if (listing.empty()) {
        return out.take();
    }
    out.flush();
    return listing;
}

std::string ListingSourceName(std::string_view listing) {
    const std::size_t main = listing.find("main <");
    if (main == std::string_view::npos) {
        return {};
    }
    const std::size_t start = main + 6;
    const std::size_t close = listing.find('>', start);
    const std::size_t colon = listing.rfind(':', close);
    if (close == std::string_view::npos || colon == std::string_view::npos || colon < start) {
        return {};
    }
    return std::string(listing.substr(start, colon - start));
}

bool ListingHasMainLocals(std::string_view listing) {
    const std::size_t main = listing.find("main <");
    if (main == std::string_view::npos) {
        return false;
    }
    const std::size_t end = listing.find('\n', main);
    return end != std::string_view::npos && listing.substr(end + 1).starts_with("locals:");
}

bool ListingHasLines(std::string_view listing) {
    return listing.find("SETLINE ") != std::string_view::npos;
}

std::string ListingDifference::describe() const {
    if (same) {
        return "no difference";
    }
    std::string text = function;
    if (line > 0) {
        text += ", source line " + std::to_string(line);
    }
    return text + ": the chunk has \"" + trimmed(want) + "\", the source gives \"" + trimmed(got) +
           "\"";
}

namespace {

// The lines of a listing, read one by one without copying them; past the end, "(end)".
struct Lines {
    std::string_view rest;
    bool more;
    std::string_view next() {
        if (!more) {
            return "(end)";
        }
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end == std::string_view::npos) {
            more = false;
        } else {
            rest.remove_prefix(end + 1);
        }
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        return line;
    }
};

// How many bytes `a` and `b` have the same from their starts: large blocks first, then
// eight bytes at a time, then one.
std::size_t commonPrefix(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    constexpr std::size_t kBlock = 512;
    std::size_t i = 0;
    while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) {
        i += kBlock;
    }
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            break;
        }
    }
    while (i < n && a[i] == b[i]) {
        ++i;
    }
    return i;
}

// The function and the source line of the listing's line that starts at `at` (npos: past the
// last line): the last header at or before it, and the last SETLINE since.
std::pair<std::string, int> placeOf(std::string_view listing, std::size_t at) {
    Lines lines{listing, !listing.empty()};
    std::string_view header;
    int line = 0;
    while (lines.more) {
        const std::size_t start = listing.size() - lines.rest.size();
        if (at != std::string_view::npos && start > at) {
            break;
        }
        const std::string_view text = lines.next();
        if (isHeader(text)) {
            header = text;
            line = headerLine(text);
        } else if (const int set = setLine(text); set >= 0) {
            line = set;
        }
    }
    if (header.empty() || header.starts_with("main")) {
        return {"the main function", line};
    }
    return {"the function at line " + std::to_string(headerLine(header)), line};
}

} // namespace

ListingDifference CompareListings(std::string_view want, std::string_view got, bool names) {
    ListingDifference difference;
    if (want == got) {
        return difference; // the same chunk bytes list the same: the usual case, one comparison
    }
    // The lines of both in step. Where they are the same byte for byte up to a line's end, the
    // lines in between are passed over at once: the place a difference is in (its function and
    // source line) is worked out only for the difference told.
    Lines a{want, !want.empty()};
    Lines b{got, !got.empty()};
    // The first differing header, STACK or jump: reported when no other line differs.
    std::optional<std::pair<std::string_view, std::string_view>> header;
    std::size_t headerAt = 0;
    while (a.more || b.more) {
        if (a.more && b.more) {
            const std::size_t same = commonPrefix(a.rest, b.rest);
            const std::size_t lastEnd = a.rest.substr(0, same).rfind('\n');
            if (lastEnd != std::string_view::npos) {
                a.rest.remove_prefix(lastEnd + 1);
                b.rest.remove_prefix(lastEnd + 1);
            }
        }
        const std::size_t leftAt = a.more ? want.size() - a.rest.size() : std::string_view::npos;
        const std::string_view left = a.next();
        const std::string_view right = b.next();
        // Most lines match byte for byte; only the others need their addresses (and slots)
        // taken out.
        if (left == right || normal(left, names) == normal(right, names)) {
            continue;
        }
        // A header, STACK or jump differs whenever a later size does; the instruction that
        // differs says why, when there is one.
        if (followsLaterCode(left) && followsLaterCode(right)) {
            if (!header) {
                header.emplace(left, right);
                headerAt = leftAt;
            }
            continue;
        }
        difference.same = false;
        std::tie(difference.function, difference.line) = placeOf(want, leftAt);
        difference.want = std::string(left);
        difference.got = std::string(right);
        return difference;
    }
    if (header) {
        difference.same = false;
        std::tie(difference.function, difference.line) = placeOf(want, headerAt);
        difference.want = std::string(header->first);
        difference.got = std::string(header->second);
    }
    return difference;
}

namespace {

// Two chunks walked side by side as the printer walks them (see printChunk).
class AlikeWalk {
public:
    AlikeWalk(const Chunk& a, const Chunk& b, bool names) : a_(a), b_(b), names_(names) {}

    // Whether function `ia` of the one chunk lists as function `ib` of the other, the
    // functions it lists after it included. Both are listed from the same place of their
    // parents, so their headers differ in nothing else.
    bool functions(std::uint32_t ia, std::uint32_t ib, int depth) {
        const Function& fa = a_.functions[ia];
        const Function& fb = b_.functions[ib];
        // The header: the source (the reader's name stands in for a missing one, and the two
        // chunks are read under names of their own), the line, the size.
        if (depth > ChunkReader::kMaxNesting || !fa.hasSource || !fb.hasSource ||
            fa.source != fb.source || fa.lineDefined != fb.lineDefined ||
            fa.code.size() != fb.code.size() || fa.locals.size() != fb.locals.size()) {
            return false;
        }
        // The locals line, and the names PUSHLOCAL and SETLOCAL show.
        for (std::size_t i = 0; i < fa.locals.size(); ++i) {
            const LocalEntry& la = fa.locals[i];
            const LocalEntry& lb = fb.locals[i];
            if (la.line != lb.line || la.name != lb.name || la.opens != lb.opens) {
                return false;
            }
        }
        // STACK and ARGS, then the code: instructions of the same offsets and bytes, but for
        // the slot of a constant where the listing's comparison leaves it out.
        if (fa.code.substr(0, 2) != fb.code.substr(0, 2)) {
            return false;
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> nested;
        std::uint32_t carryA = 0;
        std::uint32_t carryB = 0;
        for (std::uint32_t at = 2; at < fa.code.size();) {
            const Instruction in = decodeAt(fa.code, at, carryA);
            const Instruction other = decodeAt(fb.code, at, carryB);
            carryA = carryAfter(in);
            carryB = carryAfter(other);
            if (in.info != other.info || fa.code[at] != fb.code[at]) {
                return false;
            }
            const bool sameBytes = fa.code.substr(at, in.length) == fb.code.substr(at, in.length);
            switch (in.info->note) {
            case Note::Constant:
            case Note::Global:
            case Note::Closure: {
                const Constant& ca = fa.constants[in.first];
                const Constant& cb = fb.constants[other.first];
                bool slotShown = true;
                if (!sameConstants(ca, cb, slotShown)) {
                    return false;
                }
                if (!sameBytes && (names_ || slotShown)) {
                    return false;
                }
                if (in.info->listsNested && ca.kind() == Constant::Kind::Function) {
                    nested.emplace_back(ca.function(), cb.function());
                }
                break;
            }
            default:
                if (!sameBytes) {
                    return false;
                }
            }
            at += in.length;
        }
        for (const auto& [na, nb] : nested) {
            if (!functions(na, nb, depth + 1)) {
                return false;
            }
        }
        return true;
    }

private:
    // Whether two constants print the same; `slotShown` is set to whether the comparison of
    // plain listings still compares the slot of the instruction that names them (it leaves
    // it out where the note starts as a string, a number or a function does).
    bool sameConstants(const Constant& ca, const Constant& cb, bool& slotShown) {
        if (ca.kind() != cb.kind()) {
            return false;
        }
        switch (ca.kind()) {
        case Constant::Kind::String:
            slotShown = false;
            return ca.text() == cb.text();
        case Constant::Kind::Function:
            slotShown = false; // its listing is compared after the code
            return true;
        case Constant::Kind::Nil:
            slotShown = true;
            return true;
        case Constant::Kind::Number:
            break;
        }
        numberA_.clear();
        numberB_.clear();
        appendNumberConstant(numberA_, ca);
        appendNumberConstant(numberB_, cb);
        const char first = numberA_.empty() ? ' ' : numberA_.front();
        slotShown = !(first == '-' || std::isdigit(static_cast<unsigned char>(first)) != 0);
        return numberA_ == numberB_;
    }

    const Chunk& a_;
    const Chunk& b_;
    bool names_;
    std::string numberA_;
    std::string numberB_;
};

} // namespace

bool ChunksListAlike(std::string_view a, std::string_view b, bool names) {
    try {
        ChunkReader readerA(a, "=a");
        ChunkReader readerB(b, "=b");
        while (!readerA.atEnd() || !readerB.atEnd()) {
            if (readerA.atEnd() || readerB.atEnd()) {
                return false;
            }
            const Chunk chunkA = readerA.readChunk();
            const Chunk chunkB = readerB.readChunk();
            if (!AlikeWalk(chunkA, chunkB, names).functions(0, 0, 0)) {
                return false;
            }
        }
        return true;
    } catch (const ChunkError&) {
        return false;
    }
}

} // namespace wendle
