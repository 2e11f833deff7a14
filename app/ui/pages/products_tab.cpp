/*
 * Shows the store's catalogue as a searchable table with four totals above it, and edits or
 * deletes the selected product. refresh() reads variants and photos in the background, checks
 * them, and replaces all_rows_, all_images_ and search_texts_ together. apply_filter() then draws
 * from those lists, and so does a change of the search text, without asking the server again.
 * Handlers hold a weak handle instead of the page itself, since a load, a posted call or a message
 * box can outlast it.
 */
#include "app/ui/pages/products_tab.hpp"

#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/failure_text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/product_editor.hpp"
#include "app/ui/tk/post.hpp"

namespace quilvane::ui {
namespace {

using components::LoadingButton;

// A missing or null stock counts as 0, which the answer's checks allow. A fractional number is cut
// towards zero, so 3.7 becomes 3.
std::int64_t stock_of(const Record& row) {
    auto it = row.find("stock");
    if (it == row.end() || !it->is_number()) return 0;
    return it->is_number_integer() ? it->get<std::int64_t>()
                                   : static_cast<std::int64_t>(it->get<double>());
}

// Missing, null and non-text values all become "", so callers can read the nullable columns
// without a test of their own.
std::string text_of(const Record& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

// The variant rows the page can show: whole ids (each variant once), a name and a whole
// stock; checked::MalformedAnswer otherwise.
Record checked_variant_rows(Record rows) {
    using checked::Kind;
    return checked::checked_list(
        std::move(rows),
        {{.key = "product_id", .kind = Kind::whole},
         {.key = "variant_id", .kind = Kind::whole},
         {.key = "product_name", .kind = Kind::text},
         {.key = "stock", .kind = Kind::whole, .nullable = true, .optional = true},
         {.key = "base_price", .kind = Kind::number, .nullable = true, .optional = true},
         {.key = "sku", .kind = Kind::text, .nullable = true, .optional = true},
         {.key = "color", .kind = Kind::text, .nullable = true, .optional = true},
         {.key = "size", .kind = Kind::text, .nullable = true, .optional = true}},
        "variant_id");
}

// The photos' counterpart of the check above. Both run inside the background work of refresh(),
// before anything on the page is replaced, so a malformed answer leaves the rows already shown in
// place.
Record checked_image_rows(Record rows) {
    using checked::Kind;
    return checked::checked_list(
        std::move(rows),
        {{.key = "id", .kind = Kind::whole},
         {.key = "product_id", .kind = Kind::whole, .optional = true},
         {.key = "color", .kind = Kind::text, .nullable = true, .optional = true},
         {.key = "is_primary", .kind = Kind::flag, .optional = true}},
        "id");
}

std::string search_text(const Record& row) {
    std::string out;
    for (const char* key : {"product_name", "description", "sku", "color", "size"}) {
        // Puts a space before each field but the first, even when the name is empty, so the end of
        // one field never runs into the start of the next. Name "Mug", sku "M-1" and colour "Red",
        // with no description or size, give "mug  m-1 red " with two spaces after "mug".
        if (!out.empty() || key != std::string_view("product_name")) out += ' ';
        out += text::lower(text_of(row, key));
    }
    return out;
}

}  // namespace

// Each row is one variant, so products are counted by distinct id, and low_stock counts variants,
// not products. Stocks of 2 and null for product 1 and 30 for product 2 give 2 products, 3
// variants and 32 units.
ProductMetrics product_metrics(const Record& rows) {
    ProductMetrics m;
    std::set<std::int64_t> products;
    for (const Record& row : rows) {
        products.insert(checked::whole(row, "product_id"));
        ++m.variants;
        const std::int64_t stock = stock_of(row);
        m.units += stock;
        if (stock <= LOW_STOCK_THRESHOLD) ++m.low_stock;
    }
    m.products = static_cast<std::int64_t>(products.size());
    return m;
}

Record filter_product_rows(const Record& rows, std::string_view query) {
    return filter_product_rows(rows, product_search_texts(rows), query);
}

std::vector<std::string> product_search_texts(const Record& rows) {
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const Record& row : rows) texts.push_back(search_text(row));
    return texts;
}

// texts[i] must belong to the i-th row, as product_search_texts() builds them; a row without a
// text is left out. The trimmed query is looked for as one piece, not word by word, so "red mug"
// does not find a row whose text has "mug" before "red". A blank query returns the rows
// unfiltered.
Record filter_product_rows(const Record& rows, const std::vector<std::string>& texts,
                           std::string_view query) {
    const std::string needle = text::lower(text::trim(query));
    if (needle.empty()) return rows;
    Record out = Record::array();
    std::size_t i = 0;
    for (const Record& row : rows) {
        if (i < texts.size() && texts[i].find(needle) != std::string::npos) out.push_back(row);
        ++i;
    }
    return out;
}

// The English sentence is also what apply_filter() passes to tr(), so changing its wording changes
// the text to be translated.
std::string variants_shown(std::size_t count) {
    return fmt::format("{} {} shown", count, count == 1 ? "variant" : "variants");
}

// build() has to run before refresh(), which uses the button and the table it makes. With no
// active store the record is an empty object, and the currency is then an empty text.
ProductsTab::ProductsTab(const PageContext& context) : context_(context) {
    context_.session->require_store_id();
    store_ = context_.session->active_store().value_or(Record::object());
    currency_ = text_of(store_, "currency");
    build();
    refresh();
}

// Revokes the weak handles first, so a callback that arrives during or after the teardown finds no
// page. The editor goes next, because it was given a reference to this page. The frame may already
// have been destroyed along with its parent, hence the exists() test.
ProductsTab::~ProductsTab() {
    weak_.revoke();
    editor_.reset();
    if (frame_.valid() && frame_.exists()) frame_.destroy();
}

void ProductsTab::build() {
    frame_ = tk::Widget::create(context_.content, "frame",
                                {{"bg", color::app_bg}, {"padx", 26}, {"pady", 22}});
    count_var_.set(tr("0 variants"));

    tk::Widget header = tk::Widget::create(frame_, "frame", {{"bg", color::app_bg}});
    header.pack({{"fill", "x"}});
    tk::Widget titles = tk::Widget::create(header, "frame", {{"bg", color::app_bg}});
    titles.pack({{"side", "left"}});
    tk::Widget::create(titles, "label",
                       {{"text", tr("Products")},
                        {"bg", color::app_bg},
                        {"fg", color::text},
                        {"font", font::page_title}})
        .pack({{"anchor", "w"}});
    tk::Widget::create(titles, "label",
                       {{"text", tr("Catalog, pricing, variants and stock in one place.")},
                        {"bg", color::app_bg},
                        {"fg", color::muted},
                        {"font", font::page_subtitle}})
        .pack({{"anchor", "w"}, {"pady", tk::Value(std::vector<std::string>{"4", "0"})}});
    tk::Widget actions = tk::Widget::create(header, "frame", {{"bg", color::app_bg}});
    actions.pack({{"side", "right"},
                  {"anchor", "n"},
                  {"pady", tk::Value(std::vector<std::string>{"2", "0"})}});
    // The buttons, the search box and the table all call back through this handle; once the
    // destructor revokes it, lock() gives nothing and the handler does nothing.
    auto weak = weak_.handle();
    refresh_button_ = components::secondary_button(actions, "Refresh", [weak] {
        if (auto page = weak.lock()) page->refresh();
    });
    refresh_button_.pack({{"side", "left"}});
    add_button_ = components::primary_button(actions, "+ Add product", [weak] {
        if (auto page = weak.lock()) page->add_product();
    });
    add_button_.pack({{"side", "left"}, {"padx", tk::Value(std::vector<std::string>{"8", "0"})}});

    tk::Widget metrics = tk::Widget::create(frame_, "frame", {{"bg", color::app_bg}});
    metrics.pack({{"fill", "x"}, {"pady", tk::Value(std::vector<std::string>{"18", "14"})}});
    const std::string low_hint = fmt::format("{} units or fewer", LOW_STOCK_THRESHOLD);
    // The order of the cards must match the values array in refresh(), which fills them by index.
    const std::pair<const char*, std::string> cards[] = {{"Products", "Active catalog items"},
                                                         {"Variants", "Sellable combinations"},
                                                         {"Units in stock", "Across all variants"},
                                                         {"Low stock", low_hint}};
    // Left and right padding of each card. The outer edges get 0, so the row lines up with the
    // rest of the page. Each pair adds up to 8, and the uniform columns are equally wide, so the
    // four cards come out the same width.
    const char* gaps[4][2] = {{"0", "8"}, {"4", "4"}, {"4", "4"}, {"8", "0"}};
    for (int i = 0; i < 4; ++i) {
        components::MetricCard card(metrics, cards[i].first, "0", tr(cards[i].second));
        card.grid({{"row", 0},
                   {"column", i},
                   {"sticky", "nsew"},
                   {"padx", tk::Value(std::vector<std::string>{gaps[i][0], gaps[i][1]})}});
        metrics.grid_columnconfigure(i, {{"weight", 1}, {"uniform", "metric"}});
        metrics_.push_back(card);
    }

    components::SurfaceCard catalogue(frame_);
    catalogue.pack({{"fill", "both"}, {"expand", 1}});
    tk::Widget toolbar = tk::Widget::create(catalogue, "frame",
                                            {{"bg", color::surface}, {"padx", 16}, {"pady", 14}});
    toolbar.pack({{"fill", "x"}});
    tk::Widget heading = tk::Widget::create(toolbar, "frame", {{"bg", color::surface}});
    heading.pack({{"side", "left"}});
    tk::Widget::create(heading, "label",
                       {{"text", tr("Catalog")},
                        {"bg", color::surface},
                        {"fg", color::text},
                        {"font", font::section}})
        .pack({{"anchor", "w"}});
    tk::Widget::create(heading, "label",
                       {{"textvariable", count_var_},
                        {"bg", color::surface},
                        {"fg", color::muted},
                        {"font", font::small}})
        .pack({{"anchor", "w"}});

    tk::Widget tools = tk::Widget::create(toolbar, "frame", {{"bg", color::surface}});
    tools.pack({{"side", "right"}});
    tk::Widget search_box = tk::Widget::create(tools, "frame",
                                               {{"bg", color::surface_alt},
                                                {"highlightthickness", 1},
                                                {"highlightbackground", color::border}});
    search_box.pack({{"side", "left"}});
    search_ = components::RtlTextInput::create(search_box, {.rtl = is_rtl(),
                                                            .native = true,
                                                            .width = 250,
                                                            .height = 34,
                                                            .font = font::body,
                                                            .textvariable = search_var_,
                                                            .frame = {{"bg", color::surface_alt}}});
    search_->widget().pack(
        {{"side", "left"}, {"padx", tk::Value(std::vector<std::string>{"10", "6"})}, {"pady", 8}});
    tk::Widget::create(search_box, "label",
                       {{"text", tr("Search")},
                        {"bg", color::surface_alt},
                        {"fg", color::primary},
                        {"font", font::small_semibold},
                        {"padx", 9}})
        .pack({{"side", "right"}});
    // Both bindings end in search_event(), which drops repeats, so a Return that follows an
    // already filtered text does not draw the table again.
    auto on_key = [weak](const tk::Event&) {
        if (auto page = weak.lock()) page->search_event();
    };
    search_->bind("<KeyRelease>", on_key, true);
    search_->bind("<Return>", on_key, true);

    // Disabled until a product is selected, and seen to be.
    edit_button_ = components::secondary_button(tools, "Edit selected",
                                                [weak] {
                                                    if (auto page = weak.lock())
                                                        page->edit_selected();
                                                },
                                                {{"disabledforeground", color::subtle}});
    edit_button_.pack({{"side", "left"}, {"padx", tk::Value(std::vector<std::string>{"8", "0"})}});
    delete_button_ = components::secondary_button(tools, "Delete product",
                                                  [weak] {
                                                      if (auto page = weak.lock())
                                                          page->delete_selected();
                                                  },
                                                  {{"foreground", color::danger},
                                                   {"activeforeground", color::danger},
                                                   {"disabledforeground", color::subtle}});
    delete_button_.pack(
        {{"side", "left"}, {"padx", tk::Value(std::vector<std::string>{"8", "0"})}});
    edit_button_.configure("state", "disabled");
    delete_button_.configure("state", "disabled");

    tk::Widget::create(catalogue, "frame", {{"bg", color::border}, {"height", 1}})
        .pack({{"fill", "x"}});
    tk::Widget area = tk::Widget::create(catalogue, "frame",
                                         {{"bg", color::surface}, {"padx", 14}, {"pady", 12}});
    area.pack({{"fill", "both"}, {"expand", 1}});
    // The photo loader needs just the session, so it captures that by value and does not depend on
    // the page still being there.
    auto session = context_.session;
    components::ProductsTableOptions options{
        .on_double_click =
            [weak] {
                if (auto page = weak.lock()) page->edit_selected();
            },
        .on_select =
            [weak] {
                if (auto page = weak.lock()) page->selection_changed();
            },
        .image_content_loader =
            [session](std::int64_t product, std::int64_t photo) {
                return session->get_product_image_content(product, photo).data;
            }};
    table_ = components::ProductsTable(area, std::move(options));
    table_.pack({{"fill", "both"}, {"expand", 1}});
}

std::vector<std::string> ProductsTab::metric_values() {
    std::vector<std::string> out;
    for (auto& card : metrics_) out.push_back(card.value_var().get());
    return out;
}

void ProductsTab::refresh() {
    // The button's loading state serves as the guard: while a load runs, another call returns
    // without starting a second one.
    if (refresh_button_.is_loading()) return;
    // Remembered by variant id and not by position, because the new rows may come in another order
    // or without it.
    const std::optional<std::int64_t> remembered = table_.selected_variant_id();
    auto session = context_.session;
    auto weak = weak_.handle();
    components::BackgroundOptions options;
    options.button = refresh_button_;
    options.loading_text = "Refreshing...";
    // An error leaves the lists, the totals and the table as the last successful load set them.
    options.on_error = [weak](std::exception_ptr error) {
        auto page = weak.lock();
        if (!page) return;
        page->context_.message_boxes->show_error(
            tr("Cannot load products"),
            components::failure_text(error, components::FailureText::translated), page->frame_);
    };
    components::run_background(
        weak_.token(),
        [session] {
            // Works on local values and the captured session, never on the page. The search texts
            // are prepared here too, so lowercasing a large catalogue does not hold up the
            // interface.
            Record rows = checked_variant_rows(session->list_product_variants());
            Record images = checked_image_rows(session->list_store_product_images());
            std::vector<std::string> texts = product_search_texts(rows);
            return std::make_tuple(std::move(rows), std::move(images), std::move(texts));
        },
        [weak, remembered](std::tuple<Record, Record, std::vector<std::string>> loaded) {
            auto page = weak.lock();
            if (!page) return;
            // The rows and their search texts must be replaced together, since the filter pairs
            // them by index. The photos reach the table before apply_filter() sets the rows.
            page->all_rows_ = std::move(std::get<0>(loaded));
            page->all_images_ = std::move(std::get<1>(loaded));
            page->search_texts_ = std::move(std::get<2>(loaded));
            page->table_.set_images(page->all_images_);
            const ProductMetrics m = product_metrics(page->all_rows_);
            const std::int64_t values[] = {m.products, m.variants, m.units, m.low_stock};
            for (int i = 0; i < 4; ++i) page->metrics_[i].set_value(std::to_string(values[i]));
            page->apply_filter(remembered);
        },
        std::move(options));
}

void ProductsTab::search_event() {
    // The toolkit entry's fallback reports a key twice, first with the old text: filter
    // only when the text really changed.
    if (filtered_text_ && *filtered_text_ == search_var_.get()) return;
    apply_filter();
}

// Draws the rows that match the search box and updates the count. refresh() passes the variant to
// select again; typing passes none. The text is noted before filtering so that search_event() can
// tell a real change from a repeat. The buttons are updated last, because new rows can change what
// is selected.
void ProductsTab::apply_filter(std::optional<std::int64_t> variant) {
    const std::string text = search_var_.get();
    filtered_text_ = text;
    ++filters_applied_;
    // An empty search shows the loaded rows themselves: no copy of the whole catalogue.
    if (text::trim(text).empty()) {
        table_.set_rows(all_rows_, currency_);
        count_var_.set(tr(variants_shown(all_rows_.size())));
    } else {
        const Record rows = filter_product_rows(all_rows_, search_texts_, text);
        table_.set_rows(rows, currency_);
        count_var_.set(tr(variants_shown(rows.size())));
    }
    if (variant && *variant != 0) table_.select_variant(*variant);
    selection_changed();
}

void ProductsTab::selection_changed() {
    const char* state = table_.selected_product_id() ? "normal" : "disabled";
    edit_button_.configure("state", state);
    delete_button_.configure("state", state);
}

// An empty list of rows stands for a new product.
void ProductsTab::add_product() { open_editor(Record::array()); }

void ProductsTab::edit_selected() {
    const auto product = table_.selected_product_id();
    if (!product) {
        context_.message_boxes->show_info(tr("Select product"), tr("Select a product first."),
                                          frame_);
        return;
    }
    // Collects the rows from the whole catalogue, not from the filtered table. If a search for
    // "red" shows one of a product's three variants, the editor still opens with three.
    Record rows = Record::array();
    for (const Record& row : all_rows_) {
        if (checked::whole(row, "product_id") == *product) rows.push_back(row);
    }
    if (rows.empty()) {
        context_.message_boxes->show_error(tr("Product unavailable"),
                                           tr("The selected product could not be found."), frame_);
        refresh();
        return;
    }
    open_editor(rows);
}

void ProductsTab::delete_selected() {
    const auto product = table_.selected_product_id();
    if (!product) {
        context_.message_boxes->show_info(tr("Select product"), tr("Select a product first."),
                                          frame_);
        return;
    }
    const Record* first = nullptr;
    for (const Record& row : all_rows_) {
        if (checked::whole(row, "product_id") == *product) {
            first = &row;
            break;
        }
    }
    if (!first) {
        refresh();
        return;
    }
    // Built before the question is asked, because `first` points into all_rows_, which a load that
    // finishes while the box is open may replace.
    const std::string question =
        tr("Delete {name}? It will disappear from the catalog and the bot, while previous orders "
           "remain saved.",
           {{"name", text_of(*first, "product_name")}});
    // Taken before the question, since the page can be destroyed while the box is open. If lock()
    // then fails, the method must return without touching any member.
    auto weak = weak_.handle();
    const bool yes = context_.message_boxes->ask_yes_no(tr("Delete product"), question, frame_);
    if (!yes || !weak.lock()) return;
    try {
        context_.session->delete_product(*product);
    } catch (const std::exception& error) {
        context_.message_boxes->show_error(tr("Cannot delete product"), tr(error.what()), frame_);
        return;
    }
    // Loads the lists again instead of cutting rows out, so the totals, photos and search texts
    // change along with the table.
    refresh();
}

// Opens one editor at a time: the previous one is destroyed before the new one is built, whatever
// state it was in.
void ProductsTab::open_editor(const Record& rows) {
    editor_.reset();
    auto weak = weak_.handle();
    // The editor reports its end from inside its own handlers: drop it once they return.
    auto on_closed = [weak] {
        post([weak] {
            auto page = weak.lock();
            // By the time the posted call runs, another editor may have been opened in its place;
            // the closed() test keeps that one from being dropped.
            if (page && page->editor_ && page->editor_->closed()) page->editor_.reset();
        });
    };
    editor_ = std::make_unique<ProductEditor>(*this, rows, std::move(on_closed));
}

// Destroys the editor at once, without the posted delay above, so it is not for use from inside
// the editor's own handlers.
void ProductsTab::close_editor() { editor_.reset(); }

}  // namespace quilvane::ui
