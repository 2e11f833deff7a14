/*
 * Turns ISO-style timestamps into the date and 12-hour clock text a store sees. The formatter
 * first parses the text to a UTC instant, then picks a zone from the country or currency tables,
 * converts through the time zone database and builds the Arabic or English wording. The two
 * failures have different fallbacks: unparsable text goes back as it came, while a zone that can't
 * be found becomes UTC. The tables are constant and no state is kept between calls; the interface
 * language is asked for when the options name no locale.
 */
#include "app/ui/store_datetime.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cctype>

#include "app/common/loose_values.hpp"
#include "app/common/text.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui {

// Scanned from top to bottom by exact match, so codes must be upper case and free of blanks, and
// row order doesn't matter while each code appears once.
const std::pair<std::string_view, std::string_view> COUNTRY_TIMEZONES[22] = {
    {"AE", "Asia/Dubai"},        {"BH", "Asia/Bahrain"},      {"DJ", "Africa/Djibouti"},
    {"DZ", "Africa/Algiers"},    {"EG", "Africa/Cairo"},      {"IQ", "Asia/Baghdad"},
    {"JO", "Asia/Amman"},        {"KM", "Indian/Comoro"},     {"KW", "Asia/Kuwait"},
    {"LB", "Asia/Beirut"},       {"TN", "Africa/Tunis"},      {"LY", "Africa/Tripoli"},
    {"MA", "Africa/Casablanca"}, {"MR", "Africa/Nouakchott"}, {"OM", "Asia/Muscat"},
    {"PS", "Asia/Gaza"},         {"QA", "Asia/Qatar"},        {"SA", "Asia/Riyadh"},
    {"SD", "Africa/Khartoum"},   {"SO", "Africa/Mogadishu"},  {"SY", "Asia/Damascus"},
    {"YE", "Asia/Aden"},
};

// Each country code here also needs a row in COUNTRY_TIMEZONES; without one the currency would
// resolve to UTC.
const std::pair<std::string_view, std::string_view> CURRENCY_COUNTRIES[22] = {
    {"AED", "AE"}, {"BHD", "BH"}, {"DJF", "DJ"}, {"DZD", "DZ"}, {"EGP", "EG"}, {"IQD", "IQ"},
    {"JOD", "JO"}, {"KMF", "KM"}, {"KWD", "KW"}, {"LBP", "LB"}, {"LYD", "LY"}, {"MAD", "MA"},
    {"MRU", "MR"}, {"OMR", "OM"}, {"ILS", "PS"}, {"QAR", "QA"}, {"SAR", "SA"}, {"SDG", "SD"},
    {"SOS", "SO"}, {"SYP", "SY"}, {"TND", "TN"}, {"YER", "YE"},
};

const std::string_view ARABIC_MONTHS[12] = {"يناير",  "فبراير", "مارس",   "أبريل",
                                            "مايو",   "يونيو",  "يوليو",  "أغسطس",
                                            "سبتمبر", "أكتوبر", "نوفمبر", "ديسمبر"};

namespace {

constexpr std::string_view kEnglishMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string strip(std::string_view s) { return std::string(text::trim_view(s)); }

// Whitespace removed everywhere, ASCII letters upper-cased.
std::string squeeze_upper(std::string_view s) {
    std::string out;
    // U8_NEXT works with int32_t offsets, hence the signed size.
    const auto size = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < size) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s.data(), i, size, c);
        // Ill-formed bytes decode to a negative value; they are kept, so a damaged code fails to
        // match a table row instead of being repaired into one.
        if (c >= 0 && text::is_space(static_cast<char32_t>(c))) continue;
        for (int32_t j = start; j < i; ++j)
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(s[j]))));
    }
    return out;
}

// Reads exactly n ASCII digits at `p`.
bool digits(std::string_view s, std::size_t& p, std::size_t n, int& out) {
    // On failure neither `p` nor `out` changes; `p` moves past the digits only once all n have
    // been read. Callers ask for at most four, so the sum can't overflow an int.
    if (p + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[p + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    p += n;
    return true;
}

// Past the end counts as "no digit", so callers can probe for optional parts without a bounds
// check.
bool is_digit(std::string_view s, std::size_t p) {
    return p < s.size() && s[p] >= '0' && s[p] <= '9';
}

// locate_zone throws for a name it doesn't know; a null result lets callers fall back without
// handling exceptions.
const date::time_zone* find_zone(const std::string& name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

// Walks the text once with a cursor: date, separator, time, offset. Any leftover or malformed part
// gives nothing, not a partial result.
std::optional<UtcTime> parse_utc(std::string_view value) {
    std::string raw = strip(value);
    if (raw.empty()) return std::nullopt;
    std::string s;
    for (char c : raw) {
        // Writing "Z" as a zero offset leaves the parser one offset syntax to handle.
        if (c == 'Z') {
            s += "+00:00";
        } else {
            s.push_back(c);
        }
    }
    std::size_t p = 0;
    int y = 0, mo = 0, d = 0;
    if (!digits(s, p, 4, y) || y < 1) return std::nullopt;
    // The first dash decides the form: "2024-05-01" must then have the second dash too, and
    // "20240501" must have none. "2024-0501" is refused.
    bool extended = p < s.size() && s[p] == '-';
    if (extended) ++p;
    if (!digits(s, p, 2, mo)) return std::nullopt;
    if (extended && (p >= s.size() || s[p++] != '-')) return std::nullopt;
    if (!digits(s, p, 2, d)) return std::nullopt;
    date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                             date::day{static_cast<unsigned>(d)}};
    // Checks the day against its month and year, so 2023-02-29 is refused while 2024-02-29 passes.
    if (!ymd.ok()) return std::nullopt;
    std::chrono::microseconds tod{0};
    std::chrono::minutes offset{0};
    if (p < s.size()) {
        // A time of day follows one separator; only then may an offset follow, so the
        // "-01" of a bare date is never read as one.
        if (s[p] != 'T' && s[p] != ' ') return std::nullopt;
        ++p;
        int h = 0, mi = 0, sec = 0;
        long long micros = 0;
        if (!digits(s, p, 2, h)) return std::nullopt;
        // Extended ("10:30:00") or basic ("103000") form; minutes and seconds optional.
        bool extended_time = p < s.size() && s[p] == ':';
        if (extended_time || is_digit(s, p)) {
            if (extended_time) ++p;
            if (!digits(s, p, 2, mi)) return std::nullopt;
            // The seconds must follow the style of the minutes: a colon after "10:30", a bare
            // digit after "1030".
            bool more = extended_time ? (p < s.size() && s[p] == ':') : is_digit(s, p);
            if (more) {
                if (extended_time) ++p;
                if (!digits(s, p, 2, sec)) return std::nullopt;
                if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
                    ++p;
                    if (!is_digit(s, p)) return std::nullopt;
                    int n = 0;
                    for (; is_digit(s, p); ++p, ++n) {
                        // Digits past the sixth are read but dropped, so ".1234567" gives 123456
                        // microseconds.
                        if (n < 6) micros = micros * 10 + (s[p] - '0');
                    }
                    // Pads short fractions to microseconds: ".5" leaves 5 with one digit read, and
                    // five more multiplications make 500000.
                    for (; n < 6; ++n) micros *= 10;
                }
            }
        }
        // Second 60 and hour 24 are refused, not carried into the next minute or day.
        if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
        tod = std::chrono::hours{h} + std::chrono::minutes{mi} + std::chrono::seconds{sec} +
              std::chrono::microseconds{micros};
        if (p < s.size()) {
            char sign = s[p];
            if (sign != '+' && sign != '-') return std::nullopt;
            ++p;
            int oh = 0, om = 0;
            if (!digits(s, p, 2, oh)) return std::nullopt;
            // Offset minutes are optional: "+03", "+0300" and "+03:00" all mean 180 minutes, but a
            // bare "+03:" fails for want of digits.
            if (p < s.size()) {
                if (s[p] == ':') ++p;
                if (!digits(s, p, 2, om)) return std::nullopt;
            }
            if (p != s.size() || oh > 23 || om > 59) return std::nullopt;
            offset = std::chrono::hours{oh} + std::chrono::minutes{om};
            if (sign == '-') offset = -offset;
        }
    }
    auto local = date::sys_days{ymd} + tod;
    // An offset says how far local time is ahead of UTC, so it is subtracted:
    // 2024-05-01T01:00+03:00 becomes 22:00 on 30 April.
    return std::chrono::time_point_cast<std::chrono::microseconds>(local - offset);
}

std::string store_timezone(std::optional<std::string_view> country_code,
                           std::optional<std::string_view> currency) {
    std::string country = squeeze_upper(country_code.value_or(""));
    // Tests the squeezed code, so a blank country counts as absent. A country that is given but
    // not in the table doesn't fall through to the currency: "FR" with "SAR" ends as UTC.
    if (country.empty()) {
        std::string cur = squeeze_upper(currency.value_or(""));
        for (const auto& [code, c] : CURRENCY_COUNTRIES) {
            if (code == cur) country = c;
        }
    }
    std::string zone = "UTC";
    for (const auto& [code, z] : COUNTRY_TIMEZONES) {
        if (code == country) zone = z;
    }
    // Proves the zone can be loaded before its name is returned; "UTC" itself isn't looked up
    // here.
    if (zone != "UTC" && !find_zone(zone)) zone = "UTC";
    return zone;
}

std::string format_store_datetime(std::string_view value, const StoreDatetimeOptions& options) {
    auto utc = parse_utc(value);
    if (!utc) return std::string(value);
    std::string zone_name = store_timezone(options.country_code, options.currency);
    auto when = std::chrono::time_point_cast<std::chrono::seconds>(*utc);
    // Starts as the UTC clock reading, which stands if the zone lookup below yields nothing.
    date::local_seconds local{when.time_since_epoch()};
    if (const date::time_zone* zone = find_zone(zone_name)) local = zone->to_local(when);
    // The day is taken after the zone shift, since the shift can change the date: 22:30 UTC on 1
    // May is 01:30 on 2 May in Riyadh.
    auto day_point = date::floor<date::days>(local);
    date::year_month_day ymd{day_point};
    date::hh_mm_ss<std::chrono::seconds> hms{local - day_point};
    int hour = static_cast<int>(hms.hours().count());
    int minute = static_cast<int>(hms.minutes().count());
    // Hours 0 and 12 both show as 12, and 13 shows as 1; the hour < 12 tests below tell morning
    // from afternoon.
    int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    unsigned dd = static_cast<unsigned>(ymd.day());
    unsigned mm = static_cast<unsigned>(ymd.month());
    int yy = static_cast<int>(ymd.year());
    bool arabic = options.locale ? *options.locale == "ar" : get_locale() == "ar";
    char clock[16];
    std::snprintf(clock, sizeof clock, "%d:%02d", hour12, minute);
    std::string out;
    if (options.compact) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02u/%02u/%d", dd, mm, yy);
        out = buf;
    } else {
        // Months count from 1 and both name tables from 0, hence the minus one.
        out = std::to_string(dd) + " " +
              std::string(arabic ? ARABIC_MONTHS[mm - 1] : kEnglishMonths[mm - 1]) + " " +
              std::to_string(yy);
    }
    if (arabic) {
        out += "، ";
        out += clock;
        out += hour < 12 ? " صباحًا" : " مساءً";
    } else {
        out += ", ";
        out += clock;
        out += hour < 12 ? " AM" : " PM";
    }
    return out;
}

std::string format_store_datetime_value(const Record& value, const StoreDatetimeOptions& options) {
    return format_store_datetime(loose::to_text(value), options);
}

std::string format_store_datetime_value(const Json& value, const StoreDatetimeOptions& options) {
    // Only the member's text matters; a copy in record form reads it the one way.
    return format_store_datetime_value(Record(value), options);
}

}  // namespace quilvane::ui
