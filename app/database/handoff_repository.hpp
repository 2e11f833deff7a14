#pragma once
// Handoff cases: a conversation handed to a human. At most one case per store
// and session id is OPEN; while it is, the conversation is under human control,
// and resolving it hands the conversation back to the AI.
//
// Every function opens its own connection and is safe on any thread. Bad input
// raises InvalidValue before anything is read; a refused or failed write leaves
// the database as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::database::handoff_repository {

inline constexpr std::string_view HANDOFF_STATUS_OPEN = "OPEN";
inline constexpr std::string_view HANDOFF_STATUS_RESOLVED = "RESOLVED";

QUILVANE_ERROR_KIND(HandoffNotFoundError, Error);
QUILVANE_ERROR_KIND(HandoffResolveConflict, Error);
QUILVANE_ERROR_KIND(HandoffResolveRejected, Error);

// Creates human_handoffs and handoff_resolution_requests with their indexes
// when the schema gate allows; runs no other ensure.
void ensure_handoff_tables();

// Opens a case, or refreshes the OPEN one of the store and session (reason and
// message overwritten, name and phone only where given). Returns the case id.
std::int64_t upsert_open_handoff(std::int64_t store_id,
                                 const std::optional<std::string>& session_id,
                                 const std::optional<std::string>& reason,
                                 const std::optional<std::string>& last_message,
                                 const std::optional<std::string>& customer_name = std::nullopt,
                                 const std::optional<std::string>& phone = std::nullopt);

// The OPEN HandoffRecord of the store and session, or nothing.
std::optional<Record> get_open_handoff_for_session(std::int64_t store_id,
                                                   std::string_view session_id);
// Error "Handoff was already resolved or no longer exists." unless an OPEN case
// of the store was resolved.
void resolve_handoff(std::int64_t handoff_id, std::int64_t store_id);
// Every OPEN case of the store, newest updated_at first (without store_id, resolved_at).
Record list_open_handoffs(std::int64_t store_id);
// The store's HandoffRecord in any status, or nothing.
std::optional<Record> get_handoff_details(std::int64_t handoff_id, std::int64_t store_id);

// One page of OPEN HandoffCases whose conversation has an active channel
// account; limit capped at 250.
Record list_open_handoff_cases(std::int64_t store_id,
                               const std::optional<std::string>& search = std::nullopt,
                               std::int64_t page = 1, std::int64_t limit = 100);
std::optional<Record> get_handoff_case(std::int64_t handoff_id, std::int64_t store_id,
                                       bool require_open = true);
// HandoffMetrics {open_cases, manual_takeovers, customer_requests}.
Record get_open_handoff_metrics(std::int64_t store_id);

// Resolves the case once per request id. Returns HandoffResolution {handoff_id,
// conversation_id, resolved, changed}; a replay answers the recorded result.
// Raises HandoffNotFoundError, HandoffResolveRejected, HandoffResolveConflict.
Record resolve_handoff_idempotent(std::int64_t handoff_id, std::int64_t store_id,
                                  std::string_view request_id);

}  // namespace quilvane::database::handoff_repository
