#pragma once
// Money rounding. Works on the double's exact binary value, so 2.675 -> 2.67
// (stored as 2.67499...) and 12.345 -> 12.35; an exact half goes to the even
// hundredth (0.125 -> 0.12). Non-finite input raises InvalidValue.
#include <string>
#include <string_view>

namespace quilvane {

double round_money(double value);

// Rounds to `places` decimal places with the same rule (places 0..15).
double round_places(double value, int places);

// `value` rounded to `places` (0..15) by the same rule, with commas between thousands
// and a leading "-" when negative: -1234.5 at 2 places gives "-1,234.50". A value that
// rounds to zero never shows a sign. Non-finite input raises InvalidValue.
std::string group_thousands(double value, int places);

// Refuses NaN and infinities: raises InvalidValue(message).
double require_finite(double value, std::string_view message);

}  // namespace quilvane
