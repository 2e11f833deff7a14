#pragma once
// The outbound message queue: the durable record of every message meant for a
// customer on a messaging channel. Senders enqueue idempotently by a dedupe key
// (unique per store and channel); a delivery worker claims one row at a time
// and reports its outcome, which is copied onto linked order status events.
//
// Every function opens its own connection and is safe to call from any thread;
// several workers may claim at once and never hold the same row. Bad input
// raises InvalidValue before anything is written; a failed write changes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"

namespace quilvane::database::outbound_message_repository {

inline constexpr std::string_view STATUS_PENDING = "PENDING";
inline constexpr std::string_view STATUS_SENDING = "SENDING";
inline constexpr std::string_view STATUS_SENT = "SENT";
inline constexpr std::string_view STATUS_FAILED = "FAILED";
inline constexpr std::string_view STATUS_DELIVERY_UNKNOWN = "DELIVERY_UNKNOWN";
// A claim older than this is given up as DELIVERY_UNKNOWN by the next claim.
inline constexpr int STALE_SENDING_MINUTES = 5;

// Creates outbound_messages with its indexes and adds missing columns when the
// schema gate allows; otherwise does nothing.
void ensure_outbound_message_tables();

struct OutboundMessageInput {
    std::int64_t store_id = 0;
    std::optional<std::string> channel{};
    std::optional<std::string> channel_account_id{};
    std::optional<std::string> recipient_id{};
    std::optional<std::string> message_text{};
    std::optional<std::string> dedupe_key{};
    std::optional<std::string> source_event_id{};
    std::optional<std::string> conversation_type = "direct";
    std::optional<std::string> delivery_type = "direct_message";
    std::optional<std::string> target_id{};
};

// Queues a message, or answers the existing row of the same dedupe key when it
// carries the same data (else Error "Outbound dedupe key collision with different
// message data."). Returns OutboxEnqueueResult {id, created, status}.
Record enqueue_outbound_message(const OutboundMessageInput& message);

// The OutboundMessageRecord (every column as stored), or none.
std::optional<Record> get_outbound_message_by_dedupe_key(std::int64_t store_id,
                                                         std::string_view channel,
                                                         std::string_view dedupe_key);
std::optional<Record> get_outbound_message(std::int64_t message_id);

struct ClaimFilters {
    std::optional<std::int64_t> store_id{};
    std::optional<std::string> channel{};
    std::int64_t max_attempts = 5;
    std::optional<std::string> conversation_type{};
    std::optional<std::string> delivery_type{};
};

// Gives up stale SENDING rows that match the filters, then claims the oldest
// PENDING or FAILED row below max_attempts (lower id first within one second).
// Returns the claimed row, already SENDING with its attempt counted, or none.
std::optional<Record> claim_next_outbound_message(const ClaimFilters& filters = {});

// The worker's outcome report for a row it holds in SENDING; Error "Outbound
// message is not currently sending." otherwise. Linked order status events take
// the outcome as their notification_state.
void mark_outbound_message_sent(std::int64_t message_id,
                                const std::optional<std::string>& external_message_id);
void mark_outbound_message_failed(std::int64_t message_id, const std::optional<std::string>& error);
void mark_outbound_message_delivery_unknown(std::int64_t message_id,
                                            const std::optional<std::string>& error);

}  // namespace quilvane::database::outbound_message_repository
