#pragma once
// The keys every dialog window of the program shares. Interface thread only.
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// Makes Escape anywhere in `dialog` (a toplevel) and the window manager's close button
// run `cancel`, the very path of the dialog's own Cancel or close button, so an unsaved-work
// question it asks is asked here too. Escape in a window opened over the dialog is that
// window's own. Calling it again replaces the earlier `cancel`.
void close_on_escape(const tk::Widget& dialog, tk::Callback cancel);

}  // namespace quilvane::ui::components
