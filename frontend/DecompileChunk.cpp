#include "frontend/DecompileChunk.h"

#include "conversion/Decompiler.h"
#include "conversion/DumpToLua.h"
#include "lister/ChunkReader.h"
#include "lister/Instruction.h"
#include "lister/Lister.h"
#include "lister/ListingFormat.h"
#include "lister/ListingOutput.h"
#include "lister/LocalNames.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace wendle {

namespace {

constexpr std::uint8_t kVarargsFlag = 128;

ShownConstant shownKind(Constant::Kind kind) {
    switch (kind) {
    case Constant::Kind::String:
        return ShownConstant::String;
    case Constant::Kind::Function:
        return ShownConstant::Function;
    case Constant::Kind::Nil:
        return ShownConstant::Nil;
    case Constant::Kind::Number:
        break;
    }
    return ShownConstant::ByText; // read as the listing's reader reads it
}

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
    explicit Feeder(ListingDecompiler& decompiler) : decompiler_(decompiler) {
        opcodeNumbers_.fill(kOpcodeByName);
        for (const OpcodeInfo& info : kOpcodes) {
            opcodeNumbers_[info.code] = OpcodeNumber(info.name);
        }
        opcodeNumbers_[kNopInfo.code] = OpcodeNumber(kNopInfo.name);
    }

    void feedChunk(Chunk& chunk) {
        chunk_ = &chunk;
        feedFunction(0, true);
    }

private:
    void feedFunction(std::uint32_t index, bool main);
    void feedLocals(const Function& f);
    void feedCode(std::uint32_t index, std::vector<std::uint32_t>& nested);
    std::string_view constantText(const Function& f, std::uint32_t index);
    std::string_view numberText(const Constant& c);
    std::string_view localName(std::uint32_t index, std::uint32_t slot, std::uint32_t line);

    ListingDecompiler& decompiler_;
    Chunk* chunk_ = nullptr;
    std::size_t line_ = 0;                        // the listing line last given
    std::vector<std::string_view> constantTexts_; // of the function being fed, when made
    std::optional<LocalNames> localNames_;        // of the function being fed, when needed
    std::string scratch_;
    TextArena arena_;
    std::array<std::uint8_t, 256> opcodeNumbers_{}; // by the opcode's byte: OpcodeNumber
    // Numbers printed before, by the text the chunk stores or by their bits: a data script
    // holds the same numbers in function after function, and printing one as the lister
    // does costs far more than finding it here.
    struct PrintedNumber {
        std::string_view stored;
        std::uint64_t bits = 0;
        std::string_view printed; // empty: the slot is free
    };
    std::vector<PrintedNumber> printedNumbers_; // made at the first number
    static constexpr std::size_t kPrintedNumbers = 1024;
    static constexpr std::size_t kManyConstants = 4096; // a function's, whose texts are let go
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
    std::vector<std::uint32_t> nested;
    feedCode(index, nested);
    if (main) {
        // No instruction refers to a main function: its constants are not needed again, and
        // a data script's main function holds most of the chunk's.
        std::vector<Constant>().swap(chunk_->functions[index].constants);
        localNames_.reset();
    }
    decompiler_.endFunction(main);

    // The functions its code refers to, each time it refers to one.
    for (const std::uint32_t child : nested) {
        feedFunction(child, false);
    }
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

// `nested`: the functions the code refers to, each time it refers to one, in the order of the
// code (as forEachNested finds them), gathered on the way.
void Feeder::feedCode(std::uint32_t index, std::vector<std::uint32_t>& nested) {
    const Function& f = chunk_->functions[index];
    const std::string_view code = f.code;
    constantTexts_.assign(f.constants.size(), std::string_view{});
    localNames_.reset();

    static const std::uint8_t kStack = OpcodeNumber("STACK");
    static const std::uint8_t kArgs = OpcodeNumber("ARGS");
    static const std::uint8_t kVarargs = OpcodeNumber("VARARGS");
    DecodedInstruction stack;
    stack.number = ++line_;
    stack.name = "STACK";
    stack.opcode = kStack;
    stack.operands = 1;
    stack.first = static_cast<std::uint8_t>(code[0]);
    decompiler_.instruction(stack);
    const auto args = static_cast<std::uint8_t>(code[1]);
    DecodedInstruction parameters;
    parameters.number = ++line_;
    parameters.offset = 1;
    parameters.name = args >= kVarargsFlag ? "VARARGS" : "ARGS";
    parameters.opcode = args >= kVarargsFlag ? kVarargs : kArgs;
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
        decoded.opcode = opcodeNumbers_[in.info->code];
        decoded.offset = at;
        decoded.operands = hasFirstOperand(in) ? (hasSecondOperand(in) ? 2 : 1) : 0;
        decoded.first = in.first;
        if (in.info->listsNested && f.constants[in.first].kind() == Constant::Kind::Function) {
            nested.push_back(f.constants[in.first].function());
        }
        decoded.second = in.second;
        switch (in.info->note) {
        case Note::Constant:
        case Note::Global:
        case Note::Closure:
            decoded.annotation = constantText(f, in.first);
            decoded.shown = shownKind(f.constants[in.first].kind());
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
    if (constantTexts_.capacity() > kManyConstants) {
        // A large function's room, while it is decompiled (`= {}` would keep it).
        std::vector<std::string_view>().swap(constantTexts_);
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
        text = numberText(c);
        return text;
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

// A number constant as the lister prints it. A number stored as text prints as stored, as the
// lister prints it: then the text is the chunk's own.
std::string_view Feeder::numberText(const Constant& c) {
    const std::string_view stored = c.text();
    std::uint64_t hash = 14695981039346656037u;
    std::uint64_t bits = 0;
    if (stored.empty()) {
        bits = std::bit_cast<std::uint64_t>(c.number());
        hash ^= bits;
        hash *= 1099511628211u;
    }
    for (const char ch : stored) {
        hash ^= static_cast<unsigned char>(ch);
        hash *= 1099511628211u;
    }
    if (printedNumbers_.empty()) {
        printedNumbers_.resize(kPrintedNumbers);
    }
    PrintedNumber& slot = printedNumbers_[(hash ^ (hash >> 29)) % kPrintedNumbers];
    if (!slot.printed.empty() && slot.stored == stored && slot.bits == bits) {
        return slot.printed;
    }
    scratch_.clear();
    if (stored.empty()) {
        appendNumber(scratch_, c.number());
    } else {
        appendStoredNumber(scratch_, stored, c.number());
    }
    slot.stored = stored;
    slot.bits = bits;
    slot.printed = scratch_ == stored ? stored : arena_.keep(scratch_);
    return slot.printed;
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
            table.localLines = OpeningLines(f);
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
                            ProgressMeter* progress, DecompileChoices* choices) {
    std::vector<Chunk> chunks;
    ChunkReader reader(bytes, name, fileSize);
    while (!reader.atEnd()) {
        chunks.push_back(reader.readChunk());
    }
    try {
        // The tables hold no view into the chunks, only into `bytes` and themselves.
        const ConstantTables tables = TablesOf(chunks);
        DecompileOptions options;
        options.choices = choices;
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
        for (Chunk& chunk : chunks) {
            feeder.feedChunk(chunk);
        }
        // The records hold no view into the chunks' tables: their room goes before the layout.
        chunks = {};
        return decompiler.finish();
    } catch (const RefusedLine& refusal) {
        // Only now is the line's text needed, for the message.
        std::string header;
        const std::string line = ListingLineOf(bytes, name, refusal.number(), &header);
        if (refusal.inCode()) {
            throw RefusedLine(RefusalAt(header, line, refusal.why()), refusal.number(),
                              refusal.why(), true);
        }
        RefuseLine(refusal.number(), line, refusal.why());
    }
}

std::string ListingLineOf(std::string_view bytes, const std::string& name, std::size_t number,
                          std::string* header) {
    struct Found {};
    std::string text;
    std::size_t line = 1;
    std::string current; // the line being printed, while a header may start it
    ListingOutput out(
        [&](std::string_view piece) {
            while (!piece.empty()) {
                const std::size_t end = piece.find('\n');
                // Only a line that may be a header is kept whole: a string's line may be long.
                if (header != nullptr && (current.size() < 10 || current.starts_with("main <") ||
                                          current.starts_with("function <"))) {
                    current.append(piece.substr(0, end));
                }
                if (end != std::string_view::npos && header != nullptr) {
                    // A header line: kept whole, for the function it names.
                    if (current.starts_with("main <") || current.starts_with("function <")) {
                        *header = current;
                    }
                    current.clear();
                }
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
    if (header != nullptr && header->ends_with('\r')) {
        header->pop_back();
    }
    return text;
}

} // namespace wendle
