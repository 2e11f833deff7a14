/*
 * Rounds a double by printing it in fixed decimal form and reading the digits back, so no scaling
 * by a power of ten adds an error of its own. Rounding begins with the finiteness check and the
 * range check on the places. The grouped text is built from the value already rounded, so sign,
 * commas and digits agree.
 */
#include "app/common/money.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "app/common/error.hpp"

namespace quilvane {

double round_places(double value, int places) {
    require_finite(value, "Amount must be a finite number.");
    if (places < 0 || places > 15) throw InvalidValue("Decimal places must be between 0 and 15.");
    // to_chars in fixed form with a precision rounds the exact binary value and
    // sends exact ties to the even digit; reading the text back gives the nearest double.
    std::array<char, 400> buf{};
    // The largest finite double has 309 digits before the point; with a sign, the point and 15
    // decimals that is 326 characters, within the 400.
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, places);
    if (ec != std::errc{}) throw Error("Amount formatting failed.");
    double rounded = 0.0;
    const auto parsed = std::from_chars(buf.data(), end, rounded);
    if (parsed.ec != std::errc{}) throw Error("Amount parsing failed.");
    return rounded;
}

double round_money(double value) { return round_places(value, 2); }

std::string group_thousands(double value, int places) {
    double rounded = round_places(value, places);
    if (rounded == 0) rounded = 0;  // no "-0.00"
    std::array<char, 400> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(rounded),
                                         std::chars_format::fixed, places);
    if (ec != std::errc{}) throw Error("Amount formatting failed.");
    const std::string digits(buf.data(), end);
    // With 0 places there is no point, and the whole text counts as the integer part.
    const std::size_t point = std::min(digits.find('.'), digits.size());
    std::string out = rounded < 0 ? "-" : "";
    for (std::size_t i = 0; i < point; ++i) {
        // For "1234.50" the point is at 4, so at i = 1 three digits remain and the comma goes
        // before the 2.
        if (i > 0 && (point - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out + digits.substr(point);
}

double require_finite(double value, std::string_view message) {
    if (!std::isfinite(value)) throw InvalidValue(std::string(message));
    return value;
}

}  // namespace quilvane
