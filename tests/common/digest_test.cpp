/*
 * Checks the SHA-256, HMAC, hex and comparison helpers against fixed answers. The raw digest
 * functions return bytes and the _hex ones return text, so the tables run both routes and expect
 * one result: hashing and then calling to_hex must equal the direct hex call. Inputs with NUL
 * bytes recur because binary data must be taken by length.
 */
#include "app/common/digest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilvane {
namespace {

using namespace std::string_literals;

struct HashCase {
    std::string data;
    std::string hex;
};

TEST(Sha256, MatchesKnownDigests) {
    // The s suffix keeps all three bytes of "a\0b". A plain literal would end at the NUL, and only
    // "a" would be hashed.
    const std::vector<HashCase> cases = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"a\0b"s, "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(c.data), c.hex);
        EXPECT_EQ(to_hex(sha256(c.data)), c.hex);
        EXPECT_EQ(sha256(c.data).size(), 32u);
    }
}

struct HmacCase {
    std::string key;
    std::string data;
    std::string hex;
};

TEST(HmacSha256, MatchesRfc4231Vectors) {
    // The 131-byte key is longer than SHA-256's 64-byte block, so HMAC hashes it to 32 bytes
    // before use. The last row covers an empty key with empty data.
    const std::vector<HmacCase> cases = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hmac_sha256_hex(c.key, c.data), c.hex);
        EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.hex);
    }
}

TEST(Hex, WritesLowerCaseDigitsForEveryByte) {
    EXPECT_EQ(to_hex(""), "");
    // The byte 0x0f must give "0f", not "f": two digits for each byte keep the output unambiguous.
    EXPECT_EQ(to_hex("\x00\x0f\xa0\xff"s), "000fa0ff");
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
    EXPECT_TRUE(constant_time_equal("", ""));
    EXPECT_TRUE(constant_time_equal("secret", "secret"));
    EXPECT_TRUE(constant_time_equal("a\0b"s, "a\0b"s));
    EXPECT_FALSE(constant_time_equal("secret", "secreT"));
    EXPECT_FALSE(constant_time_equal("secret", "secret "));
    EXPECT_FALSE(constant_time_equal("", "x"));
    EXPECT_FALSE(constant_time_equal("a\0b"s, "a\0c"s));
}

}  // namespace
}  // namespace quilvane
