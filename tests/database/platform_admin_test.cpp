// Platform administration and billing data: the credential registry, the
// once-per-request store and merchant actions, the overviews, and the billing
// accounts with their discounts, invoices and payments.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/common/digest.hpp"
#include "app/database/ai_usage_repository.hpp"
#include "app/database/channel_connection_repository.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/merchant_sales_policy_repository.hpp"
#include "app/database/platform_admin_repository.hpp"
#include "app/database/platform_billing_repository.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace quilvane::testing {
namespace {

namespace admin = database::platform_admin_repository;
namespace billing = database::platform_billing_repository;

// The parse result is dereferenced unchecked, so pass only text that parse_iso accepts, such as
// the UTC literals used below.
TimePoint at(const char* iso) { return *parse_iso(iso); }

class PlatformTest : public StoreBackendTest {
  protected:
    // Builds the state shared by the tests: two stores, and two merchants that belong to no store
    // until a test adds memberships. The merchant tables are ensured before add_merchant writes to
    // them.
    void SetUp() override {
        StoreBackendTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function. Without
        // this check the inserts below would still run, with no usable database behind them.
        if (IsSkipped() || HasFatalFailure()) return;
        database::merchant_account_repository::ensure_merchant_auth_tables();
        admin::ensure_platform_admin_tables();
        billing::ensure_platform_billing_tables();
        store_a = add_store("North");
        store_b = add_store("south");
        owner = add_merchant("owner@example.com");
        merchant = add_merchant("Mona@example.com");
    }
    // Inserts a merchant and reads the id back by email, so an email may be used only once per
    // test. The flag is stored as 1 or 0, and 'old-hash' is the value that the password reset test
    // expects to see replaced.
    static std::int64_t add_merchant(const std::string& email, bool active = true) {
        run("INSERT INTO merchants (email, password_hash, active) VALUES (?, 'old-hash', ?)",
            {email, active ? 1 : 0});
        return scalar("SELECT id FROM merchants WHERE email = ?", {email}).as_int();
    }
    // The token is written to token_hash as given, without hashing, because the tests only count
    // rows. The expiry lies far in the future, so that a session leaves the open count through
    // revocation and not through age.
    static void add_session(std::int64_t merchant_id, const std::string& token) {
        run("INSERT INTO merchant_auth_sessions (token_hash, merchant_id, expires_at, created_at)"
            " VALUES (?, ?, 9999999999, 1)",
            {token, merchant_id});
    }
    // Counts by revoked_at alone and does not look at expires_at.
    static std::int64_t open_sessions(std::int64_t merchant_id) {
        return count("merchant_auth_sessions WHERE merchant_id = ? AND revoked_at IS NULL",
                     {merchant_id});
    }
    std::int64_t store_a = 0, store_b = 0, owner = 0, merchant = 0;
};

// Follows one credential through its states: stored, verified, failed verification, replaced,
// cleared. The row is read again after each change, since an earlier Record is not updated by
// later calls.
TEST_P(PlatformTest, CredentialRegistry) {
    EXPECT_FALSE(admin::get_ai_credential());
    // The padded, mixed-case name must end up under the same key as "deepseek", because the later
    // calls use that spelling and have to reach this row.
    admin::set_ai_credential(" DeepSeek ", std::string("vault:ref-1"), std::string("sk-…abcd"));
    Record row = *admin::get_ai_credential();
    EXPECT_EQ(row["status"], "STORED");
    EXPECT_EQ(row["masked_hint"], "sk-…abcd");
    admin::mark_ai_credential_verification("deepseek", true);
    EXPECT_EQ((*admin::get_ai_credential())["status"], "VERIFIED");
    const Record verified_at = (*admin::get_ai_credential())["last_verified_at"];
    EXPECT_FALSE(verified_at.is_null());
    admin::mark_ai_credential_verification("deepseek", false);
    row = *admin::get_ai_credential();
    EXPECT_EQ(row["status"], "NEEDS_ATTENTION");
    EXPECT_EQ(row["last_error_code"], "VALIDATION_FAILED");
    // A failed verification changes the status and sets the error code but keeps the time of the
    // last success.
    EXPECT_EQ(row["last_verified_at"], verified_at);
    // A new reference has not been verified yet, so both the old success time and the old error
    // code must go.
    admin::set_ai_credential("deepseek", std::string("vault:ref-2"), std::nullopt);
    row = *admin::get_ai_credential();
    EXPECT_TRUE(row["last_verified_at"].is_null());
    EXPECT_TRUE(row["last_error_code"].is_null());
    // Clearing keeps the row and empties it: the status becomes NOT_CONFIGURED and the reference
    // null, so a later read still returns a record.
    admin::clear_ai_credential("deepseek");
    row = *admin::get_ai_credential();
    EXPECT_EQ(row["status"], "NOT_CONFIGURED");
    EXPECT_TRUE(row["credential_reference"].is_null());
    // Marking a provider that has no row must not create one.
    admin::mark_ai_credential_verification("account_email_smtp", true);
    EXPECT_FALSE(admin::get_ai_credential("account_email_smtp"));
}

// Covers the request ID rules for store actions: the first use acts and is recorded, the same
// request again gets the recorded answer, and the same ID for something different is a conflict.
TEST_P(PlatformTest, StoreActionsOncePerRequestId) {
    // The spaces around the ID are dropped before it is stored. The conflict checks and the
    // payload query below find it as "suspend-1".
    Record first = admin::set_store_active(store_a, false, owner, " suspend-1 ");
    EXPECT_EQ(first, (Record{{"store_id", store_a}, {"active", false}, {"changed", true}}));
    EXPECT_EQ(scalar("SELECT active FROM stores WHERE id = ?", {store_a}).as_int(), 0);
    // The store is already suspended, so this new ID changes nothing. It is still recorded, which
    // is why two actions are counted below.
    Record again = admin::set_store_active(store_a, false, owner, "suspend-2");
    EXPECT_EQ(again["changed"], false);
    // Activating the store directly makes a repeated action visible: if the replay acted again, it
    // would report changed as true instead of the recorded false.
    run("UPDATE stores SET active = 1 WHERE id = ?", {store_a});
    // A replay answers from the record without reading the store again.
    EXPECT_EQ(admin::set_store_active(store_a, false, owner, "suspend-2"), again);
    EXPECT_EQ(count("platform_store_actions"), 2);
    // The ID is bound to both the target state and the store. This call differs in the state, the
    // next one in the store, and both must conflict.
    expect_error<Error>([&] { admin::set_store_active(store_a, true, owner, "suspend-1"); },
                        "Platform action conflicts with an earlier request.");
    expect_error<Error>([&] { admin::set_store_active(store_b, false, owner, "suspend-1"); },
                        "Platform action conflicts with an earlier request.");
    expect_error<NotFound>([&] { admin::set_store_active(store_b + 50, false, owner, "x-1"); },
                           "Store not found.");
    // An ID that is blank after trimming is refused, and so is one of 201 characters.
    for (const std::string& id : {std::string(" "), std::string(201, 'r')}) {
        expect_error<InvalidValue>([&] { admin::set_store_active(store_a, true, owner, id); },
                                   "A valid request ID is required.");
    }
    // The conflicts, the unknown store and the invalid IDs leave no record behind, so the count is
    // still the two accepted actions.
    EXPECT_EQ(count("platform_store_actions"), 2);
    // The stored hash covers compact JSON with its keys in alphabetical order. For store 1 the
    // text is {"active":false,"store_id":1}; a space or another key order would give a different
    // digest.
    const std::string text = "{\"active\":false,\"store_id\":" + std::to_string(store_a) + "}";
    EXPECT_EQ(scalar("SELECT payload_hash FROM platform_store_actions WHERE request_id = ?",
                     {"suspend-1"})
                  .as_text(),
              sha256_hex(text));
}

// Suspending a merchant and resetting a password both end that merchant's sessions and follow the
// same request ID rules as the store actions.
TEST_P(PlatformTest, MerchantActionsRevokeSessions) {
    add_session(merchant, "t1");
    add_session(merchant, "t2");
    add_session(owner, "t3");
    // Activating a merchant who is already active changes nothing, so both sessions stay open.
    EXPECT_EQ(admin::set_merchant_active(merchant, true, owner, "act-1")["changed"], false);
    EXPECT_EQ(open_sessions(merchant), 2);
    Record suspended = admin::set_merchant_active(merchant, false, owner, "sus-1");
    EXPECT_EQ(suspended, (Record{{"merchant_id", merchant}, {"active", false}, {"changed", true}}));
    EXPECT_EQ(open_sessions(merchant), 0);
    // The revocation is limited to the suspended merchant; the owner's session t3 survives.
    EXPECT_EQ(open_sessions(owner), 1);
    // One ID cannot serve two requests: here the merchant differs, in the next call the state
    // does.
    expect_error<Error>([&] { admin::set_merchant_active(owner, false, owner, "sus-1"); },
                        "Platform merchant action conflicts with an earlier request.");
    expect_error<Error>([&] { admin::set_merchant_active(merchant, true, owner, "sus-1"); },
                        "Platform merchant action conflicts with an earlier request.");
    expect_error<NotFound>([&] { admin::set_merchant_active(merchant + 50, true, owner, "m-1"); },
                           "Merchant not found.");

    // The suspension closed t1 and t2, so the reset needs a fresh open session to show that it
    // revokes too. The merchant is still suspended at this point, and the reset works all the
    // same.
    add_session(merchant, "t4");
    Record reset = admin::reset_merchant_password(merchant, "new-hash", owner, "reset-1");
    EXPECT_EQ(reset, (Record{{"merchant_id", merchant}, {"changed", true}}));
    EXPECT_EQ(open_sessions(merchant), 0);
    EXPECT_EQ(scalar("SELECT password_hash FROM merchants WHERE id = ?", {merchant}).as_text(),
              "new-hash");
    // A replay returns the first answer even though the hash passed differs. The new hash is
    // neither treated as a conflict nor written, so the stored one remains "new-hash".
    EXPECT_EQ(admin::reset_merchant_password(merchant, "other-hash", owner, "reset-1"), reset);
    EXPECT_EQ(scalar("SELECT password_hash FROM merchants WHERE id = ?", {merchant}).as_text(),
              "new-hash");
    // Resets are recorded in the same table as activations and suspensions. They set no active
    // state, so new_active stays null.
    EXPECT_TRUE(
        scalar("SELECT new_active FROM platform_merchant_actions WHERE request_id = ?", {"reset-1"})
            .is_null());
}

// Fills two stores with different data and checks both overviews against it. Several rows are
// there to be left out of a total: the hidden product, the inactive variant, the disconnected
// channel and the message of store_b.
TEST_P(PlatformTest, StoreListAndMerchantOverview) {
    database::channel_connection_repository::ensure_channel_connection_tables();
    // The test creates this table itself with just the two columns it fills. The table may already
    // exist, so it is emptied before rows with the fixed ids 1 to 3 go in.
    run("CREATE TABLE IF NOT EXISTS inbound_messages (id INTEGER PRIMARY KEY, store_id INTEGER"
        " NOT NULL)");
    run("DELETE FROM inbound_messages");
    run("INSERT INTO inbound_messages (id, store_id) VALUES (1, ?), (2, ?), (3, ?)",
        {store_a, store_a, store_b});
    for (const auto& [store, role] : {std::pair{store_a, "OWNER"}, std::pair{store_b, "STAFF"}}) {
        run("INSERT INTO store_memberships (merchant_id, store_id, role, active) VALUES (?, ?, ?, "
            "1)",
            {merchant, store, role});
    }
    // The second product is inactive and must not count, which leaves a product_count of 1.
    const std::int64_t product = add_product(store_a, "Shirt");
    add_product(store_a, "Hidden", false);
    // Active variants give 4 + 6 = 10 stock units. The inactive S3 with its 100 would show at once
    // if it were added.
    run("INSERT INTO product_variants (product_id, sku, stock, active) VALUES (?, 'S1', 4, 1),"
        " (?, 'S2', 6, 1), (?, 'S3', 100, 0)",
        {product, product, product});
    // The capital T checks that channel names are reported in lower case. The disconnected channel
    // must appear neither in the list nor in the count.
    run("INSERT INTO channel_connections (store_id, channel, status) VALUES (?, 'Telegram',"
        " 'CONNECTED'), (?, 'facebook', 'DISCONNECTED')",
        {store_a, store_a});
    database::ai_usage_repository::record_ai_usage(store_b, "call-1",
                                                   {{"prompt_tokens", 10}, {"total_tokens", 10}},
                                                   at("2026-09-08T12:00:00Z"));
    // From here store_b is suspended. Both overviews must still show it, marked as inactive.
    run("UPDATE stores SET active = 0 WHERE id = ?", {store_b});

    const Record stores = admin::list_platform_stores();
    ASSERT_EQ(stores.size(), 2u);
    // The suspended store with usage comes first, although "North" was added earlier and sorts
    // first by name.
    EXPECT_EQ(stores[0]["store_id"], store_b);
    EXPECT_EQ(stores[0]["active"], false);
    EXPECT_EQ(stores[1]["owner_emails"], (Record{"Mona@example.com"}));
    // Every row has the same members in the same order, the sums as integers on both backends.
    for (const Record& row : stores) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : row.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{
                            "store_id", "store_name", "store_currency", "display_currency",
                            "total_tokens", "provider_cost_usd_nanos", "billable_cost_usd_nanos",
                            "request_count", "last_usage_at", "owner_emails", "active"}));
        // PostgreSQL returns numeric for a SUM over bigint, where SQLite returns an integer. The
        // check refuses a sum that reaches the JSON as text or as a floating-point number.
        for (const char* sum : {"store_id", "total_tokens", "provider_cost_usd_nanos",
                                "billable_cost_usd_nanos", "request_count"}) {
            EXPECT_TRUE(row[sum].is_number_integer()) << sum << " " << row.dump();
        }
        // The column holds 0 or 1, but the overview must give a real boolean.
        EXPECT_TRUE(row["active"].is_boolean());
    }
    EXPECT_EQ(stores[0]["total_tokens"], 10);
    EXPECT_EQ(stores[0]["request_count"], 1);
    EXPECT_FALSE(stores[0]["last_usage_at"].is_null());

    const Record merchants = admin::list_platform_merchants();
    ASSERT_EQ(merchants.size(), 2u);
    // Mona was inserted after the owner account and is listed before it, so the order is not that
    // of insertion.
    const Record& mona = merchants[0];
    EXPECT_EQ(mona["email"], "Mona@example.com");
    EXPECT_EQ(mona["stores"].size(), 2u);
    EXPECT_EQ(mona["stores"][0]["store_name"], "North");
    EXPECT_EQ(mona["stores"][1]["store_active"], false);
    // She belongs to two stores, but the suspended one is not counted here, although it remains in
    // her store list.
    EXPECT_EQ(mona["active_store_count"], 1);
    EXPECT_EQ(mona["connected_channels"], (Record{"telegram"}));
    EXPECT_EQ(mona["connected_channel_count"], 1);
    // Messages 1 and 2 belong to store_a; message 3 belongs to store_b and is not counted.
    EXPECT_EQ(mona["inbox_message_count"], 2);
    EXPECT_EQ(mona["product_count"], 1);
    EXPECT_EQ(mona["stock_units"], 10);
    EXPECT_EQ(mona["email_verified"], false);
    // No registration row was added for her. The name is then null, and she must not drop out of
    // the list.
    EXPECT_TRUE(mona["full_name"].is_null());
    // A merchant without memberships gets an empty array and a zero sum, not nulls.
    EXPECT_EQ(merchants[1]["stores"], Record::array());
    EXPECT_EQ(merchants[1]["stock_units"], 0);
}

// The billing start comes from the merchant's registration where there is one, otherwise from the
// creation time of the store.
TEST_P(PlatformTest, BillingAccountStartsAtRegistration) {
    run("UPDATE stores SET created_at = '2026-09-01 10:00:00' WHERE id = ?", {store_b});
    run("INSERT INTO merchant_registrations (merchant_id, store_id, full_name, phone,"
        " country_code, terms_version, created_at) VALUES (?, ?, 'Mona', '010', 'EG', 'v1',"
        " '2026-09-10 08:15:00')",
        {merchant, store_a});
    // The registration time '2026-09-10 08:15:00' is read as UTC and returned in ISO form with T
    // and Z.
    EXPECT_EQ(billing::ensure_store_billing_account(store_a)["billing_started_at"],
              "2026-09-10T08:15:00Z");
    EXPECT_EQ(billing::ensure_store_billing_account(store_b)["billing_started_at"],
              "2026-09-01T10:00:00Z");
    // An unknown store is an InvalidValue here, whereas the platform store actions report
    // NotFound.
    expect_error<InvalidValue>([&] { billing::ensure_store_billing_account(store_b + 50); },
                               "Store not found.");
    // Both accounts exist already, so ensuring them again must return the two without adding rows.
    const auto all = billing::ensure_all_store_billing_accounts();
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(count("store_billing_accounts"), 2);
}

TEST_P(PlatformTest, Discounts) {
    // The current time is passed in, which keeps the computed dates fixed: 30 days from 10
    // September end on 10 October at the same hour.
    const TimePoint now = at("2026-09-10T12:00:00Z");
    Record account =
        billing::set_store_billing_discount(store_a, 12.5, 30, std::string(" promo "), now);
    Record d = account["discount"];
    // Percentages are kept as hundredths of a percent: 12.5 becomes 1250 and is shown again as
    // "12.50".
    EXPECT_EQ(d["basis_points"], 1250);
    EXPECT_EQ(d["percentage"], "12.50");
    EXPECT_EQ(d["starts_at"], "2026-09-10T12:00:00Z");
    EXPECT_EQ(d["ends_at"], "2026-10-10T12:00:00Z");
    EXPECT_EQ(d["active"], true);
    EXPECT_EQ(d["note"], "promo");
    // The end is exclusive: at exactly ends_at the discount is no longer active.
    EXPECT_EQ(billing::billing_discount(account, at("2026-10-10T12:00:00Z"))["active"], false);
    // Before its start a discount is reported as scheduled.
    EXPECT_EQ(billing::billing_discount(account, at("2026-09-01T00:00:00Z"))["scheduled"], true);

    const struct {
        Json percentage;
        std::int64_t bps;
    } accepted[] = {{12.345, 1234}, {"0.004", 0}, {0, 0}, {"", 0}, {100, 10000}};
    // Numbers and numeric text are both accepted. 12.345 makes 1234.5 basis points and gives 1234,
    // so the half is not rounded up; "0.004" makes 0.4 and gives 0. Each call replaces the
    // discount set before it on the same store.
    for (const auto& c : accepted) {
        EXPECT_EQ(billing::set_store_billing_discount(store_a, c.percentage, 5, {},
                                                      now)["discount"]["basis_points"],
                  c.bps)
            << c.percentage.dump();
    }
    // With zero percent there is no discount period: the start is null, and 99999 days pass
    // although the limit for a real discount is 3650.
    EXPECT_TRUE(
        billing::set_store_billing_discount(store_a, 0, 99999, {}, now)["discount_starts_at"]
            .is_null());
    // The fields are Json so that wrong types can be passed as well. Each row has one bad value
    // beside a good one, which ties the message to that value.
    const struct {
        Json percentage, days;
        const char* message;
    } refused[] = {
        {100.5, 5, "Discount percentage must be between 0 and 100."},
        {-1, 5, "Discount percentage must be between 0 and 100."},
        {"lots", 5, "Discount percentage must be a number."},
        {true, 5, "Discount percentage must be a number."},
        {std::numeric_limits<double>::quiet_NaN(), 5, "Discount percentage must be a number."},
        {10, 0, "Discount duration must be between 1 and 3650 days."},
        {10, 3651, "Discount duration must be between 1 and 3650 days."},
        {10, "soon", "Discount duration must be a number."},
        {10, std::numeric_limits<double>::infinity(), "Discount duration must be a number."},
    };
    for (const auto& c : refused) {
        expect_error<InvalidValue>(
            [&] { billing::set_store_billing_discount(store_a, c.percentage, c.days, {}, now); },
            c.message);
    }
    expect_error<InvalidValue>(
        [&] { billing::set_store_billing_discount(store_b + 50, 10, 5, {}, now); },
        "Store not found.");
}

// Both lists put the newest entry first and hold only the rows of the store asked for.
TEST_P(PlatformTest, InvoiceAndPaymentLists) {
    billing::ensure_store_billing_account(store_a);
    run("INSERT INTO platform_billing_invoices (store_id, invoice_number, period_start, period_end,"
        " currency, amount_minor, issued_at) VALUES (?, 'INV-1', 'a', 'b', 'USD', 100,"
        " '2026-09-01T00:00:00Z'), (?, 'INV-2', 'a', 'b', 'USD', 200, '2026-10-01T00:00:00Z')",
        {store_a, store_a});
    const std::int64_t first =
        scalar("SELECT id FROM platform_billing_invoices WHERE invoice_number = 'INV-1'").as_int();
    // The second payment has neither an invoice nor a payment time. It must still be listed, with
    // a null invoice number.
    run("INSERT INTO platform_billing_payments (store_id, invoice_id, amount_minor, currency, "
        "status,"
        " paid_at, created_at) VALUES (?, ?, 100, 'USD', 'PAID', '2026-09-02T00:00:00Z',"
        " '2026-09-02T00:00:00Z'), (?, NULL, 50, 'USD', 'PENDING', NULL, '2026-09-05T00:00:00Z')",
        {store_a, first, store_a});
    const Record invoices = billing::list_platform_billing_invoices(store_a);
    EXPECT_EQ(invoices[0]["invoice_number"], "INV-2");
    // A limit of 0 is raised to 1, so one of the two invoices comes back.
    EXPECT_EQ(billing::list_platform_billing_invoices(store_a, 0).size(), 1u);
    const Record payments = billing::list_platform_billing_payments(store_a, 1000);
    ASSERT_EQ(payments.size(), 2u);
    // The pending payment was created on 5 September, after the paid one, and so comes first
    // despite its null paid_at.
    EXPECT_EQ(payments[0]["status"], "PENDING");
    EXPECT_TRUE(payments[0]["invoice_number"].is_null());
    EXPECT_EQ(payments[1]["invoice_number"], "INV-1");
    EXPECT_TRUE(billing::list_platform_billing_payments(store_b).empty());
}

// The TEST_P bodies above need this instantiation to get a backend to run on.
QUILVANE_BOTH_BACKENDS(PlatformTest);

}  // namespace
}  // namespace quilvane::testing

namespace quilvane::testing {
namespace {

// A database whose schema comes from versioned migrations keeps its own
// tables: the policy, usage and admin ensures stand down, the billing one does not.
TEST(MigratedSchemaEnsures, StandDownBesideSchemaMigrations) {
    SqliteTestDatabase db;
    database::explicit_schema_migration([] {
        database::init_db();
        // The presence of this table is enough to make the ensures stand down; it holds no row. It
        // has to be created before they are called.
        database::get_connection()->execute("CREATE TABLE schema_migrations (version TEXT)");
        database::merchant_sales_policy_repository::ensure_merchant_sales_policy_tables();
        database::ai_usage_repository::ensure_ai_usage_tables();
        admin::ensure_platform_admin_tables();
        billing::ensure_platform_billing_tables();
    });
    database::Connection c = database::get_connection();
    // One table stands for each of the three ensures that must not have created anything.
    for (const char* table :
         {"merchant_sales_policies", "ai_usage_events", "platform_store_actions"}) {
        EXPECT_FALSE(database::table_exists(*c, table)) << table;
    }
    EXPECT_TRUE(database::table_exists(*c, "store_billing_accounts"));
}

// The merchant tables are remembered per file once ensured. A file emptied
// behind the program's back (same path, same inode) has lost them: the usage
// and platform reads must ensure them again and answer as on an empty store,
// never fail on the missing table.
TEST(PlatformSchema, AFileMadeAnewGetsTheMerchantTablesBack) {
    SqliteTestDatabase db;
    // Produces the emptied file and returns the id of its only store. The tables are ensured first
    // so that the program remembers them, and only then is the file cut to zero bytes. The second
    // init_db brings back the base tables but not store_memberships.
    const auto remake = [&] {
        database::init_db();
        database::merchant_account_repository::ensure_merchant_auth_tables();
        std::filesystem::resize_file(db.file(), 0);
        database::init_db();
        database::Connection c = database::get_connection();
        const std::int64_t store = database::insert_and_return_id(
            *c, "INSERT INTO stores (name, created_at) VALUES ('North', '2026-09-01 10:00:00')");
        c->execute("CREATE TABLE inbound_messages (id INTEGER PRIMARY KEY, store_id INTEGER)");
        // Closing a connection rolls back uncommitted work, so without the commit the store and
        // the table would be gone before the call under test.
        c->commit();
        return store;
    };
    // Each entry pairs a name for the trace with a call that gets the store id from remake. The
    // expected answers are those of a database with one store and no merchants.
    const std::vector<std::pair<const char*, std::function<void(std::int64_t)>>> calls = {
        {"all-store usage",
         [](std::int64_t store) {
             const Record rows = database::ai_usage_repository::list_store_usage_summaries();
             ASSERT_EQ(rows.size(), 1u);
             EXPECT_EQ(rows[0]["store_id"], store);
             EXPECT_EQ(rows[0]["request_count"], 0);
             EXPECT_EQ(rows[0]["owner_emails"], Record::array());
         }},
        {"platform stores",
         [](std::int64_t store) {
             const Record rows = admin::list_platform_stores();
             ASSERT_EQ(rows.size(), 1u);
             EXPECT_EQ(rows[0]["store_id"], store);
             EXPECT_EQ(rows[0]["active"], true);
         }},
        {"merchant overview",
         [](std::int64_t) { EXPECT_EQ(admin::list_platform_merchants(), Record::array()); }},
        {"suspend a merchant",
         [](std::int64_t) {
             // NotFound shows that the merchant was looked up in an existing table; a missing
             // table would surface as a DatabaseError.
             expect_error<NotFound>([] { admin::set_merchant_active(7, false, 1, "req-1"); },
                                    "Merchant not found.");
         }},
        {"reset a password",
         [](std::int64_t) {
             expect_error<NotFound>(
                 [] { admin::reset_merchant_password(7, "scrypt$new", 1, "req-2"); },
                 "Merchant not found.");
         }},
        {"billing account",
         [](std::int64_t store) {
             EXPECT_EQ(billing::ensure_store_billing_account(store)["billing_started_at"],
                       "2026-09-01T10:00:00Z");
         }},
        {"all billing accounts",
         [](std::int64_t store) {
             EXPECT_EQ(billing::ensure_all_store_billing_accounts().count(store), 1u);
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // The file is remade for each call, because the call before it has put the tables back and
        // would hide a failure in this one.
        const std::int64_t store = remake();
        try {
            call(store);
        } catch (const database::DatabaseError& error) {
            // A database error becomes an ordinary failure under the current trace name, so the
            // remaining calls still run.
            ADD_FAILURE() << error.what();
        }
        database::Connection c = database::get_connection();
        EXPECT_TRUE(database::table_exists(*c, "store_memberships"));
    }

    // A closed schema gate creates nothing, also on the retry: the missing table is the answer.
    remake();
    // The usage tables are created while that is still allowed. Otherwise the error below could
    // name one of them instead of store_memberships.
    database::ai_usage_repository::ensure_ai_usage_tables();
    // This has to follow the setup above, which creates tables itself.
    ScopedEnv production("APP_ENV", "PRODUCTION");
    expect_error<database::DatabaseError>(
        [] { database::ai_usage_repository::list_store_usage_summaries(); },
        "no such table: store_memberships");
    database::Connection c = database::get_connection();
    EXPECT_FALSE(database::table_exists(*c, "store_memberships"));
}

}  // namespace
}  // namespace quilvane::testing
