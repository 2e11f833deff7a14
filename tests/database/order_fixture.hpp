/*
 * Gives the order suites a ready store and lets them place orders in any state without going
 * through order creation. SetUp builds the tables and ids on top of the backend fixture, and the
 * seeding helpers then write variants, orders and order lines with direct inserts. Since no
 * business rule runs, seeding an order neither lowers stock nor creates payment or shipment rows.
 * The small readers query the tables directly, so tests can compare stored state with what a
 * repository call returned.
 */
#pragma once
// Shared set-up of the order suites: an empty database of either backend with
// the core, order, queue, fulfillment and accounting tables, one store with a
// product, and helpers that seed orders straight into the tables.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/database/accounting_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/fulfillment_repository.hpp"
#include "app/database/orders.hpp"
#include "app/database/outbound_message_repository.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {

class OrderTest : public StoreBackendTest {
  protected:
    // One order line to seed. The variant must already exist, because add_order looks up its
    // product.
    struct Line {
        std::int64_t variant_id;
        std::int64_t quantity;
        double unit_price;
    };

    void SetUp() override {
        StoreBackendTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it must be
        // checked here before any table is touched.
        if (IsSkipped() || HasFatalFailure()) return;
        database::accounting_repository::ensure_accounting_tables();
        database::fulfillment_repository::ensure_fulfillment_tables();
        store_id = add_store("Main Street");
        // Stays without products, so tests can use it to check that one store cannot reach the
        // data of another.
        other_store_id = add_store("Other Street");
        product_id = add_product(store_id, "Shirt");
    }

    static std::int64_t add_variant(std::int64_t product, std::int64_t stock) {
        database::Connection c = database::get_connection();
        // The counter is shared by all tests in the process, so each variant gets its own SKU even
        // when several belong to one product.
        static int serial = 0;
        std::int64_t id = database::insert_and_return_id(
            *c, "INSERT INTO product_variants (product_id, sku, stock) VALUES (?, ?, ?)",
            {product, "SKU-" + std::to_string(++serial) + "-" + std::to_string(product), stock});
        c->commit();
        return id;
    }

    // An order whose total is the unrounded sum of its line totals, as creation stores it.
    std::int64_t add_order(std::int64_t store, std::string_view status,
                           const std::vector<Line>& lines) {
        // Product ids are read before the transaction opens, so no separate lookup runs while it
        // is holding the order inserts.
        std::vector<database::Value> products;
        for (const Line& l : lines) {
            products.push_back(
                scalar("SELECT product_id FROM product_variants WHERE id = ?", {l.variant_id}));
        }
        database::Connection c = database::get_connection();
        database::Transaction tx(*c);
        double total = 0;
        // Left unrounded on purpose for the money tests: 3 x 0.10 gives 0.30000000000000004.
        for (const Line& l : lines) total += static_cast<double>(l.quantity) * l.unit_price;
        std::int64_t order = database::insert_and_return_id(
            *c,
            "INSERT INTO orders (store_id, customer_name, phone, address, currency, total, status)"
            " VALUES (?, 'Mona', '0100', 'Cairo', 'EGP', ?, ?)",
            {store, total, status});
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line& l = lines[i];
            c->execute(
                "INSERT INTO order_items (order_id, product_id, variant_id, product_name, sku,"
                " quantity, unit_price, line_total) VALUES (?, ?, ?, 'Shirt', 'SKU', ?, ?, ?)",
                {order, products[i], l.variant_id, l.quantity, l.unit_price,
                 static_cast<double>(l.quantity) * l.unit_price});
        }
        tx.commit();
        return order;
    }

    std::int64_t add_simple_order(std::string_view status = "CONFIRMED", double unit_price = 100.0,
                                  std::int64_t quantity = 1) {
        // Every call makes its own variant with 5 in stock, so two simple orders never share
        // stock. The 5 is not reduced by the quantity ordered.
        return add_order(store_id, status, {{add_variant(product_id, 5), quantity, unit_price}});
    }

    static std::string order_status(std::int64_t order) {
        return scalar("SELECT status FROM orders WHERE id = ?", {order}).as_text();
    }
    static std::int64_t stock_of(std::int64_t variant) {
        return scalar("SELECT stock FROM product_variants WHERE id = ?", {variant}).as_int();
    }

    std::int64_t store_id = 0;
    std::int64_t other_store_id = 0;
    std::int64_t product_id = 0;
};

}  // namespace quilvane::testing
