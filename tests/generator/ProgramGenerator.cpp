/*
 * Builds a random Lua program text from a seed. A Generator holds its own random sequence, the
 * text written so far, a stack of Function scope records and a statement budget. program() pushes
 * the main-chunk record and calls block(0), which spends the budget on statement(). Statements and
 * expressions then recurse through expression, prefix, constructor and function, and every choice
 * is one draw from random_ in a fixed order, so one seed always yields the same text. function()
 * pushes a record and writes its body into an emptied out_ before restoring the caller's text,
 * while usable() and upvalueUsable() read the record stack to decide which names may appear.
 */
#include "ProgramGenerator.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace wendle::gen {
namespace {

// splitmix64: small, fast, and the same everywhere.
class Random {
public:
    // The seed is mixed into the starting state, so seed 0 starts from a nonzero state.
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 0x1234567ULL) {}

    // Each call adds a fixed step to state_ and scrambles the result with xor-shifts and
    // multiplies. A value depends only on how many calls came before it, so reproducing a program
    // needs the exact same sequence of draws.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    int below(int n) { return n <= 1 ? 0 : static_cast<int>(next() % static_cast<unsigned>(n)); }
    // Inclusive on both ends: between(1, 20) is 1 + below(20), which gives 1..20.
    int between(int low, int high) { return low + below(high - low + 1); }
    // True with chance p in 100, because below(100) yields 0..99: percent(0) is never true and
    // percent(100) always is.
    bool percent(int p) { return below(100) < p; }
    // A uniform element of a fixed array, costing one draw like below().
    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& from) {
        return from[static_cast<std::size_t>(below(static_cast<int>(N)))];
    }

private:
    std::uint64_t state_;
};

// Few names, so that one name is often a local here, a global there and a field elsewhere.
constexpr std::array<std::string_view, 22> kNames = {
    "a", "b", "c", "d", "e",    "f",     "g",     "h",     "t",   "x",    "y",
    "n", "s", "k", "v", "base", "count", "value", "print", "arg", "self", "for"};
// Names that follow '.' or ':' in method-style calls and in `function NAME.NAME` or `NAME:NAME`
// heads.
constexpr std::array<std::string_view, 6> kMethods = {"m", "get", "set", "add", "len", "call"};
// Operators placed between two sub-expressions. ".." is listed twice, so concatenation is drawn
// twice as often as each other operator.
constexpr std::array<std::string_view, 13> kBinary = {
    "+", "-", "*", "/", "^", "..", "==", "~=", "<", "<=", ">", ">=", ".."};
// Fixed numeric spellings used in 40% of number() calls. Besides plain integers they include a
// leading or trailing dot and e/E exponents with and without a sign.
constexpr std::array<std::string_view, 26> kNumbers = {"0",
                                                       "1",
                                                       "2",
                                                       "10",
                                                       "255",
                                                       "256",
                                                       "65535",
                                                       "2147483647",
                                                       "4294967296",
                                                       "9007199254740993",
                                                       "0.5",
                                                       ".5",
                                                       "5.",
                                                       "3.14159",
                                                       "0.1",
                                                       "1e33",
                                                       "1e300",
                                                       "1.79e308",
                                                       "2.2250738585072014e-308",
                                                       "4.9e-324",
                                                       "3.3333333333333333",
                                                       "909.777137551723",
                                                       "1E+5",
                                                       "1e-5",
                                                       "123456789012345678901234567890",
                                                       "0.000001"};

// Scope record for one function being written. The generator keeps one per function currently
// open, with the main chunk first.
struct Function {
    std::vector<std::string> locals; // active locals in declaration order, parameters first
    std::vector<std::size_t> blocks; // locals.size() when each open block started
    // True only for the record that program() pushes. It allows `function NAME` statements and
    // controls where a return may go.
    bool main = false;
    int nested = 0; // how many functions enclose it
    // The most upvalues its %names so far may have made: one for each local of the enclosing
    // function it reads (capturedLocals), and one for each %name of a global, which Lua 3.2
    // makes again where the enclosing function's slot for the name moved in between.
    int upvalueBound = 0;
    // Locals of the enclosing function already counted in upvalueBound, so a second %name of the
    // same local adds nothing. Globals are not listed and count on every use.
    std::vector<std::string> capturedLocals;
};

// Lua 3.2 refuses a function with more upvalues.
constexpr int kMostUpvalues = 32;

// Single use: program() moves out_ away, so a second call would return only the new text.
class Generator {
public:
    // A positive shape.statements is used as given. Otherwise one draw picks a size class: 0..69
    // (70%) gives 1..20 statements, 70..94 (25%) gives 20..200, and 95..99 (5%) gives 200..2500.
    explicit Generator(std::uint64_t seed, const ProgramShape& shape) : random_(seed) {
        budget_ = shape.statements;
        if (budget_ <= 0) {
            const int size = random_.below(100);
            budget_ = size < 70   ? random_.between(1, 20)
                      : size < 95 ? random_.between(20, 200)
                                  : random_.between(200, 2500);
        }
    }

    // 3% of programs begin with a $debug line. block(0) then spends the whole budget at the top
    // level of the main chunk.
    std::string program() {
        if (random_.percent(3)) {
            out_ += "$debug\n";
        }
        // The main chunk starts with no locals and no open blocks, with main set and nested 0.
        functions_.push_back(Function{{}, {}, true, 0, 0, {}});
        block(0);
        return std::move(out_);
    }

private:
    // The innermost open function. References it returns are invalidated when functions_ grows, so
    // none is kept across a call to function().
    Function& current() { return functions_.back(); }

    bool localHere(std::string_view name) const {
        const auto& locals = functions_.back().locals;
        return std::find(locals.begin(), locals.end(), name) != locals.end();
    }
    // Same search as localHere for the record at index `function`; index 0 is the main chunk.
    bool localOf(std::size_t function, std::string_view name) const {
        const auto& locals = functions_[function].locals;
        return std::find(locals.begin(), locals.end(), name) != locals.end();
    }
    // A plain name may be read or written here unless it would reach a local of an outer
    // function ("cannot access a variable in outer scope").
    bool usable(std::string_view name) const {
        // A local of the current function shadows everything further out.
        if (localHere(name)) {
            return true;
        }
        // Checks every enclosing record, which is all but the last. Example: if the main chunk has
        // local x and the current function does not, x is refused; if no function has a local x, x
        // is a global and is allowed.
        for (std::size_t i = 0; i + 1 < functions_.size(); ++i) {
            if (localOf(i, name)) {
                return false;
            }
        }
        return true;
    }
    // %name: a local of the enclosing function, or a global that no function further out
    // holds as a local; never a local of the current function.
    bool upvalueUsable(std::string_view name) const {
        // The main chunk has nothing to capture, and a %name of the function's own local is
        // refused.
        if (functions_.size() < 2 || localHere(name)) {
            return false;
        }
        const std::size_t parent = functions_.size() - 2;
        if (localOf(parent, name)) {
            return true;
        }
        // Records further out than the parent: a local there means the name would not reach the
        // global it should.
        for (std::size_t i = 0; i < parent; ++i) {
            if (localOf(i, name)) {
                return false;
            }
        }
        return true;
    }

    // At most 20 tries. Each try returns one of this function's locals (40% when any exist) or a
    // kNames entry that usable() accepts. The fallback "z" is never declared as a local, because
    // locals only come from kNames, "w", "p", "self" and "arg", so it always reads as a global.
    std::string name() {
        for (int tries = 0; tries < 20; ++tries) {
            // Locals of this function come up often, so that they are read and written.
            const auto& locals = current().locals;
            if (!locals.empty() && random_.percent(40)) {
                return locals[static_cast<std::size_t>(
                    random_.below(static_cast<int>(locals.size())))];
            }
            std::string_view candidate = random_.pick(kNames);
            if (usable(candidate)) {
                return std::string(candidate);
            }
        }
        return "z";
    }
    // Returns "%name", or an empty string in the main chunk, when 20 tries find nothing, or when
    // the bound is reached. Callers then fall back to a plain name.
    std::string upvalue() {
        if (functions_.size() < 2) {
            return {};
        }
        // The enclosing function's locals first: they are what a closure captures.
        const auto& parent = functions_[functions_.size() - 2].locals;
        for (int tries = 0; tries < 20; ++tries) {
            std::string candidate;
            // 60% of tries draw from the parent's locals when it has any; the rest draw from
            // kNames and may land on a global.
            if (!parent.empty() && random_.percent(60)) {
                candidate = parent[static_cast<std::size_t>(
                    random_.below(static_cast<int>(parent.size())))];
            } else {
                candidate = std::string(random_.pick(kNames));
            }
            if (upvalueUsable(candidate)) {
                Function& here = current();
                // A parent local is counted once for each function, while a global is counted on
                // each use. Example: %x twice for a parent local x raises upvalueBound by 1, and
                // %print twice raises it by 2.
                const bool local = localOf(functions_.size() - 2, candidate);
                if (!local || std::ranges::find(here.capturedLocals, candidate) ==
                                  here.capturedLocals.end()) {
                    // Once 32 upvalues may exist, no new one is added; a %name already counted in
                    // capturedLocals can still be returned.
                    if (here.upvalueBound >= kMostUpvalues) {
                        return {};
                    }
                    ++here.upvalueBound;
                    if (local) {
                        here.capturedLocals.push_back(candidate);
                    }
                }
                return "%" + candidate;
            }
        }
        return {};
    }

    // 5% of line ends add a blank line.
    void newline() {
        out_ += '\n';
        if (random_.percent(5)) {
            out_ += '\n';
        }
    }
    // One draw places the next statement: 0..7 after "; ", 8..19 after a single space on the same
    // line, 20..22 after a line comment, 23..25 after ";" and a line break, and otherwise on a new
    // line.
    void separate() {
        // Statements on one line, on lines of their own, with ';' or a comment.
        const int how = random_.below(100);
        if (how < 8) {
            out_ += "; ";
        } else if (how < 20) {
            out_ += ' ';
        } else if (how < 23) {
            out_ += " -- note\n";
        } else if (how < 26) {
            out_ += ";\n";
        } else {
            newline();
        }
    }

    // ---- expressions

    std::string number() {
        // 60% of calls give a decimal integer, which is 0..20 in 80% of those and 0..100000
        // otherwise. The rest use a spelling from kNumbers.
        if (random_.percent(60)) {
            return std::to_string(random_.between(0, random_.percent(80) ? 20 : 100000));
        }
        return std::string(random_.pick(kNumbers));
    }

    std::string quoted() {
        const char quote = random_.percent(70) ? '"' : '\'';
        std::string text(1, quote);
        // Content length is 0..7 in 90% of strings and 0..39 otherwise; escapes and multi-byte
        // pieces make the text longer than this count.
        const int length = random_.below(random_.percent(90) ? 8 : 40);
        for (int i = 0; i < length; ++i) {
            const int kind = random_.below(100);
            if (kind < 55) {
                text += static_cast<char>('a' + random_.below(26));
            } else if (kind < 60) {
                text += ' ';
            } else if (kind < 75) {
                static constexpr std::array<std::string_view, 12> escapes = {
                    "\\a", "\\b",  "\\f",  "\\n", "\\r", "\\t",
                    "\\v", "\\\\", "\\\"", "\\'", "\\q", "\\?"};
                text += random_.pick(escapes);
            } else if (kind < 82) {
                // Three digits, so that a digit after it cannot join the escape.
                const int byte = random_.below(256);
                text += '\\';
                text += static_cast<char>('0' + byte / 100);
                text += static_cast<char>('0' + byte / 10 % 10);
                text += static_cast<char>('0' + byte % 10);
            } else if (kind < 84) {
                // A backslash followed by a raw line break.
                text += "\\\n"; // a real newline in the string
            } else if (kind < 90) {
                text += static_cast<char>(128 + random_.below(128)); // raw high bytes
            } else if (kind < 93) {
                // Raw control bytes other than a newline, NUL included.
                char byte = static_cast<char>(random_.below(32));
                // A raw line break would end the quoted string, so it becomes a tab. Byte 0 can
                // still appear.
                if (byte == '\n') {
                    byte = '\t';
                }
                text += byte;
            } else if (kind < 96) {
                // The other quote character is plain text inside this string.
                text += quote == '"' ? '\'' : '"';
            } else {
                text += static_cast<char>('0' + random_.below(10));
            }
        }
        text += quote;
        return text;
    }

    // [[...]]: nested pairs balanced, no line starting with '$' (that would be a pragma).
    std::string longString() {
        // open counts nested "[[" still unclosed. "]]" is written only while open > 0, so the
        // string cannot end early, and the loop after the body closes what is left. No content
        // piece is '$', so no line of the string can start with it.
        std::string text = "[[";
        int open = 0;
        const int length = random_.below(30);
        for (int i = 0; i < length; ++i) {
            const int kind = random_.below(100);
            if (kind < 10) {
                text += '\n';
            } else if (kind < 15) {
                text += "[[";
                ++open;
            } else if (kind < 20 && open > 0) {
                text += "]]";
                --open;
            } else if (kind < 25) {
                // A backslash, 'n' and both quote characters, which are literal text inside [[ ]].
                text += "\\n\"'";
            } else {
                text += static_cast<char>('a' + random_.below(26));
            }
        }
        while (open-- > 0) {
            text += "]]";
        }
        text += "]]";
        return text;
    }

    // "[ [[s]] ]", not "[[[s]]]": "[[" always opens a long string.
    static std::string bracket(const std::string& key) {
        // Example: key "[[s]]" gives "[ [[s]] ]", and key "1" gives "[1]".
        return key.starts_with('[') ? "[ " + key + " ]" : "[" + key + "]";
    }

    std::string string() { return random_.percent(85) ? quoted() : longString(); }

    // 8% of argument lists are one table constructor and 4% are one string literal. The rest are a
    // parenthesized list of 0..3 expressions, each one level shallower.
    std::string args(int depth) {
        const int kind = random_.below(100);
        if (kind < 8) {
            return constructor(depth - 1); // f{...}
        }
        if (kind < 12) {
            return string(); // f"..." and f[[...]]
        }
        std::string text = "(";
        const int count = random_.below(4);
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                text += ", ";
            }
            text += expression(depth - 1);
        }
        return text + ")";
    }

    // prefix ::= name | %name | prefix.name | prefix[exp] | call; `call` says whether it must
    // end in a call.
    std::string prefix(int depth, bool call) {
        std::string text;
        // 20% of prefixes start with %name when upvalue() finds one; otherwise they start with a
        // plain name.
        const std::string up = random_.percent(20) ? upvalue() : std::string();
        text = up.empty() ? name() : up;
        // At depth 0 there are no free links; otherwise there are 0..2. A required call adds one
        // more link, which is always the last. Example: depth 2, call true and below(3) = 1 give 2
        // links: a free one, then a call.
        const int links = random_.below(depth > 0 ? 3 : 1) + (call ? 1 : 0);
        for (int i = 0; i < links; ++i) {
            const bool last = i + 1 == links;
            const int kind = random_.below(100);
            // The closing call is a method call 30% of the time and a plain call otherwise.
            if (last && call) {
                if (kind < 30) {
                    text += ":" + std::string(random_.pick(kMethods)) + args(depth);
                } else {
                    text += args(depth);
                }
            } else if (kind < 40) {
                text += "." + std::string(random_.pick(kNames));
            } else if (kind < 60) {
                text += bracket(expression(depth - 1));
            } else if (kind < 85) {
                text += args(depth);
            } else {
                text += ":" + std::string(random_.pick(kMethods)) + args(depth);
            }
        }
        return text;
    }

    std::string constructor(int depth) {
        // A spread constructor puts a line break before each item and before the '}'.
        const bool spread = random_.percent(25); // items on lines of their own
        auto gap = [&] { return spread ? std::string("\n") : std::string(" "); };
        auto listPart = [&] {
            std::string text;
            const int count = random_.between(1, 4);
            for (int i = 0; i < count; ++i) {
                text += (i > 0 ? "," : "") + gap() + expression(depth - 1);
            }
            return text + (random_.percent(20) ? "," : "");
        };
        auto recordPart = [&] {
            std::string text;
            const int count = random_.between(1, 4);
            for (int i = 0; i < count; ++i) {
                text += (i > 0 ? "," : "") + gap();
                if (random_.percent(25)) {
                    text += bracket(expression(depth - 1)) + " = ";
                } else {
                    // The first field name is read as a variable first: it must be one that
                    // may be read here.
                    std::string field(random_.pick(kNames));
                    if (i == 0 && !usable(field)) {
                        // "z" is never a local, so it is always readable here.
                        field = "z";
                    }
                    text += field + " = ";
                }
                text += expression(depth - 1);
            }
            return text + (random_.percent(20) ? "," : "");
        };
        const int kind = random_.below(100);
        std::string body;
        // At depth 0 the table is always empty, `{}` or `{;}`, which ends the recursion.
        if (kind < 15 || depth <= 0) {
            body = random_.percent(80) ? "" : ";";
        } else if (kind < 45) {
            body = listPart();
        } else if (kind < 75) {
            body = recordPart();
        } else if (kind < 88) {
            // Both list and record parts, in either order, separated by ';'.
            body = listPart() + ";" + recordPart();
        } else {
            body = recordPart() + ";" + listPart();
        }
        return "{" + body + gap() + "}";
    }

    std::string function(int depth, bool method) {
        // Five records (the main chunk and four nested functions) is the deepest level; beyond it
        // the expression becomes nil.
        if (functions_.size() > 4) {
            return "nil";
        }
        std::string text = "function(";
        Function inner;
        inner.nested = current().nested + 1;
        if (method) {
            // For a method, self is the first local but is not written into the parameter list,
            // because the ':' in the head supplies it.
            inner.locals.push_back("self");
        }
        const int params = random_.below(4);
        for (int i = 0; i < params; ++i) {
            std::string param(random_.pick(kNames));
            // A parameter named arg becomes p, so arg is a local of this function only when `...`
            // declares it below.
            if (param == "arg") {
                param = "p";
            }
            text += (i > 0 ? ", " : "") + param;
            inner.locals.push_back(param);
        }
        // 15% of functions take varargs, recorded as the local arg, under which the body reads its
        // extra arguments.
        if (random_.percent(15)) {
            text += params > 0 ? ", ..." : "...";
            inner.locals.push_back("arg");
        }
        text += ")";
        functions_.push_back(std::move(inner));
        // The body is written into an emptied out_ so it can be appended to the header. The
        // caller's partial text is restored afterwards.
        std::string saved = std::move(out_);
        out_.clear();
        newline();
        // The body's statements count against the program's.
        const int saveBudget = budget_;
        // The body may use at most 0..6 statements and never more than the remaining budget.
        // Example: 50 left and 4 given; if the body leaves 1, it used 3, and the caller keeps 50 -
        // 3 - 1 = 46, with one counted for the function itself.
        const int given = std::min(budget_, random_.between(0, 6));
        budget_ = given;
        // Depth is at least 2, so block() draws 0..5 statements instead of spending the whole
        // budget as it does at depth 0.
        block(std::max(depth, 2));
        budget_ = std::max(0, saveBudget - (given - budget_) - 1);
        text += out_;
        out_ = std::move(saved);
        functions_.pop_back();
        return text + "end";
    }

    std::string simple(int depth) {
        // Leaves are nil 8%, number 20%, string 12%, %name 10% (only inside a function, when one
        // fits), and then a plain name. From 85 up, when depth remains, a prefix that is a call
        // half the time.
        const int kind = random_.below(100);
        if (kind < 8) {
            return "nil";
        }
        if (kind < 28) {
            return number();
        }
        if (kind < 40) {
            return string();
        }
        if (kind < 50 && functions_.size() > 1) {
            const std::string up = upvalue();
            if (!up.empty()) {
                return up;
            }
        }
        if (kind < 85 || depth <= 0) {
            return name();
        }
        return prefix(depth, random_.percent(50));
    }

    std::string expression(int depth) {
        // 35% of expressions, and all of them at depth 0, are leaves. Every recursion lowers
        // depth, so generation ends.
        if (depth <= 0 || random_.percent(35)) {
            return simple(depth);
        }
        const int kind = random_.below(100);
        if (kind < 25) {
            return expression(depth - 1) + " " + std::string(random_.pick(kBinary)) + " " +
                   expression(depth - 1);
        }
        if (kind < 45) {
            // and/or chains mixed with comparisons and not.
            std::string text = expression(depth - 1);
            const int links = random_.between(1, 3);
            for (int i = 0; i < links; ++i) {
                text += random_.percent(50) ? " and " : " or ";
                text += expression(depth - 1);
            }
            return text;
        }
        if (kind < 52) {
            return "not " + expression(depth - 1);
        }
        if (kind < 57) {
            const std::string operand = expression(depth - 1);
            // A space keeps "- -x" from becoming "--x", which would start a comment.
            return operand[0] == '-' ? "- " + operand : "-" + operand;
        }
        if (kind < 67) {
            return "(" + expression(depth - 1) + ")";
        }
        if (kind < 80) {
            return prefix(depth, true);
        }
        if (kind < 87) {
            return prefix(depth, false);
        }
        if (kind < 94) {
            return constructor(depth);
        }
        return function(depth, false);
    }

    // exp {, exp}, the last often a call, whose results all count here.
    std::string expressions(int count, int depth) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += i > 0 ? ", " : "";
            if (i + 1 == count && random_.percent(30)) {
                text += prefix(depth, true);
            } else {
                text += expression(depth);
            }
        }
        return text;
    }

    // ---- statements

    std::string target(int depth) {
        // 65% of targets are plain names. The others end in .name or [exp] after a prefix, so a
        // prefix that ends in a call still gives something that can be assigned.
        if (random_.percent(65)) {
            return name();
        }
        std::string text = prefix(depth, false);
        if (random_.percent(50)) {
            text += "." + std::string(random_.pick(kNames));
        } else {
            text += bracket(expression(depth - 1));
        }
        return text;
    }

    // openBlock and closeBlock must pair. Closing truncates locals to the count saved at opening,
    // so names declared inside the block go out of scope.
    void openBlock() { current().blocks.push_back(current().locals.size()); }
    void closeBlock() {
        current().locals.resize(current().blocks.back());
        current().blocks.pop_back();
    }

    void body(int depth) {
        openBlock();
        newline();
        // depth + 1 makes nested blocks stop at depth 7, where block() writes no statements.
        block(depth + 1);
        closeBlock();
    }

    void block(int depth) {
        // At depth 0 the whole budget is offered; at depths 1..6 it is 0..5 statements; deeper it
        // is none. Every statement in every function takes from the one shared budget.
        const int count = depth == 0 ? budget_ : depth > 6 ? 0 : random_.below(6);
        for (int i = 0; i < count && budget_ > 0; ++i) {
            --budget_;
            statement(depth);
            separate();
        }
        // A return closes 20% of nested blocks and 10% of function bodies at their top level. The
        // main chunk's top level is excluded here and gets a return only from the 5% branch below,
        // which always has values.
        if (random_.percent(depth == 0 ? 10 : 20) && (!current().main || depth > 0)) {
            out_ += "return";
            if (random_.percent(70)) {
                out_ += " " + expressions(random_.between(1, 3), 3);
            }
            out_ += random_.percent(20) ? ";" : "";
            newline();
        } else if (current().main && depth == 0 && random_.percent(5)) {
            out_ += "return " + expressions(random_.between(1, 2), 2);
            newline();
        }
    }

    void statement(int depth) {
        // One depth, 1..4, is used for every expression in this statement.
        const int expressionDepth = random_.between(1, 4);
        // Kinds: assignment below 22, local below 40, call below 58, do below 63, while below 70,
        // repeat below 77, if below 90, then function statements, $debug/$nodebug lines and
        // function assignments. When a guard fails, the draw falls through to the next kind.
        const int kind = random_.below(100);
        if (kind < 22) {
            // One target 75% of the time, else 2..4. The value count matches the targets in 60% of
            // statements and is 1..4 otherwise.
            const int count = random_.percent(75) ? 1 : random_.between(2, 4);
            std::string targets;
            for (int i = 0; i < count; ++i) {
                targets += (i > 0 ? ", " : "") + target(expressionDepth);
            }
            out_ +=
                targets + " = " +
                expressions(random_.percent(60) ? count : random_.between(1, 4), expressionDepth);
        } else if (kind < 40 && current().locals.size() < 120) {
            // (beyond 120 locals no more: the limit is 200 in one function)
            const int count = random_.percent(70) ? 1 : random_.between(2, 4);
            std::string names;
            std::vector<std::string> added;
            for (int i = 0; i < count; ++i) {
                std::string local(random_.pick(kNames));
                // A local named arg becomes w 70% of the time.
                if (local == "arg" && random_.percent(70)) {
                    local = "w";
                }
                names += (i > 0 ? ", " : "") + local;
                added.push_back(local);
            }
            out_ += "local " + names;
            if (random_.percent(80)) {
                out_ += " = " + expressions(random_.percent(60) ? count : random_.between(1, 4),
                                            expressionDepth);
            }
            // A local's scope starts after its statement.
            current().locals.insert(current().locals.end(), added.begin(), added.end());
        } else if (kind < 58) {
            out_ += prefix(expressionDepth, true);
        } else if (kind < 63) {
            out_ += "do";
            body(depth);
            out_ += "end";
        } else if (kind < 70) {
            out_ += "while " + expression(expressionDepth) + " do";
            body(depth);
            out_ += "end";
        } else if (kind < 77) {
            out_ += "repeat";
            body(depth);
            // The condition does not see the body's locals.
            out_ += "until " + expression(expressionDepth);
        } else if (kind < 90) {
            out_ += "if " + expression(expressionDepth) + " then";
            body(depth);
            // 80% of ifs have 0..2 elseifs and the rest 3..15, each body a new block.
            const int elseifs = random_.percent(80) ? random_.below(3) : random_.between(3, 15);
            for (int i = 0; i < elseifs; ++i) {
                out_ += "elseif " + expression(expressionDepth) + " then";
                body(depth);
            }
            if (random_.percent(40)) {
                out_ += "else";
                body(depth);
            }
            out_ += "end";
        } else if (kind < 96 && current().main) {
            // function NAME, NAME.NAME or NAME:NAME, only in the main chunk.
            std::string head = name();
            const int form = random_.below(3);
            bool method = false;
            if (form == 1) {
                head += "." + std::string(random_.pick(kMethods));
            } else if (form == 2) {
                head += ":" + std::string(random_.pick(kMethods));
                method = true;
            }
            std::string text = function(expressionDepth, method);
            // The leading "function" of the generated text is cut so the head goes after it.
            // Example: "function(a) ... end" with head "t.get" becomes "function t.get(a) ...
            // end".
            out_ += "function " + head + text.substr(std::string_view("function").size());
        } else if (kind < 98 && depth == 0 && random_.percent(50)) {
            out_ += random_.percent(50) ? "\n$debug\n" : "\n$nodebug\n";
            out_ += "x = 1";
        } else {
            // Remaining draws, and the kinds whose guards failed, assign a new function to a
            // target.
            out_ += target(expressionDepth) + " = " + function(expressionDepth, false);
        }
    }

    Random random_;
    std::string out_;
    std::vector<Function> functions_;
    // Statements still allowed, shared by the main chunk and every nested body.
    int budget_ = 0;
};

} // namespace

// Each call builds a new Generator, so the result depends only on seed and shape.
std::string GenerateProgram(std::uint64_t seed, const ProgramShape& shape) {
    return Generator(seed, shape).program();
}

} // namespace wendle::gen
