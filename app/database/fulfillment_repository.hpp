#pragma once
// What happens to an order after it is confirmed: the store's delivery agents
// (activated and deactivated, never deleted), the shipment details of each
// order (saved once per request id) and the order status timeline.
//
// Every function opens its own connection and is safe to call from any thread,
// except record_order_status_event, which runs on its caller's connection inside
// the caller's transaction. Bad input raises InvalidValue before anything is
// written; a failed write leaves the database as it was.
#include <cstdint>
#include <optional>
#include <string>

#include "app/common/record.hpp"
#include "app/database/db.hpp"

namespace quilvane::database::fulfillment_repository {

// Creates delivery_agents, order_fulfillments, fulfillment_mutation_requests and
// order_status_events with their indexes when the schema gate allows (after the
// order and outbound-queue ensures, whose tables their keys name).
void ensure_fulfillment_tables();

// DeliveryAgent records: active agents first, then by name (byte order), then id.
Record list_delivery_agents(std::int64_t store_id, bool include_inactive = false);

// Inserts an active agent and returns it as a DeliveryAgent with store_id.
Record create_delivery_agent(std::int64_t store_id, const std::optional<std::string>& name,
                             const std::optional<std::string>& phone = std::nullopt,
                             const std::optional<std::string>& email = std::nullopt);

// Sets the agent's active flag; NotFound "Delivery agent is not available." when
// the store has no such agent. Returns true.
bool set_delivery_agent_active(std::int64_t store_id, std::int64_t agent_id, bool active);

// The order's ShipmentView (every key null when nothing was saved); NotFound
// "Order is not available." for an order that is not the store's.
Record get_order_fulfillment(std::int64_t store_id, std::int64_t order_id);

// OrderStatusEvent records of the order, oldest first; empty for another store's order.
Record list_order_status_events(std::int64_t store_id, std::int64_t order_id);

// Loose shipment fields as a caller hands them over; absent counts as empty.
struct ShipmentInput {
    Record delivery_agent_id = nullptr;  // null or "": none; else a whole number
    std::optional<std::string> carrier_name{};
    std::optional<std::string> tracking_number{};
    std::optional<std::string> tracking_url{};
    std::optional<std::string> estimated_delivery_on{};  // YYYY-MM-DD
    std::optional<std::string> notes{};
};

// Replaces the order's shipment details once per request id and returns the
// ShipmentView. The same request id with the same payload replays the stored
// view; with another payload it raises Error "Fulfillment request conflicts with
// an earlier request." and writes nothing.
Record save_order_fulfillment(std::int64_t store_id, std::int64_t order_id,
                              const std::optional<std::string>& request_id,
                              const ShipmentInput& shipment);

struct StatusEventInput {
    std::string request_id;
    std::optional<std::string> old_status{};
    std::string new_status;
    std::string actor_type = "MERCHANT";
    std::string notification_state = "PENDING";
};

// Adds one event on the caller's connection (no commit) and returns its id; a
// request id the store already used returns the existing event's id.
std::int64_t record_order_status_event(DatabaseConnection& connection, std::int64_t store_id,
                                       std::int64_t order_id, const StatusEventInput& event);

// Sets the event's notification_state and outbound link (none clears it) and
// updated_at, addressed by the event id alone; does not check that a row matched.
void set_status_event_notification(std::int64_t event_id, std::string_view state,
                                   std::optional<std::int64_t> outbound_message_id = std::nullopt);

}  // namespace quilvane::database::fulfillment_repository
