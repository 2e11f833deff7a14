#pragma once
// The sales engine's door to orders: creating a confirmed order from a
// conversation's cart in one transaction (stock taken, attribution checked
// against the sales request context, creation event and merchant notice
// written, idempotent on the source event id), and the two reads it needs.
//
// Refusals are plain Error with the messages below; any failure after the
// transaction begins rolls it back whole. Safe from any thread: the source
// event and source context come from the calling thread's request scope.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/record.hpp"

namespace quilvane::database::orders {

struct CartLine {
    std::int64_t product_id = 0;
    std::int64_t variant_id = 0;
    std::string product_name;
    std::string sku;
    std::optional<std::string> color{};
    std::optional<std::string> size{};
    std::int64_t quantity = 0;  // at least 1
    double unit_price = 0;      // finite, not negative
};

struct Customer {
    std::string name;
    std::string phone;
    std::string address;
};

// OrderCreationResult {order_id, total, currency, status, created, and
// source_attribution when attributed}. A repeat of the same source event with
// the same cart answers the first order with created false; with another cart
// it raises "Order idempotency collision: the same source event attempted a
// different order.". Stock that does not cover a line raises "Not enough stock
// for <product name> <size>.".
Record create_order(std::int64_t store_id, const std::string& session_id, const Customer& customer,
                    const std::vector<CartLine>& cart, const std::string& currency,
                    const std::optional<std::string>& source_event_id = std::nullopt);

// The OrderCreationResult (created false) of the store's order made for that
// source event; nothing for a blank id or when there is none.
std::optional<Record> get_order_by_source_event(std::int64_t store_id,
                                                const std::optional<std::string>& source_event_id);

// CustomerOrderRecord of the newest order of the store in that conversation
// (limited to order_id when given); nothing for a blank session id.
std::optional<Record> get_customer_order(std::int64_t store_id,
                                         const std::optional<std::string>& session_id,
                                         std::optional<std::int64_t> order_id = std::nullopt);

}  // namespace quilvane::database::orders
