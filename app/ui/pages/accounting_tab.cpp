/*
 * Builds the accounting view with its summary, expense and return tabs, loads one summary record
 * and paints it. The constructor creates the widgets and then calls refresh(), which has the
 * record fetched and checked in a background task and hands it to render(). render() stores the
 * currency first, then fills the labels, the bars and both tables and refits the text. Canvas
 * resizes come back through draw_bars() and fit_to_width(), which reuse the stored rows and
 * labels. Callbacks that reach the page hold a weak handle, so one that runs after the destructor
 * does nothing.
 */
#include "app/ui/pages/accounting_tab.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <tuple>
#include <utility>

#include "app/common/loose_values.hpp"
#include "app/common/money.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/failure_text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/display_text.hpp"
#include "app/ui/tk/fonts.hpp"

namespace quilvane::ui {
namespace {

namespace mirror = components::mirror;
using components::DataColumn;

const tk::FontToken kResultFont{"Segoe UI Semibold", 24};
const tk::FontToken kStageFont{"Segoe UI Semibold", 13};
const tk::FontToken kFormulaFont{"Segoe UI", 7};
constexpr const char* kTabStyle = "Accounting.TNotebook";
constexpr const char* kBullet = "  \u2022  ";
constexpr const char* kDash = "\u2014";
// The summary's margin at its sides, the scroll bar's included.
constexpr int kSummaryMargin = 16;

struct Stage {
    const char* key;
    const char* title;
    const char* formula;
};
// The order is fixed by index: render() writes net sales, gross profit and net profit into
// stage_values 0, 1 and 2, and build_summary_tab() loops over exactly three rows. A new or moved
// row needs both changed.
constexpr Stage kStages[] = {
    {"net_sales", "Net sales", "Products + shipping \u2212 discounts \u2212 refunds"},
    {"gross_profit", "Gross profit", "Net sales \u2212 product cost \u2212 order costs"},
    {"net_profit", "Net profit", "Gross profit \u2212 operating expenses"},
};

struct Indicator {
    const char* key;
    const char* caption;
};
// render() fills the tiles by position from a list in this same order; moving a row here alone
// would put an amount under the wrong caption. The number of rows also sets each tile's share of
// the width in fit_to_width().
constexpr Indicator kIndicators[] = {
    {"orders", "Recorded orders"},
    {"net_units", "Net units"},
    {"refunds", "Refunds"},
    {"paid_amount", "Amount collected"},
    {"outstanding_amount", "Outstanding amount"},
    {"courier_receivables", "With delivery companies"},
    {"inventory_value", "Inventory value"},
};

// An accounting summary the page can show: a record whose expense and return tables are
// lists of rows, each with its own whole id, and whose excluded-order count is a count;
// checked::MalformedAnswer otherwise.
Record checked_summary(Record summary) {
    using checked::Kind;
    // A missing or null entry passes, and render() shows it as no currency or an empty table; a
    // value of another kind is refused. The amounts are not checked here: render() reads them
    // leniently, so a missing one shows as 0.00 or as incomplete costs.
    checked::check_record(
        summary, {{.key = "currency", .kind = Kind::text, .nullable = true, .optional = true},
                  {.key = "expenses", .kind = Kind::list, .nullable = true, .optional = true},
                  {.key = "returns", .kind = Kind::list, .nullable = true, .optional = true}});
    for (const char* table : {"expenses", "returns"}) {
        checked::check_list(checked::list_or_empty(summary, table),
                            {{.key = "id", .kind = Kind::whole}}, "id");
    }
    // A missing or null count reads as 0 and passes, and so does the text "3"; -1, 2.5 and "many"
    // read as nothing and throw. Refusing them here keeps render() from hiding a bad count behind
    // its value_or(0).
    if (!accounting_excluded_orders(checked::member_or_null(summary, "currency_mismatch_count"))) {
        throw checked::MalformedAnswer("currency_mismatch_count is not a count");
    }
    return summary;
}

double amount_or_zero(const Record& value) { return accounting_number(value).value_or(0.0); }

std::string text_or_dash(const Record& value) {
    std::string shown;
    // Text is taken as it is; another value that is not null is shown in its JSON form, so the
    // number 12 becomes "12". The trim serves only the blank test: a text of blanks turns into the
    // dash, while " rent " keeps its blanks.
    if (value.is_string()) {
        shown = value.get<std::string>();
    } else if (!value.is_null()) {
        shown = value.dump();
    }
    return text::trim_view(shown).empty() ? std::string(kDash) : shown;
}

void configure_tab_style() {
    tk::Interp& tcl = tk::interp();
    // The style is set again for each page built, so the side of the tab row follows
    // mirror::start_side() at that moment. Its name ends in .TNotebook, from which ttk takes what
    // is not set here.
    tcl.style("configure", kTabStyle,
              {{"borderwidth", 0},
               {"background", color::app_bg},
               {"bordercolor", color::app_bg},
               {"lightcolor", color::surface},
               {"darkcolor", color::app_bg},
               {"tabmargins", std::vector<std::string>{"0", "0", "0", "0"}},
               {"tabposition", mirror::start_side() == "right" ? "ne" : "nw"}});
    tcl.style("configure", std::string(kTabStyle) + ".Tab",
              {{"padding", std::vector<std::string>{"15", "7"}},
               {"font", font::body_semibold},
               {"foreground", color::muted},
               {"background", color::surface_alt},
               {"bordercolor", color::app_bg},
               {"lightcolor", color::surface_alt},
               {"borderwidth", 0}});
    tcl.style("map", std::string(kTabStyle) + ".Tab",
              {{"background", std::vector<std::string>{"selected", color::surface}},
               {"lightcolor", std::vector<std::string>{"selected", color::surface}},
               {"foreground", std::vector<std::string>{"selected", color::primary}}});
}

tk::Widget label(const tk::Widget& parent, const std::string& text, const tk::FontToken& font,
                 const std::string& fg, const std::string& bg, int wrap = 0) {
    tk::Options options{{"text", text},
                        {"font", font},
                        {"fg", fg},
                        {"bg", bg},
                        {"anchor", mirror::anchor()},
                        {"justify", mirror::justify()}};
    if (wrap > 0) options.emplace_back("wraplength", wrap);
    return tk::Widget::create(parent, "label", options);
}

// A figure inside an Arabic sentence stays one left-to-right run ("14,723.00 EGP").
std::string isolated(const std::string& figure) {
    // U+2066 opens a left-to-right isolate and U+2069 closes it. Both must stay, since an isolate
    // left open would run on over the rest of the paragraph.
    return mirror::start_side() == "right" ? "\u2066" + figure + "\u2069" : figure;
}

}  // namespace

AccountingTab::AccountingTab(const PageContext& context) : context_(context) {
    frame_ = tk::Widget::create(context_.content, "frame", {{"bg", color::app_bg}});
    configure_tab_style();
    build_header();
    views_.notice = tk::Widget::create(frame_, "label",
                                       {{"fg", color::warning},
                                        {"bg", color::warning_soft},
                                        {"font", font::body_semibold},
                                        {"padx", 12},
                                        {"pady", 7},
                                        {"wraplength", 1050},
                                        {"anchor", mirror::anchor()},
                                        {"justify", mirror::justify()}});
    // Two warnings at once are wider than the smallest window: the notice wraps to the
    // page less its 22 px sides, and at most where it always did.
    components::wrap_to_width(views_.notice, frame_, 44, 120, 1050);
    views_.tabs = tk::Notebook(tk::Widget::create(frame_, "ttk::notebook", {{"style", kTabStyle}}));
    views_.tabs.pack({{"fill", "both"},
                      {"expand", 1},
                      {"padx", 22},
                      {"pady", tk::Value(std::vector<std::string>{"0", "14"})}});
    build_summary_tab();
    build_expenses_tab();
    build_returns_tab();
    const std::vector<std::pair<tk::Widget, const char*>> tabs = mirror::in_reading_order(
        std::vector<std::pair<tk::Widget, const char*>>{{views_.summary_tab, "Financial summary"},
                                                        {views_.expenses_tab, "Expenses"},
                                                        {views_.returns_tab, "Returns"}});
    for (const auto& [tab, title] : tabs) views_.tabs.add(tab, {{"text", tr(title)}});
    // ttk shows the first tab added, and in_reading_order() may put another one first, so the
    // summary is selected explicitly.
    views_.tabs.select(views_.summary_tab);
    // This comes last because the answer is written into labels and tables that the three builders
    // create, and the load uses the refresh button from build_header().
    refresh();
}

AccountingTab::~AccountingTab() {
    // Revoked first, so that a late background answer or a click finds no page while the widgets
    // go. The dialog needs its own close: its parent is the toplevel, not frame_, so destroying
    // frame_ would leave it open. The window may already have taken frame_ down, hence the
    // exists() test.
    weak_.revoke();
    close_dialog();
    if (frame_.exists()) frame_.destroy();
}

tk::MessageBoxes& AccountingTab::boxes() const {
    return context_.message_boxes ? *context_.message_boxes : tk::message_boxes();
}

void AccountingTab::build_header() {
    tk::Widget header = tk::Widget::create(frame_, "frame", {{"bg", color::app_bg}});
    header.pack(
        {{"fill", "x"}, {"padx", 22}, {"pady", tk::Value(std::vector<std::string>{"12", "8"})}});
    tk::Widget titles = tk::Widget::create(header, "frame", {{"bg", color::app_bg}});
    titles.pack({{"side", mirror::start_side()}, {"fill", "x"}, {"expand", 1}});
    label(titles, tr("Accounting & reports"), font::page_title, color::text, color::app_bg)
        .pack({{"fill", "x"}});
    label(titles, tr("Sales, costs, returns, expenses and real profit in one place."),
          font::page_subtitle, color::muted, color::app_bg)
        .pack({{"fill", "x"}});
    // The button's callback holds a weak handle instead of a plain pointer: once the page has been
    // revoked, locking it fails and the click does nothing.
    auto weak = weak_.handle();
    views_.refresh_button = components::secondary_button(header, "Refresh", [weak] {
        if (auto page = weak.lock()) page->refresh();
    });
    views_.refresh_button.pack({{"side", mirror::end_side()}, {"anchor", "n"}});
}

// Returns the padded body, not the card: callers add content to the result and place the card
// itself through its parent(), as build_summary_tab() does for the comparison and the indicators.
// Another frame put between the two would break those grid calls.
tk::Widget AccountingTab::section_card(const tk::Widget& parent, const std::string& title) {
    components::SurfaceCard card(parent);
    tk::Widget body =
        tk::Widget::create(card, "frame", {{"bg", color::surface}, {"padx", 15}, {"pady", 11}});
    body.pack({{"fill", "both"}, {"expand", 1}});
    label(body, tr(title), font::section, color::text, color::surface).pack({{"fill", "x"}});
    return body;
}

void AccountingTab::build_summary_tab() {
    views_.summary_tab = tk::Widget::create(views_.tabs, "frame", {{"bg", color::surface}});
    // The cards fill the tab when they fit and scroll when they do not: a warning above
    // the tabs takes its lines from them at the smallest window.
    views_.summary_scroller =
        components::ScrollableFrame(views_.summary_tab, {.bg = color::surface, .fill_view = true});
    views_.summary_scroller.pack({{"fill", "both"}, {"expand", 1}});
    // The scroll bar takes its width from the margin beside it, not from the cards: the
    // indicators keep the room they need to hold their amounts on one line.
    summary_bar_side_ =
        std::max(0, kSummaryMargin - views_.summary_scroller.scrollbar().reqwidth());
    // With a 12 px scroll bar the right margin is 16 - 12 = 4 px; a bar of 16 px or more leaves 0.
    // fit_to_width() subtracts the same two margins, so the padding here and the sum there must
    // stay in step.
    tk::Widget tab = tk::Widget::create(views_.summary_scroller.inner(), "frame",
                                        {{"bg", color::surface}, {"pady", 13}});
    tab.grid({{"row", 0},
              {"column", 0},
              {"sticky", "nsew"},
              {"padx", tk::Value(std::vector<std::string>{std::to_string(kSummaryMargin),
                                                          std::to_string(summary_bar_side_)})}});
    views_.summary_body = tab;
    // The room beyond what the cards need goes three fifths to the result's side, two
    // fifths to the calculation's; a strict split would cut the three stage values off in
    // a window of the minimum size. Row 1: the result card leads (left in English); in
    // Arabic it stands on the right.
    const bool rtl = mirror::start_side() == "right";
    tab.grid_columnconfigure(rtl ? 1 : 0, {{"weight", 3}});
    tab.grid_columnconfigure(rtl ? 0 : 1, {{"weight", 2}});
    tab.grid_rowconfigure(2, {{"weight", 1}});

    views_.result_card = components::SurfaceCard(tab);
    views_.calculation_card = components::SurfaceCard(tab);
    const int result_column = rtl ? 1 : 0;
    // Each card gives 5 px to the gap between them. fit_to_width() takes off those 10 px as a
    // plain number, so a change here must be made there too.
    views_.result_card.grid(
        {{"row", 0},
         {"column", result_column},
         {"sticky", "nsew"},
         {"padx", tk::Value(std::vector<std::string>{result_column == 0 ? "0" : "5",
                                                     result_column == 0 ? "5" : "0"})},
         {"pady", tk::Value(std::vector<std::string>{"0", "9"})}});
    views_.calculation_card.grid(
        {{"row", 0},
         {"column", 1 - result_column},
         {"sticky", "nsew"},
         {"padx", tk::Value(std::vector<std::string>{result_column == 0 ? "5" : "0",
                                                     result_column == 0 ? "0" : "5"})},
         {"pady", tk::Value(std::vector<std::string>{"0", "9"})}});

    // The panel's 2 x 17 px of padding, the 5 px stripe and its 10 px gap make up 49 of the 51 px
    // that fit_to_width() counts around the result's text. Change these and that number together,
    // or the amounts are fitted to the wrong room.
    views_.result_panel = tk::Widget::create(
        views_.result_card, "frame", {{"bg", color::primary_soft}, {"padx", 17}, {"pady", 12}});
    views_.result_panel.pack({{"fill", "both"}, {"expand", 1}});
    views_.result_stripe =
        tk::Widget::create(views_.result_panel, "frame", {{"bg", color::primary}, {"width", 5}});
    views_.result_stripe.pack(
        {{"side", mirror::start_side()}, {"fill", "y"}, {"padx", mirror::pad(0, 10)}});
    tk::Widget texts =
        tk::Widget::create(views_.result_panel, "frame", {{"bg", color::primary_soft}});
    texts.pack({{"side", mirror::start_side()}, {"fill", "both"}, {"expand", 1}});
    views_.result_title = label(texts, tr("Current business result"), font::small_semibold,
                                color::muted, color::primary_soft);
    views_.result_value = label(texts, kDash, kResultFont, color::text, color::primary_soft);
    views_.result_caption = label(texts, "", font::small, color::muted, color::primary_soft, 340);
    for (tk::Widget* w : {&views_.result_title, &views_.result_value, &views_.result_caption}) {
        w->pack({{"fill", "x"}});
    }
    views_.result_panel.keep("texts", std::make_shared<tk::Widget>(texts));

    tk::Widget calc = tk::Widget::create(views_.calculation_card, "frame",
                                         {{"bg", color::surface}, {"padx", 15}, {"pady", 11}});
    calc.pack({{"fill", "both"}, {"expand", 1}});
    // The card's title and subtitle wrap within it rather than being cut.
    for (const auto& [text, face, fg] :
         {std::tuple{"How the result was calculated", font::section, color::text},
          std::tuple{"Follow the calculation from sales to final profit.", font::small,
                     color::muted}}) {
        tk::Widget line = label(calc, tr(text), face, fg, color::surface);
        line.pack({{"fill", "x"}});
        components::wrap_to_width(line, calc, 2 * 15, 120);
    }
    tk::Widget stages = tk::Widget::create(calc, "frame", {{"bg", color::surface}});
    stages.pack(
        {{"fill", "both"}, {"expand", 1}, {"pady", tk::Value(std::vector<std::string>{"8", "0"})}});
    // The shared uniform group gives the three columns one width, which is why fit_to_width()
    // counts the widest figure or formula three times. Each tile adds 2 x 9 px of padding and 2 x
    // 3 px of spacing, the 24 used there. Only the grid column is mirrored: stage_values keeps the
    // order of kStages in both languages, so render() can use fixed indices.
    for (int i = 0; i < 3; ++i) {
        stages.grid_columnconfigure(i, {{"weight", 1}, {"uniform", "stage"}});
        tk::Widget tile = tk::Widget::create(
            stages, "frame", {{"bg", color::surface_alt}, {"padx", 9}, {"pady", 7}});
        tile.grid({{"row", 0}, {"column", mirror::column(i, 3)}, {"sticky", "nsew"}, {"padx", 3}});
        label(tile, tr(kStages[i].title), font::small_semibold, color::muted, color::surface_alt)
            .pack({{"fill", "x"}});
        tk::Widget value = label(tile, kDash, kStageFont, color::text, color::surface_alt);
        value.pack({{"fill", "x"}});
        tk::Widget formula = label(tile, tr(kStages[i].formula), kFormulaFont, color::subtle,
                                   color::surface_alt, 180);
        formula.pack({{"fill", "x"}});
        formulas_.push_back(formula);
        views_.stage_tiles.push_back(tile);
        views_.stage_values.push_back(value);
    }

    tk::Widget comparison = section_card(tab, "Revenue and cost comparison");
    comparison.parent().grid({{"row", 1},
                              {"column", 0},
                              {"columnspan", 2},
                              {"sticky", "nsew"},
                              {"pady", tk::Value(std::vector<std::string>{"0", "9"})}});
    views_.bars = tk::Canvas(tk::Widget::create(
        comparison, "canvas",
        {{"height", 104}, {"bg", color::surface}, {"highlightthickness", 0}, {"bd", 0}}));
    views_.bars.pack({{"fill", "x"}});
    auto weak = weak_.handle();
    // The bars are canvas items with computed coordinates, and nothing moves them when the width
    // changes, so each resize redraws them from bar_rows_.
    views_.bars.bind("<Configure>", [weak](tk::Event&) {
        if (auto page = weak.lock()) page->draw_bars();
    });

    tk::Widget indicators = section_card(tab, "Operating indicators");
    indicators.parent().grid({{"row", 2}, {"column", 0}, {"columnspan", 2}, {"sticky", "nsew"}});
    tk::Widget row = tk::Widget::create(indicators, "frame", {{"bg", color::surface}});
    row.pack({{"fill", "x"}, {"pady", tk::Value(std::vector<std::string>{"8", "0"})}});
    constexpr int count = static_cast<int>(std::size(kIndicators));
    for (int i = 0; i < count; ++i) {
        row.grid_columnconfigure(i, {{"weight", 1}, {"uniform", "indicator"}});
        tk::Widget tile = tk::Widget::create(
            row, "frame", {{"bg", color::surface_alt}, {"padx", 11}, {"pady", 7}});
        tile.grid(
            {{"row", 0}, {"column", mirror::column(i, count)}, {"sticky", "nsew"}, {"padx", 3}});
        tk::Widget caption =
            label(tile, tr(kIndicators[i].caption), font::small, color::muted, color::surface_alt);
        caption.pack({{"fill", "x"}});
        // Captions are remembered for fit_to_width(), which wraps them to their share of the row.
        // The amounts are left out of that list, because they must stay on one line and take
        // smaller type instead.
        wrapped_.push_back(caption);
        tk::Widget value = label(tile, kDash, font::body_semibold, color::text, color::surface_alt);
        value.pack({{"fill", "x"}});
        components::hold_amount(value, tile, font::body_semibold, 2 * 11);
        views_.indicator_tiles.push_back(tile);
        views_.indicator_values.push_back(value);
    }
    // The canvas's width comes from the window; the cards' own follows their request
    // until the canvas is first laid out, and wraps from it would feed back.
    views_.summary_scroller.canvas().bind(
        "<Configure>",
        [weak](tk::Event& event) {
            if (auto page = weak.lock()) page->fit_to_width(event.width);
        },
        true);
}

void AccountingTab::build_expenses_tab() {
    tk::Widget tab = tk::Widget::create(views_.tabs, "frame", {{"bg", color::surface}});
    views_.expenses_tab = tab;
    tk::Widget bar =
        tk::Widget::create(tab, "frame", {{"bg", color::surface}, {"padx", 16}, {"pady", 12}});
    bar.pack({{"fill", "x"}});
    label(bar, tr("Record rent, advertising, packaging and other operating expenses."), font::body,
          color::muted, color::surface)
        .pack({{"side", mirror::start_side()}});
    auto weak = weak_.handle();
    views_.delete_button = components::secondary_button(bar, "Delete expense", [weak] {
        if (auto page = weak.lock()) page->delete_selected_expense();
    });
    // pack gives the outer place to the widget packed first, so the delete button stands at the
    // edge and the add button inside it.
    views_.delete_button.pack({{"side", mirror::end_side()}, {"padx", 8}, {"pady", 8}});
    views_.add_button = components::primary_button(bar, "+ Add expense", [weak] {
        if (auto page = weak.lock()) page->open_add_expense();
    });
    views_.add_button.pack({{"side", mirror::end_side()}});

    // The amount column captures the pointer, not the text. render() writes the new currency into
    // the same string before set_rows(), so rows are formatted with the currency of their own
    // summary, although the column was made before one was known. The returns table does the same.
    auto currency = currency_;
    components::DataTableOptions options;
    options.columns = {
        DataColumn{.key = "date",
                   .heading = "Date",
                   .width = 130,
                   .format =
                       [](const Record& r) {
                           return loose::to_text(checked::member_or_null(r, "occurred_on"));
                       }},
        DataColumn{.key = "category", .heading = "Category", .width = 190},
        DataColumn{.key = "description",
                   .heading = "Description",
                   .width = 430,
                   .format =
                       [](const Record& r) {
                           return text_or_dash(checked::member_or_null(r, "description"));
                       }},
        DataColumn{.key = "amount",
                   .heading = "Amount",
                   .width = 140,
                   .format =
                       [currency](const Record& r) {
                           return accounting_money(checked::member_or_null(r, "amount"), *currency);
                       }},
    };
    expenses_ = std::make_unique<components::DataTable>(tab, std::move(options));
    expenses_->frame().pack({{"fill", "both"}, {"expand", 1}, {"padx", 16}, {"pady", 12}});
}

void AccountingTab::build_returns_tab() {
    tk::Widget tab = tk::Widget::create(views_.tabs, "frame", {{"bg", color::surface}});
    views_.returns_tab = tab;
    auto currency = currency_;
    components::DataTableOptions options;
    options.columns = {
        DataColumn{.key = "id", .heading = "Return", .width = 90},
        DataColumn{.key = "order",
                   .heading = "Order",
                   .width = 90,
                   .format =
                       [](const Record& r) {
                           return loose::to_text(checked::member_or_null(r, "order_id"));
                       }},
        DataColumn{.key = "date",
                   .heading = "Date",
                   .width = 150,
                   .format =
                       [](const Record& r) {
                           return loose::to_text(checked::member_or_null(r, "created_at"));
                       }},
        DataColumn{.key = "units",
                   .heading = "Units",
                   .width = 80,
                   .format =
                       [](const Record& r) {
                           // accounting_count() cuts a fraction off and shows a missing value as
                           // 0, so 2.9 reads as 2.
                           return accounting_count(checked::member_or_null(r, "returned_units"));
                       }},
        DataColumn{.key = "refund",
                   .heading = "Refund",
                   .width = 120,
                   .format =
                       [currency](const Record& r) {
                           return accounting_money(checked::member_or_null(r, "refund_amount"),
                                                   *currency);
                       }},
        DataColumn{.key = "restock",
                   .heading = "Restocked",
                   .width = 100,
                   .format =
                       [](const Record& r) {
                           const Record& restock = checked::member_or_null(r, "restock");
                           return tr(checked::is_true(restock) ? "Yes" : "No");
                       }},
        DataColumn{
            .key = "reason",
            .heading = "Reason",
            .width = 360,
            .format =
                [](const Record& r) { return text_or_dash(checked::member_or_null(r, "reason")); }},
    };
    returns_ = std::make_unique<components::DataTable>(tab, std::move(options));
    returns_->frame().pack({{"fill", "both"}, {"expand", 1}, {"padx", 16}, {"pady", 12}});
}

void AccountingTab::refresh() {
    // A call while a load is running is dropped, not queued; without a session the page keeps what
    // it shows.
    if (loading_ || !context_.session) return;
    auto session = context_.session;
    auto weak = weak_.handle();
    components::BackgroundOptions options;
    options.button = views_.refresh_button;
    options.loading_text = "Refreshing...";
    // After a failure render() is not called, so the figures of the last good answer stay in
    // place. loading_ is cleared before the box opens, so a new refresh() is not held back by it.
    options.on_error = [weak](std::exception_ptr error) {
        auto page = weak.lock();
        if (!page) return;
        page->loading_ = false;
        page->boxes().show_error(
            tr("Cannot load accounting"),
            components::failure_text(error, components::FailureText::as_received), page->frame_);
    };
    // Set before the start, so a second refresh() is refused from here on. The work holds its own
    // share of the session and touches no widget; checked_summary() runs inside it, so render()
    // receives only a record that passed.
    loading_ = true;
    const bool started = components::run_background(
        weak_.token(), [session] { return checked_summary(session->get_accounting()); },
        [weak](Record summary) {
            auto page = weak.lock();
            if (!page) return;
            page->loading_ = false;
            page->render(summary);
        },
        std::move(options));
    // The flag is otherwise cleared in the two callbacks. Left set for work that did not start, it
    // would make later refresh() calls return at once.
    if (!started) loading_ = false;
}

void AccountingTab::set_notice(const std::string& text) {
    notice_ = text;
    if (text.empty()) {
        views_.notice.pack_forget();
        return;
    }
    views_.notice.configure("text", text);
    // pack appends by default, which would put the notice below the notebook; "before" places it
    // above the tabs. Packing a notice already on show only sets its place again, so repeated
    // calls do not stack.
    views_.notice.pack({{"fill", "x"},
                        {"padx", 22},
                        {"pady", tk::Value(std::vector<std::string>{"0", "8"})},
                        {"before", views_.tabs.path()}});
}

void AccountingTab::render(const Record& summary) {
    // Stored before anything is formatted, because cur below and the formatters of both tables
    // read this same string. A missing currency clears the one from the previous summary, and
    // amounts then show without a code.
    const Record& currency = checked::member_or_null(summary, "currency");
    *currency_ = currency.is_string() ? currency.get<std::string>() : "";
    const std::string& cur = *currency_;

    std::vector<std::string> notices;
    const Record& cost_complete = checked::member_or_null(summary, "cost_data_complete");
    const Record& inventory_complete = checked::member_or_null(summary, "inventory_cost_complete");
    // Only an explicit false warns; a missing flag stays silent. The two cost warnings are
    // alternatives, with the profit one first, while the currency notice below can join either.
    // With incomplete sale costs and 3 excluded orders, the notice holds two texts with one bullet
    // between them.
    if (cost_complete.is_boolean() && !cost_complete.get<bool>()) {
        notices.push_back(
            tr("Profit is not calculated because one or more sold items have no saved purchase "
               "cost."));
    } else if (inventory_complete.is_boolean() && !inventory_complete.get<bool>()) {
        notices.push_back(
            tr("Profit is calculated, but inventory value is incomplete until all "
               "stocked products have a purchase cost."));
    }
    const std::int64_t mismatches =
        accounting_excluded_orders(checked::member_or_null(summary, "currency_mismatch_count"))
            .value_or(0);
    if (mismatches > 0) {
        notices.push_back(
            tr("{count} order(s) in a different currency were excluded from this report.",
               {{"count", mismatches}}));
    }
    std::string notice;
    for (const std::string& n : notices) notice += (notice.empty() ? "" : kBullet) + n;
    set_notice(notice);

    const std::string incomplete = tr("Incomplete costs");
    // A missing gross profit, net profit or inventory value is shown as incomplete costs and not
    // as 0.00, which would read as a real result. Net sales and the other amounts do show a
    // missing value as 0.00.
    auto money_or_incomplete = [&](const char* key) {
        const Record& value = checked::member_or_null(summary, key);
        return accounting_number(value) ? accounting_money(value, cur) : incomplete;
    };
    views_.stage_values[0].configure(
        "text", accounting_money(checked::member_or_null(summary, "net_sales"), cur));
    views_.stage_values[1].configure("text", money_or_incomplete("gross_profit"));
    views_.stage_values[2].configure("text", money_or_incomplete("net_profit"));
    paint_result(summary);
    // New figures may need other wraps than the width alone gave.
    fit_to_width(views_.summary_scroller.canvas().width());

    const double net_sales = amount_or_zero(checked::member_or_null(summary, "net_sales"));
    // cogs and order_costs share one bar, so its text has to be formatted from the sum; the loop
    // below does so for all three rows. Later resizes redraw from these rows without the summary.
    bar_rows_ = {
        {"Net sales", net_sales, color::primary, ""},
        {"Product and order costs",
         amount_or_zero(checked::member_or_null(summary, "cogs")) +
             amount_or_zero(checked::member_or_null(summary, "order_costs")),
         color::warning, ""},
        {"Operating expenses",
         amount_or_zero(checked::member_or_null(summary, "operating_expenses")), color::danger, ""},
    };
    for (BarRow& row : bar_rows_) row.shown = accounting_money(Record(row.value), cur);
    draw_bars();

    // Worked out here from net sales plus tax less what was paid: 1,000 + 140 - 600 gives 540.
    // With 1,200 paid on the same sales the sum would be -60, and 0.00 is shown.
    const double outstanding = std::max(
        0.0, net_sales + amount_or_zero(checked::member_or_null(summary, "tax_collected")) -
                 amount_or_zero(checked::member_or_null(summary, "paid_amount")));
    const std::vector<std::string> indicators{
        accounting_count(checked::member_or_null(summary, "orders")),
        accounting_count(checked::member_or_null(summary, "net_units")),
        accounting_money(checked::member_or_null(summary, "refunds"), cur),
        accounting_money(checked::member_or_null(summary, "paid_amount"), cur),
        accounting_money(Record(outstanding), cur),
        accounting_money(checked::member_or_null(summary, "courier_receivables"), cur),
        money_or_incomplete("inventory_value"),
    };
    for (std::size_t i = 0; i < indicators.size(); ++i) {
        views_.indicator_values[i].configure("text", indicators[i]);
        // The fit follows the new text, since the size an amount can have depends on its length.
        components::fit_amount(views_.indicator_values[i]);
    }

    const Record& expenses = checked::member_or_null(summary, "expenses");
    const Record& returns = checked::member_or_null(summary, "returns");
    expenses_->set_rows(expenses.is_array() ? expenses : Record::array());
    returns_->set_rows(returns.is_array() ? returns : Record::array());
}

void AccountingTab::paint_result(const Record& summary) {
    const std::string& cur = *currency_;
    const std::optional<double> net_profit =
        accounting_number(checked::member_or_null(summary, "net_profit"));
    std::string tone = color::warning, soft = color::warning_soft;
    std::string caption;
    // No number keeps the warning colours set above, zero or more counts as profitable, so
    // breaking even does too, and below zero is a loss. The loss text already says that costs
    // exceed sales, so -20 is written there as 20.00, without its sign.
    if (!net_profit) {
        caption = tr("Enter the missing product costs to calculate the real result.");
    } else if (*net_profit >= 0) {
        tone = color::success;
        soft = color::success_soft;
        caption = tr("The business is profitable after product and operating costs.");
    } else {
        tone = color::danger;
        soft = color::danger_soft;
        caption = tr("Operating and product costs exceed net sales by {amount}.",
                     {{"amount", isolated(accounting_money(Record(std::fabs(*net_profit)), cur))}});
    }
    const double net_sales = amount_or_zero(checked::member_or_null(summary, "net_sales"));
    // The margin needs a known profit and sales above zero, which also rules out a division by
    // zero. A profit of 250 on sales of 1,000 adds 25.0%, and a loss of 50 on them adds -5.0%.
    if (net_profit && net_sales > 0) {
        caption += kBullet + tr("Net profit margin") + ": " +
                   isolated(group_thousands(*net_profit / net_sales * 100.0, 1) + "%");
    }
    views_.result_value.configure(
        {{"text", net_profit ? accounting_money(checked::member_or_null(summary, "net_profit"), cur)
                             : tr("Incomplete costs")},
         {"fg", tone}});
    views_.result_caption.configure("text", caption);
    views_.result_stripe.configure("bg", tone);
    views_.result_panel.configure("bg", soft);
    // The inner frame and the labels have backgrounds of their own, so each is recoloured along
    // with the panel. The cast is unchecked and relies on build_summary_tab() having stored a
    // tk::Widget under this name.
    auto texts = std::static_pointer_cast<tk::Widget>(views_.result_panel.kept("texts"));
    if (texts) texts->configure("bg", soft);
    for (tk::Widget* w : {&views_.result_title, &views_.result_value, &views_.result_caption}) {
        w->configure("bg", soft);
    }
}

// Wrap lengths from the summary's canvas's width alone (the window's, not what the labels
// ask for, so wrapping never feeds back into the layout): in a narrow window the result's
// caption, then the formulas, wrap shorter so the three stage values keep their room,
// and the seven indicators wrap within their share of the row.
void AccountingTab::fit_to_width(int width) {
    // Tk reports a width of 1 until a widget is laid out, and render() may come that early; the
    // resize event calls again with the real width.
    if (width <= 1) return;
    // Takes off the left margin, the right margin and the 10 px between the two cards: a width of
    // 630 with a right margin of 4 leaves 630 - 16 - 4 - 10 = 600.
    const int inner = width - kSummaryMargin - summary_bar_side_ - 10;
    // The figures' widths at their own sizes, not at the smaller ones their tiles may have
    // given them: what these wraps leave them must not depend on what they left before.
    auto natural = [](const tk::Widget& value, const tk::FontToken& font) {
        return tk::font_measure(tk::font_description(font),
                                tk::display_text(value.cget("text"), tk::display_direction())) +
               components::own_insets(value);
    };
    int value_width = 0;
    for (const tk::Widget& value : views_.stage_values) {
        value_width = std::max(value_width, natural(value, kStageFont));
    }
    const int result_value = natural(views_.result_value, kResultFont);
    // The width each card needs for a given wrap; neither gets narrower than its figures. With a
    // result of 200 px and stage values of 110 px, a caption of 160 needs 51 + 200 = 251, and
    // formulas of 180 need 3 x (180 + 24) + 32 = 644.
    auto result = [&](int caption) { return 51 + std::max(caption, result_value); };
    auto calculation = [&](int formula) { return 3 * (std::max(value_width, formula) + 24) + 32; };
    int caption = 340, formula = 180;
    // The caption gives way first, down to 160, then the formulas, down to 80, then the caption
    // again, down to 100. With inner at 600 and the widths above, spare is 600 - 51 - 644 = -95,
    // so the caption becomes 160. That leaves the formulas (600 - 251 - 32) / 3 - 24 = 81. The
    // stage values of 110 now set the tiles' width, the calculation needs 434, and the caption
    // falls to 600 - 51 - 434 = 115.
    const int spare = inner - 51 - calculation(formula);
    if (spare < caption) caption = std::max(160, spare);
    if (inner - result(caption) < calculation(formula)) {
        formula = std::max(80, (inner - result(caption) - 32) / 3 - 24);
    }
    if (inner - 51 - calculation(formula) < caption) {
        caption = std::max(100, inner - 51 - calculation(formula));
    }
    auto set_wrap = [](tk::Widget label, int wrap) {
        const std::string text = std::to_string(wrap);
        // Writing only a changed wrap spares Tk a new layout on resizes that alter nothing.
        if (label.exists() && label.cget("wraplength") != text) label.configure("wraplength", text);
    };
    set_wrap(views_.result_caption, caption);
    for (const tk::Widget& f : formulas_) set_wrap(f, formula);
    // What the shortest wraps still leave short comes off the figures, in proportion to
    // their widths: smaller type, never a figure cut at the card's edge.
    const int short_by = result(caption) + calculation(formula) - inner;
    int result_room = result_value, value_room = value_width;
    if (short_by > 0) {
        // In the same example 251 + 434 - 600 = 85 px are missing, and the figures together are
        // 200 + 3 x 110 = 530 wide. The result gives up 33 + 2 and keeps 165; each stage value
        // gives up 18 + 2 and keeps 90. Rounding up and the extra 2 px make the total, 35 + 3 x 20
        // = 95, cover the gap.
        const int share = std::max(1, result_value + 3 * value_width);
        result_room -= (short_by * result_value + share - 1) / share + 2;
        value_room -= (short_by * value_width + share - 1) / share + 2;
    }
    // The measured widths include the label's own insets, so these come off again to leave the
    // room for the text.
    components::fit_amount(views_.result_value, kResultFont,
                           result_room - components::own_insets(views_.result_value));
    for (const tk::Widget& value : views_.stage_values) {
        components::fit_amount(value, kStageFont, value_room - components::own_insets(value));
    }
    // The indicators card spans both columns, so the 10 px gap is added back. Off come the card's
    // 32 px, then 2 x 3 px of spacing and 2 x 11 px of padding per tile: an inner width of 600
    // gives 578 / 7 = 82, less 28 leaves 54, and the floor of 60 applies.
    const int tile = (inner + 10 - 32) / static_cast<int>(std::size(kIndicators)) - 6 - 22;
    for (const tk::Widget& w : wrapped_)
        set_wrap(w, std::max(60, tile - components::own_insets(w)));
}

void AccountingTab::draw_bars() {
    tk::Canvas& canvas = views_.bars;
    if (!canvas.exists()) return;
    // Each call draws everything anew, so the old items must go first or they would pile up.
    canvas.delete_all();
    if (bar_rows_.empty()) return;
    const double width = std::max(canvas.width(), 500);
    double scale = 0;
    for (const BarRow& row : bar_rows_) scale = std::max(scale, std::fabs(row.value));
    if (scale == 0) scale = 1;
    constexpr double kLabel = 175, kValue = 115;
    // The region keeps clear of the label and value columns; in Arabic both columns
    // swap sides, so the region does too.
    const double length = std::max(width - (kLabel + 12) - (kValue + 12), 80.0);
    const bool rtl = mirror::start_side() == "right";
    // At 900 px the region is 900 - 187 - 127 = 586 long. It starts at 187 in English and at 900 -
    // 187 - 586 = 127 in Arabic.
    const double region_start = rtl ? width - (kLabel + 12) - length : kLabel + 12;
    for (std::size_t i = 0; i < bar_rows_.size(); ++i) {
        const BarRow& row = bar_rows_[i];
        // Tops fall at 12, 43 and 74, so the third bar, 14 px high, ends at 88 within the canvas
        // height of 104. A fourth row would start at 105 and need a taller canvas.
        const double top = 12 + 31.0 * static_cast<double>(i);
        const double middle = top + 7;
        // A zero draws no bar, just its label and amount. Others get at least 3 px, so a small
        // cost beside large sales stays visible. A negative amount is drawn by its size, and its
        // sign shows only in the text. In Arabic the bar starts at the region's right end and
        // grows to the left.
        if (row.value != 0) {
            const double bar = std::max(length * std::fabs(row.value) / scale, 3.0);
            const double x0 = rtl ? region_start + length - bar : region_start;
            canvas.create("rectangle", {x0, top, x0 + bar, top + 14},
                          {{"fill", row.color}, {"outline", ""}, {"tags", "bar"}});
        }
        canvas.create("text", {rtl ? width - 8 : 8, middle},
                      {{"text", tr(row.label)},
                       {"anchor", rtl ? "e" : "w"},
                       {"font", font::small_semibold},
                       {"fill", color::muted},
                       {"tags", "label"}});
        canvas.create("text", {rtl ? 8 : width - 8, middle},
                      {{"text", row.shown},
                       {"anchor", rtl ? "w" : "e"},
                       {"font", font::small_semibold},
                       {"fill", color::text},
                       {"tags", "value"}});
    }
}

// The constructor has already called refresh(), so with a session the page comes back with its
// load requested and shows dashes until the answer is rendered.
std::unique_ptr<Page> make_accounting_tab(const PageContext& context) {
    return std::make_unique<AccountingTab>(context);
}

}  // namespace quilvane::ui
