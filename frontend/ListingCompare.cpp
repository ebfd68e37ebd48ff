#include "frontend/ListingCompare.h"

#include "lister/Lister.h"
#include "lister/ListingOutput.h"

#include <cctype>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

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

ListingDifference CompareListings(std::string_view want, std::string_view got, bool names) {
    ListingDifference difference;
    if (want == got) {
        return difference; // the same chunk bytes list the same: the usual case, one comparison
    }
    // The lines of both, read in step without copying them.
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
    Lines a{want, !want.empty()};
    Lines b{got, !got.empty()};
    std::string function = "the main function";
    int line = 0;
    // The first differing header, STACK or jump: reported when no other line differs.
    std::optional<std::pair<std::string_view, std::string_view>> header;
    std::string headerFunction;
    int headerSourceLine = 0;
    while (a.more || b.more) {
        const std::string_view left = a.next();
        const std::string_view right = b.next();
        if (isHeader(left)) {
            function = left.starts_with("main")
                           ? "the main function"
                           : "the function at line " + std::to_string(headerLine(left));
            line = headerLine(left);
        } else if (const int set = setLine(left); set >= 0) {
            line = set;
        }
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
                headerFunction = function;
                headerSourceLine = line;
            }
            continue;
        }
        difference.same = false;
        difference.function = function;
        difference.line = line;
        difference.want = std::string(left);
        difference.got = std::string(right);
        return difference;
    }
    if (header) {
        difference.same = false;
        difference.function = headerFunction;
        difference.line = headerSourceLine;
        difference.want = std::string(header->first);
        difference.got = std::string(header->second);
    }
    return difference;
}

} // namespace wendle
