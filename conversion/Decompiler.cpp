#include "conversion/Decompiler.h"

#include "conversion/ChunkText.h"
#include "conversion/DumpToLua.h"
#include "conversion/FunctionDecompiler.h"
#include "conversion/Indent.h"
#include "conversion/Listing.h"

#include <algorithm>
#include <array>
#include <functional>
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

// Whether a constant table read from a chunk is the one of the listed
// function: every constant an instruction names is in its slot. Another
// lister (other addresses) or a chunk changed since it was listed gives a
// table that does not fit, and the function's names are then inferred.
bool fitsCode(const ConstantTable& table, const ListedFunction& function) {
    std::string bytes;
    // By slot, the string's annotation last found to fit it: a reader that decodes the chunk
    // gives every use of a constant the same text, which then is unescaped once.
    std::vector<std::string_view> fitting(table.size());
    for (const Instruction& ins : function.code) {
        if (ins.constant == Constant::None) {
            continue;
        }
        if (ins.a < 0 || static_cast<std::size_t>(ins.a) >= table.size()) {
            return false;
        }
        std::string_view& fit = fitting[static_cast<std::size_t>(ins.a)];
        if (fit.data() != nullptr && fit.data() == ins.value().data() &&
            fit.size() == ins.value().size() && ins.constant == Constant::String) {
            continue;
        }
        const TableConstant& entry = table[static_cast<std::size_t>(ins.a)];
        if (ins.constant == Constant::Function) {
            if (entry.kind != TableConstant::Kind::Function || entry.text != ins.value()) {
                return false;
            }
            continue;
        }
        if (ins.constant != Constant::String) {
            if (entry.kind != TableConstant::Kind::Other) {
                return false;
            }
            continue;
        }
        if (!entry.isString()) {
            return false;
        }
        // The lister quotes and escapes a string; another may show a name bare.
        const std::string_view shown =
            Unescape(ins.value(), bytes) ? std::string_view(bytes) : ins.value();
        if (shown != entry.text) {
            return false;
        }
        fit = ins.value();
    }
    return true;
}

// The line before each chunk after the first: "--$chunk" and the source name
// the chunk's header gives ("main <@b.lua:0> ..."), which our compiler reads
// as the start of another chunk of that name. A name that could not stand on
// one line is left out.
std::string chunkLine(std::string_view header) {
    std::string line = "--$chunk";
    const std::size_t open = header.find('<');
    const std::size_t close = header.rfind("> (");
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) {
        return line;
    }
    const std::size_t colon = header.rfind(':', close);
    if (colon == std::string_view::npos || colon <= open + 1) {
        return line;
    }
    const std::string_view name = header.substr(open + 1, colon - open - 1);
    if (name.front() != ' ' && std::ranges::all_of(name, [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
        })) {
        line += ' ';
        line += name;
    }
    return line;
}

} // namespace

struct ListingDecompiler::State final : ListingReader::Sink {
    ListingReader reader{*this};
    ListedFunction records; // the function being handed over as records
    DecompileOptions options;
    std::optional<ChunkState> chunk;
    std::string out;
    const ConstantTables* tables = nullptr;
    bool tablesFit = true; // no function of this chunk had a table that does not fit

    // The function's constant table from the chunk, when there is one that fits. One that
    // does not shows the tables are another chunk's, whose functions without constants of
    // their own the code names would fit anyway: the chunk's later functions use none.
    void attachConstants(ListedFunction& function) {
        if (tables == nullptr || function.hasConstants || !tablesFit) {
            return;
        }
        const auto found = tables->find(std::string(function.address));
        if (found == tables->end() || !fitsCode(found->second, function)) {
            tablesFit = false;
            return;
        }
        function.constants = found->second;
        function.parameterLines = found->second.parameterLines;
        function.localLines = found->second.localLines;
        function.hasConstants = true;
    }

    std::size_t chunks = 0;
    std::string boundary; // the chunk line before the open chunk's text

    // The listing's lines again, for reading ahead (see useLines).
    std::function<void(const std::function<void(std::string_view, std::size_t)>&)> replay;
    std::optional<AheadNames> ahead;

    // What every function of the listing names, read once with a reader of its own. A line
    // the reader refuses ends what it tells: the walk refuses that line itself when it
    // comes there.
    const AheadNames* aheadNames() {
        if (!replay) {
            return nullptr;
        }
        if (!ahead) {
            struct Collect final : ListingReader::Sink {
                AheadNames& names;
                explicit Collect(AheadNames& into) : names(into) {}
                void function(ListedFunction& function, bool) override {
                    AheadFunction& entry = names[std::string(function.address)];
                    entry.variables = OuterNames(function);
                    for (const Instruction& ins : function.code) {
                        if (ins.constant == Constant::Function) {
                            entry.nested.emplace_back(ins.value());
                        }
                    }
                }
            };
            ahead.emplace();
            Collect collect(*ahead);
            ListingReader aheadReader(collect);
            try {
                replay([&aheadReader](std::string_view text, std::size_t number) {
                    aheadReader.read(text, number);
                });
                aheadReader.finish();
            } catch (const ListingError&) {
            }
        }
        return &*ahead;
    }

    void function(ListedFunction& function, bool startsChunk) override {
        function.resolveJumps();
        if (startsChunk) {
            tablesFit = true;
        }
        attachConstants(function);
        if (options.progress != nullptr) {
            options.progress->function(function.code.size());
        }
        if (startsChunk) {
            finishChunk();
            chunk.emplace();
            chunk->tables = tablesFit ? tables : nullptr;
            // A header without instructions is no chunk any compiler writes.
            boundary = chunks == 0 || function.code.empty() ? std::string()
                                                            : chunkLine(function.header) + "\r\n";
            chunks += function.code.empty() ? 0 : 1;
            chunk->inferNames = options.inferNames;
            chunk->aheadNames = [this] { return aheadNames(); };
            chunk->progress = options.progress;
            chunk->choices = options.choices;
            collectNames(*chunk, function);
            chunk->mainText = DecompileFunction(*chunk, function, nullptr);
            return;
        }
        const auto found = chunk->childByAddress.find(function.address);
        if (found == chunk->childByAddress.end() || chunk->children[found->second].read) {
            RefuseCode(function.headerLine, "a function that no instruction before it refers to");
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
        if (out.empty() && boundary.empty()) {
            out = std::move(text); // most listings hold one chunk: no copy
        } else {
            // Each chunk apart: its locals never reach the next one's text.
            out += boundary;
            out += text;
        }
        chunk.reset();
    }
};

ListingDecompiler::ListingDecompiler(DecompileOptions options) : state_(std::make_unique<State>()) {
    state_->options = options;
}
ListingDecompiler::~ListingDecompiler() = default;

void ListingDecompiler::useConstants(const ConstantTables& tables) {
    state_->tables = &tables;
}

void ListingDecompiler::useLines(
    std::function<void(const std::function<void(std::string_view, std::size_t)>&)> replay) {
    state_->replay = std::move(replay);
}

void ListingDecompiler::line(std::string_view text, std::size_t number) {
    state_->reader.read(text, number);
}

void ListingDecompiler::beginFunction(std::string_view address, std::uint32_t lineDefined,
                                      std::size_t headerLine, std::size_t instructions,
                                      std::string_view header) {
    ListedFunction& f = state_->records;
    f.code.clear();
    f.offsets.clear();
    f.lineBreaks.clear();
    f.code.reserve(instructions); // a large function's records, without growing by copies
    f.offsets.reserve(instructions);
    AdviseLargePages(f.code.data(), f.code.capacity() * sizeof(Instruction));
    f.localNames.clear();
    f.hasLocals = false;
    f.params = 0;
    f.varargs = false;
    f.hasConstants = false;
    f.constants = {};
    f.parameterLines = {};
    f.localLines = {};
    f.address = address;
    f.headerLine = headerLine;
    f.header = header;
    if (lineDefined > static_cast<std::uint32_t>(kMostLine)) {
        RefuseLine(headerLine, {}, "a function header without a line a chunk can record");
    }
    f.lineDefined = lineDefined;
}

void ListingDecompiler::localsLine() {
    state_->records.hasLocals = true;
}

void ListingDecompiler::localName(std::string_view name) {
    state_->records.localNames.push_back(name);
}

void ListingDecompiler::instruction(const DecodedInstruction& in) {
    AddDecoded(state_->records, in);
}

void ListingDecompiler::endFunction(bool startsChunk) {
    state_->function(state_->records, startsChunk);
}

std::string ListingDecompiler::finish() {
    state_->records = ListedFunction{}; // the last function's room, before the layout needs more
    state_->reader.finish();
    state_->finishChunk();
    return std::move(state_->out);
}

} // namespace wendle
