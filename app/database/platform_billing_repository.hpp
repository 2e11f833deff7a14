#pragma once
// Platform billing data: one billing account per store (billing start and a
// time-limited discount in basis points), and the reading of the platform's
// invoices and payments, which the central server's billing side writes.
//
// Every function opens its own connection and is safe on any thread. Bad input
// raises InvalidValue before anything is written.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/common/record.hpp"
#include "app/common/time.hpp"

namespace quilvane::database::platform_billing_repository {

// Creates store_billing_accounts, platform_billing_invoices and
// platform_billing_payments when the schema gate allows.
void ensure_platform_billing_tables();

// The store's StoreBillingAccount (every column plus `discount` at `now`), its
// row created on first use with the registration's (else the store's) creation
// time as billing start. InvalidValue "Store not found.".
Record ensure_store_billing_account(std::int64_t store_id,
                                    std::optional<TimePoint> now = std::nullopt);
// Every store's account, creating missing rows.
std::map<std::int64_t, Record> ensure_all_store_billing_accounts(
    std::optional<TimePoint> now = std::nullopt);

// BillingDiscount {percentage, basis_points, starts_at, ends_at, active,
// scheduled, note} of an account row at `now`.
Record billing_discount(const Record& account, std::optional<TimePoint> now = std::nullopt);

// Sets (percentage above 0, for 1 to 3650 days from now) or clears the
// discount; the fresh StoreBillingAccount. Numbers that are booleans, NaN or
// infinite are refused.
Record set_store_billing_discount(std::int64_t store_id, const Json& percentage,
                                  const Json& duration_days,
                                  const std::optional<std::string>& note = std::nullopt,
                                  std::optional<TimePoint> now = std::nullopt);

// The store's PlatformInvoiceRow list, newest issued first; limit brought into 1..500.
Record list_platform_billing_invoices(std::int64_t store_id, std::int64_t limit = 100);
// The store's PlatformPaymentRow list, newest paid (else created) first.
Record list_platform_billing_payments(std::int64_t store_id, std::int64_t limit = 100);

}  // namespace quilvane::database::platform_billing_repository
