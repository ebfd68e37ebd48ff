// The flushes that fill table constructors, and the framing of a finished one.
#include "conversion/ChunkText.h"
#include "conversion/ExpressionStack.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace wendle {

namespace {

constexpr std::string_view kOpen = "{\r\n";
constexpr std::string_view kClose = "\r\n}";
constexpr std::string_view kPlaceholder = "{}";
constexpr std::string_view kSeparator = ",\r\n";
constexpr std::string_view kPartSeparator = ";\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kKeyOpen = "[";
constexpr std::string_view kKeyClose = "]=";
constexpr std::string_view kEquals = "=";
constexpr std::string_view kEmptyKey = "[\"\"]=";

// Reserved in some Lua version; such a name is never written as a bare key.
constexpr std::array<std::string_view, 22> kReservedWords{
    "and",      "break",  "do",   "else", "elseif", "end",   "false", "for",
    "function", "goto",   "if",   "in",   "local",  "nil",   "not",   "or",
    "repeat",   "return", "then", "true", "until",  "while",
};

bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9');
}

// Words that later Lua reserves and Lua 3.2 reads as names.
bool laterWord(std::string_view name) {
    return name == "break" || name == "false" || name == "for" || name == "goto" || name == "in" ||
           name == "true";
}

// A string constant, as the lister prints it, that can be written as a bare
// record key: "name" but not "my key", "end" or "1". A word later Lua
// reserves is written in brackets unless `laterWords`.
bool isBareKey(std::string_view quoted, bool laterWords) {
    if (quoted.size() < 3 || quoted.front() != '"' || quoted.back() != '"') {
        return false;
    }
    const std::string_view name = quoted.substr(1, quoted.size() - 2);
    if (!isNameStart(name.front()) || !std::all_of(name.begin(), name.end(), isNameChar)) {
        return false;
    }
    // Every reserved word is lower case and at most 8 letters long.
    if (name.size() > 8 || name.front() < 'a' || name.front() > 'z') {
        return true;
    }
    return std::none_of(kReservedWords.begin(), kReservedWords.end(),
                        [name](std::string_view word) {
                            return word.front() == name.front() && word == name;
                        }) ||
           (laterWords && laterWord(name));
}

std::size_t decimalLength(std::uint64_t number) {
    std::size_t digits = 1;
    for (; number >= 10; number /= 10) {
        ++digits;
    }
    return digits;
}

bool isDecimalOf(std::string_view text, std::uint64_t number) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    return text == std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

Fragment frame(ExpressionStack& Stack, const Fragment& fragment) {
    if (fragment.kind != FragmentKind::OpenConstructor) {
        return fragment;
    }
    TextPool& pool = Stack.pool;
    Table& table = Stack.tables[fragment.table];
    Span text;
    if (table.lastFlush == FlushKind::None && table.body.length == 0) {
        text = pool.text(kPlaceholder);
    } else if (table.lastFlush == FlushKind::None) {
        text = pool.join(pool.text("{"), table.body, pool.text("}")); // only the "}"'s line
    } else {
        // Keys 1, 2, ... n of a constructor without a list part say no more
        // than the values' order does: each "[n]=" goes.
        if (!table.hasListPart && table.keysInSequence && !Stack.keepSequenceKeys) {
            for (std::uint64_t i = 0; i < table.sequenceKeys.size(); ++i) {
                const std::size_t bytes = kKeyOpen.size() + decimalLength(i + 1) + kKeyClose.size();
                pool.blank(table.sequenceKeys[i], bytes);
                table.body.length -= bytes;
            }
        }
        text = pool.join(pool.text(kOpen), table.body, pool.text(kClose));
    }
    text = pool.join(table.before, text);
    if (table.parens > 0) {
        text = pool.join(text, pool.text(std::string_view(kCloseParens).substr(0, table.parens)));
    }
    table = Table{};
    return Fragment{FragmentKind::Constructor, Level::Atom, 0, text};
}

void forgetSequence(Table& table) {
    table.keysInSequence = false;
    table.sequenceKeys = {};
}

// Moves the top `count` items into Stack.scratch in the order they were pushed.
// Items missing from the stack are the empty text and come first, where the
// pops that found the stack empty would have put them.
void takeItems(ExpressionStack& Stack, std::size_t count) {
    std::vector<Fragment>& items = Stack.items;
    const std::size_t available = std::min(count, items.size());
    Stack.scratch.assign(count - available, Fragment{});
    Stack.scratch.insert(Stack.scratch.end(), items.end() - static_cast<std::ptrdiff_t>(available),
                         items.end());
    items.resize(items.size() - available);
    for (Fragment& item : Stack.scratch) {
        item = frame(Stack, item);
    }
}

// The constructor a flush fills: the fragment below its items when that is a
// constructor; anything else there is dropped and a new constructor begins.
Table& targetTable(ExpressionStack& Stack, Fragment& slot) {
    if (slot.kind != FragmentKind::OpenConstructor) {
        slot = NewConstructor(Stack);
    }
    return Stack.tables[slot.table];
}

void appendRun(ExpressionStack& Stack, Table& table, Span entries, std::size_t count,
               FlushKind kind) {
    TextPool& pool = Stack.pool;
    if (table.lastFlush == FlushKind::None) {
        table.body = entries;
        table.endsWithEntry = count > 0;
    } else if (table.lastFlush == kind) {
        const Span separator = table.endsWithEntry && count > 0 ? pool.text(kSeparator) : Span{};
        table.body = pool.join(table.body, separator, entries);
        table.endsWithEntry = table.endsWithEntry || count > 0;
    } else {
        // A list part and a record part: Lua 3.2 writes {1, 2; k = "v"}.
        table.body = pool.join(table.body, pool.text(kPartSeparator), entries);
        table.endsWithEntry = count > 0;
    }
    table.lastFlush = kind;
    if (kind == FlushKind::List) {
        table.hasListPart = true;
        forgetSequence(table);
    }
}

// A list flush with ListIdx > 0: the earlier text without its braces becomes the
// first entry, which leaves an empty line after "{" and a lone "," line.
void continueList(ExpressionStack& Stack, Fragment slot, Parts parts) {
    TextPool& pool = Stack.pool;
    Span earlier; // the placeholder "{}" without its braces is empty
    if (slot.kind == FragmentKind::OpenConstructor) {
        const Table& table = Stack.tables[slot.table];
        if (table.lastFlush != FlushKind::None) {
            earlier = pool.join(pool.text(kLineEnd), table.body, pool.text(kLineEnd));
        }
    } else {
        earlier = pool.stripEnds(slot.text);
        slot = NewConstructor(Stack);
    }
    Unshift(pool, parts, earlier);
    Table& table = Stack.tables[slot.table];
    table.body = parts.text;
    table.lastFlush = FlushKind::List;
    table.endsWithEntry = true;
    table.hasListPart = true;
    forgetSequence(table);
    Push(Stack, slot);
}

Span keyPrefix(ExpressionStack& Stack, Table& table, const Fragment& key) {
    TextPool& pool = Stack.pool;
    ++table.recordCount;
    if (table.keysInSequence && !table.hasListPart && key.kind == FragmentKind::NumberConstant &&
        isDecimalOf(pool.single(key.text), table.recordCount)) {
        const Span prefix = pool.wrapSingle(kKeyOpen, key.text, kKeyClose);
        table.sequenceKeys.push_back(prefix.first);
        return prefix;
    }
    if (table.keysInSequence) {
        forgetSequence(table);
    }
    const std::string_view quoted =
        key.kind == FragmentKind::StringConstant ? pool.single(key.text) : std::string_view{};
    if (isBareKey(quoted, Stack.laterWordKeys)) {
        return pool.wrapSingle({}, pool.stripEnds(key.text), kEquals);
    }
    if (key.text.length == 0) {
        return pool.text(kEmptyKey);
    }
    return pool.wrapSingle(kKeyOpen, key.text, kKeyClose);
}

bool isLineMark(std::string_view piece) {
    return piece.starts_with(mark::kLine);
}

// The line a record field starts on, taken off its key or value, or nothing.
// The first bare key of a record part is read as an expression and records
// its own line, which a line mark on its constant shows: the key keeps it, in
// front. A later bare key records none, so the line its value records can
// stand before the key, where a reader looks for it. A key written in
// brackets is an expression again: its marks stay where they are.
Span fieldLine(TextPool& pool, const Table& table, Fragment& key, Span& value, bool laterWords) {
    if (key.kind != FragmentKind::StringConstant || key.text.empty()) {
        return {};
    }
    Span& marked = key.text.first != key.text.last ? key.text : value;
    const std::string_view name =
        pool.single(key.text.first != key.text.last ? pool.rest(key.text) : key.text);
    const bool bare = isBareKey(name, laterWords);
    const bool first = table.recordCount == 0;
    if (!bare || marked.first == marked.last || !isLineMark(pool.front(marked)) ||
        (&marked == &value) == first) {
        return {};
    }
    const Span line{marked.first, marked.first, pool.front(marked).size()};
    marked = pool.rest(marked);
    return line;
}

} // namespace

Fragment TakeValue(ExpressionStack& Stack) {
    return frame(Stack, Pop(Stack));
}

void Unshift(TextPool& Pool, Parts& Arr, Span NewItem) {
    const Span separator = Arr.count > 0 ? Pool.text(kSeparator) : Span{};
    Arr.text = Pool.join(NewItem, separator, Arr.text);
    ++Arr.count;
}

void CreateList(ExpressionStack& Stack, std::int32_t ListIdx, std::int32_t ListSize) {
    // Popped from the top, each unshifted: the entries end in the order pushed,
    // and items missing from an empty stack come first as empty texts.
    Parts parts;
    for (std::int32_t i = 0; i < ListSize; ++i) {
        Unshift(Stack.pool, parts, TakeValue(Stack).text);
    }
    Fragment slot = Pop(Stack);
    if (ListIdx > 0) {
        continueList(Stack, slot, parts);
        return;
    }
    Table& table = targetTable(Stack, slot);
    appendRun(Stack, table, parts.text, parts.count, FlushKind::List);
    Push(Stack, slot);
}

void CreateMap(ExpressionStack& Stack, std::int32_t MapSize) {
    const std::int64_t pairCount = std::max<std::int64_t>(std::int64_t{MapSize} + 1, 0);
    const auto pairs = static_cast<std::size_t>(pairCount);
    takeItems(Stack, 2 * pairs);
    Fragment slot = Pop(Stack);
    Table& table = targetTable(Stack, slot);
    TextPool& pool = Stack.pool;
    Span entries;
    for (std::size_t i = 0; i < pairs; ++i) {
        const Span separator = i > 0 ? pool.text(kSeparator) : Span{};
        Fragment key = Stack.scratch[2 * i];
        Span value = Stack.scratch[2 * i + 1].text;
        const Span line = fieldLine(pool, table, key, value, Stack.laterWordKeys);
        entries = pool.join(entries, separator, line, keyPrefix(Stack, table, key), value);
    }
    appendRun(Stack, table, entries, pairs, FlushKind::Record);
    Push(Stack, slot);
}

} // namespace wendle
