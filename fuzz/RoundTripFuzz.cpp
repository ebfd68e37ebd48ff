// The decompiler's proof on sources of any shape: whatever Lua 3.2 source our compiler
// accepts, plain and with debug information, is listed, decompiled, compiled again and
// listed again (for plain chunks, without the slots of constants: see withoutSlots). Besides the
// sanitizers' own checks, it stops when the decompiler refuses a listing the compiler made, when
// its output does not compile, and when the two listings differ (addresses aside). A plain chunk
// goes round once more with its constant tables, which name its locals as the chunk does.

#include "compiler/Compiler.h"
#include "conversion/DumpToLua.h"
#include "frontend/ChunkConstants.h"
#include "lister/Lister.h"
#include "lister/ListingOutput.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "round-trip fuzz: %s:\n%s\n", what, detail.c_str());
    std::abort();
}

bool compile(std::string_view source, bool debug, std::string& chunk) {
    wendle::CompileOptions options;
    options.debug = debug;
    try {
        chunk = wendle::CompileChunk(source, "@fuzz.lua", options);
        return true;
    } catch (const wendle::CompileError&) {
        return false;
    }
}

std::string listed(const std::string& chunk) {
    std::string listing;
    wendle::ListingOutput out([&listing](std::string_view text) { listing += text; });
    wendle::listChunks(chunk, "@fuzz.wdl", out);
    out.flush();
    return listing;
}

// The listing with every "0x" address replaced: they differ between two compilations.
std::string masked(const std::string& listing) {
    std::string masked;
    masked.reserve(listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (listing.compare(i, 2, "0x") == 0) {
            masked += "0x?";
            i += 2;
            while (i < listing.size() && std::isxdigit(static_cast<unsigned char>(listing[i]))) {
                ++i;
            }
            --i;
            continue;
        }
        masked += listing[i];
    }
    return masked;
}

// Without debug information the names of locals are not in the chunk, and a
// name can take a constant slot that no instruction shows: a decompiler that
// cannot know it writes another name, and the constants named after it move.
// For plain chunks the slot a constant instruction names is left out: the
// instruction and the constant it names (its annotation) still must match.
std::string withoutSlots(const std::string& listing) {
    std::string out;
    out.reserve(listing.size());
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = listing.find('\n', at);
        end = end == std::string::npos ? listing.size() : end + 1;
        std::string_view line(listing.data() + at, end - at);
        const std::size_t tab = line.find("\t; ");
        const bool constant = tab != std::string_view::npos && tab + 3 < line.size() &&
                              (line[tab + 3] == '"' || line[tab + 3] == '-' ||
                               line.substr(tab + 3).starts_with("function") ||
                               std::isdigit(static_cast<unsigned char>(line[tab + 3])) != 0);
        if (constant && line.size() > 30) {
            // "%6d  BYTES     NAME            OPERANDS\t; ANNOTATION"
            std::string kept(line.substr(0, 8));
            kept += "?? ";
            const std::size_t name = line.find_first_not_of(' ', line.find(' ', 8));
            const std::size_t nameEnd = line.find(' ', name);
            kept += line.substr(name, nameEnd - name);
            kept += " ?";
            kept += line.substr(tab);
            out += kept;
        } else {
            out += line;
        }
        at = end;
    }
    return out;
}

std::string firstDifference(const std::string& want, const std::string& got) {
    std::size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) {
        ++at;
    }
    const std::size_t start = want.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return "want: " + want.substr(from, want.find('\n', at) - from) +
           "\ngot:  " + got.substr(from, got.find('\n', at) - from);
}

void roundTrip(std::string_view source, bool debug, bool tables = false) {
    std::string chunk;
    if (!compile(source, debug, chunk)) {
        return;
    }
    const std::string listing = listed(chunk);
    const wendle::ChunkConstants constants =
        tables ? wendle::ChunkConstants(chunk) : wendle::ChunkConstants();
    std::string lua;
    try {
        lua = wendle::DumpToLuaText(listing, {}, tables ? &constants.tables() : nullptr);
    } catch (const std::exception& e) {
        broken("the decompiler refuses a listing the compiler made",
               std::string(e.what()) + "\n" + std::string(source));
    }
    std::string again;
    if (!compile(lua, debug, again)) {
        broken("the decompiled source does not compile", lua);
    }
    std::string want = masked(listing);
    std::string got = masked(listed(again));
    if (!debug) {
        want = withoutSlots(want);
        got = withoutSlots(got);
    }
    if (got != want) {
        broken("the decompiled source compiles to another listing",
               firstDifference(want, got) + "\n--- source:\n" + std::string(source) +
                   "\n--- decompiled:\n" + lua);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    roundTrip(source, false);
    roundTrip(source, true);
    roundTrip(source, false, true);
    return 0;
}
