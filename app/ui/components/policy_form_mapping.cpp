/*
 * Turns a stored sales policy into the values the form shows, and those values back into a policy
 * document. Between the two, choices travel as English option texts, which small tables match with
 * stored codes; the way back also accepts the translated text. Stored offers and claims that the
 * form does not show are carried in kept lists and appended again on writing. A section whose
 * switch is off is left out of the document, and bad input ends the conversion with InvalidValue,
 * so the caller gets no partial document. A last function renders policy summaries as preview
 * text.
 */
#include "app/ui/components/policy_form_mapping.hpp"

#include <optional>
#include <utility>

#include "app/common/canonical_json.hpp"
#include "app/common/digest.hpp"
#include "app/common/error.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/common/typed_number.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/display_text.hpp"

namespace quilvane::ui::components {

namespace {

const char* const kNotNumberAr =
    "\u064A\u062C\u0628 \u0623\u0646 \u064A\u0643\u0648\u0646 "
    "\u0631\u0642\u0645\u064B\u0627.";
const char* const kNegativeAr =
    "\u0644\u0627 \u064A\u0645\u0643\u0646 \u0623\u0646 \u064A\u0643"
    "\u0648\u0646 \u0633\u0627\u0644\u0628\u064B\u0627.";

// Always throws, which [[noreturn]] tells the compiler, so callers may read their optional right
// after the check. The field name is translated and put before the sentence, giving for example
// "Delivery fee cannot be negative."
[[noreturn]] void refuse_number(std::string_view name, bool negative) {
    std::string sentence;
    if (is_rtl()) {
        sentence = negative ? kNegativeAr : kNotNumberAr;
    } else {
        sentence = negative ? "cannot be negative." : "must be a number.";
    }
    throw InvalidValue(tr(name) + " " + sentence);
}

// One trimmed multi-line text per item, joined by line breaks.
std::vector<std::string> text_items(const Record& list) {
    std::vector<std::string> out;
    // A missing or wrongly typed list reads as empty, so callers can pass whatever member_or_null
    // gave them.
    if (!list.is_array()) return out;
    for (const Record& item : list) {
        if (item.is_string()) {
            out.push_back(item.get<std::string>());
        } else if (!item.is_null()) {
            // An item of another type is shown as its JSON text, for example the number 5 as "5".
            // Once the form is saved it is stored as a string.
            out.push_back(item.dump());
        }
    }
    return out;
}

// A stored amount as the field shows it: a whole stored number reads as its float form.
std::string amount_text(const Record& value) {
    if (value.is_number_integer())
        return format_json_float(static_cast<double>(value.get<long long>()));
    if (value.is_number_unsigned()) {
        return format_json_float(static_cast<double>(value.get<unsigned long long>()));
    }
    return loose::to_json_text(value);
}

// Only null, {} and [] count as empty here; false, 0 and "" do not. The callers therefore also ask
// for an object before they turn a section on.
bool non_empty(const Record& value) {
    return !value.is_null() && !(value.is_object() && value.empty()) &&
           !(value.is_array() && value.empty());
}

// Anything but a real boolean, a missing member included, shows as "Not confirmed". The `tri`
// helper in policy_document is the reverse and writes that state as null, so an undecided value
// stays undecided through load and save.
std::string tri_state(const Record& value) {
    if (value.is_boolean()) return value.get<bool>() ? "Available" : "Unavailable";
    return "Not confirmed";
}

// Builds the id from the text alone, as the first 16 hex digits of its SHA-256. Saving an
// unchanged claim gives the same id again, while a changed wording gets a new one, and two equal
// texts share one.
std::string prefix_id(const char* prefix, const std::string& claim) {
    return std::string(prefix) + "_" + sha256_hex(claim).substr(0, 16);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

Record text_list(const std::vector<std::string>& items) {
    Record out = Record::array();
    for (const std::string& item : items) out.push_back(item);
    return out;
}

// Blank text becomes null, so a field left empty is stored as having no value instead of as "".
Record trimmed_or_null(const std::string& value) {
    std::string trimmed = text::trim(value);
    if (trimmed.empty()) return nullptr;
    return trimmed;
}

struct Code {
    const char* code;
    const char* english;
};
const Code kWarrantyCodes[] = {{"NONE", "No warranty"},
                               {"STORE", "Store warranty"},
                               {"MANUFACTURER", "Manufacturer warranty"}};
const Code kDiscountCodes[] = {{"NONE", "No discretionary discount"},
                               {"APPROVED_RESPONSE", "Approved response only"},
                               {"PROMOTION_ONLY", "Approved promotions only"},
                               {"HUMAN", "Human confirmation required"}};
const Code kEvidenceCodes[] = {{"VERIFIED_REVIEW_SUMMARY", "Verified review summary"},
                               {"COMPLETED_ORDER_COUNT", "Completed order count"},
                               {"TESTIMONIAL", "Testimonial"},
                               {"CERTIFICATION", "Certification"},
                               {"OTHER", "Other documented evidence"}};

// Gives nothing for an unknown or empty code, and each caller picks its own fallback with
// value_or. The array size is deduced, so a table can grow without a count to update.
template <std::size_t N>
std::optional<std::string> english_of(const Code (&table)[N], const std::string& code) {
    for (const Code& c : table) {
        if (code == c.code) return std::string(c.english);
    }
    return std::nullopt;
}
template <std::size_t N>
std::optional<std::string> code_of(const Code (&table)[N], const std::string& english) {
    for (const Code& c : table) {
        // Accepts the English option and its translation in the current language, since a value
        // may arrive either way. "Not configured" stands in none of the tables, so it gives
        // nothing.
        if (english == c.english || english == tr(c.english)) return std::string(c.code);
    }
    return std::nullopt;
}

std::string string_or_empty(const Record& value) {
    return value.is_string() ? value.get<std::string>() : "";
}

// A field's text, "" for a field the values do not hold.
const std::string& field(const PolicyFormValues& values, const std::string& key) {
    // Returning a reference needs an object that outlives the call, hence the static empty string.
    // A lookup with [] would not do, as `values` is const and must not gain entries by being read.
    static const std::string none;
    auto it = values.fields.find(key);
    return it == values.fields.end() ? none : it->second;
}
const std::vector<std::string>& lines(const PolicyFormValues& values, const std::string& key) {
    static const std::vector<std::string> none;
    auto it = values.lines.find(key);
    return it == values.lines.end() ? none : it->second;
}
// A section without an entry counts as off and so is not written.
bool enabled(const PolicyFormValues& values, const std::string& section) {
    auto it = values.enabled.find(section);
    return it != values.enabled.end() && it->second;
}

// The regions without blanks and repeats, in their order.
Record distinct_regions(const Record& regions) {
    Record out = Record::array();
    std::set<std::string> seen;
    for (const std::string& entry : text_items(regions)) {
        // The first occurrence keeps its place: "A", "", "B", "A" gives "A", "B". The comparison
        // is exact, so names that differ in case or spacing both stay.
        if (entry.empty() || !seen.insert(entry).second) continue;
        out.push_back(entry);
    }
    return out;
}

}  // namespace

// These English texts serve as translation keys and as the values compared in policy_document, so
// a change of wording has to be made in tri_state and `tri` as well.
const std::vector<std::string> STATE_OPTIONS{"Not confirmed", "Available", "Unavailable"};
const std::vector<std::string> WARRANTY_OPTIONS{"Not configured", "No warranty", "Store warranty",
                                                "Manufacturer warranty"};
const std::vector<std::string> DISCOUNT_OPTIONS{
    "Not configured", "No discretionary discount", "Approved response only",
    "Approved promotions only", "Human confirmation required"};
const std::vector<std::string> EVIDENCE_OPTIONS{"Verified review summary", "Completed order count",
                                                "Testimonial", "Certification",
                                                "Other documented evidence"};
// The order decides both the order of the boxes in the form and the order of the codes in a
// written policy.
const std::vector<PaymentMethod> PAYMENT_METHODS{{"COD", "Cash on Delivery"},
                                                 {"CARD", "Card"},
                                                 {"BANK_TRANSFER", "Bank Transfer"},
                                                 {"WALLET", "Wallet"},
                                                 {"OTHER", "Other approved method"}};

Record read_policy_number(std::string_view text, std::string_view name, bool whole) {
    // Blank means not given and becomes null, which differs from a typed 0: zero passes both
    // checks below and is stored as a number.
    if (text::trim_view(text).empty()) return nullptr;
    if (whole) {
        const std::optional<std::int64_t> value = typed_number::read_whole(text);
        if (!value) refuse_number(name, false);
        if (*value < 0) refuse_number(name, true);
        return *value;
    }
    // Amounts may have a fraction or an exponent, so "1e2" reads as 100. Whole numbers take the
    // branch above and stay integers in the record.
    const std::optional<double> value = typed_number::read_decimal(text, {.exponent = true});
    if (!value) refuse_number(name, false);
    if (*value < 0) refuse_number(name, true);
    return *value;
}

PolicyFormValues policy_form_values(const Record& stored, std::size_t proof_rows) {
    // A policy that is not an object is treated as an empty one, so the form opens with its
    // defaults. The copy is local, and the references taken below point into it, so none of them
    // may leave this function.
    const Record policy = stored.is_object() ? stored : Record::object();
    PolicyFormValues v;

    const Record& delivery = checked::member_or_null(policy, "delivery");
    // An empty object leaves this switch off, as it does for returns and exchanges. Warranty and
    // payment below are turned on by any object, even an empty one.
    v.enabled["delivery"] = non_empty(delivery) && delivery.is_object();
    const Record& supported = checked::member_or_null(delivery, "supported_regions");
    const Record& unsupported = checked::member_or_null(delivery, "unsupported_regions");
    v.supported_regions = supported.is_array() ? supported : Record::array();
    v.unsupported_regions = unsupported.is_array() ? unsupported : Record::array();
    v.fields["delivery_fee"] = amount_text(checked::member_or_null(delivery, "fee_amount"));
    v.fields["delivery_window"] =
        loose::to_json_text(checked::member_or_null(delivery, "estimated_window"));
    v.fields["delivery_free"] =
        amount_text(checked::member_or_null(delivery, "free_delivery_threshold"));
    v.fields["delivery_cod"] = tri_state(checked::member_or_null(delivery, "cod"));
    v.fields["delivery_pickup"] = tri_state(checked::member_or_null(delivery, "pickup"));

    for (const char* key : {"returns", "exchanges"}) {
        const std::string k = key;
        const Record& part = checked::member_or_null(policy, key);
        v.enabled[k] = non_empty(part) && part.is_object();
        v.fields[k + "_allowed"] = tri_state(checked::member_or_null(part, "allowed"));
        v.fields[k + "_days"] = loose::to_json_text(checked::member_or_null(part, "window_days"));
        v.lines[k + "_conditions"] = text_items(checked::member_or_null(part, "conditions"));
        v.lines[k + "_exclusions"] = text_items(checked::member_or_null(part, "exclusions"));
    }

    const Record& warranty = checked::member_or_null(policy, "warranty");
    v.enabled["warranty"] = warranty.is_object();
    // A missing or unknown type shows as "No warranty", as the form's list has no "Not configured"
    // entry to fall back on.
    v.fields["warranty_type"] =
        english_of(kWarrantyCodes, string_or_empty(checked::member_or_null(warranty, "type")))
            .value_or("No warranty");
    v.fields["warranty_duration"] =
        loose::to_json_text(checked::member_or_null(warranty, "duration"));
    v.lines["warranty_conditions"] = text_items(checked::member_or_null(warranty, "conditions"));

    const Record& payment = checked::member_or_null(policy, "payment");
    v.enabled["payment"] = payment.is_object();
    for (const std::string& m : text_items(checked::member_or_null(payment, "methods")))
        v.payments.insert(m);
    v.lines["payment_other"] = text_items(checked::member_or_null(payment, "other_methods"));

    const Record& promotions_value = checked::member_or_null(policy, "promotions");
    const Record promotions = promotions_value.is_array() ? promotions_value : Record::array();
    std::vector<std::string> active_offers;
    for (const Record& promotion : promotions) {
        const Record& active = checked::member_or_null(promotion, "active");
        // Only a real true makes an offer editable. One with false, with no `active` member or
        // with another type goes unchanged into kept_promotions, and policy_document writes those
        // after the edited ones, so a mixed list comes back with the active offers first.
        if (active.is_boolean() && active.get<bool>()) {
            active_offers.push_back(
                loose::to_json_text(checked::member_or_null(promotion, "claim")));
        } else {
            v.kept_promotions.push_back(promotion);
        }
    }
    const Record& discount = checked::member_or_null(policy, "discount");
    // Inactive offers turn the switch on too. With the section off, policy_document would skip
    // kept_promotions, and a plain save would lose them.
    v.enabled["offers"] = !promotions.empty() || discount.is_object();
    v.lines["promotions"] = active_offers;
    v.fields["discount_mode"] =
        english_of(kDiscountCodes, string_or_empty(checked::member_or_null(discount, "mode")))
            .value_or("Not configured");
    // The approved response is one text, shown as it is stored.
    const std::string response =
        string_or_empty(checked::member_or_null(discount, "approved_response"));
    // The whole response stays one item even if it contains line breaks; it is not split here, and
    // policy_document joins whatever items it gets with line breaks.
    v.lines["discount_response"] =
        response.empty() ? std::vector<std::string>{} : std::vector<std::string>{response};

    const Record& claims_value = checked::member_or_null(policy, "proof_claims");
    const Record claims = claims_value.is_array() ? claims_value : Record::array();
    // The pointers lead into the local copy `claims`, which must not be changed while they are in
    // use.
    std::vector<const Record*> active_claims;
    for (const Record& claim : claims) {
        const Record& active = checked::member_or_null(claim, "active");
        if (active.is_boolean() && active.get<bool>()) active_claims.push_back(&claim);
    }
    std::set<std::string> shown_ids;
    // Gives exactly proof_rows entries, padding with blank ones. With three rows, active claims A
    // to D and an inactive E, the form shows A, B and C, and the loop further down keeps D and E,
    // as their ids are not among the shown ones.
    for (std::size_t row = 0; row < proof_rows; ++row) {
        if (row < active_claims.size()) {
            const Record& claim = *active_claims[row];
            v.proofs.push_back({loose::to_json_text(checked::member_or_null(claim, "claim")),
                                english_of(kEvidenceCodes, string_or_empty(checked::member_or_null(
                                                               claim, "evidence_type")))
                                    .value_or("Verified review summary")});
            shown_ids.insert(loose::to_json_text(checked::member_or_null(claim, "id")));
        } else {
            v.proofs.push_back({"", "Verified review summary"});
        }
    }
    for (const Record& claim : claims) {
        if (!shown_ids.count(loose::to_json_text(checked::member_or_null(claim, "id"))))
            v.kept_claims.push_back(claim);
    }
    v.enabled["proof"] = !active_claims.empty();

    v.lines["promises"] = text_items(checked::member_or_null(policy, "service_promises"));
    // The stored policy has no record of this switch, so it follows from whether there are
    // promises.
    v.enabled["promises"] = !v.lines["promises"].empty();
    return v;
}

Record policy_document(const PolicyFormValues& v, const Record& currency) {
    // Compares with the English and the translated text alike. Whatever matches neither, an empty
    // field included, becomes null and not false, so silence is never stored as a refusal.
    auto tri = [&v](const std::string& key) -> Record {
        const std::string& english = field(v, key);
        if (english == "Available" || english == tr("Available")) return true;
        if (english == "Unavailable" || english == tr("Unavailable")) return false;
        return nullptr;
    };
    Record document = Record::object();
    if (enabled(v, "delivery")) {
        Record delivery = Record::object();
        delivery["supported_regions"] = distinct_regions(v.supported_regions);
        delivery["unsupported_regions"] = distinct_regions(v.unsupported_regions);
        delivery["fee_amount"] =
            read_policy_number(field(v, "delivery_fee"), "Delivery fee", false);
        // The currency comes from the caller and is written even when the fee is null.
        delivery["fee_currency"] = currency;
        delivery["free_delivery_threshold"] =
            read_policy_number(field(v, "delivery_free"), "Free delivery threshold", false);
        delivery["estimated_window"] = trimmed_or_null(field(v, "delivery_window"));
        delivery["cod"] = tri("delivery_cod");
        delivery["pickup"] = tri("delivery_pickup");
        document["delivery"] = std::move(delivery);
    }
    // The second member of each pair is only the name used in an error message; the first is the
    // section key as well as the prefix of its fields. Days must be whole, hence the true passed
    // below.
    for (const auto& [key, name] : {std::pair<std::string, const char*>{"returns", "Return window"},
                                    {"exchanges", "Exchange window"}}) {
        if (!enabled(v, key)) continue;
        Record part = Record::object();
        part["allowed"] = tri(key + "_allowed");
        part["window_days"] = read_policy_number(field(v, key + "_days"), name, true);
        part["conditions"] = text_list(lines(v, key + "_conditions"));
        part["exclusions"] = text_list(lines(v, key + "_exclusions"));
        document[key] = std::move(part);
    }
    if (enabled(v, "warranty")) {
        Record warranty = Record::object();
        warranty["type"] = code_of(kWarrantyCodes, field(v, "warranty_type")).value_or("NONE");
        warranty["duration"] = trimmed_or_null(field(v, "warranty_duration"));
        warranty["conditions"] = text_list(lines(v, "warranty_conditions"));
        document["warranty"] = std::move(warranty);
    }
    if (enabled(v, "payment")) {
        Record methods = Record::array();
        bool cod = false, other = false;
        // Walks the table and not the ticked set, so the codes come out in table order, and a code
        // the table does not know is not written.
        for (const PaymentMethod& method : PAYMENT_METHODS) {
            if (!v.payments.count(method.code)) continue;
            methods.push_back(method.code);
            cod = cod || method.code == "COD";
            other = other || method.code == "OTHER";
        }
        const std::vector<std::string>& others = lines(v, "payment_other");
        // Typed lines imply the OTHER method. The flag keeps the code from being added twice when
        // its box is ticked as well.
        if (!others.empty() && !other) methods.push_back("OTHER");
        Record payment = Record::object();
        payment["methods"] = std::move(methods);
        payment["other_methods"] = text_list(others);
        document["payment"] = std::move(payment);
        // Compared only when both sections are on and the delivery choice is decided. "Available"
        // with the COD box unticked is refused, and so is "Unavailable" with it ticked. The null
        // test must come before get<bool>, and the delivery block must run before this one, since
        // the check reads its result.
        if (document.contains("delivery") && !document["delivery"]["cod"].is_null() &&
            document["delivery"]["cod"].get<bool>() != cod) {
            throw InvalidValue(tr("Cash on Delivery choices in Delivery and Payments must match."));
        }
    }
    if (enabled(v, "offers")) {
        Record promotions = Record::array();
        // Copied because the list is cut to ten while `v` stays const. The limit covers the typed
        // offers only: twelve lines and two kept records give ten offers followed by both kept
        // ones.
        std::vector<std::string> offers = lines(v, "promotions");
        if (offers.size() > 10) offers.resize(10);
        for (const std::string& offer : offers) {
            Record record = Record::object();
            record["id"] = prefix_id("offer", offer);
            record["claim"] = offer;
            record["active"] = true;
            record["pricing_authority"] = false;
            promotions.push_back(std::move(record));
        }
        for (const Record& kept : v.kept_promotions) promotions.push_back(kept);
        document["promotions"] = std::move(promotions);
        // No code means "Not configured", and then the document has no `discount` member at all.
        if (std::optional<std::string> code = code_of(kDiscountCodes, field(v, "discount_mode"))) {
            Record discount = Record::object();
            discount["mode"] = *code;
            const std::vector<std::string>& response = lines(v, "discount_response");
            // Both branches are wrapped in Record because a conditional expression needs one
            // common type. The response is written with any configured mode, not only with
            // "Approved response only".
            discount["approved_response"] =
                response.empty() ? Record(nullptr) : Record(joined(response));
            document["discount"] = std::move(discount);
        }
    }
    if (enabled(v, "proof")) {
        Record claims = Record::array();
        for (const PolicyProofLine& row : v.proofs) {
            // Trimmed before the id is made, so stray spaces around a claim do not change its id.
            // A row with a blank claim is skipped whatever evidence it shows.
            const std::string claim = text::trim(row.claim);
            if (claim.empty()) continue;
            Record record = Record::object();
            record["id"] = prefix_id("proof", claim);
            record["claim"] = claim;
            // Evidence that matches no table entry is stored as a review summary, the same default
            // policy_form_values shows for an unknown code.
            record["evidence_type"] =
                code_of(kEvidenceCodes, row.evidence).value_or("VERIFIED_REVIEW_SUMMARY");
            record["active"] = true;
            claims.push_back(std::move(record));
        }
        for (const Record& kept : v.kept_claims) claims.push_back(kept);
        document["proof_claims"] = std::move(claims);
    }
    if (enabled(v, "promises")) document["service_promises"] = text_list(lines(v, "promises"));
    return document;
}

// Writes each row as its translated section name, a line break and its translated summary, with a
// blank line between rows.
std::string policy_preview_text(const Record& rows) {
    std::string shown;
    if (rows.is_array()) {
        for (const Record& row : rows) {
            if (!shown.empty()) shown += "\n\n";
            // Each part of a summary keeps its own reading order around the dots.
            shown +=
                tr(loose::to_json_text(checked::member_or_null(row, "section"))) + "\n" +
                tk::isolate_parts(tr(loose::to_json_text(checked::member_or_null(row, "summary"))),
                                  " \u00B7 ");
        }
    }
    // Each row adds at least its line break, so this is reached only when `rows` is empty or not
    // an array.
    if (shown.empty()) {
        shown =
            tr("No policy facts are configured. The AI will say these details are not "
               "confirmed.");
    }
    return shown;
}

}  // namespace quilvane::ui::components
