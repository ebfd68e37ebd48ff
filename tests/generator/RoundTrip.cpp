/*
 * Checks one Lua source end to end: compile it, list the chunk, turn the listing back into Lua
 * with DumpToLuaText, compile that Lua again and compare the two listings. RoundTrip stops at the
 * first step that fails and records in a TripResult which step it was, the details and a signature
 * with numbers and quoted text removed, so that similar failures group together. ShrinkWhile cuts
 * a failing source down with delta debugging: whole lines first, then bracketed lists and blocks,
 * then single tokens. It keeps a cut only while the given predicate still reports failure, and all
 * passes spend one shared tries budget. Shrink uses the same-signature round trip as that
 * predicate.
 */
#include "RoundTrip.h"

#include "compiler/Compiler.h"
#include "conversion/DumpToLua.h"
#include "frontend/ListingCompare.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <vector>

namespace wendle::gen {
namespace {

constexpr std::string_view kSourceName = "@gen.lua";

// Numbers, quoted texts and names out: what is left says what kind of fault it is.
std::string signatureOf(std::string_view kind, std::string_view message) {
    std::string text(kind);
    text += ": ";
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            while (i + 1 < message.size() &&
                   std::isdigit(static_cast<unsigned char>(message[i + 1])) != 0) {
                ++i;
            }
            text += 'N';
        } else if (c == '"' || c == '`') {
            const char close = c == '`' ? '\'' : '"';
            const std::size_t end = message.find(close, i + 1);
            if (end == std::string_view::npos) {
                break;
            }
            text += "S";
            i = end;
        } else {
            text += c;
        }
    }
    return text;
}

// "ADDOP", from "    17  1700      SETLOCAL        0\t; count".
std::string opcodeOf(std::string_view line) {
    // Header lines return their first word.
    if (line.starts_with("main") || line.starts_with("function") || line == "(end)") {
        return std::string(line.substr(0, line.find(' ')));
    }
    std::size_t at = line.find_first_not_of(' ');
    // Other lines skip two words and return the third up to a space or tab. Example: "    17  1700
    // SETLOCAL        0" skips "17" and "1700" and gives "SETLOCAL".
    for (int word = 0; word < 2 && at != std::string_view::npos; ++word) {
        at = line.find_first_not_of(' ', line.find(' ', at));
    }
    if (at == std::string_view::npos) {
        // A line with fewer than three words gives "?".
        return "?";
    }
    return std::string(line.substr(at, line.find_first_of(" \t", at) - at));
}

// Returns false only for CompileError, with its message stored when error is given. Other
// exceptions propagate to the caller.
bool compile(std::string_view source, bool debug, std::string& chunk, std::string* error) {
    CompileOptions options;
    options.debug = debug;
    try {
        chunk = CompileChunk(source, kSourceName, options);
        return true;
    } catch (const CompileError& e) {
        if (error != nullptr) {
            *error = e.message();
        }
        return false;
    }
}

} // namespace

TripResult RoundTrip(std::string_view source, bool debug) {
    TripResult result;
    std::string chunk;
    // The source itself does not compile; no signature is set for this case.
    if (!compile(source, debug, chunk, &result.detail)) {
        result.trip = Trip::SourceRefused;
        return result;
    }
    // A chunk that -d gave no line and no local (`$nodebug` before the first
    // statement) is the plain chunk, byte for byte: nothing in it tells how
    // it was compiled, and its source is compiled again plain.
    std::string plain;
    if (debug && compile(source, false, plain, nullptr) && plain == chunk) {
        debug = false;
    }
    // The listing is kept in the result so callers can inspect it on any outcome after compiling.
    result.listing = ListChunkText(chunk, "@gen.wdl");
    const std::string& listing = result.listing;
    try {
        result.lua = DumpToLuaText(listing);
    } catch (const std::exception& e) {
        result.trip = Trip::Refused;
        result.detail = e.what();
        // A RefusedLine supplies its own reason. Otherwise the text after the last "): " is used,
        // or the whole message when there is none.
        const auto* refusal = dynamic_cast<const RefusedLine*>(&e);
        const std::size_t why = result.detail.rfind("): ");
        result.signature =
            signatureOf("refused", refusal != nullptr         ? refusal->why()
                                   : why == std::string::npos ? result.detail
                                                              : result.detail.substr(why + 3));
        return result;
    }
    std::string again;
    std::string error;
    // The produced Lua is compiled with the same debug setting, which may have been turned off
    // above.
    if (!compile(result.lua, debug, again, &error)) {
        result.trip = Trip::NoCompile;
        result.detail = error;
        // Only the message before its first ';' goes into the signature.
        result.signature = signatureOf("does not compile", error.substr(0, error.find(';')));
        return result;
    }
    const ListingDifference difference =
        CompareListings(listing, ListChunkText(again, "@gen.wdl"), debug);
    if (!difference.same) {
        result.trip = Trip::Differs;
        result.detail = difference.describe();
        // The signature names the opcode of the differing line on each side. When the listings
        // agree, result keeps its default trip.
        result.signature = "compiles to another listing: " + opcodeOf(difference.want) + " / " +
                           opcodeOf(difference.got);
    }
    return result;
}

namespace {

// The source cut into pieces: lines, or tokens (with the blanks after each).
std::vector<std::string> linesOf(std::string_view source) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at < source.size()) {
        std::size_t end = source.find('\n', at);
        end = end == std::string_view::npos ? source.size() : end + 1;
        pieces.emplace_back(source.substr(at, end - at));
        at = end;
    }
    return pieces;
}

bool isNameByte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Each token keeps the spaces and tabs after it, so joined() rebuilds the source exactly. Line
// breaks, and other single characters, are tokens of their own.
std::vector<std::string> tokensOf(std::string_view source) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at < source.size()) {
        const std::size_t start = at;
        const char c = source[at];
        if (c == '"' || c == '\'') {
            ++at;
            // Skips two bytes after a backslash so that an escaped quote does not end the string.
            // An unclosed string stops at the line break.
            while (at < source.size() && source[at] != c && source[at] != '\n') {
                at += source[at] == '\\' ? 2 : 1;
            }
            ++at;
        } else if (source.substr(at, 2) == "[[") {
            int open = 0;
            while (at < source.size()) {
                if (source.substr(at, 2) == "[[") {
                    ++open;
                    at += 2;
                } else if (source.substr(at, 2) == "]]") {
                    at += 2;
                    if (--open == 0) {
                        break;
                    }
                } else {
                    ++at;
                }
            }
        } else if (source.substr(at, 2) == "--") {
            // A comment runs up to its line break but not including it; with no line break, npos
            // is clamped below.
            at = source.find('\n', at);
        } else if (isNameByte(c) || c == '.') {
            // Names, numbers (with their exponent sign) and "..", "..."
            if (c == '.') {
                while (at < source.size() && source[at] == '.') {
                    ++at;
                }
            }
            // A sign joins the token only after e/E in a token that starts with a digit, so "1e+5"
            // is one token, while "v e+1" splits.
            while (at < source.size() &&
                   (isNameByte(source[at]) || source[at] == '.' ||
                    ((source[at] == '+' || source[at] == '-') &&
                     (source[at - 1] == 'e' || source[at - 1] == 'E') &&
                     std::isdigit(static_cast<unsigned char>(source[start])) != 0))) {
                ++at;
            }
        } else {
            ++at;
            // Two-character operators "==", "<=", ">=" and "~=" stay whole.
            if (at < source.size() && source[at] == '=' &&
                std::string_view("=<>~").find(c) != std::string_view::npos) {
                ++at;
            }
        }
        // Clamps npos from a final comment and the position one past the end left by an unclosed
        // string.
        if (at > source.size() || at == std::string_view::npos) {
            at = source.size();
        }
        while (at < source.size() && (source[at] == ' ' || source[at] == '\t')) {
            ++at;
        }
        pieces.emplace_back(source.substr(start, at - start));
    }
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) {
        text += piece;
    }
    return text;
}

// Delta debugging: removes ever smaller runs of pieces while the source still fails.
std::vector<std::string> reduce(std::vector<std::string> pieces,
                                const std::function<bool(const std::string&)>& fails,
                                std::size_t& tries) {
    // Starts by removing half the pieces. After a removal that still fails, the same position is
    // tried again, because later pieces have moved into it; otherwise it steps by run. Example: 8
    // pieces try runs of 4, 2, then 1.
    std::size_t run = pieces.size() / 2;
    while (run >= 1 && tries > 0) {
        bool removed = false;
        for (std::size_t at = 0; at + run <= pieces.size() && tries > 0;) {
            std::vector<std::string> candidate(pieces.begin(), pieces.begin() + at);
            candidate.insert(candidate.end(), pieces.begin() + at + run, pieces.end());
            --tries;
            if (fails(joined(candidate))) {
                pieces = std::move(candidate);
                removed = true;
            } else {
                at += run;
            }
        }
        // run is halved when a pass removed nothing or run is longer than what is left. A single
        // piece gives run 0, so no tries are spent.
        if (!removed || run > pieces.size()) {
            run /= 2;
        }
    }
    return pieces;
}

std::string_view word(const std::string& token) {
    std::string_view text(token);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Where the bracket or block that token `open` starts ends, or pieces.size().
std::size_t closing(const std::vector<std::string>& pieces, std::size_t open) {
    const std::string_view first = word(pieces[open]);
    const bool bracket = first == "(" || first == "{" || first == "[";
    int depth = 0;
    for (std::size_t i = open; i < pieces.size(); ++i) {
        const std::string_view w = word(pieces[i]);
        if (bracket) {
            depth += (w == "(" || w == "{" || w == "[") ? 1 : 0;
            depth -= (w == ")" || w == "}" || w == "]") ? 1 : 0;
        } else {
            depth += (w == "function" || w == "if" || w == "do" || w == "repeat") ? 1 : 0;
            depth -= (w == "end" || w == "until") ? 1 : 0;
        }
        if (depth == 0) {
            return i;
        }
    }
    return pieces.size();
}

// Whole functions, blocks and bracketed lists out, or a function replaced by nil.
std::vector<std::string> reduceRegions(std::vector<std::string> pieces,
                                       const std::function<bool(const std::string&)>& fails,
                                       std::size_t& tries) {
    // For each opener it tries up to three cuts in order: the whole region, a function replaced by
    // "nil ", and a bracket emptied but kept. The first cut that still fails is kept.
    for (std::size_t i = 0; i < pieces.size() && tries > 0; ++i) {
        const std::string_view w = word(pieces[i]);
        const bool bracket = w == "(" || w == "{" || w == "[";
        const bool block =
            w == "function" || w == "if" || w == "do" || w == "repeat" || w == "while";
        if (!bracket && !block) {
            continue;
        }
        std::size_t from = i;
        std::size_t open = i;
        // A while region starts at "while" but is matched from its "do".
        if (w == "while") {
            // "while COND do ... end": from the while to the end of its do.
            while (open < pieces.size() && word(pieces[open]) != "do") {
                ++open;
            }
            if (open == pieces.size()) {
                continue;
            }
        }
        std::size_t to = closing(pieces, open);
        if (to >= pieces.size()) {
            continue;
        }
        if (word(pieces[to]) == "until") {
            // "repeat ... until COND": the condition's first token goes too.
            to = std::min(to + 1, pieces.size() - 1);
        }
        std::vector<std::vector<std::string>> candidates;
        auto without = [&](std::size_t a, std::size_t b, std::string_view instead) {
            std::vector<std::string> c(pieces.begin(), pieces.begin() + a);
            if (!instead.empty()) {
                c.emplace_back(instead);
            }
            c.insert(c.end(), pieces.begin() + b + 1, pieces.end());
            return c;
        };
        candidates.push_back(without(from, to, ""));
        if (w == "function") {
            candidates.push_back(without(from, to, "nil "));
        }
        // The open and close pieces stay and everything between them goes, so a call keeps its
        // "()".
        if (bracket && to > from + 1) {
            std::vector<std::string> c(pieces.begin(), pieces.begin() + from + 1);
            c.insert(c.end(), pieces.begin() + to, pieces.end());
            candidates.push_back(std::move(c));
        }
        for (auto& candidate : candidates) {
            if (tries == 0) {
                break;
            }
            --tries;
            if (fails(joined(candidate))) {
                pieces = std::move(candidate);
                // At i = 0 this wraps to the largest size_t, and the loop's ++i brings it back to
                // 0.
                --i; // the same place holds something else now
                break;
            }
        }
    }
    return pieces;
}

} // namespace

std::string Shrink(std::string_view source, bool debug, const std::string& signature,
                   std::size_t tries) {
    return ShrinkWhile(
        source,
        [&](const std::string& candidate) {
            const TripResult result = RoundTrip(candidate, debug);
            // The round trip must still fail with the same signature, so shrinking keeps the
            // failure it started from. The signature should come from RoundTrip with the same
            // debug setting.
            return result.failed() && result.signature == signature;
        },
        tries);
}

std::string ShrinkWhile(std::string_view source,
                        const std::function<bool(const std::string&)>& fails, std::size_t tries) {
    std::string best(source);
    // Up to five rounds of lines, then regions, then tokens. A round that removes nothing ends the
    // loop, and tries is passed by reference so all passes share it. The source is not checked
    // first; if nothing can be removed it is returned unchanged.
    for (int round = 0; round < 5 && tries > 0; ++round) {
        const std::size_t before = best.size();
        best = joined(reduce(linesOf(best), fails, tries));
        best = joined(reduceRegions(tokensOf(best), fails, tries));
        best = joined(reduce(tokensOf(best), fails, tries));
        if (best.size() == before) {
            break;
        }
    }
    return best;
}

} // namespace wendle::gen
