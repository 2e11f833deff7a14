#pragma once
// The inbox page as a program written straight against SQLite would read it:
// one statement that walks the store's conversations in inbox order through the
// activity index, looks up each one's account, source, latest message, queue row,
// OPEN case and message count, filters, and stops at the page. The floor of the
// inbox and activity benchmarks.
#include <cstddef>
#include <iterator>
#include <string>

namespace quilvane::bench {

// `attention` keeps the conversations needing attention; `search` adds five
// bound LIKE patterns (name, customer id, latest text, source id, account name).
// Bound after the filters: the limit and the offset.
inline std::string bare_inbox_page_sql(bool attention, bool search) {
    std::string sql = R"sql(
    SELECT c.id, c.store_id, c.channel, c.channel_account_id, a.display_name, a.account_kind,
           c.external_customer_id, c.customer_display_name, c.session_id, c.conversation_type,
           c.external_thread_id, c.source_type, c.source_id, s.display_name, c.archived,
           c.created_at, c.updated_at, m.id, m.direction, m.message_text, m.created_at,
           m.outbound_message_id, m.source_event_id,
           CASE WHEN o.id IS NOT NULL THEN o.status ELSE m.status END,
           CASE WHEN o.external_message_id IS NOT NULL THEN o.external_message_id
                ELSE m.external_message_id END,
           o.last_error,
           (SELECT COUNT(*) FROM conversation_messages n WHERE n.conversation_id = c.id),
           h.id, h.reason, h.updated_at,
           CASE WHEN h.id IS NOT NULL OR (m.direction = 'OUTBOUND'
                AND (CASE WHEN o.id IS NOT NULL THEN o.status ELSE m.status END)
                    IN ('FAILED', 'DELIVERY_UNKNOWN')) THEN 1 ELSE 0 END
    FROM conversations c
    JOIN channel_accounts a ON a.store_id = c.store_id AND a.channel = c.channel
         AND COALESCE(NULLIF(a.provider_account_id, ''), a.external_account_id)
             = c.channel_account_id AND a.active = 1
    LEFT JOIN channel_sources s ON s.store_id = c.store_id
         AND s.channel_account_record_id = a.id AND s.external_source_id = c.source_id
    LEFT JOIN conversation_messages m ON m.id =
         (SELECT MAX(x.id) FROM conversation_messages x WHERE x.conversation_id = c.id)
    LEFT JOIN outbound_messages o ON o.id = m.outbound_message_id
    LEFT JOIN human_handoffs h ON h.store_id = c.store_id AND h.session_id = c.session_id
         AND h.status = 'OPEN'
    WHERE c.store_id = ? AND c.archived = 0)sql";
    if (attention) {
        sql +=
            " AND (h.id IS NOT NULL OR (m.direction = 'OUTBOUND' AND (CASE WHEN o.id IS NOT"
            " NULL THEN o.status ELSE m.status END) IN ('FAILED', 'DELIVERY_UNKNOWN')))";
    }
    if (search) {
        sql += " AND (";
        const char* fields[] = {"c.customer_display_name", "c.external_customer_id",
                                "m.message_text", "c.source_id", "a.display_name"};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i) sql += " OR ";
            sql += std::string("LOWER(COALESCE(") + fields[i] + ", '')) LIKE LOWER(?) ESCAPE '\\'";
        }
        sql += ")";
    }
    return sql + " ORDER BY c.last_message_at DESC, c.updated_at DESC, c.id DESC LIMIT ? OFFSET ?";
}

}  // namespace quilvane::bench
