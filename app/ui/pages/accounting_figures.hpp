#pragma once
// How the Accounting page reads and writes the summary's figures. Pure functions, safe
// from any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "app/common/record.hpp"

namespace quilvane::ui {

// Numbers come as JSON numbers, or as text (digits of any script, trimmed); "inf",
// "nan", booleans and anything else are not numbers and read as absent.
std::optional<double> accounting_number(const Record& value);
// Money: the amount (absent as 0) with two decimals and commas between thousands, a
// blank and the currency ("1,234.50 EGP", "-20.00 EGP"; without a currency no blank).
std::string accounting_money(const Record& value, const std::string& currency);
// A count: a whole number with commas between thousands ("-1,200"); absent as 0.
std::string accounting_count(const Record& value);
// The orders left out for their currency: a whole number from 0 within int64, as a
// number or as text that reads as one; absent or null as 0. Nothing when the value can
// be no such count (negative, a fraction, too large, not a number).
std::optional<std::int64_t> accounting_excluded_orders(const Record& value);

}  // namespace quilvane::ui
