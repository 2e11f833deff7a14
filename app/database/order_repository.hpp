#pragma once
// The merchant's order reads: a store's order list and one order with its lines.
// Values come back as stored. Neither read runs the order ensure: the tables
// exist from local start-up or the server's migrations. Safe from any thread.
#include <cstdint>
#include <optional>

#include "app/common/record.hpp"

namespace quilvane::database::order_repository {

// The store's orders as OrderSummaryRow records, newest first (by id), at most
// `limit` (at least 1, else InvalidValue).
Record list_orders(std::int64_t store_id, std::int64_t limit = 500);

// The OrderDetail of the store's order with its lines oldest first, or none
// when the order is not the store's.
std::optional<Record> get_order_details(std::int64_t order_id, std::int64_t store_id);

}  // namespace quilvane::database::order_repository
