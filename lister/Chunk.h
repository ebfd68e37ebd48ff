#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wendle {

// A chunk that cannot be read. The message is complete: it names the file and the fault.
class ChunkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One entry of a function's constant table. Strings point into the bytes the chunk was read
// from, so a chunk lives no longer than those bytes. Kept to 16 bytes: a large chunk holds
// millions of them.
class Constant {
public:
    enum class Kind : std::uint8_t { Number, String, Function, Nil };

    static Constant number(double value) {
        Constant c(Kind::Number);
        c.number_ = value;
        return c;
    }
    // A number the chunk stores as text, kept as the chunk writes it: where sixteen digits are
    // finer than doubles, two texts ("1e+33", "9.999999999999999e+32") have the same nearest
    // double, and only the text says which one the chunk holds. `text` has been checked with
    // TextNumberValue.
    static Constant numberText(std::string_view text) {
        Constant c(Kind::Number);
        c.text_ = text.data();
        c.size_ = static_cast<std::uint32_t>(text.size());
        return c;
    }
    static Constant string(std::string_view text) {
        Constant c(Kind::String);
        c.text_ = text.data();
        c.size_ = static_cast<std::uint32_t>(text.size());
        return c;
    }
    static Constant function(std::uint32_t index) {
        Constant c(Kind::Function);
        c.function_ = index;
        return c;
    }
    static Constant nil() { return Constant(Kind::Nil); }

    Constant() : Constant(Kind::Nil) {}

    Kind kind() const { return kind_; }
    double number() const;
    // A string's bytes, or the text of a number stored as text; empty for a number stored
    // natively.
    std::string_view text() const {
        return size_ == 0 ? std::string_view() : std::string_view(text_, size_);
    }
    // Index into Chunk::functions.
    std::uint32_t function() const { return function_; }

private:
    explicit Constant(Kind kind) : kind_(kind) {}

    union {
        double number_;
        const char* text_;
        std::uint32_t function_ = 0;
    };
    std::uint32_t size_ = 0;
    Kind kind_;
};

// The value of a number stored as text ("-3.25", "1e+20"), the nearest double to it (infinite
// or zero beyond the range of doubles); false when `text` is not a decimal number.
bool TextNumberValue(std::string_view text, double& value);

inline double Constant::number() const {
    double value = number_;
    if (kind_ == Kind::Number && size_ != 0) {
        TextNumberValue(text(), value);
    }
    return value;
}

// One entry of a function's locals information: a name opens a local's scope, an entry
// without a name closes the innermost one.
struct LocalEntry {
    std::uint32_t line = 0;
    std::string_view name;
    bool opens = false;
};

struct Function {
    std::uint64_t offset = 0; // where the function starts in the file: its address in the listing
    std::uint32_t lineDefined = 0;
    std::string_view source; // empty when the chunk stores none: see Chunk::fallbackSource
    bool hasSource = false;
    std::string_view code; // from the STACK byte up to and including the first ENDCODE
    std::vector<LocalEntry> locals;
    std::vector<Constant> constants;
    std::uint64_t listingSize = 0;  // an upper bound, nested functions included
    std::uint32_t instructions = 0; // in the code, after STACK and ARGS, ENDCODE included
    // The string constants the code looks up as variables, each once, in the order of the code
    // (see VariableNameScan): found by the reader's one walk over the code.
    std::vector<std::uint32_t> variables;
};

// The lines the locals information of `f` records for its parameters: its first entries, one
// per parameter the ARGS byte counts (`self` among them) and one for `arg` when it takes `...`.
// Empty without locals information.
inline std::vector<std::uint32_t> ParameterLines(const Function& f) {
    constexpr unsigned char kVarargs = 128;
    if (f.code.size() < 2 || f.locals.empty()) {
        return {};
    }
    const auto args = static_cast<unsigned char>(f.code[1]);
    const std::size_t count =
        std::min<std::size_t>(f.locals.size(), (args & (kVarargs - 1)) + (args >= kVarargs));
    std::vector<std::uint32_t> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count && f.locals[i].opens; ++i) {
        lines.push_back(f.locals[i].line);
    }
    return lines;
}

// The line the locals information of `f` records for each local as it comes into reach, in the
// order of its entries that open one, parameters first: the line the code last set there.
// Empty without locals information.
inline std::vector<std::uint32_t> OpeningLines(const Function& f) {
    std::vector<std::uint32_t> lines;
    for (const LocalEntry& entry : f.locals) {
        if (entry.opens) {
            lines.push_back(entry.line);
        }
    }
    return lines;
}

struct Chunk {
    std::vector<Function> functions; // functions[0] is the main function
    std::string fallbackSource;      // "@" and the file name

    std::string_view sourceOf(const Function& f) const {
        return f.hasSource ? f.source : std::string_view(fallbackSource);
    }
};

} // namespace wendle
