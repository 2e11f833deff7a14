/*
 * Turns number text typed in any script into plain ASCII and then into a value. ascii() makes one
 * pass over the code points, checks the grammar that Form allows and writes the cleaned text.
 * read_decimal() and read_whole() parse that text with from_chars, which ignores the locale, and
 * return nothing when the value does not fit.
 */
#include "app/common/typed_number.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>

#include "app/common/text.hpp"

namespace quilvane::typed_number {
namespace {

constexpr char32_t kArabicDecimalSeparator = U'\u066B';

// The ASCII digit of a decimal digit of any script, or 0 when cp is none.
char digit_of(char32_t cp) {
    if (cp >= U'0' && cp <= U'9') return static_cast<char>(cp);
    if (cp < 0x80 || u_charType(static_cast<UChar32>(cp)) != U_DECIMAL_DIGIT_NUMBER) return 0;
    const int value = u_charDigitValue(static_cast<UChar32>(cp));
    // Zero comes back as the character '0', so a result of 0 can only mean "no digit".
    return value >= 0 && value <= 9 ? static_cast<char>('0' + value) : 0;
}

}  // namespace

std::optional<std::string> ascii(std::string_view typed, Form form) {
    // Checked first because the text helpers raise on invalid UTF-8, while this call answers with
    // nothing.
    if (!text::is_valid_utf8(typed)) return std::nullopt;
    const std::u32string cps = text::to_u32(text::trim(typed));
    std::string out;
    out.reserve(cps.size());
    std::size_t i = 0;
    // Copies a run of digits and returns its length; without a digit, i stays where it is.
    const auto digits = [&] {
        std::size_t n = 0;
        for (; i < cps.size(); ++i, ++n) {
            const char d = digit_of(cps[i]);
            if (d == 0) break;
            out.push_back(d);
        }
        return n;
    };
    const auto sign = [&] {
        if (i < cps.size() && (cps[i] == U'+' || cps[i] == U'-')) {
            out.push_back(static_cast<char>(cps[i++]));
        }
    };
    if (form.sign) sign();
    std::size_t mantissa = digits();
    if (form.point && i < cps.size() && (cps[i] == U'.' || cps[i] == kArabicDecimalSeparator)) {
        ++i;
        out.push_back('.');
        // Digits on both sides are counted together, so "5." and ".5" pass while a lone "." does
        // not.
        mantissa += digits();
    }
    if (mantissa == 0) return std::nullopt;
    if (form.exponent && i < cps.size() && (cps[i] == U'e' || cps[i] == U'E')) {
        ++i;
        out.push_back('e');
        sign();
        if (digits() == 0) return std::nullopt;
    }
    // Whatever the form did not allow is still unread here, so "1,000", or "1.5" with point off,
    // is refused.
    if (i != cps.size()) return std::nullopt;
    return out;
}

std::optional<double> read_decimal(std::string_view typed, Form form) {
    const std::optional<std::string> text = ascii(typed, form);
    if (!text) return std::nullopt;
    std::string_view body = *text;
    // front() needs a non-empty text, which ascii() guarantees by requiring at least one digit.
    if (body.front() == '+') body.remove_prefix(1);  // from_chars takes no "+"
    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // Out of range ("1e400", 400 digits) leaves no value to trust.
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    // Adding 0.0 turns negative zero into plain zero and changes no other value.
    return value + 0.0;
}

std::optional<std::int64_t> read_whole(std::string_view typed, bool sign) {
    const std::optional<std::string> text =
        ascii(typed, {.sign = sign, .point = false, .exponent = false});
    if (!text) return std::nullopt;
    std::string_view body = *text;
    if (body.front() == '+') body.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // 9223372036854775808 is one above the largest 64-bit value, so from_chars reports an error
    // and nothing is returned.
    if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return value;
}

}  // namespace quilvane::typed_number
