#pragma once

#include "conversion/TextPool.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendle {

// What a fragment stands for; the builders need it to group operands, to write
// record keys and to find the constructor a flush continues.
enum class FragmentKind : std::uint8_t {
    Other,           // anything else, including the empty text of an empty stack
    StringConstant,  // "text", with its double quotes, as the lister prints it
    NumberConstant,  // 7, 3.25, -5
    Nil,             // nil
    GlobalName,      // small
    Operator,        // 1 + 2, - x, not x
    OpenConstructor, // a constructor that later flushes may still extend
    Constructor,     // a constructor taken off the stack as a value, framed
    Local,           // a local variable's name
    Call,            // f(x), o:m(x)
    Method,          // o:m, waiting for its arguments
    Function,        // function (...) ... end; `table` is the function's index
    Index,           // t.x, t[k], %up
    List,            // values joined by ", ", left by a POP of surplus values
};

// How tightly Lua 3.2 binds an expression, lowest first. An operand whose level
// is below what its position needs is written in parentheses.
enum class Level : std::uint8_t {
    Logical,        // and or (one level, left to right)
    Comparison,     // == ~= < <= > >=
    Concatenation,  // ..
    Additive,       // + -
    Multiplicative, // * /
    Unary,          // not -, and negative numbers
    Power,          // ^
    Atom,           // constants, names, constructors, parenthesised text
};

// The most parentheses that open before one operand on lines of their own,
// and the text that closes them.
inline constexpr std::size_t kMostParens = 8;
inline constexpr std::string_view kCloseParens = "))))))))";
static_assert(kCloseParens.size() == kMostParens);

struct Fragment {
    FragmentKind kind = FragmentKind::Other;
    Level level = Level::Atom;
    std::uint32_t table = 0; // OpenConstructor: its index in ExpressionStack::tables
    Span text;               // every kind but OpenConstructor
    std::uint8_t slots = 1;  // stack places it fills: a call's results, a method's two
    bool fill = false;       // a nil that adjusts a value list, not written in it
    bool fillFirst = false;  // ... the first of its PUSHNIL: a statement has one
    // An Operator at Level::Logical: 1 for `and`, 2 for `or`. Lua 3.2 binds
    // both alike, later Lua `and` tighter.
    std::uint8_t logical = 0;
    // Parentheses opened before a name, %name or call that starts a chain:
    // the last piece of `text` holds their `parens` ")", and `beforeParens`
    // is the piece before it, so that the chain can go on inside them.
    std::uint8_t parens = 0;
    std::uint32_t beforeParens = kNoPiece;
};

enum class FlushKind : std::uint8_t { None, List, Record };

// A constructor under construction: the entries of its flushes so far, kept
// apart from its frame so that a later flush extends it instead of re-framing it.
struct Table {
    Span before;             // written before its "{": the line it starts on
    std::uint8_t parens = 0; // "(" in `before` that its "}" closes
    Span body;               // the entries, without "{" CR LF and CR LF "}"
    FlushKind lastFlush = FlushKind::None;
    bool hasListPart = false;
    bool keysInSequence = true;              // every record key so far is the number 1, 2, ...
    bool endsWithEntry = false;              // a later run of the same kind needs a separator
    std::uint64_t recordCount = 0;           // record entries so far, over all its flushes
    std::int64_t size = -1;                  // the entries CREATEARRAY announced, if known
    std::int64_t filled = 0;                 // the entries its flushes gave so far
    std::vector<std::uint32_t> sequenceKeys; // the first piece of each such key's "[n]="
};

// The entries one flush gives a constructor, in the order they were pushed:
// their texts joined by the entry separator, and how many there are.
struct Parts {
    Span text;
    std::size_t count = 0;
};

struct BinaryOperator {
    std::string_view text;   // "+"
    std::string_view spaced; // " + "
    Level level;
    bool rightAssociative;
};

struct UnaryOperator {
    std::string_view text;   // "-"
    std::string_view prefix; // "- "
};

// The Lua 3.2 operators.
inline constexpr BinaryOperator kEqual{"==", " == ", Level::Comparison, false};
inline constexpr BinaryOperator kNotEqual{"~=", " ~= ", Level::Comparison, false};
inline constexpr BinaryOperator kLess{"<", " < ", Level::Comparison, false};
inline constexpr BinaryOperator kLessEqual{"<=", " <= ", Level::Comparison, false};
inline constexpr BinaryOperator kGreater{">", " > ", Level::Comparison, false};
inline constexpr BinaryOperator kGreaterEqual{">=", " >= ", Level::Comparison, false};
inline constexpr BinaryOperator kConcat{"..", " .. ", Level::Concatenation, false};
inline constexpr BinaryOperator kAdd{"+", " + ", Level::Additive, false};
inline constexpr BinaryOperator kSubtract{"-", " - ", Level::Additive, false};
inline constexpr BinaryOperator kMultiply{"*", " * ", Level::Multiplicative, false};
inline constexpr BinaryOperator kDivide{"/", " / ", Level::Multiplicative, false};
inline constexpr BinaryOperator kPower{"^", " ^ ", Level::Power, true};
inline constexpr BinaryOperator kAnd{"and", " and ", Level::Logical, false};
inline constexpr BinaryOperator kOr{"or", " or ", Level::Logical, false};
inline constexpr UnaryOperator kNegate{"-", "- "};
inline constexpr UnaryOperator kNot{"not", "not "};

struct ExpressionStack {
    std::vector<Fragment> items; // the top is the last
    std::vector<Table> tables;
    TextPool pool;
    std::vector<Fragment> scratch; // the items one record flush takes
    // Keys 1, 2, ... n of a record part written as they are ("[1]=") rather than left out:
    // the cautious way, which compiles back to the same code.
    bool keepSequenceKeys = false;
    // Keys that later Lua reserves ("for") written bare as well: in brackets a
    // key is an expression, which records its line.
    bool laterWordKeys = false;
};

// Calls visit(std::string_view) with each stretch of `text` between its double
// quotes: together they are the text with every double quote removed, as the
// global instructions read a name given with or without quotes.
template <typename Visit> void ForEachUnquoted(std::string_view text, Visit&& visit) {
    while (!text.empty()) {
        const std::size_t quote = text.find('"');
        visit(text.substr(0, quote));
        text.remove_prefix(quote == std::string_view::npos ? text.size() : quote + 1);
    }
}

// Fragments of the constants and names that the listing's lines carry; `text`
// must outlive the stack.
Fragment StringFragment(ExpressionStack& Stack, std::string_view text);
Fragment NumberFragment(ExpressionStack& Stack, std::string_view text);
Fragment NegativeNumberFragment(ExpressionStack& Stack, std::string_view digits);
Fragment ConstantFragment(ExpressionStack& Stack, std::string_view text); // "..." or a number

// The source for a number constant that the listing prints as `listed`, when that is not
// `listed` itself: for a double printed as "%.16g" (or "%.17g" where sixteen digits lose bits;
// "inf", "-nan"), the shortest text that the Lua 3.2 compiler reads as the same double; for
// the text a chunk of text numbers stores, the shortest whose value the compiler stores as the
// same text. nullopt also when `listed` is not a number. Lua 3.2 reads "1e+33" one double above
// the nearest, so the listing's text does not always come back as the constant it stands for.
std::optional<std::string> NumberSourceFor(std::string_view listed);
Fragment GlobalFragment(ExpressionStack& Stack, std::string_view quotedName);
Fragment NilFragment(ExpressionStack& Stack);
Fragment NewConstructor(ExpressionStack& Stack);

void Push(ExpressionStack& Stack, Fragment NewItem);
// The top fragment, removed; the empty text on an empty stack.
Fragment Pop(ExpressionStack& Stack);
// Pops the top fragment to be used as a value. An open constructor is framed
// here, once, and can no longer be extended by a flush.
Fragment TakeValue(ExpressionStack& Stack);

// Inserts NewItem before the first entry of Arr, in constant time.
void Unshift(TextPool& Pool, Parts& Arr, Span NewItem);

// A flush: the last ListSize items become list entries of the constructor below
// them (continued when ListIdx > 0).
void CreateList(ExpressionStack& Stack, std::int32_t ListIdx, std::int32_t ListSize);
// A flush of MapSize + 1 key/value pairs into the constructor below them.
void CreateMap(ExpressionStack& Stack, std::int32_t MapSize);
// Appends to Txt (anything with append(std::string_view)) the text of one
// global assignment: the name without double quotes, "=", the top value, and
// two CR LF.
template <typename Output>
void CreateGlobal(ExpressionStack& Stack, std::string_view VarName, Output& Txt) {
    const Fragment value = TakeValue(Stack);
    ForEachUnquoted(VarName, [&Txt](std::string_view piece) { Txt.append(piece); });
    Txt.append(std::string_view("="));
    Stack.pool.forEach(value.text, [&Txt](std::string_view piece) { Txt.append(piece); });
    Txt.append(std::string_view("\r\n\r\n"));
}
void CreateBOP(ExpressionStack& Stack, const BinaryOperator& Op);
void CreateUOP(ExpressionStack& Stack, const UnaryOperator& Op);

// Forgets every fragment's text once the stack is empty, so that memory follows
// the largest expression rather than the whole listing.
void ReleaseIfEmpty(ExpressionStack& Stack);

} // namespace wendle
