-- What a handoff case reads of its conversation, found by the case's session: the case
-- list and the open-case metrics read it from this index alone, never from the
-- conversation's row, so they do not slow down as the store's conversations grow.
-- Unique because session_id alone is.
CREATE UNIQUE INDEX idx_conversations_session_case
    ON conversations (session_id, store_id, channel, channel_account_id, conversation_type,
                      source_type, source_id);
