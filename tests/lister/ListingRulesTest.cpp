// The listing's small rules against independent references: numbers against C's "%.16g" (or
// "%.17g" where sixteen digits lose bits), local
// names against the scan exactly as the format describes it, and the locals line.

#include "lister/ListingFormat.h"
#include "lister/LocalNames.h"
#include "tests/lister/ChunkWriter.h"
#include "tests/lister/ListerSupport.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace wendle::testing {
namespace {

TEST(NumberText, WritesPercentPoint16gUnlessThatLosesBitsThen17g) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -5.0,
                                  3.25,
                                  0.001,
                                  1e20,
                                  1e16,
                                  1e15,
                                  123456789012345678.0,
                                  0.1,
                                  1.0 / 3.0,
                                  314159265.358979323846,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
    std::mt19937_64 random(32);
    for (int i = 0; i < 20000; ++i) {
        const double value = std::bit_cast<double>(random());
        if (!std::isnan(
                value)) { // printf's text for NaN varies with its sign bit and the C library
            values.push_back(value);
        }
    }
    for (double value : values) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.16g", value);
        if (std::strtod(expected, nullptr) != value) {
            std::snprintf(expected, sizeof expected, "%.17g", value);
        }
        std::string actual;
        appendNumber(actual, value);
        ASSERT_EQ(actual, expected) << std::bit_cast<std::uint64_t>(value);
        ASSERT_EQ(std::strtod(actual.c_str(), nullptr), value) << actual;
    }

    // Sums that "%.16g" alone rounds back to a neighbour.
    const struct {
        double value;
        const char* text;
    } exact[] = {
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 + 0x1p-52, "1.0000000000000002"},
        {0.1, "0.1"},
        {9.81, "9.81"},
        {1e16, "1e+16"},
    };
    for (const auto& [value, text] : exact) {
        std::string actual;
        appendNumber(actual, value);
        EXPECT_EQ(actual, text);
    }
}

// The rule word for word: scan from the start while the entry's line is below the current line.
const LocalEntry* scanForName(const std::vector<LocalEntry>& entries, std::uint32_t slot,
                              std::uint32_t currentLine) {
    std::int64_t count = 0;
    const LocalEntry* remembered = nullptr;
    for (const LocalEntry& entry : entries) {
        if (entry.line >= currentLine) {
            break;
        }
        if (entry.opens) {
            ++count;
            if (count == std::int64_t{slot} + 1) {
                remembered = &entry;
            }
        } else {
            --count;
            if (count < std::int64_t{slot} + 1) {
                remembered = nullptr;
            }
        }
    }
    return remembered;
}

TEST(LocalNamesTest, AgreesWithTheScanOnRandomScopes) {
    std::mt19937 random(7);
    static const std::string names[] = {"a", "b", "c", "d", "e"};
    for (int round = 0; round < 300; ++round) {
        std::vector<LocalEntry> entries(random() % 24);
        for (LocalEntry& entry : entries) {
            entry.line = random() % 12; // out of order lines and unbalanced closes included
            entry.opens = random() % 3 != 0;
            entry.name = entry.opens ? names[random() % 5] : "";
        }
        const LocalNames lookup(entries);
        for (std::uint32_t slot = 0; slot < 8; ++slot) {
            for (std::uint32_t line = 0; line < 14; ++line) {
                ASSERT_EQ(lookup.find(slot, line), scanForName(entries, slot, line))
                    << "round " << round << " slot " << slot << " line " << line;
            }
        }
    }
}

// Two parameters, then nested and sibling scopes, two of them still open at the end; SETLINE
// moves the current line back and forth, and the names follow it.
TEST(LocalsListing, ShowsScopesAndNamesLocalsByLine) {
    ChunkWriter w;
    w.header().start(0, "@scopes.lua");
    w.code(CodeWriter(4, 2)
               .op("PUSHLOCAL", 2) // line 0: nothing scanned yet
               .op("SETLINE", 4)
               .op("PUSHLOCAL", 2) // c and d are open
               .op("SETLOCAL", 3)
               .op("SETLINE", 9)
               .op("PUSHLOCAL", 3) // d closed, e opened in its slot
               .op("SETLINE", 3)
               .op("PUSHLOCAL", 3) // back before d
               .op("PUSHLOCAL", 1)
               .finish());
    w.locals(6)
        .local(1, "a")
        .local(1, "b")
        .local(2, "c")
        .local(3, "d")
        .local(5, std::nullopt)
        .local(6, "e");
    w.constants(0);
    const Listed listed = listBytes(w.bytes());
    ASSERT_EQ(listed.error, "");
    const std::string expected = "\r\n"
                                 "main <@scopes.lua:0> (21 bytes at 0x?)\r\n"
                                 "locals: a b (c (d) (e))\r\n"
                                 "     0  04        STACK           4\r\n"
                                 "     1  02        ARGS            2\r\n"
                                 "     2  0D02      PUSHLOCAL       2\r\n"
                                 "     4  3C04      SETLINE         4\t; <@scopes.lua:4>\r\n"
                                 "     6  0D02      PUSHLOCAL       2\t; c\r\n"
                                 "     8  1703      SETLOCAL        3\t; d\r\n"
                                 "    10  3C09      SETLINE         9\t; <@scopes.lua:9>\r\n"
                                 "    12  0D03      PUSHLOCAL       3\t; e\r\n"
                                 "    14  3C03      SETLINE         3\t; <@scopes.lua:3>\r\n"
                                 "    16  0D03      PUSHLOCAL       3\r\n"
                                 "    18  0D01      PUSHLOCAL       1\t; b\r\n"
                                 "    20  00        ENDCODE         \r\n";
    const std::string actual = maskAddresses(listed.listing);
    EXPECT_TRUE(actual == expected) << describeDifference(expected, actual);
}

} // namespace
} // namespace wendle::testing
