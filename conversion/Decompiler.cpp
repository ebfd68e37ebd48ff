#include "conversion/Decompiler.h"

#include "conversion/ChunkText.h"
#include "conversion/FunctionDecompiler.h"
#include "conversion/Indent.h"
#include "conversion/Listing.h"

#include <optional>

namespace wendle {

namespace {

// Every name a function's instructions and locals line use that a generated
// local could otherwise take.
void collectNames(ChunkState& chunk, const ListedFunction& function) {
    for (const std::string_view name : function.localNames) {
        chunk.names.add(name);
    }
    for (const Instruction& ins : function.code) {
        if (ins.constant != Constant::String) {
            continue;
        }
        std::string_view name = ins.value();
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            name = name.substr(1, name.size() - 2);
        }
        chunk.names.add(name);
    }
}

bool hasLayoutMarks(std::string_view text) {
    for (const char mark : {mark::kLine, mark::kFunction, mark::kDo, mark::kName}) {
        if (text.find(mark) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

struct ListingDecompiler::State final : ListingReader::Sink {
    ListingReader reader{*this};
    std::optional<ChunkState> chunk;
    std::string out;

    void function(ListedFunction& function, bool startsChunk) override {
        if (startsChunk) {
            finishChunk();
            chunk.emplace();
            collectNames(*chunk, function);
            chunk->mainText = DecompileFunction(*chunk, function, nullptr);
            return;
        }
        const auto found = chunk->childByAddress.find(function.address);
        if (found == chunk->childByAddress.end() || chunk->children[found->second].read) {
            RefuseLine(function.headerLine, function.header,
                       "a function that no instruction before it refers to");
        }
        ChildFunction& child = chunk->children[found->second];
        child.read = true;
        collectNames(*chunk, function);
        child.text = DecompileFunction(*chunk, function, &child);
    }

    void finishChunk() {
        if (!chunk) {
            return;
        }
        for (const ChildFunction& child : chunk->children) {
            if (!child.read) {
                RefuseLine(child.lineNumber, child.line,
                           "the function at " + std::string(child.address) +
                               " has no header in the listing");
            }
        }
        // A text with none of the marks LayOutChunk settles only needs its
        // indentation, as LayOutChunk would find too; one memchr pass per mark
        // finds that out several times faster than its search byte by byte.
        std::string text =
            hasLayoutMarks(chunk->mainText) ? LayOutChunk(*chunk) : Indent(chunk->mainText);
        if (out.empty()) {
            out = std::move(text); // most listings hold one chunk: no copy
        } else {
            out += text;
        }
        chunk.reset();
    }
};

ListingDecompiler::ListingDecompiler() : state_(std::make_unique<State>()) {}
ListingDecompiler::~ListingDecompiler() = default;

void ListingDecompiler::line(std::string_view text, std::size_t number) {
    state_->reader.read(text, number);
}

std::string ListingDecompiler::finish() {
    state_->reader.finish();
    state_->finishChunk();
    return std::move(state_->out);
}

} // namespace wendle
