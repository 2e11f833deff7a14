#pragma once
// Platform administration data: the registry of the platform's own provider
// credentials (secret-store references and masked hints, never a secret), the
// audited activate and suspend actions on stores and merchants and the
// administrator's password reset, each once per platform-wide request id, and
// the platform store list and merchant overview.
//
// Every function opens its own connection and is safe on any thread; a refused
// or failed action leaves the database as it was and records nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"

namespace quilvane::database::platform_admin_repository {

// Creates platform_ai_credentials, platform_store_actions and
// platform_merchant_actions when the schema gate allows and no
// schema_migrations table exists.
void ensure_platform_admin_tables();

// The ProviderCredentialRecord of the provider key (trimmed, lower-cased), or nothing.
std::optional<Record> get_ai_credential(std::string_view provider = "deepseek");
// Inserts or replaces reference, hint and status; clears the verification fields.
void set_ai_credential(std::string_view provider, const std::optional<std::string>& reference,
                       const std::optional<std::string>& masked_hint,
                       std::string_view status = "STORED");
// VERIFIED with the database time, or NEEDS_ATTENTION with the code (else
// "VALIDATION_FAILED"). A provider without a row is left alone.
void mark_ai_credential_verification(std::string_view provider, bool valid,
                                     const std::optional<std::string>& error_code = std::nullopt);
// Back to NOT_CONFIGURED with every reference and verification field null; the row stays.
void clear_ai_credential(std::string_view provider);

// A PlatformStoreRow (StoreUsageSummary plus `active`) per store, highest billable cost first.
Record list_platform_stores();

// Activates or suspends a store once per request id: {store_id, active, changed}.
// InvalidValue "A valid request ID is required.", Error "Platform action
// conflicts with an earlier request.", NotFound "Store not found.".
Record set_store_active(std::int64_t store_id, bool active, std::int64_t actor_merchant_id,
                        std::string_view request_id);

// Activates or suspends a merchant once per request id (a suspension revokes
// every open session): {merchant_id, active, changed}. Error "Platform merchant
// action conflicts with an earlier request.", NotFound "Merchant not found.".
Record set_merchant_active(std::int64_t merchant_id, bool active, std::int64_t actor_merchant_id,
                           std::string_view request_id);
// Writes the new password hash and revokes every open session, once per request
// id: {merchant_id, changed}. A replay writes nothing.
Record reset_merchant_password(std::int64_t merchant_id, std::string_view password_hash,
                               std::int64_t actor_merchant_id, std::string_view request_id);

// A PlatformMerchantOverview per merchant, by lower-cased e-mail then id. Reads
// the central server's inbound_messages table, which must exist.
Record list_platform_merchants();

}  // namespace quilvane::database::platform_admin_repository
