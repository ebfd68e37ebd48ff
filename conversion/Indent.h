#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wendle {

// Prefixes every CR LF separated line of Txt with one TAB per constructor open
// at that point: a line starting with "}" closes one before it is written, a
// line ending with "{" opens one after. No line end is added or removed.
std::string Indent(std::string_view Txt);

// Indent over a text that arrives in pieces; the result is the same as Indent
// over all the pieces joined.
class Indenter {
public:
    void append(std::string_view text);
    // The indented text; the indenter is spent afterwards.
    std::string finish();

private:
    void writeLine(std::string_view line);

    std::string out_;
    std::string pending_; // the start of a line whose CR LF has not come yet
    std::int64_t depth_ = 0;
};

} // namespace wendle
