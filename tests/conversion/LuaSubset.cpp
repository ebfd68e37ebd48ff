/*
 * Evaluates the subset in one recursive-descent pass. The Evaluator computes each value while it
 * parses, with each precedence level calling the next tighter one, from comparison down to
 * primary. It writes results straight into the Interpreter's globals map, which it holds by
 * reference. The free helpers above it carry Lua 3.2's coercions and errors: toNumber for
 * arithmetic, concatenated for '..', compare for relational operators, and toKey and store for
 * tables. Format and formatKey print values back in the globals() notation, recursing into tables
 * in key order.
 */
#include "LuaSubset.h"

#include "LuaLexer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

namespace wendle::lua {

namespace {

bool isNil(const Value& value) {
    return std::holds_alternative<std::monostate>(value);
}

// Lua 3.2 has no booleans: true is the number 1 and false is nil, so a false result leaves its
// global unset.
Value truth(bool condition) {
    return condition ? Value{1.0} : Value{};
}

// The buffer holds 63 characters plus the terminator, more than %.16g or %.17g of any double
// needs.
std::string numberText(double number, const char* format) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), format, number);
    return text.data();
}

// Lua 3.2 turns a string into a number where arithmetic needs one.
std::optional<double> toNumber(const Value& value) {
    if (const double* number = std::get_if<double>(&value)) {
        return *number;
    }
    if (const std::string* text = std::get_if<std::string>(&value)) {
        const char* begin = text->c_str();
        char* end = nullptr;
        const double number = std::strtod(begin, &end);
        // strtod skips leading whitespace itself, and this skips trailing whitespace, so " 12 "
        // converts to 12. "12x" or an empty string stays non-numeric because end must move past
        // begin and reach the string's end.
        while (end != nullptr && *end != '\0' && std::isspace(static_cast<unsigned char>(*end))) {
            ++end;
        }
        if (end != begin && end == begin + text->size()) {
            return number;
        }
    }
    return std::nullopt;
}

double arithmetic(const Value& value, std::string_view op) {
    const std::optional<double> number = toNumber(value);
    if (!number) {
        throw std::runtime_error("unexpected type at arithmetic operation " + std::string(op));
    }
    return *number;
}

// Numbers become text with %.16g, so 1 + 2 .. "" gives "3" and 0.1 gives "0.1". Nil and tables
// throw, which is why nil .. "a" is refused.
std::string concatenated(const Value& value) {
    if (const double* number = std::get_if<double>(&value)) {
        return numberText(*number, "%.16g");
    }
    if (const std::string* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    throw std::runtime_error("unexpected type at conversion to string");
}

Value compare(std::string_view op, const Value& left, const Value& right) {
    // Equality compares the variants whole: values of different types are never equal, so 1 ~= "1"
    // gives 1. Tables are equal only when both shared_ptrs point to the same Table, and nil == nil
    // gives 1.
    if (op == "==" || op == "~=") {
        const bool equal = left == right;
        return truth(op == "==" ? equal : !equal);
    }
    int order = 0;
    if (std::holds_alternative<double>(left) && std::holds_alternative<double>(right)) {
        const double a = std::get<double>(left);
        const double b = std::get<double>(right);
        order = a < b ? -1 : (a > b ? 1 : 0);
        // Any ordering with NaN yields nil whatever the operator; the order computed above is
        // discarded.
        if (std::isnan(a) || std::isnan(b)) {
            return Value{};
        }
    } else if (std::holds_alternative<std::string>(left) &&
               std::holds_alternative<std::string>(right)) {
        // std::string::compare orders byte by byte, so "b" < "a" gives nil.
        order = std::get<std::string>(left).compare(std::get<std::string>(right));
    } else {
        // Mixed types, nil and tables cannot be ordered, so "a" < 1 throws.
        throw std::runtime_error("unexpected type at comparison");
    }
    if (op == "<") {
        return truth(order < 0);
    }
    if (op == "<=") {
        return truth(order <= 0);
    }
    if (op == ">") {
        return truth(order > 0);
    }
    // Only >= remains, because comparison() passes nothing but the six listed operators.
    return truth(order >= 0);
}

// Numbers and strings keep their type as keys, so t[1] and t["1"] are distinct entries.
Key toKey(const Value& value) {
    if (const double* number = std::get_if<double>(&value)) {
        return *number;
    }
    if (const std::string* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    throw std::runtime_error(isNil(value) ? "table index is nil"
                                          : "a table as a key is outside the subset");
}

// Assigning nil erases the key instead of storing it, which keeps Table's no-nil rule. toKey runs
// in both branches, so a nil or table key throws even when the value is nil.
void store(Table& table, const Value& key, const Value& value) {
    if (isNil(value)) {
        table.entries.erase(toKey(key));
    } else {
        table.entries[toKey(key)] = value;
    }
}

// Parses and evaluates in one pass: each method consumes the tokens of its level and returns their
// value, so no tree is built and globals change statement by statement.
class Evaluator {
public:
    Evaluator(std::string_view source, std::map<std::string, Value>& globals)
        : lexer_(source), globals_(globals) {}

    void statements();

private:
    // ahead counts tokens past the current one; constructor() uses 1 to tell `name =` from a list
    // item.
    bool atSymbol(std::string_view symbol, std::size_t ahead = 0) {
        const Token& token = lexer_.peek(ahead);
        return token.type == TokenType::Symbol && token.text == symbol;
    }
    void expect(std::string_view symbol) {
        if (!atSymbol(symbol)) {
            syntaxError(lexer_.peek().offset, "'" + std::string(symbol) + "' expected");
        }
        lexer_.next();
    }
    bool atAnyOf(std::initializer_list<std::string_view> symbols) {
        return std::ranges::any_of(symbols, [&](std::string_view s) { return atSymbol(s); });
    }

    Value expression() { return comparison(); }
    Value comparison();
    Value concatenation();
    Value additive();
    Value multiplicative();
    Value unary();
    Value power();
    Value primary();
    Value constructor();

    Lexer lexer_;
    std::map<std::string, Value>& globals_;
};

// Statements need no separator, because an expression ends at the first token that is no operator.
// So `a = 1 b = 2` is two statements, while `x = - 5 5` fails because 5 is no Name. A nil result
// erases the global.
void Evaluator::statements() {
    while (lexer_.peek().type != TokenType::End) {
        const Token name = lexer_.next();
        if (name.type != TokenType::Name) {
            syntaxError(name.offset, "a global's name expected");
        }
        expect("=");
        const Value value = expression();
        if (isNil(value)) {
            globals_.erase(name.text);
        } else {
            globals_[name.text] = value;
        }
        if (atSymbol(";")) {
            lexer_.next();
        }
    }
}

// Comparisons chain left to right: 1 < 2 == 1 is (1 < 2) == 1, which is 1 == 1 and gives 1.
Value Evaluator::comparison() {
    Value left = concatenation();
    while (atAnyOf({"==", "~=", "<", "<=", ">", ">="})) {
        const std::string op = lexer_.next().text;
        left = compare(op, left, concatenation());
    }
    return left;
}

// '..' binds looser than + and -, so "a" .. 1 + 2 concatenates 3 and gives "a3".
Value Evaluator::concatenation() {
    Value left = additive();
    while (atSymbol("..")) {
        lexer_.next();
        const Value right = additive();
        left = concatenated(left) + concatenated(right);
    }
    return left;
}

Value Evaluator::additive() {
    Value left = multiplicative();
    while (atAnyOf({"+", "-"})) {
        const std::string op = lexer_.next().text;
        // The left operand is converted before the right one is parsed, so its type error is
        // reported first.
        const double a = arithmetic(left, op);
        const double b = arithmetic(multiplicative(), op);
        left = op == "+" ? a + b : a - b;
    }
    return left;
}

Value Evaluator::multiplicative() {
    Value left = unary();
    while (atAnyOf({"*", "/"})) {
        const std::string op = lexer_.next().text;
        const double a = arithmetic(left, op);
        const double b = arithmetic(unary(), op);
        // Division follows IEEE rules on doubles, so 1 / 0 gives inf rather than an error.
        left = op == "*" ? a * b : a / b;
    }
    return left;
}

// not gives 1 for nil and nil for anything else, including 0. Its operand is another unary, so not
// nothing == 1 is (not nothing) == 1.
Value Evaluator::unary() {
    const Token& token = lexer_.peek();
    if (token.type == TokenType::Keyword && token.text == "not") {
        lexer_.next();
        return truth(isNil(unary()));
    }
    if (atSymbol("-")) {
        lexer_.next();
        // Recursing into unary lets - - 3 give 3. Since power() sits below, - 2 ^ 2 is -(2 ^ 2) =
        // -4.
        return -arithmetic(unary(), "-");
    }
    return power();
}

// "^" binds tighter than a unary operator on its left and is right-associative.
Value Evaluator::power() {
    const Value base = primary();
    if (!atSymbol("^")) {
        return base;
    }
    lexer_.next();
    // The exponent goes through unary(), which reaches power() again, so 2 ^ 3 ^ 2 is 2 ^ 9 = 512
    // and 2 ^ - 1 is 0.5.
    const Value exponent = unary();
    return std::pow(arithmetic(base, "^"), arithmetic(exponent, "^"));
}

Value Evaluator::primary() {
    const Token token = lexer_.next();
    switch (token.type) {
    case TokenType::Number:
        return token.number;
    case TokenType::String:
        return token.text;
    case TokenType::Name: {
        // An unset global reads as nil, never as an error.
        const auto found = globals_.find(token.text);
        return found == globals_.end() ? Value{} : found->second;
    }
    // Any keyword but nil, such as end or and, ends in the syntax error below.
    case TokenType::Keyword:
        if (token.text == "nil") {
            return Value{};
        }
        break;
    case TokenType::Symbol:
        if (token.text == "(") {
            Value value = expression();
            expect(")");
            return value;
        }
        if (token.text == "{") {
            return constructor();
        }
        break;
    // End of input where a value is needed, as in `x = 1 +`, also reaches the error.
    case TokenType::End:
        break;
    }
    syntaxError(token.offset, "unexpected '" + token.text + "'");
}

// '{' [part] [';' [part]] '}': a part is all list items or all record fields,
// and the two parts are of different kinds. Lua 3.2 stores a list part's items
// at 1, 2, ... and a record part's fields 32 at a time, the last of each group
// first, so a repeated key keeps the earlier field of its group.
Value Evaluator::constructor() {
    enum class Kind { Empty, List, Record };
    struct Part {
        Kind kind = Kind::Empty;
        std::vector<std::pair<Value, Value>> fields;
    };
    auto part = [&]() {
        Part result;
        while (!atSymbol(";") && !atSymbol("}")) {
            const std::size_t offset = lexer_.peek().offset;
            Kind kind = Kind::List;
            Value key;
            // A Name followed by a lone '=' starts a record field, so `k == 1` stays a list item.
            // A keyword such as end is no Name, so `{end = 1}` parses end as an expression and
            // fails.
            if (lexer_.peek().type == TokenType::Name && atSymbol("=", 1)) {
                kind = Kind::Record;
                key = lexer_.next().text;
                expect("=");
            } else if (atSymbol("[")) {
                kind = Kind::Record;
                lexer_.next();
                key = expression();
                expect("]");
                expect("=");
            }
            // Each item's kind is checked against the kind the part already has, so `{1, k = 2}`
            // throws at k.
            if (result.kind != Kind::Empty && result.kind != kind) {
                syntaxError(offset, "list items and record fields in one part");
            }
            result.kind = kind;
            if (kind == Kind::List) {
                // List keys are positions counted from 1 within the part, nil items included: in
                // {1, nil, 3} the 3 gets key 3.
                key = static_cast<double>(result.fields.size() + 1);
            }
            result.fields.emplace_back(key, expression());
            // A trailing comma before ';' or '}' is accepted, because the loop condition ends the
            // part on the next pass.
            if (!atSymbol(",")) {
                break;
            }
            lexer_.next();
        }
        return result;
    };
    std::vector<Part> parts{part()};
    // At most two parts are allowed. Two of the same kind are refused, including two empty ones as
    // in {;}.
    if (atSymbol(";")) {
        const std::size_t offset = lexer_.next().offset;
        parts.push_back(part());
        if (parts[0].kind == parts[1].kind) {
            syntaxError(offset, "invalid constructor syntax");
        }
    }
    expect("}");

    auto table = std::make_shared<Table>();
    // Values were already evaluated in source order; only storing is reordered. Worked example: {a
    // = 1, a = 2} stores a = 2 then a = 1, leaving 1. In {[1] = 5; 9} the record part is stored
    // first, so 9 overwrites 5. With 33 fields, field 33 is its own group, stored after fields 32
    // down to 1.
    constexpr std::size_t kRecordFlush = 32;
    for (const Part& p : parts) {
        const std::size_t group = p.kind == Kind::Record ? kRecordFlush : p.fields.size();
        // For an empty list part group is 0, but the loop never runs because start < 0 is false.
        for (std::size_t start = 0; start < p.fields.size(); start += group) {
            const std::size_t end = std::min(start + group, p.fields.size());
            // i-- > start visits end - 1 down to start and stops without wrapping when start is 0.
            for (std::size_t i = end; i-- > start;) {
                store(*table, p.fields[i].first, p.fields[i].second);
            }
        }
    }
    return table;
}

std::string formatKey(const Key& key) {
    if (const double* number = std::get_if<double>(&key)) {
        return Format(*number);
    }
    return Format(std::get<std::string>(key));
}

} // namespace

// Globals persist across calls, since each Evaluator writes into this map. A run that throws keeps
// whatever its earlier statements set.
void Interpreter::run(std::string_view source) {
    Evaluator evaluator(source, globals_);
    evaluator.statements();
}

Value Interpreter::global(const std::string& name) const {
    const auto found = globals_.find(name);
    return found == globals_.end() ? Value{} : found->second;
}

// std::map iterates in name order, and no stored global is nil, so every line has a value.
std::string Interpreter::globals() const {
    std::string text;
    for (const auto& [name, value] : globals_) {
        text += name + "=" + Format(value) + "\n";
    }
    return text;
}

std::string Format(const Value& value) {
    if (isNil(value)) {
        return "nil";
    }
    if (const double* number = std::get_if<double>(&value)) {
        // %.17g keeps every double distinct: 9.81 prints as 9.8100000000000005.
        return numberText(*number, "%.17g");
    }
    if (const std::string* text = std::get_if<std::string>(&value)) {
        std::string quoted = "\"";
        for (char c : *text) {
            // Only the quote, the backslash and the newline get a backslash, and the newline
            // itself follows literally. Other bytes such as tab or 0xE9 are copied raw.
            if (c == '"' || c == '\\' || c == '\n') {
                quoted.push_back('\\');
            }
            quoted.push_back(c);
        }
        return quoted + "\"";
    }
    // Anything else is a table. Entries print in Key order, numbers before strings, each followed
    // by a comma, so an empty table prints as {}.
    std::string text = "{";
    for (const auto& [key, entry] : std::get<std::shared_ptr<Table>>(value)->entries) {
        text += "[" + formatKey(key) + "]=" + Format(entry) + ",";
    }
    return text + "}";
}

} // namespace wendle::lua
