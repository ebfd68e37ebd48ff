// Converts whatever text it is given as a listing, both from the text in place and from its
// split lines. Besides the sanitizers' own checks, it stops when the two ways disagree (in the
// text or in the refusal), when the split lines are not the text's lines, when a refusal
// names neither its line nor its function, and on any exception other than ListingError.

#include "conversion/DumpToLua.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "conversion fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

struct Outcome {
    bool refused = false;
    std::string text; // the Lua source, or the refusal's message
};

// A line that cannot be read is named as the listing's line; code no source gives, by its
// function ("the main function: its instruction at offset 4, ...").
bool namesWhere(const std::string& message) {
    if (message.starts_with("Listing line ")) {
        return true;
    }
    for (const std::string_view function :
         {"the main function: ", "the function at line ", "a function: ", "the listing: "}) {
        if (message.starts_with(function)) {
            return message.find(": its ") != std::string::npos;
        }
    }
    return false;
}

template <typename Convert> Outcome outcomeOf(Convert&& convert) {
    try {
        return Outcome{false, convert()};
    } catch (const wendle::ListingError& e) {
        const std::string message = e.what();
        if (!namesWhere(message)) {
            broken("refused without naming the line or the function", message);
        }
        return Outcome{true, message};
    }
}

// The lines must hold no LF, be one more than the text's LFs, and each be the
// text up to its LF without the CR that may stand right before it.
bool splitsBack(std::string_view text, const std::vector<std::string>& lines) {
    if (text.empty()) {
        return lines.empty();
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line != lines[i] || (end == std::string_view::npos) != (i + 1 == lines.size())) {
            return false;
        }
        at = end + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = wendle::SplitListing(text);
    if (!splitsBack(text, lines)) {
        broken("the split lines are not the text's lines", std::to_string(size) + " bytes");
    }
    const Outcome inPlace = outcomeOf([&] { return wendle::DumpToLuaText(text); });
    const Outcome fromLines = outcomeOf([&] { return wendle::DumpToLua(lines); });
    if (inPlace.refused != fromLines.refused || inPlace.text != fromLines.text) {
        broken("the text and its split lines convert differently",
               "in place: " + inPlace.text + "\nfrom lines: " + fromLines.text);
    }
    return 0;
}
