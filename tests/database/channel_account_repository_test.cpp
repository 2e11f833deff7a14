// Channel accounts: identity rules, register/revive across stores, the tenant
// gate, references, activation and the upgrade of older tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/error.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/db.hpp"
#include "tests/database/channel_repository_fixture.hpp"

namespace quilvane::database {
namespace {

namespace accounts = channel_account_repository;
using quilvane::testing::ChannelTest;
using quilvane::testing::expect_error;

// Registering and listing report a bad channel code with the same text, so both tests share it.
constexpr std::string_view kPatternMessage =
    "channel must contain only lowercase letters, digits, _ or -, and must start with a letter "
    "or digit.";

class ChannelAccounts : public ChannelTest {};

TEST_P(ChannelAccounts, ChannelCodeIsCleanedOrRefused) {
    // The code is trimmed and lowercased before it is checked, so outer spaces and capitals are
    // accepted and an inner space is not.
    const Record page = accounts::register_channel_account(store_a, " Facebook ", "p1");
    EXPECT_EQ(page["channel"], "facebook");
    EXPECT_EQ(accounts::register_channel_account(store_a, "tg_bot-2", "b1")["channel"], "tg_bot-2");

    // An underscore or hyphen is fine inside a code, as in tg_bot-2, but not at its start. The
    // length limit is 50: 51 letters are refused with this same message, although it does not
    // mention length, and 50 letters pass at the end of the test.
    for (const std::string& bad :
         std::vector<std::string>{"face book", "_fb", "-fb", std::string(51, 'a'), "fb!"}) {
        SCOPED_TRACE(bad);
        expect_error<InvalidValue>([&] { accounts::register_channel_account(store_a, bad, "x"); },
                                   kPatternMessage);
    }
    // A blank code gets its own message, so emptiness is tested before the pattern.
    expect_error<InvalidValue>([&] { accounts::register_channel_account(store_a, "  ", "x"); },
                               "channel is required.");
    expect_error<InvalidValue>(
        [&] { accounts::register_channel_account(store_a, "facebook", " "); },
        "external_account_id is required.");
    EXPECT_EQ(accounts::register_channel_account(store_a, std::string(50, 'a'), "x")["channel"],
              std::string(50, 'a'));
}

TEST_P(ChannelAccounts, RegisteringAgainInTheSameStoreReusesTheRow) {
    const Record first =
        accounts::register_channel_account(store_a, "facebook", " page-1 ", "Shop Page", "page");
    // The spaces around the first id were trimmed, so this finds the same row. No name or kind is
    // passed this time, and the stored ones are kept instead of being cleared.
    const Record again = accounts::register_channel_account(store_a, "facebook", "page-1");
    EXPECT_EQ(first["id"], again["id"]);
    EXPECT_EQ(first["merchant_ref"], again["merchant_ref"]);
    EXPECT_EQ(again["display_name"], "Shop Page");
    EXPECT_EQ(again["account_kind"], "page");
    EXPECT_EQ(again["external_account_id"], "page-1");
    const std::string ref = again["merchant_ref"];
    // The prefix account_ has 8 characters and 32 hex digits follow, which makes 40.
    EXPECT_EQ(ref.size(), 40u);
    // Searching backwards from position 0 can match nowhere else, so this is a prefix test.
    EXPECT_EQ(ref.rfind("account_", 0), 0u);
    // The search starts at 8 because the prefix itself contains letters that are not hex digits.
    EXPECT_EQ(ref.find_first_not_of("0123456789abcdef", 8), std::string::npos);
}

TEST_P(ChannelAccounts, AnIdentityMovesBetweenStoresOnlyWhileRetired) {
    const Record first = accounts::register_channel_account(store_a, "facebook", "p1", "Page");
    expect_error<Error>([&] { accounts::register_channel_account(store_b, "facebook", "p1"); },
                        "This channel account is already registered to another store.");

    // Retiring rewrites the stored id to a form holding the row's own number. For row 1 this is
    // retired:1:p1, which frees the plain p1 for another store.
    accounts::set_channel_account_active(store_a, "facebook", "p1", false);
    const Record second = accounts::register_channel_account(store_b, "facebook", "p1");
    EXPECT_NE(second["id"], first["id"]);
    EXPECT_NE(second["merchant_ref"], first["merchant_ref"]);
    // Read with plain SQL on purpose, since the repository's readers turn the retired form back
    // into the plain id.
    EXPECT_EQ(scalar("SELECT external_account_id FROM channel_accounts WHERE id = ?",
                     {first["id"].get<std::int64_t>()})
                  .as_text(),
              "retired:" + std::to_string(first["id"].get<std::int64_t>()) + ":p1");
    // The last argument includes inactive rows. The reader shows p1, so the retired form stays
    // inside the table.
    const Record old_row = accounts::list_store_channel_accounts(store_a, std::nullopt, true)[0];
    EXPECT_EQ(old_row["external_account_id"], "p1");
    EXPECT_EQ(old_row["active"], 0);

    // Store A comes back once store B lets go: its own row is revived.
    expect_error<Error>([&] { accounts::register_channel_account(store_a, "facebook", "p1"); },
                        "This channel account is already registered to another store.");
    // After this both stores hold a retired row for p1. Registering in store A must pick its own
    // row, not the one of store B, and must not add a third.
    accounts::set_channel_account_active(store_b, "facebook", "p1", false);
    const Record revived = accounts::register_channel_account(store_a, "facebook", "p1");
    EXPECT_EQ(revived["id"], first["id"]);
    EXPECT_EQ(revived["merchant_ref"], first["merchant_ref"]);
    EXPECT_EQ(revived["active"], 1);
    // The name given at the first registration survives both the retirement and the revival.
    EXPECT_EQ(revived["display_name"], "Page");
    EXPECT_EQ(scalar("SELECT external_account_id FROM channel_accounts WHERE id = ?",
                     {first["id"].get<std::int64_t>()})
                  .as_text(),
              "p1");
}

TEST_P(ChannelAccounts, ReadsPreferTheActiveRowAndHideRetiredOnes) {
    const Record a = accounts::register_channel_account(store_a, "facebook", "p1");
    accounts::set_channel_account_active(store_a, "facebook", "p1", false);
    // Without the third argument an inactive account is reported as missing.
    EXPECT_FALSE(accounts::get_channel_account("facebook", "p1").has_value());
    const auto retired = accounts::get_channel_account("facebook", "p1", true);
    ASSERT_TRUE(retired.has_value());
    EXPECT_EQ((*retired)["id"], a["id"]);
    EXPECT_EQ((*retired)["external_account_id"], "p1");

    const Record b = accounts::register_channel_account(store_b, "facebook", "p1");
    // Two rows now stand for p1, and the active one of store B wins over the retired one of store
    // A.
    EXPECT_EQ((*accounts::get_channel_account("facebook", "p1", true))["id"], b["id"]);
    accounts::set_channel_account_active(store_b, "facebook", "p1", false);
    // With both rows retired, the one that was retired last is returned, which is also the newer
    // row.
    EXPECT_EQ((*accounts::get_channel_account("facebook", "p1", true))["id"], b["id"]);
}

TEST_P(ChannelAccounts, TenantGateNeedsAnActiveAccountOfAnActiveStore) {
    accounts::register_channel_account(store_a, "telegram", "bot-1");
    // The account id is trimmed before the lookup.
    EXPECT_EQ(accounts::resolve_store_id_for_channel_account("telegram", " bot-1 "), store_a);
    EXPECT_FALSE(accounts::resolve_store_id_for_channel_account("telegram", "bot-2"));
    // The id alone does not identify an account; the same id under another channel is unknown.
    EXPECT_FALSE(accounts::resolve_store_id_for_channel_account("facebook", "bot-1"));

    // The account is still active here, so the refusal comes from the store alone. The store is
    // switched on again below so that the next refusal comes from the account alone.
    run("UPDATE stores SET active = 0 WHERE id = ?", {store_a});
    EXPECT_FALSE(accounts::resolve_store_id_for_channel_account("telegram", "bot-1"));
    run("UPDATE stores SET active = 1 WHERE id = ?", {store_a});
    accounts::set_channel_account_active(store_a, "telegram", "bot-1", false);
    EXPECT_FALSE(accounts::resolve_store_id_for_channel_account("telegram", "bot-1"));
}

TEST_P(ChannelAccounts, ReferencesResolveOnlyInsideTheirStore) {
    const std::string ref =
        accounts::register_channel_account(store_a, "telegram", "bot-1")["merchant_ref"];
    // The reference is trimmed, and the lookup is tied to the store: store B gets an empty result
    // for a reference that is valid in store A.
    EXPECT_TRUE(accounts::get_store_channel_account_by_ref(store_a, " " + ref + " "));
    EXPECT_FALSE(accounts::get_store_channel_account_by_ref(store_b, ref));

    accounts::set_channel_account_active(store_a, "telegram", "bot-1", false);
    EXPECT_FALSE(accounts::get_store_channel_account_by_ref(store_a, ref));
    // Passing false lifts the demand for an active account. The id comes back in its plain form
    // although the row is retired.
    const auto inactive = accounts::get_store_channel_account_by_ref(store_a, ref, false);
    ASSERT_TRUE(inactive.has_value());
    EXPECT_EQ((*inactive)["external_account_id"], "bot-1");
    // A blank reference is a caller's error and throws, whereas an unknown one gives an empty
    // result.
    expect_error<InvalidValue>([&] { accounts::get_store_channel_account_by_ref(store_a, ""); },
                               "account_ref is required.");
}

TEST_P(ChannelAccounts, RefusalsChangeNothing) {
    expect_error<Error>([&] { accounts::register_channel_account(9999, "telegram", "bot-1"); },
                        "Store not found.");
    // Activating does not register: an account without a row is refused even though the store
    // exists.
    expect_error<Error>(
        [&] { accounts::set_channel_account_active(store_a, "telegram", "bot-1", true); },
        "Channel account not found for this store.");
    accounts::register_channel_account(store_a, "telegram", "bot-1");
    // Store B names a real account that belongs to store A. The message is the same as for an
    // unknown one, and the checks below show that the account still works.
    expect_error<Error>(
        [&] { accounts::set_channel_account_active(store_b, "telegram", "bot-1", false); },
        "Channel account not found for this store.");
    EXPECT_EQ(count("channel_accounts"), 1);
    EXPECT_EQ(accounts::resolve_store_id_for_channel_account("telegram", "bot-1"), store_a);
}

TEST_P(ChannelAccounts, AStoreMayHoldSeveralAccountsOfOneChannelInNameOrder) {
    // Registered out of order, so that insertion order cannot pass for the expected one.
    accounts::register_channel_account(store_a, "telegram", "bot-2", "Beta");
    accounts::register_channel_account(store_a, "telegram", "bot-3");
    accounts::register_channel_account(store_a, "telegram", "bot-1", "Alpha");
    accounts::register_channel_account(store_a, "facebook", "p1", "Zed");
    accounts::register_channel_account(store_b, "telegram", "bot-9", "Other store");

    const Record all = accounts::list_store_channel_accounts(store_a);
    ASSERT_EQ(all.size(), 4u);
    // The channel sorts before the name: Zed comes first because facebook precedes telegram.
    EXPECT_EQ(all[0]["external_account_id"], "p1");
    EXPECT_EQ(all[1]["display_name"], "Alpha");
    EXPECT_EQ(all[2]["display_name"], "Beta");
    // By default SQLite puts NULL first in an ascending sort and PostgreSQL puts it last. The
    // expected place is the same on both, so the query cannot rely on the default.
    EXPECT_TRUE(all[3]["display_name"].is_null());

    accounts::set_channel_account_active(store_a, "telegram", "bot-2", false);
    // One of the three telegram accounts is retired, which leaves 2 here and 3 when inactive rows
    // are included. The filter is cleaned in the same way as a code being registered.
    EXPECT_EQ(accounts::list_store_channel_accounts(store_a, " Telegram ").size(), 2u);
    EXPECT_EQ(accounts::list_store_channel_accounts(store_a, "telegram", true).size(), 3u);
    expect_error<InvalidValue>(
        [&] { accounts::list_store_channel_accounts(store_a, std::string("tele gram")); },
        kPatternMessage);
}

TEST_P(ChannelAccounts, ReactivationRestoresThePlainId) {
    const Record a = accounts::register_channel_account(store_a, "telegram", "bot-1");
    accounts::set_channel_account_active(store_a, "telegram", "bot-1", false);
    // Repeated on purpose: a second retirement must leave the id alone and not put another prefix
    // in front of the first.
    accounts::set_channel_account_active(store_a, "telegram", "bot-1", false);
    const std::int64_t id = a["id"];
    EXPECT_EQ(
        scalar("SELECT external_account_id FROM channel_accounts WHERE id = ?", {id}).as_text(),
        "retired:" + std::to_string(id) + ":bot-1");
    // The prefix is removed again, and the gate, which looks for active accounts, finds the bot
    // under its plain id.
    accounts::set_channel_account_active(store_a, "telegram", "bot-1", true);
    EXPECT_EQ(
        scalar("SELECT external_account_id FROM channel_accounts WHERE id = ?", {id}).as_text(),
        "bot-1");
    EXPECT_EQ(accounts::resolve_store_id_for_channel_account("telegram", "bot-1"), store_a);
}

QUILVANE_BOTH_BACKENDS(ChannelAccounts);

TEST(ChannelAccountUpgrade, OlderTablesGainProviderIdsReferencesAndTheRetiredForm) {
    quilvane::testing::SqliteTestDatabase db;
    // Creates the stores table that the older table refers to. It must not create channel_accounts
    // itself, since the plain CREATE TABLE below would then fail.
    init_db();
    {
        // The inner block ends this connection before the upgrade runs.
        Connection c = get_connection();
        c->execute("INSERT INTO stores (name) VALUES ('One')");
        // The older shape: it has neither merchant_ref nor provider_account_id, and inactive rows
        // still hold their plain id.
        c->execute(R"(CREATE TABLE channel_accounts (
                          id INTEGER PRIMARY KEY AUTOINCREMENT,
                          store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
                          channel TEXT NOT NULL,
                          external_account_id TEXT NOT NULL,
                          account_kind TEXT,
                          display_name TEXT,
                          active INTEGER NOT NULL DEFAULT 1,
                          created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
                          updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
                          UNIQUE (channel, external_account_id)))");
        // The rows get the ids 1, 2 and 3. One is active and two are not, so both paths of the
        // upgrade are covered.
        c->execute(
            "INSERT INTO channel_accounts (store_id, channel, external_account_id, active) "
            "VALUES (1, 'facebook', 'p1', 1), (1, 'facebook', 'p2', 0), "
            "(1, 'telegram', 'b1', 0)");
        // Without the commit the upgrade, which works outside this block, would not see the rows.
        c->commit();
    }
    accounts::ensure_channel_account_tables();

    const auto columns = table_columns(*get_connection(), "channel_accounts");
    // The new columns are appended after the existing ones, in this order.
    EXPECT_EQ(columns[columns.size() - 2], "merchant_ref");
    EXPECT_EQ(columns.back(), "provider_account_id");
    // Reads the raw columns, including the retired form, through a fresh connection on each call.
    // This lets the table be compared before and after a second upgrade.
    const auto snapshot = [] {
        Record rows = Record::array();
        Connection c = get_connection();
        for (const Row& row :
             c->execute("SELECT id, external_account_id, provider_account_id, merchant_ref, active "
                        "FROM channel_accounts ORDER BY id")
                 .fetchall()) {
            rows.push_back(row.to_record());
        }
        return rows;
    };
    const Record after = snapshot();
    EXPECT_EQ(after[0]["external_account_id"], "p1");
    // Inactive rows move to the retired form with their own number, here row 2. The active row
    // above keeps its plain id.
    EXPECT_EQ(after[1]["external_account_id"], "retired:2:p2");
    EXPECT_EQ(after[2]["external_account_id"], "retired:3:b1");
    // The provider's id is kept without the prefix in its own column.
    EXPECT_EQ(after[1]["provider_account_id"], "p2");
    // Rows that existed before the upgrade are given a reference too, and the first two are
    // compared to show that it is not a shared default.
    for (const auto& row : after) EXPECT_EQ(row["merchant_ref"].get<std::string>().size(), 40u);
    EXPECT_NE(after[0]["merchant_ref"], after[1]["merchant_ref"]);

    accounts::ensure_channel_account_tables();
    // Running the upgrade again must change nothing: no second prefix and no newly drawn
    // references.
    EXPECT_EQ(snapshot(), after);
    // The store revives its own retired row.
    EXPECT_EQ(accounts::register_channel_account(1, "telegram", "b1")["id"], 3);
    // An account that was inactive before the upgrade can still be looked up by its plain id.
    EXPECT_TRUE(accounts::get_channel_account("facebook", "p2", true).has_value());
}

TEST(ChannelAccountUpgrade, NothingIsCreatedInProduction) {
    // init_db is not called, so a channel_accounts table could come only from the call under test.
    quilvane::testing::SqliteTestDatabase db;
    ::setenv("APP_ENV", " production ", 1);
    // The environment name is set with spaces around it, so it has to be trimmed before it is
    // compared. The variable is process-wide and is removed afterwards so that later tests do not
    // run as production.
    accounts::ensure_channel_account_tables();
    ::unsetenv("APP_ENV");
    EXPECT_FALSE(table_exists(*get_connection(), "channel_accounts"));
}

}  // namespace
}  // namespace quilvane::database
