/*
 * Shows the sales sources as a filtered list beside the detail of the selected one. A list load
 * runs on a worker and hands its answer to apply, which replaces the held rows, rebuilds the
 * filter and metrics, redraws the cards and settles the selection; a detail is read within
 * select_source itself. Each load carries a generation number, so the answer of a load that a
 * newer one has overtaken is dropped. Callbacks hold weak handles and do nothing once the page is
 * gone. The held rows, the selected id and the kept cards are shared by these steps, so they must
 * be set before the redraw that reads them.
 */
#include "app/ui/pages/sales_sources_tab.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "app/common/ids.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/failure_text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::pages {

const std::vector<std::string> SALES_SOURCE_TYPES{"Post", "Campaign", "Ad", "Reel", "Other"};

namespace {

// Makes the two-element padding list that Tk reads as left and right, or top and bottom: pair(18,
// 14) as pady leaves 18 above and 14 below.
tk::Value pair(int first, int second) {
    return tk::Value(std::vector<std::string>{std::to_string(first), std::to_string(second)});
}

// A source record the page may show and act on: its whole id and its active state;
// checked::MalformedAnswer otherwise.
Record checked_source(Record source) {
    using checked::Kind;
    return checked::checked_record(std::move(source), {{.key = "source_id", .kind = Kind::whole},
                                                       {.key = "active", .kind = Kind::flag}});
}

// The lists a load shows: accounts and products as lists, the sources as a record whose
// "sources" lists source records, each once.
void check_load(const Record& accounts, const Record& products, const Record& sources) {
    using checked::Kind;
    checked::check_list(accounts, {}, "");
    checked::check_list(products, {}, "");
    // The outer record is checked before its list is taken out, so the row check below starts from
    // a field already known to be a list.
    checked::check_record(sources, {{.key = "sources", .kind = Kind::list}});
    checked::check_list(
        checked::list(sources, "sources"),
        {{.key = "source_id", .kind = Kind::whole}, {.key = "active", .kind = Kind::flag}},
        "source_id");
}

// Gives no id, rather than throwing, for null, text or a missing field; the callers then skip the
// row or leave its button without effect.
std::optional<std::int64_t> id_of(const Record& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// Falls back to the external id when the display name comes out as empty text, so a source without
// a name can still be told apart in the list.
std::string source_title(const Record& source) {
    const std::string name = loose::to_text(checked::member_or_null(source, "display_name"));
    return name.empty() ? loose::to_text(checked::member_or_null(source, "external_source_id"))
                        : name;
}

std::string account_name(const Record& account) {
    const std::string name = loose::to_text(checked::member_or_null(account, "display_name"));
    return name.empty() ? tr("Channel account") : name;
}

std::string channel_of(const Record& record) {
    return loose::to_text(checked::member_or_null(record, "channel"));
}

// font and fg are keys looked up with at, which throws on an unknown one, while bg is already a
// colour value. The extra options go after the defaults, so a repeated one wins: the empty-list
// text passes justify again as center and overrides the mirrored side.
tk::Widget label(const tk::Widget& parent, const std::string& shown, const char* font,
                 const char* fg, const std::string& bg, const tk::Options& more = {}) {
    tk::Options options{{"text", shown},
                        {"font", FONTS.at(font)},
                        {"fg", COLORS.at(fg)},
                        {"bg", bg},
                        {"anchor", components::mirror::anchor()},
                        {"justify", components::mirror::justify()}};
    for (const auto& option : more) options.push_back(option);
    return tk::Widget::create(parent, "label", options);
}

tk::Widget line(const tk::Widget& parent) {
    tk::Widget rule = tk::Widget::create(parent, "frame", {{"bg", color::border}, {"height", 1}});
    rule.pack({{"side", "top"}, {"fill", "x"}});
    return rule;
}

}  // namespace

SalesSourcesTab::SalesSourcesTab(const PageContext& context)
    : context_(context.session), boxes_(context.message_boxes) {
    // Runs before a widget is made: if it throws, the destructor does not run for the half-built
    // object, and there is no frame yet to leave behind.
    context_->require_store_id();
    build(context.content);
    // Must follow build, because refresh reads the search text and the channel filter and hands
    // the Refresh button to the load.
    refresh(std::nullopt, true);
}

SalesSourcesTab::~SalesSourcesTab() {
    // Revoking comes first, so a load that ends during or after the teardown finds no page to
    // write to. The frame is destroyed last, and only if it still exists, since destroying the
    // content area above it would already have taken it along.
    weak_.revoke();
    close_dialogs();
    if (frame_.valid() && frame_.exists()) frame_.destroy();
}

void SalesSourcesTab::build(const tk::Widget& content) {
    const std::string& bg = color::app_bg;
    frame_ = tk::Widget::create(content, "frame", {{"bg", bg}, {"padx", 26}, {"pady", 22}});
    auto weak = weak_.handle();

    tk::Widget header = tk::Widget::create(frame_, "frame", {{"bg", bg}});
    header.pack({{"side", "top"}, {"fill", "x"}});
    tk::Widget titles = tk::Widget::create(header, "frame", {{"bg", bg}});
    titles.pack({{"side", components::mirror::start_side()}, {"fill", "x"}, {"expand", 1}});
    label(titles, tr("Sales Sources"), "page_title", "text", bg).pack({{"fill", "x"}});
    label(titles,
          tr("Connect posts, campaigns and future channel content to the products they sell."),
          "page_subtitle", "muted", bg)
        .pack({{"fill", "x"}});
    add_button_ = components::primary_button(header, "+ Add source", [weak] {
        if (auto self = weak.lock()) self->open_add_source();
    });
    add_button_.pack({{"side", components::mirror::end_side()}});
    // With no id given, refresh keeps the present selection and reads its detail again once the
    // rows are in.
    refresh_button_ = components::secondary_button(header, "Refresh", [weak] {
        if (auto self = weak.lock()) self->refresh(std::nullopt, true);
    });
    refresh_button_.pack({{"side", components::mirror::end_side()}, {"padx", 8}});

    tk::Widget metrics = tk::Widget::create(frame_, "frame", {{"bg", bg}});
    metrics.pack({{"side", "top"}, {"fill", "x"}, {"pady", pair(18, 14)}});
    // The order of these cards is tied to the keys array in apply, which fills them by position; a
    // card added or moved here needs the same change there.
    const std::pair<const char*, const char*> cards[] = {
        {"Sources", "Registered sales entry points"},
        {"Active", "Available to Dezev Aded"},
        {"Mapped", "Ready with product context"},
        {"Needs mapping", "Selling is intentionally blocked"}};
    for (int i = 0; i < 4; ++i) {
        components::MetricCard card(metrics, cards[i].first, "0", cards[i].second);
        // The column may be mirrored, but metrics_ is filled in the order of i, so position 0
        // stays the total on either layout. Padding goes by column, not by i: the outermost edges
        // get 0 and each inner edge 6, which leaves 12 between neighbours.
        const int column = components::mirror::column(i, 4);
        card.grid({{"row", 0},
                   {"column", column},
                   {"sticky", "nsew"},
                   {"padx", pair(column == 0 ? 0 : 6, column == 3 ? 0 : 6)}});
        metrics.grid_columnconfigure(column, {{"weight", 1}, {"uniform", "source_metrics"}});
        metrics_.push_back(card);
    }

    tk::Widget body = tk::Widget::create(frame_, "frame", {{"bg", bg}});
    body.pack({{"side", "top"}, {"fill", "both"}, {"expand", 1}});
    // The list takes column 0 or 1 by the reading direction and the detail takes the other.
    // Sharing one uniform group holds the widths at 3 to 2, so a body 1000 wide gives 600 to the
    // list and 400 to the detail.
    const int list_column = components::mirror::column(0, 2);
    const int detail_column = 1 - list_column;
    body.grid_columnconfigure(list_column,
                              {{"weight", 3}, {"minsize", 520}, {"uniform", "source_body"}});
    body.grid_columnconfigure(detail_column,
                              {{"weight", 2}, {"minsize", 380}, {"uniform", "source_body"}});
    body.grid_rowconfigure(0, {{"weight", 1}});
    components::SurfaceCard list_card(body);
    // Each card is padded by 7 only on the side facing the other one, which makes a gap of 14 in
    // either order and keeps the outer edges flush.
    list_card.grid({{"row", 0},
                    {"column", list_column},
                    {"sticky", "nsew"},
                    {"padx", list_column == 0 ? pair(0, 7) : pair(7, 0)}});
    components::SurfaceCard detail_card(body);
    detail_card.grid({{"row", 0},
                      {"column", detail_column},
                      {"sticky", "nsew"},
                      {"padx", detail_column == 0 ? pair(0, 7) : pair(7, 0)}});
    build_list(list_card);
    build_detail(detail_card);
}

// Builds the toolbar and the scrolled list. The search box and the filter have no logic of their
// own: both just call refresh, which reads their present values.
void SalesSourcesTab::build_list(const tk::Widget& card) {
    const std::string& surface = color::surface;
    auto weak = weak_.handle();
    tk::Widget toolbar = tk::Widget::create(card, "frame", {{"bg", surface}});
    toolbar.pack({{"side", "top"}, {"fill", "x"}, {"padx", 16}, {"pady", 14}});
    tk::Widget titles = tk::Widget::create(toolbar, "frame", {{"bg", surface}});
    titles.pack({{"side", components::mirror::start_side()}, {"fill", "x"}, {"expand", 1}});
    label(titles, tr("Registered sources"), "section", "text", surface).pack({{"fill", "x"}});
    count_label_ = label(titles, tr("0 sources"), "small", "muted", surface);
    count_label_.pack({{"fill", "x"}});

    search_ = components::text_entry(toolbar, search_var_, {{"width", 23}});
    search_.widget().pack({{"side", components::mirror::end_side()}, {"ipady", 4}});
    // Each key release starts a load without the button's loading state; the generation number
    // sees to it that only the latest started search is shown.
    auto on_key = [weak](tk::Event&) {
        if (auto self = weak.lock()) self->refresh(std::nullopt, false);
    };
    if (search_.is_rtl_input()) {
        search_.input->bind("<KeyRelease>", on_key, true);
    } else {
        search_.widget().bind("<KeyRelease>", on_key, true);
    }
    channel_filter_ =
        tk::Combobox(tk::Widget::create(toolbar, "ttk::combobox",
                                        {{"state", "readonly"},
                                         {"width", 14},
                                         {"font", font::body},
                                         {"justify", components::mirror::justify()}}));
    channel_filter_.pack({{"side", components::mirror::end_side()}, {"padx", 8}});
    // Maps the text shown in the filter to its channel code. The first entry maps to no code,
    // which refresh sends as null, and it has to be here before the first load reads the filter.
    channel_values_ = {{tr("All channels"), std::nullopt}};
    channel_filter_.values({tr("All channels")});
    channel_filter_.current(0);
    channel_filter_.bind("<<ComboboxSelected>>", [weak](tk::Event&) {
        if (auto self = weak.lock()) self->refresh(std::nullopt, false);
    });

    line(card);
    list_ = components::ScrollableFrame(card, {.bg = surface});
    list_.pack({{"side", "top"}, {"fill", "both"}, {"expand", 1}, {"padx", 12}, {"pady", 10}});
    // Puts the empty-list text on show until the first answer arrives.
    render_rows();
}

// Makes the fixed header and the empty scrolled body. show_detail and show_empty_detail later
// change the header's texts in place and fill the body anew.
void SalesSourcesTab::build_detail(const tk::Widget& card) {
    const std::string& surface = color::surface;
    tk::Widget header = tk::Widget::create(card, "frame", {{"bg", surface}});
    header.pack({{"side", "top"}, {"fill", "x"}, {"padx", 18}, {"pady", 15}});
    detail_badge_ = label(header, tr("No selection"), "small_semibold", "muted", color::surface_alt,
                          {{"padx", 10}, {"pady", 5}});
    // Packed before the titles because pack hands out space in order: in a narrow card the badge
    // keeps its width and the titles give way.
    detail_badge_.pack({{"side", components::mirror::end_side()}});
    tk::Widget titles = tk::Widget::create(header, "frame", {{"bg", surface}});
    titles.pack({{"side", components::mirror::start_side()}, {"fill", "x"}, {"expand", 1}});
    detail_title_ = label(titles, tr("Source details"), "section", "text", surface);
    detail_title_.pack({{"fill", "x"}});
    detail_meta_ = label(titles, tr("Select a source"), "small", "muted", surface);
    detail_meta_.pack({{"fill", "x"}});
    line(card);
    detail_body_ = components::ScrollableFrame(card, {.bg = surface});
    detail_body_.pack({{"side", "top"}, {"fill", "both"}, {"expand", 1}});
}

std::vector<std::string> SalesSourcesTab::metric_values() const {
    std::vector<std::string> out;
    for (const components::MetricCard& card : metrics_) {
        // The cast is needed because value_var is called on a card reached through a const
        // reference; the value is only read here.
        out.push_back(const_cast<components::MetricCard&>(card).value_var().get());
    }
    return out;
}

// Starts a list load for the present search text and channel. The inputs are read here and copied
// into the job, so the worker touches neither widgets nor members. Without an id to select, the
// current selection is carried along, and apply puts it back if its row is still listed.
void SalesSourcesTab::refresh(std::optional<std::int64_t> select, bool show_loading) {
    if (!select) select = current_source_id_;
    std::optional<std::string> channel;
    // A filter text that is not in the map leaves the channel unset, the same as the entry for all
    // channels.
    auto found = channel_values_.find(channel_filter_.get());
    if (found != channel_values_.end()) channel = found->second;
    const std::string search = search_var_.get();
    // The number this load will hold once begin has counted up below. With 4 current the load
    // takes 5; if another starts before it ends, 6 becomes current and the answer marked 5 is
    // dropped.
    const std::uint64_t number = generation_.current() + 1;
    std::shared_ptr<signin::MerchantAppContext> context = context_;
    auto weak = weak_.handle();
    components::BackgroundOptions options;
    options.on_error = [weak, number](std::exception_ptr error) {
        auto self = weak.lock();
        // A failure of an overtaken load is dropped without a message. For the current load the
        // message is shown and the rows on display stay, since apply does not run.
        if (!self || !self->generation_.is_current(number)) return;
        self->boxes().show_error(
            tr("Cannot load Sales Sources"),
            components::failure_text(error, components::FailureText::translated), self->frame_);
    };
    // Only a load that asks for it ties up the Refresh button; searches and filter changes leave
    // the button as it is.
    if (show_loading) {
        options.button = refresh_button_;
        options.loading_text = "Refreshing...";
    }
    const bool started = components::run_background(
        weak_.token(),
        [context, search, channel] {
            // The three lists are read one after another and checked together before they are
            // returned, so apply gets a full set or nothing. The captured shared pointer keeps the
            // session alive for the worker even if the page goes first.
            LoadAnswer answer;
            answer.accounts = context->list_sales_source_accounts();
            answer.products = context->list_sales_source_products();
            // Asks for the first page only, with at most 200 rows; an unset channel goes out as
            // null rather than being left out.
            Record filters = {{"search", search},
                              {"channel", channel ? Record(*channel) : Record(nullptr)},
                              {"page", 1},
                              {"limit", 200}};
            answer.sources = context->list_sales_sources(filters);
            check_load(answer.accounts, answer.products, answer.sources);
            return answer;
        },
        [weak, number, select](LoadAnswer answer) {
            auto self = weak.lock();
            if (!self || !self->generation_.is_current(number)) return;
            self->apply(answer, select);
        },
        std::move(options));
    // Counted up only when the load really started. Otherwise the number would move on with no
    // answer to match it, and the load still under way would be dropped as outdated.
    if (started) generation_.begin();
}

// Takes over an accepted answer. The rows are stored first, because the filter, the counts, the
// redraw and the selection all read them. The wanted source is then selected if listed, which
// reads its detail anew; failing that, the detail is emptied only when the current source has left
// the rows.
void SalesSourcesTab::apply(const LoadAnswer& answer, std::optional<std::int64_t> select) {
    // A value that is not a list becomes an empty one, so the loops over these members need no
    // check of their own.
    accounts_ = answer.accounts.is_array() ? answer.accounts : Record::array();
    products_ = answer.products.is_array() ? answer.products : Record::array();
    const Record& rows = checked::member_or_null(answer.sources, "sources");
    all_sources_ = rows.is_array() ? rows : Record::array();
    rebuild_filter();
    // Built anew for each answer, so sources no longer listed leave no count behind. A missing or
    // non-integer count is held as 0.
    mapping_counts_.clear();
    for (const Record& row : all_sources_) {
        if (auto id = id_of(checked::member_or_null(row, "source_id"))) {
            const Record& count = checked::member_or_null(row, "mapping_count");
            mapping_counts_[*id] = count.is_number_integer() ? count.get<std::int64_t>() : 0;
        }
    }
    const Record& metrics = checked::member_or_null(answer.sources, "metrics");
    // One key for each metric card in the order build made them: the fourth card, for sources that
    // need mapping, reads unmapped. The loop runs over the cards, so this array must be at least
    // as long as metrics_.
    const char* keys[] = {"total", "active", "mapped", "unmapped"};
    for (std::size_t i = 0; i < metrics_.size(); ++i) {
        // A metric that is absent or null shows as 0, so a value from the former load does not
        // linger.
        const Record& value = checked::member_or_null(metrics, keys[i]);
        metrics_[i].set_value(value.is_null() ? "0" : loose::to_text(value));
    }
    const std::size_t n = all_sources_.size();
    // The number is part of the text handed to the translation: 1 gives "1 source shown", while 0
    // and 5 give "0 sources shown" and "5 sources shown".
    count_label_.configure("text",
                           tr(std::to_string(n) + (n == 1 ? " source shown" : " sources shown")));
    render_rows();
    if (select && loaded_row(*select)) {
        select_source(*select);
    } else if (current_source_id_ && !loaded_row(*current_source_id_)) {
        show_empty_detail();
    }
}

// Offers the channels of both the rows and the accounts. The rows alone would not do: they are
// already narrowed by the chosen channel, so the other channels would vanish from the filter,
// while the accounts are asked for without a filter.
void SalesSourcesTab::rebuild_filter() {
    // The set drops repeated codes and fixes the order of the choices by code, so the list does
    // not jump about with the order of the rows.
    std::set<std::string> codes;
    for (const Record* list : {&all_sources_, &accounts_}) {
        for (const Record& item : *list) {
            const std::string code = channel_of(item);
            if (!code.empty()) codes.insert(code);
        }
    }
    const std::string shown = channel_filter_.get();
    std::vector<std::string> choices{tr("All channels")};
    channel_values_ = {{tr("All channels"), std::nullopt}};
    for (const std::string& code : codes) {
        const std::string text = channel_label(code);
        // When two codes have the same label, the first in code order keeps the entry and the
        // second adds no choice, so each text leads to one code.
        if (channel_values_.emplace(text, code).second) choices.push_back(text);
    }
    channel_filter_.values(choices);
    // Keeps the merchant's choice if it is still offered, else goes back to all channels. Setting
    // the box from code does not raise the selection event, so this does not start another load.
    if (channel_values_.count(shown)) {
        channel_filter_.set(shown);
    } else {
        channel_filter_.current(0);
    }
}

// The pointer leads into all_sources_ and holds only until apply replaces the rows. A row without
// an integer id matches nothing.
const Record* SalesSourcesTab::loaded_row(std::int64_t source_id) const {
    for (const Record& row : all_sources_) {
        if (id_of(checked::member_or_null(row, "source_id")) == source_id) return &row;
    }
    return nullptr;
}

// Builds a blank card for one place in the list; render_rows gives it text and colours and packs
// it. The index must equal the card's place in cards_, since the click handler finds its row by
// that number for as long as the card lives.
SalesSourcesTab::RowCard SalesSourcesTab::make_card(std::size_t index) {
    RowCard c;
    tk::Widget inner = list_.inner();
    c.card = tk::Widget::create(inner, "frame",
                                {{"highlightthickness", 1},
                                 {"highlightbackground", color::border},
                                 {"padx", 12},
                                 {"pady", 10},
                                 {"cursor", "hand2"}});
    c.bar = tk::Widget::create(c.card, "frame", {{"width", 5}, {"height", 28}});
    c.bar.pack(
        {{"side", components::mirror::start_side()}, {"padx", components::mirror::pad(0, 10)}});
    c.badge = label(c.card, "", "small_semibold", "primary", color::primary_soft,
                    {{"padx", 8}, {"pady", 4}});
    c.badge.pack({{"side", components::mirror::end_side()}});
    c.texts = tk::Widget::create(c.card, "frame");
    c.texts.pack({{"side", components::mirror::start_side()}, {"fill", "x"}, {"expand", 1}});
    c.title = label(c.texts, "", "body_semibold", "text", color::surface);
    c.title.pack({{"fill", "x"}});
    c.meta = label(c.texts, "", "small", "muted", color::surface);
    c.meta.pack({{"fill", "x"}});
    // The card shows whichever row has its place; a click selects that row's source.
    auto weak = weak_.handle();
    components::bind_click(c.card, [weak, index](tk::Event&) {
        auto self = weak.lock();
        // The rows may have become fewer since the card was made, so the place is checked against
        // the present list before it is used.
        if (!self || index >= self->all_sources_.size()) return;
        if (auto id = id_of(checked::member_or_null(self->all_sources_[index], "source_id"))) {
            self->select_source(*id);
        }
    });
    return c;
}

// Fills the cards from all_sources_ and marks the selected one. It runs after a load and after
// each change of selection, so current_source_id_ has to be set before the call.
void SalesSourcesTab::render_rows() {
    // Cards are kept and filled again rather than made anew: every new widget name stays
    // in the toolkit for good, and a list reloaded on each key release would grow.
    const std::size_t n = all_sources_.size();
    if (!empty_label_.valid()) {
        empty_label_ =
            label(list_.inner(),
                  tr("No sales sources match these filters.\nAdd a source or broaden your search."),
                  "body", "muted", color::surface, {{"justify", "center"}, {"anchor", "center"}});
    }
    // Hides the surplus without dropping it. Going from 5 rows to 3 takes cards 3 and 4 off the
    // screen; a later list of 7 shows those two again and makes only cards 5 and 6.
    for (std::size_t i = n; i < shown_cards_; ++i) cards_[i].card.pack_forget();
    if (n == 0) {
        // An empty manager name means the label is not packed at present; asking first avoids
        // packing it again on each redraw.
        if (empty_label_.manager().empty()) empty_label_.pack({{"fill", "x"}, {"pady", 28}});
    } else if (!empty_label_.manager().empty()) {
        empty_label_.pack_forget();
    }
    row_cards_.clear();
    for (std::size_t i = 0; i < n; ++i) {
        // The index climbs by one from 0, so a missing card is always the next to be appended and
        // its index matches its place. Appending may move the stored cards, which is why the
        // reference is taken after it.
        if (i == cards_.size()) cards_.push_back(make_card(i));
        const Record& row = all_sources_[i];
        RowCard& c = cards_[i];
        const std::optional<std::int64_t> id = id_of(checked::member_or_null(row, "source_id"));
        // The test for an id comes first because two empty optionals compare equal: without it, a
        // row lacking an id would look selected whenever nothing is.
        const bool chosen = id && id == current_source_id_;
        const std::string& bg = chosen ? color::selected : color::surface;
        // The bar and the badge are left out, as they take their own colours from the channel and
        // the mapping count.
        for (tk::Widget w : {c.card, c.texts, c.title, c.meta}) w.configure("bg", bg);
        c.bar.configure("bg", channel_color(channel_of(row)));
        const std::int64_t count =
            checked::member_or_null(row, "mapping_count").is_number_integer()
                ? checked::member_or_null(row, "mapping_count").get<std::int64_t>()
                : 0;
        if (count >= 1) {
            c.badge.configure(
                {{"text", tr(std::to_string(count) + (count == 1 ? " product" : " products"))},
                 {"bg", color::primary_soft},
                 {"fg", color::primary}});
        } else {
            c.badge.configure({{"text", tr("Needs mapping")},
                               {"bg", color::warning_soft},
                               {"fg", color::warning}});
        }
        c.title.configure({{"text", source_title(row)}, {"textkind", "data"}});
        c.meta.configure(
            "text",
            channel_label(channel_of(row)) + " \u00B7 " +
                tk::isolate_data(account_name(checked::member_or_null(row, "channel_account"))) +
                " \u00B7 " + compact_status(checked::member_or_null(row, "source_type")));
        // Cards already on screen keep their place and are only refilled. Since cards are hidden
        // from the tail and pack adds at the end, packing just the new ones keeps the screen order
        // equal to the row order.
        if (i >= shown_cards_) c.card.pack({{"side", "top"}, {"fill", "x"}, {"pady", pair(0, 8)}});
        row_cards_.push_back(c.card);
    }
    // Set only now, because both loops above compare against the former number of shown cards.
    shown_cards_ = n;
    list_.sync_scrollregion();
    list_.canvas().call({"yview", "moveto", 0});
}

// Takes colour keys, not colour values; a key that COLORS lacks makes at throw.
void SalesSourcesTab::set_badge(const std::string& english, const char* bg, const char* fg) {
    detail_badge_.configure({{"text", tr(english)}, {"bg", COLORS.at(bg)}, {"fg", COLORS.at(fg)}});
}

// Clears the selection and everything that hangs on it. The button handles are reset along with
// the body that held the buttons, so none is left pointing at a former detail.
void SalesSourcesTab::show_empty_detail() {
    current_source_id_.reset();
    mapping_rows_ = Record::array();
    remove_buttons_.clear();
    toggle_button_ = tk::Widget();
    manage_button_ = tk::Widget();
    detail_title_.configure({{"text", tr("Source details")}, {"textkind", "interface"}});
    detail_meta_.configure("text", tr("Select a source to manage its product context"));
    set_badge("No selection", "surface_alt", "muted");
    detail_body_.clear();
    label(detail_body_.inner(),
          tr("Choose a source from the list to view mappings and selling status."), "body", "muted",
          color::surface, {{"wraplength", 320}, {"justify", "center"}, {"anchor", "center"}})
        .pack({{"fill", "x"}, {"pady", 36}, {"padx", 24}});
    detail_body_.sync_scrollregion();
    // Redraws the list after the id was reset at the top, which takes the highlight off the card
    // selected before.
    render_rows();
}

// Reads the source's detail within the call, so the interface waits for the answer. The selection
// moves only after a usable detail is in hand, and an id that is not among the loaded rows is
// ignored.
void SalesSourcesTab::select_source(std::int64_t source_id) {
    if (!loaded_row(source_id)) return;
    Record detail;
    try {
        detail = checked_source(context_->get_sales_source(source_id));
    } catch (const checked::MalformedAnswer& error) {
        // The previous selection and detail stay; an answer of the wrong shape is told.
        boxes().show_error(tr("Cannot load Sales Sources"), tr(error.what()), frame_);
        return;
    } catch (const std::exception&) {
        return;  // the previous selection and detail stay, without a message
    }
    // The steps below configure widgets inside the frame, so they are skipped if it no longer
    // exists.
    if (!frame_.exists()) return;
    // The id is set before the redraw so that the highlight moves to the new card, and
    // mapping_rows_ before show_detail, which draws the products from that member and not from the
    // record it is given.
    current_source_id_ = source_id;
    render_rows();
    const Record& mapped = checked::member_or_null(detail, "mapped_products");
    mapping_rows_ = mapped.is_array() ? mapped : Record::array();
    show_detail(detail);
}

// Draws the detail of a source whose id select_source has made current. The header is changed in
// place, while the body is emptied and built again with the facts, the mapped products and the two
// buttons.
void SalesSourcesTab::show_detail(const Record& source) {
    const std::string& surface = color::surface;
    auto weak = weak_.handle();
    detail_title_.configure({{"text", source_title(source)}, {"textkind", "data"}});
    detail_meta_.configure(
        "text",
        channel_label(channel_of(source)) + " \u00B7 " +
            tk::isolate_data(account_name(checked::member_or_null(source, "channel_account"))));
    const bool active = checked::is_true(checked::member_or_null(source, "active"));
    if (active) {
        set_badge("Active", "success_soft", "success");
    } else {
        set_badge("Inactive", "danger_soft", "danger");
    }
    detail_body_.clear();
    // These handles belong to the strips of the former detail; the loop below collects new ones in
    // the order of mapping_rows_.
    remove_buttons_.clear();
    tk::Widget inner = detail_body_.inner();

    tk::Widget info = tk::Widget::create(inner, "frame", {{"bg", surface}});
    info.pack({{"side", "top"}, {"fill", "x"}, {"padx", 18}, {"pady", 15}});
    const std::pair<const char*, std::string> facts[] = {
        {"SOURCE TYPE", compact_status(checked::member_or_null(source, "source_type"))},
        {"EXTERNAL SOURCE ID",
         loose::to_text(checked::member_or_null(source, "external_source_id"))}};
    for (const auto& [caption, value] : facts) {
        label(info, tr(caption), "small_semibold", "muted", surface).pack({{"fill", "x"}});
        label(info, value, "body", "text", surface, {{"wraplength", 330}})
            .pack({{"fill", "x"}, {"pady", pair(0, 12)}});
    }
    line(inner);

    tk::Widget mapping = tk::Widget::create(inner, "frame", {{"bg", surface}});
    mapping.pack({{"side", "top"}, {"fill", "x"}, {"padx", 18}, {"pady", 15}});
    label(mapping, tr("Mapped products"), "section", "text", surface).pack({{"fill", "x"}});
    // A source without products gets a notice in place of the strips; the loop below then has
    // nothing to draw.
    if (mapping_rows_.empty()) {
        label(mapping, tr("Needs mapping"), "small_semibold", "warning", color::warning_soft,
              {{"padx", 9}, {"pady", 5}})
            .pack({{"anchor", components::mirror::anchor()}, {"pady", pair(10, 5)}});
        label(mapping, tr("Sales stays safely paused for this source until a product is mapped."),
              "small", "muted", surface, {{"wraplength", 330}})
            .pack({{"fill", "x"}});
    }
    for (const Record& product : mapping_rows_) {
        const std::string& soft = color::primary_soft;
        tk::Widget strip =
            tk::Widget::create(mapping, "frame", {{"bg", soft}, {"padx", 10}, {"pady", 8}});
        strip.pack({{"side", "top"}, {"fill", "x"}, {"pady", pair(8, 0)}});
        // The id is copied into the button's callback, so a click does not depend on mapping_rows_
        // staying the same. A product without an integer id still gets its strip, but its button
        // does nothing.
        const std::optional<std::int64_t> product_id =
            id_of(checked::member_or_null(product, "product_id"));
        components::LoadingButton remove =
            components::secondary_button(strip, "Remove",
                                         [weak, product_id] {
                                             auto self = weak.lock();
                                             if (self && product_id)
                                                 self->remove_mapping(*product_id);
                                         },
                                         {{"padx", 8}, {"pady", 4}});
        // Packed before the name, so a long product name gives up width and the button stays
        // whole.
        remove.pack({{"side", components::mirror::end_side()}});
        remove_buttons_.push_back(remove);
        label(strip, loose::to_text(checked::member_or_null(product, "name")), "body_semibold",
              "text", soft)
            .pack({{"side", components::mirror::start_side()}, {"fill", "x"}, {"expand", 1}});
    }

    tk::Widget footer = tk::Widget::create(inner, "frame", {{"bg", surface}});
    footer.pack({{"side", "top"}, {"fill", "x"}, {"padx", 18}, {"pady", 15}});
    manage_button_ = components::primary_button(footer, "Manage mappings", [weak] {
        if (auto self = weak.lock()) self->open_mapping_editor();
    });
    manage_button_.pack({{"side", components::mirror::start_side()}});
    // The caption is chosen once from the state just read: an active source offers Deactivate.
    // After a change of state the detail has to be drawn again for the caption and the badge to
    // follow.
    toggle_button_ =
        components::secondary_button(footer, active ? "Deactivate" : "Activate", [weak] {
            if (auto self = weak.lock()) self->toggle_active();
        });
    toggle_button_.pack({{"side", components::mirror::end_side()}});
    // Comes after the last widget is packed, so the scroll region takes in the whole new body.
    detail_body_.sync_scrollregion();
}

// Gives the same id for the same key until drop_request forgets it, so an action tried again can
// go out under its first id. Keys are compared by their dumped text: a changed field makes another
// text and so another id.
std::string SalesSourcesTab::request_id(const Record& key) {
    const std::string text = key.dump();
    auto it = request_ids_.find(text);
    if (it == request_ids_.end())
        it = request_ids_.emplace(text, "merchant-ui-" + uuid4_hex()).first;
    return it->second;
}

// After this the same key gets a fresh id. Dropping a key that was not stored changes nothing.
void SalesSourcesTab::drop_request(const Record& key) { request_ids_.erase(key.dump()); }

}  // namespace quilvane::ui::pages
