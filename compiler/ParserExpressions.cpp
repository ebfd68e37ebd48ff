// Expressions: operators, and/or, variables and calls, constructors.

#include "compiler/Parser.h"

#include <cmath>

namespace wendle::compiler {

namespace {

// Unary operators bind tighter than `*` and `/` (4) but looser than `^` (6), so `-x^2` negates the
// power.
constexpr int kUnaryPriority = 5;
constexpr int kPowPriority = 6;

// The binary operator a token stands for, with its precedence (comparisons lowest); false when
// the token is none.
bool BinaryOperator(const Lexer& lexer, Op& op, int& priority) {
    // Everything but `..` and the comparisons that have two-character tokens arrives as a single
    // character token.
    switch (lexer.token()) {
    case Token::Eq:
        op = Op::EqOp;
        priority = 1;
        return true;
    case Token::Ne:
        op = Op::NeqOp;
        priority = 1;
        return true;
    case Token::Le:
        op = Op::LeOp;
        priority = 1;
        return true;
    case Token::Ge:
        op = Op::GeOp;
        priority = 1;
        return true;
    case Token::Concat:
        op = Op::ConcOp;
        priority = 2;
        return true;
    case Token::Char:
        switch (lexer.tokenChar()) {
        case '<':
            op = Op::LtOp;
            priority = 1;
            return true;
        case '>':
            op = Op::GtOp;
            priority = 1;
            return true;
        case '+':
            op = Op::AddOp;
            priority = 3;
            return true;
        case '-':
            op = Op::SubOp;
            priority = 3;
            return true;
        case '*':
            op = Op::MultOp;
            priority = 4;
            return true;
        case '/':
            op = Op::DivOp;
            priority = 4;
            return true;
        case '^':
            op = Op::PowOp;
            priority = kPowPriority;
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

} // namespace

void Parser::expression1() {
    Variable v;
    expression(v);
    pushVariable(v);
}

// exp0: and/or share one level and group to the left; each jumps over its right operand.
void Parser::expression(Variable& v) {
    openLevel();
    operatorExpression(v);
    // For `a and b`, a is pushed and a jump slot is reserved. The jump keeps a and skips b when a
    // decides the result; otherwise a is popped (hence the -1) and b takes its place. The jump is
    // written once b's end is known.
    while (lexer_.token() == Token::And || lexer_.token() == Token::Or) {
        const Op jump = lexer_.token() == Token::And ? Op::OnFJmp : Op::OnTJmp;
        pushVariable(v);
        next();
        const int slot = fs_->reserveSlot();
        fs_->deltaStack(-1);
        operatorExpression(v);
        pushVariable(v);
        fs_->fixJump(slot, jump, fs_->pc());
    }
    closeLevel();
}

void Parser::pushOperator(OperatorStack& stack, PendingOperator op) {
    // At most 20 operators can wait in one expression.
    if (stack.top >= OperatorStack::kLimit) {
        lexer_.error("expression too complex");
    }
    stack.ops[static_cast<std::size_t>(stack.top++)] = op;
}

void Parser::emitOperators(OperatorStack& stack, int priority) {
    // Emits every waiting operator of at least this priority, innermost first. A binary operator
    // turns two values into one (-1); a unary one keeps the count (0).
    while (stack.top > 0 &&
           stack.ops[static_cast<std::size_t>(stack.top - 1)].priority >= priority) {
        const PendingOperator& op = stack.ops[static_cast<std::size_t>(--stack.top)];
        fs_->emitOp(op.op, op.unary ? 0 : -1);
    }
}

// Operands are pushed left to right; an operator waits until one of no higher precedence
// comes (for the right-associative '^', one of lower precedence).
void Parser::operatorExpression(Variable& v) {
    OperatorStack stack;
    prefixExpression(v, stack);
    Op op{};
    int priority = 0;
    while (BinaryOperator(lexer_, op, priority)) {
        pushVariable(v);
        // For `^` the threshold is raised by one, so a waiting `^` stays and `2^3^2` groups as
        // 2^(3^2). Any other operator flushes equal priorities, so `a-b-c` is (a-b)-c.
        emitOperators(stack, op == Op::PowOp ? priority + 1 : priority);
        pushOperator(stack, {op, priority, false});
        next();
        prefixExpression(v, stack);
        pushVariable(v);
    }
    // With no operator, v is left unpushed, so a caller can still store to it or see an open call.
    if (stack.top > 0) {
        pushVariable(v);
        emitOperators(stack, 0);
    }
}

void Parser::prefixExpression(Variable& v, OperatorStack& stack) {
    // Prefix operators stack up in reading order; `not -x` emits MINUSOP and then NOTOP.
    while (lexer_.token() == Token::Not || lexer_.is('-')) {
        pushOperator(
            stack, {lexer_.token() == Token::Not ? Op::NotOp : Op::MinusOp, kUnaryPriority, true});
        next();
    }
    simpleExpression(v, stack);
}

void Parser::simpleExpression(Variable& v, OperatorStack& stack) {
    debugLine();
    switch (lexer_.token()) {
    case Token::Number: {
        double value = lexer_.number();
        numberLine_ = lexer_.line();
        next();
        // A minus waiting right before the number is folded into it, unless '^' follows.
        if (!lexer_.is('^') && stack.top > 0 &&
            stack.ops[static_cast<std::size_t>(stack.top - 1)].op == Op::MinusOp) {
            --stack.top;
            value = -value;
        }
        pushNumber(value);
        break;
    }
    case Token::String:
        pushString(lexer_.text());
        next();
        break;
    case Token::Nil:
        // A negative adjustment pushes that many nils, here one.
        fs_->adjustStack(-1);
        next();
        break;
    case Token::Function:
        next();
        functionBody(false, lexer_.line());
        break;
    case Token::Name:
        variableOrCall(v);
        return;
    case Token::Char:
        if (lexer_.is('{')) {
            constructor();
            break;
        }
        // The parenthesised expression's kind passes through unchanged, so a variable or open call
        // inside stays one.
        if (lexer_.is('(')) {
            next();
            expression(v);
            check(')');
            return;
        }
        if (lexer_.is('%')) {
            variableOrCall(v);
            return;
        }
        [[fallthrough]];
    default:
        lexer_.error("<expression> expected");
    }
    // Every value-producing case ends as a pushed expression with no open call.
    v = {Variable::Kind::Expression, 0};
}

void Parser::pushNumber(double value) {
    // Whole numbers 0..65535 are written inline and whole numbers down to -65535 by their
    // magnitude. Anything else, such as 70000 or 1.5, becomes a number constant.
    if (value >= 0 && value <= 65535 && value == static_cast<double>(static_cast<int>(value))) {
        fs_->emitOpArg(Op::PushNumber, static_cast<int>(value), 1);
    } else if (value >= -65535 && value <= 0 &&
               value == static_cast<double>(static_cast<int>(value))) {
        fs_->emitOpArg(Op::PushNumberNeg, static_cast<int>(-value), 1);
    } else {
        // Only the first non-finite literal is recorded, with the line saved before the token was
        // consumed.
        if (!std::isfinite(value) && !unwritable_) {
            unwritable_ = UnwritableNumber{numberLine_, value};
        }
        fs_->emitOpArg(Op::PushConstant, fs_->numberConstant(value), 1);
    }
}

void Parser::pushString(std::string_view s) {
    fs_->emitOpArg(Op::PushConstant, fs_->stringConstant(s), 1);
}

void Parser::variableOrCall(Variable& v) {
    // A `%name` read is pushed at once as an expression, so it can never be an assignment target.
    if (optional('%')) {
        pushUpvalue(checkName());
        v = {Variable::Kind::Expression, 0};
    } else {
        singleVariable(checkName(), v, fs_);
    }
    chain(v);
}

void Parser::singleVariable(std::string_view name, Variable& v, FunctionState* fs) {
    // Locals of the current function win. A local of any enclosing function is an error, since
    // those are reached only through `%`. Everything else is a global named by a string constant.
    const int slot = fs->findLocal(name);
    if (slot >= 0) {
        v = {Variable::Kind::Local, slot};
        return;
    }
    for (FunctionState* outer = fs->enclosing(); outer != nullptr; outer = outer->enclosing()) {
        if (outer->findLocal(name) >= 0) {
            lexer_.errorNear("cannot access a variable in outer scope", name);
        }
    }
    v = {Variable::Kind::Global, fs->stringConstant(name)};
}

// The `.name`, `[key]`, `:method args` and call parts after a name.
void Parser::chain(Variable& v) {
    for (;;) {
        if (lexer_.is('.')) {
            next();
            // Each step first pushes what came before, so `a.b.c` emits GETGLOBAL a and GETDOTTED
            // b and leaves c as a pending Dotted.
            pushVariable(v);
            v = {Variable::Kind::Dotted, checkNameConstant()};
        } else if (lexer_.is('[')) {
            next();
            pushVariable(v);
            expression1();
            check(']');
            v = {Variable::Kind::Indexed, 0};
        } else if (lexer_.is(':')) {
            next();
            pushVariable(v);
            fs_->emitOpArg(Op::PushSelf, checkNameConstant(), 1);
            v = {Variable::Kind::Expression, callArguments(true)};
        } else if (lexer_.is('(') || lexer_.is('{') || lexer_.token() == Token::String) {
            pushVariable(v);
            v = {Variable::Kind::Expression, callArguments(false)};
        } else {
            return;
        }
    }
}

// The arguments and a CALL whose result count is set later by closeCall. Returns the CALL's
// offset.
int Parser::callArguments(bool withSelf) {
    // base is the stack position of the called function, one lower when PUSHSELF added the object.
    // For example, a stack of 3 after pushing f gives base 2.
    const int base = fs_->stackSize() - (withSelf ? 1 : 0) - 1;
    if (lexer_.is('(')) {
        const int line = lexer_.line();
        next();
        ExpressionList arguments;
        expressionList(arguments);
        checkMatch(')', '(', line);
        closeCall(arguments.openCall, 1);
    } else if (lexer_.is('{')) {
        constructor();
    } else if (lexer_.token() == Token::String) {
        pushString(lexer_.text());
        next();
    } else {
        lexer_.error("function arguments expected");
    }
    const int pos = fs_->pc();
    fs_->emitByte(static_cast<int>(Op::Call));
    fs_->emitByte(0);
    // The result byte is written later by closeCall. The last byte counts the arguments above the
    // function; resetting the stack to base drops the function and its arguments.
    fs_->emitByte(fs_->stackSize() - base - 1);
    fs_->setStackSize(base);
    return pos;
}

void Parser::closeCall(int callPos, int results) {
    // Offset 0 means no open call. Otherwise the CALL's result byte is written and that many
    // results are counted on the stack.
    if (callPos > 0) {
        fs_->code()[static_cast<std::size_t>(callPos) + 1] = static_cast<char>(results);
        fs_->deltaStack(results);
    }
}

void Parser::pushVariable(Variable& v) {
    switch (v.kind) {
    case Variable::Kind::Local:
        fs_->emitOpArg(Op::PushLocal, v.info, 1);
        break;
    case Variable::Kind::Global:
        fs_->emitOpArg(Op::GetGlobal, v.info, 1);
        break;
    case Variable::Kind::Dotted:
        // GETDOTTED replaces the table by its field (delta 0); GETTABLE consumes table and key
        // (-1).
        fs_->emitOpArg(Op::GetDotted, v.info, 0);
        break;
    case Variable::Kind::Indexed:
        fs_->emitOp(Op::GetTable, -1);
        break;
    case Variable::Kind::Expression:
        closeCall(v.info, 1);
        break;
    }
    // Marking v as a plain expression makes a second push emit nothing.
    v = {Variable::Kind::Expression, 0};
}

void Parser::storeVariable(const Variable& v) {
    switch (v.kind) {
    case Variable::Kind::Local:
        fs_->emitOpArg(Op::SetLocal, v.info, -1);
        break;
    case Variable::Kind::Global:
        fs_->emitOpArg(Op::SetGlobal, v.info, -1);
        break;
    case Variable::Kind::Indexed:
        // SETTABLEPOP consumes the table, key and value.
        fs_->emitOp(Op::SetTablePop, -3);
        break;
    case Variable::Kind::Dotted:
    case Variable::Kind::Expression:
        lexer_.error("syntax error");
    }
}

// The last `.name` of an assignment target pushes the name instead of reading the field.
void Parser::unloadDot(Variable& v) {
    if (v.kind == Variable::Kind::Dotted) {
        fs_->emitOpArg(Op::PushConstant, v.info, 1);
        v.kind = Variable::Kind::Indexed;
    }
}

void Parser::expressionList(ExpressionList& list) {
    switch (lexer_.token()) {
    case Token::Else:
    case Token::Elseif:
    case Token::End:
    case Token::Until:
    case Token::Eof:
        list = {};
        return;
    default:
        // A list is also empty before `;` or `)`, as in `return;` or `f()`.
        if (lexer_.is(';') || lexer_.is(')')) {
            list = {};
            return;
        }
        expressionList1(list);
    }
}

void Parser::expressionList1(ExpressionList& list) {
    Variable v;
    expression(v);
    list.count = 1;
    while (lexer_.is(',')) {
        ++list.count;
        pushVariable(v);
        next();
        expression(v);
    }
    // A trailing call stays open so the caller can choose its result count; anything else is
    // pushed now.
    if (v.kind == Variable::Kind::Expression) {
        list.openCall = v.info;
    } else {
        pushVariable(v);
        list.openCall = 0;
    }
}

} // namespace wendle::compiler
