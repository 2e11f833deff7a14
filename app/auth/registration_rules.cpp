/*
 * Checks and normalises what a merchant enters at registration, and offers the supported countries
 * with their currencies. normalize_registration runs the field rules in turn and gathers the
 * cleaned values into one Record; the first rule that fails throws InvalidValue, so a caller
 * learns of one problem at a time and never gets a partial record. Names and addresses share one
 * path, which collapses whitespace before it measures length. The functions keep no state between
 * calls; currency lookups go through a map by country code.
 */
#include "app/auth/registration_rules.hpp"

#include "app/common/error.hpp"
#include "app/common/text.hpp"

namespace quilvane::auth {
namespace {

// Both limits are inclusive and apply to the collapsed text; the label opens the error message.
struct TextField {
    std::string_view label;
    std::size_t minimum;
    std::size_t maximum;
};

constexpr TextField kFullName{"Full name", 2, 120};
constexpr TextField kStoreName{"Store name", 2, 160};
constexpr TextField kEmail{"Email", 1, 254};

// Trims and replaces every inner run of Unicode whitespace with one blank.
std::string collapse_whitespace(std::string_view value) {
    std::u32string out;
    bool pending_blank = false;
    for (char32_t c : text::to_u32(value)) {
        if (text::is_space(c)) {
            // Blanks before the first character leave this false, and a run at the end has no
            // character after it to write the blank, so "  a   b " becomes "a b" without a
            // separate trim.
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out.push_back(U' ');
        pending_blank = false;
        out.push_back(c);
    }
    return text::from_u32(out);
}

std::string text_field(std::string_view value, const TextField& field) {
    std::string collapsed = collapse_whitespace(value);
    const std::size_t length = text::length(collapsed);
    if (length < field.minimum) throw InvalidValue(std::string(field.label) + " is required.");
    if (length > field.maximum) {
        throw InvalidValue(std::string(field.label) + " is longer than allowed.");
    }
    return collapsed;
}

// A NUL is no part of any address.
bool is_email_part_char(char32_t c) { return c != U'@' && c != U'\0' && !text::is_space(c); }

// One or more non-blank, non-"@" characters, "@", then a domain of such
// characters with a dot that is neither its first nor its last character.
bool email_shape_ok(std::u32string_view address) {
    const std::size_t at = address.find(U'@');
    if (at == std::u32string_view::npos || at == 0) return false;
    const std::u32string_view local = address.substr(0, at);
    // The split is at the first "@", so a second one lands in the domain and is refused by the
    // loop below.
    const std::u32string_view domain = address.substr(at + 1);
    // Also keeps size() - 2 below from wrapping around.
    if (domain.size() < 3) return false;
    for (char32_t c : local) {
        if (!is_email_part_char(c)) return false;
    }
    for (char32_t c : domain) {
        if (!is_email_part_char(c)) return false;
    }
    // Dropping both end characters leaves the places where a dot counts: "b.c" leaves "." and
    // passes, ".bc" leaves "b" and fails.
    const std::u32string_view inner = domain.substr(1, domain.size() - 2);
    return inner.find(U'.') != std::u32string_view::npos;
}

// A name field that is stored as typed: a NUL in it is refused as such.
std::string name_field(std::string_view value, const TextField& field) {
    if (value.find('\0') != std::string_view::npos) {
        throw InvalidValue("Text must not contain NUL characters.");
    }
    return text_field(value, field);
}

// Keeps a leading "+" in the result but leaves it out of the 7 to 15 digits: "+20 (10) 1234-5678"
// becomes "+201012345678", 12 digits.
std::string normalize_phone(std::string_view value) {
    std::string compact;
    for (char32_t c : text::to_u32(text::trim(value))) {
        if (text::is_space(c) || c == U'(' || c == U')' || c == U'-') continue;
        // Must come before the cast to char, which could turn a foreign character into a digit:
        // U+0130 would narrow to 0x30, "0".
        if (c >= 0x80) {
            throw InvalidValue("Enter a valid phone number including the country code.");
        }
        compact.push_back(static_cast<char>(c));
    }
    std::string_view digits = compact;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    bool ok = digits.size() >= 7 && digits.size() <= 15;
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    if (!ok) throw InvalidValue("Enter a valid phone number including the country code.");
    return compact;
}

}  // namespace

namespace detail {
// The keys are views, so the text of the codes must outlive the map. On a duplicate code emplace
// keeps the first entry.
std::map<std::string_view, Country> index_countries() {
    std::map<std::string_view, Country> by_code;
    for (const Country& c : ARAB_COUNTRIES) by_code.emplace(c.code, c);
    return by_code;
}
}  // namespace detail

std::vector<CountryOption> country_options(std::string_view locale) {
    // Only the bare "ar", in either case, selects Arabic names; "ar-EG" gets the English ones.
    const bool arabic = text::lower(locale) == "ar";
    std::vector<CountryOption> options;
    options.reserve(ARAB_COUNTRIES.size());
    for (const Country& c : ARAB_COUNTRIES) {
        CountryOption option;
        option["code"] = c.code;
        option["name"] = arabic ? c.arabic_name : c.english_name;
        option["currency"] = c.currency;
        options.push_back(std::move(option));
    }
    return options;
}

std::string default_currency(std::string_view country_code) {
    // The table must hold its codes in upper case, or this lookup could not find them.
    const std::string code = text::upper(text::trim(country_code));
    auto it = COUNTRIES_BY_CODE.find(code);
    if (it == COUNTRIES_BY_CODE.end()) throw InvalidValue("Choose a supported country.");
    return std::string(it->second.currency);
}

// A blank inside the address survives collapsing and is then refused by the shape check.
std::string normalize_email(std::string_view value) {
    const std::string address = text::lower(text_field(value, kEmail));
    if (!email_shape_ok(text::to_u32(address))) {
        throw InvalidValue("Enter a valid email address.");
    }
    return address;
}

// Length counts code points, not bytes, and the text is returned untrimmed. Any code point from
// U+0600 to U+06FF counts as a letter, while the number must be an ASCII digit.
std::string validate_password(std::string_view value) {
    bool letter = false;
    bool digit = false;
    const std::u32string cps = text::to_u32(value);
    for (char32_t c : cps) {
        letter = letter || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
                 (c >= 0x0600 && c <= 0x06FF);
        digit = digit || (c >= U'0' && c <= U'9');
    }
    // scrypt keys HMAC with the password and HMAC pads a short key with zero bytes,
    // so "P" followed by NULs would sign in as "P": such a password is never stored.
    const bool nul = cps.find(U'\0') != std::u32string::npos;
    if (cps.size() < 12 || !letter || !digit || nul) {
        throw InvalidValue(
            "Password must be at least 12 characters and include a letter and a number.");
    }
    return std::string(value);
}

Record normalize_registration(const RegistrationForm& form) {
    Record out;
    out["full_name"] = name_field(form.full_name, kFullName);
    out["email"] = normalize_email(form.email);
    out["phone"] = normalize_phone(form.phone);
    out["store_name"] = name_field(form.store_name, kStoreName);
    // Same clean-up as in default_currency, which returns only the currency; its throw on an
    // unknown code keeps that code out of the record.
    const std::string country = text::upper(text::trim(form.country_code));
    const std::string currency = default_currency(country);
    out["country_code"] = country;
    out["currency"] = currency;
    out["password"] = validate_password(form.password);
    // Only a JSON true passes; the type test comes first, so the text "true", 1 or null is refused
    // with this message.
    if (!(form.accepted_terms.is_boolean() && form.accepted_terms.get<bool>())) {
        throw InvalidValue("Accept the Terms and Privacy Policy to continue.");
    }
    out["terms_version"] = TERMS_VERSION;
    return out;
}

}  // namespace quilvane::auth
