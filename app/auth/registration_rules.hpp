#pragma once
// The rules of the merchant sign-up form: the countries a merchant can register
// in (with the currency a new store receives), the terms version, the field rules
// and their messages, the e-mail rule of address look-ups and the password rule.
// Pure functions: no storage, no clock, no state; safe from any thread. Every
// refusal is an InvalidValue carrying the one sentence the merchant is shown.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/record.hpp"

namespace quilvane::auth {

// The version of the Terms and Privacy Policy a merchant accepts by registering.
inline constexpr std::string_view TERMS_VERSION = "2026-09-10";

struct Country {
    std::string_view code;  // ISO 3166 alpha-2, upper case
    std::string_view arabic_name;
    std::string_view english_name;
    std::string_view currency;  // ISO 4217
};

// The sign-up countries in the order of every list built from them.
inline constexpr std::array<Country, 22> ARAB_COUNTRIES{{
    {"AE", "الإمارات العربية المتحدة", "United Arab Emirates", "AED"},
    {"BH", "البحرين", "Bahrain", "BHD"},
    {"DJ", "جيبوتي", "Djibouti", "DJF"},
    {"DZ", "الجزائر", "Algeria", "DZD"},
    {"EG", "مصر", "Egypt", "EGP"},
    {"IQ", "العراق", "Iraq", "IQD"},
    {"JO", "الأردن", "Jordan", "JOD"},
    {"KM", "جزر القمر", "Comoros", "KMF"},
    {"KW", "الكويت", "Kuwait", "KWD"},
    {"LB", "لبنان", "Lebanon", "LBP"},
    {"LY", "ليبيا", "Libya", "LYD"},
    {"MA", "المغرب", "Morocco", "MAD"},
    {"MR", "موريتانيا", "Mauritania", "MRU"},
    {"OM", "عُمان", "Oman", "OMR"},
    {"PS", "فلسطين", "Palestine", "ILS"},
    {"QA", "قطر", "Qatar", "QAR"},
    {"SA", "السعودية", "Saudi Arabia", "SAR"},
    {"SD", "السودان", "Sudan", "SDG"},
    {"SO", "الصومال", "Somalia", "SOS"},
    {"SY", "سوريا", "Syria", "SYP"},
    {"TN", "تونس", "Tunisia", "TND"},
    {"YE", "اليمن", "Yemen", "YER"},
}};

namespace detail {
std::map<std::string_view, Country> index_countries();
}

// The same rows keyed by country code.
inline const std::map<std::string_view, Country> COUNTRIES_BY_CODE = detail::index_countries();

// {"code", "name", "currency"}: one entry of the sign-up country list.
using CountryOption = Record;

// The 22 countries in table order; Arabic names when the lower-cased locale is
// exactly "ar", English names for any other locale (so "ar-EG" gives English).
std::vector<CountryOption> country_options(std::string_view locale = "ar");

// The currency of a country; the code is trimmed and upper-cased first.
// Raises InvalidValue "Choose a supported country." for a code outside the table.
std::string default_currency(std::string_view country_code);

// The trimmed, blank-collapsed, lower-cased address, or InvalidValue.
std::string normalize_email(std::string_view value);

// The password unchanged when it meets the password rule, else InvalidValue.
std::string validate_password(std::string_view value);

// The sign-up form. `accepted_terms` is JSON so that only the boolean true
// itself accepts: the text "true" or the number 1 do not.
struct RegistrationForm {
    std::string full_name{};
    std::string email{};
    std::string phone{};
    std::string store_name{};
    std::string country_code{};
    std::string password{};
    Json accepted_terms{};
};

// Checks the form field by field (full name, e-mail, phone, store name, country,
// password, terms) and raises the first failure. Returns the record full_name,
// email, phone, store_name, country_code, currency (from the country), password
// (as typed) and terms_version (TERMS_VERSION), in that order.
Record normalize_registration(const RegistrationForm& form);

}  // namespace quilvane::auth
