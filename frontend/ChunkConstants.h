#pragma once

// The constant tables of every function in a chunk file, for the decompiler: a listing shows
// only the constants its instructions name, the chunk holds the rest too, among them the name
// of every local and parameter. Read with the lister library and keyed as our lister names
// each function in its listing: by its offset in the file. Standard library only.

#include "conversion/Decompiler.h"

#include <filesystem>
#include <memory>
#include <string>

namespace wendle {

class ChunkConstants {
public:
    ChunkConstants() = default;
    // The tables of the chunks in `bytes`, one chunk after the other. A chunk that cannot be
    // read gives none, nor do the chunks after it: the listing is then converted as without
    // them (and the lister will have refused that chunk itself).
    explicit ChunkConstants(std::string bytes);
    // The tables of the chunk file at `path`; a file that cannot be read gives none.
    static ChunkConstants FromFile(const std::filesystem::path& path);

    // For ListingDecompiler::useConstants and DumpToLuaText; the tables point into the bytes
    // this object holds.
    const ConstantTables& tables() const { return tables_; }
    bool empty() const { return tables_.empty(); }
    // The chunk file's bytes; empty when it could not be read.
    std::string_view bytes() const {
        return bytes_ ? std::string_view(*bytes_) : std::string_view();
    }

private:
    std::unique_ptr<const std::string> bytes_; // in place however the object moves
    ConstantTables tables_;
};

} // namespace wendle
