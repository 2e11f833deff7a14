#pragma once
// The sales policy document and what its form shows, without the toolkit: a stored policy
// becomes the form's values (fill), and the form's values become the document a save
// sends (collect). Choice fields are given as their English options; the form shows them
// translated. Parts of the document the form does not show (inactive promotions, proof
// claims beyond its rows or inactive) ride along in the values and go back unchanged.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/record.hpp"

namespace quilvane::ui::components {

// The English options are the stored choices and the translation keys; fields show them
// translated.
extern const std::vector<std::string> STATE_OPTIONS;     // null, true, false
extern const std::vector<std::string> WARRANTY_OPTIONS;  // the field offers the last three
extern const std::vector<std::string> DISCOUNT_OPTIONS;
extern const std::vector<std::string> EVIDENCE_OPTIONS;
struct PaymentMethod {
    std::string code;   // "COD", ...
    std::string label;  // "Cash on Delivery", ...
};
extern const std::vector<PaymentMethod> PAYMENT_METHODS;

struct PolicyProofLine {
    std::string claim;
    std::string evidence;  // the English option (a shown text without one is given as is)
    bool operator==(const PolicyProofLine&) const = default;
};

struct PolicyFormValues {
    std::map<std::string, bool> enabled;        // category switch -> on
    std::map<std::string, std::string> fields;  // one-line field or choice (English) -> text
    std::map<std::string, std::vector<std::string>> lines;  // multi-line field -> its lines
    std::set<std::string> payments;                         // the ticked method codes
    std::vector<PolicyProofLine> proofs;                    // one per proof row, in order
    // Filled: the stored region lists. Collected: the marked regions, then the custom lines.
    Record supported_regions = Record::array();
    Record unsupported_regions = Record::array();
    Record kept_promotions = Record::array();
    Record kept_claims = Record::array();
    bool operator==(const PolicyFormValues&) const = default;
};

// Reads a number field as the document holds it: blank gives null; else a decimal number
// (`whole` false: sign, digits, a decimal mark "." or U+066B, an exponent) or a whole
// number (`whole` true: sign and digits only), read by typed_number: Arabic-Indic and
// other decimal digits count as digits. A text that does not read, or whose value a double (or,
// whole, a 64-bit integer) cannot hold, raises InvalidValue "<tr(name)> must be a number."; a value
// below zero "<tr(name)> cannot be negative."; both sentences in Arabic in the Arabic interface.
Record read_policy_number(std::string_view text, std::string_view name, bool whole);

// The form's values for a stored policy (an object; anything else reads as empty), with
// `proof_rows` rows for proof claims.
PolicyFormValues policy_form_values(const Record& policy, std::size_t proof_rows);

// The document for the form's values; the delivery fee is in `currency` (null for none).
// InvalidValue for a number that is not one, or Cash on Delivery chosen differently in
// Delivery and Payments.
Record policy_document(const PolicyFormValues& values, const Record& currency);

// The preview's text for the answer's rows (each a section and its summary, translated),
// or the sentence that nothing is configured.
std::string policy_preview_text(const Record& rows);

}  // namespace quilvane::ui::components
