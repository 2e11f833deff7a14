// The Latin-run rule of the display layer: each run of Latin words and numbers inside
// right-to-left text is held in one left-to-right isolate, so the line shows it in the
// order it was written.
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/tk/display_text.hpp"

namespace quilvane::ui::tk {
namespace {

// What a unit is to a run. A run starts and ends on a core unit (a left-to-right letter or
// an ASCII digit, with the marks on it), takes in the joiners between, and stops at a
// stopper.
enum class Kind : std::uint8_t { Joiner, Letter, Digit, Mark, Stopper };

// Right-to-left letters, Arabic numbers and the directional controls: what a Latin run is
// read against, and what ends it.
bool right_to_left_or_control(UCharDirection d) {
    switch (d) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_ARABIC_NUMBER:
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

Kind kind_of(UChar32 c) {
    if (c < 0x80) {
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return Kind::Letter;
        if (c >= '0' && c <= '9') return Kind::Digit;
        // Tabs and line or paragraph breaks end a line's runs as they end its levels.
        if (c == '\t' || c == '\n' || c == '\r' || c == 0x0B || (c >= 0x1C && c <= 0x1F)) {
            return Kind::Stopper;
        }
        return Kind::Joiner;
    }
    // Extended Arabic-Indic digits are numbers of the Arabic text, not of a Latin run; a
    // left-to-right mark is the writer's own say on the order and is left to do its work.
    if ((c >= 0x06F0 && c <= 0x06F9) || c == 0x200E) return Kind::Stopper;
    const UCharDirection d = u_charDirection(c);
    if (d == U_LEFT_TO_RIGHT) return Kind::Letter;
    if (d == U_DIR_NON_SPACING_MARK) return Kind::Mark;
    if (d == U_BLOCK_SEPARATOR || d == U_SEGMENT_SEPARATOR || right_to_left_or_control(d)) {
        return Kind::Stopper;
    }
    return Kind::Joiner;
}

bool core(Kind k) { return k == Kind::Letter || k == Kind::Digit; }

// The direction of the first strong character outside isolates; left to right when none.
BaseDirection own_direction(const std::u16string& text) {
    const auto n = static_cast<std::int32_t>(text.size());
    int isolates = 0;
    for (std::int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U16_NEXT(text.data(), i, n, c);
        if (c >= 0x2066 && c <= 0x2068) ++isolates;
        if (c == 0x2069 && isolates > 0) --isolates;
        if (isolates > 0) continue;
        const UCharDirection d = u_charDirection(c);
        if (d == U_LEFT_TO_RIGHT) return BaseDirection::Ltr;
        if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return BaseDirection::Rtl;
    }
    return BaseDirection::Ltr;
}

// The bracket pairs the bidi algorithm finds (BD16), each unit's partner or -1. Pairs are
// looked for within each isolate, at most 63 openers deep, as the algorithm does;
// embeddings are not told apart, which only ever finds fewer pairs.
std::vector<std::int32_t> bracket_partners(const std::u16string& text) {
    std::vector<std::int32_t> partner(text.size(), -1);
    struct Open {
        std::int32_t at;  // -1 marks where an isolate began
        UChar32 closer;
    };
    std::vector<Open> open;
    std::size_t depth = 0;  // openers since the newest isolate began
    std::vector<std::size_t> depths;
    const auto canonical = [](UChar32 c) -> UChar32 {
        if (c == 0x2329) return 0x3008;
        if (c == 0x232A) return 0x3009;
        return c;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const UChar32 c = text[i];
        if (c == 0x2066 || c == 0x2067 || c == 0x2068) {
            open.push_back({-1, 0});
            depths.push_back(depth);
            depth = 0;
            continue;
        }
        if (c == 0x2069) {
            while (!open.empty() && open.back().at >= 0) open.pop_back();
            if (!open.empty()) {
                open.pop_back();
                depth = depths.back();
                depths.pop_back();
            }
            continue;
        }
        if (u_charDirection(c) != U_OTHER_NEUTRAL) continue;
        const auto type = u_getIntPropertyValue(c, UCHAR_BIDI_PAIRED_BRACKET_TYPE);
        if (type == U_BPT_OPEN) {
            if (depth == 63) continue;  // the algorithm's limit: no deeper pairs
            open.push_back({static_cast<std::int32_t>(i), canonical(u_getBidiPairedBracket(c))});
            ++depth;
        } else if (type == U_BPT_CLOSE) {
            for (std::size_t k = open.size(); k > 0 && open[k - 1].at >= 0; --k) {
                if (open[k - 1].closer != canonical(c)) continue;
                partner[static_cast<std::size_t>(open[k - 1].at)] = static_cast<std::int32_t>(i);
                partner[i] = open[k - 1].at;
                depth -= open.size() - (k - 1);
                open.resize(k - 1);
                break;
            }
        }
    }
    return partner;
}

struct Run {
    std::int32_t start, end;
};

// The nearest strong character before a unit within its own isolate, nested isolates
// skipped: a right-to-left letter, a left-to-right one, or none (the isolate's or the
// paragraph's start, or an embedding, override or PDF control, came first).
enum class Before : std::uint8_t { None, Left, Right };

// What a unit sits in: the innermost embedding, override or isolate open there.
struct Scope {
    bool embedding;      // an embedding or override: the writer's own order, left alone
    bool right_to_left;  // for an isolate, its direction (an FSI's once its text shows it)
    bool resolved;
};

// The runs of `text` that are held, in order (the paragraph reads `paragraph`, Ltr or Rtl):
// those whose surroundings read right to left, and in left-to-right surroundings those
// that start with a digit right after a right-to-left letter. A bracket whose partner lies past a
// stopper stops a run too, so an isolate never holds one end of a pair without the other; a pair
// partly in a run otherwise widens the run to hold it whole.
std::vector<Run> latin_runs(const std::u16string& text, BaseDirection paragraph) {
    const auto n = static_cast<std::int32_t>(text.size());
    std::vector<Kind> kinds(text.size(), Kind::Joiner);
    std::vector<std::int32_t> scope_of(text.size(), -1);
    std::vector<Scope> scopes;
    std::vector<std::int32_t> open;     // scopes open here, innermost last
    std::vector<std::int32_t> isolate;  // for each open scope, its nearest isolate or -1
    // The strong character last seen in the paragraph and in each isolate open, innermost
    // last: what a run starting at a unit finds searching back.
    std::vector<Before> before(text.size(), Before::None);
    std::vector<Before> strong{Before::None};
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t at = i;
        UChar32 c = 0;
        U16_NEXT(text.data(), i, n, c);
        before[static_cast<std::size_t>(at)] = strong.back();
        const bool fsi_pending = !isolate.empty() && isolate.back() >= 0 &&
                                 !scopes[static_cast<std::size_t>(isolate.back())].resolved;
        const UCharDirection d = u_charDirection(c);
        if (fsi_pending &&
            (d == U_LEFT_TO_RIGHT || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC)) {
            Scope& fsi = scopes[static_cast<std::size_t>(isolate.back())];
            fsi.right_to_left = d != U_LEFT_TO_RIGHT;
            fsi.resolved = true;
        }
        if (d == U_LEFT_TO_RIGHT) strong.back() = Before::Left;
        if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) strong.back() = Before::Right;
        if (d == U_BLOCK_SEPARATOR) strong.assign(1, Before::None);
        if ((c >= 0x202A && c <= 0x202E && c != 0x202C) || (c >= 0x2066 && c <= 0x2068)) {
            const bool embedding = c < 0x2066;
            const auto id = static_cast<std::int32_t>(scopes.size());
            scopes.push_back({embedding, c == 0x202B || c == 0x202E || c == 0x2067, c != 0x2068});
            isolate.push_back(embedding ? (isolate.empty() ? -1 : isolate.back()) : id);
            open.push_back(id);
            if (embedding) {
                strong.back() = Before::None;
            } else {
                strong.push_back(Before::None);
            }
        } else if (c == 0x202C) {
            strong.back() = Before::None;
            if (!open.empty() && scopes[static_cast<std::size_t>(open.back())].embedding) {
                open.pop_back();
                isolate.pop_back();
            }
        } else if (c == 0x2069) {
            while (!open.empty() && scopes[static_cast<std::size_t>(open.back())].embedding) {
                open.pop_back();
                isolate.pop_back();
            }
            if (!open.empty()) {
                open.pop_back();
                isolate.pop_back();
                strong.pop_back();
            }
        }
        for (std::int32_t u = at; u < i; ++u) {
            kinds[static_cast<std::size_t>(u)] = kind_of(c);
            scope_of[static_cast<std::size_t>(u)] = open.empty() ? -1 : open.back();
        }
    }
    // Whether a run starting at `u` (on a letter or digit) is held. An FSI without a strong
    // character of its own reads left to right. In left-to-right surroundings a run that
    // starts with a letter keeps the algorithm's reading; one that starts with a digit after
    // a right-to-left letter would be split by it (its digits taken to the Arabic side).
    const auto held = [&](std::int32_t u) {
        const std::int32_t id = scope_of[static_cast<std::size_t>(u)];
        bool right_to_left = paragraph == BaseDirection::Rtl;
        if (id >= 0) {
            const Scope& scope = scopes[static_cast<std::size_t>(id)];
            if (scope.embedding) return false;
            right_to_left = scope.resolved && scope.right_to_left;
        }
        return right_to_left || (kinds[static_cast<std::size_t>(u)] == Kind::Digit &&
                                 before[static_cast<std::size_t>(u)] == Before::Right);
    };
    std::vector<std::int32_t> partner = bracket_partners(text);
    std::vector<std::int32_t> stoppers_before(text.size() + 1, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        stoppers_before[i + 1] = stoppers_before[i] + (kinds[i] == Kind::Stopper ? 1 : 0);
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::int32_t p = partner[i];
        if (p <= static_cast<std::int32_t>(i)) continue;  // each pair once, from its opener
        const auto hi = static_cast<std::size_t>(p);
        if (stoppers_before[hi] != stoppers_before[i + 1]) {
            kinds[i] = kinds[hi] = Kind::Stopper;
            partner[i] = partner[hi] = -1;
        }
    }
    std::vector<Run> runs;
    for (std::int32_t a = 0; a < n;) {
        std::int32_t b = a;
        while (b < n && kinds[static_cast<std::size_t>(b)] != Kind::Stopper) ++b;
        std::int32_t s = a;
        while (s < b && !core(kinds[static_cast<std::size_t>(s)])) ++s;
        std::int32_t e = b;
        while (e > s && !core(kinds[static_cast<std::size_t>(e - 1)])) --e;
        bool letter = false;
        for (std::int32_t u = s; u < e && !letter; ++u) {
            letter = kinds[static_cast<std::size_t>(u)] == Kind::Letter;
        }
        if (letter && held(s)) {
            while (e < b && kinds[static_cast<std::size_t>(e)] == Kind::Mark) ++e;
            // Widen over the pairs it holds one end of; each unit is looked at once.
            std::int32_t lo = s, hi = s;
            const auto take = [&](std::int32_t u) {
                const std::int32_t p = partner[static_cast<std::size_t>(u)];
                if (p >= 0 && p < s) s = p;
                if (p >= e) e = p + 1;
            };
            while (hi < e || lo > s) {
                if (hi < e) {
                    take(hi++);
                } else {
                    take(--lo);
                }
            }
            runs.push_back({s, e});
        }
        a = b + 1;
    }
    return runs;
}

}  // namespace

// A Latin phrase, code or number inside Arabic keeps the order it was written in: by the
// bidi rules alone a digit-led code after an Arabic word splits ("4-5Y" shows "5Y-4") and
// the numbers of a phrase take the Arabic side ("... 256GB" read first). Held whole in
// one isolate, the run reads left to right and leaves the line around it as it was. In a
// left-to-right line the same code after an Arabic word splits too (its digits become
// Arabic numbers, or take a Hebrew word's level), so it is held there as well. A number
// alone is the Arabic text's own ("5-7 أيام") and is left to the bidi rules.
bool isolate_latin_codes(const std::u16string& text, std::u16string& out,
                         std::vector<std::int32_t>* map, BaseDirection paragraph) {
    const auto n = static_cast<std::int32_t>(text.size());
    if (paragraph == BaseDirection::Auto) paragraph = own_direction(text);
    const bool rtl = paragraph == BaseDirection::Rtl;
    // What could be held: in a right-to-left paragraph a letter with anything to read it
    // against; in a left-to-right one a letter inside an isolate that may read right to
    // left, or a letter and a digit after a right-to-left letter.
    bool letter = false, digit = false, rtl_letter = false, rtl_isolate = false, against = false;
    const auto enough = [&] {
        return letter && (rtl ? against : rtl_isolate || (digit && rtl_letter));
    };
    for (std::int32_t i = 0; i < n && !enough();) {
        UChar32 c = 0;
        U16_NEXT(text.data(), i, n, c);
        if (c < 0x80) {
            letter = letter || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
            digit = digit || (c >= '0' && c <= '9');
            continue;
        }
        const UCharDirection d = u_charDirection(c);
        letter = letter || kind_of(c) == Kind::Letter;
        rtl_letter = rtl_letter || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
        rtl_isolate = rtl_isolate || c == 0x2067 || c == 0x2068;
        against = against || right_to_left_or_control(d);
    }
    // Most text is Latin alone or has no Latin letter: no copy, no map.
    if (!enough()) return false;
    const std::vector<Run> runs = latin_runs(text, paragraph);
    if (runs.empty()) return false;
    out.clear();
    out.reserve(text.size() + 2 * runs.size());
    if (map) map->assign(text.size() + 1, 0);
    const auto piece = [&](std::int32_t from, std::int32_t to) {
        for (std::int32_t u = from; map && u < to; ++u) {
            (*map)[static_cast<std::size_t>(u)] =
                static_cast<std::int32_t>(out.size()) + (u - from);
        }
        out.append(text, static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    };
    std::int32_t done = 0;
    for (const Run& run : runs) {
        piece(done, run.start);
        out.push_back(u'\u2066');
        piece(run.start, run.end);
        out.push_back(u'\u2069');
        done = run.end;
    }
    piece(done, n);
    if (map) map->back() = static_cast<std::int32_t>(out.size());
    return true;
}

}  // namespace quilvane::ui::tk
