/*
 * Checks that bytes look like a listing, and turns a listing into Lua text through ConvertChecked,
 * folding its outcome or any thrown refusal into a LuaText.
 */
#include "frontend/CheckedConversion.h"
#include "steps/ConversionSteps.h"

#include <exception>
#include <new>

namespace wendle::steps {

Failure CheckListing(std::string_view bytes) {
    // Leading spaces and blank lines are skipped, so bytes that are only whitespace count as an
    // empty listing and pass.
    const std::size_t start = bytes.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || bytes.substr(start).starts_with("main <")) {
        return std::nullopt;
    }
    return "not a listing";
}

LuaText ConvertListing(std::string_view listingBytes, const ConstantTables* tables,
                       ProgressMeter* progress, std::string_view chunk) {
    try {
        CheckedLua lua = ConvertChecked(listingBytes, tables, progress, chunk);
        LuaText result{std::move(lua.text), std::nullopt, std::nullopt, lua.debug};
        // Only an Unchecked outcome adds a warning; the text is still returned, for the caller to
        // write.
        if (lua.outcome == CheckOutcome::Unchecked) {
            result.warning =
                "Warning: the output does not compile back to the same code: " + lua.difference +
                '.';
        }
        return result;
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, from which bad_alloc derives, so running out of memory
        // gets its own message.
        return {{}, "Error: not enough memory to convert the listing"};
    } catch (const std::exception& refusal) {
        // ListingError names the refused line; anything else is told as it is.
        return {{}, std::string("Error: ") + refusal.what()};
    }
}

} // namespace wendle::steps
