/*
 * Builds the orders page and keeps its list, counters and details in step with the store's orders.
 * A refresh or a poll reads and checks the list on a worker, then apply_rows stores it with its
 * signature, recounts the cards and badges, and calls apply_filter. That fills the table with the
 * rows that pass the status tab and the search, then shows the wanted order again or empties the
 * details. The widgets must exist before any rows are applied, so the constructor builds first and
 * loads afterwards.
 */
#include "app/ui/pages/orders_tab.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string>

#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/failure_text.hpp"
#include "app/ui/components/flat_button.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/inputs.hpp"

namespace quilvane::ui {
namespace {

using components::LoadingButton;
namespace mirror = components::mirror;

// The statuses counted by the "In progress" card. They are compared with status_of, so they must
// be upper case. Among the four cards, a status that is neither here nor COMPLETED or CANCELLED
// counts in the total alone.
constexpr std::string_view ACTIVE_STATUSES[] = {"CONFIRMED", "PREPARING", "READY_TO_SHIP",
                                                "SHIPPED", "DELIVERED_PENDING_COLLECTION"};
const tk::FontToken BADGE_FONT{"Segoe UI Semibold", 8};
// The lines of details an order always shows before the page scrolls: the customer, the
// items' heading and the first item's first lines (more would push the status strip out
// of the opening window; the details' scroll bar brings the rest).
constexpr int kDetailLines = 11;

// loose::text_at(row, key) added to `out`, without a text of its own for each value: a
// poll writes five of them for each of 500 rows.
void append_field_text(std::string& out, const Record& row, const char* key) {
    // A missing key and a null both add nothing. The caller still writes its separator, so the
    // later fields keep their places.
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return;
    if (it->is_string()) {
        out += it->get_ref<const std::string&>();
    } else if (it->is_number_integer()) {
        // to_chars writes an integer as the JSON text does.
        char digits[24];
        // Unsigned values take their own branch because one above 9223372036854775807 does not fit
        // a signed 64-bit integer. The longest results, 18446744073709551615 and
        // -9223372036854775808, have 20 characters, so the 24 are enough and the error code needs
        // no test.
        const auto end =
            it->is_number_unsigned()
                ? std::to_chars(digits, digits + sizeof digits, it->get<std::uint64_t>()).ptr
                : std::to_chars(digits, digits + sizeof digits, it->get<std::int64_t>()).ptr;
        out.append(digits, end);
    } else {
        out += it->dump();
    }
}

// The one form in which statuses are compared and counted: " shipped " becomes "SHIPPED", which
// matches the codes of the tabs and cards.
std::string status_of(const Record& row) {
    return text::upper(text::trim(loose::text_at(row, "status")));
}

tk::Widget line(const tk::Widget& parent) {
    return tk::Widget::create(parent, "frame", {{"bg", color::border}, {"height", 1}});
}

}  // namespace

// The rules for a list row: id, status and total must have their kinds, while customer_name and
// phone may also be null. Refresh and poll both use this on the worker, so a list that fails the
// check does not reach apply_rows.
Record checked_order_rows(Record rows) {
    using checked::Kind;
    return checked::checked_list(std::move(rows),
                                 {{.key = "id", .kind = Kind::whole},
                                  {.key = "status", .kind = Kind::text},
                                  {.key = "total", .kind = Kind::number},
                                  {.key = "customer_name", .kind = Kind::text, .nullable = true},
                                  {.key = "phone", .kind = Kind::text, .nullable = true}},
                                 "id");
}

// The rules for a single order with its details. Financials and fulfillment may be null or absent;
// items may be absent, but is not marked as nullable.
Record checked_order(Record order) {
    using checked::Kind;
    return checked::checked_record(
        std::move(order),
        {{.key = "id", .kind = Kind::whole},
         {.key = "status", .kind = Kind::text},
         {.key = "total", .kind = Kind::number},
         {.key = "items", .kind = Kind::list, .optional = true},
         {.key = "financials", .kind = Kind::object, .nullable = true, .optional = true},
         {.key = "fulfillment", .kind = Kind::object, .nullable = true, .optional = true}});
}

// Joins the five fields the poll compares, with \x1f after each field and \x1e after each row.
// Without the separators, "12" then "3" would read the same as "1" then "23". A change in some
// other field leaves the signature equal, and poll then drops the new list as unchanged.
std::string order_list_signature(const Record& rows) {
    std::string signature;
    // A guess of 64 bytes a row, 32,000 for 500 rows, to spare most of the string's regrowth; a
    // longer signature still fits by growing.
    signature.reserve(rows.size() * 64);
    for (const Record& row : rows) {
        for (const char* key : {"id", "status", "total", "customer_name", "phone"}) {
            append_field_text(signature, row, key);
            signature += '\x1f';
        }
        signature += '\x1e';
    }
    return signature;
}

// Expects the filter code in upper case and the query trimmed and in lower case, as select_filter
// and apply_filter prepare them. The searched fields are joined by spaces, so a query can run
// across two of them: "7 al" finds order 17 of Ali in "17 ali ...".
bool order_matches(const Record& row, std::string_view filter_code, std::string_view query) {
    if (filter_code != "ALL" && status_of(row) != filter_code) return false;
    if (query.empty()) return true;
    const std::string haystack =
        text::lower(loose::text_at(row, "id") + " " + loose::text_at(row, "customer_name") + " " +
                    loose::text_at(row, "phone") + " " + loose::text_at(row, "status"));
    return haystack.find(query) != std::string::npos;
}

OrdersTab::OrdersTab(const PageContext& context)
    : context_(context), poller_(ORDERS_AUTO_REFRESH_MS, [this](components::PollDone done) {
          poll(std::move(done));
      }) {
    // Asked for before any widget is made or any order is requested.
    context_.session->require_store_id();
    build();
    // Must follow build: the load shows its progress on refresh_button_, and its result is written
    // into the table, cards and details.
    refresh(std::nullopt);
}

OrdersTab::~OrdersTab() {
    // Revoked first, because the background callbacks hold a plain `this` and are tied to this
    // token. The poller goes next, so no further poll starts while the widgets are taken down.
    weak_.revoke();
    poller_.reset();
    // Tk destroys children with their parent, so the frame may already be gone.
    if (frame_.exists()) frame_.destroy();
}

void OrdersTab::build() {
    frame_ = tk::Widget::create(context_.content, "frame", {{"bg", color::app_bg}});
    tk::Widget inner = tk::Widget::create(frame_, "frame", {{"bg", color::app_bg}});
    inner.pack({{"fill", "both"}, {"expand", 1}, {"padx", 26}, {"pady", 22}});
    build_header(inner);
    // Below the header the page fills the window and scrolls only when the window is too
    // low for the order's details to keep their lines.
    components::ScrollableFrame scroller(inner, {.bg = color::app_bg, .fill_view = true});
    scroller.pack({{"fill", "both"}, {"expand", 1}});
    tk::Widget content = tk::Widget::create(scroller.inner(), "frame", {{"bg", color::app_bg}});
    content.grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});

    tk::Widget counters = tk::Widget::create(content, "frame", {{"bg", color::app_bg}});
    counters.pack({{"fill", "x"}, {"pady", tk::Value(std::vector<std::string>{"18", "14"})}});
    // update_counters writes to these cards by position, 0 to 3, so their order here and the
    // indexes there must change together.
    const std::pair<const char*, const char*> cards[] = {
        {"Total orders", "All recorded orders"},
        {"In progress", "Confirmed through collection"},
        {"Completed", "Fulfilled orders"},
        {"Cancelled", "Stock returned"}};
    for (int i = 0; i < 4; ++i) {
        components::MetricCard card(counters, cards[i].first, "0", cards[i].second);
        // Inner sides get 4 pixels each, which makes gaps of 8, while the first card's left and
        // the last card's right get 0 and line up with the panes below.
        card.grid({{"row", 0},
                   {"column", i},
                   {"sticky", "nsew"},
                   {"padx",
                    tk::Value(std::vector<std::string>{i == 0 ? "0" : "4", i == 3 ? "0" : "4"})}});
        counters.grid_columnconfigure(i, {{"weight", 1}, {"uniform", "metrics"}});
        metrics_.push_back(card);
    }

    tk::Widget body = tk::Widget::create(content, "frame", {{"bg", color::app_bg}});
    body.pack({{"fill", "both"}, {"expand", 1}});
    body.grid_rowconfigure(0, {{"weight", 1}});
    // The shared uniform group holds the panes to their weights whatever they contain: 1000 pixels
    // split into 600 and 400. The minimum sizes take over when the window is narrow.
    body.grid_columnconfigure(0, {{"weight", 3}, {"uniform", "panes"}, {"minsize", 520}});
    body.grid_columnconfigure(1, {{"weight", 2}, {"uniform", "panes"}, {"minsize", 320}});
    components::SurfaceCard list_pane(body);
    list_pane.grid({{"row", 0},
                    {"column", 0},
                    {"sticky", "nsew"},
                    {"padx", tk::Value(std::vector<std::string>{"0", "7"})}});
    components::SurfaceCard details_pane(body);
    details_pane.grid({{"row", 0},
                       {"column", 1},
                       {"sticky", "nsew"},
                       {"padx", tk::Value(std::vector<std::string>{"7", "0"})}});
    build_list_pane(list_pane);
    build_details_pane(details_pane);
    // These calls come last because they write into what the two panes have just created: the
    // details text, the tab badges and the tab colours. Until the first load arrives, this is what
    // the user sees.
    show_empty_details("Order details", "Select an order from the list",
                       tr("Customer, items, total and fulfillment actions will appear here."));
    update_counters();
    paint_tabs();
}

void OrdersTab::build_header(const tk::Widget& parent) {
    tk::Widget header = tk::Widget::create(parent, "frame", {{"bg", color::app_bg}});
    header.pack({{"fill", "x"}});
    tk::Widget titles = tk::Widget::create(header, "frame", {{"bg", color::app_bg}});
    titles.pack({{"side", "left"}});
    tk::Widget::create(titles, "label",
                       {{"text", "Orders"},
                        {"font", font::page_title},
                        {"fg", color::text},
                        {"bg", color::app_bg}})
        .pack({{"anchor", "w"}});
    tk::Widget::create(titles, "label",
                       {{"text", "Track fulfillment, customer details and order totals."},
                        {"font", font::page_subtitle},
                        {"fg", color::muted},
                        {"bg", color::app_bg}})
        .pack({{"anchor", "w"}});
    // Without an argument, refresh keeps the current order selected. The button is stored because
    // refresh hands it to the background run.
    refresh_button_ = components::secondary_button(header, "Refresh", [this] { refresh(); });
    refresh_button_.pack({{"side", "right"}});
    LoadingButton notifications = components::secondary_button(
        header, "Order notifications", [this] { open_notification_manager(); });
    notifications.pack(
        {{"side", "right"}, {"padx", tk::Value(std::vector<std::string>{"0", "8"})}});
}

void OrdersTab::build_list_pane(tk::Widget pane) {
    tk::Widget toolbar = tk::Widget::create(pane, "frame", {{"bg", color::surface}});
    toolbar.pack({{"fill", "x"}, {"padx", 16}, {"pady", 14}});
    tk::Widget titles = tk::Widget::create(toolbar, "frame", {{"bg", color::surface}});
    titles.pack({{"side", "left"}});
    tk::Widget::create(titles, "label",
                       {{"text", "All orders"},
                        {"font", font::section},
                        {"fg", color::text},
                        {"bg", color::surface}})
        .pack({{"anchor", "w"}});
    // Bound to count_var_, which apply_filter rewrites whenever the shown rows change.
    tk::Widget::create(titles, "label",
                       {{"textvariable", count_var_},
                        {"font", font::small},
                        {"fg", color::muted},
                        {"bg", color::surface}})
        .pack({{"anchor", "w"}});
    tk::Widget search = tk::Widget::create(toolbar, "frame",
                                           {{"bg", color::surface_alt},
                                            {"highlightthickness", 1},
                                            {"highlightbackground", color::border},
                                            {"highlightcolor", color::border}});
    search.pack({{"side", "right"}});
    tk::Widget::create(search, "label",
                       {{"text", "Search"},
                        {"font", font::small_semibold},
                        {"fg", color::primary},
                        {"bg", color::surface_alt}})
        .pack({{"side", "right"}, {"padx", 8}});
    components::RtlTextInputOptions options;
    options.rtl = is_rtl();
    options.width = 240;
    options.height = 34;
    options.font = font::body;
    options.textvariable = search_var_;
    options.frame = {{"bg", color::surface_alt}, {"relief", "flat"}};
    // Filters the rows already loaded as the text changes; typing sends no request.
    options.on_change = [this] { apply_filter(); };
    search_input_ = components::RtlTextInput::create(search, std::move(options));
    search_input_->widget().pack({{"side", "right"}});

    tk::Widget filters =
        tk::Widget::create(pane, "frame", {{"bg", color::surface}, {"height", 30}});
    filters.pack(
        {{"fill", "x"}, {"padx", 16}, {"pady", tk::Value(std::vector<std::string>{"0", "8"})}});
    for (const auto& [code, label] : ORDER_STATUS_FILTERS) {
        FilterTab tab{std::string(code), {}, {}, {}};
        tab.frame = tk::Widget::create(filters, "frame", {{"cursor", "hand2"}});
        // The callback owns a copy of the code, which select_filter later compares with the
        // statuses.
        const std::string chosen(code);
        auto choose = [this, chosen] { select_filter(chosen); };
        tab.button = components::flat_button(
            tab.frame, tr(label), choose,
            components::FlatLook{color::surface_alt, color::muted, color::primary_soft,
                                 color::primary, font::small_semibold},
            {{"padx", 7}, {"pady", 6}});
        tab.button.pack({{"side", mirror::start_side()}});
        tab.badge = tk::Widget::create(tab.frame, "label", {{"text", ""}, {"font", BADGE_FONT}});
        tab.badge.pack({{"side", mirror::start_side()}, {"padx", tk::Value(mirror::pad(0, 6))}});
        // Tk gives a click to the widget under the pointer, not to its parent, so the frame and
        // the badge each need a binding for the whole tab to act like its button.
        tab.frame.bind("<Button-1>", [choose](tk::Event&) { choose(); });
        tab.badge.bind("<Button-1>", [choose](tk::Event&) { choose(); });
        filter_tabs_.push_back(tab);
    }
    // The tabs are positioned by hand, so each change of the bar's width has to lay them out anew.
    filters.bind("<Configure>", [this](tk::Event& event) { layout_tabs(event.width); });
    line(pane).pack({{"fill", "x"}});
    table_ = components::OrdersTable(pane, [this] { show_selected_order(); });
    table_.pack({{"fill", "both"}, {"expand", 1}, {"padx", 14}, {"pady", 12}});
    // The list stretches over what the page leaves; its own request of rows must not make
    // the page taller than the window.
    table_.tree().configure("height", 4);
}

void OrdersTab::build_details_pane(tk::Widget pane) {
    pane.grid_columnconfigure(0, {{"weight", 1}});
    // The details keep room for the customer, an item and the totals whatever the window.
    const int line_height = std::stoi(
        tk::interp().call({"font", "metrics", tk::font_description(font::body), "-linespace"}));
    // Row 2 alone has a weight and takes all spare height. Its minimum adds the text widget's
    // padding of 10 above and below: at 20 pixels a line it is 11 * 20 + 20 = 240.
    pane.grid_rowconfigure(2, {{"weight", 1}, {"minsize", kDetailLines * line_height + 2 * 10}});
    tk::Widget header = tk::Widget::create(pane, "frame", {{"bg", color::surface}});
    header.grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"padx", 18}, {"pady", 12}});
    tk::Widget::create(header, "label",
                       {{"textvariable", title_var_},
                        {"font", font::section},
                        {"fg", color::text},
                        {"bg", color::surface}})
        .pack({{"anchor", mirror::anchor()}});
    tk::Widget::create(header, "label",
                       {{"textvariable", meta_var_},
                        {"font", font::small},
                        {"fg", color::muted},
                        {"bg", color::surface}})
        .pack({{"anchor", mirror::anchor()}});
    line(pane).grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}});
    // The text and its scroll bar share one row: the bar shows that more lines follow and
    // moves them where the wheel alone would hide them.
    tk::Widget holder = tk::Widget::create(pane, "frame", {{"bg", color::surface}});
    holder.grid({{"row", 2}, {"column", 0}, {"sticky", "nsew"}});
    // A requested size of one character by one line leaves the real size to the grid, so a long
    // order cannot push the pane wider or taller. Tk refuses inserts from code too while the state
    // is disabled, so whoever fills it must switch the state first.
    details_ = tk::Widget::create(holder, "text",
                                  {{"wrap", "word"},
                                   {"bg", color::surface},
                                   {"fg", color::text},
                                   {"selectbackground", color::selected},
                                   {"font", font::body},
                                   {"padx", 18},
                                   {"pady", 10},
                                   {"width", 1},
                                   {"height", 1},
                                   {"relief", "flat"},
                                   {"bd", 0},
                                   {"highlightthickness", 0},
                                   {"state", "disabled"}});
    tk::Scrollbar bar(tk::Widget::create(holder, "ttk::scrollbar", {{"orient", "vertical"}}));
    bar.attach(details_);
    // Packed before the text because Tk hands out room in packing order: in a narrow pane the text
    // shrinks and the bar stays visible.
    bar.pack({{"side", mirror::end_side()}, {"fill", "y"}});
    details_.pack({{"side", mirror::start_side()}, {"fill", "both"}, {"expand", 1}});

    tk::Widget actions = tk::Widget::create(pane, "frame", {{"bg", color::surface}});
    actions.grid({{"row", 3}, {"column", 0}, {"sticky", "ew"}, {"padx", 18}, {"pady", 8}});
    // The text serves as the caption to translate and, untranslated, as the key under which
    // action_button finds the button.
    struct Action {
        const char* text;
        std::string bg, fg;
        void (OrdersTab::*run)();
    };
    const Action table[] = {
        {"Open invoice", color::primary, "#FFFFFF", &OrdersTab::open_invoice},
        {"Edit customer details", color::surface_alt, color::primary,
         &OrdersTab::edit_customer_details},
        {"Payment & costs", color::surface_alt, color::text, &OrdersTab::edit_financials},
        {"Shipping & delivery", color::surface_alt, color::text, &OrdersTab::edit_fulfillment},
        {"Notify customer", color::surface_alt, color::primary, &OrdersTab::notify_customer},
        {"Record return", color::surface_alt, color::text, &OrdersTab::record_return},
    };
    for (int i = 0; i < 6; ++i) {
        const Action& action = table[i];
        // Copied out because the table is local to this method, while the button's callback runs
        // long after it has returned.
        const auto run = action.run;
        tk::Widget button = components::flat_button(
            actions, tr(action.text), [this, run] { (this->*run)(); },
            components::FlatLook{
                action.bg, action.fg,
                action.bg == color::primary ? color::primary_hover : color::primary_soft,
                action.bg == color::primary ? "#FFFFFF" : color::primary, font::small_semibold},
            {{"padx", 6}, {"pady", 7}});
        actions_.emplace_back(action.text, button);
    }
    costs_button_ = components::secondary_button(actions, "Correct sold product costs",
                                                 [this] { correct_product_costs(); },
                                                 {{"bg", color::surface_alt}});
    // Must be the last entry: lay_out_actions and the width measurement below both treat the final
    // button as the one that spans the row.
    actions_.emplace_back("Correct sold product costs", costs_button_);
    lay_out_actions(actions, 2);
    // Three to a row where they fit whole: a row less leaves the details a line more.
    actions.bind("<Configure>", [this, actions](tk::Event& e) {
        // The last button is left out, since it takes a whole row anyway. With a widest button of
        // 110 pixels and 2 of padding on each side, three columns need 3 * 114 = 342; at 341 there
        // are two.
        int widest = 0;
        for (std::size_t i = 0; i + 1 < actions_.size(); ++i) {
            widest = std::max(widest, actions_[i].second.reqwidth());
        }
        const int columns = e.width >= 3 * (widest + 2 * 2) ? 3 : 2;
        // Laying out again can change the frame's size and raise this event once more, so it is
        // done only when the number of columns differs.
        if (columns != action_columns_) lay_out_actions(actions, columns);
    });

    tk::Widget status = tk::Widget::create(pane, "frame", {{"bg", color::surface}, {"height", 96}});
    status.grid({{"row", 4}, {"column", 0}, {"sticky", "ew"}});
    // With propagation off the strip keeps its 96 pixels whatever the status control asks for, so
    // the details above do not jump.
    status.pack_propagate(false);
    status.grid_propagate(false);
    line(status).pack({{"fill", "x"}, {"side", "top"}});
    status_control_ =
        components::OrderStatusControl(status, [this](const std::string& t) { update_status(t); });
    status_control_.pack({{"fill", "both"}, {"expand", 1}, {"padx", 18}, {"pady", 10}});
}

void OrdersTab::lay_out_actions(tk::Widget actions, int columns) {
    action_columns_ = columns;
    for (int c = 0; c < 3; ++c) {
        // Going from three columns to two, the third must lose its weight and its group, or it
        // would keep a share of the width while empty.
        actions.grid_columnconfigure(c, c < columns
                                            ? tk::Options{{"weight", 1}, {"uniform", "actions"}}
                                            : tk::Options{{"weight", 0}, {"uniform", ""}});
    }
    // The six actions in reading order, the cost correction across the row under them.
    const int count = static_cast<int>(actions_.size()) - 1;
    // Integer division gives the row and the remainder the column: with three columns button 4
    // lands in row 1, column 1. mirror::column turns that into the place for the reading
    // direction.
    for (int i = 0; i < count; ++i) {
        actions_[i].second.grid({{"row", i / columns},
                                 {"column", mirror::column(i % columns, columns)},
                                 {"columnspan", 1},
                                 {"sticky", "ew"},
                                 {"padx", 2},
                                 {"pady", 2}});
    }
    // The row count is rounded up to find the first free row: for six buttons it is row 3 with two
    // columns and row 2 with three.
    actions_.back().second.grid({{"row", (count + columns - 1) / columns},
                                 {"column", 0},
                                 {"columnspan", columns},
                                 {"sticky", "ew"},
                                 {"padx", 2},
                                 {"pady", 2}});
}

// Looks up by the untranslated text, so the result does not depend on the language. An unknown
// text gives an empty widget handle.
tk::Widget OrdersTab::action_button(std::string_view text) const {
    for (const auto& [key, button] : actions_) {
        if (key == text) return button;
    }
    return {};
}

// Gives nullopt when no store is active, the key is missing or the value is not a string. The
// store is asked for at each call, so a changed setting shows with the next fill of the table.
std::optional<std::string> OrdersTab::store_value(const char* key) const {
    const std::optional<Record> store = context_.session->active_store();
    if (!store) return std::nullopt;
    const Record* value = checked::find(*store, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// This also decides the fate of a poll under way: its callback tests active() and discards what it
// read if the page was switched off meanwhile.
void OrdersTab::set_active(bool active) { poller_.set_active(active); }

// Loads the list and then shows `select` or, without one, the order that was current when the call
// was made. The worker's function gets the session pointer and not the page, so the page is
// touched only by the two callbacks tied to weak_.token().
void OrdersTab::refresh(std::optional<std::int64_t> select) {
    const std::optional<std::int64_t> wanted = select ? select : current_order_id_;
    auto session = context_.session;
    components::run_background(
        weak_.token(), [session] { return checked_order_rows(session->list_orders()); },
        [this, wanted](Record rows) { apply_rows(std::move(rows), wanted); },
        components::BackgroundOptions{.on_error =
                                          [this](std::exception_ptr error) {
                                              boxes().show_error(
                                                  tr("Cannot load orders"),
                                                  components::failure_text(
                                                      error, components::FailureText::translated),
                                                  frame_);
                                          },
                                      .button = refresh_button_,
                                      .loading_text = "Refreshing..."});
}

// Reads the list in the background and applies it only if it differs from what the page shows.
// Sharing all_orders_ and orders_signature_ with the worker is sound because both point to
// constants: apply_rows replaces the pointers and leaves the old contents to whoever still holds
// them.
void OrdersTab::poll(components::PollDone done) {
    const std::optional<std::int64_t> wanted = current_order_id_;
    auto session = context_.session;
    const std::shared_ptr<const Record> seen_rows = all_orders_;
    const std::shared_ptr<const std::string> seen = orders_signature_;
    components::run_background(
        weak_.token(),
        // On the worker. A list equal to the one the page held as the poll began, or with
        // the same signature, is freed here: an unchanged poll leaves the interface thread
        // next to nothing to do.
        [session, seen_rows, seen]() -> std::optional<PolledOrders> {
            // There are three outcomes: nullopt for a failure, an empty PolledOrders for an
            // unchanged list, and one holding rows and signature for a new list. The callback
            // below depends on telling the first two apart.
            try {
                Record rows = session->list_orders();
                // A list that passed the check once passes it again.
                if (rows == *seen_rows) return PolledOrders{};
                rows = checked_order_rows(std::move(rows));
                auto signature = std::make_shared<const std::string>(order_list_signature(rows));
                // Reached when the lists differ somewhere but not in the five fields of the
                // signature, so the new rows are dropped too.
                if (*signature == *seen) return PolledOrders{};
                return PolledOrders{std::move(rows), std::move(signature)};
            } catch (...) {
                return std::nullopt;  // polls report nothing
            }
        },
        [this, wanted, seen, done](std::optional<PolledOrders> polled) {
            if (poller_.active() && polled) {
                if (polled->rows) {
                    // Compared with the present signature, not the one the poll began with: a
                    // refresh may have brought the same rows meanwhile, and applying them again
                    // would rebuild the table for nothing.
                    if (*polled->signature != *orders_signature_) {
                        apply_rows(std::move(*polled->rows), wanted, std::move(polled->signature));
                    }
                } else if (orders_signature_ != seen && *orders_signature_ != *seen) {
                    // A load replaced the list while this poll ran, and the rows it
                    // dropped as unchanged are gone: read the list again now.
                    done();
                    // Follows done(), which ends this poll, and returns at once so that done() is
                    // not called a second time below.
                    poller_.schedule(0);
                    return;
                }
            }
            // Reached after a failed, inactive, unchanged or applied poll alike; each path through
            // this callback reports done() once.
            done();
        });
}

// The single place where the stored list changes. A poll brings the signature its worker computed;
// a refresh brings none, so it is computed here.
void OrdersTab::apply_rows(Record rows, std::optional<std::int64_t> select,
                           std::shared_ptr<const std::string> signature) {
    if (!rows.is_array()) rows = Record::array();
    // Has to come before the next statement, which moves the rows away; a signature taken after
    // that would describe an emptied record.
    orders_signature_ = signature ? std::move(signature)
                                  : std::make_shared<const std::string>(order_list_signature(rows));
    // A new object instead of a change to the old one, since a running poll may still be reading
    // the list it started with.
    all_orders_ = std::make_shared<const Record>(std::move(rows));
    update_counters();
    apply_filter(select);
}

// The tabs flow from the reading start and wrap onto a second row where the pane is
// too narrow for all eight.
void OrdersTab::layout_tabs(int width) {
    // Tk reports a width of 1 for a widget it has not laid out yet; wrapping by that would put
    // each tab on a row of its own.
    if (filter_tabs_.empty() || width <= 1) return;
    constexpr int gap = 4;
    const bool rtl = is_rtl();
    int x = 0, y = 0, row_height = 0;
    for (FilterTab& tab : filter_tabs_) {
        const int w = tab.frame.reqwidth(), h = tab.frame.reqheight();
        // The test for x > 0 keeps a tab wider than the bar on its row instead of leaving an empty
        // row above it. With tabs of 100 in a bar of 300, the third would span 208 to 308, so it
        // starts the next row.
        if (x > 0 && x + w > width) {
            x = 0;
            y += row_height + gap;
            row_height = 0;
        }
        // x is the distance from the reading start. Right to left it is measured from the right
        // edge: in a bar of 300, tabs of 100 at x 0 and 104 are placed at 200 and 96.
        tab.frame.place({{"x", rtl ? width - x - w : x}, {"y", y}});
        x += w + gap;
        row_height = std::max(row_height, h);
    }
    tab_bar_height_ = y + row_height;
    // Placed widgets do not size their parent, so the bar gets its height here. The event this may
    // raise brings the same width and the same result, so it settles.
    filter_tabs_.front().frame.parent().configure("height", tab_bar_height_);
}

// Counts the whole stored list, not the rows that pass the filter, so the cards and badges stay
// put while the user searches.
void OrdersTab::update_counters() {
    std::map<std::string, int> by_status;
    int active = 0;
    for (const Record& row : *all_orders_) {
        const std::string status = status_of(row);
        ++by_status[status];
        for (std::string_view code : ACTIVE_STATUSES) active += status == code ? 1 : 0;
    }
    const int total = static_cast<int>(all_orders_->size());
    metrics_[0].set_value(std::to_string(total));
    metrics_[1].set_value(std::to_string(active));
    // Looking up a status that no order has adds it to the map with 0, so the card needs no
    // special case.
    metrics_[2].set_value(std::to_string(by_status["COMPLETED"]));
    metrics_[3].set_value(std::to_string(by_status["CANCELLED"]));
    for (FilterTab& tab : filter_tabs_) {
        const int count = tab.code == "ALL" ? total : by_status[tab.code];
        // A count of 0 shows as an empty badge, not as a figure.
        tab.badge.configure("text", count == 0 ? std::string() : std::to_string(count));
    }
    // The badge texts change the tabs' widths without changing the bar's, so no Configure event
    // would lay them out again.
    if (!filter_tabs_.empty()) layout_tabs(filter_tabs_.front().frame.parent().width());
}

// Takes the chosen tab from status_filter_ alone, so a caller must set that before painting.
void OrdersTab::paint_tabs() {
    for (FilterTab& tab : filter_tabs_) {
        const bool chosen = tab.code == status_filter_;
        const std::string& bg = chosen ? color::primary : color::surface_alt;
        tab.frame.configure("bg", bg);
        tab.button.configure(
            {{"bg", bg},
             {"fg", chosen ? "#FFFFFF" : color::muted},
             {"activebackground", chosen ? color::primary_hover : color::primary_soft},
             {"activeforeground", chosen ? "#FFFFFF" : color::primary}});
        tab.button.configure(focus_outline(bg));  // the ring's room in the new fill
        tab.badge.configure({{"bg", bg}, {"fg", chosen ? "#FECACA" : color::danger}});
    }
}

// Codes are accepted in either case, and an empty one means "ALL". The filter is stored first
// because both the painting and the filtering read it. A code without a tab leaves no tab
// highlighted.
void OrdersTab::select_filter(std::string_view code) {
    const std::string upper = text::upper(code);
    status_filter_ = upper.empty() ? "ALL" : upper;
    paint_tabs();
    apply_filter();
}

// Filters right away, without relying on the input's on_change for text set from code.
void OrdersTab::set_search(std::string_view value) {
    search_input_->set(value);
    apply_filter();
}

// Rebuilds the table from the stored list and settles what the details show. `select` wins over
// the current order, so a reload after a save can bring up the saved one.
void OrdersTab::apply_filter(std::optional<std::int64_t> select) {
    const std::optional<std::int64_t> wanted = select ? select : current_order_id_;
    // order_matches compares with lower-case text and does no trimming, so the query is put into
    // that form once, before the loop.
    const std::string query = text::lower(text::trim(search_input_->get()));
    Record shown = Record::array();
    for (const Record& row : *all_orders_) {
        if (order_matches(row, status_filter_, query)) shown.push_back(row);
    }
    table_.set_rows(shown, store_value("country_code"), store_value("currency"));
    const std::size_t n = shown.size();
    // The count and the noun are composed before translation, so tr receives whole sentences such
    // as "1 order shown" or "0 orders shown".
    count_var_.set(tr(fmt::format("{} {} shown", n, n == 1 ? "order" : "orders")));
    // Selecting fails when the order is no longer listed or the filter hides it; the code below
    // then clears everything that belonged to it.
    if (wanted && table_.select_order(*wanted)) {
        show_selected_order();
        return;
    }
    // Forgotten for good: removing the filter later shows the order in the list again but does not
    // select it. Without the reset, the next refresh would still ask for it.
    current_order_id_.reset();
    status_control_.clear();
    show_empty_details("Order details", "Select an order from the list",
                       tr("Customer, items, total and fulfillment actions will appear here."));
}

void OrdersTab::show_empty_details(const std::string& title, const std::string& meta,
                                   const std::string& body) {
    // Title and meta arrive in English and are translated here, so callers must pass them
    // untranslated, unlike the body.
    title_var_.set(tr(title));
    meta_var_.set(tr(meta));
    fill_details({{body + "\n", "body"}});  // the body comes translated, or as received
}

}  // namespace quilvane::ui
