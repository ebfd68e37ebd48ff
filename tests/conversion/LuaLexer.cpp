/*
 * Turns Lua 3.2 source text into tokens for the test-side parser. peek fills a queue by calling
 * scan until the asked-for lookahead exists, and next pops the front, so tokens come out in source
 * order. scan skips whitespace and "--" comments, then picks names and keywords, numbers, quoted
 * strings or symbols by the first byte. Each token records the byte offset where it starts, and
 * each lexical fault is thrown through syntaxError with an offset.
 */
#include "LuaLexer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace wendle::lua {

namespace {

// Reserved words of Lua 3.2: none of them may name a global or a record key.
constexpr std::array<std::string_view, 16> kReserved{
    "and", "do",  "else", "elseif", "end",    "function", "if",    "local",
    "nil", "not", "or",   "repeat", "return", "then",     "until", "while",
};

bool isNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

[[noreturn]] void syntaxError(std::size_t offset, const std::string& what) {
    throw SyntaxError("at byte " + std::to_string(offset) + ": " + what);
}

// Alternates whitespace passes with comment skips until neither applies. A comment stops before
// its LF, which the next whitespace pass eats. At the end of the source, the default End token is
// returned, with the source size as its offset.
Token Lexer::scan() {
    for (;;) {
        while (pos_ < source_.size() &&
               std::string_view(" \t\r\n").find(source_[pos_]) != std::string_view::npos) {
            ++pos_;
        }
        if (source_.substr(pos_, 2) != "--") {
            break;
        }
        while (pos_ < source_.size() && source_[pos_] != '\n') {
            ++pos_;
        }
    }
    Token token;
    token.offset = pos_;
    if (pos_ >= source_.size()) {
        return token;
    }
    const char c = source_[pos_];
    if (isNameStart(c)) {
        const std::size_t start = pos_;
        while (isNameChar(at(pos_))) {
            ++pos_;
        }
        token.text = std::string(source_.substr(start, pos_ - start));
        // The keyword check is exact and case-sensitive, so "End" is a Name.
        const bool reserved = std::ranges::find(kReserved, token.text) != kReserved.end();
        token.type = reserved ? TokenType::Keyword : TokenType::Name;
        return token;
    }
    // ".5" starts a number, but a lone "." or ".." does not.
    if (isDigit(c) || (c == '.' && isDigit(at(pos_ + 1)))) {
        return scanNumber();
    }
    if (c == '"' || c == '\'') {
        return scanString();
    }
    // Two-byte symbols are tried before single bytes, so "<=" is one token, not "<" and "=".
    for (std::string_view symbol : {"==", "~=", "<=", ">=", ".."}) {
        if (source_.substr(pos_, 2) == symbol) {
            pos_ += 2;
            return Token{TokenType::Symbol, std::string(symbol), 0, token.offset};
        }
    }
    // Any other byte, such as a lone "." or a "~" not followed by "=", is rejected at its offset.
    if (std::string_view("<>+-*/^=(){}[],;").find(c) == std::string_view::npos) {
        syntaxError(pos_, std::string("unexpected character '") + c + "'");
    }
    ++pos_;
    return Token{TokenType::Symbol, std::string(1, c), 0, token.offset};
}

// digits [. digits] [e [+-] digits], as Lua 3.2 reads a number.
Token Lexer::scanNumber() {
    // For example, "1.5e+3" is read whole, while "1e" or "1e+" fails at the number's start. The
    // token keeps the source spelling, and strtod gives the value.
    const std::size_t start = pos_;
    while (isDigit(at(pos_))) {
        ++pos_;
    }
    if (at(pos_) == '.') {
        ++pos_;
        while (isDigit(at(pos_))) {
            ++pos_;
        }
    }
    if (at(pos_) == 'e' || at(pos_) == 'E') {
        ++pos_;
        if (at(pos_) == '+' || at(pos_) == '-') {
            ++pos_;
        }
        if (!isDigit(at(pos_))) {
            syntaxError(start, "malformed number");
        }
        while (isDigit(at(pos_))) {
            ++pos_;
        }
    }
    // A letter, underscore or further dot right after the number, as in "12abc" or "1.2.3", fails
    // the whole run instead of splitting it into two tokens.
    if (isNameChar(at(pos_)) || at(pos_) == '.') {
        syntaxError(start, "malformed number");
    }
    const std::string text(source_.substr(start, pos_ - start));
    return Token{TokenType::Number, text, std::strtod(text.c_str(), nullptr), start};
}

// Either quote opens a string, and only the same quote closes it, so the other quote is plain
// inside. An unescaped LF or the end of the source fails. The token's text is the decoded value
// without quotes.
Token Lexer::scanString() {
    const std::size_t start = pos_;
    const char quote = source_[pos_++];
    std::string value;
    for (;;) {
        if (pos_ >= source_.size() || source_[pos_] == '\n') {
            syntaxError(start, "unfinished string");
        }
        char c = source_[pos_++];
        if (c == quote) {
            break;
        }
        if (c == '\\') {
            if (pos_ >= source_.size()) {
                syntaxError(start, "unfinished string");
            }
            c = source_[pos_++];
            switch (c) {
            case 'n':
                c = '\n';
                break;
            case 't':
                c = '\t';
                break;
            case 'r':
                c = '\r';
                break;
            case 'a':
                c = '\a';
                break;
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'v':
                c = '\v';
                break;
            // A decimal escape takes up to three digits, so "\1234" gives byte 123 followed by
            // "4", and "\256" fails. An escaped LF passes this way, since the LF check applies
            // only to unescaped bytes.
            default:
                if (isDigit(c)) {
                    int code = c - '0';
                    for (int i = 0; i < 2 && isDigit(at(pos_)); ++i) {
                        code = code * 10 + (source_[pos_++] - '0');
                    }
                    if (code > 255) {
                        syntaxError(start, "escape sequence too large");
                    }
                    c = static_cast<char>(code);
                }
                break; // \\ \" \' and a backslash before a line end stand for themselves
            }
        }
        value.push_back(c);
    }
    return Token{TokenType::String, value, 0, start};
}

} // namespace wendle::lua
