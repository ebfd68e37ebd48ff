#pragma once

// Compiles Lua 3.2 source into chunks byte-identical to the ones the Lua 3.2 compiler
// writes: the same header, constants in the same order, the same instructions and operand
// widths, stack sizes and debug information.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wendle {

// -D NAME makes $if NAME true, -U NAME false again; applied in the order given, so the last
// one for a name decides.
struct Definition {
    std::string name;
    bool defined = true;
};

struct CompileOptions {
    bool debug = false;         // -d: SETLINE and locals information (also $debug/$nodebug)
    bool nativeNumbers = false; // -n: numbers as 8-byte doubles in the machine's byte order
    std::vector<Definition> definitions; // -D NAME and -U NAME in command-line order
};

// A source the compiler refuses. what() is "SOURCE:LINE: MESSAGE" with SOURCE the chunk's
// source name without its leading '@', exactly as lua2wdl prints it after "lua2wdl: ";
// message() is MESSAGE alone, in the Lua 3.2 compiler's words followed, where it names one, by
// "; last token read: `TOKEN'".
class CompileError : public std::runtime_error {
public:
    CompileError(std::string_view sourceName, int line, std::string message);
    int line() const { return line_; }
    const std::string& message() const { return message_; }

private:
    int line_;
    std::string message_;
};

// One chunk: the header and the main function, with `sourceName` (e.g. "@level.lua") as its
// source. A first line "--$source ..." (see SourceHeader.h) gives the first chunk the source
// name it records instead, every chunk the options it records as well as `options`, and the chunk's
// lines are counted from the line after it. A line
// "--$chunk" (or "--$chunk NAME") at the start of a line outside strings ends a chunk: the
// text after it is the next chunk, with NAME as its source (else the same), its lines counted
// from 1 again; the chunks follow one another as one run of ChunkCompiler writes them. Throws
// CompileError, which names `sourceName` and the line in the whole source.
std::string CompileChunk(std::string_view source, std::string_view sourceName,
                         const CompileOptions& options);

// -p: checks the source as CompileChunk would, writing nothing. Throws CompileError.
void ParseOnly(std::string_view source, std::string_view sourceName, const CompileOptions& options);

// Several sources compiled one after the other into consecutive chunks, as one run of the Lua
// 3.2 compiler does: the slot each string constant was last given carries over from one
// source to the next, which changes which string slots are reused.
class ChunkCompiler {
public:
    explicit ChunkCompiler(CompileOptions options);
    ~ChunkCompiler();
    ChunkCompiler(const ChunkCompiler&) = delete;
    ChunkCompiler& operator=(const ChunkCompiler&) = delete;

    // Appends nothing anywhere: returns the chunk. Throws CompileError.
    std::string compile(std::string_view source, std::string_view sourceName);
    void parse(std::string_view source, std::string_view sourceName);

    // The source name the Lua 3.2 compiler gives a file named `path`: '@' and the path, the
    // path cut to its first 255 characters; "-", standard input, is "@(stdin)".
    static std::string SourceNameFor(std::string_view path);

private:
    // Appends the chunk of one part of a source to `out`. `options` are the session's with those
    // the source's first line records.
    void compileOne(std::string_view source, std::string_view sourceName,
                    const CompileOptions& options, std::string& out);
    void parseOne(std::string_view source, std::string_view sourceName,
                  const CompileOptions& options);
    struct Session;
    CompileOptions options_;
    std::unique_ptr<Session> session_;
};

} // namespace wendle
