#pragma once
// A vertically scrolling container: callers build their rows into `inner()`. The wheel
// scrolls it while the pointer is over it, and a widget inside that gets the keyboard
// focus from the keys or the program (Tab, focus_set) is scrolled into view once the
// geometry has settled. A click never scrolls: what it focused lies under the pointer.
// Interface thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// The visible part of the content as two fractions from 0 to 1.
using ScrollListener = std::function<void(double first, double last)>;

struct ScrollableFrameOptions {
    std::optional<std::string> bg;  // else COLORS "surface"
    ScrollListener on_scroll;
    tk::Options frame_options;  // further options of the outer frame
    // The owner sets the canvas's scrollregion itself (a list that draws only the rows
    // near the view); else it follows what inner() holds.
    bool own_scrollregion = false;
    // The content fills the view's height when it fits and scrolls only when it is
    // taller: a page whose lists stretch in a large window and scroll in a small one.
    // The caller grids its one content frame into inner() at row 0, column 0, sticky
    // "nsew" (and packs nothing there).
    bool fill_view = false;
};

// A takefocus value: the widget is a Tab stop only while it lies wholly inside the
// visible part of the scrolling frame around it, so a long list is a few stops, not one a
// row (the list gives other keys to reach the rest).
std::string tab_stop_while_shown();

// Makes `canvas`, which scrolls `inner` (a child frame shown as one of its window items),
// keep a focused widget inside `inner` in view as a ScrollableFrame does. For lists that
// build their own scrolling canvas.
void follow_focus(const tk::Canvas& canvas, const tk::Widget& inner);

class ScrollableFrame : public tk::Widget {
  public:
    ScrollableFrame() = default;
    explicit ScrollableFrame(const tk::Widget& parent, ScrollableFrameOptions options = {});

    tk::Canvas canvas() const;
    tk::Widget scrollbar() const;
    tk::Widget inner() const;
    int window_id() const;

    // Destroys everything in inner() and scrolls back to the top.
    void clear();
    // Recomputes the scroll range now (after adding rows).
    void sync_scrollregion();
    // Scrolls as one wheel event of `delta` does: the integer part of -delta/120, in
    // units (X11's Button-4 and Button-5 count as +120 and -120).
    void scroll_wheel(int delta) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quilvane::ui::components
