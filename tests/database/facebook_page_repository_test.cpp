// The Facebook page mirror: page-shaped wrappers over channel accounts, the
// mirror table and the one-time migration of legacy page rows.
#include <gtest/gtest.h>

#include <string>

#include "app/common/error.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/facebook_page_repository.hpp"
#include "tests/database/channel_repository_fixture.hpp"

namespace quilvane::database {
namespace {

namespace pages = facebook_page_repository;
namespace accounts = channel_account_repository;
using quilvane::testing::ChannelTest;
using quilvane::testing::expect_error;

class FacebookPages : public ChannelTest {};

TEST_P(FacebookPages, RegisteringMirrorsThePageAndReturnsItsView) {
    // The blanks around both values are trimmed before anything is stored, as the view and the
    // later lookup by "1001" show.
    const Record view = pages::register_facebook_page(store_a, " 1001 ", " Shop ");
    EXPECT_EQ(view["store_id"], store_a);
    EXPECT_EQ(view["page_id"], "1001");
    EXPECT_EQ(view["page_name"], "Shop");
    EXPECT_EQ(view["active"], 1);
    // Collected in iteration order, so the comparison fixes the order of the keys as well as their
    // names.
    std::vector<std::string> keys;
    for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "store_id", "page_id", "page_name", "active",
                                              "created_at", "updated_at"}));

    const auto account = accounts::get_channel_account("facebook", "1001");
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ((*account)["account_kind"], "page");
    // The view carries the id of the channel account, so page ids and account ids can be used for
    // the same row.
    EXPECT_EQ((*account)["id"], view["id"]);
    EXPECT_EQ(scalar("SELECT page_name FROM facebook_pages WHERE page_id = '1001'").as_text(),
              "Shop");

    // Registering again without a name keeps the stored one and updates the existing row: same id,
    // still one mirror row.
    const Record again = pages::register_facebook_page(store_a, "1001");
    EXPECT_EQ(again["id"], view["id"]);
    EXPECT_EQ(again["page_name"], "Shop");
    EXPECT_EQ(count("facebook_pages"), 1);
    expect_error<InvalidValue>([&] { pages::register_facebook_page(store_a, "  "); },
                               "Facebook page_id is required.");
}

TEST_P(FacebookPages, ActivationIsMirroredAndTheGateFollowsIt) {
    pages::register_facebook_page(store_a, "1001", "Shop");
    EXPECT_EQ(pages::resolve_store_id_for_page("1001"), store_a);

    pages::set_facebook_page_active(store_a, "1001", false);
    EXPECT_EQ(scalar("SELECT active FROM facebook_pages WHERE page_id = '1001'").as_int(), 0);
    // By default an inactive page is invisible to both lookups; the extra argument on the last one
    // includes it.
    EXPECT_FALSE(pages::resolve_store_id_for_page("1001"));
    EXPECT_FALSE(pages::get_facebook_page("1001"));
    EXPECT_EQ((*pages::get_facebook_page("1001", true))["active"], 0);

    // Another store takes the page over; the mirror row follows it.
    pages::register_facebook_page(store_b, "1001", "New owner");
    EXPECT_EQ(scalar("SELECT store_id FROM facebook_pages WHERE page_id = '1001'").as_int(),
              store_b);
    EXPECT_EQ(pages::resolve_store_id_for_page("1001"), store_b);
    // Store A has never had page 2002, so there is nothing to activate, and the call must fail
    // instead of creating an account.
    expect_error<Error>([&] { pages::set_facebook_page_active(store_a, "2002", true); },
                        "Channel account not found for this store.");
}

QUILVANE_BOTH_BACKENDS(FacebookPages);

// Runs on SQLite alone and plants rows directly in the mirror table, giving the migration pages
// that have no channel account yet.
class FacebookPageMigration : public ::testing::Test {
  protected:
    void SetUp() override {
        init_db();
        Connection c = get_connection();
        c->execute("INSERT INTO stores (name) VALUES ('One'), ('Two')");
        c->commit();
        // Creates the mirror table that legacy_page() writes to. It is still empty at this point,
        // and this first run must not use up the migration: rows added afterwards are still picked
        // up.
        pages::ensure_facebook_page_tables();
    }
    // Bypasses the page wrappers so that no channel account is created. The fixed old timestamps
    // make it visible whether the migration carries them over or writes new ones.
    static void legacy_page(std::int64_t store, std::string_view page_id, bool active) {
        Connection c = get_connection();
        c->execute(
            "INSERT INTO facebook_pages (store_id, page_id, page_name, active, created_at, "
            "updated_at) VALUES (?, ?, 'Legacy', ?, '2020-01-02 03:04:05', '2021-01-02 03:04:05')",
            {store, page_id, active});
        c->commit();
    }
    static std::string scalar_text(std::string_view sql, std::int64_t id) {
        return get_connection()->execute(sql, {id}).fetchone().value()[0].as_text();
    }
    // Constructed before SetUp() runs and destroyed after the test body, so get_connection()
    // without a path reaches this database throughout.
    quilvane::testing::SqliteTestDatabase db_;
};

TEST_F(FacebookPageMigration, LegacyPagesBecomeChannelAccounts) {
    legacy_page(1, "500", true);
    legacy_page(2, "600", false);
    // No explicit migration call comes first; looking a page up is enough to bring the legacy rows
    // across.
    const auto page = pages::get_facebook_page("500");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ((*page)["store_id"], 1);
    EXPECT_EQ((*page)["page_name"], "Legacy");
    EXPECT_EQ((*page)["created_at"], "2020-01-02 03:04:05");
    EXPECT_EQ((*page)["updated_at"], "2021-01-02 03:04:05");

    const auto inactive = accounts::get_channel_account("facebook", "600", true);
    ASSERT_TRUE(inactive.has_value());
    EXPECT_EQ((*inactive)["active"], 0);
    EXPECT_EQ((*inactive)["account_kind"], "page");
    EXPECT_EQ((*inactive)["merchant_ref"].get<std::string>().size(), 40u);
    const std::int64_t id = (*inactive)["id"];
    // An inactive page is stored under a retired form of its id, for example "retired:2:600" for
    // account 2. The lookup by plain "600" above must still find it.
    EXPECT_EQ(scalar_text("SELECT external_account_id FROM channel_accounts WHERE id = ?", id),
              "retired:" + std::to_string(id) + ":600");

    // Repeating the migration must recognise both pages and add no second account for either.
    pages::ensure_facebook_page_tables();
    EXPECT_EQ(get_connection()
                  ->execute("SELECT COUNT(*) FROM channel_accounts")
                  .fetchone()
                  .value()[0]
                  .as_int(),
              2);
}

TEST_F(FacebookPageMigration, APageOwnedByAnotherStoreBlocksEveryPageOperation) {
    // Store 2 owns the page in channel_accounts while the legacy row below claims it for store 1,
    // and the migration cannot decide between them.
    accounts::register_channel_account(2, "facebook", "700");
    legacy_page(1, "700", true);
    constexpr std::string_view message =
        "Facebook Page migration conflict: the Page is registered to a different store in "
        "channel_accounts.";
    expect_error<Error>([] { pages::get_facebook_page("700"); }, message);
    // Page 800 has no conflict of its own, yet it is refused as well: one unresolved page stops
    // the whole migration, and registration depends on it.
    expect_error<Error>([] { pages::register_facebook_page(1, "800"); }, message);
    expect_error<Error>([] { pages::resolve_store_id_for_page("700"); }, message);
    // Nothing was migrated or registered.
    EXPECT_FALSE(accounts::get_channel_account("facebook", "800"));
}

}  // namespace
}  // namespace quilvane::database
