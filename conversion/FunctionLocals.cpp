// The names of a function's locals: from the locals line, from the constant
// slots the names took (without one), from what nested functions and the
// main function's slots show, or generated.
#include "conversion/FunctionWalk.h"

#include <unordered_map>
#include <unordered_set>

namespace wendle::walk {

// What a nested function may not name a local of this one: built once, when
// the first closure over a local with a generated name is made, and shared
// with every such closure, which add the names they find.
std::shared_ptr<ParentNames> FunctionDecompiler::parentNames() {
    if (parentNames_ != nullptr) {
        return parentNames_;
    }
    parentNames_ = std::make_shared<ParentNames>();
    std::unordered_set<std::string>& taken = parentNames_->taken;
    for (const Instruction& ins : code_) {
        if (ins.constant == Constant::String) {
            taken.emplace(Unquoted(ins.value()));
        }
    }
    for (const std::string_view name : fn_.localNames) {
        taken.emplace(name);
    }
    for (const LocalVariable& local : locals_) {
        taken.insert(local.name);
    }
    if (self_ != nullptr) {
        for (const std::string& upvalue : self_->upvalues) {
            // A local of this function's parent named from the slots: its
            // name here would turn this function's %name into its own local.
            taken.insert(upvalue);
            taken.emplace(plainName(upvalue));
        }
    }
    return parentNames_;
}

// The name an upvalue refers to. The parent's local may have a generated name,
// yet the name is a string in this function's constants: a %name that took no
// slot of its own (the next slot is a string the code names later) reused the
// slot of a string already there. The latest such string that the parent does
// not mean otherwise is the name, for the parent's local too.
std::string FunctionDecompiler::upvalueName(std::size_t index) {
    const std::string& given = self_->upvalues[index];
    if (!given.starts_with(mark::kName) || self_->parent == nullptr) {
        return given;
    }
    const std::size_t id = MarkNumber(given);
    if (const auto found = chunk_.foundNames.find(id); found != chunk_.foundNames.end()) {
        return found->second;
    }
    const auto next = static_cast<std::size_t>(nextSlot_);
    if (next >= slotTaken_.size() || !slotTaken_[next]) {
        return given;
    }
    std::unordered_set<std::string>& taken = self_->parent->taken;
    auto usable = [&](std::string_view name) {
        if (name.empty() || name == "self" || name == "arg" || taken.contains(std::string(name))) {
            return false;
        }
        // A local of this function by that name would make the %name its own.
        if (std::ranges::any_of(
                locals_, [name](const LocalVariable& local) { return local.name == name; })) {
            return false;
        }
        // A global of this function by the same name would read as the same thing.
        return std::ranges::none_of(code_, [name](const Instruction& ins) {
            return (ins.op == Op::GetGlobal || ins.op == Op::SetGlobal) &&
                   ins.value().size() == name.size() + 2 &&
                   ins.value().substr(1, name.size()) == name;
        });
    };
    auto choose = [&](std::string_view name) {
        std::string chosen(name);
        taken.insert(chosen);
        chunk_.foundNames.emplace(id, chosen);
        chunk_.foundOrder.emplace_back(id, self_->parent);
        return chosen;
    };
    for (std::size_t slot = std::min(next, slotNames_.size()); slot-- > 0;) {
        if (usable(slotNames_[slot])) {
            return choose(slotNames_[slot]);
        }
    }
    // Else the name took the next slot, and the string the code names there
    // later reused it.
    if (next < slotNames_.size() && usable(slotNames_[next])) {
        return choose(slotNames_[next]);
    }
    return given;
}

std::size_t FunctionDecompiler::gaps() const {
    std::size_t gaps = 0;
    for (std::size_t slot = 0; slot < slotTaken_.size(); ++slot) {
        if (!slotTaken_[slot] && !nameSlots_.contains(static_cast<std::int64_t>(slot))) {
            ++gaps;
        }
    }
    return gaps;
}

std::string FunctionDecompiler::generatedName() {
    return MarkText(mark::kName, chunk_.generatedNames++);
}

std::string FunctionDecompiler::nextLocalName() {
    if (fn_.hasLocals && nextName_ < fn_.localNames.size()) {
        const std::string_view name = fn_.localNames[nextName_++];
        if (IsPlainName(name)) {
            return std::string(name);
        }
    }
    return generatedName();
}

// The plain string constants by the slot they are in, gathered when the first
// local needs a name.
void FunctionDecompiler::gatherSlotNames() {
    slotNamesReady_ = true;
    if (fn_.hasLocals || !useSlotNames_) {
        return;
    }
    for (const Instruction& ins : code_) {
        if (ins.constant != Constant::None && ins.a >= 0 && ins.a <= kMostSlot) {
            if (slotTaken_.size() <= static_cast<std::size_t>(ins.a)) {
                slotTaken_.resize(static_cast<std::size_t>(ins.a) + 1);
            }
            slotTaken_[static_cast<std::size_t>(ins.a)] = true;
        }
        if (ins.constant != Constant::String || ins.a < 0 || ins.a > kMostSlot ||
            !ins.value().starts_with('"') || ins.value().size() < 2) {
            continue;
        }
        const std::string_view name = ins.value().substr(1, ins.value().size() - 2);
        if (IsPlainName(name)) {
            if (slotNames_.size() <= static_cast<std::size_t>(ins.a)) {
                slotNames_.resize(static_cast<std::size_t>(ins.a) + 1);
            }
            slotNames_[static_cast<std::size_t>(ins.a)] = name;
        }
    }
}

std::string FunctionDecompiler::nameAtSlot(std::int64_t slot, std::size_t since,
                                           std::size_t after) {
    if (!slotNamesReady_) {
        gatherSlotNames();
    }
    slot = std::max(slot, nameCursor_);
    const auto at = static_cast<std::size_t>(slot);
    if (at < slotTaken_.size() && slotTaken_[at] &&
        (at >= slotNames_.size() || slotNames_[at].empty() ||
         usedLater(slotNames_[at], since, after))) {
        // The slot holds a constant that cannot be the local's name: the name
        // took no slot, so it was a string the table already held.
        if (std::optional<std::string> name = reusedName(slot, since, after)) {
            nameCursor_ = slot;
            ++slotNamed_;
            return std::move(*name);
        }
        ++misfits_;
    }
    nameCursor_ = slot + 1;
    nextSlot_ = std::max(nextSlot_, nameCursor_);
    nameSlots_.insert(slot);
    std::string generated;
    if (at < slotNames_.size() && !slotNames_[at].empty() && !upvalueNamed(slotNames_[at])) {
        std::string name(slotNames_[at]);
        ++slotNamed_;
        // A global of that name read since the local's statement began would
        // now read the local.
        const auto read = lastGlobal_.find(name);
        if (read != lastGlobal_.end() && read->second >= since) {
            throw SlotNameClash{};
        }
        return name;
    }
    generated = generatedName();
    if (slot > kMostSlot) {
        return generated; // beyond any constant table: a crafted listing
    }
    if (givenNames_.size() <= at) {
        givenNames_.resize(at + 1);
    }
    givenNames_[at] = generated;
    return generated;
}

// A name the compiler would reuse for a local whose name took no slot: the
// string last given one of the slots below `slot`, which neither hides a global
// the function names from here on nor a local it still reads.
std::optional<std::string> FunctionDecompiler::reusedName(std::int64_t slot, std::size_t since,
                                                          std::size_t after) {
    std::set<std::string_view> seen;
    for (std::int64_t k = slot - 1; k >= 0; --k) {
        const auto at = static_cast<std::size_t>(k);
        std::string_view name;
        if (at < givenNames_.size() && !givenNames_[at].empty()) {
            name = givenNames_[at];
        } else if (at < slotNames_.size() && !slotNames_[at].empty()) {
            name = slotNames_[at];
        } else {
            continue;
        }
        if (!seen.insert(name).second || name == "self" || name == "arg" || upvalueNamed(name) ||
            usedLater(name, since, after)) {
            continue;
        }
        return std::string(name);
    }
    return std::nullopt;
}

// Whether a local named `name`, declared now, would change what the function
// reads: a global of that name named since `since`, or a local of that name
// that is read again.
bool FunctionDecompiler::usedLater(std::string_view name, std::size_t since,
                                   std::size_t after) const {
    for (std::size_t i = std::min(since, pc_); i < code_.size(); ++i) {
        const Instruction& ins = code_[i];
        if ((ins.op == Op::GetGlobal || ins.op == Op::SetGlobal) &&
            ins.constant == Constant::String) {
            if (Unquoted(ins.value()) == name) {
                return true;
            }
        }
    }
    // The new local lives until its block closes.
    return localUsedBetween(name, after, blockEnd());
}

// Where the innermost open block ends: the code's end outside every block.
std::size_t FunctionDecompiler::blockEnd() const {
    return blocks_.empty() ? code_.size() : std::min(blocks_.back().end, code_.size());
}

// Whether an active local named `name` is read or set between `from` and `to`.
bool FunctionDecompiler::localUsedBetween(std::string_view name, std::size_t from,
                                          std::size_t to) const {
    for (std::size_t index = 0; index < locals_.size(); ++index) {
        if (locals_[index].name != name) {
            continue;
        }
        for (std::size_t i = from; i < to; ++i) {
            const Instruction& ins = code_[i];
            if ((ins.op == Op::PushLocal || ins.op == Op::SetLocal) &&
                static_cast<std::size_t>(ins.a) == index) {
                return true;
            }
        }
    }
    return false;
}

// A global read or set: remembered while values wait to become locals, and a
// clash when a local named from a slot hides it.
void FunctionDecompiler::checkGlobal(const std::string& name) {
    if (!useSlotNames_ || fn_.hasLocals) {
        return;
    }
    if (!stack_.items.empty()) {
        lastGlobal_[name] = pc_;
    }
    if (slotNamed_ > 0 && std::ranges::any_of(locals_, [&name](const LocalVariable& local) {
            return local.name == name;
        })) {
        throw SlotNameClash{};
    }
}

std::string FunctionDecompiler::localName(std::int64_t index) {
    if (index < 0) {
        refuse("a negative local index");
    }
    const auto slot = static_cast<std::size_t>(index);
    if (slot >= locals_.size()) {
        declareBottom(slot + 1 - locals_.size());
    }
    return locals_[slot].text();
}

// Which local index a name is read at that took a slot only where the body
// named it: a vararg function's `arg` (0) and a method's `self` (1).
std::size_t FunctionDecompiler::implicitName(const Instruction& ins, std::size_t at) const {
    if (!((ins.op == Op::PushLocal && !flow_.feedsClosure(at)) || ins.op == Op::SetLocal) ||
        ins.a < 0) {
        return SIZE_MAX; // a local pushed for a closure is the nested function's %name
    }
    const auto index = static_cast<std::size_t>(ins.a);
    if (fn_.varargs && index == static_cast<std::size_t>(std::max<std::int64_t>(fn_.params, 0))) {
        return 0;
    }
    return method_ && index == 0 ? 1 : SIZE_MAX;
}

// Per instruction: the slot it is the first to name in the order of the
// source (a while loop's test comes before its body), or -1; per slot: where
// that is and the string it shows there. False when the slots tell nothing.
bool FunctionDecompiler::slotsKnown() {
    if (hiddenKnown_) {
        return !hiddenAt_.empty();
    }
    hiddenKnown_ = true;
    if (rank_.empty()) {
        rankInSource();
    }
    hiddenAt_.assign(code_.size(), -1);
    for (std::size_t i = 0; i < code_.size(); ++i) {
        const Instruction& ins = code_[i];
        if (const std::size_t implicit = implicitName(ins, i); implicit != SIZE_MAX) {
            implicitNamedAt_[implicit] =
                std::min<std::size_t>(implicitNamedAt_[implicit], rank_[i]);
            continue;
        }
        if (ins.op == Op::PushUpvalue) {
            // A %name adds its string where it is read.
            if (self_ == nullptr || ins.a < 0 ||
                static_cast<std::size_t>(ins.a) >= self_->upvalues.size()) {
                hiddenAt_.clear();
                return false;
            }
            upvalueReads_.emplace_back(
                rank_[i], std::string(plainName(self_->upvalues[static_cast<std::size_t>(ins.a)])));
            continue;
        }
        if (ins.constant == Constant::None || ins.a < 0 || ins.a > kMostSlot) {
            continue;
        }
        const auto slot = static_cast<std::size_t>(ins.a);
        if (shownAt_.size() <= slot) {
            shownAt_.resize(slot + 1, SIZE_MAX);
            shownText_.resize(slot + 1);
        }
        if (rank_[i] < shownAt_[slot]) {
            shownAt_[slot] = rank_[i];
            shownText_[slot] =
                ins.constant == Constant::String ? Unquoted(ins.value()) : std::string_view{};
        }
    }
    for (std::size_t i = 0; i < code_.size(); ++i) {
        const Instruction& ins = code_[i];
        if (ins.constant != Constant::None && ins.a >= 0 && ins.a <= kMostSlot &&
            shownAt_[static_cast<std::size_t>(ins.a)] == rank_[i]) {
            hiddenAt_[i] = ins.a;
        }
    }
    return true;
}

// A nested function made at `closure` reads the local `name` as %name: it
// holds the name's string in a slot of its own, which Lua 3.2 then
// remembers, so the next time this function reads the name it takes a slot
// again. With the name's reads and showings, once.
void FunctionDecompiler::noteHeld(std::string_view name, std::size_t closure) {
    const auto local = std::ranges::find(fn_.localNames, name);
    if (!fn_.hasLocals || local == fn_.localNames.end() || closure >= code_.size()) {
        return;
    }
    if (rank_.empty()) {
        rankInSource();
    }
    auto [found, fresh] = nameEvents_.try_emplace(*local);
    auto& events = found->second;
    if (fresh) {
        for (std::size_t i = 0; i < code_.size(); ++i) {
            const Instruction& ins = code_[i];
            const bool read =
                (ins.op == Op::PushLocal && !flow_.feedsClosure(i)) || ins.op == Op::SetLocal;
            // An assignment reads its target's name before the value: the
            // function's own name, set right after it, was read before.
            const bool before = ins.op == Op::SetLocal && i > 0 && code_[i - 1].op == Op::Closure;
            if (before) {
                continue;
            }
            if (read ? ins.value() == name
                     : ins.constant == Constant::String && Unquoted(ins.value()) == name) {
                events.emplace_back(rank_[i], read ? NameEvent::Read : NameEvent::Shown);
            }
        }
    }
    const std::pair event{rank_[closure], NameEvent::Held};
    events.insert(std::ranges::upper_bound(events, event), event);
}

// Whether a nested function made before `rank` holds `name` while this
// function has not read it since; `taken` counts the reads and declarations
// before `rank` that took a slot again for such a name.
bool FunctionDecompiler::heldElsewhere(std::string_view name, std::size_t rank,
                                       std::size_t* taken) const {
    const auto found = nameEvents_.find(name);
    if (found == nameEvents_.end()) {
        return false;
    }
    bool held = false;
    for (const auto& [at, event] : found->second) {
        if (at >= rank) {
            break;
        }
        if (held && event != NameEvent::Held && event != NameEvent::Shown && taken != nullptr) {
            ++*taken;
        }
        held = event == NameEvent::Held;
    }
    return held;
}

// What the slots hold where a statement starts at instruction `begin`, its
// names from `firstLocal` on: the strings the code showed before, by slot,
// and the names and %names besides, each of which took a slot (where, the
// code need not show).
FunctionDecompiler::SlotsBefore FunctionDecompiler::slotsBefore(std::size_t firstLocal,
                                                                std::size_t begin) const {
    SlotsBefore before;
    const std::size_t startRank = rank_[begin];
    for (std::size_t slot = 0; slot < shownAt_.size(); ++slot) {
        if (shownAt_[slot] < startRank) {
            ++before.count;
            if (!shownText_[slot].empty()) {
                before.strings.try_emplace(shownText_[slot], static_cast<std::int64_t>(slot));
            }
        }
    }
    auto take = [&](std::string_view text) {
        if (before.strings.try_emplace(text, -1).second) {
            ++before.count;
        }
    };
    for (const auto& [at, name] : upvalueReads_) {
        if (at < startRank) {
            take(name);
        }
    }
    for (const auto& [name, events] : nameEvents_) {
        const std::size_t count = before.count;
        heldElsewhere(name, startRank, &before.count);
        if (before.count != count) {
            before.strings.insert_or_assign(name, -1);
        }
    }
    // The parameters written out took the first slots, in order.
    std::int64_t parameterSlot = 0;
    for (std::size_t k = 0; k < firstLocal && k < fn_.localNames.size(); ++k) {
        const bool arg = fn_.varargs && k == static_cast<std::size_t>(fn_.params);
        const bool self = method_ && k == 0;
        if ((arg && implicitNamedAt_[0] >= startRank) ||
            (self && implicitNamedAt_[1] >= startRank)) {
            continue;
        }
        if (k >= fixedLocals_ || arg || self) {
            take(fn_.localNames[k]);
            continue;
        }
        const auto [at, fresh] = before.strings.try_emplace(fn_.localNames[k], parameterSlot);
        before.count += fresh ? 1 : 0;
        parameterSlot += fresh || at->second == parameterSlot ? 1 : 0;
    }
    return before;
}

// Whether the code from `begin` to `stop`, a local statement's values, shows
// the slots it would with the names of locals from firstLocal up to `names`
// read first.
bool FunctionDecompiler::namesFit(const SlotsBefore& before, std::size_t firstLocal,
                                  std::size_t names, std::size_t begin, std::size_t stop) const {
    std::unordered_map<std::string_view, std::int64_t> known = before.strings;
    auto next = static_cast<std::int64_t>(before.count);
    // With the constant table, a name given a slot that holds another string
    // does not fit either.
    bool held = true;
    auto take = [&](std::string_view text) {
        const auto at = static_cast<std::size_t>(next++);
        if (fn_.hasConstants && at < fn_.constants.size() &&
            !(fn_.constants[at].isString() && fn_.constants[at].text == text)) {
            held = false;
        }
        return static_cast<std::int64_t>(at);
    };
    auto name = [&](std::string_view text) {
        if (!known.contains(text)) {
            known.emplace(text, take(text));
        }
    };
    const std::uint32_t startRank = rank_[begin];
    for (std::size_t k = firstLocal; k < names && k < fn_.localNames.size(); ++k) {
        const std::string_view text = fn_.localNames[k];
        if (heldElsewhere(text, startRank, nullptr) && known.contains(text) &&
            known[text] < static_cast<std::int64_t>(before.count)) {
            known[text] = take(text); // read again: a slot of its own
        }
        name(text);
    }
    std::unordered_set<std::string_view> readAgain;
    bool nestedAmong = false;
    for (std::size_t i = begin; i < stop; ++i) {
        const Instruction& ins = code_[i];
        if (ins.op == Op::PushUpvalue) {
            if (self_ == nullptr || ins.a < 0 ||
                static_cast<std::size_t>(ins.a) >= self_->upvalues.size()) {
                return false;
            }
            name(plainName(self_->upvalues[static_cast<std::size_t>(ins.a)]));
            continue;
        }
        if (const std::size_t implicit = implicitName(ins, i); implicit != SIZE_MAX) {
            name(implicit == 0 ? "arg" : "self");
            continue;
        }
        if (((ins.op == Op::PushLocal && !flow_.feedsClosure(i)) || ins.op == Op::SetLocal) &&
            !ins.value().empty() && heldElsewhere(ins.value(), rank_[i], nullptr) &&
            readAgain.insert(ins.value()).second) {
            const auto at = known.find(ins.value());
            if (at == known.end() || at->second < static_cast<std::int64_t>(before.count)) {
                known.insert_or_assign(ins.value(), take(ins.value()));
            }
            continue;
        }
        if (ins.constant == Constant::None || hiddenAt_[i] < 0) {
            continue; // no slot, or one shown before
        }
        if (ins.constant == Constant::String) {
            const std::string_view text = Unquoted(ins.value());
            const auto [at, fresh] = known.try_emplace(text, next);
            if (!fresh && (ins.a == at->second || (at->second < 0 && ins.a < next))) {
                continue; // the string's slot, a name's among them
            }
            if (!fresh) {
                // A nested function read it since: it took a slot again.
                at->second = next;
            }
        }
        // A nested function made among the values may have held strings this
        // function reads again, which took slots no instruction shows.
        if (ins.a > next && nestedAmong) {
            next = ins.a;
        }
        if (ins.a != next) {
            return false;
        }
        nestedAmong = nestedAmong || ins.constant == Constant::Function;
        ++next;
    }
    return held;
}

// With locals information, whether the code up to the first local statement,
// which reads no name of a local besides the parameters, shows the slots
// these leave; `stop`: where that statement's names were read (the end of the
// code when the function declares none). Once per run.
void FunctionDecompiler::checkSlots(std::size_t stop) {
    if (slotsChecked_ || !fn_.hasLocals) {
        return;
    }
    slotsChecked_ = true;
    stop = std::min(stop, code_.size());
    const std::size_t parameters = std::min(fixedLocals_, fn_.localNames.size());
    if (stop > 0 && slotsKnown() &&
        !namesFit(slotsBefore(parameters, 0), parameters, parameters, 0, stop)) {
        ++slotMisfits_;
    }
}

// Without locals information nothing; with it, Lua 3.2 gave each new name of
// a local statement a constant slot before the statement's first value, so
// the slots its values add say how many names came first. `entry`: the
// statement's first value, `firstLocal` the index of its first name in the
// function's list of local names;
// returns how many slots from entry `end` on that statement has besides.
// A slot the code showed before holds a name all the same when its string is
// a local's (`local y = t.y` / `local c, n = d, 1`: "y" is shown as a field).
std::size_t FunctionDecompiler::registeredBefore(std::size_t entry, std::size_t firstLocal,
                                                 std::size_t end) {
    if (!fn_.hasLocals || entry >= startIndex_.size() || end >= startIndex_.size() ||
        !slotsKnown()) {
        return 0;
    }
    const std::size_t begin = startIndex_[entry];
    const std::size_t stop = std::min(startIndex_[end], code_.size());
    if (begin >= stop) {
        return 0;
    }
    const SlotsBefore before = slotsBefore(firstLocal, begin);
    std::size_t local = firstLocal;
    for (std::size_t i = entry; i < end; ++i) {
        local += stack_.items[i].slots;
    }
    if (local == 0 || local > fn_.localNames.size() ||
        namesFit(before, firstLocal, local, begin, stop)) {
        return 0;
    }
    // Nils, written or not, may be the statement's too.
    std::size_t slots = 0;
    for (std::size_t i = end; i < stack_.items.size(); ++i) {
        local += stack_.items[i].slots;
        slots += stack_.items[i].slots;
        if (local > fn_.localNames.size()) {
            return 0;
        }
        if (namesFit(before, firstLocal, local, begin, stop)) {
            return slots;
        }
        if (stack_.items[i].kind == FragmentKind::List) {
            return 0; // a trimmed list ends its statement
        }
    }
    return 0;
}

// With the lines of the locals from the chunk: whether the statement whose
// values start at entry `entry`, its first name at `firstLocal`, goes on past
// entry `end`. Lines only grow among a statement's values, so a later line
// than the one it would record, ended there, lies further on (`local a, d =
// x, (` / `"p")`).
bool FunctionDecompiler::lineGoesOn(std::size_t entry, std::size_t firstLocal,
                                    std::size_t end) const {
    if (!fn_.hasLocals || fn_.localLines.size() != fn_.localNames.size() ||
        firstLocal >= fn_.localLines.size() || entry >= startIndex_.size() ||
        end >= startIndex_.size() || end >= stack_.items.size()) {
        return false;
    }
    const std::optional<std::int64_t> ended =
        lineEndedBefore(startIndex_[entry], startIndex_[end], stack_.items[end].text);
    return ended && fn_.localLines[firstLocal] > *ended;
}

// The line locals whose statement's values start at instruction `from` record
// when it ends before instruction `stop`, where code whose text is `next`
// starts: the line the code last set before, but for the lines `next` starts
// with, which are the next statement's. None when the values set none (the
// code before them may be a while loop's, whose test, set first, comes after
// its body).
std::optional<std::int64_t> FunctionDecompiler::lineEndedBefore(std::size_t from, std::size_t stop,
                                                                Span next) const {
    // The lines `next` starts with: "(", "-" and "not" compile to no code
    // before them.
    const std::string_view front = stack_.pool.front(next);
    std::size_t own = 0;
    for (std::size_t at = 0; at < front.size();) {
        if (const std::size_t mark = lineMarkAt(front, at); mark > 0) {
            at += mark;
            ++own;
        } else if (front[at] == ' ' || front[at] == '(' || front[at] == '-') {
            ++at;
        } else if (front.compare(at, 4, "not ") == 0) {
            at += 4;
        } else {
            break;
        }
    }
    // The SETLINEs right before the values are the statement's own.
    stop = std::min(stop, code_.size());
    from = std::min(from, stop);
    while (from > 0 && code_[from - 1].op == Op::SetLine) {
        --from;
    }
    for (std::size_t i = stop; i-- > from;) {
        if (code_[i].op != Op::SetLine) {
            continue;
        }
        if (own > 0) {
            --own;
            continue;
        }
        return code_[i].a;
    }
    return std::nullopt;
}

// With the lines of the locals from the chunk: the line the locals whose
// values wait on the stack record (the stack holds nothing else), if known.
std::optional<std::uint32_t> FunctionDecompiler::waitingLine() const {
    const std::size_t waiting = pendingSlots();
    if (!fn_.hasLocals || fn_.localLines.size() != fn_.localNames.size() || waiting == 0 ||
        nextName_ + waiting > fn_.localLines.size()) {
        return std::nullopt;
    }
    return fn_.localLines[nextName_ + waiting - 1];
}

// Whether `text` sets a later line than the one the locals still waiting
// record. Their statement ends on that line, so `text` is no value of it.
bool FunctionDecompiler::pastWaitingLine(Span text) const {
    const std::optional<std::uint32_t> line = waitingLine();
    if (!line) {
        return false;
    }
    const std::string whole = textOf(text);
    for (std::size_t at = whole.find(mark::kLine); at != std::string::npos;
         at = whole.find(mark::kLine, at + 1)) {
        if (MarkNumber(std::string_view(whole).substr(at)) > *line) {
            return true;
        }
    }
    return false;
}

// Whether a call for no result whose code starts at instruction `start`, its
// text `text`, is a surplus value of the statement of the locals still
// waiting: written as a statement of its own after them, they would record an
// earlier line than they do.
bool FunctionDecompiler::waitingLineTakes(std::size_t start, Span text) const {
    const std::optional<std::uint32_t> line = waitingLine();
    if (!line || startIndex_.empty()) {
        return false;
    }
    const std::optional<std::int64_t> ended = lineEndedBefore(startIndex_.front(), start, text);
    return ended && *line > *ended;
}

// With locals information and the constant table: whether the local `local`
// (an index into the locals' names; the statement's first is `firstLocal`)
// was declared with the statement whose values start at instruction `begin`
// (true), or by one of its own once the values up to `nextBegin` were read
// (false); nothing where the table tells neither. Lua 3.2 adds a statement's
// names before its values: a name adds its string unless the slot the string
// was last given (a nested function's among them) still holds it. Joined, the
// string or a slot to reuse lies before the values' constants; apart, after
// them, before the constants of the code from `nextBegin` on. Nothing where
// the values add no constant, and where they read a local, %name or string of
// that name, which adds it too.
std::optional<bool> FunctionDecompiler::tableJoinsName(std::size_t firstLocal, std::size_t local,
                                                       std::size_t begin, std::size_t nextBegin) {
    if (!fn_.hasLocals || !fn_.hasConstants || local >= fn_.localNames.size() ||
        nextBegin > code_.size() || begin >= nextBegin || !slotsKnown()) {
        return std::nullopt;
    }
    // A name the statement declared already reuses its string either way.
    const std::string_view name = fn_.localNames[local];
    for (std::size_t k = firstLocal; k < local; ++k) {
        if (fn_.localNames[k] == name) {
            return std::nullopt;
        }
    }
    // The slots the code showed before the statement: its names took none below.
    if (shownBeforeRank_.empty()) {
        shownBeforeRank_.assign(code_.size() + 1, -1);
        for (std::size_t i = 0; i < code_.size(); ++i) {
            if (rank_[i] < code_.size()) {
                shownBeforeRank_[rank_[i] + 1] = hiddenAt_[i];
            }
        }
        for (std::size_t r = 1; r < shownBeforeRank_.size(); ++r) {
            shownBeforeRank_[r] = std::max(shownBeforeRank_[r], shownBeforeRank_[r - 1]);
        }
    }
    const std::int64_t first = shownBeforeRank_[rank_[begin]] + 1;
    const auto size = static_cast<std::int64_t>(fn_.constants.size());
    std::int64_t after = -1;     // the values' last new slot
    std::int64_t values = -1;    // ... and their first
    std::int64_t valuesNew = -1; // ... their first that no name took before
    bool nestedAmong = false;    // a nested function among the values so far
    // A value reads the name's string as a global and is the first to show
    // its slot. Read with the names before, the string's slot lies below any
    // slot the values added, in the run of slots the statement's names took;
    // read as a value only, above the slots the values before it added. A
    // nested function among those may have held the string, so that either
    // way the read takes a slot again; with no value before it adding one,
    // the order is the same either way. A slot the values show first may
    // still be older than the statement where it holds the name of a local
    // or a %name (a parameter's, never read as a global before): only a slot
    // past those tells the read came after the values.
    auto namedBefore = [&](std::string_view text) {
        if (text == "self" || text == "arg" ||
            std::find(fn_.localNames.begin(),
                      fn_.localNames.begin() + static_cast<std::ptrdiff_t>(local) + 1,
                      text) != fn_.localNames.begin() + static_cast<std::ptrdiff_t>(local) + 1) {
            return true;
        }
        return self_ != nullptr &&
               std::ranges::any_of(self_->upvalues, [&](const std::string& upvalue) {
                   return plainName(upvalue) == text;
               });
    };
    // -1: either way; 0: apart; 1: joined.
    auto namedByValue = [&](std::size_t i) {
        const std::int64_t slot = hiddenAt_[i];
        if (values < 0 || nestedAmong || slot < first || slot >= size) {
            return -1;
        }
        if (valuesNew >= 0 && slot > valuesNew) {
            return 0;
        }
        for (std::int64_t k = first; k <= slot; ++k) {
            const TableConstant& held = fn_.constants[static_cast<std::size_t>(k)];
            if (!held.isString() ||
                std::none_of(fn_.localNames.begin() + static_cast<std::ptrdiff_t>(firstLocal),
                             fn_.localNames.begin() + static_cast<std::ptrdiff_t>(local) + 1,
                             [&](std::string_view named) { return named == held.text; })) {
                return -1;
            }
        }
        return 1;
    };
    for (std::size_t i = begin; i < nextBegin; ++i) {
        const Instruction& ins = code_[i];
        if (((ins.op == Op::PushLocal || ins.op == Op::SetLocal) && ins.value() == name) ||
            (ins.op == Op::PushUpvalue && self_ != nullptr && ins.a >= 0 &&
             static_cast<std::size_t>(ins.a) < self_->upvalues.size() &&
             plainName(self_->upvalues[static_cast<std::size_t>(ins.a)]) == name)) {
            return std::nullopt;
        }
        after = std::max(after, hiddenAt_[i]);
        // A value that names a string of the statement's names (`local a, n =
        // n(1)`) may show a name's slot: the values' own come after it.
        const std::string_view shown = hiddenAt_[i] >= 0 && ins.constant == Constant::String
                                           ? Unquoted(ins.value())
                                           : std::string_view{};
        if (!shown.empty() &&
            std::any_of(fn_.localNames.begin() + static_cast<std::ptrdiff_t>(firstLocal),
                        fn_.localNames.begin() + static_cast<std::ptrdiff_t>(local) + 1,
                        [shown](std::string_view named) { return named == shown; })) {
            if (shown == name) {
                const int verdict = namedByValue(i);
                if (verdict < 0) {
                    return std::nullopt;
                }
                return verdict == 1;
            }
            continue;
        }
        if (hiddenAt_[i] >= 0 && (values < 0 || hiddenAt_[i] < values)) {
            values = hiddenAt_[i];
        }
        if (hiddenAt_[i] >= 0 && (valuesNew < 0 || hiddenAt_[i] < valuesNew) &&
            !(ins.constant == Constant::String && namedBefore(Unquoted(ins.value())))) {
            valuesNew = hiddenAt_[i];
        }
        nestedAmong = nestedAmong || ins.constant == Constant::Function;
    }
    if (values < 0 || after >= size) {
        return std::nullopt;
    }
    auto holds = [&](std::int64_t slot) {
        return slot >= 0 && slot < size &&
               fn_.constants[static_cast<std::size_t>(slot)].isString() &&
               fn_.constants[static_cast<std::size_t>(slot)].text == name;
    };
    // Whether the slot the string was last given before the table held
    // `limit` constants still holds it, leaving out the strings from `first`
    // on that no instruction showed by `nextBegin`: those may be the names.
    prepareUpdates();
    auto reusable = [&](std::int64_t limit) {
        const auto found = updates_.find(name);
        if (found == updates_.end()) {
            return false;
        }
        for (auto at = found->second.rbegin(); at != found->second.rend(); ++at) {
            const auto [when, given] = *at;
            if (when >= limit || (when == given && when >= first &&
                                  static_cast<std::size_t>(when) < shownAt_.size() &&
                                  shownAt_[static_cast<std::size_t>(when)] >= rank_[nextBegin])) {
                continue;
            }
            return given < limit && holds(given);
        }
        return false;
    };
    bool joined = reusable(values);
    for (std::int64_t slot = first; slot < values && !joined; ++slot) {
        joined = holds(slot);
    }
    bool apart = reusable(after + 1);
    if (!apart) {
        // The next slot the code from `nextBegin` on shows first, past the values'.
        std::int64_t next = size;
        for (std::size_t i = nextBegin; i < code_.size(); ++i) {
            if (rank_[i] >= rank_[nextBegin] && hiddenAt_[i] > after) {
                next = std::min(hiddenAt_[i], size);
                break;
            }
        }
        for (std::int64_t slot = after + 1; slot < next && !apart; ++slot) {
            apart = holds(slot);
        }
    }
    if (joined == apart) {
        return std::nullopt;
    }
    return joined;
}

// A local named from the slots: written as a mark that the layout settles once
// every nested function has shown what it names as a global (`self` too: a
// function inside may read the global; `arg` too: a vararg function inside
// reading it as a %name has its own local of that name).
LocalVariable FunctionDecompiler::slotLocal(std::string name, std::size_t declaration) {
    LocalVariable local{std::move(name), declaration};
    if (IsPlainName(local.name)) {
        local.mark = MarkText(mark::kSlotName, chunk_.slotNames.size());
        chunk_.slotNames.push_back(SlotName{local.name, chunk_.nameStarts.size() - 1});
        chunk_.slotNames.back().reused = table_ && nameReused_;
    }
    return local;
}

// Whether a %name of this function names `name`: a local of that name here
// would make the %name refer to the function's own scope.
bool FunctionDecompiler::upvalueNamed(std::string_view name) const {
    return self_ != nullptr &&
           std::ranges::any_of(self_->upvalues, [&](const std::string& upvalue) {
               if (upvalue.starts_with(mark::kName)) {
                   // A generated name the parent's local may have been given
                   // from this function's strings.
                   const auto found = chunk_.foundNames.find(MarkNumber(upvalue));
                   return found != chunk_.foundNames.end() && found->second == name;
               }
               return plainName(upvalue) == name;
           });
}

// A name as the walk wrote it, with a kSlotName mark read back.
std::string_view FunctionDecompiler::plainName(std::string_view text) const {
    if (!text.starts_with(mark::kSlotName)) {
        return text;
    }
    const std::size_t id = MarkNumber(text);
    return id < chunk_.slotNames.size() ? std::string_view(chunk_.slotNames[id].name) : text;
}

// Whether the nested function `id` names one of `wanted` where a local of
// that name here would change what it means or make Lua 3.2 refuse it: a %name
// (of a global, or of an older local of that name), or, where the chunk's
// constant tables tell, a name that it or a function inside it looks up as a
// variable.
bool FunctionDecompiler::nestedNames(std::size_t id,
                                     const std::vector<std::string_view>& wanted) const {
    // Without locals information the names are the decompiler's own: one that
    // a nested function names is given up for another (see dropHidingNames),
    // which joins nothing.
    if (!fn_.hasLocals || id >= chunk_.children.size() || wanted.empty()) {
        return false;
    }
    const ChildFunction& child = chunk_.children[id];
    auto isWanted = [&](std::string_view name) {
        return std::ranges::find(wanted, name) != wanted.end();
    };
    if (std::ranges::any_of(child.upvalues, [&](const std::string& upvalue) {
            return isWanted(plainName(upvalue));
        })) {
        return true;
    }
    return functionsName({std::string(child.address)}, wanted);
}

// Whether a function of `roots` (addresses), or one inside them, looks up one
// of `wanted` as a variable: from the chunk's constant tables, else read ahead
// in the listing; false when neither tells. No recursion, however deeply the
// functions nest; each function once.
bool FunctionDecompiler::functionsName(std::vector<std::string> roots,
                                       const std::vector<std::string_view>& wanted) const {
    const AheadNames* ahead =
        chunk_.tables == nullptr && chunk_.aheadNames ? chunk_.aheadNames() : nullptr;
    if (chunk_.tables == nullptr && ahead == nullptr) {
        return false;
    }
    auto isWanted = [&](std::string_view name) {
        return std::ranges::find(wanted, name) != wanted.end();
    };
    std::vector<std::string> open = std::move(roots);
    std::unordered_set<std::string> seen(open.begin(), open.end());
    while (!open.empty()) {
        const std::string address = std::move(open.back());
        open.pop_back();
        if (ahead != nullptr) {
            const auto found = ahead->find(address);
            if (found == ahead->end()) {
                continue;
            }
            if (std::ranges::any_of(found->second.variables, isWanted)) {
                return true;
            }
            for (const std::string& nested : found->second.nested) {
                if (seen.insert(nested).second) {
                    open.push_back(nested);
                }
            }
            continue;
        }
        const auto found = chunk_.tables->find(address);
        if (found == chunk_.tables->end()) {
            continue;
        }
        if (std::ranges::any_of(found->second.variables, isWanted)) {
            return true;
        }
        for (const TableConstant& entry : found->second) {
            if (entry.kind == TableConstant::Kind::Function && seen.emplace(entry.text).second) {
                open.emplace_back(entry.text);
            }
        }
    }
    return false;
}

// Values left on the stack by a statement are the locals it declared. Each
// value with the nils and zero-result calls that follow it is one `local`
// statement, so that a later POP can close a block around any of them.
// The slots up to the last pending item from `from` on whose text names one
// of `names` ("a, b") as a variable; 0 when none does. Such an item is a later
// value of the same local statement: a later statement would mean the new
// local by that name, which declares it before the name is pushed.
std::size_t FunctionDecompiler::capturedLater(std::string_view names, std::size_t from) const {
    std::vector<std::string_view> wanted;
    for (std::size_t at = 0; at <= names.size();) {
        const std::size_t comma = std::min(names.find(", ", at), names.size());
        const std::string_view name = names.substr(at, comma - at);
        if (IsPlainName(name)) {
            wanted.push_back(name);
        }
        at = comma + 2;
    }
    // A global two upvalues of this function name: Lua 3.2 made two only
    // where the enclosing function's string moved to another slot in between,
    // which the names of locals declared between the two %names would undo.
    std::vector<std::string_view> twice;
    if (self_ != nullptr) {
        const std::vector<std::string>& upvalues = self_->upvalues;
        for (std::size_t i = 0; i < upvalues.size(); ++i) {
            if (std::find(upvalues.begin() + static_cast<std::ptrdiff_t>(i) + 1, upvalues.end(),
                          upvalues[i]) != upvalues.end()) {
                twice.push_back(upvalues[i]);
            }
        }
    }
    if (wanted.empty() && twice.empty()) {
        return 0;
    }
    // Names outside string literals, that are no field (.x, :x), upvalue (%x)
    // or constructor key (x=).
    auto namesOne = [&](const std::string& text) {
        for (std::size_t at = 0; at < text.size();) {
            const char c = text[at];
            if (c == '"') {
                for (++at; at < text.size() && text[at] != '"'; ++at) {
                    at += text[at] == '\\' ? 1 : 0;
                }
                ++at;
                continue;
            }
            if (c == mark::kFunction) {
                // A nested function: what it and those inside it look up by name.
                const std::size_t end = text.find(mark::kEnd, at);
                const std::size_t id = MarkNumber(std::string_view(text).substr(at, end - at + 1));
                at = end == std::string::npos ? text.size() : end + 1;
                if (nestedNames(id, wanted)) {
                    return true;
                }
                continue;
            }
            if (c == mark::kSlotName) {
                // A local named from the slots: its name, as written in the end.
                const std::size_t end = text.find(mark::kEnd, at);
                const std::size_t id = MarkNumber(std::string_view(text).substr(at, end - at + 1));
                at = end == std::string::npos ? text.size() : end + 1;
                if (id < chunk_.slotNames.size() &&
                    std::ranges::find(wanted, chunk_.slotNames[id].name) != wanted.end()) {
                    return true;
                }
                continue;
            }
            if (!IsNameByte(c)) {
                ++at;
                continue;
            }
            const std::size_t start = at;
            while (at < text.size() && IsNameByte(text[at])) {
                ++at;
            }
            const char before = start == 0 ? ' ' : text[start - 1];
            const bool key = at < text.size() && text[at] == '=' &&
                             (at + 1 == text.size() || text[at + 1] != '=');
            const std::string_view token(text.data() + start, at - start);
            // A %name of one of these locals: Lua 3.2 refuses it where a local
            // of that name is active.
            if (before == '%' && (std::ranges::find(twice, token) != twice.end() ||
                                  std::ranges::find(wanted, token) != wanted.end())) {
                return true;
            }
            if (before == '.' || before == ':' || before == '%' || key) {
                continue;
            }
            if (std::ranges::find(wanted, token) != wanted.end()) {
                return true;
            }
        }
        return false;
    };
    std::size_t slots = 0;
    std::size_t through = 0;
    for (std::size_t i = from; i < stack_.items.size(); ++i) {
        const Fragment& item = stack_.items[i];
        slots += item.slots;
        // A constructor not yet closed keeps its entries with its table.
        if (namesOne(textOf(item.text)) ||
            (item.kind == FragmentKind::OpenConstructor && item.table < stack_.tables.size() &&
             namesOne(textOf(stack_.tables[item.table].body)))) {
            through = slots;
        }
    }
    return through;
}

void FunctionDecompiler::declareBottom(std::size_t slots) {
    std::size_t declared = 0;
    std::size_t used = 0;
    std::string carriedNames;      // a statement that goes on with the next value
    std::string carriedPlainNames; // the same without marks
    std::size_t joinThrough = 0;   // a statement's locals, by the slots, up to here
    std::string carriedValues;
    std::size_t carriedDeclaration = 0;
    std::size_t carriedStart = 0;
    std::size_t carriedFirstLocal = 0;
    std::size_t carriedEntry = 0;
    std::size_t carriedSlotNames = 0;
    // With the constant table: how many names the statement declared before
    // its values, by the slots, and where their reach begins then.
    std::size_t run = 0;
    std::size_t runAfter = 0;
    std::int64_t runStart = 0;         // the slot of the run's first name
    std::size_t statementDeclared = 0; // the locals before the statement's
    std::vector<Fragment>& items = stack_.items;
    if (slots > pendingSlots()) {
        refuse("a local variable that no statement declared");
    }
    while (declared < slots) {
        // Nils fill up after a value but never after a call, whose result
        // count adjusts instead, and one PUSHNIL fills up a statement: the
        // next one's nils start another (`local a, b` / `local c, d`), and
        // so do nils on a line of their own, which only a "local" records.
        std::size_t end = used + 1;
        std::size_t groupSlots = declared + items[used].slots;
        // A list that a POP trimmed ends its statement: the last value of a
        // statement with values to drop is never a call for none.
        while (end < items.size() && items[end - 1].kind != FragmentKind::List &&
               ((items[end].fill && items[end - 1].kind != FragmentKind::Call &&
                 !(items[end].fillFirst && items[end - 1].fill) &&
                 !(items[end].fillFirst &&
                   stack_.pool.front(items[end].text).starts_with(mark::kLine)) &&
                 !(declareUpTo_ && groupSlots >= slots)) ||
                items[end].slots == 0)) {
            groupSlots += items[end].slots;
            ++end;
        }
        // With locals information the slots may show the names of the nils
        // were read after the value: another statement's (`local v = "x"` /
        // `local w`).
        if (fn_.hasLocals && carriedNames.empty() && end > used + 1 && !items[used].fill &&
            used + 1 < startIndex_.size() && slotsKnown()) {
            const std::size_t begin = startIndex_[used];
            const std::size_t stop = std::min(startIndex_[used + 1], code_.size());
            std::size_t all = nextName_;
            for (std::size_t i = used; i < end; ++i) {
                all += items[i].slots;
            }
            const std::size_t nilName = nextName_ + items[used].slots;
            const std::optional<bool> joined =
                nilName < all ? tableJoinsName(nextName_, nilName, begin, stop) : std::nullopt;
            if (joined) {
                end = *joined ? end : used + 1;
            } else if (begin < stop && all <= fn_.localNames.size()) {
                const SlotsBefore before = slotsBefore(nextName_, begin);
                if (!namesFit(before, nextName_, all, begin, stop) &&
                    namesFit(before, nextName_, nilName, begin, stop)) {
                    end = used + 1;
                }
            }
        }
        // With the constant table: a statement adds all its names before
        // what its values name, so nils whose names lie past the constants
        // the values added are another statement's (`local y = 0.5` /
        // `local d, e`: y, 0.5, d, e). Not where the names before the values
        // may have been all of them, one repeating a string (`local k, f, k =
        // -n`: k, f, n).
        if (table_ && carriedNames.empty() && end > used + 1 && !items[used].fill) {
            std::size_t lastValue = used;
            std::size_t valueSlots = 0;
            std::size_t all = 0;
            for (std::size_t i = used; i < end; ++i) {
                all += items[i].slots;
                if (!items[i].fill) {
                    lastValue = i;
                    valueSlots = all;
                }
            }
            if (lastValue + 1 < end && lastValue + 1 < startIndex_.size() && valueSlots > 0) {
                const std::size_t valueRun =
                    tableRun(startIndex_[used], startIndex_[lastValue + 1], all);
                if (valueRun > 0 && valueRun < all &&
                    declaredAfterValues(startIndex_[used], startIndex_[lastValue + 1])) {
                    end = lastValue + 1;
                }
            }
        }
        std::string names = std::move(carriedNames);
        std::string plainNames = std::move(carriedPlainNames);
        std::string values = std::move(carriedValues);
        const bool carried = !names.empty();
        std::size_t lastValue = used;
        bool anyValue = false;
        for (std::size_t i = used; i < end; ++i) {
            if (!items[i].fill) {
                lastValue = i;
                anyValue = true;
            }
        }
        // The new locals come into reach where the next statement begins.
        const std::size_t after = end < startIndex_.size() ? startIndex_[end] : pc_;
        const std::size_t declaration = carried ? carriedDeclaration : chunk_.doUsed.size();
        // Where the statement's names were read: before its first value.
        const std::size_t statementStart =
            carried ? carriedStart : (used < startIndex_.size() ? startIndex_[used] : pc_);
        // The index of its first name among all the function's names, the
        // locals of closed blocks included.
        const std::size_t firstLocal = carried ? carriedFirstLocal : nextName_;
        // Its first name from the slots, by its index in the chunk's.
        const std::size_t firstSlotName = carried ? carriedSlotNames : chunk_.slotNames.size();
        if (!carried) {
            chunk_.doUsed.push_back(0);
            checkSlots(statementStart);
            statementDeclared = declared;
            run = 0;
            runAfter = 0;
            if (table_) {
                // The names up to the first constant of the values they
                // take: where that lies past them, fewer.
                std::size_t statementSlots = 0;
                for (std::size_t i = used; i < end; ++i) {
                    statementSlots += items[i].slots;
                }
                run = tableRun(statementStart, pc_, statementSlots);
                runStart = tableCursor(sourceRank(statementStart));
                while (run > 1) {
                    std::size_t covered = 0;
                    std::size_t item = used;
                    while (item < items.size() && covered < run) {
                        covered += items[item++].slots;
                    }
                    // Surplus values after them are the statement's too.
                    while (item < items.size() && items[item].slots == 0) {
                        ++item;
                    }
                    runAfter = item < startIndex_.size() ? startIndex_[item] : pc_;
                    const std::size_t fewer = tableRun(statementStart, runAfter, statementSlots);
                    if (fewer >= run) {
                        break;
                    }
                    run = fewer;
                    runAfter = 0;
                }
                // The entries the code ahead leaves on the stack are locals
                // too, though not yet asked for.
                const std::int64_t kept =
                    flow_.lowestHeight(storesEnd_ != SIZE_MAX ? storesEnd_ : pc_,
                                       static_cast<std::int64_t>(pendingSlots()),
                                       static_cast<std::int64_t>(locals_.size() - declared));
                const std::size_t locals =
                    std::max(slots, static_cast<std::size_t>(std::max<std::int64_t>(kept, 0)));
                joinHiddenReads(used, end, locals - statementDeclared, statementStart, run,
                                runAfter);
            }
        }
        // A last nil with no line of its own after a nested function's "end"
        // would stand on that end's line, and record it: it fills up
        // unwritten, as the one PUSHNIL of a missing value does.
        const bool fillingNil =
            chunk_.hasLines && anyValue && (lastValue > used || (carried && used > 0)) &&
            lastValue + 1 == end && end == items.size() &&
            items[lastValue].kind == FragmentKind::Nil &&
            stack_.pool.single(items[lastValue].text) == "nil" &&
            items[lastValue - 1].kind != FragmentKind::Call &&
            textOf(items[lastValue - 1].text).find(mark::kFunction) != std::string::npos;
        for (std::size_t i = used; i < end; ++i) {
            if (anyValue && i <= lastValue && !(fillingNil && i == lastValue)) {
                if (i > used || carried) {
                    values += ", ";
                }
                Fragment value = items[i];
                if (value.kind == FragmentKind::OpenConstructor) {
                    const bool top =
                        braceBeforePop_ && i + 1 == items.size() && bracedTable_ != value.table;
                    items.push_back(value);
                    if (top) {
                        closeBraceLine();
                    }
                    value = TakeValue(stack_);
                }
                append(values, value.text);
            }
            for (std::uint8_t slot = 0; slot < items[i].slots; ++slot) {
                LocalVariable local =
                    fn_.hasLocals ? LocalVariable{nextLocalName(), declaration}
                    : table_      ? slotLocal(tableName(statementStart, std::max(after, runAfter)),
                                              declaration)
                             : slotLocal(nameAtSlot(startSlot_[used], startIndex_[used], after),
                                         declaration);
                if (!names.empty()) {
                    names += ", ";
                    plainNames += ", ";
                }
                names += local.text();
                plainNames += local.name;
                locals_.push_back(std::move(local));
                ++declared;
            }
        }
        // A later value of the same statement that names one of these locals
        // means another variable of that name: written as a statement of its
        // own, the new local would capture it. The values then stay together.
        // A call gives all its results only as the last value: one that
        // gives other than one ends its statement.
        const bool more =
            anyValue && lastValue + 1 == end && end < items.size() && !items[end].fill &&
            (items[lastValue].kind != FragmentKind::Call || items[lastValue].slots == 1);
        std::size_t captured = more ? capturedLater(plainNames, end) : 0;
        const std::size_t named = captured; // the later values that name these locals
        // With locals information, the slots show how many names the
        // statement took before its first value: the later values are its,
        // and so are nils in between (`local a, b, c = x, nil, y`).
        const bool nilsNext = fn_.hasLocals && !more && !carried && anyValue &&
                              end < items.size() && items[end - 1].kind != FragmentKind::List;
        // A statement kept together for a later value's name is settled by
        // all the values it has so far.
        if (more || nilsNext) {
            joinThrough =
                std::max(joinThrough, declared + registeredBefore(carried ? carriedEntry : used,
                                                                  firstLocal, end));
        }
        // With the constant table: whether the next value's name was read
        // with these names, before their values, or after them. Not while an
        // and/or waits for its right operand: the values above the entries it
        // counted are its own.
        const std::optional<bool> joined =
            (more || nilsNext) && named == 0 && pendings_.empty() && end < startIndex_.size()
                ? tableJoinsName(firstLocal, nextName_, statementStart, startIndex_[end])
                : std::nullopt;
        if ((more || nilsNext) && joinThrough > declared && joined != false) {
            captured = std::max(captured, joinThrough - declared);
        }
        if (captured == 0 && joined == true) {
            captured = items[end].slots;
        }
        // With the constant table: the next value's name was read with these
        // names, before their values (`local a, b = "x", "y"`).
        // So was it where a name of the run is still unclaimed: the names
        // before it repeated names the table held (`local g, s = f.s, s`).
        // Both compile to the same code: a search may take the other way.
        if (captured == 0 && more && table_ && end < startIndex_.size()) {
            const bool join = declared - statementDeclared < run || runUnclaimed(runStart, run) ||
                              tableJoins(statementStart, startIndex_[end]);
            if (join != (choose(runStart, 2) == 1)) {
                captured = items[end].slots;
            }
        }
        // With the lines of the locals, a line not yet set where these values
        // end: the next value is the statement's too.
        if (captured == 0 && more && lineGoesOn(carried ? carriedEntry : used, firstLocal, end)) {
            captured = items[end].slots;
        }
        // With locals information the slots of the names tell where the statement ends only
        // through the constants around them: a search may take the other way. The slot is the
        // last the values so far name.
        if (fn_.hasLocals && fn_.hasConstants && more && named == 0 && end < startIndex_.size()) {
            std::int64_t slot = -1;
            for (std::size_t i = statementStart; i < startIndex_[end] && i < code_.size(); ++i) {
                if (code_[i].constant != Constant::None) {
                    slot = std::max<std::int64_t>(slot, code_[i].a);
                }
            }
            if (choose(slot, 2) == 1) {
                captured = captured == 0 ? items[end].slots : 0;
            }
        }
        // Values that the code ahead takes as operands are no locals.
        // The stack's entries count from the first of these locals. A POP
        // that ends a block finds nothing but locals on the stack. The
        // values that name these locals still join where the code ahead
        // leaves them, though the slots told of more.
        const bool allLocals = braceBeforePop_ && !declareUpTo_;
        if (captured > 0 && !allLocals) {
            const std::int64_t lowest =
                flow_.lowestHeight(storesEnd_ != SIZE_MAX ? storesEnd_ : pc_,
                                   static_cast<std::int64_t>(pendingSlots()),
                                   static_cast<std::int64_t>(locals_.size() - declared));
            if (lowest < static_cast<std::int64_t>(declared + captured)) {
                captured =
                    named > 0 && lowest >= static_cast<std::int64_t>(declared + named) ? named : 0;
            }
        }
        if (nilsNext && captured > 0) {
            // Nils before a later value of the statement are written, once
            // the code ahead leaves that value to the statement.
            std::size_t through = 0;
            std::size_t lastReal = SIZE_MAX;
            for (std::size_t i = end; i < items.size() && through < captured; ++i) {
                through += items[i].slots;
                if (!items[i].fill) {
                    lastReal = i;
                }
            }
            if (lastReal != SIZE_MAX) {
                for (std::size_t i = lastValue + 1; i < end; ++i) {
                    values += ", ";
                    append(values, items[i].text);
                }
                for (std::size_t i = end; i < lastReal; ++i) {
                    items[i].fill = false;
                }
            }
        }
        if (captured > 0) {
            slots = std::max(slots, declared + captured);
            carriedNames = std::move(names);
            carriedPlainNames = std::move(plainNames);
            carriedValues = std::move(values);
            carriedDeclaration = declaration;
            carriedStart = statementStart;
            carriedFirstLocal = firstLocal;
            carriedEntry = carried ? carriedEntry : used;
            carriedSlotNames = firstSlotName;
            used = end;
            continue;
        }
        std::string text = MarkText(mark::kDo, declaration);
        if (orphanLine_ >= 0 && anyValue) {
            // The line before the values' was the "local"'s own.
            values.insert(0, takeStatementLine());
            text += MarkText(mark::kLine, static_cast<std::uint64_t>(orphanLine_));
            orphanLine_ = -1;
        } else {
            text += hoistValueLine(takeStatementLine(), values);
        }
        // Nils that are not written still bring the line they were read on.
        for (std::size_t i = anyValue ? lastValue + 1 : used; i < end; ++i) {
            const std::string nil = textOf(items[i].text);
            if (nil.starts_with(mark::kLine)) {
                text += nil.substr(0, nil.find(mark::kEnd) + 1);
            }
        }
        // The nested functions among the values are outside the reach of
        // the names, however the lines fall.
        const auto valueFunctions =
            static_cast<std::size_t>(std::ranges::count(values, mark::kFunction));
        for (std::size_t id = firstSlotName; id < chunk_.slotNames.size(); ++id) {
            chunk_.slotNames[id].valueFunctions = valueFunctions;
        }
        text += "local ";
        text += names;
        if (!values.empty()) {
            text += "=";
            text += values;
        }
        statementCheck();
        out_ += text;
        if (fn_.hasLocals && slotsKnown() && statementStart < after &&
            !namesFit(slotsBefore(firstLocal, statementStart), firstLocal, nextName_,
                      statementStart, std::min(after, code_.size()))) {
            ++slotMisfits_;
        }
        // Names a nested function held took their slots again here.
        if (fn_.hasLocals && !nameEvents_.empty() && statementStart < rank_.size()) {
            for (std::size_t k = firstLocal; k < nextName_ && k < fn_.localNames.size(); ++k) {
                const auto found = nameEvents_.find(fn_.localNames[k]);
                if (found != nameEvents_.end()) {
                    const std::pair event{rank_[statementStart], NameEvent::Declared};
                    found->second.insert(std::ranges::upper_bound(found->second, event), event);
                }
            }
        }
        // Locals are written when something needs them, later than their values
        // were read: what the flags of the debug flag say now is not theirs.
        declaring_ = true;
        emit("", true);
        declaring_ = false;
        used = end;
    }
    // Calls for no result after a trimmed list are statements of their own.
    while (used > 0 && used < items.size() && items[used].slots == 0 &&
           items[used].kind == FragmentKind::Call && items[used - 1].kind == FragmentKind::List) {
        statementCheck();
        std::string statement = takeStatementLine();
        append(statement, items[used].text);
        emit(statement);
        ++used;
        if (used < items.size() && items[used].slots == 0) {
            items[used - 1].kind = FragmentKind::List; // the next one is a statement too
        }
    }
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(used));
    // An and/or waiting for its right operand counted the entries below it,
    // some of which were locals not yet declared (`local a` / `x = b or a`).
    for (PendingLogical& pending : pendings_) {
        if (pending.entries < used) {
            refuse("a local declared inside an and/or expression");
        }
        pending.entries -= used;
    }
    declaredInStep_ += used;
    declaredAny_ = declaredAny_ || used > 0;
    startSlot_.erase(startSlot_.begin(), startSlot_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                  used, startSlot_.size())));
    startIndex_.erase(startIndex_.begin(),
                      startIndex_.begin() +
                          static_cast<std::ptrdiff_t>(std::min(used, startIndex_.size())));
}

// Without locals information, the slots of strings across functions show
// names of locals no instruction shows (see SlotWitness). The main function
// states what its slots need; each nested function settles that by a string
// of its own, or offers a generated local whose slot fits.
void FunctionDecompiler::witness() {
    if (fn_.hasLocals || !useSlotNames_ || table_ || chunk_.children.empty()) {
        return;
    }
    if (!slotNamesReady_) {
        gatherSlotNames();
    }
    auto plain = [](const Instruction& ins) -> std::string_view {
        if (ins.constant != Constant::String || ins.value().size() < 3 ||
            ins.value().front() != '"') {
            return {};
        }
        const std::string_view name = ins.value().substr(1, ins.value().size() - 2);
        return IsPlainName(name) ? name : std::string_view{};
    };
    if (self_ == nullptr) {
        // A string in two slots: a function compiled in between held it where
        // this function holds something else.
        struct Seen {
            std::int64_t slot;
            std::size_t first;
            std::size_t last; // the last instruction naming `slot`
            std::int64_t reported = -1;
        };
        std::unordered_map<std::string_view, Seen> seen;
        // By slot: the string last met there and its entry. A data script names
        // the same strings in the same slots again and again, and comparing one
        // text costs far less than checking and hashing it. The first 65,536
        // slots only (40 bytes each): a table as large as the slots beyond costs
        // more memory than the time it saves.
        struct LastInSlot {
            std::string_view value; // as the instruction gives it, quoted
            std::string_view name;
            Seen* entry = nullptr;
        };
        constexpr std::int32_t kSlotsKept = 1 << 16;
        std::vector<LastInSlot> lastInSlot;
        for (std::size_t i = 0; i < code_.size(); ++i) {
            const Instruction& ins = code_[i];
            LastInSlot* last = nullptr;
            if (ins.constant == Constant::String && ins.a >= 0 && ins.a < kSlotsKept) {
                if (lastInSlot.size() <= static_cast<std::size_t>(ins.a)) {
                    lastInSlot.resize(static_cast<std::size_t>(ins.a) + 1);
                }
                last = &lastInSlot[static_cast<std::size_t>(ins.a)];
            }
            std::string_view name;
            Seen* found = nullptr;
            if (last != nullptr && last->entry != nullptr && last->value == ins.value()) {
                name = last->name;
                found = last->entry;
            } else {
                name = plain(ins);
            }
            if (name.empty()) {
                continue;
            }
            bool fresh = false;
            if (found == nullptr) {
                const auto emplaced = seen.try_emplace(name, Seen{ins.a, i, i});
                found = &emplaced.first->second;
                fresh = emplaced.second;
                if (last != nullptr) {
                    *last = {ins.value(), name, found};
                }
            }
            Seen& entry = *found;
            if (fresh || entry.slot == code_[i].a) {
                entry.last = i;
            } else if (entry.reported != code_[i].a) {
                entry.reported = code_[i].a;
                SlotWitness w;
                w.name = name;
                w.slot = entry.slot;
                w.from = entry.first + 1;
                w.before = i;
                chunk_.witnesses.push_back(std::move(w));
            }
        }
        // Only a nested function placed before a string's last use can move it.
        const std::size_t firstChild = chunk_.children.front().mainPosition;
        for (const auto& [name, entry] : seen) {
            if (entry.last > firstChild) {
                chunk_.mainStrings.emplace(std::string(name), std::pair{entry.slot, entry.last});
            }
        }
        return;
    }
    const std::size_t order = chunk_.nameStarts.size() - 1;
    const std::size_t position = self_->mainPosition;
    // Nested functions come in the order of their place in the main function:
    // a window that ends at or before this one's place is closed for good.
    std::vector<SlotWitness>& witnesses = chunk_.witnesses;
    std::vector<std::size_t>& open = chunk_.openWitnesses;
    const auto closedAt = [&](std::size_t place) {
        return [&witnesses, place](std::size_t k) {
            return witnesses[k].settled || place >= witnesses[k].before;
        };
    };
    // A window closed by one function's place stays closed. While the places
    // grow, an entry is only checked when the scan below comes near it (the
    // latest place closes whatever an earlier one did); a place behind the
    // last one first closes, in every entry, what that last place closed.
    if (position < chunk_.witnessPlace) {
        std::erase_if(open, closedAt(chunk_.witnessPlace));
    }
    chunk_.witnessPlace = position;
    for (; chunk_.witnessesOpened < witnesses.size(); ++chunk_.witnessesOpened) {
        open.push_back(chunk_.witnessesOpened);
    }
    // The latest open witnesses only: a bound that keeps this linear however
    // many are open at once; an older one simply stays unexplained. The closed
    // entries among them go for good.
    constexpr std::size_t kLatest = 256;
    std::vector<std::string_view> globals; // the names this function's code reads or sets
    bool globalsReady = false;
    std::size_t scanFrom = open.size();
    for (std::size_t live = 0; scanFrom > 0 && live < kLatest;) {
        --scanFrom;
        live += closedAt(position)(open[scanFrom]) ? 0 : 1;
    }
    open.erase(std::remove_if(open.begin() + static_cast<std::ptrdiff_t>(scanFrom), open.end(),
                              closedAt(position)),
               open.end());
    for (std::size_t at = scanFrom; at < open.size(); ++at) {
        SlotWitness& w = witnesses[open[at]];
        if (w.settled || order <= w.after || position < w.from || position >= w.before) {
            continue;
        }
        const auto shown = std::ranges::find(slotNames_, std::string_view(w.name));
        if (shown != slotNames_.end()) {
            w.settled = !w.exact || shown - slotNames_.begin() == w.slot;
            continue;
        }
        // The `arg` of a function with `...` and the `self` of a method are
        // names of its own locals that no instruction shows.
        if ((fn_.varargs && w.name == "arg") || (method_ && w.name == "self")) {
            w.settled = !w.exact;
            continue;
        }
        // A local of that name would make a %name or a global here mean it.
        if (!globalsReady) {
            for (const Instruction& ins : code_) {
                if (ins.op == Op::GetGlobal || ins.op == Op::SetGlobal) {
                    globals.push_back(Unquoted(ins.value()));
                }
            }
            std::ranges::sort(globals);
            globalsReady = true;
        }
        if (upvalueNamed(w.name) || std::ranges::binary_search(globals, std::string_view(w.name))) {
            continue;
        }
        for (std::size_t slot = 0; slot < givenNames_.size(); ++slot) {
            const std::string& given = givenNames_[slot];
            if (given.starts_with(mark::kName) &&
                (w.exact ? static_cast<std::int64_t>(slot) == w.slot
                         : static_cast<std::int64_t>(slot) != w.slot)) {
                w.candidate = MarkNumber(given);
                w.hasCandidate = true;
            }
        }
    }
    // A string shown here in another slot than the main function's: a later
    // function must have put it back in that slot before the main function
    // names it again.
    if (chunk_.mainStrings.empty()) {
        return;
    }
    for (std::size_t slot = 0; slot < slotNames_.size(); ++slot) {
        if (slotNames_[slot].empty()) {
            continue;
        }
        const auto main = chunk_.mainStrings.find(std::string(slotNames_[slot]));
        if (main == chunk_.mainStrings.end() ||
            main->second.first == static_cast<std::int64_t>(slot) ||
            position >= main->second.second) {
            continue;
        }
        SlotWitness w;
        w.name = slotNames_[slot];
        w.slot = main->second.first;
        w.exact = true;
        w.after = order;
        w.from = position;
        w.before = main->second.second;
        witnesses.push_back(std::move(w));
    }
}

} // namespace wendle::walk
