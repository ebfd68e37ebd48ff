#include "conversion/ListingLine.h"

#include <charconv>

namespace wendle {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t skipDigits(std::string_view text, std::size_t i) {
    while (i < text.size() && isDigit(text[i])) {
        ++i;
    }
    return i;
}

// The text between the first and the second TAB without its first two
// characters (the lister's "; ").
std::string_view annotationOf(std::string_view line, std::size_t firstTab) {
    if (firstTab == std::string_view::npos) {
        return {};
    }
    std::string_view piece = line.substr(firstTab + 1);
    piece = piece.substr(0, piece.find('\t'));
    return piece.size() > 2 ? piece.substr(2) : std::string_view{};
}

// The lister's "locals: n (twice)": the parameters' names, then each further
// scope's in parentheses. A parameter may be named like an opcode, so the line
// must not be read as an instruction.
bool isLocalsLine(std::string_view trimmed) {
    constexpr std::string_view kLocals = "locals:";
    if (!trimmed.starts_with(kLocals)) {
        return false;
    }
    return trimmed.size() == kLocals.size() || trimmed[kLocals.size()] == ' ' ||
           trimmed[kLocals.size()] == ')';
}

// The lister's header of a nested function,
//     "function <@functions.lua:8> (12 bytes at 0x55ddc4aadee0); used at main+6",
// whose source name may hold spaces and words that look like opcodes.
bool isFunctionHeader(std::string_view trimmed) {
    return trimmed.starts_with("function <");
}

} // namespace

std::optional<ListingFields> ListingFields::Parse(std::string_view line) {
    const std::string_view trimmed = TrimSpaces(line);
    if (trimmed.empty() || trimmed.starts_with("main") || isLocalsLine(trimmed) ||
        isFunctionHeader(trimmed)) {
        return std::nullopt;
    }
    const std::size_t firstTab = line.find('\t');
    std::string_view code = line.substr(0, firstTab);

    // Runs of spaces separate the words; only the first kUsed can matter.
    ListingFields fields;
    std::size_t words = 0;
    while (words < kUsed) {
        const std::size_t start = code.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            break;
        }
        code.remove_prefix(start);
        const std::size_t end = code.find(' ');
        fields.fields_[words++] = code.substr(0, end);
        code.remove_prefix(end == std::string_view::npos ? code.size() : end);
    }
    fields.count_ = words;
    if (words < kUsed) {
        fields.fields_[fields.count_++] = annotationOf(line, firstTab);
    }
    return fields;
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string_view TrimSpaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool IsUnsignedNumberText(std::string_view text) {
    std::size_t i = skipDigits(text, 0);
    std::size_t digits = i;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fraction = skipDigits(text, i + 1);
        digits += fraction - i - 1;
        i = fraction;
    }
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        const std::size_t exponent = skipDigits(text, i);
        if (exponent == i) {
            return false;
        }
        i = exponent;
    }
    return i == text.size();
}

} // namespace wendle
