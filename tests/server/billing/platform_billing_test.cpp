// The platform owner's side: the owner rule, discount changes with their audit
// event, the billing overview with its ledger, and the all-store usage list.
#include <string>
#include <vector>

#include "tests/server/billing/billing_fixture.hpp"

namespace quilvane::testing {
namespace {

using services::PlatformOwnerRequired;

// Adds nothing to the fixture; a suite name of its own lets these tests be instantiated apart from
// the merchant ones.
class PlatformBilling : public BillingTest {};

TEST_P(PlatformBilling, OwnerRuleReadsTheListAtEveryCall) {
    // Entries are split at commas, trimmed and lower-cased, and empty ones are dropped, so this
    // text yields two addresses.
    setenv(services::PLATFORM_OWNER_EMAILS, "  Owner@Example.COM ,, second@example.com", 1);
    const struct {
        const char* email;
        // The address is trimmed and lower-cased too, then compared whole: a longer one that
        // merely starts with an owner's address does not match.
        bool owner;
    } cases[] = {{"owner@example.com", true},
                 {" OWNER@example.com ", true},
                 {"second@example.com", true},
                 {"third@example.com", false},
                 {"", false},
                 {"owner@example.com.evil", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(services::is_platform_owner(Record{{"id", 1}, {"email", c.email}}), c.owner)
            << c.email;
    }
    // A record without an email field is simply not an owner; it must not throw.
    EXPECT_FALSE(services::is_platform_owner(Record{{"id", 1}}));
    EXPECT_EQ(services::platform_owner_emails(),
              (std::vector<std::string>{"owner@example.com", "second@example.com"}));

    // The session is opened while the address is still listed. The loop below then empties the
    // list, and the same token loses its access without signing out.
    const std::string token = owner_token();
    EXPECT_NO_THROW(service_.platform_usage(token));
    const std::int64_t store = add_store("North");
    const std::string merchant = merchant_with_store("mona@example.com", store);
    // Unset, empty and separators alone each mean that nobody is an owner. None of them may open
    // the platform calls to every signed-in user.
    for (const char* value : {static_cast<const char*>(nullptr), "", " , "}) {
        if (value) {
            setenv(services::PLATFORM_OWNER_EMAILS, value, 1);
        } else {
            unsetenv(services::PLATFORM_OWNER_EMAILS);
        }
        for (const std::string& who : {token, merchant}) {
            expect_error<PlatformOwnerRequired>([&] { service_.platform_usage(who); },
                                                "Platform owner access is required.");
            expect_error<PlatformOwnerRequired>([&] { service_.platform_billing(who); },
                                                "Platform owner access is required.");
            expect_error<PlatformOwnerRequired>(
                [&] {
                    // The percentage and duration are valid, so only the owner rule can cause the
                    // refusal.
                    service_.set_store_discount(who, store, {.percentage = 10, .duration_days = 5});
                },
                "Platform owner access is required.");
        }
    }
    // The list is still " , " at this point, yet a bad token gets the session error: the session
    // is checked before the owner rule.
    expect_error<auth::AuthenticationError>([&] { service_.platform_billing("nope"); },
                                            auth::SESSION_INVALID_MESSAGE);
    EXPECT_EQ(count("store_billing_accounts"), 0);
    EXPECT_TRUE(events().empty());
}

// The event reports the percentage asked for with two decimals, an exact tie
// of the double going to the even digit (0.125 and 2.675 are not what they seem).
TEST_P(PlatformBilling, DiscountEventOutcome) {
    const std::int64_t store = add_store("North");
    // The text and the basis points are rounded separately and can differ. The double 2.675 lies
    // just below the tie, so its text is 2.67, while the basis points come out as 268. 0.125 and
    // 0.375 are exact ties in binary and go to the even digits 0.12 and 0.38. Null and blank count
    // as zero, and 0.004 is too small to leave a basis point.
    const struct {
        Json percentage;
        const char* outcome;
        std::int64_t basis_points;
    } cases[] = {
        {12.5, "12.50%", 1250}, {0.125, "0.12%", 12},  {0.375, "0.38%", 38},
        {2.675, "2.67%", 268},  {"7.5", "7.50%", 750}, {100, "100.00%", 10000},
        {nullptr, "0.00%", 0},  {"  ", "0.00%", 0},    {0.004, "0.00%", 0},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        const Record snapshot = service_.set_store_discount(
            owner_token(), store,
            {.percentage = c.percentage, .duration_days = 30, .request_id = "act-1"});
        EXPECT_EQ(snapshot["discount"]["basis_points"], c.basis_points);
        const std::vector<Record> all = events();
        // The sink keeps earlier events, so the count grows by exactly one for each change, a
        // change to zero included.
        ASSERT_EQ(all.size(), ++seen);
        // The whole record is compared, so an extra field fails too. The request id is the host's
        // req-7, not the act-1 passed with the change. owner_id_ is set by then, because
        // owner_token() ran above.
        EXPECT_EQ(all.back(), (Record{{"event", "platform_store_discount_changed"},
                                      {"merchant_id", owner_id_},
                                      {"store_id", store},
                                      {"outcome", c.outcome},
                                      {"request_id", "req-7"}}));
    }
}

TEST_P(PlatformBilling, RefusedDiscountChangesNothingAndEmitsNothing) {
    const std::int64_t store = add_store("North");
    // Puts a known discount in place, so a refused change that still wrote something would show
    // against its 2000 basis points.
    service_.set_store_discount(owner_token(), store, {.percentage = 20, .duration_days = 10});
    const std::size_t before = events().size();
    // Each row breaks one rule and keeps the other value valid, so the message shows which check
    // refused it. The values sit just outside the limits: 0 and 3651 days, for instance, when 1 to
    // 3650 are allowed.
    const struct {
        Json percentage, days;
        const char* message;
    } cases[] = {{100.5, 10, "Discount percentage must be between 0 and 100."},
                 {-1, 10, "Discount percentage must be between 0 and 100."},
                 {15, 0, "Discount duration must be between 1 and 3650 days."},
                 {15, 3651, "Discount duration must be between 1 and 3650 days."},
                 {"abc", 10, "Discount percentage must be a number."}};
    for (const auto& c : cases) {
        expect_error<InvalidValue>(
            [&] {
                service_.set_store_discount(owner_token(), store,
                                            {.percentage = c.percentage, .duration_days = c.days});
            },
            c.message);
    }
    expect_error<InvalidValue>(
        [&] {
            // No store has this id, since only one was added; valid values let the call get as far
            // as the store lookup.
            service_.set_store_discount(owner_token(), store + 99,
                                        {.percentage = 5, .duration_days = 5});
        },
        "Store not found.");
    EXPECT_EQ(events().size(), before);
    // Read straight from the table, so the check does not depend on the service's own answer.
    EXPECT_EQ(scalar("SELECT discount_bps FROM store_billing_accounts WHERE store_id = ?", {store})
                  .as_int(),
              2000);
}

TEST_P(PlatformBilling, DiscountAnswersTheOwnerSnapshotWithoutStoreIdentity) {
    const std::int64_t store = add_store("North");
    const std::string merchant = merchant_with_store("mona@example.com", store);
    record_worked_call(store, "call-1");
    // The saved currency belongs to the store, so the owner's snapshot below is in EGP as well.
    service_.set_merchant_currency(merchant, store, "EGP");
    add_invoice(store, "INV-1", "EGP", 12345);
    const Record snapshot = service_.set_store_discount(
        owner_token(), store, {.percentage = 12.5, .duration_days = 30, .note = " spring "});
    EXPECT_FALSE(snapshot.contains("store_id"));
    EXPECT_FALSE(snapshot.contains("store_name"));
    EXPECT_EQ(snapshot["request_count"], 1);
    EXPECT_EQ(snapshot["provider_cost_usd"], "0.000777");
    // Ten times the provider cost. Costs keep six decimals here, as two would show both of them as
    // 0.00 and 0.01.
    EXPECT_EQ(snapshot["billable_cost_usd"], "0.007770");
    EXPECT_EQ(snapshot["display_currency"], "EGP");
    EXPECT_EQ(snapshot["exchange_rate_per_usd"], "48.5");
    // The amount before the discount: 0.007770 x 48.5 = 0.376845.
    EXPECT_EQ(snapshot["billable_display_amount"], "0.38");
    EXPECT_EQ(snapshot["fx_last_update_unix"], 1700000000);
    EXPECT_EQ(snapshot["fx_source"], "ExchangeRate-API");
    EXPECT_EQ(snapshot["accrued_before_discount_usd"], "0.01");
    // 12.5 % of 0.007770 is 0.00097125, which rounds to nothing at two places; the 0.00679875 left
    // over rounds up to 0.01.
    EXPECT_EQ(snapshot["accrued_discount_usd"], "0.00");
    EXPECT_EQ(snapshot["accrued_after_discount_usd"], "0.01");
    // (0.007770 - 0.00097125) x 48.5 = 0.329739375
    EXPECT_EQ(snapshot["amount_due_display"], "0.33");
    EXPECT_EQ(snapshot["discount"]["note"], "spring");
    ASSERT_EQ(snapshot["invoices"].size(), 1u);
    // The owner gets the stored integer, where the merchant's view has the formatted amount
    // instead.
    EXPECT_EQ(snapshot["invoices"][0]["amount_minor"], 12345);
    EXPECT_FALSE(snapshot["invoices"][0].contains("amount"));
}

// The owner and merchant amounts due follow different paths.
TEST_P(PlatformBilling, OwnerAmountDueStartsFromSixPlaceDollars) {
    const std::int64_t store = add_store("North");
    const std::string merchant = merchant_with_store("mona@example.com", store);
    add_usage(store, 50'000'000);  // 0.05 USD
    const Record snapshot =
        service_.set_store_discount(owner_token(), store, {.percentage = 50, .duration_days = 1});
    EXPECT_EQ(snapshot["accrued_discount_usd"], "0.03");  // 0.025 half-up
    // What is left is also 0.025, so both halves round up and together exceed the 0.05 accrued.
    EXPECT_EQ(snapshot["accrued_after_discount_usd"], "0.03");
    EXPECT_EQ(snapshot["amount_due_display"], "0.03");
    service_.set_merchant_currency(merchant, store, "SAR");
    // Repeats the same discount only to get a new snapshot, now in the currency the merchant has
    // just saved.
    const Record again =
        service_.set_store_discount(owner_token(), store, {.percentage = 50, .duration_days = 1});
    // 0.025 USD x 3.75 = 0.09375; the merchant takes half of 0.19 (0.1875 -> 0.19): 0.10.
    EXPECT_EQ(again["amount_due_display"], "0.09");
    EXPECT_EQ(service_.merchant_usage(merchant, store)["amount_due_display"], "0.10");
}

TEST_P(PlatformBilling, OverviewAddsTheTwoPlaceTextsAndKeepsALedger) {
    const std::int64_t north = add_store("North");
    const std::int64_t south = add_store("South");
    const std::int64_t idle = add_store("Idle");
    add_usage(north, 14'000'000);  // 0.014 USD each: 0.01 + 0.01, not 0.028 -> 0.03
    add_usage(south, 14'000'000);
    add_usage(south, 900'000'000, "2000-01-01T12:00:00Z");  // before the billing start
    // Also shows that the discount applies to one store: North's 0.014 stays whole in the sums
    // below.
    service_.set_store_discount(owner_token(), south, {.percentage = 50, .duration_days = 5});
    add_invoice(north, "N-1", "SAR", 1000);
    // Paid more than was invoiced in SAR, to show that the surplus does not become a negative
    // balance.
    add_payment(north, "SAR", 1500, "paid");
    add_invoice(north, "N-2", "USD", 12345);
    add_payment(north, "USD", 345, "succeeded");
    // A failed payment stays in the store's list but does not count as paid. The statuses paid,
    // succeeded, Completed and SUCCESS all count, whatever their case.
    add_payment(north, "USD", 10000, "FAILED");
    // A row with an empty currency is added to the USD line of the ledger.
    add_payment(south, "", 1000, "Completed");
    add_invoice(south, "S-1", "", 2000);
    add_payment(south, "EGP", 700, "SUCCESS");

    const Record view = service_.platform_billing(owner_token());
    const Record& summary = view["summary"];
    EXPECT_EQ(summary["store_count"], 3);
    EXPECT_EQ(summary["accrued_before_discount_usd"], "0.02");
    EXPECT_EQ(summary["discounts_usd"], "0.01");  // half of 0.014 = 0.007 -> 0.01
    // North's 0.01 plus South's 0.007, shown as 0.01. The discount line adds up the same way, from
    // the rounded text of each store.
    EXPECT_EQ(summary["accrued_after_discount_usd"], "0.02");
    // USD invoiced is 123.45 + 20.00 and paid is 3.45 + 10.00, leaving 130.00. SAR would be 10.00
    // - 15.00 and stops at 0.00. EGP has a payment but no invoice and still gets its line. The
    // lines are sorted by currency code.
    EXPECT_EQ(summary["ledger_by_currency"], (Record::parse(R"([
                  {"currency":"EGP","invoiced":"0.00","paid":"7.00","outstanding":"0.00"},
                  {"currency":"SAR","invoiced":"10.00","paid":"15.00","outstanding":"0.00"},
                  {"currency":"USD","invoiced":"143.45","paid":"13.45","outstanding":"130.00"}
              ])")));

    const Record& stores = view["stores"];
    ASSERT_EQ(stores.size(), 3u);
    // South has the larger all-time cost, 914'000'000 nanos against 14'000'000, yet North comes
    // first, so all-time cost does not set the order here.
    EXPECT_EQ(stores[0]["store_id"], north);
    EXPECT_EQ(stores[1]["store_id"], south);
    EXPECT_EQ(stores[2]["store_id"], idle);
    EXPECT_EQ(stores[0]["store_name"], "North");
    // The period's sums replace the all-time ones of the summary row.
    EXPECT_EQ(stores[1]["request_count"], 1);
    EXPECT_EQ(stores[1]["billable_cost_usd_nanos"], 14'000'000);
    EXPECT_EQ(stores[1]["billable_cost_usd"], "0.014000");
    // Fields that the period does not replace, such as the token counts, are still carried over
    // from the summary row.
    EXPECT_TRUE(stores[1].contains("prompt_tokens"));
    EXPECT_EQ(stores[1]["accrued_discount_usd"], "0.01");
    EXPECT_EQ(stores[2]["accrued_before_discount_usd"], "0.00");
    // A store without a single call is listed with zeros rather than left out, and it counts in
    // store_count.
    EXPECT_EQ(stores[2]["request_count"], 0);
    EXPECT_EQ(stores[0]["invoices"].size(), 2u);
    EXPECT_EQ(stores[0]["payments"].size(), 3u);
}

TEST_P(PlatformBilling, UsageListIsAllTimeAtSixPlacesInEachStoreCurrency) {
    const std::int64_t plain = add_store("Plain");
    const std::int64_t egp = add_store("Cairo");
    const std::string merchant = merchant_with_store("mona@example.com", egp);
    record_worked_call(egp, "call-1");
    service_.set_merchant_currency(merchant, egp, "egp");
    // 0.001 USD billable and 0.0001 USD provider cost, dated long before any billing start. The
    // billing overview would leave this call out; the usage list must not.
    add_usage(plain, 1'000'000, "2000-01-01T12:00:00Z", 100'000);

    const Record view = service_.platform_usage(owner_token());
    EXPECT_EQ(view["currencies"].size(), 23u);
    const Record& stores = view["stores"];
    ASSERT_EQ(stores.size(), 2u);
    // Plain was added first, so creation order would put it on top; 0.007770 against 0.001 USD
    // decides instead.
    EXPECT_EQ(stores[0]["store_id"], egp);  // highest billable cost first
    EXPECT_EQ(stores[0]["display_currency"], "EGP");
    EXPECT_EQ(stores[0]["billable_cost_usd"], "0.007770");
    // 0.007770 x 48.5 with all six places kept; the merchant's view shows the same call as 0.38.
    EXPECT_EQ(stores[0]["billable_display_amount"], "0.376845");
    EXPECT_EQ(stores[0]["owner_emails"], Record::array({"mona@example.com"}));
    EXPECT_EQ(stores[1]["store_id"], plain);
    EXPECT_EQ(stores[1]["display_currency"], "USD");
    // USD is the base currency, so its rate is 1 and the display amount equals the cost.
    EXPECT_EQ(stores[1]["exchange_rate_per_usd"], "1");
    EXPECT_EQ(stores[1]["request_count"], 1);  // all-time, before any billing start
    EXPECT_EQ(stores[1]["provider_cost_usd"], "0.000100");
    EXPECT_EQ(stores[1]["billable_display_amount"], "0.001000");
}

// Runs every test above once per backend, so the sums, rounding and ordering have to agree on
// both.
QUILVANE_BOTH_BACKENDS(PlatformBilling);

}  // namespace
}  // namespace quilvane::testing
