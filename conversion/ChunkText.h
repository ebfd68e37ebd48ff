#pragma once

// What the decompiler of one function leaves for the layout of the whole
// chunk: its text, with control bytes marking what only the whole chunk can
// settle. No other control byte reaches the text: strings and names from the
// chunk are written with escapes.

#include "conversion/Listing.h"
#include "conversion/Progress.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace wendle {

struct DecompileChoices;

namespace mark {
inline constexpr char kBlockIn = '\x01';  // the lines after it are one level deeper
inline constexpr char kBlockOut = '\x02'; // ... one level less deep
inline constexpr char kLine = '\x03';     // kLine DIGITS kEnd: what follows belongs on that line
inline constexpr char kFunction = '\x05'; // kFunction DIGITS kEnd: a nested function's text
inline constexpr char kDo = '\x07';       // kDo DIGITS kEnd: "do" goes here if that block is used
inline constexpr char kName = '\x0e';     // kName DIGITS kEnd: a generated local name
inline constexpr char kEnd = '\x0f';
// kDefined DIGITS kEnd: like kLine, for the line a function record keeps,
// which no SETLINE gave.
inline constexpr char kDefined = '\x14';
// kDebugNeed ('0' | '1') kEnd: the debug flag ($debug / $nodebug) must be off
// or on where the text after it is read: a function's "(" decides whether it
// keeps locals information. (Every kLine asks for it on: a SETLINE was made.)
inline constexpr char kDebugNeed = '\x12';
// kDebugOff DIGITS kEnd: the text after it made no SETLINE, so the flag was
// off there, unless that text is on line DIGITS, the last one its function
// recorded.
inline constexpr char kDebugOff = '\x13';
// kSlotName DIGITS kEnd: a local's name read from the constant slots, which a
// nested function read later may show to mean something else there (see
// SlotName).
inline constexpr char kSlotName = '\x15';
} // namespace mark

// The names a function already means otherwise: its globals, its strings and
// its locals. A local of it that only a nested function's %name shows may
// take none of them.
struct ParentNames {
    std::unordered_set<std::string> taken;
};

// A nested function as its parent refers to it.
struct ChildFunction {
    std::string_view address;
    std::size_t lineNumber = 0; // of the referring instruction, for messages
    std::string_view line;
    std::vector<std::string> upvalues; // the names its %name refer to, in order
    // By upvalue: the parent's slot of the name of a global it takes, else -1.
    // Lua 3.2 gives the name that slot when the function reads the %name.
    std::vector<std::int64_t> upvalueSlots;
    std::shared_ptr<ParentNames> parent; // when an upvalue's name is generated
    std::size_t parentFunction = 0;      // the parent's index in ChunkState::nameStarts
    std::size_t mainPosition = 0;        // the main function's instruction that leads to it
    bool statement = false;              // written as a function statement:
    std::string statementName;           // `function NAME`, or the table of
    std::string methodName;              // `function t:NAME` / `function t.NAME`
    std::int64_t statementLine = -1;     // the statement's line, when the chunk has lines
    bool read = false;                   // its header has come
    std::string text;                    // from "(" (or ".name(" / ":name(") to "end"
};

// A string of the main function whose slots show that a nested function
// compiled in between held the same string in a slot of its own, which no
// instruction of that function shows: a local's name. Lua 3.2 reuses a
// string's slot only where the function that last added the string put it
// at the same place.
struct SlotWitness {
    std::string name;
    std::int64_t slot = 0;     // the main function's slot for the string
    bool exact = false;        // the local's slot must be `slot`; else must not be
    std::size_t after = 0;     // the window: functions read after this one (by order)
    std::size_t before = 0;    // ... placed in the main function before this instruction
    std::size_t from = 0;      // ... and after this one
    bool settled = false;      // a function in the window shows the string itself
    std::size_t candidate = 0; // the generated name that takes the string
    bool hasCandidate = false;
};

// The names of the shape generated names have (a letter, then a number
// without leading zeros) that the chunk uses: one bit per letter and number.
class TakenNames {
public:
    void add(std::string_view name);
    bool contains(std::string_view name) const;

private:
    static constexpr std::uint32_t kMostNumber = 1u << 24; // far beyond any chunk's locals
    static bool split(std::string_view name, std::size_t& letter, std::uint32_t& number);
    std::vector<bool> taken_[26];
};

// A local's name that only the constant slots showed, in a chunk without
// locals information. A nested function read later may name it as a global,
// or as the first key of a record part, which Lua 3.2 looks up as a variable:
// the local then takes a generated name, so that it hides neither.
struct SlotName {
    std::string name;
    std::size_t owner = 0;          // the function, by its index in ChunkState::nameStarts
    std::size_t valueFunctions = 0; // the nested functions among its statement's values
    bool reused = false; // it repeats a string of its function's table, or took one the code names
    bool dropped = false;
    // A nested function has read it as a %name by `name` and named its own
    // locals around that: a later one may no longer rename it, which could
    // turn the earlier one's %name into a local of its own.
    bool settled = false;
};

// What a function of the listing looks up as variables (see OuterNames) and
// the functions its code refers to, by address: read ahead, so that a
// function's walk knows what the functions nested in it name before the
// listing gives them.
struct AheadFunction {
    std::vector<std::string> variables;
    std::vector<std::string> nested;
};
using AheadNames = std::unordered_map<std::string, AheadFunction>;

struct ChunkState {
    std::string mainText;
    std::deque<ChildFunction> children; // stays in place while a child adds more
    std::unordered_map<std::string_view, std::size_t> childByAddress;
    TakenNames names;         // names the chunk uses: never generated
    std::vector<char> doUsed; // by kDo number
    std::size_t generatedNames = 0;
    // The first generated name of each function, in order. A function's
    // generated names go on from where its parent's end: siblings share names,
    // and none hides a name of an enclosing function.
    std::vector<std::size_t> nameStarts;
    std::vector<const ChildFunction*> nameOwners; // by function, as nameStarts (main: none)
    std::vector<SlotWitness> witnesses;
    // The witnesses whose window a later nested function may still lie in, by
    // index, and how many of `witnesses` were looked at for that so far.
    // Entries may still hold witnesses closed since; `witnessPlace` is the
    // main function's place of the nested function that looked last.
    std::vector<std::size_t> openWitnesses;
    std::size_t witnessesOpened = 0;
    std::size_t witnessPlace = 0;
    // The main function's plain-name strings: slot, and the last instruction naming it.
    std::unordered_map<std::string, std::pair<std::int64_t, std::size_t>> mainStrings;
    // Generated names that a nested function's constants showed the real
    // name of, and the order they were found in (to undo a run given up on).
    std::unordered_map<std::size_t, std::string> foundNames;
    std::vector<std::pair<std::size_t, std::shared_ptr<ParentNames>>> foundOrder;
    // The constant tables read from the chunk, if any, and the slot each
    // string was last given in each function and the functions inside it.
    const ConstantTables* tables = nullptr;
    std::unordered_map<std::string_view, std::vector<std::pair<std::string_view, std::int64_t>>>
        lastSlots;
    std::vector<SlotName> slotNames;       // by kSlotName number
    std::vector<std::size_t> settledOrder; // the slotNames settled, in order (see SlotName)
    // By function (as nameStarts): the names it reads or sets as globals and
    // the keys that may start a record part, which Lua 3.2 looks up as
    // variables. No local of an enclosing function may have one of them.
    std::vector<std::vector<std::string>> outerNames;
    // Without the constant tables: the whole listing's AheadNames, read when
    // first asked; none when the decompiler was not given its lines.
    std::function<const AheadNames*()> aheadNames;
    // Told how far the walk of each function has come (DecompileOptions::progress).
    ProgressMeter* progress = nullptr;
    // DecompileOptions::choices, and the ordinal of the function's next decision with a choice.
    DecompileChoices* choices = nullptr;
    std::uint32_t choiceOrdinal = 0;
    bool inferNames = true; // DecompileOptions::inferNames
    bool hasLines = false;  // line information: place every statement on its line
    // Whether the main function's first statement made a SETLINE: the debug
    // flag the chunk was compiled with (-d), until a pragma changes it.
    int debugAtStart = -1;
    // The main function keeps locals information, which only -d gives it.
    bool mainKeepsLocals = false;
};

std::string MarkText(char kind, std::uint64_t number);
// The number of a mark MarkText wrote: kName 12 kEnd gives 12.
std::size_t MarkNumber(std::string_view mark);

// The chunk's text, laid out: functions in place, generated names chosen,
// lines placed, every line indented.
std::string LayOutChunk(ChunkState& chunk);

} // namespace wendle
