// The display transform checked against GNU FriBidi, the reference implementation of the
// bidi algorithm, on generated lines of the kind merchants' data holds. Shaping is not what
// is compared: both sides reorder the same shaped text.
//
// Designed deviations, each allowed here and nowhere else:
// - Controls dropped: the shown text leaves out the directional controls, LRM, RLM, ALM,
//   ZWJ and ZWNJ (Tk would draw them as blanks), so they are taken out of FriBidi's visual
//   string too.
// - Latin-only text kept in logical order: a line with nothing right-to-left is shown as
//   written whatever the base direction ("Hello!" is not "!Hello" in an Arabic window).
// - The Latin-run isolate: each Latin run in right-to-left surroundings (the line, or the
//   isolate it stands in), and in left-to-right ones each that starts with a digit right
//   after a right-to-left letter, is held in one left-to-right isolate, so FriBidi is given
//   the line with those isolates in; that they sit exactly where the definition puts them
//   is checked on its own, from the definition's properties.
#include <fribidi.h>
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/common/text.hpp"
#include "app/ui/tk/display_text.hpp"
#include "app/ui/tk/display_text_detail.hpp"

namespace quilvane::ui::tk {
namespace {

std::u32string utf32(const std::u16string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        }
        out.push_back(c);
    }
    return out;
}

std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (char32_t c : text::to_u32(s)) {
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

bool dropped_control(char32_t c) {
    return (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
}

bool isolate_initiator(char32_t c) { return c >= 0x2066 && c <= 0x2068; }

// The direction of the first strong character outside nested isolates (UAX #9 P2, P3).
BaseDirection first_strong(const std::u32string& s, BaseDirection fallback) {
    int depth = 0;
    for (char32_t c : s) {
        if (isolate_initiator(c)) ++depth;
        if (c == 0x2069 && depth > 0) --depth;
        if (depth > 0) continue;
        const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
        if (d == U_LEFT_TO_RIGHT) return BaseDirection::Ltr;
        if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return BaseDirection::Rtl;
    }
    return fallback;
}

// FriBidi's visual order of one line, mirrored, controls dropped. FriBidi 1.0.8 (Debian
// 12) resolves an isolate that follows another one wrongly: after an FSI that resolved
// right to left, the next LRI's text is put at an odd level ("⁨ب⁩ ⁦2 1⁩" shows "1 2"), and
// an FSI without a strong character of its own takes one from the next isolate. So each
// isolate is reordered here as UAX #9 defines it (BD13, X5a to X6a): its text as a
// paragraph of its own direction, standing in the line around it as one neutral. FriBidi
// does all the reordering; only the composition is ours.
std::u32string fribidi_visual(const std::u32string& s, BaseDirection base) {
    std::u32string outer;
    std::vector<std::u32string> isolates;  // U+FFFC number k in `outer` stands for isolate k
    std::vector<BaseDirection> directions;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!isolate_initiator(s[i])) {
            outer.push_back(s[i]);
            continue;
        }
        std::size_t end = i + 1;
        for (int depth = 1; end < s.size(); ++end) {
            if (isolate_initiator(s[end])) ++depth;
            if (s[end] == 0x2069 && --depth == 0) break;
        }
        const std::u32string inner = s.substr(i + 1, end - i - 1);
        isolates.push_back(inner);
        directions.push_back(s[i] == 0x2066   ? BaseDirection::Ltr
                             : s[i] == 0x2067 ? BaseDirection::Rtl
                                              : first_strong(inner, BaseDirection::Ltr));
        outer.push_back(0xFFFC);
        i = end;
    }
    const auto n = static_cast<FriBidiStrIndex>(outer.size());
    std::vector<FriBidiChar> str(outer.begin(), outer.end());
    std::vector<FriBidiCharType> types(outer.size());
    std::vector<FriBidiBracketType> brackets(outer.size());
    std::vector<FriBidiLevel> levels(outer.size());
    std::vector<FriBidiStrIndex> map(outer.size());
    for (FriBidiStrIndex k = 0; k < n; ++k) map[static_cast<std::size_t>(k)] = k;
    fribidi_get_bidi_types(str.data(), n, types.data());
    fribidi_get_bracket_types(str.data(), n, types.data(), brackets.data());
    FriBidiParType dir = base == BaseDirection::Rtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    if (n > 0 && fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &dir,
                                                     levels.data()) == 0) {
        ADD_FAILURE() << "FriBidi failed";
        return {};
    }
    fribidi_shape_mirroring(levels.data(), n, str.data());
    // No FRIBIDI_FLAG_REORDER_NSM: like the display, marks stay where the reordering put
    // them.
    if (n > 0 && fribidi_reorder_line(0, types.data(), n, 0, dir, levels.data(), str.data(),
                                      map.data()) == 0) {
        ADD_FAILURE() << "FriBidi failed";
        return {};
    }
    std::vector<std::size_t> isolate_at(outer.size(), 0);
    for (std::size_t i = 0, k = 0; i < outer.size(); ++i) {
        if (outer[i] == 0xFFFC) isolate_at[i] = k++;
    }
    std::u32string shown;
    for (std::size_t v = 0; v < str.size(); ++v) {
        const auto logical = static_cast<std::size_t>(map[v]);
        if (outer[logical] == 0xFFFC) {
            const std::size_t k = isolate_at[logical];
            shown += fribidi_visual(isolates[k], directions[k]);
        } else if (!dropped_control(str[v])) {
            shown.push_back(str[v]);
        }
    }
    return shown;
}

std::string fribidi_visual(const std::u16string& line, BaseDirection base) {
    return text::from_u32(fribidi_visual(utf32(line), base));
}

// Generated lines: Arabic words, Latin words, codes, numbers in both digit sets, phones,
// addresses, brackets, punctuation, and values isolated as the pages compose them. The
// generator draws from mt19937, whose sequence the standard fixes, so every run sees the
// same lines.
// With `codes_after_words`, a third of the tokens are a digit-led code or phrase right
// after an Arabic or Hebrew word, and a fifth are phrases isolated left to right, right to
// left or by their first strong character, as a page isolates a value.
class Lines {
  public:
    explicit Lines(std::uint32_t seed, bool codes_after_words = false)
        : random_(seed), codes_after_words_(codes_after_words) {}

    std::string next() {
        std::string line;
        const std::size_t tokens = 1 + pick(9);
        for (std::size_t t = 0; t < tokens; ++t) {
            if (t > 0) line += pick(6) == 0 ? "" : " ";
            line += token();
        }
        return line;
    }

  private:
    std::size_t pick(std::size_t n) { return random_() % n; }
    template <std::size_t N>
    std::string any(const char* const (&list)[N]) {
        return list[pick(N)];
    }

    std::string token() {
        if (codes_after_words_ && pick(3) == 0) return code_after_word();
        if (codes_after_words_ && pick(5) == 0) {
            static const char* const initiators[] = {"\u2066", "\u2067", "\u2068"};
            std::string phrase = any(initiators);
            for (std::size_t t = 0, n = 1 + pick(4); t < n; ++t) {
                phrase += (t > 0 ? " " : "") + (pick(2) == 0 ? code_after_word() : plain_token());
            }
            return phrase + "\u2069";
        }
        return plain_token();
    }

    std::string code_after_word() {
        static const char* const words[] = {"مقاس", "أزرق", "تيتانيوم", "الشحن", "قطن",
                                            "إلى",  "؟!",   "מידה",     "כחול",  "שלום"};
        static const char* const led[] = {"4-5Y",    "256GB",     "100% Cotton", "45 EGP",
                                          "2XL",     "3x",        "512GB Blue",  "6-7Y, Navy",
                                          "12.5 kg", "1,200 mAh", "5-7",         "15"};
        static const char* const between[] = {" ", " ", ": ", " / ", " ١٢ ", " (", " - "};
        return any(words) + any(between) + any(led);
    }

    std::string plain_token() {
        static const char* const arabic[] = {
            "مقاس", "لونين", "طقم",     "ولادي", "اشتريت", "اليوم", "رقم",  "الفاتورة",
            "جنيه", "شارع",  "التحرير", "الدور", "شقة",    "كحلي",  "هودي", "قطن",
            "أهلاً", "تم",    "تسجيل",   "بمقاس", "إلى",    "لا",    "محمّد", "ڤيديو"};
        static const char* const latin[] = {"iPhone", "Pro",  "Max",   "Blue",    "Navy",   "ID",
                                            "COD",    "Omar", "Dokki", "Giza",    "Hoodie", "Apt",
                                            "XL",     "size", "Café",  "Building"};
        static const char* const codes[] = {"4-5Y",  "6-7Y", "SKU-123", "INV-000042",
                                            "256GB", "XL2",  "A/B",     "v2.1"};
        static const char* const numbers[] = {"15",         "468", "12.5", "1,200", "3",
                                              "2024-05-01", "50%", "$20",  "5-7",   "#12"};
        static const char* const arabic_digits[] = {"١٢٣", "٤٥", "۱۲", "١٫٥", "٣-٤"};
        static const char* const phones[] = {"+20 100 123 4567", "01001234567", "(02) 2735 1234",
                                             "omar@example.com"};
        static const char* const punctuation[] = {",", "،", ".", ":",  "-", "/", "!", "؟",
                                                  "·", "—", "×", "\"", "(", ")", "…"};
        std::string t;
        switch (pick(14)) {
            case 0:
            case 1:
            case 2:
            case 3:
                t = any(arabic);
                break;
            case 4:
            case 5:
            case 6:
                t = any(latin);
                break;
            case 7:
            case 8:
                t = any(codes);
                break;
            case 9:
                t = any(numbers);
                break;
            case 10:
                t = any(arabic_digits);
                break;
            case 11:
                t = any(phones);
                break;
            default:
                t = any(punctuation);
                break;
        }
        switch (pick(12)) {
            case 0:
                return "(" + t + ")";
            case 1:
                return "[" + t + "]";
            case 2:
                return "\u2068" + t + "\u2069";  // a value a page isolated
            case 3:
                return t + any(punctuation);
            default:
                return t;
        }
    }

    std::mt19937 random_;
    bool codes_after_words_;
};

bool latin_letter(char32_t c) { return c != 0x200E && u_charDirection(c) == U_LEFT_TO_RIGHT; }
bool core(char32_t c) { return latin_letter(c) || (c >= '0' && c <= '9'); }
bool bracket(char32_t c) {
    return u_getIntPropertyValue(c, UCHAR_BIDI_PAIRED_BRACKET_TYPE) != U_BPT_NONE;
}

// What ends a run: a right-to-left letter, an Arabic or Arabic-Indic digit, a control.
bool stopper(char32_t c) {
    if ((c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9) || c == 0x200E) return true;
    switch (u_charDirection(c)) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_ARABIC_NUMBER:
        case U_BLOCK_SEPARATOR:
        case U_SEGMENT_SEPARATOR:
        case U_LEFT_TO_RIGHT_EMBEDDING:
        case U_LEFT_TO_RIGHT_OVERRIDE:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_POP_DIRECTIONAL_FORMAT:
        case U_LEFT_TO_RIGHT_ISOLATE:
        case U_RIGHT_TO_LEFT_ISOLATE:
        case U_FIRST_STRONG_ISOLATE:
        case U_POP_DIRECTIONAL_ISOLATE:
            return true;
        default:
            return false;
    }
}

// Each bracket's partner by BD16 (within its isolate), or -1; the generated lines nest
// nowhere near the 63-opener limit.
std::vector<std::ptrdiff_t> partners(const std::u16string& text) {
    std::vector<std::ptrdiff_t> partner(text.size(), -1);
    std::vector<std::ptrdiff_t> open;  // -1 where an isolate began
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0x2066 && c <= 0x2068) open.push_back(-1);
        if (c == 0x2069) {
            while (!open.empty() && open.back() >= 0) open.pop_back();
            if (!open.empty()) open.pop_back();
        }
        const auto type = u_getIntPropertyValue(c, UCHAR_BIDI_PAIRED_BRACKET_TYPE);
        if (type == U_BPT_OPEN) open.push_back(static_cast<std::ptrdiff_t>(i));
        if (type != U_BPT_CLOSE) continue;
        for (std::size_t k = open.size(); k > 0 && open[k - 1] >= 0; --k) {
            const auto o = static_cast<std::size_t>(open[k - 1]);
            if (static_cast<UChar32>(u_getBidiPairedBracket(text[o])) != c) continue;
            partner[o] = static_cast<std::ptrdiff_t>(i);
            partner[i] = static_cast<std::ptrdiff_t>(o);
            open.resize(k - 1);
            break;
        }
    }
    return partner;
}

struct Span {
    std::size_t start, end;
};

// The runs the rule isolated in `text` (BMP only, as the generated lines are), read from
// the isolates `map` says were added.
std::vector<Span> isolated_runs(const std::u16string& text, const std::u16string& out,
                                const std::vector<std::int32_t>& map) {
    std::vector<Span> runs;
    std::size_t next = 0;  // in `out`
    for (std::size_t u = 0; u <= text.size(); ++u) {
        for (auto at = next; at < static_cast<std::size_t>(map[u]); ++at) {
            if (out[at] == u'\u2066') runs.push_back({u, u});
            if (out[at] == u'\u2069' && !runs.empty()) runs.back().end = u;
        }
        next = static_cast<std::size_t>(map[u]) + 1;
    }
    return runs;
}

// For each unit, whether the nearest strong character before it within its own isolate,
// nested isolates skipped whole, is a right-to-left letter; the isolate's or the line's
// start (or an embedding control, which the generated lines do not hold) ends the search.
std::vector<bool> right_to_left_letter_before(const std::u32string& text) {
    std::vector<std::ptrdiff_t> opener(text.size(), -1);  // each PDI's initiator
    std::vector<std::size_t> open;
    for (std::size_t u = 0; u < text.size(); ++u) {
        if (isolate_initiator(text[u])) open.push_back(u);
        if (text[u] == 0x2069 && !open.empty()) {
            opener[u] = static_cast<std::ptrdiff_t>(open.back());
            open.pop_back();
        }
    }
    std::vector<bool> out(text.size(), false);
    for (std::size_t u = 0; u < text.size(); ++u) {
        for (auto v = static_cast<std::ptrdiff_t>(u) - 1; v >= 0; --v) {
            const char32_t c = text[static_cast<std::size_t>(v)];
            if (c == 0x2069 && opener[static_cast<std::size_t>(v)] >= 0) {
                v = opener[static_cast<std::size_t>(v)];
                continue;
            }
            if (isolate_initiator(c) || (c >= 0x202A && c <= 0x202E)) break;
            const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
            if (d == U_LEFT_TO_RIGHT) break;
            if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) {
                out[u] = true;
                break;
            }
        }
    }
    return out;
}

// Why the isolated runs are not the ones the definition gives, or empty when they are.
// A run holds a Latin letter and no stopper, starts and ends on a Latin letter or ASCII
// digit (a bracket of a pair it holds whole may stand at an end), and nothing joinable is
// left beside it. In right-to-left surroundings every Latin letter is in a run; in
// left-to-right ones exactly the runs that start with an ASCII digit whose nearest strong
// character before is a right-to-left letter are held.
std::string runs_fault(const std::u16string& text, const std::vector<Span>& runs,
                       BaseDirection base) {
    const std::vector<std::ptrdiff_t> partner = partners(text);
    // Whether each unit's surroundings read right to left: the line's direction, or that of
    // the innermost isolate it stands in (the generated lines hold no embeddings).
    const std::u32string wide = utf32(text);
    std::vector<bool> rtl_around(text.size(), base == BaseDirection::Rtl);
    std::vector<bool> open{base == BaseDirection::Rtl};
    for (std::size_t u = 0; u < wide.size(); ++u) {
        if (wide[u] == 0x2069 && open.size() > 1) open.pop_back();
        rtl_around[u] = open.back();
        if (!isolate_initiator(wide[u])) continue;
        std::size_t end = u + 1;
        for (int depth = 1; end < wide.size(); ++end) {
            if (isolate_initiator(wide[end])) ++depth;
            if (wide[end] == 0x2069 && --depth == 0) break;
        }
        open.push_back(wide[u] == 0x2067 ||
                       (wide[u] == 0x2068 &&
                        first_strong(wide.substr(u + 1, end - u - 1), BaseDirection::Ltr) ==
                            BaseDirection::Rtl));
    }
    const std::vector<bool> after_rtl = right_to_left_letter_before(wide);
    // Where a run in left-to-right surroundings starting at its first letter or digit `u`
    // is held.
    const auto held_ltr = [&](std::size_t u) {
        return text[u] >= '0' && text[u] <= '9' && after_rtl[u];
    };
    // A bracket whose partner lies past a stopper ends a run as a stopper does.
    const auto splits = [&](std::size_t u) {
        const std::ptrdiff_t p = partner[u];
        if (p < 0) return false;
        // By value: std::minmax answers references, one of them to a temporary here.
        const auto q = static_cast<std::size_t>(p);
        const std::size_t lo = std::min(u, q), hi = std::max(u, q);
        for (std::size_t v = lo; v < hi; ++v) {
            if (stopper(text[v])) return true;
        }
        return false;
    };
    std::vector<int> in_run(text.size(), -1);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const Span& run = runs[r];
        bool letter = false;
        for (std::size_t u = run.start; u < run.end; ++u) {
            if (stopper(text[u])) return "a stopper inside a run";
            letter = letter || latin_letter(text[u]);
            in_run[u] = static_cast<int>(r);
        }
        if (!letter) return "a run without a Latin letter";
        const char32_t first = text[run.start];
        const char32_t last = text[run.end - 1];
        if (!core(first) && !bracket(first)) return "a run starting on a joiner";
        std::size_t lead = run.start;
        while (lead < run.end && !core(text[lead])) ++lead;
        if (!rtl_around[lead] && !held_ltr(lead)) {
            return "a run held in left-to-right surroundings that starts with a letter or "
                   "follows no right-to-left letter";
        }
        if (!core(last) && !bracket(last) && u_charDirection(last) != U_DIR_NON_SPACING_MARK)
            return "a run ending on a joiner";
        for (std::size_t u = run.start; u < run.end; ++u) {
            const std::ptrdiff_t p = partner[u];
            if (p >= 0 && (static_cast<std::size_t>(p) < run.start ||
                           static_cast<std::size_t>(p) >= run.end)) {
                return "a run holding half a pair";
            }
        }
    }
    for (std::size_t u = 0; u < text.size(); ++u) {
        if (latin_letter(text[u]) && in_run[u] < 0) {
            if (rtl_around[u]) return "a Latin letter left out";
            // Its run's first letter or digit, back to a stopper.
            std::size_t lead = u;
            for (std::size_t v = u; v > 0 && !stopper(text[v - 1]) && !splits(v - 1); --v) {
                if (core(text[v - 1])) lead = v - 1;
            }
            if (held_ltr(lead)) return "a digit-led code after a right-to-left letter left out";
        }
        if (!core(text[u]) || in_run[u] >= 0) continue;
        // A digit left out is kept from each neighbouring run by a stopper or a bracket.
        for (int step : {-1, 1}) {
            for (auto v = static_cast<std::ptrdiff_t>(u) + step;
                 v >= 0 && v < static_cast<std::ptrdiff_t>(text.size()); v += step) {
                const char16_t c = text[static_cast<std::size_t>(v)];
                if (stopper(c) || bracket(c)) break;
                if (in_run[static_cast<std::size_t>(v)] >= 0) return "a digit left beside a run";
            }
        }
    }
    for (std::size_t r = 1; r < runs.size(); ++r) {
        bool kept_apart = false;
        for (std::size_t u = runs[r - 1].end; u < runs[r].start && !kept_apart; ++u) {
            kept_apart = stopper(text[u]) || bracket(text[u]);
        }
        if (!kept_apart) return "two runs that join";
    }
    return {};
}

struct Tally {
    int compared = 0, latin_only = 0, isolated = 0, differ_without_isolates = 0;
};

// `count` lines of `lines`, each in both base directions, shown by the display and by
// FriBidi with the rule's isolates written in; the isolates checked against the rule.
Tally compare_with_reference(Lines& lines, int count) {
    Tally tally;
    int failures = 0, wrong_runs = 0, wrong_order = 0;
    for (int i = 0; i < count; ++i) {
        const std::string line = lines.next();
        for (const BaseDirection base : {BaseDirection::Rtl, BaseDirection::Ltr}) {
            const std::string shown = display_text(line, base);
            if (!needs_display_transform(line)) {
                EXPECT_EQ(shown, line) << "Latin-only text is shown as written";
                ++tally.latin_only;
                continue;
            }
            const std::u16string shaped = detail::shape_line(utf16(line));
            std::u16string with_runs;
            std::vector<std::int32_t> map;
            std::vector<Span> runs;
            if (isolate_latin_codes(shaped, with_runs, &map, base)) {
                runs = isolated_runs(shaped, with_runs, map);
                ++tally.isolated;
            } else {
                with_runs = shaped;
            }
            const std::string fault = runs_fault(shaped, runs, base);
            const std::string reference = fribidi_visual(with_runs, base);
            ++tally.compared;
            if (fribidi_visual(shaped, base) != shown) ++tally.differ_without_isolates;
            if (fault.empty() && reference == shown) continue;
            if (!fault.empty()) ++wrong_runs;
            if (reference != shown) ++wrong_order;
            if (++failures > 20) continue;  // the first few tell the story
            ADD_FAILURE() << (base == BaseDirection::Rtl ? "rtl" : "ltr") << " line " << i << ": "
                          << line << "\n  shown:     " << shown << "\n  reference: " << reference
                          << "\n  runs: " << fault;
        }
    }
    EXPECT_EQ(failures, 0) << wrong_runs << " lines isolated otherwise than the rule says, "
                           << wrong_order << " reordered otherwise than FriBidi";
    std::cout << tally.compared << " lines compared, " << tally.latin_only << " Latin only, "
              << tally.isolated << " with Latin runs isolated, " << tally.differ_without_isolates
              << " read otherwise by FriBidi without the isolates\n";
    return tally;
}

TEST(FriBidiReference, GeneratedLinesReorderAsTheReferenceDoes) {
    Lines lines(20240531);
    EXPECT_GT(compare_with_reference(lines, 4000).compared, 6000);
}

// Codes and sizes right after Arabic and Hebrew words, in both base directions and inside
// isolates of both directions: where the surroundings read left to right the digit-led
// ones are held, and the line still reads as FriBidi reads it with them held.
TEST(FriBidiReference, CodesAfterRightToLeftWordsReorderAsTheReferenceDoes) {
    Lines lines(20260107, true);
    const Tally tally = compare_with_reference(lines, 3000);
    EXPECT_GT(tally.compared, 5500);
    EXPECT_GT(tally.differ_without_isolates, 1000) << "the lines hold codes the rule holds";
}

}  // namespace
}  // namespace quilvane::ui::tk
