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

} // namespace

std::string DumpToLua(const std::vector<std::string>& DumpArr) {
    ListingDecompiler decompiler;
    const std::size_t lines = DumpArr.size();
    for (std::size_t i = 0; i < lines; ++i) {
        decompiler.line(DumpArr[i], i + 1);
    }
    return decompiler.finish();
}

std::string DumpToLuaText(std::string_view ListingText, DecompileOptions options,
                          const ConstantTables* tables) {
    ListingDecompiler decompiler(options);
    if (tables != nullptr) {
        decompiler.useConstants(*tables);
    }
    ListingLines lines(ListingText);
    std::size_t number = 0;
    while (const std::optional<std::string_view> line = lines.next()) {
        decompiler.line(*line, ++number);
        if (options.progress != nullptr && number % ProgressMeter::kTick == 0) {
            options.progress->read(number);
        }
    }
    return decompiler.finish();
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
