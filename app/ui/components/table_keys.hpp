#pragma once
// The keys every table of the kit shares, so that a table is worked from the keyboard as
// from the mouse: Up and Down move the selection (from the first or last row when none
// is current), Home and End go to the first and last row, Space selects the current
// row, and Return selects it and opens it, as a double-click on a row does. Opening is
// the virtual event TABLE_OPEN_EVENT on the tree; a table that opens its rows binds it.
// The focus itself shows through the "Modern.Treeview" style (configure_ttk).
// Interface thread only.
#include <string_view>

#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

inline constexpr std::string_view TABLE_OPEN_EVENT = "<<QuilvaneTableOpen>>";

// Puts the shared keys in front of the tree's own bindings (idempotent).
void install_table_keys(const tk::Widget& tree);

}  // namespace quilvane::ui::components
