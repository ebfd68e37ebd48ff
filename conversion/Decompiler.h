#pragma once

#include "conversion/ConstantTables.h"
#include "conversion/Progress.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendle {

// For a DecodedInstruction: the opcode is looked up by its name.
inline constexpr std::uint8_t kOpcodeByName = 0xff;

// The decompiler's own number for the opcode the lister names `name`, or kOpcodeByName for
// a name it does not know: a reader looks each opcode up once and hands over the number.
std::uint8_t OpcodeNumber(std::string_view name);

// What kind of constant an instruction's annotation shows, for a reader that knows it; ByText
// reads it from the annotation, as from a listing line.
enum class ShownConstant : std::uint8_t { ByText, String, Function, Nil };

// One instruction of a chunk, decoded by a reader that hands over records
// instead of listing text: the parts of the line the lister would print for it.
struct DecodedInstruction {
    std::size_t number = 0;     // the listing line it would be
    std::string_view name;      // the opcode as the lister names it
    std::uint32_t offset = 0;   // in the function's code
    std::uint32_t operands = 0; // how many the line shows: 0, 1 or 2
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    // What follows the line's "\t; ", up to any further TAB: a constant as the
    // lister prints it, a local's name. It must stay in place as long as the
    // decompiler reads the chunk.
    std::string_view annotation;
    bool hasTarget = false; // a jump's "to N"
    std::int64_t target = 0;
    // OpcodeNumber(name), when the reader has it.
    std::uint8_t opcode = kOpcodeByName;
    // The kind of the constant the annotation shows (a String's annotation is quoted, a
    // Function's is "function at " and the address, a Nil's "(nil)"), when the reader has it.
    ShownConstant shown = ShownConstant::ByText;
};

// A decision the decompiler made among ways the code allows alike (the name a declaration takes
// from the constant table, ...), which only compiling the output again can tell apart.
struct DecompileChoice {
    std::string function;      // the function's address, as the listing gives it
    std::uint32_t ordinal = 0; // the function's decisions with a choice, counted from 0
    std::int64_t slot = -1;    // the constant slot the decision fills (the table's cursor there)
    std::uint32_t alternatives = 0; // 2 or more: the decompiler's own way is 0
    std::uint32_t taken = 0;
};

// Decisions to take another way, and those made: for a search that decompiles again until the
// output compiles back to the chunk.
struct DecompileChoices {
    // By function address and ordinal: the alternative to take (one beyond the decision's last
    // is the decompiler's own way).
    std::map<std::pair<std::string, std::uint32_t>, std::uint32_t> overrides;
    std::vector<DecompileChoice> made; // in the order made, every function's
};

struct DecompileOptions {
    // Names of locals read back from what the constants show (a string in the local's slot, a
    // closure's %name, the slots a string takes across functions), and keys 1, 2, ... n of a
    // record part left out. Off, every local without a recorded name gets a generated one and
    // every key is written: the cautious way, for when the first way does not compile back to
    // the same code.
    bool inferNames = true;
    // Told how many instructions each function holds and how far its walk has come; none
    // when nobody watches.
    ProgressMeter* progress = nullptr;
    // Where given, decisions with a choice are recorded there, and taken as its overrides say.
    DecompileChoices* choices = nullptr;
};

// Turns a listing, given line by line, into Lua 3.2 source: every function,
// statement and expression the chunk holds, laid out so that each function
// keeps the line it was defined on (and, for a chunk with line information,
// each statement its line). Throws ListingError.
class ListingDecompiler {
public:
    explicit ListingDecompiler(DecompileOptions options = {});
    ~ListingDecompiler();
    ListingDecompiler(const ListingDecompiler&) = delete;
    ListingDecompiler& operator=(const ListingDecompiler&) = delete;

    // The full constant tables of the listed chunk's functions, read from the
    // chunk itself; they must outlive the decompiler. A function finds its
    // table by its address; a table that does not agree with the constants its
    // instructions name is not used.
    void useConstants(const ConstantTables& tables);
    // A function that gives every line of the listing line() is given, with
    // its number, to the function it is called with; kept until finish(). A
    // function's walk may need what the functions nested in it name, which the
    // listing gives after it: with this, it reads ahead once, when first needed.
    void
    useLines(std::function<void(const std::function<void(std::string_view, std::size_t)>&)> replay);
    // One listing line without its line end; `number` counts from 1.
    void line(std::string_view text, std::size_t number);
    // A function as records instead of lines, for a reader that decodes the
    // chunk itself: its header (`address` as the listing writes it, the line of
    // the header in the listing), the names of its locals line when it has one,
    // its instructions from STACK on, then its end. Functions come in the order
    // the listing gives them. Not mixed with line() in one decompiler; the
    // texts handed over stay in place until finish().
    // `instructions`: how many follow ARGS, for the room they take.
    // `header`: the header line as the listing gives it ("main <@a.lua:0> (..."), which
    // names a main function's chunk; it may be left empty for nested functions.
    void beginFunction(std::string_view address, std::uint32_t lineDefined, std::size_t headerLine,
                       std::size_t instructions, std::string_view header = {});
    void localsLine();
    void localName(std::string_view name);
    void instruction(const DecodedInstruction& in);
    void endFunction(bool startsChunk);
    // The source of every chunk read, one after the other; lines end in CR LF.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace wendle
