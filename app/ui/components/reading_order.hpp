#pragma once
// Tab follows the reading order of every screen. The toolkit walks a container's children
// in stacking order, which is creation order; a footer or a trash button packed to the
// far end before the content it follows is created first and so was reached first. The
// kit's walk takes each container's children as they read instead: rows from the top
// down, a row from its reading start (the right in Arabic, the left in English), and a
// field before the buttons of its row that act on it. Children packed from the top keep
// their stacking order, so a screen that raises one on purpose still decides. Interface
// thread only.

namespace quilvane::ui::components {

// Makes the toolkit's Tab and Shift-Tab (tk_focusNext and tk_focusPrev, which every
// caller of the program goes through) take children in reading order. Idempotent; the
// kit's dialogs and scrolling frames call it, so every screen built with the kit has it.
void install_reading_order();

}  // namespace quilvane::ui::components
