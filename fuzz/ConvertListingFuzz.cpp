// Converts whatever text it is given as a listing, both from the text in place and from its
// split lines. Besides the sanitizers' own checks, it stops when the two ways disagree (in the
// text or in the refusal), when the split lines do not join back into the text, when a refusal
// does not name its line, and on any exception other than ListingError.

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

template <typename Convert> Outcome outcomeOf(Convert&& convert) {
    try {
        return Outcome{false, convert()};
    } catch (const wendle::ListingError& e) {
        const std::string message = e.what();
        if (!message.starts_with("Listing line ")) {
            broken("refused without naming the line", message);
        }
        return Outcome{true, message};
    }
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            joined += "\r\n";
        }
        joined += lines[i];
    }
    return joined;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = wendle::SplitListing(text);
    if (joinLines(lines) != text) {
        broken("the split lines do not join back into the text", std::to_string(size) + " bytes");
    }
    const Outcome inPlace = outcomeOf([&] { return wendle::DumpToLuaText(text); });
    const Outcome fromLines = outcomeOf([&] { return wendle::DumpToLua(lines); });
    if (inPlace.refused != fromLines.refused || inPlace.text != fromLines.text) {
        broken("the text and its split lines convert differently",
               "in place: " + inPlace.text + "\nfrom lines: " + fromLines.text);
    }
    return 0;
}
