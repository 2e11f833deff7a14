// Where the caret shows and where clicks and arrow keys put it, on a finished layout
// (declared with the layout).
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "app/ui/components/text_layout.hpp"

namespace quilvane::ui::components {

int TextLayout::leading_x(const LineDetail& line) const {
    if (line.clusters.empty()) {
        if (options_.justify == "right") return options_.box_width;
        if (options_.justify == "center") return options_.box_width / 2;
        return 0;
    }
    const Cluster& c = line.clusters.front();
    return (c.level & 1) != 0 ? c.x + c.width : c.x;
}

int TextLayout::caret_in(const LineDetail& line, std::size_t offset) const {
    if (offset <= line.start || line.clusters.empty()) return leading_x(line);
    auto it = std::lower_bound(line.clusters.begin(), line.clusters.end(), offset,
                               [](const Cluster& c, std::size_t o) { return c.end < o; });
    if (it == line.clusters.end()) it = std::prev(line.clusters.end());
    return (it->level & 1) != 0 ? it->x : it->x + it->width;
}

int TextLayout::caret_x(std::size_t offset) const {
    const auto li = static_cast<std::size_t>(line_of(offset));
    return caret_in(around(li, offset), offset);
}

std::size_t TextLayout::hit_in(const LineDetail& shown, const LayoutLine& line, int x) const {
    if (shown.clusters.empty()) return line.start;
    std::size_t result = line.start;
    for (std::size_t v = 0; v < shown.visual.size(); ++v) {
        const Cluster& c = shown.clusters[static_cast<std::size_t>(shown.visual[v])];
        const bool last = v + 1 == shown.visual.size();
        if (x < c.x + c.width || last) {
            const bool left_half = x < c.x + c.width / 2;
            const bool rtl = (c.level & 1) != 0;
            result = left_half == rtl ? c.end : c.start;
            break;
        }
    }
    // The end of a wrapped line shows at the next line's start; stay on this one.
    if (result == line.end && !line.paragraph_end) result = shown.clusters.back().start;
    return result;
}

std::size_t TextLayout::hit(int line_index, int x) const {
    line_index = std::clamp(line_index, 0, static_cast<int>(lines_.size()) - 1);
    const auto li = static_cast<std::size_t>(line_index);
    const LayoutLine& line = lines_[li];
    if (line.pieces.empty()) return hit_in(piece(li, 0), line, x);
    // The piece under x, or the one at the side x lies beyond.
    const std::size_t n = line.pieces.size();
    std::size_t k = x >= line.left ? line.piece_order.back() : line.piece_order.front();
    for (std::size_t i = 0; i < n; ++i) {
        if (x >= line.pieces[i].x && x < line.pieces[i].x + line.pieces[i].width) k = i;
    }
    return hit_in(beside(li, k), line, x);
}

CaretMove TextLayout::move_visual(std::size_t offset, int x, bool right) const {
    const int li = line_of(offset);
    const LayoutLine& whole = lines_[static_cast<std::size_t>(li)];
    const LineDetail line = around(static_cast<std::size_t>(li), offset);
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
            if (o == whole.end && !whole.paragraph_end) break;
            return {o, boundary_x(b)};
        }
    }
    std::size_t to = offset;
    if (forward && static_cast<std::size_t>(li) + 1 < lines_.size()) {
        to = lines_[static_cast<std::size_t>(li) + 1].start;
    } else if (!forward && li > 0) {
        const LayoutLine& prev = lines_[static_cast<std::size_t>(li) - 1];
        to = prev.paragraph_end ? prev.end : last_cluster_start(static_cast<std::size_t>(li) - 1);
    } else {
        return {offset, x};
    }
    return {to, caret_x(to)};
}

std::size_t TextLayout::line_home(std::size_t offset) const {
    return lines_[static_cast<std::size_t>(line_of(offset))].start;
}

std::size_t TextLayout::line_end(std::size_t offset) const {
    const auto li = static_cast<std::size_t>(line_of(offset));
    const LayoutLine& line = lines_[li];
    if (line.paragraph_end) return line.end;
    return last_cluster_start(li);
}

std::size_t TextLayout::move_line(std::size_t offset, int x, int delta) const {
    const int target = line_of(offset) + delta;
    if (target < 0 || target >= static_cast<int>(lines_.size())) return offset;
    return hit(target, x);
}

}  // namespace quilvane::ui::components
