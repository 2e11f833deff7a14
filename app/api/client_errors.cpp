/*
 * Builds the errors the merchant clients throw, converting loose JSON values in the member
 * initialisers, so that a status which cannot be converted raises InvalidValue in place of the
 * intended error.
 */
#include "app/api/client_errors.hpp"

#include <cmath>
#include <limits>

#include "app/api/client_values.hpp"

namespace quilvane::api {
namespace {

int whole_status(const Record& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The range test must come before the cast, because casting a double that does not fit an
        // int is undefined. NaN and infinity fall through to the throw.
        if (std::isfinite(number) && std::fabs(number) < std::numeric_limits<int>::max()) {
            return static_cast<int>(number);
        }
        throw InvalidValue("status_code must be a whole number.");
    }
    const std::int64_t status = to_id(value, "status_code");
    // to_id yields 64 bits, so 3000000000 gets this far and is refused here instead of being cut
    // down.
    if (status < std::numeric_limits<int>::min() || status > std::numeric_limits<int>::max()) {
        throw InvalidValue("status_code must be a whole number.");
    }
    return static_cast<int>(status);
}

std::optional<std::string> optional_text(const Record& value) {
    std::string text = to_text(value);
    // Null and "" both end as absent, while the number 0 becomes "0" and is kept.
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

MerchantApiError::MerchantApiError(const Record& status_code, const Record& code,
                                   const std::string& message, const Record& request_id)
    : Error(message),
      status_code_(whole_status(status_code)),
      code_(to_text(code)),
      request_id_(optional_text(request_id)) {}

MerchantApiUnavailable::MerchantApiUnavailable()
    : MerchantApiError(0, "transport_unavailable", UNAVAILABLE_MESSAGE) {}

MerchantSessionExpired::MerchantSessionExpired(const std::string& message, const Record& request_id)
    : auth::AuthenticationError(message), request_id_(optional_text(request_id)) {}

}  // namespace quilvane::api
