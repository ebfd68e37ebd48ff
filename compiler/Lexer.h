#pragma once

// Splits Lua 3.2 source into tokens, one token of lookahead at a time, and obeys the `$`
// pragmas on the way: $debug/$nodebug switch the debug flag, $if/$ifnot/$else/$end skip lines,
// $endinput ends the input. A pragma takes effect for the first token after its line.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace wendle::compiler {

enum class Token : std::uint8_t {
    // reserved words
    And,
    Do,
    Else,
    Elseif,
    End,
    Function,
    If,
    Local,
    Nil,
    Not,
    Or,
    Repeat,
    Return,
    Then,
    Until,
    While,
    // the rest
    Name,
    String,
    Number,
    Concat,
    Dots,
    Eq,
    Ge,
    Le,
    Ne,
    Eof,
    Char, // any one-character token; its byte is in Lexer::tokenChar()
};

class Lexer {
public:
    // `defined`: the names $if takes as true. `debug`: the debug flag at the start.
    Lexer(std::string_view source, std::string_view sourceName,
          const std::unordered_set<std::string>& defined, bool debug);

    // Reads the next token into token()/text()/number()/line().
    void next();

    Token token() const { return token_; }
    // For Token::Char, the character; else 0.
    char tokenChar() const { return char_; }
    bool is(char c) const { return token_ == Token::Char && char_ == c; }
    // The value of a Name or String token (bytes as they are, NULs included), valid until the
    // next token is read.
    std::string_view text() const { return text_; }
    double number() const { return number_; }
    // The line the lexer is on: where the current token ends.
    int line() const { return line_; }
    bool debug() const { return debug_; }

    // Throws CompileError with `message` and the current token as the last token read.
    [[noreturn]] void error(std::string_view message) const;
    // Throws CompileError with `message` and `token` as the last token read.
    [[noreturn]] void errorNear(std::string_view message, std::string_view token) const;

    // How a token is named in messages: "end", "<eof>", "=", "~=".
    static std::string Describe(Token token, char c);

private:
    static constexpr int kEnd = -1;
    static constexpr int kMaxIfs = 5; // four open $ifs, plus the file's own level

    int current() const { return current_; }
    void advance() {
        current_ = pos_ < source_.size() ? static_cast<unsigned char>(source_[pos_++]) : kEnd;
    }
    void saveAndAdvance() {
        if (rawBuilt_) {
            raw_.push_back(static_cast<char>(current_));
        }
        advance();
    }
    // Where current_ was read from: the end of the token read so far.
    std::size_t here() const { return current_ == kEnd || pos_ == 0 ? pos_ : pos_ - 1; }
    // The text of the token as read, for messages.
    std::string_view raw() const;
    void newline();
    std::string pragma(); // returns the pragma's word
    std::string readPragmaWord();
    void skipBlanks();
    bool skipping() const { return ifs_[static_cast<std::size_t>(ifLevel_)].skip; }
    bool condition(const std::string& word) const;
    void readNumber(bool startsWithPoint);
    void readString(int delimiter);
    void readLongString();
    void readName();
    Token lex();

    struct IfState {
        bool skip = false;
        bool elsePart = true;
        bool condition = false;
    };

    std::string_view source_;
    std::string_view sourceName_;
    const std::unordered_set<std::string>& defined_;
    std::size_t pos_ = 0;
    int current_ = '\n';
    int line_ = 0;
    bool debug_;
    std::array<IfState, kMaxIfs> ifs_{};
    int ifLevel_ = 0;

    Token token_ = Token::Eof;
    char char_ = 0;
    // A token's text is the source from tokenStart_ up to here(), except for strings: a quoted
    // string shows its escapes as the bytes they stand for, and the lines a long string spans
    // leave out the pragmas read on them, so strings build theirs in raw_.
    std::size_t tokenStart_ = 0;
    bool rawBuilt_ = false;
    std::string raw_;
    std::string value_;     // a string's bytes
    std::string_view text_; // the name (in the source) or the string's bytes (in value_)
    double number_ = 0;
};

} // namespace wendle::compiler
