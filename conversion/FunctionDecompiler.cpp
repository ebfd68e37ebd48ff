// One function's instructions back to statements: a single walk over the code
// with the expression stack, a stack of open blocks and the pending and/or
// jumps; no recursion, however deeply the input nests.
#include "conversion/FunctionDecompiler.h"

#include "conversion/ControlFlow.h"
#include "conversion/ExpressionStack.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace wendle {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

enum class BlockKind : std::uint8_t { Then, Else, While, Repeat };

struct Block {
    BlockKind kind;
    std::size_t end = 0;     // the instruction index where it closes
    std::size_t resume = 0;  // Then with an else part: where the else part starts;
                             // While: after the loop's backward jump
    std::size_t elseEnd = 0; // Then: where the else part ends
    bool hasElse = false;
    ElseShape elseShape = ElseShape::Plain;
    bool quiet = false; // Else: written as nothing ("elseif" or a bare "end")
    std::size_t localsBase = 0;
    bool returned = false;
};

struct LocalVariable {
    std::string name;
    std::size_t declaration = 0; // the kDo number of the statement that declared it
};

struct PendingLogical {
    const BinaryOperator* op;
    Fragment left;
    std::int64_t startSlot;
    std::size_t target;  // instruction index
    std::size_t entries; // stack entries when the jump was taken
};

// A `local`, `if`, `elseif`, `while` or `return` whose line the chunk does not
// record on its own has it on its first value: the keyword compiles to no code
// before that value, so it can stand on the value's line, where a reader
// expects it, instead of trailing the line before. `statementLine` is the
// mark the statement took for itself, if any.
std::string hoistValueLine(const std::string& statementLine, std::string& value) {
    if (!statementLine.empty()) {
        return statementLine;
    }
    // "not", "-" and "(" compile to nothing before their operand either.
    std::size_t at = 0;
    while (at < value.size() && value[at] != mark::kLine) {
        if (value[at] == ' ' || value[at] == '(' || value[at] == '-') {
            ++at;
        } else if (value.compare(at, 4, "not ") == 0) {
            at += 4;
        } else {
            return statementLine;
        }
    }
    if (at == value.size()) {
        return statementLine;
    }
    const std::size_t end = value.find(mark::kEnd, at) + 1;
    std::string line = value.substr(at, end - at);
    value.erase(at, end - at);
    return line;
}

bool isStore(Op op) {
    return op == Op::SetGlobal || op == Op::SetLocal || op == Op::SetTable || op == Op::SetTablePop;
}

// Whether a fragment may be indexed or called: only names, %names, calls and
// index chains start a Lua 3.2 chain.
bool isPrefix(const Fragment& fragment) {
    return fragment.kind == FragmentKind::GlobalName || fragment.kind == FragmentKind::Local ||
           fragment.kind == FragmentKind::Call || fragment.kind == FragmentKind::Index;
}

// A name taken from a constant slot turned out to hide a global the function
// reads: the function is decompiled again with generated names.
struct SlotNameClash {};

class FunctionDecompiler {
public:
    FunctionDecompiler(ChunkState& chunk, const ListedFunction& function, ChildFunction* self,
                       bool slotNames, bool method = false)
        : chunk_(chunk), fn_(function), code_(function.code), self_(self), flow_(function.code),
          useSlotNames_(slotNames), method_(method) {}

    std::string run();
    void witness();
    // Locals whose slot showed their name took none, yet no earlier name fits.
    std::size_t misfits() const { return misfits_; }
    // Slots skipped by the constants the code names, which no name explains.
    std::size_t gaps() const;
    bool method() const { return method_; }

private:
    [[noreturn]] void refuse(const std::string& why) const { refuseAt(pc_, why); }
    [[noreturn]] void refuseAt(std::size_t index, const std::string& why) const {
        if (index < code_.size()) {
            RefuseLine(code_[index].lineNumber, code_[index].line(), why);
        }
        if (!code_.empty()) {
            RefuseLine(code_.back().lineNumber, code_.back().line(), why);
        }
        RefuseLine(fn_.headerLine, fn_.header, why);
    }

    // Text helpers.
    Span own(std::string text);
    std::string textOf(Span span) const;
    void append(std::string& out, Span span) const;
    Span withOperandLine(Span span);
    std::string takeStatementLine();
    std::string takeEndLine();

    // The stack.
    std::size_t pendingSlots() const;
    void need(std::size_t entries);
    Fragment take();
    void closeBraceLine();
    std::vector<Fragment> takeSlots(std::size_t slots);
    void pushFragment(FragmentKind kind, Level level, Span text, std::uint8_t slots = 1);
    void checkPrefix(const Fragment& fragment);

    // Locals.
    std::string nextLocalName();
    std::string generatedName();
    void declareBottom(std::size_t slots);
    std::size_t capturedLater(std::string_view names, std::size_t from) const;
    void declareAll() { declareBottom(pendingSlots()); }
    std::string localName(std::int64_t index);

    // Statements and blocks.
    void emit(std::string_view text, bool statementEnds = true);
    void statementCheck();
    bool closeBlocks();
    void openRepeats();
    void resolveLogicals();
    void step();
    void evaluate(std::size_t from, std::size_t to);

    void pushConstant(const Instruction& ins);
    void pushFunction(const Instruction& ins, std::vector<std::string> upvalues);
    void call(std::int64_t results, std::int64_t arguments, bool tail);
    void assign();
    void pop(std::int64_t count);
    void doReturn(std::int64_t activeLocals);
    void openIf(const Instruction& ins);
    void openWhile(const Instruction& ins);
    void closeRepeat(const Instruction& ins);
    std::string stringLiteral(std::string_view quoted);
    std::shared_ptr<ParentNames> parentNames();
    std::string upvalueName(std::size_t index);
    std::shared_ptr<ParentNames> parentNames_;
    std::string globalName(const Instruction& ins);
    std::string header();

    ChunkState& chunk_;
    const ListedFunction& fn_;
    const std::vector<Instruction>& code_;
    ChildFunction* self_;
    ControlFlow flow_;

    ExpressionStack stack_;
    std::deque<std::string> owned_;
    std::vector<LocalVariable> locals_;
    std::vector<Block> blocks_;
    std::vector<PendingLogical> pendings_;
    std::map<std::size_t, std::vector<std::size_t>> repeats_; // start -> until indexes
    std::string out_;
    std::size_t pc_ = 0;
    bool expression_ = false; // evaluating a moved while condition
    bool done_ = false;
    bool elseifNext_ = false;
    bool functionReturned_ = false;
    std::int64_t statementLine_ = -1;
    std::int64_t operandLine_ = -1;
    std::size_t nextName_ = 0;
    std::size_t fixedLocals_ = 0;

    // Without a locals line the names of locals are not in the listing, yet each
    // took a constant slot when it was declared, and a string the function
    // names later may reuse that slot: the string at a local's slot is its name.
    std::vector<std::string_view> slotNames_; // plain string constants by slot
    std::int64_t nextSlot_ = 0;               // slots the compiler had handed out so far
    std::int64_t nameCursor_ = 0;             // the slot the next declared name takes
    std::vector<std::int64_t> startSlot_;     // per stack entry: nextSlot_ when it began
    // `since`: where the declaring statement began; `after`: where its values end.
    std::string nameAtSlot(std::int64_t slot, std::size_t since = 0, std::size_t after = 0);
    std::optional<std::string> reusedName(std::int64_t slot, std::size_t since, std::size_t after);
    bool usedLater(std::string_view name, std::size_t since, std::size_t after) const;
    void gatherSlotNames();
    std::vector<bool> slotTaken_;         // slots some instruction names, by slot
    std::vector<std::string> givenNames_; // names given to locals, by the slot they took
    bool slotNamesReady_ = false;
    std::size_t slotNamed_ = 0; // locals named from a slot so far
    std::set<std::int64_t> upvaluesSeen_;
    bool useSlotNames_ = true;
    void checkGlobal(const std::string& name);
    std::unordered_map<std::string, std::size_t> lastGlobal_; // name -> instruction index
    std::vector<std::size_t> startIndex_;                     // per stack entry: where it began
    bool method_ = false; // a method: `self` took a slot when the body first named it
    bool selfNamed_ = false;
    std::size_t misfits_ = 0;
    // The debug flag as the SETLINEs show it (see emit).
    std::size_t statementStart_ = 0; // where the statement being written began in out_
    bool sawLine_ = false;           // a SETLINE in this function so far
    bool childSinceLine_ = false;    // a nested function since the last one
    bool offRequested_ = false;      // a kDebugOff written since then
    std::uint64_t lastSetLine_ = 0;
    std::size_t declaredInStep_ = 0;        // stack entries the current step declared as locals
    bool declaredAny_ = false;              // this function declared a local
    bool declaring_ = false;                // emit() writes a local statement declared late
    bool keywordOnly_ = false;              // emit() writes a keyword that makes no SETLINE
    std::size_t repeatOpenedAt_ = SIZE_MAX; // where the last repeat loop began
    std::int64_t orphanLine_ = -1;     // a SETLINE no code followed, until the next statement tells
    std::set<std::int64_t> nameSlots_; // slots that names of locals and upvalues took
    std::string scratch_;
    std::vector<const Instruction*> stores_; // assign()'s, kept for its room
};

// What a nested function may not name a local of this one: built once, when
// the first closure over a local with a generated name is made, and shared
// with every such closure, which add the names they find.
std::shared_ptr<ParentNames> FunctionDecompiler::parentNames() {
    if (parentNames_ != nullptr) {
        return parentNames_;
    }
    parentNames_ = std::make_shared<ParentNames>();
    std::unordered_set<std::string>& taken = parentNames_->taken;
    for (const Instruction& ins : code_) {
        if (ins.constant == Constant::String) {
            std::string_view name = ins.value();
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                name = name.substr(1, name.size() - 2);
            }
            taken.emplace(name);
        }
    }
    for (const std::string_view name : fn_.localNames) {
        taken.emplace(name);
    }
    for (const LocalVariable& local : locals_) {
        taken.insert(local.name);
    }
    if (self_ != nullptr) {
        taken.insert(self_->upvalues.begin(), self_->upvalues.end());
    }
    return parentNames_;
}

// The name an upvalue refers to. The parent's local may have a generated name,
// yet the name is a string in this function's constants: a %name that took no
// slot of its own (the next slot is a string the code names later) reused the
// slot of a string already there. The latest such string that the parent does
// not mean otherwise is the name, for the parent's local too.
std::string FunctionDecompiler::upvalueName(std::size_t index) {
    const std::string& given = self_->upvalues[index];
    if (!given.starts_with(mark::kName) || self_->parent == nullptr) {
        return given;
    }
    std::size_t id = 0;
    std::from_chars(given.data() + 1, given.data() + given.size(), id);
    if (const auto found = chunk_.foundNames.find(id); found != chunk_.foundNames.end()) {
        return found->second;
    }
    const auto next = static_cast<std::size_t>(nextSlot_);
    if (next >= slotTaken_.size() || !slotTaken_[next]) {
        return given;
    }
    std::unordered_set<std::string>& taken = self_->parent->taken;
    auto usable = [&](std::string_view name) {
        if (name.empty() || name == "self" || name == "arg" || taken.contains(std::string(name))) {
            return false;
        }
        // A global of this function by the same name would read as the same thing.
        return std::ranges::none_of(code_, [name](const Instruction& ins) {
            return (ins.op == Op::GetGlobal || ins.op == Op::SetGlobal) &&
                   ins.value().size() == name.size() + 2 &&
                   ins.value().substr(1, name.size()) == name;
        });
    };
    auto choose = [&](std::string_view name) {
        std::string chosen(name);
        taken.insert(chosen);
        chunk_.foundNames.emplace(id, chosen);
        chunk_.foundOrder.emplace_back(id, self_->parent);
        return chosen;
    };
    for (std::size_t slot = std::min(next, slotNames_.size()); slot-- > 0;) {
        if (usable(slotNames_[slot])) {
            return choose(slotNames_[slot]);
        }
    }
    // Else the name took the next slot, and the string the code names there
    // later reused it.
    if (next < slotNames_.size() && usable(slotNames_[next])) {
        return choose(slotNames_[next]);
    }
    return given;
}

std::size_t FunctionDecompiler::gaps() const {
    std::size_t gaps = 0;
    for (std::size_t slot = 0; slot < slotTaken_.size(); ++slot) {
        if (!slotTaken_[slot] && !nameSlots_.contains(static_cast<std::int64_t>(slot))) {
            ++gaps;
        }
    }
    return gaps;
}

Span FunctionDecompiler::own(std::string text) {
    if (text.size() <= Piece::kInlineSize) {
        return stack_.pool.text(text);
    }
    owned_.push_back(std::move(text));
    return stack_.pool.text(owned_.back());
}

std::string FunctionDecompiler::textOf(Span span) const {
    std::string text;
    append(text, span);
    return text;
}

void FunctionDecompiler::append(std::string& out, Span span) const {
    stack_.pool.forEach(span, [&out](std::string_view piece) { out += piece; });
}

Span FunctionDecompiler::withOperandLine(Span span) {
    if (operandLine_ < 0) {
        return span;
    }
    const Span mark = own(MarkText(mark::kLine, static_cast<std::uint64_t>(operandLine_)));
    operandLine_ = -1;
    return stack_.pool.join(mark, span);
}

// The line of a closing "end": a SETLINE that no operand took after the
// block's last statement is its.
std::string FunctionDecompiler::takeEndLine() {
    if (statementLine_ < 0 && operandLine_ >= 0) {
        statementLine_ = operandLine_;
        operandLine_ = -1;
    }
    return takeStatementLine();
}

std::string FunctionDecompiler::takeStatementLine() {
    std::string mark;
    if (statementLine_ >= 0) {
        mark = MarkText(mark::kLine, static_cast<std::uint64_t>(statementLine_));
        statementLine_ = -1;
    }
    return mark;
}

std::size_t FunctionDecompiler::pendingSlots() const {
    std::size_t slots = 0;
    for (const Fragment& item : stack_.items) {
        slots += item.slots;
    }
    return slots;
}

void FunctionDecompiler::need(std::size_t entries) {
    if (stack_.items.size() < entries) {
        refuse("the stack goes below zero here, which no Lua 3.2 source does");
    }
}

// The line of a constructor's closing brace comes after its last flush, just
// before the constructor is used as a value.
void FunctionDecompiler::closeBraceLine() {
    if (operandLine_ < 0 || stack_.items.empty() ||
        stack_.items.back().kind != FragmentKind::OpenConstructor) {
        return;
    }
    Table& table = stack_.tables[stack_.items.back().table];
    table.body = stack_.pool.join(
        table.body, own(MarkText(mark::kLine, static_cast<std::uint64_t>(operandLine_))));
    operandLine_ = -1;
}

Fragment FunctionDecompiler::take() {
    need(1);
    closeBraceLine();
    return TakeValue(stack_);
}

// The entries that fill the top `slots` places, in the order they were pushed.
std::vector<Fragment> FunctionDecompiler::takeSlots(std::size_t slots) {
    std::vector<Fragment> taken;
    std::size_t count = 0;
    while (count < slots) {
        taken.push_back(take());
        count += taken.back().slots;
    }
    if (count != slots) {
        refuse("a value list that does not fit the places this instruction takes");
    }
    std::ranges::reverse(taken);
    return taken;
}

void FunctionDecompiler::pushFragment(FragmentKind kind, Level level, Span text,
                                      std::uint8_t slots) {
    Fragment fragment;
    fragment.kind = kind;
    fragment.level = level;
    fragment.text = text;
    fragment.slots = slots;
    Push(stack_, fragment);
}

void FunctionDecompiler::checkPrefix(const Fragment& fragment) {
    if (!isPrefix(fragment)) {
        refuse("only a name, a %name, a call or an index can be indexed or called in Lua 3.2");
    }
}

std::string FunctionDecompiler::generatedName() {
    return MarkText(mark::kName, chunk_.generatedNames++);
}

std::string FunctionDecompiler::nextLocalName() {
    if (fn_.hasLocals && nextName_ < fn_.localNames.size()) {
        const std::string_view name = fn_.localNames[nextName_++];
        if (IsPlainName(name)) {
            return std::string(name);
        }
    }
    return generatedName();
}

// The plain string constants by the slot they are in, gathered when the first
// local needs a name.
void FunctionDecompiler::gatherSlotNames() {
    slotNamesReady_ = true;
    if (fn_.hasLocals || !useSlotNames_) {
        return;
    }
    for (const Instruction& ins : code_) {
        if (ins.constant != Constant::None && ins.a >= 0 && ins.a <= 65535) {
            if (slotTaken_.size() <= static_cast<std::size_t>(ins.a)) {
                slotTaken_.resize(static_cast<std::size_t>(ins.a) + 1);
            }
            slotTaken_[static_cast<std::size_t>(ins.a)] = true;
        }
        if (ins.constant != Constant::String || ins.a < 0 || ins.a > 65535 ||
            !ins.value().starts_with('"') || ins.value().size() < 2) {
            continue;
        }
        const std::string_view name = ins.value().substr(1, ins.value().size() - 2);
        if (IsPlainName(name)) {
            if (slotNames_.size() <= static_cast<std::size_t>(ins.a)) {
                slotNames_.resize(static_cast<std::size_t>(ins.a) + 1);
            }
            slotNames_[static_cast<std::size_t>(ins.a)] = name;
        }
    }
}

std::string FunctionDecompiler::nameAtSlot(std::int64_t slot, std::size_t since,
                                           std::size_t after) {
    if (!slotNamesReady_) {
        gatherSlotNames();
    }
    slot = std::max(slot, nameCursor_);
    const auto at = static_cast<std::size_t>(slot);
    if (at < slotTaken_.size() && slotTaken_[at] &&
        (at >= slotNames_.size() || slotNames_[at].empty() ||
         usedLater(slotNames_[at], since, after))) {
        // The slot holds a constant that cannot be the local's name: the name
        // took no slot, so it was a string the table already held.
        if (std::optional<std::string> name = reusedName(slot, since, after)) {
            nameCursor_ = slot;
            ++slotNamed_;
            return std::move(*name);
        }
        ++misfits_;
    }
    nameCursor_ = slot + 1;
    nextSlot_ = std::max(nextSlot_, nameCursor_);
    nameSlots_.insert(slot);
    std::string generated;
    if (at < slotNames_.size() && !slotNames_[at].empty()) {
        std::string name(slotNames_[at]);
        ++slotNamed_;
        // A global of that name read since the local's statement began would
        // now read the local.
        const auto read = lastGlobal_.find(name);
        if (read != lastGlobal_.end() && read->second >= since) {
            throw SlotNameClash{};
        }
        return name;
    }
    generated = generatedName();
    if (givenNames_.size() <= at) {
        givenNames_.resize(at + 1);
    }
    givenNames_[at] = generated;
    return generated;
}

// A name the compiler would reuse for a local whose name took no slot: the
// string last given one of the slots below `slot`, which neither hides a global
// the function names from here on nor a local it still reads.
std::optional<std::string> FunctionDecompiler::reusedName(std::int64_t slot, std::size_t since,
                                                          std::size_t after) {
    std::set<std::string_view> seen;
    for (std::int64_t k = slot - 1; k >= 0; --k) {
        const auto at = static_cast<std::size_t>(k);
        std::string_view name;
        if (at < givenNames_.size() && !givenNames_[at].empty()) {
            name = givenNames_[at];
        } else if (at < slotNames_.size() && !slotNames_[at].empty()) {
            name = slotNames_[at];
        } else {
            continue;
        }
        if (!seen.insert(name).second || name == "self" || name == "arg" ||
            usedLater(name, since, after)) {
            continue;
        }
        return std::string(name);
    }
    return std::nullopt;
}

// Whether a local named `name`, declared now, would change what the function
// reads: a global of that name named since `since`, or a local of that name
// that is read again.
bool FunctionDecompiler::usedLater(std::string_view name, std::size_t since,
                                   std::size_t after) const {
    for (std::size_t i = std::min(since, pc_); i < code_.size(); ++i) {
        const Instruction& ins = code_[i];
        if ((ins.op == Op::GetGlobal || ins.op == Op::SetGlobal) &&
            ins.constant == Constant::String) {
            std::string_view global = ins.value();
            if (global.size() >= 2 && global.front() == '"' && global.back() == '"') {
                global = global.substr(1, global.size() - 2);
            }
            if (global == name) {
                return true;
            }
        }
    }
    // The new local lives until its block closes.
    const std::size_t scopeEnd =
        blocks_.empty() ? code_.size() : std::min(blocks_.back().end, code_.size());
    for (std::size_t index = 0; index < locals_.size(); ++index) {
        if (locals_[index].name != name) {
            continue;
        }
        for (std::size_t i = after; i < scopeEnd; ++i) {
            const Instruction& ins = code_[i];
            if ((ins.op == Op::PushLocal || ins.op == Op::SetLocal) &&
                static_cast<std::size_t>(ins.a) == index) {
                return true;
            }
        }
    }
    return false;
}

// A global read or set: remembered while values wait to become locals, and a
// clash when a local named from a slot hides it.
void FunctionDecompiler::checkGlobal(const std::string& name) {
    if (!useSlotNames_ || fn_.hasLocals) {
        return;
    }
    if (!stack_.items.empty()) {
        lastGlobal_[name] = pc_;
    }
    if (slotNamed_ > 0 && std::ranges::any_of(locals_, [&name](const LocalVariable& local) {
            return local.name == name;
        })) {
        throw SlotNameClash{};
    }
}

std::string FunctionDecompiler::localName(std::int64_t index) {
    if (index < 0) {
        refuse("a negative local index");
    }
    const auto slot = static_cast<std::size_t>(index);
    if (slot >= locals_.size()) {
        declareBottom(slot + 1 - locals_.size());
    }
    return locals_[slot].name;
}

// Values left on the stack by a statement are the locals it declared. Each
// value with the nils and zero-result calls that follow it is one `local`
// statement, so that a later POP can close a block around any of them.
// The slots up to the last pending item from `from` on whose text names one
// of `names` ("a, b") as a variable; 0 when none does. Such an item is a later
// value of the same local statement: a later statement would mean the new
// local by that name, which declares it before the name is pushed.
std::size_t FunctionDecompiler::capturedLater(std::string_view names, std::size_t from) const {
    std::vector<std::string_view> wanted;
    for (std::size_t at = 0; at <= names.size();) {
        const std::size_t comma = std::min(names.find(", ", at), names.size());
        const std::string_view name = names.substr(at, comma - at);
        if (IsPlainName(name)) {
            wanted.push_back(name);
        }
        at = comma + 2;
    }
    if (wanted.empty()) {
        return 0;
    }
    auto isNameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    // Names outside string literals, that are no field (.x, :x), upvalue (%x)
    // or constructor key (x=).
    auto namesOne = [&](const std::string& text) {
        for (std::size_t at = 0; at < text.size();) {
            const char c = text[at];
            if (c == '"') {
                for (++at; at < text.size() && text[at] != '"'; ++at) {
                    at += text[at] == '\\' ? 1 : 0;
                }
                ++at;
                continue;
            }
            if (!isNameChar(c)) {
                ++at;
                continue;
            }
            const std::size_t start = at;
            while (at < text.size() && isNameChar(text[at])) {
                ++at;
            }
            const char before = start == 0 ? ' ' : text[start - 1];
            const bool key = at < text.size() && text[at] == '=' &&
                             (at + 1 == text.size() || text[at + 1] != '=');
            if (before == '.' || before == ':' || before == '%' || key) {
                continue;
            }
            const std::string_view token(text.data() + start, at - start);
            if (std::ranges::find(wanted, token) != wanted.end()) {
                return true;
            }
        }
        return false;
    };
    std::size_t slots = 0;
    std::size_t through = 0;
    for (std::size_t i = from; i < stack_.items.size(); ++i) {
        slots += stack_.items[i].slots;
        if (namesOne(textOf(stack_.items[i].text))) {
            through = slots;
        }
    }
    return through;
}

void FunctionDecompiler::declareBottom(std::size_t slots) {
    std::size_t declared = 0;
    std::size_t used = 0;
    std::string carriedNames; // a statement that goes on with the next value
    std::string carriedValues;
    std::size_t carriedDeclaration = 0;
    std::vector<Fragment>& items = stack_.items;
    if (slots > pendingSlots()) {
        refuse("a local variable that no statement declared");
    }
    while (declared < slots) {
        // Nils fill up after a value but never after a call, whose result
        // count adjusts instead.
        std::size_t end = used + 1;
        while (end < items.size() &&
               ((items[end].fill && items[end - 1].kind != FragmentKind::Call) ||
                items[end].slots == 0)) {
            ++end;
        }
        std::string names = std::move(carriedNames);
        std::string values = std::move(carriedValues);
        const bool carried = !names.empty();
        std::size_t lastValue = used;
        bool anyValue = false;
        for (std::size_t i = used; i < end; ++i) {
            if (!items[i].fill) {
                lastValue = i;
                anyValue = true;
            }
        }
        // The new locals come into reach where the next statement begins.
        const std::size_t after = end < startIndex_.size() ? startIndex_[end] : pc_;
        const std::size_t declaration = carried ? carriedDeclaration : chunk_.doUsed.size();
        if (!carried) {
            chunk_.doUsed.push_back(0);
        }
        const std::size_t namesBefore = names.size();
        for (std::size_t i = used; i < end; ++i) {
            if (anyValue && i <= lastValue) {
                if (i > used || carried) {
                    values += ", ";
                }
                Fragment value = items[i];
                if (value.kind == FragmentKind::OpenConstructor) {
                    items.push_back(value);
                    value = TakeValue(stack_);
                }
                append(values, value.text);
            }
            for (std::uint8_t slot = 0; slot < items[i].slots; ++slot) {
                LocalVariable local{fn_.hasLocals
                                        ? nextLocalName()
                                        : nameAtSlot(startSlot_[used], startIndex_[used], after),
                                    declaration};
                if (!names.empty()) {
                    names += ", ";
                }
                names += local.name;
                locals_.push_back(std::move(local));
                ++declared;
            }
        }
        // A later value of the same statement that names one of these locals
        // means another variable of that name: written as a statement of its
        // own, the new local would capture it. The values then stay together.
        const std::size_t captured =
            anyValue && lastValue + 1 == end && end < items.size() && !items[end].fill
                ? capturedLater(names.substr(namesBefore), end)
                : 0;
        if (captured > 0) {
            slots = std::max(slots, declared + captured);
            carriedNames = std::move(names);
            carriedValues = std::move(values);
            carriedDeclaration = declaration;
            used = end;
            continue;
        }
        std::string text = MarkText(mark::kDo, declaration);
        if (orphanLine_ >= 0 && anyValue) {
            // The line before the values' was the "local"'s own.
            values.insert(0, takeStatementLine());
            text += MarkText(mark::kLine, static_cast<std::uint64_t>(orphanLine_));
            orphanLine_ = -1;
        } else {
            text += hoistValueLine(takeStatementLine(), values);
        }
        // Nils that are not written still bring the line they were read on.
        for (std::size_t i = anyValue ? lastValue + 1 : used; i < end; ++i) {
            const std::string nil = textOf(items[i].text);
            if (nil.starts_with(mark::kLine)) {
                text += nil.substr(0, nil.find(mark::kEnd) + 1);
            }
        }
        text += "local ";
        text += names;
        if (anyValue) {
            text += "=";
            text += values;
        }
        statementCheck();
        out_ += text;
        // Locals are written when something needs them, later than their values
        // were read: what the flags of the debug flag say now is not theirs.
        declaring_ = true;
        emit("", true);
        declaring_ = false;
        used = end;
    }
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(used));
    declaredInStep_ += used;
    declaredAny_ = declaredAny_ || used > 0;
    startSlot_.erase(startSlot_.begin(), startSlot_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                  used, startSlot_.size())));
    startIndex_.erase(startIndex_.begin(),
                      startIndex_.begin() +
                          static_cast<std::ptrdiff_t>(std::min(used, startIndex_.size())));
}

void FunctionDecompiler::statementCheck() {
    const bool returned = blocks_.empty() ? functionReturned_ : blocks_.back().returned;
    if (returned) {
        refuse("a statement after return, which Lua 3.2 does not allow");
    }
}

// Writes one statement (or a block's first line) and its line end; in the main
// function a statement outside every block is followed by an empty line.
void FunctionDecompiler::emit(std::string_view text, bool statementEnds) {
    if (orphanLine_ >= 0) {
        std::string end = MarkText(mark::kLine, static_cast<std::uint64_t>(orphanLine_));
        end += "do end";
        end += kLineEnd;
        orphanLine_ = -1;
        out_.insert(statementStart_, end);
        statementStart_ += end.size();
        if (text.empty() && out_.size() == statementStart_) {
            return; // only the do block was due
        }
    }
    // A statement that made no SETLINE was read with the debug flag off, or on
    // the line of the function's last SETLINE: the layout checks which, where
    // this function has made none yet or a nested function came in between.
    // ("repeat" and "else" make no SETLINE in any case.) Only then, or for the
    // main function's first statement, is the statement searched for a line.
    const bool keyword = std::exchange(keywordOnly_, false);
    const bool first = self_ == nullptr && chunk_.debugAtStart < 0;
    const bool offMatters = !declaring_ && (!sawLine_ || childSinceLine_) && !offRequested_;
    if (first || offMatters) {
        const bool lined = text.find(mark::kLine) != std::string_view::npos ||
                           out_.find(mark::kLine, statementStart_) != std::string::npos;
        if (first && (lined || !keyword)) {
            chunk_.debugAtStart = lined ? 1 : 0;
            offRequested_ = !lined;
        } else if (!first && !lined && !keyword) {
            out_.insert(statementStart_, MarkText(mark::kDebugOff, lastSetLine_));
            offRequested_ = true;
        }
    }
    out_ += text;
    out_ += kLineEnd;
    if (statementEnds && self_ == nullptr && blocks_.empty()) {
        out_ += kLineEnd;
    }
    statementStart_ = out_.size();
}

// A string constant as the lister printed it, written back as a literal. The
// lister's escaping is already what we write, so the common case is the
// listing's own text.
std::string FunctionDecompiler::stringLiteral(std::string_view quoted) {
    if (IsCanonicalLiteral(quoted)) {
        return std::string(quoted);
    }
    std::string bytes;
    if (!Unescape(quoted, bytes)) {
        refuse("a string constant that is not one quoted string");
    }
    std::string literal;
    AppendQuoted(literal, bytes);
    return literal;
}

// A global's name from the annotation of GETGLOBAL or SETGLOBAL: "name" or a
// bare name. Every plain name goes into the set generated names avoid.
std::string FunctionDecompiler::globalName(const Instruction& ins) {
    if (ins.constant != Constant::String) {
        refuse("a global whose name is not a string");
    }
    if (!ins.value().starts_with('"')) {
        return std::string(ins.value());
    }
    const std::string_view inner = ins.value().substr(1, ins.value().size() - 2);
    if (ins.value().size() >= 2 && ins.value().back() == '"' &&
        inner.find('"') == std::string_view::npos && inner.find('\\') == std::string_view::npos) {
        return std::string(ins.value().substr(1, ins.value().size() - 2));
    }
    std::string bytes;
    if (!Unescape(ins.value(), bytes)) {
        refuse("a global name that is not one quoted string");
    }
    return bytes;
}

void FunctionDecompiler::pushConstant(const Instruction& ins) {
    switch (ins.constant) {
    case Constant::Number: {
        Fragment number = ConstantFragment(stack_, ins.value());
        number.text = withOperandLine(number.text);
        Push(stack_, number);
        return;
    }
    case Constant::String: {
        Fragment string = StringFragment(stack_, ins.value());
        if (!IsCanonicalLiteral(ins.value())) {
            string.text = own(stringLiteral(ins.value()));
        }
        string.text = withOperandLine(string.text);
        Push(stack_, string);
        return;
    }
    case Constant::Function:
        pushFunction(ins, {});
        return;
    default:
        refuse("a constant that Lua 3.2 source cannot write");
    }
}

void FunctionDecompiler::pushFunction(const Instruction& ins, std::vector<std::string> upvalues) {
    if (ins.constant != Constant::Function) {
        refuse("a closure whose constant is not a function");
    }
    if (chunk_.childByAddress.contains(ins.value())) {
        refuse("the function at " + std::string(ins.value()) +
               " is used twice, which no Lua 3.2 source does");
    }
    const std::size_t id = chunk_.children.size();
    childSinceLine_ = true;
    offRequested_ = false;
    ChildFunction& child = chunk_.children.emplace_back();
    child.parentFunction = chunk_.nameStarts.size() - 1;
    child.mainPosition = self_ == nullptr ? pc_ : self_->mainPosition;
    child.address = ins.value();
    child.lineNumber = ins.lineNumber;
    child.line = ins.line();
    child.upvalues = std::move(upvalues);
    chunk_.childByAddress.emplace(ins.value(), id);
    Fragment function;
    function.kind = FragmentKind::Function;
    function.table = static_cast<std::uint32_t>(id);
    function.text = withOperandLine(own(MarkText(mark::kFunction, id)));
    Push(stack_, function);
}

void FunctionDecompiler::call(std::int64_t results, std::int64_t arguments, bool tail) {
    if (arguments < 0 || results < 0 || results > 255) {
        refuse("a call with counts no Lua 3.2 source gives");
    }
    std::vector<Fragment> parts = takeSlots(static_cast<std::size_t>(arguments) + 1);
    const Fragment& function = parts.front();
    if (function.kind == FragmentKind::Method ? function.slots != 2 : function.slots != 1) {
        refuse("a call whose function is not one value");
    }
    if (function.kind != FragmentKind::Method) {
        checkPrefix(function);
    }
    TextPool& pool = stack_.pool;
    Span text = pool.join(function.text, pool.text("("));
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].slots != 1) {
            refuse("a call argument that is not one value");
        }
        if (i > 1) {
            text = pool.join(text, pool.text(", "));
        }
        text = pool.join(text, parts[i].text);
    }
    if (operandLine_ >= 0) { // the line of the closing parenthesis
        text =
            pool.join(text, own(MarkText(mark::kLine, static_cast<std::uint64_t>(operandLine_))));
        operandLine_ = -1;
    }
    text = pool.join(text, pool.text(")"));
    if (tail) {
        pushFragment(FragmentKind::Call, Level::Atom, text, 1);
        return;
    }
    if (results > 0) {
        pushFragment(FragmentKind::Call, Level::Atom, text, static_cast<std::uint8_t>(results));
        return;
    }
    // No result: a statement, or the last of more values than targets
    // (`a = f(), g()`), which a store or the POP of the surplus follows.
    std::size_t next = pc_ + 1;
    while (next < code_.size() && code_[next].op == Op::SetLine) {
        ++next;
    }
    if (!stack_.items.empty() && next < code_.size() &&
        (code_[next].op == Op::Pop || isStore(code_[next].op))) {
        pushFragment(FragmentKind::Call, Level::Atom, text, 0);
        return;
    }
    if (expression_) {
        refuse("a call statement inside a condition");
    }
    declareAll();
    statementCheck();
    std::string statement = takeStatementLine();
    append(statement, text);
    emit(statement);
}

// A run of stores is one assignment: the values, then the targets from the
// last to the first, and a POP for the tables and keys SETTABLE leaves.
void FunctionDecompiler::assign() {
    std::size_t end = pc_;
    std::vector<const Instruction*>& stores = stores_;
    stores.clear();
    while (end < code_.size() && isStore(code_[end].op)) {
        stores.push_back(&code_[end++]);
    }
    std::size_t indexed = 0;
    std::size_t leftBehind = 0;
    for (std::size_t i = 0; i < stores.size(); ++i) {
        if (stores[i]->op == Op::SetTablePop) {
            if (i + 1 != stores.size()) {
                refuse("SETTABLEPOP before the last store of an assignment");
            }
            ++indexed;
        } else if (stores[i]->op == Op::SetTable) {
            ++indexed;
            leftBehind += 2;
        }
    }
    if (leftBehind > 0) {
        if (end >= code_.size() || code_[end].op != Op::Pop ||
            code_[end].a != static_cast<std::int64_t>(leftBehind)) {
            refuseAt(end, "an assignment that leaves its tables and keys on the stack");
        }
        ++end;
    }
    if (expression_) {
        refuse("an assignment inside a condition");
    }
    std::vector<Fragment> values = takeSlots(stores.size());
    std::vector<std::pair<Fragment, Fragment>> pairs(indexed);
    for (std::size_t i = indexed; i-- > 0;) {
        pairs[i].second = take();
        pairs[i].first = take();
        if (pairs[i].first.slots != 1 || pairs[i].second.slots != 1) {
            refuse("an indexed target that is not a table and a key");
        }
    }
    declareAll();
    statementCheck();

    std::string targets;
    std::size_t pair = 0;
    bool unwritable = false; // a global whose name is no Lua name
    std::string globalText;
    for (std::size_t i = stores.size(); i-- > 0;) {
        const Instruction& store = *stores[i];
        if (!targets.empty()) {
            targets += ", ";
        }
        switch (store.op) {
        case Op::SetGlobal: {
            const std::string name = globalName(store);
            checkGlobal(name);
            if (IsPlainName(name)) {
                targets += name;
            } else {
                unwritable = true;
                globalText.clear();
                AppendQuoted(globalText, name);
            }
            break;
        }
        case Op::SetLocal:
            if (store.a < 0 || static_cast<std::size_t>(store.a) >= locals_.size()) {
                refuseAt(static_cast<std::size_t>(&store - code_.data()),
                         "a store to a local variable that does not exist");
            }
            targets += locals_[static_cast<std::size_t>(store.a)].name;
            break;
        default: {
            const auto& [table, key] = pairs[pair++];
            checkPrefix(table);
            append(targets, table.text);
            const std::string_view single = stack_.pool.single(key.text);
            if (key.kind == FragmentKind::StringConstant && single.size() > 2 &&
                IsPlainName(single.substr(1, single.size() - 2))) {
                targets += '.';
                targets += single.substr(1, single.size() - 2);
            } else {
                targets += '[';
                append(targets, key.text);
                targets += ']';
            }
        }
        }
    }
    std::size_t written = values.size();
    while (written > 1 && values[written - 1].fill) {
        --written;
    }
    // The values go straight into the output: a constructor's text may be
    // most of the listing.
    auto appendValues = [&](std::string& out) {
        for (std::size_t i = 0; i < written; ++i) {
            if (i > 0) {
                out += ", ";
            }
            append(out, values[i].text);
        }
    };

    const std::int64_t statementLine = statementLine_;
    std::string statement = takeStatementLine();
    const Fragment& value = values.front();
    const bool oneFunction = stores.size() == 1 && values.size() == 1 &&
                             value.kind == FragmentKind::Function && self_ == nullptr &&
                             textOf(value.text) == MarkText(mark::kFunction, value.table);
    if (unwritable) {
        if (stores.size() != 1) {
            refuse("a multiple assignment to a global whose name is no Lua name");
        }
        // The name is data: setglobal keeps the meaning without reading it as code.
        statement += "setglobal(" + globalText + ", ";
        appendValues(statement);
        statement += ")";
    } else if (oneFunction && stores.front()->op == Op::SetGlobal) {
        ChildFunction& child = chunk_.children[value.table];
        child.statement = true;
        child.statementLine = statementLine;
        child.methodName.clear();
        child.statementName = targets;
        appendValues(statement);
    } else if (oneFunction && stores.front()->op == Op::SetTablePop &&
               (pairs.front().first.kind == FragmentKind::GlobalName ||
                pairs.front().first.kind == FragmentKind::Local) &&
               targets.find(mark::kLine) == std::string::npos &&
               targets.find('[') == std::string::npos) {
        ChildFunction& child = chunk_.children[value.table];
        child.statement = true;
        child.statementLine = statementLine;
        const std::size_t dot = targets.rfind('.');
        child.statementName = targets.substr(0, dot);
        child.methodName = targets.substr(dot + 1);
        appendValues(statement);
    } else {
        if (orphanLine_ >= 0 && indexed == 0) {
            // The line before the value's was the names' own.
            values.front().text = stack_.pool.join(own(statement), values.front().text);
            statement = MarkText(mark::kLine, static_cast<std::uint64_t>(orphanLine_));
            orphanLine_ = -1;
        }
        // Names as targets compile to no code before the values: the line the
        // first value records is the statement's.
        const std::string_view first = stack_.pool.front(values.front().text);
        if (indexed == 0 && statement.empty() && first.starts_with(mark::kLine) &&
            first.find(mark::kEnd) + 1 == first.size() &&
            values.front().text.first != values.front().text.last) {
            statement = first;
            values.front().text = stack_.pool.rest(values.front().text);
        }
        out_ += statement;
        out_ += targets;
        out_ += '=';
        appendValues(out_);
        emit("");
        pc_ = end;
        return;
    }
    emit(statement);
    pc_ = end;
}

// POP n: surplus values of a list (`a, b = 1, 2, 3`), or the end of a block's
// locals. The end of a do block leaves nothing else behind, so a POP of locals
// that is not the end of the block it stands in closes a do block.
void FunctionDecompiler::pop(std::int64_t count) {
    if (count < 0 || count > 255) {
        refuse("a POP count no Lua 3.2 source gives");
    }
    const auto n = static_cast<std::size_t>(count);
    if (pendingSlots() > n) {
        std::vector<Fragment> surplus = takeSlots(n);
        Fragment kept = take();
        TextPool& pool = stack_.pool;
        for (const Fragment& value : surplus) {
            kept.text = pool.join(kept.text, pool.text(", "), value.text);
        }
        kept.kind = FragmentKind::List;
        kept.level = Level::Atom;
        Push(stack_, kept);
        return;
    }
    if (expression_) {
        refuse("a POP inside a condition");
    }
    declareAll();
    if (n == 0) {
        return;
    }
    if (n > locals_.size() - fixedLocals_ || n > locals_.size()) {
        refuse("the stack goes below zero here, which no Lua 3.2 source does");
    }
    const std::size_t remaining = locals_.size() - n;
    bool blockEnd = false;
    if (!blocks_.empty() && blocks_.back().localsBase == remaining) {
        const Block& block = blocks_.back();
        if (block.kind == BlockKind::Repeat) {
            blockEnd = flow_.singleExpression(pc_ + 1, block.end);
        } else {
            std::size_t next = pc_ + 1;
            // The SETLINE of the block's "end" may come between; the one at the
            // block's end belongs to what follows.
            while (next < code_.size() && next != block.end && code_[next].op == Op::SetLine) {
                ++next;
            }
            blockEnd = next == block.end;
        }
    }
    if (!blockEnd) {
        if (!blocks_.empty() && remaining < blocks_.back().localsBase) {
            refuse("a POP of locals that belong to an enclosing block");
        }
        const std::size_t declaration = locals_[remaining].declaration;
        if (remaining > 0 && locals_[remaining - 1].declaration == declaration) {
            refuse("a block that ends inside one local statement");
        }
        chunk_.doUsed[declaration] = 1;
        // A return before this POP ended the do block, not what encloses it.
        (blocks_.empty() ? functionReturned_ : blocks_.back().returned) = false;
        std::string end(1, mark::kBlockOut);
        end += takeEndLine();
        // The line of a do block's "end" comes after its POP; when another line
        // follows at once, the first is the end's.
        if (pc_ + 2 < code_.size() && code_[pc_ + 1].op == Op::SetLine &&
            code_[pc_ + 2].op == Op::SetLine) {
            end += MarkText(mark::kLine, static_cast<std::uint64_t>(code_[pc_ + 1].a));
            chunk_.hasLines = true;
            pc_ += 2;
        }
        end += "end";
        emit(end);
    }
    locals_.resize(remaining);
}

void FunctionDecompiler::doReturn(std::int64_t activeLocals) {
    if (expression_) {
        refuse("a return inside a condition");
    }
    if (activeLocals < 0 || static_cast<std::size_t>(activeLocals) < locals_.size()) {
        refuse("a return below the active local variables");
    }
    const std::size_t above = locals_.size() + pendingSlots();
    if (static_cast<std::size_t>(activeLocals) > above) {
        refuse("the stack goes below zero here, which no Lua 3.2 source does");
    }
    std::vector<Fragment> values = takeSlots(above - static_cast<std::size_t>(activeLocals));
    declareAll();
    statementCheck();
    std::string list;
    for (std::size_t i = 0; i < values.size(); ++i) {
        list += i == 0 ? " " : ", ";
        append(list, values[i].text);
    }
    std::string first = list.empty() ? std::string() : list.substr(1);
    std::string statement = hoistValueLine(takeStatementLine(), first);
    statement += "return";
    if (!list.empty()) {
        statement += ' ';
        statement += first;
    }
    // A return must end its block. Code after it that no block end, POP or
    // ENDCODE explains followed a do block without locals, which leaves no
    // other trace: the return is written in one.
    std::size_t next = pc_ + 1;
    while (next < code_.size() && code_[next].op == Op::SetLine) {
        ++next;
    }
    const bool last = next >= code_.size() || code_[next].op == Op::EndCode ||
                      code_[next].op == Op::Pop ||
                      (!blocks_.empty() &&
                       (next == blocks_.back().end || blocks_.back().kind == BlockKind::Repeat));
    if (!last) {
        emit("do " + statement + " end");
        return;
    }
    emit(statement);
    if (blocks_.empty()) {
        functionReturned_ = true;
    } else {
        blocks_.back().returned = true;
    }
}

void FunctionDecompiler::openIf(const Instruction& ins) {
    (void)ins;
    if (expression_) {
        refuse("an if inside a condition");
    }
    const Fragment condition = take();
    declareAll();
    statementCheck();
    const std::size_t elseStart = flow_.target(pc_);
    if (elseStart <= pc_) {
        refuse("an IFFJMP that does not jump forward");
    }
    Block block{BlockKind::Then};
    block.localsBase = locals_.size();
    block.end = elseStart;
    block.resume = elseStart;
    const std::size_t last = elseStart - 1;
    if (last > pc_ && code_[last].op == Op::Jmp && code_[last].target > code_[last].offset) {
        const std::size_t elseEnd = flow_.target(last);
        if (blocks_.empty() || elseEnd <= blocks_.back().end) {
            block.hasElse = true;
            block.end = last;
            block.elseEnd = elseEnd;
            block.elseShape = flow_.elseShape(elseStart, elseEnd);
        }
    }
    std::string test = textOf(condition.text);
    std::string line = hoistValueLine(takeStatementLine(), test);
    line += elseifNext_ ? "elseif " : "if ";
    elseifNext_ = false;
    line += test;
    line += " then";
    emit(line, false);
    out_ += mark::kBlockIn;
    blocks_.push_back(block);
}

void FunctionDecompiler::openWhile(const Instruction& ins) {
    (void)ins;
    if (expression_) {
        refuse("a loop inside a condition");
    }
    const std::optional<std::size_t> test = flow_.whileTest(pc_);
    if (!test) {
        refuse("a jump pattern that no Lua 3.2 source produces");
    }
    declareAll();
    statementCheck();
    std::string line = takeStatementLine();
    const std::size_t at = pc_;
    evaluate(flow_.target(at), *test);
    pc_ = at;
    const Fragment condition = take();
    std::string text = textOf(condition.text);
    line = hoistValueLine(line, text);
    line += "while ";
    line += text;
    line += " do";
    emit(line, false);
    out_ += mark::kBlockIn;
    Block block{BlockKind::While};
    block.end = flow_.target(at);
    block.resume = *test + 1;
    block.localsBase = locals_.size();
    blocks_.push_back(block);
}

void FunctionDecompiler::closeRepeat(const Instruction& ins) {
    (void)ins;
    if (expression_ || blocks_.empty() || blocks_.back().kind != BlockKind::Repeat ||
        blocks_.back().end != pc_) {
        refuse("a jump pattern that no Lua 3.2 source produces");
    }
    const Fragment condition = take();
    if (!stack_.items.empty() || locals_.size() != blocks_.back().localsBase) {
        refuse("a repeat loop whose locals outlive its body");
    }
    blocks_.pop_back();
    std::string line(1, mark::kBlockOut);
    line += takeStatementLine();
    line += "until ";
    append(line, condition.text);
    emit(line);
}

// The blocks that end at pc_; true when pc_ moved (to an else part or past a
// loop's test).
bool FunctionDecompiler::closeBlocks() {
    while (!blocks_.empty() && blocks_.back().kind != BlockKind::Repeat &&
           blocks_.back().end == pc_) {
        if (!stack_.items.empty() || !pendings_.empty()) {
            refuse("a block that ends in the middle of an expression");
        }
        Block block = blocks_.back();
        blocks_.pop_back();
        if (locals_.size() != block.localsBase) {
            refuse("a block whose locals outlive it");
        }
        if (block.kind == BlockKind::Then && block.hasElse) {
            Block other{BlockKind::Else};
            other.end = block.elseEnd;
            other.localsBase = locals_.size();
            switch (block.elseShape) {
            case ElseShape::Plain:
                out_ += mark::kBlockOut;
                keywordOnly_ = true;
                emit("else", false);
                out_ += mark::kBlockIn;
                break;
            case ElseShape::Elseif:
                out_ += mark::kBlockOut;
                elseifNext_ = true;
                other.quiet = true;
                break;
            case ElseShape::Lines:
                break;
            }
            if (block.elseShape == ElseShape::Lines) {
                other.quiet = false;
            }
            blocks_.push_back(other);
            pc_ = block.resume;
            return true;
        }
        if (block.kind == BlockKind::Else && block.quiet) {
            if (self_ == nullptr && blocks_.empty()) {
                out_ += kLineEnd; // the elseif's own "end" closed the statement
            }
            continue;
        }
        std::string end(1, mark::kBlockOut);
        end += takeEndLine();
        end += "end";
        emit(end);
        if (block.kind == BlockKind::While) {
            pc_ = block.resume;
            return true;
        }
    }
    return false;
}

void FunctionDecompiler::openRepeats() {
    if (expression_) {
        return;
    }
    const auto found = repeats_.find(pc_);
    if (found == repeats_.end()) {
        return;
    }
    const std::vector<std::size_t> ends = std::move(found->second);
    repeats_.erase(found);
    declareAll();
    if (statementLine_ >= 0) {
        // A line no code followed, before the loop's first instruction: as in
        // step(), the "end" of a do block that declares no local.
        statementCheck();
        std::string text = takeStatementLine();
        text += "do end";
        emit(text);
    }
    for (const std::size_t end : ends) {
        statementCheck();
        std::string line = takeStatementLine();
        line += "repeat";
        repeatOpenedAt_ = pc_;
        keywordOnly_ = true;
        emit(line, false);
        out_ += mark::kBlockIn;
        Block block{BlockKind::Repeat};
        block.end = end;
        block.localsBase = locals_.size();
        blocks_.push_back(block);
    }
}

void FunctionDecompiler::resolveLogicals() {
    while (!pendings_.empty() && pendings_.back().target <= pc_) {
        PendingLogical pending = pendings_.back();
        if (pending.target != pc_ || stack_.items.size() != pending.entries + 1) {
            refuse("an and/or jump pattern that no Lua 3.2 source produces");
        }
        pendings_.pop_back();
        stack_.items.insert(stack_.items.end() - 1, pending.left);
        CreateBOP(stack_, *pending.op);
        startSlot_.resize(stack_.items.size());
        startSlot_.back() = pending.startSlot;
        startIndex_.resize(stack_.items.size());
    }
}

// Runs the moved test of a while loop, [from, to), leaving its value on the stack.
void FunctionDecompiler::evaluate(std::size_t from, std::size_t to) {
    const std::size_t entries = stack_.items.size();
    expression_ = true;
    for (pc_ = from; pc_ < to;) {
        resolveLogicals();
        step();
    }
    resolveLogicals();
    expression_ = false;
    if (stack_.items.size() != entries + 1 || !pendings_.empty()) {
        refuse("a loop test that is not one value");
    }
}

void FunctionDecompiler::step() {
    const std::size_t at = pc_;
    const Instruction& ins = code_[pc_];
    const std::size_t entriesBefore = stack_.items.size();
    const std::int64_t slotBefore = nextSlot_;
    declaredInStep_ = 0;
    if (ins.constant != Constant::None && ins.a >= nextSlot_) {
        nextSlot_ = std::int64_t{ins.a} + 1;
    }
    TextPool& pool = stack_.pool;
    switch (ins.op) {
    case Op::Stack:
    case Op::Args:
    case Op::VarArgs:
    case Op::LongArg:
    case Op::CheckStack:
        break;
    case Op::SetLine:
        chunk_.hasLines = true;
        sawLine_ = true;
        childSinceLine_ = false;
        offRequested_ = false;
        lastSetLine_ = static_cast<std::uint64_t>(std::max<std::int64_t>(ins.a, 0));
        if (!expression_ && stack_.items.empty() && pendings_.empty() && statementLine_ >= 0 &&
            (blocks_.empty() || blocks_.back().kind != BlockKind::Repeat ||
             repeatOpenedAt_ == pc_)) {
            // Two lines and no code between. The first is the line of a local
            // statement's "local" or of the names an assignment sets, whose
            // value starts on the second; or else the "end" of a do block
            // that declares no local (in a repeat loop, "until" before a
            // condition on the next line). The next statement tells.
            if (orphanLine_ >= 0) {
                emit("");
            }
            orphanLine_ = statementLine_;
            statementLine_ = -1;
        }
        if (!expression_ && stack_.items.empty() && pendings_.empty() && statementLine_ < 0) {
            statementLine_ = ins.a;
        } else {
            operandLine_ = ins.a;
            // A constructor that is a record field's value and has all its
            // entries, before the next key: the line is its "}"'s, since a key
            // after the first records none. (Elsewhere the next value may as
            // well carry it, and does: both compile alike.)
            const std::vector<Fragment>& items = stack_.items;
            const std::size_t size = items.size();
            if (size >= 2 && items[size - 1].kind == FragmentKind::OpenConstructor &&
                items[size - 2].kind == FragmentKind::StringConstant && pc_ + 1 < code_.size() &&
                code_[pc_ + 1].op == Op::PushConstant &&
                code_[pc_ + 1].constant == Constant::String) {
                const Table& table = stack_.tables[items[size - 1].table];
                if (table.lastFlush != FlushKind::None && table.filled == table.size) {
                    closeBraceLine();
                }
            }
        }
        break;
    case Op::EndCode:
        if (expression_) {
            refuse("ENDCODE inside a condition");
        }
        declareAll();
        if (!blocks_.empty() || !pendings_.empty()) {
            refuse("the function ends inside a block");
        }
        if (orphanLine_ >= 0) {
            emit("");
        }
        done_ = true;
        break;
    case Op::RetCode:
        doReturn(ins.a);
        break;
    case Op::TailCall:
        call(0, ins.b, true);
        doReturn(ins.a);
        break;
    case Op::Call:
        call(ins.a, ins.b, false);
        break;
    case Op::PushNil:
        if (ins.a < 0 || ins.a > 255) {
            refuse("the count " + std::to_string(ins.a) + " of PUSHNIL is not a Lua 3.2 count");
        }
        for (std::int64_t i = 0; i <= ins.a; ++i) {
            Fragment nil = NilFragment(stack_);
            nil.fill = ins.a > 0;
            nil.text = withOperandLine(nil.text);
            Push(stack_, nil);
        }
        break;
    case Op::Pop:
        pop(ins.a);
        break;
    case Op::PushNumber:
    case Op::PushNumberNeg: {
        if (ins.a < 0) {
            refuse("a negative operand");
        }
        // "-" and the digits: a negative number groups like a minus does.
        char digits[16];
        char* end = digits;
        if (ins.op == Op::PushNumberNeg) {
            *end++ = '-';
        }
        end = std::to_chars(end, digits + sizeof digits, ins.a).ptr;
        Fragment number;
        number.kind = FragmentKind::NumberConstant;
        number.level = ins.op == Op::PushNumber ? Level::Atom : Level::Unary;
        const std::string_view text(digits, static_cast<std::size_t>(end - digits));
        number.text = withOperandLine(text.size() <= Piece::kInlineSize ? pool.text(text)
                                                                        : own(std::string(text)));
        Push(stack_, number);
        break;
    }
    case Op::PushConstant:
        pushConstant(ins);
        break;
    case Op::PushUpvalue: {
        const std::vector<std::string>* upvalues = self_ ? &self_->upvalues : nullptr;
        if (upvalues == nullptr || ins.a < 0 ||
            static_cast<std::size_t>(ins.a) >= upvalues->size()) {
            refuse("an upvalue its closure does not have");
        }
        if (!slotNamesReady_) {
            gatherSlotNames();
        }
        const std::string name = upvalueName(static_cast<std::size_t>(ins.a));
        if (upvaluesSeen_.insert(ins.a).second &&
            std::ranges::find(slotNames_, std::string_view(name)) == slotNames_.end()) {
            nameSlots_.insert(nextSlot_++); // the upvalue's name took a slot of its own
        }
        pushFragment(FragmentKind::Index, Level::Atom, withOperandLine(own("%" + name)));
        break;
    }
    case Op::PushLocal:
        if (method_ && ins.a == 0 && !selfNamed_ && !flow_.feedsClosure(pc_)) {
            selfNamed_ = true;
            nameSlots_.insert(nextSlot_++);
        }
        pushFragment(FragmentKind::Local, Level::Atom, withOperandLine(own(localName(ins.a))));
        break;
    case Op::GetGlobal: {
        const std::string name = globalName(ins);
        checkGlobal(name);
        if (IsPlainName(name)) {
            pushFragment(FragmentKind::GlobalName, Level::Atom, withOperandLine(own(name)));
        } else {
            std::string text = "getglobal(";
            AppendQuoted(text, name);
            text += ")";
            pushFragment(FragmentKind::Call, Level::Atom, withOperandLine(own(std::move(text))));
        }
        break;
    }
    case Op::GetTable: {
        const Fragment key = take();
        const Fragment table = take();
        checkPrefix(table);
        pushFragment(FragmentKind::Index, Level::Atom,
                     pool.join(table.text, pool.text("["), key.text, pool.text("]")));
        break;
    }
    case Op::GetDotted:
    case Op::PushSelf: {
        const Fragment table = take();
        checkPrefix(table);
        if (ins.constant != Constant::String) {
            refuse("a field name that is not a string");
        }
        std::string name;
        if (!Unescape(ins.value(), name)) {
            refuse("a field name that is not one quoted string");
        }
        if (ins.op == Op::PushSelf) {
            if (!IsPlainName(name)) {
                refuse("a method name that Lua 3.2 source cannot write");
            }
            pushFragment(FragmentKind::Method, Level::Atom, pool.join(table.text, own(":" + name)),
                         2);
        } else if (IsPlainName(name)) {
            pushFragment(FragmentKind::Index, Level::Atom, pool.join(table.text, own("." + name)));
        } else {
            std::string key = "[";
            AppendQuoted(key, name);
            key += "]";
            pushFragment(FragmentKind::Index, Level::Atom,
                         pool.join(table.text, own(std::move(key))));
        }
        break;
    }
    case Op::CreateArray: {
        Fragment table = NewConstructor(stack_);
        stack_.tables[table.table].before = withOperandLine({});
        stack_.tables[table.table].size = ins.a;
        Push(stack_, table);
        break;
    }
    case Op::SetLocal:
    case Op::SetGlobal:
    case Op::SetTable:
    case Op::SetTablePop:
        assign();
        break;
    case Op::SetList:
        closeBraceLine();
        if (ins.b < 0 || ins.b > 255) {
            refuse("the count " + std::to_string(ins.b) + " of SETLIST is not a Lua 3.2 count");
        }
        need(static_cast<std::size_t>(ins.b) + 1);
        if (stack_.items[stack_.items.size() - static_cast<std::size_t>(ins.b) - 1].kind !=
            FragmentKind::OpenConstructor) {
            refuse("a list flush with no table constructor under its items");
        }
        stack_.tables[stack_.items[stack_.items.size() - static_cast<std::size_t>(ins.b) - 1].table]
            .filled += ins.b;
        CreateList(stack_, static_cast<std::int32_t>(std::min<std::int64_t>(ins.a, 1)),
                   static_cast<std::int32_t>(ins.b));
        break;
    case Op::SetMap:
        closeBraceLine();
        if (ins.a < 0 || ins.a > 255) {
            refuse("the count " + std::to_string(ins.a) + " of SETMAP is not a Lua 3.2 count");
        }
        need(2 * static_cast<std::size_t>(ins.a) + 3);
        if (stack_.items[stack_.items.size() - 2 * static_cast<std::size_t>(ins.a) - 3].kind !=
            FragmentKind::OpenConstructor) {
            refuse("a record flush with no table constructor under its items");
        }
        stack_
            .tables[stack_.items[stack_.items.size() - 2 * static_cast<std::size_t>(ins.a) - 3]
                        .table]
            .filled += std::int64_t{ins.a} + 1;
        CreateMap(stack_, static_cast<std::int32_t>(ins.a));
        break;
    case Op::Binary:
        need(2);
        CreateBOP(stack_, BinaryOperatorOf(ins.binary));
        break;
    case Op::Minus:
    case Op::Not:
        need(1);
        CreateUOP(stack_, ins.op == Op::Minus ? kNegate : kNot);
        break;
    case Op::OnTJmp:
    case Op::OnFJmp: {
        const std::size_t target = flow_.target(pc_);
        if (target <= pc_) {
            refuse("an and/or jump that does not jump forward");
        }
        need(1);
        const std::int64_t start = startSlot_[stack_.items.size() - 1];
        PendingLogical pending{ins.op == Op::OnTJmp ? &kOr : &kAnd, take(), start, target,
                               stack_.items.size()};
        if (pending.left.slots != 1) {
            refuse("an and/or operand that is not one value");
        }
        pendings_.push_back(pending);
        break;
    }
    case Op::Jmp:
        openWhile(ins);
        break;
    case Op::IffJmp:
        openIf(ins);
        break;
    case Op::IftUpJmp:
        refuse("a jump pattern that no Lua 3.2 source produces");
    case Op::IffUpJmp:
        closeRepeat(ins);
        break;
    case Op::Closure: {
        if (ins.b < 0 || ins.b > 255) {
            refuse("an upvalue count no Lua 3.2 source gives");
        }
        std::vector<std::string> upvalues;
        std::string lines; // the function expression's line, which came before its upvalues
        for (const Fragment& value : takeSlots(static_cast<std::size_t>(ins.b))) {
            std::string text = textOf(value.text);
            while (text.starts_with(mark::kLine)) {
                const std::size_t end = text.find(mark::kEnd);
                lines += text.substr(0, end + 1);
                text.erase(0, end + 1);
            }
            if ((value.kind != FragmentKind::Local && value.kind != FragmentKind::GlobalName) ||
                text.find(mark::kLine) != std::string::npos) {
                refuse("an upvalue that is neither a local nor a global of the enclosing function");
            }
            upvalues.push_back(text);
        }
        const bool generated = std::ranges::any_of(
            upvalues, [](const std::string& name) { return name.starts_with(mark::kName); });
        pushFunction(ins, std::move(upvalues));
        if (generated) {
            chunk_.children.back().parent = parentNames();
        }
        if (!lines.empty()) {
            Fragment& function = stack_.items.back();
            function.text = pool.join(own(std::move(lines)), function.text);
        }
        break;
    }
    }
    startSlot_.resize(stack_.items.size());
    startIndex_.resize(stack_.items.size());
    // Entries that became locals during the step (a PUSHLOCAL of a value not
    // yet declared) left the stack from below.
    for (std::size_t entry = entriesBefore - std::min(declaredInStep_, entriesBefore);
         entry < stack_.items.size(); ++entry) {
        startSlot_[entry] = slotBefore;
        startIndex_[entry] = at;
    }
    if (pc_ == at) {
        ++pc_;
    }
}

// The text from "function" to the parameter list's ")".
std::string FunctionDecompiler::header() {
    // A function statement records the line of "function", an expression the
    // line of the token after it.
    const std::string line = MarkText(mark::kDefined, static_cast<std::uint64_t>(fn_.lineDefined));
    std::string text;
    bool method = false;
    if (self_->statement) {
        if (!self_->methodName.empty()) {
            // A method's `self` takes no constant slot until the body names it:
            // the first constant the body names shows whether it had one.
            bool selfFirst = false;
            const std::int64_t first = flow_.firstConstant(selfFirst);
            method = fn_.params > 0 &&
                     (fn_.hasLocals ? !fn_.localNames.empty() && fn_.localNames[0] == "self"
                                    : method_ || first == fn_.params - 1 ||
                                          (first == fn_.params && selfFirst));
            method_ = method;
        }
        const std::string name =
            self_->methodName.empty()
                ? self_->statementName
                : self_->statementName + (method ? ":" : ".") + self_->methodName;
        if (!method && self_->statementLine >= 0 && self_->statementLine != fn_.lineDefined) {
            // The statement starts on another line than its function's "(".
            text += name + "=function" + line;
        } else {
            text += line + "function " + name;
        }
    } else {
        text += "function" + line;
    }
    text += '(';
    bool first = true;
    for (std::int64_t i = 0; i < fn_.params; ++i) {
        std::string name = method && i == 0 ? std::string("self")
                           : fn_.hasLocals  ? nextLocalName()
                                            : nameAtSlot(0);
        if (method && i == 0 && fn_.hasLocals) {
            ++nextName_;
        }
        if (!(method && i == 0)) {
            if (!first) {
                text += ", ";
            }
            text += name;
            first = false;
        }
        locals_.push_back(LocalVariable{std::move(name), 0});
    }
    if (fn_.varargs) {
        text += first ? "..." : ", ...";
        locals_.push_back(LocalVariable{"arg", 0});
        if (fn_.hasLocals && nextName_ < fn_.localNames.size() &&
            fn_.localNames[nextName_] == "arg") {
            ++nextName_;
        }
    }
    text += ')';
    return text;
}

std::string FunctionDecompiler::run() {
    for (std::size_t i = 0; i < code_.size(); ++i) {
        if (code_[i].op == Op::IffUpJmp) {
            repeats_[flow_.target(i)];
        }
    }
    for (auto& [start, ends] : repeats_) {
        ends = flow_.repeatsAt(start);
    }
    if (self_ != nullptr) {
        out_ = header();
        out_ += kLineEnd;
        out_ += mark::kBlockIn;
    } else {
        for (std::int64_t i = 0; i < fn_.params; ++i) {
            locals_.push_back(LocalVariable{fn_.hasLocals ? nextLocalName() : nameAtSlot(0), 0});
        }
        if (fn_.varargs) {
            locals_.push_back(LocalVariable{"arg", 0});
        }
    }
    fixedLocals_ = locals_.size();
    while (!done_) {
        if (pc_ >= code_.size()) {
            // A listing cut short, or lines given without their ENDCODE.
            if (!stack_.items.empty() || !pendings_.empty() || !blocks_.empty()) {
                refuseAt(code_.size(), "the function ends in the middle of a statement or block");
            }
            break;
        }
        resolveLogicals();
        if (closeBlocks()) {
            continue;
        }
        openRepeats();
        step();
        if (stack_.items.empty() && pendings_.empty()) {
            ReleaseIfEmpty(stack_);
            owned_.clear();
            lastGlobal_.clear();
        }
    }
    if (self_ != nullptr) {
        out_ += mark::kBlockOut;
        out_ += takeEndLine();
        out_ += "end";
        // Locals information shows whether the debug flag was on at the "(",
        // where the function has any local to show.
        if (fn_.hasLocals || fn_.params > 0 || fn_.varargs || declaredAny_) {
            out_.insert(0, MarkText(mark::kDebugNeed, fn_.hasLocals ? 1 : 0));
        }
    }
    return std::move(out_);
}

} // namespace

// Without locals information, the slots of strings across functions show
// names of locals no instruction shows (see SlotWitness). The main function
// states what its slots need; each nested function settles that by a string
// of its own, or offers a generated local whose slot fits.
void FunctionDecompiler::witness() {
    if (fn_.hasLocals || !useSlotNames_ || chunk_.children.empty()) {
        return;
    }
    if (!slotNamesReady_) {
        gatherSlotNames();
    }
    auto plain = [](const Instruction& ins) -> std::string_view {
        if (ins.constant != Constant::String || ins.value().size() < 3 ||
            ins.value().front() != '"') {
            return {};
        }
        const std::string_view name = ins.value().substr(1, ins.value().size() - 2);
        return IsPlainName(name) ? name : std::string_view{};
    };
    if (self_ == nullptr) {
        // A string in two slots: a function compiled in between held it where
        // this function holds something else.
        struct Seen {
            std::int64_t slot;
            std::size_t first;
            std::size_t last; // the last instruction naming `slot`
            std::int64_t reported = -1;
        };
        std::unordered_map<std::string_view, Seen> seen;
        for (std::size_t i = 0; i < code_.size(); ++i) {
            const std::string_view name = plain(code_[i]);
            if (name.empty()) {
                continue;
            }
            const auto [at, fresh] = seen.try_emplace(name, Seen{code_[i].a, i, i});
            Seen& entry = at->second;
            if (fresh || entry.slot == code_[i].a) {
                entry.last = i;
            } else if (entry.reported != code_[i].a) {
                entry.reported = code_[i].a;
                SlotWitness w;
                w.name = name;
                w.slot = entry.slot;
                w.from = entry.first + 1;
                w.before = i;
                chunk_.witnesses.push_back(std::move(w));
            }
        }
        // Only a nested function placed before a string's last use can move it.
        const std::size_t firstChild = chunk_.children.front().mainPosition;
        for (const auto& [name, entry] : seen) {
            if (entry.last > firstChild) {
                chunk_.mainStrings.emplace(std::string(name), std::pair{entry.slot, entry.last});
            }
        }
        return;
    }
    const std::size_t order = chunk_.nameStarts.size() - 1;
    const std::size_t position = self_->mainPosition;
    // The latest witnesses only: a bound that keeps this linear however many
    // are open at once; an older one simply stays unexplained.
    constexpr std::size_t kLatest = 64;
    std::vector<SlotWitness>& witnesses = chunk_.witnesses;
    const std::size_t scanFrom = witnesses.size() > kLatest ? witnesses.size() - kLatest : 0;
    for (std::size_t k = scanFrom; k < witnesses.size(); ++k) {
        SlotWitness& w = witnesses[k];
        if (w.settled || order <= w.after || position < w.from || position >= w.before) {
            continue;
        }
        const auto shown = std::ranges::find(slotNames_, std::string_view(w.name));
        if (shown != slotNames_.end()) {
            w.settled = !w.exact || shown - slotNames_.begin() == w.slot;
            continue;
        }
        for (std::size_t slot = 0; slot < givenNames_.size(); ++slot) {
            const std::string& given = givenNames_[slot];
            if (given.starts_with(mark::kName) &&
                (w.exact ? static_cast<std::int64_t>(slot) == w.slot
                         : static_cast<std::int64_t>(slot) != w.slot)) {
                std::size_t id = 0;
                std::from_chars(given.data() + 1, given.data() + given.size(), id);
                w.candidate = id;
                w.hasCandidate = true;
            }
        }
    }
    // A string shown here in another slot than the main function's: a later
    // function must have put it back in that slot before the main function
    // names it again.
    if (chunk_.mainStrings.empty()) {
        return;
    }
    for (std::size_t slot = 0; slot < slotNames_.size(); ++slot) {
        if (slotNames_[slot].empty()) {
            continue;
        }
        const auto main = chunk_.mainStrings.find(std::string(slotNames_[slot]));
        if (main == chunk_.mainStrings.end() ||
            main->second.first == static_cast<std::int64_t>(slot) ||
            position >= main->second.second) {
            continue;
        }
        SlotWitness w;
        w.name = slotNames_[slot];
        w.slot = main->second.first;
        w.exact = true;
        w.after = order;
        w.from = position;
        w.before = main->second.second;
        witnesses.push_back(std::move(w));
    }
}

std::string DecompileFunction(ChunkState& chunk, const ListedFunction& function,
                              ChildFunction* self) {
    const std::size_t children = chunk.children.size();
    const std::size_t blocks = chunk.doUsed.size();
    const std::size_t found = chunk.foundOrder.size();
    const std::size_t names = chunk.generatedNames;
    chunk.nameStarts.push_back(names);
    chunk.nameOwners.push_back(self);
    // Undoes what a run given up on registered.
    auto forget = [&] {
        while (chunk.children.size() > children) {
            chunk.childByAddress.erase(chunk.children.back().address);
            chunk.children.pop_back();
        }
        chunk.doUsed.resize(blocks);
        chunk.generatedNames = names;
        while (chunk.foundOrder.size() > found) {
            const auto& [id, parent] = chunk.foundOrder.back();
            parent->taken.erase(chunk.foundNames[id]);
            chunk.foundNames.erase(id);
            chunk.foundOrder.pop_back();
        }
    };
    // Without locals information a method's `self` shows only in the slots of
    // the constants. Where the names of locals do not fit the slots as a plain
    // function, they may as a method: the code is the same either way.
    const bool couldBeMethod = self != nullptr && self->statement && !self->methodName.empty() &&
                               function.params > 0 && !function.hasLocals;
    std::optional<std::size_t> plainMisfits;
    try {
        FunctionDecompiler plain(chunk, function, self, true);
        std::string text = plain.run();
        if ((plain.misfits() == 0 && plain.gaps() == 0) || plain.method() || !couldBeMethod) {
            plain.witness();
            return text;
        }
        plainMisfits = plain.misfits() + plain.gaps();
    } catch (const SlotNameClash&) {
    }
    forget();
    if (couldBeMethod) {
        try {
            FunctionDecompiler method(chunk, function, self, true, true);
            std::string text = method.run();
            if (!plainMisfits || method.misfits() + method.gaps() < *plainMisfits) {
                method.witness();
                return text;
            }
        } catch (const SlotNameClash&) {
        }
        forget();
    }
    FunctionDecompiler last(chunk, function, self, plainMisfits.has_value());
    std::string text = last.run();
    last.witness();
    return text;
}

} // namespace wendle
