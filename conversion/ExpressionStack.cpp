#include "conversion/ExpressionStack.h"

#include "conversion/ChunkText.h"
#include "conversion/ListingLine.h"
#include "numbers/LuaNumbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

namespace wendle {

namespace {

constexpr std::string_view kNil = "nil";
constexpr std::string_view kMinus = "-";
constexpr std::string_view kOpenParen = "(";
constexpr std::string_view kCloseParen = ")";

Fragment parenthesised(ExpressionStack& Stack, const Fragment& fragment, bool wrap) {
    if (!wrap) {
        return fragment;
    }
    TextPool& pool = Stack.pool;
    // "(" starts an operand of its own, which records the line it stands on:
    // it goes on the line of the operand it opens, so that it records none
    // other than that one.
    Span line;
    Span inner = fragment.text;
    if (const std::string_view front = pool.front(inner); front.starts_with(mark::kLine)) {
        const std::size_t end = front.find(mark::kEnd) + 1;
        line = pool.text(front.substr(0, end));
        inner = pool.join(pool.text(front.substr(end)), pool.rest(inner));
    }
    return Fragment{fragment.kind, Level::Atom, 0,
                    pool.join(line, pool.text(kOpenParen), inner, pool.text(kCloseParen))};
}

int rank(Level level) {
    return static_cast<int>(level);
}

} // namespace

Fragment StringFragment(ExpressionStack& Stack, std::string_view text) {
    return Fragment{FragmentKind::StringConstant, Level::Atom, 0, Stack.pool.text(text)};
}

Fragment NumberFragment(ExpressionStack& Stack, std::string_view text) {
    const FragmentKind kind =
        IsUnsignedNumberText(text) ? FragmentKind::NumberConstant : FragmentKind::Other;
    return Fragment{kind, Level::Atom, 0, Stack.pool.text(text)};
}

Fragment NegativeNumberFragment(ExpressionStack& Stack, std::string_view digits) {
    const Span text = Stack.pool.join(Stack.pool.text(kMinus), Stack.pool.text(digits));
    if (!IsUnsignedNumberText(digits)) {
        return Fragment{FragmentKind::Other, Level::Atom, 0, text};
    }
    // Lua 3.2 reads "-5" as one constant, but grouping treats it as a minus.
    return Fragment{FragmentKind::NumberConstant, Level::Unary, 0, text};
}

Fragment ConstantFragment(ExpressionStack& Stack, std::string_view text) {
    if (!text.empty() && text.front() == '"') {
        return StringFragment(Stack, text);
    }
    if (!text.empty() && text.front() == '-' && IsUnsignedNumberText(text.substr(1))) {
        return Fragment{FragmentKind::NumberConstant, Level::Unary, 0, Stack.pool.text(text)};
    }
    return NumberFragment(Stack, text);
}

std::optional<std::string> NumberSourceFor(std::string_view listed) {
    const bool negative = listed.starts_with('-');
    const std::string_view magnitude = negative ? listed.substr(1) : listed;
    // The most common constant, an integer of up to 15 digits, is read exactly and written as
    // it is listed.
    if (!magnitude.empty() && magnitude.size() <= 15 && magnitude.front() != '0' &&
        std::ranges::all_of(magnitude, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
    if (end != magnitude.data() + magnitude.size() || magnitude.starts_with('-') ||
        magnitude.starts_with('+') ||
        (error != std::errc() && error != std::errc::result_out_of_range)) {
        return std::nullopt;
    }
    // The lister writes a double as "%.16g", or "%.17g" where sixteen digits lose bits; any
    // other text is one a chunk of text numbers stores, and that text is what must come back.
    char printed[32];
    const auto printedAs = [&printed, value](int digits) {
        const char* const last = std::to_chars(std::begin(printed), std::end(printed), value,
                                               std::chars_format::general, digits)
                                     .ptr;
        return std::string_view(printed, static_cast<std::size_t>(last - printed));
    };
    std::string source;
    const bool printedDouble =
        error == std::errc() && (magnitude == printedAs(16) || magnitude == printedAs(17) ||
                                 magnitude == "inf" || magnitude == "nan");
    const std::optional<std::string> numeral =
        printedDouble ? std::nullopt : numbers::NumeralPrintedAs(magnitude);
    if (numeral) {
        source = negative ? "-" + *numeral : *numeral;
    } else if (error == std::errc()) {
        // A double, or a text no double prints as ("1.50"): its nearest double.
        source = numbers::SourceOf(negative ? -value : value).text;
    } else {
        return std::nullopt;
    }
    if (source == listed) {
        return std::nullopt;
    }
    return source;
}

Fragment GlobalFragment(ExpressionStack& Stack, std::string_view quotedName) {
    Span text;
    ForEachUnquoted(quotedName, [&Stack, &text](std::string_view piece) {
        text = Stack.pool.join(text, Stack.pool.text(piece));
    });
    return Fragment{FragmentKind::GlobalName, Level::Atom, 0, text};
}

Fragment NilFragment(ExpressionStack& Stack) {
    return Fragment{FragmentKind::Nil, Level::Atom, 0, Stack.pool.text(kNil)};
}

Fragment NewConstructor(ExpressionStack& Stack) {
    if (Stack.tables.size() >= kNoPiece) {
        throw std::length_error("the listing is too large to convert");
    }
    Stack.tables.emplace_back();
    return Fragment{FragmentKind::OpenConstructor, Level::Atom,
                    static_cast<std::uint32_t>(Stack.tables.size() - 1), Span{}};
}

void Push(ExpressionStack& Stack, Fragment NewItem) {
    Stack.items.push_back(NewItem);
}

Fragment Pop(ExpressionStack& Stack) {
    if (Stack.items.empty()) {
        return Fragment{};
    }
    const Fragment top = Stack.items.back();
    Stack.items.pop_back();
    return top;
}

// An operand is grouped when Lua 3.2 would otherwise bind it to a neighbour:
// on the left below the operator's level (or at it, for the right-associative
// "^"), on the right below it (or at it, for the left-associative rest).
void CreateBOP(ExpressionStack& Stack, const BinaryOperator& Op) {
    const Fragment right = TakeValue(Stack);
    const Fragment left = TakeValue(Stack);
    const int level = rank(Op.level);
    // `(a or b) and c` and `(a and b) or c`: one level in Lua 3.2, which reads
    // them left to right, yet a reader used to later Lua reads `and` first.
    const std::uint8_t logical = Op.level != Level::Logical ? 0 : Op.text == "and" ? 1 : 2;
    const bool otherLogical =
        logical != 0 && left.level == Level::Logical && left.logical != logical;
    const bool wrapLeft = rank(left.level) < level + (Op.rightAssociative ? 1 : 0) || otherLogical;
    const bool wrapRight = rank(right.level) < level + (Op.rightAssociative ? 0 : 1);
    TextPool& pool = Stack.pool;
    const Span text = pool.join(parenthesised(Stack, left, wrapLeft).text, pool.text(Op.spaced),
                                parenthesised(Stack, right, wrapRight).text);
    Fragment result{FragmentKind::Operator, Op.level, 0, text};
    result.logical = logical;
    Push(Stack, result);
}

// Lua 3.2 reads "- 5" as the constant -5, not as a minus applied to 5, so a
// minus over a number that is not negative keeps the number in parentheses.
void CreateUOP(ExpressionStack& Stack, const UnaryOperator& Op) {
    const Fragment operand = TakeValue(Stack);
    const bool minusOverNumber = Op.text == kNegate.text &&
                                 operand.kind == FragmentKind::NumberConstant &&
                                 operand.level == Level::Atom;
    const bool wrap = rank(operand.level) < rank(Level::Unary) || minusOverNumber;
    const Span text =
        Stack.pool.join(Stack.pool.text(Op.prefix), parenthesised(Stack, operand, wrap).text);
    Push(Stack, Fragment{FragmentKind::Operator, Level::Unary, 0, text});
}

void ReleaseIfEmpty(ExpressionStack& Stack) {
    if (Stack.items.empty()) {
        Stack.pool.clear();
        Stack.tables.clear();
        Stack.scratch.clear();
    }
}

} // namespace wendle
