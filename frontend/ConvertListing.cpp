/*
 * Checks that bytes look like a listing, then converts one to Lua text and turns every outcome
 * into a LuaText carrying the text, a warning or an error.
 */
#include "frontend/CheckedConversion.h"
#include "frontend/ConversionSteps.h"

#include <exception>
#include <new>

namespace wendle {

Failure CheckListing(std::string_view bytes) {
    const std::size_t start = bytes.find_first_not_of(" \t\r\n");
    // Blank or whitespace-only input passes, as does input whose first text is "main <"; anything
    // else fails.
    if (start == std::string_view::npos || bytes.substr(start).starts_with("main <")) {
        return std::nullopt;
    }
    return QStringLiteral("not a listing");
}

LuaText ConvertListing(std::string_view listingBytes) {
    try {
        CheckedLua lua = ConvertChecked(listingBytes);
        LuaText result{std::move(lua.text), std::nullopt, std::nullopt};
        // An unchecked result keeps its text but adds a warning quoting the difference.
        if (lua.outcome == CheckOutcome::Unchecked) {
            result.warning =
                QStringLiteral("Warning: the output does not compile back to the same code: ") +
                QString::fromLocal8Bit(lua.difference) + u'.';
        }
        return result;
    } catch (const std::bad_alloc&) {
        // Out of memory gives empty text and this error.
        return {{}, QStringLiteral("Error: not enough memory to convert the listing")};
    } catch (const std::exception& refusal) {
        // ListingError names the refused line; anything else is told as it is.
        return {{}, QStringLiteral("Error: ") + QString::fromLocal8Bit(refusal.what())};
    }
}

} // namespace wendle
