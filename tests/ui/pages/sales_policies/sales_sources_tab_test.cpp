// The Sales Sources page over a real store in a real Tk window.
#include "app/ui/pages/sales_sources_tab.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/database/channel_account_repository.hpp"
#include "app/ui/components/check_list.hpp"
#include "app/ui/design_system.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/support/text_time_budget.hpp"
#include "tests/ui/pages/sales_policies/sales_sources_fixture.hpp"

namespace quilvane::testing {
namespace {

TEST_F(SalesSourcesPage, AStoreWithoutSourcesShowsZerosTheEmptyListAndTheEmptyDetail) {
    // Each language gets its own store and page. Expected texts go through ui::tr, so the same
    // checks serve both rounds.
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        open_store();
        build();
        EXPECT_EQ(page->metric_values(), (std::vector<std::string>{"0", "0", "0", "0"}));
        EXPECT_EQ(page->count_line(), ui::tr("0 sources shown"));
        EXPECT_TRUE(shows(page->list_inner(),
                          ui::tr("No sales sources match these filters.\nAdd a source or broaden "
                                 "your search.")));
        EXPECT_EQ(label_text(page->detail_title()), ui::tr("Source details"));
        EXPECT_EQ(label_text(page->detail_badge()), ui::tr("No selection"));
        // Without an active account "+ Add source" opens nothing.
        page->open_add_source();
        EXPECT_EQ(page->add_dialog(), nullptr);
        EXPECT_EQ(last_box_title(), ui::tr("No connected accounts"));
        EXPECT_EQ(last_box_message(),
                  ui::tr("Connect a channel account before registering a sales source."));
        // The page goes before the next round changes the language and opens another store.
        page.reset();
    }
}

TEST_F(SalesSourcesPage, RowsBadgesAndTheChannelFilterFollowTheLoadedAnswer) {
    seed_accounts();
    const std::int64_t source = add_source("telegram", "tg-post-1", "Ramadan post");
    const std::int64_t product_id = product("Shirt");
    // Mapped before build(), so the first load already counts the product and no refresh is needed
    // for the "1 product" text.
    context()->replace_sales_source_products(source, Record::array({product_id}), "merchant-ui-m1");
    build();
    EXPECT_EQ(page->count_line(), "1 source shown");
    ASSERT_EQ(page->row_cards().size(), 1u);
    EXPECT_TRUE(shows(page->row_cards()[0], "1 product"));
    EXPECT_TRUE(shows(page->row_cards()[0],
                      "Telegram \u00B7 " + tk::isolate_data("Cairo Shop Bot") + " \u00B7 Post"));
    // Facebook has an account but no source: it is offered all the same.
    EXPECT_EQ(page->channel_filter().values(),
              (std::vector<std::string>{"All channels", "Facebook", "Telegram"}));
    EXPECT_EQ(page->metric_values(), (std::vector<std::string>{"1", "1", "1", "0"}));

    page->select_source(source);
    EXPECT_EQ(page->current_source_id(), source);
    EXPECT_EQ(label_text(page->detail_title()), "Ramadan post");
    EXPECT_EQ(label_text(page->detail_badge()), "Active");
    // The card's background is the visible mark of the selection, so it is compared with the
    // design colour and not only with the page's own record of the id.
    EXPECT_EQ(page->row_cards()[0].cget("bg"), ui::COLORS.at("selected"));
    EXPECT_EQ(page->remove_buttons().size(), 1u);

    // Choosing Facebook loads what the service filters: no row, the selection gone.
    page->channel_filter().set("Facebook");
    // Setting a combobox from code does not raise this event in Tk, so the test sends it as a
    // user's choice would.
    page->channel_filter().event_generate("<<ComboboxSelected>>");
    settle();
    // The box shows the label "Facebook", but the service has to be asked with the channel key
    // "facebook".
    EXPECT_EQ(client().calls("list_sales_sources").back().args[1]["channel"], "facebook");
    EXPECT_EQ(page->count_line(), "0 sources shown");
    // The selected source is a Telegram one and so is not in the new answer; keeping it selected
    // would leave details of a row that the list no longer has.
    EXPECT_FALSE(page->current_source_id().has_value());
    EXPECT_EQ(label_text(page->detail_badge()), "No selection");
}

TEST_F(SalesSourcesPage, ARegistrationRetryKeepsItsIdUntilAnInputChangesOrItSucceeds) {
    seed_accounts();
    // Registered with type "ad" and left alone until the end, where its external id is entered
    // again.
    const std::int64_t existing = add_source("facebook", "fb-123_456", "Old name", "ad");
    build();
    page->open_add_source();
    SalesSourcesTab::AddDialog* dialog = page->add_dialog();
    ASSERT_NE(dialog, nullptr);
    tk::interp().update();
    // Tk names the window holding the grab; when that is the dialog, clicks cannot reach the page
    // behind it.
    EXPECT_EQ(tk::interp().call({"grab", "current"}), dialog->window.path()) << "modal";
    EXPECT_EQ(dialog->account.values().size(), 2u);
    EXPECT_EQ(dialog->type.get(), "Post");
    // The order of the accounts in the dialog is not assumed: the index is found from the channel,
    // which works with two accounts because it is either 0 or 1.
    const int facebook = dialog->accounts[0]["channel"] == "facebook" ? 0 : 1;
    dialog->account.current(facebook);
    dialog->type.current(3);  // Reel
    dialog->external_id.set("fb-new-1");
    dialog->display_name.set("Summer reel");
    // Only the next call fails, and it is still recorded, which is how last_id() can read the id
    // the failed attempt sent.
    client().fail_next("register_sales_source", [] { throw api::MerchantApiUnavailable(); });
    page->submit_add_source();
    EXPECT_EQ(last_box_title(), "Cannot add source");
    EXPECT_EQ(last_box_message(), "The Merchant service is unavailable.");
    ASSERT_NE(page->add_dialog(), nullptr) << "the dialog stays open with its input";
    const std::string first = last_id("register_sales_source");
    EXPECT_EQ(first.rfind("merchant-ui-", 0), 0u);
    // The prefix "merchant-ui-" has 12 characters, which leaves 32 for the part that differs. The
    // shorter ids of add_source(), such as "merchant-ui-seed-2", could not pass for one made by
    // the page.
    EXPECT_EQ(first.size(), 44u);
    client().fail_next("register_sales_source", [] { throw api::MerchantApiUnavailable(); });
    page->submit_add_source();
    // Nothing was edited between the two attempts, so the id must be the same: a request that did
    // reach the service before the error can then be recognised as a repeat.
    EXPECT_EQ(last_id("register_sales_source"), first);
    // One edited field makes this a different request. Sending it under the old id could be taken
    // for a repeat of "Summer reel".
    page->add_dialog()->display_name.set("Summer reel 2");
    page->submit_add_source();
    const std::string second = last_id("register_sales_source");
    EXPECT_NE(second, first);
    EXPECT_EQ(client().calls("register_sales_source").back().args[1]["source_type"], "reel");
    EXPECT_EQ(page->add_dialog(), nullptr);
    settle();
    // After a successful registration the reload selects the new source, and its details replace
    // the empty panel.
    ASSERT_TRUE(page->current_source_id().has_value());
    EXPECT_EQ(label_text(page->detail_title()), "Summer reel 2");

    // The same external id under the same account revives that source with the new type.
    page->open_add_source();
    dialog = page->add_dialog();
    dialog->account.current(facebook);
    dialog->type.current(1);
    dialog->external_id.set("fb-123_456");
    page->submit_add_source();
    settle();
    // The id equals the one from the start of the test, so no second source was made. The name
    // field was left alone this time, and the stored "Old name" stays.
    EXPECT_EQ(page->current_source_id(), existing);
    EXPECT_EQ(label_text(page->detail_title()), "Old name");
    // Only the abandoned inputs' id is left, for the life of the page.
    EXPECT_EQ(page->request_ids().size(), 1u);
}

TEST_F(SalesSourcesPage, OnlyTheNewestSearchIsAppliedAndAHiddenSelectionClears) {
    seed_accounts();
    const std::int64_t cairo = add_source("telegram", "tg-cairo", "Cairo post");
    add_source("telegram", "tg-alex", "Alexandria post");
    build();
    page->select_source(cairo);
    // The generation number identifies a load. It is read before the two searches so that the test
    // can tell how many loads they started.
    const std::uint64_t before = page->generation();
    // The hold catches the first search's request; the second one gets through, and so the answers
    // arrive in the reverse of the order asked.
    client().hold("list_sales_sources");
    page->search_variable().set("Cairo");
    page->refresh(std::nullopt, false);
    ASSERT_TRUE(client().wait_until_held("list_sales_sources"));
    page->search_variable().set("nothing matches");
    page->refresh(std::nullopt, false);
    // The newer load answers while the older one still waits.
    ASSERT_TRUE(
        tk::interp().run_until([this] { return page->count_line() == "0 sources shown"; }, 10000));
    // Both searches passed false as second argument and each raised the number by one, although
    // the first was still waiting. With true, as the next test shows, a refresh during a running
    // one leaves the number alone.
    EXPECT_EQ(page->generation(), before + 2) << "search loads always start";
    EXPECT_EQ(page->count_line(), "0 sources shown");
    // The Cairo source was selected, but the newer search found nothing, so the selection has to
    // go with its row.
    EXPECT_FALSE(page->current_source_id().has_value());
    client().release_all();
    // The held answer arrives now. It matches one source, so if it were applied the line would
    // read "1 source shown".
    settle();
    EXPECT_EQ(page->count_line(), "0 sources shown") << "the older answer is dropped";
}

TEST_F(SalesSourcesPage, ARefreshWhileRefreshIsBusyStartsNothing) {
    seed_accounts();
    add_source("telegram", "tg-1", "First");
    build();
    // Counted after the page's first load, so the comparison at the end covers only the refreshes
    // made here.
    const std::size_t loads = client().calls("list_sales_source_accounts").size();
    // Holding the accounts request keeps the load in progress for as long as the test needs.
    client().hold("list_sales_source_accounts");
    page->refresh(std::nullopt, true);
    ASSERT_TRUE(client().wait_until_held("list_sales_source_accounts"));
    EXPECT_TRUE(page->refresh_button().is_loading());
    const std::uint64_t running = page->generation();
    // Added while the load is stopped at the accounts, before it has read the sources. That is why
    // its own answer can hold both sources without another refresh.
    add_source("telegram", "tg-2", "Second");
    page->refresh(std::nullopt, true);
    // An unchanged number means that the second call started no load and did not make the running
    // one stale.
    EXPECT_EQ(page->generation(), running);
    client().release_all();
    settle();
    EXPECT_EQ(page->count_line(), "2 sources shown") << "the running load's answer is applied";
    EXPECT_FALSE(page->refresh_button().is_loading());
    // Two refreshes, one request: the second was neither sent nor queued to run after the first.
    EXPECT_EQ(client().calls("list_sales_source_accounts").size(), loads + 1);
}

TEST_F(SalesSourcesPage, DeactivationAsksActivationDoesNotAndEachKeepsItsIdForARetry) {
    seed_accounts();
    const std::int64_t source = add_source("telegram", "tg-1", "Post one");
    build();
    page->select_source(source);
    // The first round refuses the confirmation, and the second accepts it. A refusal must end
    // before any request is sent.
    boxes->answer = false;
    page->toggle_active();
    EXPECT_EQ(boxes->questions, 1);
    EXPECT_TRUE(client().calls("set_sales_source_active").empty());
    boxes->answer = true;
    client().fail_next("set_sales_source_active", [] { throw api::MerchantApiUnavailable(); });
    page->toggle_active();
    EXPECT_EQ(last_box_title(), "Cannot update source");
    const std::string first = last_id("set_sales_source_active");
    page->toggle_active();
    // The retry asks for the same change to the same source, so it goes out under the id of the
    // failed attempt.
    EXPECT_EQ(last_id("set_sales_source_active"), first);
    settle();
    EXPECT_EQ(label_text(page->detail_badge()), "Inactive");
    // The number so far is taken as the base, so the check below does not depend on how often the
    // deactivation asked.
    const int asked = boxes->questions;
    page->toggle_active();
    EXPECT_EQ(boxes->questions, asked) << "activation asks nothing";
    // Activating is a new change. The id of the finished deactivation must not be used again, or
    // the service could answer with the earlier result.
    EXPECT_NE(last_id("set_sales_source_active"), first);
    settle();
    EXPECT_EQ(label_text(page->detail_badge()), "Active");
}

TEST_F(SalesSourcesPage, TheMappingDialogTicksMappedProductsAndSavesTheChosenSet) {
    seed_accounts();
    const std::int64_t source = add_source("telegram", "tg-1", "Post one");
    const std::int64_t product_id = product("Shirt");
    // The product service gives the dress a White / M variant of its own; with the three added
    // below its context has four texts, one more than the row shows.
    const std::int64_t dress = product("Linen dress");
    // A product's context is the list of its option texts; the box shows the first three.
    variant(dress, "Red", "M");
    variant(dress, "Blue", "L");
    variant(dress, "Green", "");
    context()->replace_sales_source_products(source, Record::array({product_id}), "merchant-ui-m1");
    build();
    page->select_source(source);
    page->open_mapping_editor();
    SalesSourcesTab::MappingDialog* dialog = page->mapping_dialog();
    ASSERT_NE(dialog, nullptr);
    ui::components::CheckList& list = dialog->list;
    ASSERT_EQ(list.size(), 2u);
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < list.size(); ++i) shown.push_back(list.text(i));
    // Builds the row text by hand: the name, a middle dot with two spaces on either side, then the
    // first three option texts joined by ", ". The fourth must not appear.
    std::string expected = "Linen dress  \u00B7  ";
    for (const Record& product : context()->list_sales_source_products()) {
        if (product["product_id"] != dress) continue;
        ASSERT_EQ(product["context"].size(), 4u);
        for (int i = 0; i < 3; ++i) {
            expected += (i ? ", " : "") + product["context"][i].get<std::string>();
        }
    }
    // The row is searched for by its text, so the test does not rely on the order of the two
    // products.
    EXPECT_NE(std::find(shown.begin(), shown.end(), expected), shown.end())
        << ::testing::PrintToString(shown);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // On opening, the ticks repeat the stored mapping: the shirt is on and the dress is off.
        EXPECT_EQ(list.item(i).on, list.item(i).id == product_id);
    }
    // Both products are ticked, so the saved set has two entries although only one of them is new.
    for (std::size_t i = 0; i < list.size(); ++i) list.set_on(i, true);
    client().fail_next("replace_sales_source_products",
                       [] { throw api::MerchantApiUnavailable(); });
    page->submit_mappings();
    EXPECT_EQ(last_box_title(), "Cannot save mappings");
    ASSERT_NE(page->mapping_dialog(), nullptr);
    const std::string first = last_id("replace_sales_source_products");
    // The ticks are the same as in the failed attempt, so the id is kept. This time the save
    // succeeds, and only then does the dialog close.
    page->submit_mappings();
    EXPECT_EQ(last_id("replace_sales_source_products"), first);
    EXPECT_EQ(page->mapping_dialog(), nullptr);
    settle();
    EXPECT_EQ(page->mapping_rows().size(), 2u);
    EXPECT_EQ(page->remove_buttons().size(), 2u);

    // Removing one asks first and keeps its id for a retry.
    client().fail_next("remove_sales_source_product", [] { throw api::MerchantApiUnavailable(); });
    page->remove_mapping(dress);
    EXPECT_EQ(last_box_title(), "Cannot remove mapping");
    const std::string remove_id = last_id("remove_sales_source_product");
    page->remove_mapping(dress);
    // A removal is remembered like the other operations: the same source and product after a
    // failure give the same id.
    EXPECT_EQ(last_id("remove_sales_source_product"), remove_id);
    settle();
    EXPECT_EQ(page->mapping_rows().size(), 1u);
    // Both the save and the removal succeeded in the end with unchanged input, so nothing is left
    // to retry and no id stays behind.
    EXPECT_TRUE(page->request_ids().empty());
}

TEST_F(SalesSourcesPage, LoadFailuresShowTheNewestErrorAndADroppedPageHearsNothing) {
    seed_accounts();
    add_source("telegram", "tg-1", "Post one");
    build();
    // Only the request for the sources fails, which is enough for the whole load to count as
    // failed.
    client().fail_next("list_sales_sources", [] { throw api::MerchantApiUnavailable(); });
    page->refresh(std::nullopt, true);
    settle();
    EXPECT_EQ(last_box_title(), "Cannot load Sales Sources");
    EXPECT_EQ(page->count_line(), "1 source shown") << "the page keeps what it showed";

    // The error box from the first half is already in this number; the second half must add none.
    const std::size_t shown = boxes->shown.size();
    client().hold("list_sales_sources");
    page->refresh(std::nullopt, true);
    ASSERT_TRUE(client().wait_until_held("list_sales_sources"));
    // The page is destroyed while its request is still held, so the answer comes back when there
    // is no page to take it. The load must not reach into the destroyed object or open a box.
    page.reset();
    client().release_all();
    settle();
    EXPECT_EQ(boxes->shown.size(), shown);
}

}  // namespace
}  // namespace quilvane::testing

namespace quilvane::testing {
namespace {

// Escape in either dialog, from the field that holds the focus, closes it as Cancel does.
TEST_F(SalesSourcesPage, EscapeClosesBothDialogsAsTheirCancel) {
    seed_accounts();
    const std::int64_t source = add_source("telegram", "tg-1", "Post one");
    product("Shirt");
    build();
    page->select_source(source);
    struct Case {
        const char* name;
        std::function<tk::Widget()> open;
    };
    // Two dialogs and two ways to close them make four openings. Each opener returns an empty
    // widget when no dialog came up, and the ASSERT in the loop stops on that.
    const std::vector<Case> cases{
        {"Add sales source",
         [&] {
             page->open_add_source();
             return page->add_dialog() ? page->add_dialog()->window : tk::Widget();
         }},
        {"Manage product mappings", [&] {
             page->open_mapping_editor();
             return page->mapping_dialog() ? page->mapping_dialog()->window : tk::Widget();
         }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* how : {"Cancel", "Escape"}) {
            SCOPED_TRACE(how);
            tk::Widget window = c.open();
            ASSERT_TRUE(window.valid() && window.exists());
            tk::interp().update();
            if (std::string(how) == "Cancel") {
                tk::Widget cancel;
                // A std::function held by name, because the lambda has to call itself to walk the
                // whole tree below the dialog.
                std::function<void(const tk::Widget&)> find = [&](const tk::Widget& w) {
                    for (const tk::Widget& child : w.children()) {
                        if (child.widget_class() == "Button" &&
                            child.cget("text") == ui::tr("Cancel"))
                            cancel = child;
                        find(child);
                    }
                };
                find(window);
                ASSERT_TRUE(cancel.valid());
                cancel.call({"invoke"});
            } else {
                // Tk's focus command returns an empty path when the application lacks the focus,
                // so it is forced into the dialog before the key is sent.
                quilvane::testing::force_focus(window.path());
                tk::interp().update();
                // The key goes to the focused widget and not to the window, which also tests that
                // Escape gets from an inner field to the dialog's binding.
                tk::interp().call({"event", "generate", tk::interp().call({"focus"}), "<Escape>"});
            }
            tk::interp().update();
            EXPECT_FALSE(window.exists());
            // Closing must stop at the dialog: the page below it has to outlive the key or the
            // button.
            EXPECT_TRUE(page->frame().exists());
        }
    }
}

// The mapping dialog over long catalogues: only the rows in view are widgets.
using ui::components::CheckList;

namespace mapping {

std::vector<tk::Widget> all_under(const tk::Widget& root) {
    std::vector<tk::Widget> out;
    for (const tk::Widget& child : root.children()) {
        // A widget comes before its own descendants; `root` itself is left out.
        out.push_back(child);
        for (tk::Widget& w : all_under(child)) out.push_back(std::move(w));
    }
    return out;
}

// What the list's view shows: each widget of its rows that meets the view, with its
// place there, its size, colours, text and tick, sorted.
std::vector<std::string> picture(const CheckList& list) {
    const tk::Widget view = list.view();
    std::vector<std::string> out;
    for (const tk::Widget& w : all_under(view)) {
        if (!w.viewable()) continue;
        // Places are measured from the view's corner, not the screen's, so lists in two different
        // windows can be compared.
        const int y = w.rooty() - view.rooty();
        // A widget partly in view counts. One of height 20 at -20 ends exactly at the top edge and
        // is left out, while at -19 it still shows one pixel.
        if (y + w.height() <= 0 || y >= view.height()) continue;
        const std::string cls = w.widget_class();
        std::string what = w.cget("background");
        if (cls == "Label") what += " " + w.cget("text");
        if (cls == "Frame") what += " " + w.cget("highlightbackground");
        // The tick is read from the Tcl variable behind the box, the value Tk draws it from.
        if (cls == "Checkbutton") what += " " + tk::interp().get_var(w.cget("variable")).value();
        out.push_back(fmt::format("{} {},{} {}x{} {}", cls, w.rootx() - view.rootx(), y, w.width(),
                                  w.height(), what));
    }
    // Rows may have been created or reused in any order while scrolling; sorting leaves only what
    // is visible to compare.
    std::sort(out.begin(), out.end());
    return out;
}

// Runs the scrollbar's command as a drag or a click on it does.
void scrollbar_command(const CheckList& list, const std::vector<std::string>& words) {
    // Reads the command configured on the scrollbar and adds the words Tk would add, such as
    // "moveto 0.5" or "scroll 1 pages". The real connection between bar and list is therefore
    // tested too.
    std::vector<tk::Value> call{tk::Value(list.scrollbar().cget("command"))};
    for (const std::string& w : words) call.emplace_back(w);
    tk::interp().call(call);
    tk::interp().update();
}

// The check boxes of a dialog that are on screen.
std::vector<tk::Widget> shown_boxes(const tk::Widget& window) {
    std::vector<tk::Widget> out;
    for (const tk::Widget& w : all_under(window)) {
        // Tk calls a widget viewable when it and its ancestors are mapped, so a box clipped by the
        // edge of the list is counted as well.
        if (w.widget_class() == "Checkbutton" && w.viewable()) out.push_back(w);
    }
    return out;
}

// Why a widget of `window` reaches past what X can draw or past the window, or "".
std::string reach_fault(const tk::Widget& w, const tk::Widget& window) {
    if (!w.viewable()) return "";
    const int y = w.rooty() - window.rooty();
    // X keeps coordinates in signed 16-bit numbers, of which 32767 is the largest.
    if (w.height() > 32767 || w.width() > 32767) return w.path() + " is too large for X";
    // Some distance outside the window is allowed. With a window 400 high and a widget 30 high,
    // tops from -430 to 800 pass; a row placed at its full offset in a long list would not.
    if (y < -w.height() - window.height() || y > 2 * window.height()) {
        return w.path() + " stands " + std::to_string(y) + " px from the window's top";
    }
    return "";
}

}  // namespace mapping

// Adds large catalogues to the page fixture. open_with() does the seeding and opens the mapping
// dialog, and leaves the source's id and the catalogue in the members, so that tests can turn a
// row position into a product id.
class SalesSourcesMapping : public SalesSourcesPage {
  protected:
    // `count` products named in Arabic, in Latin and in both, each with one variant whose
    // colour is Arabic or Latin, made in two statements.
    void seed_products(std::int64_t store, int count) {
        // The recursive query counts from 1 up to the first parameter, and i % 3 picks the kind of
        // name: 1 gives the mixed one, 2 the Latin, 3 the Arabic. The starting row is there in any
        // case, so a count of 0 would still make one product.
        sql_run(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
            INSERT INTO products (store_id, name, base_price)
            SELECT ?, CASE i % 3 WHEN 0 THEN 'فستان كتان ' || i WHEN 1 THEN 'Oxford قميص ' || i
                      ELSE 'Linen shirt ' || i END, 100 FROM n)",
                {count, store});
        // Covers all products the store has at this point. The product id is part of the SKU,
        // which keeps the SKUs apart.
        sql_run(R"(INSERT INTO product_variants (product_id, sku, color, size, stock)
            SELECT id, 'SEED-' || id, CASE id % 2 WHEN 0 THEN 'أحمر' ELSE 'Blue' END, 'M', 3
            FROM products WHERE store_id = ?)",
                {store});
    }
    // A source mapped to the products at `mapped` (positions in the catalogue), the page
    // built and its mapping dialog open.
    CheckList& open_with(int products, const std::vector<int>& mapped) {
        seed_accounts();
        source = add_source("telegram", "tg-1", "Post one");
        seed_products(h().store_id(), products);
        // Read through the service after seeding, so that position `at` here is the same product
        // as row `at` in the dialog.
        catalogue = context()->list_sales_source_products();
        Record ids = Record::array();
        for (int at : mapped) ids.push_back(catalogue.at(at)["product_id"]);
        context()->replace_sales_source_products(source, ids, "merchant-ui-map-seed");
        build();
        page->select_source(source);
        page->open_mapping_editor();
        tk::interp().update();
        // Not an ASSERT, because gtest's fatal checks can only be used in functions that return
        // void.
        EXPECT_NE(page->mapping_dialog(), nullptr);
        // The list belongs to the dialog, so the reference is good only until the dialog closes or
        // the page is reset.
        return page->mapping_dialog()->list;
    }
    std::int64_t id_at(std::size_t at) const {
        return catalogue.at(at)["product_id"].get<std::int64_t>();
    }
    std::int64_t source = 0;
    Record catalogue = Record::array();
};

TEST_F(SalesSourcesMapping, EveryScrollPlaceShowsWhatAFreshDrawingThere) {
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        open_store();
        // The mapped positions lie at the start, in the middle and at the very end, so ticked rows
        // come into view at several of the steps.
        CheckList& list = open_with(400, {0, 2, 150, 399});
        ASSERT_TRUE(list.valid());
        tk::Widget window = page->mapping_dialog()->window;
        // Asks for the drawn rows anew at each use, since a scroll can change which widgets stand
        // for which rows. The position is limited to the last drawn row, for a view that shows
        // fewer.
        const auto on_a_drawn_row = [&](std::size_t nth, const char* part) {
            const auto rows = list.drawn_rows();
            const CheckList::Row& row = rows.at(std::min(nth, rows.size() - 1));
            return std::string(part) == "box" ? row.box : row.label;
        };
        struct Step {
            const char* name;
            std::function<void()> go;
        };
        // The steps build on one another: each begins with the place, ticks and focus row the one
        // before it left. Changing their order changes what is tested.
        const std::vector<Step> steps{
            {"opened", [] {}},
            {"a pixel down", [&] { list.scroll_to(1); }},
            {"two rows down by the keyboard",
             [&] {
                 press_key(list, "<Down>");
                 press_key(list, "<Down>");
             }},
            {"a fifth by the scrollbar",
             [&] {
                 mapping::scrollbar_command(list, {"moveto", "0.2"});
             }},
            {"wheel notches",
             [&] {
                 // On X11 a wheel notch downwards arrives as a press of button 5. The row under
                 // the pointer is looked up again for each notch.
                 for (int i = 0; i < 4; ++i)
                     on_a_drawn_row(3, "label").event_generate("<Button-5>");
                 tk::interp().update();
             }},
            {"a page by the scrollbar",
             [&] {
                 mapping::scrollbar_command(list, {"scroll", "1", "pages"});
             }},
            {"a box pressed", [&] { on_a_drawn_row(2, "box").call({"invoke"}); }},
            {"a name clicked",
             [&] {
                 on_a_drawn_row(4, "label").event_generate("<Button-1>");
                 tk::interp().update();
             }},
            {"End and Space",
             [&] {
                 // Row 399 was mapped on opening, so Space takes its tick away here instead of
                 // setting one.
                 press_key(list, "<End>");
                 press_key(list, "<space>");
             }},
            {"a page up by the keyboard", [&] { press_key(list, "<Prior>"); }},
            {"the window made lower",
             [&] {
                 // A lower window shrinks the view, so rows that no longer fit must go and the
                 // limit checked below falls with it.
                 window.geometry("600x420");
                 tk::interp().update();
             }},
            {"Home", [&] { press_key(list, "<Home>"); }},
        };
        tk::Widget other = tk::Widget::create(tk::Widget::root(), "toplevel");
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            s.go();
            tk::interp().update();
            const int view = list.view().height();
            // Room for the whole rows plus one cut at each edge. With a view of 300 and rows of
            // 28, scrolled by 20, the first row shows 8 pixels, ten whole rows take 280 and a last
            // one has the remaining 12: 300 / 28 + 2 = 12.
            EXPECT_LE(list.drawn_rows().size(),
                      static_cast<std::size_t>(view / list.row_height() + 2));
            const std::vector<std::string> seen = mapping::picture(list);
            ASSERT_FALSE(seen.empty());
            // Read before the second list is made, because that one may take the focus away.
            const bool focused = focused_path() == list.path();
            // The items carry the current ticks, so the fresh list starts from the state the old
            // one reached by its steps.
            std::vector<ui::components::CheckListItem> items;
            for (std::size_t i = 0; i < list.size(); ++i) items.push_back(list.item(i));
            // The same size as the list itself, not its dialog; another width or height would
            // change the rows and their cut texts.
            other.geometry(fmt::format("{}x{}+0+0", list.width(), list.height()));
            CheckList fresh(other, items);
            fresh.pack({{"fill", "both"}, {"expand", 1}});
            tk::interp().update();
            fresh.set_focus_row(list.focus_row());
            // Scrolled after the focus row is set, so the place compared is the old list's even if
            // setting that row moves the view.
            fresh.scroll_to(list.top());
            // The focus is copied as well, so colours that depend on it cannot make the two
            // pictures differ.
            if (focused) quilvane::testing::force_focus(fresh.path());
            tk::interp().update();
            EXPECT_EQ(fresh.top(), list.top());
            EXPECT_EQ(mapping::picture(fresh), seen);
            fresh.destroy();
        }
        other.destroy();
        page.reset();
    }
}

TEST_F(SalesSourcesMapping, TicksSurviveScrollingAndTheSavedMappingIsWhatTheBoxesSay) {
    CheckList& list = open_with(300, {0, 50});
    ASSERT_EQ(list.size(), 300u);
    // The two stored mappings are ticked, yet that is the starting state and not a change.
    EXPECT_FALSE(list.changed());
    // Untick the first, tick one in the middle by its name and the last from the keyboard.
    list.drawn_rows().front().box.call({"invoke"});
    mapping::scrollbar_command(list, {"moveto", "0.5"});
    // A copy of the row. Later scrolling may give its widgets to another product, so after the
    // click only `index` is used.
    CheckList::Row middle = list.drawn_rows().at(3);
    middle.label.event_generate("<Button-1>");
    tk::interp().update();
    press_key(list, "<End>");
    press_key(list, "<space>");
    // Goes back to each touched part: 0.5 of 300 rows is row 150, near the clicked one, and 0.16
    // is row 48, just above the mapped row 50.
    for (const char* place : {"0", "0.5", "1", "0.16"}) {
        SCOPED_TRACE(place);
        mapping::scrollbar_command(list, {"moveto", place});
        for (const CheckList::Row& row : list.drawn_rows()) {
            const std::size_t i = row.index;
            // Row 0 was unticked, row 50 was never touched, and the other two were ticked by hand.
            // A tick that stayed with a reused widget would show up on some other row.
            const bool on = i == 50 || i == middle.index || i == 299;
            EXPECT_EQ(tk::interp().get_var(row.box.cget("variable")), on ? "1" : "0") << i;
        }
    }
    const std::vector<std::int64_t> expected{id_at(50), id_at(middle.index), id_at(299)};
    // The ids come in the order of the rows, whatever the order of ticking.
    EXPECT_EQ(list.ticked(), expected);
    EXPECT_TRUE(list.changed());
    page->submit_mappings();
    EXPECT_EQ(page->mapping_dialog(), nullptr);
    // Read from the service, so this checks what was stored and not what the page believes.
    const Record detail = context()->get_sales_source(source);
    std::vector<std::int64_t> saved;
    for (const Record& p : detail.at("mapped_products")) {
        saved.push_back(p["product_id"].get<std::int64_t>());
    }
    // Both sides are sorted, because only the set of products matters here and not the order in
    // which the service lists it.
    std::sort(saved.begin(), saved.end());
    std::vector<std::int64_t> ascending = expected;
    std::sort(ascending.begin(), ascending.end());
    EXPECT_EQ(saved, ascending);
}

// A hundred thousand products: the dialog opens at once, every widget stays within
// what X can draw, and the list scrolls, ticks and answers the keyboard.
TEST_F(SalesSourcesMapping, AHundredThousandProductsOpenQuicklyAndStayWithinXsRange) {
    // The records are added to the service's answer instead of the database, so the time measured
    // below is spent on the dialog and not on seeding.
    constexpr int kProducts = 100000;
    seed_accounts();
    source = add_source("telegram", "tg-1", "Post one");
    product("Shirt");
    client().edit_answers("list_sales_source_products", [](Record answer) {
        for (int i = 1; i <= kProducts; ++i) {
            // These ids start at 1000001, well away from the one real product. Odd numbers get an
            // Arabic name with a Latin option, even ones the reverse, so both directions of text
            // meet in the rows.
            answer.push_back({{"product_id", 1000000 + i},
                              {"name", (i % 2 ? "فستان " : "Dress ") + std::to_string(i)},
                              {"context", Record::array({i % 2 ? "Red / M" : "أحمر / L"})}});
        }
        return answer;
    });
    build();
    page->select_source(source);
    // The interface thread's own time: what the merchant waits for, whatever else a
    // loaded machine runs meanwhile.
    const auto start = thread_time();
    page->open_mapping_editor();
    ASSERT_NE(page->mapping_dialog(), nullptr);
    tk::interp().update();
    const auto took = thread_time() - start;
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    const tk::Widget window = page->mapping_dialog()->window;
    std::size_t widgets = 0;
    tk::Widget scrollbar, last_label;
    // The start, middle and end of the list: the end is where a row placed by its full offset
    // would lie farthest away.
    for (const char* place : {"0", "0.5", "1"}) {
        SCOPED_TRACE(place);
        for (const tk::Widget& w : mapping::all_under(window)) {
            if (w.widget_class() == "Scrollbar") scrollbar = w;
        }
        ASSERT_TRUE(scrollbar.valid());
        tk::interp().call({tk::Value(scrollbar.cget("command")), "moveto", place});
        tk::interp().update();
        const std::vector<tk::Widget> under = mapping::all_under(window);
        // Keeps the largest number of widgets seen at the three places, counting the whole dialog
        // and not only its list.
        widgets = std::max(widgets, under.size());
        for (const tk::Widget& w : under) EXPECT_EQ(mapping::reach_fault(w, window), "");
        EXPECT_FALSE(mapping::shown_boxes(window).empty());
    }
    // With 100001 products, a number this small is possible only if rows out of view have no
    // widgets.
    EXPECT_LT(widgets, 150u);
    // Tab reaches the list; End, Space, Up and Space tick the last two; Home goes back.
    tk::interp().call({"focus", "-force", window.path()});
    std::string list_path;
    // Tab is pressed until the focus rests on something other than a button; ten tries keep the
    // loop from running on if the list cannot be reached.
    for (int i = 0; i < 10 && list_path.empty(); ++i) {
        tk::interp().call({"event", "generate", focused_path(), "<Tab>"});
        tk::interp().update();
        const tk::Widget at(focused_path());
        if (at.exists() && at.widget_class() != "Button") list_path = at.path();
    }
    ASSERT_FALSE(list_path.empty());
    const tk::Widget list(list_path);
    EXPECT_EQ(stop_fault(list_path, window), "");
    // End goes to product 100000 and Space ticks it; Up moves to 99999 and Space ticks that one
    // too.
    for (const char* key : {"<End>", "<space>", "<Up>", "<space>"}) press_key(list, key);
    const auto ticked_texts = [&] {
        std::vector<std::string> out;
        for (const tk::Widget& box : mapping::shown_boxes(window)) {
            if (tk::interp().get_var(box.cget("variable")) != "1") continue;
            // The name label shares its parent with the box, which is how a tick is matched to its
            // text.
            for (const tk::Widget& w : box.parent().children()) {
                if (w.widget_class() == "Label") out.push_back(w.cget("text"));
            }
        }
        // Sorted by bytes: both texts begin with the same isolate mark, and the Latin D comes
        // before the first byte of the Arabic letter, so the dress is at 0.
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> ticked = ticked_texts();
    ASSERT_EQ(ticked.size(), 2u);
    // Each row's name leads it, isolated as data.
    EXPECT_EQ(ticked[0].rfind("\u2068Dress 100000", 0), 0u) << ticked[0];
    EXPECT_EQ(ticked[1].rfind("\u2068فستان 99999", 0), 0u) << ticked[1];
    press_key(list, "<Home>");
    // The two ticked products are now far out of view. A tick still on screen would mean that a
    // reused box had kept the state of its former row.
    EXPECT_TRUE(ticked_texts().empty());
    for (const tk::Widget& w : mapping::all_under(window)) {
        EXPECT_EQ(mapping::reach_fault(w, window), "");
    }
}

// A name far longer than the row (or on several lines): the row shows its start on one
// line, cut with the mark, and its box whole inside the dialog, at the smallest window in
// both languages.
TEST_F(SalesSourcesMapping, ALongNameKeepsItsBoxInView) {
    harness_options.geometry = "1180x720+0+0";
    std::string long_name = "Oxford قميص قطن مصري ";
    // Five repeats in both scripts make the name much longer than any row of the dialog, and the
    // cut has to work with mixed directions.
    for (int i = 0; i < 5; ++i) long_name += "extra long sleeve كم طويل ";
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        open_store();
        seed_accounts();
        source = add_source("telegram", "tg-1", "Post one");
        const std::int64_t id = product(long_name);
        variant(id, "أحمر", "XL");
        product("Shirt");
        // Names from the server may hold line breaks, or be a megabyte long.
        client().edit_answers("list_sales_source_products", [](Record answer) {
            for (Record& p : answer) {
                // A line feed, a Unicode line separator and a tab: each could make a label taller
                // or wider than its row if it were passed on unchanged.
                if (p["name"] == "Shirt") p["name"] = "Two\nlines\u2028and\ta tab";
            }
            // A third product whose name and option text are 1048576 bytes each. It exists only in
            // the answer, as the store has just the two made above.
            answer.push_back({{"product_id", 999999},
                              {"name", std::string(1 << 20, 'W')},
                              {"context", Record::array({std::string(1 << 20, 'x')})}});
            return answer;
        });
        build();
        page->select_source(source);
        page->open_mapping_editor();
        ASSERT_NE(page->mapping_dialog(), nullptr);
        const tk::Widget window = page->mapping_dialog()->window;
        tk::interp().update();
        const std::vector<tk::Widget> boxes = mapping::shown_boxes(window);
        ASSERT_EQ(boxes.size(), 3u);
        for (const tk::Widget& box : boxes) {
            SCOPED_TRACE(box.path());
            // A requested width above the actual one means that the long label has taken room from
            // the box.
            EXPECT_LE(box.reqwidth(), box.width()) << "the box is not squeezed";
            EXPECT_GE(box.rootx(), window.rootx());
            EXPECT_LE(box.rootx() + box.width(), window.rootx() + window.width());
            for (const tk::Widget& w : box.parent().children()) {
                if (w.widget_class() != "Label") continue;
                const std::string text = w.cget("text");
                // The label must need no more room than it has, so the text was shortened before
                // it was set and is not merely clipped by Tk.
                EXPECT_LE(w.reqwidth(), w.width()) << text;
                EXPECT_LE(w.reqheight(), w.height()) << text;
                EXPECT_EQ(text.find_first_of("\n\t"), std::string::npos) << text;
                // Counted in bytes. A megabyte handed to the label would be slow to measure and
                // draw even if only its start were visible.
                EXPECT_LT(text.size(), 2000u);
            }
        }
        page.reset();
    }
}
}  // namespace
}  // namespace quilvane::testing
