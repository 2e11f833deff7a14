-- The orders that the inbox page and the handoff case list read in, so both stop
-- after their page instead of sorting the whole store.

-- Newest activity first, conversations that never had a message last, then
-- updated_at and id, as the inbox orders them.
CREATE INDEX idx_conversations_store_inbox_order
    ON conversations (store_id, archived, last_message_at DESC NULLS LAST, updated_at DESC,
                      id DESC);

-- A store's OPEN cases by their last change, for the case list and the metrics.
CREATE INDEX idx_handoffs_store_status_updated
    ON human_handoffs (store_id, status, updated_at);
