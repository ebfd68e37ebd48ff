// The blocks a function's jumps make: if/elseif/else, while and repeat, and
// the and/or jumps that stay values.
#include "conversion/FunctionWalk.h"

namespace wendle::walk {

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
    if (last > pc_ && code_[last].op == Op::Jmp && code_[last].jumpsForward()) {
        const std::size_t elseEnd = flow_.target(last);
        if (blocks_.empty() || elseEnd <= blocks_.back().end) {
            block.hasElse = true;
            block.end = last;
            block.elseEnd = elseEnd;
            block.elseShape = flow_.elseShape(elseStart, elseEnd);
        }
    }
    std::string test = textOf(condition.text);
    leadToDoBlock(test);
    if (elseifNext_ && orphanLine_ >= 0) {
        // No do block can stand between "elseif" and its condition: the line
        // before the condition's is a "("'s.
        std::string opened(1, '(');
        opened += takeStatementLine();
        opened += test;
        opened += ')';
        test = std::move(opened);
        statementLine_ = std::exchange(orphanLine_, -1);
    }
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
    // A line since the last flush of a local's constructor is its "}"'s.
    closeBraceLine();
    declareAll();
    statementCheck();
    if (statementLine_ >= 0) {
        // A while loop records no line before its JMP: a line no code
        // followed is the "end" of a do block that declares no local.
        if (orphanLine_ >= 0) {
            emit("");
        }
        orphanLine_ = statementLine_;
        statementLine_ = -1;
        emit("");
    }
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
        if (block.kind == BlockKind::Then && statementLine_ >= 0) {
            // An if part's "end" or "else" makes its line after the part's
            // JMP, or none: a line no code followed at the part's end is that
            // of a do block's "end" that declares no local.
            if (orphanLine_ >= 0) {
                emit("");
            }
            orphanLine_ = statementLine_;
            statementLine_ = -1;
            emit("");
        }
        if (block.kind == BlockKind::Then && block.hasElse) {
            Block other{BlockKind::Else};
            other.end = block.elseEnd;
            other.localsBase = locals_.size();
            if (block.elseShape != ElseShape::Lines && statementLine_ >= 0) {
                // A line no code followed before the jump over the else part:
                // the "end" of a do block that ends the then part.
                if (orphanLine_ >= 0) {
                    emit("");
                }
                orphanLine_ = std::exchange(statementLine_, -1);
                emit("");
            }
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
        closeBraceLine(); // a right operand's constructor closes here
        stack_.items.insert(stack_.items.end() - 1, pending.left);
        CreateBOP(stack_, *pending.op);
        startSlot_.resize(stack_.items.size());
        startSlot_.back() = pending.startSlot;
        startIndex_.resize(stack_.items.size());
        startIndex_.back() = pending.startIndex;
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

} // namespace wendle::walk
