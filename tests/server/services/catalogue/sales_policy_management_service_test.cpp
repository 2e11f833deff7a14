// The sales policy management service: authorization before the document, the
// view of a stored or missing policy, the preview texts, and saves with their
// version test, replay and conflicts.
#include "server/services/sales_policy_management_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/database/merchant_sales_policy_repository.hpp"
#include "tests/server/services/catalogue/catalogue_service_fixture.hpp"

namespace quilvane::services {
namespace {

namespace policies = database::merchant_sales_policy_repository;
using testing::expect_error;

using Rows = std::vector<std::pair<std::string, std::string>>;

// Reduces preview rows to section and summary pairs, so one comparison checks texts, order and row
// count together. Other keys in a row are dropped here; the save tests below compare whole preview
// records and would catch them. An empty preview gives an empty list.
Rows rows_of(const Record& preview) {
    Rows rows;
    for (const Record& row : preview) rows.emplace_back(row["section"], row["summary"]);
    return rows;
}

// The preview of a document in its normal form, as the service renders a stored one.
Rows preview_of(const Json& document) {
    // The first element of the normalized pair is the document to render. Cases may therefore use
    // loose input, and the expected text shows both steps at work: a fee given as the text "12.50"
    // comes out as 12.5.
    return rows_of(
        render_policy_preview(policies::normalize_merchant_sales_policy(document).first));
}

// Each case pairs one document with the exact rows it must give. A category missing from the
// document gives no row, while an empty delivery, returns or payment object still gives one with a
// fallback text. Offers and claims that are all inactive count as nothing and leave their row out.
TEST(SalesPolicyPreview, RowsFollowTheCategoryTexts) {
    struct Case {
        const char* label;
        Json document;
        Rows rows;
    };
    // Neither this claim nor the offer below carries an active flag, yet both are counted in the
    // cases, so a missing flag has to mean active.
    const Json claim = {{"id", "c1"}, {"claim", "Rated 4.8"}, {"evidence_type", "TESTIMONIAL"}};
    const Json offer = {{"id", "o1"}, {"claim", "Free bag"}};
    // Present parts are joined by a middle dot and absent ones leave no separator: fee 12.50
    // without currency, cod false and pickup true give "12.5 · No Cash on Delivery · Pickup
    // available". The two flags have three states, since a missing one prints nothing. A window of
    // 0 days is printed, not treated as missing, but a window of 14 is dropped when returns are
    // refused.
    const std::vector<Case> cases = {
        {"delivery in full",
         {{"delivery",
           {{"fee_amount", 25.0},
            {"fee_currency", "EGP"},
            {"estimated_window", "2-3 days"},
            {"cod", true},
            {"pickup", false}}}},
         {{"Delivery",
           "25 EGP \u00B7 2-3 days \u00B7 Cash on Delivery available \u00B7 No pickup"}}},
        {"delivery empty", {{"delivery", Json::object()}}, {{"Delivery", "Configured"}}},
        {"fee with decimals, no currency",
         {{"delivery", {{"fee_amount", "12.50"}, {"cod", false}, {"pickup", true}}}},
         {{"Delivery", "12.5 \u00B7 No Cash on Delivery \u00B7 Pickup available"}}},
        {"fee of cents",
         {{"delivery", {{"fee_amount", 12.35}, {"fee_currency", "usd"}}}},
         {{"Delivery", "12.35 usd"}}},
        {"returns of 0 days",
         {{"returns", {{"allowed", true}, {"window_days", 0}}}},
         {{"Returns", "Returns available within 0 days"}}},
        {"returns unknown",
         {{"returns", Json::object()}},
         {{"Returns", "Availability not confirmed"}}},
        {"returns refused",
         {{"returns", {{"allowed", false}, {"window_days", 14}}}},
         {{"Returns", "Returns not available"}}},
        {"exchanges refused",
         {{"exchanges", {{"allowed", false}}}},
         {{"Returns & Exchanges", "Exchanges not available"}}},
        {"exchanges open",
         {{"exchanges", {{"allowed", true}}}},
         {{"Returns & Exchanges", "Exchanges available"}}},
        {"exchanges of 7 days",
         {{"exchanges", {{"allowed", true}, {"window_days", 7}}}},
         {{"Returns & Exchanges", "Exchanges available within 7 days"}}},
        {"warranty kinds",
         {{"warranty", {{"type", "store"}, {"duration", "1 year"}}}},
         {{"Warranty", "Store warranty \u00B7 1 year"}}},
        {"no warranty", {{"warranty", {{"type", "NONE"}}}}, {{"Warranty", "No warranty"}}},
        {"maker warranty",
         {{"warranty", {{"type", "MANUFACTURER"}}}},
         {{"Warranty", "Manufacturer warranty"}}},
        {"payment empty", {{"payment", Json::object()}}, {{"Payments", "Not configured"}}},
        {"payment methods",
         {{"payment",
           {{"methods", {"COD", "WALLET"}}, {"other_methods", Json::array({"Bank deposit"})}}}},
         {{"Payments", "Cash on Delivery, Wallet, Bank deposit"}}},
        {"every method",
         {{"payment", {{"methods", {"card", "BANK_TRANSFER", "OTHER"}}}}},
         {{"Payments", "Card, Bank Transfer, Other"}}},
        {"one offer, human discount",
         {{"promotions", Json::array({offer})}, {"discount", {{"mode", "HUMAN"}}}},
         {{"Offers & Discounts", "1 informational offer \u00B7 Human confirmation required"}}},
        {"inactive offers only",
         {{"promotions",
           {{{"id", "a"}, {"claim", "x"}, {"active", false}},
            {{"id", "b"}, {"claim", "y"}, {"active", false}}}}},
         {}},
        {"two offers",
         {{"promotions", {offer, {{"id", "o2"}, {"claim", "Gift"}}}}},
         {{"Offers & Discounts", "2 informational offers"}}},
        {"discount modes",
         {{"discount", {{"mode", "APPROVED_RESPONSE"}, {"approved_response", "No."}}}},
         {{"Offers & Discounts", "Approved response only"}}},
        {"no discount",
         {{"discount", {{"mode", "NONE"}}}},
         {{"Offers & Discounts", "No discretionary discount"}}},
        {"promotions only",
         {{"discount", {{"mode", "PROMOTION_ONLY"}}}},
         {{"Offers & Discounts", "Approved promotions only"}}},
        {"claims",
         {{"proof_claims", Json::array({claim})}},
         {{"Proof / Customer Trust", "1 approved claim"}}},
        {"inactive claim",
         {{"proof_claims",
           Json::array(
               {{{"id", "c2"}, {"claim", "x"}, {"evidence_type", "OTHER"}, {"active", false}}})}},
         {}},
        {"promises",
         {{"service_promises", {"Same-day replies", "Gift wrap"}}},
         {{"Service Promises", "2 approved commitments"}}},
        {"one promise",
         {{"service_promises", Json::array({"Gift wrap"})}},
         {{"Service Promises", "1 approved commitment"}}},
        {"empty document", Json::object(), {}},
    };
    for (const Case& c : cases) {
        // All cases share one assertion, so the label is what tells which document failed.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(preview_of(c.document), c.rows);
    }
    // A null document goes straight to the renderer, past normalization, and must give no rows.
    EXPECT_TRUE(render_policy_preview(nullptr).empty());
}

// The expected order is neither the order the keys are written in nor their alphabetical order, so
// it has to come from the renderer itself.
TEST(SalesPolicyPreview, RowsComeInTheFixedCategoryOrder) {
    // Each category holds the least that still yields a row. A discount mode is enough for the
    // offers row, so no promotions are needed.
    const Json document = {
        {"service_promises", Json::array({"Gift wrap"})},
        {"proof_claims", Json::array({{{"id", "c"}, {"claim", "x"}, {"evidence_type", "OTHER"}}})},
        {"discount", {{"mode", "NONE"}}},
        {"payment", {{"methods", Json::array({"CARD"})}}},
        {"warranty", {{"type", "NONE"}}},
        {"exchanges", Json::object()},
        {"returns", Json::object()},
        {"delivery", Json::object()}};
    std::vector<std::string> sections;
    for (const auto& [section, summary] : preview_of(document)) sections.push_back(section);
    EXPECT_EQ(sections, (std::vector<std::string>{"Delivery", "Returns", "Returns & Exchanges",
                                                  "Warranty", "Payments", "Offers & Discounts",
                                                  "Proof / Customer Trust", "Service Promises"}));
}

class SalesPolicyService : public testing::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone. Without this
        // check the code would go on to create tables after a setup that did not finish.
        if (IsSkipped() || HasFatalFailure()) return;
        // The tables must exist before a test body runs, because the authorization test counts
        // policy rows without having saved anything.
        policies::ensure_merchant_sales_policy_tables();
        service.emplace(auth);
    }
    // Optional, so that the fixture can be constructed first and the service built once the base
    // setup has succeeded.
    std::optional<MerchantSalesPolicyManagementService> service;
};

TEST_P(SalesPolicyService, BothOperationsAuthorizeBeforeTheDocument) {
    // The helper supplies the token and the store. The lambdas must pass on those arguments; using
    // the fixture's own token and store_id would make a permitted call.
    expect_refused_without_access(
        [&](const std::string& t, std::int64_t s) { service->get_policy(t, s); });
    // A refused document would raise InvalidValue; authorization comes first.
    expect_refused_without_access([&](const std::string& t, std::int64_t s) {
        // The document, the version and the request id are all malformed, so checking any of them
        // before access would show up as a different error.
        service->update_policy(t, s, {{"unknown", 1}}, "x", "");
    });
    EXPECT_EQ(count("merchant_sales_policies"), 0);
}

// A store that never saved and a store that saved an empty document both have an empty policy and
// preview. They differ in configured, status and version, and callers rely on those to tell them
// apart.
TEST_P(SalesPolicyService, MissingAndEmptyPoliciesHaveTheirViews) {
    // The whole record is compared, so an added or missing key fails too. Version 0 is also the
    // value that a first save has to send.
    EXPECT_EQ(service->get_policy(token, store_id), Record({{"configured", false},
                                                            {"status", "NOT_CONFIGURED"},
                                                            {"version", 0},
                                                            {"updated_at", nullptr},
                                                            {"policy", Record::object()},
                                                            {"preview", Record::array()}}));
    // Saving an empty document is a real save: it moves the version from 0 to 1 and reports a
    // change.
    const Record saved = service->update_policy(token, store_id, Json::object(), 0, "save-first");
    EXPECT_EQ(saved["configured"], true);
    EXPECT_EQ(saved["status"], "CONFIGURED");
    EXPECT_EQ(saved["version"], 1);
    EXPECT_EQ(saved["policy"], Record::object());
    EXPECT_EQ(saved["preview"], Record::array());
    EXPECT_EQ(saved["changed"], true);
    EXPECT_TRUE(saved["updated_at"].is_string());
    Record read = service->get_policy(token, store_id);
    EXPECT_FALSE(read.contains("changed"));
    // A read lacks just the changed flag. Adding it allows a full comparison with the save's
    // answer, updated_at included.
    read["changed"] = true;
    EXPECT_EQ(read, saved);
    EXPECT_EQ(service->get_policy(other_token, other_store_id)["configured"], false);
}

TEST_P(SalesPolicyService, SavesCarryTheirPreviewAndReplay) {
    const Json document = {{"delivery", {{"fee_amount", 25}, {"fee_currency", "EGP"}}}};
    const Record first = service->update_policy(token, store_id, document, 0, "save-0001");
    EXPECT_EQ(first["changed"], true);
    EXPECT_EQ(first["version"], 1);
    EXPECT_EQ(first["policy"]["delivery"]["fee_amount"], 25.0);
    EXPECT_EQ(first["preview"], Record::array({{{"section", "Delivery"}, {"summary", "25 EGP"}}}));

    // The same content under a new id is accepted but changes nothing, so the version stays at 1
    // and the next save must still send 1.
    const Record same = service->update_policy(token, store_id, document, 1, "save-0002");
    EXPECT_EQ(same["changed"], false);
    EXPECT_EQ(same["version"], 1);
    EXPECT_EQ(service->update_policy(token, store_id, document, 1, "save-0002"), same);
    // Version 0 is out of date by now, yet the repeated request gets its first answer, changed
    // flag included. A recorded request has to be recognized before the version is tested.
    EXPECT_EQ(service->update_policy(token, store_id, document, 0, "save-0001"), first);

    const Json next = {{"returns", {{"allowed", true}}}};
    const Record second = service->update_policy(token, store_id, next, 1, "save-0003");
    EXPECT_EQ(second["version"], 2);
    EXPECT_EQ(second["preview"],
              Record::array({{{"section", "Returns"}, {"summary", "Returns available"}}}));
    // The first save's replay answers its own document and preview, not the current one.
    EXPECT_EQ(service->update_policy(token, store_id, document, 0, "save-0001"), first);
    // The replay answers with version 1 but must not bring that policy back; the stored one stays
    // at 2.
    EXPECT_EQ(service->get_policy(token, store_id)["version"], 2);
}

TEST_P(SalesPolicyService, ConflictsAndRefusalsHaveTheServiceMessages) {
    service->update_policy(token, store_id, Json::object(), 0, "policy-a");
    // The request id is new and the stored version is 1, so the outdated version 0 is the one
    // cause of this refusal.
    expect_error<MerchantPolicyVersionConflict>(
        [&] {
            service->update_policy(token, store_id, {{"returns", {{"allowed", true}}}}, 0,
                                   "policy-b");
        },
        "This policy changed elsewhere. Reload it before saving again.");
    // Here the version is right, and the conflict comes from using policy-a again with a different
    // document.
    expect_error<MerchantPolicyRequestConflict>(
        [&] {
            service->update_policy(token, store_id, {{"returns", {{"allowed", true}}}}, 1,
                                   "policy-a");
        },
        "This save request conflicts with an earlier request.");
    // The version is current in both of these calls, which leaves the unknown key and then the
    // empty request id as the cause.
    EXPECT_THROW(service->update_policy(token, store_id, {{"unknown", 1}}, 1, "policy-c"),
                 InvalidValue);
    EXPECT_THROW(service->update_policy(token, store_id, Json::object(), 1, ""), InvalidValue);
    // None of the four refused saves may raise the version or leave a request record; the single
    // record belongs to policy-a.
    EXPECT_EQ(service->get_policy(token, store_id)["version"], 1);
    EXPECT_EQ(count("merchant_sales_policy_requests"), 1);
}

// A TEST_P suite runs nothing until it is instantiated, so the service tests above depend on this
// line.
QUILVANE_BOTH_BACKENDS(SalesPolicyService);

}  // namespace
}  // namespace quilvane::services
