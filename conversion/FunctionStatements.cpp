// Statements and the values they are built from: calls, assignments, returns,
// the POPs that close do blocks, constants and nested functions.
#include "conversion/FunctionWalk.h"

namespace wendle::walk {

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
        // Right after a return, which ends its block, the line is the "end"
        // of a do block that holds the return (`do return x end`): the "do"
        // goes before it. A block around that one may end on the next line.
        const bool holdsReturn = statementStart_ == returnEnd_ && returnAt_ < statementStart_;
        std::string end = MarkText(mark::kLine, static_cast<std::uint64_t>(orphanLine_));
        end += holdsReturn ? "end" : "do end";
        end += kLineEnd;
        orphanLine_ = -1;
        if (holdsReturn) {
            out_.insert(returnAt_, "do ");
            statementStart_ += 3;
        } else {
            // Never before a nested function's header, nor outside the block just opened.
            statementStart_ = std::max(statementStart_, bodyStart_);
            while (statementStart_ < out_.size() && out_[statementStart_] == mark::kBlockIn) {
                ++statementStart_;
            }
        }
        out_.insert(statementStart_, end);
        statementStart_ += end.size();
        if (holdsReturn) {
            returnEnd_ = statementStart_;
        }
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
        const auto [known, added] = numberSources_.try_emplace(ins.value());
        if (added) {
            known->second = NumberSourceFor(ins.value());
        }
        const std::string_view text = known->second ? *known->second : ins.value();
        Fragment number = ConstantFragment(stack_, text);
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
    child.lineNumber = fn_.lineOf(static_cast<std::size_t>(&ins - code_.data()));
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
    // A line after a last argument that is no open constructor is the
    // closing parenthesis's: never the "}" of a constructor before it.
    const std::int64_t parenLine =
        !stack_.items.empty() && stack_.items.back().kind != FragmentKind::OpenConstructor
            ? std::exchange(operandLine_, -1)
            : -1;
    std::vector<Fragment> parts = takeSlots(static_cast<std::size_t>(arguments) + 1);
    // Where the call's code starts: its function's entry was the first taken.
    const std::size_t start =
        stack_.items.size() < startIndex_.size() ? startIndex_[stack_.items.size()] : pc_;
    if (parenLine >= 0) {
        operandLine_ = parenLine;
    }
    const Fragment function = parts.front();
    if (function.kind == FragmentKind::Method ? function.slots != 2 : function.slots != 1) {
        refuse("a call whose function is not one value");
    }
    if (function.kind != FragmentKind::Method) {
        checkPrefix(function);
    }
    TextPool& pool = stack_.pool;
    // A constructor over lines as the only argument, its "{" with no line of
    // its own and no line for a ")": written without the parentheses, whose
    // "{" and ")" would each make a line where the layout moves them.
    const bool bareTable = parts.size() == 2 && parts[1].kind == FragmentKind::Constructor &&
                           operandLine_ < 0 && pool.front(parts[1].text).starts_with('{') &&
                           textOf(parts[1].text).find(mark::kLine) != std::string::npos;
    // A string as the only argument, with no line of its own, after a nested
    // function's "end" in the call: in parentheses it would be an operand,
    // which records the line the layout puts it on.
    const bool bareString = !bareTable && chunk_.hasLines && parts.size() == 2 &&
                            parts[1].kind == FragmentKind::StringConstant && operandLine_ < 0 &&
                            !pool.front(parts[1].text).starts_with(mark::kLine) &&
                            textOf(function.text).find(mark::kFunction) != std::string::npos;
    const bool bare = bareTable || bareString;
    Span text = pool.join(insideParens(function), bare ? parts[1].text : pool.text("("));
    for (std::size_t i = 1; i < parts.size() && !bare; ++i) {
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
    if (!bare) {
        text = pool.join(text, pool.text(")"));
    }
    if (tail) {
        pushFragment(FragmentKind::Call, Level::Atom, text, 1);
        closeChain(function);
        return;
    }
    if (results > 0) {
        pushFragment(FragmentKind::Call, Level::Atom, text, static_cast<std::uint8_t>(results));
        closeChain(function);
        return;
    }
    // No result: a statement, or the last of more values than targets
    // (`a = f(), g()`), which a store or the POP of the surplus follows.
    std::size_t next = pc_ + 1;
    while (next < code_.size() && code_[next].op == Op::SetLine) {
        ++next;
    }
    // Nils that fill up names end their statement: no value follows them,
    // nor a list a POP trimmed, nor a call for other than one result (the
    // last value of its list).
    // A call after a line no code followed (see leadLine_) starts a statement.
    const Fragment* top = stack_.items.empty() ? nullptr : &stack_.items.back();
    const std::string_view front = stack_.pool.front(text);
    const bool leads =
        lineMarkAt(front) > 0 && (lineMarkAt(front) < front.size()
                                      ? lineMarkAt(front, lineMarkAt(front)) > 0
                                      : lineMarkAt(stack_.pool.front(stack_.pool.rest(text))) > 0);
    // With the lines of the locals: a call on a later line than the waiting
    // locals record is no value of their statement (a store's values are no
    // locals').
    const bool past = pastWaitingLine(text);
    // ... and one that the waiting locals' line lies past is a surplus value
    // of their statement (a store's values are no locals').
    if (!past && !stack_.items.empty() && (next >= code_.size() || !isStore(code_[next].op)) &&
        waitingLineTakes(start, text)) {
        pushFragment(FragmentKind::Call, Level::Atom, text, 0);
        closeChain(function);
        return;
    }
    if (top != nullptr && !leads && !top->fill && top->kind != FragmentKind::List &&
        !(top->kind == FragmentKind::Call && top->slots != 1) && next < code_.size() &&
        ((code_[next].op == Op::Pop && !past) || isStore(code_[next].op))) {
        pushFragment(FragmentKind::Call, Level::Atom, text, 0);
        closeChain(function);
        return;
    }
    // With the constant table: one that reads as a global the name a waiting
    // local took is a surplus value of its statement (see tableTakesCall).
    if (top != nullptr && !leads && !past && !top->fill && top->kind != FragmentKind::List &&
        !(top->kind == FragmentKind::Call && top->slots != 1) && tableTakesCall(start)) {
        pushFragment(FragmentKind::Call, Level::Atom, text, 0);
        closeChain(function);
        return;
    }
    // With locals information: a call over lines after the values of locals
    // still waiting, where the code ahead reads one of them without its name,
    // is a surplus value of their statement. The locals come into reach on
    // the line the statement ends on; written after them, the call would
    // leave them named from the line of their values on (`local e = nil,
    // f(function() ... end) y = e`).
    if (fn_.hasLocals && chunk_.hasLines && !past && !stack_.items.empty() && pendingSlots() > 0 &&
        textOf(text).find(mark::kLine) != std::string::npos) {
        const std::int64_t low = static_cast<std::int64_t>(locals_.size());
        const std::int64_t high = low + static_cast<std::int64_t>(pendingSlots());
        for (std::size_t at = pc_ + 1; at < code_.size(); ++at) {
            const Instruction& ahead = code_[at];
            if (IsJump(ahead.op) || ahead.op == Op::Pop || ahead.op == Op::EndCode) {
                break;
            }
            if ((ahead.op == Op::PushLocal || ahead.op == Op::SetLocal) && ahead.a >= low &&
                ahead.a < high) {
                if (ahead.value().empty()) {
                    pushFragment(FragmentKind::Call, Level::Atom, text, 0);
                    closeChain(function);
                    return;
                }
                break;
            }
        }
    }
    // With locals information: a call that reads as a global the name of a
    // local whose value waits is a surplus value of that local's statement
    // (`local s = v, k[s]()`); written after it, the call would read the local.
    if (fn_.hasLocals && !past && !stack_.items.empty()) {
        std::string names;
        const std::size_t pending = pendingSlots();
        for (std::size_t k = 0; k < pending && nextName_ + k < fn_.localNames.size(); ++k) {
            if (!names.empty()) {
                names += ", ";
            }
            names += fn_.localNames[nextName_ + k];
        }
        // Counted as one slot while asked, which says whether it names one.
        pushFragment(FragmentKind::Call, Level::Atom, text, 1);
        if (!names.empty() && capturedLater(names, stack_.items.size() - 1) > 0) {
            stack_.items.back().slots = 0;
            closeChain(function);
            return;
        }
        stack_.items.pop_back();
    }
    // With the constant table: the same where the call reads a global whose
    // string lies among the waiting locals' names, before the slots their
    // values named (`local f, n = v, d, v.k(f)`: f, n, v, d, k).
    if (table_ && !past && !stack_.items.empty() && tableNamesWaiting(start)) {
        pushFragment(FragmentKind::Call, Level::Atom, text, 0);
        closeChain(function);
        return;
    }
    if (expression_) {
        refuse("a call statement inside a condition");
    }
    declareAll();
    statementCheck();
    std::string call;
    append(call, text);
    if (function.parens > 0) {
        // No statement is in parentheses: the "(" go, their lines stay.
        for (std::size_t at = 0; at < call.size();) {
            if (call[at] == '(') {
                call.erase(at, 1);
            } else if (call[at] == mark::kLine) {
                at = call.find(mark::kEnd, at) + 1;
            } else {
                break;
            }
        }
    }
    leadToDoBlock(call);
    std::string statement = takeStatementLine();
    statement += call;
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
    // The targets' names are read where the statement begins.
    const std::size_t bottom = stack_.items.size();
    const std::size_t statementStart = bottom < startIndex_.size() ? startIndex_[bottom] : pc_;
    // Its values are taken: what the code ahead takes from the locals
    // declared now starts after its stores.
    storesEnd_ = end - 1;
    declareAll();
    storesEnd_ = SIZE_MAX;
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
            targets += locals_[static_cast<std::size_t>(store.a)].text();
            noteRead(locals_[static_cast<std::size_t>(store.a)].name, statementStart);
            break;
        default: {
            auto& [table, key] = pairs[pair++];
            checkPrefix(table);
            if (pair == 1 && statementLine_ < 0) {
                std::string text = textOf(table.text);
                if (const std::size_t first = lineMarkAt(text);
                    first > 0 && lineMarkAt(text, first) > 0) {
                    leadToDoBlock(text);
                    const std::size_t second = lineMarkAt(text);
                    table.text =
                        stack_.pool.join(own(text.substr(0, second)), own(text.substr(second)));
                }
            }
            // Only the first name of a statement records a line: one that a
            // target's table starts with is the statement's own.
            const std::string_view lead = stack_.pool.front(table.text);
            if (pair == 1 && statementLine_ < 0 && lead.starts_with(mark::kLine) &&
                lead.find(mark::kEnd) + 1 == lead.size() && table.text.first != table.text.last) {
                statementLine_ = static_cast<std::int64_t>(MarkNumber(lead));
                append(targets, stack_.pool.rest(table.text));
            } else if (pair > 1 && lead.starts_with(mark::kLine) &&
                       lead.find(mark::kEnd) + 1 == lead.size() &&
                       table.text.first != table.text.last && targets.ends_with("}], ")) {
                // Nor does a later one: the line is the "}" of the key before.
                targets.insert(targets.size() - 4, lead);
                append(targets, stack_.pool.rest(table.text));
            } else {
                append(targets, table.text);
            }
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
    // A last nil with no line of its own after a nested function's "end"
    // would stand on that end's line, and record it: it fills up unwritten,
    // as the one PUSHNIL of a missing value does.
    if (written > 1 && written == values.size() && chunk_.hasLines &&
        values[written - 1].kind == FragmentKind::Nil &&
        stack_.pool.single(values[written - 1].text) == "nil" &&
        values[written - 2].kind != FragmentKind::Call &&
        textOf(values[written - 2].text).find(mark::kFunction) != std::string::npos) {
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
        } else if (indexed == 0 && statement.empty() &&
                   (first.starts_with('-') || first.starts_with('(') ||
                    first.starts_with("not "))) {
            // So is the line of the operand a "-", "not" or "(" comes before.
            std::string text = textOf(values.front().text);
            statement = hoistValueLine(statement, text);
            if (!statement.empty()) {
                values.front().text = own(std::move(text));
            }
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
    // A call that ends a value list gives what the places left want, never
    // a value to drop: a call for one value on top is a local's, and the POP
    // the end of its do block (`local a = 1` / `do local c = d() end`).
    std::size_t before = pc_;
    while (before > 0 && code_[before - 1].op == Op::SetLine) {
        --before;
    }
    const bool callOnTop = before > 0 && code_[before - 1].op == Op::Call &&
                           code_[before - 1].a == 1 && !stack_.items.empty() &&
                           stack_.items.back().kind == FragmentKind::Call;
    // Nils that fill up names (PUSHNIL n > 0) end a statement's values: they
    // are locals, never a surplus, and no surplus lies above them.
    // Nor does a call for other than one value, which only the last value
    // of a list gives.
    bool fillBelow = false;
    for (std::size_t i = stack_.items.size(), slots = 0; i-- > 0 && slots <= n;) {
        const Fragment& item = stack_.items[i];
        fillBelow = fillBelow || item.fill || (item.kind == FragmentKind::Call && item.slots > 1);
        slots += item.slots;
    }
    if (pendingSlots() > n && !callOnTop && !fillBelow) {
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
    // A line since a constructor's last flush, before the POP that ends its
    // local's block, is its "}"'s (`local t = {` ... `} until c`).
    braceBeforePop_ = true;
    // The locals the POP ends start a statement of their own: nils that
    // follow a value below them were another `local` (`local x = t` / `do
    // local g, h end`), not more names for that value.
    const std::size_t total = locals_.size() + pendingSlots();
    if (n < total && total - n > locals_.size()) {
        declareUpTo_ = true;
        declareBottom(total - n - locals_.size());
        declareUpTo_ = false;
    }
    declareAll();
    braceBeforePop_ = false;
    if (n == 0) {
        return;
    }
    // A block's closing keyword records its line after the POP of the
    // block's locals: a line before the POP that no value took is the "end"
    // of a do block that declares no local.
    if (statementLine_ < 0 && operandLine_ >= 0) {
        statementLine_ = std::exchange(operandLine_, -1);
    }
    if (statementLine_ >= 0) {
        if (orphanLine_ >= 0) {
            emit("");
        }
        orphanLine_ = std::exchange(statementLine_, -1);
        emit("");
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
            // block's end belongs to what follows. An if part's "end" or
            // "else" records none before the part's end. Two lines there are
            // the "end" of a do block the POP closes, then the block's own.
            std::size_t lines = 0;
            while (next < code_.size() && next != block.end && code_[next].op == Op::SetLine &&
                   block.kind != BlockKind::Then) {
                ++next;
                ++lines;
            }
            blockEnd = next == block.end && lines < 2;
        }
    }
    if (!blockEnd) {
        if (!blocks_.empty() && remaining < blocks_.back().localsBase) {
            refuse("a POP of locals that belong to an enclosing block");
        }
        const std::size_t declaration = locals_[remaining].declaration;
        if (remaining > fixedLocals_ && locals_[remaining - 1].declaration == declaration) {
            refuse("a block that ends inside one local statement");
        }
        chunk_.doUsed[declaration] = 1;
        // A return before this POP ended the do block, not what encloses it.
        (blocks_.empty() ? functionReturned_ : blocks_.back().returned) = false;
        std::string end(1, mark::kBlockOut);
        end += takeEndLine();
        // The line of a do block's "end" comes after its POP; when another line
        // follows at once, the first is the end's; so is one the function's
        // end follows.
        const bool partEnds = !blocks_.empty() && blocks_.back().kind == BlockKind::Then &&
                              blocks_.back().end == pc_ + 2;
        if (pc_ + 2 < code_.size() && code_[pc_ + 1].op == Op::SetLine &&
            (code_[pc_ + 2].op == Op::SetLine || code_[pc_ + 2].op == Op::EndCode || partEnds)) {
            end += MarkText(mark::kLine, static_cast<std::uint64_t>(code_[pc_ + 1].a));
            chunk_.hasLines = true;
            pc_ += 2;
        }
        end += "end";
        emit(end);
    }
    locals_.resize(remaining);
}

// Whether a SETLINE follows the return at pc_ before any other code: past the
// POP that closes its block's locals and the JMP that ends an if part (the
// line is then the "end"'s, or the next part's).
bool FunctionDecompiler::closerHasOwnLine() const {
    std::size_t next = pc_ + 1;
    if (self_ == nullptr && sawLine_ && blocks_.empty() && next < code_.size() &&
        code_[next].op == Op::EndCode) {
        // The main function's end: the token after the return would be the
        // end of the file, on the line after the text's last line end.
        return true;
    }
    while (next < code_.size() && code_[next].op == Op::Pop) {
        ++next;
    }
    if (next < code_.size() && code_[next].op == Op::Jmp) {
        ++next;
    }
    return next < code_.size() && code_[next].op == Op::SetLine;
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
    if (values.empty() && operandLine_ >= 0) {
        // The last line before a bare return is its own (the token after
        // it). One before that which no local took, with no code between,
        // is the "end" of a do block that declares no local.
        if (statementLine_ >= 0) {
            if (orphanLine_ >= 0) {
                emit("");
            }
            orphanLine_ = statementLine_;
        }
        statementLine_ = operandLine_;
        operandLine_ = -1;
    }
    std::string list;
    for (std::size_t i = 0; i < values.size(); ++i) {
        list += i == 0 ? " " : ", ";
        append(list, values[i].text);
    }
    std::string first = list.empty() ? std::string() : list.substr(1);
    leadToDoBlock(first);
    std::string statement = hoistValueLine(takeStatementLine(), first);
    statement += "return";
    if (!list.empty()) {
        statement += ' ';
        statement += first;
    } else if (closerHasOwnLine()) {
        // A bare return takes the line of the token after it; where the
        // block's closing keyword then made a line of its own, that token was
        // a ";" on the return's line.
        statement += ';';
    }
    // A return must end its block. Code after it that no block end, POP or
    // ENDCODE explains followed a do block without locals, which leaves no
    // other trace: the return is written in one.
    // The block's end may come before the SETLINE of what follows it (an if's "end" on the
    // line of its return, with line information).
    std::size_t next = pc_ + 1;
    bool blockEnds = false;
    while (next < code_.size() && code_[next].op == Op::SetLine) {
        blockEnds = blockEnds || (!blocks_.empty() && next == blocks_.back().end);
        ++next;
    }
    const bool last = blockEnds || next >= code_.size() || code_[next].op == Op::EndCode ||
                      code_[next].op == Op::Pop ||
                      (!blocks_.empty() && (next == blocks_.back().end ||
                                            (blocks_.back().kind == BlockKind::Repeat &&
                                             flow_.singleExpression(next, blocks_.back().end))));
    if (!last) {
        emit("do " + statement + " end");
        return;
    }
    emit(statement);
    returnEnd_ = statementStart_;
    returnAt_ = out_.rfind(std::string_view(statement).substr(statement.find("return")));
    if (blocks_.empty()) {
        functionReturned_ = true;
    } else {
        blocks_.back().returned = true;
    }
}

} // namespace wendle::walk
