#pragma once
// Server times (UTC) shown in the store's local time, 12-hour form without seconds,
// in Arabic or English. Nothing here throws; safe to call from any thread.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/common/record.hpp"

namespace quilvane::ui {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// Country code -> IANA zone name, and currency code -> country code (22 rows each).
extern const std::pair<std::string_view, std::string_view> COUNTRY_TIMEZONES[22];
extern const std::pair<std::string_view, std::string_view> CURRENCY_COUNTRIES[22];
// Arabic month names, January first.
extern const std::string_view ARABIC_MONTHS[12];

struct StoreDatetimeOptions {
    std::optional<std::string> country_code = std::nullopt;
    std::optional<std::string> currency = std::nullopt;
    std::optional<std::string> locale = std::nullopt;  // the interface language when absent
    bool compact = false;
};

// The store's zone name: the country's zone, else (only when the country is empty)
// the zone of the currency's country, else "UTC"; "UTC" too when the zone database
// lacks the zone.
std::string store_timezone(std::optional<std::string_view> country_code = std::nullopt,
                           std::optional<std::string_view> currency = std::nullopt);

// The UTC instant an ISO-8601 text denotes ("2024-05-01T10:30:00Z", "2024-05-01 21:05:09",
// "20240501", "...+03"), or nothing. A time without an offset, or a bare date, is UTC.
std::optional<UtcTime> parse_utc(std::string_view value);

// A timestamp in the store's zone, e.g. "1 May 2024, 1:30 PM" or compact
// "01/05/2024، 1:30 مساءً". Text that is not a timestamp comes back unchanged.
std::string format_store_datetime(std::string_view value, const StoreDatetimeOptions& options = {});
// Same for a record field: a string as above, null as "", other values by their JSON text.
// (Named apart because a JSON value converts from any string.)
std::string format_store_datetime_value(const Record& value,
                                        const StoreDatetimeOptions& options = {});
std::string format_store_datetime_value(const Json& value,
                                        const StoreDatetimeOptions& options = {});

}  // namespace quilvane::ui
