/*
 * Converts bytes to and from base64 in the standard padded form and the URL form without padding.
 * Both forms share encode and decode_body and differ in the alphabet passed in and in the padding,
 * which base64_decode checks and strips before decoding. Decoding is strict: foreign characters,
 * impossible lengths and stray bits raise InvalidValue, so each byte string has exactly one
 * accepted text per form.
 */
#include "app/common/base64.hpp"

#include <array>

#include "app/common/error.hpp"

namespace quilvane {
namespace {

// A character's position is its 6-bit value, for encoding and decoding alike, so the order must
// not change.
constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

[[noreturn]] void refuse() { throw InvalidValue("Invalid base64 text."); }

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The unsigned cast keeps bytes from 0x80 up from being sign-extended into the neighbouring
    // bits.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t left = bytes.size() - i;
    if (left == 1) {
        // One byte fills two characters, the last four bits being zero: "M" becomes "TQ==".
        const unsigned v = at(i) << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        if (pad) out += "==";
    } else if (left == 2) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        if (pad) out.push_back('=');
    }
    return out;
}

// Decodes the unpadded body; a partial last group must have zero unused bits.
std::string decode_body(std::string_view text, std::string_view alphabet) {
    std::array<int, 256> value{};
    // Zero is the value of 'A', so unknown characters need a different mark.
    value.fill(-1);
    for (std::size_t k = 0; k < alphabet.size(); ++k) {
        value[static_cast<unsigned char>(alphabet[k])] = static_cast<int>(k);
    }
    // A single leftover character carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) refuse();
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = value[static_cast<unsigned char>(c)];
        if (v < 0) refuse();
        // Old bits run off the top of the unsigned value harmlessly, since at most the lowest 12
        // are still needed.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // "TQ" leaves four zero bits and passes; "TR" leaves 0001 and is refused, though both would
    // give "M".
    if ((acc & ((1u << bits) - 1)) != 0) refuse();
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, true); }

std::string base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) refuse();
    std::size_t body = text.size();
    while (body > 0 && text.size() - body < 2 && text[body - 1] == '=') --body;
    // The padding must be exactly what the body length calls for.
    const std::size_t padding = text.size() - body;
    // For "TQ==" the body is 2 long and needs 2 signs; a body that is a multiple of 4 needs none.
    if (padding != (4 - body % 4) % 4) refuse();
    return decode_body(text.substr(0, body), kStandard);
}

std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl, false); }

// Padded input is refused, because '=' is not in the alphabet.
std::string base64url_decode(std::string_view text) { return decode_body(text, kUrl); }

}  // namespace quilvane
