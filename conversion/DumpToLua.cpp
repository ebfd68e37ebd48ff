#include "conversion/DumpToLua.h"

#include "conversion/Decompiler.h"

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

// Line `number` (from 1) of a listing text, without its line end; empty past the end.
std::string_view lineOf(std::string_view text, std::size_t number) {
    ListingLines lines(text);
    for (std::size_t at = 1;; ++at) {
        const std::optional<std::string_view> line = lines.next();
        if (!line) {
            return {};
        }
        if (at == number) {
            return *line;
        }
    }
}

} // namespace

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
        RefuseLine(number, number >= 1 && number <= lines ? DumpArr[number - 1] : std::string(),
                   refusal.why());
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
        RefuseLine(refusal.number(), lineOf(ListingText, refusal.number()), refusal.why());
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
