/*
 * Answers a store's order reads with one connection per call. The list and the row-by-row visit
 * share one statement, so they give the same rows in the same order, and the detail read adds two
 * columns and the order's lines.
 */
#include "app/database/order_repository.hpp"

#include <string>

#include "app/common/error.hpp"
#include "app/database/db.hpp"

namespace quilvane::database::order_repository {
namespace {

// Keep this in the order of OrderSummaryColumn: visitors find values by that position, and a
// column inserted in only one of the two would shift those after it.
constexpr std::string_view kSummaryColumns =
    "id, customer_name, phone, address, total, currency, status, channel_source_id, channel,"
    " channel_account_id, source_type, source_id, created_at";

std::string list_statement() {
    return "SELECT " + std::string(kSummaryColumns) +
           " FROM orders WHERE store_id = ? ORDER BY id DESC LIMIT ?";
}

}  // namespace

Record list_orders(std::int64_t store_id, std::int64_t limit) {
    if (limit < 1) throw InvalidValue("limit must be at least 1.");
    Connection c = get_connection();
    return c->query_records(list_statement(), {store_id, limit});
}

void visit_orders(std::int64_t store_id, std::int64_t limit,
                  const std::function<void(const RowReader&)>& visit) {
    if (limit < 1) throw InvalidValue("limit must be at least 1.");
    Connection c = get_connection();
    c->for_each_row(list_statement(), {store_id, limit}, visit);
}

std::optional<Record> get_order_details(std::int64_t order_id, std::int64_t store_id) {
    Connection c = get_connection();
    // The store is tested here, so another store's order ends the call before its lines are read
    // by order id alone.
    std::optional<Row> order =
        c->execute("SELECT " + std::string(kSummaryColumns) +
                       ", store_id, session_id FROM orders WHERE id = ? AND store_id = ?",
                   {order_id, store_id})
            .fetchone();
    if (!order) return std::nullopt;
    Record detail = std::move(*order).to_record();
    detail["items"] = c->query_records(
        "SELECT id, product_id, variant_id, product_name, sku, color, size,"
        " quantity, unit_price, line_total, unit_cost, line_cost"
        " FROM order_items WHERE order_id = ? ORDER BY id",
        {order_id});
    return detail;
}

}  // namespace quilvane::database::order_repository
