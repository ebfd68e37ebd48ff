// Whatever lines it gets, the conversion returns text or refuses a line with
// ListingError: it never crashes, overruns or hangs. Run under the sanitizers.
#include "TestListing.h"
#include "conversion/DumpToLua.h"
#include "conversion/Indent.h"

#include <array>
#include <gtest/gtest.h>
#include <random>

namespace wendle::test {
namespace {

// The result of both entry points, which must agree: the text, or the error.
std::string convertBothWays(const std::string& listing) {
    // Each result holds either the converted text or "error: " plus the message, so a refusal and
    // a conversion compare as plain strings, and the two entry points must agree on both.
    std::string fromLines;
    std::string fromText;
    try {
        fromLines = DumpToLua(SplitListing(listing));
    } catch (const ListingError& error) {
        fromLines = std::string("error: ") + error.what();
    }
    try {
        fromText = DumpToLuaText(listing);
    } catch (const ListingError& error) {
        fromText = std::string("error: ") + error.what();
    }
    EXPECT_EQ(fromLines, fromText);
    return fromLines;
}

// A listing cut short converts when it ends between statements and is refused
// when it ends inside one; it never crashes.
TEST(Robustness, EveryPrefixOfAListingConvertsOrIsRefused) {
    for (const char* name : {"tables", "long", "unsupported", "functions"}) {
        const std::vector<std::string> lines = SplitListing(FixtureListing(name));
        // The prefix grows one line at a time and is converted again each time, so a fixture of n
        // lines costs n conversions.
        std::vector<std::string> prefix;
        bool whole = false;
        for (const std::string& line : lines) {
            prefix.push_back(line);
            try {
                DumpToLua(prefix);
                whole = true;
            } catch (const ListingError& error) {
                whole = false;
                // The line, or the function and its instruction (or header).
                const std::string message = error.what();
                EXPECT_TRUE(message.starts_with("Listing line ") ||
                            message.find("function: its ") != std::string::npos ||
                            message.starts_with("the function at line "))
                    << message;
            }
        }
        // After the loop, whole reflects only the full fixture, and that must convert.
        EXPECT_TRUE(whole) << name;
    }
}

TEST(Robustness, ChangedBytesNeverCrash) {
    const std::string listing = FixtureListing("tables");
    constexpr std::array<char, 7> kReplacements{'\t', ' ', '\r', '\n', '9', '-', '"'};
    // Every third byte is replaced by one of seven characters picked by its position: at = 9 gives
    // 9 % 7 = 2, a '\r'. The result is ignored; only a crash, a sanitizer report or disagreeing
    // entry points fail.
    for (std::size_t at = 0; at < listing.size(); at += 3) {
        std::string changed = listing;
        changed[at] = kReplacements[at % kReplacements.size()];
        convertBothWays(changed);
    }
}

TEST(Robustness, RandomInstructionsNeverCrash) {
    // The pieces mix plausible and malformed parts: empty, negative, non-numeric and large
    // operands, and annotations that are empty or cut short.
    constexpr std::array<std::string_view, 24> kOpcodes{
        "CREATEARRAY", "PUSHNUMBER", "PUSHNUMBERNEG", "PUSHCONSTANT", "GETGLOBAL", "SETGLOBAL",
        "SETLIST",     "SETLISTW",   "SETMAP",        "ADDOP",        "SUBOP",     "POWOP",
        "CONCOP",      "EQOP",       "MINUSOP",       "NOTOP",        "PUSHNIL",   "CALL",
        "JMP",         "SETLIST",    "SETMAP",        "MULTOP",       "LTOP",      "main"};
    constexpr std::array<std::string_view, 14> kOperands{
        "0", "1", "2", "3", "64", "-1", "-2", "31", "", "x", "255", "256", "2147483647", "\"a\""};
    constexpr std::array<std::string_view, 7> kAnnotations{
        "", "\t; \"k\"", "\t; 5", "\t; -2.5", "\t; \"\"", "\t", "\t;"};
    // A fixed seed makes every run build the same 400 listings, so a failure repeats.
    std::mt19937 random(20240613);
    auto pick = [&](const auto& choices) { return choices[random() % choices.size()]; };
    for (int listing = 0; listing < 400; ++listing) {
        std::string text;
        // From 0 to 119 lines, so an empty listing is converted too.
        const int lines = static_cast<int>(random() % 120);
        for (int i = 0; i < lines; ++i) {
            // Each line imitates a listing row: indent, index, a two-digit field, opcode, one or
            // two operands, an annotation, then "\r\n".
            text += "   ";
            text += std::to_string(i);
            text += "  00  ";
            text += pick(kOpcodes);
            text += " ";
            text += pick(kOperands);
            if (random() % 2 == 0) {
                text += " ";
                text += pick(kOperands);
            }
            text += pick(kAnnotations);
            text += "\r\n";
        }
        convertBothWays(text);
    }
}

TEST(Robustness, DeepNestingNeedsNoDeepStack) {
    constexpr int kDepth = 2000;
    // 2000 CREATEARRAY rows open nested tables, one number goes in the innermost, and 2000 SETLIST
    // rows close them, so the value sits 2000 levels deep.
    std::vector<std::string> listing(kDepth, "1 [1] CREATEARRAY 1");
    listing.push_back("1 [1] PUSHNUMBER 7");
    for (int i = 0; i < kDepth; ++i) {
        listing.push_back("1 [1] SETLIST 0 1");
    }
    listing.push_back("1 [1] SETGLOBAL 0\t; t");
    const std::string lua = DumpToLua(listing);
    const std::vector<std::string> lines = SplitListing(lua);
    // For kDepth = 2000 the output must have 4003 lines.
    ASSERT_EQ(lines.size(), 2u * kDepth + 3);
    EXPECT_EQ(lines[kDepth], std::string(kMaxTabs, '\t') + "7");
    EXPECT_EQ(lines[2 * kDepth], "}");
}

TEST(Robustness, LongAlternatingChainGroupsEveryStep) {
    constexpr int kLength = 50000;
    // Starting from 1, each step pushes 2 and alternately adds or multiplies, 50000 operators in
    // all.
    std::vector<std::string> listing{"1 [1] PUSHNUMBER 1"};
    for (int i = 0; i < kLength; ++i) {
        listing.push_back("1 [1] PUSHNUMBER 2");
        listing.push_back(i % 2 == 0 ? "1 [1] ADDOP" : "1 [1] MULTOP");
    }
    listing.push_back("1 [1] SETGLOBAL 0\t; x");
    const std::string lua = DumpToLua(listing);
    // Because * binds tighter than +, each sum before a product needs parentheses, so 25000
    // additions give 25000 "(" up front; rfind at 0 checks that "x=((..." prefix.
    EXPECT_EQ(lua.rfind("x=" + std::string(kLength / 2, '(') + "1 + 2) * 2 + 2) * 2", 0), 0u);
    // The last step, i = 49999, is odd and so a multiplication, and the text ends with ") * 2" and
    // two line breaks.
    EXPECT_TRUE(lua.ends_with(") * 2\r\n\r\n"));
}

} // namespace
} // namespace wendle::test
