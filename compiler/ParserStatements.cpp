// Statements, blocks and assignments; token checks shared by the parser.

#include "compiler/ChunkWriter.h"
#include "compiler/Parser.h"

#include <algorithm>

namespace wendle::compiler {

namespace {

// Nesting limit and limit on targets in one assignment.
constexpr int kMaxLevels = 1000;
constexpr int kMaxAssignTargets = 100;

} // namespace

Parser::Parser(Lexer& lexer, RememberedSlots& slots, std::string_view sourceName,
               bool nativeNumbers)
    : lexer_(lexer), slots_(slots), sourceName_(sourceName), nativeNumbers_(nativeNumbers) {}

// Nesting of blocks, expressions and function bodies is limited so that no source can run
// the parser out of stack.
void Parser::openLevel() {
    if (++depth_ > kMaxLevels) {
        lexer_.error("too many nested levels (limit=" + std::to_string(kMaxLevels) + ")");
    }
}

void Parser::parseMain(bool recordLocals, std::string& out) {
    // The main state has no enclosing function and takes its local-recording flag from the caller;
    // nested states use the lexer's debug flag.
    FunctionState main(nullptr, lexer_, slots_, recordLocals, 0);
    fs_ = &main;
    // Reads the first token.
    next();
    chunk();
    if (lexer_.token() != Token::Eof) {
        lexer_.error("<eof> expected");
    }
    main.close();
    AppendFunctionRecord(out, main, sourceName_, nativeNumbers_);
}

bool Parser::optional(char c) {
    if (lexer_.is(c)) {
        next();
        return true;
    }
    return false;
}

bool Parser::optional(Token t) {
    if (lexer_.token() == t) {
        next();
        return true;
    }
    return false;
}

void Parser::errorExpected(const std::string& what) {
    lexer_.error("`" + what + "' expected");
}

void Parser::check(char c) {
    if (!lexer_.is(c)) {
        errorExpected(std::string(1, c));
    }
    next();
}

void Parser::check(Token t) {
    if (lexer_.token() != t) {
        errorExpected(Lexer::Describe(t, 0));
    }
    next();
}

void Parser::errorUnmatched(const std::string& what, const std::string& who, int line) {
    // When the opener is on the current line, the shorter message is used.
    if (line == lexer_.line()) {
        errorExpected(what);
    }
    lexer_.error("`" + what + "' expected (to close `" + who + "' at line " + std::to_string(line) +
                 ")");
}

// A closing token gets the SETLINE of its own line before it is consumed.
void Parser::checkMatch(Token what, Token who, int line) {
    if (lexer_.token() != what) {
        errorUnmatched(Lexer::Describe(what, 0), Lexer::Describe(who, 0), line);
    }
    debugLine();
    next();
}

void Parser::checkMatch(char what, char who, int line) {
    if (!lexer_.is(what)) {
        errorUnmatched(std::string(1, what), std::string(1, who), line);
    }
    debugLine();
    next();
}

int Parser::checkNameConstant() {
    if (lexer_.token() != Token::Name) {
        lexer_.error("<name> expected");
    }
    const int slot = fs_->stringConstant(lexer_.text());
    next();
    return slot;
}

std::string Parser::checkName() {
    const int slot = checkNameConstant();
    // Returns the name through the constant table, so the text is the one stored as the constant.
    return fs_->textOf(fs_->constants()[static_cast<std::size_t>(slot)]);
}

void Parser::debugLine() {
    // A SETLINE is written only with debug on and only when the line has changed since the last
    // one.
    if (lexer_.debug() && lexer_.line() != fs_->lastSetLine()) {
        fs_->setLine(lexer_.line());
    }
}

void Parser::chunk() {
    while (statement()) {
        // Each statement may be followed by one `;`; a `return` can come only last.
        optional(';');
    }
    if (lexer_.token() == Token::Return) {
        returnStatement();
    }
}

bool Parser::statement() {
    const int line = lexer_.line();
    switch (lexer_.token()) {
    case Token::If:
        ifStatement(line);
        return true;
    case Token::While:
        whileStatement(line);
        return true;
    case Token::Do:
        next();
        block();
        checkMatch(Token::End, Token::Do, line);
        return true;
    case Token::Repeat:
        repeatStatement(line);
        return true;
    case Token::Function:
        functionStatement(line);
        return true;
    case Token::Local:
        localStatement();
        return true;
    case Token::Name:
        nameStatement();
        return true;
    case Token::Return:
    case Token::Else:
    case Token::Elseif:
    case Token::End:
    case Token::Until:
    case Token::Eof:
        // These tokens end the chunk and are left for the caller to check.
        return false;
    case Token::Char:
        if (lexer_.is('%')) {
            nameStatement();
            return true;
        }
        if (lexer_.is(';')) {
            return false;
        }
        break;
    default:
        break;
    }
    lexer_.error("unexpected token");
}

void Parser::block() {
    openLevel();
    const int outer = fs_->activeLocals();
    chunk();
    // A positive adjustment pops the block's own locals before they are closed.
    fs_->adjustStack(fs_->activeLocals() - outer);
    fs_->closeLocals(outer);
    closeLevel();
}

void Parser::returnStatement() {
    next();
    debugLine();
    ExpressionList values;
    expressionList(values);
    // A returned call becomes a TAILCALL whose second byte holds the local count instead of a
    // result count.
    if (values.openCall > 0) {
        std::string& code = fs_->code();
        code[static_cast<std::size_t>(values.openCall)] = static_cast<char>(Op::TailCall);
        code[static_cast<std::size_t>(values.openCall) + 1] =
            static_cast<char>(fs_->activeLocals());
    } else {
        fs_->emitOpArg(Op::RetCode, fs_->activeLocals(), 0);
    }
    // After a return, only the locals are counted on the stack.
    fs_->setStackSize(fs_->activeLocals());
    optional(';');
}

// if C then A elseif D then B else E end: each condition jumps over its part, each part but
// the last jumps to the end. The jumps are written innermost first, once the end is known; a
// JMP that nothing follows is dropped.
void Parser::ifStatement(int line) {
    struct Jumps {
        int overPart;
        int toEnd;
    };
    std::vector<Jumps> parts;
    do {
        next(); // if or elseif
        expression1();
        // The conditional jump's slot is reserved, and the condition is popped when the jump is
        // not taken.
        const int overPart = fs_->reserveSlot();
        fs_->deltaStack(-1);
        check(Token::Then);
        block();
        // Each part reserves a JMP slot for skipping to the end.
        parts.push_back({overPart, fs_->reserveSlot()});
    } while (lexer_.token() == Token::Elseif);
    if (optional(Token::Else)) {
        block();
    }
    checkMatch(Token::End, Token::If, line);
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        // Parts are written from the last to the first, so any growth fixJump reports only shifts
        // code already written. When code follows a JMP slot, the condition targets just past that
        // JMP plus its growth; when nothing follows, the slot is cut off and the condition jumps
        // to the new end.
        if (fs_->pc() > part->toEnd + 2) {
            const int grow = fs_->fixJump(part->toEnd, Op::Jmp, fs_->pc());
            fs_->fixJump(part->overPart, Op::IffJmp, part->toEnd + 2 + grow);
        } else {
            fs_->code().resize(static_cast<std::size_t>(part->toEnd));
            fs_->fixJump(part->overPart, Op::IffJmp, fs_->pc());
        }
    }
}

// The condition is compiled first and then moved behind the body; a JMP in front of the body
// reaches it.
void Parser::whileStatement(int line) {
    const int start = fs_->pc();
    next();
    expression1();
    fs_->deltaStack(-1);
    const int conditionEnd = fs_->pc();
    check(Token::Do);
    block();
    checkMatch(Token::End, Token::While, line);
    std::string& code = fs_->code();
    const int conditionSize = conditionEnd - start;
    // Example: condition at 10..15 and body at 15..23. Rotating puts the body at 10..18 and the
    // condition at 18..23; inserting two bytes gives the JMP at 10, the body at 12 and the
    // condition at 20..25. The JMP targets 25 - 5 = 20 and the back jump targets 12.
    std::rotate(code.begin() + start, code.begin() + conditionEnd, code.end());
    code.insert(static_cast<std::size_t>(start), 2, '\0');
    const int grow = fs_->fixJump(start, Op::Jmp, fs_->pc() - conditionSize);
    fs_->emitBackJump(Op::IftUpJmp, start + 2 + grow);
}

void Parser::repeatStatement(int line) {
    const int start = fs_->pc();
    next();
    block();
    checkMatch(Token::Until, Token::Repeat, line);
    expression1();
    // The condition jumps back to the start of the body while it is false.
    fs_->emitBackJump(Op::IffUpJmp, start);
    fs_->deltaStack(-1);
}

void Parser::localStatement() {
    debugLine();
    next();
    int count = 0;
    // Names are stored but activated only after the values, so `local a = a` reads the outer a.
    fs_->storeLocal(checkName(), count++);
    while (optional(',')) {
        fs_->storeLocal(checkName(), count++);
    }
    ExpressionList values;
    if (optional('=')) {
        expressionList1(values);
    }
    adjustAssignment(count, values);
    fs_->activateLocals(count, fs_->lastSetLine());
}

void Parser::nameStatement() {
    debugLine();
    Variable v;
    variableOrCall(v);
    if (v.kind == Variable::Kind::Expression) {
        // A `%name` alone is an expression but not a call; a call statement keeps no results.
        if (v.info == 0) {
            lexer_.error("syntax error");
        }
        closeCall(v.info, 0);
    } else {
        // The table and key values left by the assignment are popped.
        fs_->adjustStack(assignment(v, 1));
    }
}

// The targets are prepared left to right, then the values; the targets are stored from the
// last to the first. Returns how many table and key values are left on the stack.
int Parser::assignment(Variable& first, int count) {
    std::vector<Variable> targets{first};
    for (;;) {
        if (static_cast<int>(targets.size()) + count - 1 > kMaxAssignTargets) {
            lexer_.error("too many variables in a multiple assignment (limit=" +
                         std::to_string(kMaxAssignTargets) + ")");
        }
        // A trailing `.name` is turned into a pushed key before the next target is parsed, so keys
        // sit in target order.
        unloadDot(targets.back());
        if (!optional(',')) {
            break;
        }
        Variable next;
        variableOrCall(next);
        if (next.kind == Variable::Kind::Expression) {
            lexer_.error("syntax error");
        }
        targets.push_back(next);
    }
    check('=');
    ExpressionList values;
    expressionList1(values);
    const int n = static_cast<int>(targets.size());
    adjustAssignment(n, values);
    int left = 0;
    for (int i = n; i >= 1; --i) {
        const Variable& target = targets[static_cast<std::size_t>(i - 1)];
        // The last target's value is on top. An indexed target with other values above its table
        // and key uses SETTABLE at that offset and leaves its table and key, counted in left. For
        // `a, t[k] = 1, 2` the stack is t, k, 1, 2: SETTABLE 1 stores 2, SETGLOBAL stores 1, and 2
        // values are returned.
        if (target.kind != Variable::Kind::Indexed || left + (i - 1) == 0) {
            storeVariable(target);
        } else {
            fs_->emitOpArg(Op::SetTable, left + (i - 1), -1);
            left += 2;
        }
    }
    return left;
}

// Makes `variables` values of the list: PUSHNIL or POP, or the open call's result count.
void Parser::adjustAssignment(int variables, const ExpressionList& values) {
    // For `a, b, c = f()`, difference is 1 - 3 = -2 and then -3, so the call gets 3 results. For
    // `a = 1, 2, f()`, it is 2 and then 1, so the call gets none and one extra value is popped.
    int difference = values.count - variables;
    if (values.openCall == 0) {
        fs_->adjustStack(difference);
        return;
    }
    --difference; // the call itself
    if (difference <= 0) {
        closeCall(values.openCall, -difference);
    } else {
        closeCall(values.openCall, 0);
        fs_->adjustStack(difference);
    }
}

} // namespace wendle::compiler
