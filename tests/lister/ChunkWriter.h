#pragma once

// Writes Lua 3.2 binary chunks for tests and benchmarks: the layout the lister reads, field by
// field, so that a test can build exactly the chunk it needs, including broken ones.

#include "lister/Opcodes.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace wendle::testing {

enum class NumberStyle { Text, DoubleLittle, DoubleBig, FloatLittle, FloatBig };

constexpr std::uint8_t opcode(std::string_view name) {
    for (const OpcodeInfo& info : kOpcodes) {
        if (info.name == name) {
            return info.code;
        }
    }
    throw std::invalid_argument("no such opcode");
}

// Assembles a function's code: STACK and ARGS, instructions, and ENDCODE at the end.
class CodeWriter {
public:
    CodeWriter(std::uint8_t stack = 8, std::uint8_t args = 0) {
        bytes_ += static_cast<char>(stack);
        bytes_ += static_cast<char>(args);
    }

    // One instruction; its operands are written as the opcode table says.
    CodeWriter& op(std::uint8_t code, std::uint32_t first = 0, std::uint32_t second = 0) {
        bytes_ += static_cast<char>(code);
        switch (kOpcodes[code].operands) {
        case Operands::None:
            break;
        case Operands::B:
            bytes_ += static_cast<char>(first);
            break;
        case Operands::W:
            word(first);
            break;
        case Operands::BB:
            bytes_ += static_cast<char>(first);
            bytes_ += static_cast<char>(second);
            break;
        case Operands::WB:
            word(first);
            bytes_ += static_cast<char>(second);
            break;
        }
        return *this;
    }
    CodeWriter& op(std::string_view name, std::uint32_t first = 0, std::uint32_t second = 0) {
        return op(opcode(name), first, second);
    }

    // The byte form of an instruction when its first operand fits a byte, else the word form,
    // after a LONGARG for what does not fit a word: the way the compiler writes large operands.
    CodeWriter& sized(std::uint8_t byteForm, std::uint8_t wordForm, std::uint32_t first,
                      std::uint32_t second = 0) {
        if (first < 256) {
            return op(byteForm, first, second);
        }
        if (first > 0xFFFF) {
            const std::uint32_t high = first >> 16;
            op(high < 256 ? opcode("LONGARG") : opcode("LONGARGW"), high);
        }
        return op(wordForm, first & 0xFFFF, second);
    }

    CodeWriter& raw(std::string_view bytes) {
        bytes_ += bytes;
        return *this;
    }

    std::string finish() const { return bytes_ + '\0'; }
    std::size_t size() const { return bytes_.size(); }

private:
    void word(std::uint32_t value) {
        bytes_ += static_cast<char>(value >> 8);
        bytes_ += static_cast<char>(value);
    }

    std::string bytes_;
};

// Writes a chunk front to back. Calls follow the file's order: header, then for each function
// start(), code(), locals(), constants(); a function constant is followed by the nested
// function's own calls.
class ChunkWriter {
public:
    explicit ChunkWriter(NumberStyle style = NumberStyle::Text) : style_(style) {}

    ChunkWriter& header(std::uint8_t version = 0x32) {
        bytes_ += "\x1bLua";
        byte(version);
        switch (style_) {
        case NumberStyle::Text:
            byte(0);
            break;
        case NumberStyle::DoubleLittle:
        case NumberStyle::DoubleBig:
            byte(8);
            break;
        case NumberStyle::FloatLittle:
        case NumberStyle::FloatBig:
            byte(4);
            break;
        }
        if (style_ != NumberStyle::Text) {
            nativeNumber(314159265.358979323846);
        }
        return *this;
    }

    ChunkWriter& start(std::uint32_t line, std::optional<std::string_view> source) {
        longValue(line);
        return string(source);
    }
    ChunkWriter& code(std::string_view bytes) {
        longValue(static_cast<std::uint32_t>(bytes.size()));
        bytes_ += bytes;
        return *this;
    }
    ChunkWriter& locals(std::uint32_t count) { return longValue(count); }
    ChunkWriter& local(std::uint32_t line, std::optional<std::string_view> name) {
        longValue(line);
        return string(name);
    }
    ChunkWriter& constants(std::uint32_t count) { return longValue(count); }

    ChunkWriter& number(double value) {
        byte(1);
        if (style_ == NumberStyle::Text) {
            char text[32];
            const int size = std::snprintf(text, sizeof text, "%.16g", value);
            byte(static_cast<std::uint8_t>(size));
            bytes_.append(text, static_cast<std::size_t>(size));
        } else {
            nativeNumber(value);
        }
        return *this;
    }
    ChunkWriter& textNumber(std::string_view text) {
        byte(1);
        byte(static_cast<std::uint8_t>(text.size()));
        bytes_ += text;
        return *this;
    }
    ChunkWriter& str(std::optional<std::string_view> text) {
        byte(2);
        return string(text);
    }
    ChunkWriter& function() { return byte(4); } // the nested function's fields follow
    ChunkWriter& nil() { return byte(6); }

    // A whole function without locals and with the given constants written by `constants`.
    template <typename WriteConstants>
    ChunkWriter& simpleFunction(std::uint32_t line, std::optional<std::string_view> source,
                                std::string_view codeBytes, std::uint32_t constantCount,
                                WriteConstants writeConstants) {
        start(line, source).code(codeBytes).locals(0).constants(constantCount);
        writeConstants(*this);
        return *this;
    }

    ChunkWriter& byte(std::uint8_t value) {
        bytes_ += static_cast<char>(value);
        return *this;
    }
    ChunkWriter& longValue(std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes_ += static_cast<char>(value >> shift);
        }
        return *this;
    }
    ChunkWriter& string(std::optional<std::string_view> text) {
        if (!text) {
            return longValue(0);
        }
        longValue(static_cast<std::uint32_t>(text->size() + 1));
        bytes_ += *text;
        bytes_ += '\0';
        return *this;
    }

    const std::string& bytes() const { return bytes_; }
    std::string take() { return std::move(bytes_); }

private:
    void nativeNumber(double value) {
        const bool big = style_ == NumberStyle::DoubleBig || style_ == NumberStyle::FloatBig;
        std::uint64_t bits = 0;
        int size = 8;
        if (style_ == NumberStyle::FloatLittle || style_ == NumberStyle::FloatBig) {
            bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
            size = 4;
        } else {
            bits = std::bit_cast<std::uint64_t>(value);
        }
        for (int i = 0; i < size; ++i) {
            const int shift = big ? 8 * (size - 1 - i) : 8 * i;
            bytes_ += static_cast<char>(bits >> shift);
        }
    }

    NumberStyle style_;
    std::string bytes_;
};

} // namespace wendle::testing
