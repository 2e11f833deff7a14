#pragma once
// The Facebook page mirror: an older table of pages kept in step with the
// channel accounts of the channel "facebook", which stay the authority. Its
// rows are migrated into channel accounts once; the operations here are
// page-shaped wrappers over the channel account operations.
//
// A `FacebookPageView` record holds, in order: id (the channel account id),
// store_id, page_id, page_name, active, created_at, updated_at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"

namespace quilvane::database::facebook_page_repository {

inline constexpr std::string_view FACEBOOK_CHANNEL = "facebook";
inline constexpr std::string_view FACEBOOK_ACCOUNT_KIND = "page";

// Runs the channel account ensure, creates facebook_pages when missing and
// migrates page rows that have no channel account yet. Raises Error "Facebook
// Page migration conflict: ..." (and rolls the migration back) when a page's
// identity belongs to another store. Does nothing on PostgreSQL.
void ensure_facebook_page_tables();

// Registers the page as the store's Facebook account of kind "page", mirrors
// it and returns its FacebookPageView. The mirror write is its own transaction:
// when it fails, the account change stays and the error reaches the caller.
Record register_facebook_page(std::int64_t store_id, std::string_view page_id,
                              const std::optional<std::string>& page_name = std::nullopt);

// The page's view (active row first, then newest), or nothing.
std::optional<Record> get_facebook_page(std::string_view page_id, bool include_inactive = false);

// The tenant gate for the channel "facebook".
std::optional<std::int64_t> resolve_store_id_for_page(std::string_view page_id);

// Sets the account's active flag and mirrors it.
void set_facebook_page_active(std::int64_t store_id, std::string_view page_id, bool active);

}  // namespace quilvane::database::facebook_page_repository
