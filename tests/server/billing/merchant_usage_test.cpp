// The merchant's usage view: authorization first, the display currency, the
// discount on the two-place amount, and only the keys a merchant may see.
#include <string>
#include <vector>

#include "tests/server/billing/billing_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace usage_repo = database::ai_usage_repository;

// Gives each test one store and the session of the merchant who owns it. Tests that need a second
// store or merchant add their own.
class MerchantUsage : public BillingTest {
  protected:
    void SetUp() override {
        BillingTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        store_ = add_store("Layla Boutique");
        token_ = merchant_with_store("layla@example.com", store_);
    }
    // Sets the discount through the platform owner's call, so it takes effect at once and runs for
    // 30 days. The Json parameter lets a test pass whole numbers and fractions alike.
    void discount(std::int64_t store, Json percentage) {
        service_.set_store_discount(owner_token(), store,
                                    {.percentage = std::move(percentage), .duration_days = 30});
    }
    std::int64_t store_ = 0;
    std::string token_;
};

TEST_P(MerchantUsage, WorkedCallInEgpWithADiscount) {
    record_worked_call(store_, "call-1");
    // The code is trimmed and upper-cased before it is saved, and the call answers with the view
    // already in the new currency.
    Record view = service_.set_merchant_currency(token_, store_, " egp ");
    EXPECT_EQ(usage_repo::get_display_currency(store_), "EGP");
    EXPECT_EQ(view["display_currency"], "EGP");
    EXPECT_EQ(view["request_count"], 1);
    // 0.007770 USD x 48.5 = 0.376845, shown as 0.38.
    EXPECT_EQ(view["usage_display_amount"], "0.38");
    EXPECT_EQ(view["discount_amount_display"], "0.00");
    EXPECT_EQ(view["amount_due_display"], "0.38");

    discount(store_, 12.5);
    view = service_.merchant_usage(token_, store_);
    EXPECT_EQ(view["before_discount_display_amount"], "0.38");
    // 12.5 % of 0.38 is 0.0475, shown as 0.05. The amount due subtracts the unrounded 0.0475:
    // 0.3325, shown as 0.33.
    EXPECT_EQ(view["discount_amount_display"], "0.05");
    EXPECT_EQ(view["billable_display_amount"], "0.33");
    EXPECT_EQ(view["amount_due_display"], "0.33");
    EXPECT_EQ(view["discount"]["percentage"], "12.50");
    EXPECT_EQ(view["discount"]["active"], true);
    EXPECT_EQ(view["fx_rate_available"], true);
}

TEST_P(MerchantUsage, AnswersOnlyTheMerchantKeys) {
    record_worked_call(store_, "call-1");
    add_invoice(store_, "INV-1", "USD", 12345);
    add_payment(store_, "USD", 12345, "PAID");
    const Record view = service_.merchant_usage(token_, store_);
    std::vector<std::string> keys;
    for (const auto& item : view.items()) keys.push_back(item.key());
    // Vectors compare in order, so this pins the sequence of the keys as well as the set. A key
    // added to the view fails here until it is listed, which keeps owner-only figures such as the
    // provider cost from slipping into the merchant's answer.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "store_id", "request_count", "display_currency", "usage_display_amount",
                        "before_discount_display_amount", "discount_amount_display",
                        "billable_display_amount", "amount_due_display", "fx_rate_available",
                        "discount", "billing_period", "invoices", "payments", "currencies"}));
    EXPECT_EQ(view["store_id"], store_);
    EXPECT_EQ(view["display_currency"], "USD");
    EXPECT_EQ(view["usage_display_amount"], "0.01");
    // Reads the billing account back to learn the start time the view should report, since that
    // time is not fixed by the test. Without a discount the period has no end.
    const Record account =
        database::platform_billing_repository::ensure_store_billing_account(store_);
    EXPECT_EQ(view["billing_period"],
              (Record{{"starts_at", account["billing_started_at"]}, {"ends_at", nullptr}}));
    ASSERT_EQ(view["invoices"].size(), 1u);
    EXPECT_EQ(view["invoices"][0]["amount"], "123.45");
    // Merchants get the amount as text, 12345 minor units becoming 123.45, and the raw integer is
    // left out.
    EXPECT_FALSE(view["invoices"][0].contains("amount_minor"));
    EXPECT_EQ(view["invoices"][0]["invoice_number"], "INV-1");
    ASSERT_EQ(view["payments"].size(), 1u);
    EXPECT_EQ(view["payments"][0]["amount"], "123.45");
    EXPECT_FALSE(view["payments"][0].contains("amount_minor"));
    EXPECT_EQ(view["currencies"].size(), 23u);
}

TEST_P(MerchantUsage, CurrencyIsAskedForOrSaved) {
    EXPECT_EQ(service_.merchant_usage(token_, store_)["display_currency"], "USD");
    EXPECT_EQ(service_.merchant_usage(token_, store_, "egp")["display_currency"], "EGP");
    EXPECT_EQ(usage_repo::get_display_currency(store_), "USD");  // asking saves nothing
    service_.set_merchant_currency(token_, store_, "sar");
    // A blank currency on a read means none was asked for, so the saved SAR is used.
    EXPECT_EQ(service_.merchant_usage(token_, store_, "  ")["display_currency"], "SAR");
    // Only the outer spaces are trimmed; the one inside "US D" stays and makes the code unknown.
    for (const char* bad : {"EUR", "US D"}) {
        expect_error<InvalidValue>([&] { service_.merchant_usage(token_, store_, bad); },
                                   "The selected currency is not supported.");
    }
    // Here the empty string is refused too: when saving there is no earlier choice to fall back
    // on, unlike when reading.
    for (const char* bad : {"EUR", "", "US D"}) {
        expect_error<InvalidValue>([&] { service_.set_merchant_currency(token_, store_, bad); },
                                   "The selected currency is not supported.");
    }
    EXPECT_EQ(usage_repo::get_display_currency(store_), "SAR");
    // Writes an unsupported code past the service's own check. The view then reports the error
    // instead of quietly falling back to USD.
    run("UPDATE store_billing_settings SET display_currency = 'EUR' WHERE store_id = ?", {store_});
    expect_error<InvalidValue>([&] { service_.merchant_usage(token_, store_); },
                               "The selected currency is not supported.");
}

// The discount is taken from the two-place amount and the exact discount is
// subtracted; each result is rounded half-up on its own.
TEST_P(MerchantUsage, DiscountRoundsEachAmountHalfUp) {
    struct Case {
        std::int64_t billable_nanos;
        double percentage;
        const char *before, *off, *due;
    };
    // Because the two results round separately, they can add up to more than the amount before:
    // half of 0.05 gives 0.03 and 0.03. In the second row 90 % of 0.07 is 0.063, shown as 0.06,
    // while 90 % of 0.0749 would be 0.06741 and show as 0.07. In the last row 0.00125 rounds down
    // to nothing and 0.00875 rounds back up to 0.01.
    const Case cases[] = {
        {50'000'000, 50, "0.05", "0.03", "0.03"},   // 0.025 both ways
        {74'900'000, 90, "0.07", "0.06", "0.01"},   // from 0.07, not from 0.0749
        {150'000'000, 50, "0.15", "0.08", "0.08"},  // 0.075 both ways
        {10'000'000, 12.5, "0.01", "0.00", "0.01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.billable_nanos);
        // Each case has its own store and merchant, so the usage of one row does not add to the
        // next. The nanos keep the names and addresses distinct.
        const std::int64_t store = add_store("Case " + std::to_string(c.billable_nanos));
        const std::string token =
            merchant_with_store("m" + std::to_string(c.billable_nanos) + "@example.com", store);
        add_usage(store, c.billable_nanos);
        discount(store, c.percentage);
        const Record view = service_.merchant_usage(token, store);
        EXPECT_EQ(view["usage_display_amount"], c.before);
        EXPECT_EQ(view["discount_amount_display"], c.off);
        EXPECT_EQ(view["amount_due_display"], c.due);
    }
}

TEST_P(MerchantUsage, MissingRateGivesNullAmountsButTheRest) {
    add_usage(store_, 50'000'000);
    add_invoice(store_, "INV-1", "KWD", 500);
    discount(store_, 10);
    // The peer has no KWD rate. The currency itself is supported, so the view is still answered,
    // unlike for EUR, which is refused.
    const Record view = service_.merchant_usage(token_, store_, "kwd");
    EXPECT_EQ(view["display_currency"], "KWD");
    EXPECT_EQ(view["fx_rate_available"], false);
    for (const char* key :
         {"usage_display_amount", "before_discount_display_amount", "discount_amount_display",
          "billable_display_amount", "amount_due_display"}) {
        // Null, not "0.00": an unknown amount must not read as nothing owed.
        EXPECT_TRUE(view[key].is_null()) << key;
    }
    EXPECT_EQ(view["request_count"], 1);
    // Invoices are stored in their own currency and need no rate. The minor units are shown with
    // two decimals for KWD as well, so 500 reads 5.00.
    EXPECT_EQ(view["invoices"][0]["amount"], "5.00");
    EXPECT_EQ(view["discount"]["basis_points"], 1000);
}

TEST_P(MerchantUsage, ScheduledOrExpiredDiscountTakesNothingOff) {
    add_usage(store_, 50'000'000);
    // The account row has to exist before the loop, or the UPDATE would match no row and the test
    // would pass without a discount in place.
    database::platform_billing_repository::ensure_store_billing_account(store_);
    const struct {
        const char *starts, *ends;
        bool scheduled;
    } windows[] = {{"2999-01-01T00:00:00Z", "2999-02-01T00:00:00Z", true},
                   {"2001-01-01T00:00:00Z", "2001-02-01T00:00:00Z", false}};
    for (const auto& w : windows) {
        // The window is written directly, because the tests' discount calls give a duration and no
        // start time. At 5000 basis points an active discount would take 0.025 off and show 0.03.
        run("UPDATE store_billing_accounts SET discount_bps = 5000, discount_starts_at = ?,"
            " discount_ends_at = ? WHERE store_id = ?",
            {std::string(w.starts), std::string(w.ends), store_});
        const Record view = service_.merchant_usage(token_, store_);
        EXPECT_EQ(view["discount"]["active"], false);
        // Both windows are inactive; only the one that still lies ahead counts as scheduled.
        EXPECT_EQ(view["discount"]["scheduled"], w.scheduled);
        EXPECT_EQ(view["discount_amount_display"], "0.00");
        EXPECT_EQ(view["amount_due_display"], "0.05");
    }
}

TEST_P(MerchantUsage, CallsBeforeTheBillingStartDoNotCount) {
    add_usage(store_, 50'000'000, "2000-01-01T12:00:00Z");
    add_usage(store_, 20'000'000);
    const Record view = service_.merchant_usage(token_, store_);
    EXPECT_EQ(view["request_count"], 1);
    // Only the 0.02 USD call counts; with the one from 2000 the amount would be 0.07.
    EXPECT_EQ(view["usage_display_amount"], "0.02");
}

TEST_P(MerchantUsage, RefusesBeforeReadingAnything) {
    const std::int64_t other = add_store("Other");
    // A real session whose merchant owns a different store, so the refusal comes from the store
    // check and not from the token.
    const std::string stranger = merchant_with_store("stranger@example.com", other);
    expect_error<auth::AuthorizationError>([&] { service_.merchant_usage(stranger, store_); },
                                           auth::STORE_NOT_AUTHORIZED_MESSAGE);
    expect_error<auth::AuthorizationError>(
        [&] { service_.set_merchant_currency(stranger, store_, "EGP"); },
        auth::STORE_NOT_AUTHORIZED_MESSAGE);
    expect_error<auth::AuthenticationError>([&] { service_.merchant_usage("not-a-token", store_); },
                                            auth::SESSION_INVALID_MESSAGE);
    // Taken after all three refusals: none of them left an account row behind, and the EGP asked
    // for by the stranger was not saved.
    EXPECT_EQ(count("store_billing_accounts"), 0);
    EXPECT_EQ(usage_repo::get_display_currency(store_), "USD");
}

// TEST_P only defines the tests; they run once the suite is instantiated, here for each backend.
QUILVANE_BOTH_BACKENDS(MerchantUsage);

}  // namespace
}  // namespace quilvane::testing
