/*
 * Checks that JSON from a peer is parsed only up to a fixed nesting depth, and that bad input
 * gives an empty result. Brackets count towards the depth only as structure, not as characters
 * inside a string.
 */
#include "app/common/peer_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quilvane {
namespace {

// Builds valid JSON of an exact depth, so nested(2) is "[[]]" and a refusal can only come from the
// bound.
std::string nested(int levels, char open = '[', char close = ']') {
    return std::string(static_cast<std::size_t>(levels), open) +
           std::string(static_cast<std::size_t>(levels), close);
}

TEST(PeerJson, DepthUpToTheBoundParsesAndDeeperIsRefused) {
    EXPECT_TRUE(parse_peer_json(nested(kMaxPeerJsonDepth)).has_value());
    EXPECT_FALSE(parse_peer_json(nested(kMaxPeerJsonDepth + 1)).has_value());
    EXPECT_FALSE(parse_peer_record(nested(100'000)).has_value());
    std::string objects;
    for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
    // The innermost object needs a value, here 1, or the text would be refused as invalid JSON
    // whatever its depth.
    objects += "1" + std::string(100'000, '}');
    EXPECT_FALSE(parse_peer_record(objects).has_value());
}

TEST(PeerJson, BracketsInsideStringsDoNotCount) {
    // The escaped quote in the middle does not end the string, so the braces after it are still
    // text. It decodes to one character, which makes 5,000 + 1 + 5,000 = 10,001.
    const std::string text =
        "{\"note\":\"" + std::string(5'000, '[') + "\\\"" + std::string(5'000, '{') + "\"}";
    const auto value = parse_peer_record(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ((*value)["note"].get<std::string>().size(), 10'001U);
}

TEST(PeerJson, InvalidJsonIsNoValue) {
    for (const char* body : {"", "{", "[1,]", "{\"a\":}", "nul", "]]]"}) {
        EXPECT_FALSE(parse_peer_json(body).has_value()) << body;
    }
    // "b" stays ahead of "a" in the output, so members keep the order in which they arrived.
    EXPECT_EQ(parse_peer_record(R"({"b":1,"a":[true,null]})")->dump(),
              R"({"b":1,"a":[true,null]})");
}

}  // namespace
}  // namespace quilvane
