#include "app/ui/components/text_layout.hpp"

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "app/ui/tk/arabic_shaping.hpp"

namespace quilvane::ui::components {
namespace {

// UTF-16 form of a code-point range with the index of each code point in it.
struct Utf16 {
    std::u16string units;
    std::vector<std::int32_t> at;    // code point i starts at unit at[i]; at[n] = size
    std::vector<std::size_t> point;  // unit u belongs to code point point[u]; point[size] = n
};

Utf16 to_utf16(std::u32string_view text) {
    Utf16 out;
    std::size_t units = text.size();
    for (char32_t c : text) units += c >= 0x10000 && c <= 0x10FFFF ? 1 : 0;
    out.units.resize(units);
    out.at.resize(text.size() + 1);
    out.point.resize(units + 1);
    std::size_t u = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.at[i] = static_cast<std::int32_t>(u);
        const char32_t c = text[i];
        if (c >= 0x10000 && c <= 0x10FFFF) {
            out.units[u] = static_cast<char16_t>(U16_LEAD(c));
            out.units[u + 1] = static_cast<char16_t>(U16_TRAIL(c));
            out.point[u++] = i;
            out.point[u++] = i;
        } else {
            out.units[u] = c > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(c);
            out.point[u++] = i;
        }
    }
    out.at[text.size()] = static_cast<std::int32_t>(u);
    out.point[u] = text.size();
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    char buf[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(buf, static_cast<std::size_t>(n));
}

struct BreakCloser {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};
struct BidiCloser {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};

// Opening an ICU iterator loads its rules; one of each kind serves every layout.
UBreakIterator* iterator(UBreakIteratorType type) {
    thread_local std::unique_ptr<UBreakIterator, BreakCloser> chars, lines;
    auto& slot = type == UBRK_CHARACTER ? chars : lines;
    if (!slot) {
        UErrorCode err = U_ZERO_ERROR;
        slot.reset(ubrk_open(type, "", nullptr, 0, &err));
        if (U_FAILURE(err)) slot.reset();
    }
    return slot.get();
}

// Boundaries as code-point offsets within `utf16`, both ends included.
std::vector<std::size_t> boundaries(const Utf16& utf16, UBreakIteratorType type) {
    std::vector<std::size_t> out{0};
    UBreakIterator* it = iterator(type);
    UErrorCode err = U_ZERO_ERROR;
    const std::size_t n = utf16.at.size() - 1;
    if (it != nullptr && !utf16.units.empty()) {
        ubrk_setText(it, utf16.units.data(), static_cast<std::int32_t>(utf16.units.size()), &err);
    }
    if (it == nullptr || utf16.units.empty() || U_FAILURE(err)) {
        for (std::size_t i = 1; i <= n; ++i) out.push_back(i);
        return out;
    }
    for (std::int32_t b = ubrk_following(it, 0); b != UBRK_DONE; b = ubrk_next(it)) {
        out.push_back(utf16.point[static_cast<std::size_t>(b)]);
    }
    if (out.back() != n) out.push_back(n);
    return out;
}

bool is_word_char(char32_t c) {
    return u_isalnum(static_cast<UChar32>(c)) ||
           (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0 || c == U'_';
}

bool is_blank(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Shapes Arabic in logical order keeping one unit per input unit, so offsets survive: a
// lam-alef ligature takes the lam's slot and the alef's is hidden. Harakat stay combining
// marks on their letters.
// `arabic`: whether the whole paragraph holds Arabic, so a stretch of it is shaped as the
// paragraph is.
std::u16string shape(const Utf16& utf16, bool arabic, std::vector<bool>& hidden) {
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
        const std::int32_t at = u;
        U16_NEXT(shaped.data(), u, to, c);
        if (hidden[static_cast<std::size_t>(at)]) continue;
        if (c == '\t') c = ' ';
        if (u_charType(c) == U_FORMAT_CHAR || u_charType(c) == U_CONTROL_CHAR) continue;
        append_utf8(out, static_cast<char32_t>(c));
    }
    return out;
}

}  // namespace

std::u32string to_code_points(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto n = static_cast<std::int32_t>(utf8.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(s, i, n, c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

std::vector<std::size_t> grapheme_boundaries(std::u32string_view text) {
    return boundaries(to_utf16(text), UBRK_CHARACTER);
}

std::size_t previous_grapheme(std::u32string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    if (offset == 0) return 0;
    // Clusters are short: look back a bounded window instead of the whole text.
    const std::size_t from = offset > 32 ? offset - 32 : 0;
    const auto b = grapheme_boundaries(text.substr(from, offset - from));
    return from + b[b.size() - 2];
}

std::size_t next_grapheme(std::u32string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    if (offset == text.size()) return offset;
    const std::size_t length = std::min<std::size_t>(32, text.size() - offset);
    const auto b = grapheme_boundaries(text.substr(offset, length));
    return offset + b[1];
}

std::pair<std::size_t, std::size_t> word_at(std::u32string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    if (offset == text.size() || !is_word_char(text[offset])) {
        if (offset > 0 && is_word_char(text[offset - 1])) {
            --offset;
        } else {
            return {offset, next_grapheme(text, offset)};
        }
    }
    std::size_t start = offset, end = offset;
    while (start > 0 && is_word_char(text[start - 1])) --start;
    while (end < text.size() && is_word_char(text[end])) ++end;
    return {start, end};
}

// ---- TextBuffer ----

TextLayout::TextLayout(std::u32string_view text, const LayoutOptions& options,
                       const MeasureFunction& measure)
    : options_(options) {
    if (!options.mask.empty()) {
        const auto m = to_code_points(options.mask);
        mask_ = to_utf8(std::u32string_view(m).substr(0, 1));
        mask_width_ = measure(mask_);
    }
    lay_out(text, 0, text.size(), measure, lines_);
}

namespace {

bool holds_arabic(std::u32string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char32_t c) { return c >= 0x0600 && c <= 0x06FF; });
}

bool is_bracket(char32_t c) {
    if (c < 0x80) return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}';
    return c >= 0x0F3A && u_getIntPropertyValue(static_cast<UChar32>(c),
                                                UCHAR_BIDI_PAIRED_BRACKET_TYPE) != U_BPT_NONE;
}

bool is_explicit_direction(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_strong(char32_t c) {
    const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
    return d == U_LEFT_TO_RIGHT || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

// A letter or digit that no grapheme, line-break or joining rule ties to a blank beside it.
bool plain(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    const auto lb = u_getIntPropertyValue(u, UCHAR_LINE_BREAK);
    return (lb == U_LB_ALPHABETIC || lb == U_LB_NUMERIC) &&
           u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER &&
           !u_hasBinaryProperty(u, UCHAR_EXTENDED_PICTOGRAPHIC);
}

// Whether `at` follows a blank that stands between two plain characters. Shaping,
// graphemes and line breaks reach across no such blank: each side lays out alike alone
// or within its paragraph, and a line may start at `at` whatever came before.
bool quiet_edge(std::u32string_view text, std::size_t at) {
    return at >= 2 && at < text.size() && text[at - 1] == U' ' && plain(text[at - 2]) &&
           plain(text[at]);
}

struct LineContent {
    bool arabic = false;    // a letter of the Arabic block
    bool far_bidi = false;  // a bracket or an explicit direction mark
};

LineContent content_of(std::u32string_view text) {
    LineContent out;
    for (char32_t c : text) {
        out.arabic = out.arabic || (c >= 0x0600 && c <= 0x06FF);
        out.far_bidi = out.far_bidi || is_bracket(c) || is_explicit_direction(c);
    }
    return out;
}

// The graphemes of a stretch of a paragraph with their logical shown forms and widths, and
// its line-break opportunities (when lines wrap), all as offsets into the whole text.
struct Stretch {
    std::vector<Cluster> clusters;
    std::vector<std::size_t> breaks;
};

struct Painter {
    const LayoutOptions& options;
    const std::string& mask;
    int mask_width;
    const MeasureFunction& measure;

    Stretch analyse(std::size_t from, const Utf16& utf16, bool arabic) const {
        Stretch out;
        std::vector<bool> hidden;
        const std::u16string shaped = mask.empty() ? shape(utf16, arabic, hidden) : u"";
        const auto cuts = boundaries(utf16, UBRK_CHARACTER);
        out.clusters.reserve(cuts.size());
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            Cluster c;
            c.start = from + cuts[i];
            c.end = from + cuts[i + 1];
            if (!mask.empty()) {
                c.shown = mask;
                c.width = mask_width;
            } else {
                c.shown = shown_form(shaped, hidden, utf16.at[cuts[i]], utf16.at[cuts[i + 1]]);
                c.width = c.shown.empty() ? 0 : measure(c.shown);
            }
            out.clusters.push_back(std::move(c));
        }
        if (options.wrap && options.box_width > 0 && !out.clusters.empty()) {
            out.breaks = boundaries(utf16, UBRK_LINE);
            for (auto& b : out.breaks) b += from;
        }
        return out;
    }

    // Lines as cluster index ranges, filled greedily from a line start. `stop` is asked at
    // each line that starts at a break opportunity; when it says so, the lines end there.
    std::vector<std::pair<std::size_t, std::size_t>> break_lines(
        std::u32string_view text, const Stretch& s, const std::function<bool(std::size_t)>& stop,
        bool& stopped) const {
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        stopped = false;
        const auto& clusters = s.clusters;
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
                if (!is_blank(text[clusters[ci].start])) seg_visible = seg_width;
                ++ci;
            }
            if (line_width + seg_visible <= options.box_width || seg_first == line_first) {
                if (seg_first == line_first && seg_visible > options.box_width) {
                    // A word longer than the line: cut it between graphemes.
                    int w = 0;
                    for (std::size_t j = seg_first; j < ci; ++j) {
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
                stopped = true;
                return ranges;
            }
            line_first = seg_first;
            line_width = 0;
            ci = seg_first;
            --k;  // lay the same segment out again on the new line
        }
        ranges.emplace_back(line_first, clusters.size());
        return ranges;
    }
};

// The bidi resolution of one whole paragraph; each line takes its levels from it.
struct ParagraphBidi {
    ParagraphBidi(const Utf16& u, std::size_t start, UBiDiLevel level, bool masked)
        : utf16(u), para_start(start), para_level(level) {
        thread_local std::unique_ptr<UBiDi, BidiCloser> p(ubidi_open()), l(ubidi_open());
        para = p.get();
        line = l.get();
        UErrorCode err = U_ZERO_ERROR;
        ok = !masked && para && line &&
             (ubidi_setPara(para, utf16.units.data(), static_cast<std::int32_t>(utf16.units.size()),
                            para_level, nullptr, &err),
              U_SUCCESS(err));
        mixed = ok && ubidi_getDirection(para) != UBIDI_LTR;
    }
    // The levels of the line's clusters.
    std::vector<UBiDiLevel> levels(const LayoutLine& l) const {
        const std::size_t n = l.clusters.size();
        std::vector<UBiDiLevel> out(n, para_level);
        if (!mixed || n == 0) return out;
        UErrorCode err = U_ZERO_ERROR;
        const std::int32_t from = utf16.at[l.start - para_start];
        const std::int32_t to = utf16.at[l.end - para_start];
        ubidi_setLine(para, from, to, line, &err);
        const UBiDiLevel* lv = U_SUCCESS(err) ? ubidi_getLevels(line, &err) : nullptr;
        if (lv != nullptr && U_SUCCESS(err)) {
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = lv[utf16.at[l.clusters[i].start - para_start] - from];
            }
        }
        return out;
    }
    const Utf16& utf16;
    std::size_t para_start;
    UBiDiLevel para_level;
    UBiDi* para = nullptr;
    UBiDi* line = nullptr;
    bool ok = false, mixed = false;
};

// Gives a line whose clusters hold their logical shown forms its levels, visual order,
// places and runs.
void finish_line(LayoutLine& line, std::u32string_view text, const LayoutOptions& options,
                 bool masked, const std::vector<UBiDiLevel>& levels) {
    const std::size_t n = line.clusters.size();
    line.width = 0;
    line.runs.clear();
    line.visual.resize(n);
    if (n > 0) {
        ubidi_reorderVisual(levels.data(), static_cast<std::int32_t>(n), line.visual.data());
    }
    for (std::size_t i = 0; i < n; ++i) {
        Cluster& c = line.clusters[i];
        c.level = levels[i];
        line.width += c.width;
        if ((c.level & 1) != 0 && !masked) {
            const UChar32 m = u_charMirror(static_cast<UChar32>(text[c.start]));
            if (c.end - c.start == 1 && m != static_cast<UChar32>(text[c.start])) {
                c.shown.clear();
                append_utf8(c.shown, static_cast<char32_t>(m));
            } else if (c.end - c.start > 1) {
                // Drawn left to right, a right-to-left cluster puts its marks
                // before the base, as the display layer's reordering does: the
                // font hangs them over the glyph that follows.
                auto points = to_code_points(c.shown);
                std::reverse(points.begin(), points.end());
                c.shown = to_utf8(points);
            }
        }
    }
    int x = 0;
    if (options.justify == "right") x = options.box_width - line.width;
    if (options.justify == "center") x = (options.box_width - line.width) / 2;
    for (std::size_t v = 0; v < n; ++v) {
        Cluster& c = line.clusters[static_cast<std::size_t>(line.visual[v])];
        c.x = x;
        x += c.width;
        if (v == 0 || (c.level & 1) !=
                          (line.clusters[static_cast<std::size_t>(line.visual[v - 1])].level & 1)) {
            line.runs.push_back(VisualRun{c.x, 0, {}});
        }
        line.runs.back().width += c.width;
        line.runs.back().shown += c.shown;
    }
}

// Undoes what finish_line did to the shown forms of a right-to-left cluster.
void unfinish_cluster(Cluster& c, std::u32string_view text, bool masked) {
    if ((c.level & 1) == 0 || masked) return;
    const auto ch = static_cast<UChar32>(text[c.start]);
    if (c.end - c.start == 1 && u_charMirror(ch) != ch) {
        c.shown.clear();
        append_utf8(c.shown, text[c.start]);
    } else if (c.end - c.start > 1) {
        auto points = to_code_points(c.shown);
        std::reverse(points.begin(), points.end());
        c.shown = to_utf8(points);
    }
}

// Makes the lines of `ranges` out of the stretch's clusters.
void make_lines(std::u32string_view text, const LayoutOptions& options, bool masked, Stretch& s,
                const std::vector<std::pair<std::size_t, std::size_t>>& ranges,
                std::size_t para_end, bool ends_paragraph, const ParagraphBidi& bidi,
                std::vector<LayoutLine>& out) {
    auto& clusters = s.clusters;
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        LayoutLine line;
        const auto [first, last] = ranges[r];
        line.clusters.assign(std::make_move_iterator(clusters.begin() + first),
                             std::make_move_iterator(clusters.begin() + last));
        line.start = first < last ? line.clusters.front().start
                                  : (first < clusters.size() ? clusters[first].start : para_end);
        line.end = first < last ? line.clusters.back().end : line.start;
        line.paragraph_end = ends_paragraph && r + 1 == ranges.size();
        const LineContent content = content_of(text.substr(line.start, line.end - line.start));
        line.holds_arabic = content.arabic;
        line.holds_far_bidi = content.far_bidi;
        finish_line(line, text, options, masked, bidi.levels(line));
        out.push_back(std::move(line));
    }
}

}  // namespace

void TextLayout::edit(std::u32string_view text, std::size_t at, std::size_t removed,
                      std::size_t inserted, const MeasureFunction& measure) {
    // The paragraphs the change touched, in the old offsets: from the one holding `at` to
    // the one holding the end of what was removed (a removed line break joins them).
    std::size_t first = static_cast<std::size_t>(line_of(at));
    while (first > 0 && !lines_[first - 1].paragraph_end) --first;
    std::size_t last = static_cast<std::size_t>(line_of(at + removed));
    while (last + 1 < lines_.size() && !lines_[last].paragraph_end) ++last;
    if (edit_within_paragraph(text, at, removed, inserted, measure, first, last)) return;
    const std::size_t delta = inserted - removed;  // wraps when text went: offsets still add up
    const std::size_t from = lines_[first].start;
    const std::size_t to = lines_[last].end + delta;
    std::vector<LayoutLine> fresh;
    lay_out(text, from, to, measure, fresh);
    replace_lines(first, last + 1, std::move(fresh), delta);
}

void TextLayout::replace_lines(std::size_t first, std::size_t end, std::vector<LayoutLine> fresh,
                               std::size_t delta) {
    for (std::size_t li = end; li < lines_.size(); ++li) {
        LayoutLine& line = lines_[li];
        line.start += delta;
        line.end += delta;
        for (Cluster& c : line.clusters) {
            c.start += delta;
            c.end += delta;
        }
    }
    const auto head = lines_.begin() + static_cast<std::ptrdiff_t>(first);
    const std::size_t old_count = end - first;
    const std::size_t common = std::min(old_count, fresh.size());
    std::move(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(common), head);
    if (fresh.size() > old_count) {
        lines_.insert(head + static_cast<std::ptrdiff_t>(common),
                      std::make_move_iterator(fresh.begin() + static_cast<std::ptrdiff_t>(common)),
                      std::make_move_iterator(fresh.end()));
    } else {
        lines_.erase(head + static_cast<std::ptrdiff_t>(common),
                     head + static_cast<std::ptrdiff_t>(old_count));
    }
}

bool TextLayout::edit_within_paragraph(std::u32string_view text, std::size_t at,
                                       std::size_t removed, std::size_t inserted,
                                       const MeasureFunction& measure, std::size_t first,
                                       std::size_t last) {
    // Only a wrapped paragraph that stays one: its lines are laid out again from the last
    // quiet edge before the change until they meet the old ones again after it.
    if (!options_.wrap || options_.box_width <= 0) return false;
    for (std::size_t li = first; li < last; ++li) {
        if (lines_[li].paragraph_end) return false;
    }
    const std::size_t delta = inserted - removed;
    const std::size_t ps = lines_[first].start, pe = lines_[last].end + delta;
    if (pe - ps < kWindowMinimum || text.substr(at, inserted).find(U'\n') != text.npos) {
        return false;
    }
    // Everything before the last quiet edge before the change is as it was. The window
    // starts at a line that starts at a quiet edge and whose first word ends before it, so
    // the lines above keep their breaks.
    std::size_t before = 0;
    for (std::size_t e = at; e > ps + 2;) {
        if (quiet_edge(text, --e)) {
            before = e;
            break;
        }
    }
    std::size_t j = first;
    if (before > 0) {
        for (std::size_t k = static_cast<std::size_t>(line_of(at)); k > first; --k) {
            if (lines_[k].start < before && quiet_edge(text, lines_[k].start)) {
                j = k;
                break;
            }
        }
    }
    const std::size_t ws = lines_[j].start;
    // From the first quiet edge after the change on, the text lays out as it did.
    const std::size_t changed_end = at + inserted;
    std::size_t after = pe;
    for (std::size_t e = changed_end + 2; e < pe; ++e) {
        if (quiet_edge(text, e)) {
            after = e;
            break;
        }
    }
    // The window first ends at a quiet edge past the first old line start after that, so
    // the line that may meet an old one has its first word in it; it grows until they meet.
    const auto next_edge = [&](std::size_t e) {
        while (e < pe && !quiet_edge(text, e)) ++e;
        return e;
    };
    std::size_t we = pe;
    if (after < pe) {
        const auto m = static_cast<std::size_t>(line_of(after - delta)) + 1;
        if (m <= last) we = next_edge(std::max(after, lines_[m].start + delta) + 1);
    }

    const Painter painter{options_, mask_, mask_width_, measure};
    // Without brackets and explicit direction marks (in the paragraph and in what went), a
    // letter of strong direction ends the reach of every bidi rule: a stretch that starts
    // and ends with one resolves as it does within the paragraph, and the change moves no
    // level beyond the strong letters on either side of it.
    // What the paragraph holds comes from the lines the change left alone and the new text
    // of those it touched, so a keystroke does not read a long paragraph through.
    const auto touched_first = static_cast<std::size_t>(line_of(at));
    const auto touched_last = static_cast<std::size_t>(line_of(at + removed));
    bool arabic = false, local_bidi = true;
    for (std::size_t li = first; li <= last; ++li) {
        if (li >= touched_first && li <= touched_last) continue;
        arabic = arabic || lines_[li].holds_arabic;
        local_bidi = local_bidi && !lines_[li].holds_far_bidi;
    }
    const LineContent touched =
        content_of(text.substr(lines_[touched_first].start,
                               lines_[touched_last].end + delta - lines_[touched_first].start));
    arabic = arabic || touched.arabic;
    local_bidi = local_bidi && !touched.far_bidi;
    if (removed > 0 && local_bidi) {
        for (std::size_t li = static_cast<std::size_t>(line_of(at)); li <= last; ++li) {
            for (const Cluster& c : lines_[li].clusters) {
                if (c.end <= at || c.start >= at + removed) continue;
                // A direction mark shows as nothing.
                const auto points = to_code_points(c.shown);
                local_bidi = local_bidi && !points.empty() &&
                             std::none_of(points.begin(), points.end(), is_bracket);
            }
            if (lines_[li].end >= at + removed) break;
        }
    }
    std::size_t zs = ps, ze = pe;  // the strong letters around the change
    for (std::size_t i = at; i > ps;) {
        if (is_strong(text[--i])) {
            zs = i;
            break;
        }
    }
    for (std::size_t i = at + inserted; i < pe; ++i) {
        if (is_strong(text[i])) {
            ze = i;
            break;
        }
    }
    // Lines whose levels may change: from the line holding zs to the one holding ze (old
    // offsets here, before the lines move).
    const std::size_t relevel_from =
        std::min(ws, lines_[static_cast<std::size_t>(line_of(zs))].start);
    std::size_t relevel_to = pe;
    if (ze < pe) relevel_to = lines_[static_cast<std::size_t>(line_of(ze - delta))].end + delta;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    bool synced = false;
    std::size_t old_end = last + 1;
    Stretch stretch = painter.analyse(ws, to_utf16(text.substr(ws, we - ws)), arabic);
    // A new line that starts where an old one did, past the change, has the old ones after
    // it: breaking is greedy from each line start.
    const auto meets_old_line = [&](std::size_t ci) {
        const std::size_t q = stretch.clusters[ci].start;
        if (q < after || after == pe) return false;
        const auto m = static_cast<std::size_t>(line_of(q - delta));
        if (m <= j || m > last || lines_[m].start != q - delta) return false;
        old_end = m;
        return true;
    };
    while (true) {
        ranges = painter.break_lines(text, stretch, meets_old_line, synced);
        if (synced || we == pe) break;
        // Both ends of each piece are quiet edges, so the pieces join into what the whole
        // would have given.
        const std::size_t next = next_edge(std::min(pe, we + std::max<std::size_t>(we - ws, 64)));
        Stretch more = painter.analyse(we, to_utf16(text.substr(we, next - we)), arabic);
        stretch.clusters.insert(stretch.clusters.end(),
                                std::make_move_iterator(more.clusters.begin()),
                                std::make_move_iterator(more.clusters.end()));
        if (!more.breaks.empty()) {
            stretch.breaks.insert(stretch.breaks.end(), more.breaks.begin() + 1, more.breaks.end());
        }
        we = next;
    }
    const std::size_t made_end = synced ? lines_[old_end].start + delta : pe;
    std::size_t bx = ps, by = pe;  // the stretch whose bidi is resolved
    if (local_bidi) {
        relevel_to = std::max(relevel_to, made_end);
        bx = relevel_from;
        while (bx > ps && !is_strong(text[bx])) --bx;
        by = relevel_to;
        while (by < pe && !is_strong(text[by])) ++by;
        if (by < pe) ++by;
    } else {
        relevel_to = pe;
    }
    const Utf16 resolved = to_utf16(text.substr(bx, by - bx));
    const ParagraphBidi bidi(resolved, bx, static_cast<UBiDiLevel>(options_.rtl ? 1 : 0),
                             !mask_.empty());
    std::vector<LayoutLine> fresh;
    make_lines(text, options_, !mask_.empty(), stretch, ranges, pe, !synced, bidi, fresh);
    const std::size_t made = fresh.size();
    replace_lines(j, synced ? old_end : last + 1, std::move(fresh), delta);
    // The lines kept whose levels the change may have moved (a bracket's pair, digits after
    // a letter) take them again.
    const std::size_t kept_end = j + made + (synced ? last + 1 - old_end : 0);
    std::size_t li = local_bidi ? static_cast<std::size_t>(line_of(relevel_from)) : first;
    for (; li < kept_end && lines_[li].start < relevel_to; ++li) {
        if (li >= j && li < j + made) continue;
        LayoutLine& line = lines_[li];
        const auto levels = bidi.levels(line);
        bool same = true;
        for (std::size_t i = 0; i < levels.size() && same; ++i) {
            same = line.clusters[i].level == levels[i];
        }
        if (same) continue;
        for (Cluster& c : line.clusters) unfinish_cluster(c, text, !mask_.empty());
        finish_line(line, text, options_, !mask_.empty(), levels);
    }
    return true;
}

void TextLayout::lay_out(std::u32string_view text, std::size_t from, std::size_t to,
                         const MeasureFunction& measure, std::vector<LayoutLine>& out) const {
    const Painter painter{options_, mask_, mask_width_, measure};
    const auto para_level = static_cast<UBiDiLevel>(options_.rtl ? 1 : 0);
    std::size_t para_start = from;
    while (true) {
        std::size_t para_end = text.find(U'\n', para_start);
        if (para_end == std::u32string_view::npos) para_end = text.size();
        const std::u32string_view p = text.substr(para_start, para_end - para_start);
        const Utf16 utf16 = to_utf16(p);
        Stretch stretch = painter.analyse(para_start, utf16, holds_arabic(p));
        bool stopped = false;
        const auto ranges = painter.break_lines(text, stretch, {}, stopped);
        const ParagraphBidi bidi(utf16, para_start, para_level, !mask_.empty());
        make_lines(text, options_, !mask_.empty(), stretch, ranges, para_end, true, bidi, out);
        if (para_end >= to) break;
        para_start = para_end + 1;
    }
}

int TextLayout::line_of(std::size_t offset) const {
    auto it = std::upper_bound(lines_.begin(), lines_.end(), offset,
                               [](std::size_t o, const LayoutLine& l) { return o < l.start; });
    return it == lines_.begin() ? 0 : static_cast<int>(it - lines_.begin()) - 1;
}

}  // namespace quilvane::ui::components
