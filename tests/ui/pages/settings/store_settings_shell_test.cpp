// The Store Settings page inside the shell: a save renames the sidebar's store and makes
// the pages that show the store's name or currency start afresh, while this page stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app/ui/pages/store_settings_tab.hpp"
#include "tests/support/recorded_boxes.hpp"
#include "tests/ui/shell/shell_fixture.hpp"

namespace quilvane::testing {
namespace {

using StoreSettingsInShell = ShellTest;

TEST_P(StoreSettingsInShell, SaveRenamesTheSidebarAndRebuildsTheStorePages) {
    // The recording boxes stand in for the real ones, so the message of the save can be read back;
    // the earlier ones are kept and set again at the end.
    auto boxes = std::make_shared<RecordedBoxes>();
    auto previous_boxes = ui::tk::set_message_boxes(boxes);
    ui::ShellOptions options = recording_options();
    for (const ui::PageEntry& entry : ui::page_table()) {
        // Only Store Settings gets its real factory here. The other pages keep what
        // recording_options() gave them, and the log read below records their building and
        // destruction.
        if (entry.key == "Store Settings") options.page_factories[entry.key] = entry.factory;
    }
    ui::Shell& made = build(options);
    for (const char* key : {"Products", "Orders", "Sales Policies", "Accounting", "Inbox"}) {
        made.show_page(key);
    }
    made.show_page("Store Settings");
    wait_for_workers();
    auto* settings = dynamic_cast<ui::pages::StoreSettingsTab*>(made.page("Store Settings"));
    ASSERT_NE(settings, nullptr);
    ASSERT_FALSE(settings->loading());
    EXPECT_EQ(made.store_name_label().cget("text"), "MAIN STREET");
    // Emptied after the pages are built, so that an entry found further down was written by the
    // save.
    log->calls.clear();

    settings->set_field_text("store_name", "Nile Crafts");
    settings->save();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].message, "Store settings were saved.");
    EXPECT_EQ(made.store_name_label().cget("text"), "NILE CRAFTS");
    for (const char* key : {"Products", "Orders", "Sales Policies", "Accounting"}) {
        EXPECT_EQ(made.page(key), nullptr) << key;
        // The log marks a destroyed page with its key and a minus sign, for example "Orders-".
        EXPECT_NE(std::find(log->calls.begin(), log->calls.end(), std::string(key) + "-"),
                  log->calls.end())
            << key << " was destroyed";
    }
    // Inbox was visited like the other four but outlives the save, which shows that the save drops
    // selected pages and not whatever has been built.
    EXPECT_NE(made.page("Inbox"), nullptr);
    EXPECT_EQ(made.page("Store Settings"), settings) << "this page stays";
    EXPECT_EQ(settings->field_text("store_name"), "Nile Crafts");

    made.show_page("Orders");
    // The first visit in the loop above counts one, and this one makes two.
    EXPECT_EQ(log->built["Orders"], 2) << "built afresh on its next visit";
    ui::tk::set_message_boxes(previous_boxes);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, StoreSettingsInShell, ::testing::Values(Backend::Sqlite),
                         backend_name);

}  // namespace
}  // namespace quilvane::testing
