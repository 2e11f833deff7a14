#pragma once
// Conversation messages in both directions, idempotent per conversation and
// message key. An outbound message may be linked to its outbound queue row;
// its delivery status, external id and error are then read from the queue.
//
// Every function opens its own connection and is safe on any thread. Bad input
// raises InvalidValue before anything is read; a refused or failed write leaves
// the database as it was. Missing rows and collisions raise Error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"

namespace quilvane::database::conversation_message_repository {

// Creates conversation_messages (after the conversation and queue ensures),
// adds outbound_message_id to an older table and creates its indexes, when the
// schema gate allows; otherwise does nothing.
void ensure_conversation_message_tables();

struct MessageInput {
    std::optional<std::string> session_id{};
    std::optional<std::string> direction{};
    std::optional<std::string> message_key{};
    std::optional<std::string> message_text{};
    std::optional<std::string> source_event_id{};
    std::optional<std::int64_t> outbound_message_id{};
    std::optional<std::string> external_message_id{};
    std::optional<std::string> status{};
};

// Records the message, or completes the stored one of the same key (queue link,
// external id, status) when direction, text and source event match. Returns
// the ConversationMessage with `created`.
Record record_conversation_message(const MessageInput& message);

// Sets the own status (upper-cased) and, when given, the external id of an
// unlinked message. Error "Conversation not found." / "Conversation message not found.".
void update_conversation_message_status(
    std::string_view session_id, std::string_view message_key, std::string_view status,
    const std::optional<std::string>& external_message_id = std::nullopt);

std::optional<Record> get_conversation_message(std::string_view session_id,
                                               std::string_view message_key);

// The oldest `limit` messages (1 to 1000; above counts as 1000), oldest first.
Record list_conversation_messages(std::string_view session_id, std::int64_t limit = 200);

// The newest `limit` messages of the store's conversation below the cursor,
// returned oldest first; empty for another store's conversation.
Record list_conversation_messages_for_store(
    std::int64_t store_id, std::int64_t conversation_id, std::int64_t limit = 200,
    const std::optional<std::int64_t>& before_message_id = std::nullopt);

}  // namespace quilvane::database::conversation_message_repository
