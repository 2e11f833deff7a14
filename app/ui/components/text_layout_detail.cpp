// What a line shows, worked out when it is looked at (declared with the layout).
#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <map>

#include "app/ui/components/text_layout.hpp"
#include "app/ui/components/text_layout_parts.hpp"

namespace quilvane::ui::components {

using namespace layout_parts;

namespace {

// Details kept at most, and the stretch beyond which a line's bidi comes from its whole
// paragraph rather than from the strong letters around it.
constexpr std::size_t kKeptPieces = 256;
constexpr std::size_t kLocalBidi = 1 << 14;

// Gives clusters with levels and logical shown forms their visual order, places from
// `x`, and runs.
void finish(LineDetail& d, std::u32string_view text, bool masked, int x) {
    const std::size_t n = d.clusters.size();
    // Each grapheme goes into the reordering as one unit, so marks stay with their letter.
    // `visual[v]` becomes the index of the cluster shown at place v: levels 0, 1, 1, 0 give 0, 2,
    // 1, 3.
    std::vector<UBiDiLevel> levels(n);
    for (std::size_t i = 0; i < n; ++i) levels[i] = static_cast<UBiDiLevel>(d.clusters[i].level);
    d.visual.resize(n);
    if (n > 0) ubidi_reorderVisual(levels.data(), static_cast<std::int32_t>(n), d.visual.data());
    d.width = 0;
    for (Cluster& c : d.clusters) {
        d.width += c.width;
        if ((c.level & 1) == 0 || masked) continue;
        // The mirror is looked up on the logical character, not on the shaped form: an opening
        // bracket in right-to-left text is drawn as the closing one, while a character that is its
        // own mirror keeps the form shaping gave it.
        const UChar32 m = u_charMirror(static_cast<UChar32>(text[c.start]));
        if (c.end - c.start == 1 && m != static_cast<UChar32>(text[c.start])) {
            c.shown.clear();
            append_utf8(c.shown, static_cast<char32_t>(m));
        } else if (c.end - c.start > 1) {
            // Drawn left to right, a right-to-left cluster puts its marks before the
            // base, as the display layer's reordering does: the font hangs them over the
            // glyph that follows.
            auto points = to_code_points(c.shown);
            std::reverse(points.begin(), points.end());
            c.shown = to_utf8(points);
        }
    }
    // Places add up from left to right, and a run ends where the parity of the level changes, not
    // the level itself. With x = 10, widths 5, 7, 6 and levels 0, 1, 1 the clusters land at 10, 21
    // and 15, which makes the runs 10 (width 5) and 15 (width 13).
    for (std::size_t v = 0; v < n; ++v) {
        Cluster& c = d.clusters[static_cast<std::size_t>(d.visual[v])];
        c.x = x;
        x += c.width;
        if (v == 0 ||
            (c.level & 1) != (d.clusters[static_cast<std::size_t>(d.visual[v - 1])].level & 1)) {
            d.runs.push_back(VisualRun{c.x, 0, {}});
        }
        d.runs.back().width += c.width;
        d.runs.back().shown += c.shown;
    }
}

}  // namespace

// Returns a reference into the kept details. A later call for another piece may clear them all, so
// a caller must finish with the reference, or copy what it needs, before asking for the next
// piece.
const LineDetail& TextLayout::piece(std::size_t li, std::size_t k) const {
    auto& kept = state_->pieces;
    const auto key = std::make_pair(li, k);
    if (auto it = kept.find(key); it != kept.end()) return it->second;
    if (kept.size() >= kKeptPieces) kept.clear();
    const std::u32string_view text = text_;
    const LayoutLine& line = lines_[li];
    const bool whole = line.pieces.empty();
    const std::size_t a = whole ? line.start : line.pieces[k].start;
    const std::size_t b =
        whole || k + 1 == line.pieces.size() ? line.end : line.pieces[k + 1].start;
    // The paragraph around, and what it holds.
    std::size_t pf = li, pl = li;
    while (pf > 0 && !lines_[pf - 1].paragraph_end) --pf;
    while (pl + 1 < lines_.size() && !lines_[pl].paragraph_end) ++pl;
    const std::size_t ps = lines_[pf].start, pe = lines_[pl].end;
    // Both flags are gathered over all lines of the paragraph: a wrapped line without Arabic of
    // its own must still be shaped and levelled by the rules its paragraph follows.
    bool arabic = false, far_bidi = false;
    for (std::size_t i = pf; i <= pl; ++i) {
        arabic = arabic || lines_[i].holds_arabic;
        far_bidi = far_bidi || lines_[i].holds_far_bidi;
    }
    const Painter painter{options_, mask_, mask_width_, measure_, state_->widths};
    // Shaped with the letters around it, as within its paragraph.
    const std::size_t ca = shaping_context_start(text, ps, a);
    const std::size_t cb = shaping_context_end(text, pe, b);
    // The stretch is shaped with its context, but only the piece's own graphemes come back. With a
    // = 100, b = 140 and a context of 97 to 143, the kept range is 3 to 43, and adding `ca` again
    // makes the spans offsets into the whole text.
    Stretch s =
        painter.analyse_shown(ca, to_utf16(text.substr(ca, cb - ca)), arabic, a - ca, b - ca);
    LineDetail d;
    d.start = a;
    d.end = b;
    d.paragraph_end = line.paragraph_end;
    d.clusters.resize(s.spans.size());
    for (std::size_t i = 0; i < s.spans.size(); ++i) {
        Cluster& c = d.clusters[i];
        c.start = s.spans[i].start;
        c.end = s.spans[i].end;
        c.width = s.spans[i].width;
        c.shown = std::move(s.shown[i]);
    }
    // A piece's levels are those it has on its line: the line goes on past it.
    const std::size_t to = b == line.end ? b : b + 1;
    const auto level = static_cast<UBiDiLevel>(options_.rtl ? 1 : 0);
    const bool masked = !mask_.empty();
    // The range to resolve grows outwards from the piece to the nearest characters that end the
    // reach. For a = 40 and to = 61 with such characters at 37 and 63, it becomes [37, 64).
    std::size_t bx = a, by = to;
    if (!far_bidi) {
        // Without brackets and explicit direction marks, a letter of strong direction ends
        // the reach of every bidi rule; beside Arabic only an Arabic one does, since a
        // Latin run there is held in an isolate from its first letter to its last.
        const auto ends_reach = [&](char32_t c) {
            return arabic
                       ? is_strong(c) && u_charDirection(static_cast<UChar32>(c)) != U_LEFT_TO_RIGHT
                       : is_strong(c);
        };
        while (bx > ps && !ends_reach(text[bx])) --bx;
        while (by < pe && !ends_reach(text[by])) ++by;
        // `by` is exclusive, so one more step takes in the character that stopped the search;
        // without it blanks and punctuation at the piece's end would be resolved as if nothing
        // followed.
        if (by < pe) ++by;
    }
    if (!far_bidi && by - bx <= kLocalBidi) {
        const ParagraphBidi bidi(to_utf16(text.substr(bx, by - bx)), bx, level, masked);
        // Levels are asked for up to `to`, not `b`: blanks that close a bidi line fall back to the
        // paragraph's level, so a blank ending a piece in mid-line could otherwise lose the level
        // it has there.
        bidi.levels(a, to, d.clusters);
    } else {
        // One paragraph's resolution is kept, so the pieces of a long line share it instead of
        // resolving the paragraph each time. It is recognised by its extent alone, not its
        // letters, and therefore holds only while the text is unchanged.
        auto& cached = state_->bidi;
        if (!cached || cached->start() != ps || cached->end() != pe) {
            // The old resolution is released first, so that two long paragraphs are not held in
            // memory together.
            cached.reset();
            cached = std::make_unique<ParagraphBidi>(to_utf16(text.substr(ps, pe - ps)), ps, level,
                                                     masked);
        }
        cached->levels(a, to, d.clusters);
    }
    // Clusters are placed from the piece's own left edge on the line, so details of different
    // pieces can be joined without shifting any x.
    finish(d, text, masked, whole ? line.left : line.pieces[k].x);
    return kept.emplace(key, std::move(d)).first->second;
}

// `first` and `last` are places in `piece_order`, not piece indices, and both are included; they
// must satisfy first <= last < the number of pieces. A line without pieces ignores them.
LineDetail TextLayout::window(std::size_t li, std::size_t first, std::size_t last) const {
    const LayoutLine& line = lines_[li];
    if (line.pieces.empty()) return piece(li, 0);
    // Clusters in logical order, as every reader of a detail expects; pieces shown side by
    // side need not be neighbours in the text.
    std::vector<std::size_t> shown(
        line.piece_order.begin() + static_cast<std::ptrdiff_t>(first),
        line.piece_order.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    std::vector<std::size_t> logical = shown;
    std::sort(logical.begin(), logical.end());
    // Where each piece's clusters begin in the joined list, by piece index. If pieces 4 and 6
    // bring 10 and 8 clusters, their bases are 0 and 10, and visual index 3 of piece 6 becomes 13.
    std::map<std::size_t, int> base;
    LineDetail d;
    for (std::size_t k : logical) {
        const LineDetail& p = piece(li, k);
        base[k] = static_cast<int>(d.clusters.size());
        d.width += p.width;
        d.clusters.insert(d.clusters.end(), p.clusters.begin(), p.clusters.end());
    }
    // The range runs from the first to the last joined cluster; when the pieces are not neighbours
    // in the text it also spans letters that have no cluster here.
    d.start = d.clusters.empty() ? line.start : d.clusters.front().start;
    d.end = d.clusters.empty() ? line.end : d.clusters.back().end;
    d.paragraph_end = line.paragraph_end;
    int last_level = -1;
    for (std::size_t k : shown) {
        // Asked for again rather than remembered from the first pass, since a reference taken
        // there may have been dropped meanwhile; a piece made anew comes out the same.
        const LineDetail& p = piece(li, k);
        for (int v : p.visual) d.visual.push_back(v + base[k]);
        // Runs of one direction on both sides of a cut are one.
        for (std::size_t r = 0; r < p.runs.size(); ++r) {
            const int level =
                p.visual.empty() ? -1
                                 : p.clusters[static_cast<std::size_t>(p.visual.front())].level & 1;
            // Only the first run of a piece can continue the one before it. `last_level` holds the
            // parity of the rightmost cluster so far, or -1 before there is one.
            if (r == 0 && !d.runs.empty() && level == last_level) {
                d.runs.back().width += p.runs[r].width;
                d.runs.back().shown += p.runs[r].shown;
            } else {
                d.runs.push_back(p.runs[r]);
            }
        }
        if (!p.visual.empty()) {
            last_level = p.clusters[static_cast<std::size_t>(p.visual.back())].level & 1;
        }
    }
    return d;
}

// Joining both neighbours on screen lets a caret at a cut see the grapheme on the other side. At
// the ends the window shrinks: with 5 pieces, place 0 gives places 0 to 1 and place 4 gives 3 to
// 4.
LineDetail TextLayout::beside(std::size_t li, std::size_t k) const {
    const LayoutLine& line = lines_[li];
    if (line.pieces.empty()) return piece(li, 0);
    const auto v = static_cast<std::size_t>(
        std::find(line.piece_order.begin(), line.piece_order.end(), k) - line.piece_order.begin());
    return window(li, v > 0 ? v - 1 : 0, std::min(v + 1, line.piece_order.size() - 1));
}

LineDetail TextLayout::detail(int line) const {
    // An index out of range is clamped to the first or last line, so the layout must hold at least
    // one line.
    const auto li =
        static_cast<std::size_t>(std::clamp(line, 0, static_cast<int>(lines_.size()) - 1));
    const std::size_t n = lines_[li].pieces.size();
    return window(li, 0, n == 0 ? 0 : n - 1);
}

void TextLayout::visit_visual(int line, int x_from, int x_to,
                              const std::function<void(const Cluster&)>& visit) const {
    if (line < 0 || line >= static_cast<int>(lines_.size())) return;
    const auto li = static_cast<std::size_t>(line);
    const LayoutLine& l = lines_[li];
    const auto visit_piece = [&](std::size_t k) {
        // `d` is in use while `visit` runs, so the callback must not ask this layout for other
        // details.
        const LineDetail& d = piece(li, k);
        for (int v : d.visual) {
            const Cluster& c = d.clusters[static_cast<std::size_t>(v)];
            if (c.x + c.width < x_from || c.x > x_to) continue;
            visit(c);
        }
    };
    if (l.pieces.empty()) visit_piece(0);
    for (std::size_t k : l.piece_order) {
        // The stored extent decides before the piece is laid out, which keeps a long line cheap.
        // Touching counts as reaching in: a piece from 10 to 15 is visited for x_from = 15.
        if (l.pieces[k].x + l.pieces[k].width < x_from || l.pieces[k].x > x_to) continue;
        visit_piece(k);
    }
}

std::size_t TextLayout::piece_of(const LayoutLine& line, std::size_t offset) const {
    if (line.pieces.empty() || offset <= line.start) return 0;
    // Searching for `offset - 1` gives a cut to the piece before it, whose last grapheme the caret
    // follows. With pieces starting at 0, 50 and 100, offset 50 finds piece 0 and offset 51 piece
    // 1.
    const auto it = std::upper_bound(line.pieces.begin(), line.pieces.end(), offset - 1,
                                     [](std::size_t o, const LinePiece& p) { return o < p.start; });
    return static_cast<std::size_t>(it - line.pieces.begin()) - 1;
}

LineDetail TextLayout::around(std::size_t li, std::size_t offset) const {
    return beside(li, piece_of(lines_[li], offset));
}

// The last caret place that still shows on a wrapped line, whose end belongs to the next one.
// Pieces are in logical order, so the last piece holds the last grapheme; an empty line gives its
// end.
std::size_t TextLayout::last_cluster_start(std::size_t li) const {
    const LayoutLine& line = lines_[li];
    if (line.start == line.end) return line.end;
    const LineDetail& d = piece(li, line.pieces.empty() ? 0 : line.pieces.size() - 1);
    return d.clusters.empty() ? line.end : d.clusters.back().start;
}

std::vector<SelectionRect> TextLayout::selection_rects(std::size_t start, std::size_t end,
                                                       int first_line, int last_line, int x_from,
                                                       int x_to) const {
    std::vector<SelectionRect> out;
    if (start >= end || lines_.empty()) return out;
    // Starts one line early because a wrap point counts as the next line's; a line that ends
    // before the selection is skipped below.
    const int from = std::max({0, first_line, line_of(start) - 1});
    const int to = std::min(last_line, static_cast<int>(lines_.size()));
    for (int li = from; li < to; ++li) {
        const LayoutLine& line = lines_[static_cast<std::size_t>(li)];
        if (line.start >= end) break;
        if (line.end < start) continue;
        visit_visual(li, x_from, x_to, [&](const Cluster& c) {
            // A grapheme only partly selected gets no rectangle: one covering 4 to 6 is left out
            // of the selection 5 to 9.
            if (c.start < start || c.end > end) return;
            // Clusters arrive from left to right, also across pieces, so touching ones grow one
            // rectangle. Clusters at 0 and 8, each 8 wide, and one at 30 give two rectangles, as a
            // selection over mixed directions may.
            if (!out.empty() && out.back().line == li && out.back().x + out.back().width == c.x) {
                out.back().width += c.width;
            } else {
                out.push_back(SelectionRect{li, c.x, c.width});
            }
        });
    }
    return out;
}

int TextLayout::widest_line() const {
    int w = 0;
    for (const auto& l : lines_) w = std::max(w, l.width);
    return w;
}

}  // namespace quilvane::ui::components
