#pragma once
// Checks that a screen fits its window: every control can be brought into view by the
// screen's own scrolling, and no label that holds a figure is drawn narrower than its
// text or outside what its window shows. Real toolkit geometry (winfo), so the window
// must be mapped and laid out. UI thread only.
#include <string>
#include <vector>

#include "app/ui/tk/tk.hpp"

namespace quilvane::testing {

// A widget's box on the screen: x and y of its top-left corner, then its right and bottom
// edges (exclusive).
struct ScreenBox {
    int left = 0, top = 0, right = 0, bottom = 0;
};

ScreenBox screen_box(const ui::tk::Widget& widget);

// What of `widget` can show: its box cut by the boxes of all its ancestors up to and
// including its toplevel (X clips every child to its parent). Empty (right <= left or
// bottom <= top) when nothing of it shows.
ScreenBox visible_box(const ui::tk::Widget& widget);

// Scrolls every scrolling canvas that holds `widget`, innermost first, as a merchant
// would with the wheel or the scrollbar, until the widget lies in the canvas's view (its
// top first when it is taller than the view), then lets the layout settle.
void scroll_into_view(const ui::tk::Widget& widget);

// Whether all of `widget` shows: its box equals its visible box and is not empty.
bool fully_visible(const ui::tk::Widget& widget);

// The mapped controls under `root` at any depth (buttons, check and radio buttons,
// entries, choices, text areas, tree views and scales), in stacking order.
std::vector<ui::tk::Widget> controls_below(const ui::tk::Widget& root);

// The mapped labels under `root` whose text holds a figure (an ASCII or Arabic-Indic
// digit) and that show less than the whole of it: narrower or lower than they ask for,
// or with a part outside their visible box. Each is described as its path and text.
std::vector<std::string> cut_figures(const ui::tk::Widget& root);

// The same for every mapped label under `root` that has text, figure or not.
std::vector<std::string> cut_labels(const ui::tk::Widget& root);

// The same for the labels that hold data (a bubble, a name, a figure), except those the
// display layer shows visibly cut with its mark.
std::vector<std::string> cut_data(const ui::tk::Widget& root);

// What of the texts under `root` a merchant cannot read whole, as path and text: the mapped
// labels whose drawn text runs past the label's own width (its padding, border and focus
// ring off), which a label of a fixed width or one narrower than it asks shows clipped
// without a mark, or that lie partly under a mapped sibling that shows text or takes input;
// and the text items of the mapped canvases (other than an editor's) that run past what the
// canvas shows across or lie on another text item.
std::vector<std::string> overrun_texts(const ui::tk::Widget& root);

// The mapped text areas under `root` that hold text but show no whole line of it, or
// that hide lines without a scroll bar beside them (mapped, whole) that moves them.
std::vector<std::string> hidden_lines(const ui::tk::Widget& root);

// The mapped buttons under `root` (classic and themed, check, radio and menu buttons)
// that show less than their whole label: narrower or lower than it asks for.
std::vector<std::string> cut_buttons(const ui::tk::Widget& root);

// The amounts (a grouped figure such as 9,751,693.55, with the currency code that follows
// it) in the mapped labels under `root` that no line of the label shows whole: broken
// inside the number or between the number and its currency, by the lines the label was
// given or by the toolkit's own wrapping.
std::vector<std::string> broken_amounts(const ui::tk::Widget& root);

// The mapped multi-line inputs under `root` (read-only details among them) that hold text
// but do not show its first line, or that hide lines with no scroll bar (mapped, whole)
// beside them.
std::vector<std::string> hidden_input_lines(const ui::tk::Widget& root);

// Waits, at most `ms`, until `top` is mapped at `width` x `height`, then lets its layout
// settle. Tk learns of both from the X server's MapNotify and ConfigureNotify, which may
// come after one update. Answers whether it got there.
bool wait_for_window(const ui::tk::Widget& top, int width, int height, int ms = 2000);

// Rows of the mapped tables under `root` that hold one lone text (an empty table's
// notice) that its column cannot show whole, with no label over the table showing it.
std::vector<std::string> cut_lone_cells(const ui::tk::Widget& root);

}  // namespace quilvane::testing
