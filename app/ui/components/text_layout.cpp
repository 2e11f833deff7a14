#include "app/ui/components/text_layout.hpp"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <memory>

#include "app/ui/components/text_layout_parts.hpp"

namespace quilvane::ui::components {

using namespace layout_parts;

std::u32string to_code_points(std::string_view utf8) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto n = static_cast<std::int32_t>(utf8.size());
    // Sized first: a long text is not held twice over while it grows.
    std::size_t count = 0;
    for (std::int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(s, i, n, c);
        ++count;
    }
    std::u32string out;
    out.reserve(count);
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

// ---- the layout ----

namespace {

// Graphemes a wrapped paragraph is analysed in at a time, and that an unwrapped line is
// cut into pieces of (when it is longer than kPieceSplit).
constexpr std::size_t kChunk = 2048;
constexpr std::size_t kPiece = 1024;
constexpr std::size_t kPieceSplit = 4096;

std::size_t next_quiet_edge(std::u32string_view text, std::size_t e, std::size_t end) {
    while (e < end && !quiet_edge(text, e)) ++e;
    return std::min(e, end);
}

// The pieces reorder as blocks of their levels; each is placed from the left in turn.
void place_pieces(LayoutLine& line) {
    const std::size_t n = line.pieces.size();
    std::vector<UBiDiLevel> levels(n);
    for (std::size_t i = 0; i < n; ++i) levels[i] = line.pieces[i].level;
    std::vector<std::int32_t> order(n);
    if (n > 0) ubidi_reorderVisual(levels.data(), static_cast<std::int32_t>(n), order.data());
    line.piece_order.assign(order.begin(), order.end());
    int x = line.left;
    for (std::size_t k : line.piece_order) {
        line.pieces[k].x = x;
        x += line.pieces[k].width;
    }
}

// The first grapheme boundary at or after `at`. Clusters are short, so a window around it
// tells; one of many marks on one letter is walked through a window at a time.
std::size_t next_grapheme_edge(std::u32string_view text, std::size_t at) {
    while (at < text.size()) {
        const std::size_t from = at > 32 ? at - 32 : 0, to = std::min(text.size(), at + 64);
        const auto b = boundaries(to_utf16(text.substr(from, to - from)), UBRK_CHARACTER);
        const auto it = std::lower_bound(b.begin(), b.end(), at - from);
        // Near the window's end a boundary may be the window's own.
        if (it != b.end() && (to == text.size() || from + *it + 16 <= to)) return from + *it;
        at = std::max(at + 1, to - 16);
    }
    return text.size();
}

int justified_left(const LayoutOptions& options, int width) {
    if (options.justify == "right") return options.box_width - width;
    if (options.justify == "center") return (options.box_width - width) / 2;
    return 0;
}

// The line made of spans [first, last) of `s`.
LayoutLine line_of_spans(std::u32string_view text, const LayoutOptions& options, const Stretch& s,
                         std::size_t first, std::size_t last, std::size_t para_end,
                         bool paragraph_end) {
    LayoutLine line;
    const auto& spans = s.spans;
    line.start =
        first < last ? spans[first].start : (first < spans.size() ? spans[first].start : para_end);
    line.end = first < last ? spans[last - 1].end : line.start;
    line.paragraph_end = paragraph_end;
    for (std::size_t i = first; i < last; ++i) line.width += spans[i].width;
    const LineContent content = content_of(text.substr(line.start, line.end - line.start));
    line.holds_arabic = content.arabic;
    line.holds_far_bidi = content.far_bidi;
    line.left = justified_left(options, line.width);
    return line;
}

}  // namespace

TextLayout::TextLayout(std::u32string_view text, const LayoutOptions& options,
                       const MeasureFunction& measure)
    : text_(text), options_(options), measure_(measure), state_(std::make_unique<State>()) {
    if (!options.mask.empty()) {
        const auto m = to_code_points(options.mask);
        mask_ = to_utf8(std::u32string_view(m).substr(0, 1));
        mask_width_ = measure(mask_);
    }
    lay_out(0, text_.size(), lines_);
}

TextLayout::TextLayout(std::u32string&& text, const LayoutOptions& options,
                       const MeasureFunction& measure)
    : owned_(std::move(text)),
      text_(owned_),
      options_(options),
      measure_(measure),
      state_(std::make_unique<State>()) {
    if (!options.mask.empty()) {
        const auto m = to_code_points(options.mask);
        mask_ = to_utf8(std::u32string_view(m).substr(0, 1));
        mask_width_ = measure(mask_);
    }
    lay_out(0, text_.size(), lines_);
}

TextLayout::~TextLayout() = default;

TextLayout::TextLayout(TextLayout&& o) noexcept
    : owned_(std::move(o.owned_)),
      text_(o.text_.data() == o.owned_.data() || o.owned_.empty() ? std::u32string_view{}
                                                                  : o.text_),
      options_(std::move(o.options_)),
      measure_(std::move(o.measure_)),
      lines_(std::move(o.lines_)),
      mask_(std::move(o.mask_)),
      mask_width_(o.mask_width_),
      state_(std::move(o.state_)) {
    if (text_.empty()) text_ = owned_;
}

TextLayout& TextLayout::operator=(TextLayout&& o) noexcept {
    if (this == &o) return *this;
    const bool owns = !o.owned_.empty() && o.text_.data() == o.owned_.data();
    owned_ = std::move(o.owned_);
    text_ = owns ? std::u32string_view(owned_) : o.text_;
    options_ = std::move(o.options_);
    measure_ = std::move(o.measure_);
    lines_ = std::move(o.lines_);
    mask_ = std::move(o.mask_);
    mask_width_ = o.mask_width_;
    state_ = std::move(o.state_);
    return *this;
}

void TextLayout::lay_out(std::size_t from, std::size_t to, std::vector<LayoutLine>& out) const {
    const std::u32string_view text = text_;
    const Painter painter{options_, mask_, mask_width_, measure_, state_->widths};
    const bool wrap = options_.wrap && options_.box_width > 0;
    std::size_t para_start = from;
    while (true) {
        std::size_t para_end = text.find(U'\n', para_start);
        if (para_end == std::u32string_view::npos) para_end = text.size();
        const bool arabic = holds_arabic(text.substr(para_start, para_end - para_start));
        // Analysed a stretch at a time between quiet edges, which join into what the
        // whole paragraph would give.
        const auto next_end = [&](std::size_t e) {
            return next_quiet_edge(text, std::min(para_end, e + kChunk), para_end);
        };
        if (wrap) {
            std::size_t we = next_end(para_start);
            Stretch s = painter.analyse(
                para_start, to_utf16(text.substr(para_start, we - para_start)), arabic, true);
            while (true) {
                bool stopped = false;
                const auto ranges = painter.break_lines(text, s, {}, stopped);
                // The lines before the last that starts at a break opportunity are final.
                std::size_t keep = 0;
                if (we < para_end) {
                    for (std::size_t r = ranges.size(); r-- > 1;) {
                        if (ranges[r].first < s.spans.size() &&
                            std::binary_search(s.breaks.begin(), s.breaks.end(),
                                               s.spans[ranges[r].first].start)) {
                            keep = r;
                            break;
                        }
                    }
                } else {
                    keep = ranges.size();
                }
                for (std::size_t r = 0; r < keep; ++r) {
                    out.push_back(line_of_spans(text, options_, s, ranges[r].first,
                                                ranges[r].second, para_end,
                                                we == para_end && r + 1 == ranges.size()));
                }
                if (we == para_end) break;
                if (keep > 0) {
                    const std::size_t first = ranges[keep].first;
                    const std::size_t at = s.spans[first].start;
                    s.spans.erase(s.spans.begin(),
                                  s.spans.begin() + static_cast<std::ptrdiff_t>(first));
                    s.breaks.erase(s.breaks.begin(),
                                   std::lower_bound(s.breaks.begin(), s.breaks.end(), at));
                }
                const std::size_t next = next_end(we);
                Stretch more =
                    painter.analyse(we, to_utf16(text.substr(we, next - we)), arabic, true);
                s.spans.insert(s.spans.end(), more.spans.begin(), more.spans.end());
                if (!more.breaks.empty()) {
                    s.breaks.insert(s.breaks.end(), more.breaks.begin() + 1, more.breaks.end());
                }
                we = next;
            }
        } else {
            out.push_back(unwrapped_line(para_start, para_end, arabic));
        }
        if (para_end >= to) break;
        para_start = para_end + 1;
    }
}

LayoutLine TextLayout::unwrapped_line(std::size_t ps, std::size_t pe, bool arabic) const {
    const std::u32string_view text = text_;
    LayoutLine line;
    line.start = ps;
    line.end = pe;
    line.paragraph_end = true;
    const LineContent content = content_of(text.substr(ps, pe - ps));
    line.holds_arabic = content.arabic;
    line.holds_far_bidi = content.far_bidi;
    if (pe - ps <= kPieceSplit) {
        line.width = stretch_width(ps, pe, ps, pe, arabic);
        line.left = justified_left(options_, line.width);
        return line;
    }
    // A long line is cut into pieces of about kPiece graphemes, at a quiet edge when one
    // comes soon, else between any two graphemes. The lower side of each cut stands at the
    // lower of the levels of the pieces on either side (a piece's level: its lowest), so no
    // reordering reaches across a cut in part: the pieces reorder as blocks. A piece that
    // follows a cut stays at or above the cut's level, ending where the text falls below.
    const auto levels = line_levels(ps, pe, content.far_bidi);
    const UBiDiLevel lowest = *std::min_element(levels.begin(), levels.end());
    const auto level_at = [&](std::size_t offset) { return levels[offset - ps]; };
    std::size_t asked = ps, edge = ps;  // the first grapheme boundary at or after `asked`
    const auto at_edge = [&](std::size_t b) {
        if (b < asked || b > edge) edge = next_grapheme_edge(text, asked = b);
        return edge == b;
    };
    const auto cut = [&](bool strict) {
        line.pieces.clear();
        UBiDiLevel floor = lowest;
        for (std::size_t a = ps; a < pe;) {
            UBiDiLevel m = level_at(a);
            // The last change of level where the piece could end, for a piece that finds no
            // other cut (a long run above a lower letter): cut there.
            std::size_t change = a;
            UBiDiLevel change_m = m;
            std::size_t b = a + 1;
            for (; b < pe; ++b) {
                const UBiDiLevel l = level_at(b - 1), r = level_at(b);
                m = std::min(m, l);
                if (r < floor) {
                    // Where a grapheme's letters stand at two levels the blocks cannot
                    // follow: the line is cut only at its lowest level.
                    if (!at_edge(b)) return false;
                    break;
                }
                const bool fits = strict ? l == lowest && r == lowest : std::min(l, r) <= m;
                if (fits && l != r) {
                    change = b;
                    change_m = m;
                }
                if (b - a < kPiece) continue;
                if (fits && (quiet_edge(text, b) || (b - a >= 2 * kPiece && at_edge(b)))) break;
                if (b - a >= 2 * kPiece && change > a && at_edge(change)) {
                    b = change;
                    m = change_m;
                    break;
                }
            }
            m = std::min(m, level_at(b - 1));
            line.pieces.push_back(LinePiece{a, 0, stretch_width(a, b, ps, pe, arabic), m});
            if (b < pe) floor = std::min(level_at(b - 1), level_at(b));
            a = b;
        }
        return true;
    };
    if (!cut(false)) cut(true);
    for (const LinePiece& p : line.pieces) line.width += p.width;
    line.left = justified_left(options_, line.width);
    place_pieces(line);
    if (line.pieces.size() == 1) {
        line.pieces.clear();
        line.piece_order.clear();
    }
    return line;
}

int TextLayout::stretch_width(std::size_t a, std::size_t b, std::size_t ps, std::size_t pe,
                              bool arabic) const {
    const std::u32string_view text = text_;
    const Painter painter{options_, mask_, mask_width_, measure_, state_->widths};
    const std::size_t ca = shaping_context_start(text, ps, a);
    const std::size_t cb = shaping_context_end(text, pe, b);
    int w = 0;
    for (const Span& s :
         painter.analyse_within(ca, to_utf16(text.substr(ca, cb - ca)), arabic, a - ca, b - ca)
             .spans) {
        w += s.width;
    }
    return w;
}

std::vector<UBiDiLevel> TextLayout::line_levels(std::size_t ps, std::size_t pe,
                                                bool far_bidi) const {
    const std::u32string_view text = text_;
    const auto level = static_cast<UBiDiLevel>(options_.rtl ? 1 : 0);
    std::vector<UBiDiLevel> out(pe - ps, level);
    if (!mask_.empty()) return out;
    const auto take = [&](const ParagraphBidi& bidi, std::size_t a, std::size_t b) {
        const auto units = bidi.unit_levels(a, b);
        for (std::size_t i = a; i < b; ++i) {
            out[i - ps] = units[static_cast<std::size_t>(bidi.unit(i) - bidi.unit(a))];
        }
    };
    if (far_bidi) {
        take(ParagraphBidi(to_utf16(text.substr(ps, pe - ps)), ps, level, false), ps, pe);
        return out;
    }
    // Without brackets and explicit direction marks no bidi rule reaches past a letter of
    // strong direction: the line resolves a stretch at a time from one such letter to
    // another, without holding all of it in ICU's form at once.
    for (std::size_t a = ps; a < pe;) {
        std::size_t b = std::min(pe, a + kChunk * 32);
        while (b < pe && !is_strong(text[b - 1])) ++b;
        const std::size_t from = a > ps ? a - 1 : a;  // the strong letter before
        take(ParagraphBidi(to_utf16(text.substr(from, b - from)), from, level, false), a, b);
        a = b;
    }
    return out;
}

void TextLayout::edit(std::u32string_view text, std::size_t at, std::size_t removed,
                      std::size_t inserted, const MeasureFunction& measure) {
    if (text.data() != owned_.data()) {
        owned_.clear();
        owned_.shrink_to_fit();
    }
    text_ = text;
    measure_ = measure;
    state_->pieces.clear();
    state_->bidi.reset();
    // The paragraphs the change touched, in the old offsets: from the one holding `at` to
    // the one holding the end of what was removed (a removed line break joins them).
    std::size_t first = static_cast<std::size_t>(line_of(at));
    while (first > 0 && !lines_[first - 1].paragraph_end) --first;
    std::size_t last = static_cast<std::size_t>(line_of(at + removed));
    while (last + 1 < lines_.size() && !lines_[last].paragraph_end) ++last;
    if (first == last && edit_within_piece(at, removed, inserted, first)) return;
    if (edit_within_paragraph(at, removed, inserted, first, last)) return;
    const std::size_t delta = inserted - removed;  // wraps when text went: offsets still add up
    const std::size_t from = lines_[first].start;
    const std::size_t to = lines_[last].end + delta;
    std::vector<LayoutLine> fresh;
    lay_out(from, to, fresh);
    replace_lines(first, last + 1, std::move(fresh), delta);
}

void TextLayout::replace_lines(std::size_t first, std::size_t end, std::vector<LayoutLine> fresh,
                               std::size_t delta) {
    for (std::size_t li = end; li < lines_.size(); ++li) {
        LayoutLine& line = lines_[li];
        line.start += delta;
        line.end += delta;
        for (LinePiece& p : line.pieces) p.start += delta;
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

bool TextLayout::edit_within_piece(std::size_t at, std::size_t removed, std::size_t inserted,
                                   std::size_t li) {
    // Only inside one piece of a long unwrapped line without brackets or direction marks,
    // away from its edges (shaping reaches across a cut), where the levels the change may
    // move stay within the piece and no lower than its level: then the cuts stay where
    // they are.
    LayoutLine& line = lines_[li];
    if (options_.wrap || line.pieces.empty() || line.holds_far_bidi) return false;
    const std::u32string_view text = text_;
    const std::size_t delta = inserted - removed;
    const std::size_t k = piece_of(line, at + 1);
    const std::size_t s = line.pieces[k].start;
    const std::size_t old_e = k + 1 < line.pieces.size() ? line.pieces[k + 1].start : line.end;
    const bool last = k + 1 == line.pieces.size();  // its end is the line's, no cut
    if (at < s + 1 || (!last && at + removed + 3 > old_e)) return false;
    const std::size_t e = old_e + delta;
    if (e - s > 4 * kPiece) return false;  // cut again
    if (shaping_context_start(text, s, at) <= s ||
        (!last && shaping_context_end(text, e, at + inserted) >= e)) {
        return false;
    }
    const LineContent added = content_of(text.substr(at, inserted));
    if (added.far_bidi || text.substr(at, inserted).find(U'\n') != text.npos) return false;
    std::size_t bx = at, by = at + inserted;
    while (bx > s && !is_strong(text[bx])) --bx;
    while (by < e && !is_strong(text[by])) ++by;
    if (bx <= s || (!last && by >= e - 1)) return false;
    const std::size_t bz = std::min(by + 1, e);
    const auto level = static_cast<UBiDiLevel>(options_.rtl ? 1 : 0);
    UBiDiLevel lowest = level;
    if (mask_.empty()) {
        const ParagraphBidi bidi(to_utf16(text.substr(bx, bz - bx)), bx, level, false);
        const auto levels = bidi.unit_levels(bx, bz);
        if (!levels.empty()) lowest = *std::min_element(levels.begin(), levels.end());
        if (lowest < line.pieces[k].level) return false;
    }
    const LineContent content = content_of(text.substr(line.start, line.end + delta - line.start));
    line.holds_arabic = content.arabic;
    line.holds_far_bidi = content.far_bidi;
    const int width = stretch_width(s, e, line.start, line.end + delta, line.holds_arabic);
    line.width += width - line.pieces[k].width;
    line.pieces[k].width = width;
    line.end += delta;
    for (std::size_t i = k + 1; i < line.pieces.size(); ++i) line.pieces[i].start += delta;
    line.left = justified_left(options_, line.width);
    place_pieces(line);
    for (std::size_t i = li + 1; i < lines_.size(); ++i) {
        lines_[i].start += delta;
        lines_[i].end += delta;
        for (LinePiece& p : lines_[i].pieces) p.start += delta;
    }
    return true;
}

bool TextLayout::edit_within_paragraph(std::size_t at, std::size_t removed, std::size_t inserted,
                                       std::size_t first, std::size_t last) {
    const std::u32string_view text = text_;
    // Only a wrapped paragraph that stays one: its lines are broken again from the last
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
    std::size_t we = pe;
    if (after < pe) {
        const auto m = static_cast<std::size_t>(line_of(after - delta)) + 1;
        if (m <= last) we = next_quiet_edge(text, std::max(after, lines_[m].start + delta) + 1, pe);
    }
    const Painter painter{options_, mask_, mask_width_, measure_, state_->widths};
    // Whether the paragraph holds Arabic comes from the lines the change left alone and
    // the new text of those it touched, so a keystroke does not read a long paragraph.
    const auto touched_first = static_cast<std::size_t>(line_of(at));
    const auto touched_last = static_cast<std::size_t>(line_of(at + removed));
    bool arabic = false;
    for (std::size_t li = first; li <= last && !arabic; ++li) {
        if (li >= touched_first && li <= touched_last) continue;
        arabic = lines_[li].holds_arabic;
    }
    arabic = arabic || holds_arabic(text.substr(
                           lines_[touched_first].start,
                           lines_[touched_last].end + delta - lines_[touched_first].start));
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    bool synced = false;
    std::size_t old_end = last + 1;
    Stretch stretch = painter.analyse(ws, to_utf16(text.substr(ws, we - ws)), arabic, true);
    // A new line that starts where an old one did, past the change, has the old ones after
    // it: breaking is greedy from each line start.
    const auto meets_old_line = [&](std::size_t ci) {
        const std::size_t q = stretch.spans[ci].start;
        if (q < after || after == pe) return false;
        const auto m = static_cast<std::size_t>(line_of(q - delta));
        if (m <= j || m > last || lines_[m].start != q - delta) return false;
        old_end = m;
        return true;
    };
    while (true) {
        ranges = painter.break_lines(text, stretch, meets_old_line, synced);
        if (synced || we == pe) break;
        const std::size_t next =
            next_quiet_edge(text, std::min(pe, we + std::max<std::size_t>(we - ws, 64)), pe);
        Stretch more = painter.analyse(we, to_utf16(text.substr(we, next - we)), arabic, true);
        stretch.spans.insert(stretch.spans.end(), more.spans.begin(), more.spans.end());
        if (!more.breaks.empty()) {
            stretch.breaks.insert(stretch.breaks.end(), more.breaks.begin() + 1, more.breaks.end());
        }
        we = next;
    }
    std::vector<LayoutLine> fresh;
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        fresh.push_back(line_of_spans(text, options_, stretch, ranges[r].first, ranges[r].second,
                                      pe, !synced && r + 1 == ranges.size()));
    }
    replace_lines(j, synced ? old_end : last + 1, std::move(fresh), delta);
    return true;
}

int TextLayout::line_of(std::size_t offset) const {
    auto it = std::upper_bound(lines_.begin(), lines_.end(), offset,
                               [](std::size_t o, const LayoutLine& l) { return o < l.start; });
    return it == lines_.begin() ? 0 : static_cast<int>(it - lines_.begin()) - 1;
}

}  // namespace quilvane::ui::components
