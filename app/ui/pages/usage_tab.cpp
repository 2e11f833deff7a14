/*
 * Shows a store's usage, amount due, discount and billing history, and lets the merchant change
 * the display currency. The constructor builds the widgets and starts the first load; later loads
 * come from the Refresh button. A load and a currency change both fetch a usage view in the
 * background, check its shape and pass it to render, which turns it into plain texts with
 * render_usage_view and writes the parts that differ from the last rendering. The two share busy_,
 * so one request runs at a time. Session records flagged as platform owner also get a table of
 * stores, filled by loads alone.
 */
#include "app/ui/pages/usage_tab.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/data_table.hpp"
#include "app/ui/components/failure_text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::pages {
namespace {

constexpr const char* kDash = "\u2014";
constexpr const char* kNoRate = "Rate temporarily unavailable";
constexpr const char* kDiscountColor = "#B54708";

// The name is both the table's column key and the record key fill_table writes each cell under, so
// the names within one array must differ.
struct Column {
    const char* name;
    const char* heading;
};
// Cells are matched to columns by position: the order here must be that of the cells
// render_usage_view pushes for an invoice, and likewise for the payments below.
constexpr Column kInvoiceColumns[] = {{"number", "Invoice"}, {"period", "Billing period"},
                                      {"issued", "Issued"},  {"due", "Due date"},
                                      {"status", "Status"},  {"amount", "Amount"}};
constexpr Column kPaymentColumns[] = {{"reference", "Reference"}, {"invoice", "Invoice"},
                                      {"date", "Date"},           {"method", "Method"},
                                      {"status", "Status"},       {"amount", "Amount"}};
// The order matches the cells owner_row returns.
constexpr Column kOwnerColumns[] = {{"store", "Store"},         {"identifier", "Store ID"},
                                    {"owner", "Owner account"}, {"tokens", "Tokens"},
                                    {"requests", "Requests"},   {"cost", "Usage fee USD"}};

namespace mirror = components::mirror;

// Tk reads a two-element padding as left and right (or top and bottom), so pair(14, 10) given as
// pady leaves 14 above and 10 below.
tk::Value pair(int first, int second) {
    return tk::Value(std::vector<std::string>{std::to_string(first), std::to_string(second)});
}

// A usage view the page can show: a record whose counts are whole and whose tables are
// lists; checked::MalformedAnswer otherwise.
Record checked_usage(Record view) {
    using checked::Kind;
    // With both nullable and optional set, a key may be absent or null; the rendering then falls
    // back to a zero, an empty list or no discount. What is refused is a value of another kind,
    // such as a text where a list belongs.
    return checked::checked_record(
        std::move(view),
        {{.key = "request_count", .kind = Kind::whole, .nullable = true, .optional = true},
         {.key = "currencies", .kind = Kind::list, .nullable = true, .optional = true},
         {.key = "discount", .kind = Kind::object, .nullable = true, .optional = true},
         {.key = "invoices", .kind = Kind::list, .nullable = true, .optional = true},
         {.key = "payments", .kind = Kind::list, .nullable = true, .optional = true}});
}
std::string or_dash(std::string text) { return text.empty() ? kDash : text; }
// The stored status is itself the translation key. A row without one gets a dash, so its cell is
// not blank.
std::string status_text(const Record& row) {
    const std::string status = loose::text_at(row, "status");
    return status.empty() ? kDash : tr(status);
}
// The result is never empty: with neither amount nor currency it is still "0.00 ". Together with
// the dashes in the other cells this keeps a real row from passing for the empty-table row in
// cover_empty_row.
std::string amount_text(const Record& row) {
    std::string amount = loose::text_at(row, "amount");
    if (amount.empty()) amount = "0.00";
    return amount + " " + loose::text_at(row, "currency");
}
// A table of headings only, columns mirrored in Arabic, the scrollbar at the reading end.
template <std::size_t N>
std::unique_ptr<components::DataTable> make_table(const tk::Widget& parent,
                                                  const Column (&columns)[N], int height, int width,
                                                  const std::string& anchor) {
    components::DataTableOptions options;
    for (const Column& column : columns) {
        options.columns.push_back({.key = column.name,
                                   .heading = column.heading,
                                   .width = width,
                                   .minwidth = 85,
                                   .anchor = anchor,
                                   .stretch = true});
    }
    options.height = height;
    // Rows are for reading only, so clicking one selects nothing.
    options.selectmode = "none";
    auto table = std::make_unique<components::DataTable>(parent, std::move(options));
    table->frame().pack({{"fill", "both"}, {"expand", 1}});
    return table;
}

// Rows keyed by their position: the same texts may repeat from row to row.
template <std::size_t N>
void fill_table(components::DataTable& table, const Column (&columns)[N],
                const std::vector<std::vector<std::string>>& rows) {
    Record records = Record::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Record record{{"id", i}};
        // Every row needs at least N cells, since at() throws on a shorter one; cells beyond N
        // would be ignored.
        for (std::size_t c = 0; c < N; ++c) record[columns[c].name] = rows[i].at(c);
        records.push_back(std::move(record));
    }
    table.set_rows(records);
}

// Lays `notice` over the first row of `tree`, spanning every column, while it has a text;
// hides it otherwise. The row's box is known once the table is laid out.
void place_notice(const tk::Widget& tree, tk::Widget notice) {
    // Also reached from an idle callback, by which time either widget may have been destroyed.
    if (!tree.exists() || !notice.exists()) return;
    std::vector<std::string> box;
    if (!notice.cget("text").empty()) {
        const std::vector<std::string> items = tk::interp().split_list(tree.call({"children", ""}));
        // Tk answers bbox with "x y width height", or with an empty text while the row is not
        // visible, so box then stays without its four parts and the notice is hidden below.
        if (!items.empty()) box = tk::interp().split_list(tree.call({"bbox", items.front()}));
    }
    if (box.size() != 4) {
        // Only a notice that place manages now is taken off; one that was never placed is left
        // alone.
        if (notice.manager() == "place") notice.place_forget();
        return;
    }
    notice.place({{"x", std::stoi(box[0])},
                  {"y", std::stoi(box[1])},
                  {"width", std::stoi(box[2])},
                  {"height", std::stoi(box[3])}});
}

// A label over the only row of `table`, for the empty-table text: the first cell alone is
// too narrow to show it whole. It follows the table's size.
tk::Widget make_notice(const components::DataTable& table) {
    tk::Widget tree = table.tree();
    // The label is a child of the tree, so its place coordinates are the tree's own, the same ones
    // bbox reports, and it is destroyed along with the tree.
    tk::Widget notice = tk::Widget::create(tree, "label",
                                           {{"text", ""},
                                            {"bg", color::surface},
                                            {"fg", color::text},
                                            {"borderwidth", 0},
                                            {"anchor", "center"}});
    std::string font;
    // The notice borrows the font of the table's style so that it looks like a cell. If the lookup
    // fails or finds nothing, the label keeps its default font.
    try {
        font = tk::interp().call({"ttk::style", "lookup", tree.cget("style"), "-font"});
    } catch (const tk::TclError&) {
    }
    if (!font.empty()) notice.configure("font", font);
    // Centred like the cells it covers, in both languages.
    notice.set_marker("_preserve_alignment", true);
    // The table lays its rows out when the loop is next idle (a tab shown for the first
    // time has no row boxes yet): the notice is placed again then.
    auto later = std::make_shared<tk::Timer>();
    notice.keep("_notice_timer", later);
    // The notice keeps the timer, while the binding holds it weakly: once the notice lets go of
    // it, lock() returns null and no further idle call is scheduled.
    std::weak_ptr<tk::Timer> weak = later;
    tree.bind(
        "<Configure>",
        [tree, notice, weak](tk::Event&) {
            place_notice(tree, notice);
            auto timer = weak.lock();
            // A resize sends many Configure events in a row; while one idle call is waiting, the
            // later events add no second one, as that call will read the final row box anyway.
            if (!timer || timer->pending()) return;
            *timer = tk::after_idle([tree, notice] { place_notice(tree, notice); });
        },
        true);
    return notice;
}

// Shows the notice while `rows` is the one row of the empty-table text.
void cover_empty_row(const tk::Widget& tree, tk::Widget notice,
                     const std::vector<std::vector<std::string>>& rows) {
    // The empty-table row is told by its shape: one row, a text in the first cell and nothing in
    // the others. Rows made from invoices or payments have every cell filled, so a single real
    // invoice is not covered. The test of rows[0] for emptiness comes first because begin() + 1
    // needs an element.
    const bool lone = rows.size() == 1 && !rows[0].empty() &&
                      std::all_of(rows[0].begin() + 1, rows[0].end(),
                                  [](const std::string& cell) { return cell.empty(); });
    const std::string text = lone ? rows[0][0] : std::string();
    // An empty text is the signal to place_notice to hide the label, so the text must be set
    // before that call.
    if (notice.cget("text") != text) notice.configure("text", text);
    place_notice(tree, notice);
}

// Six cells, as many as the invoice and payment tables have columns; fill_table would throw on
// fewer.
std::vector<std::string> empty_row(const char* text) {
    std::vector<std::string> row(6);
    row[0] = tr(text);
    return row;
}

}  // namespace

// Keeps the day of an ISO timestamp: "2024-05-01T10:30:00Z" becomes "2024-05-01". A shorter text
// stays whole, and a blank one becomes a dash.
std::string usage_date(const Record& value) {
    const std::string trimmed = text::trim(loose::to_text(value));
    return trimmed.empty() ? kDash : text::cut(trimmed, 10);
}

// Commas go in from the right, so the positions still to come are not shifted by those already
// done. For 1234567 the first goes in at index 4, giving "1234,567", the next at 1, giving
// "1,234,567". With three digits or fewer the loop does not run. The sign is put back last, so it
// is never counted as a digit.
std::string with_thousands(long long number) {
    // The magnitude in unsigned arithmetic: the most negative number has no positive twin.
    const unsigned long long magnitude = number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                                    : static_cast<unsigned long long>(number);
    std::string digits = std::to_string(magnitude);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
    return number < 0 ? "-" + digits : digits;
}

// Several owner addresses are joined as "a, b"; a value that is not a list is shown as its own
// text. The cells follow the order of kOwnerColumns.
std::vector<std::string> owner_row(const Record& store) {
    std::string owners;
    const Record& emails = checked::member_or_null(store, "owner_emails");
    if (emails.is_array()) {
        for (const Record& email : emails) {
            if (!owners.empty()) owners += ", ";
            owners += loose::to_text(email);
        }
    } else {
        owners = loose::to_text(emails);
    }
    return {loose::text_at(store, "store_name"),
            loose::text_at(store, "store_id"),
            owners,
            loose::text_at(store, "total_tokens"),
            loose::text_at(store, "request_count"),
            loose::text_at(store, "billable_cost_usd")};
}

// Works on the record alone and touches no widget, so render can compare two results field by
// field. Everything returned is already in the interface language and ready to show.
UsageRendering render_usage_view(const Record& view) {
    UsageRendering out;
    const bool arabic = is_rtl();
    const Record& currencies = checked::member_or_null(view, "currencies");
    if (currencies.is_array()) {
        for (const Record& option : currencies) {
            const std::string code = loose::text_at(option, "code");
            const std::string name = loose::text_at(option, arabic ? "name_ar" : "name_en");
            // The label is what the drop-down shows, as in "USD — US Dollar"; the code travels
            // with it, because currency_chosen has only the label to go by.
            out.currencies.emplace_back(code + " \u2014 " + name, code);
        }
    }
    out.display_currency = loose::text_at(view, "display_currency");
    // Settled before the amounts below, which all append this code.
    if (out.display_currency.empty()) out.display_currency = "USD";
    out.requests = with_thousands(
        checked::whole_in(checked::member_or_null(view, "request_count")).value_or(0));
    // A null or absent amount means no converted figure is available, and the card says so instead
    // of showing a zero that could be taken for a real bill. Otherwise "12.50" with SAR gives
    // "12.50 SAR".
    auto money = [&](std::string_view key) {
        const Record& amount = checked::member_or_null(view, key);
        return amount.is_null() ? tr(kNoRate) : loose::to_text(amount) + " " + out.display_currency;
    };
    out.usage = money("usage_display_amount");
    out.bill = money("billable_display_amount");

    const Record& discount = checked::member_or_null(view, "discount");
    std::string percent = loose::text_at(discount, "percentage");
    if (percent.empty()) percent = "0";
    // Unlike the cards, the discount sentence puts "0.00" in place of a missing amount, since the
    // figure stands in the middle of a sentence.
    auto amount_or_zero = [&](std::string_view key) {
        const std::string amount = loose::text_at(view, key);
        return amount.empty() ? std::string("0.00") : amount;
    };
    // An active discount wins when both flags are set. With neither, the text stays empty and so
    // does the line under the currency card.
    if (loose::bool_or_nonzero(checked::member_or_null(discount, "active"))) {
        out.discount =
            tr("Discount {percent}%: {before} \u2192 {after} {currency}, valid until {date}.",
               {{"percent", percent},
                {"before", amount_or_zero("before_discount_display_amount")},
                {"after", amount_or_zero("amount_due_display")},
                {"currency", out.display_currency},
                {"date", usage_date(checked::member_or_null(discount, "ends_at"))}});
    } else if (loose::bool_or_nonzero(checked::member_or_null(discount, "scheduled"))) {
        out.discount = tr("Discount {percent}% is scheduled from {start} until {date}.",
                          {{"percent", percent},
                           {"start", usage_date(checked::member_or_null(discount, "starts_at"))},
                           {"date", usage_date(checked::member_or_null(discount, "ends_at"))}});
    }

    const Record& invoices = checked::member_or_null(view, "invoices");
    if (invoices.is_array()) {
        for (const Record& row : invoices) {
            out.invoices.push_back({or_dash(loose::text_at(row, "invoice_number")),
                                    usage_date(checked::member_or_null(row, "period_start")) +
                                        " \u2192 " +
                                        usage_date(checked::member_or_null(row, "period_end")),
                                    usage_date(checked::member_or_null(row, "issued_at")),
                                    usage_date(checked::member_or_null(row, "due_at")),
                                    status_text(row), amount_text(row)});
        }
    }
    // A table is never left without rows: this one carries the message that cover_empty_row then
    // spreads over the full width.
    if (out.invoices.empty()) out.invoices.push_back(empty_row("No Quilvane invoices yet"));
    const Record& payments = checked::member_or_null(view, "payments");
    if (payments.is_array()) {
        for (const Record& row : payments) {
            const Record& paid = checked::member_or_null(row, "paid_at");
            // A payment not yet paid is dated by its creation. The text is trimmed first, so a
            // paid_at of mere spaces also counts as absent.
            const bool has_paid = !text::trim(loose::to_text(paid)).empty();
            out.payments.push_back(
                {or_dash(loose::text_at(row, "provider_reference")),
                 or_dash(loose::text_at(row, "invoice_number")),
                 usage_date(has_paid ? paid : checked::member_or_null(row, "created_at")),
                 or_dash(loose::text_at(row, "payment_method")), status_text(row),
                 amount_text(row)});
        }
    }
    if (out.payments.empty()) out.payments.push_back(empty_row("No payment transactions yet"));
    return out;
}

// The widgets must exist before refresh, which at once puts the Refresh button into its loading
// state.
UsageTab::UsageTab(const PageContext& context)
    : context_(context.session),
      boxes_(context.message_boxes ? context.message_boxes : tk::tk_message_boxes()) {
    frame_ = tk::Widget::create(context.content, "frame", {{"bg", color::app_bg}});
    build();
    refresh();
}

UsageTab::~UsageTab() {
    // Revoked before anything is torn down: the callbacks of a running request hold a bare this
    // and are tied to the page only by this factory's token.
    weak_.revoke();
    // Tk destroys children with their parent, so the frame may already be gone if the content area
    // went first.
    if (frame_.exists()) frame_.destroy();
}

void UsageTab::build() {
    tk::Widget body = tk::Widget::create(frame_, "frame", {{"bg", color::app_bg}});
    body.pack({{"fill", "both"}, {"expand", 1}, {"padx", 26}, {"pady", 22}});

    tk::Widget header = tk::Widget::create(body, "frame", {{"bg", color::app_bg}});
    header.pack({{"fill", "x"}});
    tk::Widget::create(header, "label",
                       {{"text", tr("Usage & billing")},
                        {"bg", color::app_bg},
                        {"fg", color::text},
                        {"font", font::page_title}})
        .pack({{"side", mirror::start_side()}, {"anchor", "n"}});
    refresh_button_ = components::secondary_button(header, "Refresh", [this] { refresh(); });
    refresh_button_.pack({{"side", mirror::end_side()}, {"anchor", "n"}});

    components::SurfaceCard currency_card(body);
    currency_card.pack({{"fill", "x"}, {"pady", pair(14, 10)}});
    tk::Widget row = tk::Widget::create(currency_card, "frame", {{"bg", color::surface}});
    row.pack({{"fill", "x"}, {"padx", 18}, {"pady", 14}});
    tk::Widget::create(row, "label",
                       {{"text", tr("Display currency")},
                        {"bg", color::surface},
                        {"fg", color::text},
                        {"font", font::body_semibold}})
        .pack({{"side", mirror::start_side()}});
    // Read-only, so the merchant can pick a listed label but not type one.
    currency_ = tk::Combobox(
        tk::Widget::create(row, "ttk::combobox", {{"state", "readonly"}, {"width", 28}}));
    currency_.pack({{"side", mirror::end_side()}, {"padx", 10}});
    // Tk sends this event when the user picks from the list, not when the value is set from code,
    // so the set in render does not start another save.
    currency_.bind("<<ComboboxSelected>>", [this](tk::Event&) { currency_chosen(); });

    discount_ = tk::Widget::create(body, "label",
                                   {{"text", ""},
                                    {"bg", color::app_bg},
                                    {"fg", kDiscountColor},
                                    {"font", font::body_semibold},
                                    {"anchor", mirror::anchor()},
                                    {"justify", mirror::justify()}});
    discount_.pack({{"fill", "x"}});

    // The cards keep their order from the left in both languages.
    tk::Widget metrics = tk::Widget::create(body, "frame", {{"bg", color::app_bg}});
    metrics.pack({{"fill", "x"}, {"pady", pair(10, 0)}});
    // The zeros stand until the first answer is rendered.
    requests_.emplace(metrics, "AI replies", "0", "Metered AI requests");
    usage_.emplace(metrics, "Period usage", "0");
    bill_.emplace(metrics, "Amount due", "0", "What will actually be collected");
    int column = 0;
    for (components::MetricCard* card : {&*requests_, &*usage_, &*bill_}) {
        // Columns of one uniform group get equal widths, whatever the length of the amounts in
        // them.
        metrics.grid_columnconfigure(column, {{"weight", 1}, {"uniform", "metric"}});
        card->grid({{"row", 0},
                    {"column", column},
                    {"sticky", "nsew"},
                    {"padx", pair(column == 0 ? 0 : 5, column == 2 ? 0 : 5)}});
        ++column;
    }

    // The owner's card is packed from the bottom first, so the history takes what is left.
    if (loose::bool_or_nonzero(checked::member_or_null(context_->merchant(), "platform_owner")))
        build_owner_card(body);
    build_history(body);
}

void UsageTab::build_history(const tk::Widget& parent) {
    components::SurfaceCard card(parent);
    card.pack({{"fill", "both"}, {"expand", 1}, {"pady", pair(10, 0)}});
    tk::Widget head = tk::Widget::create(card, "frame", {{"bg", color::surface}});
    head.pack({{"fill", "x"}, {"padx", 18}, {"pady", 10}});
    tk::Widget::create(head, "label",
                       {{"text", tr("Quilvane billing history")},
                        {"bg", color::surface},
                        {"fg", color::text},
                        {"font", font::section}})
        .pack({{"anchor", mirror::anchor()}});
    tk::Widget::create(head, "label",
                       {{"text", tr("Platform invoices and payment transactions only.")},
                        {"bg", color::surface},
                        {"fg", color::muted},
                        {"font", font::small}})
        .pack({{"anchor", mirror::anchor()}});
    tk::Notebook tabs(tk::Widget::create(card, "ttk::notebook"));
    tabs.pack({{"fill", "both"}, {"expand", 1}, {"padx", 16}, {"pady", pair(0, 14)}});
    tabs_ = tabs;
    tk::Widget invoice_tab = tk::Widget::create(tabs, "frame", {{"bg", color::surface}});
    tk::Widget payment_tab = tk::Widget::create(tabs, "frame", {{"bg", color::surface}});
    invoices_ = make_table(invoice_tab, kInvoiceColumns, 5, 135, "center");
    payments_ = make_table(payment_tab, kPaymentColumns, 5, 135, "center");
    // Each notice is created inside its table's tree, so the tables have to be made first.
    invoices_notice_ = make_notice(*invoices_);
    payments_notice_ = make_notice(*payments_);
    tabs.add(invoice_tab, {{"text", tr("Quilvane invoices")}});
    tabs.add(payment_tab, {{"text", tr("Payments & transactions")}});
}

void UsageTab::build_owner_card(const tk::Widget& parent) {
    components::SurfaceCard card(parent);
    card.pack({{"side", "bottom"}, {"fill", "x"}, {"pady", pair(10, 0)}});
    tk::Widget::create(card, "label",
                       {{"text", tr("Platform owner \u2014 all stores")},
                        {"bg", color::surface},
                        {"fg", color::text},
                        {"font", font::section}})
        .pack({{"anchor", mirror::anchor()}, {"padx", 18}, {"pady", 12}});
    tk::Widget holder = tk::Widget::create(card, "frame", {{"bg", color::surface}});
    holder.pack({{"fill", "x"}, {"padx", 18}, {"pady", pair(0, 16)}});
    owner_table_ = make_table(holder, kOwnerColumns, 4, 145, "start");
}

// A call made while a load or a currency change is running is dropped, not queued.
void UsageTab::refresh() {
    if (busy_) return;
    busy_ = true;
    refresh_button_.start_loading("Refreshing...");
    // The worker gets its own share of the session context and no this, so it can finish even if
    // the page is closed meanwhile.
    auto context = context_;
    components::run_background(
        weak_.token(),
        [context] {
            // The check runs in the worker, so a malformed answer ends in on_error like a failed
            // request and never reaches the widgets.
            Loaded loaded{checked_usage(context->get_usage()), std::nullopt};
            // Asked only when the session's record says so now.
            if (loose::bool_or_nonzero(
                    checked::member_or_null(context->merchant(), "platform_owner"))) {
                // Both answers travel in one Loaded: if this query or its check throws, on_error
                // runs and the usage fetched just before is not rendered either.
                loaded.platform = checked::checked_record(
                    context->get_platform_usage(),
                    {{.key = "stores", .kind = checked::Kind::list, .optional = true}});
            }
            return loaded;
        },
        [this](Loaded loaded) {
            // Cleared before rendering, so an exception thrown while rendering cannot leave the
            // page refusing every later request.
            busy_ = false;
            refresh_button_.stop_loading();
            render(loaded.usage);
            if (loaded.platform) render_owner(*loaded.platform);
        },
        {.on_error = [this](std::exception_ptr error) {
            busy_ = false;
            refresh_button_.stop_loading();
            boxes_->show_error(
                tr("Cannot load usage"),
                components::failure_text(error, components::FailureText::as_received), frame_);
        }});
}

// Saves the picked currency and renders the view that comes back, so no separate load is needed.
// The owner table stays as it is.
void UsageTab::currency_chosen() {
    const std::string shown = currency_.get();
    std::string code;
    for (const auto& [label, known] : labels_) {
        // The drop-down yields a label, and labels_ holds the pairs of the last rendering to turn
        // it back into a code. A text that is not listed leaves the code empty, and nothing is
        // sent.
        if (label == shown) code = known;
    }
    // A choice made during another request is not sent; the drop-down goes back to the stored
    // currency when a view that lists it is next rendered.
    if (code.empty() || busy_) return;
    busy_ = true;
    auto context = context_;
    components::run_background(
        weak_.token(),
        [context, code] { return checked_usage(context->set_billing_currency(Record(code))); },
        [this](Record view) {
            busy_ = false;
            render(view);
        },
        {.on_error = [this](std::exception_ptr error) {
            busy_ = false;
            boxes_->show_error(
                tr("Cannot save currency"),
                components::failure_text(error, components::FailureText::as_received), frame_);
        }});
}

void UsageTab::render(const Record& view) {
    UsageRendering shown = render_usage_view(view);
    // The page is the one writer of these widgets, so what equals the last rendering
    // stays as it is; the drop-down's text is set every time, as a failed save leaves
    // the merchant's choice in it.
    const UsageRendering* last = shown_ ? &*shown_ : nullptr;
    if (!last || last->currencies != shown.currencies) {
        std::vector<std::string> values;
        values.reserve(shown.currencies.size());
        for (const auto& [label, code] : shown.currencies) values.push_back(label);
        // Setting the values anew replaces the whole list, so it is skipped while codes, names and
        // order are unchanged.
        currency_.values(values);
    }
    // Kept in step with the list just shown, or currency_chosen would look up a new label among
    // old pairs.
    labels_ = shown.currencies;
    for (const auto& [label, code] : labels_) {
        // A display currency the list lacks leaves the drop-down's text as it is.
        if (code == shown.display_currency) {
            currency_.set(label);
            break;
        }
    }
    if (!last || last->requests != shown.requests) requests_->set_value(shown.requests);
    if (!last || last->usage != shown.usage) usage_->set_value(shown.usage);
    if (!last || last->bill != shown.bill) bill_->set_value(shown.bill);
    if (!last || last->discount != shown.discount) discount_.configure("text", shown.discount);
    if (!last || last->invoices != shown.invoices) {
        fill_table(*invoices_, kInvoiceColumns, shown.invoices);
        // Follows fill_table, since the notice is laid over the box of a row that has to exist
        // first.
        cover_empty_row(invoices_->tree(), invoices_notice_, shown.invoices);
    }
    if (!last || last->payments != shown.payments) {
        fill_table(*payments_, kPaymentColumns, shown.payments);
        cover_empty_row(payments_->tree(), payments_notice_, shown.payments);
    }
    // Last, because last points into shown_. It also means that if a widget call above throws, the
    // next rendering is still compared with the last one completed.
    shown_ = std::move(shown);
}

void UsageTab::render_owner(const Record& platform) {
    // The flag may have been set after the page was built: without a table, nothing.
    if (!owner_table_) return;
    // An absent or empty list of stores leaves no rows, which clears what an earlier load showed.
    // Unlike the history tables, this one is refilled on each load without a comparison.
    std::vector<std::vector<std::string>> rows;
    const Record& stores = checked::member_or_null(platform, "stores");
    if (stores.is_array()) {
        for (const Record& store : stores) rows.push_back(owner_row(store));
    }
    fill_table(*owner_table_, kOwnerColumns, rows);
}

}  // namespace quilvane::ui::pages
