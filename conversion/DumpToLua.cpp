#include "conversion/DumpToLua.h"

#include "conversion/Decompiler.h"
#include "conversion/Listing.h"

#include <algorithm>
#include <optional>

namespace wendle {

namespace {

// The lines of a listing text, read in place. A line ends at LF, and a CR
// right before that LF belongs to the line end, so listings written with CR LF
// and with LF alone read the same. The empty text has no lines; a trailing
// line end gives a last, empty line; a CR elsewhere is ordinary text.
class ListingLines {
public:
    explicit ListingLines(std::string_view text) : rest_(text), more_(!text.empty()) {}

    // The next line without its line end, or nothing after the last.
    std::optional<std::string_view> next() {
        if (!more_) {
            return std::nullopt;
        }
        const std::size_t end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        if (end == std::string_view::npos) {
            more_ = false;
        } else {
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
            rest_.remove_prefix(end + 1);
        }
        return line;
    }

private:
    std::string_view rest_;
    bool more_;
};

// Line `number` (from 1) of a listing text, without its line end; empty past the end. With
// `header`, also the last function header at or before it.
std::string_view lineOf(std::string_view text, std::size_t number,
                        std::string_view* header = nullptr) {
    ListingLines lines(text);
    for (std::size_t at = 1;; ++at) {
        const std::optional<std::string_view> line = lines.next();
        if (!line) {
            return {};
        }
        if (header != nullptr && (line->starts_with("main <") || line->starts_with("function <"))) {
            *header = *line;
        }
        if (at == number) {
            return *line;
        }
    }
}

// Control bytes as \ddd, so that the message stays one line of text.
std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            AppendDecimalEscape(out, byte);
        } else {
            out += c;
        }
    }
    return out;
}

// "     96  3002      ONFJMP          2\t; to 100" as "its instruction at offset 96, ONFJMP 2
// (to 100)".
std::optional<std::string> instructionInWords(std::string_view line) {
    std::vector<std::string_view> words;
    const std::size_t tab = line.find('\t');
    const std::string_view code = line.substr(0, tab);
    for (std::size_t at = 0; at < code.size();) {
        const std::size_t start = code.find_first_not_of(' ', at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(code.find(' ', start), code.size());
        words.push_back(code.substr(start, end - start));
        at = end;
    }
    if (words.size() < 3 || words[0].find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string text = "its instruction at offset ";
    text += words[0];
    text += ", ";
    text += words[2];
    for (std::size_t i = 3; i < words.size(); ++i) {
        text += ' ';
        text += words[i];
    }
    if (tab != std::string_view::npos) {
        std::string_view note = line.substr(tab + 1);
        if (note.starts_with("; ")) {
            note.remove_prefix(2);
        }
        // A long string's note is cut as a quoted line is (see QuotedLine).
        text += " (";
        text += note.substr(0, kQuotedBytes);
        text += note.size() > kQuotedBytes ? "...)" : ")";
    }
    return text;
}

// A refusal as the caller is given it: code in words, a line that cannot be read as itself.
[[noreturn]] void refuseFrom(const RefusedLine& refusal, std::string_view text) {
    std::string_view header;
    const std::string_view line = lineOf(text, refusal.number(), &header);
    if (refusal.inCode()) {
        throw RefusedLine(RefusalAt(header, line, refusal.why()), refusal.number(), refusal.why(),
                          true);
    }
    RefuseLine(refusal.number(), line, refusal.why());
}

} // namespace

std::string RefusalAt(std::string_view header, std::string_view line, std::string_view why) {
    std::string function = "the listing";
    if (header.starts_with("main <")) {
        function = "the main function";
    } else if (!header.empty()) {
        const std::size_t close = header.find('>');
        const std::size_t colon = header.rfind(':', close);
        function =
            colon != std::string_view::npos && close != std::string_view::npos
                ? "the function at line " + std::string(header.substr(colon + 1, close - colon - 1))
                : "a function";
    }
    std::string what;
    if (line == header && !header.empty()) {
        what = "its header";
    } else if (std::optional<std::string> instruction = instructionInWords(line)) {
        what = std::move(*instruction);
    } else {
        what = "a line that is no instruction (" + QuotedLine(line) + ")";
    }
    return function + ": " + printable(what) + ": " + std::string(why);
}

// The decompiler keeps no line's text: a refusal names the line by its number, and its text
// is found again here, for the message.
std::string DumpToLua(const std::vector<std::string>& DumpArr) {
    ListingDecompiler decompiler;
    const std::size_t lines = DumpArr.size();
    decompiler.useLines([&DumpArr](const auto& line) {
        for (std::size_t i = 0; i < DumpArr.size(); ++i) {
            line(DumpArr[i], i + 1);
        }
    });
    try {
        for (std::size_t i = 0; i < lines; ++i) {
            decompiler.line(DumpArr[i], i + 1);
        }
        return decompiler.finish();
    } catch (const RefusedLine& refusal) {
        const std::size_t number = refusal.number();
        const std::string_view line =
            number >= 1 && number <= lines ? std::string_view(DumpArr[number - 1]) : "";
        if (!refusal.inCode()) {
            RefuseLine(number, line, refusal.why());
        }
        std::string_view header;
        for (std::size_t i = 0; i < number && i < lines; ++i) {
            const std::string_view each = DumpArr[i];
            if (each.starts_with("main <") || each.starts_with("function <")) {
                header = each;
            }
        }
        throw RefusedLine(RefusalAt(header, line, refusal.why()), refusal.number(), refusal.why(),
                          true);
    }
}

std::string DumpToLuaText(std::string_view ListingText, DecompileOptions options,
                          const ConstantTables* tables) {
    ListingDecompiler decompiler(options);
    if (tables != nullptr) {
        decompiler.useConstants(*tables);
    }
    decompiler.useLines([ListingText](const auto& line) {
        ListingLines lines(ListingText);
        std::size_t number = 0;
        while (const std::optional<std::string_view> text = lines.next()) {
            line(*text, ++number);
        }
    });
    try {
        ListingLines lines(ListingText);
        std::size_t number = 0;
        while (const std::optional<std::string_view> line = lines.next()) {
            decompiler.line(*line, ++number);
            if (options.progress != nullptr && number % ProgressMeter::kTick == 0) {
                options.progress->read(number);
            }
        }
        return decompiler.finish();
    } catch (const RefusedLine& refusal) {
        refuseFrom(refusal, ListingText);
    }
}

std::vector<std::string> SplitListing(std::string_view text) {
    // Counting first spares the copies and the double-sized moment of a growing
    // vector, which for a large listing is most of the memory the lines take.
    std::size_t count = 0;
    for (ListingLines lines(text); lines.next();) {
        ++count;
    }
    std::vector<std::string> result;
    result.reserve(count);
    ListingLines lines(text);
    while (const std::optional<std::string_view> line = lines.next()) {
        result.emplace_back(*line);
    }
    return result;
}

} // namespace wendle
