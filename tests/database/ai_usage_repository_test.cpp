// AI usage metering: one stored call per store, provider and request id, the
// per-store and all-store sums, and the display currency.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/database/ai_usage_repository.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace usage = database::ai_usage_repository;

class AiUsage : public StoreBackendTest {
  protected:
    void SetUp() override {
        StoreBackendTest::SetUp();
        // A return from the base SetUp does not end this one, so a skipped or failed setup must be
        // checked here before the database is touched.
        if (IsSkipped() || HasFatalFailure()) return;
        // The billable amounts are compared with exact numbers, so a multiplier inherited from the
        // shell must not change them.
        unsetenv("AI_USAGE_MARKUP_MULTIPLIER");
        store_a = add_store("North");
        store_b = add_store("South");
    }
    // Stores a call whose prompt tokens are cache hits to the last one and which has no completion
    // tokens, so the expected cost follows from the hit count. The result tells whether a row was
    // added.
    static bool record(std::int64_t store, const std::string& id, const char* when,
                       std::int64_t hit = 1000) {
        return usage::record_ai_usage(store, id,
                                      {{"prompt_tokens", hit},
                                       {"cache_hit_tokens", hit},
                                       {"completion_tokens", 0},
                                       {"total_tokens", hit}},
                                      parse_iso(when));
    }
    std::int64_t store_a = 0;
    std::int64_t store_b = 0;
};

TEST_P(AiUsage, EachCallIsStoredOnce) {
    // 12:00 at +03:00 is 09:00 UTC. The stored text is that UTC time with its microseconds kept
    // and a Z suffix.
    EXPECT_TRUE(record(store_a, "call-1", "2026-09-08T12:00:00.250000+03:00"));
    // The id is trimmed before the duplicate check, and the different time does not make this a
    // new call. The same id in the other store does count as new.
    EXPECT_FALSE(record(store_a, " call-1 ", "2026-09-08T12:00:00Z"));
    EXPECT_TRUE(record(store_b, "call-1", "2026-09-08T12:00:00Z"));
    // A blank id, an empty usage object and one without total_tokens are answered with false, not
    // with an exception.
    EXPECT_FALSE(usage::record_ai_usage(store_a, " ", {{"total_tokens", 5}}));
    EXPECT_FALSE(usage::record_ai_usage(store_a, "call-2", Json::object()));
    EXPECT_FALSE(usage::record_ai_usage(store_a, "call-3",
                                        {{"prompt_tokens", 10}, {"completion_tokens", 3}}));
    // The two rows are call-1 in either store; the four refused calls left nothing behind.
    EXPECT_EQ(count("ai_usage_events"), 2);
    EXPECT_EQ(
        scalar("SELECT occurred_at FROM ai_usage_events WHERE store_id = ?", {store_a}).as_text(),
        "2026-09-08T09:00:00.250000Z");
    EXPECT_EQ(
        scalar("SELECT pricing_tier FROM ai_usage_events WHERE store_id = ?", {store_a}).as_text(),
        "PEAK");
    // 1,000 cached tokens at 140 nanos a token give 140,000.
    EXPECT_EQ(
        scalar("SELECT billable_cost_usd_nanos FROM ai_usage_events WHERE store_id = ?", {store_a})
            .as_int(),
        140'000);
}

TEST_P(AiUsage, SummaryBoundsCompareAsText) {
    record(store_a, "a", "2026-09-01T00:00:00Z");
    record(store_a, "b", "2026-09-15T12:00:00Z");
    record(store_a, "c", "2026-10-01T00:00:00Z");
    Record all = usage::usage_summary(store_a);
    EXPECT_EQ(all["request_count"], 3);
    EXPECT_EQ(all["cache_hit_tokens"], 3000);
    EXPECT_EQ(all["first_usage_at"], "2026-09-01T00:00:00Z");
    EXPECT_EQ(all["last_usage_at"], "2026-10-01T00:00:00Z");
    // The start is inclusive and the end exclusive: "a" lies exactly on the start and counts, "c"
    // lies exactly on the end and does not.
    Record september =
        usage::usage_summary(store_a, "2026-09-01T00:00:00Z", "2026-10-01T00:00:00Z");
    EXPECT_EQ(september["request_count"], 2);
    // Two calls of 1,000 cached tokens at 7 nanos a token.
    EXPECT_EQ(september["provider_cost_usd_nanos"], 14'000);
    // An empty or blank bound means no bound, so the three calls are back.
    EXPECT_EQ(usage::usage_summary(store_a, "", " ")["request_count"], 3);
    // Without rows the count and the sums are 0 rather than null, while the first time has no
    // value to show and stays null.
    Record none = usage::usage_summary(store_b);
    EXPECT_EQ(none["request_count"], 0);
    EXPECT_EQ(none["billable_cost_usd_nanos"], 0);
    EXPECT_TRUE(none["first_usage_at"].is_null());
}

TEST_P(AiUsage, AllStoreListWithOwners) {
    database::merchant_account_repository::ensure_merchant_auth_tables();
    const std::int64_t idle = add_store("Idle", false);
    // The store created later gets the larger usage, so the expected order of store B, store A,
    // idle store cannot come from ids alone.
    record(store_b, "x", "2026-09-08T12:00:00Z", 5000);
    record(store_a, "y", "2026-09-08T12:00:00Z", 1000);
    // zed is inserted before amy to show that the addresses are sorted. off has an active
    // membership but an inactive merchant row, which is enough to leave it out.
    run("INSERT INTO merchants (email, password_hash, active) VALUES ('zed@example.com', 'h', 1),"
        " ('amy@example.com', 'h', 1), ('off@example.com', 'h', 0), ('staff@example.com', 'h', 1)");
    const auto merchant = [](const char* email) {
        return scalar("SELECT id FROM merchants WHERE email = ?", {email}).as_int();
    };
    for (const char* email : {"zed@example.com", "amy@example.com", "off@example.com"}) {
        run("INSERT INTO store_memberships (merchant_id, store_id, role, active) VALUES (?, ?, "
            "'OWNER', 1)",
            {merchant(email), store_b});
    }
    run("INSERT INTO store_memberships (merchant_id, store_id, role, active) VALUES (?, ?, "
        "'STAFF', 1)",
        {merchant("staff@example.com"), store_a});
    usage::set_display_currency(store_b, "EGP");

    const Record list = usage::list_store_usage_summaries();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["store_id"], store_b);
    EXPECT_EQ(list[0]["display_currency"], "EGP");
    EXPECT_EQ(list[0]["owner_emails"], (Record{"amy@example.com", "zed@example.com"}));
    EXPECT_EQ(list[0]["total_tokens"], 5000);
    EXPECT_EQ(list[1]["store_id"], store_a);
    // The member of store A is staff, not an owner, so the list is an empty array and not null.
    EXPECT_EQ(list[1]["owner_emails"], Record::array());
    // A store without calls is still listed, with zero counts and the default currency.
    EXPECT_EQ(list[2]["store_id"], idle);
    EXPECT_EQ(list[2]["request_count"], 0);
    EXPECT_TRUE(list[2]["last_usage_at"].is_null());
    EXPECT_EQ(list[2]["display_currency"], "USD");
}

TEST_P(AiUsage, DisplayCurrencyDefaultsToUsd) {
    EXPECT_EQ(usage::get_display_currency(store_a), "USD");
    usage::set_display_currency(store_a, "EUR");
    // The second call must replace the first one's row; the row count below would be 2 if it added
    // another.
    usage::set_display_currency(store_a, "EGP");
    EXPECT_EQ(usage::get_display_currency(store_a), "EGP");
    EXPECT_EQ(count("store_billing_settings"), 1);
    EXPECT_NE(scalar("SELECT updated_at FROM store_billing_settings").as_text().find('Z'),
              std::string::npos);
}

// TEST_P bodies do not run until their suite is instantiated, so this line has to stay.
QUILVANE_BOTH_BACKENDS(AiUsage);

}  // namespace
}  // namespace quilvane::testing
