#pragma once

// The walk over one function's instructions, shared by the files that build
// it: FunctionDecompiler.cpp (the walk itself), FunctionLocals.cpp (names of
// locals), FunctionStatements.cpp (statements and values) and
// FunctionBlocks.cpp (if, while and repeat). Only DecompileFunction uses it.
#include "conversion/ChunkText.h"
#include "conversion/ControlFlow.h"
#include "conversion/ExpressionStack.h"
#include "conversion/Listing.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wendle::walk {

inline constexpr std::string_view kLineEnd = "\r\n";

// The most constant slots whose names the walk keeps track of: more than a
// Lua 3.2 function's constant table holds; a crafted listing may name any.
inline constexpr std::int64_t kMostSlot = 65535;

enum class BlockKind : std::uint8_t { Then, Else, While, Repeat };

struct Block {
    BlockKind kind;
    std::size_t end = 0;     // the instruction index where it closes
    std::size_t resume = 0;  // Then with an else part: where the else part starts;
                             // While: after the loop's backward jump
    std::size_t elseEnd = 0; // Then: where the else part ends
    bool hasElse = false;
    ElseShape elseShape = ElseShape::Plain;
    bool quiet = false; // Else: written as nothing ("elseif" or a bare "end")
    std::size_t localsBase = 0;
    bool returned = false;
};

struct LocalVariable {
    LocalVariable() = default;
    LocalVariable(std::string named, std::size_t declared)
        : name(std::move(named)), declaration(declared) {}
    std::string name;
    std::size_t declaration = 0; // the kDo number of the statement that declared it
    std::string mark;            // a kSlotName mark written for `name`, if any
    const std::string& text() const { return mark.empty() ? name : mark; }
};

struct PendingLogical {
    const BinaryOperator* op;
    Fragment left;
    std::int64_t startSlot;
    std::size_t startIndex; // where the left operand starts: the whole expression's start
    std::size_t target;     // instruction index
    std::size_t entries;    // stack entries when the jump was taken
};

// A `local`, `if`, `elseif`, `while` or `return` whose line the chunk does not
// record on its own has it on its first value: the keyword compiles to no code
// before that value, so it can stand on the value's line, where a reader
// expects it, instead of trailing the line before. `statementLine` is the
// mark the statement took for itself, if any.
inline std::string hoistValueLine(const std::string& statementLine, std::string& value) {
    if (!statementLine.empty()) {
        return statementLine;
    }
    // "not", "-" and "(" compile to nothing before their operand either.
    std::size_t at = 0;
    while (at < value.size() && value[at] != mark::kLine) {
        if (value[at] == ' ' || value[at] == '(' || value[at] == '-') {
            ++at;
        } else if (value.compare(at, 4, "not ") == 0) {
            at += 4;
        } else {
            return statementLine;
        }
    }
    if (at == value.size()) {
        return statementLine;
    }
    const std::size_t end = value.find(mark::kEnd, at) + 1;
    std::string line = value.substr(at, end - at);
    value.erase(at, end - at);
    return line;
}

// The length of the line mark `text` starts with at `at`, or 0.
inline std::size_t lineMarkAt(std::string_view text, std::size_t at = 0) {
    if (at >= text.size() || text[at] != mark::kLine) {
        return 0;
    }
    return text.find(mark::kEnd, at) + 1 - at;
}

inline bool isStore(Op op) {
    return op == Op::SetGlobal || op == Op::SetLocal || op == Op::SetTable || op == Op::SetTablePop;
}

// Whether a fragment may be indexed or called: only names, %names, calls and
// index chains start a Lua 3.2 chain.
inline bool isPrefix(const Fragment& fragment) {
    return fragment.kind == FragmentKind::GlobalName || fragment.kind == FragmentKind::Local ||
           fragment.kind == FragmentKind::Call || fragment.kind == FragmentKind::Index;
}

// Positions by instruction index, or instruction indexes by position: while
// the source's order is the code's (a function without a while loop, as a
// large data script's main function is) the identity, which keeps no table.
class Order {
public:
    std::uint32_t operator[](std::size_t index) const {
        return table_.empty() ? static_cast<std::uint32_t>(index) : table_[index];
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool isIdentity() const { return table_.empty(); }
    void identity(std::size_t size) {
        std::vector<std::uint32_t>().swap(table_);
        size_ = size;
    }
    void assign(std::vector<std::uint32_t> table) {
        size_ = table.size();
        table_ = std::move(table);
    }

private:
    std::vector<std::uint32_t> table_;
    std::size_t size_ = 0;
};

// By slot, a position or none (SIZE_MAX when read), in four bytes an entry: a large function
// holds one for each of its constants while it is decompiled.
class SlotPositions {
public:
    std::size_t operator[](std::size_t slot) const {
        return table_[slot] == kNone ? SIZE_MAX : table_[slot];
    }
    std::size_t size() const { return table_.size(); }
    void clear(std::size_t slots) { table_.assign(slots, kNone); }
    void set(std::size_t slot, std::size_t position) {
        table_[slot] = static_cast<std::uint32_t>(position);
    }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::uint32_t> table_;
};

// A name taken from a constant slot turned out to hide a global the function
// reads: the function is decompiled again with generated names.
struct SlotNameClash {};

class FunctionDecompiler {
public:
    // `table`: name locals from the function's whole constant table, which it
    // has (see FunctionTableNames.cpp); `method` then says whether a function
    // statement `t:f` is a method.
    FunctionDecompiler(ChunkState& chunk, const ListedFunction& function, ChildFunction* self,
                       bool slotNames, bool method = false, bool table = false)
        : chunk_(chunk), fn_(function), code_(function.code), self_(self), flow_(function),
          useSlotNames_(slotNames), method_(method),
          table_(table && slotNames && function.hasConstants && !function.hasLocals) {
        stack_.keepSequenceKeys = !chunk.inferNames;
    }

    std::string run();
    void witness();
    // Locals whose slot showed their name took none, yet no earlier name fits.
    std::size_t misfits() const { return misfits_; }
    // Slots skipped by the constants the code names, which no name explains.
    std::size_t gaps() const;
    bool method() const { return method_; }
    // With locals information: statements whose names do not fit the slots
    // their values show, and the code before the first of them if it does not.
    std::size_t slotMisfits() const { return slotMisfits_; }
    // A function statement `t.f` whose first parameter the locals name `self`
    // is written with that parameter, not as the method `t:f`.
    void selfAsParameter() { selfParameter_ = true; }
    // With the constant table: how badly the names fit it (0: every name
    // where the table has it), and how many declarations repeated a string.
    std::size_t tableMisfits() const {
        return tableMisfits_ * 1000 + (tableDoubts_ + tableGaps()) * 10;
    }
    std::size_t tableReuses() const { return reuses_; }

private:
    [[noreturn]] void refuse(const std::string& why) const { refuseAt(pc_, why); }
    [[noreturn]] void refuseAt(std::size_t index, const std::string& why) const {
        if (index < code_.size()) {
            RefuseCode(fn_.lineOf(index), why);
        }
        if (!code_.empty()) {
            RefuseCode(fn_.lineOf(code_.size() - 1), why);
        }
        RefuseCode(fn_.headerLine, why);
    }

    // Text helpers.
    Span own(std::string text);
    std::string textOf(Span span) const;
    void append(std::string& out, Span span) const;
    Span withOperandLine(Span span);
    Span openOperand(Span span);
    void pushChainStart(FragmentKind kind, Span text);
    Span insideParens(const Fragment& start) const;
    void closeChain(const Fragment& start);
    bool insideExpression() const;
    void leadToDoBlock(std::string& text);
    std::string takeStatementLine();
    std::string takeEndLine();

    // The stack.
    std::size_t pendingSlots() const;
    void need(std::size_t entries);
    Fragment take();
    void closeBraceLine();
    std::vector<Fragment> takeSlots(std::size_t slots);
    void pushFragment(FragmentKind kind, Level level, Span text, std::uint8_t slots = 1);
    void checkPrefix(const Fragment& fragment);

    // Locals.
    std::string nextLocalName();
    std::string generatedName();
    void declareBottom(std::size_t slots);
    std::size_t capturedLater(std::string_view names, std::size_t from) const;
    bool nestedNames(std::size_t id, const std::vector<std::string_view>& wanted) const;
    bool functionsName(std::vector<std::string> roots,
                       const std::vector<std::string_view>& wanted) const;
    void declareAll() { declareBottom(pendingSlots()); }
    std::string localName(std::int64_t index);
    LocalVariable slotLocal(std::string name, std::size_t declaration);
    std::size_t registeredBefore(std::size_t entry, std::size_t firstLocal, std::size_t end);
    bool lineGoesOn(std::size_t entry, std::size_t firstLocal, std::size_t end) const;
    std::optional<std::int64_t> lineEndedBefore(std::size_t from, std::size_t stop,
                                                Span next) const;
    std::optional<std::uint32_t> waitingLine() const;
    bool pastWaitingLine(Span text) const;
    bool waitingLineTakes(std::size_t start, Span text) const;
    struct SlotsBefore {
        std::unordered_map<std::string_view, std::int64_t> strings; // -> slot, -1 unknown
        std::size_t count = 0;
    };
    std::size_t implicitName(const Instruction& ins, std::size_t at) const;
    bool slotsKnown();
    SlotsBefore slotsBefore(std::size_t firstLocal, std::size_t begin) const;
    bool namesFit(const SlotsBefore& before, std::size_t firstLocal, std::size_t names,
                  std::size_t begin, std::size_t stop) const;
    void checkSlots(std::size_t stop);
    std::optional<bool> tableJoinsName(std::size_t firstLocal, std::size_t local, std::size_t begin,
                                       std::size_t nextBegin);
    std::vector<std::int64_t> shownBeforeRank_; // by position: the highest slot shown before
    // By the name of a local a nested function reads as %name: where that
    // happened, and where this function read, showed or declared the name.
    enum class NameEvent : std::uint8_t { Declared, Held, Read, Shown };
    std::unordered_map<std::string_view, std::vector<std::pair<std::uint32_t, NameEvent>>>
        nameEvents_;
    bool heldElsewhere(std::string_view name, std::size_t rank, std::size_t* taken) const;
    void noteHeld(std::string_view name, std::size_t closure);
    bool slotsChecked_ = false;
    std::size_t slotMisfits_ = 0; // statements whose names do not fit the slots
    bool hiddenKnown_ = false;
    std::vector<std::int64_t> hiddenAt_;      // see registeredBefore
    std::vector<std::size_t> shownAt_;        // ... by slot: the first position naming it
    std::vector<std::string_view> shownText_; // ... and the string it shows there
    std::vector<std::pair<std::size_t, std::string>> upvalueReads_; // ... position, name
    std::array<std::size_t, 2> implicitNamedAt_{SIZE_MAX,
                                                SIZE_MAX}; // ... where `arg`, `self` were named
    bool upvalueNamed(std::string_view name) const;
    std::string_view plainName(std::string_view text) const;

    // Statements and blocks.
    void emit(std::string_view text, bool statementEnds = true);
    void statementCheck();
    bool closeBlocks();
    void openRepeats();
    void resolveLogicals();
    void step();
    void evaluate(std::size_t from, std::size_t to);

    void pushConstant(const Instruction& ins);
    void pushFunction(const Instruction& ins, std::vector<std::string> upvalues);
    void call(std::int64_t results, std::int64_t arguments, bool tail);
    void assign();
    void pop(std::int64_t count);
    void doReturn(std::int64_t activeLocals);
    bool closerHasOwnLine() const;
    void openIf(const Instruction& ins);
    void openWhile(const Instruction& ins);
    void closeRepeat(const Instruction& ins);
    std::string stringLiteral(std::string_view quoted);
    std::shared_ptr<ParentNames> parentNames();
    std::string upvalueName(std::size_t index);
    std::shared_ptr<ParentNames> parentNames_;
    std::string globalName(const Instruction& ins);
    std::string header();

    ChunkState& chunk_;
    const ListedFunction& fn_;
    const std::vector<Instruction>& code_;
    ChildFunction* self_;
    ControlFlow flow_;

    ExpressionStack stack_;
    std::deque<std::string> owned_;
    // By a number constant's listed text, its source text where that is another (see
    // NumberSourceFor): a constant used many times (a table's 0.5 in every record) is worked
    // out once. The texts stay in place in the map.
    std::unordered_map<std::string_view, std::optional<std::string>> numberSources_;
    std::vector<LocalVariable> locals_;
    std::vector<Block> blocks_;
    std::vector<PendingLogical> pendings_;
    std::map<std::size_t, std::vector<std::size_t>> repeats_; // start -> until indexes
    std::string out_;
    std::size_t pc_ = 0;
    bool expression_ = false; // evaluating a moved while condition
    bool done_ = false;
    bool elseifNext_ = false;
    bool functionReturned_ = false;
    std::int64_t statementLine_ = -1;
    std::int64_t operandLine_ = -1;
    std::vector<std::int64_t> parenLines_;  // lines of "(" before the operand of operandLine_
    std::int64_t leadLine_ = -1;            // a statement's line before that operand's
    std::uint8_t openedParens_ = 0;         // "(" the last openOperand wrote
    std::uint32_t beforeParens_ = kNoPiece; // the piece before withOperandLine's ")"
    std::size_t nextName_ = 0;
    std::size_t fixedLocals_ = 0;

    // Without a locals line the names of locals are not in the listing, yet each
    // took a constant slot when it was declared, and a string the function
    // names later may reuse that slot: the string at a local's slot is its name.
    std::vector<std::string_view> slotNames_; // plain string constants by slot
    std::int64_t nextSlot_ = 0;               // slots the compiler had handed out so far
    std::int64_t nameCursor_ = 0;             // the slot the next declared name takes
    std::vector<std::int64_t> startSlot_;     // per stack entry: nextSlot_ when it began
    // `since`: where the declaring statement began; `after`: where its values end.
    std::string nameAtSlot(std::int64_t slot, std::size_t since = 0, std::size_t after = 0);
    std::optional<std::string> reusedName(std::int64_t slot, std::size_t since, std::size_t after);
    bool usedLater(std::string_view name, std::size_t since, std::size_t after) const;
    std::size_t blockEnd() const;
    bool localUsedBetween(std::string_view name, std::size_t from, std::size_t to) const;
    void gatherSlotNames();
    std::vector<bool> slotTaken_;         // slots some instruction names, by slot
    std::vector<std::string> givenNames_; // names given to locals, by the slot they took
    bool slotNamesReady_ = false;
    std::size_t slotNamed_ = 0;                        // locals named from a slot so far
    std::map<std::int64_t, std::string> upvaluesSeen_; // by upvalue: the name its first read gave
    bool useSlotNames_ = true;
    void checkGlobal(const std::string& name);
    std::unordered_map<std::string, std::size_t> lastGlobal_; // name -> instruction index
    std::vector<std::size_t> startIndex_;                     // per stack entry: where it began
    bool method_ = false; // a method: `self` took a slot when the body first named it
    bool selfNamed_ = false;
    bool selfParameter_ = false; // see selfAsParameter
    std::size_t misfits_ = 0;
    // The debug flag as the SETLINEs show it (see emit).
    std::size_t statementStart_ = 0; // where the statement being written began in out_
    std::size_t bodyStart_ = 0;      // past a nested function's header in out_
    bool sawLine_ = false;           // a SETLINE in this function so far
    bool childSinceLine_ = false;    // a nested function since the last one
    bool offRequested_ = false;      // a kDebugOff written since then
    std::uint64_t lastSetLine_ = 0;
    std::size_t declaredInStep_ = 0;        // stack entries the current step declared as locals
    bool declaredAny_ = false;              // this function declared a local
    bool declaring_ = false;                // emit() writes a local statement declared late
    bool keywordOnly_ = false;              // emit() writes a keyword that makes no SETLINE
    std::size_t repeatOpenedAt_ = SIZE_MAX; // where the last repeat loop began
    std::int64_t orphanLine_ = -1;     // a SETLINE no code followed, until the next statement tells
    std::size_t returnAt_ = SIZE_MAX;  // the "return" of a return that ends its block, in out_
    std::size_t returnEnd_ = SIZE_MAX; // ... and where the statement after it starts
    std::set<std::int64_t> nameSlots_; // slots that names of locals and upvalues took
    std::string scratch_;
    std::size_t bracedTable_ = SIZE_MAX;     // the constructor that took a "}" line last
    bool braceBeforePop_ = false;            // declaring the locals a POP ends
    bool declareUpTo_ = false;               // declareBottom: nils beyond its count stay apart
    std::size_t storesEnd_ = SIZE_MAX;       // the last store of the assignment declaring now
    std::vector<const Instruction*> stores_; // assign()'s, kept for its room

    // Names from the whole constant table (FunctionTableNames.cpp).
    struct PendingRead {
        std::string name;
        std::size_t position; // the instruction the name is read at
    };
    void rankInSource();
    std::size_t sourceRank(std::size_t index) const;
    void prepareTable();
    void prepareUpdates();
    bool updatesReady_ = false;
    bool reusableAt(std::string_view name, std::int64_t size) const;
    bool claimable(std::int64_t slot, std::size_t position) const;
    std::int64_t tableCursor(std::size_t position) const;
    void claim(std::int64_t slot, std::size_t position);
    bool tableTakesCall(std::size_t start) const;
    void noteRead(std::string_view name, std::size_t position);
    void flushReads(std::size_t before);
    bool hidesName(std::string_view name, std::size_t after) const;
    void countHeights();
    std::size_t reachEnd(std::size_t slot, std::size_t after) const;
    // By instruction: the stack's count after it, within 32 bits (a count beyond them is
    // no Lua 3.2 code's, and compares with a local's slot as its bound does).
    std::vector<std::int32_t> heights_;
    mutable std::pair<std::size_t, std::size_t> reachQuery_{SIZE_MAX, SIZE_MAX};
    mutable std::size_t reachAnswer_ = 0;
    bool inReach(std::string_view name) const;
    std::optional<std::string> reusableName(std::int64_t cursor, std::size_t after,
                                            int* fit = nullptr,
                                            std::vector<std::string>* others = nullptr) const;
    bool upvalueReadInReach(std::string_view name, std::size_t after) const;
    int nextFit(std::string_view name, std::int64_t cursor, std::size_t after) const;
    int readsFit(std::string_view name, std::int64_t cursor, const std::vector<std::size_t>& reads,
                 const std::vector<std::string_view>& closures) const;
    void readsOfNext(std::size_t after, std::vector<std::size_t>& reads,
                     std::vector<std::string_view>& closures) const;
    std::string tableName(std::size_t position, std::size_t after);
    std::string greedyTableName(std::size_t position, std::size_t after);
    // The alternative to take at a decision with `alternatives` ways (0: the decompiler's own),
    // recorded where DecompileOptions::choices asks for it.
    std::size_t choose(std::int64_t slot, std::size_t alternatives);
    // What greedyTableName last looked at: its cursor, and the claim before it.
    struct TableChoice {
        std::int64_t cursor = -1;
        std::int64_t lastClaim = -1;
        char claimed = 0;
        std::size_t claims = 0;        // claims_.size() before the declaration
        std::size_t latestClaimer = 0; // latestClaimer_ before it
    } tableChoice_;
    std::string tableParamName();
    bool tableJoins(std::size_t statement, std::size_t nextValue);
    bool declaredAfterValues(std::size_t begin, std::size_t end) const;
    bool tableNamesWaiting(std::size_t callStart) const;
    void joinHiddenReads(std::size_t used, std::size_t end, std::size_t most,
                         std::size_t statementIndex, std::size_t& run, std::size_t& runAfter);
    bool runUnclaimed(std::int64_t start, std::size_t run) const;
    bool givenByUpvaluePush(std::int64_t slot) const;
    void upvalueFromTable(std::string_view upvalue, std::size_t index);
    std::size_t tableRun(std::size_t index, std::size_t valuesEnd, std::size_t locals);
    std::size_t tableGaps() const;
    bool table_ = false;
    // Positions are ranks: instructions in source order (see rankInSource).
    // Four bytes an entry: a function's instructions and slots are counted in 32 bits (an
    // offset is), and a large function holds several of these while it is decompiled.
    Order rank_;                    // by instruction index
    Order byRank_;                  // by position: the instruction index
    std::int64_t runEnd_ = -1;      // the slots before it are names of the statement declared now
    SlotPositions firstNamer_;      // by slot: the first position naming it
    std::vector<char> firstGlobal_; // by slot: ... and that one is a global's
    std::vector<std::uint32_t> namedBefore_; // by position: 1 + the highest slot named before
    std::vector<char> claimed_;              // by slot: a name took it
    std::int64_t lastClaim_ = -1;
    std::vector<std::pair<std::size_t, std::int64_t>> claims_; // position, slot
    std::size_t latestClaimer_ = 0;                            // the latest position that claimed
    // By string: when (the table's size) it was given which slot, in order.
    std::unordered_map<std::string_view, std::vector<std::pair<std::int64_t, std::int64_t>>>
        updates_;
    std::deque<PendingRead> reads_; // by position
    // By name: the instructions that read or set a global of that name, in order.
    std::unordered_map<std::string_view, std::vector<std::size_t>> globalsAt_;
    std::set<std::string> declaredNames_;
    std::size_t tableMisfits_ = 0; // names that could not be the table's
    std::size_t tableDoubts_ = 0;  // reads and strings the table does not explain
    std::size_t reuses_ = 0;
    bool nameReused_ = false; // tableName's last name left no slot that only it could fill
};

} // namespace wendle::walk
