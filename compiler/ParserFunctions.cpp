// Function statements, function bodies and their parameters, upvalues.

#include "compiler/ChunkWriter.h"
#include "compiler/Parser.h"

namespace wendle::compiler {

namespace {

// The vararg flag is added to the parameter count in the args byte: two parameters and `...` give
// 130.
constexpr int kMaxParameters = 100;
constexpr int kMaxUpvalues = 32;
constexpr int kVarargFlag = 128;

} // namespace

void Parser::functionStatement(int line) {
    // Only the main function may hold a function statement.
    if (fs_->enclosing() != nullptr) {
        lexer_.error("cannot nest this kind of function declaration");
    }
    debugLine();
    next();
    Variable target;
    const std::string name = checkName();
    singleVariable(name, target, fs_);
    bool needsSelf = false;
    if (lexer_.is(':') || lexer_.is('.')) {
        needsSelf = lexer_.is(':');
        next();
        // For `a.b` or `a:b`, the table a and the key "b" are pushed now; the closure lands on top
        // and SETTABLEPOP stores it.
        pushVariable(target);
        fs_->emitOpArg(Op::PushConstant, checkNameConstant(), 1);
        target = {Variable::Kind::Indexed, 0};
    }
    functionBody(needsSelf, line);
    storeVariable(target);
}

void Parser::functionBody(bool needsSelf, int line) {
    openLevel();
    // The nested state lives on this frame and links to the enclosing one; fs_ points to it until
    // close, then returns to the enclosing state.
    FunctionState function(fs_, lexer_, slots_, lexer_.debug(), line);
    fs_ = &function;
    check('(');
    if (needsSelf) {
        // `self` is local 0, ahead of the parameters.
        function.storeLocal("self", 0);
        function.activateLocals(1, lexer_.line());
    }
    parameterList();
    check(')');
    chunk();
    checkMatch(Token::End, Token::Function, line);
    function.close();
    fs_ = function.enclosing();
    closeLevel();

    std::string record;
    // The finished function's record becomes a constant of the enclosing function.
    AppendFunctionRecord(record, function, sourceName_, nativeNumbers_);
    const int slot = fs_->functionConstant(std::move(record));
    auto& upvalues = function.upvalues();
    if (upvalues.empty()) {
        fs_->emitOpArg(Op::PushConstant, slot, 1);
        return;
    }
    // Each upvalue is pushed in the enclosing function in the order it was collected; CLOSURE then
    // pops them all.
    for (Variable upvalue : upvalues) {
        pushVariable(upvalue);
    }
    const int count = static_cast<int>(upvalues.size());
    fs_->deltaStack(1); // the closure is counted before its upvalues leave the stack
    fs_->emitOpArg(Op::Closure, slot, -count);
    fs_->emitByte(count);
}

void Parser::parameterList() {
    bool varargs = false;
    if (optional(Token::Dots)) {
        varargs = true;
    } else if (lexer_.token() == Token::Name) {
        for (;;) {
            fs_->storeLocal(checkName(), 0);
            fs_->activateLocals(1, lexer_.line());
            if (!optional(',')) {
                break;
            }
            if (optional(Token::Dots)) {
                varargs = true;
                break;
            }
            if (lexer_.token() != Token::Name) {
                lexer_.error("NAME or `...' expected");
            }
        }
    } else if (!lexer_.is(')')) {
        lexer_.error("NAME or `...' expected");
    }
    // The count includes `self` when present.
    const int parameters = fs_->activeLocals();
    if (parameters > kMaxParameters) {
        lexer_.error("too many parameters (limit=" + std::to_string(kMaxParameters) + ")");
    }
    fs_->setArgsByte(varargs ? kVarargFlag + parameters : parameters);
    fs_->deltaStack(parameters);
    if (varargs) {
        // `arg` is one more local after the parameters and is not counted in the args byte.
        fs_->storeLocal("arg", 0);
        fs_->activateLocals(1, lexer_.line());
        fs_->deltaStack(1);
    }
}

void Parser::pushUpvalue(std::string_view name) {
    if (fs_->enclosing() == nullptr) {
        lexer_.error("cannot access upvalue in main");
    }
    if (fs_->findLocal(name) >= 0) {
        lexer_.error("cannot access an upvalue in current scope");
    }
    Variable v;
    // The name is resolved in the enclosing function alone, as its local or as a global.
    singleVariable(name, v, fs_->enclosing());
    auto& upvalues = fs_->upvalues();
    int index = 0;
    // A repeated `%x` reuses its index; upvalues match on kind and info.
    while (index < static_cast<int>(upvalues.size()) &&
           !(upvalues[static_cast<std::size_t>(index)].kind == v.kind &&
             upvalues[static_cast<std::size_t>(index)].info == v.info)) {
        ++index;
    }
    if (index == static_cast<int>(upvalues.size())) {
        if (index + 1 > kMaxUpvalues) {
            lexer_.error("too many upvalues (limit=" + std::to_string(kMaxUpvalues) + ")");
        }
        upvalues.push_back(v);
    }
    fs_->emitOpArg(Op::PushUpvalue, index, 1);
}

} // namespace wendle::compiler
