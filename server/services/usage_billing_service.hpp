#pragma once
// UsageBillingService: the metered AI usage of a store turned into what its
// merchant owes (in a display currency of the merchant's choice, after the
// store's discount), and the platform owner's views over every store.
//
// Amounts are exact decimals from whole nano-dollars or minor units and leave
// the service as plain decimal texts rounded half-up to fixed places. The
// service holds nothing but the authentication service, so one instance is
// shared across threads without locks; exchange rates come from the process
// cache of fx_rates, whose lock may make a call wait while rates are fetched.
//
// Errors: the authentication service's AuthenticationError and
// AuthorizationError, raised before anything is read; PlatformOwnerRequired for
// owner operations by anyone else; InvalidValue for an unsupported currency and
// the billing repository's refusals (unknown store, bad discount).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::services {

QUILVANE_ERROR_KIND(PlatformOwnerRequired, Error);
inline constexpr std::string_view PLATFORM_OWNER_REQUIRED_MESSAGE =
    "Platform owner access is required.";

// The environment variable holding the platform owners' addresses, comma-separated.
inline constexpr const char* PLATFORM_OWNER_EMAILS = "PLATFORM_OWNER_EMAILS";

// The owner addresses as read now: split at commas, each trimmed and lower-cased,
// blanks dropped. Empty when the variable is unset or blank.
std::vector<std::string> platform_owner_emails();

// True when the merchant record's `email`, trimmed and lower-cased, is one of
// the owner addresses. Reads the environment at every call; thread-safe as long
// as nobody changes the environment meanwhile.
bool is_platform_owner(const Record& merchant);

// The named arguments of a discount change. Percentage and duration are taken
// as the billing repository takes them: numbers or number texts, null for absent.
struct StoreDiscountChange {
    Json percentage;
    Json duration_days;
    std::optional<std::string> note{};
    // Recorded in the audit event only; a repeat sets the discount again.
    std::optional<std::string> request_id{};
};

class UsageBillingService {
  public:
    explicit UsageBillingService(std::shared_ptr<const auth::MerchantAuthService> auth);

    // MerchantUsageView of an authorized store for the billing period, in the
    // asked currency, else the store's saved one (a blank ask counts as none).
    Record merchant_usage(std::string_view session_token, std::int64_t store_id,
                          const std::optional<std::string>& currency = std::nullopt) const;

    // Saves the store's display currency and answers the merchant usage in it.
    // A refused currency saves nothing.
    Record set_merchant_currency(std::string_view session_token, std::int64_t store_id,
                                 std::string_view currency) const;

    // Platform owner only: sets (or with 0 % clears) the store's discount from
    // now, emits "platform_store_discount_changed", and answers the store's
    // OwnerStoreBillingSnapshot over the billing period, without store identity.
    Record set_store_discount(std::string_view session_token, std::int64_t store_id,
                              const StoreDiscountChange& change) const;

    // Platform owner only: PlatformBillingView {summary, stores}.
    Record platform_billing(std::string_view session_token) const;

    // Platform owner only: PlatformUsageView {stores, currencies}, all-time usage.
    Record platform_usage(std::string_view session_token) const;

  private:
    // The session's MerchantIdentity when it belongs to a platform owner.
    Record require_platform_owner(std::string_view session_token) const;

    std::shared_ptr<const auth::MerchantAuthService> auth_;
};

}  // namespace quilvane::services
