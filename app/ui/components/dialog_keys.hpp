#pragma once
// The keys and the focus every dialog window of the program shares, so a dialog gets them
// by being built with the kit. Interface thread only.
#include <memory>
#include <string>
#include <vector>

#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// Makes `dialog` (a toplevel) a kit dialog:
// - Escape anywhere in it and the window manager's close button run `cancel`, the very
//   path of the dialog's own Cancel or close button. Escape in a window opened over the
//   dialog is that window's own.
// - While a save of the dialog is in flight (a busy LoadingButton inside it), both do
//   nothing, so the answer still reaches the dialog and its page.
// - When its fields hold typed changes against what they held when the dialog appeared,
//   both first ask "Discard your changes?" (a yes/no box over the dialog, through `boxes`,
//   else the toolkit's boxes; No is the default); No keeps the dialog and the typing.
// - When it appears, the focus goes to the field the dialog asked for, else its first
//   field, else its default button (see first_field).
// Calling it again replaces the earlier `cancel` and `boxes`.
void close_on_escape(const tk::Widget& dialog, tk::Callback cancel,
                     std::shared_ptr<tk::MessageBoxes> boxes = nullptr);

// The values of the dialog's fields in widget order (entries, spin boxes, drop-downs,
// editable texts, text inputs, check and radio buttons), leaving out windows opened over
// it. Two calls compare equal when nothing was typed or chosen between them.
std::vector<std::string> dialog_field_values(const tk::Widget& dialog);
// Whether the fields differ from what they held when the dialog appeared (or at the last
// keep_as_opened); false before it appeared.
bool has_typed_changes(const tk::Widget& dialog);
// Takes what the fields hold now as what the dialog opened with: for a dialog whose
// fields are filled after it appeared.
void keep_as_opened(const tk::Widget& dialog);
// Whether a save of the dialog runs: a LoadingButton inside it is busy.
bool save_in_flight(const tk::Widget& dialog);
// The first field of the dialog that takes the keyboard, in widget order; without one, the
// first button in the primary look, else the first button; an empty handle when none.
tk::Widget first_field(const tk::Widget& dialog);

}  // namespace quilvane::ui::components
