#pragma once

// Comparing the listing of a chunk with the listing of what its decompiled source compiles to.
// Standard library only.

#include <cstddef>
#include <string>
#include <string_view>

namespace wendle {

// The lister's listing of every chunk in `chunk`, named `name` ("@x.wdl"); `expectedSize`, the
// size it will likely have, spares the copies of a growing text.
std::string ListChunkText(std::string_view chunk, const std::string& name,
                          std::size_t expectedSize = 0);

// The source name of the listing's first chunk, as its "main <@x.lua:0>" line shows it
// ("@x.lua"); empty when there is none.
std::string ListingSourceName(std::string_view listing);

// Whether the listing's main function records its locals, which only the compiler's -d gives
// ("locals:" right after the "main" line).
bool ListingHasMainLocals(std::string_view listing);

// Whether any instruction of the listing is a SETLINE (-d, or $debug in the source).
bool ListingHasLines(std::string_view listing);

// Where two listings part first.
struct ListingDifference {
    bool same = true;
    std::string function; // "main function" or "function at line 12"
    int line = 0;         // the source line of the instruction that differs (its last SETLINE,
                          // else the function's line), 0 when unknown
    std::string want;     // the listing line of the chunk ("(end)" past its end)
    std::string got;      // the listing line of the recompiled source
    // "the main function: want GETGLOBAL 0 ; "x", got GETLOCAL 0"
    std::string describe() const;
};

// Compares two listings, addresses aside. Without debug information (`names` false) the names
// of locals are not in the chunk, and a name can take a constant slot that no instruction shows:
// for such chunks the slot a constant instruction names is left out, while the instruction and
// the constant it names (the text after "; ") still must match.
ListingDifference CompareListings(std::string_view want, std::string_view got, bool names);

// Whether the listings of the chunks in `a` and in `b` are sure to compare the same (as
// CompareListings(ListChunkText(a, ...), ListChunkText(b, ...), names) does), told without
// printing them: both are read and walked side by side, function by function in the order the
// listing gives them, and what each line would show is compared as the chunk holds it. False
// where that cannot tell: chunks that do not read, a function without a source name of its
// own, code of other sizes or other bytes, constants that print otherwise. Then the listings
// must be printed and compared.
bool ChunksListAlike(std::string_view a, std::string_view b, bool names);

} // namespace wendle
