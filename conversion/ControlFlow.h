#pragma once

#include "conversion/Listing.h"

#include <cstddef>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace wendle {

// How an instruction of an expression changes the stack's height, or nothing
// for an instruction that cannot stand inside an expression.
std::optional<std::int64_t> ExpressionEffect(const Instruction& ins);

// What the code after an if's then part holds.
enum class ElseShape : std::uint8_t {
    Plain,  // statements: "else"
    Elseif, // exactly one if statement reaching the same end: "elseif"
    Lines,  // only line information (an "end" on a later line keeps the jump): no "else"
};

// The jump patterns of one function's code, found once before the walk.
class ControlFlow {
public:
    explicit ControlFlow(const ListedFunction& function);

    // The index of the instruction a jump at `index` goes to; refuses a jump
    // that leaves the function or lands inside an instruction.
    std::size_t target(std::size_t index) const;

    // Whether [from, to) computes exactly one value and does nothing else.
    bool singleExpression(std::size_t from, std::size_t to) const;

    ElseShape elseShape(std::size_t from, std::size_t to) const;

    // The IFTUPJMP that ends the test of a while loop whose JMP is at `index`.
    std::optional<std::size_t> whileTest(std::size_t index) const;

    // The lowest the stack goes over the instructions of expressions after
    // `at`, whose instruction has taken its operands from `height` entries
    // above `locals` active locals and not yet pushed its result, and a
    // return or the stores of an assignment that follow them; at a POP, `height`.
    std::int64_t lowestHeight(std::size_t at, std::int64_t height, std::int64_t locals) const;

    // The constant index the first instruction naming one names, or -1; whether
    // local 0 is read or set before it; and how many upvalues are read before it
    // (each %name read first took a slot).
    std::int64_t firstConstant(bool& localZeroBefore, std::int64_t& upvaluesBefore) const;

    // Whether the instruction at `index` pushes one of the values a CLOSURE
    // right after it takes as upvalues (`%name` names no constant here).
    bool feedsClosure(std::size_t index) const;

    // The loops that start at `index`: the indexes of their IFFUPJMPs, outermost first.
    std::vector<std::size_t> repeatsAt(std::size_t index) const;

private:
    const ListedFunction& function_; // for the lines of messages
    bool landsAt(std::size_t index, std::size_t to) const;

    const std::vector<Instruction>& code_;
    std::map<std::size_t, std::vector<std::size_t>> repeats_;
};

} // namespace wendle
