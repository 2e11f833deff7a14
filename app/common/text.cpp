/*
 * Handles UTF-8 text by code point: checking, trimming, case mapping, cutting and conversion to
 * and from UTF-32. One strict decoder underlies the validity test and the loops that walk a text.
 * Those loops ignore the decoder's result because they validate the whole text first; without that
 * step a bad byte would leave the index standing still. Case mapping goes through a single ICU
 * wrapper that takes the mapping as a function pointer, and title-casing calls it once for each
 * word.
 */
#include "app/common/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <memory>

#include "app/common/error.hpp"

namespace quilvane::text {
namespace {

constexpr const char* kInvalidUtf8 = "Text must be valid UTF-8.";

// Decodes one code point at s[i], advancing i. Refuses overlong forms,
// surrogates and values above U+10FFFF, as a strict UTF-8 decoder must.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // The caller must ensure i < s.size(). On failure i stays where it was, though cp may already
    // have been written.
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        i += 1;
        return true;
    }
    std::size_t extra;
    char32_t min;
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so none of
    // them may lead.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    // The sequence needs extra + 1 bytes: E2 82 at the end of the text has two left where three
    // are needed, and is refused before any read past the end.
    if (s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // E0 80 80 has a valid pattern but decodes to 0, below the three-byte minimum of 0x800. ED A0
    // 80 decodes to the surrogate D800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
    return true;
}

void require_valid(std::string_view s) {
    if (!is_valid_utf8(s)) throw InvalidValue(kInvalidUtf8);
}

// Does no checking of its own; the caller must already have refused surrogates and values above
// 10FFFF.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

struct CaseMapCloser {
    void operator()(UCaseMap* m) const noexcept { ucasemap_close(m); }
};
using CaseMap = std::unique_ptr<UCaseMap, CaseMapCloser>;

CaseMap open_case_map(uint32_t options) {
    UErrorCode status = U_ZERO_ERROR;
    CaseMap map(ucasemap_open("", options, &status));
    if (U_FAILURE(status))
        throw Error(std::string("Case mapping is unavailable: ") + u_errorName(status));
    return map;
}

using Utf8CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t,
                                     UErrorCode*);

// Runs one ICU UTF-8 case mapping, growing the buffer once when ICU asks for more.
std::string map_case(std::string_view s, uint32_t options, Utf8CaseFunction fn) {
    require_valid(s);
    if (s.empty()) return {};
    CaseMap map = open_case_map(options);
    // Starts at one and a half times the input plus 8 bytes, 23 for an input of 10, since a
    // mapping can lengthen the text.
    std::string out(s.size() + s.size() / 2 + 8, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                   static_cast<int32_t>(s.size()), &status);
    // On overflow ICU still returns the full length it needs, so a second run with exactly that
    // size fits. The status must be reset first, because ICU functions do nothing when handed a
    // failed one.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n), '\0');
        status = U_ZERO_ERROR;
        n = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
               static_cast<int32_t>(s.size()), &status);
    }
    if (U_FAILURE(status)) throw Error(std::string("Case mapping failed: ") + u_errorName(status));
    // Drops the unused tail of the buffer, which would otherwise stay in the result as zero bytes.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

int32_t to_lower(const UCaseMap* m, char* d, int32_t dc, const char* s, int32_t sl, UErrorCode* e) {
    return ucasemap_utf8ToLower(m, d, dc, s, sl, e);
}
int32_t to_upper(const UCaseMap* m, char* d, int32_t dc, const char* s, int32_t sl, UErrorCode* e) {
    return ucasemap_utf8ToUpper(m, d, dc, s, sl, e);
}
int32_t fold_case(const UCaseMap* m, char* d, int32_t dc, const char* s, int32_t sl,
                  UErrorCode* e) {
    return ucasemap_utf8FoldCase(m, d, dc, s, sl, e);
}
// Titles the first character of the given word and lower-cases the rest.
int32_t title_word(const UCaseMap* m, char* d, int32_t dc, const char* s, int32_t sl,
                   UErrorCode* e) {
    // ICU's title function takes a map it may modify. Casting const away is sound because map_case
    // opens a fresh, non-const map for each call and shares it with nobody.
    return ucasemap_utf8ToTitle(const_cast<UCaseMap*>(m), d, dc, s, sl, e);
}

// A character that continues a word for title-casing: any letter or cased character.
bool is_word_char(char32_t cp) noexcept {
    const auto c = static_cast<UChar32>(cp);
    return u_isalpha(c) || u_hasBinaryProperty(c, UCHAR_CASED);
}

}  // namespace

bool is_space(char32_t cp) noexcept {
    // The separators 1C to 1F lack Unicode's White_Space property, so they are added by hand.
    if (cp >= 0x1C && cp <= 0x1F) return true;
    // Tested before the cast, since a large char32_t could turn negative as a UChar32.
    if (cp > 0x10FFFF) return false;
    return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool is_valid_utf8(std::string_view s) noexcept {
    std::size_t i = 0;
    char32_t cp;
    while (i < s.size()) {
        if (!next_code_point(s, i, cp)) return false;
    }
    return true;
}

std::string trim(std::string_view s) {
    require_valid(s);
    // trim_view alone does not refuse bad UTF-8, so the check comes first; the copy frees the
    // result from the lifetime of `s`.
    return std::string(trim_view(s));
}

// Works on single bytes without decoding: in UTF-8 every byte of a longer character is 80 or
// above, so none can be mistaken for a blank. Wider spaces such as U+00A0 stay.
std::string_view trim_ascii_blanks(std::string_view s) noexcept {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The result points into `s` and is valid only as long as that text is. An ill-formed sequence
// counts as something other than a space and stops the trimming at that end.
std::string_view trim_view(std::string_view s) noexcept {
    auto b = int32_t{0};
    auto e = static_cast<int32_t>(s.size());
    while (b < e) {
        int32_t i = b;
        UChar32 c;
        U8_NEXT(s.data(), i, e, c);
        if (c < 0 || !is_space(static_cast<char32_t>(c))) break;
        b = i;
    }
    while (e > b) {
        int32_t i = e;
        UChar32 c;
        // Steps back one whole character but not below b, so the text already trimmed at the front
        // is not read again.
        U8_PREV(s.data(), b, i, c);
        if (c < 0 || !is_space(static_cast<char32_t>(c))) break;
        e = i;
    }
    return s.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(e - b));
}

std::string lower(std::string_view s) { return map_case(s, 0, to_lower); }

std::string upper(std::string_view s) { return map_case(s, 0, to_upper); }

// For comparing without regard to case, not for display: "ß" folds to "ss", so it matches "SS",
// which lower alone would not achieve.
std::string casefold(std::string_view s) { return map_case(s, U_FOLD_CASE_DEFAULT, fold_case); }

std::string title(std::string_view s) {
    require_valid(s);
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    char32_t cp;
    while (i < s.size()) {
        const std::size_t start = i;
        next_code_point(s, i, cp);
        // Anything but a letter or cased character is copied as it is and ends the word, so
        // "o'neil" becomes "O'Neil".
        if (!is_word_char(cp)) {
            out.append(s.substr(start, i - start));
            continue;
        }
        std::size_t end = i;
        while (end < s.size()) {
            // Looks ahead with a copy of the index, so the character that ends the word is left
            // for the outer loop.
            std::size_t probe = end;
            next_code_point(s, probe, cp);
            if (!is_word_char(cp)) break;
            end = probe;
        }
        // The whole run is one word: no break iterator, no adjustment past the first character.
        out += map_case(s.substr(start, end - start),
                        U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT, title_word);
        i = end;
    }
    return out;
}

std::string ascii_digits(std::string_view s) {
    require_valid(s);
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    char32_t cp;
    while (i < s.size()) {
        const std::size_t start = i;
        next_code_point(s, i, cp);
        // Turns decimal digits of other scripts into ASCII, so U+0663 becomes '3'. Numeric
        // characters that are not decimal digits, such as a superscript two, stay as they are.
        if (cp >= 0x80 && u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER) {
            out += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(cp)));
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    return out;
}

std::size_t length(std::string_view s) {
    require_valid(s);
    std::size_t n = 0;
    for (char c : s) {
        // Counts the bytes that begin a character and skips continuation bytes: "é" is C3 A9 and
        // counts once.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// `n` counts code points, not bytes: cutting "aéb" to 2 gives "aé", three bytes long. A combining
// mark may be parted from its base letter.
std::string cut(std::string_view s, std::size_t n) {
    require_valid(s);
    std::size_t i = 0;
    char32_t cp;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) next_code_point(s, i, cp);
    return std::string(s.substr(0, i));
}

// A single pass over the input, so the '&' of an entity just written is not escaped again. Text
// that already holds "&amp;" does become "&amp;amp;", so escape only once.
std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    char32_t cp;
    while (i < s.size()) {
        // Validates while decoding, so the text is read once; a bad sequence throws and the
        // partial result is dropped.
        if (!next_code_point(s, i, cp)) throw InvalidValue(kInvalidUtf8);
        out.push_back(cp);
    }
    return out;
}

std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) {
        // UTF-8 has no valid form for these values, and append_utf8 would write bytes that the
        // decoder above refuses.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) throw InvalidValue(kInvalidUtf8);
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace quilvane::text
