#include "conversion/DumpToLua.h"
#include "frontend/ConversionSteps.h"

#include <exception>
#include <new>

namespace wendle {

LuaText ConvertListing(std::string_view listingBytes) {
    try {
        return {DumpToLuaText(listingBytes), std::nullopt};
    } catch (const std::bad_alloc&) {
        return {{}, QStringLiteral("Error: not enough memory to convert the listing")};
    } catch (const std::exception& refusal) {
        // ListingError names the refused line; anything else is told as it is.
        return {{}, QStringLiteral("Error: ") + QString::fromLocal8Bit(refusal.what())};
    }
}

} // namespace wendle
