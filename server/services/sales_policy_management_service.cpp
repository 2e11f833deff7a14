/*
 * Turns a stored sales policy document into short English rows for the merchant, and carries reads
 * and saves between the session check and the policy repository. Both service methods authorize
 * first and go on with the store id from the authorization record. Their result passes through
 * merchant_policy_view, which adds the rows of render_policy_preview. The summary helpers read the
 * document through member, so a missing key, a null and a parent that is not an object look the
 * same to them.
 */
#include "server/services/sales_policy_management_service.hpp"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/common/text.hpp"
#include "app/database/merchant_sales_policy_repository.hpp"

namespace quilvane::services {
namespace {

namespace policies = database::merchant_sales_policy_repository;

constexpr std::string_view kSeparator = " \u00B7 ";

// Returns a reference into the caller's document, or to one static null when nothing is found, so
// lookups can be nested without checks in between. The reference is good only while that document
// lives, so do not pass a temporary and keep the result.
const Json& member(const Json& object, std::string_view key) {
    static const Json kNull;
    if (!object.is_object()) return kNull;
    auto it = object.find(std::string(key));
    return it == object.end() ? kNull : *it;
}

// A category set to an empty object counts as present; only a missing or null one is left out.
bool present(const Json& policy, std::string_view category) {
    return !member(policy, category).is_null();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

bool non_empty_text(const Json& value) {
    return value.is_string() && !value.get<std::string>().empty();
}

// 25 for a whole amount, else two decimals without trailing zeros (12.5, 12.35);
// then the currency, when there is one.
std::string fee_text(double amount, const Json& currency) {
    std::string number;
    if (amount == std::trunc(amount)) {
        number = fmt::format("{:.0f}", amount);
    } else {
        // 12.5 prints as 12.50 and loses one zero; 12.999 rounds to 13.00, loses both and is left
        // as "13.", which is why the point is removed next. The loop stops at the point, so the 0
        // of 20 is kept.
        number = fmt::format("{:.2f}", amount);
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    const std::string unit = currency.is_string() ? currency.get<std::string>() : "";
    // Without a currency the added space is trailing and trim removes it: "25 " becomes "25".
    return text::trim(number + " " + unit);
}

std::string counted(std::size_t n, std::string_view noun) {
    return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

// Counts only entries whose active is the boolean true; a missing flag, the number 1 or an entry
// that is not an object does not count.
std::size_t active_entries(const Json& list) {
    std::size_t n = 0;
    if (!list.is_array()) return 0;
    for (const Json& entry : list) {
        if (member(entry, "active") == true) ++n;
    }
    return n;
}

// Facts not stated are left out rather than shown as a no: cod false gives "No Cash on Delivery",
// a missing cod gives nothing. A fee of 12.5 USD with cod true and no other fields reads "12.5 USD
// · Cash on Delivery available".
std::string delivery_summary(const Json& delivery) {
    std::vector<std::string> parts;
    const Json& fee = member(delivery, "fee_amount");
    if (fee.is_number())
        parts.push_back(fee_text(fee.get<double>(), member(delivery, "fee_currency")));
    if (non_empty_text(member(delivery, "estimated_window"))) {
        parts.push_back(member(delivery, "estimated_window").get<std::string>());
    }
    const Json& cod = member(delivery, "cod");
    if (cod.is_boolean()) {
        parts.push_back(cod.get<bool>() ? "Cash on Delivery available" : "No Cash on Delivery");
    }
    const Json& pickup = member(delivery, "pickup");
    if (pickup.is_boolean()) parts.push_back(pickup.get<bool>() ? "Pickup available" : "No pickup");
    return parts.empty() ? "Configured" : joined(parts, kSeparator);
}

// Returns and exchanges share one shape; `noun` is "Returns" or "Exchanges".
std::string availability_summary(const Json& terms, std::string_view noun) {
    const Json& allowed = member(terms, "allowed");
    // Only a real boolean counts as an answer, which keeps an open question apart from a refusal.
    // With allowed true and window_days 14, Returns reads "Returns available within 14 days".
    if (!allowed.is_boolean()) return "Availability not confirmed";
    if (!allowed.get<bool>()) return fmt::format("{} not available", noun);
    std::string summary = fmt::format("{} available", noun);
    const Json& days = member(terms, "window_days");
    if (days.is_number()) summary += fmt::format(" within {} days", days.get<std::int64_t>());
    return summary;
}

std::string warranty_summary(const Json& warranty) {
    const Json& type = member(warranty, "type");
    // Stays when the type is missing or not one of the three below. STORE with the duration "1
    // year" reads "Store warranty · 1 year".
    std::string summary = "Configured";
    if (type == "NONE") {
        summary = "No warranty";
    } else if (type == "STORE") {
        summary = "Store warranty";
    } else if (type == "MANUFACTURER") {
        summary = "Manufacturer warranty";
    }
    const Json& duration = member(warranty, "duration");
    if (non_empty_text(duration)) {
        summary += kSeparator;
        summary += duration.get<std::string>();
    }
    return summary;
}

std::string payment_label(const std::string& code) {
    if (code == "COD") return "Cash on Delivery";
    if (code == "CARD") return "Card";
    if (code == "BANK_TRANSFER") return "Bank Transfer";
    if (code == "WALLET") return "Wallet";
    if (code == "OTHER") return "Other";
    return code;
}

std::string payment_summary(const Json& payment) {
    std::vector<std::string> parts;
    // Entries of methods come before those of other_methods, and only the first list goes through
    // payment_label: [COD, CARD] with [Voucher] reads "Cash on Delivery, Card, Voucher". Repeats
    // are kept.
    for (const char* key : {"methods", "other_methods"}) {
        const Json& list = member(payment, key);
        if (!list.is_array()) continue;
        for (const Json& entry : list) {
            if (!entry.is_string()) continue;
            const std::string value = entry.get<std::string>();
            parts.push_back(std::string_view(key) == "methods" ? payment_label(value) : value);
        }
    }
    return parts.empty() ? "Not configured" : joined(parts, ", ");
}

std::string discount_text(const Json& discount) {
    const Json& mode = member(discount, "mode");
    if (mode == "NONE") return "No discretionary discount";
    if (mode == "PROMOTION_ONLY") return "Approved promotions only";
    if (mode == "HUMAN") return "Human confirmation required";
    if (mode == "APPROVED_RESPONSE") return "Approved response only";
    // Reached by an unknown or missing mode too, so a discount that is present has some text.
    return "Configured";
}

Record row(std::string_view section, std::string summary) {
    return Record{{"section", section}, {"summary", std::move(summary)}};
}

}  // namespace

Record render_policy_preview(const Json& policy) {
    Record rows = Record::array();
    if (!policy.is_object()) return rows;
    if (present(policy, "delivery")) {
        rows.push_back(row("Delivery", delivery_summary(member(policy, "delivery"))));
    }
    if (present(policy, "returns")) {
        rows.push_back(row("Returns", availability_summary(member(policy, "returns"), "Returns")));
    }
    if (present(policy, "exchanges")) {
        rows.push_back(row("Returns & Exchanges",
                           availability_summary(member(policy, "exchanges"), "Exchanges")));
    }
    if (present(policy, "warranty")) {
        rows.push_back(row("Warranty", warranty_summary(member(policy, "warranty"))));
    }
    if (present(policy, "payment")) {
        rows.push_back(row("Payments", payment_summary(member(policy, "payment"))));
    }
    // Active promotions and the discount rule share one row, shown when either is there. Two
    // active offers with mode PROMOTION_ONLY read "2 informational offers · Approved promotions
    // only"; inactive promotions alone give no row.
    const std::size_t offers = active_entries(member(policy, "promotions"));
    if (offers > 0 || present(policy, "discount")) {
        std::vector<std::string> parts;
        if (offers > 0) parts.push_back(counted(offers, "informational offer"));
        if (present(policy, "discount")) parts.push_back(discount_text(member(policy, "discount")));
        rows.push_back(row("Offers & Discounts", joined(parts, kSeparator)));
    }
    const std::size_t claims = active_entries(member(policy, "proof_claims"));
    if (claims > 0)
        rows.push_back(row("Proof / Customer Trust", counted(claims, "approved claim")));
    // Promises are counted whole; unlike the two lists above, no active flag is looked at.
    const Json& promises = member(policy, "service_promises");
    if (promises.is_array() && !promises.empty()) {
        rows.push_back(row("Service Promises", counted(promises.size(), "approved commitment")));
    }
    return rows;
}

// The same six keys come out with or without a stored policy, so a reader needs no test for
// missing ones. A stored record must have version, updated_at and policy, since at throws on a
// missing key.
Record merchant_policy_view(const std::optional<Record>& stored) {
    Record view = Record::object();
    view["configured"] = stored.has_value();
    view["status"] = stored ? "CONFIGURED" : "NOT_CONFIGURED";
    view["version"] = stored ? stored->at("version").get<std::int64_t>() : 0;
    view["updated_at"] = stored ? stored->at("updated_at") : Record();
    view["policy"] = stored ? stored->at("policy") : Record::object();
    view["preview"] = stored ? render_policy_preview(Json(stored->at("policy"))) : Record::array();
    return view;
}

MerchantSalesPolicyManagementService::MerchantSalesPolicyManagementService(
    std::shared_ptr<const auth::MerchantAuthService> auth_service)
    : auth_(std::move(auth_service)) {
    // Tests the member, as the parameter has been moved from. Refusing null here lets the methods
    // use auth_ unchecked.
    if (!auth_) {
        throw std::invalid_argument("MerchantSalesPolicyManagementService needs an auth service.");
    }
}

Record MerchantSalesPolicyManagementService::get_policy(std::string_view session_token,
                                                        const Json& store_id) const {
    const Record authorization = auth_->authorize_store(session_token, store_id);
    // The id comes from the authorization record, not from the caller's JSON, so the repository
    // works on the very store the session was checked for.
    const std::int64_t store = authorization.at("store").at("id").get<std::int64_t>();
    return merchant_policy_view(policies::get_merchant_sales_policy(store));
}

Record MerchantSalesPolicyManagementService::update_policy(std::string_view session_token,
                                                           const Json& store_id, const Json& policy,
                                                           const Json& expected_version,
                                                           std::string_view request_id) const {
    const Record authorization = auth_->authorize_store(session_token, store_id);
    const std::int64_t store = authorization.at("store").at("id").get<std::int64_t>();
    Record saved;
    // Only the two conflict kinds are translated; whatever else the repository throws leaves
    // unchanged.
    try {
        saved = policies::set_merchant_sales_policy_idempotent(store, policy, expected_version,
                                                               request_id);
    } catch (const policies::MerchantSalesPolicyConflict&) {
        throw MerchantPolicyVersionConflict(
            "This policy changed elsewhere. Reload it before saving again.");
    } catch (const policies::MerchantSalesPolicyRequestConflict&) {
        throw MerchantPolicyRequestConflict("This save request conflicts with an earlier request.");
    }
    Record view = merchant_policy_view(saved);
    // The const reference keeps the temporary Record alive to the end of the function. A missing
    // or non-boolean changed is answered as false.
    const Record& changed = saved.contains("changed") ? saved.at("changed") : Record();
    view["changed"] = changed.is_boolean() && changed.get<bool>();
    return view;
}

}  // namespace quilvane::services
