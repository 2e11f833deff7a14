// Where the caret shows and where clicks and arrow keys put it, on a finished layout
// (declared with the layout).
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "app/ui/components/text_layout.hpp"

namespace quilvane::ui::components {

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
