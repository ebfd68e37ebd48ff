#include "compiler/SourceHeader.h"

#include "compiler/Compiler.h"

namespace wendle {

namespace {

constexpr std::string_view kMark = "--$source ";
constexpr std::string_view kFrom = " from ";
constexpr std::string_view kDebug = " -d";
constexpr std::string_view kNative = " -n";

// `"` and `\` get a backslash. Other printable ASCII is kept, and every other byte becomes three
// decimal digits: byte 7 gives \007 and byte 200 gives \200.
void AppendQuoted(std::string& out, std::string_view name) {
    out += '"';
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out += '\\';
            // Always three digits, so ReadQuoted can read a fixed width.
            out += static_cast<char>('0' + byte / 100);
            out += static_cast<char>('0' + byte / 10 % 10);
            out += static_cast<char>('0' + byte % 10);
        }
    }
    out += '"';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a name written by AppendQuoted from the start of `text`, moving past it; false for
// anything else.
bool ReadQuoted(std::string_view& text, std::string& name) {
    // Appends to `name` without clearing it, so callers pass an empty string.
    if (!text.starts_with('"')) {
        return false;
    }
    std::size_t at = 1;
    while (at < text.size() && text[at] != '"') {
        const char c = text[at];
        if (c != '\\') {
            const auto byte = static_cast<unsigned char>(c);
            // A raw control or non-ASCII byte is never written by AppendQuoted, so it is refused.
            if (byte < 0x20 || byte >= 0x7f) {
                return false;
            }
            name += c;
            ++at;
            continue;
        }
        // substr stops at the end of the text, so a backslash near the end yields a short escape.
        // That is refused below unless it starts with `"` or `\`.
        const std::string_view escape = text.substr(at + 1, 3);
        if (escape.starts_with('"') || escape.starts_with('\\')) {
            name += escape.front();
            at += 2;
            continue;
        }
        if (escape.size() < 3 || !IsDigit(escape[0]) || !IsDigit(escape[1]) ||
            !IsDigit(escape[2])) {
            return false;
        }
        const int value = (escape[0] - '0') * 100 + (escape[1] - '0') * 10 + (escape[2] - '0');
        // Three digits reach 999, but a byte only goes to 255, so \256 is refused.
        if (value > 255) {
            return false;
        }
        name += static_cast<char>(value);
        at += 4;
    }
    // No closing quote was found.
    if (at >= text.size()) {
        return false;
    }
    text.remove_prefix(at + 1);
    return true;
}

bool IsPlainFileName(std::string_view name) {
    // Refuses any "/" or NUL byte: "x.lvl" passes and "a/b" does not.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

} // namespace

std::string SourceHeaderLine(std::string_view sourceName, std::optional<std::string_view> fileName,
                             bool debug, bool nativeNumbers) {
    std::string line(kMark);
    AppendQuoted(line, sourceName);
    if (fileName) {
        line += kFrom;
        AppendQuoted(line, *fileName);
    }
    if (debug) {
        line += kDebug;
    }
    if (nativeNumbers) {
        line += kNative;
    }
    return line;
}

std::optional<SourceHeader> ReadSourceHeader(std::string_view source, std::string_view sourceName) {
    // Matches the mark without its trailing space, so a line like "--$sourcex" counts as a header
    // and is refused, rather than being taken as ordinary text.
    if (!source.starts_with(kMark.substr(0, kMark.size() - 1))) {
        return std::nullopt;
    }
    const std::size_t end = source.find('\n');
    SourceHeader header;
    // The length includes the '\n'; a header with no line end takes the whole source.
    header.length = end == std::string_view::npos ? source.size() : end + 1;
    std::string_view line = source.substr(0, end);
    // A CRLF line end is accepted.
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // refuse always throws, so each step after a check runs only when that check passed.
    const auto refuse = [&](const std::string& why) { throw CompileError(sourceName, 1, why); };
    const std::string expected = "a first line --$source \"SOURCE NAME\" from \"FILE NAME\" -d -n "
                                 "(the part from \"from\" and each option may be left out), "
                                 "names written as quoted strings with \\DDD escapes";
    if (!line.starts_with(kMark)) {
        refuse(expected);
    }
    line.remove_prefix(kMark.size());
    if (!ReadQuoted(line, header.sourceName)) {
        refuse(expected);
    }
    if (line.starts_with(kFrom)) {
        std::string fileName;
        line.remove_prefix(kFrom.size());
        if (!ReadQuoted(line, fileName)) {
            refuse(expected);
        }
        if (!IsPlainFileName(fileName)) {
            std::string shown;
            AppendQuoted(shown, fileName);
            refuse("the first line names the chunk file " + shown +
                   ", which is not a file name of its own (no folder, not . or ..)");
        }
        header.fileName = std::move(fileName);
    }
    // The options follow, each once and in this order: " -d -n".
    if (line == kDebug || line.starts_with(std::string(kDebug) + ' ')) {
        header.debug = true;
        line.remove_prefix(kDebug.size());
    }
    // " -n" must be all that remains. " -n -d", in the wrong order, matches neither option and is
    // refused.
    if (line == kNative) {
        header.nativeNumbers = true;
        line.remove_prefix(kNative.size());
    }
    if (!line.empty()) {
        refuse(expected);
    }
    return header;
}

} // namespace wendle
