// The layout's building blocks (declared in text_layout_parts.hpp).
#include "app/ui/components/text_layout_parts.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "app/ui/tk/arabic_shaping.hpp"
#include "app/ui/tk/display_text.hpp"

namespace quilvane::ui::components::layout_parts {
namespace {

// These deleters let a unique_ptr hand ICU objects back through the library's own close calls.
struct BreakCloser {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};
struct BidiCloser {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};

// Opening an ICU iterator loads its rules; one of each kind serves every layout.
UBreakIterator* iterator(UBreakIteratorType type) {
    // An iterator carries its text and position, so each thread has its own pair, and a user must
    // set its text before reading from it.
    thread_local std::unique_ptr<UBreakIterator, BreakCloser> chars, lines;
    // Whatever is not the character type shares the second slot, so line breaks are the only other
    // type that may be asked for.
    auto& slot = type == UBRK_CHARACTER ? chars : lines;
    if (!slot) {
        UErrorCode err = U_ZERO_ERROR;
        slot.reset(ubrk_open(type, "", nullptr, 0, &err));
        // After a failure the slot stays empty: this call returns null, which `boundaries` copes
        // with, and the next call tries to open it again.
        if (U_FAILURE(err)) slot.reset();
    }
    return slot.get();
}

bool is_explicit_direction(char32_t c) {
    // Embeddings, overrides, isolates and the marks that close them. The left-to-right and
    // right-to-left marks are absent because they have a strong direction, which `is_strong`
    // reports.
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A letter or digit that no grapheme, line-break or joining rule ties to a blank beside it.
bool plain(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    const auto lb = u_getIntPropertyValue(u, UCHAR_LINE_BREAK);
    return (lb == U_LB_ALPHABETIC || lb == U_LB_NUMERIC) &&
           u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER &&
           !u_hasBinaryProperty(u, UCHAR_EXTENDED_PICTOGRAPHIC);
}

bool joins_through(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE) == U_JT_TRANSPARENT;
}

// Letters a shaped form depends on, each way: its neighbour, and for a lam-alef the
// letter beyond it.
constexpr int kShapingReach = 3;

}  // namespace

// Without `starts` units and code points coincide. Otherwise the last start not beyond `u` is
// taken, so the second half of a pair belongs to its character: for starts 0, 1, 3, 4, unit 2
// gives point 1 and unit 3 gives point 2.
std::size_t Utf16::point(std::int32_t u) const {
    if (starts.empty()) return static_cast<std::size_t>(u);
    const auto it = std::upper_bound(starts.begin(), starts.end(), static_cast<std::uint32_t>(u));
    return static_cast<std::size_t>(it - starts.begin()) - 1;
}

Utf16 to_utf16(std::u32string_view text) {
    Utf16 out;
    out.points = text.size();
    std::size_t units = text.size();
    // Characters beyond the 16-bit range take two units, so the exact size is known before
    // anything is written.
    for (char32_t c : text) units += c >= 0x10000 && c <= 0x10FFFF ? 1 : 0;
    out.units.resize(units);
    // The index is built only when some character needs two units. Its extra last entry holds the
    // total number of units, so the end of the text converts like any other offset.
    if (units != text.size()) out.starts.resize(text.size() + 1);
    std::size_t u = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!out.starts.empty()) out.starts[i] = static_cast<std::uint32_t>(u);
        const char32_t c = text[i];
        if (c >= 0x10000 && c <= 0x10FFFF) {
            out.units[u++] = static_cast<char16_t>(U16_LEAD(c));
            out.units[u++] = static_cast<char16_t>(U16_TRAIL(c));
        } else {
            // A value beyond Unicode's range becomes one replacement character; it stays one unit,
            // in step with the count above.
            out.units[u++] = c > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(c);
        }
    }
    if (!out.starts.empty()) out.starts[text.size()] = static_cast<std::uint32_t>(u);
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    char buf[4];
    std::int32_t n = 0;
    UBool error = false;
    // A value that has no UTF-8 form, such as a lone surrogate, sets `error` and adds nothing to
    // the string.
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(buf, static_cast<std::size_t>(n));
}

std::vector<std::size_t> boundaries(const Utf16& utf16, UBreakIteratorType type) {
    return boundaries(utf16, type, 0, utf16.points);
}

// Boundaries of [from, to) as code points into `utf16`, both ends included. The iterator sees
// nothing outside the range, so both ends should be true boundaries already: a grapheme reaching
// over one would be cut there.
std::vector<std::size_t> boundaries(const Utf16& utf16, UBreakIteratorType type, std::size_t from,
                                    std::size_t to) {
    std::vector<std::size_t> out{from};
    UBreakIterator* it = iterator(type);
    UErrorCode err = U_ZERO_ERROR;
    const std::int32_t first = utf16.at(from), length = utf16.at(to) - first;
    if (it != nullptr && length > 0) ubrk_setText(it, utf16.units.data() + first, length, &err);
    if (it == nullptr || length <= 0 || U_FAILURE(err)) {
        // Without a usable iterator each code point counts as a boundary, so the layout still gets
        // its ranges. For an empty range the loop adds nothing and only `from` is returned.
        for (std::size_t i = from + 1; i <= to; ++i) out.push_back(i);
        return out;
    }
    // Starts after 0 because `from` is already in the list. Results count from `first`, which is
    // added before they are turned back into code points.
    for (std::int32_t b = ubrk_following(it, 0); b != UBRK_DONE; b = ubrk_next(it)) {
        out.push_back(utf16.point(first + b));
    }
    if (out.back() != to) out.push_back(to);
    return out;
}

bool is_word_char(char32_t c) {
    return u_isalnum(static_cast<UChar32>(c)) ||
           (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0 || c == U'_';
}

bool is_blank(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool holds_arabic(std::u32string_view text) {
    // Only this block counts as Arabic. `content_of` tests the same range, and the two have to
    // change together, or a line's flag would disagree with this answer.
    return std::any_of(text.begin(), text.end(),
                       [](char32_t c) { return c >= 0x0600 && c <= 0x06FF; });
}

bool is_bracket(char32_t c) {
    if (c < 0x80) return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}';
    // The first paired bracket beyond ASCII is U+0F3A, so the characters below it skip the
    // property lookup.
    return c >= 0x0F3A && u_getIntPropertyValue(static_cast<UChar32>(c),
                                                UCHAR_BIDI_PAIRED_BRACKET_TYPE) != U_BPT_NONE;
}

bool is_strong(char32_t c) {
    const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
    return d == U_LEFT_TO_RIGHT || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

bool quiet_edge(std::u32string_view text, std::size_t at) {
    // True only right after a space with a plain character on either side: in "ab cd" offset 3
    // qualifies and offset 2 does not. The end of the text never does.
    return at >= 2 && at < text.size() && text[at - 1] == U' ' && plain(text[at - 2]) &&
           plain(text[at]);
}

std::size_t shaping_context_start(std::u32string_view text, std::size_t lo, std::size_t from) {
    // Marks that joining passes through are taken along without being counted. With from = 10, a
    // mark at 9 and letters at 8, 7 and 6, the context starts at 6; `lo` limits it.
    for (int seen = 0; from > lo && seen < kShapingReach;) {
        if (!joins_through(text[--from])) ++seen;
    }
    return from;
}

std::size_t shaping_context_end(std::u32string_view text, std::size_t hi, std::size_t to) {
    // The mirror of the search above, with an exclusive result: from 20, with a letter, a mark and
    // two more letters, the context ends at 24.
    for (int seen = 0; to < hi && seen < kShapingReach; ++to) {
        if (!joins_through(text[to])) ++seen;
    }
    return to;
}

LineContent content_of(std::u32string_view text) {
    LineContent out;
    for (char32_t c : text) {
        out.arabic = out.arabic || (c >= 0x0600 && c <= 0x06FF);
        out.far_bidi = out.far_bidi || is_bracket(c) || is_explicit_direction(c);
    }
    return out;
}

// Shapes Arabic in logical order keeping one unit per input unit, so offsets survive: a
// lam-alef ligature takes the lam's slot and the alef's is hidden. Harakat stay combining
// marks on their letters.
// `arabic`: whether the whole paragraph holds Arabic, so a stretch of it is shaped as the
// paragraph is.
std::u16string shape(const Utf16& utf16, bool arabic, std::vector<bool>& hidden) {
    // Sized even when nothing is shaped, since `shown_form` looks up each unit in it.
    hidden.assign(utf16.units.size(), false);
    if (!arabic) return utf16.units;
    std::u16string shaped(utf16.units);
    tk::shape_arabic(shaped, hidden);
    return shaped;
}

std::string shown_form(const std::u16string& shaped, const std::vector<bool>& hidden,
                       std::int32_t from, std::int32_t to) {
    std::string out;
    for (std::int32_t u = from; u < to;) {
        UChar32 c = 0;
        // The macro moves `u` past the whole character, so its first unit is remembered for the
        // lookup in `hidden`.
        const std::int32_t at = u;
        U16_NEXT(shaped.data(), u, to, c);
        if (hidden[static_cast<std::size_t>(at)]) continue;
        // The tab has to turn into a space before the next test, which would drop it as a control
        // character. A grapheme whose characters are all dropped or hidden gives an empty string.
        if (c == '\t') c = ' ';
        if (u_charType(c) == U_FORMAT_CHAR || u_charType(c) == U_CONTROL_CHAR) continue;
        append_utf8(out, static_cast<char32_t>(c));
    }
    return out;
}

int Widths::of(const std::string& shown, const MeasureFunction& measure) {
    return shown.empty() ? 0 : measure(shown);
}

// Widths of single units come from a table filled as they are met, where -1 means not measured
// yet. The unit must not be half of a surrogate pair, which has no string of its own to measure.
int Widths::of_unit(char16_t unit, const MeasureFunction& measure) {
    if (units_.empty()) units_.assign(0x10000, -1);
    int& w = units_[unit];
    if (w < 0) {
        std::string s;
        append_utf8(s, unit);
        w = measure(s);
    }
    return w;
}

Stretch Painter::analyse(std::size_t from, const Utf16& utf16, bool arabic, bool breaks) const {
    Stretch out;
    std::vector<bool> hidden;
    // A masked text is not shaped at all: `hidden` stays empty and must not be read, and each
    // grapheme gets the mask's width.
    const std::u16string shaped = mask.empty() ? shape(utf16, arabic, hidden) : u"";
    const auto cuts = boundaries(utf16, UBRK_CHARACTER);
    out.spans.reserve(cuts.size());
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        Span c{from + cuts[i], from + cuts[i + 1], mask_width};
        if (mask.empty()) {
            const std::int32_t a = utf16.at(cuts[i]), b = utf16.at(cuts[i + 1]);
            const char16_t u = shaped[static_cast<std::size_t>(a)];
            // Most graphemes are one character that shows as itself shaped.
            if (b == a + 1 && !hidden[static_cast<std::size_t>(a)] && u != u'\t' &&
                !U16_IS_SURROGATE(u) && u_charType(u) != U_FORMAT_CHAR &&
                u_charType(u) != U_CONTROL_CHAR) {
                // The shortcut builds no string once the unit's width is known. Its conditions
                // leave out just what `shown_form` alters, so both branches measure the same text;
                // a new rule there needs its counterpart here.
                c.width = widths.of_unit(u, measure);
            } else {
                c.width = widths.of(shown_form(shaped, hidden, a, b), measure);
            }
        }
        out.spans.push_back(c);
    }
    // An empty `breaks` tells `break_lines` to keep everything on one line, which is what happens
    // without wrapping or without a box width.
    if (breaks && options.wrap && options.box_width > 0 && !out.spans.empty()) {
        out.breaks = boundaries(utf16, UBRK_LINE);
        for (auto& b : out.breaks) b += from;
    }
    return out;
}

// Shapes all of `utf16` but returns only the graphemes in [keep_from, keep_to), with their shown
// forms. These offsets count within `utf16`; `from` is added to the spans alone.
Stretch Painter::analyse_shown(std::size_t from, const Utf16& utf16, bool arabic,
                               std::size_t keep_from, std::size_t keep_to) const {
    Stretch out;
    std::vector<bool> hidden;
    const std::u16string shaped = mask.empty() ? shape(utf16, arabic, hidden) : u"";
    const auto cuts = boundaries(utf16, UBRK_CHARACTER, keep_from, keep_to);
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        Span c{from + cuts[i], from + cuts[i + 1], mask_width};
        if (mask.empty()) {
            out.shown.push_back(
                shown_form(shaped, hidden, utf16.at(cuts[i]), utf16.at(cuts[i + 1])));
            c.width = widths.of(out.shown.back(), measure);
        } else {
            out.shown.push_back(mask);
        }
        out.spans.push_back(c);
    }
    return out;
}

// The ranges are cluster indices, not text offsets, while the spans and breaks of `s` must be
// offsets into `text`. `stop` is asked with the first cluster of a new line, but not at cuts
// inside a long word.
std::vector<std::pair<std::size_t, std::size_t>> Painter::break_lines(
    std::u32string_view text, const Stretch& s, const std::function<bool(std::size_t)>& stop,
    bool& stopped) const {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    stopped = false;
    const auto& clusters = s.spans;
    if (s.breaks.empty()) {
        ranges.emplace_back(0, clusters.size());
        return ranges;
    }
    const auto& opportunities = s.breaks;
    std::size_t ci = 0, line_first = 0;
    int line_width = 0;
    for (std::size_t k = 0; k + 1 < opportunities.size(); ++k) {
        const std::size_t seg_end_cp = opportunities[k + 1];
        std::size_t seg_first = ci;
        int seg_width = 0, seg_visible = 0;
        while (ci < clusters.size() && clusters[ci].start < seg_end_cp) {
            seg_width += clusters[ci].width;
            // Blanks at a segment's end do not count towards the fit. In a box of 100, a line at
            // 60 still takes a word of 38 with a blank of 5, since 98 fits, and then stands at
            // 103.
            if (!is_blank(text[clusters[ci].start])) seg_visible = seg_width;
            ++ci;
        }
        // A segment that opens a line is accepted whatever its width; otherwise the retry below
        // would repeat forever.
        if (line_width + seg_visible <= options.box_width || seg_first == line_first) {
            if (seg_first == line_first && seg_visible > options.box_width) {
                // A word longer than the line: cut it between graphemes.
                int w = 0;
                for (std::size_t j = seg_first; j < ci; ++j) {
                    // `w > 0` leaves at least one grapheme on a line even if it is wider than the
                    // box. Seven graphemes of 30 in a box of 100 split into 3, 3 and 1, and the
                    // next word may follow on the last line at width 30.
                    if (w > 0 && w + clusters[j].width > options.box_width) {
                        ranges.emplace_back(line_first, j);
                        line_first = j;
                        w = 0;
                    }
                    w += clusters[j].width;
                }
                line_width = w;
            } else {
                line_width += seg_width;
            }
            continue;
        }
        ranges.emplace_back(line_first, seg_first);
        if (stop && stop(seg_first)) {
            // What starts at `seg_first` is in no range then; the caller has to supply the lines
            // from there on.
            stopped = true;
            return ranges;
        }
        line_first = seg_first;
        line_width = 0;
        ci = seg_first;
        // `k` is at least 1 here: the first segment opens the first line and so never reaches this
        // point.
        --k;  // lay the same segment out again on the new line
    }
    ranges.emplace_back(line_first, clusters.size());
    return ranges;
}

ParagraphBidi::ParagraphBidi(Utf16 utf16, std::size_t start, UBiDiLevel level, bool masked)
    : utf16_(std::move(utf16)), start_(start), level_(level) {
    if (masked) return;
    para_ = ubidi_open();
    UErrorCode err = U_ZERO_ERROR;
    if (para_ == nullptr) return;
    // Resolved on the text as the display shows it: a Latin code inside Arabic reads whole
    // in the editor as in a label. The isolates added are not the editor's units.
    const std::u16string& resolved =
        tk::isolate_latin_codes_apart(utf16_.units, isolated_, &map_) ? isolated_ : utf16_.units;
    // ICU keeps a pointer to this text rather than a copy, so `utf16_` and `isolated_` must stay
    // unchanged for as long as `para_` is used.
    ubidi_setPara(para_, resolved.data(), static_cast<std::int32_t>(resolved.size()), level_,
                  nullptr, &err);
    // Purely left-to-right text, or a failed resolution, needs no lookup by unit: the base level
    // then serves for everything.
    mixed_ = U_SUCCESS(err) && ubidi_getDirection(para_) != UBIDI_LTR;
}

ParagraphBidi::~ParagraphBidi() {
    if (para_ != nullptr) ubidi_close(para_);
}

std::vector<UBiDiLevel> ParagraphBidi::unit_levels(std::size_t from, std::size_t to) const {
    const std::int32_t a = utf16_.at(from - start_), b = utf16_.at(to - start_);
    // Prefilled with the base level, which is thus the answer for each early return below.
    std::vector<UBiDiLevel> out(static_cast<std::size_t>(b - a), level_);
    if (!mixed_ || a == b) return out;
    thread_local std::unique_ptr<UBiDi, BidiCloser> l(ubidi_open());
    UErrorCode err = U_ZERO_ERROR;
    if (!l) return out;
    const auto mapped = [this](std::int32_t u) {
        return map_.empty() ? u : map_[static_cast<std::size_t>(u)];
    };
    const std::int32_t from_unit = mapped(a);
    // Taking the range as a line applies the end-of-line rule to it: blanks at its end go to the
    // paragraph's level. The map is also read at `b`, so it needs an entry for the end of the
    // text.
    ubidi_setLine(para_, from_unit, mapped(b), l.get(), &err);
    const UBiDiLevel* lv = U_SUCCESS(err) ? ubidi_getLevels(l.get(), &err) : nullptr;
    if (lv == nullptr || U_FAILURE(err)) return out;
    for (std::int32_t u = a; u < b; ++u)
        out[static_cast<std::size_t>(u - a)] = lv[mapped(u) - from_unit];
    return out;
}

void ParagraphBidi::levels(std::size_t from, std::size_t to, std::vector<Cluster>& clusters) const {
    if (!mixed_) {
        for (Cluster& c : clusters) c.level = level_;
        return;
    }
    // A cluster takes the level of its first unit, so marks follow their base. Each cluster must
    // start within [from, to), since the levels are indexed from `from`.
    const auto lv = unit_levels(from, to);
    const std::int32_t a = utf16_.at(from - start_);
    for (Cluster& c : clusters) {
        c.level = lv[static_cast<std::size_t>(utf16_.at(c.start - start_) - a)];
    }
}

}  // namespace quilvane::ui::components::layout_parts
