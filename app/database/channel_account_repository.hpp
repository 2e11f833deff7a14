#pragma once
// Channel accounts: the one authority that maps a provider identity (channel
// code plus the provider's id of a page or bot) to the store that owns it.
// At most one row of an identity is active across all stores; a store reuses
// its own row when it registers the identity again. Every operation opens and
// closes its own connection and is safe to call from several threads.
//
// A `ChannelAccount` record holds the row's columns by name, with
// `external_account_id` reporting the provider id (never the retired form).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"
#include "app/database/value.hpp"

namespace quilvane::database::channel_account_repository {

// Channel codes: after trimming and lower-casing, 1 to 50 characters, a letter
// or digit, then letters, digits, "_" or "-".
inline constexpr std::string_view CHANNEL_PATTERN = "^[a-z0-9][a-z0-9_-]{0,49}$";

// Creates and upgrades channel_accounts when the schema gate allows: adds
// merchant_ref and provider_account_id, backfills provider ids and references,
// renames inactive rows to the retired form, then creates the unique indexes.
// Does nothing on PostgreSQL (the schema comes from migrations).
void ensure_channel_account_tables();

// Cleans a channel code; raises InvalidValue with the pattern message.
std::string clean_channel(std::string_view channel);

// Registers the identity for the store or revives the store's own row of it.
// Raises Error "Store not found." and "This channel account is already
// registered to another store.". Returns the ChannelAccount.
Record register_channel_account(std::int64_t store_id, std::string_view channel,
                                std::string_view external_account_id,
                                const std::optional<std::string>& display_name = std::nullopt,
                                const std::optional<std::string>& account_kind = std::nullopt);

// The identity's row (active first, then newest), or nothing.
std::optional<Record> get_channel_account(std::string_view channel,
                                          std::string_view external_account_id,
                                          bool include_inactive = false);

// The tenant gate: the owning store id while both the account and its store
// are active; nothing otherwise.
std::optional<std::int64_t> resolve_store_id_for_channel_account(
    std::string_view channel, std::string_view external_account_id);

// The store's accounts, of one channel when given, ordered by channel, display
// name (accounts without one last) and id. A JSON array of ChannelAccount.
Record list_store_channel_accounts(std::int64_t store_id,
                                   const std::optional<std::string>& channel = std::nullopt,
                                   bool include_inactive = false);

// Sets the active flag of the store's row of the identity. A deactivated row
// takes the retired form at once, so the identity is free for another store
// on every backend; a re-activated row gets its plain id back. Raises Error
// "Channel account not found for this store." unless exactly one row matches.
void set_channel_account_active(std::int64_t store_id, std::string_view channel,
                                std::string_view external_account_id, bool active);

// The store's account with that merchant reference, or nothing (also for a
// reference of another store, and for an inactive account when require_active).
std::optional<Record> get_store_channel_account_by_ref(std::int64_t store_id,
                                                       std::string_view merchant_ref,
                                                       bool require_active = true);

namespace detail {
// The column list of ChannelAccount reads, in the order of a fresh table.
std::string_view account_columns();
// Turns a channel_accounts row into a ChannelAccount record.
Record account_record(const Row& row);
}  // namespace detail

}  // namespace quilvane::database::channel_account_repository
