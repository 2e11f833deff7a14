#pragma once
// The merchant's inbox: the store's conversations, one conversation with a page
// of its history, taking a conversation over from the AI, handing it back, and
// manual replies while it is taken over. Three layers:
//   unified_inbox_query   summary rows of the inbox repository as nested records;
//   manual_conversation   take-over, release and manual reply on a conversation
//                         given by store and session id (the caller authorized);
//   InboxManagementService authorizes, validates and shapes the merchant's views.
//
// Nothing here holds state or takes a lock: atomicity comes from the
// repositories' transactions, so everything is safe on any thread.
// AuthenticationError and AuthorizationError always pass through unchanged.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/error.hpp"
#include "app/common/record.hpp"
#include "app/database/unified_inbox_repository.hpp"

namespace quilvane::services {

// "Conversation is not available."
QUILVANE_ERROR_KIND(MerchantConversationNotFound, Error);
// A refused take-over, release or reply; carries the refusing step's message.
QUILVANE_ERROR_KIND(MerchantConversationActionRejected, Error);
// "Manual reply request conflicts with an earlier request."
QUILVANE_ERROR_KIND(MerchantConversationRequestConflict, Error);

inline constexpr std::string_view MANUAL_TAKEOVER_REASON = "MANUAL_TAKEOVER";

namespace unified_inbox_query {

inline constexpr std::array<std::string_view, 2> ATTENTION_DELIVERY_STATUSES{"FAILED",
                                                                             "DELIVERY_UNKNOWN"};

// A conversation message as a UnifiedInboxMessage {id, direction, text, status,
// created_at, external_message_id, delivery_error, source_event_id, outbound_message_id}.
Record inbox_message(const Record& message);
// An InboxSummaryRow as a UnifiedInboxSummary (channel_account, customer, source,
// last_message and handoff nested; needs_attention recomputed from the row).
Record inbox_summary(const Record& row);

// The summaries of the rows list_unified_inbox_rows answers for the same query.
Record list_unified_inbox(std::int64_t store_id,
                          const database::unified_inbox_repository::InboxQuery& query = {});

// The summary with `messages` (the newest message_limit below the cursor, oldest
// first) and `next_message_cursor` (the oldest listed id while older messages
// exist, else null); nothing when the store's inbox has no such conversation.
std::optional<Record> get_unified_inbox_conversation_by_id(
    std::int64_t store_id, std::int64_t conversation_id, std::int64_t message_limit = 200,
    const std::optional<std::int64_t>& before_message_id = std::nullopt);

// The summary with the conversation's first message_limit messages from its
// beginning and no cursor; nothing when absent.
std::optional<Record> get_unified_inbox_conversation(std::int64_t store_id,
                                                     const std::optional<std::string>& session_id,
                                                     std::int64_t message_limit = 200);

}  // namespace unified_inbox_query

namespace manual_conversation {

// Each first checks that the session's conversation exists, is the store's and
// that its channel account is active and the store's; otherwise Error "Conversation
// not found." / "Conversation tenant mismatch." / "Conversation channel account is
// inactive or not registered." / "Conversation channel account tenant mismatch.".

// Opens a MANUAL_TAKEOVER case unless one is OPEN: {created, handoff, conversation}.
Record take_over_conversation(std::int64_t store_id, std::string_view session_id);
// Resolves whichever case is OPEN: {resolved, handoff_id (or null), conversation}.
Record release_conversation(std::int64_t store_id, std::string_view session_id);
// Queues the reply and records it in the conversation, idempotently by request id
// within the conversation: {conversation, handoff, outbound, message, created}.
// Needs an OPEN case (Error "Manual reply requires an active human takeover.").
Record send_manual_reply(std::int64_t store_id, std::string_view session_id,
                         const std::optional<std::string>& message_text,
                         const std::optional<std::string>& request_id);
// {store_id, session_id, channel, taken_over, handoff (the OPEN case or null)}.
Record get_manual_control_state(std::int64_t store_id, std::string_view session_id);

}  // namespace manual_conversation

struct ConversationListQuery {
    std::optional<std::string> search{};
    std::optional<std::string> channel{};
    bool needs_attention = false;
    bool include_archived = false;
    std::int64_t page = 1;
    std::int64_t limit = 100;  // at most 250
};

struct ConversationReadQuery {
    std::int64_t message_limit = 200;  // at most 500
    std::optional<std::int64_t> before_message_id{};
};

struct ManualReplyRequest {
    std::optional<std::string> message_text{};
    std::optional<std::string> request_id{};
};

class InboxManagementService {
  public:
    static constexpr std::int64_t MAX_LIST_LIMIT = 250;
    static constexpr std::int64_t MAX_MESSAGE_LIMIT = 500;

    explicit InboxManagementService(std::shared_ptr<const auth::MerchantAuthService> auth_service);

    // {conversations: [ConversationView], page, limit (capped), has_more}.
    Record list_conversations(std::string_view session_token, std::int64_t store_id,
                              const ConversationListQuery& query = {}) const;

    // ConversationDetail: the ConversationView with `messages` (MessageView, oldest
    // first) and `next_message_cursor`. MerchantConversationNotFound when absent.
    Record get_conversation(std::string_view session_token, std::int64_t store_id,
                            std::int64_t conversation_id,
                            const ConversationReadQuery& query = {}) const;

    // InboxActionResult {conversation_id, human_control, changed}.
    Record take_over(std::string_view session_token, std::int64_t store_id,
                     std::int64_t conversation_id) const;
    Record release_to_ai(std::string_view session_token, std::int64_t store_id,
                         std::int64_t conversation_id) const;

    // ManualReplyResult {conversation_id, created, outbound {status}, message}. A
    // request id reused with another text raises MerchantConversationRequestConflict.
    Record send_manual_reply(std::string_view session_token, std::int64_t store_id,
                             std::int64_t conversation_id, const ManualReplyRequest& request) const;

    // The MessageView of a UnifiedInboxMessage or a conversation message record.
    static Record message_view(const Record& message);
    // The ConversationView of a UnifiedInboxSummary.
    static Record conversation_view(const Record& summary);

  private:
    std::int64_t authorized_store(std::string_view session_token, std::int64_t store_id) const;
    // Take-over (human_control) or release of an authorized store's conversation:
    // InboxActionResult; plain runtime refusals become the rejected-action error.
    Record manual_action(std::string_view session_token, std::int64_t store_id,
                         std::int64_t conversation_id, bool human_control) const;
    // The store's inbox row of the conversation; MerchantConversationNotFound when absent.
    Record inbox_row(std::int64_t store_id, std::int64_t conversation_id) const;

    std::shared_ptr<const auth::MerchantAuthService> auth_;
};

}  // namespace quilvane::services
