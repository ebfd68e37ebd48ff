/*
 * Holds the per-function compile state: it emits opcodes with byte, word or LONGARG operands,
 * patches reserved two-byte slots for forward jumps and table sizes, tracks the running and
 * maximum stack depth, and hands out constant slots. The code begins with two placeholder bytes.
 * close() fills byte 0 with the maximum stack depth, and setArgsByte fills byte 1. Errors go
 * through the lexer, so they carry the current line and token. Strings reuse slots remembered in
 * the shared RememberedSlots, while numbers reuse a slot only among this function's most recent
 * constants.
 */
#include "compiler/FunctionState.h"

#include "compiler/Lexer.h"

#include <bit>
#include <string>

namespace wendle::compiler {

namespace {

// The most locals that may be active or staged at once; storeLocal checks it and names it in its
// message.
constexpr int kMaxLocals = 200;
// A number constant is reused only if it sits among the last this-many constant slots.
constexpr int kNumberLookback = 20;

} // namespace

// code_ starts as two zero bytes, the places of the maximum stack size and the args byte.
FunctionState::FunctionState(FunctionState* enclosing, Lexer& lexer, RememberedSlots& slots,
                             bool recordLocals, int lineDefined)
    : enclosing_(enclosing), lexer_(lexer), slots_(slots), recordLocals_(recordLocals),
      lineDefined_(lineDefined), code_(2, '\0') {}

void FunctionState::emitOp(Op op, int stackDelta) {
    deltaStack(stackDelta);
    emitByte(static_cast<int>(op));
}

void FunctionState::emitOpArg(Op op, int arg, int stackDelta) {
    deltaStack(stackDelta);
    if (arg >= 0 && arg <= 255) { // the common form, written at once
        const char bytes[2] = {static_cast<char>(op), static_cast<char>(arg)};
        code_.append(bytes, sizeof bytes);
        return;
    }
    // The wider forms reserve SizeFor bytes and then fill them. For example, arg 300 takes three
    // bytes: the word opcode, 0x01, 0x2C.
    const int pos = pc();
    code_.append(static_cast<std::size_t>(SizeFor(arg)), '\0');
    writeOpArg(pos, op, arg);
}

void FunctionState::writeOpArg(int pos, Op op, int arg) {
    auto at = [&](int k) -> char& { return code_[static_cast<std::size_t>(pos + k)]; };
    const int byteForm = static_cast<int>(op);
    // Each op's word form is the opcode one below its byte form, and the word is written high byte
    // first.
    if (arg <= 255) {
        at(0) = static_cast<char>(byteForm);
        at(1) = static_cast<char>(arg);
    } else if (arg <= 65535) {
        at(0) = static_cast<char>(byteForm - 1);
        at(1) = static_cast<char>(arg >> 8);
        at(2) = static_cast<char>(arg & 0xFF);
    } else if (arg <= kMaxArg) {
        // For 24-bit operands, LONGARG carries the top byte, followed by the word form with the
        // low 16 bits. For example, 70000 becomes LONGARG, 0x01, op-1, 0x11, 0x70.
        at(0) = static_cast<char>(Op::LongArg);
        at(1) = static_cast<char>(arg >> 16);
        at(2) = static_cast<char>(byteForm - 1);
        at(3) = static_cast<char>((arg >> 8) & 0xFF);
        at(4) = static_cast<char>(arg & 0xFF);
    } else {
        lexer_.error("code too long");
    }
}

// Returns the position of two zero bytes, which fixOpArg fills once the operand is known.
int FunctionState::reserveSlot() {
    const int pos = pc();
    code_.append(2, '\0');
    return pos;
}

int FunctionState::fixOpArg(int pos, Op op, int arg) {
    if (arg > kMaxArg) {
        lexer_.error("code too long");
    }
    // grow is 0 for a byte operand, 1 for a word and 3 for a long form. The bytes are inserted
    // right after the slot, so every position recorded beyond `pos` moves up by the returned
    // count.
    const int grow = SizeFor(arg) - 2;
    if (grow > 0) {
        code_.insert(static_cast<std::size_t>(pos + 2), static_cast<std::size_t>(grow), '\0');
    }
    writeOpArg(pos, op, arg);
    return grow;
}

int FunctionState::fixJump(int pos, Op op, int target) {
    // The offset counts from the end of the two-byte slot. Growth shifts both that end and the
    // code after it, so the offset taken before growth stays right. For example, a slot at 10
    // jumping to 40 gets 28.
    return fixOpArg(pos, op, target - (pos + 2));
}

void FunctionState::emitBackJump(Op op, int target) {
    // The operand must also cover the extra bytes of its own wider form. For example, at pc 300
    // with target 10 the distance is 292, the word form adds 1, and the operand is 293.
    const int distance = pc() + 2 - target;
    emitOpArg(op, distance + SizeFor(distance) - 2, 0);
}

void FunctionState::setLine(int line) {
    emitOpArg(Op::SetLine, line, 0);
    // Kept so that closeLocals can date the end entries of the scopes it closes.
    lastSetLine_ = line;
}

void FunctionState::deltaStack(int delta) {
    stackSize_ += delta;
    // The maximum is raised only on growth. It must fit the single byte close() writes, so passing
    // 255 is an error.
    if (delta > 0 && stackSize_ > maxStack_) {
        if (stackSize_ > kMaxStack) {
            lexer_.error("function/expression too complex");
        }
        maxStack_ = stackSize_;
    }
}

void FunctionState::adjustStack(int n) {
    if (n > 0) {
        emitOpArg(Op::Pop, n, -n);
    } else if (n < 0) {
        // PUSHNIL's operand is the count minus one. For example, n = -3 emits PUSHNIL 2 and adds 3
        // to the stack.
        emitOpArg(Op::PushNil, -n - 1, -n);
    }
}

int FunctionState::newConstantSlot() {
    if (static_cast<int>(constants_.size()) >= kMaxArg) {
        lexer_.error("constant table overflow");
    }
    // Only the index is returned: the caller appends the constant itself.
    return static_cast<int>(constants_.size());
}

// A string reuses the slot it was last given only when that slot of this function still holds
// it; otherwise it takes a new slot, which it remembers.
int FunctionState::stringConstant(std::string_view s) {
    // `remembered` refers into the shared RememberedSlots, so assigning it below updates the slot
    // later functions see. Because it may have been set by another function, it is checked for
    // range and content before reuse.
    int& remembered = slots_.slotFor(s);
    if (remembered < static_cast<int>(constants_.size())) {
        const Constant& there = constants_[static_cast<std::size_t>(remembered)];
        if (there.kind == Constant::Kind::String && textOf(there) == s) {
            return remembered;
        }
    }
    const int slot = newConstantSlot();
    constants_.push_back({Constant::Kind::String, static_cast<std::uint32_t>(texts_.size()), 0});
    texts_.emplace_back(s);
    remembered = slot;
    return slot;
}

int FunctionState::numberConstant(double value) {
    const int count = static_cast<int>(constants_.size());
    // The last slot each recent value was given answers most lookups at once: a value there
    // whose slot lies beyond the lookback has no slot within it either. A value not there is
    // looked for slot by slot (so are 0, equal to -0, and NaN, equal to nothing).
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    if (!recentNumbers_) {
        recentNumbers_ = std::make_unique<std::array<RecentNumber, 256>>();
    }
    // The top 8 bits of a multiplicative hash of the bit pattern pick one of 256 entries. A
    // colliding value simply overwrites the entry when it takes a new slot.
    RecentNumber& recent = (*recentNumbers_)[(bits * 0x9E3779B97F4A7C15u) >> 56];
    // Zero and NaN fail this test and always go through the search below.
    if (recent.bits == bits && recent.slot >= 0 && value == value && value != 0) {
        if (recent.slot >= count - kNumberLookback) {
            return recent.slot;
        }
        // The value's last slot lies outside the lookback, so no nearer copy exists: it takes a
        // new slot and the entry moves to it.
        recent.slot = newConstantSlot();
        constants_.push_back({Constant::Kind::Number, 0, value});
        return recent.slot;
    }
    // Searches from the newest slot down. For example, with 25 constants, slots 24 down to 5 are
    // tried.
    const int limit = count < kNumberLookback ? 0 : count - kNumberLookback;
    for (int slot = count - 1; slot >= limit; --slot) {
        const Constant& there = constants_[static_cast<std::size_t>(slot)];
        if (there.kind == Constant::Kind::Number && there.number == value) {
            return slot;
        }
    }
    const int slot = newConstantSlot();
    constants_.push_back({Constant::Kind::Number, 0, value});
    recent = {bits, slot};
    return slot;
}

int FunctionState::functionConstant(std::string record) {
    // Nested functions are never shared: each one takes a new slot.
    const int slot = newConstantSlot();
    constants_.push_back({Constant::Kind::Function, static_cast<std::uint32_t>(texts_.size()), 0});
    texts_.push_back(std::move(record));
    return slot;
}

void FunctionState::storeLocal(std::string_view name, int n) {
    // A name is staged at activeLocals_ + n before activation. For example, with 199 active, n = 0
    // passes and n = 1 fails.
    if (activeLocals_ + n + 1 > kMaxLocals) {
        lexer_.error("too many local variables (limit=" + std::to_string(kMaxLocals) + ")");
    }
    const auto slot = static_cast<std::size_t>(activeLocals_ + n);
    if (localNames_.size() <= slot) {
        localNames_.resize(slot + 1);
    }
    // A staged name is invisible to findLocal until activateLocals counts it.
    localNames_[slot] = std::string(name);
}

void FunctionState::activateLocals(int count, int line) {
    for (int i = 0; i < count; ++i) {
        if (recordLocals_) {
            // Names are activated in slot order; when locals are recorded, each one is logged with
            // its starting line.
            localEntries_.push_back({line, localNames_[static_cast<std::size_t>(activeLocals_)]});
        }
        ++activeLocals_;
    }
}

void FunctionState::closeLocals(int toCount) {
    for (; activeLocals_ > toCount; --activeLocals_) {
        if (recordLocals_) {
            // Each closed local logs a nameless entry at the last SETLINE line.
            localEntries_.push_back({lastSetLine_, std::nullopt});
        }
    }
}

int FunctionState::findLocal(std::string_view name) const {
    // The search runs newest first, so an inner local shadows an outer one with the same name; -1
    // means the name is not local.
    for (int slot = activeLocals_ - 1; slot >= 0; --slot) {
        if (localNames_[static_cast<std::size_t>(slot)] == name) {
            return slot;
        }
    }
    return -1;
}

void FunctionState::close() {
    emitOp(Op::EndCode, 0);
    // The cast is safe because deltaStack keeps maxStack_ at most 255.
    code_[0] = static_cast<char>(maxStack_);
}

} // namespace wendle::compiler
