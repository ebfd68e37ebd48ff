#pragma once

// A small Lua 3.2 interpreter for the source that the conversion writes: global
// assignments of numbers, strings, nil, global reads, operators and table
// constructors. It exists to check what a decompiled text means, so it refuses
// whatever Lua 3.2 would refuse to compile or run within that subset.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace wendle::lua {

struct Table;
using Value = std::variant<std::monostate, double, std::string, std::shared_ptr<Table>>;
// Numbers sort before strings, numbers by value and strings byte by byte.
using Key = std::variant<double, std::string>;

struct Table {
    std::map<Key, Value> entries; // no entry holds nil
};

class SyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Interpreter {
public:
    // Runs `source`, a sequence of `name = expression` statements. Throws
    // SyntaxError or std::runtime_error (an operation Lua 3.2 would refuse).
    void run(std::string_view source);

    // One `name=value` line per global that is not nil, sorted by name; numbers
    // as "%.17g", strings quoted, tables as {[key]=value,...} with sorted keys.
    std::string globals() const;

    Value global(const std::string& name) const;

private:
    std::map<std::string, Value> globals_;
};

// A value in the notation of globals().
std::string Format(const Value& value);

} // namespace wendle::lua
