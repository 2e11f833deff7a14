#pragma once
// Conversations: one row per customer conversation on a messaging channel,
// found by a session id that is unique across all stores. A session id stays
// bound to one store, channel, channel account and customer for good.
//
// Every function opens its own connection and is safe on any thread. Bad input
// raises InvalidValue before anything is read; a refused or failed write leaves
// the database as it was. Missing rows and collisions raise Error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"

namespace quilvane::database::conversation_repository {

inline constexpr std::string_view DIRECTION_INBOUND = "INBOUND";
inline constexpr std::string_view DIRECTION_OUTBOUND = "OUTBOUND";
inline constexpr std::string_view CHANNEL_PATTERN = "^[a-z0-9][a-z0-9_-]{0,49}$";

// The direction upper-cased; InvalidValue "direction must be INBOUND or OUTBOUND." otherwise.
std::string clean_direction(std::string_view direction);

// Creates conversations and its indexes (after the channel account ensure)
// when the schema gate allows; otherwise does nothing.
void ensure_conversation_tables();

struct ConversationInput {
    std::int64_t store_id = 0;
    std::optional<std::string> channel{};
    std::optional<std::string> channel_account_id{};
    std::optional<std::string> external_customer_id{};
    std::optional<std::string> session_id{};
    std::optional<std::string> conversation_type = "direct";
    std::optional<std::string> external_thread_id{};
    std::optional<std::string> source_type{};
    std::optional<std::string> source_id{};
    std::optional<std::string> customer_display_name{};
};

// Creates the conversation of the session id, or refreshes it when its identity
// matches (else Error "Conversation session_id identity collision."). The
// channel account must be active and the store's: Error "Channel account is
// inactive or not registered." / "Channel account tenant mismatch.". Returns the
// ConversationRecord.
Record upsert_conversation(const ConversationInput& input);

// Sets the latest-message fields without recording a message; leaves archived
// alone. Error "Conversation not found.".
void touch_conversation_message(std::string_view session_id, std::string_view message_text,
                                std::string_view direction);

std::optional<Record> get_conversation_by_session_id(std::string_view session_id);

// The store's conversations, those with a last message first, newest first;
// at most `limit` (1 to 500; above counts as 500).
Record list_store_conversations(std::int64_t store_id,
                                const std::optional<std::string>& channel = std::nullopt,
                                bool include_archived = false, std::int64_t limit = 100);

// Error "Conversation not found.".
void set_conversation_archived(std::string_view session_id, bool archived);

}  // namespace quilvane::database::conversation_repository
