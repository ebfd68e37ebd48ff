// Lua 3.2 has no goto or break, so every jump its compiler writes belongs to one
// construct, and each construct leaves one shape:
//
// | jump                 | shape                                           | source             |
// |----------------------|-------------------------------------------------|--------------------|
// | IFFJMP to L          | cond; IFFJMP L; then; L:                         | if cond then ... end
// | | JMP to E, before L   | cond; IFFJMP L; then; JMP E; L: else; E:         | ... else ... end |
// | JMP to T, elsewhere  | JMP T; B: body; T: cond; IFTUPJMP B              | while cond do ... end
// | | IFFUPJMP to B        | B: body; cond; IFFUPJMP B                        | repeat ... until
// cond | | ONTJMP / ONFJMP to X | a; ONxJMP X; b; X:                               | a or b / a and
// b   |
//
// An else part that is one if statement ending where the outer one ends is
// written as elseif (both compile to the same jumps). Any other jump is
// refused: no Lua 3.2 source makes it.
#include "conversion/ControlFlow.h"

#include <algorithm>

namespace wendle {

namespace {

// How many entries an instruction of an expression takes from the stack
// before it pushes its result.
std::int64_t expressionTakes(const Instruction& ins) {
    switch (ins.op) {
    case Op::Call:
        return ins.b() + 1;
    case Op::GetTable:
    case Op::Binary:
        return 2;
    case Op::GetDotted:
    case Op::Minus:
    case Op::Not:
    case Op::PushSelf:
    case Op::OnTJmp:
    case Op::OnFJmp:
        return 1;
    case Op::SetList:
    case Op::Closure:
        return ins.b();
    case Op::SetMap:
        return 2 * (ins.a + 1);
    default:
        return 0;
    }
}

} // namespace

std::optional<std::int64_t> ExpressionEffect(const Instruction& ins) {
    const std::int64_t a = ins.a;
    const std::int64_t b = ins.b();
    switch (ins.op) {
    case Op::PushNil:
        return a + 1;
    case Op::PushNumber:
    case Op::PushNumberNeg:
    case Op::PushConstant:
    case Op::PushUpvalue:
    case Op::PushLocal:
    case Op::GetGlobal:
    case Op::PushSelf:
    case Op::CreateArray:
        return 1;
    case Op::GetDotted:
    case Op::Minus:
    case Op::Not:
    case Op::SetLine:
    case Op::LongArg:
    case Op::CheckStack:
        return 0;
    case Op::GetTable:
    case Op::Binary:
    case Op::OnTJmp:
    case Op::OnFJmp:
        return -1;
    case Op::Call:
        return a - (b + 1);
    case Op::SetList:
        return -b;
    case Op::SetMap:
        return -2 * (a + 1);
    case Op::Closure:
        return 1 - b;
    default:
        return std::nullopt;
    }
}

std::int64_t ControlFlow::lowestHeight(std::size_t at, std::int64_t height,
                                       std::int64_t locals) const {
    if (at < code_.size()) {
        // A POP that ends a block takes the entries as the locals it closes:
        // what comes after it is outside their block.
        if (code_[at].op == Op::Pop) {
            return height;
        }
        if (const std::optional<std::int64_t> effect = ExpressionEffect(code_[at])) {
            height += *effect + expressionTakes(code_[at]);
        }
    }
    std::int64_t lowest = height;
    for (std::size_t i = at + 1; i < code_.size(); ++i) {
        const std::optional<std::int64_t> effect = ExpressionEffect(code_[i]);
        if (!effect) {
            // A return keeps the locals active there and takes the rest.
            if (code_[i].op == Op::RetCode || code_[i].op == Op::TailCall) {
                lowest = std::min(lowest, std::int64_t{code_[i].a} - locals);
            }
            // The stores that end an assignment take its values; SETTABLEPOP takes its
            // table and key too, and SETTABLE n reaches the table and key n entries
            // below the value, which the POP after the stores takes.
            for (std::size_t k = i; k < code_.size(); ++k) {
                const Op op = code_[k].op;
                if (op == Op::SetTablePop) {
                    height -= 3;
                } else if (op == Op::SetTable) {
                    lowest = std::min(lowest, height - 3 - std::int64_t{code_[k].a});
                    height -= 1;
                } else if (op == Op::SetGlobal || op == Op::SetLocal) {
                    height -= 1;
                } else {
                    break;
                }
                lowest = std::min(lowest, height);
            }
            break;
        }
        lowest = std::min(lowest, height - expressionTakes(code_[i]));
        height += *effect;
        lowest = std::min(lowest, height);
    }
    return lowest;
}

ControlFlow::ControlFlow(const ListedFunction& function)
    : function_(function), code_(function.code) {
    const std::vector<Instruction>& code = code_;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i].op == Op::IffUpJmp) {
            const std::size_t start = target(i);
            if (start > i) {
                RefuseCode(function_.lineOf(i), "a backward jump that goes forward");
            }
            repeats_[start].push_back(i);
        }
    }
    for (auto& [start, ends] : repeats_) {
        std::ranges::sort(ends, std::greater<>());
    }
}

std::size_t ControlFlow::target(std::size_t index) const {
    const Instruction& jump = code_[index];
    if (jump.jumpIndex() != Instruction::kNoIndex) {
        return jump.jumpIndex();
    }
    RefuseCode(function_.lineOf(index), "a jump to offset " + std::to_string(jump.target()) +
                                            ", where no instruction of its function starts");
}

// Whether the jump at `index` goes to the offset of the instruction at `to`: where offsets only
// grow, to that instruction; otherwise another may share its offset.
bool ControlFlow::landsAt(std::size_t index, std::size_t to) const {
    if (function_.offsetsGrow) {
        return code_[index].jumpIndex() == to;
    }
    return code_[index].target() == function_.offsets[to];
}

bool ControlFlow::singleExpression(std::size_t from, std::size_t to) const {
    // Once an expression has its first value the stack holds at least one
    // until its end, but for the left operand an and/or jump took: a statement
    // (a call for no results) between values brings it back to none.
    std::int64_t height = 0;
    bool started = false;
    for (std::size_t i = from; i < to; ++i) {
        const std::optional<std::int64_t> effect = ExpressionEffect(code_[i]);
        if (!effect) {
            return false;
        }
        height += *effect;
        // A line may start right after an and/or jump (`f or` / `nil`).
        if (code_[i].op == Op::SetLine) {
            continue;
        }
        if (height < 0 ||
            (started && height == 0 && code_[i].op != Op::OnTJmp && code_[i].op != Op::OnFJmp)) {
            return false;
        }
        started = started || height > 0;
    }
    return height == 1;
}

ElseShape ControlFlow::elseShape(std::size_t from, std::size_t to) const {
    if (std::all_of(code_.begin() + static_cast<std::ptrdiff_t>(from),
                    code_.begin() + static_cast<std::ptrdiff_t>(to),
                    [](const Instruction& ins) { return ins.op == Op::SetLine; })) {
        return ElseShape::Lines;
    }
    for (std::size_t i = from; i < to; ++i) {
        if (code_[i].op != Op::IffJmp) {
            if (!ExpressionEffect(code_[i])) {
                return ElseShape::Plain;
            }
            continue;
        }
        if (!singleExpression(from, i)) {
            return ElseShape::Plain;
        }
        const std::size_t after = target(i);
        if (after == to) {
            return ElseShape::Elseif;
        }
        if (after < to && after > i + 1 && code_[after - 1].op == Op::Jmp &&
            landsAt(after - 1, to)) {
            return ElseShape::Elseif;
        }
        return ElseShape::Plain;
    }
    return ElseShape::Plain;
}

std::optional<std::size_t> ControlFlow::whileTest(std::size_t index) const {
    const std::size_t test = target(index);
    if (test <= index || index + 1 >= code_.size()) {
        return std::nullopt;
    }
    for (std::size_t i = test; i < code_.size(); ++i) {
        if (code_[i].op == Op::IftUpJmp && landsAt(i, index + 1)) {
            return singleExpression(test, i) ? std::optional(i) : std::nullopt;
        }
        if (!ExpressionEffect(code_[i])) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::int64_t ControlFlow::firstConstant(bool& localZeroBefore, std::int64_t& upvaluesBefore) const {
    localZeroBefore = false;
    upvaluesBefore = 0;
    std::vector<std::int64_t> upvalues;
    for (std::size_t i = 0; i < code_.size(); ++i) {
        const Instruction& ins = code_[i];
        if (ins.constant != Constant::None) {
            upvaluesBefore = static_cast<std::int64_t>(upvalues.size());
            return ins.a;
        }
        if (ins.op == Op::PushUpvalue && std::ranges::find(upvalues, ins.a) == upvalues.end()) {
            upvalues.push_back(ins.a);
        }
        if (((ins.op == Op::PushLocal && !feedsClosure(i)) || ins.op == Op::SetLocal) &&
            ins.a == 0) {
            localZeroBefore = true;
        }
    }
    return -1;
}

bool ControlFlow::feedsClosure(std::size_t index) const {
    for (std::size_t i = index + 1; i < code_.size(); ++i) {
        const Op op = code_[i].op;
        if (op == Op::Closure) {
            return code_[i].b() >= 0 && i - index <= static_cast<std::size_t>(code_[i].b());
        }
        if (op != Op::PushLocal && op != Op::GetGlobal) {
            return false;
        }
    }
    return false;
}

std::vector<std::size_t> ControlFlow::repeatsAt(std::size_t index) const {
    const auto found = repeats_.find(index);
    return found == repeats_.end() ? std::vector<std::size_t>{} : found->second;
}

} // namespace wendle
