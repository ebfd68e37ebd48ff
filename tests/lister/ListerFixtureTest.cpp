// The lister against the reference listings: every fixture lists exactly as NAME.lbc once the
// addresses are masked, addresses agree wherever a function is named, and the bad fixtures fail
// with the stock lister's words.

#include "tests/lister/ListerSupport.h"

#include <gtest/gtest.h>
#include <set>

namespace wendle::testing {
namespace {

class FixtureListing : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureListing, MatchesReferenceWithAddressesMasked) {
    const std::string name = GetParam();
    const Listed listed = listBytes(readBytes(chunksDir() / (name + ".wdl")), "@" + name + ".wdl");
    ASSERT_EQ(listed.error, "");
    const std::string expected = maskAddresses(readBytes(chunksDir() / (name + ".lbc")));
    const std::string actual = maskAddresses(listed.listing);
    EXPECT_TRUE(expected == actual) << describeDifference(expected, actual);
}

// Within a chunk, every address that an instruction or a "used at" names is the address of a
// function header, and no two functions share one.
TEST_P(FixtureListing, AddressesNameTheirFunctions) {
    const std::string name = GetParam();
    const Listed listed = listBytes(readBytes(chunksDir() / (name + ".wdl")), "@" + name + ".wdl");
    ASSERT_EQ(listed.error, "");

    const auto addressAfter = [](const std::string& line, std::string_view marker) {
        const std::size_t at = line.find(marker);
        if (at == std::string::npos) {
            return std::string();
        }
        const std::size_t start = at + marker.size();
        const std::size_t end = line.find_first_not_of("0123456789abcdefABCDEFx", start);
        return line.substr(start, end - start);
    };
    std::vector<std::set<std::string>> headers;    // per chunk
    std::vector<std::set<std::string>> referenced; // per chunk
    std::size_t headerLines = 0;
    for (const std::string& line : linesOf(listed.listing)) {
        if (line.starts_with("main <")) {
            headers.emplace_back();
            referenced.emplace_back();
        }
        if (line.starts_with("main <") || line.starts_with("function <")) {
            ++headerLines;
            headers.back().insert(addressAfter(line, " bytes at "));
            if (const std::string parent = addressAfter(line, "used at "); !parent.empty()) {
                referenced.back().insert(parent);
            }
        } else if (const std::string nested = addressAfter(line, "; function at ");
                   !nested.empty()) {
            referenced.back().insert(nested);
        }
    }
    std::size_t distinct = 0;
    for (std::size_t chunk = 0; chunk < headers.size(); ++chunk) {
        distinct += headers[chunk].size();
        for (const std::string& address : referenced[chunk]) {
            EXPECT_TRUE(headers[chunk].contains(address)) << address << " names no function";
        }
    }
    EXPECT_EQ(distinct, headerLines); // no fixture refers to a function twice
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureListing, ::testing::ValuesIn(goodFixtures()),
                         fixtureTestName);

class BadFixture : public ::testing::TestWithParam<std::string> {};

// The stock lister's message behind "luac: " is ours behind "luac32: ".
TEST_P(BadFixture, FailsWithTheStockMessage) {
    const std::string name = GetParam();
    const Listed listed =
        listBytes(readBytes(chunksDir() / "bad" / (name + ".wdl")), "@" + name + ".wdl");
    std::string expected = readBytes(chunksDir() / "bad" / (name + ".err"));
    if (!expected.empty()) {
        ASSERT_TRUE(expected.starts_with("luac: ") && expected.ends_with("\n"));
        expected = expected.substr(6, expected.size() - 7);
    }
    EXPECT_EQ(listed.error, expected);
    EXPECT_EQ(listed.listing, "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BadFixture,
                         ::testing::Values("bad-signature", "empty", "text", "too-new", "too-old",
                                           "truncated-code", "truncated"),
                         fixtureTestName);

} // namespace
} // namespace wendle::testing
