// The Sales Policies and Sales Sources pages beside the same work done bare, in one Tk
// process over a SQLite store (needs a display, Xvfb):
//   policy_fill_collect      a full document (200 region keys, ten offers, ten claims)
//                            filled into the page and collected back as canonical JSON
//   bare_fill_collect        the same fields set directly, the same document composed
//                            by hand and written as canonical JSON
//   sources_reload_200       a load of 200 sources: the three reads on a worker, the
//                            rows applied as cards
//   bare_sources_200         the same three reads and the same card widgets, inline
// and, outside Google Benchmark, the mapping dialog opened and shown over 2,004 products
// (in Arabic) beside a bare toplevel with the same header, buttons and visible rows made
// from the same product list, timed in turn round by round; and the memory after 50
// country switches and 50 source reloads against that after 5.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/auth/merchant_auth_service.hpp"
#include "app/auth/session_context.hpp"
#include "app/common/canonical_json.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_source_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/merchant_sales_policy_repository.hpp"
#include "app/ui/arab_country_regions.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/sales_policies_tab.hpp"
#include "app/ui/pages/sales_sources_tab.hpp"
#include "bench/bench_support.hpp"
#include "bench/interleaved.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

using namespace quilvane;
using namespace quilvane::ui;
namespace db = quilvane::database;

// The figure is repeated by hand in the limit of 200 that bare_sources_200 asks for and in the
// refusal text of sources_reload_200, so a change here has to be made there too.
constexpr int kSources = 200;
// mapping_dialog_open refuses to time the dialog unless it lists exactly this many rows; its
// refusal text spells the number out again.
constexpr int kProducts = 2004;

// Filled once by open_shop and then shared by every measurement through g_shop. Members are
// destroyed in reverse order, so the context and the auth service go before the database scope
// they were built on.
struct Shop {
    std::unique_ptr<db::ConfiguredDatabase> scope;
    std::shared_ptr<auth::MerchantAuthService> auth;
    std::shared_ptr<auth::MerchantAppContext> context;
    std::int64_t store = 0;
    // Id of the first registered source, the one given forty products; the mapping dialog is
    // opened for it.
    std::int64_t mapped_source = 0;
};

// Points at a local of main and owns nothing. It is set once open_shop has returned, and
// page_context() dereferences it without a check, so no page may be built earlier.
Shop* g_shop = nullptr;
// Parent of the pages, the bare list and the bare dialog. main creates the window before the first
// measurement.
tk::Widget g_top;

// The toolkit's own timers and boxes, as the shell hands them on.
PageContext page_context() { return {g_top, g_shop->context, {}, tk::tk_scheduler(), nullptr}; }

// Builds the store from the bottom up: tables, then products by plain SQL, then channel accounts,
// merchant and session, and last the sources through the context. Each step uses ids or tokens
// from the ones before it.
void open_shop(Shop& shop, const std::string& file) {
    db::DatabaseConfig config;
    config.path = file;
    // The table and connection calls below take no path, so the scope naming the file has to be in
    // place before them.
    shop.scope = std::make_unique<db::ConfiguredDatabase>(config);
    db::init_db();
    db::merchant_account_repository::ensure_merchant_auth_tables();
    db::merchant_sales_policy_repository::ensure_merchant_sales_policy_tables();
    db::channel_source_repository::ensure_channel_source_tables();
    {
        // The block ends the use of this connection before the repositories run. They are handed
        // only the store id, so the store has to be committed by then.
        db::Connection c = db::get_connection();
        shop.store = db::insert_and_return_id(
            *c, "INSERT INTO stores (name, currency) VALUES (?, ?)", {"Nile Fashion", "EGP"});
        for (int i = 0; i < kProducts; ++i) {
            // Even numbers get the Latin name and odd ones the Arabic, so 0 is "Linen shirt 0" and
            // half of the 2,004 names are in each script.
            const std::int64_t product = db::insert_and_return_id(
                *c, "INSERT INTO products (store_id, name, base_price) VALUES (?, ?, ?)",
                {shop.store,
                 (i % 2 ? "\u0641\u0633\u062A\u0627\u0646 \u0643\u062A\u0627\u0646 "
                        : "Linen shirt ") +
                     std::to_string(i),
                 100.0});
            // One variant for each product. The colour is in Arabic when i divides by 3 (0, 3, 6)
            // and "Red" otherwise, so names and colours mix scripts in different combinations.
            c->execute(
                "INSERT INTO product_variants (product_id, sku, color, size, stock)"
                " VALUES (?, ?, ?, ?, ?)",
                {product, "SKU-" + std::to_string(i), i % 3 ? "Red" : "\u0623\u062D\u0645\u0631",
                 "M", 5});
        }
        c->commit();
    }
    // Two channels, so that the sources registered below can alternate between them.
    db::channel_account_repository::register_channel_account(shop.store, "telegram", "bot-1",
                                                             "Cairo Shop Bot", "bot");
    db::channel_account_repository::register_channel_account(shop.store, "facebook", "page-1",
                                                             "Nile Fashion Page", "page");
    namespace accounts = db::merchant_account_repository;
    const std::int64_t merchant = accounts::create_merchant("bench@example.com", "none")["id"];
    accounts::set_store_membership(merchant, shop.store);
    // The session is written straight to the store and its token handed to the context, so no
    // password sign-in takes place here.
    const std::string token = accounts::create_auth_session(
        merchant, auth::MerchantAuthService::DEFAULT_SESSION_TTL_SECONDS,
        static_cast<std::int64_t>(std::time(nullptr)));
    shop.auth = std::make_shared<auth::MerchantAuthService>();
    shop.context = std::make_shared<auth::MerchantAppContext>(
        std::shared_ptr<const auth::MerchantAuthService>(shop.auth), token);
    // Registering a source takes an account_ref, not a channel name, so this maps "telegram" and
    // "facebook" to the refs that the context lists for them.
    Record refs = Record::object();
    for (const Record& account : shop.context->list_sales_source_accounts()) {
        refs[account["channel"].get<std::string>()] = account["account_ref"];
    }
    // Source 0 is a telegram ad, 1 a facebook post, 2 a telegram post, 3 a facebook ad: 100
    // sources for each channel, 67 ads and 133 posts. Each registration carries its own request_id
    // and external id.
    for (int i = 0; i < kSources; ++i) {
        const Record answer = shop.context->register_sales_source(
            {{"account_ref", refs[i % 2 ? "facebook" : "telegram"]},
             {"external_source_id", "ext-" + std::to_string(i)},
             {"source_type", i % 3 ? "post" : "ad"},
             {"display_name", "Source " + std::to_string(i)},
             {"request_id", "merchant-ui-bench-" + std::to_string(i)}});
        if (i == 0) shop.mapped_source = answer["source"]["source_id"];
    }
    Record ids = Record::array();
    // Ids 1 to 40 stand for the first forty products inserted; this rests on the file being new,
    // with SQLite numbering an empty table's rows from 1.
    for (int i = 1; i <= 40; ++i) ids.push_back(i);
    shop.context->replace_sales_source_products(shop.mapped_source, ids, "merchant-ui-bench-map");
}

// A stored policy with every category: 200 region keys, ten offers, ten claims. The two
// variants differ in every text and amount, so each fill changes what is shown.
Record full_view(int variant) {
    // The suffix has the same length in both variants, which the fixed substr lengths in
    // bare_fill_collect depend on.
    const std::string tag = variant ? " B" : " A";
    Record policy = Record::object();
    Record supported = Record::array();
    // Keys 0 to 199 are supported and key 250 below is not, so no region is on both lists.
    // bare_fill_collect repeats the split as region < 200.
    for (std::size_t i = 0; i < 200; ++i) supported.push_back(region_key(i));
    policy["delivery"] = {{"supported_regions", supported},
                          {"unsupported_regions", Record::array({region_key(250)})},
                          {"fee_amount", variant ? 60.0 : 50.0},
                          {"fee_currency", "EGP"},
                          {"free_delivery_threshold", 1000.0},
                          {"estimated_window", "2-4 days" + tag},
                          {"cod", true},
                          {"pickup", false}};
    // Returns and exchanges take the same fields, and bare_fill_collect walks the same two keys.
    for (const char* key : {"returns", "exchanges"}) {
        policy[key] = {{"allowed", true},
                       {"window_days", 14},
                       {"conditions", {"Unused" + tag, "With the receipt"}},
                       {"exclusions", {"Underwear"}}};
    }
    policy["warranty"] = {{"type", "STORE"},
                          {"duration", "One year" + tag},
                          {"conditions", {"Factory faults" + tag}}};
    policy["payment"] = {{"methods", {"COD", "CARD"}}, {"other_methods", Record::array()}};
    policy["promotions"] = Record::array();
    policy["proof_claims"] = Record::array();
    // Ids run from offer_0 to offer_9 and proof_0 to proof_9. They are the same in both variants;
    // only the claim text carries the tag.
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        policy["promotions"].push_back(
            {{"id", "offer_" + n}, {"claim", "Offer " + n + tag}, {"active", true}});
        policy["proof_claims"].push_back({{"id", "proof_" + n},
                                          {"claim", "Claim " + n + tag},
                                          {"evidence_type", "TESTIMONIAL"},
                                          {"active", true}});
    }
    policy["discount"] = {{"mode", "HUMAN"}, {"approved_response", nullptr}};
    policy["service_promises"] = {"Reply within one hour" + tag, "Careful packing"};
    return {{"configured", true},
            {"version", 3},
            {"policy", policy},
            {"preview", {{{"section", "Delivery"}, {"summary", variant ? "60 EGP" : "50 EGP"}}}}};
}

// Fills the page with the two views in turn, collects it and serialises the result. Building the
// page and the views stays outside the timed loop.
void policy_fill_collect(benchmark::State& state) {
    set_locale("ar");
    tk::set_display_direction(tk::BaseDirection::Rtl);
    auto page = std::make_unique<pages::SalesPoliciesTab>(page_context());
    page->frame().pack({{"fill", "both"}, {"expand", 1}});
    tk::interp().update();
    const Record views[2] = {full_view(0), full_view(1)};
    std::size_t size = 0;
    int turn = 0;
    for (auto _ : state) {
        // turn gives 0, 1, 0, 1, so no fill repeats the values already on show.
        page->fill(views[turn++ % 2]);
        size = canonical_json(page->collect(), JsonEscape::Unicode).size();
        // Pending layout and redraw work is run inside the timing, so the cost of a fill is not
        // left for a later pass.
        tk::interp().update_idletasks();
    }
    // Length of the last JSON text produced, not a sum over the passes.
    state.counters["json_chars"] = static_cast<double>(size);
}

// Uses the same page only as a holder of widgets: values go straight into the variables and text
// boxes, and fill() and collect() are not called. Both sides therefore drive the same controls,
// and the difference lies in the page's own logic.
void bare_fill_collect(benchmark::State& state) {
    set_locale("ar");
    tk::set_display_direction(tk::BaseDirection::Rtl);
    auto page = std::make_unique<pages::SalesPoliciesTab>(page_context());
    page->frame().pack({{"fill", "both"}, {"expand", 1}});
    tk::interp().update();
    // A reference into the page, good only while the page lives.
    components::PolicyCategoryForms& f = page->forms();
    const Record views[2] = {full_view(0), full_view(1)};
    std::size_t size = 0;
    int turn = 0;
    for (auto _ : state) {
        const int v = turn++ % 2;
        const std::string tag = v ? " B" : " A";
        const Record& policy = views[v]["policy"];
        for (auto& [key, on] : f.section_enabled) on.set("1");
        // Egypt's shown rows take their marks; the keys are copied as they are.
        for (const auto& row : f.regions->rows()) {
            // full_view supports keys 0 to 199, so a shown row for region 199 is marked and one
            // for region 200 is cleared. Clearing matters as much as marking, since the rows keep
            // their state between passes.
            tk::Variable(row.mark).set(row.region < 200 ? "1" : "0");
        }
        // Text forms of the view's fee_amount: 50.0 for variant 0 and 60.0 for variant 1.
        f.vars.at("delivery_fee").set(v ? "60.0" : "50.0");
        f.vars.at("delivery_free").set("1000.0");
        f.vars.at("delivery_window").set("2-4 days" + tag);
        // The choice fields are set to the words shown in the current locale, hence tr() here and
        // for the warranty, discount and evidence fields.
        f.vars.at("delivery_cod").set(tr("Available"));
        f.vars.at("delivery_pickup").set(tr("Unavailable"));
        for (const char* key : {"returns", "exchanges"}) {
            const std::string k = key;
            f.vars.at(k + "_allowed").set(tr("Available"));
            f.vars.at(k + "_days").set("14");
            // A list goes into its text box one entry to a line, so the two conditions are joined
            // by a line break.
            f.texts.at(k + "_conditions")->set("Unused" + tag + "\nWith the receipt");
            f.texts.at(k + "_exclusions")->set("Underwear");
        }
        f.vars.at("warranty_type").set(tr("Store warranty"));
        f.vars.at("warranty_duration").set("One year" + tag);
        f.texts.at("warranty_conditions")->set("Factory faults" + tag);
        f.payment_vars.at("COD").set("1");
        f.payment_vars.at("CARD").set("1");
        std::string offers;
        for (int i = 0; i < 10; ++i) {
            // The break comes before every offer but the first, giving "Offer 0 A", a new line,
            // "Offer 1 A" and so on, with none at the end.
            offers += (i ? "\n" : "") + std::string("Offer ") + std::to_string(i) + tag;
        }
        f.texts.at("promotions")->set(offers);
        f.vars.at("discount_mode").set(tr("Human confirmation required"));
        // Three proof rows are written here; the ten claims of the document come from the copy of
        // the view below.
        for (int i = 0; i < 3; ++i) {
            f.proof_rows[i].claim.set("Claim " + std::to_string(i) + tag);
            f.proof_rows[i].evidence.set(tr("Testimonial"));
        }
        f.texts.at("promises")->set("Reply within one hour" + tag + "\nCareful packing");
        page->preview()->set(tag);
        // Read back and composed by hand.
        Record document = policy;
        // The copy already holds the whole document, so only a few fields are read back from the
        // widgets and put over it.
        document["delivery"]["estimated_window"] = f.vars.at("delivery_window").get();
        // The box's text goes in as a single entry with its line break, where the view has two
        // entries, so json_chars need not equal the page's figure.
        document["returns"]["conditions"] =
            Record::array({f.texts.at("returns_conditions")->get()});
        // "Offer 0 A" is nine characters, so this cuts the first line out of the box. A longer tag
        // or offer text would need a new length.
        document["promotions"][0]["claim"] = f.texts.at("promotions")->get().substr(0, 9);
        // "Reply within one hour A" is 23 characters; the cut stops just before the line break.
        document["service_promises"][0] = f.texts.at("promises")->get().substr(0, 23);
        size = canonical_json(document, JsonEscape::Unicode).size();
        tk::interp().update_idletasks();
    }
    state.counters["json_chars"] = static_cast<double>(size);
}

// Times a complete reload, from the call to refresh() until the cards are applied and the window's
// events have run.
void sources_reload_200(benchmark::State& state) {
    set_locale("en");
    tk::set_display_direction(tk::BaseDirection::Ltr);
    auto page = std::make_unique<pages::SalesSourcesTab>(page_context());
    page->frame().pack({{"fill", "both"}, {"expand", 1}});
    // No refresh() comes before the count below, so it relies on the load that building the page
    // starts. The worker has to finish and the events run before the cards can be counted.
    components::wait_for_workers();
    tk::interp().update();
    // With another number of cards the two sides would do unequal work, so the run is refused
    // before the timed loop begins.
    if (page->row_cards().size() != static_cast<std::size_t>(kSources)) {
        quilvane::bench::refuse(
            state, "sources_reload_200",
            "the page showed " + std::to_string(page->row_cards().size()) + " sources, not 200");
        return;
    }
    for (auto _ : state) {
        page->refresh(std::nullopt, false);
        // Without the wait the loop would time only the start of a load, and reloads could
        // overlap.
        components::wait_for_workers();
        // Waiting ran the window events too: the bare side runs them as well.
        tk::interp().update();
    }
    state.counters["rows"] = static_cast<double>(page->row_cards().size());
}

// Does the reads on the calling thread and builds the cards by hand. Benchmark may call the
// function more than once, so each call makes its own list and destroys it at the end.
void bare_sources_200(benchmark::State& state) {
    set_locale("en");
    tk::set_display_direction(tk::BaseDirection::Ltr);
    // The cards go into the kit's scrolling list, as the page's do.
    components::ScrollableFrame list(g_top, {.bg = COLORS.at("surface")});
    list.pack({{"fill", "both"}, {"expand", 1}});
    tk::Widget inner = list.inner();
    auto& context = *g_shop->context;
    for (auto _ : state) {
        // The first two answers are dropped: the reads are made only so that their cost is
        // counted. The cards come from the third, whose single page of 200 holds every source.
        context.list_sales_source_accounts();
        context.list_sales_source_products();
        const Record answer = context.list_sales_sources({{"page", 1}, {"limit", 200}});
        // The first pass finds nothing to clear and later ones remove 200 cards. Without this the
        // list would grow by 200 on every pass.
        for (tk::Widget child : inner.children()) child.destroy();
        const std::string& bg = COLORS.at("surface");
        for (const Record& row : answer["sources"]) {
            tk::Widget card = tk::Widget::create(inner, "frame",
                                                 {{"bg", bg},
                                                  {"highlightthickness", 1},
                                                  {"highlightbackground", COLORS.at("border")},
                                                  {"padx", 12},
                                                  {"pady", 10}});
            card.pack({{"fill", "x"}});
            tk::Widget::create(card, "frame",
                               {{"bg", channel_color(row["channel"].get<std::string>())},
                                {"width", 5},
                                {"height", 28}})
                .pack({{"side", "left"}});
            tk::Widget::create(card, "label",
                               {{"text", tr("Needs mapping")},
                                {"font", FONTS.at("small_semibold")},
                                {"bg", COLORS.at("warning_soft")},
                                {"padx", 8},
                                {"pady", 4}})
                .pack({{"side", "right"}});
            // Tk's packer hands out space in packing order, so the text frame comes after the
            // stripe on the left and the badge on the right and expands into what remains between
            // them.
            tk::Widget texts = tk::Widget::create(card, "frame", {{"bg", bg}});
            texts.pack({{"side", "left"}, {"fill", "x"}, {"expand", 1}});
            tk::Widget::create(texts, "label",
                               {{"text", row["display_name"].get<std::string>()},
                                {"font", FONTS.at("body_semibold")},
                                {"bg", bg},
                                {"anchor", "w"}})
                .pack({{"fill", "x"}});
            tk::Widget::create(texts, "label",
                               {{"text", channel_label(row["channel"].get<std::string>()) +
                                             " \u00B7 " + compact_status(row["source_type"])},
                                {"font", FONTS.at("small")},
                                {"bg", bg},
                                {"anchor", "w"}})
                .pack({{"fill", "x"}});
            // The handler does nothing; the binding is made so that its cost is part of each card.
            components::bind_click(card, [](tk::Event&) {});
        }
        // The content has just been replaced, so the scrollable area is brought up to date before
        // the events run and the list is drawn.
        list.sync_scrollregion();
        tk::interp().update();
    }
    list.destroy();
}

// What the best hand-written code does to open the same dialog: read the product list
// into rows once, then a toplevel with the same header, footer buttons and scrolling
// view, and widgets for only the rows that view shows, each text measured once.
tk::Widget bare_mapping_dialog(const Record& products, const std::set<std::int64_t>& mapped) {
    // Plain copy of what a row shows, made for all products up front, although widgets are made
    // only for those in view.
    struct Row {
        std::int64_t id;
        std::string text;
        bool on;
    };
    std::vector<Row> rows;
    rows.reserve(products.size());
    for (const Record& p : products) {
        const std::int64_t id = p["product_id"].get<std::int64_t>();
        std::string text = p["name"].get<std::string>();
        const Record& options = p["context"];
        // At most three options are added: name N with options a, b, c, d becomes "N · a, b, c",
        // and a product with none keeps its bare name.
        for (std::size_t i = 0; i < options.size() && i < 3; ++i) {
            text += (i ? ", " : "  \u00B7  ") + options[i].get<std::string>();
        }
        rows.push_back({id, std::move(text), mapped.count(id) != 0});
    }
    const std::string& surface = COLORS.at("surface");
    tk::Widget window = tk::Widget::create(g_top, "toplevel", {{"bg", COLORS.at("app_bg")}});
    window.title(tr("Manage product mappings"));
    window.geometry("600x650");
    window.transient(g_top);
    tk::Widget card = tk::Widget::create(window, "frame", {{"bg", surface}});
    card.pack({{"fill", "both"}, {"expand", 1}, {"padx", 22}, {"pady", 22}});
    tk::Widget::create(card, "label",
                       {{"text", tr("Manage product mappings")},
                        {"font", tk::FontToken{"Segoe UI Semibold", 17}},
                        {"bg", surface},
                        {"anchor", "e"}})
        .pack({{"fill", "x"}, {"padx", 22}, {"pady", 18}});
    // Packed before the list although it sits below it: the footer claims its strip at the bottom
    // first, and the expanding list gets the rest.
    tk::Widget footer = tk::Widget::create(card, "frame", {{"bg", surface}});
    footer.pack({{"side", "bottom"}, {"fill", "x"}, {"padx", 22}, {"pady", 16}});
    for (const char* text : {"Save mappings", "Cancel"}) {
        tk::Widget::create(footer, "button", {{"text", tr(text)}, {"font", FONTS.at("body")}})
            .pack({{"side", "left"}, {"padx", 4}});
    }
    tk::Widget list = tk::Widget::create(card, "frame", {{"bg", surface}});
    list.pack({{"fill", "both"}, {"expand", 1}, {"padx", 22}, {"pady", 16}});
    tk::Widget::create(list, "scrollbar", {{"orient", "vertical"}, {"width", 10}})
        .pack({{"side", "right"}, {"fill", "y"}});
    tk::Widget view = tk::Widget::create(list, "frame", {{"bg", surface}});
    view.pack({{"side", "left"}, {"fill", "both"}, {"expand", 1}});
    // Lays the window out so that view.height() below is real. Tk reports a height of 1 for a
    // widget not yet laid out, and the loop would then stop after one row.
    window.update_idletasks();
    const std::string font = tk::font_description(FONTS.at("body"));
    int row_height = 0, y = 0;
    // The zero row_height lets the first row in before any height is known. After that a row is
    // made while its top lies inside the view: with a height of 300 and rows of 40, tops run from
    // 0 to 280, so eight rows, the last one partly cut. With no products the list stays empty.
    for (std::size_t i = 0; i < rows.size() && (row_height == 0 || y < view.height()); ++i) {
        tk::Widget row = tk::Widget::create(view, "frame", {{"bg", surface}});
        tk::Variable mark(rows[i].on ? "1" : "0");
        tk::Widget box = tk::Widget::create(row, "checkbutton",
                                            {{"variable", mark},
                                             {"bg", surface},
                                             {"selectcolor", COLORS.at("primary_soft")},
                                             {"bd", 0},
                                             {"padx", 8}});
        box.pack({{"side", "right"}});
        // Measured so that a name too long for the row could be cut.
        tk::font_measure(font, tk::display_text(rows[i].text));
        tk::Widget label = tk::Widget::create(row, "label",
                                              {{"text", rows[i].text},
                                               {"textkind", "data"},
                                               {"font", FONTS.at("body")},
                                               {"bg", surface},
                                               {"anchor", "e"},
                                               {"pady", 9}});
        label.pack({{"side", "right"}, {"fill", "x"}, {"expand", 1}});
        // mark is a local of this pass, so the row keeps a copy of the variable for the
        // checkbutton to go on using after the pass ends.
        row.keep("mark", std::make_shared<tk::Variable>(mark));
        // The first row sets the height for all of them: the larger of what its checkbutton and
        // its label ask for. Later rows are placed at multiples of it.
        if (row_height == 0) row_height = std::max(box.reqheight(), label.reqheight());
        row.place({{"x", 0}, {"y", y}, {"relwidth", 1}, {"height", row_height}});
        y += row_height;
    }
    return window;
}

// The page's dialog beside the bare one, each opened and shown, then destroyed untimed.
quilvane::bench::Interleaved mapping_dialog_open() {
    set_locale("ar");
    tk::set_display_direction(tk::BaseDirection::Rtl);
    auto page = std::make_unique<pages::SalesSourcesTab>(page_context());
    page->frame().pack({{"fill", "both"}, {"expand", 1}});
    components::wait_for_workers();
    tk::interp().update();
    // The editor works on the selected source, so the selection has to come first.
    page->select_source(g_shop->mapped_source);
    page->open_mapping_editor();
    tk::interp().update();
    // A missing dialog counts as 0 rows. That skips the drawn-rows check, which needs a dialog,
    // and is then caught by the comparison with kProducts.
    const std::size_t rows = page->mapping_dialog() ? page->mapping_dialog()->list.size() : 0;
    // Shown means drawn: the rows in view exist once the window's events have run.
    if (rows > 0 && page->mapping_dialog()->list.drawn_rows().empty()) {
        quilvane::bench::refusals()["sources_mapping_dialog_open_2000"] =
            "the dialog drew no rows when shown";
        return {};
    }
    if (rows != static_cast<std::size_t>(kProducts)) {
        quilvane::bench::refusals()["sources_mapping_dialog_open_2000"] =
            "the dialog listed " + std::to_string(rows) + " products, not 2004";
        return {};
    }
    // Read once before the timing, so the bare rounds pay for turning the list into rows and
    // widgets but not for the query.
    const Record products = g_shop->context->list_sales_source_products();
    std::set<std::int64_t> mapped;
    // The bare dialog ticks the products that the page itself lists as mapped to the source.
    for (const Record& p : page->mapping_rows()) mapped.insert(p["product_id"].get<std::int64_t>());
    // Declared outside the lambdas because one round's opening stores the window here and the
    // closing step destroys it.
    tk::Widget bare;
    // Also called once more after the last round, when the dialog may be gone already, hence the
    // checks for null and for a window that still exists.
    const auto close_ours = [&] {
        if (auto* d = page->mapping_dialog(); d && d->window.exists()) d->window.destroy();
        tk::interp().update();
    };
    const auto close_bare = [&] {
        if (bare.valid() && bare.exists()) bare.destroy();
        tk::interp().update();
    };
    const quilvane::bench::Interleaved result =
        quilvane::bench::interleave({[&] {
                                         page->open_mapping_editor();
                                         // Running the events is part of the timed step on both
                                         // sides, so the dialog is measured as drawn and not
                                         // merely created.
                                         tk::interp().update();
                                     },
                                     close_ours},
                                    {[&] {
                                         bare = bare_mapping_dialog(products, mapped);
                                         tk::interp().update();
                                     },
                                     close_bare},
                                    15, 3);
    close_ours();
    close_bare();
    // The lambdas hold the page by reference, so it is released only after their last calls. The
    // update then lets the destroy events run before the benchmarks start.
    page.reset();
    tk::interp().update();
    return result;
}

// Reads the second field of Linux's statm, the resident size in pages. With 4,096-byte pages each
// counts as 4 KiB, so 1,000 pages give 4,000. If the file cannot be read the result is 0.
long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// 50 country switches and 50 source reloads against 5 of each.
double memory_ratio() {
    set_locale("ar");
    tk::set_display_direction(tk::BaseDirection::Rtl);
    auto policies = std::make_unique<pages::SalesPoliciesTab>(page_context());
    policies->frame().pack({{"fill", "both"}, {"expand", 1}});
    auto sources = std::make_unique<pages::SalesSourcesTab>(page_context());
    components::wait_for_workers();
    // Each call counts from 0 again, so it starts from the first country; the remainder keeps the
    // index inside the table when n is larger than it.
    auto round = [&](int n) {
        for (int i = 0; i < n; ++i) {
            policies->forms().regions->choose_country(static_cast<std::size_t>(i) %
                                                      ARAB_COUNTRY_REGIONS.size());
            sources->refresh(std::nullopt, false);
            // Each reload finishes and is applied before the next starts, so memory is never read
            // with a load still running.
            components::wait_for_workers();
            tk::interp().update();
        }
    };
    // The baseline is taken after five rounds, so what is allocated on first use is already in it
    // and the ratio shows growth from repetition.
    round(5);
    const long after_five = resident_kib();
    // 45 more rounds make 50 in total, the upper figure of the ratio.
    round(45);
    const long after_fifty = resident_kib();
    // A further 50 only give the printed figure after 100; the ratio does not use them.
    round(50);
    std::printf("rss after 100: %ld KiB\n", resident_kib());
    std::printf("rss after 5: %ld KiB, after 50: %ld KiB\n", after_five, after_fifty);
    // 1.0 means no growth. From 100,000 KiB to 104,000 KiB gives 1.04, below the 1.05 that main
    // passes as the target.
    return static_cast<double>(after_fifty) / static_cast<double>(after_five);
}

}  // namespace

// The order matters: settings folder, toolkit, store, theme and window, then the dialog timing,
// the registered benchmarks and last the memory rounds.
int main(int argc, char** argv) {
    // Declared before shop, so it is destroyed after it and the folder outlives the store's use of
    // the database file.
    quilvane::testing::TempDir dir{"quilvane-sales-pages-bench"};
    set_settings_base(dir.path());
    try {
        // The first call starts the toolkit and throws without a display. That ends the run with
        // 0, so a machine with no screen is not counted as a failure.
        tk::interp();
    } catch (const std::exception& e) {
        std::printf("no display: the sales pages are not measured (%s)\n", e.what());
        return 0;
    }
    Shop shop;
    open_shop(shop, (dir.path() / "sales_agent.db").string());
    g_shop = &shop;
    configure_ttk(tk::Widget::root());
    g_top = tk::Widget::create(tk::Widget::root(), "toplevel");
    g_top.geometry("1400x900");
    tk::Widget::create(g_top, "label", {{"text", ""}});
    // First, on a fresh toolkit, before the other benchmarks make thousands of widgets.
    const quilvane::bench::Interleaved mapping_open = mapping_dialog_open();
    // The names registered here are the ones print_target looks up below, so both places have to
    // change together.
    benchmark::RegisterBenchmark("policy_fill_collect", policy_fill_collect)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_fill_collect", bare_fill_collect)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sources_reload_200", sources_reload_200)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_sources_200", bare_sources_200)
        ->Unit(benchmark::kMillisecond);
    const int rc =
        quilvane::bench::run_benchmarks(argc, argv, [&](const quilvane::bench::RatioReporter& r) {
            // The callback sets each page measurement against its bare partner; the last number is
            // the target for the ratio between them. The dialog's result was measured earlier and
            // is only printed here.
            r.print_target("policies_fill_collect", "policy_fill_collect", "bare_fill_collect",
                           2.0);
            r.print_target("sources_rows_200", "sources_reload_200", "bare_sources_200", 1.5);
            quilvane::bench::print_interleaved_target("sources_mapping_dialog_open_2000",
                                                      mapping_open, 1.5);
        });
    // memory_ratio() runs here as an argument, after the benchmarks are done and rc is already
    // fixed.
    quilvane::bench::RatioReporter::print_target_ratio("sales_pages_memory_50_vs_5", memory_ratio(),
                                                       1.05);
    return rc;
}
