// The details pane, the status moves and the invoice of the Orders page.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/common/canonical_json.hpp"
#include "app/common/ids.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/failure_text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/invoice_renderer.hpp"
#include "app/ui/pages/orders_tab.hpp"

#include <algorithm>
#include "app/ui/store_datetime.hpp"

namespace quilvane::ui {
namespace {

// Missing, null or non-numeric fields count as 0, so a price sent as the string "12.5" also reads
// as 0. The sums and money lines below can therefore use any field without checking it first.
double number_of(const Record& record, const char* key) {
    if (!record.is_object()) return 0;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return 0;
    return it->get<double>();
}

// Returns a reference into `record`, or to one shared empty object when the key is absent or holds
// something else. The caller must keep `record` alive while it uses the result. Lookups in the
// empty object simply find nothing, so optional blocks need no null checks.
const Record& object_at(const Record& record, const char* key) {
    static const Record empty = Record::object();
    if (!record.is_object()) return empty;
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? *it : empty;
}

// Translates the label but not the value, so callers pass the plain label key and isolate or
// translate the value themselves. The line break is included, which lets each result stand as a
// whole line in the pane.
std::string labelled(std::string_view label, std::string_view value) {
    return tr(label) + ": " + std::string(value) + "\n";
}

// "PARTIALLY_PAID" -> "Partially Paid", translated.
std::string code_title(std::string_view code) {
    std::string spaced(code);
    for (char& c : spaced) c = c == '_' ? ' ' : c;
    return tr(text::title(spaced));
}

// One text tag of the details widget: `name` is what a DetailSegment carries in `style`, and
// `above` and `below` become the tag's spacing before and after a line. The table below fills the
// fields by position, so their order matters.
struct Style {
    const char* name;
    std::string colour;
    tk::FontToken font;
    int above, below;
};

// Built once, on the first call. Each style name used by build_order_detail_segments needs an
// entry here, because fill_details configures only the tags in this table and a run with another
// name would get no look from it.
const std::vector<Style>& styles() {
    static const std::vector<Style> table{
        {"section", color::primary, font::small_semibold, 10, 4},
        {"title", color::text, font::section, 0, 4},
        {"item_title", color::text, font::body_semibold, 9, 4},
        {"body", color::text, font::body, 0, 2},
        {"muted", color::muted, font::small, 0, 2},
        {"item_total", color::primary, font::body_semibold, 0, 2},
        {"grand_total", color::text, tk::FontToken{"Segoe UI Semibold", 15}, 0, 5},
        {"divider", color::border, font::small, 7, 2},
    };
    return table;
}

}  // namespace

std::string order_money(double value, std::string_view currency) {
    return tk::isolate_ltr(fmt::format("{:.2f} {}", value, currency));
}

// Six digits is a minimum, not a limit: 42 gives "#000042" and 1234567 gives "#1234567".
std::string order_number(std::int64_t id) { return fmt::format("#{:06d}", id); }

// A whole number 42 comes back as "42" and true as "true". Absent, null and empty text all give
// "", so callers test only for empty when they decide whether to leave a line out or use a
// fallback.
std::string order_text(const Record& record, const char* key) {
    if (!record.is_object()) return "";
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// Depends only on its arguments and the current translation, and touches no widget. Customer,
// items, total and payment headings are always written; source, shipping and the timeline appear
// only when they have something to show. Each run carries its own line breaks, since the runs are
// shown one after another.
std::vector<DetailSegment> build_order_detail_segments(
    const Record& order, const std::optional<std::string>& country_code,
    const std::optional<std::string>& store_currency) {
    std::vector<DetailSegment> out;
    // All amounts use the order's own currency. `store_currency` serves only the date formatting
    // of the timeline.
    const std::string currency = order_text(order, "currency");
    auto money = [&](double value) { return order_money(value, currency); };
    auto add = [&](std::string text, const char* style) {
        out.push_back({std::move(text), style});
    };
    // Each value in a composed line is isolated: data in its own direction, technical
    // values left to right, so neither reorders the label or the other around it.
    const auto data = [](const std::string& value) { return tk::isolate_data(value); };
    const auto technical = [](const std::string& value) { return tk::isolate_ltr(value); };
    // The placeholder is a translated phrase and goes in as it is; only real values are isolated.
    auto or_unset = [&](const std::string& value) {
        return value.empty() ? tr("Not specified") : data(value);
    };

    add(tr("CUSTOMER") + "\n", "section");
    add(data(order_text(order, "customer_name")) + "\n", "title");
    add(labelled("Phone", technical(order_text(order, "phone"))), "body");
    add(labelled("Address", data(order_text(order, "address"))), "body");

    add("\n", "body");
    add(tr("ITEMS") + "\n", "section");
    const Record* listed = checked::find(order, "items");
    // A missing or malformed list becomes an empty one, so the heading still appears, just with no
    // items under it.
    const Record items = listed != nullptr && listed->is_array() ? *listed : Record::array();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Record& item = items[i];
        add(fmt::format("{}. {}\n", i + 1, data(order_text(item, "product_name"))), "item_title");
        add(labelled("Color", or_unset(order_text(item, "color"))), "body");
        add(labelled("Size", or_unset(order_text(item, "size"))), "body");
        // The quantity is cut to a whole number, so 3.0 shows as "3" and 2.9 as "2".
        add(labelled("Quantity", technical(fmt::format(
                                     "{}", static_cast<long long>(number_of(item, "quantity"))))),
            "body");
        add(labelled("Unit price", money(number_of(item, "unit_price"))), "body");
        add(labelled("Item total", money(number_of(item, "line_total"))), "item_total");
        add(labelled("SKU", technical(order_text(item, "sku"))), "muted");
        // The rule goes between items only: three items get two rules, and a single item gets
        // none.
        if (i + 1 < items.size()) {
            std::string rule;
            for (int k = 0; k < 20; ++k) rule += "\u2500";
            add(rule + "\n", "divider");
        }
    }

    add("\n", "body");
    add(tr("TOTAL") + "\n", "section");
    const double total = number_of(order, "total");
    add(money(total) + "\n", "grand_total");

    const Record& financials = object_at(order, "financials");
    // Trimming and upper-casing make " paid " and "PAID" the same code before it is turned into a
    // title. A missing or blank status is shown as unpaid.
    std::string payment = text::upper(text::trim(order_text(financials, "payment_status")));
    if (payment.empty()) payment = "UNPAID";
    add("\n", "body");
    add(tr("PAYMENT") + "\n", "section");
    add(labelled("Payment status", code_title(payment)), "body");
    // For a total of 100, a discount of 10, shipping of 5 and tax of 4.5 this gives 99.5. Absent
    // parts count as 0, so without a financials block it equals the total. The amount paid is not
    // taken off here; it has its own line below.
    const double due = total - number_of(financials, "discount_amount") +
                       number_of(financials, "shipping_income") +
                       number_of(financials, "tax_amount");
    add(labelled("Amount due", money(due)), "body");
    add(labelled("Amount paid", money(number_of(financials, "paid_amount"))), "body");

    const Record& source = object_at(order, "source");
    // The source type's label wins and the channel's label is the fallback. With neither, the
    // whole section is left out.
    std::string source_label = order_text(source, "source_type_label");
    if (source_label.empty()) source_label = order_text(source, "channel_label");
    if (!source_label.empty()) {
        add("\n", "body");
        add(tr("SOURCE") + "\n", "section");
        add(tr(source_label) + "\n", "body");
    }

    const Record& shipment = object_at(order, "fulfillment");
    const std::string agent = order_text(shipment, "delivery_agent_name");
    const std::string carrier = order_text(shipment, "carrier_name");
    const std::string tracking = order_text(shipment, "tracking_number");
    const std::string eta = order_text(shipment, "estimated_delivery_on");
    // One filled field is enough to open the section, and each line inside is tested again so that
    // no label stands without a value.
    if (!agent.empty() || !carrier.empty() || !tracking.empty() || !eta.empty()) {
        add("\n", "body");
        add(tr("SHIPPING") + "\n", "section");
        if (!agent.empty()) add(labelled("Delivery person", data(agent)), "body");
        if (!carrier.empty()) add(labelled("Carrier", data(carrier)), "body");
        if (!tracking.empty()) add(labelled("Tracking number", technical(tracking)), "body");
        if (!eta.empty()) add(labelled("Estimated delivery", technical(eta)), "body");
    }

    const Record* events = checked::find(order, "status_timeline");
    const Record timeline = events != nullptr && events->is_array() ? *events : Record::array();
    if (!timeline.empty()) {
        add("\n", "body");
        add(tr("STATUS TIMELINE") + "\n", "section");
        // The store's currency goes to the date formatter when known, otherwise the order's.
        const StoreDatetimeOptions when{
            .country_code = country_code,
            .currency = store_currency ? store_currency : std::optional(currency)};
        for (const Record& event : timeline) {
            std::string entry = format_store_datetime(order_text(event, "created_at"), when) +
                                " \u2014 " + compact_status(order_text(event, "new_status"));
            // A missing notice state counts as PENDING, and pending entries say nothing about the
            // notice. A state of "sent" adds the customer notice text with "Sent" after it.
            std::string notice = text::upper(text::trim(order_text(event, "notification_state")));
            if (notice.empty()) notice = "PENDING";
            if (notice != "PENDING") {
                entry += " \u00B7 " + tr("Customer notice") + ": " + code_title(notice);
            }
            add(entry + "\n", "muted");
        }
    }
    return out;
}

// The tags are configured again on every fill, so the justification follows what the mirror
// setting says at that moment. The segment's style name is passed on as the tag name, which ties
// each run to its row in styles().
void OrdersTab::fill_details(const std::vector<DetailSegment>& segments) {
    const std::string justify = components::mirror::justify();
    for (const Style& style : styles()) {
        details_.call({"tag", "configure", style.name, "-foreground", style.colour, "-font",
                       tk::Value(style.font), "-spacing1", style.above, "-spacing3", style.below,
                       "-justify", justify, "-lmargin1", 8, "-lmargin2", 8, "-rmargin", 8});
    }
    std::vector<tk::ReadonlySegment> runs;
    runs.reserve(segments.size());
    for (const DetailSegment& segment : segments) runs.push_back({segment.text, segment.style});
    tk::show_readonly_segments(details_, std::move(runs));
}

void OrdersTab::show_selected_order() {
    // With nothing selected the pane and the current order stay as they are.
    const std::optional<std::int64_t> id = table_.selected_order_id();
    if (!id) return;
    std::optional<double> keep_scroll;
    // The scroll position is kept only when the same order is shown again, as after a reload;
    // another order starts at the top. The first number of `yview` is the fraction of the text
    // above the visible part.
    if (current_order_id_ == id) {
        const std::vector<std::string> view = tk::interp().split_list(details_.call({"yview"}));
        if (!view.empty()) keep_scroll = std::stod(view.front());
    }
    Record order;
    try {
        // The shape check sits inside the try, so a malformed answer clears the pane just as a
        // failed call does.
        order = checked_order(session().get_order(*id));
    } catch (const std::exception& error) {
        // Nothing may act on an order the pane does not show.
        current_order_id_.reset();
        status_control_.clear();
        show_empty_details("Order details", "Cannot load order", tr(error.what()));
        return;
    }
    // Set only once the order was read and checked, so the actions that use this id always refer
    // to an order that loaded.
    current_order_id_ = id;
    status_control_.set_order_record(order);
    // The strip keeps its height unless the workflow's buttons need more; squeezed they
    // would show a sliver of their text.
    status_control_.update_idletasks();
    tk::Widget strip = status_control_.parent();
    // The requested height is current only after the idle tasks above have run. A request of up to
    // 77 leaves the strip at 108, while 90 makes it 121.
    strip.configure("height", std::max(108, status_control_.reqheight() + 2 * 15 + 1));
    const std::optional<std::string> country = store_value("country_code");
    std::optional<std::string> currency = store_value("currency");
    if (!currency) currency = order_text(order, "currency");
    title_var_.set(tr("Order " + order_number(*id)));
    meta_var_.set(
        tr("Created " + format_store_datetime(order_text(order, "created_at"),
                                              {.country_code = country, .currency = currency})));
    // The store currency is passed as it was read, possibly absent, because the builder does its
    // own fallback to the order's currency.
    fill_details(build_order_detail_segments(order, country, store_value("currency")));
    // Must come after the fill, which replaces the text the position applies to.
    if (keep_scroll) details_.call({"yview", "moveto", *keep_scroll});
}

// One pair of inputs and id is kept per action. Saving A, failing and saving A again reuses the
// id; saving A, then B, then A makes three ids, because B replaced the first pair. The caller
// drops the pair after a successful save.
std::string OrdersTab::save_request_id(const std::string& action, const Record& inputs) {
    std::string payload;
    try {
        payload = canonical_json(inputs, JsonEscape::Ascii);
    } catch (const std::exception&) {
        // Inputs that cannot be written out are never compared: each save goes as new.
        save_request_ids_.erase(action);
        // This id is not stored, so the next call for the same action gets a different one.
        return uuid4_hex();
    }
    auto kept = save_request_ids_.find(action);
    if (kept == save_request_ids_.end() || kept->second.first != payload) {
        save_request_ids_[action] = {payload, uuid4_hex()};
        kept = save_request_ids_.find(action);
    }
    return kept->second.second;
}

// Runs in a fixed order: confirm, take the request id, send, forget the id, then tell the other
// pages and reload. A refusal or a failed send leaves before anything after it has run.
void OrdersTab::update_status(const std::string& target_status) {
    if (!current_order_id_) return;
    // Copied before any question is asked, because the selection can change while a box is open.
    const std::int64_t order_id = *current_order_id_;
    const std::string target = text::upper(target_status);
    if (target == "CANCELLED") {
        const std::string question =
            "Cancel order " + order_number(order_id) +
            "?\n\nThe ordered quantities will be returned to inventory.\n\nThis cannot be "
            "reversed in the current version.";
        if (!boxes().ask_yes_no(tr("Cancel Order"), tr(question), frame_)) return;
    } else if (target == "COMPLETED" &&
               status_control_.current_status() == "DELIVERED_PENDING_COLLECTION") {
        // Only completing an order that still awaits courier collection is confirmed, since that
        // move also settles the payment. Completing from any other status goes ahead without a
        // question.
        if (!boxes().ask_yes_no(
                tr("Confirm courier collection"),
                tr("Confirm that the full remaining amount was received from the delivery "
                   "company? This will mark the payment as fully collected and complete the "
                   "order."),
                frame_)) {
            return;
        }
    }
    // The box ran an event loop: the id asked about is the one sent.
    const auto key = std::make_pair(order_id, target);
    // The id is kept per order and target status, so repeating a failed move sends the same id,
    // while another target for the same order gets its own.
    auto kept = status_request_ids_.find(key);
    if (kept == status_request_ids_.end()) {
        kept = status_request_ids_.emplace(key, uuid4_hex()).first;
    }
    // Held as a copy, so it does not depend on the map entry staying in place.
    const std::string request_id = kept->second;
    Record answer;
    try {
        answer = target == "CANCELLED" ? session().cancel_order(order_id, request_id)
                                       : session().advance_order(order_id, target, request_id);
    } catch (const std::exception& error) {
        // The kept id is left in the map here on purpose: the failed call may still have taken
        // effect, and the repeat must carry the same id.
        boxes().show_error(tr("Status Update Failed"), tr(error.what()), frame_);
        return;
    }
    // The move succeeded, so a later move of this order to the same status counts as a new
    // request.
    status_request_ids_.erase(key);
    if (target == "READY_TO_SHIP") {
        // The status has already changed at this point, so an invoice failure only warns, and the
        // callbacks and the reload below still run.
        try {
            session().get_order_invoice(order_id);
        } catch (const std::exception& error) {
            boxes().show_warning(tr("Invoice needs attention"),
                                 tr("The order is ready to ship, but its invoice could not be "
                                    "issued. Open the invoice to try again.") +
                                     "\n\n" + error.what(),
                                 frame_);
        }
    }
    const auto& callbacks = context_.callbacks;
    // Inventory listeners are told only when the answer reports restored stock; accounting
    // listeners are told after every successful move.
    if (checked::flag_if(answer, "stock_restored") && callbacks.on_inventory_changed) {
        callbacks.on_inventory_changed();
    }
    if (callbacks.on_accounting_changed) callbacks.on_accounting_changed();
    // Asks for this order to be selected again once the list is reloaded.
    refresh(order_id);
}

std::optional<Record> OrdersTab::require_order() {
    if (!current_order_id_) {
        boxes().show_info(tr("Orders"), tr("Select an order first."), frame_);
        return std::nullopt;
    }
    // Reads the order again rather than reusing what the pane shows, so a dialog starts from
    // current data. Unlike show_selected_order, a failure here leaves the current order and the
    // pane untouched.
    try {
        return checked_order(session().get_order(*current_order_id_));
    } catch (const std::exception& error) {
        boxes().show_error(tr("Cannot load order"),
                           components::failure_text(error, components::FailureText::as_received),
                           frame_);
        return std::nullopt;
    }
}

void OrdersTab::open_invoice() {
    const std::optional<Record> order = require_order();
    // require_order has already told the user why, so no second message is needed.
    if (!order) return;
    try {
        const Record invoice = session().get_order_invoice(checked::whole(*order, "id"));
        InvoiceExtras extras;
        // The logo and the sales policy are extras: each has its own try, so losing one leaves
        // that field unset and the invoice is still rendered with the other.
        try {
            extras.logo = session().get_store_logo_content();
        } catch (const std::exception&) {
        }
        try {
            extras.sales_policy = session().get_sales_policy();
        } catch (const std::exception&) {
        }
        extras.country_code = store_value("country_code");
        render_invoice(invoice, extras);
    } catch (const std::exception& error) {
        // Reached when the invoice itself cannot be fetched or rendered.
        boxes().show_error(tr("Cannot create invoice"), error.what(), frame_);
    }
}

}  // namespace quilvane::ui
