#pragma once
// The currency catalogue (23 currencies, US dollar first) and the US-dollar
// exchange rates from ExchangeRate-API or FX_RATES_ENDPOINT, held in one
// process-wide cache. current_rates never fails: without fresh rates the last
// ones stay in use, without any only USD has a rate. Safe from any thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/decimal.hpp"
#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::billing::fx_rates {

struct CurrencyOption {
    std::string_view code;
    std::string_view name_ar;
    std::string_view name_en;
};

extern const std::array<CurrencyOption, 23> SUPPORTED_CURRENCIES;

inline constexpr std::string_view SOURCE_NAME = "ExchangeRate-API";
inline constexpr std::string_view SOURCE_URL = "https://www.exchangerate-api.com";

// The code trimmed and upper-cased when the catalogue has it; otherwise (an
// absent code too) InvalidValue "The selected currency is not supported.".
std::string validate_currency(const std::optional<std::string>& code);

// CurrencyOption records {code, name_ar, name_en} in catalogue order.
Record currency_catalog();

struct FxRateSnapshot {
    std::map<std::string, Decimal> rates;  // units per 1 USD; USD always 1
    std::optional<std::int64_t> time_last_update_unix;
    std::optional<std::int64_t> time_next_update_unix;
    std::int64_t fetched_at = 0;
};

// The current snapshot (shared, read-only); with force a fetch is made even
// when the cache is fresh. Never raises; at most one fetch runs at a time and
// callers wait for it.
std::shared_ptr<const FxRateSnapshot> current_rates(bool force = false);

// Where the rates come from when FX_RATES_ENDPOINT is blank: the deployment's
// internal endpoint first, then the provider's public one.
struct Endpoints {
    std::string internal_url = "http://fx-rates.internal:8090/rates";
    std::string public_url = "https://open.er-api.com/v6/latest/USD";
    std::chrono::milliseconds timeout{5000};  // per endpoint
};
// Replaces the endpoints (server start-up, tests); returns the previous ones.
Endpoints configure_endpoints(Endpoints endpoints);

// One fetch through the endpoints in order; raises Error "Currency rates are
// unavailable." when none gives a usable answer.
FxRateSnapshot fetch_rates();

// Empties the process cache (tests).
void reset_cache();

}  // namespace quilvane::billing::fx_rates
