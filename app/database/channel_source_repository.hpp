#pragma once
// Sales sources: the places under a channel account (a post, an ad, a campaign)
// from which customers arrive, each with the set of the store's products that
// may be sold from it. Merchant changes are idempotent by request id: the same
// id with the same inputs is applied once and later answered from its record,
// another payload under the id is refused, and a failed change stores nothing.
// Every operation opens and closes its own connection; safe across threads.
//
// `channel_account_id` always means the account's provider id, never its row id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::database::channel_source_repository {

// Channel and source-type codes: after trimming and lower-casing, 1 to 50
// characters, a letter or digit, then letters, digits, "_" or "-".
inline constexpr std::string_view CHANNEL_PATTERN = "^[a-z0-9][a-z0-9_-]{0,49}$";
inline constexpr std::string_view SOURCE_TYPE_PATTERN = "^[a-z0-9][a-z0-9_-]{0,49}$";

// A request id reused with another operation or payload, or a first request
// that lost a race with a concurrent one under the same id (retrying replays).
QUILVANE_ERROR_KIND(SourceManagementConflict, Error);

// Creates channel_sources, channel_source_products and source_management_requests
// (after the channel account ensure) when the schema gate allows.
void ensure_channel_source_tables();

// Registers a source under the store's active account, or updates and reactivates
// it. Returns the ChannelSourceRecord with `created`. Raises Error "Channel account
// is not registered.", "Channel account tenant mismatch.", "Channel account is
// inactive." and "Source tenant mismatch.".
Record register_channel_source(std::int64_t store_id, std::string_view channel,
                               std::string_view channel_account_id,
                               std::string_view external_source_id, std::string_view source_type,
                               const std::optional<std::string>& display_name = std::nullopt);

// The store's source by account identity and external id; unless include_inactive
// both the source and its account must be active.
std::optional<Record> get_channel_source(std::int64_t store_id, std::string_view channel,
                                         std::string_view channel_account_id,
                                         std::string_view external_source_id,
                                         bool include_inactive = false);

// The store's sources (of one channel when given), newest update first.
Record list_store_sources(std::int64_t store_id,
                          const std::optional<std::string>& channel = std::nullopt,
                          bool include_inactive = false);

struct ManagementQuery {
    std::optional<std::string> search{};
    std::optional<std::string> channel{};
    std::optional<bool> active{};
    std::optional<bool> mapped{};
    std::int64_t page = 1;
    std::int64_t limit = 100;  // cut to 250
};
// One page of the merchant-facing SourceManagementRow list. The search text
// matches literally (its "%", "_" and "\" are escaped) against the names, ids,
// type and channel, case-insensitively.
Record list_source_management_rows(std::int64_t store_id, const ManagementQuery& query = {});

// The SourceManagementRow of one of the store's sources, or nothing.
std::optional<Record> get_source_management_row(std::int64_t source_id, std::int64_t store_id);

// total, active, mapped and unmapped counts of the store's sources.
Record get_source_management_metrics(std::int64_t store_id);

// Switches a source without a request id. Raises Error "Source not found.".
void set_channel_source_active(std::int64_t source_id, std::int64_t store_id, bool active);

// Adds / removes one mapping; true when a mapping was added / removed.
bool map_product_to_source(std::int64_t source_id, std::int64_t product_id, std::int64_t store_id);
bool unmap_product_from_source(std::int64_t source_id, std::int64_t product_id,
                               std::int64_t store_id);

// Replaces every mapping (repeats dropped, first occurrence kept); returns the ids written.
std::vector<std::int64_t> replace_source_product_mappings(
    std::int64_t source_id, const std::vector<std::int64_t>& product_ids, std::int64_t store_id);

// The mapped products of a source, hidden ones included, by name then id.
Record list_source_product_mappings(std::int64_t source_id, std::int64_t store_id);

// The sellable products of an active source of an active account, by id. Raises
// Error "Source or channel account is inactive." otherwise.
Record resolve_products_for_source(std::int64_t source_id, std::int64_t store_id);

// ---- merchant changes, once per request id (at most 200 characters) ----

// Returns source_id and created.
Record register_channel_source_idempotent(std::int64_t store_id, std::string_view channel,
                                          std::string_view channel_account_id,
                                          std::string_view external_source_id,
                                          std::string_view source_type,
                                          const std::optional<std::string>& display_name,
                                          std::string_view request_id);

// Returns source_id, active and changed.
Record set_channel_source_active_idempotent(std::int64_t source_id, std::int64_t store_id,
                                            bool active, std::string_view request_id);

// Ids sorted ascending without repeats; returns source_id, product_ids and changed.
Record replace_source_product_mappings_idempotent(std::int64_t source_id,
                                                  const std::vector<std::int64_t>& product_ids,
                                                  std::int64_t store_id,
                                                  std::string_view request_id);

struct MappingChange {
    bool add = true;
    std::string_view request_id{};
};
// Adds or removes one mapping; returns source_id, product_id, mapped and changed.
Record change_source_product_mapping_idempotent(std::int64_t source_id, std::int64_t product_id,
                                                std::int64_t store_id, const MappingChange& change);

}  // namespace quilvane::database::channel_source_repository
