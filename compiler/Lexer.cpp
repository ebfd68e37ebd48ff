#include "compiler/Lexer.h"

#include "compiler/Compiler.h"

#include <cstdio>

namespace wendle::compiler {

namespace {

// C-locale character classes: the compiler's letters are ASCII only.
bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}
bool IsAlpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsNameChar(int c) {
    return IsAlpha(c) || IsDigit(c) || c == '_';
}
bool IsControl(int c) {
    return (c >= 0 && c < 32) || c == 127;
}

constexpr std::array<std::string_view, 16> kReserved = {
    "and", "do",  "else", "elseif", "end",    "function", "if",    "local",
    "nil", "not", "or",   "repeat", "return", "then",     "until", "while"};

constexpr std::size_t kPragmaSize = 80;

// 10^n by binary powering, as the Lua 3.2 compiler computes it.
double PowerOfTen(std::uint32_t n) {
    double result = 1;
    double power = 10;
    while (n != 0) {
        if (n & 1u) {
            result *= power;
        }
        power *= power;
        n >>= 1;
    }
    return result;
}

} // namespace

double ReadNumberText(std::string_view text) {
    std::size_t i = 0;
    auto at = [&](std::size_t k) -> int {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
    };
    if (!IsDigit(at(0)) && !IsDigit(at(1))) {
        return -1;
    }
    double a = 0;
    // The digit count and the exponent wrap like the compiler's 32-bit ints instead of
    // overflowing.
    std::uint32_t point = 0;
    while (IsDigit(at(i))) {
        a = 10.0 * a + (at(i++) - '0');
    }
    if (at(i) == '.') {
        ++i;
    }
    while (IsDigit(at(i))) {
        a = 10.0 * a + (at(i++) - '0');
        ++point;
    }
    if (at(i) == 'e' || at(i) == 'E') {
        ++i;
        bool negative = false;
        if (at(i) == '-') {
            negative = true;
            ++i;
        } else if (at(i) == '+') {
            ++i;
        }
        if (!IsDigit(at(i))) {
            return -1;
        }
        std::uint32_t e = 0;
        do {
            e = 10u * e + static_cast<std::uint32_t>(at(i++) - '0');
        } while (IsDigit(at(i)));
        point = negative ? point + e : point - e;
    }
    if (i != text.size()) {
        return -1;
    }
    const auto k = static_cast<std::int32_t>(point);
    if (k > 0) {
        a /= PowerOfTen(static_cast<std::uint32_t>(k));
    } else if (k < 0) {
        a *= PowerOfTen(0u - static_cast<std::uint32_t>(k));
    }
    return a;
}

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

void Lexer::advance() {
    if (pos_ < source_.size()) {
        current_ = static_cast<unsigned char>(source_[pos_++]);
    } else {
        current_ = kEnd;
    }
}

void Lexer::saveAndAdvance() {
    raw_.push_back(static_cast<char>(current_));
    advance();
}

[[noreturn]] void Lexer::error(std::string_view message) const {
    errorNear(message, raw_);
}

[[noreturn]] void Lexer::errorNear(std::string_view message, std::string_view token) const {
    // The token is shown as the Lua 3.2 compiler shows it: up to its first NUL, at most 50
    // bytes.
    const std::string_view cut = token.substr(0, std::min(token.find('\0'), std::size_t{50}));
    // The message stays on one line: control bytes in a string token are shown escaped.
    std::string shown;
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
        shown = "<eof>";
    }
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
        return std::string(kReserved[static_cast<std::size_t>(token)]);
    }
}

void Lexer::skipBlanks() {
    while (current_ == ' ' || current_ == '\t' || current_ == '\r') {
        advance();
    }
}

// Called on a '\n': counts the line, runs a pragma at the start of the new line, and skips the
// lines an $if turns off. Iterative, so that no run of pragma lines can exhaust the stack.
void Lexer::newline() {
    for (;;) {
        advance(); // past '\n'
        ++line_;
        if (current_ == '$') {
            const std::string word = pragma();
            skipBlanks();
            if (current_ == '\n') {
                continue;
            }
            if (current_ != kEnd) {
                errorNear("invalid pragma format", word);
            }
        }
        bool anotherLine = false;
        while (skipping()) {
            if (current_ == '\n') {
                anotherLine = true;
                break;
            }
            if (current_ == kEnd) {
                errorNear("input ends inside a $if", "");
            }
            advance();
        }
        if (!anotherLine) {
            return;
        }
    }
}

std::string Lexer::readPragmaWord() {
    std::string word;
    skipBlanks();
    while (IsNameChar(current_)) {
        if (word.size() >= kPragmaSize) {
            errorNear("pragma too long", word);
        }
        word.push_back(static_cast<char>(current_));
        advance();
    }
    return word;
}

bool Lexer::condition(const std::string& word) const {
    if (word == "nil") {
        return false;
    }
    if (word == "1") {
        return true;
    }
    if (!word.empty() && (IsAlpha(static_cast<unsigned char>(word[0])) || word[0] == '_')) {
        return defined_.contains(word);
    }
    errorNear("invalid $if condition", word);
}

std::string Lexer::pragma() {
    advance(); // past '$'
    const std::string word = readPragmaWord();
    const bool skip = skipping();
    auto& state = ifs_[static_cast<std::size_t>(ifLevel_)];
    if (word == "debug") {
        if (!skip) {
            debug_ = true;
        }
    } else if (word == "nodebug") {
        if (!skip) {
            debug_ = false;
        }
    } else if (word == "endinput") {
        if (!skip) {
            pos_ = source_.size();
            current_ = kEnd;
            ifLevel_ = 0;
        }
    } else if (word == "end") {
        if (ifLevel_ == 0) {
            errorNear("unmatched $end", "$end");
        }
        --ifLevel_;
    } else if (word == "if" || word == "ifnot") {
        if (ifLevel_ == kMaxIfs - 1) {
            errorNear("too many nested $ifs", "$if");
        }
        const std::string name = readPragmaWord();
        const bool holds = condition(name);
        ++ifLevel_;
        auto& inner = ifs_[static_cast<std::size_t>(ifLevel_)];
        inner.elsePart = false;
        inner.condition = word == "if" ? holds : !holds;
        inner.skip = skip || !inner.condition;
    } else if (word == "else") {
        if (state.elsePart) {
            errorNear("unmatched $else", "$else");
        }
        state.elsePart = true;
        state.skip = ifs_[static_cast<std::size_t>(ifLevel_ - 1)].skip || state.condition;
    } else {
        errorNear("unknown pragma", word);
    }
    return word;
}

void Lexer::readNumber(bool startsWithPoint) {
    if (!startsWithPoint) {
        do {
            saveAndAdvance();
        } while (IsDigit(current_));
        if (current_ == '.') {
            saveAndAdvance();
            if (current_ == '.') {
                raw_.push_back('.');
                error("ambiguous syntax (decimal point x string concatenation)");
            }
        }
    }
    while (IsDigit(current_)) {
        saveAndAdvance();
    }
    if (current_ == 'e' || current_ == 'E') {
        saveAndAdvance();
        if (current_ != kEnd) {
            saveAndAdvance(); // the sign or the first digit, whatever it is
        }
        while (IsDigit(current_)) {
            saveAndAdvance();
        }
    }
    number_ = ReadNumberText(raw_);
    if (number_ < 0) {
        error("invalid numeric format");
    }
}

void Lexer::readString(int delimiter) {
    saveAndAdvance();
    value_.clear();
    auto keep = [&](int c) {
        raw_.push_back(static_cast<char>(c));
        value_.push_back(static_cast<char>(c));
    };
    while (current_ != delimiter) {
        switch (current_) {
        case kEnd:
        case '\n':
            error("unfinished string");
        case '\\':
            advance();
            switch (current_) {
            case 'a':
                keep('\a');
                advance();
                break;
            case 'b':
                keep('\b');
                advance();
                break;
            case 'f':
                keep('\f');
                advance();
                break;
            case 'n':
                keep('\n');
                advance();
                break;
            case 'r':
                keep('\r');
                advance();
                break;
            case 't':
                keep('\t');
                advance();
                break;
            case 'v':
                keep('\v');
                advance();
                break;
            case '\n':
                keep('\n');
                newline();
                break;
            case kEnd:
                error("unfinished string");
            default:
                if (IsDigit(current_)) {
                    int c = 0;
                    int digits = 0;
                    do {
                        c = 10 * c + (current_ - '0');
                        advance();
                    } while (++digits < 3 && IsDigit(current_));
                    if (c > 255) {
                        error("escape sequence too large");
                    }
                    keep(c);
                } else {
                    keep(current_);
                    advance();
                }
            }
            break;
        default:
            keep(current_);
            advance();
        }
    }
    saveAndAdvance();
}

void Lexer::readLongString() {
    // raw_ holds "[[" already; the text is what comes between the outer brackets.
    value_.clear();
    int depth = 0;
    auto keepAndAdvance = [&] {
        value_.push_back(static_cast<char>(current_));
        saveAndAdvance();
    };
    for (;;) {
        switch (current_) {
        case kEnd:
            error("unfinished long string");
        case '[':
            keepAndAdvance();
            if (current_ == '[') {
                ++depth;
                keepAndAdvance();
            }
            break;
        case ']':
            keepAndAdvance();
            if (current_ == ']') {
                if (depth == 0) {
                    value_.pop_back();
                    saveAndAdvance();
                    return;
                }
                --depth;
                keepAndAdvance();
            }
            break;
        case '\n':
            raw_.push_back('\n');
            value_.push_back('\n');
            newline();
            break;
        default:
            keepAndAdvance();
        }
    }
}

void Lexer::readName() {
    do {
        saveAndAdvance();
    } while (IsNameChar(current_));
}

Token Lexer::lex() {
    raw_.clear();
    char_ = 0;
    for (;;) {
        switch (current_) {
        case ' ':
        case '\t':
        case '\r':
            advance();
            continue;
        case '\n':
            newline();
            continue;
        case '-':
            saveAndAdvance();
            if (current_ != '-') {
                char_ = '-';
                return Token::Char;
            }
            while (current_ != '\n' && current_ != kEnd) {
                advance();
            }
            raw_.clear();
            continue;
        case '[':
            saveAndAdvance();
            if (current_ != '[') {
                char_ = '[';
                return Token::Char;
            }
            saveAndAdvance();
            readLongString();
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
            return first == '='   ? Token::Eq
                   : first == '<' ? Token::Le
                   : first == '>' ? Token::Ge
                                  : Token::Ne;
        }
        case '"':
        case '\'':
            readString(current_);
            return Token::String;
        case '.':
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
                errorNear("input ends inside a $if", "");
            }
            return Token::Eof;
        default:
            if (IsDigit(current_)) {
                readNumber(false);
                return Token::Number;
            }
            if (!IsAlpha(current_) && current_ != '_') {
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
            for (std::size_t i = 0; i < kReserved.size(); ++i) {
                if (raw_ == kReserved[i]) {
                    return static_cast<Token>(i);
                }
            }
            value_ = raw_;
            return Token::Name;
        }
    }
}

void Lexer::next() {
    token_ = lex();
}

} // namespace wendle::compiler
