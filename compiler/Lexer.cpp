#include "compiler/Lexer.h"

#include "compiler/CharClass.h"
#include "compiler/Compiler.h"

#include <cstdio>

namespace wendle::compiler {

namespace {

// The order matches the first sixteen Token values, so an index converts straight to a Token, and
// Describe indexes back into this table.
constexpr std::array<std::string_view, 16> kReserved = {
    "and", "do",  "else", "elseif", "end",    "function", "if",    "local",
    "nil", "not", "or",   "repeat", "return", "then",     "until", "while"};

// The reserved word `name` is, else Token::Name; most names are told apart by their length and
// first letter alone.
Token ReservedWord(std::string_view name) {
    // Reserved words are 2 to 8 bytes long and start with a letter from 'a' to 'w'. For example,
    // "x" or "zeta" is a Name at once.
    if (name.size() < 2 || name.size() > 8 || name[0] < 'a' || name[0] > 'w') {
        return Token::Name;
    }
    for (std::size_t i = 0; i < kReserved.size(); ++i) {
        // Comparing the first byte first avoids most full comparisons.
        if (kReserved[i][0] == name[0] && kReserved[i] == name) {
            return static_cast<Token>(i);
        }
    }
    return Token::Name;
}

} // namespace

Lexer::Lexer(std::string_view source, std::string_view sourceName,
             const std::unordered_set<std::string>& defined, bool debug)
    : source_(source), sourceName_(sourceName), defined_(defined), debug_(debug) {
    // A first line starting with '#' is skipped up to its newline, which still counts.
    if (!source_.empty() && source_[0] == '#') {
        const std::size_t end = source_.find('\n');
        pos_ = end == std::string_view::npos ? source_.size() : end;
    }
    ifs_[0].elsePart = true; // no $else without an $if
}

std::string_view Lexer::raw() const {
    // String tokens build their text in raw_; any other token is the source slice from tokenStart_
    // up to here().
    if (rawBuilt_) {
        return raw_;
    }
    return source_.substr(tokenStart_, here() - tokenStart_);
}

[[noreturn]] void Lexer::error(std::string_view message) const {
    errorNear(message, raw());
}

[[noreturn]] void Lexer::errorNear(std::string_view message, std::string_view token) const {
    // The token is shown as the Lua 3.2 compiler shows it: up to its first NUL, at most 50
    // bytes.
    const std::string_view cut = token.substr(0, std::min(token.find('\0'), std::size_t{50}));
    // The message stays on one line: control bytes in a string token are shown escaped.
    std::string shown;
    // For example, byte 7 is shown as \007.
    for (const char c : cut) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            shown += "\\n";
        } else if (IsControl(byte)) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\%03u", static_cast<unsigned>(byte));
            shown += escaped;
        } else {
            shown.push_back(c);
        }
    }
    if (shown.empty()) {
        // The end-of-input error passes an empty token and so gets "<eof>".
        shown = "<eof>";
    }
    // Only the first 100 bytes of the message are kept.
    std::string text(message.substr(0, 100));
    text += "; last token read: `";
    text += shown;
    text += "'";
    throw CompileError(sourceName_, line_, std::move(text));
}

std::string Lexer::Describe(Token token, char c) {
    switch (token) {
    case Token::Name:
        return "NAME";
    case Token::String:
        return "STRING";
    case Token::Number:
        return "NUMBER";
    case Token::Concat:
        return "..";
    case Token::Dots:
        return "...";
    case Token::Eq:
        return "==";
    case Token::Ge:
        return ">=";
    case Token::Le:
        return "<=";
    case Token::Ne:
        return "~=";
    case Token::Eof:
        return "<eof>";
    case Token::Char:
        return std::string(1, c);
    default:
        // This case depends on the reserved words being the first sixteen tokens.
        return std::string(kReserved[static_cast<std::size_t>(token)]);
    }
}

Token Lexer::lex() {
    // Both are reset for every token, since only string tokens set rawBuilt_ and only Char tokens
    // set char_.
    rawBuilt_ = false;
    char_ = 0;
    for (;;) {
        // Reset on each pass, so skipped blanks and comments stay out of the token's text.
        tokenStart_ = here();
        switch (current_) {
        case ' ':
        case '\t':
        case '\r':
            // A blank run is skipped in place, and then advance() reads the byte after it.
            while (pos_ < source_.size() &&
                   (source_[pos_] == ' ' || source_[pos_] == '\t' || source_[pos_] == '\r')) {
                ++pos_;
            }
            advance();
            continue;
        case '\n':
            // A line that starts no pragma, outside a skipped part: only counted.
            if (!skipping() && (pos_ >= source_.size() || source_[pos_] != '$')) {
                advance();
                ++line_;
                continue;
            }
            newline();
            continue;
        case '-':
            saveAndAdvance();
            if (current_ != '-') {
                char_ = '-';
                return Token::Char;
            }
            // The comment runs to the line end: one search instead of a byte at a time.
            if (const std::size_t end = source_.find('\n', pos_); end == std::string_view::npos) {
                pos_ = source_.size();
                current_ = kEnd;
            } else {
                pos_ = end + 1;
                current_ = '\n';
            }
            continue;
        case '[':
            saveAndAdvance();
            if (current_ != '[') {
                char_ = '[';
                return Token::Char;
            }
            // raw_ begins with both brackets already read.
            rawBuilt_ = true;
            raw_.assign("[[");
            advance();
            readLongString();
            // text_ views value_, so it changes when the next string is read.
            text_ = value_;
            return Token::String;
        case '=':
        case '<':
        case '>':
        case '~': {
            const int first = current_;
            saveAndAdvance();
            if (current_ != '=') {
                char_ = static_cast<char>(first);
                return Token::Char;
            }
            saveAndAdvance();
            // For example, "~=" is Ne, while a lone "~" is a Char.
            return first == '='   ? Token::Eq
                   : first == '<' ? Token::Le
                   : first == '>' ? Token::Ge
                                  : Token::Ne;
        }
        case '"':
        case '\'':
            readString(current_);
            text_ = value_;
            return Token::String;
        case '.':
            // A dot run gives "..." as Dots, ".." as Concat, and ".5" as a number whose leading
            // dot is already consumed.
            saveAndAdvance();
            if (current_ == '.') {
                saveAndAdvance();
                if (current_ == '.') {
                    saveAndAdvance();
                    return Token::Dots;
                }
                return Token::Concat;
            }
            if (!IsDigit(current_)) {
                char_ = '.';
                return Token::Char;
            }
            readNumber(true);
            return Token::Number;
        case kEnd:
            if (ifLevel_ > 0) {
                // Hitting the end of input with a $if still open is an error, reported at "<eof>".
                errorNear("input ends inside a $if", "");
            }
            return Token::Eof;
        default:
            if (IsDigit(current_)) {
                readNumber(false);
                return Token::Number;
            }
            if (!IsAlpha(current_) && current_ != '_') {
                // A control byte is reported in hex, for example byte 1 as 0x01; any other byte is
                // a one-character token.
                if (IsControl(current_)) {
                    char shown[16];
                    std::snprintf(shown, sizeof shown, "0x%02X", static_cast<unsigned>(current_));
                    errorNear("invalid control char", shown);
                }
                char_ = static_cast<char>(current_);
                saveAndAdvance();
                return Token::Char;
            }
            readName();
            // For a name, text_ views the source itself.
            text_ = raw();
            return ReservedWord(text_);
        }
    }
}

void Lexer::next() {
    token_ = lex();
}

} // namespace wendle::compiler
