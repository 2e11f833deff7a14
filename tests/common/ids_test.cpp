/*
 * Checks the shape of random identifiers and the length of random data. Since the values cannot be
 * predicted, the tests match patterns, count characters and look for repeats.
 */
#include "app/common/ids.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace quilvane {
namespace {

TEST(RandomIds, Uuid4HexHasVersionAndVariantBits) {
    // The pattern adds up to 12 + 1 + 3 + 1 + 15 = 32 digits. The variant digit is 8, 9, a or b
    // because its top two bits are fixed at 10.
    const std::regex shape("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = uuid4_hex();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(RandomIds, Uuid4IsHyphenatedInTheUsualGroups) {
    const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(uuid4(), shape));
}

TEST(RandomIds, RandomBytesAndHexHaveTheAskedLength) {
    EXPECT_EQ(random_bytes(0), "");
    EXPECT_EQ(random_bytes(33).size(), 33u);
    EXPECT_NE(random_bytes(32), random_bytes(32));
    const std::string hex = random_hex(16);
    // Sixteen bytes give 32 characters, as the argument counts bytes and not digits.
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace quilvane
