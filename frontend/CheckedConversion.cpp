#include "frontend/CheckedConversion.h"

#include "compiler/Compiler.h"
#include "conversion/DumpToLua.h"
#include "frontend/ListingCompare.h"

#include <exception>
#include <new>
#include <optional>

namespace wendle {
namespace {

// Why `lua` does not compile back to `listing`'s code; nothing when it does.
std::optional<std::string> differs(std::string_view listing, const std::string& lua) {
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
            chunk = CompileChunk(lua, sourceName.empty() ? "=?" : sourceName, options);
            again = ListChunkText(chunk, "=check");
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
        const ListingDifference difference = CompareListings(listing, again, withDebug);
        if (difference.same) {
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

std::string UncheckedNote(std::string_view difference) {
    return "-- WARNING: this source does not compile back to the same code as the chunk; it "
           "differs first in " +
           oneLine(difference) + "\r\n";
}

CheckedLua ConvertChecked(std::string_view listing) {
    CheckedLua result;
    result.text = DumpToLuaText(listing);
    std::optional<std::string> difference = differs(listing, result.text);
    if (!difference) {
        return result;
    }
    DecompileOptions cautious;
    cautious.inferNames = false;
    std::string careful = DumpToLuaText(listing, cautious);
    if (careful != result.text && !differs(listing, careful)) {
        result.text = std::move(careful);
        result.outcome = CheckOutcome::CheckedCautious;
        return result;
    }
    result.outcome = CheckOutcome::Unchecked;
    result.difference = std::move(*difference);
    result.text = UncheckedNote(result.difference) + result.text;
    return result;
}

} // namespace wendle
