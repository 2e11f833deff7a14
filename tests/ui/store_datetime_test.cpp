/*
 * Table-driven checks of how a store's timestamps become display text. The zone is picked from a
 * country or currency code, the text is parsed into a UTC instant, and the formatter joins both
 * with a locale and a long or compact layout. The first tests pin the lookup and the parser by
 * themselves, so a failure in the formatting tables can be traced to one stage. The last test
 * replaces process-wide settings and locale state and must put them back before it ends.
 */
#include "app/ui/store_datetime.hpp"

#include <date/date.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/ui/i18n.hpp"

using namespace quilvane;
using namespace quilvane::ui;
using namespace std::chrono;

namespace {

// Builds the expected instant by adding the clock parts to midnight UTC, so parts left out count
// as zero: at(2024, 5, 1, 6) is 06:00:00.000000 on 1 May. Nothing here checks the date, so callers
// must pass a real one.
UtcTime at(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return date::sys_days{date::year{y} / m / d} + hours{h} + minutes{mi} + seconds{s} +
           microseconds{us};
}

// A blank country counts as absent and lets the currency decide, so "" with " egp " gives Cairo. A
// country without a zone ends the search instead: "US" with "EGP" stays on UTC. Case and
// whitespace don't matter, even inside the code, as "e g\t" shows.
TEST(StoreTimezone, CountryThenCurrencyThenUtc) {
    struct Case {
        std::optional<std::string_view> country, currency;
        std::string zone;
    };
    const Case cases[] = {
        {"SA", std::nullopt, "Asia/Riyadh"},
        {" eg", std::nullopt, "Africa/Cairo"},
        {"e g\t", "SAR", "Africa/Cairo"},
        {std::nullopt, "ILS", "Asia/Gaza"},
        {"", " egp ", "Africa/Cairo"},
        {std::nullopt, "USD", "UTC"},
        {"US", "EGP", "UTC"},
        {std::nullopt, std::nullopt, "UTC"},
        {"KM", std::nullopt, "Indian/Comoro"},
        {std::nullopt, "MRU", "Africa/Nouakchott"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store_timezone(c.country, c.currency), c.zone)
            << c.country.value_or("-") << "/" << c.currency.value_or("-");
    }
}

// Runs the tables themselves through the lookup, so a new row is covered without touching this
// test.
TEST(StoreTimezone, EveryTableZoneIsKnownToTheZoneDatabase) {
    for (const auto& [code, zone] : COUNTRY_TIMEZONES) {
        EXPECT_EQ(store_timezone(code), zone) << code;
    }
    // A currency row leads to a country, not straight to a zone, so the test only demands that the
    // lookup doesn't end in the UTC fallback.
    for (const auto& [currency, country] : CURRENCY_COUNTRIES) {
        EXPECT_NE(store_timezone(std::nullopt, currency), "UTC") << currency;
    }
}

TEST(ParseUtc, AcceptsIsoFormsAndRefusesTheRest) {
    struct Case {
        std::string text;
        std::optional<UtcTime> expected;
    };
    const Case cases[] = {
        {"2024-05-01T10:30:00Z", at(2024, 5, 1, 10, 30)},
        {"  2024-05-01 21:05:09 ", at(2024, 5, 1, 21, 5, 9)},
        {"2024-05-01", at(2024, 5, 1)},
        {"20240501", at(2024, 5, 1)},
        {"2024-05-01T09:00:00+03", at(2024, 5, 1, 6)},
        {"2024-05-01T09:00:00+0300", at(2024, 5, 1, 6)},
        {"2024-05-01T09:00-05:30", at(2024, 5, 1, 14, 30)},
        {"2024-05-01T10", at(2024, 5, 1, 10)},
        {"2024-05-01T1030", at(2024, 5, 1, 10, 30)},
        {"2024-12-31T21:00:00.123456Z", at(2024, 12, 31, 21, 0, 0, 123456)},
        {"2024-12-31T21:00:00.5+00:00", at(2024, 12, 31, 21, 0, 0, 500000)},
        {"2024-12-31T21:00:00.1234567", at(2024, 12, 31, 21, 0, 0, 123456)},
        {"2024-02-29", at(2024, 2, 29)},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"yesterday", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-05-01T25:00", std::nullopt},
        {"2024-05-01T10:61", std::nullopt},
        {"2024-05-01X10:00", std::nullopt},
        {"2024-05-01T10:00:00+3", std::nullopt},
        {"2024-05-01T10:00:00 trailing", std::nullopt},
        {"2024-05-01+03", std::nullopt},
        {"2024-5-1", std::nullopt},
        {"0000-01-01", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_utc(c.text);
        // Stops the test on a mismatch, because the comparison below dereferences both optionals
        // and needs them to agree on having a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.expected) << c.text;
        }
    }
}

// The local day can differ from the UTC day: 21:05:09 on 1 May is 12:05 AM on 2 May in Riyadh.
// Egypt shows that the offset depends on the date, with 10:00 UTC giving 1:00 PM in July but 12:00
// PM in January. Seconds are dropped without rounding, an unknown locale such as "fr" gives
// English, and text that can't be parsed comes back untouched, spaces included.
TEST(FormatStoreDatetime, LongAndCompactInBothLanguages) {
    struct Case {
        std::string value;
        std::optional<std::string> country, currency;
        std::string locale;
        bool compact;
        std::string expected;
    };
    const Case cases[] = {
        {"2024-05-01T10:30:00Z", "SA", {}, "ar", false, "1 مايو 2024، 1:30 مساءً"},
        {"2024-05-01T10:30:00Z", "SA", {}, "ar", true, "01/05/2024، 1:30 مساءً"},
        {"2024-05-01T10:30:00Z", "SA", {}, "en", false, "1 May 2024, 1:30 PM"},
        {"2024-05-01T10:30:00Z", "SA", {}, "en", true, "01/05/2024, 1:30 PM"},
        {"2024-05-01 21:05:09", "SA", {}, "en", false, "2 May 2024, 12:05 AM"},
        {"2024-05-01", "SA", {}, "en", false, "1 May 2024, 3:00 AM"},
        {"2024-05-01T09:00:00+03", "SA", {}, "en", false, "1 May 2024, 9:00 AM"},
        {"2024-05-01T12:00:00Z", {}, {}, "en", false, "1 May 2024, 12:00 PM"},
        {"2024-05-01T12:00:00Z", {}, {}, "ar", false, "1 مايو 2024، 12:00 مساءً"},
        {"2024-05-01T00:05:00Z", {}, {}, "en", false, "1 May 2024, 12:05 AM"},
        {"2024-05-01T00:05:00Z", {}, {}, "ar", false, "1 مايو 2024، 12:05 صباحًا"},
        {"2024-12-31T21:00:00.123456Z", "SA", {}, "en", false, "1 Jan 2025, 12:00 AM"},
        {"2024-12-31T21:00:00.123456Z", "SA", {}, "ar", false, "1 يناير 2025، 12:00 صباحًا"},
        {"2024-12-31T21:00:00Z", "SA", {}, "en", true, "01/01/2025, 12:00 AM"},
        {"2024-07-15T10:00:00Z", " eg", {}, "en", false, "15 Jul 2024, 1:00 PM"},
        {"2024-01-15T10:00:00Z", {}, "EGP", "en", false, "15 Jan 2024, 12:00 PM"},
        {"2024-01-15T10:00:00Z", "US", "EGP", "en", false, "15 Jan 2024, 10:00 AM"},
        {"2024-01-15T10:00:00Z", {}, "USD", "en", false, "15 Jan 2024, 10:00 AM"},
        {"2024-05-01T10:30:00Z", "SA", {}, "fr", false, "1 May 2024, 1:30 PM"},
        {"2024-10-09T23:59:59Z", {}, {}, "en", true, "09/10/2024, 11:59 PM"},
        {"yesterday", "SA", {}, "en", false, "yesterday"},
        {"  not a date ", "SA", {}, "ar", false, "  not a date "},
        {"", "SA", {}, "en", false, ""},
    };
    for (const auto& c : cases) {
        StoreDatetimeOptions o{.country_code = c.country,
                               .currency = c.currency,
                               .locale = c.locale,
                               .compact = c.compact};
        EXPECT_EQ(format_store_datetime(c.value, o), c.expected)
            << c.value << " " << c.country.value_or("-") << " " << c.locale;
    }
}

// A null record gives empty text and a string takes the normal formatting path. A number isn't
// read as a date, so 17 is shown as "17".
TEST(FormatStoreDatetime, RecordValuesNullIsEmpty) {
    StoreDatetimeOptions en{.country_code = "SA", .locale = "en"};
    EXPECT_EQ(format_store_datetime_value(Record(nullptr), en), "");
    EXPECT_EQ(format_store_datetime_value(Record("2024-05-01T10:30:00Z"), en),
              "1 May 2024, 1:30 PM");
    EXPECT_EQ(format_store_datetime_value(Json(17), en), "17");
}

// Without an explicit language the interface language applies; an explicit one wins.
TEST(FormatStoreDatetime, DefaultsToInterfaceLanguage) {
    // The process id keeps test processes running at the same time from deleting each other's
    // directory.
    auto base = std::filesystem::temp_directory_path() /
                ("quilvane-store-datetime-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "Brinmoor");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the locale is looked up.
    std::ofstream(base / "Brinmoor" / "ui-settings.json") << R"({"locale": "en"})";
    set_settings_base(base);
    reset_locale_state();
    EXPECT_EQ(format_store_datetime("2024-05-01T10:30:00Z", {.country_code = "SA"}),
              "1 May 2024, 1:30 PM");
    EXPECT_EQ(format_store_datetime("2024-05-01T10:30:00Z", {.country_code = "SA", .locale = "ar"}),
              "1 مايو 2024، 1:30 مساءً");
    // The checks above are non-fatal, so this restoration is reached even when one fails;
    // otherwise later tests could inherit the English setting.
    reset_locale_state();
    set_settings_base(std::nullopt);
    std::filesystem::remove_all(base);
}

}  // namespace
