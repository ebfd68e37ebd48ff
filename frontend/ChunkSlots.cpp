#include "frontend/ChunkSlots.h"

#include "lister/ChunkReader.h"
#include "lister/Instruction.h"
#include "lister/ListingFormat.h"

#include <algorithm>

namespace wendle::chunkslots {

std::vector<FunctionSlots> ReadSlots(std::string_view bytes) {
    std::vector<FunctionSlots> all;
    ChunkReader reader(bytes, "@chunk");
    try {
        while (!reader.atEnd()) {
            const Chunk chunk = reader.readChunk();
            const std::size_t first = all.size();
            for (const Function& function : chunk.functions) {
                FunctionSlots& entry = all.emplace_back();
                entry.address = functionAddress(function.offset);
                entry.parameterLines = ParameterLines(function);
                entry.localLines = OpeningLines(function);
                entry.slots.reserve(function.constants.size());
                for (const Constant& constant : function.constants) {
                    Slot slot;
                    if (constant.kind() == Constant::Kind::String) {
                        slot.kind = Slot::Kind::String;
                        slot.text = constant.text();
                    } else if (constant.kind() == Constant::Kind::Function) {
                        slot.kind = Slot::Kind::Function;
                        slot.function = static_cast<std::uint32_t>(first + constant.function());
                    }
                    entry.slots.push_back(slot);
                }
                entry.variables = variableNames(function);
                entry.code = function.code;
            }
        }
    } catch (const ChunkError&) {
        // The functions of the chunks before it stay: their listing came before the refusal.
    }
    return all;
}

// The header (ESC "Lua", the version, the number size S and, for S > 0, the S bytes of the
// test number), then the main function's line (a long) and its source (a string: a long length
// L, then L bytes ending in the NUL that is not part of the text).
std::optional<std::string> FirstSourceName(std::string_view bytes) {
    constexpr std::string_view kSignature("\x1bLua\x32", 5);
    if (!bytes.starts_with(kSignature) || bytes.size() < 6) {
        return std::nullopt;
    }
    std::size_t at = 6 + static_cast<unsigned char>(bytes[5]);
    const auto readLong = [&](std::uint32_t& value) {
        if (bytes.size() - std::min(at, bytes.size()) < 4) {
            return false;
        }
        value = 0;
        for (int i = 0; i < 4; ++i) {
            value = value << 8 | static_cast<unsigned char>(bytes[at++]);
        }
        return true;
    };
    std::uint32_t line = 0;
    std::uint32_t length = 0;
    if (!readLong(line) || !readLong(length) || length == 0 || bytes.size() - at < length) {
        return std::nullopt;
    }
    return std::string(bytes.substr(at, length - 1));
}

} // namespace wendle::chunkslots
