#include "app/ui/tk/display_text.hpp"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/ushape.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

namespace quilvane::ui::tk {
namespace {

bool is_rtl_class(UCharDirection d) {
    switch (d) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_ARABIC_NUMBER:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_RIGHT_TO_LEFT_ISOLATE:
            return true;
        default:
            return false;
    }
}

bool to_utf16(std::string_view in, std::u16string& out) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8(nullptr, 0, &len, in.data(), static_cast<int32_t>(in.size()), &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
    out.resize(static_cast<size_t>(len));
    err = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), len, &len, in.data(), static_cast<int32_t>(in.size()), &err);
    return U_SUCCESS(err);
}

std::string to_utf8(const char16_t* s, int32_t n) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strToUTF8WithSub(nullptr, 0, &len, s, n, 0xFFFD, nullptr, &err);
    std::string out(static_cast<size_t>(len), '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), len, &len, s, n, 0xFFFD, nullptr, &err);
    return out;
}

struct BidiCloser {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};

// One line without line breaks: shape in logical order, then reorder to visual order.
std::string transform_line(std::string_view line, BaseDirection base) {
    if (!needs_display_transform(line)) return std::string(line);
    std::u16string logical;
    if (!to_utf16(line, logical)) return std::string(line);
    const auto n = static_cast<int32_t>(logical.size());

    UErrorCode err = U_ZERO_ERROR;
    const uint32_t options =
        U_SHAPE_LETTERS_SHAPE | U_SHAPE_TEXT_DIRECTION_LOGICAL | U_SHAPE_LENGTH_GROW_SHRINK;
    int32_t shaped_len = u_shapeArabic(logical.data(), n, nullptr, 0, options, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::string(line);
    std::u16string shaped(static_cast<size_t>(shaped_len), u'\0');
    err = U_ZERO_ERROR;
    shaped_len = u_shapeArabic(logical.data(), n, shaped.data(), shaped_len, options, &err);
    if (U_FAILURE(err)) return std::string(line);
    shaped.resize(static_cast<size_t>(shaped_len));

    std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_openSized(shaped_len, 0, &err));
    if (U_FAILURE(err)) return std::string(line);
    UBiDiLevel level = UBIDI_DEFAULT_LTR;
    if (base == BaseDirection::Ltr) level = UBIDI_LTR;
    if (base == BaseDirection::Rtl) level = UBIDI_RTL;
    ubidi_setPara(bidi.get(), shaped.data(), shaped_len, level, nullptr, &err);
    if (U_FAILURE(err)) return std::string(line);
    std::u16string visual(static_cast<size_t>(shaped_len) + 8, u'\0');
    const int32_t visual_len =
        ubidi_writeReordered(bidi.get(), visual.data(), static_cast<int32_t>(visual.size()),
                             UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &err);
    if (U_FAILURE(err)) return std::string(line);
    return to_utf8(visual.data(), visual_len);
}

// Splits at "\n", keeping empty lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

}  // namespace

bool needs_display_transform(std::string_view utf8) {
    size_t i = 0;
    while (i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80) ++i;
    if (i == utf8.size()) return false;
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto n = static_cast<int32_t>(utf8.size());
    auto pos = static_cast<int32_t>(i);
    while (pos < n) {
        UChar32 c = 0;
        U8_NEXT(s, pos, n, c);
        if (c >= 0x80 && is_rtl_class(u_charDirection(c))) return true;
    }
    return false;
}

std::string display_text(std::string_view logical, BaseDirection base) {
    if (!needs_display_transform(logical)) return std::string(logical);
    std::string out;
    bool first = true;
    for (auto line : split_lines(logical)) {
        if (!first) out += '\n';
        first = false;
        out += transform_line(line, base);
    }
    return out;
}

std::string display_text_wrapped(std::string_view logical, int width,
                                 const std::function<int(const std::string&)>& measure,
                                 BaseDirection base) {
    if (width <= 0) return display_text(logical, base);
    std::string out;
    bool first_out = true;
    auto emit = [&](std::string_view line) {
        if (!first_out) out += '\n';
        first_out = false;
        out += transform_line(line, base);
    };
    for (auto line : split_lines(logical)) {
        size_t start = 0;
        while (start < line.size() && line[start] == ' ') ++start;
        if (start >= line.size()) {
            emit(line);
            continue;
        }
        size_t accepted_end = std::string_view::npos;  // end of the accepted candidate
        size_t pos = start;
        while (pos < line.size()) {
            size_t word_end = line.find(' ', pos);
            if (word_end == std::string_view::npos) word_end = line.size();
            const std::string candidate(line.substr(start, word_end - start));
            const bool fits = measure(transform_line(candidate, base)) <= width;
            if (fits || accepted_end == std::string_view::npos) {
                accepted_end = word_end;
            } else {
                emit(line.substr(start, accepted_end - start));
                start = pos;
                accepted_end = word_end;
                // The new line starts with this word; it may still be too wide alone.
            }
            pos = word_end;
            while (pos < line.size() && line[pos] == ' ') ++pos;
        }
        emit(line.substr(start, accepted_end - start));
    }
    return out;
}

}  // namespace quilvane::ui::tk
