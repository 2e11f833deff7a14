// The Sales Sources page over a real store in a real Tk window.
#include "app/ui/pages/sales_sources_tab.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/database/channel_account_repository.hpp"
#include "app/ui/design_system.hpp"
#include "tests/ui/sales_policies/page_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::pages::SalesSourcesTab;
namespace tk = ui::tk;

// Drives the Sales Sources page through its own methods and widgets, with a client that records
// service calls and can fail or hold them. A typical test seeds accounts, then sources and
// products through the service context, and builds the page last so that its first load finds
// them. add_source() looks its account up in the refs that seed_accounts() fills, so the accounts
// have to come first. After an action a test settles the page, or waits for a held call, and then
// compares labels, rows, message boxes and recorded arguments. Request ids are followed across
// failures to see which attempts count as the same operation.
class SalesSourcesPage : public SalesPageTest {
  protected:
    // The page is a member of this class, so the base fixture can drop it only through this
    // override.
    void close_pages() override { page.reset(); }
    void build() {
        page = std::make_unique<SalesSourcesTab>(page_context());
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        // Tests read counts and rows directly after build(), so the first load has to be finished
        // here. The update that follows lets Tk work off its pending events and layout.
        settle();
        tk::interp().update();
    }
    // Two accounts (Telegram and Facebook) and the account refs by channel.
    void seed_accounts() {
        database::channel_account_repository::register_channel_account(
            h().store_id(), "telegram", "bot-7", "Cairo Shop Bot", "bot");
        database::channel_account_repository::register_channel_account(
            h().store_id(), "facebook", "page-9", "Nile Fashion Page", "page");
        // Registration names its account by account_ref, so the refs are read back from the
        // service. The map keeps one ref per channel: a second account on the same channel would
        // replace the first.
        for (const Record& account : context()->list_sales_source_accounts()) {
            refs[account["channel"].get<std::string>()] = account["account_ref"];
        }
    }
    std::int64_t add_source(const std::string& channel, const std::string& external,
                            const std::string& name, const std::string& type = "post") {
        // The counter lives as long as the process, so ids differ between tests as well as within
        // one: merchant-ui-seed-1, merchant-ui-seed-2 and so on.
        static int serial = 0;
        // refs.at() throws std::out_of_range when seed_accounts() has not run or the channel is
        // not one it registered.
        const Record answer = context()->register_sales_source(
            {{"account_ref", refs.at(channel)},
             {"external_source_id", external},
             {"source_type", type},
             {"display_name", name},
             {"request_id", "merchant-ui-seed-" + std::to_string(++serial)}});
        return answer["source"]["source_id"].get<std::int64_t>();
    }
    // A product with one variant (White / M), made through the product service.
    std::int64_t product(const std::string& name) {
        return h().add_product(name, 100.0, 5).at("product_id").get<std::int64_t>();
    }
    void variant(std::int64_t product_id, const std::string& color, const std::string& size) {
        static int serial = 0;
        // Written straight to the table, which gives a product options beyond the one it is
        // created with. The serial keeps each sku distinct: TEST-1, TEST-2 and so on.
        sql("INSERT INTO product_variants (product_id, sku, color, size, stock)"
            " VALUES (?, ?, ?, ?, 3)",
            {product_id, "TEST-" + std::to_string(++serial), color, size});
    }
    std::string label_text(const tk::Widget& w) { return w.cget("text"); }
    // Every label text below `root`, depth first.
    std::vector<std::string> texts(const tk::Widget& root) {
        std::vector<std::string> out;
        for (const tk::Widget& child : root.children()) {
            // Buttons are left out, so shows() cannot find a button's caption, but the walk still
            // goes down through widgets of other classes.
            if (child.widget_class() == "Label" || child.widget_class() == "Checkbutton") {
                out.push_back(child.cget("text"));
            }
            // The returned vector lives until this loop ends, so its strings can be moved out
            // instead of copied.
            for (std::string& t : texts(child)) out.push_back(std::move(t));
        }
        return out;
    }
    // Compares whole texts, not parts of them: "1 product" is not found in a label that reads "11
    // products".
    bool shows(const tk::Widget& root, const std::string& text) {
        for (const std::string& t : texts(root)) {
            if (t == text) return true;
        }
        return false;
    }
    std::string last_id(const std::string& operation) {
        // Failed calls are recorded too, which is how a test can compare the id of a failed
        // attempt with that of its retry. An operation not called yet gives an empty string.
        const auto calls = client().calls(operation);
        if (calls.empty()) return "";
        const Record& args = calls.back().args;
        // Registration carries its request id inside the record passed as the second argument; the
        // other operations asked for here pass it as their last argument.
        if (operation == "register_sales_source") return args[1]["request_id"];
        return args.back();
    }

    std::map<std::string, Record> refs;
    std::unique_ptr<SalesSourcesTab> page;
};

TEST_F(SalesSourcesPage, AStoreWithoutSourcesShowsZerosTheEmptyListAndTheEmptyDetail) {
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        open_store();
        build();
        // Expected as the same plain digits under both locales, so the values do not go through
        // ui::tr.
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
        // The next pass changes the language and opens a store again, so the page built in this
        // pass has to go first.
        page.reset();
    }
}

TEST_F(SalesSourcesPage, RowsBadgesAndTheChannelFilterFollowTheLoadedAnswer) {
    seed_accounts();
    const std::int64_t source = add_source("telegram", "tg-post-1", "Ramadan post");
    const std::int64_t product_id = product("Shirt");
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

    // Nothing settles between the selection and the checks below, so the detail, the row's colour
    // and the remove buttons have to change within the call.
    page->select_source(source);
    EXPECT_EQ(page->current_source_id(), source);
    EXPECT_EQ(label_text(page->detail_title()), "Ramadan post");
    EXPECT_EQ(label_text(page->detail_badge()), "Active");
    EXPECT_EQ(page->row_cards()[0].cget("bg"), ui::COLORS.at("selected"));
    EXPECT_EQ(page->remove_buttons().size(), 1u);

    // Choosing Facebook loads what the service filters: no row, the selection gone.
    page->channel_filter().set("Facebook");
    // Setting a combobox from code does not raise this event, which Tk sends when a user picks an
    // entry, so the test has to generate it.
    page->channel_filter().event_generate("<<ComboboxSelected>>");
    settle();
    // The filter shows a caption but the service is asked with the channel's key: "Facebook" goes
    // out as "facebook".
    EXPECT_EQ(client().calls("list_sales_sources").back().args[1]["channel"], "facebook");
    EXPECT_EQ(page->count_line(), "0 sources shown");
    EXPECT_FALSE(page->current_source_id().has_value());
    EXPECT_EQ(label_text(page->detail_badge()), "No selection");
}

// Two submits with the same inputs fail and must share one id; the third has a changed name, gets
// a new id and succeeds. A fourth, in a new dialog, repeats an external id that is already
// registered.
TEST_F(SalesSourcesPage, ARegistrationRetryKeepsItsIdUntilAnInputChangesOrItSucceeds) {
    seed_accounts();
    // Registered up front for the last part of the test, which enters the same external id and
    // expects this source's id back instead of a new one.
    const std::int64_t existing = add_source("facebook", "fb-123_456", "Old name", "ad");
    build();
    page->open_add_source();
    SalesSourcesTab::AddDialog* dialog = page->add_dialog();
    ASSERT_NE(dialog, nullptr);
    tk::interp().update();
    EXPECT_EQ(tk::interp().call({"grab", "current"}), dialog->window.path()) << "modal";
    EXPECT_EQ(dialog->account.values().size(), 2u);
    EXPECT_EQ(dialog->type.get(), "Post");
    // The order of the accounts in the dialog is not assumed. There are just two, so if the first
    // is not Facebook the second is, and the index is 0 or 1.
    const int facebook = dialog->accounts[0]["channel"] == "facebook" ? 0 : 1;
    dialog->account.current(facebook);
    dialog->type.current(3);  // Reel
    dialog->external_id.set("fb-new-1");
    dialog->display_name.set("Summer reel");
    client().fail_next("register_sales_source", [] { throw api::MerchantApiUnavailable(); });
    page->submit_add_source();
    EXPECT_EQ(last_box_title(), "Cannot add source");
    EXPECT_EQ(last_box_message(), "The Merchant service is unavailable.");
    ASSERT_NE(page->add_dialog(), nullptr) << "the dialog stays open with its input";
    const std::string first = last_id("register_sales_source");
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(first.rfind("merchant-ui-", 0), 0u);
    // The prefix "merchant-ui-" takes 12 of the 44 characters, which leaves 32 to tell one id from
    // another.
    EXPECT_EQ(first.size(), 44u);
    // A prepared failure is used up by one call, so it is set again for the second submit; the
    // third goes through.
    client().fail_next("register_sales_source", [] { throw api::MerchantApiUnavailable(); });
    page->submit_add_source();
    // After an unavailable service the page cannot know whether the registration was carried out,
    // so a repeat with the same inputs must go out as the same request.
    EXPECT_EQ(last_id("register_sales_source"), first);
    page->add_dialog()->display_name.set("Summer reel 2");
    page->submit_add_source();
    const std::string second = last_id("register_sales_source");
    EXPECT_NE(second, first);
    EXPECT_EQ(client().calls("register_sales_source").back().args[1]["source_type"], "reel");
    EXPECT_EQ(page->add_dialog(), nullptr);
    settle();
    ASSERT_TRUE(page->current_source_id().has_value());
    EXPECT_EQ(label_text(page->detail_title()), "Summer reel 2");

    // The same external id under the same account revives that source with the new type.
    page->open_add_source();
    // The successful submit closed the first dialog, so the old pointer must not be used again and
    // the new dialog is fetched from the page.
    dialog = page->add_dialog();
    dialog->account.current(facebook);
    dialog->type.current(1);
    dialog->external_id.set("fb-123_456");
    page->submit_add_source();
    settle();
    EXPECT_EQ(page->current_source_id(), existing);
    // This dialog's display name was never set, and the source keeps the name it already had.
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
    const std::uint64_t before = page->generation();
    // The hold stops the Cairo load but not the search after it, so the two answers arrive in the
    // reverse order of their requests.
    client().hold("list_sales_sources");
    page->search_variable().set("Cairo");
    // False marks a load that is not a press of Refresh. Such a load starts even while another is
    // running, whereas one with true is turned away while Refresh is busy.
    page->refresh(std::nullopt, false);
    ASSERT_TRUE(client().wait_until_held("list_sales_sources"));
    page->search_variable().set("nothing matches");
    page->refresh(std::nullopt, false);
    // The newer load answers while the older one still waits.
    ASSERT_TRUE(
        tk::interp().run_until([this] { return page->count_line() == "0 sources shown"; }, 10000));
    // Each load that starts adds one to the generation, so two searches make before + 2; had the
    // second been refused, it would be before + 1.
    EXPECT_EQ(page->generation(), before + 2) << "search loads always start";
    EXPECT_EQ(page->count_line(), "0 sources shown");
    EXPECT_FALSE(page->current_source_id().has_value());
    // The Cairo answer now comes in last. Applying it would put rows back on a page whose search
    // text matches nothing.
    client().release_all();
    settle();
    EXPECT_EQ(page->count_line(), "0 sources shown") << "the older answer is dropped";
}

TEST_F(SalesSourcesPage, ARefreshWhileRefreshIsBusyStartsNothing) {
    seed_accounts();
    add_source("telegram", "tg-1", "First");
    build();
    // Counted after build(), so the calls of the first load do not enter the comparison at the
    // end.
    const std::size_t loads = client().calls("list_sales_source_accounts").size();
    client().hold("list_sales_source_accounts");
    page->refresh(std::nullopt, true);
    ASSERT_TRUE(client().wait_until_held("list_sales_source_accounts"));
    EXPECT_TRUE(page->refresh_button().is_loading());
    const std::uint64_t running = page->generation();
    // The running load is still waiting for the accounts and has yet to read the sources, so it
    // picks this one up and shows two without a second load.
    add_source("telegram", "tg-2", "Second");
    page->refresh(std::nullopt, true);
    // An unchanged generation means that the second refresh was turned away at once, not queued
    // for later.
    EXPECT_EQ(page->generation(), running);
    client().release_all();
    settle();
    EXPECT_EQ(page->count_line(), "2 sources shown") << "the running load's answer is applied";
    EXPECT_FALSE(page->refresh_button().is_loading());
    EXPECT_EQ(client().calls("list_sales_source_accounts").size(), loads + 1);
}

TEST_F(SalesSourcesPage, DeactivationAsksActivationDoesNotAndEachKeepsItsIdForARetry) {
    seed_accounts();
    const std::int64_t source = add_source("telegram", "tg-1", "Post one");
    build();
    page->select_source(source);
    // A refused question must stop the change before any service call, which the empty call list
    // below confirms.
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
    EXPECT_EQ(last_id("set_sales_source_active"), first);
    settle();
    EXPECT_EQ(label_text(page->detail_badge()), "Inactive");
    // The earlier deactivations have already raised the number of questions, so it is noted here
    // and compared instead of being expected as a fixed value.
    const int asked = boxes->questions;
    page->toggle_active();
    EXPECT_EQ(boxes->questions, asked) << "activation asks nothing";
    // The deactivation went through, so this is a new change and must not go out under the old id.
    EXPECT_NE(last_id("set_sales_source_active"), first);
    settle();
    EXPECT_EQ(label_text(page->detail_badge()), "Active");
}

TEST_F(SalesSourcesPage, TheMappingDialogTicksMappedProductsAndSavesTheChosenSet) {
    seed_accounts();
    const std::int64_t source = add_source("telegram", "tg-1", "Post one");
    const std::int64_t product_id = product("Shirt");
    const std::int64_t dress = product("Linen dress");
    // A product's context is the list of its option texts; the box shows the first three.
    variant(dress, "Red", "M");
    variant(dress, "Blue", "L");
    // Together with the variant the dress was created with, these make four option texts, one more
    // than the box shows, so the cut to three is put to the test. A variant without a size counts
    // as well.
    variant(dress, "Green", "");
    context()->replace_sales_source_products(source, Record::array({product_id}), "merchant-ui-m1");
    build();
    page->select_source(source);
    page->open_mapping_editor();
    SalesSourcesTab::MappingDialog* dialog = page->mapping_dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->boxes.size(), 2u);
    std::vector<std::string> shown;
    for (const tk::Widget& box : dialog->box_widgets) shown.push_back(box.cget("text"));
    // The name and its options each in an isolate of their own.
    std::string options;
    // The option texts and their order are taken from the service, so the expected caption depends
    // only on how the dialog joins the first three.
    for (const Record& product : context()->list_sales_source_products()) {
        if (product["product_id"] != dress) continue;
        ASSERT_EQ(product["context"].size(), 4u);
        for (int i = 0; i < 3; ++i) {
            options += (i ? ", " : "") + product["context"][i].get<std::string>();
        }
    }
    const std::string expected =
        tk::isolate_data("Linen dress") + "  \u00B7  " + tk::isolate_data(options);
    EXPECT_NE(std::find(shown.begin(), shown.end(), expected), shown.end())
        << ::testing::PrintToString(shown);
    // Only the shirt was mapped before the page was built, so its variable reads "1" and the
    // dress's "0". Both are ticked next, which is why two mapping rows are expected after the
    // save.
    for (auto& [id, on] : dialog->boxes) EXPECT_EQ(on.get(), id == product_id ? "1" : "0");
    for (auto& [id, on] : dialog->boxes) on.set("1");
    client().fail_next("replace_sales_source_products",
                       [] { throw api::MerchantApiUnavailable(); });
    page->submit_mappings();
    EXPECT_EQ(last_box_title(), "Cannot save mappings");
    ASSERT_NE(page->mapping_dialog(), nullptr);
    const std::string first = last_id("replace_sales_source_products");
    page->submit_mappings();
    EXPECT_EQ(last_id("replace_sales_source_products"), first);
    EXPECT_EQ(page->mapping_dialog(), nullptr);
    settle();
    EXPECT_EQ(page->mapping_rows().size(), 2u);
    EXPECT_EQ(page->remove_buttons().size(), 2u);

    // Removing one asks first and keeps its id for a retry.
    client().fail_next("remove_sales_source_product", [] { throw api::MerchantApiUnavailable(); });
    // This test never sets boxes->answer, so the question is met with the fixture's default, which
    // lets the removal through.
    page->remove_mapping(dress);
    EXPECT_EQ(last_box_title(), "Cannot remove mapping");
    const std::string remove_id = last_id("remove_sales_source_product");
    page->remove_mapping(dress);
    EXPECT_EQ(last_id("remove_sales_source_product"), remove_id);
    settle();
    EXPECT_EQ(page->mapping_rows().size(), 1u);
    // The save and the removal both succeeded in the end with unchanged inputs, so no id is left
    // waiting for a retry.
    EXPECT_TRUE(page->request_ids().empty());
}

TEST_F(SalesSourcesPage, LoadFailuresShowTheNewestErrorAndADroppedPageHearsNothing) {
    seed_accounts();
    add_source("telegram", "tg-1", "Post one");
    build();
    client().fail_next("list_sales_sources", [] { throw api::MerchantApiUnavailable(); });
    page->refresh(std::nullopt, true);
    settle();
    EXPECT_EQ(last_box_title(), "Cannot load Sales Sources");
    EXPECT_EQ(page->count_line(), "1 source shown") << "the page keeps what it showed";

    // The first failure has already shown a box, so the number is noted here and must stay the
    // same once the page is gone.
    const std::size_t shown = boxes->shown.size();
    client().hold("list_sales_sources");
    page->refresh(std::nullopt, true);
    ASSERT_TRUE(client().wait_until_held("list_sales_sources"));
    // The page goes away while its load is still held. The answer released afterwards must neither
    // reach the destroyed page nor open a box.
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
        // The two dialogs are different types, so each case hands back just the window. If the
        // dialog did not open, the result is an empty widget, which the assertion in the loop
        // catches.
        std::function<tk::Widget()> open;
    };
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
            // Each dialog is opened once for every way of closing it. The handle is a copy, so it
            // can still be asked whether the window exists after the page has let go of the
            // dialog.
            tk::Widget window = c.open();
            ASSERT_TRUE(window.valid() && window.exists());
            tk::interp().update();
            if (std::string(how) == "Cancel") {
                tk::Widget cancel;
                // The search calls itself, so it needs a named std::function; a lambda held in an
                // auto variable could not capture itself like this.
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
                // Runs the button's command as a click would, without needing pointer events.
                cancel.call({"invoke"});
            } else {
                // The window takes the focus even if the program is not in front. The key then
                // goes to whichever widget Tk reports as focused, since the dialog may have passed
                // the focus on to a field.
                tk::interp().call({"focus", "-force", window.path()});
                tk::interp().update();
                tk::interp().call({"event", "generate", tk::interp().call({"focus"}), "<Escape>"});
            }
            tk::interp().update();
            EXPECT_FALSE(window.exists());
            EXPECT_TRUE(page->frame().exists());
        }
    }
}

}  // namespace
}  // namespace quilvane::testing
