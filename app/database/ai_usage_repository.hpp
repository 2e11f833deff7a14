#pragma once
// AI usage metering: each priced model call stored once per store, provider
// and request id, usage sums per store and over all stores, and each store's
// billing display currency. Amounts are whole nano-dollars.
//
// Every function opens its own connection and is safe on any thread; a failed
// write leaves the database as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"
#include "app/common/time.hpp"

namespace quilvane::database::ai_usage_repository {

// Creates ai_usage_events and store_billing_settings when the schema gate
// allows and no schema_migrations table exists.
void ensure_ai_usage_tables();

// Prices and stores one call at `occurred_at` (now when absent). False without
// writing when the request id is blank, the usage is empty, its total_tokens is
// not positive, or the call is already recorded (also for the loser of a race).
bool record_ai_usage(std::int64_t store_id, std::string_view request_id, const Json& usage,
                     std::optional<TimePoint> occurred_at = std::nullopt,
                     const std::optional<std::string>& model = std::nullopt);

// UsageSummary of the store's calls with occurred_from <= occurred_at <
// occurred_before, compared as text; absent or empty bounds are not applied.
Record usage_summary(std::int64_t store_id,
                     const std::optional<std::string>& occurred_from = std::nullopt,
                     const std::optional<std::string>& occurred_before = std::nullopt);

// A StoreUsageSummary for every store, highest billable cost first, then store id.
Record list_store_usage_summaries();

// The saved display currency, "USD" when none is saved.
std::string get_display_currency(std::int64_t store_id);
// Saves the display currency (the caller has checked it against the catalogue).
void set_display_currency(std::int64_t store_id, std::string_view currency);

}  // namespace quilvane::database::ai_usage_repository
