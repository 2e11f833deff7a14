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
// Whether the fields of a dialog or a page's form differ from what they held when the
// dialog appeared or at the form's last keep_as_opened: the one test of unsaved edits.
// False for a form that never kept what it loaded.
bool has_typed_changes(const tk::Widget& form);
// Takes what the fields under `form` hold now as what it opened with: a page calls it on
// its form each time it fills the form from the store, a dialog whose fields are filled
// after it appeared calls it then. Kit dialogs take it when they appear.
void keep_as_opened(const tk::Widget& form);
// Every dialog and page form still open whose fields hold unsaved edits.
std::vector<tk::Widget> forms_with_typed_changes();
// Asks "Discard your changes?" (yes/no over `owner`, No the default): true for Yes.
bool ask_to_discard(tk::MessageBoxes& boxes, const std::string& title, const tk::Widget& owner);
// Whether the typed work in `form` (a dialog or a page's form) may go: true when its
// fields hold no unsaved edits, else the merchant's answer to ask_to_discard over it.
bool may_drop_typed_changes(tk::MessageBoxes& boxes, const tk::Widget& form);
// Whether a save of the dialog runs: a LoadingButton inside it is busy.
bool save_in_flight(const tk::Widget& dialog);
// The first field of the dialog that takes the keyboard, in widget order; without one, the
// first button in the primary look, else the first button; an empty handle when none.
tk::Widget first_field(const tk::Widget& dialog);

}  // namespace quilvane::ui::components
