#pragma once
// Mirrored layout for the right-to-left interface: the caller says whether the layout is
// mirrored (the interface's `is_rtl()`), so these stay pure and testable. UI thread only
// for the widget makers.
#include <string>
#include <string_view>

#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::tk {

// A pack side: "left" and "right" swap when `rtl`; "top" and "bottom" stay.
std::string pack_side(std::string_view side, bool rtl);
// A sticky or anchor value: "e" and "w" swap when `rtl` ("nw" -> "ne", "ew" stays).
std::string mirrored_sticky(std::string_view sticky, bool rtl);  // "center" stays
// Grid column `column` of `count` columns: n-1-i when `rtl`.
int mirrored_column(int column, int count, bool rtl);

// The name of a ttk style like `base_style` (a TCheckbutton or TRadiobutton style) whose
// indicator box sits on the right of its text, made on first use.
std::string box_right_style(std::string_view base_style = "TCheckbutton");
// A ttk::checkbutton whose box is on the right of its text when `box_right` (the
// Arabic interface), on the left otherwise. A "style" among the options is kept as the
// base style.
Widget check_button(const Widget& parent, const Options& options, bool box_right);

}  // namespace quilvane::ui::tk
