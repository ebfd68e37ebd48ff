#pragma once

// The tokens of the Lua 3.2 source that the conversion writes.

#include "LuaSubset.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace wendle::lua {

enum class TokenType { End, Name, Number, String, Keyword, Symbol };

struct Token {
    TokenType type = TokenType::End;
    std::string text; // a name, keyword, symbol, or a string's value
    double number = 0;
    std::size_t offset = 0;
};

// Throws SyntaxError naming the byte offset.
[[noreturn]] void syntaxError(std::size_t offset, const std::string& what);

// Reads tokens on demand, with as much lookahead as the parser asks for.
class Lexer {
public:
    explicit Lexer(std::string_view source) : source_(source) {}

    const Token& peek(std::size_t ahead = 0) {
        while (buffered_.size() <= ahead) {
            buffered_.push_back(scan());
        }
        return buffered_[ahead];
    }

    Token next() {
        peek();
        Token token = std::move(buffered_.front());
        buffered_.pop_front();
        return token;
    }

private:
    char at(std::size_t i) const { return i < source_.size() ? source_[i] : '\0'; }

    Token scan();
    Token scanNumber();
    Token scanString();

    std::string_view source_;
    std::size_t pos_ = 0;
    std::deque<Token> buffered_;
};

} // namespace wendle::lua
