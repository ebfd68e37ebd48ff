/*
 * Builds one ConstantTable per function of a chunk file, keyed by the function's address, from the
 * slots that chunkslots::ReadSlots reads out of the bytes. Each table holds every constant as a
 * string, a function reference (that function's key) or an unnamed other, together with the
 * function's parameter lines, local lines and variable names. The bytes are owned through a
 * unique_ptr, so the string views in the tables keep pointing at the same storage when the object
 * moves. FromFile reads a whole file and hands it to the constructor. A file that cannot be opened
 * or read, or memory that runs out, leaves an object with no tables.
 */
#include "frontend/ChunkConstants.h"

#include "frontend/ChunkSlots.h"

#include <fstream>
#include <iterator>
#include <new>

namespace wendle {

ChunkConstants::ChunkConstants(std::string bytes)
    : bytes_(std::make_unique<const std::string>(std::move(bytes))) {
    try {
        const std::vector<chunkslots::FunctionSlots> functions = chunkslots::ReadSlots(*bytes_);
        // The keys first: a function constant's text is its function's key, which stays in
        // place in the map.
        std::vector<std::pair<std::string_view, ConstantTable*>> entries;
        entries.reserve(functions.size());
        for (const chunkslots::FunctionSlots& function : functions) {
            // try_emplace keeps the existing entry when two functions share an address, so both
            // entries point at one table. The clear below then lets the later function's slots
            // replace the earlier ones instead of adding to them.
            auto& [key, table] = *tables_.try_emplace(function.address).first;
            entries.emplace_back(key, &table);
        }
        for (std::size_t i = 0; i < functions.size(); ++i) {
            ConstantTable& table = *entries[i].second;
            table.clear();
            table.reserve(functions[i].slots.size());
            table.parameterLines = functions[i].parameterLines;
            table.localLines = functions[i].localLines;
            table.variables = functions[i].variables;
            for (const chunkslots::Slot& slot : functions[i].slots) {
                using Kind = TableConstant::Kind;
                if (slot.kind == chunkslots::Slot::Kind::String) {
                    table.push_back({slot.text, Kind::String});
                } else if (slot.kind == chunkslots::Slot::Kind::Function &&
                           slot.function < entries.size()) {
                    table.push_back({entries[slot.function].first, Kind::Function});
                } else {
                    table.push_back({{}, Kind::Other});
                }
            }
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
        // bad() reports a read error part way through the file. An empty file still reaches the
        // constructor and simply gives no tables.
        if (in.bad()) {
            return {};
        }
        return ChunkConstants(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return {}; // the names are then inferred, as for a listing alone
    }
}

} // namespace wendle
