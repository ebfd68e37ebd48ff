// One function's instructions back to statements: a single walk over the code
// with the expression stack, a stack of open blocks and the pending and/or
// jumps; no recursion, however deeply the input nests.
#include "conversion/FunctionDecompiler.h"

#include "conversion/DumpToLua.h"
#include "conversion/FunctionWalk.h"

#include <charconv>
#include <unordered_set>

namespace wendle::walk {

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

// The operand's line before its text, and before that the "(" that opened
// on lines of their own before it, each after its line; their ")" are left
// for the caller (see openedParens_).
Span FunctionDecompiler::openOperand(Span span) {
    openedParens_ = 0;
    if (operandLine_ < 0) {
        parenLines_.clear();
        leadLine_ = -1;
        return span;
    }
    TextPool& pool = stack_.pool;
    Span text;
    if (leadLine_ >= 0) {
        text = own(MarkText(mark::kLine, static_cast<std::uint64_t>(std::exchange(leadLine_, -1))));
    }
    for (const std::int64_t line : parenLines_) {
        text = pool.join(text, own(MarkText(mark::kLine, static_cast<std::uint64_t>(line))),
                         pool.text("("));
    }
    openedParens_ = static_cast<std::uint8_t>(parenLines_.size());
    parenLines_.clear();
    text = pool.join(text, own(MarkText(mark::kLine, static_cast<std::uint64_t>(operandLine_))));
    operandLine_ = -1;
    return pool.join(text, span);
}

Span FunctionDecompiler::withOperandLine(Span span) {
    Span text = openOperand(span);
    if (openedParens_ > 0) {
        beforeParens_ = text.last;
        text = stack_.pool.join(text, stack_.pool.text(kCloseParens.substr(0, openedParens_)));
    }
    return text;
}

// Whether the code from here on is inside an expression: an and/or waits
// for its right operand, a constructor for more entries, or the code ahead
// takes an entry that is on the stack now as an operand (rather than leaving
// it to a local statement).
bool FunctionDecompiler::insideExpression() const {
    if (!pendings_.empty()) {
        return true;
    }
    if (stack_.items.empty()) {
        return false;
    }
    // Between the entries of a constructor.
    if (const Fragment& top = stack_.items.back(); top.kind == FragmentKind::OpenConstructor) {
        const Table& table = stack_.tables[top.table];
        if (table.size >= 0 && table.filled < table.size) {
            return true;
        }
    }
    const auto height = static_cast<std::int64_t>(pendingSlots());
    return flow_.lowestHeight(pc_, height, static_cast<std::int64_t>(locals_.size())) < height;
}

// A statement that starts with two lines of no code between (see leadLine_)
// and records only the second itself: a call, an if, a return, an assignment
// to a table's field. The first is the "end" of a do block before it.
void FunctionDecompiler::leadToDoBlock(std::string& text) {
    const std::size_t first = lineMarkAt(text);
    if (first == 0 || lineMarkAt(text, first) == 0 || orphanLine_ >= 0) {
        return;
    }
    orphanLine_ = static_cast<std::int64_t>(MarkNumber(text.substr(0, first)));
    text.erase(0, first);
}

// A name, %name or getglobal call that may start a chain: parentheses opened
// before it close after the whole chain.
void FunctionDecompiler::pushChainStart(FragmentKind kind, Span text) {
    pushFragment(kind, Level::Atom, withOperandLine(text));
    stack_.items.back().parens = std::exchange(openedParens_, 0);
    stack_.items.back().beforeParens = beforeParens_;
}

// The text of a chain's start inside the parentheses opened before it, which
// closeChain puts back after what the chain adds.
Span FunctionDecompiler::insideParens(const Fragment& start) const {
    if (start.parens == 0) {
        return start.text;
    }
    return Span{start.text.first, start.beforeParens, start.text.length - start.parens};
}

void FunctionDecompiler::closeChain(const Fragment& start) {
    if (start.parens == 0) {
        return;
    }
    Fragment& top = stack_.items.back();
    top.beforeParens = top.text.last;
    top.text = stack_.pool.join(top.text, Span{start.text.last, start.text.last, start.parens});
    top.parens = start.parens;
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
    // With the lines of the locals: a line past the one the waiting locals
    // record came after their statement, which a constructor among their
    // values ends before. (Names the code declares later record later lines.)
    if (const std::optional<std::uint32_t> waiting = waitingLine();
        waiting && operandLine_ > static_cast<std::int64_t>(*waiting)) {
        return;
    }
    Table& table = stack_.tables[stack_.items.back().table];
    bracedTable_ = stack_.items.back().table;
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
        stack_.laterWordKeys = true;
        sawLine_ = true;
        if (childSinceLine_ && operandLine_ < 0 && !stack_.items.empty() &&
            stack_.items.back().kind == FragmentKind::OpenConstructor &&
            (pendings_.empty() || pendings_.back().entries < stack_.items.size())) {
            // A constructor that has all its entries, a nested function among
            // them since the last line: the line is its "}"'s, which the
            // function's "end" would otherwise leave on another line.
            const Table& table = stack_.tables[stack_.items.back().table];
            if (table.lastFlush != FlushKind::None && table.filled == table.size) {
                operandLine_ = ins.a;
                closeBraceLine();
            }
        }
        childSinceLine_ = false;
        offRequested_ = false;
        lastSetLine_ = static_cast<std::uint64_t>(std::max<std::int64_t>(ins.a, 0));
        if (!expression_ && stack_.items.empty() && pendings_.empty() && statementLine_ >= 0 &&
            (blocks_.empty() || blocks_.back().kind != BlockKind::Repeat ||
             repeatOpenedAt_ == pc_ ||
             (pc_ + 1 < code_.size() && code_[pc_ + 1].op == Op::SetLine) ||
             !flow_.singleExpression(pc_ + 1, blocks_.back().end))) {
            // Two lines and no code between. The first is the line of a local
            // statement's "local" or of the names an assignment sets, whose
            // value starts on the second; or else the "end" of a do block
            // that declares no local (in a repeat loop, "until" before a
            // condition on the next line, where only the condition follows,
            // with no line of its own first).
            // The next statement tells.
            if (orphanLine_ >= 0) {
                emit("");
            }
            orphanLine_ = statementLine_;
            statementLine_ = -1;
        }
        if (!expression_ && stack_.items.empty() && pendings_.empty() && statementLine_ < 0) {
            statementLine_ = ins.a;
        } else {
            // Two lines after a constructor's last flush: the first is its
            // "}"'s, the second the next token's (a block's "end").
            // (Not while entries it announced are still to come: the first
            // of those then records both lines, a "("'s and its own.)
            if (operandLine_ >= 0 && !stack_.items.empty() &&
                stack_.items.back().kind == FragmentKind::OpenConstructor) {
                const Table& table = stack_.tables[stack_.items.back().table];
                if (table.size < 0 || table.filled >= table.size) {
                    closeBraceLine();
                }
            }
            // Two lines and no code between, inside an expression: the first
            // is a "("'s, which records its line and then its operand's.
            // Between statements (the values of locals not yet declared
            // wait on the stack) it is the line of the next statement's
            // "local" or of the names it sets, whose value starts on the
            // second: the value takes both.
            leadLine_ = -1;
            if (operandLine_ >= 0 && code_[pc_ - 1].op == Op::SetLine &&
                parenLines_.size() < kMostParens && insideExpression()) {
                parenLines_.push_back(operandLine_);
            } else {
                if (operandLine_ >= 0 && code_[pc_ - 1].op == Op::SetLine && parenLines_.empty()) {
                    leadLine_ = operandLine_;
                }
                parenLines_.clear();
            }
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
        if (leadLine_ >= 0) {
            // Two lines before the end while locals waited: the first is a
            // do block's "end", the second the function's.
            if (orphanLine_ >= 0) {
                emit("");
            }
            orphanLine_ = std::exchange(leadLine_, -1);
            emit("");
        }
        if (self_ == nullptr && fn_.hasLocals) {
            chunk_.mainKeepsLocals = true;
        }
        if (orphanLine_ >= 0) {
            emit("");
        }
        if (self_ == nullptr && statementLine_ < 0 && operandLine_ >= 0) {
            statementLine_ = std::exchange(operandLine_, -1); // no value took it
        }
        if (self_ == nullptr && statementLine_ >= 0) {
            // A line no code followed at the main function's end (which has
            // no "end" of its own): a do block that declares no local.
            orphanLine_ = statementLine_;
            statementLine_ = -1;
            emit("");
        }
        done_ = true;
        break;
    case Op::RetCode:
        doReturn(ins.a);
        break;
    case Op::TailCall:
        call(0, ins.b(), true);
        doReturn(ins.a);
        break;
    case Op::Call:
        call(ins.a, ins.b(), false);
        break;
    case Op::PushNil:
        if (ins.a < 0 || ins.a > 255) {
            refuse("the count " + std::to_string(ins.a) + " of PUSHNIL is not a Lua 3.2 count");
        }
        for (std::int64_t i = 0; i <= ins.a; ++i) {
            Fragment nil = NilFragment(stack_);
            nil.fill = ins.a > 0;
            nil.fillFirst = nil.fill && i == 0;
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
        // Every read of an upvalue means the name its first read settled: only
        // that one tells by the slots whether the name took a slot of its own.
        const auto seen = upvaluesSeen_.find(ins.a);
        const bool first = seen == upvaluesSeen_.end();
        if (first && table_ &&
            (*upvalues)[static_cast<std::size_t>(ins.a)].starts_with(mark::kSlotName)) {
            upvalueFromTable((*upvalues)[static_cast<std::size_t>(ins.a)], pc_);
        }
        const std::string name =
            first ? upvalueName(static_cast<std::size_t>(ins.a)) : seen->second;
        // A local of the name read here would take the %name: Lua 3.2 refuses
        // it, and the names are then not the table's.
        if (table_ && inReach(plainName(name))) {
            throw SlotNameClash{};
        }
        noteRead(name, pc_);
        if (first) {
            upvaluesSeen_.emplace(ins.a, name);
            if (std::ranges::find(slotNames_, plainName(name)) == slotNames_.end()) {
                nameSlots_.insert(nextSlot_++); // the upvalue's name took a slot of its own
            }
        }
        // A generated name stays a mark: the layout writes the parent's local and every read of
        // it by the one name it settles on, which may not be the one found here (a nested
        // function may need the local to take none).
        const std::string& given = self_->upvalues[static_cast<std::size_t>(ins.a)];
        pushChainStart(FragmentKind::Index,
                       own("%" + (given.starts_with(mark::kName) ? given : name)));
        break;
    }
    case Op::PushLocal: {
        if (method_ && ins.a == 0 && !selfNamed_ && !flow_.feedsClosure(pc_)) {
            selfNamed_ = true;
            nameSlots_.insert(nextSlot_++);
        }
        const std::string name = localName(ins.a);
        if (table_ && !flow_.feedsClosure(pc_)) {
            noteRead(name, pc_);
        }
        pushChainStart(FragmentKind::Local, own(name));
        break;
    }
    case Op::GetGlobal: {
        const std::string name = globalName(ins);
        checkGlobal(name);
        if (IsPlainName(name)) {
            pushChainStart(FragmentKind::GlobalName, own(name));
        } else {
            std::string text = "getglobal(";
            AppendQuoted(text, name);
            text += ")";
            pushChainStart(FragmentKind::Call, own(std::move(text)));
        }
        break;
    }
    case Op::GetTable: {
        const Fragment key = take();
        const Fragment table = take();
        checkPrefix(table);
        pushFragment(FragmentKind::Index, Level::Atom,
                     pool.join(insideParens(table), pool.text("["), key.text, pool.text("]")));
        closeChain(table);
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
            pushFragment(FragmentKind::Method, Level::Atom,
                         pool.join(insideParens(table), own(":" + name)), 2);
        } else if (IsPlainName(name)) {
            pushFragment(FragmentKind::Index, Level::Atom,
                         pool.join(insideParens(table), own("." + name)));
        } else {
            std::string key = "[";
            AppendQuoted(key, name);
            key += "]";
            pushFragment(FragmentKind::Index, Level::Atom,
                         pool.join(insideParens(table), own(std::move(key))));
        }
        closeChain(table);
        break;
    }
    case Op::CreateArray: {
        Fragment table = NewConstructor(stack_);
        stack_.tables[table.table].before = openOperand({});
        stack_.tables[table.table].parens = std::exchange(openedParens_, 0);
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
        if (ins.b() < 0 || ins.b() > 255) {
            refuse("the count " + std::to_string(ins.b()) + " of SETLIST is not a Lua 3.2 count");
        }
        need(static_cast<std::size_t>(ins.b()) + 1);
        if (stack_.items[stack_.items.size() - static_cast<std::size_t>(ins.b()) - 1].kind !=
            FragmentKind::OpenConstructor) {
            refuse("a list flush with no table constructor under its items");
        }
        stack_
            .tables[stack_.items[stack_.items.size() - static_cast<std::size_t>(ins.b()) - 1].table]
            .filled += ins.b();
        CreateList(stack_, static_cast<std::int32_t>(std::min<std::int64_t>(ins.a, 1)),
                   static_cast<std::int32_t>(ins.b()));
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
        closeBraceLine();
        CreateBOP(stack_, BinaryOperatorOf(ins.binary()));
        break;
    case Op::Minus:
    case Op::Not:
        need(1);
        closeBraceLine();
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
        const std::size_t startIndex = startIndex_[stack_.items.size() - 1];
        PendingLogical pending{ins.op == Op::OnTJmp ? &kOr : &kAnd,
                               take(),
                               start,
                               startIndex,
                               target,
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
        if (ins.b() < 0 || ins.b() > 255) {
            refuse("an upvalue count no Lua 3.2 source gives");
        }
        std::vector<std::string> upvalues;
        // The function expression's line, which came before its upvalues, and
        // the "(" before it, which the first upvalue took.
        std::string lines;
        std::size_t parens = 0;
        for (const Fragment& value : takeSlots(static_cast<std::size_t>(ins.b()))) {
            std::string text = textOf(value.text);
            while (text.starts_with(mark::kLine) || text.starts_with('(')) {
                const std::size_t end = text.starts_with('(') ? 0 : text.find(mark::kEnd);
                lines += text.substr(0, end + 1);
                text.erase(0, end + 1);
            }
            if (value.parens > 0) {
                parens += value.parens;
                text.erase(text.size() - value.parens);
            }
            if ((value.kind != FragmentKind::Local && value.kind != FragmentKind::GlobalName) ||
                text.find(mark::kLine) != std::string::npos) {
                refuse("an upvalue that is neither a local nor a global of the enclosing function");
            }
            if (value.kind == FragmentKind::Local) {
                noteHeld(text, pc_);
            }
            upvalues.push_back(text);
        }
        const bool generated = std::ranges::any_of(
            upvalues, [](const std::string& name) { return name.starts_with(mark::kName); });
        // The instructions that pushed the upvalues, last first.
        std::vector<std::int64_t> slots(upvalues.size(), -1);
        for (std::size_t back = pc_, left = slots.size(); back-- > 0 && left > 0;) {
            const Instruction& pushed = code_[back];
            if (pushed.op == Op::SetLine) {
                continue;
            }
            if (pushed.op != Op::GetGlobal && pushed.op != Op::PushLocal) {
                break;
            }
            slots[--left] = pushed.op == Op::GetGlobal ? pushed.a : -1;
        }
        pushFunction(ins, std::move(upvalues));
        chunk_.children.back().upvalueSlots = std::move(slots);
        if (generated) {
            chunk_.children.back().parent = parentNames();
        }
        if (!lines.empty()) {
            Fragment& function = stack_.items.back();
            function.text = pool.join(own(std::move(lines)), function.text);
        }
        if (parens > 0) {
            Fragment& function = stack_.items.back();
            function.text = pool.join(function.text, pool.text(kCloseParens.substr(0, parens)));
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
        if (!self_->methodName.empty() && table_) {
            // The constant table shows it; the caller tries both.
            method = method_ && fn_.params > 0;
            method_ = method;
        } else if (!self_->methodName.empty()) {
            // A method's `self` takes no constant slot until the body names it:
            // the first constant the body names shows whether it had one.
            // Each %name read before it took one too. (Where the body names `self` first, a
            // method and a plain function fit alike; a %name read before it does not settle
            // that.)
            bool selfFirst = false;
            std::int64_t upvalues = 0;
            const std::int64_t first = flow_.firstConstant(selfFirst, upvalues);
            method =
                fn_.params > 0 && (fn_.hasLocals ? !selfParameter_ && !fn_.localNames.empty() &&
                                                       fn_.localNames[0] == "self"
                                                 : method_ || first - upvalues == fn_.params - 1 ||
                                                       (first == fn_.params && selfFirst));
            method_ = method;
        }
        // As a method its first parameter is `self`, which would then be the
        // variable the code reads or sets as the global `self`, or a %self
        // names; and a function inside it could no longer name the global.
        if (method) {
            std::vector<std::string> nested;
            const bool global = std::ranges::any_of(code_, [&nested](const Instruction& ins) {
                if (ins.constant == Constant::Function) {
                    nested.emplace_back(ins.value());
                }
                return (ins.op == Op::GetGlobal || ins.op == Op::SetGlobal) &&
                       ins.constant == Constant::String && Unquoted(ins.value()) == "self";
            });
            if (global || upvalueNamed("self") ||
                (!nested.empty() && functionsName(std::move(nested), {"self"}))) {
                method = false;
                method_ = false;
            }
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
    // With locals information each parameter records the line of the token after its name
    // (`self` the one after "(", `arg` the ")"): a parameter whose line is later than the one
    // before it starts that line.
    const std::span<const std::uint32_t> lines =
        fn_.hasConstants && fn_.hasLocals ? fn_.parameterLines : std::span<const std::uint32_t>();
    std::int64_t lineNow = fn_.lineDefined;
    std::int64_t lineWanted = 0;
    const auto lineOf = [&](std::int64_t parameter) {
        const auto at = static_cast<std::size_t>(parameter);
        lineWanted = std::max<std::int64_t>(lineWanted, at < lines.size() ? lines[at] : 0);
        if (lineWanted > lineNow && lineWanted <= kMostLine) {
            text += MarkText(mark::kDefined, static_cast<std::uint64_t>(lineWanted));
            lineNow = lineWanted;
        }
    };
    bool first = true;
    for (std::int64_t i = 0; i < fn_.params; ++i) {
        LocalVariable local = method && i == 0 ? LocalVariable{"self", 0}
                              : fn_.hasLocals  ? LocalVariable{nextLocalName(), 0}
                              : table_         ? slotLocal(tableParamName(), 0)
                                               : slotLocal(nameAtSlot(0), 0);
        if (method && i == 0 && fn_.hasLocals) {
            ++nextName_;
        }
        if (method && i == 0) {
            lineWanted = i < static_cast<std::int64_t>(lines.size()) ? lines[0] : 0;
        } else {
            if (!first) {
                text += ", ";
            }
            lineOf(i);
            text += local.text();
            first = false;
        }
        locals_.push_back(std::move(local));
    }
    if (fn_.varargs) {
        text += first ? "" : ", ";
        lineOf(fn_.params);
        text += "...";
        locals_.push_back(LocalVariable{"arg", 0});
        if (fn_.hasLocals && nextName_ < fn_.localNames.size() &&
            fn_.localNames[nextName_] == "arg") {
            ++nextName_;
        }
    } else if (first) {
        lineOf(fn_.params); // a method's `self` alone: the line of ")"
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
    if (table_) {
        prepareTable();
    }
    // A parent's local that only the slots named, read here as a %name, takes
    // a generated name where a local of this function has its name, which the
    // locals information fixes: the %name would mean this function's local.
    if (self_ != nullptr && fn_.hasLocals) {
        for (const std::string& upvalue : self_->upvalues) {
            const std::size_t id =
                upvalue.starts_with(mark::kSlotName) ? MarkNumber(upvalue) : SIZE_MAX;
            if (id < chunk_.slotNames.size() &&
                std::ranges::find(fn_.localNames, chunk_.slotNames[id].name) !=
                    fn_.localNames.end()) {
                chunk_.slotNames[id].dropped = true;
            }
        }
    }
    // Room for the text as it usually comes out (a few bytes an instruction), so that a large
    // function's text does not grow by copies; room never written is never touched.
    out_.reserve(code_.size() * 8);
    if (self_ != nullptr) {
        out_ += header();
        out_ += kLineEnd;
        out_ += mark::kBlockIn;
        // A do block found late goes in before the body's first statement,
        // never before the header.
        statementStart_ = out_.size();
        bodyStart_ = out_.size();
    } else {
        for (std::int64_t i = 0; i < fn_.params; ++i) {
            locals_.push_back(fn_.hasLocals ? LocalVariable{nextLocalName(), 0}
                              : table_      ? slotLocal(tableParamName(), 0)
                                            : slotLocal(nameAtSlot(0), 0));
        }
        if (fn_.varargs) {
            locals_.push_back(LocalVariable{"arg", 0});
        }
    }
    fixedLocals_ = locals_.size();
    std::uint32_t ticks = 0;
    while (!done_) {
        if (chunk_.progress != nullptr && ++ticks % ProgressMeter::kTick == 0) {
            chunk_.progress->within(pc_);
        }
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
            bracedTable_ = SIZE_MAX; // table numbers start again
            owned_.clear();
            lastGlobal_.clear();
            flushReads(SIZE_MAX); // no declaration waits before them
        }
    }
    flushReads(SIZE_MAX);
    checkSlots(code_.size());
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

} // namespace wendle::walk

namespace wendle {

using walk::FunctionDecompiler;
using walk::SlotNameClash;

namespace {

// With the whole constant table, the names are the table's. A function
// statement `t:f` is a method or a function with one more parameter, which
// compile alike but for the names: the one whose names fit the table better
// is what the author wrote, the function where both fit. Nothing when a
// name would change what another means, or when statements the names joined
// do not fit the code: the names are then inferred, and a listing no source
// gives is refused there.
template <typename Forget>
std::optional<std::string> DecompileWithTable(ChunkState& chunk, const ListedFunction& function,
                                              ChildFunction* self, bool couldBeMethod,
                                              Forget& forget) {
    std::optional<std::pair<std::size_t, std::size_t>> plainFit;
    try {
        FunctionDecompiler plain(chunk, function, self, true, false, true);
        std::string text = plain.run();
        // Two parameters of one name fit a method too, `self` the first.
        if ((plain.tableMisfits() == 0 && plain.tableReuses() == 0) || !couldBeMethod) {
            return text;
        }
        plainFit.emplace(plain.tableMisfits(), plain.tableReuses());
    } catch (const SlotNameClash&) {
    } catch (const ListingError&) {
    }
    if (!couldBeMethod) {
        return std::nullopt;
    }
    forget();
    try {
        FunctionDecompiler method(chunk, function, self, true, true, true);
        std::string text = method.run();
        if (!plainFit || std::pair(method.tableMisfits(), method.tableReuses()) < *plainFit) {
            return text;
        }
    } catch (const SlotNameClash&) {
    } catch (const ListingError&) {
    }
    if (!plainFit) {
        return std::nullopt;
    }
    forget();
    try {
        FunctionDecompiler plain(chunk, function, self, true, false, true);
        return plain.run();
    } catch (const ListingError&) {
        return std::nullopt;
    }
}

} // namespace

std::vector<std::string> OuterNames(const ListedFunction& function) {
    std::vector<std::string> names;
    std::unordered_set<std::string_view> seen; // views into the listing: no copies
    Op last = Op::EndCode;
    for (const Instruction& ins : function.code) {
        if (ins.op == Op::SetLine) {
            continue;
        }
        const bool global = ins.op == Op::GetGlobal || ins.op == Op::SetGlobal;
        const bool key =
            ins.op == Op::PushConstant && (last == Op::CreateArray || last == Op::SetList);
        last = ins.op;
        if ((global || key) && ins.constant == Constant::String) {
            const std::string_view name = Unquoted(ins.value());
            if (IsPlainName(name) && seen.insert(name).second) {
                names.emplace_back(name);
            }
        }
    }
    return names;
}

namespace {

// With locals information and the constant table, for a function `t.f` whose first parameter
// is `self`: whether it is a method. Its parameters took the first slots in order, but a
// method's `self` takes one only where the body names it: the first slot holds the second
// parameter's name then, and `self` where it was written out. None where that does not tell
// (no second parameter, or one named `self` too).
std::optional<bool> MethodByTable(const ListedFunction& function) {
    if (!function.hasConstants || function.constants.empty() || !function.constants[0].isString()) {
        return std::nullopt;
    }
    const std::string_view first = function.constants[0].text;
    if (function.params < 2 || function.localNames.size() < 2) {
        // A method's first slot is then what the body names first.
        return first == "self" ? std::nullopt : std::optional<bool>(true);
    }
    const std::string_view second = function.localNames[1];
    if (second == "self") {
        return std::nullopt;
    }
    if (first == second) {
        return true;
    }
    return first == "self" ? std::optional<bool>(false) : std::nullopt;
}

} // namespace

std::string DecompileFunction(ChunkState& chunk, const ListedFunction& function,
                              ChildFunction* self) {
    const std::size_t children = chunk.children.size();
    const std::size_t blocks = chunk.doUsed.size();
    const std::size_t found = chunk.foundOrder.size();
    const std::size_t names = chunk.generatedNames;
    const std::size_t slotNames = chunk.slotNames.size();
    const std::size_t settled = chunk.settledOrder.size();
    // Decisions are counted anew in each function; those of a run given up on are not told.
    chunk.choiceOrdinal = 0;
    const std::size_t choicesMade = chunk.choices != nullptr ? chunk.choices->made.size() : 0;
    chunk.nameStarts.push_back(names);
    chunk.nameOwners.push_back(self);
    chunk.outerNames.push_back(OuterNames(function));
    // Undoes what a run given up on registered.
    auto forget = [&] {
        while (chunk.children.size() > children) {
            chunk.childByAddress.erase(chunk.children.back().address);
            chunk.children.pop_back();
        }
        chunk.doUsed.resize(blocks);
        chunk.generatedNames = names;
        chunk.slotNames.resize(slotNames);
        // A run given up on leaves the parent's locals it settled open for the next.
        while (chunk.settledOrder.size() > settled) {
            if (chunk.settledOrder.back() < chunk.slotNames.size()) {
                chunk.slotNames[chunk.settledOrder.back()].settled = false;
            }
            chunk.settledOrder.pop_back();
        }
        while (chunk.foundOrder.size() > found) {
            const auto& [id, parent] = chunk.foundOrder.back();
            parent->taken.erase(chunk.foundNames[id]);
            chunk.foundNames.erase(id);
            chunk.foundOrder.pop_back();
        }
        if (chunk.choices != nullptr) {
            chunk.choices->made.resize(choicesMade);
        }
    };
    // Without locals information a method's `self` shows only in the slots of
    // the constants. Where the names of locals do not fit the slots as a plain
    // function, they may as a method: the code is the same either way.
    const bool couldBeMethod = chunk.inferNames && self != nullptr && self->statement &&
                               !self->methodName.empty() && function.params > 0 &&
                               !function.hasLocals;
    if (chunk.inferNames && function.hasConstants && !function.hasLocals) {
        if (std::optional<std::string> text =
                DecompileWithTable(chunk, function, self, couldBeMethod, forget)) {
            return std::move(*text);
        }
        forget();
    }
    // With locals information a first parameter named `self` makes `t.f` a
    // method, whose `self` takes a slot only where the body names it: where
    // the slots say otherwise, the parameter was written out.
    if (function.hasLocals && self != nullptr && self->statement && !self->methodName.empty() &&
        function.params > 0 && !function.localNames.empty() && function.localNames[0] == "self") {
        const std::optional<bool> tableSays = MethodByTable(function);
        std::size_t methodMisfits = SIZE_MAX; // a method refused fits worst
        if (tableSays != false) {
            try {
                FunctionDecompiler method(chunk, function, self, chunk.inferNames);
                std::string text = method.run();
                if (tableSays || method.slotMisfits() == 0 || !method.method()) {
                    method.witness();
                    return text;
                }
                methodMisfits = method.slotMisfits();
            } catch (const ListingError&) {
            }
            forget();
        }
        {
            FunctionDecompiler parameter(chunk, function, self, chunk.inferNames);
            parameter.selfAsParameter();
            try {
                std::string text = parameter.run();
                if (tableSays == false || parameter.slotMisfits() < methodMisfits) {
                    parameter.witness();
                    return text;
                }
            } catch (const ListingError&) {
            }
        }
        forget();
    }
    std::optional<std::size_t> plainMisfits;
    try {
        FunctionDecompiler plain(chunk, function, self, chunk.inferNames);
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
    FunctionDecompiler last(chunk, function, self, chunk.inferNames && plainMisfits.has_value());
    std::string text = last.run();
    last.witness();
    return text;
}

} // namespace wendle
