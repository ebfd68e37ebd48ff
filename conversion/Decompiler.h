#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace wendle {

struct DecompileOptions {
    // Names of locals read back from what the constants show (a string in the local's slot, a
    // closure's %name, the slots a string takes across functions), and keys 1, 2, ... n of a
    // record part left out. Off, every local without a recorded name gets a generated one and
    // every key is written: the cautious way, for when the first way does not compile back to
    // the same code.
    bool inferNames = true;
};

// Turns a listing, given line by line, into Lua 3.2 source: every function,
// statement and expression the chunk holds, laid out so that each function
// keeps the line it was defined on (and, for a chunk with line information,
// each statement its line). Throws ListingError.
class ListingDecompiler {
public:
    explicit ListingDecompiler(DecompileOptions options = {});
    ~ListingDecompiler();
    ListingDecompiler(const ListingDecompiler&) = delete;
    ListingDecompiler& operator=(const ListingDecompiler&) = delete;

    // One listing line without its line end; `number` counts from 1.
    void line(std::string_view text, std::size_t number);
    // The source of every chunk read, one after the other; lines end in CR LF.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace wendle
