#include "conversion/DumpToLua.h"
#include "frontend/ConversionSteps.h"

#include <exception>

namespace wendle {

LuaText ConvertListing(std::string_view listingBytes) {
    try {
        return {DumpToLuaText(listingBytes), std::nullopt};
    } catch (const std::exception& refusal) {
        // ListingError names the refused line; anything else (memory) is told as it is.
        return {{}, QStringLiteral("Error: ") + QString::fromLocal8Bit(refusal.what())};
    }
}

} // namespace wendle
