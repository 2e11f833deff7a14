#pragma once
// Money rounding. Works on the double's exact binary value, so 2.675 -> 2.67
// (stored as 2.67499...) and 12.345 -> 12.35; an exact half goes to the even
// hundredth (0.125 -> 0.12). Non-finite input raises InvalidValue.
#include <string_view>

namespace quilvane {

double round_money(double value);

// Rounds to `places` decimal places with the same rule (places 0..15).
double round_places(double value, int places);

// Refuses NaN and infinities: raises InvalidValue(message).
double require_finite(double value, std::string_view message);

}  // namespace quilvane
