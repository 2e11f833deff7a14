#pragma once
// New-order announcements in merchants' private Telegram chats: one-time
// invites that link a chat to a store, the linked chats, one event per new
// order and one delivery per event and chat with its sending state.
//
// Every function runs the ensure first, opens its own connection (except
// add_order_created_event, which runs in its caller's transaction) and is safe
// from any thread; fan-out and claims may run in several workers at once and
// each event or delivery is taken by one of them only. Only the SHA-256 of an
// invite token is stored; the raw token leaves here once.
#include <cstdint>
#include <optional>
#include <string>

#include "app/common/record.hpp"
#include "app/common/time.hpp"
#include "app/database/db.hpp"

namespace quilvane::database::merchant_notification_repository {

// Creates the four tables and five indexes when the schema gate allows (after
// the merchant-account and order ensures, whose tables their keys name).
void ensure_merchant_notification_tables();

// NotificationInvite {id, token, destination_type, expires_at}. The lifetime must
// be 60 to 3600 seconds, else InvalidValue "Invite lifetime is outside the allowed range.".
Record create_private_invite(std::int64_t store_id, std::int64_t merchant_id,
                             std::int64_t ttl_seconds = 900,
                             std::optional<TimePoint> now = std::nullopt);

struct InviteUse {
    std::string telegram_user_id;
    std::string telegram_chat_id;
    std::optional<std::string> display_name{};
    std::optional<TimePoint> now{};
};
// Links the private chat of the invite's opener to the invite's store and
// returns the NotificationDestination with store_id; nothing (and nothing
// written) for a group chat or an unknown, used, revoked or expired invite.
std::optional<Record> consume_private_invite(const std::string& token, const InviteUse& use);

// NotificationDestination records of the store, active ones first, then by id.
Record list_destinations(std::int64_t store_id);

// True when an active destination of that store was switched off by this call.
bool deactivate_destination(std::int64_t store_id, std::int64_t destination_id,
                            std::optional<TimePoint> now = std::nullopt);

// Inside the caller's order transaction: the PENDING ORDER_CREATED event of the
// order, created and updated at `now`; nothing when the store already has it.
void add_order_created_event(DatabaseConnection& connection, std::int64_t store_id,
                             std::int64_t order_id, TimePoint now);

// Fans the oldest pending event out to the chats active at its creation:
// NotificationFanOut {id, store_id, order_id, event_type, created_at,
// delivery_count}, or nothing when no event waits.
std::optional<Record> fan_out_next_event();

// NotificationDeliveryClaim {id, event_id, destination_id, attempts,
// telegram_chat_id, store_id, order_id} of the oldest pending delivery to an
// active chat, now SENDING; or nothing.
std::optional<Record> claim_next_delivery();

// Outcomes of a SENDING delivery; false (nothing changed) for any other state.
bool mark_delivery_sent(std::int64_t delivery_id, const std::string& external_message_id);
bool mark_delivery_failed(std::int64_t delivery_id, bool retry,
                          const std::optional<std::string>& error_code = std::nullopt);
bool mark_delivery_unknown(std::int64_t delivery_id,
                           const std::optional<std::string>& error_code = std::nullopt);

// OrderNotificationSnapshot {id, customer_name, phone, address, currency, total,
// status, created_at, items}, or nothing when the store has no such order.
std::optional<Record> get_order_notification_snapshot(std::int64_t store_id, std::int64_t order_id);

}  // namespace quilvane::database::merchant_notification_repository
