/*
 * Turns a JSON value into text that does not depend on the order in which object keys are stored,
 * and hashes that text for payload digests. The overloads for both value types enter one template,
 * which walks the value recursively and appends to a single string, sorting each object's members
 * on the way and handing strings and floats to their own writers. Anything that cannot be written
 * raises InvalidValue, and the half-built text goes away with the local string. Changing
 * separators, escapes, sorting or float layout changes the digests as well.
 */
#include "app/common/canonical_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/common/digest.hpp"
#include "app/common/error.hpp"
#include "app/common/text.hpp"

namespace quilvane {
namespace {

// `unit` must fit in 16 bits: exactly six characters are appended, the backslash, the "u" and four
// hex digits. Larger code points have to be split into surrogates first.
void append_u_escape(std::string& out, unsigned unit) {
    std::array<char, 16> buf{};
    std::snprintf(buf.data(), buf.size(), "\\u%04x", unit);
    out.append(buf.data(), 6);
}

// Writes one ASCII character, escaped as Python's json.dumps does ("/" left alone).
// DEL is escaped only in Ascii mode, where everything outside " ".."~" is.
void write_ascii(std::string& out, char c, JsonEscape escape) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        default:
            break;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || (u == 0x7F && escape == JsonEscape::Ascii)) {
        append_u_escape(out, u);
    } else {
        out.push_back(c);
    }
}

void write_string(std::string& out, const std::string& s, JsonEscape escape) {
    out.push_back('"');
    if (escape == JsonEscape::Unicode) {
        // Bytes from 0x80 up are copied through unchanged in this mode, so the whole string is
        // checked before any of them is written.
        if (!text::is_valid_utf8(s)) throw InvalidValue("Text must be valid UTF-8.");
        for (char c : s) {
            if (static_cast<unsigned char>(c) < 0x80) {
                write_ascii(out, c, escape);
            } else {
                out.push_back(c);
            }
        }
    } else {
        for (char32_t cp : text::to_u32(s)) {
            if (cp < 0x80) {
                write_ascii(out, static_cast<char>(cp), escape);
            } else if (cp < 0x10000) {
                append_u_escape(out, static_cast<unsigned>(cp));
            } else {
                const char32_t v = cp - 0x10000;
                append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
                append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
            }
        }
    }
    out.push_back('"');
}

// Deeper nesting than any digest payload needs; the bound keeps the recursion
// far from the end of the stack whatever the input.
constexpr int kMaxDepth = 512;

// `depth` counts the containers around `value`.
template <typename J>
void write_value(std::string& out, const J& value, JsonEscape escape, int depth) {
    // The outermost container has depth 0, so 512 nested containers pass and the 513th is refused.
    // Scalars are exempt, so the innermost permitted array can still hold numbers and strings.
    if (value.is_structured() && depth >= kMaxDepth) {
        throw InvalidValue("JSON nesting is too deep.");
    }
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            out += "null";
            return;
        case nlohmann::json::value_t::boolean:
            out += value.template get<bool>() ? "true" : "false";
            return;
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(value.template get<std::int64_t>());
            return;
        // Kept apart from the signed case because values above the int64 maximum would not survive
        // a conversion to int64.
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(value.template get<std::uint64_t>());
            return;
        case nlohmann::json::value_t::number_float:
            out += format_json_float(value.template get<double>());
            return;
        case nlohmann::json::value_t::string:
            write_string(out, value.template get_ref<const std::string&>(), escape);
            return;
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out.push_back(',');
                first = false;
                write_value(out, item, escape, depth + 1);
            }
            out.push_back(']');
            return;
        }
        case nlohmann::json::value_t::object: {
            // std::string compares bytes as unsigned char, so UTF-8 keys sort by code point.
            std::vector<std::pair<const std::string*, const J*>> members;
            // Only pointers are collected and sorted, so no key or subtree is copied. They stay
            // valid because `value` is not modified during the walk.
            members.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) {
                members.emplace_back(&it.key(), &it.value());
            }
            std::sort(members.begin(), members.end(),
                      [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : members) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, *key, escape);
                out.push_back(':');
                write_value(out, *member, escape, depth + 1);
            }
            out.push_back('}');
            return;
        }
        // These two kinds have no JSON text, so they leave the switch and reach the throw below.
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            break;
    }
    throw InvalidValue("Value cannot be written as JSON.");
}

template <typename J>
std::string write(const J& value, JsonEscape escape) {
    std::string out;
    write_value(out, value, escape, 0);
    return out;
}

}  // namespace

// Splits the scientific text into sign, bare digits and decimal exponent, then places the point
// itself. For 450.0 the text "4.5e+02" gives digits "45" and exponent 2. The sign is taken from
// the text and not from a comparison with zero, which is how -0.0 keeps its minus.
std::string format_json_float(double value) {
    if (!std::isfinite(value)) throw InvalidValue("JSON cannot hold NaN or infinity.");
    // Shortest round-trip digits in scientific form ("4.5e+02"), then laid out again.
    std::array<char, 64> buf{};
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    if (ec != std::errc{}) throw Error("Float formatting failed.");
    const std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));

    std::string_view rest = sci;
    std::string out;
    if (rest.front() == '-') {
        out.push_back('-');
        rest.remove_prefix(1);
    }
    const std::size_t e_pos = rest.find('e');
    std::string digits;
    for (char c : rest.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exp_text = rest.substr(e_pos + 1);
    // std::from_chars accepts a leading minus but not a plus, so the plus is removed first.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    // Exponents from -4 to 15 are laid out positionally and the rest scientifically: 0.0001 stays
    // "0.0001", while 0.00001 becomes "1e-05" and 1e16 becomes "1e+16".
    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        std::array<char, 16> e{};
        std::snprintf(e.data(), e.size(), "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += e.data();
    } else if (exponent >= 0) {
        const auto int_len = static_cast<std::size_t>(exponent) + 1;
        // No fractional digits remain, so zeros fill up the integer part and ".0" marks the number
        // as a float: "45" with int_len 3 gives "450.0". In the other branch "12345" with int_len
        // 3 gives "123.45".
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, int_len);
            out.push_back('.');
            out.append(digits, int_len);
        }
    } else {
        out += "0.";
        // The first digit stands at decimal place -exponent, so one zero fewer goes before it:
        // 1.5e-04 gets three zeros and becomes "0.00015".
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

std::string canonical_json(const Json& value, JsonEscape escape) { return write(value, escape); }

std::string canonical_json(const Record& value, JsonEscape escape) { return write(value, escape); }

// The escape mode is part of the digest's identity: the same value with non-ASCII text hashes
// differently under Unicode and Ascii.
std::string payload_digest(const Json& value, JsonEscape escape) {
    return sha256_hex(canonical_json(value, escape));
}

std::string payload_digest(const Record& value, JsonEscape escape) {
    return sha256_hex(canonical_json(value, escape));
}

}  // namespace quilvane
