#pragma once

#include "conversion/Listing.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace wendle {

// Turns a listing, given line by line, into Lua 3.2 source: every function,
// statement and expression the chunk holds, laid out so that each function
// keeps the line it was defined on (and, for a chunk with line information,
// each statement its line). Throws ListingError.
class ListingDecompiler {
public:
    ListingDecompiler();
    ~ListingDecompiler();
    ListingDecompiler(const ListingDecompiler&) = delete;
    ListingDecompiler& operator=(const ListingDecompiler&) = delete;

    // The full constant tables of the listed chunk's functions, read from the
    // chunk itself; they must outlive the decompiler. A function finds its
    // table by its address; a table that does not agree with the constants its
    // instructions name is not used.
    void useConstants(const ConstantTables& tables);
    // One listing line without its line end; `number` counts from 1.
    void line(std::string_view text, std::size_t number);
    // The source of every chunk read, one after the other; lines end in CR LF.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace wendle
