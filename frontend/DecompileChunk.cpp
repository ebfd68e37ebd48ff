#include "frontend/DecompileChunk.h"

#include "conversion/Decompiler.h"
#include "conversion/DumpToLua.h"
#include "lister/ChunkReader.h"
#include "lister/Instruction.h"
#include "lister/Lister.h"
#include "lister/ListingFormat.h"
#include "lister/ListingOutput.h"
#include "lister/LocalNames.h"

#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace wendle {

namespace {

constexpr std::uint8_t kVarargsFlag = 128;

// Texts that must stay in place while the decompiler reads the chunks: the constants as the
// lister prints them, the functions' addresses. Kept in large blocks that never move.
class TextArena {
public:
    std::string_view keep(std::string_view text) {
        if (text.size() > kBlock / 4) {
            blocks_.push_back(std::make_unique<char[]>(text.size()));
            std::memcpy(blocks_.back().get(), text.data(), text.size());
            return {blocks_.back().get(), text.size()};
        }
        if (blocks_.empty() || kBlock - used_ < text.size()) {
            current_ = blocks_.emplace_back(std::make_unique<char[]>(kBlock)).get();
            used_ = 0;
        }
        char* at = current_ + used_;
        std::memcpy(at, text.data(), text.size());
        used_ += text.size();
        return {at, text.size()};
    }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 16;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* current_ = nullptr;
    std::size_t used_ = 0;
};

// Hands the functions of chunks to the decompiler in the order, and with the line numbers,
// of the listing the lister prints for them (see ListingPrinter.cpp): a function's header,
// its locals line, STACK, ARGS and its instructions, then each function its code refers to,
// once per reference.
class Feeder {
public:
    explicit Feeder(ListingDecompiler& decompiler) : decompiler_(decompiler) {}

    void feedChunk(const Chunk& chunk) {
        chunk_ = &chunk;
        feedFunction(0, true);
    }

private:
    void feedFunction(std::uint32_t index, bool main);
    void feedLocals(const Function& f);
    void feedCode(std::uint32_t index);
    std::string_view constantText(const Function& f, std::uint32_t index);
    std::string_view localName(std::uint32_t index, std::uint32_t slot, std::uint32_t line);

    ListingDecompiler& decompiler_;
    const Chunk* chunk_ = nullptr;
    std::size_t line_ = 0;                        // the listing line last given
    std::vector<std::string_view> constantTexts_; // of the function being fed, when made
    std::optional<LocalNames> localNames_;        // of the function being fed, when needed
    std::string scratch_;
    TextArena arena_;
};

void Feeder::feedFunction(std::uint32_t index, bool main) {
    const Function& f = chunk_->functions[index];
    line_ += 2; // the empty line before every header, and the header
    // A main function's header names its chunk, which a file of several chunks writes
    // between them; the listing's header is "main <SOURCE:LINE> (...".
    std::string_view header;
    if (main) {
        header = arena_.keep("main <" + std::string(chunk_->sourceOf(f)) + ":" +
                             std::to_string(f.lineDefined) + "> (");
    }
    decompiler_.beginFunction(arena_.keep(functionAddress(f.offset)), f.lineDefined, line_,
                              f.instructions, header);
    feedLocals(f);
    feedCode(index);
    decompiler_.endFunction(main);

    // The functions its code refers to, each time it refers to one.
    forEachNested(f, [&](std::uint32_t nested, std::uint32_t) { feedFunction(nested, false); });
}

// The names of the locals line, "locals: a b (c (d) )", as the listing's reader splits it: at
// every space and parenthesis, so a name that holds one reads as two.
void Feeder::feedLocals(const Function& f) {
    if (f.locals.empty()) {
        return;
    }
    ++line_;
    decompiler_.localsLine();
    const std::size_t parameters =
        static_cast<std::uint8_t>(f.code[1]) & static_cast<std::uint8_t>(~kVarargsFlag);
    for (std::size_t i = 0; i < f.locals.size(); ++i) {
        const LocalEntry& entry = f.locals[i];
        if (i >= parameters && !entry.opens) {
            continue;
        }
        std::string_view rest = entry.name;
        while (!rest.empty()) {
            const std::size_t start = rest.find_first_not_of(" ()");
            if (start == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(start);
            const std::size_t end = rest.find_first_of(" ()");
            decompiler_.localName(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        }
    }
}

void Feeder::feedCode(std::uint32_t index) {
    const Function& f = chunk_->functions[index];
    const std::string_view code = f.code;
    constantTexts_.assign(f.constants.size(), std::string_view{});
    localNames_.reset();

    DecodedInstruction stack;
    stack.number = ++line_;
    stack.name = "STACK";
    stack.operands = 1;
    stack.first = static_cast<std::uint8_t>(code[0]);
    decompiler_.instruction(stack);
    const auto args = static_cast<std::uint8_t>(code[1]);
    DecodedInstruction parameters;
    parameters.number = ++line_;
    parameters.offset = 1;
    parameters.name = args >= kVarargsFlag ? "VARARGS" : "ARGS";
    parameters.operands = 1;
    parameters.first = args >= kVarargsFlag ? args - kVarargsFlag : args;
    decompiler_.instruction(parameters);

    std::uint32_t currentLine = 0;
    std::uint32_t carry = 0;
    for (std::uint32_t at = 2; at < code.size();) {
        const Instruction in = decodeAt(code, at, carry);
        carry = carryAfter(in);
        DecodedInstruction decoded;
        decoded.number = ++line_;
        decoded.name = in.info->name;
        decoded.offset = at;
        decoded.operands = hasFirstOperand(in) ? (hasSecondOperand(in) ? 2 : 1) : 0;
        decoded.first = in.first;
        decoded.second = in.second;
        switch (in.info->note) {
        case Note::Constant:
        case Note::Global:
        case Note::Closure:
            decoded.annotation = constantText(f, in.first);
            break;
        case Note::Local:
            if (!f.locals.empty()) {
                decoded.annotation = localName(index, in.first, currentLine);
            }
            break;
        case Note::Line:
            currentLine = in.first;
            break;
        case Note::JumpAhead:
            decoded.hasTarget = true;
            decoded.target = std::int64_t{in.at} + in.first + in.length;
            break;
        case Note::JumpBack:
            decoded.hasTarget = true;
            decoded.target = std::int64_t{in.at} - in.first + in.length;
            break;
        case Note::None:
        case Note::LongArg:
            break;
        }
        decompiler_.instruction(decoded);
        at += in.length;
    }
}

// The constant as the lister prints it after "; ", made once per function.
std::string_view Feeder::constantText(const Function& f, std::uint32_t index) {
    std::string_view& text = constantTexts_[index];
    if (text.data() != nullptr) {
        return text;
    }
    const Constant& c = f.constants[index];
    scratch_.clear();
    switch (c.kind()) {
    case Constant::Kind::Number:
        // A number stored as text prints as stored, as the lister prints it.
        if (c.text().empty()) {
            appendNumber(scratch_, c.number());
        } else {
            appendStoredNumber(scratch_, c.text(), c.number());
        }
        break;
    case Constant::Kind::String:
        appendQuoted(scratch_, c.text());
        break;
    case Constant::Kind::Function:
        scratch_ = "function at ";
        scratch_ += functionAddress(chunk_->functions[c.function()].offset);
        break;
    case Constant::Kind::Nil:
        scratch_ = "(nil)";
        break;
    }
    text = arena_.keep(scratch_);
    return text;
}

// The local's name as the listing gives it: the annotation ends at a TAB.
std::string_view Feeder::localName(std::uint32_t index, std::uint32_t slot, std::uint32_t line) {
    if (!localNames_) {
        localNames_.emplace(chunk_->functions[index].locals);
    }
    const LocalEntry* local = localNames_->find(slot, line);
    if (local == nullptr) {
        return {};
    }
    return local->name.substr(0, local->name.find('\t'));
}

// The whole constant table of every function in `chunks`, by the address the listing gives it,
// for ListingDecompiler::useConstants: the names of locals and parameters, which the
// instructions do not show. The strings point into the chunks' bytes; a function constant's
// text is its function's key, which stays in place in the map.
ConstantTables TablesOf(const std::vector<Chunk>& chunks) {
    ConstantTables tables;
    std::vector<std::pair<std::string_view, ConstantTable*>> entries;
    for (const Chunk& chunk : chunks) {
        entries.clear();
        entries.reserve(chunk.functions.size());
        for (const Function& f : chunk.functions) {
            auto& [key, table] = *tables.try_emplace(functionAddress(f.offset)).first;
            entries.emplace_back(key, &table);
        }
        for (std::size_t i = 0; i < chunk.functions.size(); ++i) {
            const Function& f = chunk.functions[i];
            ConstantTable& table = *entries[i].second;
            table.clear();
            table.reserve(f.constants.size());
            table.parameterLines = ParameterLines(f);
            table.variables = variableNames(f);
            for (const Constant& c : f.constants) {
                using Kind = TableConstant::Kind;
                if (c.kind() == Constant::Kind::String) {
                    table.push_back({c.text(), Kind::String});
                } else if (c.kind() == Constant::Kind::Function && c.function() < entries.size()) {
                    table.push_back({entries[c.function()].first, Kind::Function});
                } else {
                    table.push_back({{}, Kind::Other});
                }
            }
        }
    }
    return tables;
}

} // namespace

std::string DecompileChunks(std::string_view bytes, const std::string& name) {
    return DecompileChunks(bytes, name, bytes.size());
}

std::string DecompileChunks(std::string_view bytes, const std::string& name, std::uint64_t fileSize,
                            ProgressMeter* progress) {
    std::vector<Chunk> chunks;
    ChunkReader reader(bytes, name, fileSize);
    while (!reader.atEnd()) {
        chunks.push_back(reader.readChunk());
    }
    try {
        // The tables hold no view into the chunks, only into `bytes` and themselves.
        const ConstantTables tables = TablesOf(chunks);
        DecompileOptions options;
        if (progress != nullptr) {
            std::uint64_t instructions = 0;
            for (const Chunk& chunk : chunks) {
                for (const Function& f : chunk.functions) {
                    instructions += f.instructions;
                }
            }
            progress->stage(0, 70, instructions);
            options.progress = progress;
        }
        ListingDecompiler decompiler(options);
        decompiler.useConstants(tables);
        Feeder feeder(decompiler);
        for (const Chunk& chunk : chunks) {
            feeder.feedChunk(chunk);
        }
        // The records hold no view into the chunks' tables: their room goes before the layout.
        chunks = {};
        return decompiler.finish();
    } catch (const RefusedLine& refusal) {
        // Only now is the line's text needed, for the message.
        RefuseLine(refusal.number(), ListingLineOf(bytes, name, refusal.number()), refusal.why());
    }
}

std::string ListingLineOf(std::string_view bytes, const std::string& name, std::size_t number) {
    struct Found {};
    std::string text;
    std::size_t line = 1;
    ListingOutput out(
        [&](std::string_view piece) {
            while (!piece.empty()) {
                const std::size_t end = piece.find('\n');
                if (line == number) {
                    text.append(piece.substr(0, end));
                }
                if (end == std::string_view::npos) {
                    return;
                }
                if (line == number) {
                    throw Found{};
                }
                ++line;
                piece.remove_prefix(end + 1);
            }
        },
        std::size_t{1} << 16);
    try {
        listChunks(bytes, name, out);
        out.flush();
    } catch (const Found&) {
    } catch (const ChunkError&) {
    }
    if (text.ends_with('\r')) {
        text.pop_back();
    }
    return text;
}

} // namespace wendle
