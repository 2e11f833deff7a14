#include "app/ui/components/text_layout.hpp"

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ushape.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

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
    out.units.reserve(text.size());
    out.at.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.at.push_back(static_cast<std::int32_t>(out.units.size()));
        const char32_t c = text[i];
        if (c >= 0x10000 && c <= 0x10FFFF) {
            out.units.push_back(static_cast<char16_t>(U16_LEAD(c)));
            out.units.push_back(static_cast<char16_t>(U16_TRAIL(c)));
            out.point.push_back(i);
            out.point.push_back(i);
        } else {
            out.units.push_back(c > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(c));
            out.point.push_back(i);
        }
    }
    out.at.push_back(static_cast<std::int32_t>(out.units.size()));
    out.point.push_back(text.size());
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
// lam-alef ligature takes one slot and leaves a blank in the other, which shows as
// nothing. Harakat stay combining marks on their letters.
std::u16string shape(const Utf16& utf16, std::vector<bool>& hidden) {
    const auto n = static_cast<std::int32_t>(utf16.units.size());
    std::u16string shaped(utf16.units);
    hidden.assign(utf16.units.size(), false);
    bool arabic = false;
    for (char16_t c : utf16.units) arabic = arabic || (c >= 0x0600 && c <= 0x06FF);
    if (!arabic) return shaped;
    UErrorCode err = U_ZERO_ERROR;
    u_shapeArabic(utf16.units.data(), n, shaped.data(), n,
                  U_SHAPE_LETTERS_SHAPE | U_SHAPE_TEXT_DIRECTION_LOGICAL | U_SHAPE_LAMALEF_NEAR,
                  &err);
    if (U_FAILURE(err)) return std::u16string(utf16.units);
    for (std::size_t i = 0; i < shaped.size(); ++i) {
        const char16_t original = utf16.units[i];
        if (u_charType(original) == U_NON_SPACING_MARK) shaped[i] = original;
        if (shaped[i] == u' ' && original != u' ') hidden[i] = true;
    }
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

std::pair<std::size_t, std::size_t> TextBuffer::selection() const {
    return {std::min(caret_, anchor_), std::max(caret_, anchor_)};
}

std::u32string TextBuffer::selected_text() const {
    const auto [a, b] = selection();
    return text_.substr(a, b - a);
}

void TextBuffer::changed(std::size_t at, std::size_t removed, std::size_t inserted) {
    last_change_ = Change{at, removed, inserted};
    ++revision_;
}

void TextBuffer::set_text(std::u32string text) {
    changed(0, text_.size(), text.size());
    text_ = std::move(text);
    caret_ = anchor_ = text_.size();
    undo_.clear();
    redo_.clear();
    merge_open_ = false;
}

void TextBuffer::set_caret(std::size_t offset, bool extend) {
    caret_ = std::min(offset, text_.size());
    if (!extend) anchor_ = caret_;
    merge_open_ = false;
}

void TextBuffer::select(std::size_t anchor, std::size_t caret) {
    anchor_ = std::min(anchor, text_.size());
    caret_ = std::min(caret, text_.size());
    merge_open_ = false;
}

void TextBuffer::replace_selection(std::u32string_view text, Edit kind) {
    const auto [a, b] = selection();
    if (a == b && text.empty()) return;
    apply(a, b - a, text, kind);
}

bool TextBuffer::erase_backward() {
    auto [a, b] = selection();
    if (a == b) a = previous_grapheme(text_, b);
    if (a == b) return false;
    apply(a, b - a, {}, Edit::other);
    return true;
}

bool TextBuffer::erase_forward() {
    auto [a, b] = selection();
    if (a == b) b = next_grapheme(text_, a);
    if (a == b) return false;
    apply(a, b - a, {}, Edit::other);
    return true;
}

void TextBuffer::apply(std::size_t at, std::size_t removed_length, std::u32string_view inserted,
                       Edit kind) {
    const bool typing = kind == Edit::typing;
    bool merged = false;
    if (typing && merge_open_ && !undo_.empty() && removed_length == 0) {
        Step& last = undo_.back();
        const bool continues = last.typing && last.at + last.inserted.size() == at;
        // A word character after a blank starts the next word's step.
        const bool new_word = !inserted.empty() && !last.inserted.empty() &&
                              is_blank(last.inserted.back()) && !is_blank(inserted.front());
        if (continues && !new_word) {
            last.inserted.append(inserted);
            merged = true;
        }
    }
    if (!merged) {
        undo_.push_back(Step{at, text_.substr(at, removed_length), std::u32string(inserted),
                             anchor_, caret_, typing});
        if (undo_.size() > kUndoSteps) undo_.erase(undo_.begin());
    }
    redo_.clear();
    text_.replace(at, removed_length, inserted);
    changed(at, removed_length, inserted.size());
    caret_ = anchor_ = at + inserted.size();
    merge_open_ = typing;
}

void TextBuffer::undo() {
    if (undo_.empty()) return;
    Step s = std::move(undo_.back());
    undo_.pop_back();
    text_.replace(s.at, s.inserted.size(), s.removed);
    changed(s.at, s.inserted.size(), s.removed.size());
    anchor_ = std::min(s.anchor_before, text_.size());
    caret_ = std::min(s.caret_before, text_.size());
    redo_.push_back(std::move(s));
    merge_open_ = false;
}

void TextBuffer::redo() {
    if (redo_.empty()) return;
    Step s = std::move(redo_.back());
    redo_.pop_back();
    text_.replace(s.at, s.removed.size(), s.inserted);
    changed(s.at, s.removed.size(), s.inserted.size());
    caret_ = anchor_ = s.at + s.inserted.size();
    undo_.push_back(std::move(s));
    merge_open_ = false;
}

// ---- TextLayout ----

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

void TextLayout::edit(std::u32string_view text, std::size_t at, std::size_t removed,
                      std::size_t inserted, const MeasureFunction& measure) {
    // The paragraphs the change touched, in the old offsets: from the one holding `at` to
    // the one holding the end of what was removed (a removed line break joins them).
    std::size_t first = static_cast<std::size_t>(line_of(at));
    while (first > 0 && !lines_[first - 1].paragraph_end) --first;
    std::size_t last = static_cast<std::size_t>(line_of(at + removed));
    while (last + 1 < lines_.size() && !lines_[last].paragraph_end) ++last;
    const std::size_t delta = inserted - removed;  // wraps when text went: offsets still add up
    const std::size_t from = lines_[first].start;
    const std::size_t to = lines_[last].end + delta;
    std::vector<LayoutLine> fresh;
    lay_out(text, from, to, measure, fresh);
    for (std::size_t li = last + 1; li < lines_.size(); ++li) {
        LayoutLine& line = lines_[li];
        line.start += delta;
        line.end += delta;
        for (Cluster& c : line.clusters) {
            c.start += delta;
            c.end += delta;
        }
    }
    const auto head = lines_.begin() + static_cast<std::ptrdiff_t>(first);
    const std::size_t old_count = last + 1 - first;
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

void TextLayout::lay_out(std::u32string_view text, std::size_t from, std::size_t to,
                         const MeasureFunction& measure, std::vector<LayoutLine>& out) const {
    thread_local std::unique_ptr<UBiDi, BidiCloser> para(ubidi_open()), line_bidi(ubidi_open());
    const LayoutOptions& options = options_;
    const std::string& mask = mask_;
    const int mask_width = mask_width_;
    const auto para_level = static_cast<UBiDiLevel>(options.rtl ? 1 : 0);

    std::size_t para_start = from;
    while (true) {
        std::size_t para_end = text.find(U'\n', para_start);
        if (para_end == std::u32string_view::npos) para_end = text.size();
        const std::u32string_view p = text.substr(para_start, para_end - para_start);
        const Utf16 utf16 = to_utf16(p);
        std::vector<bool> hidden;
        const std::u16string shaped = shape(utf16, hidden);
        const auto cuts = boundaries(utf16, UBRK_CHARACTER);

        std::vector<Cluster> clusters;
        clusters.reserve(cuts.size());
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            Cluster c;
            c.start = para_start + cuts[i];
            c.end = para_start + cuts[i + 1];
            if (!mask.empty()) {
                c.shown = mask;
                c.width = mask_width;
            } else {
                c.shown = shown_form(shaped, hidden, utf16.at[cuts[i]], utf16.at[cuts[i + 1]]);
                c.width = c.shown.empty() ? 0 : measure(c.shown);
            }
            clusters.push_back(std::move(c));
        }

        // Line ranges as cluster index ranges.
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        if (!options.wrap || options.box_width <= 0 || clusters.empty()) {
            ranges.emplace_back(0, clusters.size());
        } else {
            const auto opportunities = boundaries(utf16, UBRK_LINE);
            std::size_t ci = 0, line_first = 0;
            int line_width = 0;
            for (std::size_t k = 0; k + 1 < opportunities.size(); ++k) {
                const std::size_t seg_end_cp = para_start + opportunities[k + 1];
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
                line_first = seg_first;
                line_width = 0;
                ci = seg_first;
                --k;  // lay the same segment out again on the new line
            }
            ranges.emplace_back(line_first, clusters.size());
        }

        UErrorCode err = U_ZERO_ERROR;
        const bool bidi_ok = mask.empty() && para && line_bidi &&
                             (ubidi_setPara(para.get(), utf16.units.data(),
                                            static_cast<std::int32_t>(utf16.units.size()),
                                            para_level, nullptr, &err),
                              U_SUCCESS(err));
        for (std::size_t r = 0; r < ranges.size(); ++r) {
            LayoutLine line;
            const auto [first, last] = ranges[r];
            line.clusters.assign(std::make_move_iterator(clusters.begin() + first),
                                 std::make_move_iterator(clusters.begin() + last));
            line.start = first < last
                             ? line.clusters.front().start
                             : (first < clusters.size() ? clusters[first].start : para_end);
            line.end = first < last ? line.clusters.back().end : line.start;
            line.paragraph_end = r + 1 == ranges.size();
            const std::size_t n = line.clusters.size();
            std::vector<UBiDiLevel> levels(n, para_level);
            if (bidi_ok && n > 0 && ubidi_getDirection(para.get()) != UBIDI_LTR) {
                err = U_ZERO_ERROR;
                const std::int32_t from = utf16.at[line.start - para_start];
                const std::int32_t to = utf16.at[line.end - para_start];
                ubidi_setLine(para.get(), from, to, line_bidi.get(), &err);
                const UBiDiLevel* lv =
                    U_SUCCESS(err) ? ubidi_getLevels(line_bidi.get(), &err) : nullptr;
                if (lv != nullptr && U_SUCCESS(err)) {
                    for (std::size_t i = 0; i < n; ++i) {
                        levels[i] = lv[utf16.at[line.clusters[i].start - para_start] - from];
                    }
                }
            }
            line.visual.resize(n);
            if (n > 0) {
                ubidi_reorderVisual(levels.data(), static_cast<std::int32_t>(n),
                                    line.visual.data());
            }
            for (std::size_t i = 0; i < n; ++i) {
                Cluster& c = line.clusters[i];
                c.level = levels[i];
                line.width += c.width;
                if ((c.level & 1) != 0 && mask.empty()) {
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
                if (v == 0 ||
                    (c.level & 1) !=
                        (line.clusters[static_cast<std::size_t>(line.visual[v - 1])].level & 1)) {
                    line.runs.push_back(VisualRun{c.x, 0, {}});
                }
                line.runs.back().width += c.width;
                line.runs.back().shown += c.shown;
            }
            out.push_back(std::move(line));
        }
        if (para_end >= to) break;
        para_start = para_end + 1;
    }
}

int TextLayout::line_of(std::size_t offset) const {
    auto it = std::upper_bound(lines_.begin(), lines_.end(), offset,
                               [](std::size_t o, const LayoutLine& l) { return o < l.start; });
    return it == lines_.begin() ? 0 : static_cast<int>(it - lines_.begin()) - 1;
}

int TextLayout::leading_x(const LayoutLine& line) const {
    if (line.clusters.empty()) {
        if (options_.justify == "right") return options_.box_width;
        if (options_.justify == "center") return options_.box_width / 2;
        return 0;
    }
    const Cluster& c = line.clusters.front();
    return (c.level & 1) != 0 ? c.x + c.width : c.x;
}

int TextLayout::caret_x(std::size_t offset) const {
    const LayoutLine& line = lines_[static_cast<std::size_t>(line_of(offset))];
    if (offset <= line.start || line.clusters.empty()) return leading_x(line);
    auto it = std::lower_bound(line.clusters.begin(), line.clusters.end(), offset,
                               [](const Cluster& c, std::size_t o) { return c.end < o; });
    if (it == line.clusters.end()) it = std::prev(line.clusters.end());
    return (it->level & 1) != 0 ? it->x : it->x + it->width;
}

std::size_t TextLayout::hit(int line_index, int x) const {
    line_index = std::clamp(line_index, 0, static_cast<int>(lines_.size()) - 1);
    const LayoutLine& line = lines_[static_cast<std::size_t>(line_index)];
    if (line.clusters.empty()) return line.start;
    std::size_t result = line.start;
    for (std::size_t v = 0; v < line.visual.size(); ++v) {
        const Cluster& c = line.clusters[static_cast<std::size_t>(line.visual[v])];
        const bool last = v + 1 == line.visual.size();
        if (x < c.x + c.width || last) {
            const bool left_half = x < c.x + c.width / 2;
            const bool rtl = (c.level & 1) != 0;
            result = left_half == rtl ? c.end : c.start;
            break;
        }
    }
    // The end of a wrapped line shows at the next line's start; stay on this one.
    if (result == line.end && !line.paragraph_end) result = line.clusters.back().start;
    return result;
}

CaretMove TextLayout::move_visual(std::size_t offset, int x, bool right) const {
    const int li = line_of(offset);
    const LayoutLine& line = lines_[static_cast<std::size_t>(li)];
    const int n = static_cast<int>(line.visual.size());
    auto cluster = [&](int v) -> const Cluster& {
        return line.clusters[static_cast<std::size_t>(line.visual[static_cast<std::size_t>(v)])];
    };
    auto boundary_x = [&](int b) {
        return b < n ? cluster(b).x : cluster(n - 1).x + cluster(n - 1).width;
    };
    // The offset shown at the left edge of visual cluster v, and at its right edge.
    auto left_edge = [&](int v) {
        return (cluster(v).level & 1) ? cluster(v).end : cluster(v).start;
    };
    auto right_edge = [&](int v) {
        return (cluster(v).level & 1) ? cluster(v).start : cluster(v).end;
    };
    const bool forward = right != options_.rtl;
    if (n > 0) {
        // Where the caret stands now: the boundary at x that shows this offset.
        int here = -1, nearest = 0;
        for (int b = 0; b <= n; ++b) {
            const int bx = boundary_x(b);
            if (std::abs(bx - x) < std::abs(boundary_x(nearest) - x)) nearest = b;
            const bool shows =
                (b > 0 && right_edge(b - 1) == offset) || (b < n && left_edge(b) == offset);
            if (bx == x && shows) here = b;
        }
        if (here < 0) here = nearest;
        const int hx = boundary_x(here);
        // Zero-width graphemes (the hidden half of a lam-alef) are stepped over.
        for (int b = right ? here + 1 : here - 1; b >= 0 && b <= n; b += right ? 1 : -1) {
            if (boundary_x(b) == hx) continue;
            // Arriving from the left the caret follows the cluster it passed, and so from the
            // right.
            const std::size_t o = right ? right_edge(b - 1) : left_edge(b);
            if (o == line.end && !line.paragraph_end) break;
            return {o, boundary_x(b)};
        }
    }
    std::size_t to = offset;
    if (forward && static_cast<std::size_t>(li) + 1 < lines_.size()) {
        to = lines_[static_cast<std::size_t>(li) + 1].start;
    } else if (!forward && li > 0) {
        const LayoutLine& prev = lines_[static_cast<std::size_t>(li) - 1];
        to = (prev.paragraph_end || prev.clusters.empty()) ? prev.end : prev.clusters.back().start;
    } else {
        return {offset, x};
    }
    return {to, caret_x(to)};
}

std::size_t TextLayout::line_home(std::size_t offset) const {
    return lines_[static_cast<std::size_t>(line_of(offset))].start;
}

std::size_t TextLayout::line_end(std::size_t offset) const {
    const LayoutLine& line = lines_[static_cast<std::size_t>(line_of(offset))];
    if (line.paragraph_end || line.clusters.empty()) return line.end;
    return line.clusters.back().start;
}

std::size_t TextLayout::move_line(std::size_t offset, int x, int delta) const {
    const int target = line_of(offset) + delta;
    if (target < 0 || target >= static_cast<int>(lines_.size())) return offset;
    return hit(target, x);
}

std::vector<SelectionRect> TextLayout::selection_rects(std::size_t start, std::size_t end) const {
    std::vector<SelectionRect> out;
    if (start >= end) return out;
    for (std::size_t li = 0; li < lines_.size(); ++li) {
        const LayoutLine& line = lines_[li];
        if (line.end < start || line.start >= end) continue;
        for (int v : line.visual) {
            const Cluster& c = line.clusters[static_cast<std::size_t>(v)];
            if (c.start < start || c.end > end) continue;
            if (!out.empty() && out.back().line == static_cast<int>(li) &&
                out.back().x + out.back().width == c.x) {
                out.back().width += c.width;
            } else {
                out.push_back(SelectionRect{static_cast<int>(li), c.x, c.width});
            }
        }
    }
    return out;
}

int TextLayout::widest_line() const {
    int w = 0;
    for (const auto& l : lines_) w = std::max(w, l.width);
    return w;
}

}  // namespace quilvane::ui::components
