#pragma once
// The unified inbox: one summary row per conversation, with its channel account,
// sales source, latest message and that message's queue row, its OPEN handoff
// and the needs-attention rule, read as one SQL statement per page. Only
// conversations whose channel account exists in the store and is active appear.
//
// Every function opens its own connection and is safe on any thread. Bad input
// raises InvalidValue before anything is read.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"
#include "app/database/value.hpp"

namespace quilvane::database::unified_inbox_repository {

inline constexpr std::array<std::string_view, 2> ATTENTION_DELIVERY_STATUSES{"FAILED",
                                                                             "DELIVERY_UNKNOWN"};

// Runs the channel account, sales source, conversation, message, handoff and
// queue ensures in that order (each does nothing where the schema gate forbids).
void ensure_unified_inbox_tables();

struct InboxQuery {
    std::optional<std::string> channel{};
    bool include_archived = false;
    bool attention_only = false;
    std::optional<std::string> search{};
    std::int64_t limit = 100;  // 1 to 500; above counts as 500
    std::int64_t page = 1;
};

// One page of InboxSummaryRow, newest activity first: by the conversation's
// last_message_at (the created_at of its latest message, both written from one
// database time when the message is recorded), conversations without one last,
// then its updated_at and id. Filters (attention included) apply before paging.
Record list_unified_inbox_rows(std::int64_t store_id, const InboxQuery& query = {});

// The row of the store's conversation with that session id, or nothing.
std::optional<Record> get_unified_inbox_row(std::int64_t store_id,
                                            const std::optional<std::string>& session_id);
// The row of the store's conversation with that id, or nothing; an id below 1
// raises InvalidValue "conversation_id must be greater than 0.".
std::optional<Record> get_unified_inbox_row_by_id(std::int64_t store_id,
                                                  std::int64_t conversation_id);

// The page statement with its bound values, as list_unified_inbox_rows runs it.
// Cleans and checks the query as the list does.
struct Statement {
    std::string sql;
    Params params;
};
Statement inbox_page_statement(std::int64_t store_id, const InboxQuery& query);

}  // namespace quilvane::database::unified_inbox_repository
