// Reads and lists whatever bytes it is given, as luac32.exe would a file. Besides the
// sanitizers' own checks, it stops on a refusal that is not a one-line message naming the file,
// and on a chunk that loads but lists nothing.

#include "lister/Chunk.h"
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
    std::fprintf(stderr, "lister fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string name = "@fuzz.wdl";
    std::size_t listed = 0;
    wendle::ListingOutput out([&](std::string_view text) { listed += text.size(); }, 1 << 16);
    try {
        wendle::listChunks(bytes, name, out);
        out.flush();
        if (size > 0 && listed == 0) {
            broken("a file of chunks listed nothing", std::to_string(size) + " bytes");
        }
    } catch (const wendle::ChunkError& e) {
        const std::string message = e.what();
        if (message.find('\n') != std::string::npos || message.find(name) == std::string::npos) {
            broken("refused without a one-line message naming the file", message);
        }
    }
    return 0;
}
