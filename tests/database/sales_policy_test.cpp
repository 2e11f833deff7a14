// The sales policy document: the normal form and its refusals, versions,
// request ids and replays, and the digest of a save.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "app/common/digest.hpp"
#include "app/database/accounting_repository.hpp"
#include "app/database/merchant_sales_policy_repository.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace policy = database::merchant_sales_policy_repository;

// The normal form is returned as a pair, and this takes the second part, the canonical text; the
// money test below reads the document in the first.
std::string canonical_of(const Json& document) {
    return policy::normalize_merchant_sales_policy(document).second;
}

TEST(SalesPolicyNormalForm, FillsEveryFieldAndDropsRepeats) {
    EXPECT_EQ(canonical_of(Json::object()), "{}");
    EXPECT_EQ(canonical_of({{"delivery", nullptr}, {"returns", nullptr}}), "{}");
    // Nearly each value needs some work: 7.9 days are cut to 7, the fee "12.345" is read as a
    // number and rounded, blanks go, and pricing_authority 0 turns into false. Payment methods are
    // upper-cased before repeats are dropped, so four entries become COD and CARD. Conditions keep
    // their case, so "unused" and "Unused" both stay.
    const Json document = {
        {"returns", {{"window_days", 7.9}, {"conditions", {" unused ", "unused", "Unused"}}}},
        {"delivery",
         {{"fee_amount", "12.345"}, {"fee_currency", " egp "}, {"supported_regions", {"القاهرة"}}}},
        {"payment", {{"methods", {" cod ", "Cod", "COD", "card"}}}},
        {"promotions", {{{"id", "Offer-1"}, {"claim", " 10% off "}, {"pricing_authority", 0}}}},
    };
    // A category that is present is written with all its fields: null or an empty list where
    // nothing was given, and true for a promotion's active. Categories that are absent, such as
    // warranty, are left out. Keys are sorted, while the methods keep the order in which they
    // first appeared.
    EXPECT_EQ(canonical_of(document),
              "{\"delivery\":{\"cod\":null,\"estimated_window\":null,\"fee_amount\":12.35,"
              "\"fee_currency\":\"egp\",\"free_delivery_threshold\":null,\"pickup\":null,"
              "\"supported_regions\":[\"القاهرة\"],\"unsupported_regions\":[]},"
              "\"payment\":{\"methods\":[\"COD\",\"CARD\"],\"other_methods\":[]},"
              "\"promotions\":[{\"active\":true,\"claim\":\"10% off\",\"id\":\"offer-1\","
              "\"pricing_authority\":false}],"
              "\"returns\":{\"allowed\":null,\"conditions\":[\"unused\",\"Unused\"],"
              "\"exclusions\":[],\"window_days\":7}}");
}

TEST(SalesPolicyNormalForm, MoneyRoundsTheDoublesExactValue) {
    const auto fee = [](const Json& amount) {
        return policy::normalize_merchant_sales_policy({{"delivery", {{"fee_amount", amount}}}})
            .first["delivery"]["fee_amount"];
    };
    // Written in decimal, 12.345 and 2.675 both look like ties, but the stored doubles are not:
    // the first lies just above its tie and rounds up to 12.35, the second just below and rounds
    // down to 2.67.
    EXPECT_EQ(fee(12.345), 12.35);
    EXPECT_EQ(fee(2.675), 2.67);
    // 0.125 is exact in binary and so a true tie, which goes to the even digit, 0.12.
    EXPECT_EQ(fee(0.125), 0.12);
    EXPECT_EQ(fee(100000000.004), 100000000.0);
    // A negative fee that rounds to zero is stored as 0.0, never as -0.0.
    EXPECT_EQ(canonical_of({{"delivery", {{"fee_amount", -0.004}}}}).find("-0.0"),
              std::string::npos);
    // A whole amount is written with its decimal, so 12 and 12.0 give the same text and therefore
    // the same digest.
    EXPECT_NE(canonical_of({{"delivery", {{"fee_amount", 12}}}}).find("\"fee_amount\":12.0,"),
              std::string::npos);
}

TEST(SalesPolicyNormalForm, RefusesWithTheFirstFieldsMessage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each document is refused with one message, even where more than one thing is wrong. Some
    // refusals rest on the order of steps: the promotion ids "a" and "A" clash because ids are
    // lower-cased before they are compared, and 101 equal promises are too many because the limit
    // is tested before repeats are dropped. A window of "7.5" is refused as text, although the
    // number 7.9 is accepted and cut.
    const struct {
        Json document;
        const char* message;
    } cases[] = {
        {Json::array(), "Merchant sales policy must be an object."},
        {{{"shipping", {}}}, "Merchant sales policy contains unsupported categories."},
        {{{"delivery", "free"}}, "delivery must be an object."},
        {{{"delivery", {{"fee", 1}}}}, "delivery contains unsupported fields."},
        {{{"delivery", {{"fee_amount", true}}}}, "fee_amount is invalid."},
        {{{"delivery", {{"fee_amount", "12 EGP"}}}}, "fee_amount is invalid."},
        {{{"delivery", {{"fee_amount", nan}}}}, "fee_amount is outside the supported range."},
        {{{"delivery", {{"free_delivery_threshold", inf}}}},
         "free_delivery_threshold is outside the supported range."},
        {{{"delivery", {{"fee_amount", -1}}}}, "fee_amount is outside the supported range."},
        {{{"delivery", {{"fee_currency", std::string(17, 'E')}}}}, "fee_currency is too long."},
        {{{"delivery", {{"supported_regions", "Cairo"}}}}, "supported_regions is invalid."},
        {{{"delivery", {{"supported_regions", {" "}}}}}, "supported_regions is required."},
        {{{"delivery", {{"cod", 1}}}}, "cod must be true, false, or undefined."},
        {{{"returns", {{"window_days", "7.5"}}}}, "returns.window_days is invalid."},
        {{{"returns", {{"window_days", false}}}}, "returns.window_days is invalid."},
        {{{"returns", {{"window_days", nan}}}}, "returns.window_days is invalid."},
        {{{"exchanges", {{"window_days", 3651}}}},
         "exchanges.window_days is outside the supported range."},
        {{{"warranty", {{"type", "lifetime"}}}}, "warranty.type is invalid."},
        {{{"warranty", Json::object()}}, "warranty.type is required."},
        {{{"payment", {{"methods", {"CASH"}}}}}, "payment.methods is invalid."},
        {{{"promotions", {{{"id", "a"}, {"claim", "x"}}, {{"id", "A"}, {"claim", "y"}}}}},
         "promotion ids must be unique."},
        {{{"promotions", {{{"id", "-a"}, {"claim", "x"}}}}}, "promotion.id is invalid."},
        {{{"promotions", {{{"id", std::string(65, 'a')}, {"claim", "x"}}}}},
         "promotion.id is too long."},
        {{{"promotions", {{{"id", "a"}, {"pricing_authority", true}}}}},
         "Merchant policy cannot grant pricing authority."},
        {{{"promotions", {{{"id", "a"}, {"claim", "x"}, {"active", "yes"}}}}},
         "promotion.active must be true or false."},
        {{{"promotions", "all"}}, "promotions is invalid."},
        {{{"discount", {{"mode", "approved_response"}}}},
         "discount.approved_response is required for this mode."},
        {{{"discount", {{"mode", "haggle"}}}}, "discount.mode is invalid."},
        {{{"proof_claims", {{{"id", "p"}, {"claim", "x"}, {"evidence_type", "rumour"}}}}},
         "proof_claim.evidence_type is invalid."},
        {{{"service_promises", Json(std::vector<std::string>(101, "same"))}},
         "service_promises is invalid."},
        {{{"delivery", {{"cod", true}}}, {"payment", {{"methods", {"CARD"}}}}},
         "delivery.cod conflicts with payment.methods."},
        // Categories are checked in name order: discount before warranty.
        {{{"warranty", {{"type", "x"}}}, {"discount", {{"mode", "x"}}}},
         "discount.mode is invalid."},
    };
    for (const auto& c : cases) {
        expect_error<InvalidValue>([&] { policy::normalize_merchant_sales_policy(c.document); },
                                   c.message);
    }
    // The clash between cash on delivery and the payment methods needs cod to be true: a null says
    // nothing, so a list with only CARD is accepted.
    EXPECT_NO_THROW(
        canonical_of({{"delivery", {{"cod", nullptr}}}, {"payment", {{"methods", {"CARD"}}}}}));
    // Here cod is false and no payment methods are given, so there is nothing to contradict.
    EXPECT_NO_THROW(canonical_of({{"delivery", {{"cod", false}}}}));
}

// Runs the saves against a real database, with one store that has no policy at the start of each
// test.
class SalesPolicySaves : public StoreBackendTest {
  protected:
    void SetUp() override {
        StoreBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        store = add_store("North");
    }
    std::int64_t store = 0;
};

TEST_P(SalesPolicySaves, VersionsRiseOnlyOnChange) {
    const Json document = {{"delivery", {{"fee_amount", 50}, {"fee_currency", "EGP"}}}};
    // The third argument is the version the caller believes is stored. A store without a policy
    // counts as version 0, and the first save makes it 1.
    Record first = policy::set_merchant_sales_policy_idempotent(store, document, 0, "request-1");
    EXPECT_EQ(first["version"], 1);
    EXPECT_EQ(first["changed"], true);
    EXPECT_EQ(first["created_at"], first["updated_at"]);
    EXPECT_EQ(first["policy"]["delivery"]["fee_amount"], 50.0);

    // The same terms in another shape: fields in another order, blanks around the currency and the
    // fee as text. They reach the same normal form, so the save changes nothing.
    const Json same = {{"delivery", {{"fee_currency", " EGP "}, {"fee_amount", "50"}}}};
    Record unchanged = policy::set_merchant_sales_policy_idempotent(store, same, "1", "request-2");
    EXPECT_EQ(unchanged["version"], 1);
    EXPECT_EQ(unchanged["changed"], false);
    // A save without a change leaves the stored time alone as well as the version.
    EXPECT_EQ(unchanged["updated_at"], first["updated_at"]);
    // Here the version is the number 1, where the first call sent the text "1". Both are read as
    // the same version, so the digest matches and the call is replayed.
    EXPECT_EQ(policy::set_merchant_sales_policy_idempotent(store, same, 1, "request-2"), unchanged);

    // The store is at version 1 by now, so an expected version of 0 is stale. The refused save
    // leaves no record, which is why request-3 can be used again just below.
    expect_error<policy::MerchantSalesPolicyConflict>(
        [&] {
            policy::set_merchant_sales_policy_idempotent(store, Json::object(), 0, "request-3");
        },
        "Merchant sales policy version conflict.");
    // A fractional number is cut, so 1.9 is taken as version 1 and matches the stored one.
    Record second =
        policy::set_merchant_sales_policy_idempotent(store, Json::object(), 1.9, "request-3");
    EXPECT_EQ(second["version"], 2);
    // One record each for request-1, request-2 and request-3. The save that changed nothing is
    // recorded too; the replay and the refused save add none.
    EXPECT_EQ(count("merchant_sales_policy_requests"), 3);

    // A replay answers the first result even though the policy has changed since.
    EXPECT_EQ(policy::set_merchant_sales_policy_idempotent(store, document, 0, " request-1 "),
              first);
    // The expected version belongs to the payload: request-1 was sent with 0, so the same document
    // with 1 is another request and a conflict.
    expect_error<policy::MerchantSalesPolicyRequestConflict>(
        [&] { policy::set_merchant_sales_policy_idempotent(store, document, 1, "request-1"); },
        "Merchant sales policy request conflicts with an earlier request.");
    const Record stored = *policy::get_merchant_sales_policy(store);
    EXPECT_EQ(stored["version"], 2);
    // Whether something changed is part of the answer to a save, not of the stored policy.
    EXPECT_FALSE(stored.contains("changed"));
    // A store without a policy gives an empty optional, not an empty document.
    EXPECT_FALSE(policy::get_merchant_sales_policy(store + 1));
}

TEST_P(SalesPolicySaves, RefusesBadRequestIdsVersionsAndStores) {
    // The id "seven77" uses only letters and digits, which other ids here may contain, so it is
    // its length that is refused. For versions, true does not pass as 1 and counts as missing,
    // just like null, while the text "1.5" is invalid although the number 1.9 is accepted
    // elsewhere.
    const struct {
        Json version;
        std::string request;
        const char* message;
    } cases[] = {
        {0, "", "request_id is required."},
        {0, std::string(129, 'r'), "request_id is too long."},
        {0, "seven77", "request_id is invalid."},
        {0, "has blank", "request_id is invalid."},
        {true, "request-1", "expected_version is required."},
        {nullptr, "request-1", "expected_version is required."},
        {"-1", "request-1", "expected_version is invalid."},
        {"1.5", "request-1", "expected_version is invalid."},
        {std::numeric_limits<double>::quiet_NaN(), "request-1", "expected_version is invalid."},
    };
    for (const auto& c : cases) {
        expect_error<InvalidValue>(
            [&] {
                policy::set_merchant_sales_policy_idempotent(store, Json::object(), c.version,
                                                             c.request);
            },
            c.message);
    }
    // Added as inactive, so the id exists and the refusal comes from the store's state.
    const std::int64_t closed = add_store("Closed", false);
    expect_error<InvalidValue>(
        [&] {
            policy::set_merchant_sales_policy_idempotent(closed, Json::object(), 0, "request-1");
        },
        "Active Store was not found.");
    // None of the refused calls may leave a request record, or a corrected retry under the same id
    // would run into it.
    EXPECT_EQ(count("merchant_sales_policy_requests"), 0);
    // With its blanks this id has 131 characters and is accepted, so the limit of 128 is applied
    // to the trimmed id.
    EXPECT_EQ(policy::set_merchant_sales_policy_idempotent(
                  store, Json::object(), 0, "  " + std::string(128, 'r') + " ")["version"],
              1);
}

TEST_P(SalesPolicySaves, DigestIsOfTheCanonicalPayloadWithNonAsciiAsItself) {
    const Json document = {{"service_promises", {" توصيل سريع "}}};
    policy::set_merchant_sales_policy_idempotent(store, document, 0, "request-1");
    const std::string text =
        "{\"expected_version\":0,\"policy\":{\"service_promises\":[\"توصيل سريع\"]}}";
    EXPECT_EQ(scalar("SELECT payload_hash FROM merchant_sales_policy_requests").as_text(),
              sha256_hex(text));
    // The policy is stored as the same canonical text that goes into the digest.
    EXPECT_EQ(scalar("SELECT policy_json FROM merchant_sales_policies").as_text(),
              "{\"service_promises\":[\"توصيل سريع\"]}");
}

TEST_P(SalesPolicySaves, PlainSaveSkipsTheVersionTestWhenNoneIsGiven) {
    // No expected version is given, so the save goes through whatever is stored: first to version
    // 1, then to 2.
    EXPECT_EQ(policy::set_merchant_sales_policy(store, Json::object())["version"], 1);
    EXPECT_EQ(policy::set_merchant_sales_policy(store, {{"service_promises", {"x"}}})["version"],
              2);
    // A version that is given is still tested: 1 is stale once the policy is at 2.
    expect_error<policy::MerchantSalesPolicyConflict>(
        [&] { policy::set_merchant_sales_policy(store, Json::object(), 1); },
        "Merchant sales policy version conflict.");
    // Saves without a request id leave no record and so cannot be replayed.
    EXPECT_EQ(count("merchant_sales_policy_requests"), 0);
}

TEST_P(SalesPolicySaves, ShippingChargeFollowsTheDeliveryTerms) {
    namespace accounting = database::accounting_repository;
    // A store without a policy charges nothing.
    EXPECT_EQ(accounting::policy_shipping_charge(store, 100.0, "EGP"), 0.0);
    // Each save replaces the whole policy and names the version it expects, so the calls below
    // must run in the order 0, 1, 2.
    const auto with_delivery = [&](const Json& delivery, std::int64_t version) {
        policy::set_merchant_sales_policy(store, {{"delivery", delivery}}, version);
    };
    with_delivery({{"fee_amount", 45.5}, {"free_delivery_threshold", 500}}, 0);
    // The threshold is inclusive: 499.99 still pays the 45.5 and 500.0 ships free. These terms
    // name no fee currency, so an order in USD is charged the same fee.
    const struct {
        double subtotal;
        const char* currency;
        double charge;
    } cases[] = {
        {100.0, " egp ", 45.5}, {499.99, "EGP", 45.5}, {500.0, "EGP", 0.0}, {100.0, "USD", 45.5}};
    for (const auto& c : cases) {
        EXPECT_EQ(accounting::policy_shipping_charge(store, c.subtotal, c.currency), c.charge)
            << c.subtotal << " " << c.currency;
    }
    with_delivery({{"fee_amount", 30}, {"fee_currency", "egp"}}, 1);
    // The second policy has no threshold, and the one from the first is gone with it, so even a
    // very large order pays the fee.
    EXPECT_EQ(accounting::policy_shipping_charge(store, 100000.0, "EGP"), 30.0);
    // A fee in a named currency applies only to orders in that currency. The stored "egp" matched
    // "EGP" above regardless of case, while USD is charged nothing.
    EXPECT_EQ(accounting::policy_shipping_charge(store, 10.0, "USD"), 0.0);
    // A threshold without a fee: the order of 1.0 stays below 10, yet there is no amount to
    // charge, so the result is 0.0.
    with_delivery({{"free_delivery_threshold", 10}}, 2);
    EXPECT_EQ(accounting::policy_shipping_charge(store, 1.0, "EGP"), 0.0);
}

QUILVANE_BOTH_BACKENDS(SalesPolicySaves);

}  // namespace
}  // namespace quilvane::testing
