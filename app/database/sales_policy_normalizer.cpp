// The normal form of a sales policy document (declared in
// merchant_sales_policy_repository.hpp).
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "app/common/canonical_json.hpp"
#include "app/common/money.hpp"
#include "app/common/text.hpp"
#include "app/database/merchant_sales_policy_repository.hpp"

namespace quilvane::database::merchant_sales_policy_repository {
namespace {

// Each ending starts with its own space, so "fee_amount" and " is invalid." join into one
// sentence.
[[noreturn]] void refuse(std::string_view field, std::string_view ending) {
    std::string message(field);
    message.append(ending);
    throw InvalidValue(message);
}

// Absent keys and explicit nulls look the same to callers. The reference points into `object` or
// to a shared static null, so it must not outlive the document.
const Json& member(const Json& object, std::string_view key) {
    static const Json kNull;
    auto it = object.find(std::string(key));
    return it == object.end() ? kNull : *it;
}

// A value sent where text is expected, as text.
std::string text_form(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    if (v.is_number_float()) return format_json_float(v.get<double>());
    // Lists and objects are not refused here; they become their JSON text and then meet the
    // caller's length or code check.
    return canonical_json(v, JsonEscape::Unicode);
}

// Blank text counts as absent and becomes null. The limit is checked after trimming, so
// surrounding spaces don't count and a text of exactly `limit` passes.
Json optional_text(const Json& v, std::string_view field, std::size_t limit) {
    if (v.is_null()) return nullptr;
    std::string cleaned = text::trim(text_form(v));
    if (cleaned.empty()) return nullptr;
    if (text::length(cleaned) > limit) refuse(field, " is too long.");
    return cleaned;
}

// Absent, null and blank values all fail as required, while an overlong one has already been
// refused by optional_text.
std::string required_text(const Json& v, std::string_view field, std::size_t limit) {
    Json cleaned = optional_text(v, field, limit);
    if (cleaned.is_null()) refuse(field, " is required.");
    return cleaned.get<std::string>();
}

// Null gives an empty list, so readers of the result need no null case. Entries are compared after
// trimming but with letter case: "Oslo", " Oslo ", "oslo" gives "Oslo", "oslo", in first-seen
// order. One blank or null entry refuses the whole list, and max_items counts entries before
// repeats are dropped.
Json text_list(const Json& v, std::string_view field, std::size_t item_limit,
               std::size_t max_items = MAX_LIST_ITEMS) {
    Json out = Json::array();
    if (v.is_null()) return out;
    if (!v.is_array() || v.size() > max_items) refuse(field, " is invalid.");
    std::set<std::string> seen;
    for (const Json& entry : v) {
        std::string item = required_text(entry, field, item_limit);
        if (seen.insert(item).second) out.push_back(std::move(item));
    }
    return out;
}

// Null is kept as a third answer, not stated, and must not be folded into false: the cod check in
// normalize_merchant_sales_policy skips null but compares false. Text such as "true" is refused.
Json tri_state(const Json& v, std::string_view field) {
    if (v.is_null()) return nullptr;
    if (!v.is_boolean()) refuse(field, " must be true, false, or undefined.");
    return v;
}

// Unlike tri_state, an absent flag gets a definite value, so the stored entry holds true or false
// and not null.
bool flag_default_true(const Json& v, std::string_view field) {
    if (v.is_null()) return true;
    if (!v.is_boolean()) refuse(field, " must be true or false.");
    return v.get<bool>();
}

// Parses the whole trimmed text as a decimal number; nothing when it is not one.
std::optional<double> number_text(const std::string& raw) {
    const std::string s = text::trim(raw);
    if (s.empty()) return std::nullopt;
    // strtod alone would also take "inf", "nan" and hexadecimal such as "0x10"; this filter keeps
    // those out.
    for (char ch : s) {
        if (!(std::isdigit(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '+' ||
              ch == 'e' || ch == 'E')) {
            return std::nullopt;
        }
    }
    char* end = nullptr;
    const double value = std::strtod(s.c_str(), &end);
    // The whole text must be consumed: "1.2.3" passes the character filter, but strtod stops after
    // "1.2", so it is refused.
    if (end != s.c_str() + s.size()) return std::nullopt;
    return value;
}

Json money(const Json& v, std::string_view field) {
    if (v.is_null()) return nullptr;
    double value = 0;
    if (v.is_boolean()) refuse(field, " is invalid.");
    if (v.is_number()) {
        value = v.get<double>();
    } else if (v.is_string()) {
        std::optional<double> parsed = number_text(v.get<std::string>());
        if (!parsed) refuse(field, " is invalid.");
        value = *parsed;
    } else {
        refuse(field, " is invalid.");
    }
    // Text such as "1e400" passes number_text but overflows to infinity, and is stopped here
    // before rounding.
    if (!std::isfinite(value)) refuse(field, " is outside the supported range.");
    double rounded = round_money(value);
    if (rounded == 0.0) rounded = 0.0;  // -0.0 is stored as 0.0
    // The range is judged after rounding, so a tiny negative amount that rounds to zero passes as
    // 0.0. Both ends are allowed.
    if (!(rounded >= 0.0 && rounded <= 100'000'000.0)) {
        refuse(field, " is outside the supported range.");
    }
    return rounded;
}

// Accepts whole or fractional JSON numbers and digit text, brings them to one value and applies a
// single range check at the end. Null stays null, meaning no day count was given.
Json day_count(const Json& v, std::string_view field) {
    if (v.is_null()) return nullptr;
    if (v.is_boolean()) refuse(field, " is invalid.");
    long double value = 0;
    if (v.is_number_integer()) {
        value = static_cast<long double>(v.get<std::int64_t>());
    } else if (v.is_number_unsigned()) {
        value = static_cast<long double>(v.get<std::uint64_t>());
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) refuse(field, " is invalid.");
        // Fractions are cut toward zero before the range check: 30.9 becomes 30, 3650.9 still
        // passes as 3650, and -0.5 passes as 0.
        value = std::trunc(static_cast<long double>(d));
    } else if (v.is_string()) {
        const std::string s = text::trim(v.get<std::string>());
        // Text may have one leading sign and then digits only, so "30.5" is refused although the
        // number 30.5 is accepted as 30.
        std::size_t start = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
        if (s.size() == start) refuse(field, " is invalid.");
        for (std::size_t i = start; i < s.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) refuse(field, " is invalid.");
        }
        // Bounding the digits keeps std::stold from throwing its own out_of_range error on very
        // long text. Leading zeros count, so 30 written with thirteen digits is refused.
        if (s.size() - start > 12) refuse(field, " is outside the supported range.");
        value = std::stold(s);
    } else {
        refuse(field, " is invalid.");
    }
    // Both 0 and 3650 are allowed. The check must precede the cast, which is only defined for
    // values that fit the integer type. Signed text such as "-5" gets this far and is refused
    // here.
    if (value < 0 || value > 3650) refuse(field, " is outside the supported range.");
    return static_cast<std::int64_t>(value);
}

// An unknown key is refused, not dropped, so a misspelt field can't vanish unnoticed. Missing keys
// pass; the reader of each field decides whether it may be absent. A new field must be added to
// the caller's key list as well as to its output.
void require_object(const Json& v, std::string_view field,
                    std::initializer_list<std::string_view> keys) {
    if (!v.is_object()) refuse(field, " must be an object.");
    for (const auto& item : v.items()) {
        if (std::find(keys.begin(), keys.end(), item.key()) == keys.end()) {
            refuse(field, " contains unsupported fields.");
        }
    }
}

// The input is upper-cased before the look-up and returned that way, so letter case doesn't matter
// to callers, but the entries of `codes` must be in upper case to be found.
template <std::size_t N>
std::string listed_code(const Json& v, std::string_view field, std::size_t limit,
                        const std::array<std::string_view, N>& codes) {
    const std::string code = text::upper(required_text(v, field, limit));
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) refuse(field, " is invalid.");
    return code;
}

// The first character must be a lower-case letter or digit; later ones may also be "_" or "-". So
// "a-1" passes and "-a1" does not. Upper case fails, which is why claim_id lower-cases first.
bool matches_claim_id(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char ch = id[i];
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        if (!(alnum || (i > 0 && (ch == '_' || ch == '-')))) return false;
    }
    return true;
}

// Ids are compared after lower-casing, so "Sale" and "sale" in one list are duplicates. The caller
// owns `seen` and must pass the same set for each entry of a list.
std::string claim_id(const Json& v, std::string_view field, std::set<std::string>& seen,
                     std::string_view duplicate) {
    const std::string id = text::lower(required_text(v, field, 64));
    if (!matches_claim_id(id)) refuse(field, " is invalid.");
    if (!seen.insert(id).second) throw InvalidValue(std::string(duplicate));
    return id;
}

// Every accepted key is written even when it was not sent, as null or an empty list. An empty
// delivery object and one with explicit nulls therefore normalise to the same document.
Json delivery(const Json& v) {
    require_object(v, "delivery",
                   {"supported_regions", "unsupported_regions", "fee_amount", "fee_currency",
                    "free_delivery_threshold", "estimated_window", "cod", "pickup"});
    Json out;
    out["supported_regions"] =
        text_list(member(v, "supported_regions"), "supported_regions", MAX_SHORT_TEXT);
    out["unsupported_regions"] =
        text_list(member(v, "unsupported_regions"), "unsupported_regions", MAX_SHORT_TEXT);
    out["fee_amount"] = money(member(v, "fee_amount"), "fee_amount");
    out["fee_currency"] = optional_text(member(v, "fee_currency"), "fee_currency", 16);
    out["free_delivery_threshold"] =
        money(member(v, "free_delivery_threshold"), "free_delivery_threshold");
    out["estimated_window"] =
        optional_text(member(v, "estimated_window"), "estimated_window", MAX_SHORT_TEXT);
    out["cod"] = tri_state(member(v, "cod"), "cod");
    out["pickup"] = tri_state(member(v, "pickup"), "pickup");
    return out;
}

Json returns_like(const Json& v, const std::string& name) {
    require_object(v, name, {"allowed", "window_days", "conditions", "exclusions"});
    Json out;
    out["allowed"] = tri_state(member(v, "allowed"), name + ".allowed");
    out["window_days"] = day_count(member(v, "window_days"), name + ".window_days");
    out["conditions"] =
        text_list(member(v, "conditions"), name + ".conditions", MAX_POLICY_TERM_TEXT);
    out["exclusions"] =
        text_list(member(v, "exclusions"), name + ".exclusions", MAX_POLICY_TERM_TEXT);
    return out;
}

// The type is the one required field: an empty warranty object is refused, while a missing
// duration becomes null and missing conditions an empty list.
Json warranty(const Json& v) {
    require_object(v, "warranty", {"type", "duration", "conditions"});
    Json out;
    out["type"] = listed_code(member(v, "type"), "warranty.type", 24, WARRANTY_TYPES);
    out["duration"] = optional_text(member(v, "duration"), "warranty.duration", MAX_SHORT_TEXT);
    out["conditions"] =
        text_list(member(v, "conditions"), "warranty.conditions", MAX_POLICY_TERM_TEXT);
    return out;
}

Json payment(const Json& v) {
    require_object(v, "payment", {"methods", "other_methods"});
    Json methods = Json::array();
    const Json& given = member(v, "methods");
    if (!given.is_null()) {
        // The cap counts entries as sent, before repeats are dropped.
        if (!given.is_array() || given.size() > 10)
            throw InvalidValue("payment.methods is invalid.");
        for (const Json& entry : given) {
            const std::string code = text::upper(text::trim(text_form(entry)));
            if (std::find(PAYMENT_METHODS.begin(), PAYMENT_METHODS.end(), code) ==
                PAYMENT_METHODS.end()) {
                throw InvalidValue("payment.methods is invalid.");
            }
            // Codes are compared in their trimmed upper-case form, so "cod" and " COD " count as
            // one method, kept at its first position.
            if (std::find(methods.begin(), methods.end(), code) == methods.end()) {
                methods.push_back(code);
            }
        }
    }
    Json out;
    out["methods"] = std::move(methods);
    out["other_methods"] =
        text_list(member(v, "other_methods"), "payment.other_methods", MAX_POLICY_TERM_TEXT, 50);
    return out;
}

// Absent, null, false and a numeric zero all mean no authority. Text is never accepted, not even
// "0" or "false".
bool zero_authority(const Json& v) {
    if (v.is_null()) return true;
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number()) return v.get<double>() == 0.0;
    return false;
}

Json promotions(const Json& v) {
    if (!v.is_array() || v.size() > 10) throw InvalidValue("promotions is invalid.");
    Json out = Json::array();
    // Lives for this one call, so a promotion and a proof claim may share an id.
    std::set<std::string> seen;
    for (const Json& entry : v) {
        require_object(entry, "promotion", {"id", "claim", "active", "pricing_authority"});
        Json offer;
        offer["id"] =
            claim_id(member(entry, "id"), "promotion.id", seen, "promotion ids must be unique.");
        // Refuses the whole policy instead of quietly resetting the field, so the sender learns
        // that the grant was not taken.
        if (!zero_authority(member(entry, "pricing_authority"))) {
            throw InvalidValue("Merchant policy cannot grant pricing authority.");
        }
        offer["claim"] = required_text(member(entry, "claim"), "promotion.claim", MAX_CLAIM_TEXT);
        offer["active"] = flag_default_true(member(entry, "active"), "promotion.active");
        // Written as a constant, so the accepted forms null, 0 and false leave no difference in
        // the stored document.
        offer["pricing_authority"] = false;
        out.push_back(std::move(offer));
    }
    return out;
}

Json discount(const Json& v) {
    require_object(v, "discount", {"mode", "approved_response"});
    Json out;
    out["mode"] = listed_code(member(v, "mode"), "discount.mode", 32, DISCOUNT_MODES);
    out["approved_response"] =
        optional_text(member(v, "approved_response"), "discount.approved_response", MAX_CLAIM_TEXT);
    // Tested on the cleaned value, so a response of only spaces is already null and counts as
    // missing. In the other modes a response is optional and kept when sent.
    if (out["mode"] == "APPROVED_RESPONSE" && out["approved_response"].is_null()) {
        throw InvalidValue("discount.approved_response is required for this mode.");
    }
    return out;
}

// Follows the same pattern as promotions: the first bad entry refuses the whole list, and an empty
// list is valid. Here the evidence type must also be one of PROOF_TYPES.
Json proof_claims(const Json& v) {
    if (!v.is_array() || v.size() > 10) throw InvalidValue("proof_claims is invalid.");
    Json out = Json::array();
    std::set<std::string> seen;
    for (const Json& entry : v) {
        require_object(entry, "proof_claim", {"id", "claim", "evidence_type", "active"});
        Json claim;
        claim["id"] = claim_id(member(entry, "id"), "proof_claim.id", seen,
                               "proof claim ids must be unique.");
        claim["evidence_type"] = listed_code(member(entry, "evidence_type"),
                                             "proof_claim.evidence_type", 40, PROOF_TYPES);
        claim["claim"] = required_text(member(entry, "claim"), "proof_claim.claim", MAX_CLAIM_TEXT);
        claim["active"] = flag_default_true(member(entry, "active"), "proof_claim.active");
        out.push_back(std::move(claim));
    }
    return out;
}

}  // namespace

// Returns the normalised document with its canonical text, both built from the same values.
// Unknown categories are refused first, then each section is normalised alone, then the rule that
// spans two sections and the total size are checked. Any refusal throws InvalidValue, so no
// partial result gets out.
std::pair<Json, std::string> normalize_merchant_sales_policy(const Json& policy) {
    if (!policy.is_object()) throw InvalidValue("Merchant sales policy must be an object.");
    for (const auto& item : policy.items()) {
        if (std::find(POLICY_CATEGORIES.begin(), POLICY_CATEGORIES.end(), item.key()) ==
            POLICY_CATEGORIES.end()) {
            throw InvalidValue("Merchant sales policy contains unsupported categories.");
        }
    }
    Json out = Json::object();
    // Alphabetical order, so the first refusal is the same whatever the input order.
    const auto take = [&](std::string_view name, auto&& normalise) {
        const Json& v = member(policy, name);
        // A null category is left out as if it had not been sent. An empty object is different: it
        // goes to its normaliser, which fills in defaults or refuses it. The normalisers for lists
        // rely on never seeing null here.
        if (!v.is_null()) out[std::string(name)] = normalise(v);
    };
    take("delivery", delivery);
    take("discount", discount);
    take("exchanges", [](const Json& v) { return returns_like(v, "exchanges"); });
    take("payment", payment);
    take("promotions", promotions);
    take("proof_claims", proof_claims);
    take("returns", [](const Json& v) { return returns_like(v, "returns"); });
    take("service_promises",
         [](const Json& v) { return text_list(v, "service_promises", MAX_CLAIM_TEXT, 100); });
    take("warranty", warranty);

    // Compared only when both sections exist and cod was stated. The contains tests must come
    // first, because operator[] on `out` would add a missing section as null.
    if (out.contains("delivery") && out.contains("payment") && !out["delivery"]["cod"].is_null()) {
        const Json& methods = out["payment"]["methods"];
        const bool cod_listed = std::find(methods.begin(), methods.end(), "COD") != methods.end();
        // Refused both ways: cod true without COD among the methods, and cod false with it. An
        // empty method list counts as not listing COD, so it conflicts with cod true.
        if (out["delivery"]["cod"].get<bool>() != cod_listed) {
            throw InvalidValue("delivery.cod conflicts with payment.methods.");
        }
    }
    std::string canonical = canonical_json(out, JsonEscape::Unicode);
    // The limit applies to the canonical text, after trimming, dropped repeats and filled-in
    // defaults, so it can differ from the size of the document as sent.
    if (text::length(canonical) > MAX_POLICY_JSON_CHARS) {
        throw InvalidValue("Merchant sales policy is too large.");
    }
    return {std::move(out), std::move(canonical)};
}

}  // namespace quilvane::database::merchant_sales_policy_repository
