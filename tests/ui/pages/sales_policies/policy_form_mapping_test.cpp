// The sales policy document and the form's values, without a window: stored documents
// become the values the form shows and come back as the document a save sends.
#include "app/ui/components/policy_form_mapping.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "app/common/error.hpp"

namespace quilvane::ui::components {
namespace {

// Members compared by name, not by order.
nlohmann::json unordered(const Record& record) { return nlohmann::json::parse(record.dump()); }

// A policy with every category, mixed Arabic and Latin texts, in the form it is sent.
const char* const kFull = R"({
  "delivery": {"supported_regions": ["مصر — القاهرة", "Zamalek"],
               "unsupported_regions": ["مصر — أسوان"],
               "fee_amount": 50.0, "fee_currency": "EGP", "free_delivery_threshold": null,
               "estimated_window": "2-4 days", "cod": true, "pickup": null},
  "returns": {"allowed": true, "window_days": 14,
              "conditions": ["المنتج بحالته الأصلية", "Keep the receipt"], "exclusions": []},
  "exchanges": {"allowed": false, "window_days": null, "conditions": [],
                "exclusions": ["Underwear"]},
  "warranty": {"type": "STORE", "duration": "6 months", "conditions": []},
  "payment": {"methods": ["COD", "WALLET"], "other_methods": []},
  "promotions": [{"id": "offer_1b577c4dd1de3f0b", "claim": "خصم 10% على الطلب الأول",
                  "active": true, "pricing_authority": false},
                 {"id": "offer_8ec171f811517d92", "claim": "Free gift wrapping this week",
                  "active": true, "pricing_authority": false}],
  "discount": {"mode": "PROMOTION_ONLY", "approved_response": null},
  "proof_claims": [{"id": "proof_dd3e067f49208b51", "claim": "أكثر من 500 طلب مكتمل",
                    "evidence_type": "COMPLETED_ORDER_COUNT", "active": true}],
  "service_promises": ["الرد خلال ساعة", "Reply within one hour"]
})";

// One stored document, a sample of the values the form shows for it, and the document expected
// when those values are saved.
struct Case {
    const char* what;
    const char* stored;
    const char* sent;  // "" when it is `stored` unchanged
    // A few of the values the form shows for it.
    std::string fee, cod, warranty, discount, first_evidence;
    // Whether the switches of these two categories are on once the document is loaded.
    bool delivery_on, proof_on;
};

// Each case goes both ways: the stored document becomes form values, and the untouched values
// become a document again. Whatever differs between the two documents is what the mapping itself
// normalises.
TEST(PolicyFormMapping, DocumentsBecomeFormValuesAndComeBackAsDocuments) {
    // In the normalising case the blank region and the second "Giza" disappear, leaving one. The
    // unknown discount mode goes out as no discount at all, yet an empty promotions list is sent.
    // In the last case the two claims that fit the form's rows get new ids, while "c3" and "c4"
    // keep theirs.
    const Case cases[] = {
        {"every category", kFull, "", "50.0", "Available", "Store warranty",
         "Approved promotions only", "Completed order count", true, true},
        {"nothing configured", "{}", "", "", "Not confirmed", "No warranty", "Not configured",
         "Verified review summary", false, false},
        {"not an object", "[1, 2]", "{}", "", "Not confirmed", "No warranty", "Not configured",
         "Verified review summary", false, false},
        // A whole amount reads as its decimal form; unknown codes fall back to the form's
        // first choice; an unknown payment method is dropped, while other methods given
        // by name list OTHER.
        {"stored values the form normalises",
         R"({"delivery": {"fee_amount": 50, "supported_regions": ["Giza", "", "Giza"]},
             "warranty": {"type": "LIFETIME"},
             "payment": {"methods": ["CHEQUE"], "other_methods": ["Fawry"]},
             "discount": {"mode": "SOMETIMES", "approved_response": "  "}})",
         R"({"delivery": {"supported_regions": ["Giza"], "unsupported_regions": [],
                          "fee_amount": 50.0, "fee_currency": "EGP",
                          "free_delivery_threshold": null, "estimated_window": null,
                          "cod": null, "pickup": null},
             "warranty": {"type": "NONE", "duration": null, "conditions": []},
             "payment": {"methods": ["OTHER"], "other_methods": ["Fawry"]},
             "promotions": []})",
         "50.0", "Not confirmed", "No warranty", "Not configured", "Verified review summary", true,
         false},
        // Parts the form does not show go back unchanged after the shown ones: inactive
        // promotions, and active claims beyond the form's two rows.
        {"parts the form does not show",
         R"({"promotions": [{"id": "p-old", "claim": "Eid sale", "active": false}],
             "proof_claims": [
               {"id": "c1", "claim": "Verified by Cairo Chamber", "evidence_type": "CERTIFICATION", "active": true},
               {"id": "c2", "claim": "Over 500 completed orders", "evidence_type": "ODD", "active": true},
               {"id": "c3", "claim": "A third", "evidence_type": "TESTIMONIAL", "active": true},
               {"id": "c4", "claim": "Hidden", "active": false}]})",
         R"({"promotions": [{"id": "p-old", "claim": "Eid sale", "active": false}],
             "proof_claims": [
               {"id": "proof_3bb9a13b66ce9a02", "claim": "Verified by Cairo Chamber", "evidence_type": "CERTIFICATION", "active": true},
               {"id": "proof_a640ce9e737dbbd1", "claim": "Over 500 completed orders", "evidence_type": "VERIFIED_REVIEW_SUMMARY", "active": true},
               {"id": "c3", "claim": "A third", "evidence_type": "TESTIMONIAL", "active": true},
               {"id": "c4", "claim": "Hidden", "active": false}]})",
         "", "Not confirmed", "No warranty", "Not configured", "Certification", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Record stored = Record::parse(c.stored);
        // The 2 is the number of proof rows the form has. With three active claims, two are shown
        // and the third is carried along for the save.
        const PolicyFormValues values = policy_form_values(stored, 2);
        EXPECT_EQ(values.fields.at("delivery_fee"), c.fee);
        EXPECT_EQ(values.fields.at("delivery_cod"), c.cod);
        EXPECT_EQ(values.fields.at("warranty_type"), c.warranty);
        EXPECT_EQ(values.fields.at("discount_mode"), c.discount);
        // There are as many rows as asked for even when the document has no claims, so the first
        // row can be read in every case. An unused row holds the default evidence.
        ASSERT_EQ(values.proofs.size(), 2u);
        EXPECT_EQ(values.proofs[0].evidence, c.first_evidence);
        EXPECT_EQ(values.enabled.at("delivery"), c.delivery_on);
        EXPECT_EQ(values.enabled.at("proof"), c.proof_on);

        // The currency is given by the caller and is not among the form's fields: a stored fee of
        // 50 without a currency goes out as 50.0 with "EGP".
        const Record sent = policy_document(values, "EGP");
        // An empty `sent` falls back to the stored text. Only the order of object members is
        // ignored; the order inside arrays still counts.
        EXPECT_EQ(unordered(sent), unordered(Record::parse(*c.sent ? c.sent : c.stored)));
        // A document sent as it was stored shows the same form again.
        if (*c.sent == '\0') {
            // Compares the complete values, including the parts that the single checks above do
            // not look at.
            EXPECT_EQ(policy_form_values(sent, 2), values);
        }
    }
}

TEST(PolicyFormMapping, FullPolicyShowsItsTextsLinesAndMethods) {
    const PolicyFormValues v = policy_form_values(Record::parse(kFull), 2);
    EXPECT_EQ(v.fields.at("delivery_window"), "2-4 days");
    // A whole number of days reads as "14" with no decimal part, while the fee of the same policy
    // reads as "50.0".
    EXPECT_EQ(v.fields.at("returns_days"), "14");
    // A stored flag has three readings: true is "Available", false is "Unavailable" and null is
    // "Not confirmed".
    EXPECT_EQ(v.fields.at("exchanges_allowed"), "Unavailable");
    EXPECT_EQ(v.lines.at("returns_conditions"),
              (std::vector<std::string>{"المنتج بحالته الأصلية", "Keep the receipt"}));
    // The form shows only the claim text of each promotion, in stored order, not its id.
    EXPECT_EQ(v.lines.at("promotions"), (std::vector<std::string>{"خصم 10% على الطلب الأول",
                                                                  "Free gift wrapping this week"}));
    EXPECT_EQ(v.payments, (std::set<std::string>{"COD", "WALLET"}));
    // The policy has one claim for two rows, so the second row stays blank.
    EXPECT_EQ(v.proofs[1].claim, "");
    // Regions the selector knows and regions typed by hand are still together at this stage, in
    // the order stored.
    EXPECT_EQ(unordered(v.supported_regions),
              unordered(Record::parse(R"(["مصر — القاهرة", "Zamalek"])")));
}

TEST(PolicyFormMapping, ValuesTheDocumentCannotHoldAreRefused) {
    // This policy is accepted unchanged in the round trip above, so a refusal below can only come
    // from the one change made to it.
    const PolicyFormValues full = policy_form_values(Record::parse(kFull), 2);
    struct Refusal {
        const char* what;
        // A plain function pointer is enough, because the changes capture nothing.
        void (*change)(PolicyFormValues&);
    };
    // The first three put a bad text into a number field: a window of "14" is accepted, "-3" and
    // "2.5" are not. The last makes two categories disagree, since Delivery still says Cash on
    // Delivery is available while Payments no longer lists it.
    for (const Refusal& r : {
             Refusal{"a fee that is no number",
                     [](PolicyFormValues& v) { v.fields["delivery_fee"] = "fifty"; }},
             Refusal{"a negative return window",
                     [](PolicyFormValues& v) { v.fields["returns_days"] = "-3"; }},
             Refusal{"a decimal return window",
                     [](PolicyFormValues& v) { v.fields["returns_days"] = "2.5"; }},
             Refusal{"Cash on Delivery off in Payments only",
                     [](PolicyFormValues& v) { v.payments.erase("COD"); }},
         }) {
        SCOPED_TRACE(r.what);
        // A fresh copy for each case, so one change does not carry over into the next.
        PolicyFormValues v = full;
        r.change(v);
        EXPECT_THROW(policy_document(v, "EGP"), InvalidValue);
    }
}

}  // namespace
}  // namespace quilvane::ui::components
