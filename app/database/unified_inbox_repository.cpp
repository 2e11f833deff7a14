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
constexpr std::string_view kNeedsAttention = R"sql(
           CASE WHEN h.id IS NOT NULL
                  OR (m.direction = 'OUTBOUND'
                      AND (CASE WHEN o.id IS NOT NULL THEN o.status ELSE m.status END)
                          IN ('FAILED', 'DELIVERY_UNKNOWN'))
                THEN 1 ELSE 0 END AS needs_attention
)sql";

// The summary of each conversation without its message count.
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
           h.id AS open_handoff_id, h.reason AS open_handoff_reason,
           h.updated_at AS open_handoff_updated_at,)sql",
         kNeedsAttention, kAccountJoin, kSourceJoin, kLatestMessageJoin, kDeliveryJoins});
    return sql;
}

// Only the columns that cut a page: the sort keys, the searched fields and,
// when asked for, the attention rule. The source, queue and handoff joins each
// match at most one row, so leaving them out keeps the same rows.
std::string page_keys(bool attention) {
    return conversation_common::concat({R"sql(
    SELECT c.id AS conversation_id, c.updated_at AS conversation_updated_at,
           c.customer_display_name, c.external_customer_id, c.source_id,
           a.display_name AS channel_account_name, m.id AS last_message_id,
           m.created_at AS last_message_at, m.message_text AS last_message_text)sql",
                                        attention ? "," : "", attention ? kNeedsAttention : "",
                                        kAccountJoin, kLatestMessageJoin,
                                        attention ? kDeliveryJoins : ""});
}

// The page's rows in InboxSummaryRow order; message counts are taken for the
// page alone.
constexpr std::string_view kOuterColumns = R"sql(
    SELECT p.conversation_id, p.store_id, p.channel, p.channel_account_id,
           p.channel_account_name, p.channel_account_kind, p.external_customer_id,
           p.customer_display_name, p.session_id, p.conversation_type, p.external_thread_id,
           p.source_type, p.source_id, p.source_display_name, p.archived,
           p.conversation_created_at, p.conversation_updated_at, p.last_message_id,
           p.last_message_direction, p.last_message_text, p.last_message_at,
           p.last_outbound_message_id, p.last_source_event_id, p.last_message_status,
           p.last_external_message_id, p.last_delivery_error,
           (SELECT COUNT(*) FROM conversation_messages n
            WHERE n.conversation_id = p.conversation_id) AS message_count,
           p.open_handoff_id, p.open_handoff_reason, p.open_handoff_updated_at,
           p.needs_attention
)sql";

// The inbox order over the summary's columns, read through `alias`.
std::string order_by(std::string_view alias) {
    return conversation_common::concat(
        {" ORDER BY CASE WHEN ", alias, ".last_message_id IS NULL THEN 1 ELSE 0 END, ", alias,
         ".last_message_at DESC, ", alias, ".conversation_updated_at DESC, ", alias,
         ".conversation_id DESC"});
}

Statement single_row(std::int64_t store_id, std::string_view condition, const Value& value) {
    Statement s;
    s.sql = conversation_common::concat({kOuterColumns, " FROM (", summary(),
                                         " WHERE c.store_id = ? AND ", condition, ") p",
                                         order_by("p"), " LIMIT 1"});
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

    Statement s;
    std::string where = " WHERE c.store_id = ?";
    s.params.emplace_back(store_id);
    if (channel) {
        where += " AND c.channel = ?";
        s.params.emplace_back(*channel);
    }
    if (!q.include_archived) where += " AND c.archived = 0";
    const std::string inner = conversation_common::concat({page_keys(q.attention_only), where});
    // The attention rule and the search read computed columns, so they filter
    // the summary itself, before the page is cut.
    std::string filter;
    if (q.attention_only) filter += " AND needs_attention = 1";
    if (pattern) {
        filter += " AND (";
        const char* fields[] = {"customer_display_name", "external_customer_id",
                                "last_message_text", "source_id", "channel_account_name"};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i) filter += " OR ";
            filter +=
                std::string("LOWER(COALESCE(") + fields[i] + ", '')) LIKE LOWER(?) ESCAPE '\\'";
            s.params.emplace_back(*pattern);
        }
        filter += ")";
    }
    // The page is cut over the sort keys alone; only its rows are then read whole.
    const std::string page =
        conversation_common::concat({"SELECT f.conversation_id FROM (", inner, ") f WHERE 1 = 1",
                                     filter, order_by("f"), " LIMIT ? OFFSET ?"});
    s.params.emplace_back(limit);
    s.params.emplace_back((q.page - 1) * limit);
    s.params.emplace_back(store_id);
    // "+" keeps the planner on the page's ids rather than the store's index.
    s.sql = conversation_common::concat({kOuterColumns, " FROM (", summary(), " WHERE c.id IN (",
                                         page, ") AND +c.store_id = ?) p", order_by("p")});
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
