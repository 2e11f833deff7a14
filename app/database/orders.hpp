#pragma once
// Orders: the status vocabulary and its transition table, the order tables,
// the correction of customer details and the status move.
//
// Every function opens its own connection and is safe to call from any thread.
// Bad input raises InvalidValue before the database is touched; every write runs
// in one immediate transaction, so a refused or failed call leaves the database
// as it was.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/error.hpp"
#include "app/common/record.hpp"
#include "app/database/db.hpp"

namespace quilvane::database::orders {

inline constexpr std::string_view ORDER_STATUS_CONFIRMED = "CONFIRMED";
inline constexpr std::string_view ORDER_STATUS_PREPARING = "PREPARING";
inline constexpr std::string_view ORDER_STATUS_READY_TO_SHIP = "READY_TO_SHIP";
inline constexpr std::string_view ORDER_STATUS_SHIPPED = "SHIPPED";
inline constexpr std::string_view ORDER_STATUS_DELIVERED_PENDING_COLLECTION =
    "DELIVERED_PENDING_COLLECTION";
inline constexpr std::string_view ORDER_STATUS_COMPLETED = "COMPLETED";
inline constexpr std::string_view ORDER_STATUS_CANCELLED = "CANCELLED";

inline constexpr std::array<std::string_view, 7> ORDER_STATUSES{
    ORDER_STATUS_CONFIRMED,
    ORDER_STATUS_PREPARING,
    ORDER_STATUS_READY_TO_SHIP,
    ORDER_STATUS_SHIPPED,
    ORDER_STATUS_DELIVERED_PENDING_COLLECTION,
    ORDER_STATUS_COMPLETED,
    ORDER_STATUS_CANCELLED};

// One row of the transition table: the targets allowed from `from` (at most two).
struct StatusTransitions {
    std::string_view from;
    std::array<std::string_view, 2> targets;
    std::size_t count;
};
inline constexpr std::array<StatusTransitions, 7> ALLOWED_STATUS_TRANSITIONS{{
    {ORDER_STATUS_CONFIRMED, {ORDER_STATUS_PREPARING, ORDER_STATUS_CANCELLED}, 2},
    {ORDER_STATUS_PREPARING, {ORDER_STATUS_READY_TO_SHIP, ORDER_STATUS_CANCELLED}, 2},
    {ORDER_STATUS_READY_TO_SHIP, {ORDER_STATUS_SHIPPED, ORDER_STATUS_CANCELLED}, 2},
    {ORDER_STATUS_SHIPPED, {ORDER_STATUS_DELIVERED_PENDING_COLLECTION, ORDER_STATUS_COMPLETED}, 2},
    {ORDER_STATUS_DELIVERED_PENDING_COLLECTION, {ORDER_STATUS_COMPLETED, {}}, 1},
    {ORDER_STATUS_COMPLETED, {}, 0},
    {ORDER_STATUS_CANCELLED, {}, 0},
}};

// True when the table allows the move from `from` to `to` (both upper case).
bool status_transition_allowed(std::string_view from, std::string_view to) noexcept;
// True for the statuses in which customer details may still be corrected.
bool customer_details_editable(std::string_view status) noexcept;

// Request-id prefixes of the status events the system writes itself; a
// merchant's status move may not use them.
inline constexpr std::string_view ORDER_CREATED_EVENT_PREFIX = "order-created:";
inline constexpr std::string_view ORDER_STATUS_EVENT_PREFIX = "order-status:";

// The database's current UTC time to the second ("YYYY-MM-DD HH:MM:SS") as an
// SQL expression for this connection's backend, so both backends write and
// compare the same text.
std::string_view database_now_sql(const DatabaseConnection& connection) noexcept;

// The advisory-lock key that serialises first writes of one request id of a store.
std::string request_lock_key(std::string_view scope, std::int64_t store_id,
                             std::string_view request_id);

QUILVANE_ERROR_KIND(OrderNotFoundError, Error);
QUILVANE_ERROR_KIND(OrderTransitionError, Error);
QUILVANE_ERROR_KIND(OrderMutationConflict, Error);

// Creates and upgrades orders, order_items and order_status_mutation_requests
// with their indexes when the schema gate allows; otherwise does nothing.
void ensure_order_tables();

// Replaces the three customer texts of an order in CONFIRMED, PREPARING or
// READY_TO_SHIP. Returns CustomerDetailsUpdate {order_id, customer_name, phone,
// address, status, changed}; sending the stored texts again answers changed false.
Record update_order_customer_details(std::int64_t order_id, std::int64_t store_id,
                                     std::string_view customer_name, std::string_view phone,
                                     std::string_view address);

struct StatusMoveOptions {
    std::optional<std::string> request_id{};
    std::optional<std::string> operation{};  // absent or empty: "status_transition"
};

// Moves the order along the transition table in one transaction: settles the
// courier collection (DELIVERED_PENDING_COLLECTION -> COMPLETED), gives the
// stock back on cancellation, stores the request record and the status event.
// Returns OrderTransitionResult {order_id, old_status, new_status,
// stock_restored, changed, event_id}. A repeated request id replays the first
// answer; the same id with another operation or payload raises
// OrderMutationConflict.
Record update_order_status(std::int64_t order_id, std::string_view new_status,
                           std::int64_t store_id, const StatusMoveOptions& options = {});

}  // namespace quilvane::database::orders
