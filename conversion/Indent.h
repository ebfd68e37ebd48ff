#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wendle {

// The most TABs written before one line. A Lua 3.2 function's stack holds 256
// values, so no chunk nests its constructors deeper; a crafted listing can, and
// one TAB per open constructor would then make the output grow with the square
// of the listing. TABs are layout only: the depth itself is still counted in
// full, so the lines after a deep stretch come back to their right place.
inline constexpr std::int64_t kMaxTabs = 255;

// Prefixes every CR LF separated line of Txt with one TAB per constructor open
// at that point, kMaxTabs at most: a line starting with "}" closes one before it
// is written, a line ending with "{" opens one after. No line end is added or
// removed. The byte 1 anywhere in Txt opens a block and the byte 2 closes one:
// they are not written, and each open block adds one more TAB to the lines that
// start after it. Where two lines were joined into one, kJoinedOpen stands for
// the "{" that ended the first and kJoinedClose for the "}" that started the
// second, so that the constructors they open and close still count; neither is
// written.
std::string Indent(std::string_view Txt);

inline constexpr char kJoinedOpen = '\x10';
inline constexpr char kJoinedClose = '\x11';

// Indent over a text that arrives in pieces of any size, written straight into
// the result; the result is the same as Indent over all the pieces joined.
class Indenter {
public:
    void append(std::string_view text);
    // The indented text; the indenter is spent afterwards.
    std::string finish();

private:
    void write(std::string_view text); // part of a line, no line end in it
    void startLine(char first);
    void endLine();

    void mark(char kind);

    std::string out_;
    std::int64_t depth_ = 0;
    std::int64_t blocks_ = 0;      // open blocks (the bytes 1 and 2 open and close one)
    std::int64_t joinedOpens_ = 0; // kJoinedOpen on the current line, counted at its end
    bool lineStarted_ = false;     // the current line's TABs are written
    char last_ = '\0';             // the current line's last character so far
    bool heldCr_ = false;          // a CR ended the last piece; an LF may follow
};

} // namespace wendle
