// The `$` lines: pragmas read at the start of a line, and the lines a false $if skips.

#include "compiler/CharClass.h"
#include "compiler/Lexer.h"

namespace wendle::compiler {

namespace {

constexpr std::size_t kPragmaSize = 80;

} // namespace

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
        // While the current $if level is off, whole lines are consumed. Reaching '\n' loops back
        // so that the next line's '$' can still be read, which is how a skipped region's $else or
        // $end turns skipping off again.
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
        // Not skipping: the lexer goes on from the first character of the line.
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

// "nil" never holds and "1" always does; a word starting with a letter or '_' holds when it is in
// defined_. So `$if FOO` holds only if FOO is defined, and an empty word or `$if 2` is reported.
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
            // Resetting the level keeps newline from reporting the end of input as falling inside
            // an $if.
            ifLevel_ = 0;
        }
    } else if (word == "end") {
        if (ifLevel_ == 0) {
            errorNear("unmatched $end", "$end");
        }
        --ifLevel_;
    } else if (word == "if" || word == "ifnot") {
        // ifs_ holds kMaxIfs levels, with level 0 standing for text outside every $if.
        if (ifLevel_ == kMaxIfs - 1) {
            errorNear("too many nested $ifs", "$if");
        }
        const std::string name = readPragmaWord();
        const bool holds = condition(name);
        ++ifLevel_;
        auto& inner = ifs_[static_cast<std::size_t>(ifLevel_)];
        inner.elsePart = false;
        inner.condition = word == "if" ? holds : !holds;
        // An inner level skips when the enclosing one does or when its own condition fails. For
        // example, `$ifnot X` with X undefined gets condition true and skips only if the enclosing
        // level skips.
        inner.skip = skip || !inner.condition;
    } else if (word == "else") {
        if (state.elsePart) {
            errorNear("unmatched $else", "$else");
        }
        state.elsePart = true;
        // The else part skips when the enclosing level skips or when the $if's condition held.
        state.skip = ifs_[static_cast<std::size_t>(ifLevel_ - 1)].skip || state.condition;
    } else {
        errorNear("unknown pragma", word);
    }
    return word;
}

} // namespace wendle::compiler
