// Table constructors.

#include "compiler/Parser.h"

namespace wendle::compiler {

namespace {

// Batch sizes for flushing: list items go out 64 at a time by SETLIST, record pairs 32 at a time
// by SETMAP.
constexpr int kListPerFlush = 64;
constexpr int kRecordsPerFlush = 32;

} // namespace

// CREATEARRAY with the item count, written when the closing brace is reached; the items in
// source order, flushed by SETLIST and SETMAP.
void Parser::constructor() {
    const int line = lexer_.line();
    // The item count is known only at the closing brace, so CREATEARRAY's slot is reserved now and
    // filled by fixOpArg; the table counts as one stack value.
    const int slot = fs_->reserveSlot();
    fs_->deltaStack(1);
    check('{');
    const Part first = constructorPart();
    int count = first.count;
    if (optional(';')) {
        const Part second = constructorPart();
        // Two parts must differ in kind: `{1; x = 2}` passes and `{1; 2}` fails, while `{;}`
        // passes because its two empty parts have different kinds.
        if (second.kind == first.kind) {
            lexer_.error("invalid constructor syntax");
        }
        count += second.count;
    }
    checkMatch('}', '{', line);
    fs_->fixOpArg(slot, Op::CreateArray, count);
}

Parser::Part Parser::constructorPart() {
    if (lexer_.is(';')) {
        return {Part::Kind::EmptyBeforeSemicolon, 0};
    }
    if (lexer_.is('}')) {
        return {Part::Kind::EmptyBeforeBrace, 0};
    }
    if (lexer_.token() == Token::Name) {
        // Read as an expression first: `name =` turns out to be a record field.
        Variable v;
        expression(v);
        if (!lexer_.is('=')) {
            pushVariable(v);
            return {Part::Kind::List, listFields()};
        }
        // A global's info is already the name's constant and is pushed as the key; a local's name
        // is added as a string constant; any other target, such as `a.b =`, is an error.
        if (v.kind == Variable::Kind::Global) {
            fs_->emitOpArg(Op::PushConstant, v.info, 1);
        } else if (v.kind == Variable::Kind::Local) {
            pushString(fs_->localName(v.info));
        } else {
            lexer_.error("unexpected token");
        }
        next();
        expression1();
        return {Part::Kind::Record, recordFields()};
    }
    if (lexer_.is('[')) {
        recordField();
        return {Part::Kind::Record, recordFields()};
    }
    expression1();
    return {Part::Kind::List, listFields()};
}

int Parser::listFields() {
    int count = 1;
    while (optional(',')) {
        if (lexer_.is(';') || lexer_.is('}')) {
            break;
        }
        expression1();
        ++count;
        // SETLIST's argument is the batch index and its operand byte is the item count. The 64th
        // item flushes batch 0 of 64; with 70 items the tail flushes batch 1 of 6.
        if (count % kListPerFlush == 0) {
            fs_->emitOpArg(Op::SetList, count / kListPerFlush - 1, -kListPerFlush);
            fs_->emitByte(kListPerFlush);
        }
    }
    if (const int left = count % kListPerFlush; left > 0) {
        fs_->emitOpArg(Op::SetList, count / kListPerFlush, -left);
        fs_->emitByte(left);
    }
    return count;
}

int Parser::recordFields() {
    int count = 1;
    while (optional(',')) {
        if (lexer_.is(';') || lexer_.is('}')) {
            break;
        }
        recordField();
        ++count;
        // SETMAP's argument is pairs minus one, and it pops two values (key and value) per pair,
        // so a full batch is argument 31 and pops 64.
        if (count % kRecordsPerFlush == 0) {
            fs_->emitOpArg(Op::SetMap, kRecordsPerFlush - 1, -2 * kRecordsPerFlush);
        }
    }
    if (const int left = count % kRecordsPerFlush; left > 0) {
        fs_->emitOpArg(Op::SetMap, left - 1, -2 * left);
    }
    return count;
}

void Parser::recordField() {
    if (lexer_.token() == Token::Name) {
        fs_->emitOpArg(Op::PushConstant, checkNameConstant(), 1);
    } else if (lexer_.is('[')) {
        next();
        expression1();
        check(']');
    } else {
        lexer_.error("NAME or `[' expected");
    }
    check('=');
    expression1();
}

} // namespace wendle::compiler
