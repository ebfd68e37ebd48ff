/*
 * Names chunk files and lists them: the reader reads and checks each chunk whole, then the printer
 * writes it out, until the reader reaches the end of the file.
 */
#include "lister/Lister.h"

#include "lister/ChunkReader.h"
#include "lister/ListingPrinter.h"

namespace wendle {

std::string chunkName(std::string_view fileArgument) {
    if (fileArgument == "-") {
        return "=stdin";
    }
    std::string name = "@";
    name += fileArgument;
    return name;
}

void listChunks(std::string_view bytes, const std::string& name, ListingOutput& out) {
    // Here `bytes` is the whole file, so its own size is the file size.
    listChunks(bytes, name, out, bytes.size());
}

void listChunks(std::string_view bytes, const std::string& name, ListingOutput& out,
                std::uint64_t fileSize) {
    ChunkReader reader(bytes, name, fileSize);
    while (!reader.atEnd()) {
        const Chunk chunk = reader.readChunk();
        printChunk(chunk, out);
    }
}

} // namespace wendle
