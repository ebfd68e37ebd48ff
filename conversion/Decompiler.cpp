#include "conversion/Decompiler.h"

#include "conversion/ChunkText.h"
#include "conversion/FunctionDecompiler.h"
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
        // Names the slots of strings across functions showed.
        for (const SlotWitness& w : chunk->witnesses) {
            if (!w.settled && w.hasCandidate) {
                chunk->foundNames.emplace(w.candidate, w.name);
            }
        }
        out += LayOutChunk(*chunk);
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
