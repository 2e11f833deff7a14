#pragma once
// A long list of check boxes that costs one screenful whatever its length: the ticks
// live in the list's own model and only the rows that meet the view exist as widgets,
// each placed inside a view no taller than the list's window, so no widget ever
// approaches X's 32,767-pixel range. Rows have one height; a text wider than its row
// is cut at its end with the display layer's mark, and the box keeps its place at the
// reading start. The list is one Tab stop: the arrows, Page Up/Down, Home and End move
// its focused row, which shows the focus outline, and Space ticks or unticks it. A
// scroll place always shows what a fresh list scrolled there shows. Interface thread
// only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// One row: `name` is data (its own direction; never translated), and the `details`
// follow it after "  ·  ", joined by ", ". The row reads in the interface's direction and
// each value is a unit of its own in it, so no two trade places around the dot or a comma
// ("كحلي Navy / 4-5Y, كحلي Navy / 6-7Y" shows both in one order). When the whole does not
// fit, the name is cut first while the details keep at most half the row.
struct CheckListItem {
    std::int64_t id = 0;
    std::string name;
    std::vector<std::string> details;
    bool on = false;
};

struct CheckListOptions {
    std::optional<std::string> bg;  // else COLORS "surface"
};

class CheckList : public tk::Widget {
  public:
    // One drawn row: its frame (placed in view()), box and label, and the item it shows.
    struct Row {
        tk::Widget frame, box, label;
        std::size_t index = 0;
    };

    CheckList() = default;
    CheckList(const tk::Widget& parent, std::vector<CheckListItem> items,
              CheckListOptions options = {});

    // The list made on `widget`, or none when `widget` is not a list's own frame.
    static std::optional<CheckList> at(const tk::Widget& widget);

    std::size_t size() const;
    const CheckListItem& item(std::size_t index) const;
    // The row's whole text as a person reads it: the name, then "  ·  " and the details.
    std::string text(std::size_t index) const;
    void set_on(std::size_t index, bool on);
    void toggle(std::size_t index);
    // The ids of the ticked items, in list order.
    std::vector<std::int64_t> ticked() const;
    // True while some tick differs from what the list was made with (unsaved choices).
    bool changed() const;

    // The view's top as a pixel offset into the whole list, and the list's full height.
    long long top() const;
    long long total_height() const;
    int row_height() const;
    // Scrolls so the view's top is `offset` (kept within the list) and draws that place.
    void scroll_to(long long offset);
    // As one wheel event of `delta` (X11's Button-4 and Button-5 count as +120, -120).
    void scroll_wheel(int delta);

    // The keyboard's row (shown while the list has the focus); moving it scrolls the
    // least that shows it.
    std::size_t focus_row() const;
    void set_focus_row(std::size_t index);

    // Parts for tests: the clipping view, the scrollbar and the rows drawn now.
    tk::Widget view() const;
    tk::Widget scrollbar() const;
    std::vector<Row> drawn_rows() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace quilvane::ui::components
