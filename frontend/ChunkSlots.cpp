#include "frontend/ChunkSlots.h"

#include "lister/ChunkReader.h"
#include "lister/ListingFormat.h"

namespace wendle::chunkslots {

std::vector<FunctionSlots> ReadSlots(std::string_view bytes) {
    std::vector<FunctionSlots> all;
    ChunkReader reader(bytes, "@chunk");
    try {
        while (!reader.atEnd()) {
            const Chunk chunk = reader.readChunk();
            for (const Function& function : chunk.functions) {
                FunctionSlots& entry = all.emplace_back();
                entry.address = functionAddress(function.offset);
                entry.slots.reserve(function.constants.size());
                for (const Constant& constant : function.constants) {
                    const bool isString = constant.kind() == Constant::Kind::String;
                    entry.slots.push_back(
                        {isString ? constant.text() : std::string_view{}, isString});
                }
            }
        }
    } catch (const ChunkError&) {
        // The functions of the chunks before it stay: their listing came before the refusal.
    }
    return all;
}

} // namespace wendle::chunkslots
