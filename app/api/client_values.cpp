/*
 * Turns loosely typed JSON scalars into integers, doubles and URL text. The number conversions
 * share one pattern: take a JSON number directly, otherwise trim text and demand that the parser
 * consumes all of it. The encoders work byte by byte, and the form encoder reuses the path encoder
 * between blanks.
 */
#include "app/api/client_values.hpp"

#include <charconv>
#include <cmath>

#include "app/common/error.hpp"

namespace quilvane::api {
namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == '~';
}

std::string_view trim_ascii(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::int64_t to_id(const Record& value, std::string_view name) {
    const auto refuse = [&]() {
        return InvalidValue(std::string(name) + " must be a whole number.");
    };
    if (value.is_number_integer()) {
        // An unsigned value above INT64_MAX, such as 9223372036854775808, would turn negative in
        // the signed read below.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            throw refuse();
        }
        return value.get<std::int64_t>();
    }
    if (!value.is_string()) throw refuse();
    std::string_view text = trim_ascii(value.get_ref<const std::string&>());
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);  // from_chars takes no "+"
    // A minus is recognised only when no plus was removed, so "+-5" keeps its "-" among the digits
    // and is refused.
    const bool minus = !plus && !text.empty() && text.front() == '-';
    const std::string_view digits = minus ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        throw refuse();
    }
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The digits are known to be good by now, so what fails here is text too large for 64 bits.
    if (error != std::errc() || end != text.data() + text.size()) throw refuse();
    return id;
}

// The number 0 gives "" here, whereas to_text alone would give "0".
std::string text_or_empty(const Record& value) { return truthy(value) ? to_text(value) : ""; }

double to_number(const Record& value, std::string_view name) {
    const auto refuse = [&]() { return InvalidValue(std::string(name) + " must be a number."); };
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        const std::string_view text = trim_ascii(value.get_ref<const std::string&>());
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
            throw refuse();
        }
    } else {
        throw refuse();
    }
    // from_chars also accepts "inf" and "nan", so text needs this test as much as JSON numbers do.
    if (!std::isfinite(number)) throw refuse();
    return number;
}

std::string encode_path_segment(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Without the unsigned cast a byte above 127 could be negative and index outside the hex
        // table. The UTF-8 bytes C3 A9 become "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string encode_form_value(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    // The loop runs one step past the last character to flush the final piece: "a b&c" gives "a",
    // "+", then "b%26c". A literal "+" in the text becomes "%2B", so it cannot be mistaken for a
    // blank.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            out += encode_path_segment(text.substr(start, i - start));
            if (i < text.size()) out += '+';
            start = i + 1;
        }
    }
    return out;
}

}  // namespace quilvane::api
