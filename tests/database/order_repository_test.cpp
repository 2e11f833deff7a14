// Order tables, the merchant's reads and the customer-detail correction.
#include "app/database/order_repository.hpp"

#include <gtest/gtest.h>

#include "tests/database/order_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace orders = database::orders;
namespace repo = database::order_repository;
using orders::OrderNotFoundError;
using orders::OrderTransitionError;

// Covers what a merchant reads and edits on an order, always within one store, and the upgrade of
// an older table layout. The parameterized tests add nothing to the shared fixture and use its two
// stores to show that another store's orders stay hidden. The last test stands apart as a plain
// test, because it builds its own SQLite database in an old shape and inspects it through SQLite's
// own catalogue.
class OrderReads : public OrderTest {};

TEST_P(OrderReads, ListGivesTheNewestFirstUpToTheLimit) {
    {
        // One transaction holds all 600 inserts, and nothing is visible to the reads below until
        // the commit. The rows omit the status, so the table's default is tested too.
        database::Connection c = database::get_connection();
        database::Transaction tx(*c);
        for (int i = 0; i < 600; ++i) {
            c->execute(
                "INSERT INTO orders (store_id, customer_name, phone, address, currency, total)"
                " VALUES (?, ?, '0100', 'Cairo', 'EGP', 10.0)",
                {store_id, "Customer " + std::to_string(i)});
        }
        tx.commit();
    }
    // This is the newest order of all but belongs to the other store, so it would head the page if
    // the store filter were lost.
    add_order(other_store_id, "CONFIRMED", {{add_variant(product_id, 1), 1, 5.0}});
    Record page = repo::list_orders(store_id);
    // The default limit is 500: of customers 0 to 599 the page runs from 599 down to 100.
    ASSERT_EQ(page.size(), 500u);
    EXPECT_EQ(page[0]["customer_name"], "Customer 599");
    EXPECT_EQ(page[499]["customer_name"], "Customer 100");
    // The rows were inserted within moments of each other, so the falling ids are what shows the
    // order reliably.
    EXPECT_GT(page[0]["id"].get<std::int64_t>(), page[1]["id"].get<std::int64_t>());
    EXPECT_EQ(repo::list_orders(store_id, 3).size(), 3u);
    // Compares the names and their sequence, so adding, dropping or moving a field in the list
    // result fails here.
    std::vector<std::string> keys;
    for (auto it = page[0].begin(); it != page[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "customer_name", "phone", "address", "total",
                                              "currency", "status", "channel_source_id", "channel",
                                              "channel_account_id", "source_type", "source_id",
                                              "created_at"}));
    EXPECT_EQ(page[0]["status"], "CONFIRMED");
}

TEST_P(OrderReads, DetailHasTheLinesOldestFirstAndNothingForAnotherStore) {
    std::int64_t red = add_variant(product_id, 4), blue = add_variant(product_id, 4);
    // The expected total comes from these lines: 2 × 10.0 plus 1 × 7.5 is 27.5.
    std::int64_t order = add_order(store_id, "PREPARING", {{red, 2, 10.0}, {blue, 1, 7.5}});
    std::optional<Record> detail = repo::get_order_details(order, store_id);
    ASSERT_TRUE(detail);
    EXPECT_EQ((*detail)["store_id"], store_id);
    EXPECT_TRUE((*detail)["session_id"].is_null());
    EXPECT_DOUBLE_EQ((*detail)["total"].get<double>(), 27.5);
    ASSERT_EQ((*detail)["items"].size(), 2u);
    EXPECT_EQ((*detail)["items"][0]["variant_id"], red);
    EXPECT_EQ((*detail)["items"][1]["quantity"], 1);
    // An order of another store gives the same empty result as an id that does not exist, so a
    // caller cannot tell the two apart.
    EXPECT_FALSE(repo::get_order_details(order, other_store_id));
    EXPECT_FALSE(repo::get_order_details(order + 100, store_id));
}

TEST_P(OrderReads, CustomerDetailsChangeOnlyBeforeShipping) {
    std::int64_t order = add_simple_order("READY_TO_SHIP");
    Record first =
        orders::update_order_customer_details(order, store_id, "Mona Ali", "0111", "Giza");
    // Compares the whole record, so an extra or missing field fails as well as a wrong value.
    EXPECT_EQ(first, (Record{{"order_id", order},
                             {"customer_name", "Mona Ali"},
                             {"phone", "0111"},
                             {"address", "Giza"},
                             {"status", "READY_TO_SHIP"},
                             {"changed", true}}));
    // Saving identical details succeeds but reports no change, which makes a repeated save
    // harmless.
    EXPECT_EQ(orders::update_order_customer_details(order, store_id, "Mona Ali", "0111",
                                                    "Giza")["changed"],
              false);
    EXPECT_EQ(scalar("SELECT address FROM orders WHERE id = ?", {order}).as_text(), "Giza");

    expect_error<OrderNotFoundError>(
        [&] { orders::update_order_customer_details(order, other_store_id, "X", "1", "Y"); },
        "Order not found.");
    // Sets the status directly, so the test does not depend on the rules of the status move.
    run("UPDATE orders SET status = 'SHIPPED' WHERE id = ?", {order});
    // The name differs from the stored one on purpose; otherwise the final check could not
    // distinguish a refused edit from one that was written.
    expect_error<OrderTransitionError>(
        [&] { orders::update_order_customer_details(order, store_id, "Mona", "0111", "Giza"); },
        "Customer and delivery details can only be edited before the order is shipped.");
    EXPECT_EQ(scalar("SELECT customer_name FROM orders WHERE id = ?", {order}).as_text(),
              "Mona Ali");
}

QUILVANE_BOTH_BACKENDS(OrderReads);

TEST(OrderTables, EnsureUpgradesAnOldOrderTableAndIsRepeatable) {
    SqliteTestDatabase db;
    // Creates the rest of the schema first. The script below uses plain CREATE TABLE, which works
    // only while neither order table exists yet.
    database::explicit_schema_migration([] { database::init_db(); });
    {
        database::Connection c = database::get_connection();
        // The old shape lacks the source columns on orders and the line cost on items; the ensure
        // call has to add them to tables that already exist.
        c->executescript(R"sql(
            CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, store_id INTEGER NOT NULL,
                session_id TEXT, customer_name TEXT NOT NULL, phone TEXT NOT NULL,
                address TEXT NOT NULL, currency TEXT NOT NULL, total REAL NOT NULL,
                status TEXT NOT NULL DEFAULT 'CONFIRMED', created_at TEXT);
            CREATE TABLE order_items (id INTEGER PRIMARY KEY AUTOINCREMENT, order_id INTEGER NOT NULL,
                product_id INTEGER NOT NULL, variant_id INTEGER NOT NULL, product_name TEXT NOT NULL,
                sku TEXT NOT NULL, color TEXT, size TEXT, quantity INTEGER NOT NULL,
                unit_price REAL NOT NULL, line_total REAL NOT NULL);
        )sql");
    }
    database::orders::ensure_order_tables();
    // The second call must find everything in place, since SQLite refuses to add a column that is
    // already there.
    database::orders::ensure_order_tables();
    database::Connection c = database::get_connection();
    auto columns = database::table_columns(*c, "orders");
    // SQLite appends added columns at the end, so the last seven names show both what was added
    // and in which sequence.
    EXPECT_EQ(std::vector<std::string>(columns.end() - 7, columns.end()),
              (std::vector<std::string>{"source_event_id", "channel_source_id", "channel",
                                        "channel_account_id", "source_type", "source_id",
                                        "source_payload_hash"}));
    auto items = database::table_columns(*c, "order_items");
    EXPECT_EQ(items.back(), "line_cost");
    // The upgrade has to create the index as well, not just the columns; sqlite_master lists it by
    // name.
    EXPECT_TRUE(
        c->execute("SELECT 1 FROM sqlite_master WHERE name = 'idx_orders_store_source_event'")
            .fetchone());
}

}  // namespace
}  // namespace quilvane::testing
