/*
 * Checks the two base64 codecs, the padded standard alphabet and the unpadded URL one, in both
 * directions. Fixed vectors pin the exact text, lists of malformed input must be refused with
 * InvalidValue, and round trips cover longer binary data. Decoding is strict, so a byte string has
 * a single accepted spelling in each alphabet.
 */
#include "app/common/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/error.hpp"

namespace quilvane {
namespace {

struct Vector {
    std::string bytes;
    std::string standard;
    std::string url;
};

TEST(Base64, EncodesAndDecodesTheRfcVectorsInBothAlphabets) {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes, where a plain literal would end at the first. The bytes
    // fb ff bf split into the six-bit values 62, 63, 62, 63, the two places where the alphabets
    // differ.
    const std::vector<Vector> cases = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf"s, "+/+/", "-_-_"},
        {"\x00\x00"s, "AAA=", "AAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.standard);
        EXPECT_EQ(base64_decode(c.standard), c.bytes);
        EXPECT_EQ(base64url_encode(c.bytes), c.url);
        EXPECT_EQ(base64url_decode(c.url), c.bytes);
    }
}

TEST(Base64, StrictDecodingRefusesMalformedText) {
    // One byte fills 8 of the 12 bits in two characters, so the last four must be zero: g is
    // 100000 and passes, h is 100001 and is refused.
    const std::vector<std::string> bad = {
        "Zg",        // padding missing
        "Zg=",       // padding short
        "Zg===",     // padding long
        "Z===",      // too much padding
        "Zm9v====",  // padding after a full group
        "Zh==",      // non-zero trailing bits
        "Zm9=",      // non-zero trailing bits
        "Zm=v",      // padding inside
        "=Zm9",      // padding first
        "Zm9v\n",    // whitespace
        " Zm9v",     // whitespace
        "Zm 9v",     // whitespace inside
        "Zm9-",      // URL alphabet
        "Zm9_",      // URL alphabet
        "Zm9*",      // outside every alphabet
        "Zm9v\xc3\xa9", "A",
    };
    for (const auto& s : bad) {
        // Caught by hand, since the message is checked as well as the type.
        try {
            base64_decode(s);
            ADD_FAILURE() << "accepted \"" << s << '"';
        } catch (const InvalidValue& e) {
            EXPECT_STREQ(e.what(), "Invalid base64 text.");
        }
    }
}

TEST(Base64Url, RefusesPaddingStandardAlphabetAndBadLengths) {
    // Zm9vY leaves one character over, whose six bits cannot make a byte.
    const std::vector<std::string> bad = {"Zg==", "Zm8=", "+/+/",  "Zm9vY",
                                          "Zh",   "Zm9",  "Zm 9v", "Zm9v\n"};
    for (const auto& s : bad) EXPECT_THROW(base64url_decode(s), InvalidValue) << s;
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // 37 is one more than a multiple of three, so successive lengths run through the three
    // possible tail sizes.
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        const std::string part = all.substr(0, n);
        EXPECT_EQ(base64_decode(base64_encode(part)), part);
        EXPECT_EQ(base64url_decode(base64url_encode(part)), part);
    }
}

}  // namespace
}  // namespace quilvane
