#include "frontend/CheckedConversion.h"

#include "compiler/Compiler.h"
#include "conversion/DumpToLua.h"
#include "frontend/ChoiceSearch.h"
#include "frontend/ListingCompare.h"
#include "lister/ChunkReader.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <vector>

namespace wendle {
namespace {

CheckedLua checkChunk(std::string_view chunk, const std::string& name,
                      const std::string_view* listing, std::string text, ProgressMeter* progress,
                      const DecompileChoices* made = nullptr);

// Why `lua` does not compile back to `listing`'s code; nothing when it does, and then
// `withDebugPassed`, when given, tells whether it did with -d. `compiled`, when given, is what
// the first try compiles `lua` to, made already.
std::optional<std::string> differs(std::string_view listing, const std::string& lua,
                                   ProgressMeter* progress, const std::string* compiled = nullptr,
                                   bool* withDebugPassed = nullptr) {
    auto stage = [progress](int percent) {
        if (progress != nullptr) {
            progress->stage(percent, percent, 0);
        }
    };
    const std::string sourceName = ListingSourceName(listing);
    // The main function records its locals only with the compiler's -d; without them, line
    // information comes from $debug in the source, which the text carries itself.
    const bool debug = ListingHasMainLocals(listing);
    std::optional<std::string> first;
    for (const bool withDebug : {debug, !debug}) {
        if (withDebug != debug && (debug || !ListingHasLines(listing))) {
            break; // -d is worth a try only for a chunk with lines but no main locals
        }
        CompileOptions options;
        options.debug = withDebug;
        std::string chunk;
        std::string again;
        try {
            stage(80);
            chunk = compiled != nullptr && withDebug == debug
                        ? *compiled
                        : CompileChunk(lua, sourceName.empty() ? "=?" : sourceName, options);
            stage(88);
            again = ListChunkText(chunk, "=check", listing.size() + listing.size() / 8);
        } catch (const CompileError& error) {
            if (!first) {
                first = "source line " + std::to_string(error.line()) +
                        " does not compile: " + error.message();
            }
            continue;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& error) {
            // The chunk our compiler wrote cannot be listed: nothing to compare with.
            if (!first) {
                first = std::string("the check failed: ") + error.what();
            }
            continue;
        }
        stage(95);
        const ListingDifference difference = CompareListings(listing, again, withDebug);
        if (difference.same) {
            if (withDebugPassed != nullptr) {
                *withDebugPassed = withDebug;
            }
            return std::nullopt;
        }
        if (!first) {
            first = difference.describe();
        }
    }
    return first;
}

std::string oneLine(std::string_view text) {
    std::string line;
    for (const char c : text) {
        line += c == '\n' || c == '\r' ? ' ' : c;
    }
    return line;
}

} // namespace

std::string RefusalInWords(std::string_view listing, std::string_view message) {
    // "Listing line N (\"TEXT\"): WHY"
    constexpr std::string_view kStart = "Listing line ";
    if (!message.starts_with(kStart)) {
        return std::string(message);
    }
    std::size_t at = kStart.size();
    std::size_t number = 0;
    while (at < message.size() && message[at] >= '0' && message[at] <= '9' && number < 1000000000) {
        number = number * 10 + static_cast<std::size_t>(message[at++] - '0');
    }
    const std::size_t why = message.find("): ", at);
    if (number == 0 || why == std::string_view::npos) {
        return std::string(message);
    }
    // The listing's line itself, and the last function header at or before it.
    std::string_view line;
    std::string_view header;
    std::size_t start = 0;
    for (std::size_t count = 1; count <= number && start <= listing.size(); ++count) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string_view::npos) {
            end = listing.size();
        }
        line = listing.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with("main <") || line.starts_with("function <")) {
            header = line;
        }
        start = end + 1;
    }
    return RefusalAt(header, line, message.substr(why + 3));
}

std::string UncheckedNote(std::string_view difference) {
    // A source that does not compile at all says so in its own words ("source line 3 does not
    // compile: ..."); any other difference is a place.
    const bool refused = difference.find(" does not compile: ") != std::string_view::npos;
    return std::string("-- WARNING: this source does not compile back to the same code as the "
                       "chunk; ") +
           (refused ? "" : "it differs first in ") + oneLine(difference) + "\r\n";
}

CheckedLua ConvertChecked(std::string_view listing, const ConstantTables* tables,
                          ProgressMeter* progress, std::string_view chunk,
                          const std::string& chunkName) {
    std::string text;
    DecompileOptions options;
    if (progress != nullptr) {
        // A unit for each line read and for each instruction decompiled: about two a line.
        const auto lines = static_cast<std::uint64_t>(std::ranges::count(listing, '\n'));
        progress->stage(0, 75, 2 * lines);
        options.progress = progress;
    }
    try {
        text = DumpToLuaText(listing, options, tables);
    } catch (const ListingError& refusal) {
        throw ListingError(RefusalInWords(listing, refusal.what()));
    }
    if (!chunk.empty()) {
        return checkChunk(chunk, chunkName, &listing, std::move(text), progress);
    }
    return CheckDecompiled(listing, std::move(text), progress);
}

namespace {

CheckedLua checkDecompiled(std::string_view listing, std::string text, ProgressMeter* progress,
                           const std::string* compiled) {
    CheckedLua result;
    result.text = std::move(text);
    if (listing.find("main <") == std::string_view::npos) {
        return result; // no chunk (an empty file): nothing to compile back
    }
    std::optional<std::string> difference =
        differs(listing, result.text, progress, compiled, &result.debug);
    if (!difference) {
        return result;
    }
    DecompileOptions cautious;
    cautious.inferNames = false;
    std::string careful = DumpToLuaText(listing, cautious);
    if (careful != result.text && !differs(listing, careful, progress, nullptr, &result.debug)) {
        result.text = std::move(careful);
        result.outcome = CheckOutcome::CheckedCautious;
        return result;
    }
    result.outcome = CheckOutcome::Unchecked;
    result.debug = ListingHasMainLocals(listing);
    result.difference = std::move(*difference);
    result.text = UncheckedNote(result.difference) + result.text;
    return result;
}

// CheckDecompiledChunk, with the chunk's listing when it is at hand already (else null: the
// chunk is listed where the listings must tell).
CheckedLua checkChunk(std::string_view chunk, const std::string& name,
                      const std::string_view* listing, std::string text, ProgressMeter* progress,
                      const DecompileChoices* made) {
    // Compiled as differs() compiles it first for the chunk's listing: under the source name
    // its main header shows, with -d where the main function has locals information.
    std::string sourceName;
    CompileOptions options;
    std::optional<std::string> compiled;
    if (progress != nullptr) {
        progress->stage(80, 80, 0);
    }
    try {
        ChunkReader reader(chunk, name);
        const ChunkReader::MainStart main = reader.readMainStart();
        sourceName = ListingSourceName("main <" + main.source + ":" +
                                       std::to_string(main.lineDefined) + "> (");
        options.debug = main.hasLocals;
        compiled = CompileChunk(text, sourceName.empty() ? "=?" : sourceName, options);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // A chunk the reader refuses or a source that does not compile: the listings tell.
    }
    // The same bytes list the same; so do chunks that differ only where the listings'
    // comparison looks past (a plain chunk's constant slots), which a walk of both tells.
    bool alike =
        compiled && (*compiled == chunk || ChunksListAlike(chunk, *compiled, options.debug));
    // Bytes of its own: other decisions of the decompiler may give the chunk's very bytes. A
    // source that lists alike passes as it is: the search for the very bytes is a short one.
    if (compiled && *compiled != chunk) {
        if (std::optional<std::string> repaired = SearchChoices(
                chunk, name, text, sourceName, options.debug, *compiled, alike ? 4 : 16, made)) {
            text = std::move(*repaired);
            alike = true;
        }
    }
    if (alike) {
        if (progress != nullptr) {
            progress->stage(95, 95, 0);
        }
        CheckedLua result;
        result.text = std::move(text);
        result.debug = options.debug;
        return result;
    }
    // Else the listings tell, and say where they differ, with the chunk compiled once where the
    // listing asks for the same compilation.
    const std::string listed = listing == nullptr ? ListChunkText(chunk, name) : std::string();
    const std::string_view shown = listing == nullptr ? std::string_view(listed) : *listing;
    const bool same = compiled && ListingHasMainLocals(shown) == options.debug &&
                      ListingSourceName(shown) == sourceName;
    return checkDecompiled(shown, std::move(text), progress, same ? &*compiled : nullptr);
}

} // namespace

CheckedLua CheckDecompiled(std::string_view listing, std::string text, ProgressMeter* progress) {
    return checkDecompiled(listing, std::move(text), progress, nullptr);
}

CheckedLua CheckDecompiledChunk(std::string_view chunk, const std::string& name, std::string text,
                                ProgressMeter* progress, const DecompileChoices* made) {
    return checkChunk(chunk, name, nullptr, std::move(text), progress, made);
}

} // namespace wendle
