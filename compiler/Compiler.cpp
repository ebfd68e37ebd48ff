#include "compiler/Compiler.h"

#include "compiler/ChunkWriter.h"
#include "compiler/Lexer.h"
#include "compiler/Parser.h"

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
    for (const std::string& name : options_.defined) {
        session_->defined.insert(name);
    }
    for (const std::string& name : options_.undefined) {
        session_->defined.erase(name);
    }
}

ChunkCompiler::~ChunkCompiler() = default;

std::string ChunkCompiler::SourceNameFor(std::string_view path) {
    std::string name("@");
    name += path.substr(0, 255);
    return name;
}

std::string ChunkCompiler::compile(std::string_view source, std::string_view sourceName) {
    compiler::Lexer lexer(source, sourceName, session_->defined, options_.debug);
    compiler::Parser parser(lexer, session_->slots, sourceName, options_.nativeNumbers);
    std::string chunk = compiler::ChunkHeader(options_.nativeNumbers);
    parser.parseMain(options_.debug, chunk);
    // Text numbers cannot hold an infinite value or a NaN; the whole source is read before
    // this is found, as when the chunk is written.
    if (!options_.nativeNumbers) {
        if (const auto number = parser.unwritableNumber()) {
            throw CompileError(sourceName, number->line,
                               "cannot convert number '" + compiler::NumberText(number->value) +
                                   "'");
        }
    }
    return chunk;
}

void ChunkCompiler::parse(std::string_view source, std::string_view sourceName) {
    compiler::Lexer lexer(source, sourceName, session_->defined, options_.debug);
    compiler::Parser parser(lexer, session_->slots, sourceName, options_.nativeNumbers);
    std::string ignored;
    parser.parseMain(options_.debug, ignored);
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
