#include "app/database/unified_inbox_repository.hpp"

#include <algorithm>
#include <string>

#include "app/common/error.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_common.hpp"
#include "app/database/channel_source_repository.hpp"
#include "app/database/conversation_common.hpp"
#include "app/database/conversation_message_repository.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/ensured_schemas.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/database/outbound_message_repository.hpp"

namespace quilvane::database::unified_inbox_repository {
namespace {

// The joins of an inbox row. The latest message is found through the
// (conversation_id, id) history index; an active channel account is required.
constexpr std::string_view kAccountJoin = R"sql(
    FROM conversations c
    JOIN channel_accounts a ON a.store_id = c.store_id AND a.channel = c.channel
         AND COALESCE(NULLIF(a.provider_account_id, ''), a.external_account_id)
             = c.channel_account_id
         AND a.active = 1
)sql";
constexpr std::string_view kSourceJoin = R"sql(
    LEFT JOIN channel_sources s ON s.store_id = c.store_id
         AND s.channel_account_record_id = a.id AND s.external_source_id = c.source_id
)sql";
constexpr std::string_view kLatestMessageJoin = R"sql(
    LEFT JOIN conversation_messages m ON m.id =
         (SELECT MAX(x.id) FROM conversation_messages x WHERE x.conversation_id = c.id)
)sql";
constexpr std::string_view kDeliveryJoins = R"sql(
    LEFT JOIN outbound_messages o ON o.id = m.outbound_message_id
    LEFT JOIN human_handoffs h ON h.store_id = c.store_id AND h.session_id = c.session_id
         AND h.status = 'OPEN'
)sql";
// The attention rule: an OPEN case, or a latest message that is an outbound one
// whose delivery failed or is unknown.
constexpr std::string_view kNeedsAttention = R"sql(
    (h.id IS NOT NULL
     OR (m.direction = 'OUTBOUND'
         AND (CASE WHEN o.id IS NOT NULL THEN o.status ELSE m.status END)
             IN ('FAILED', 'DELIVERY_UNKNOWN')))
)sql";

// The InboxSummaryRow of each conversation with every join; the message count
// is taken for the rows handed out alone.
const std::string& summary() {
    static const std::string sql = conversation_common::concat(
        {R"sql(
    SELECT c.id AS conversation_id, c.store_id, c.channel, c.channel_account_id,
           a.display_name AS channel_account_name, a.account_kind AS channel_account_kind,
           c.external_customer_id, c.customer_display_name, c.session_id, c.conversation_type,
           c.external_thread_id, c.source_type, c.source_id,
           s.display_name AS source_display_name, c.archived,
           c.created_at AS conversation_created_at, c.updated_at AS conversation_updated_at,
           m.id AS last_message_id, m.direction AS last_message_direction,
           m.message_text AS last_message_text, m.created_at AS last_message_at,
           m.outbound_message_id AS last_outbound_message_id,
           m.source_event_id AS last_source_event_id,
           CASE WHEN o.id IS NOT NULL THEN o.status ELSE m.status END AS last_message_status,
           CASE WHEN o.external_message_id IS NOT NULL THEN o.external_message_id
                ELSE m.external_message_id END AS last_external_message_id,
           o.last_error AS last_delivery_error,
           (SELECT COUNT(*) FROM conversation_messages n
            WHERE n.conversation_id = c.id) AS message_count,
           h.id AS open_handoff_id, h.reason AS open_handoff_reason,
           h.updated_at AS open_handoff_updated_at,
           CASE WHEN)sql",
         kNeedsAttention, R"sql(THEN 1 ELSE 0 END AS needs_attention)sql", kAccountJoin,
         kSourceJoin, kLatestMessageJoin, kDeliveryJoins});
    return sql;
}

// The inbox order: the conversation's last_message_at (written with each new
// message, from the same database time as its created_at), newest first with
// conversations that never had one last, then updated_at and id. PostgreSQL puts
// NULLs first in a descending order, so it is told not to; SQLite already puts
// them last. Both match the store's inbox-order index.
std::string order_by() {
    const bool postgres = get_database_backend() == "postgresql";
    return conversation_common::concat({" ORDER BY c.last_message_at",
                                        postgres ? " DESC NULLS LAST" : " DESC",
                                        ", c.updated_at DESC, c.id DESC"});
}

Statement single_row(std::int64_t store_id, std::string_view condition, const Value& value) {
    Statement s;
    s.sql = conversation_common::concat(
        {summary(), " WHERE c.store_id = ? AND ", condition, " LIMIT 1"});
    s.params = {store_id, value};
    return s;
}

constexpr std::string_view kSchemaName = "unified_inbox";

std::optional<Record> first_row(const Statement& s) {
    return retry_after_missing_table(
        kSchemaName, ensure_unified_inbox_tables, [&]() -> std::optional<Record> {
            Connection c = get_connection();
            std::optional<Row> row = c->execute(s.sql, s.params).fetchone();
            if (!row) return std::nullopt;
            return std::move(*row).to_record();
        });
}

}  // namespace

void ensure_unified_inbox_tables() {
    // The inbox is read often; once its tables are known to exist on this file
    // the six ensures (each with connections of its own) are skipped.
    if (schema_ensured(kSchemaName)) return;
    if (!legacy_schema_changes_allowed()) return;
    channel_account_repository::ensure_channel_account_tables();
    channel_source_repository::ensure_channel_source_tables();
    conversation_repository::ensure_conversation_tables();
    conversation_message_repository::ensure_conversation_message_tables();
    handoff_repository::ensure_handoff_tables();
    outbound_message_repository::ensure_outbound_message_tables();
    remember_schema_ensured(kSchemaName);
}

Statement inbox_page_statement(std::int64_t store_id, const InboxQuery& q) {
    if (q.limit < 1) throw InvalidValue("limit must be greater than 0.");
    if (q.page < 1) throw InvalidValue("page must be greater than 0.");
    const std::int64_t limit = std::min<std::int64_t>(q.limit, 500);
    std::optional<std::string> channel;
    if (q.channel) channel = channel_common::clean_code(*q.channel, "channel", "Invalid channel.");
    const std::optional<std::string> pattern = conversation_common::like_pattern(q.search);

    // The page walks the store's conversations in inbox order through the index
    // and stops after it; the latest message, its queue row and the handoff are
    // joined only for the rows it walks.
    Statement s;
    std::string where = " WHERE c.store_id = ?";
    s.params.emplace_back(store_id);
    if (channel) {
        where += " AND c.channel = ?";
        s.params.emplace_back(*channel);
    }
    if (!q.include_archived) where += " AND c.archived = 0";
    if (q.attention_only) where += conversation_common::concat({" AND", kNeedsAttention});
    if (pattern) {
        where += " AND (";
        const char* fields[] = {"c.customer_display_name", "c.external_customer_id",
                                "m.message_text", "c.source_id", "a.display_name"};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i) where += " OR ";
            where +=
                std::string("LOWER(COALESCE(") + fields[i] + ", '')) LIKE LOWER(?) ESCAPE '\\'";
            s.params.emplace_back(*pattern);
        }
        where += ")";
    }
    s.params.emplace_back(limit);
    if (q.page == 1) {
        s.sql = conversation_common::concat({summary(), where, order_by(), " LIMIT ?"});
        return s;
    }
    // A later page skips the rows before it over the conversations and what the
    // filters read alone, then reads only its own rows whole. "+" keeps the
    // planner on the page's ids rather than the store's index.
    const bool message = q.attention_only || pattern.has_value();
    const std::string page = conversation_common::concat(
        {"SELECT c.id", kAccountJoin, message ? kLatestMessageJoin : "",
         q.attention_only ? kDeliveryJoins : "", where, order_by(), " LIMIT ? OFFSET ?"});
    s.params.emplace_back((q.page - 1) * limit);
    s.params.emplace_back(store_id);
    s.sql = conversation_common::concat(
        {summary(), " WHERE c.id IN (", page, ") AND +c.store_id = ?", order_by()});
    return s;
}

Record list_unified_inbox_rows(std::int64_t store_id, const InboxQuery& query) {
    const Statement s = inbox_page_statement(store_id, query);
    return retry_after_missing_table(kSchemaName, ensure_unified_inbox_tables, [&] {
        Connection c = get_connection();
        return c->query_records(s.sql, s.params);
    });
}

std::optional<Record> get_unified_inbox_row(std::int64_t store_id,
                                            const std::optional<std::string>& session_id) {
    const std::string session = conversation_common::required(session_id, "session_id");
    return first_row(single_row(store_id, "c.session_id = ?", session));
}

std::optional<Record> get_unified_inbox_row_by_id(std::int64_t store_id,
                                                  std::int64_t conversation_id) {
    if (conversation_id < 1) throw InvalidValue("conversation_id must be greater than 0.");
    return first_row(single_row(store_id, "c.id = ?", conversation_id));
}

}  // namespace quilvane::database::unified_inbox_repository
