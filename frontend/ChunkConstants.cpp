#include "frontend/ChunkConstants.h"

#include "frontend/ChunkSlots.h"

#include <fstream>
#include <iterator>
#include <new>

namespace wendle {

ChunkConstants::ChunkConstants(std::string bytes)
    : bytes_(std::make_unique<const std::string>(std::move(bytes))) {
    try {
        for (chunkslots::FunctionSlots& function : chunkslots::ReadSlots(*bytes_)) {
            ConstantTable table;
            table.reserve(function.slots.size());
            for (const chunkslots::Slot& slot : function.slots) {
                table.push_back({slot.text, slot.isString});
            }
            tables_.insert_or_assign(std::move(function.address), std::move(table));
        }
    } catch (const std::bad_alloc&) {
        tables_.clear(); // the names are then inferred, as for a listing alone
    }
}

ChunkConstants ChunkConstants::FromFile(const std::filesystem::path& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return {};
        }
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad()) {
            return {};
        }
        return ChunkConstants(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return {}; // the names are then inferred, as for a listing alone
    }
}

} // namespace wendle
