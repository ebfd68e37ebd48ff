// The names of locals and parameters from the function's whole constant table,
// when the chunk was at hand. Lua 3.2 adds every name its parser reads as a
// string constant: a local's or parameter's name where it is declared, and
// again where a local or %name is read if the slot the string was last given
// (in any function) no longer holds it here. No instruction names those
// slots. Walking the declarations and reads in source order, each one that
// added a string takes the next slot: its name. A declaration that added
// none repeated a string the table could reuse there, and takes one of those.
#include "conversion/Decompiler.h"
#include "conversion/FunctionWalk.h"

namespace wendle::walk {

namespace {

using LastSlots = std::vector<std::pair<std::string_view, std::int64_t>>;

// The slot each string was last given while the function at `address` and the
// functions inside it were compiled: a nested function is compiled just
// before its own constant is added to its parent. Kept per chunk, as a
// function's parent asks for it and the function itself does again.
const LastSlots& lastSlotsOf(ChunkState& chunk, std::string_view address, int depth) {
    static const LastSlots kNone;
    if (const auto known = chunk.lastSlots.find(address); known != chunk.lastSlots.end()) {
        return known->second;
    }
    const auto table = chunk.tables->find(std::string(address));
    // Deeper than the reader lets functions nest: no chunk gets here.
    if (table == chunk.tables->end() || depth > 256) {
        return kNone;
    }
    std::unordered_map<std::string_view, std::int64_t> last;
    const ConstantTable& constants = table->second;
    for (std::size_t slot = 0; slot < constants.size(); ++slot) {
        const TableConstant& entry = constants[slot];
        if (entry.isString()) {
            last[entry.text] = static_cast<std::int64_t>(slot);
        } else if (entry.kind == TableConstant::Kind::Function) {
            for (const auto& [text, given] : lastSlotsOf(chunk, entry.text, depth + 1)) {
                last[text] = given;
            }
        }
    }
    return chunk.lastSlots.emplace(address, LastSlots(last.begin(), last.end())).first->second;
}

} // namespace

// The instructions in the order of the source they come from: a while loop's
// test, which follows its body in the code, comes before it.
void FunctionDecompiler::rankInSource() {
    std::vector<std::uint32_t> order;
    order.reserve(code_.size());
    std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, code_.size()}};
    while (!ranges.empty()) {
        auto [from, to] = ranges.back();
        ranges.pop_back();
        for (std::size_t i = from; i < to; ++i) {
            order.push_back(static_cast<std::uint32_t>(i));
            if (code_[i].op != Op::Jmp) {
                continue;
            }
            const std::optional<std::size_t> test = flow_.whileTest(i);
            if (!test || *test >= to) {
                continue;
            }
            const std::size_t start = flow_.target(i);
            if (start <= i || start > *test) {
                continue;
            }
            // The test, then the body, then what follows the loop.
            ranges.emplace_back(*test + 1, to);
            ranges.emplace_back(i + 1, start);
            ranges.emplace_back(start, *test + 1);
            break;
        }
    }
    const std::size_t ordered = std::min(order.size(), code_.size());
    std::size_t r = 0;
    while (r < ordered && order[r] == r) {
        ++r;
    }
    if (r == ordered) {
        rank_.identity(code_.size() + 1);
        return;
    }
    std::vector<std::uint32_t> rank(code_.size() + 1);
    for (std::size_t i = 0; i < rank.size(); ++i) {
        rank[i] = static_cast<std::uint32_t>(i);
    }
    for (r = 0; r < ordered; ++r) {
        rank[order[r]] = static_cast<std::uint32_t>(r);
    }
    rank_.assign(std::move(rank));
}

std::size_t FunctionDecompiler::sourceRank(std::size_t index) const {
    return rank_[std::min(index, code_.size())];
}

// When each string was given which slot, in this function's slots: its own
// strings as they are added, a nested function's just before its constant.
// Once per run.
void FunctionDecompiler::prepareUpdates() {
    if (updatesReady_) {
        return;
    }
    updatesReady_ = true;
    const std::span<const TableConstant> table = fn_.constants;
    for (std::size_t slot = 0; slot < table.size(); ++slot) {
        const auto at = static_cast<std::int64_t>(slot);
        if (table[slot].isString()) {
            updates_[table[slot].text].emplace_back(at, at);
        } else if (table[slot].kind == TableConstant::Kind::Function && chunk_.tables != nullptr) {
            for (const auto& [text, given] : lastSlotsOf(chunk_, table[slot].text, 1)) {
                updates_[text].emplace_back(at, given);
            }
        }
    }
}

void FunctionDecompiler::prepareTable() {
    rankInSource();
    countHeights();
    const std::span<const TableConstant> table = fn_.constants;
    firstNamer_.clear(table.size());
    firstGlobal_.assign(table.size(), 0);
    claimed_.assign(table.size(), 0);
    namedBefore_.assign(code_.size() + 1, 0);
    if (rank_.isIdentity()) {
        byRank_.identity(code_.size());
    } else {
        std::vector<std::uint32_t> byRank(code_.size());
        for (std::size_t i = 0; i < code_.size(); ++i) {
            byRank[rank_[i]] = static_cast<std::uint32_t>(i);
        }
        byRank_.assign(std::move(byRank));
    }
    std::uint32_t named = 0;
    for (std::size_t r = 0; r < code_.size(); ++r) {
        namedBefore_[r] = named;
        const std::size_t i = byRank_[r];
        const Instruction& ins = code_[i];
        if (ins.constant == Constant::None || ins.a < 0 ||
            static_cast<std::size_t>(ins.a) >= table.size()) {
            continue;
        }
        const auto slot = static_cast<std::size_t>(ins.a);
        if (r < firstNamer_[slot]) {
            firstNamer_.set(slot, r);
            firstGlobal_[slot] = ins.op == Op::GetGlobal || ins.op == Op::SetGlobal;
        }
        named = std::max(named, static_cast<std::uint32_t>(ins.a) + 1);
    }
    namedBefore_[code_.size()] = named;
    for (std::size_t i = 0; i < code_.size(); ++i) {
        const Instruction& ins = code_[i];
        if ((ins.op == Op::GetGlobal || ins.op == Op::SetGlobal) &&
            ins.constant == Constant::String) {
            globalsAt_[Unquoted(ins.value())].push_back(i);
        }
    }
    prepareUpdates();
    // A %name of a global of the parent gives the name the parent's slot
    // (after this function's own, where the read added it here).
    for (std::size_t i = 0; self_ != nullptr && i < code_.size(); ++i) {
        const Instruction& ins = code_[i];
        if (ins.op != Op::PushUpvalue || ins.a < 0 ||
            static_cast<std::size_t>(ins.a) >= self_->upvalueSlots.size() ||
            self_->upvalueSlots[static_cast<std::size_t>(ins.a)] < 0) {
            continue;
        }
        const std::string_view name = self_->upvalues[static_cast<std::size_t>(ins.a)];
        const auto found = updates_.find(name);
        if (!IsPlainName(name) || found == updates_.end()) {
            continue;
        }
        auto& updates = found->second;
        const std::int64_t before = namedBefore_[rank_[i]];
        // The slot the read gave the name here: the first from `before` on.
        std::int64_t key = before;
        for (const auto& [at, given] : updates) {
            if (at == given && at >= before) {
                key = at;
                break;
            }
        }
        const auto after = std::ranges::upper_bound(
            updates, key, {}, [](const auto& update) { return update.first; });
        updates.emplace(after, key, self_->upvalueSlots[static_cast<std::size_t>(ins.a)]);
    }
}

// Whether the compiler reuses a slot for `name` when the table holds `size`
// constants: the slot the string was last given holds it here.
bool FunctionDecompiler::reusableAt(std::string_view name, std::int64_t size) const {
    const auto found = updates_.find(name);
    if (found == updates_.end()) {
        return false;
    }
    const auto& updates = found->second;
    const auto after = std::ranges::lower_bound(updates, size, {},
                                                [](const auto& update) { return update.first; });
    if (after == updates.begin()) {
        return false;
    }
    const std::int64_t slot = std::prev(after)->second;
    const std::span<const TableConstant> table = fn_.constants;
    return slot >= 0 && slot < size && static_cast<std::size_t>(slot) < table.size() &&
           table[static_cast<std::size_t>(slot)].isString() &&
           table[static_cast<std::size_t>(slot)].text == name;
}

// Whether a name read at instruction `position` may have added `slot`: a
// string that no earlier instruction names and no other name took.
bool FunctionDecompiler::claimable(std::int64_t slot, std::size_t position) const {
    if (slot < 0 || static_cast<std::size_t>(slot) >= fn_.constants.size()) {
        return false;
    }
    const auto at = static_cast<std::size_t>(slot);
    return fn_.constants[at].isString() && claimed_[at] == 0 && firstNamer_[at] >= position;
}

std::int64_t FunctionDecompiler::tableCursor(std::size_t position) const {
    std::int64_t claimed = lastClaim_;
    // The walk meets a statement's values before it names its locals, and a
    // %name among them settles its name there: the slots that reads after
    // `position` took came after the names declared at `position`.
    if (latestClaimer_ > position) {
        claimed = -1;
        for (const auto& [at, slot] : claims_) {
            if (at <= position) {
                claimed = std::max(claimed, slot);
            }
        }
    }
    return std::max<std::int64_t>(namedBefore_[std::min(position, code_.size())], claimed + 1);
}

void FunctionDecompiler::claim(std::int64_t slot, std::size_t position) {
    claimed_[static_cast<std::size_t>(slot)] = 1;
    lastClaim_ = std::max(lastClaim_, slot);
    claims_.emplace_back(position, slot);
    latestClaimer_ = std::max(latestClaimer_, position);
}

// Whether a call for no result whose code starts at instruction `start`, after
// the values of locals still waiting, is a surplus value of their statement:
// it reads as a global a name whose string no earlier instruction names, and
// which lies before a constant those values name. A statement of its own
// after them would have added that string after their constants; only a name
// of theirs adds it before, and written after them the call would read that
// local.
bool FunctionDecompiler::tableTakesCall(std::size_t start) const {
    if (!table_ || startIndex_.empty() || stack_.items.empty() || start >= code_.size() ||
        startIndex_.front() >= start) {
        return false;
    }
    std::int64_t highest = -1; // the waiting values' highest constant
    for (std::size_t i = startIndex_.front(); i < start; ++i) {
        if (code_[i].constant != Constant::None) {
            highest = std::max<std::int64_t>(highest, code_[i].a);
        }
    }
    for (std::size_t i = start; i < pc_ && i < code_.size(); ++i) {
        const Instruction& ins = code_[i];
        if (ins.op == Op::GetGlobal && ins.constant == Constant::String && ins.a >= 0 &&
            ins.a < highest && firstNamer_[static_cast<std::size_t>(ins.a)] == sourceRank(i)) {
            return true;
        }
    }
    return false;
}

// A read of a local or a %name: it adds its name again where the slot it was
// last given no longer holds it. Reads wait until the declarations before them
// in the source have taken their slots.
void FunctionDecompiler::noteRead(std::string_view text, std::size_t index) {
    // A name taken from the table reads as its slot-name mark: the name itself counts.
    const std::string_view name = plainName(text);
    if (!table_ || name.empty() || name.front() == mark::kName) {
        return;
    }
    const std::size_t position = sourceRank(index);
    auto at = reads_.end();
    while (at != reads_.begin() && std::prev(at)->position > position) {
        --at;
    }
    reads_.insert(at, PendingRead{std::string(name), position});
}

void FunctionDecompiler::flushReads(std::size_t before) {
    while (!reads_.empty() && reads_.front().position < before) {
        const PendingRead read = std::move(reads_.front());
        reads_.pop_front();
        std::int64_t cursor = tableCursor(read.position);
        // The globals an assignment sets are named before its values, whose
        // reads come first in the code: their strings come first in the table.
        while (claimable(cursor, read.position) &&
               firstNamer_[static_cast<std::size_t>(cursor)] != SIZE_MAX &&
               code_[byRank_[firstNamer_[static_cast<std::size_t>(cursor)]]].op == Op::SetGlobal &&
               fn_.constants[static_cast<std::size_t>(cursor)].text != read.name) {
            ++cursor;
        }
        if (reusableAt(read.name, cursor)) {
            continue;
        }
        if (claimable(cursor, read.position) &&
            fn_.constants[static_cast<std::size_t>(cursor)].text == read.name) {
            claim(cursor, read.position);
        } else {
            ++tableDoubts_;
        }
    }
}

// Where a local in stack slot `slot`, active from instruction `after` on,
// goes: the first instruction that leaves fewer entries on the stack, the POP
// that ends its block (which a do block's end, or a repeat's before its
// condition, shows only there). Lua 3.2's code counts the stack the same at
// every instruction whichever way it is reached, so the count walked from the
// top holds (see heights_).
std::size_t FunctionDecompiler::reachEnd(std::size_t slot, std::size_t after) const {
    if (reachQuery_ == std::pair(slot, after)) {
        return reachAnswer_;
    }
    std::size_t end = after;
    while (end < heights_.size() && heights_[end] > static_cast<std::int64_t>(slot)) {
        ++end;
    }
    end = end < heights_.size() ? end : code_.size();
    reachQuery_ = {slot, after};
    reachAnswer_ = end;
    return end;
}

// The stack's count after each instruction, from the parameters on; cut
// short at an instruction that is no Lua 3.2 code's.
void FunctionDecompiler::countHeights() {
    std::int64_t height = fn_.params + (fn_.varargs ? 1 : 0);
    heights_.clear();
    heights_.reserve(code_.size());
    for (const Instruction& ins : code_) {
        if (const std::optional<std::int64_t> effect = ExpressionEffect(ins)) {
            height += *effect;
            heights_.push_back(
                static_cast<std::int32_t>(std::clamp<std::int64_t>(height, INT32_MIN, INT32_MAX)));
            continue;
        }
        switch (ins.op) {
        case Op::Jmp:
            break;
        case Op::SetLocal:
        case Op::SetGlobal:
        case Op::SetTable:
        case Op::IffJmp:
        case Op::IftUpJmp:
        case Op::IffUpJmp:
            --height;
            break;
        case Op::SetTablePop:
            height -= 3;
            break;
        case Op::Pop:
            height -= ins.a;
            break;
        case Op::RetCode:
        case Op::TailCall:
            height = ins.a;
            break;
        default:
            return;
        }
        heights_.push_back(
            static_cast<std::int32_t>(std::clamp<std::int64_t>(height, INT32_MIN, INT32_MAX)));
    }
}

// Whether a local named `name`, declared so that it is read from `after` on,
// would change what the function means: a global of that name, or another
// local of that name still read, in its reach; or a function made in its
// reach that looks the name up as a variable (Lua 3.2 refuses that).
bool FunctionDecompiler::hidesName(std::string_view name, std::size_t after) const {
    const std::size_t scopeEnd = std::min(blockEnd(), reachEnd(locals_.size(), after));
    if (after >= scopeEnd) {
        return false;
    }
    if (const auto found = globalsAt_.find(name); found != globalsAt_.end()) {
        const auto next = std::ranges::lower_bound(found->second, after);
        if (next != found->second.end() && *next < scopeEnd) {
            return true;
        }
    }
    if (localUsedBetween(name, after, scopeEnd)) {
        return true;
    }
    if (chunk_.tables == nullptr) {
        return false;
    }
    std::vector<std::string> nested;
    for (std::size_t i = after; i < scopeEnd; ++i) {
        const std::int32_t constant = code_[i].a;
        if (code_[i].constant == Constant::Function && constant >= 0 &&
            static_cast<std::size_t>(constant) < fn_.constants.size() &&
            fn_.constants[static_cast<std::size_t>(constant)].kind ==
                TableConstant::Kind::Function) {
            nested.emplace_back(fn_.constants[static_cast<std::size_t>(constant)].text);
        }
    }
    return !nested.empty() && functionsName(std::move(nested), {name});
}

bool FunctionDecompiler::inReach(std::string_view name) const {
    return std::ranges::any_of(locals_,
                               [name](const LocalVariable& local) { return local.name == name; });
}

// How the local about to be declared in stack slot locals_.size(), read from
// `after` on, fits the table if it is named `name`. Each read or set of it
// adds the name again where the slot the string was last given no longer
// holds it (a nested function that names it moves that slot): the table must
// have the name there, before the next slot a later instruction names. A nested
// function reading it as %name holds the name in its own table. -1 where the
// name does not fit, else how many of the table's slots its reads explain.
int FunctionDecompiler::readsFit(std::string_view name, std::int64_t cursor,
                                 const std::vector<std::size_t>& reads,
                                 const std::vector<std::string_view>& closures) const {
    if (chunk_.tables != nullptr) {
        for (const std::string_view address : closures) {
            const auto table = chunk_.tables->find(std::string(address));
            if (table != chunk_.tables->end() &&
                std::ranges::none_of(table->second, [name](const TableConstant& entry) {
                    return entry.isString() && entry.text == name;
                })) {
                return -1;
            }
        }
    }
    constexpr std::int64_t kWindow = 8;
    const std::span<const TableConstant> table = fn_.constants;
    const auto size = static_cast<std::int64_t>(table.size());
    int explained = 0;
    for (const std::size_t position : reads) {
        const std::int64_t at = std::max<std::int64_t>(cursor, namedBefore_[position]);
        if (reusableAt(name, at)) {
            continue;
        }
        bool found = false;
        for (std::int64_t slot = at; slot < std::min(size, at + kWindow); ++slot) {
            const TableConstant& entry = table[static_cast<std::size_t>(slot)];
            if (entry.isString() && entry.text == name &&
                claimed_[static_cast<std::size_t>(slot)] == 0) {
                found = true;
                break;
            }
            // A later instruction's constant came after the read, but for a
            // global the statement sets: its name comes before the values.
            const std::size_t namer = firstNamer_[static_cast<std::size_t>(slot)];
            if (namer != SIZE_MAX && code_[byRank_[namer]].op != Op::SetGlobal) {
                break;
            }
        }
        if (!found) {
            return -1;
        }
        ++explained;
    }
    return explained;
}

// The reads and sets of the local about to be declared, read from `after` on,
// by their position in the source; and the nested functions that read it as a
// %name, by address.
void FunctionDecompiler::readsOfNext(std::size_t after, std::vector<std::size_t>& reads,
                                     std::vector<std::string_view>& closures) const {
    const std::size_t slot = locals_.size();
    const std::size_t end = std::min(blockEnd(), reachEnd(slot, after));
    const std::span<const TableConstant> table = fn_.constants;
    for (std::size_t i = after; i < end; ++i) {
        const Instruction& ins = code_[i];
        if ((ins.op != Op::PushLocal && ins.op != Op::SetLocal) || ins.a < 0 ||
            static_cast<std::size_t>(ins.a) != slot) {
            continue;
        }
        if (ins.op == Op::SetLocal) {
            // The name of an assignment's target is read before its values:
            // back to where the stack was as high as after the store.
            std::size_t start = i;
            while (start > after && start - 1 < heights_.size() && i < heights_.size() &&
                   heights_[start - 1] > heights_[i]) {
                --start;
            }
            reads.push_back(sourceRank(start));
            continue;
        }
        if (!flow_.feedsClosure(i)) {
            reads.push_back(sourceRank(i));
            continue;
        }
        for (std::size_t j = i + 1; j < end; ++j) {
            if (code_[j].op != Op::Closure) {
                continue;
            }
            const std::int32_t constant = code_[j].a;
            if (constant >= 0 && static_cast<std::size_t>(constant) < table.size() &&
                table[static_cast<std::size_t>(constant)].kind == TableConstant::Kind::Function) {
                closures.push_back(table[static_cast<std::size_t>(constant)].text);
            }
            break;
        }
    }
    std::ranges::sort(reads);
}

// Whether a %name of `name` is read in the reach of the local about to be
// declared from `after` on: Lua 3.2 refuses a local of its name there.
bool FunctionDecompiler::upvalueReadInReach(std::string_view name, std::size_t after) const {
    if (!upvalueNamed(name)) {
        return false;
    }
    const std::size_t scopeEnd = std::min(blockEnd(), reachEnd(locals_.size(), after));
    for (std::size_t i = after; i < scopeEnd; ++i) {
        const Instruction& ins = code_[i];
        if (ins.op != Op::PushUpvalue || ins.a < 0 ||
            static_cast<std::size_t>(ins.a) >= self_->upvalues.size()) {
            continue;
        }
        const std::string& upvalue = self_->upvalues[static_cast<std::size_t>(ins.a)];
        if (!upvalue.starts_with(mark::kName)) {
            if (plainName(upvalue) == name) {
                return true;
            }
            continue;
        }
        // A generated name the parent's local may have been given from
        // this function's strings.
        const auto found = chunk_.foundNames.find(MarkNumber(upvalue));
        if (found == chunk_.foundNames.end() || found->second == name) {
            return true;
        }
    }
    return false;
}

// A name the table could reuse for a declaration at `cursor`, which changes no
// meaning: the name of an earlier local out of reach by now (most likely the
// same name declared again, the latest such), else the string most lately
// added, else the name of a local still in reach. Only the latest strings are
// looked at, which keeps a function with thousands of them linear. A name
// whose reads explain strings no instruction names comes first, and one whose
// reads would add strings the table does not have comes last (see readsFit).
// With `others`: every name that fits, best first, for a choice among them.
std::optional<std::string>
FunctionDecompiler::reusableName(std::int64_t cursor, std::size_t after, int* fit,
                                 std::vector<std::string>* others) const {
    // `self` and `arg` only where the reads show them, or where no other
    // string could be repeated: a method's or a function of `...`'s own are
    // never declared again.
    std::vector<std::string_view> shown;
    auto fits = [&](std::string_view name) {
        if (!IsPlainName(name) || !reusableAt(name, cursor) || hidesName(name, after) ||
            upvalueReadInReach(name, after)) {
            return false;
        }
        if ((name == "self" && !method_) || (name == "arg" && !fn_.varargs)) {
            if (std::ranges::find(shown, name) == shown.end()) {
                shown.push_back(name);
            }
            return false;
        }
        return name != "self" && name != "arg";
    };
    // In the order of preference before the reads are looked at.
    std::vector<std::string_view> candidates;
    std::vector<std::pair<std::int64_t, std::string_view>> again;
    for (const std::string& name : declaredNames_) {
        const auto updates = updates_.find(name);
        if (updates == updates_.end() || inReach(name) || !fits(name)) {
            continue;
        }
        const auto next = std::ranges::lower_bound(updates->second, cursor, {},
                                                   [](const auto& update) { return update.first; });
        again.emplace_back(std::prev(next)->second, name);
    }
    std::ranges::stable_sort(again, std::greater{}, [](const auto& entry) { return entry.first; });
    for (const auto& entry : again) {
        candidates.push_back(entry.second);
    }
    constexpr std::int64_t kLatest = 256;
    const std::span<const TableConstant> table = fn_.constants;
    std::vector<std::string_view> stillInReach;
    std::set<std::string_view> seen;
    const std::int64_t top =
        std::min<std::int64_t>(cursor, static_cast<std::int64_t>(table.size()));
    for (std::int64_t slot = top; slot-- > std::max<std::int64_t>(0, top - kLatest);) {
        const TableConstant& entry = table[static_cast<std::size_t>(slot)];
        if (!entry.isString() || !seen.insert(entry.text).second || !fits(entry.text)) {
            continue;
        }
        (inReach(entry.text) ? stillInReach : candidates).push_back(entry.text);
    }
    candidates.insert(candidates.end(), stillInReach.begin(), stillInReach.end());
    if (candidates.empty() && shown.empty()) {
        return std::nullopt;
    }
    std::vector<std::size_t> reads;
    std::vector<std::string_view> closures;
    readsOfNext(after, reads, closures);
    if (others != nullptr) {
        std::vector<std::string_view> exact;
        std::vector<std::string_view> loose;
        for (const auto* names : {&candidates, &shown}) {
            for (const std::string_view name : *names) {
                const int given = readsFit(name, cursor, reads, closures);
                if (given >= 0) {
                    (given > 0 ? exact : loose).push_back(name);
                }
            }
        }
        others->insert(others->end(), exact.begin(), exact.end());
        others->insert(others->end(), loose.begin(), loose.end());
    }
    std::optional<std::string_view> fitting;
    for (const std::string_view name : candidates) {
        const int given = readsFit(name, cursor, reads, closures);
        if (given > 0) {
            if (fit != nullptr) {
                *fit = given;
            }
            return std::string(name);
        }
        if (given == 0 && !fitting) {
            fitting = name;
        }
    }
    for (const std::string_view name : shown) {
        if (const int given = readsFit(name, cursor, reads, closures); given > 0) {
            if (fit != nullptr) {
                *fit = given;
            }
            return std::string(name);
        }
    }
    if (candidates.empty()) {
        // Else they are the only strings a declaration could repeat.
        for (const std::string_view name : shown) {
            if (readsFit(name, cursor, reads, closures) == 0) {
                if (fit != nullptr) {
                    *fit = 0;
                }
                return std::string(name);
            }
        }
        return std::nullopt;
    }
    if (fit != nullptr) {
        *fit = fitting ? 0 : -1;
    }
    return std::string(fitting.value_or(candidates.front()));
}

// How the local about to be declared, read from `after` on, fits the table if
// it is named `name` (see readsFit).
int FunctionDecompiler::nextFit(std::string_view name, std::int64_t cursor,
                                std::size_t after) const {
    std::vector<std::size_t> reads;
    std::vector<std::string_view> closures;
    readsOfNext(after, reads, closures);
    return readsFit(name, cursor, reads, closures);
}

// Whether the string in `slot` was added by the first instruction naming it,
// a global's value pushed for a closure's %name whose function holds the
// string: that function was compiled before the push, so no declaration
// before could have given the string the slot the push then reused.
bool FunctionDecompiler::givenByUpvaluePush(std::int64_t slot) const {
    if (slot < 0 || static_cast<std::size_t>(slot) >= firstNamer_.size() ||
        firstNamer_[static_cast<std::size_t>(slot)] >= byRank_.size() || chunk_.tables == nullptr) {
        return false;
    }
    const std::size_t namer = byRank_[firstNamer_[static_cast<std::size_t>(slot)]];
    if (code_[namer].op != Op::GetGlobal || !flow_.feedsClosure(namer)) {
        return false;
    }
    std::size_t closure = namer + 1;
    while (closure < code_.size() && code_[closure].op != Op::Closure) {
        ++closure;
    }
    const std::span<const TableConstant> table = fn_.constants;
    if (closure >= code_.size() || code_[closure].a < 0 ||
        static_cast<std::size_t>(code_[closure].a) >= table.size() ||
        table[static_cast<std::size_t>(code_[closure].a)].kind != TableConstant::Kind::Function) {
        return false;
    }
    const std::string_view text = table[static_cast<std::size_t>(slot)].text;
    const auto& held =
        lastSlotsOf(chunk_, table[static_cast<std::size_t>(code_[closure].a)].text, 1);
    return std::ranges::any_of(held, [&](const auto& entry) { return entry.first == text; });
}

// The name of a local declared by the statement whose values start at
// instruction `position`, read from `after` on.
std::string FunctionDecompiler::greedyTableName(std::size_t index, std::size_t after) {
    nameReused_ = false;
    const std::size_t position = sourceRank(index);
    flushReads(position);
    const std::int64_t cursor = tableCursor(position);
    tableChoice_ = {cursor, lastClaim_,
                    cursor >= 0 && static_cast<std::size_t>(cursor) < claimed_.size()
                        ? claimed_[static_cast<std::size_t>(cursor)]
                        : char{1},
                    claims_.size(), latestClaimer_};
    std::string name;
    bool failed = false; // the author's name is known, but cannot be written
    const bool pushed = givenByUpvaluePush(cursor);
    if (cursor < runEnd_ && claimable(cursor, position) && !pushed) {
        // One of the names the statement declared before its values: the
        // values' own reads of that name come before its reach.
        const std::string_view text = fn_.constants[static_cast<std::size_t>(cursor)].text;
        if (IsPlainName(text) && !reusableAt(text, cursor) && !hidesName(text, after) &&
            !upvalueReadInReach(text, after)) {
            claim(cursor, position);
            name = text;
            ++slotNamed_;
            declaredNames_.insert(name);
            return name;
        }
    }
    if (claimable(cursor, position) && !pushed) {
        const std::string_view text = fn_.constants[static_cast<std::size_t>(cursor)].text;
        const std::size_t namer = firstNamer_[static_cast<std::size_t>(cursor)];
        const bool namedLater = namer != SIZE_MAX;
        if (IsPlainName(text) && !reusableAt(text, cursor)) {
            // A string the statement's own values name may as well be theirs,
            // the slot left to them by a name declared again: both compile
            // alike. So may a global's that the code names later: a name
            // declared again is likelier than a local named like that global.
            // (A later string or field of that name is most often the local's.)
            // Unless a slot after it was named first: then the string came
            // before its first namer, which took it from a declaration.
            std::optional<std::string> again;
            const bool declared = namedLater && namedBefore_[namer] > cursor + 1;
            if (!declared && (namer < sourceRank(after) ||
                              firstGlobal_[static_cast<std::size_t>(cursor)] != 0)) {
                again = reusableName(cursor, after);
                if (again && !declaredNames_.contains(*again)) {
                    again.reset(); // a local's name declared again, or none
                }
            }
            // A string a later instruction names was added by it, not by this
            // local, where the local's reads show another name: they would
            // add this one where the table does not have it, or the other
            // one where it does.
            if (!again && namedLater) {
                int reuseFit = -1;
                std::optional<std::string> other = reusableName(cursor, after, &reuseFit);
                // A global a nested function reads as %name is added for it
                // after that function named it: no declaration gave it.
                const std::size_t namerAt = byRank_[namer];
                const bool upvalue =
                    code_[namerAt].op == Op::GetGlobal && flow_.feedsClosure(namerAt);
                if (other && reuseFit >= 0) {
                    const int own = upvalue ? -1 : nextFit(text, cursor + 1, after);
                    if (own < 0 || (reuseFit > 0 && own == 0)) {
                        again = std::move(other);
                    }
                }
            }
            if (again) {
                name = std::move(*again);
                ++reuses_;
                nameReused_ = true;
            } else if (!hidesName(text, after) && !upvalueReadInReach(text, after)) {
                claim(cursor, position);
                name = text;
                nameReused_ = namedLater; // the code's own string may fill the slot
            } else if (!namedLater) {
                // Its string would hide what the code names: it may be a later
                // declaration's, this one repeating a string that fits.
                int reuseFit = -1;
                std::optional<std::string> other = reusableName(cursor, after, &reuseFit);
                if (other && reuseFit >= 0) {
                    name = std::move(*other);
                    ++reuses_;
                } else {
                    claim(cursor, position);
                    failed = true;
                }
            }
        } else if (!namedLater) {
            ++tableDoubts_; // a string no declaration here could have added
        }
    }
    if (name.empty() && !failed) {
        if (std::optional<std::string> reused = reusableName(cursor, after)) {
            name = std::move(*reused);
            ++reuses_;
            nameReused_ = true;
        } else {
            failed = true;
        }
    }
    if (failed) {
        ++tableMisfits_;
        return generatedName();
    }
    ++slotNamed_;
    declaredNames_.insert(name);
    return name;
}

// The name of a declaration as greedyTableName gives it, unless a search asks for another of
// the names the table allows there: the string in the slot the declaration reaches, or a name
// it could repeat. Each compiles to the same instructions; only the slots tell them apart, and
// a wrong one shows only in the slots after it.
std::string FunctionDecompiler::tableName(std::size_t index, std::size_t after) {
    std::string name = greedyTableName(index, after);
    if (chunk_.choices == nullptr) {
        return name;
    }
    constexpr std::size_t kAlternatives = 4;
    const TableChoice was = tableChoice_;
    const std::int64_t cursor = was.cursor;
    std::vector<std::string> names{name};
    auto add = [&](std::string_view other) {
        if (names.size() < kAlternatives && std::ranges::find(names, other) == names.end()) {
            names.emplace_back(other);
        }
    };
    std::optional<std::string_view> own; // the slot's string, taken as the declaration's
    const std::size_t position = sourceRank(index);
    if (was.claimed == 0 && fn_.constants[static_cast<std::size_t>(cursor)].isString() &&
        firstNamer_[static_cast<std::size_t>(cursor)] >= position) {
        const std::string_view text = fn_.constants[static_cast<std::size_t>(cursor)].text;
        if (IsPlainName(text) && !hidesName(text, after) && !upvalueReadInReach(text, after)) {
            own = text;
            add(text);
        }
    }
    std::vector<std::string> others;
    (void)reusableName(cursor, after, nullptr, &others);
    for (const std::string& other : others) {
        add(other);
    }
    const std::size_t taken = choose(cursor, names.size());
    if (taken == 0) {
        return name;
    }
    // Another name: the slot is the declaration's only if that name is the slot's string.
    if (cursor >= 0 && static_cast<std::size_t>(cursor) < claimed_.size()) {
        claimed_[static_cast<std::size_t>(cursor)] = was.claimed;
    }
    lastClaim_ = was.lastClaim;
    claims_.resize(std::min(claims_.size(), was.claims));
    latestClaimer_ = was.latestClaimer;
    name = std::move(names[taken]);
    if (own && name == *own) {
        claim(cursor, position);
        nameReused_ = firstNamer_[static_cast<std::size_t>(cursor)] != SIZE_MAX;
    } else {
        nameReused_ = true;
    }
    declaredNames_.insert(name);
    return name;
}

std::size_t FunctionDecompiler::choose(std::int64_t slot, std::size_t alternatives) {
    if (chunk_.choices == nullptr || alternatives < 2) {
        return 0;
    }
    DecompileChoice choice;
    choice.function = fn_.address;
    choice.ordinal = chunk_.choiceOrdinal++;
    choice.slot = slot;
    choice.alternatives = static_cast<std::uint32_t>(alternatives);
    const auto found = chunk_.choices->overrides.find({choice.function, choice.ordinal});
    if (found != chunk_.choices->overrides.end() && found->second < alternatives) {
        choice.taken = found->second;
    }
    const std::size_t taken = choice.taken;
    chunk_.choices->made.push_back(std::move(choice));
    return taken;
}

// A parameter's name: parameters are read before any instruction.
std::string FunctionDecompiler::tableParamName() {
    nameReused_ = false;
    const std::int64_t cursor = tableCursor(0);
    auto global = [this](std::string_view name) { return globalsAt_.contains(name); };
    // Two parameters of one name: the later takes no slot of its own and
    // hides the earlier from the start, which fits where the earlier is never
    // read or set (a %name of it in a nested function is a read here too).
    auto repeated = [&]() -> std::optional<std::string> {
        for (std::size_t earlier = locals_.size(); earlier-- > 0;) {
            const std::string& again = locals_[earlier].name;
            if (IsPlainName(again) && again != "arg" && reusableAt(again, cursor) &&
                !localUsedBetween(again, 0, code_.size()) && !upvalueNamed(again)) {
                return again;
            }
        }
        return std::nullopt;
    };
    std::string name;
    if (claimable(cursor, 0)) {
        const std::string_view text = fn_.constants[static_cast<std::size_t>(cursor)].text;
        if (IsPlainName(text) && !reusableAt(text, cursor) && !global(text) &&
            !upvalueNamed(text)) {
            // `arg` read first in the body of a function of `...` takes the
            // slot after its parameters: a repeated name is likelier there.
            std::optional<std::string> again;
            if (text == "arg" && fn_.varargs) {
                again = repeated();
            }
            if (again) {
                name = std::move(*again);
                ++reuses_;
            } else {
                claim(cursor, 0);
                name = text;
            }
            // Nor does `self` read first in a method's body, and no author
            // names a method's parameter `self` again.
            if (name == "self" && (cursor > 0 || method_)) {
                ++tableDoubts_;
            }
        }
    }
    if (name.empty()) {
        if (std::optional<std::string> again = repeated()) {
            name = std::move(*again);
            ++reuses_;
        }
    }
    if (name.empty()) {
        // Not this function's shape.
        ++tableMisfits_;
        return generatedName();
    }
    ++slotNamed_;
    declaredNames_.insert(name);
    return name;
}

// The first read of a %name of the parent's local whose name left no slot of
// the parent's table that only it could fill (it repeated a string there, or
// took one the code names later): the name took the next slot here unless the
// string is there to reuse, and a string no instruction names there is the name
// (even where the parent's guess is one this table holds: then nothing else
// explains that string). `self` too, but in a method, whose own `self` may
// have added that string where its body first named it.
void FunctionDecompiler::upvalueFromTable(std::string_view upvalue, std::size_t index) {
    const std::size_t id = MarkNumber(upvalue);
    if (id >= chunk_.slotNames.size() || !chunk_.slotNames[id].reused ||
        chunk_.slotNames[id].settled) {
        return;
    }
    chunk_.slotNames[id].settled = true;
    chunk_.settledOrder.push_back(id);
    SlotName& local = chunk_.slotNames[id];
    const std::size_t position = sourceRank(index);
    flushReads(position);
    const std::int64_t cursor = tableCursor(position);
    if (!claimable(cursor, position) || firstNamer_[static_cast<std::size_t>(cursor)] != SIZE_MAX) {
        return;
    }
    const std::string_view text = fn_.constants[static_cast<std::size_t>(cursor)].text;
    if (!IsPlainName(text) || (text == "self" && method_) || text == "arg" ||
        reusableAt(text, cursor) || inReach(text) || globalsAt_.contains(text) ||
        std::ranges::any_of(self_->upvalues,
                            [&](const std::string& other) { return plainName(other) == text; })) {
        return;
    }
    local.name = text;
}

// Whether a slot of the `run` names from `start` on is not yet any local's.
bool FunctionDecompiler::runUnclaimed(std::int64_t start, std::size_t run) const {
    for (std::int64_t slot = std::max<std::int64_t>(start, 0);
         slot < start + static_cast<std::int64_t>(run) &&
         static_cast<std::size_t>(slot) < claimed_.size();
         ++slot) {
        if (claimed_[static_cast<std::size_t>(slot)] == 0) {
            return true;
        }
    }
    return false;
}

// Whether the next value's local was named in the same statement as the ones
// just named: its name took the slot after theirs, before their values'
// constants.
bool FunctionDecompiler::tableJoins(std::size_t statementIndex, std::size_t nextIndex) {
    const std::size_t statement = sourceRank(statementIndex);
    const std::size_t nextValue = sourceRank(nextIndex);
    flushReads(nextValue); // the values' reads took their slots
    const std::int64_t slot = lastClaim_ + 1;
    return lastClaim_ >= namedBefore_[std::min(statement, code_.size())] &&
           slot < namedBefore_[std::min(nextValue, code_.size())] && claimable(slot, nextValue) &&
           IsPlainName(fn_.constants[static_cast<std::size_t>(slot)].text);
}

// Whether the slot after the constants that the values from instruction
// `begin` up to `end` add holds a string only a declaration after them explains:
// no instruction names it before a later slot, and no read pending adds it.
bool FunctionDecompiler::declaredAfterValues(std::size_t begin, std::size_t end) const {
    std::int64_t last = -1;
    for (std::size_t i = begin; i < end && i < code_.size(); ++i) {
        if (code_[i].constant != Constant::None) {
            last = std::max<std::int64_t>(last, code_[i].a);
        }
    }
    const std::int64_t slot = last + 1;
    const std::size_t position = sourceRank(end);
    if (last < 0 || !claimable(slot, position)) {
        return false;
    }
    const std::string_view text = fn_.constants[static_cast<std::size_t>(slot)].text;
    const std::size_t namer = firstNamer_[static_cast<std::size_t>(slot)];
    return IsPlainName(text) && (namer == SIZE_MAX || namedBefore_[namer] > slot + 1) &&
           std::ranges::none_of(reads_, [&](const PendingRead& read) { return read.name == text; });
}

// The local statement whose values start on the stack's entry `used` (at
// instruction `statementIndex`), its values so far up to entry `end`: where
// its first name, the string at the table's cursor that the first value names
// first, would hide a global that a later entry on the stack reads, those
// entries up to the last such read are its values too, read before its names
// came into reach (`local f, h = f, f - 2`: a statement of its own, the first
// local could not be `f`). Raises `run`, the names before the values, to cover
// them when they are all locals (no more than `most`), and `runAfter`, where
// their reach begins.
void FunctionDecompiler::joinHiddenReads(std::size_t used, std::size_t end, std::size_t most,
                                         std::size_t statementIndex, std::size_t& run,
                                         std::size_t& runAfter) {
    const std::vector<Fragment>& items = stack_.items;
    if (end >= items.size() || end >= startIndex_.size()) {
        return;
    }
    const std::size_t position = sourceRank(statementIndex);
    flushReads(position);
    const std::int64_t cursor = tableCursor(position);
    if (!claimable(cursor, position)) {
        return;
    }
    // A string a later entry names first may be that entry's own.
    const std::string_view text = fn_.constants[static_cast<std::size_t>(cursor)].text;
    const std::size_t namer = firstNamer_[static_cast<std::size_t>(cursor)];
    if (!IsPlainName(text) || reusableAt(text, cursor) || namer != position ||
        !hidesName(text, std::max(startIndex_[end], runAfter)) || hidesName(text, pc_)) {
        return;
    }
    std::size_t slots = 0;
    for (std::size_t item = used; item < items.size(); ++item) {
        slots += items[item].slots;
        if (slots > most) {
            return; // the entries above the locals are the code's after them
        }
        const std::size_t next = item + 1 < startIndex_.size() ? startIndex_[item + 1] : pc_;
        if (item + 1 >= items.size() || !hidesName(text, next)) {
            run = std::max(run, slots);
            runAfter = std::max(runAfter, item + 1 >= items.size() ? pc_ : next);
            return;
        }
    }
}

// Whether the call for no result whose code runs from instruction `callStart`
// to the current one reads a global whose string only a name of the waiting
// locals explains: no local took it yet, it lies at or past the cursor where
// their statement began, and before a slot named earlier, so the call did not
// add it. Written after those locals, the call would read one of them.
bool FunctionDecompiler::tableNamesWaiting(std::size_t callStart) const {
    if (startIndex_.empty() || callStart > pc_ || pc_ > code_.size()) {
        return false;
    }
    const std::int64_t cursor = tableCursor(sourceRank(startIndex_.front()));
    const std::uint32_t namedFirst = namedBefore_[std::min(sourceRank(callStart), code_.size())];
    for (std::size_t i = callStart; i < pc_; ++i) {
        const Instruction& ins = code_[i];
        if (ins.op != Op::GetGlobal || ins.constant != Constant::String || ins.a < cursor ||
            static_cast<std::size_t>(ins.a) >= fn_.constants.size()) {
            continue;
        }
        const auto slot = static_cast<std::size_t>(ins.a);
        if (claimed_[slot] == 0 && firstNamer_[slot] == sourceRank(i) && slot + 1 < namedFirst &&
            !reusableAt(fn_.constants[slot].text, ins.a)) {
            return true;
        }
    }
    return false;
}

// How many names the local statement whose values start at instruction
// `index` declared before them: Lua 3.2 adds a statement's names, then what
// its values name. The strings from the cursor up to the slot that the first
// instruction from there on names anew, which is its values' first constant
// (or, where they name none, a later statement's). The names stop at a string
// that cannot be one. Looks a bounded way ahead: no more than one name past
// that. Taken only where the values before instruction `valuesEnd` name
// that first constant: what a later statement names tells nothing of where
// this one's names end. `locals`: how many locals its values fill.
std::size_t FunctionDecompiler::tableRun(std::size_t index, std::size_t valuesEnd,
                                         std::size_t locals) {
    const std::size_t position = sourceRank(index);
    flushReads(position);
    const std::int64_t cursor = tableCursor(position);
    const auto size = static_cast<std::int64_t>(fn_.constants.size());
    constexpr std::size_t kAhead = 4096;
    const std::size_t last = std::min({code_.size(), position + kAhead, sourceRank(valuesEnd)});
    std::int64_t end = cursor;
    std::size_t firstNamed = last;
    for (std::size_t r = position; r < last; ++r) {
        const Instruction& ins = code_[byRank_[r]];
        if (ins.constant != Constant::None && ins.a >= cursor && ins.a < size) {
            end = ins.a;
            firstNamed = r;
            break;
        }
    }
    // That first constant may be one of the names itself, reused by the
    // values (`local g, e, k = e:len()` adds g, e, k, len): a later name
    // that no instruction names and no read of the values added lies before
    // the values' next new constant, and only a declaration adds such. No
    // more names than the statement's `locals`, though: the values may end
    // before `valuesEnd`.
    std::int64_t next = end;
    for (std::size_t r = firstNamed + 1; r < last; ++r) {
        const Instruction& ins = code_[byRank_[r]];
        if (ins.constant != Constant::None && ins.a > end && ins.a < size &&
            firstNamer_[static_cast<std::size_t>(ins.a)] == r) {
            next = ins.a;
            break;
        }
    }
    const std::int64_t most = cursor + static_cast<std::int64_t>(locals);
    for (std::int64_t slot = std::min(next, most) - 1; slot > end; --slot) {
        const std::string_view text = fn_.constants[static_cast<std::size_t>(slot)].text;
        const bool readHere = std::ranges::any_of(reads_, [&](const PendingRead& read) {
            return read.position < last && read.name == text;
        });
        if (firstNamer_[static_cast<std::size_t>(slot)] == SIZE_MAX && claimable(slot, position) &&
            IsPlainName(text) && !readHere) {
            end = slot + 1;
            break;
        }
    }
    std::size_t run = 0;
    std::size_t readRun = 0; // the run but for strings the values' reads end it with
    for (std::int64_t slot = cursor; slot < end; ++slot) {
        const std::string_view text = fn_.constants[static_cast<std::size_t>(slot)].text;
        if (!claimable(slot, position) || !IsPlainName(text) || reusableAt(text, slot)) {
            break;
        }
        ++run;
        if (std::ranges::none_of(reads_, [&](const PendingRead& read) {
                return read.position < last && read.name == text;
            })) {
            readRun = run;
        }
    }
    // A string a read of the values adds (a vararg function's `arg`, a local
    // read again) is the read's where no name follows it before the values'
    // constants; one that does shows it a name too, the read reusing it.
    run = readRun;
    // More names than the statement's locals run into a later statement's:
    // they end before the string of a local in reach that the values read,
    // which that read added after them.
    if (run > locals) {
        for (std::size_t name = 1; name < run; ++name) {
            const std::string_view text =
                fn_.constants[static_cast<std::size_t>(cursor) + name].text;
            if (inReach(text) && std::ranges::any_of(reads_, [&](const PendingRead& read) {
                    return read.position < last && read.name == text;
                })) {
                run = name;
                break;
            }
        }
    }
    runEnd_ = cursor + static_cast<std::int64_t>(run);
    return run;
}

std::size_t FunctionDecompiler::tableGaps() const {
    std::size_t gaps = 0;
    for (std::size_t slot = 0; slot < fn_.constants.size(); ++slot) {
        gaps +=
            fn_.constants[slot].isString() && firstNamer_[slot] == SIZE_MAX && claimed_[slot] == 0
                ? 1
                : 0;
    }
    return gaps;
}

} // namespace wendle::walk
