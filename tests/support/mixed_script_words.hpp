// Words of the three scripts the editor meets in one message (Arabic, Latin, digits),
// which the editor's screens and its keystroke bench both type.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace quilvane::testing {

inline const std::array<std::string, 7> kMixedScriptWords{
    "\u0645\u062D\u0645\u062F",
    "order",
    "\u0639\u0628\u062F\u0627\u0644\u0644\u0647",
    "1250",
    "\u0627\u0644\u0633\u0644\u0627\u0645",
    "Cairo",
    "\u0634\u0643\u0631\u064B\u0627"};

// What a hostile server may put in a one-line field: mixed Arabic, Latin and digits of
// about `bytes` bytes glued into long words, joined by commas, with long runs of one
// script, and hardly a blank between two letters.
inline std::string glued_mixed_text(std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 6000);
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        out += kMixedScriptWords[i % kMixedScriptWords.size()];
        if (i % 5000 == 1000) out += std::string(5000, 'Q');
        if (i % 5000 == 3000) out += std::string(2500, '7');
        if (i % 3 == 2) out += ", ";
    }
    return out;
}

// Catalogue values in which a code, size or amount follows an Arabic word inside a value
// that starts with a Latin word, and the part of each that must read whole.
struct CodeAfterArabicWord {
    const char* name;
    const char* color;
    const char* size;
    const char* whole;
};
inline constexpr CodeAfterArabicWord kCodesAfterArabicWords[] = {
    {"Kids Pajama بيجامة أطفال", "Blue / أزرق", "4-5Y", "4-5Y"},
    {"iPhone 15 Pro Max", "Natural Titanium / تيتانيوم", "256GB", "256GB"},
    {"Pajama بيجامة قطن 100% Cotton", "Pink", "M", "100% Cotton"},
    {"Gift card بطاقة الشحن 45 EGP", "Red", "S", "45 EGP"},
};

}  // namespace quilvane::testing
