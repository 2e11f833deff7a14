#include "app/ui/tk/arabic_shaping.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdint>

namespace quilvane::ui::tk {
namespace {

constexpr char32_t kBlockStart = 0x0600;
constexpr std::size_t kBlockSize = 0x100;  // every letter with forms is in U+0600..U+06FF
constexpr char16_t kLam = 0x0644;

enum Form : std::uint8_t { kIsolated, kFinal, kInitial, kMedial };

// How a character takes part in joining, as Tk will draw it.
struct Joining {
    bool transparent = false;         // skipped when looking for neighbours
    bool joins_before = false;        // connects to the letter before it in logical order
    bool joins_after = false;         // connects to the letter after it
    std::array<char16_t, 4> forms{};  // by Form; 0 where there is none
};

Form form_of(int decomposition_type) {
    switch (decomposition_type) {
        case U_DT_FINAL:
            return kFinal;
        case U_DT_INITIAL:
            return kInitial;
        case U_DT_MEDIAL:
            return kMedial;
        default:
            return kIsolated;
    }
}

Joining from_joining_type(UChar32 c) {
    Joining j;
    switch (u_getIntPropertyValue(c, UCHAR_JOINING_TYPE)) {
        case U_JT_TRANSPARENT:
            j.transparent = true;
            break;
        case U_JT_JOIN_CAUSING:  // tatweel, ZWJ: drawn as they are, joined on both sides
            j.joins_before = j.joins_after = true;
            break;
        default:
            break;
    }
    return j;
}

// The block's characters, with each letter's forms found by inverting the compatibility
// decompositions of the presentation-form blocks (FB50..FDFF, FE70..FEFF).
using Table = std::array<Joining, kBlockSize>;

Table make_table() {
    Table table;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        table[i] = from_joining_type(static_cast<UChar32>(kBlockStart + i));
    }
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&err);
    if (U_FAILURE(err)) return table;
    for (UChar32 c = 0xFB50; c <= 0xFEFF; ++c) {
        const int type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        if (type != U_DT_ISOLATED && type != U_DT_FINAL && type != U_DT_INITIAL &&
            type != U_DT_MEDIAL) {
            continue;
        }
        UChar base[4];
        err = U_ZERO_ERROR;
        const int32_t n = unorm2_getRawDecomposition(nfkc, c, base, 4, &err);
        if (U_FAILURE(err) || n != 1 || base[0] < kBlockStart ||
            base[0] >= kBlockStart + kBlockSize) {
            continue;  // ligatures of several letters are not formed here
        }
        table[base[0] - kBlockStart].forms[form_of(type)] = static_cast<char16_t>(c);
    }
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const auto type =
            u_getIntPropertyValue(static_cast<UChar32>(kBlockStart + i), UCHAR_JOINING_TYPE);
        if (type == U_JT_TRANSPARENT || type == U_JT_JOIN_CAUSING) continue;
        // A side joins only where the letter has the form that draws it joined: a letter
        // without forms is drawn isolated whatever its type, and its neighbours must not
        // reach for it.
        Joining& j = table[i];
        const bool right = type == U_JT_RIGHT_JOINING || type == U_JT_DUAL_JOINING;
        const bool left = type == U_JT_LEFT_JOINING || type == U_JT_DUAL_JOINING;
        j.joins_before = right && j.forms[kFinal] != 0;
        j.joins_after = left && j.forms[kInitial] != 0;
    }
    return table;
}

const Joining& joining_in_block(char16_t c) {
    static const Table table = make_table();
    return table[c - kBlockStart];
}

bool in_block(UChar32 c) {
    return c >= static_cast<UChar32>(kBlockStart) &&
           c < static_cast<UChar32>(kBlockStart + kBlockSize);
}

Joining joining_of(UChar32 c) {
    if (c < 0x80) return {};
    if (in_block(c)) return joining_in_block(static_cast<char16_t>(c));
    return from_joining_type(c);
}

// Lam-alef ligatures (isolated; the final form is the next code point), by alef.
char16_t lam_alef(char16_t alef) {
    switch (alef) {
        case 0x0622:
            return 0xFEF5;
        case 0x0623:
            return 0xFEF7;
        case 0x0625:
            return 0xFEF9;
        case 0x0627:
            return 0xFEFB;
        default:
            return 0;
    }
}

// A character that joining looks at: where it is and how it joins.
struct Joiner {
    std::int32_t at;
    UChar32 c;
    Joining joining;
};

}  // namespace

void shape_arabic(std::u16string& text, std::vector<bool>& freed) {
    freed.assign(text.size(), false);
    bool any = false;
    for (char16_t u : text) any = any || in_block(u);
    if (!any) return;
    std::vector<Joiner> joiners;
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t at = i;
        UChar32 c = 0;
        U16_NEXT(text.data(), i, n, c);
        Joining j = joining_of(c);
        if (!j.transparent) joiners.push_back({at, c, j});
    }
    for (std::size_t k = 0; k < joiners.size(); ++k) {
        const Joiner& here = joiners[k];
        const Joining& j = here.joining;
        if (j.forms[kIsolated] == 0 && j.forms[kFinal] == 0) continue;
        const bool before = j.joins_before && k > 0 && joiners[k - 1].joining.joins_after;
        const Joiner* next = k + 1 < joiners.size() ? &joiners[k + 1] : nullptr;
        const auto unit = static_cast<std::size_t>(here.at);
        if (here.c == kLam && next != nullptr) {
            if (const char16_t ligature = lam_alef(static_cast<char16_t>(next->c))) {
                text[unit] = static_cast<char16_t>(ligature + (before ? 1 : 0));
                freed[static_cast<std::size_t>(next->at)] = true;
                ++k;  // the alef is drawn by the ligature
                continue;
            }
        }
        const bool after = j.joins_after && next != nullptr && next->joining.joins_before;
        const Form form = before ? (after ? kMedial : kFinal) : (after ? kInitial : kIsolated);
        if (j.forms[form] != 0) text[unit] = j.forms[form];
    }
}

}  // namespace quilvane::ui::tk
