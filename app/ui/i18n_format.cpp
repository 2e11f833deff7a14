// Filling of placeholders: named and positional replacement fields, the common format
// specifications (fill, align, width, thousands, precision, f/d/%), doubled braces.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/ui/i18n.hpp"

namespace quilvane::ui {
namespace {

// Unset fields keep values that cannot be mistaken for a request: align 0 lets pad choose a side,
// precision -1 differs from an explicit ".0", and type 0 means no type letter was given.
struct FormatSpec {
    char fill = ' ';
    char align = 0;
    int width = 0;
    bool grouping = false;
    int precision = -1;
    char type = 0;
};

// Reads the parts in one fixed order, each of them optional, and fails when a character is left
// over. ",.2f" gives grouping, precision 2 and type 'f'; ".f" fails because a point needs at least
// one digit after it.
std::optional<FormatSpec> parse_spec(std::string_view s) {
    FormatSpec f;
    std::size_t i = 0;
    auto is_align = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
    // The second character is tested first, so an alignment sign can itself be the fill: "<>5"
    // pads with '<' and aligns right.
    if (s.size() >= 2 && is_align(s[1])) {
        f.fill = s[0];
        f.align = s[1];
        i = 2;
    } else if (!s.empty() && is_align(s[0])) {
        f.align = s[0];
        i = 1;
    }
    // A zero before the width pads between sign and digits unless an alignment was given: "05"
    // turns -42 into "-0042". It replaces any fill read before it.
    if (i < s.size() && s[i] == '0') {
        f.fill = '0';
        if (!f.align) f.align = '=';
        ++i;
    }
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') f.width = f.width * 10 + (s[i++] - '0');
    if (i < s.size() && s[i] == ',') {
        f.grouping = true;
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
        f.precision = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            f.precision = f.precision * 10 + (s[i++] - '0');
    }
    if (i < s.size()) f.type = s[i++];
    if (i != s.size()) return std::nullopt;
    return f;
}

// Commas go in from the right, so an insertion never shifts the positions still to come.
// "-1234567.5" has its point at 8: commas go in at 5 and then 2, giving "-1,234,567.5". Stopping
// above `start` keeps "-123" from becoming "-,123".
std::string group_thousands(std::string digits) {
    std::size_t start = (!digits.empty() && digits[0] == '-') ? 1 : 0;
    std::size_t end = digits.find('.');
    if (end == std::string::npos) end = digits.size();
    // The position is signed because a short number takes it below zero.
    for (std::ptrdiff_t p = static_cast<std::ptrdiff_t>(end) - 3;
         p > static_cast<std::ptrdiff_t>(start); p -= 3) {
        digits.insert(static_cast<std::size_t>(p), ",");
    }
    return digits;
}

std::string pad(std::string s, const FormatSpec& f, bool numeric) {
    std::size_t len = 0;
    // Width counts code points: UTF-8 continuation bytes are skipped, so a two-byte Arabic letter
    // counts as one.
    for (unsigned char c : s) len += (c & 0xC0) != 0x80;
    if (f.width <= 0 || len >= static_cast<std::size_t>(f.width)) return s;
    std::size_t n = static_cast<std::size_t>(f.width) - len;
    char align = f.align ? f.align : (numeric ? '>' : '<');
    if (align == '<') return s + std::string(n, f.fill);
    // An odd remainder goes to the right: 3 fill characters become 1 before and 2 after.
    if (align == '^') return std::string(n / 2, f.fill) + s + std::string(n - n / 2, f.fill);
    // Without a sign, '=' falls through to plain right alignment below.
    if (align == '=' && !s.empty() && (s[0] == '-' || s[0] == '+'))
        return s.substr(0, 1) + std::string(n, f.fill) + s.substr(1);
    return std::string(n, f.fill) + s;
}

// The shortest text that reads back as `v`: "2.0", "0.1", "1e+16", "1.5e-05".
std::string float_text(double v) {
    // These two leave early because their text has no exponent for the code below to find.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // Scientific form without a precision gives the shortest round-trip digits, which are then
    // laid out by exponent. 1234.5 arrives as "1.2345e+03": digits "12345", exponent 3, so the
    // point goes after four digits.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::size_t e = sci.find('e');
    int exp = std::stoi(sci.substr(e + 1));
    std::string mant = sci.substr(0, e);
    bool neg = mant[0] == '-';
    if (neg) mant.erase(0, 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits.push_back(c);
    std::string out;
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
    } else if (exp < 0) {
        // Exponent -3 with digits "15" puts two zeros after the point: "0.0015".
        out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else {
        auto point = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= point) {
            // 200 has the single digit "2" and its point at 3, so two zeros and ".0" are added:
            // "200.0".
            out = digits + std::string(point - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, point) + "." + digits.substr(point);
        }
    }
    return neg ? "-" + out : out;
}

std::string fixed_text(double v, int precision) {
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    // A result longer than the buffer falls back to the shortest text rather than a cut number.
    if (res.ec != std::errc()) return float_text(v);
    return std::string(buf, res.ptr);
}

}  // namespace

std::string TrValue::format(std::string_view spec_text) const {
    auto spec = parse_spec(spec_text);
    // A specification that cannot be parsed is dropped whole, and the value is printed with the
    // defaults.
    if (!spec) spec = FormatSpec{};
    const FormatSpec& f = *spec;
    if (const auto* s = std::get_if<std::string>(&v_)) {
        // A numeric type on a text value returns the text unchanged, without padding or cutting.
        if (f.type != 0 && f.type != 's') return *s;
        std::string out = *s;
        if (f.precision >= 0) {
            std::size_t i = 0, n = 0;
            // Each step takes a lead byte and its continuation bytes, so the cut never splits a
            // character.
            while (i < out.size() && n < static_cast<std::size_t>(f.precision)) {
                ++i;
                while (i < out.size() && (static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) ++i;
                ++n;
            }
            out.resize(i);
        }
        return pad(out, f, false);
    }
    bool is_int = std::holds_alternative<std::int64_t>(v_);
    // The double serves the fixed and percent forms. Integers beyond 2^53 may round in it, so 'd'
    // and the default print the integer itself.
    double d = is_int ? static_cast<double>(std::get<std::int64_t>(v_)) : std::get<double>(v_);
    std::string out;
    switch (f.type) {
        case 'f':
        case 'F':
            out = fixed_text(d, f.precision < 0 ? 6 : f.precision);
            break;
        case '%':
            out = fixed_text(d * 100.0, f.precision < 0 ? 6 : f.precision) + "%";
            break;
        case 'd':
            out = is_int ? std::to_string(std::get<std::int64_t>(v_)) : float_text(d);
            break;
        default:
            if (is_int) {
                out = std::to_string(std::get<std::int64_t>(v_));
            } else if (f.precision >= 0) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.*g", f.precision, d);
                out = buf;
            } else {
                out = float_text(d);
            }
    }
    // Grouping comes before padding, so the commas count towards the width.
    if (f.grouping) out = group_thousands(out);
    return pad(out, f, true);
}

// Works in one pass and never rescans what it has inserted, so braces inside a value stay plain
// text. A field without a matching value is copied as written, which keeps it visible in the
// result.
std::string fill_placeholders(std::string_view text, const TrValues& named,
                              const std::vector<TrValue>& positional) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t auto_index = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '}' && i + 1 < text.size() && text[i + 1] == '}') {
            out.push_back('}');
            ++i;
            continue;
        }
        if (c != '{') {
            out.push_back(c);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '{') {
            out.push_back('{');
            ++i;
            continue;
        }
        std::size_t close = text.find('}', i + 1);
        std::size_t nested = text.find('{', i + 1);
        // An opening brace with no end, or with another one before its end, is literal. The scan
        // goes on at the next character, so "{a {name}" still fills `name`.
        if (close == std::string_view::npos ||
            (nested != std::string_view::npos && nested < close)) {
            out.push_back(c);
            continue;
        }
        std::string_view field = text.substr(i + 1, close - i - 1);
        std::string_view name = field, spec;
        if (auto colon = field.find(':'); colon != std::string_view::npos) {
            name = field.substr(0, colon);
            spec = field.substr(colon + 1);
        }
        // A conversion such as "!r" is cut off and has no effect.
        if (auto bang = name.find('!'); bang != std::string_view::npos) name = name.substr(0, bang);
        const TrValue* value = nullptr;
        if (name.empty()) {
            if (auto_index < positional.size()) value = &positional[auto_index];
            // The counter moves on even when no value is left, so "{} {}" with one value fills the
            // first and keeps the second.
            ++auto_index;
        } else if (name.find_first_not_of("0123456789") == std::string_view::npos) {
            std::size_t idx = 0;
            std::from_chars(name.data(), name.data() + name.size(), idx);
            if (idx < positional.size()) value = &positional[idx];
        } else {
            for (const auto& [k, v] : named) {
                if (k == name) {
                    value = &v;
                    break;
                }
            }
        }
        if (value) {
            out += value->format(spec);
        } else {
            out.append(text.substr(i, close - i + 1));
        }
        // The loop's own increment then steps past the closing brace.
        i = close;
    }
    return out;
}

}  // namespace quilvane::ui
