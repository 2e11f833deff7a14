// Payment & costs, sold product cost corrections and returns of one order.
#include <fmt/format.h>

#include <cmath>

#include "app/common/ids.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/failure_text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/order_dialogs.hpp"
#include "app/ui/pages/orders_tab.hpp"
#include "app/ui/tk/inputs.hpp"

namespace quilvane::ui {
namespace {

namespace mirror = components::mirror;

// Builds three modal dialogs for one order: payment figures, corrections to saved product costs,
// and returns. Each fills a dialog state object that pairs its input widgets with the keys or
// items they stand for, and its save button reads those pairs back into a record for the session.
// Payment details and returns are saved directly on the interface thread, while cost corrections
// are both loaded and saved through run_background. Input that cannot be used leaves the dialog
// open with a message. After a successful save the dialog closes first, then the accounting
// callback runs, and the page refreshes on the same order.
constexpr std::pair<const char*, const char*> PAYMENT_STATUSES[] = {
    {"Unpaid", "UNPAID"},
    {"Partially Paid", "PARTIALLY_PAID"},
    {"Paid", "PAID"},
    {"Partially Refunded", "PARTIALLY_REFUNDED"},
    {"Refunded", "REFUNDED"}};
// Each key is used twice, to read the loaded figure and to name the value sent back, so it must
// match the session's record in both directions. The order here is the order of the rows on
// screen.
constexpr std::pair<const char*, const char*> AMOUNT_FIELDS[] = {
    {"discount_amount", "Discount"},
    {"shipping_income", "Shipping charged to customer"},
    {"shipping_cost", "Actual shipping cost"},
    {"other_cost", "Other order cost"},
    {"tax_amount", "Tax amount"},
    {"paid_amount", "Amount paid"}};
// Kept untranslated because it is a constant; the places that show it pass it through tr() at that
// moment, so it follows the current language.
constexpr const char* NOT_A_NUMBER = "Enter a valid number.";

// A missing key and a value that is not a finite number both come back as none, never as zero.
// Callers decide what absence means: the payment entries show 0.00, while a product cost shows as
// not entered.
std::optional<double> number_at(const Record& record, const char* key) {
    const Record* value = checked::find(record, key);
    if (value == nullptr || !checked::is_finite_number(*value)) return std::nullopt;
    return value->get<double>();
}

using order_dialogs::label;
using order_dialogs::primary_plain;

// Tk reads a two-element padding list as space above and space below; a single number would put
// the same space on both sides.
tk::Value pady(int above, int below) {
    return tk::Value(std::vector<std::string>{std::to_string(above), std::to_string(below)});
}

// Declared early because correct_product_costs() calls it, while its definition comes later in the
// second unnamed namespace block. Both blocks are the same namespace within this source file.
void show_cost_dialog(OrdersTab& page, std::int64_t order_id, const Record& view);

}  // namespace

// ---- payment & costs ----

void OrdersTab::edit_financials() {
    const std::optional<Record> order = require_order();
    if (!order) return;
    const std::int64_t order_id = checked::whole(*order, "id");
    Record figures;
    try {
        // The figures are fetched before any window is made, so a failed load shows its message
        // over the page and leaves no half-filled dialog behind.
        figures = session().get_order_financials(order_id);
    } catch (const std::exception& error) {
        boxes().show_error(tr("Cannot load payment details"), error.what(), frame());
        return;
    }
    auto dialog = std::make_shared<PaymentsDialog>();
    dialog->order_id = order_id;
    order_dialogs::open(*this, dialog, "Payment & costs", 24, 22);
    dialog->window.resizable(false, false);
    tk::Widget body = dialog->body;
    const std::string side = mirror::anchor();
    // Captions and fields get their columns through the mirror, so the rows below must use these
    // two variables instead of literal column numbers to stay aligned with each other.
    const int label_col = mirror::column(0, 2), field_col = mirror::column(1, 2);
    order_dialogs::heading(body, order_id)
        .grid({{"row", 0},
               {"column", 0},
               {"columnspan", 2},
               {"sticky", side},
               {"pady", pady(0, 10)}});
    label(body, "Payment status", font::body_semibold)
        .grid({{"row", 1}, {"column", label_col}, {"sticky", side}, {"padx", 8}, {"pady", 5}});
    dialog->status =
        tk::Widget::create(body, "ttk::combobox", {{"state", "readonly"}, {"width", 28}});
    std::vector<std::string> labels;
    std::string current = text::upper(order_text(figures, "payment_status"));
    // A status that matches nothing in the table falls back to index 0, "Unpaid". The stored text
    // is put in upper case first, so "partially_paid" still matches and selects index 1.
    int chosen = 0;
    for (std::size_t i = 0; i < std::size(PAYMENT_STATUSES); ++i) {
        // Labels are added in table order, which lets the save step turn the combobox position
        // straight back into a status code without comparing translated text.
        labels.push_back(tr(PAYMENT_STATUSES[i].first));
        if (current == PAYMENT_STATUSES[i].second) chosen = static_cast<int>(i);
    }
    // The values must be set before the selection, since a Tk combobox can select by position only
    // among values it already has.
    tk::Combobox(dialog->status).values(labels);
    tk::Combobox(dialog->status).current(chosen);
    dialog->status.grid({{"row", 1}, {"column", field_col}, {"sticky", "ew"}, {"pady", 5}});
    // Row 0 holds the heading and row 1 the status. The six amounts take rows 2 to 7, the note
    // takes row 8, and its row++ leaves 9 for the save button.
    int row = 2;
    for (const auto& [key, caption] : AMOUNT_FIELDS) {
        label(body, caption, font::body)
            .grid(
                {{"row", row}, {"column", label_col}, {"sticky", side}, {"padx", 8}, {"pady", 5}});
        tk::Widget entry = tk::Widget::create(
            body, "entry", {{"width", 30}, {"justify", "right"}, {"font", font::body}});
        // An absent figure appears as 0.00, so each entry starts with text that parses and an
        // untouched form can be saved. A stored 12.5 appears as 12.50.
        tk::Entry(entry).set(fmt::format("{:.2f}", number_at(figures, key).value_or(0.0)));
        entry.grid({{"row", row}, {"column", field_col}, {"sticky", "ew"}, {"pady", 5}});
        dialog->amounts.emplace_back(key, entry);
        ++row;
    }
    label(body, "Save these figures before issuing the final invoice.", font::small, color::muted,
          430)
        .grid({{"row", row++},
               {"column", 0},
               {"columnspan", 2},
               {"sticky", side},
               {"pady", pady(8, 0)}});
    // The window keeps the dialog state, so its own button holds it only weakly. The lock taken on
    // a click then keeps the state alive until the callback ends, even after close() has destroyed
    // the window.
    const std::weak_ptr<PaymentsDialog> weak = dialog;
    dialog->save = primary_plain(body, "Save", [this, weak] {
        auto d = weak.lock();
        if (!d) return;
        // One message serves two cases: text that does not parse here, and an InvalidValue raised
        // by the session.
        const auto invalid = [&] {
            boxes().show_error(tr("Invalid amount"),
                               tr("All amounts must be valid numbers that are zero or greater."),
                               d->window);
        };
        Record fields = Record::object();
        // This loop only asks whether each text reads as a finite number; it makes no range check
        // itself. The first one that fails ends the save before anything is sent, and the typed
        // text stays in place.
        for (const auto& [key, entry] : d->amounts) {
            const std::optional<double> value = parse_amount(tk::Entry(entry).get());
            if (!value) return invalid();
            fields[key] = *value;
        }
        // A Tk combobox reports -1 when its text matches none of its values; the clamp keeps the
        // table index from going below 0.
        const int index = std::max(0, tk::Combobox(d->status).current());
        fields["payment_status"] = PAYMENT_STATUSES[index].second;
        // Handlers are tried in order, so the InvalidValue one has to stay ahead of the general
        // one to get its own message.
        try {
            session().update_order_financials(d->order_id, fields);
        } catch (const InvalidValue&) {
            return invalid();
        } catch (const std::exception& error) {
            boxes().show_error(tr("Cannot save payment details"), tr(error.what()), d->window);
            return;
        }
        const std::int64_t id = d->order_id;
        // Closing comes before the callback and the refresh, so the modal window no longer holds
        // the grab while the rest of the interface updates.
        d->close();
        if (context().callbacks.on_accounting_changed) context().callbacks.on_accounting_changed();
        refresh(id);
    });
    // The button sits at the trailing edge of its column: left when the interface reads right to
    // left, otherwise right.
    dialog->save.grid({{"row", row},
                       {"column", field_col},
                       {"sticky", is_rtl() ? "w" : "e"},
                       {"pady", pady(14, 0)}});
}

// ---- sold product costs ----

void OrdersTab::correct_product_costs() {
    const std::optional<Record> order = require_order();
    if (!order) return;
    const std::int64_t order_id = checked::whole(*order, "id");
    // The worker gets its own copy of the session handle and the order id, so it has no need to
    // reach into the page or its widgets from another thread.
    auto session = context().session;
    // No dialog exists yet, so the page's own token guards this load, and the dialog is built only
    // in the success callback.
    components::run_background(
        token(),
        [session, order_id] {
            using checked::Kind;
            // Both lists may be absent or null, but anything else in their place is rejected.
            // Checking the shape here, in the worker, means a malformed answer is caught before
            // any part of the dialog is built.
            Record view = checked::checked_record(
                session->get_order_costs(order_id),
                {{.key = "items", .kind = Kind::list, .nullable = true, .optional = true},
                 {.key = "corrections", .kind = Kind::list, .nullable = true, .optional = true}});
            // Each item needs a whole order_item_id because save_costs() later sends it back to
            // say which cost changes.
            checked::check_list(checked::list_or_empty(view, "items"),
                                {{.key = "order_item_id", .kind = Kind::whole}}, "order_item_id");
            return view;
        },
        [this, order_id](Record view) { show_cost_dialog(*this, order_id, view); },
        {.on_error =
             [this](std::exception_ptr e) {
                 boxes().show_error(
                     tr("Cannot load sold product costs"),
                     components::failure_text(e, components::FailureText::translated), frame());
             },
         .button = costs_button(),
         .loading_text = "Loading..."});
}

namespace {

// Keeps an unknown cost apart from a cost of zero: none gives "Not entered", while 0 gives "0.00"
// and the currency. The amount and currency are isolated as one left-to-right run so they keep
// their order inside an Arabic sentence.
std::string cost_text(std::optional<double> value, const std::string& currency) {
    return value ? tk::isolate_ltr(fmt::format("{:.2f} {}", *value, currency)) : tr("Not entered");
}

// Validates everything, collects only the costs that changed, asks for confirmation and then saves
// in the background. Each refusal returns before anything is sent and leaves the dialog open as
// typed.
void save_costs(OrdersTab& page, const std::shared_ptr<CostsDialog>& dialog) {
    const auto refuse = [&](const std::string& message) {
        page.boxes().show_error(tr("Invalid cost correction"), message, dialog->window);
    };
    // The trimmed copy only decides whether a reason was given, so spaces alone are refused; the
    // record below carries the text as the input returns it.
    const std::string reason = text::trim(dialog->reason->get());
    if (reason.empty()) return refuse(tr("A correction reason is required."));
    Record items = Record::array();
    for (const CostsDialog::Card& card : dialog->cards) {
        // A blank entry is not a number, so a card that started empty for want of a saved cost
        // must be filled in before the correction can be saved.
        const std::optional<double> value = parse_amount(tk::Entry(card.entry).get());
        if (!value) return refuse(tr(NOT_A_NUMBER));
        if (*value < 0) return refuse(tr("Enter valid costs that are zero or greater."));
        const std::optional<double> saved = number_at(card.item, "unit_cost");
        // Entries are filled with two decimals, so an untouched one may differ slightly from the
        // stored cost. A saved 3.333 is shown as 3.33, a difference of 0.003, and is skipped;
        // typing 3.34 differs by 0.007 and is sent. An item with no saved cost always counts as
        // changed, even when 0 is typed.
        if (!saved || std::fabs(*value - *saved) >= 0.005) {
            items.push_back(Record{{"order_item_id", checked::require(card.item, "order_item_id")},
                                   {"unit_cost", *value}});
        }
    }
    if (items.empty()) return refuse(tr("Change at least one saved cost before continuing."));
    // Asked only after all checks pass, so the user never confirms a correction that would then be
    // refused here. Answering no keeps the dialog and its input.
    if (!page.boxes().ask_yes_no(tr("Confirm accounting correction"),
                                 tr("Save this historical cost correction? This will update "
                                    "profit reports and create a permanent audit record."),
                                 dialog->window)) {
        return;
    }
    auto session = page.context().session;
    const std::int64_t id = dialog->order_id;
    Record fields{{"items", items}, {"reason", dialog->reason->get()}};
    const std::string action = "cost correction " + std::to_string(id);
    // The page hands out the id for this action and these fields, before request_id itself is
    // added to them. Only the success callback drops it, so a failed save does not discard it. The
    // order number in the action, as in "cost correction 42", keeps orders apart.
    fields["request_id"] = page.save_request_id(action, fields);
    const std::weak_ptr<CostsDialog> weak = dialog;
    // The dialog's token is used rather than the page's, so a result that arrives after the window
    // has gone is dropped.
    components::run_background(
        dialog->liveness.token(),
        [session, id, fields] { return session->correct_order_costs(id, fields); },
        [&page, weak, id, action](Record) {
            page.drop_save_request_id(action);
            // The dialog closes before the confirmation appears, which is why that message is
            // placed over the page's frame and not over the dialog's window.
            if (auto d = weak.lock()) d->close();
            page.boxes().show_info(tr("Cost correction saved"),
                                   tr("The historical order cost was corrected and recorded in the "
                                      "audit log. The customer invoice and inventory were not "
                                      "changed."),
                                   page.frame());
            if (page.context().callbacks.on_accounting_changed) {
                page.context().callbacks.on_accounting_changed();
            }
            page.refresh(id);
        },
        {.on_error =
             [&page, weak](std::exception_ptr e) {
                 // The message needs the dialog's window as its parent, so it is shown only while
                 // the state still exists. The dialog stays open with its input for another
                 // attempt.
                 if (auto d = weak.lock())
                     page.boxes().show_error(
                         tr("Cannot save cost correction"),
                         components::failure_text(e, components::FailureText::translated),
                         d->window);
             },
         .button = dialog->save,
         .loading_text = "Saving..."});
}

// Runs on the interface thread with the checked answer. It makes one card per item and records
// each item with its entry, which is all save_costs() needs to work out what changed.
void show_cost_dialog(OrdersTab& page, std::int64_t order_id, const Record& view) {
    auto dialog = std::make_shared<CostsDialog>();
    dialog->order_id = order_id;
    order_dialogs::open(page, dialog, "Correct sold product costs", 0, 0);
    dialog->window.geometry("720x620");
    dialog->window.minsize(620, 500);
    components::ScrollableFrame scroll(dialog->body);
    scroll.pack({{"fill", "both"}, {"expand", 1}});
    tk::Widget content = tk::Widget::create(scroll.inner(), "frame", {{"bg", color::surface}});
    content.pack({{"fill", "both"}, {"expand", 1}, {"padx", 24}, {"pady", 22}});
    const std::string side = mirror::anchor();
    const tk::Options stick{{"anchor", side}};
    order_dialogs::heading(content, order_id).pack(stick);
    label(content,
          "Use this only to correct the purchase cost saved when this order was sold. It changes "
          "accounting reports only; the selling price, customer invoice, inventory and current "
          "catalog cost will not change.",
          font::small, color::muted, 650)
        .pack({{"anchor", side}, {"pady", pady(4, 12)}});
    const std::string currency = order_text(view, "currency");
    // A missing or null list is read as an empty one, so the loop simply adds no cards.
    const Record& items = checked::list_or_empty(view, "items");
    for (const Record& item : items) {
        tk::Widget card = tk::Widget::create(content, "frame",
                                             {{"bg", color::surface_alt},
                                              {"highlightthickness", 1},
                                              {"highlightbackground", color::border},
                                              {"padx", 14},
                                              {"pady", 11}});
        card.pack({{"fill", "x"}, {"pady", 4}});
        // Name, variant and quantity each keep their own order within the line: "M × 1"
        // must not run together into "1 × M" in Arabic.
        const std::string quantity =
            std::to_string(static_cast<long long>(number_at(item, "quantity").value_or(0)));
        tk::Widget::create(
            card, "label",
            {{"textkind", "data"},
             {"text", tk::isolate_data(order_text(item, "product_name")) + " \u2014 " +
                          tk::isolate_data(order_dialogs::option_text(item)) + " \u00D7 " +
                          tk::isolate_ltr(quantity)},
             {"font", font::body_semibold},
             {"fg", color::text},
             {"bg", color::surface_alt},
             {"justify", mirror::justify()}})
            .pack({{"anchor", side}});
        tk::Widget line = tk::Widget::create(card, "frame", {{"bg", color::surface_alt}});
        line.pack({{"fill", "x"}, {"pady", pady(6, 0)}});
        const std::optional<double> saved = number_at(item, "unit_cost");
        tk::Widget entry = tk::Widget::create(
            line, "entry", {{"width", 15}, {"justify", "right"}, {"font", font::body}});
        // Without a saved cost the entry stays blank; filling in 0.00 would make an unknown cost
        // look like a real zero.
        if (saved) tk::Entry(entry).set(fmt::format("{:.2f}", *saved));
        // Tk gives room in packing order, so packing the entry before the long text keeps the
        // entry visible when the line is tight.
        entry.pack({{"side", mirror::end_side()}});
        tk::Widget::create(
            line, "label",
            {{"text",
              tr("Saved order cost: {saved}  \u2022  Current catalog cost: {catalog}",
                 {{"saved", cost_text(saved, currency)},
                  {"catalog", cost_text(number_at(item, "current_catalog_cost"), currency)}})},
             {"font", font::small},
             {"fg", color::muted},
             {"bg", color::surface_alt}})
            .pack({{"side", mirror::start_side()}});
        // The card keeps its own copy of the item, because the loaded view ends with the callback
        // while the saved cost and id are needed later, on save.
        dialog->cards.push_back({item, entry});
    }
    label(content, "Correction reason (required)", font::body_semibold)
        .pack({{"anchor", side}, {"pady", pady(12, 4)}});
    dialog->reason =
        components::RtlTextInput::create(content, {.multiline = true,
                                                   .rtl = is_rtl(),
                                                   .width = 650,
                                                   .height = 76,
                                                   .font = font::body,
                                                   .frame = order_dialogs::input_frame()});
    dialog->reason->widget().pack({{"anchor", side}});
    const Record& corrections = checked::list_or_empty(view, "corrections");
    if (!corrections.empty()) {
        // The first correction is presented as the latest, so this relies on the list arriving
        // newest first. An empty reason is shown as a dash.
        std::string latest = order_text(corrections[0], "reason");
        if (latest.empty()) latest = "\u2014";
        dialog->previous = tk::Widget::create(
            content, "label",
            {{"text",
              tr("Previous corrections: {count}. Latest reason: {reason}",
                 {{"count", static_cast<std::int64_t>(corrections.size())}, {"reason", latest}})},
             {"font", font::small},
             {"fg", color::muted},
             {"bg", color::surface},
             {"wraplength", 650},
             {"justify", mirror::justify()}});
        dialog->previous.pack({{"anchor", side}, {"pady", pady(6, 0)}});
    }
    const std::weak_ptr<CostsDialog> weak = dialog;
    dialog->save = components::primary_button(content, "Save accounting correction", [&page, weak] {
        if (auto d = weak.lock()) save_costs(page, d);
    });
    dialog->save.pack({{"anchor", side}, {"pady", pady(14, 0)}});
    // Done after all the content is packed, so that the scrollable area takes in every card, the
    // reason box and the save button.
    scroll.sync_scrollregion();
    dialog->reason->focus_set();
}

}  // namespace

// ---- returns ----

void OrdersTab::record_return() {
    const std::optional<Record> order = require_order();
    if (!order) return;
    // Compared in upper case, so "shipped" passes as well. Any other status gets an information
    // message and no dialog is opened.
    const std::string status = text::upper(order_text(*order, "status"));
    if (status != "SHIPPED" && status != "COMPLETED") {
        boxes().show_info(tr("Returns"),
                          tr("Returns can be recorded after the order is shipped or completed."),
                          frame());
        return;
    }
    auto dialog = std::make_shared<ReturnDialog>();
    dialog->order_id = checked::whole(*order, "id");
    order_dialogs::open(*this, dialog, "Record return", 22, 20);
    dialog->window.geometry("650x520");
    tk::Widget body = dialog->body;
    const std::string side = mirror::anchor();
    order_dialogs::heading(body, dialog->order_id).pack({{"anchor", side}});
    label(body,
          "Enter the returned quantity beside each item. Leave zero for items that were not "
          "returned.",
          font::body, color::muted, 580)
        .pack({{"anchor", side}, {"pady", pady(4, 10)}});
    tk::Widget block =
        tk::Widget::create(body, "frame", {{"bg", color::surface_alt}, {"padx", 12}, {"pady", 10}});
    block.pack({{"fill", "x"}});
    // The items come from the order already held by the page, so unlike the cost dialog nothing is
    // loaded before the window opens.
    const Record& items = checked::list_or_empty(*order, "items");
    for (const Record& item : items) {
        tk::Widget row = tk::Widget::create(block, "frame", {{"bg", color::surface_alt}});
        row.pack({{"fill", "x"}, {"pady", 3}});
        const long long sold = static_cast<long long>(number_at(item, "quantity").value_or(0));
        // The arrows move between 0 and the quantity sold, so an item sold 3 times offers 0 to 3.
        // A missing quantity counts as 0.
        tk::Widget spin = tk::Widget::create(
            row, "ttk::spinbox",
            {{"from", 0}, {"to", static_cast<double>(sold)}, {"width", 8}, {"justify", "center"}});
        // Starting from "0" matters on save: an untouched line then parses and is left out,
        // whereas a blank one would be refused as not a number.
        tk::Entry(spin).set("0");
        spin.pack({{"side", mirror::end_side()}});
        // Each value keeps its own order; the line reads in the interface's direction.
        label(row,
              tk::isolate_data(order_text(item, "product_name")) + " \u2014 " +
                  tk::isolate_data(order_dialogs::option_text(item)) + " (" + tr("Sold") + ": " +
                  tk::isolate_ltr(std::to_string(sold)) + ")",
              font::body, color::text, 0, color::surface_alt)
            .pack({{"side", mirror::start_side()}});
        dialog->lines.push_back({item, spin});
    }
    label(body, "Reason (optional)", font::body).pack({{"anchor", side}, {"pady", pady(10, 2)}});
    dialog->reason = components::text_entry(body, std::nullopt, {{"width", 42}});
    dialog->reason.widget().pack({{"anchor", side}});
    label(body, "Refund amount (blank = item value)", font::body)
        .pack({{"anchor", side}, {"pady", pady(10, 2)}});
    dialog->refund = tk::Widget::create(
        body, "entry", {{"width", 22}, {"justify", "right"}, {"font", font::body}});
    dialog->refund.pack({{"anchor", side}});
    // The checkbox writes "1" or "0" into a variable owned by the dialog state. It starts as "1",
    // so goods go back to inventory unless the user clears it, and the save step compares with the
    // same "1".
    tk::Widget::create(body, "checkbutton",
                       {{"text", tr("Return quantities to inventory")},
                        {"variable", dialog->restock},
                        {"onvalue", "1"},
                        {"offvalue", "0"},
                        {"bg", color::surface},
                        {"activebackground", color::surface},
                        {"font", font::body}})
        .pack({{"anchor", side}, {"pady", pady(10, 0)}});
    const std::weak_ptr<ReturnDialog> weak = dialog;
    dialog->save = primary_plain(body, "Save return", [this, weak] {
        auto d = weak.lock();
        if (!d) return;
        const auto refuse = [&](const std::string& message) {
            boxes().show_error(tr("Cannot record return"), message, d->window);
        };
        Record returned = Record::array();
        for (const ReturnDialog::Line& line : d->lines) {
            const std::optional<long long> quantity = parse_whole(tk::Entry(line.spin).get());
            if (!quantity) return refuse(tr(NOT_A_NUMBER));
            // Only positive quantities are sent. With 0, 2 and 0 typed on three lines, the record
            // holds a single item with quantity 2.
            if (*quantity > 0)
                returned.push_back(Record{{"order_item_id", checked::require(line.item, "id")},
                                          {"quantity", *quantity}});
        }
        if (returned.empty()) return refuse(tr("Enter at least one returned quantity."));
        const bool restock = d->restock.get() == "1";
        // The reason field is either a right-to-left text input or a plain entry, so its text is
        // read from whichever one was created.
        Record fields{
            {"items", returned},
            {"reason", d->reason.input ? d->reason.input->get() : tk::Entry(d->reason.entry).get()},
            {"restock", restock},
            {"request_id", uuid4_hex()}};
        const std::string refund = text::trim(tk::Entry(d->refund).get());
        // A blank refund leaves the key out altogether, which is how the service can tell "use the
        // item value" from a typed 0.
        if (!refund.empty()) {
            const std::optional<double> amount = parse_amount(refund);
            fields["refund_amount"] =
                amount ? Record(*amount) : Record(refund);  // the service judges
        }
        Record answer;
        try {
            answer = session().create_order_return(d->order_id, fields);
        } catch (const std::exception& error) {
            // The dialog is still open at this point, so the service's message appears over it and
            // the quantities can be corrected.
            return refuse(error.what());
        }
        const std::int64_t id = d->order_id;
        d->close();
        const PageCallbacks& callbacks = context().callbacks;
        // Inventory listeners are told only when the answer flags a created return and restocking
        // was chosen; the accounting callback below depends on neither. Both callbacks may be
        // unset, so each is tested before it is called.
        if (checked::flag_if(answer, "created") && restock && callbacks.on_inventory_changed) {
            callbacks.on_inventory_changed();
        }
        if (callbacks.on_accounting_changed) callbacks.on_accounting_changed();
        refresh(id);
    });
    dialog->save.pack({{"anchor", is_rtl() ? "w" : "e"}, {"pady", pady(14, 0)}});
}

}  // namespace quilvane::ui
