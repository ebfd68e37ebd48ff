#pragma once

#include "lister/Chunk.h"
#include "lister/Instruction.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wendle {

// Thrown by a reader that holds only the start of a file when a chunk goes on beyond it: the
// start alone cannot tell whether the file is a good chunk. Never a ChunkError.
struct NeedMoreBytes {};

// Reads Lua 3.2 binary chunks from bytes held in memory, one chunk at a time. The reader follows
// the file's layout: a header, then the main function; a function is its line, source, code,
// locals and constants, and a constant may be a nested function. Every size and count is
// checked against the bytes that are left before anything is allocated, and the code of each
// function is checked against its constants, so a chunk that loads can be printed safely.
class ChunkReader {
public:
    // `name` names the file in messages and stands in for a missing source: "@level.wdl".
    // `fileSize` is the size of the whole file when `bytes` holds only its start: sizes and
    // counts are checked against the file, and what lies in the file beyond `bytes` throws
    // NeedMoreBytes. So every error the start shows is found, the same as for the whole
    // file, before the rest is read.
    ChunkReader(std::string_view bytes, std::string name);
    ChunkReader(std::string_view bytes, std::string name, std::uint64_t fileSize);

    bool atEnd() const { return pos_ == fileSize_; }

    // Reads the next chunk whole. Throws ChunkError.
    Chunk readChunk();

    // What the next chunk's main function says of itself before its locals and constants: its
    // line, its source (the reader's name where it stores none) and whether it records locals.
    // Reads no further, so nested functions and constants go unchecked. Throws ChunkError.
    struct MainStart {
        std::uint32_t lineDefined = 0;
        std::string source;
        bool hasLocals = false;
    };
    MainStart readMainStart();

    // How deeply functions may nest inside the main function.
    static constexpr int kMaxNesting = 200;

private:
    enum class NumberForm : std::uint8_t { Text, LittleEndian, BigEndian };

    [[noreturn]] void fail(const std::string& message) const;
    [[noreturn]] void failIn(std::string_view reason) const {
        fail(std::string(reason) + " in " + name_);
    }

    void readHeader();
    void readNumberForm();
    std::uint32_t readFunction(Chunk& chunk, int depth);
    void readCode(Function& f);
    void readLocals(Function& f);
    void readConstants(Chunk& chunk, Function& f, int depth);
    void checkCode(const Chunk& chunk, Function& f, int depth) const;
    std::uint64_t checkNote(const Chunk& chunk, const Function& f, const Instruction& in,
                            const std::string& where) const;

    std::uint8_t readByte();
    std::uint32_t readLong();
    std::string_view readBytes(std::size_t count);
    bool readString(std::string_view& text); // false: the file stores "no string"
    Constant readNumber();
    Constant readTextNumber();
    double decodeNative(std::string_view raw, NumberForm form) const;

    std::uint64_t bytesLeftInFile() const { return fileSize_ - pos_; }

    std::string_view bytes_;
    std::uint64_t fileSize_;
    std::size_t pos_ = 0;
    std::string name_;
    NumberForm numberForm_ = NumberForm::Text;
    std::size_t numberSize_ = 0;
    // Number texts found good, by a hash of their text: a data script stores the same
    // numbers again and again, and finding one here costs far less than reading it.
    static constexpr std::size_t kGoodNumbers = 256;
    std::vector<std::string_view> goodNumbers_;
};

} // namespace wendle
