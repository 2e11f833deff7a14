#pragma once
// The notification center: a window over the main window that lists one activity
// snapshot as it was when the window opened (it does not follow later polls). A click on
// an item closes the window, then opens the item's page; "Refresh activity" asks for a
// poll, then closes the window. Interface thread only.
#include <functional>
#include <string>
#include <vector>

#include "app/ui/store_activity.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui {

// The icon, tile background and icon colour tokens of an item kind.
struct ActivityKindStyle {
    std::string icon;
    std::string tile_color;  // a COLORS key
    std::string icon_color;  // a COLORS key
};
ActivityKindStyle activity_kind_style(const std::string& kind);

// The window's geometry ("430xH+X+Y") for an owner whose client area is at (x, y) with
// the given size: 28 px in from its left edge in Arabic, from its right edge in English,
// 58 px below its top; negative coordinates become 0.
std::string notification_center_geometry(int owner_x, int owner_y, int owner_width,
                                         int owner_height, bool rtl);

// A handle of the window (a toplevel); it owns its callbacks. Destroying the window is
// closing it.
class NotificationCenter : public tk::Widget {
  public:
    NotificationCenter() = default;
    NotificationCenter(const tk::Widget& owner, const StoreActivitySnapshot& snapshot,
                       std::function<void(const std::string& page)> on_open_page,
                       std::function<void()> on_refresh);

    // The item rows in snapshot order (none in the empty state).
    std::vector<tk::Widget> rows() const;
    tk::Widget close_button() const;
    tk::Widget refresh_button() const;
    tk::Widget header_count() const;
    // Closes the window when it is still open.
    void close();

  private:
    struct Parts;
    const Parts* parts() const;
};

}  // namespace quilvane::ui
