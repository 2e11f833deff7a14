// Order notifications, customer details, shipping and customer notice.
#include "app/ui/pages/order_dialogs.hpp"

#include "app/common/ids.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/common/typed_number.hpp"
#include "app/platform/open_external.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/dialog_keys.hpp"
#include "app/ui/components/failure_text.hpp"
#include "app/ui/components/flat_button.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/orders_tab.hpp"
#include "app/ui/tk/inputs.hpp"

namespace quilvane::ui {
namespace {

namespace mirror = components::mirror;
using order_dialogs::label;

// Accepts a boolean or a number: true and 1 count as on; false, 0, null, a missing member and text
// such as "true" count as off.
bool is_on(const Record& row) {
    const Record* found = checked::find(row, "active");
    if (found == nullptr) return false;
    const Record& value = *found;
    return value.is_boolean() ? value.get<bool>() : value.is_number() && value.get<double>() != 0;
}

}  // namespace

bool is_telegram_deep_link(std::string_view link) { return link.starts_with("https://t.me/"); }

// Switches exponents on, so a form such as 1.5e3 is allowed. The optional result lets a caller
// tell a typed 0 from text that gives no amount.
std::optional<double> parse_amount(std::string_view raw) {
    return typed_number::read_decimal(raw, {.exponent = true});
}

std::optional<long long> parse_whole(std::string_view raw) { return typed_number::read_whole(raw); }

namespace order_dialogs {

// Translates the text itself, so callers pass the untranslated wording. The command is moved into
// the widget's options.
tk::Widget primary_plain(const tk::Widget& parent, std::string_view text, tk::Callback command) {
    return tk::Widget::create(parent, "button",
                              {{"text", tr(text)},
                               {"bg", color::primary},
                               {"fg", "#FFFFFF"},
                               {"activebackground", color::primary_hover},
                               {"activeforeground", "#FFFFFF"},
                               {"relief", "flat"},
                               {"cursor", "hand2"},
                               {"font", font::body_semibold},
                               {"padx", 14},
                               {"pady", 7},
                               {"command", tk::Value(std::move(command))}});
}

// Translates the text itself, so callers pass the untranslated wording. A wrap of 0 or less sets
// no wrap length, and a long text then stays on one line.
tk::Widget label(const tk::Widget& parent, std::string_view text, const tk::FontToken& font,
                 const std::string& fg, int wrap, const std::string& bg) {
    tk::Options options{
        {"text", tr(text)}, {"font", font}, {"fg", fg}, {"bg", bg}, {"justify", mirror::justify()}};
    if (wrap > 0) options.emplace_back("wraplength", wrap);
    return tk::Widget::create(parent, "label", options);
}

// Fills in the dialog's window and body, so it has to run before a caller adds widgets to either
// of them.
void open(OrdersTab& page, const std::shared_ptr<OrderDialog>& dialog, std::string_view title,
          int padx, int pady) {
    const tk::Widget owner = page.frame().toplevel();
    dialog->window = tk::Widget::create(owner, "toplevel", {{"bg", color::surface}});
    dialog->window.title(tr(title));
    // Ties the window to its owner, so the window manager keeps it in front of the page it belongs
    // to.
    dialog->window.transient(owner);
    dialog->body = tk::Widget::create(dialog->window, "frame", {{"bg", color::surface}});
    dialog->body.pack({{"fill", "both"}, {"expand", 1}, {"padx", padx}, {"pady", pady}});
    // The window holds the dialog from here on. The callers' own pointer ends with their function
    // and the callbacks hold weak ones, so without this the dialog would be gone at the first
    // click.
    dialog->window.keep(ORDER_DIALOG_KEY, dialog);
    // These dialogs have no Cancel button: closing the window is how they are left.
    const std::weak_ptr<OrderDialog> weak = dialog;
    // The handler belongs to the window and the window holds the dialog, so a shared pointer in it
    // would close a cycle and keep both alive.
    components::close_on_escape(
        dialog->window,
        [weak] {
            if (auto d = weak.lock()) d->close();
        },
        page.context().message_boxes);
    // Sends the application's input to this window until it closes, so the order list behind it
    // cannot be operated meanwhile.
    dialog->window.grab_set();
}

tk::Widget heading(const tk::Widget& parent, std::int64_t order_id) {
    return label(parent, "Order " + order_number(order_id), font::section);
}

// A locked pointer keeps the dialog object but not its window, so code that has waited on a
// message box asks here before it goes on.
bool alive(const OrderDialog& dialog) { return dialog.window.exists(); }

// Color Red and size M give "Red / M", size M alone gives "M", and neither gives the translated
// "Standard". The two keys allow at most two parts.
std::string option_text(const Record& item) {
    std::vector<std::string> parts;
    for (const char* key : {"color", "size"}) {
        const std::string value = order_text(item, key);
        if (!value.empty()) parts.push_back(value);
    }
    if (parts.empty()) return tr("Standard");
    return parts.size() == 1 ? parts[0] : parts[0] + " / " + parts[1];
}

tk::Options input_frame() { return with_input_outline({{"bg", color::surface_alt}}); }

}  // namespace order_dialogs

// ---- order notifications ----

namespace {

// Declared ahead because the two call each other: a finished load shows the rows, and the Disable
// button on a row starts a new load.
void load_recipients(OrdersTab& page, const std::shared_ptr<NotificationDialog>& dialog);

// Replaces the "Loading..." status, which would otherwise stay, and leaves the rows listed so far
// in place. The message is translated here, so callers pass it as they got it.
void recipients_failed(OrdersTab& page, NotificationDialog& dialog, const std::string& message) {
    dialog.status.set(tr("Could not load notification recipients."));
    page.boxes().show_error(tr("Order notifications"), tr(message), dialog.window);
}

// Rebuilds the whole list from the rows of the latest answer instead of updating single entries.
void show_recipients(OrdersTab& page, const std::shared_ptr<NotificationDialog>& dialog,
                     const Record& rows) {
    // Without this a reload would add the new rows below the old ones.
    for (tk::Widget child : dialog->list.children()) child.destroy();
    int active = 0;
    // Counts the active rows alone: three recipients of which one is disabled give a status ending
    // in 2.
    for (const Record& row : rows) active += is_on(row) ? 1 : 0;
    dialog->status.set(active > 0
                           ? tr("Notifications are active") + " \u00B7 " + std::to_string(active)
                           : tr("No Telegram account is connected yet"));
    if (rows.empty()) {
        tk::Widget::create(dialog->list, "label",
                           {{"text", tr("Use the button below to connect the Store owner's "
                                        "private Telegram account.")},
                            {"font", font::body},
                            {"fg", color::muted},
                            {"bg", color::surface_alt},
                            {"wraplength", 470},
                            {"justify", mirror::justify()},
                            {"padx", 16},
                            {"pady", 22}})
            .pack({{"fill", "x"}});
        return;
    }
    // The buttons below live in the dialog's own window, so their callbacks hold it weakly to
    // avoid keeping it alive through itself.
    const std::weak_ptr<NotificationDialog> weak = dialog;
    for (const Record& row : rows) {
        const bool on = is_on(row);
        tk::Widget frame = tk::Widget::create(
            dialog->list, "frame", {{"bg", color::surface_alt}, {"padx", 14}, {"pady", 10}});
        frame.pack({{"fill", "x"}, {"pady", 3}});
        std::string name = order_text(row, "display_name");
        if (name.empty()) name = tr("Telegram account");
        tk::Widget::create(frame, "label",
                           {{"text", name + " \u00B7 " + tr(on ? "Active" : "Disabled")},
                            {"font", font::body_semibold},
                            {"fg", on ? color::text : color::muted},
                            {"bg", color::surface_alt}})
            .pack({{"side", mirror::start_side()}});
        // A disabled recipient is still listed, in muted text, but gets no Disable button.
        if (!on) continue;
        // Kept as a Record, so the id goes back to the service in whatever type it came.
        const Record id = checked::require(row, "id");
        components::flat_button(
            frame, tr("Disable"),
            [&page, weak, id] {
                // The locked pointer also keeps the dialog object in existence while the question
                // below is open.
                auto d = weak.lock();
                if (!d) return;
                if (!page.boxes().ask_yes_no(
                        tr("Disable notifications"),
                        tr("Stop sending new-order alerts to this Telegram account?"), d->window)) {
                    return;
                }
                auto session = page.context().session;
                components::run_background(
                    d->liveness.token(),
                    [session, id] {
                        return session->deactivate_merchant_notification_destination(id);
                    },
                    [&page, weak](bool) {
                        // Asks for the list again instead of changing the row here, so what is
                        // shown is what the service now reports.
                        if (auto again = weak.lock()) load_recipients(page, again);
                    },
                    {.on_error = [&page, weak](std::exception_ptr e) {
                        if (auto again = weak.lock())
                            recipients_failed(page, *again, components::error_message(e));
                    }});
            },
            components::FlatLook{color::danger_soft, color::danger, color::danger_soft,
                                 color::danger, font::small_semibold},
            {{"padx", 10}, {"pady", 4}})
            .pack({{"side", mirror::end_side()}});
    }
}

// Shared by the opening of the dialog, its Refresh button, the Disable buttons and the delayed
// reload after connecting. Either outcome replaces the "Loading..." status set first.
void load_recipients(OrdersTab& page, const std::shared_ptr<NotificationDialog>& dialog) {
    dialog->status.set(tr("Loading..."));
    auto session = page.context().session;
    // The dialog can be closed while the request runs; both callbacks then find nothing to lock
    // and leave the page alone.
    const std::weak_ptr<NotificationDialog> weak = dialog;
    components::run_background(
        dialog->liveness.token(),
        [session] { return session->list_merchant_notification_destinations(); },
        [&page, weak](Record rows) {
            if (auto d = weak.lock()) show_recipients(page, d, rows);
        },
        {.on_error = [&page, weak](std::exception_ptr e) {
            if (auto d = weak.lock()) recipients_failed(page, *d, components::error_message(e));
        }});
}

// Asks for an invite on a worker, opens its link outside the application and reloads the list a
// little later. Each way of failing ends in recipients_failed and leaves the dialog open.
void connect_telegram(OrdersTab& page, const std::shared_ptr<NotificationDialog>& dialog) {
    auto session = page.context().session;
    const std::weak_ptr<NotificationDialog> weak = dialog;
    components::run_background(
        dialog->liveness.token(),
        [session] { return session->create_merchant_notification_invite(); },
        [&page, weak](Record invite) {
            auto d = weak.lock();
            if (!d) return;
            const std::string link = order_text(invite, "deep_link");
            // A missing or unexpected link stops here, before anything is handed to the system to
            // open.
            if (!is_telegram_deep_link(link)) {
                recipients_failed(page, *d, "The Telegram connection link is unavailable.");
                return;
            }
            try {
                // A failure to open the link is reported and ends the step, so the merchant is not
                // told to finish in a chat that never opened.
                platform::open_link(link);
            } catch (const std::exception& error) {
                recipients_failed(page, *d, error.what());
                return;
            }
            page.boxes().show_info(tr("Finish in Telegram"),
                                   tr("Press Start in the private Telegram chat. This link "
                                      "expires in 15 minutes and works once."),
                                   d->window);
            if (!order_dialogs::alive(*d)) return;  // closed while the box was open
            // The time runs from the closing of the info box, and there is one reload: an account
            // connected later than 1500 ms after it appears when Refresh is pressed. The handle is
            // stored in the dialog.
            d->reload = page.context().scheduler->after(1500, [&page, weak] {
                if (auto again = weak.lock()) load_recipients(page, again);
            });
        },
        {.on_error =
             [&page, weak](std::exception_ptr e) {
                 if (auto d = weak.lock())
                     recipients_failed(page, *d, components::error_message(e));
             },
         .button = dialog->connect,
         .loading_text = "Creating link..."});
}

}  // namespace

// Opens the window, builds its fixed parts and starts the first load; the rows are added by
// show_recipients when the answer arrives.
void OrdersTab::open_notification_manager() {
    auto dialog = std::make_shared<NotificationDialog>();
    order_dialogs::open(*this, dialog, "Order notifications", 24, 20);
    dialog->window.geometry("560x440");
    dialog->window.minsize(500, 360);
    const tk::Widget& body = dialog->body;
    label(body, "Order notifications", font::section).pack({{"anchor", mirror::anchor()}});
    label(body,
          "Connect private Telegram accounts that should receive new-order alerts. Full "
          "addresses stay inside Quilvane.",
          font::small, color::muted, 500)
        .pack({{"anchor", mirror::anchor()},
               {"pady", tk::Value(std::vector<std::string>{"4", "10"})}});
    // Bound to the status variable, so the load functions change this line by setting the variable
    // and need no access to the label.
    tk::Widget::create(body, "label",
                       {{"textvariable", dialog->status},
                        {"font", font::body_semibold},
                        {"fg", color::text},
                        {"bg", color::surface}})
        .pack({{"anchor", mirror::anchor()}});
    // Packed at the bottom before the expanding list, so a long list cannot push the buttons out
    // of the window.
    tk::Widget actions = tk::Widget::create(body, "frame", {{"bg", color::surface}});
    actions.pack({{"side", "bottom"},
                  {"fill", "x"},
                  {"pady", tk::Value(std::vector<std::string>{"12", "0"})}});
    dialog->list = tk::Widget::create(body, "frame", {{"bg", color::surface}});
    dialog->list.pack({{"fill", "both"},
                       {"expand", 1},
                       {"pady", tk::Value(std::vector<std::string>{"10", "0"})}});
    const std::weak_ptr<NotificationDialog> weak = dialog;
    // The button belongs to the dialog's window, so a shared pointer in its callback would keep
    // the dialog alive after closing.
    dialog->connect = components::primary_button(actions, "Connect Telegram account", [this, weak] {
        if (auto d = weak.lock()) connect_telegram(*this, d);
    });
    dialog->connect.pack({{"side", is_rtl() ? "right" : "left"}});
    components::secondary_button(actions, "Refresh", [this, weak] {
        if (auto d = weak.lock()) load_recipients(*this, d);
    }).pack({{"side", is_rtl() ? "right" : "left"}, {"padx", 8}});
    // Comes last: the answer is drawn into dialog->list, which has to exist by then.
    load_recipients(*this, dialog);
}

// ---- customer details ----

void OrdersTab::edit_customer_details() {
    const std::optional<Record> order = require_order();
    // Without an order there is nothing to edit, and no window is opened.
    if (!order) return;
    const std::string status = text::upper(order_text(*order, "status"));
    // The status was put in upper case above, so "ready_to_ship" passes as well. Any status
    // outside these three, an empty one included, gets the notice and no dialog.
    if (status != "CONFIRMED" && status != "PREPARING" && status != "READY_TO_SHIP") {
        boxes().show_info(tr("Edit customer details"),
                          tr("Customer and delivery details can only be edited before the order "
                             "is shipped."),
                          frame());
        return;
    }
    auto dialog = std::make_shared<CustomerDialog>();
    // The dialog remembers its own order, and saving uses this id instead of looking at the page's
    // selection again.
    dialog->order_id = checked::whole(*order, "id");
    order_dialogs::open(*this, dialog, "Edit customer details", 26, 22);
    dialog->window.resizable(false, false);
    tk::Widget body = dialog->body;
    body.grid_columnconfigure(1, {{"weight", 1}});
    const std::string side = is_rtl() ? "e" : "w";
    const int label_col = mirror::column(0, 2), field_col = mirror::column(1, 2);
    order_dialogs::heading(body, dialog->order_id)
        .grid({{"row", 0}, {"column", 0}, {"columnspan", 2}, {"sticky", side}});
    label(body,
          "Correct the customer's contact and delivery information here. Products and totals "
          "will not change.",
          font::small, color::muted, 500)
        .grid({{"row", 1},
               {"column", 0},
               {"columnspan", 2},
               {"sticky", side},
               {"pady", tk::Value(std::vector<std::string>{"4", "12"})}});
    // Captures the surrounding locals by reference, which is fine while it is called from within
    // this function; it must not be stored in a callback.
    auto field_row = [&](int row, const char* text, const std::string& sticky) {
        label(body, text, font::body_semibold)
            .grid({{"row", row},
                   {"column", label_col},
                   {"sticky", sticky},
                   {"padx", 8},
                   {"pady", 6}});
    };
    field_row(2, "Customer name", side);
    components::RtlTextInputOptions name{.value = order_text(*order, "customer_name"),
                                         .rtl = is_rtl(),
                                         .width = 390,
                                         .height = 34,
                                         .font = font::body,
                                         .frame = order_dialogs::input_frame()};
    dialog->name = components::RtlTextInput::create(body, name);
    dialog->name->widget().grid({{"row", 2}, {"column", field_col}, {"sticky", "ew"}, {"pady", 6}});
    field_row(3, "Phone", side);
    dialog->phone = tk::Widget::create(body, "entry",
                                       {{"width", 48}, {"justify", "right"}, {"font", font::body}});
    tk::Entry(dialog->phone).set(order_text(*order, "phone"));
    dialog->phone.grid({{"row", 3}, {"column", field_col}, {"sticky", "ew"}, {"pady", 6}});
    // The added "n" holds the label at the top of its row, next to the first line of the tall
    // address field instead of its middle.
    field_row(4, "Delivery address", "n" + side);
    components::RtlTextInputOptions address{.value = order_text(*order, "address"),
                                            .multiline = true,
                                            .rtl = is_rtl(),
                                            .width = 390,
                                            .height = 108,
                                            .font = font::body,
                                            .frame = order_dialogs::input_frame()};
    dialog->address = components::RtlTextInput::create(body, address);
    dialog->address->widget().grid(
        {{"row", 4}, {"column", field_col}, {"sticky", "ew"}, {"pady", 6}});
    label(body, "Include the governorate, city or area, street and any helpful landmark.",
          font::small, color::muted, 430)
        .grid({{"row", 5}, {"column", field_col}, {"sticky", side}});
    const std::weak_ptr<CustomerDialog> weak = dialog;
    dialog->save = components::primary_button(body, "Save customer details", [this, weak] {
        auto d = weak.lock();
        if (!d) return;
        auto session = context().session;
        const std::int64_t id = d->order_id;
        // The fields are read at the click, so a second attempt after an error sends what is in
        // them by then.
        Record fields{{"customer_name", d->name->get()},
                      {"phone", tk::Entry(d->phone).get()},
                      {"address", d->address->get()}};
        // The order id is part of the key, so saves of different orders do not share a request id;
        // order 42 gives "customer details 42".
        const std::string action = "customer details " + std::to_string(id);
        // The right side is evaluated before the member is created, so save_request_id sees the
        // three edited fields and not a request id among them.
        fields["request_id"] = save_request_id(action, fields);
        components::run_background(
            d->liveness.token(),
            [session, id, fields] { return session->update_order_customer_details(id, fields); },
            [this, weak, id, action](Record) {
                // The save is done, so its id is given up before the dialog is even looked at. The
                // error path leaves it in place for another attempt.
                drop_save_request_id(action);
                if (auto again = weak.lock()) again->close();
                // Reloads the page with this order's id, whether or not the dialog was still there
                // to close.
                refresh(id);
            },
            {.on_error =
                 [this, weak](std::exception_ptr e) {
                     // The dialog stays open after a failure, so the typed details are not lost;
                     // if it has been closed meanwhile, no box appears.
                     if (auto again = weak.lock())
                         boxes().show_error(
                             tr("Cannot save customer details"),
                             components::failure_text(e, components::FailureText::translated),
                             again->window);
                 },
             .button = d->save,
             .loading_text = "Saving..."});
    });
    dialog->save.grid({{"row", 6},
                       {"column", field_col},
                       {"sticky", is_rtl() ? "w" : "e"},
                       {"pady", tk::Value(std::vector<std::string>{"14", "0"})}});
    // Lets Tk finish the layout first; the requested width and height read on the next line would
    // otherwise not yet reflect the widgets just added.
    dialog->window.update_idletasks();
    // The window is at least 560 wide and otherwise as wide as its content asks: 520 becomes 560,
    // 640 stays 640.
    dialog->window.minsize(std::max(560, dialog->window.reqwidth()), dialog->window.reqheight());
    dialog->name->focus_set();
}

// ---- customer notice ----

void OrdersTab::notify_customer() {
    const std::optional<Record> order = require_order();
    if (!order) return;
    // Taken from the order before the question is asked, so the notice, and the refresh after it,
    // concern the order that was selected at the click.
    const std::int64_t id = checked::whole(*order, "id");
    if (!boxes().ask_yes_no(
            tr("Notify customer"),
            tr("Send the current order status and available tracking details to the customer now?"),
            frame())) {
        return;
    }
    try {
        // Runs directly on the interface thread. Every confirmed click creates a new request id,
        // so a repeated notice counts as a request of its own, unlike a repeated save of customer
        // details.
        session().notify_order_customer(id, uuid4_hex());
    } catch (const std::exception& error) {
        boxes().show_error(tr("Cannot notify customer"), error.what(), frame());
        // Leaves without a refresh, so the "queued" message and the reload below follow a
        // successful call alone.
        return;
    }
    boxes().show_info(tr("Notify customer"),
                      tr("The customer notification was queued for delivery."), frame());
    refresh(id);
}

}  // namespace quilvane::ui
