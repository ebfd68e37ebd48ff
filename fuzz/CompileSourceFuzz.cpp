// Compiles whatever bytes it is given as a Lua 3.2 source, plain and with debug information.
// Besides the sanitizers' own checks, it stops on a refusal that is not a one-line message
// naming the source, on a chunk the lister cannot read back, and on a source that compiles
// only with debug information.

#include "compiler/Compiler.h"
#include "lister/Lister.h"
#include "lister/ListingOutput.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "compiler fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

// Compiles `source`; returns false when it was refused cleanly.
bool compile(std::string_view source, bool debug, std::string& chunk) {
    wendle::CompileOptions options;
    options.debug = debug;
    try {
        chunk = wendle::CompileChunk(source, "@fuzz.lua", options);
        return true;
    } catch (const wendle::CompileError& e) {
        const std::string message = e.what();
        if (message.find('\n') != std::string::npos || !message.starts_with("fuzz.lua:")) {
            broken("refused without a one-line message naming the source", message);
        }
        return false;
    }
}

void listBack(const std::string& chunk) {
    std::size_t listed = 0;
    wendle::ListingOutput out([&](std::string_view text) { listed += text.size(); }, 1 << 16);
    try {
        wendle::listChunks(chunk, "@fuzz.wdl", out);
        out.flush();
    } catch (const std::exception& e) {
        broken("the lister refuses the compiled chunk", e.what());
    }
    if (listed == 0) {
        broken("the compiled chunk lists nothing", std::to_string(chunk.size()) + " bytes");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    std::string plain;
    std::string debug;
    const bool plainCompiled = compile(source, false, plain);
    const bool debugCompiled = compile(source, true, debug);
    // Debug information adds instructions, which can only push a jump or the stack over a
    // limit, never make a source compile that did not.
    if (debugCompiled && !plainCompiled) {
        broken("compiles only with debug information", std::string(source.substr(0, 200)));
    }
    if (plainCompiled) {
        listBack(plain);
    }
    if (debugCompiled) {
        listBack(debug);
    }
    return 0;
}
