#include "conversion/Decompiler.h"

#include "conversion/ChunkText.h"
#include "conversion/FunctionDecompiler.h"
#include "conversion/Indent.h"
#include "conversion/Listing.h"

#include <algorithm>
#include <array>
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
        chunk.names.add(Unquoted(ins.value()));
    }
}

// The bytes that may be a mark LayOutChunk settles: every control byte but a
// line end's and the block marks, which Indent reads itself. Strings and
// names reach the text with their control bytes escaped.
constexpr std::array<bool, 256> kLayoutMarkBytes = [] {
    std::array<bool, 256> bytes{};
    for (std::size_t c = 0; c < 0x20; ++c) {
        bytes[c] = c != '\r' && c != '\n' && c != static_cast<unsigned char>(mark::kBlockIn) &&
                   c != static_cast<unsigned char>(mark::kBlockOut);
    }
    return bytes;
}();

bool mayHoldLayoutMarks(std::string_view text) {
    return std::ranges::any_of(
        text, [](char c) { return kLayoutMarkBytes[static_cast<unsigned char>(c)]; });
}

} // namespace

struct ListingDecompiler::State final : ListingReader::Sink {
    ListingReader reader{*this};
    DecompileOptions options;
    std::optional<ChunkState> chunk;
    std::string out;

    void function(ListedFunction& function, bool startsChunk) override {
        if (startsChunk) {
            finishChunk();
            chunk.emplace();
            chunk->inferNames = options.inferNames;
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
        // A text without a byte that could be a mark only needs its
        // indentation, as LayOutChunk would find too; a table finds that out
        // many times faster than its search, which calls memchr for each byte.
        std::string text =
            mayHoldLayoutMarks(chunk->mainText) ? LayOutChunk(*chunk) : Indent(chunk->mainText);
        if (out.empty()) {
            out = std::move(text); // most listings hold one chunk: no copy
        } else {
            out += text;
        }
        chunk.reset();
    }
};

ListingDecompiler::ListingDecompiler(DecompileOptions options) : state_(std::make_unique<State>()) {
    state_->options = options;
}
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
