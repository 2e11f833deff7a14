#pragma once
// The merchant's order reads: a store's order list and one order with its lines.
// Values come back as stored. Neither read runs the order ensure: the tables
// exist from local start-up or the server's migrations. Safe from any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/common/record.hpp"
#include "app/database/value.hpp"

namespace quilvane::database::order_repository {

// The store's orders as OrderSummaryRow records, newest first (by id), at most
// `limit` (at least 1, else InvalidValue).
inline constexpr std::int64_t kDefaultListLimit = 500;
Record list_orders(std::int64_t store_id, std::int64_t limit = kDefaultListLimit);

// The columns of an OrderSummaryRow, in the order `visit_orders` hands them.
enum class OrderSummaryColumn : std::size_t {
    id,
    customer_name,
    phone,
    address,
    total,
    currency,
    status,
    channel_source_id,
    channel,
    channel_account_id,
    source_type,
    source_id,
    created_at,
};

// The same rows as `list_orders`, handed to `visit` one at a time as they are
// read: for a caller that builds its own shape of each row.
void visit_orders(std::int64_t store_id, std::int64_t limit,
                  const std::function<void(const RowReader&)>& visit);

// The OrderDetail of the store's order with its lines oldest first, or none
// when the order is not the store's.
std::optional<Record> get_order_details(std::int64_t order_id, std::int64_t store_id);

}  // namespace quilvane::database::order_repository
