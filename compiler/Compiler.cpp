#include "compiler/Compiler.h"

#include "compiler/ChunkWriter.h"
#include "compiler/Lexer.h"
#include "compiler/Parser.h"
#include "compiler/SourceHeader.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace wendle {

namespace {

std::string_view ShownSource(std::string_view sourceName) {
    return sourceName.starts_with('@') ? sourceName.substr(1) : sourceName;
}

std::string ErrorText(std::string_view sourceName, int line, const std::string& message) {
    std::string text(ShownSource(sourceName));
    text += ':';
    text += std::to_string(line);
    text += ": ";
    text += message;
    return text;
}

// One chunk of a source that holds several: the text after a chunk line (or
// from the start) up to the next one, and the source name it gives.
struct SourcePart {
    std::string_view text;
    std::string_view sourceName;
};

// The parts of a source split at its chunk lines: "--$chunk", alone or
// followed by a space and the next chunk's source name, at the start of a line
// outside every string (to Lua a comment). Each part is a chunk of its own,
// its lines counted from the line after the chunk line.
std::vector<SourcePart> SplitChunks(std::string_view source, std::string_view sourceName) {
    constexpr std::string_view kChunkLine = "--$chunk";
    std::vector<SourcePart> parts;
    // Most sources hold no chunk line at all: one search, instead of reading the whole
    // source byte by byte for strings and comments.
    if (source.find(kChunkLine) == std::string_view::npos) {
        parts.push_back({source, sourceName});
        return parts;
    }
    std::size_t start = 0;
    std::string_view name = sourceName;
    int longDepth = 0;    // inside [[ ]], which nest
    char quote = '\0';    // inside "..." or '...'
    bool comment = false; // after "--" up to the line end
    bool lineStart = true;
    for (std::size_t at = 0; at < source.size(); ++at) {
        const char c = source[at];
        if (lineStart && longDepth == 0 && quote == '\0' &&
            source.substr(at).starts_with(kChunkLine)) {
            const std::size_t end = std::min(source.find('\n', at), source.size());
            std::string_view rest =
                source.substr(at + kChunkLine.size(), end - at - kChunkLine.size());
            if (rest.ends_with('\r')) {
                rest.remove_suffix(1);
            }
            if (rest.empty() || rest.starts_with(' ')) {
                parts.push_back({source.substr(start, at - start), name});
                name = rest.empty() ? sourceName : rest.substr(1);
                start = std::min(end + 1, source.size());
                at = end;
                lineStart = true;
                continue;
            }
        }
        lineStart = false;
        if (c == '\n') {
            comment = false;
            lineStart = true;
        } else if (comment) {
        } else if (quote != '\0') {
            if (c == '\\') {
                ++at; // an escaped byte, a line end included
                lineStart = at < source.size() && source[at] == '\n';
            } else if (c == quote) {
                quote = '\0';
            }
        } else if (c == '[' && at + 1 < source.size() && source[at + 1] == '[') {
            ++longDepth;
            ++at;
        } else if (longDepth > 0) {
            if (c == ']' && at + 1 < source.size() && source[at + 1] == ']') {
                --longDepth;
                ++at;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '-' && at + 1 < source.size() && source[at + 1] == '-') {
            comment = true;
        }
    }
    parts.push_back({source.substr(start), name});
    return parts;
}

// Calls `each` with every chunk of `source` (see CompileChunk) and the options to compile it
// with: `options`, and those the source's first line records. A chunk's lines count from
// its own start, so a refusal is told again as the line of the whole source, under
// `sourceName`: the file the user edits.
template <typename Each>
void ForEachPart(std::string_view source, std::string_view sourceName,
                 const CompileOptions& options, Each each) {
    std::string_view body = source;
    std::string firstName(sourceName);
    CompileOptions recorded = options;
    if (const std::optional<SourceHeader> header = ReadSourceHeader(source, sourceName)) {
        body.remove_prefix(header->length);
        firstName = header->sourceName;
        recorded.debug = recorded.debug || header->debug;
        recorded.nativeNumbers = recorded.nativeNumbers || header->nativeNumbers;
    }
    for (const SourcePart& part : SplitChunks(body, firstName)) {
        try {
            each(part, recorded);
        } catch (const CompileError& error) {
            const std::string_view before = source.substr(0, part.text.data() - source.data());
            const auto linesBefore = static_cast<int>(std::ranges::count(before, '\n'));
            if (linesBefore == 0 && part.sourceName == sourceName) {
                throw;
            }
            throw CompileError(sourceName, error.line() + linesBefore, error.message());
        }
    }
}

} // namespace

CompileError::CompileError(std::string_view sourceName, int line, std::string message)
    : std::runtime_error(ErrorText(sourceName, line, message)), line_(line),
      message_(std::move(message)) {}

struct ChunkCompiler::Session {
    compiler::RememberedSlots slots;
    std::unordered_set<std::string> defined;
};

ChunkCompiler::ChunkCompiler(CompileOptions options)
    : options_(std::move(options)), session_(std::make_unique<Session>()) {
    for (const Definition& definition : options_.definitions) {
        if (definition.defined) {
            session_->defined.insert(definition.name);
        } else {
            session_->defined.erase(definition.name);
        }
    }
}

ChunkCompiler::~ChunkCompiler() = default;

std::string ChunkCompiler::SourceNameFor(std::string_view path) {
    std::string name("@");
    name += path == "-" ? std::string_view("(stdin)") : path.substr(0, 255);
    return name;
}

std::string ChunkCompiler::compile(std::string_view source, std::string_view sourceName) {
    std::string chunks;
    ForEachPart(source, sourceName, options_,
                [&](const SourcePart& part, const CompileOptions& options) {
                    compileOne(part.text, part.sourceName, options, chunks);
                });
    return chunks;
}

void ChunkCompiler::parse(std::string_view source, std::string_view sourceName) {
    ForEachPart(source, sourceName, options_,
                [&](const SourcePart& part, const CompileOptions& options) {
                    parseOne(part.text, part.sourceName, options);
                });
}

void ChunkCompiler::compileOne(std::string_view source, std::string_view sourceName,
                               const CompileOptions& options, std::string& out) {
    compiler::Lexer lexer(source, sourceName, session_->defined, options.debug);
    compiler::Parser parser(lexer, session_->slots, sourceName, options.nativeNumbers);
    out += compiler::ChunkHeader(options.nativeNumbers);
    parser.parseMain(options.debug, out);
    // Text numbers cannot hold an infinite value or a NaN; the whole source is read before
    // this is found, as when the chunk is written.
    if (!options.nativeNumbers) {
        if (const auto number = parser.unwritableNumber()) {
            throw CompileError(sourceName, number->line,
                               "cannot convert number '" + compiler::NumberText(number->value) +
                                   "'");
        }
    }
}

void ChunkCompiler::parseOne(std::string_view source, std::string_view sourceName,
                             const CompileOptions& options) {
    compiler::Lexer lexer(source, sourceName, session_->defined, options.debug);
    compiler::Parser parser(lexer, session_->slots, sourceName, options.nativeNumbers);
    std::string ignored;
    parser.parseMain(options.debug, ignored);
}

std::string CompileChunk(std::string_view source, std::string_view sourceName,
                         const CompileOptions& options) {
    return ChunkCompiler(options).compile(source, sourceName);
}

void ParseOnly(std::string_view source, std::string_view sourceName,
               const CompileOptions& options) {
    ChunkCompiler(options).parse(source, sourceName);
}

} // namespace wendle
