/*
 * Exercises the rules that turn a sign-up form into a normalised record. Most tests start from
 * valid_form(), spoil or vary one field, and pass it through normalize_registration, either
 * comparing the record or using refusal() to turn the InvalidValue message into a string. Text,
 * phone and password rules run as tables of cases, each covering both sides of its limits. The
 * country tests check the lookup, the option list and the table behind them, and the last test
 * fixes the order in which fields are checked. Messages are compared word for word, so rewording
 * one means changing it here too.
 */
#include "app/auth/registration_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "app/common/error.hpp"

namespace quilvane::auth {
namespace {

// The baseline has to pass every rule, since a test that spoils one field relies on the others
// raising no error of their own. Designated initialisers must follow the order in which the struct
// declares its members.
RegistrationForm valid_form() {
    return {
        .full_name = "Layla Haddad",
        .email = "layla@example.com",
        .phone = "+201001234567",
        .store_name = "Layla Boutique",
        .country_code = "EG",
        .password = "Sup3rSecretPass",
        .accepted_terms = true,
    };
}

// Returns the message of the refusal, or an empty string when the form is accepted. Only
// InvalidValue is caught, so an exception of an unrelated type escapes and fails the test.
std::string refusal(const RegistrationForm& form) {
    try {
        normalize_registration(form);
    } catch (const InvalidValue& e) {
        return e.what();
    }
    return "";
}

// The unit is a string, not a char, so that a character of several UTF-8 bytes can be repeated
// whole. A count of zero gives an empty string.
std::string repeat(std::string_view unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

TEST(RegistrationForm, ValidFormComesBackNormalisedInFieldOrder) {
    RegistrationForm form = valid_form();
    form.full_name = "  Layla \t  Haddad \n";
    form.email = "  Layla@Example.COM ";
    form.phone = " +20 (100) 123-4567 ";
    // U+3000 and U+00A0 are blanks outside ASCII. They must be trimmed at the ends and collapsed
    // to one plain space inside, just like the tab and spaces in the full name.
    form.store_name = "\u3000Layla\u00a0\u00a0Boutique ";
    form.country_code = " eg ";
    const Record out = normalize_registration(form);
    // Comparing the dumped text fixes the order of the keys as well as the values. The currency
    // and terms_version are added by the normalising; accepted_terms is checked but not carried
    // over.
    EXPECT_EQ(out.dump(),
              R"({"full_name":"Layla Haddad","email":"layla@example.com","phone":"+201001234567",)"
              R"("store_name":"Layla Boutique","country_code":"EG","currency":"EGP",)"
              R"("password":"Sup3rSecretPass","terms_version":"2026-09-10"})");
}

// An empty full_name, store_name or email means "keep the valid value", so each case sets only the
// field it is about.
struct FieldCase {
    const char* name;
    std::string full_name;
    std::string store_name;
    std::string email;
    std::string expected;  // empty: accepted
};

class TextFieldRules : public ::testing::TestWithParam<FieldCase> {};

TEST_P(TextFieldRules, LengthsCountCharactersAfterCollapsing) {
    const FieldCase& c = GetParam();
    RegistrationForm form = valid_form();
    form.full_name = c.full_name.empty() ? form.full_name : c.full_name;
    form.store_name = c.store_name.empty() ? form.store_name : c.store_name;
    form.email = c.email.empty() ? form.email : c.email;
    // Empty already means "keep the valid value", so a marker stands for a missing email. It
    // overrides the line above and sends three blanks, which must count as no email once trimmed.
    if (c.email == "<empty>") form.email = "   ";
    EXPECT_EQ(refusal(form), c.expected);
}

// The limits are 2 to 120 characters for the full name, 2 to 160 for the store name and 254 at
// most for the email. Characters are counted, not bytes: 120 Arabic letters take 240 bytes in
// UTF-8 and still fit. CollapsedBlanksFit is 60 + 6 + 59 = 125 characters as typed, but 60 + 1 +
// 59 = 120 once its blanks collapse. Email254 is 242 letters plus the 12 of "@example.com". A NUL
// in a name has its own message, while in an email it is just an invalid address.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFieldRules,
    ::testing::Values(
        FieldCase{"OneLetterName", "L", "", "", "Full name is required."},
        FieldCase{"BlanksOnlyName", " \t ", "", "", "Full name is required."},
        FieldCase{"TwoLetterName", "Li", "", "", ""},
        FieldCase{"Name120", repeat("a", 120), "", "", ""},
        FieldCase{"Name121", repeat("a", 121), "", "", "Full name is longer than allowed."},
        FieldCase{"ArabicName120", repeat("\u0644", 120), "", "", ""},
        FieldCase{"ArabicName121", repeat("\u0644", 121), "", "",
                  "Full name is longer than allowed."},
        FieldCase{"CollapsedBlanksFit", repeat("a", 60) + "      " + repeat("b", 59), "", "", ""},
        FieldCase{"Store160", "", repeat("s", 160), "", ""},
        FieldCase{"Store161", "", repeat("s", 161), "", "Store name is longer than allowed."},
        FieldCase{"StoreOneLetter", "", "S", "", "Store name is required."},
        FieldCase{"EmailEmpty", "", "", "<empty>", "Email is required."},
        FieldCase{"Email254", "", "", repeat("a", 242) + "@example.com", ""},
        FieldCase{"Email255", "", "", repeat("a", 243) + "@example.com",
                  "Email is longer than allowed."},
        FieldCase{"EmailNoDomainDot", "", "", "a@example", "Enter a valid email address."},
        FieldCase{"EmailLeadingDot", "", "", "a@.example", "Enter a valid email address."},
        FieldCase{"EmailTrailingDot", "", "", "a@example.", "Enter a valid email address."},
        FieldCase{"EmailTwoAts", "", "", "a@b@example.com", "Enter a valid email address."},
        FieldCase{"EmailNothingBeforeAt", "", "", "@example.com", "Enter a valid email address."},
        FieldCase{"EmailInnerBlank", "", "", "a b@example.com", "Enter a valid email address."},
        FieldCase{"NameWithNul", std::string("Layla\0Haddad", 12), "", "",
                  "Text must not contain NUL characters."},
        FieldCase{"StoreWithNul", "", std::string("Store\0", 6), "",
                  "Text must not contain NUL characters."},
        FieldCase{"EmailWithNul", "", "", std::string("layla\0@example.com", 18),
                  "Enter a valid email address."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistrationForm, EmailIsTrimmedAndLowerCasedWithFullUnicodeRules) {
    EXPECT_EQ(normalize_email("  Mona@Example.COM  "), "mona@example.com");
    // Lower-casing byte by byte in ASCII would leave the É as it is. It has to change on both
    // sides of the '@', or one address could be stored in two spellings.
    EXPECT_EQ(normalize_email("\u00c9LISE@\u00c9COLE.FR"), "\u00e9lise@\u00e9cole.fr");
}

struct PhoneCase {
    const char* name;
    std::string phone;
    std::string stored;  // empty: refused
};

class PhoneRule : public ::testing::TestWithParam<PhoneCase> {};

TEST_P(PhoneRule, AcceptsSevenToFifteenDigitsWithOneLeadingPlus) {
    RegistrationForm form = valid_form();
    form.phone = GetParam().phone;
    // An empty stored value marks a number that must be refused; otherwise the record must hold
    // exactly the given text.
    if (GetParam().stored.empty()) {
        EXPECT_EQ(refusal(form), "Enter a valid phone number including the country code.");
    } else {
        EXPECT_EQ(normalize_registration(form)["phone"], GetParam().stored);
    }
}

// The plus is optional and does not count as a digit: FifteenDigits is 16 characters long and
// passes. Blanks, brackets and hyphens are dropped, but letters are not skipped: "+20abc1234567"
// holds nine digits, enough by count, and is still refused. The eight Arabic-Indic digits would
// also fit the range, so they fail because only ASCII digits are accepted.
INSTANTIATE_TEST_SUITE_P(Cases, PhoneRule,
                         ::testing::Values(PhoneCase{"PunctuatedTwelveDigits",
                                                     " +20 (100) 123-45-678 ", "+2010012345678"},
                                           PhoneCase{"SevenDigits", "1234567", "1234567"},
                                           PhoneCase{"FifteenDigits", "+123456789012345",
                                                     "+123456789012345"},
                                           PhoneCase{"SixDigits", "123456", ""},
                                           PhoneCase{"SixteenDigits", "1234567890123456", ""},
                                           PhoneCase{"TwoPlusSigns", "++201001234567", ""},
                                           PhoneCase{"PlusInMiddle", "20+1001234567", ""},
                                           PhoneCase{"ArabicIndicDigits",
                                                     "\u0660\u0661\u0662\u0663\u0664\u0665\u0666"
                                                     "\u0667",
                                                     ""},
                                           PhoneCase{"Letters", "+20abc1234567", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CountryTable, CodesAreTrimmedAndUpperCasedBeforeLookUp) {
    EXPECT_EQ(default_currency(" eg "), "EGP");
    EXPECT_EQ(default_currency("ps"), "ILS");
    EXPECT_EQ(default_currency("Sa"), "SAR");
    for (const char* code : {"US", "", "  ", "EGY"}) {
        // A try block is used because the message matters as well as the type. ADD_FAILURE is
        // reached only when the code was accepted.
        try {
            default_currency(code);
            ADD_FAILURE() << code;
        } catch (const InvalidValue& e) {
            EXPECT_STREQ(e.what(), "Choose a supported country.");
        }
    }
}

// The form has no currency field, so the record's currency can come only from the country: " ps "
// becomes PS, which gives ILS.
TEST(CountryTable, RegistrationTakesTheCurrencyFromTheCountry) {
    RegistrationForm form = valid_form();
    form.country_code = " ps ";
    const Record out = normalize_registration(form);
    EXPECT_EQ(out["country_code"], "PS");
    EXPECT_EQ(out["currency"], "ILS");
    form.country_code = "US";
    EXPECT_EQ(refusal(form), "Choose a supported country.");
}

TEST(CountryTable, OptionsUseArabicNamesOnlyForExactlyAr) {
    // The language is matched without regard to case but as a whole: "AR" gives Arabic names,
    // while "ar-EG" falls to English like any other value tried here. Leaving the argument out
    // gives Arabic.
    const auto arabic = country_options("AR");
    const auto english = country_options("en");
    const auto regional = country_options("ar-EG");
    const auto fallback = country_options();
    // The sizes are asserted first because front() and back() on an empty list are undefined.
    ASSERT_EQ(arabic.size(), 22u);
    ASSERT_EQ(english.size(), 22u);
    EXPECT_EQ(arabic.front().dump(),
              R"({"code":"AE","name":"الإمارات العربية المتحدة","currency":"AED"})");
    EXPECT_EQ(arabic.back()["code"], "YE");
    EXPECT_EQ(english.front()["name"], "United Arab Emirates");
    EXPECT_EQ(english.back()["name"], "Yemen");
    EXPECT_EQ(regional.front()["name"], "United Arab Emirates");
    EXPECT_EQ(fallback.front()["name"], arabic.front()["name"]);
}

TEST(CountryTable, HoldsTwentyTwoDistinctCodesInAlphabeticalOrder) {
    std::set<std::string_view> codes;
    std::string_view previous;
    for (const Country& c : ARAB_COUNTRIES) {
        // An empty view sorts before any code, so the first comparison holds. Strictly rising
        // codes rule out duplicates as well as a wrong order, so a new country has to go in at its
        // alphabetical place.
        EXPECT_LT(previous, c.code);
        previous = c.code;
        codes.insert(c.code);
        // The list and the lookup by code must agree, or the currency offered for a country could
        // differ from the one looked up for it.
        EXPECT_EQ(COUNTRIES_BY_CODE.at(c.code).currency, c.currency);
    }
    EXPECT_EQ(codes.size(), 22u);
}

struct PasswordCase {
    const char* name;
    std::string password;
    bool accepted;
};

class PasswordRule : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordRule, NeedsTwelveCharactersALetterAndAnAsciiDigit) {
    const PasswordCase& c = GetParam();
    if (c.accepted) {
        // The password must come back unchanged, since trimming or folding it would alter what the
        // user typed.
        EXPECT_EQ(validate_password(c.password), c.password);
        return;
    }
    try {
        validate_password(c.password);
        ADD_FAILURE() << "accepted";
    } catch (const InvalidValue& e) {
        EXPECT_STREQ(e.what(),
                     "Password must be at least 12 characters and include a letter and a number.");
    }
}

// Length is counted in characters: eleven é and a 1 make 12, so that case fails only because é
// does not count as a letter. Arabic letters do count, and so do Arabic-Indic digits, which never
// serve as the required digit. "  abcdefghi1" reaches 12 only with its two leading blanks. Both
// NUL cases have 16 characters with letters and a 3, so the NUL alone is the reason for refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordRule,
    ::testing::Values(
        PasswordCase{"Eleven", "abcdefghij1", false}, PasswordCase{"Twelve", "abcdefghijk1", true},
        PasswordCase{"NoLetter", "1234567890!@#", false},
        PasswordCase{"OnlyAccentedLetters",
                     "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                     "\u00e9\u00e9\u00e9\u00e9\u00e91",
                     false},
        PasswordCase{"NoDigit", "abcdefghijklm", false},
        PasswordCase{"ArabicLettersAndDigit",
                     "\u0643\u0644\u0645\u0629\u0633\u0631\u0643\u0644\u0645\u0629"
                     "\u0633\u0631"
                     "1",
                     true},
        PasswordCase{"OnlyArabicIndicDigits", "abcdefghijkl\u0661\u0662\u0663", false},
        PasswordCase{"ArabicIndicDigitCountsAsLetter",
                     "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0660"
                     "\u0661"
                     "1",
                     true},
        PasswordCase{"BlanksCountAndStay", "  abcdefghi1", true}, PasswordCase{"Empty", "", false},
        PasswordCase{"TrailingNul", std::string("Sup3rSecretPass\0", 16), false},
        PasswordCase{"InnerNul", std::string("Sup3r\0SecretPass", 16), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistrationForm, OnlyTheBooleanTrueAcceptsTheTerms) {
    // accepted_terms holds a Json value, so a client can send any type. Values that many languages
    // treat as true, such as 1 or "true", must not pass for consent.
    for (const Json& value : {Json("true"), Json(1), Json(false), Json(nullptr), Json("yes")}) {
        RegistrationForm form = valid_form();
        form.accepted_terms = value;
        EXPECT_EQ(refusal(form), "Accept the Terms and Privacy Policy to continue.") << value;
    }
    RegistrationForm form = valid_form();
    form.accepted_terms = true;
    EXPECT_EQ(refusal(form), "");
}

TEST(RegistrationForm, ReportsOnlyTheFirstFailingFieldInFormOrder) {
    // Every field is wrong at once, so the message returned shows which rule was reached first.
    RegistrationForm form{.full_name = "x",
                          .email = "bad",
                          .phone = "1",
                          .store_name = "",
                          .country_code = "US",
                          .password = "short",
                          .accepted_terms = "true"};
    // Each entry pairs the repair of one field with the message expected before that repair. The
    // sequence is the order of checking: full name, email, phone, store name, country, password,
    // terms. Moving a check in normalize_registration means moving its entry here.
    const std::vector<std::pair<std::function<void(RegistrationForm&)>, std::string>> fixes = {
        {[](RegistrationForm& f) { f.full_name = "Layla Haddad"; }, "Full name is required."},
        {[](RegistrationForm& f) { f.email = "layla@example.com"; },
         "Enter a valid email address."},
        {[](RegistrationForm& f) { f.phone = "+201001234567"; },
         "Enter a valid phone number including the country code."},
        {[](RegistrationForm& f) { f.store_name = "Layla Boutique"; }, "Store name is required."},
        {[](RegistrationForm& f) { f.country_code = "EG"; }, "Choose a supported country."},
        {[](RegistrationForm& f) { f.password = "Sup3rSecretPass"; },
         "Password must be at least 12 characters and include a letter and a number."},
        {[](RegistrationForm& f) { f.accepted_terms = true; },
         "Accept the Terms and Privacy Policy to continue."},
    };
    // The message is checked before the repair is applied, and repairs add up, so each round
    // uncovers the next failing field.
    for (const auto& [fix, expected] : fixes) {
        EXPECT_EQ(refusal(form), expected);
        fix(form);
    }
    // After the seventh repair nothing is left to refuse, which shows that the list covers every
    // fault in the form.
    EXPECT_EQ(refusal(form), "");
}

}  // namespace
}  // namespace quilvane::auth
