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
    std::vector<UBiDiLevel> levels(n);
    for (std::size_t i = 0; i < n; ++i) levels[i] = static_cast<UBiDiLevel>(d.clusters[i].level);
    d.visual.resize(n);
    if (n > 0) ubidi_reorderVisual(levels.data(), static_cast<std::int32_t>(n), d.visual.data());
    d.width = 0;
    for (Cluster& c : d.clusters) {
        d.width += c.width;
        if ((c.level & 1) == 0 || masked) continue;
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
    bool arabic = false, far_bidi = false;
    for (std::size_t i = pf; i <= pl; ++i) {
        arabic = arabic || lines_[i].holds_arabic;
        far_bidi = far_bidi || lines_[i].holds_far_bidi;
    }
    const Painter painter{options_, mask_, mask_width_, measure_, state_->widths};
    // Shaped with the letters around it, as within its paragraph.
    const std::size_t ca = shaping_context_start(text, ps, a);
    const std::size_t cb = shaping_context_end(text, pe, b);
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
    std::size_t bx = a, by = to;
    if (!far_bidi) {
        // Without brackets and explicit direction marks, a letter of strong direction ends
        // the reach of every bidi rule.
        while (bx > ps && !is_strong(text[bx])) --bx;
        while (by < pe && !is_strong(text[by])) ++by;
        if (by < pe) ++by;
    }
    if (!far_bidi && by - bx <= kLocalBidi) {
        const ParagraphBidi bidi(to_utf16(text.substr(bx, by - bx)), bx, level, masked);
        bidi.levels(a, to, d.clusters);
    } else {
        auto& cached = state_->bidi;
        if (!cached || cached->start() != ps || cached->end() != pe) {
            cached.reset();
            cached = std::make_unique<ParagraphBidi>(to_utf16(text.substr(ps, pe - ps)), ps, level,
                                                     masked);
        }
        cached->levels(a, to, d.clusters);
    }
    finish(d, text, masked, whole ? line.left : line.pieces[k].x);
    return kept.emplace(key, std::move(d)).first->second;
}

LineDetail TextLayout::window(std::size_t li, std::size_t first, std::size_t last) const {
    const LayoutLine& line = lines_[li];
    if (line.pieces.empty()) return piece(li, 0);
    std::vector<LineDetail> copies;
    copies.reserve(last - first + 1);
    for (std::size_t k = first; k <= last; ++k) copies.push_back(piece(li, k));
    LineDetail d;
    d.start = copies.front().start;
    d.end = copies.back().end;
    d.paragraph_end = line.paragraph_end;
    std::vector<std::size_t> base;
    for (LineDetail& p : copies) {
        base.push_back(d.clusters.size());
        d.width += p.width;
        std::move(p.clusters.begin(), p.clusters.end(), std::back_inserter(d.clusters));
    }
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const std::size_t k = line.pieces_reversed ? copies.size() - 1 - i : i;
        for (int v : copies[k].visual) d.visual.push_back(v + static_cast<int>(base[k]));
        // Both sides of a cut stand at one level: their runs are one.
        for (std::size_t r = 0; r < copies[k].runs.size(); ++r) {
            VisualRun& run = copies[k].runs[r];
            if (r == 0 && !d.runs.empty()) {
                d.runs.back().width += run.width;
                d.runs.back().shown += run.shown;
            } else {
                d.runs.push_back(std::move(run));
            }
        }
    }
    return d;
}

LineDetail TextLayout::detail(int line) const {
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
    const std::size_t n = std::max<std::size_t>(1, l.pieces.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = l.pieces_reversed ? n - 1 - i : i;
        if (!l.pieces.empty() &&
            (l.pieces[k].x + l.pieces[k].width < x_from || l.pieces[k].x > x_to)) {
            continue;
        }
        const LineDetail& d = piece(li, k);
        for (int v : d.visual) {
            const Cluster& c = d.clusters[static_cast<std::size_t>(v)];
            if (c.x + c.width < x_from || c.x > x_to) continue;
            visit(c);
        }
    }
}

std::size_t TextLayout::piece_of(const LayoutLine& line, std::size_t offset) const {
    if (line.pieces.empty() || offset <= line.start) return 0;
    const auto it = std::upper_bound(line.pieces.begin(), line.pieces.end(), offset - 1,
                                     [](std::size_t o, const LinePiece& p) { return o < p.start; });
    return static_cast<std::size_t>(it - line.pieces.begin()) - 1;
}

LineDetail TextLayout::around(std::size_t li, std::size_t offset) const {
    const LayoutLine& line = lines_[li];
    if (line.pieces.empty()) return piece(li, 0);
    const std::size_t k = piece_of(line, offset);
    return window(li, k > 0 ? k - 1 : 0, std::min(k + 1, line.pieces.size() - 1));
}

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
    const int from = std::max({0, first_line, line_of(start) - 1});
    const int to = std::min(last_line, static_cast<int>(lines_.size()));
    for (int li = from; li < to; ++li) {
        const LayoutLine& line = lines_[static_cast<std::size_t>(li)];
        if (line.start >= end) break;
        if (line.end < start) continue;
        visit_visual(li, x_from, x_to, [&](const Cluster& c) {
            if (c.start < start || c.end > end) return;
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
