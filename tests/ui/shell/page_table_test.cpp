// The page table as the program links it: the ten pages in sidebar order, each built by
// the factory its own file registered, from the context the shell hands it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ui/page.hpp"
#include "app/ui/pages/orders_page.hpp"
#include "tests/ui/shell/shell_fixture.hpp"

namespace quilvane::testing {
namespace {

using PageTable = ShellTest;

// Sorting both lists drops the order in which the registrations happen to run but keeps
// duplicates: a page registered twice gives eleven names against ten and fails. The table is then
// read separately, unsorted, because there the order matters.
TEST(PageRegistrations, EveryPageOfTheSidebarIsRegisteredOnce) {
    const std::vector<std::string> keys{
        "Inbox",          "Products", "Sales Sources", "Orders",          "Needs Human",
        "Sales Policies", "Channels", "Accounting",    "Usage & billing", "Store Settings"};
    std::vector<std::string> registered;
    for (const ui::PageRegistration* page : ui::registered_pages()) {
        ASSERT_NE(page->make, nullptr) << page->key;
        registered.emplace_back(page->key);
    }
    std::sort(registered.begin(), registered.end());
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(registered, sorted);

    std::vector<std::string> in_table;
    for (const ui::PageEntry& entry : ui::page_table()) {
        in_table.push_back(entry.key);
        EXPECT_TRUE(entry.factory) << entry.key;
        // The flag must match for each entry, so a badge missing from Orders fails and so does one
        // added to Channels.
        EXPECT_EQ(entry.badge, entry.key == "Inbox" || entry.key == "Products" ||
                                   entry.key == "Orders" || entry.key == "Needs Human")
            << entry.key;
    }
    EXPECT_EQ(in_table, keys);
}

// Each table factory is wrapped in one that copies its context into `seen` and then calls the real
// factory, so the pages on screen are the real ones and the contexts can be checked afterwards.
TEST_P(PageTable, EachRegisteredPageIsBuiltFromTheContextTheShellHandsIt) {
    std::vector<ui::PageContext> seen;
    ui::ShellOptions options;
    options.on_poll_done = [this](bool) { ++taken_polls; };
    for (const ui::PageEntry& entry : ui::page_table()) {
        // Copied so that the wrapper owns its factory. `seen` is captured by reference and must
        // outlive every page build.
        const ui::PageFactory registered = entry.factory;
        options.page_factories[entry.key] = [&seen, registered](const ui::PageContext& context) {
            seen.push_back(context);
            return registered(context);
        };
    }
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        seen.clear();
        // `options` is copied here, not moved, since the second language needs the same wrappers.
        ui::Shell& made = build(options);
        for (const ui::PageEntry& entry : ui::page_table()) {
            made.show_page(entry.key);
            ui::tk::interp().update();
            ui::Page* page = made.page(entry.key);
            ASSERT_NE(page, nullptr) << entry.key;
            EXPECT_EQ(page->frame().parent(), made.content());
            EXPECT_TRUE(page->frame().ismapped()) << entry.key;
            EXPECT_TRUE(shows_label(page->frame(), ui::tr(entry.key))) << entry.key;
        }
        // Ten contexts for ten pages means each factory ran once for this shell. Stopping here
        // also keeps `seen.back()` below from reading an empty list.
        ASSERT_EQ(seen.size(), 10u);
        for (const ui::PageContext& context : seen) {
            EXPECT_EQ(context.content, made.content());
            EXPECT_EQ(context.session, host.current);
            EXPECT_EQ(context.scheduler, clock);
            EXPECT_EQ(context.message_boxes, ui::tk::shared_message_boxes());
            EXPECT_TRUE(context.callbacks.on_inventory_changed);
            EXPECT_TRUE(context.callbacks.on_accounting_changed);
            EXPECT_TRUE(context.callbacks.on_store_profile_changed);
        }
        // The callbacks a page gets reach the shell: a saved profile renames the footer.
        seen.back().callbacks.on_store_profile_changed(Record{{"store_name", "New Name"}});
        // The footer shows the name in capitals, so "New Name" reads "NEW NAME".
        EXPECT_EQ(made.store_name_label().cget("text"), "NEW NAME");
        host.clear_screen();
    }
}

// No shell is built: only the content and the session are set, and the other context fields keep
// their defaults.
TEST_P(PageTable, APageFactoryCanBeCalledWithAContextOfItsOwn) {
    ui::tk::Widget content = ui::tk::Widget::create(host.window, "frame");
    content.pack({{"fill", "both"}, {"expand", 1}});
    auto page = ui::make_orders_page(ui::PageContext{.content = content, .session = host.current});
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->frame().parent(), content);
    // Relies on the title label being the first child the page creates in its frame.
    EXPECT_EQ(page->frame().children().front().cget("text"), "Orders");
}

// GoogleTest keys suites by the name written here, so the alias needs its own instantiation
// besides the one for ShellTest.
INSTANTIATE_TEST_SUITE_P(Sqlite, PageTable, ::testing::Values(Backend::Sqlite), backend_name);

}  // namespace
}  // namespace quilvane::testing
