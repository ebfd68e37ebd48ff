#pragma once

// One function being compiled: its code, stack count, constants, active locals, upvalues and
// debug information. The code is emitted as the parser goes; jumps and table sizes are
// written into reserved two-byte slots later, and grow in place when their operand needs more.

#include "compiler/Opcodes.h"
#include "compiler/RememberedSlots.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendle::compiler {

class Lexer;

// A name or a value the parser holds before deciding what code it needs.
struct Variable {
    enum class Kind { Global, Local, Dotted, Indexed, Expression };
    Kind kind = Kind::Expression;
    // Global, Dotted: the name's constant; Local: its slot; Expression: the offset of the CALL
    // still waiting for its result count, or 0 when the value is complete.
    int info = 0;
};

// A constant slot. Strings and nested functions keep their bytes in a separate list, so that
// the many number slots of a large data script stay small.
struct Constant {
    enum class Kind : std::uint8_t { Number, String, Function };
    Kind kind;
    std::uint32_t text = 0; // String, Function: the index of its bytes
    double number = 0;
};

struct LocalEntry {
    int line;
    std::optional<std::string> name; // none: the end of a scope
};

class FunctionState {
public:
    static constexpr int kMaxStack = 255;
    static constexpr int kMaxArg = (1 << 24) - 1;

    FunctionState(FunctionState* enclosing, Lexer& lexer, RememberedSlots& slots, bool recordLocals,
                  int lineDefined);

    FunctionState* enclosing() const { return enclosing_; }

    // Code.
    int pc() const { return static_cast<int>(code_.size()); }
    std::string& code() { return code_; }
    const std::string& code() const { return code_; }
    void emitByte(int byte) { code_.push_back(static_cast<char>(byte)); }
    void emitOp(Op op, int stackDelta);
    // `op` with `arg` in the smallest form that holds it (byte, word, or LONGARG and word).
    void emitOpArg(Op op, int arg, int stackDelta);
    // Reserves the two bytes of a jump or CREATEARRAY written later by fixOpArg.
    int reserveSlot();
    // Writes `op arg` into the slot at `pos`, moving the code after it up when the operand
    // needs more than a byte. Returns the bytes added.
    int fixOpArg(int pos, Op op, int arg);
    // A forward jump in the slot at `pos` to `target` (as the code stands before any growth).
    int fixJump(int pos, Op op, int target);
    // A backward jump to `target`, written at the end.
    void emitBackJump(Op op, int target);
    void setLine(int line);
    int lastSetLine() const { return lastSetLine_; }

    // Stack.
    void deltaStack(int delta);
    int stackSize() const { return stackSize_; }
    void setStackSize(int size) { stackSize_ = size; }
    void adjustStack(int n); // POP n, or PUSHNIL for -n missing values

    // Constants.
    int stringConstant(std::string_view s);
    int numberConstant(double value);
    int functionConstant(std::string record);
    const std::vector<Constant>& constants() const { return constants_; }
    // A string's bytes, or a nested function's record as the chunk stores it.
    const std::string& textOf(const Constant& constant) const { return texts_[constant.text]; }
    // Hands the bytes over to the chunk writer, which frees each part once it is written.
    std::string takeText(const Constant& constant) { return std::move(texts_[constant.text]); }
    std::string takeCode() { return std::move(code_); }

    // Locals: names are stored, then made active together.
    int activeLocals() const { return activeLocals_; }
    void storeLocal(std::string_view name, int n);
    void activateLocals(int count, int line);
    void closeLocals(int toCount); // end of a block: entries without a name
    int findLocal(std::string_view name) const;
    const std::string& localName(int slot) const {
        return localNames_[static_cast<std::size_t>(slot)];
    }

    // Upvalues: the enclosing function's variables this one copies in.
    std::vector<Variable>& upvalues() { return upvalues_; }

    void setArgsByte(int byte) { code_[1] = static_cast<char>(byte); }
    // ENDCODE and the stack size: the code is complete.
    void close();

    int lineDefined() const { return lineDefined_; }
    bool recordsLocals() const { return recordLocals_; }
    const std::vector<LocalEntry>& localEntries() const { return localEntries_; }

private:
    void writeOpArg(int pos, Op op, int arg);
    static int SizeFor(int arg) { return arg <= 255 ? 2 : arg <= 65535 ? 3 : 5; }
    int newConstantSlot();

    FunctionState* enclosing_;
    Lexer& lexer_;
    RememberedSlots& slots_;
    bool recordLocals_;
    int lineDefined_;
    std::string code_;
    int stackSize_ = 0;
    int maxStack_ = 0;
    int lastSetLine_ = 0;
    std::vector<Constant> constants_;
    struct RecentNumber {
        std::uint64_t bits = 0;
        int slot = -1;
    };
    // Made on the first number constant: most functions have none, and function states nest
    // as deep as the source's functions do.
    std::unique_ptr<std::array<RecentNumber, 256>> recentNumbers_;
    std::vector<std::string> texts_;
    std::vector<std::string> localNames_;
    int activeLocals_ = 0;
    std::vector<Variable> upvalues_;
    std::vector<LocalEntry> localEntries_;
};

} // namespace wendle::compiler
