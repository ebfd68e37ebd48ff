// Damaged fixtures, the way Lua's own loader is tested: every fixture cut at every length, and
// bytes of each fixture flipped. Each case must end in a clean error or a whole listing; under
// AddressSanitizer and UndefinedBehaviorSanitizer this also proves that nothing reads or writes
// out of bounds.

#include "tests/lister/ListerSupport.h"

#include <gtest/gtest.h>

namespace wendle::testing {
namespace {

// Where the chunks of a fixture end: only two-chunks holds more than one.
std::vector<std::size_t> chunkEnds(const std::string& name, std::size_t size) {
    if (name == "two-chunks") {
        return {readBytes(chunksDir() / "constants.wdl").size(), size};
    }
    return {size};
}

bool isWholeListing(const std::string& listing) {
    return listing.starts_with("\r\nmain <") && listing.ends_with("  ENDCODE         \r\n");
}

class CutFixture : public ::testing::TestWithParam<std::string> {};

// A prefix that ends between chunks lists the chunks before the cut; any other prefix fails with
// "unexpected end of file" and lists the same.
TEST_P(CutFixture, EveryPrefixListsTheWholeChunksBeforeTheCut) {
    const std::string name = GetParam();
    const std::string file = "@" + name + ".wdl";
    const std::string bytes = readBytes(chunksDir() / (name + ".wdl"));
    const std::vector<std::size_t> ends = chunkEnds(name, bytes.size());
    std::vector<std::string> listingBefore = {""}; // [i]: the listing of the first i chunks
    for (std::size_t end : ends) {
        const Listed listed = listBytes(std::string_view(bytes).substr(0, end), file);
        ASSERT_EQ(listed.error, "");
        listingBefore.push_back(listed.listing);
    }

    std::size_t whole = 0; // chunks wholly inside the prefix
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        while (whole < ends.size() && ends[whole] <= length) {
            ++whole;
        }
        const bool between = length == 0 || (whole > 0 && ends[whole - 1] == length);
        const Listed listed = listBytes(std::string_view(bytes).substr(0, length), file);
        if (between) {
            ASSERT_EQ(listed.error, "") << "cut at " << length;
        } else {
            ASSERT_EQ(listed.error, "unexpected end of file in " + file) << "cut at " << length;
        }
        ASSERT_TRUE(listed.listing == listingBefore[whole]) << "cut at " << length;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CutFixture, ::testing::ValuesIn(goodFixtures()),
                         fixtureTestName);

class FlipFixture : public ::testing::TestWithParam<std::string> {};

// Small fixtures have every byte flipped three ways; the big one its header, the start of its
// main function (fields, then code) and its last constants, one way, to keep the test fast.
TEST_P(FlipFixture, EveryFlippedByteFailsCleanlyOrLists) {
    const std::string name = GetParam();
    const std::string file = "@" + name + ".wdl";
    const std::string bytes = readBytes(chunksDir() / (name + ".wdl"));
    const bool small = bytes.size() <= 4096;
    const std::vector<std::uint8_t> masks =
        small ? std::vector<std::uint8_t>{0xFF, 0x01, 0x80} : std::vector<std::uint8_t>{0xFF};
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (small || i < 160 || i >= bytes.size() - 160) {
            positions.push_back(i);
        }
    }

    std::size_t failed = 0;
    std::size_t listedWhole = 0;
    for (std::size_t at : positions) {
        for (std::uint8_t mask : masks) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ mask);
            const Listed listed = listBytes(damaged, file);
            if (listed.error.empty()) {
                ++listedWhole;
                ASSERT_TRUE(isWholeListing(listed.listing)) << "flip " << int(mask) << " at " << at;
                continue;
            }
            ++failed;
            ASSERT_EQ(listed.error.find('\n'), std::string::npos) << listed.error;
            ASSERT_NE(listed.error.find(file), std::string::npos) << listed.error;
            ASSERT_TRUE(listed.listing.empty() || isWholeListing(listed.listing))
                << "flip " << int(mask) << " at " << at << ": " << listed.error;
        }
    }
    // Both outcomes occur: flips in numbers and names list, flips in sizes and opcodes fail.
    EXPECT_GT(failed, 0u);
    EXPECT_GT(listedWhole, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FlipFixture, ::testing::ValuesIn(goodFixtures()),
                         fixtureTestName);

} // namespace
} // namespace wendle::testing
