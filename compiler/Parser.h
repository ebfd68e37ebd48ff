#pragma once

// The Lua 3.2 parser and code generator in one pass: like the Lua 3.2 compiler it emits each
// instruction as soon as it has read enough to know it, which is what makes its chunks
// byte-identical to that compiler's (the order of constants, the jumps it writes back, the
// SETLINEs at the current end of the code).

#include "compiler/FunctionState.h"
#include "compiler/Lexer.h"

#include <array>
#include <optional>
#include <string>

namespace wendle::compiler {

class Parser {
public:
    Parser(Lexer& lexer, RememberedSlots& slots, std::string_view sourceName, bool nativeNumbers);

    // Parses the whole source and appends the main function's record to `out`.
    void parseMain(bool recordLocals, std::string& out);

    // The first number that text numbers cannot hold (infinite, or not a number as 0e999 is),
    // and its line.
    struct UnwritableNumber {
        int line;
        double value;
    };
    std::optional<UnwritableNumber> unwritableNumber() const { return unwritable_; }

private:
    struct ExpressionList {
        int count = 0;
        int openCall = 0; // the last expression's CALL still open, or 0
    };
    struct Part {
        enum class Kind { List, Record, EmptyBeforeSemicolon, EmptyBeforeBrace };
        Kind kind;
        int count;
    };
    // Operators waiting in one expression until an operator of lower precedence (or its end)
    // lets them be emitted.
    struct PendingOperator {
        Op op;
        int priority;
        bool unary;
    };
    struct OperatorStack {
        static constexpr int kLimit = 20;
        std::array<PendingOperator, kLimit> ops;
        int top = 0;
    };

    // Statements.
    void chunk();
    bool statement();
    void block();
    void returnStatement();
    void ifStatement(int line);
    void whileStatement(int line);
    void repeatStatement(int line);
    void functionStatement(int line);
    void localStatement();
    void nameStatement();
    int assignment(Variable& target, int count);
    void adjustAssignment(int variables, const ExpressionList& values);
    void functionBody(bool needsSelf, int line);
    void parameterList();

    // Expressions.
    void expression(Variable& v); // exp0: and/or
    void expression1();           // one value on the stack
    void operatorExpression(Variable& v);
    void prefixExpression(Variable& v, OperatorStack& stack);
    void simpleExpression(Variable& v, OperatorStack& stack);
    void pushOperator(OperatorStack& stack, PendingOperator op);
    void emitOperators(OperatorStack& stack, int priority);
    void variableOrCall(Variable& v);
    void unloadDot(Variable& v);
    void chain(Variable& v);
    int callArguments(bool withSelf);
    void closeCall(int callPos, int results);
    void pushVariable(Variable& v);
    void storeVariable(const Variable& v);
    void expressionList(ExpressionList& list);
    void expressionList1(ExpressionList& list);
    void constructor();
    Part constructorPart();
    int listFields();
    int recordFields();
    void recordField();
    void singleVariable(std::string_view name, Variable& v, FunctionState* fs);
    void pushUpvalue(std::string_view name);
    void pushNumber(double value);
    void pushString(std::string_view s);

    // Tokens.
    void next() { lexer_.next(); }
    bool optional(char c);
    bool optional(Token t);
    void check(char c);
    void check(Token t);
    void checkMatch(Token what, Token who, int line);
    void checkMatch(char what, char who, int line);
    std::string checkName(); // reads a NAME, adds it as a constant
    int checkNameConstant();
    void debugLine();
    [[noreturn]] void errorExpected(const std::string& what);
    [[noreturn]] void errorUnmatched(const std::string& what, const std::string& who, int line);

    void openLevel();
    void closeLevel() { --depth_; }

    Lexer& lexer_;
    RememberedSlots& slots_;
    std::string sourceName_;
    bool nativeNumbers_;
    FunctionState* fs_ = nullptr;
    int depth_ = 0;
    std::optional<UnwritableNumber> unwritable_;
    int numberLine_ = 0; // the line of the number literal being pushed
};

} // namespace wendle::compiler
