// The Accounting page's expenses: the add-expense dialog, its save, and deleting the
// selected expense.
#include <ctime>
#include <exception>

#include "app/common/ids.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/dialog_keys.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/accounting_tab.hpp"

namespace quilvane::ui {
namespace {

namespace mirror = components::mirror;

// The date field opens on the merchant's local day.
std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // A four-digit year gives ten characters and the closing null, which fit in the 16.
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

}  // namespace

// At most one dialog is open: a second call raises it. The stored handle can outlast its window,
// which the window manager may close, so exists() is asked as well as valid().
void AccountingTab::open_add_expense() {
    if (views_.dialog.valid() && views_.dialog.exists()) {
        views_.dialog.lift();
        return;
    }
    tk::Widget owner = frame_.toplevel();
    tk::Widget dialog = tk::Widget::create(owner, "toplevel", {{"bg", color::surface}});
    views_.dialog = dialog;
    dialog.title(tr("Add expense"));
    dialog.resizable(false, false);
    dialog.transient(owner);
    tk::Widget body =
        tk::Widget::create(dialog, "frame", {{"bg", color::surface}, {"padx", 24}, {"pady", 22}});
    body.pack({{"fill", "both"}, {"expand", 1}});
    const char* captions[] = {"Date (YYYY-MM-DD)", "Category", "Description", "Amount"};
    // A window closed without close_dialog() leaves its four variables behind. Cleared here, the
    // new fields are numbered 0 to 3 again; eight variables would make save_expense() return at
    // its size test.
    dialog_vars_.clear();
    views_.dialog_inputs.clear();
    // The order of the captions numbers the fields: 0 date, 1 category, 2 description, 3 amount.
    // save_expense() reads them by these numbers, so a caption moved here alone would send a text
    // under the wrong name.
    for (int i = 0; i < 4; ++i) {
        tk::Widget::create(body, "label",
                           {{"text", tr(captions[i])},
                            {"font", font::body_semibold},
                            {"fg", color::text},
                            {"bg", color::surface},
                            {"anchor", mirror::anchor()},
                            {"justify", mirror::justify()}})
            .pack({{"fill", "x"},
                   {"pady", tk::Value(std::vector<std::string>{i == 0 ? "0" : "8", "4"})}});
        tk::Variable var(i == 0 ? today() : "");
        components::TextEntry entry = components::text_entry(
            body, var, {{"width", 38}, {"font", font::body}, {"justify", mirror::justify()}});
        entry.widget().pack({{"fill", "x"}});
        dialog_vars_.push_back(var);
        views_.dialog_inputs.push_back(entry.widget());
    }
    auto weak = weak_.handle();
    views_.save_button = components::primary_button(body, "Save expense", [weak] {
        if (auto page = weak.lock()) page->save_expense();
    });
    views_.save_button.pack(
        {{"side", "right"}, {"pady", tk::Value(std::vector<std::string>{"16", "0"})}});
    components::close_on_escape(
        dialog,
        [weak] {
            if (auto page = weak.lock()) page->close_dialog();
        },
        context_.message_boxes);
    try {
        dialog.grab_set();
    } catch (const tk::TclError&) {
        // Not viewable yet on some window managers; the dialog still works.
    }
}

std::string AccountingTab::dialog_text(int field) const {
    // An index out of range gives an empty text, and once close_dialog() has emptied dialog_vars_
    // that goes for any index.
    if (field < 0 || field >= static_cast<int>(dialog_vars_.size())) return "";
    return dialog_vars_[static_cast<std::size_t>(field)].get();
}

void AccountingTab::set_dialog_text(int field, const std::string& text) {
    if (field < 0 || field >= static_cast<int>(dialog_vars_.size())) return;
    dialog_vars_[static_cast<std::size_t>(field)].set(text);
}

// May be called in any state: Escape, a successful save and the destructor come here, and a window
// already gone is skipped while the handles and variables are still reset.
void AccountingTab::close_dialog() {
    if (views_.dialog.valid() && views_.dialog.exists()) views_.dialog.destroy();
    views_.dialog = tk::Widget();
    dialog_vars_.clear();
    views_.dialog_inputs.clear();
}

void AccountingTab::save_expense() {
    // Four variables mean that the dialog's fields are there; otherwise there is nothing to send.
    if (dialog_vars_.size() != 4 || !context_.session) return;
    // Digits of any script are sent as ASCII digits, so an amount or date typed with
    // Arabic-Indic digits reads as the same number; the service checks the rest.
    auto typed = [this](int i) {
        const std::string text = dialog_text(i);
        return text::is_valid_utf8(text) ? text::ascii_digits(text) : text;
    };
    const Record fields{{"category", dialog_text(1)},
                        {"description", dialog_text(2)},
                        {"amount", typed(3)},
                        {"occurred_on", typed(0)},
                        {"request_id", uuid4_hex()}};
    auto weak = weak_.handle();
    try {
        context_.session->add_expense(fields);
    } catch (const std::exception& error) {
        // The page may be gone when the call returns, so its members are touched only after this
        // test. On a failure the dialog stays open with its texts, ready for another try.
        if (!weak.alive()) return;
        boxes().show_error(tr("Cannot add expense"), error.what(), views_.dialog);
        return;
    }
    if (!weak.alive()) return;
    close_dialog();
    refresh();
}

void AccountingTab::delete_selected_expense() {
    // The record is held from before the question, so the expense deleted is the one selected
    // then, even if the table is reloaded while the box is open.
    const std::optional<Record> selected = expenses_->selected_record();
    if (!selected) {
        boxes().show_info(tr("Expenses"), tr("Select an expense first."), frame_);
        return;
    }
    if (!context_.session) return;
    auto weak = weak_.handle();
    const bool yes = boxes().ask_yes_no(
        tr("Delete expense"), tr("Delete the selected expense? This cannot be undone."), frame_);
    // The page can go away while the box waits, so alive() is tested before context_ is used
    // again.
    if (!yes || !weak.alive()) return;
    try {
        context_.session->delete_expense(checked::member_or_null(*selected, "id"));
    } catch (const std::exception& error) {
        if (!weak.alive()) return;
        boxes().show_error(tr("Cannot delete expense"), error.what(), frame_);
        return;
    }
    // The row is not taken out by hand: the reload brings the new list together with the new
    // totals.
    if (weak.alive()) refresh();
}

}  // namespace quilvane::ui
