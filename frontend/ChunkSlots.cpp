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
            const std::size_t first = all.size();
            for (const Function& function : chunk.functions) {
                FunctionSlots& entry = all.emplace_back();
                entry.address = functionAddress(function.offset);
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
            }
        }
    } catch (const ChunkError&) {
        // The functions of the chunks before it stay: their listing came before the refusal.
    }
    return all;
}

} // namespace wendle::chunkslots
