// Number, string and name tokens.

#include "compiler/CharClass.h"
#include "compiler/Lexer.h"
#include "numbers/LuaNumbers.h"

#include <optional>

namespace wendle::compiler {

void Lexer::readNumber(bool startsWithPoint) {
    // Runs of digits are passed over in the source (the token's text is the source itself).
    const auto skipDigits = [this] {
        while (pos_ < source_.size() && IsDigit(static_cast<unsigned char>(source_[pos_]))) {
            ++pos_;
        }
        advance();
    };
    if (!startsWithPoint) {
        skipDigits();
        // A '.' after the integer part belongs to the number. A second '.' makes "1..2" an error
        // that quotes "1..".
        if (current_ == '.') {
            saveAndAdvance();
            if (current_ == '.') {
                errorNear("ambiguous syntax (decimal point x string concatenation)",
                          source_.substr(tokenStart_, pos_ - tokenStart_));
            }
        }
    }
    // For ".5", lex has consumed the dot, so current_ is already a digit.
    if (IsDigit(current_)) {
        skipDigits();
    }
    if (current_ == 'e' || current_ == 'E') {
        saveAndAdvance();
        if (current_ != kEnd) {
            // Whatever follows the exponent letter is taken, so a malformed numeral such as "1ex"
            // reaches ReadNumeral whole, to be accepted or rejected there.
            saveAndAdvance(); // the sign or the first digit, whatever it is
        }
        while (IsDigit(current_)) {
            saveAndAdvance();
        }
    }
    // raw() is the source slice from the token's start, since rawBuilt_ stays false for numbers.
    const std::optional<double> value = numbers::ReadNumeral(raw());
    if (!value) {
        error("invalid numeric format");
    }
    number_ = *value;
}

void Lexer::readString(int delimiter) {
    // raw_ keeps the delimiters and the decoded bytes, so error messages show what the escapes
    // stand for.
    rawBuilt_ = true;
    raw_.assign(1, static_cast<char>(delimiter));
    advance();
    value_.clear();
    auto keep = [&](int c) {
        raw_.push_back(static_cast<char>(c));
        value_.push_back(static_cast<char>(c));
    };
    while (current_ != delimiter) {
        // A run of plain bytes is kept in one piece.
        if (current_ != kEnd && current_ != '\\' && current_ != '\n') {
            std::size_t end = pos_;
            while (end < source_.size() && source_[end] != static_cast<char>(delimiter) &&
                   source_[end] != '\\' && source_[end] != '\n') {
                ++end;
            }
            // current_ came from pos_ - 1, so the run starts with it.
            const std::string_view run = source_.substr(pos_ - 1, end - (pos_ - 1));
            raw_.append(run);
            value_.append(run);
            pos_ = end;
            advance();
            continue;
        }
        switch (current_) {
        case kEnd:
        // An unescaped newline or the end of input before the closing delimiter is an error.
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
                // A backslash-newline keeps the newline, and newline() counts the line.
                newline();
                break;
            case kEnd:
                error("unfinished string");
            default:
                if (IsDigit(current_)) {
                    int c = 0;
                    int digits = 0;
                    // Up to three decimal digits are read. For example, "\0659" gives 'A' followed
                    // by '9', while "\300" is too large.
                    do {
                        c = 10 * c + (current_ - '0');
                        advance();
                    } while (++digits < 3 && IsDigit(current_));
                    if (c > 255) {
                        error("escape sequence too large");
                    }
                    keep(c);
                } else {
                    // Any other escaped byte, such as a quote or a backslash, stands for itself.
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
    // The closing delimiter goes into raw_ only.
    saveAndAdvance();
}

void Lexer::readLongString() {
    // raw_ holds "[[" already; the text is what comes between the outer brackets.
    value_.clear();
    // Each inner "[[" raises depth, and its matching "]]" is kept as text.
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
                    // The first ']' was already kept as text, so it is dropped. The second ']'
                    // goes to raw_ only.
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
    std::size_t end = pos_;
    // A name runs to its last name byte, and its text is the source slice.
    while (end < source_.size() && IsNameChar(static_cast<unsigned char>(source_[end]))) {
        ++end;
    }
    pos_ = end;
    advance();
}

} // namespace wendle::compiler
