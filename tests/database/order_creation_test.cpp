// Order creation from a sales conversation: stock, attribution, idempotency.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/database/accounting_costs.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_source_repository.hpp"
#include "app/database/order_creation.hpp"
#include "app/database/store_profile.hpp"
#include "app/sales/request_context.hpp"
#include "tests/database/order_fixture.hpp"
#include "tests/database/race_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace orders = database::orders;
using orders::CartLine;
using sales::request_context::SalesRequestScope;

// Gives each test one variant with five units in stock. `create` uses the source event evt-1
// unless told otherwise, so a second call in the same test is a replay or a collision unless it
// passes another event.
class OrderCreation : public OrderTest {
  protected:
    void SetUp() override {
        OrderTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        variant = add_variant(product_id, 5);
        // A cost of 4 per unit gives the line costs a known value, separate from the selling
        // price.
        run("UPDATE product_variants SET cost_price = 4 WHERE id = ?", {variant});
    }
    // Lines differ only in quantity, price and size, and draw on the same variant. The name and
    // size also appear in stock errors, as in "Shirt M".
    CartLine line(std::int64_t quantity, double price = 100.0,
                  std::optional<std::string> size = "M") const {
        return {.product_id = product_id,
                .variant_id = variant,
                .product_name = "Shirt",
                .sku = "SKU-1",
                .size = std::move(size),
                .quantity = quantity,
                .unit_price = price};
    }
    // Passing std::nullopt means no event at all, which differs from leaving the argument out.
    Record create(const std::vector<CartLine>& cart, std::optional<std::string> event = "evt-1") {
        return orders::create_order(store_id, "sess-1", customer, cart, "EGP", event);
    }
    // A trusted Telegram source of the store mapped to the fixture's product.
    Record resolved_source() {
        // The returned record must agree with the rows inserted here, because order creation
        // checks it against the tables again. The account comes first, as the source row needs its
        // id, and the mapping needs the source's id in turn.
        database::channel_account_repository::ensure_channel_account_tables();
        database::channel_source_repository::ensure_channel_source_tables();
        run("INSERT INTO channel_accounts (store_id, channel, external_account_id,"
            " provider_account_id) VALUES (?, 'telegram', 'bot-ext', '')",
            {store_id});
        const std::int64_t account = scalar("SELECT MAX(id) FROM channel_accounts").as_int();
        run("INSERT INTO channel_sources (store_id, channel_account_record_id, external_source_id,"
            " source_type) VALUES (?, ?, 'chat-9', 'private_chat')",
            {store_id, account});
        source_id = scalar("SELECT MAX(id) FROM channel_sources").as_int();
        // Without this mapping, an order for the fixture's product would be refused as outside its
        // source.
        run("INSERT INTO channel_source_products (source_id, product_id) VALUES (?, ?)",
            {source_id, product_id});
        return Record{{"status", "RESOLVED"},          {"source_record_id", source_id},
                      {"channel", "telegram"},         {"channel_account_id", "bot-ext"},
                      {"source_type", "private_chat"}, {"source_id", "chat-9"}};
    }
    // Ten racers and the gate need more connections than the default pool holds.
    void widen_pool(std::optional<database::ConfiguredDatabase>& scope) const {
        // On the other backend the optional stays empty and the configuration in use is left
        // alone.
        if (!on_postgres()) return;
        database::DatabaseConfig config;
        config.backend = "postgresql";
        config.url = postgres_test_url();
        // Ten racers and one gate make eleven connections, so 16 leaves some to spare.
        config.pool_max_size = 16;
        // The caller owns the scope, so the wider pool lasts as long as its optional; declare that
        // before the race starts.
        scope.emplace(config);
    }
    const orders::Customer customer{"Mona", "0100", "Cairo"};
    std::int64_t variant = 0;
    std::int64_t source_id = 0;
};

TEST_P(OrderCreation, WritesTheWholeOrderInOneGo) {
    // Two lines of one variant add up: 2 x 100.0 + 0.1 is 200.1, stock falls from 5 to 2, and
    // three units at cost 4 make the 12.0 checked below.
    Record result = create({line(2, 100.0), line(1, 0.1)});
    EXPECT_TRUE(result["created"]);
    EXPECT_EQ(result["status"], "CONFIRMED");
    EXPECT_EQ(result["total"], 200.1);
    // No request scope is open here, so there is no source to report.
    EXPECT_FALSE(result.contains("source_attribution"));
    const std::int64_t order = result["order_id"];
    EXPECT_EQ(stock_of(variant), 2);
    EXPECT_EQ(
        scalar("SELECT payment_status FROM order_financials WHERE order_id = ?", {order}).as_text(),
        "UNPAID");
    EXPECT_EQ(
        scalar("SELECT SUM(line_cost) FROM order_items WHERE order_id = ?", {order}).as_double(),
        12.0);
    // Creation writes the first entry of the status history: there is no old status, and the
    // request id is built from the order's id, for example order-created:1 for order 1.
    EXPECT_EQ(count("order_status_events WHERE order_id = ? AND new_status = 'CONFIRMED' AND"
                    " actor_type = 'CUSTOMER' AND notification_state = 'SKIPPED'"
                    " AND old_status IS NULL AND request_id = ?",
                    {order, "order-created:" + std::to_string(order)}),
              1);
    EXPECT_EQ(
        count("merchant_notification_events WHERE order_id = ? AND status = 'PENDING'", {order}),
        1);
    const std::string created =
        scalar("SELECT created_at FROM merchant_notification_events").as_text();
    // The time must be stored as text with a T separator and a closing Z, the same form the
    // notification timestamps use.
    EXPECT_TRUE(created.find('T') != std::string::npos && created.back() == 'Z') << created;
    // The lookup trims the event, treats a blank one as no match, and searches only within the
    // given store.
    EXPECT_EQ((*orders::get_order_by_source_event(store_id, " evt-1 "))["order_id"], order);
    EXPECT_FALSE(orders::get_order_by_source_event(store_id, " "));
    EXPECT_FALSE(orders::get_order_by_source_event(other_store_id, "evt-1"));
}

TEST_P(OrderCreation, RefusedCartsTakeNoStock) {
    const std::int64_t second_product = add_product(store_id, "Cap");
    const std::int64_t cap = add_variant(second_product, 1);
    const std::int64_t foreign = add_variant(add_product(other_store_id, "Theirs"), 9);
    // Asks for two caps when one is in stock. No size is set, so the expected message has a space
    // before the full stop.
    CartLine short_cap = {.product_id = second_product,
                          .variant_id = cap,
                          .product_name = "Cap",
                          .sku = "C",
                          .quantity = 2,
                          .unit_price = 5};
    CartLine foreign_line = line(1);
    // Product and variant agree with each other here, so belonging to the other store is the only
    // reason for refusal.
    foreign_line.product_id =
        scalar("SELECT product_id FROM product_variants WHERE id = ?", {foreign}).as_int();
    foreign_line.variant_id = foreign;
    CartLine mismatched = line(1);  // the cap's variant under the shirt's product id
    mismatched.variant_id = cap;
    // NaN and infinity both pass a plain "less than zero" test, so a price check needs a separate
    // test for finite values.
    CartLine no_quantity = line(0), negative = line(1, -0.01),
             not_a_number = line(1, std::numeric_limits<double>::quiet_NaN()),
             infinite = line(1, std::numeric_limits<double>::infinity());
    struct Case {
        std::vector<CartLine> cart;
        const char* message;
    };
    // Where a good line precedes a bad one, the order fails after its first line was acceptable.
    // The stock checks after the loop then show that nothing from that line was kept.
    const Case cases[] = {
        {{}, "Cannot create an empty order."},
        {{line(1), short_cap}, "Not enough stock for Cap ."},
        {{line(6)}, "Not enough stock for Shirt M."},
        {{foreign_line}, "Not enough stock for Shirt M."},
        {{line(1), mismatched}, "Not enough stock for Shirt M."},
        {{no_quantity}, "Order quantity must be at least 1."},
        {{negative}, "Order unit price must be a finite amount of 0 or more."},
        {{not_a_number}, "Order unit price must be a finite amount of 0 or more."},
        {{infinite}, "Order unit price must be a finite amount of 0 or more."},
    };
    // The cases share evt-1, which works because a refused creation leaves no order behind for the
    // next one to replay or collide with.
    for (const Case& c : cases) {
        expect_error<Error>([&] { create(c.cart); }, c.message);
    }
    EXPECT_EQ(stock_of(variant), 5);
    EXPECT_EQ(stock_of(cap), 1);
    EXPECT_EQ(stock_of(foreign), 9);
    EXPECT_EQ(count("orders"), 0);
    EXPECT_EQ(count("merchant_notification_events"), 0);
}

TEST_P(OrderCreation, SourceEventReplaysOrCollides) {
    Record first = create({line(2)});
    // Same event and same cart: the first order comes back with created false, and stock drops
    // once, from 5 to 3.
    Record again = create({line(2)});
    EXPECT_EQ(again["order_id"], first["order_id"]);
    EXPECT_FALSE(again["created"]);
    EXPECT_EQ(stock_of(variant), 3);
    // Three units are still in stock, so the changed quantity is refused because of the event and
    // not for lack of stock.
    expect_error<Error>([&] { create({line(3)}); },
                        "Order idempotency collision: the same source event attempted a different "
                        "order.");
    EXPECT_EQ(count("orders"), 1);
}

TEST_P(OrderCreation, RequestScopeSuppliesTheSourceEvent) {
    create({line(1)}, std::nullopt);
    create({line(1)}, std::nullopt);
    EXPECT_EQ(count("orders"), 2) << "outside a scope nothing keys the creation";
    {
        // Inside the scope, a missing event and a blank one both fall back to the request id. The
        // two calls therefore share one order, which makes three orders in total and leaves 5 - 3
        // = 2 units.
        SalesRequestScope scope("req-7");
        Record a = create({line(1)}, std::nullopt);
        Record b = create({line(1)}, " ");
        EXPECT_EQ(a["order_id"], b["order_id"]);
        EXPECT_FALSE(b["created"]);
    }
    EXPECT_EQ(count("orders"), 3);
    EXPECT_EQ(stock_of(variant), 2);
}

TEST_P(OrderCreation, AttributionIsCheckedAgainstCurrentData) {
    Record source = resolved_source();
    Record unresolved = source;
    unresolved["status"] = "PENDING";
    {
        // A source with any status but RESOLVED stops the order, even when its other fields match
        // the tables; PENDING is the case tried here.
        SalesRequestScope scope("req-1", unresolved);
        expect_error<Error>([&] { create({line(1)}); }, "Order source context is not resolved.");
    }
    Record result;
    {
        SalesRequestScope scope("req-1", source);
        result = create({line(1)});
    }
    EXPECT_EQ(result["source_attribution"]["channel_source_id"], source_id);
    EXPECT_EQ(result["source_attribution"]["channel_account_id"], "bot-ext");
    EXPECT_EQ(scalar("SELECT channel_source_id FROM orders").as_int(), source_id);

    // This product belongs to the same store and has stock, so only the missing source mapping can
    // cause the refusal.
    const std::int64_t unmapped = add_product(store_id, "Unmapped");
    CartLine outside = line(1);
    outside.product_id = unmapped;
    outside.variant_id = add_variant(unmapped, 3);
    // The record still says RESOLVED, but its account id no longer matches the stored account. The
    // status alone is not enough.
    Record wrong_account = source;
    wrong_account["channel_account_id"] = "other";
    {
        // A new event keeps this attempt from being taken as a replay of the first order; evt-3
        // does the same below.
        SalesRequestScope scope("req-2", source);
        expect_error<Error>([&] { create({outside}, "evt-2"); },
                            "Order contains a product outside its source mapping.");
    }
    {
        SalesRequestScope scope("req-3", wrong_account);
        expect_error<Error>([&] { create({line(1)}, "evt-3"); },
                            "Order source attribution is no longer valid.");
    }
    run("UPDATE channel_sources SET active = 0 WHERE id = ?", {source_id});
    {
        // Cart, event and request id match the order already made, yet the call fails. A replay
        // must pass the source check too, so switching a source off also blocks repeats.
        SalesRequestScope scope("req-1", source);
        expect_error<Error>([&] { create({line(1)}); },
                            "Order source attribution is no longer valid.");
    }
    EXPECT_EQ(count("orders"), 1);
}

TEST_P(OrderCreation, CustomerOrderIsBoundToTheConversation) {
    const std::int64_t older = create({line(1)}, "e-1")["order_id"];
    const std::int64_t newer = create({line(1, 50.0, std::nullopt)}, "e-2")["order_id"];
    // Only the newer order gets an invoice, which supplies the invoice number and payment fields
    // expected below.
    database::accounting_repository::get_or_create_invoice(store_id, newer, Record::object());
    // Without an order id, the latest order of the conversation is returned; the session id is
    // trimmed first.
    std::optional<Record> record = orders::get_customer_order(store_id, " sess-1 ");
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["id"], newer);
    // The invoice number is the order id padded with zeros to six digits, so order 2 gives
    // INV-000002.
    EXPECT_EQ((*record)["invoice_number"],
              "INV-" + std::string(6 - std::to_string(newer).size(), '0') + std::to_string(newer));
    EXPECT_EQ((*record)["payment_status"], "UNPAID");
    EXPECT_EQ((*record)["paid_amount"], 0.0);
    EXPECT_TRUE((*record)["delivery_agent_name"].is_null());
    ASSERT_EQ((*record)["items"].size(), 1u);
    // A size left unset in the cart is read back as null, not as an empty string.
    EXPECT_TRUE((*record)["items"][0]["size"].is_null());
    EXPECT_EQ((*orders::get_customer_order(store_id, "sess-1", older))["id"], older);
    EXPECT_FALSE(orders::get_customer_order(store_id, "  "));
    // Knowing an order's id is not enough: the order must also belong to the conversation asking
    // for it.
    EXPECT_FALSE(orders::get_customer_order(store_id, "sess-2", older));
    EXPECT_FALSE(orders::get_customer_order(other_store_id, "sess-1"));
}

TEST_P(OrderCreation, RacingCreationsOfOneSourceEventMakeOneOrder) {
    std::optional<database::ConfiguredDatabase> pool;
    widen_pool(pool);
    // The gate's statement locks the variant's row, which on PostgreSQL makes other writers to
    // that row wait, so the racers meet at the stock update.
    const std::vector<RaceOutcome> outcomes = race(
        10, [&](int) { return create({line(2)}, "evt-race"); },
        RaceGate{"SELECT id FROM product_variants WHERE id = ? FOR UPDATE", {variant}});
    int created = 0;
    for (const RaceOutcome& o : outcomes) {
        // Losing the race is not an error: each racer gets a result, and only one of them has
        // created set to true.
        ASSERT_TRUE(o.result) << o.error;
        created += (*o.result)["created"].get<bool>() ? 1 : 0;
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(count("orders"), 1);
    // One order of two units leaves 3. Ten separate orders would have needed 20 units.
    EXPECT_EQ(stock_of(variant), 3);
}

TEST_P(OrderCreation, RacingBuyersNeverOversell) {
    std::optional<database::ConfiguredDatabase> pool;
    widen_pool(pool);
    const std::vector<RaceOutcome> outcomes = race(
        10, [&](int i) { return create({line(1)}, "buyer-" + std::to_string(i)); },
        RaceGate{"SELECT id FROM product_variants WHERE id = ? FOR UPDATE", {variant}});
    int sold = 0;
    for (const RaceOutcome& o : outcomes) {
        if (o.result) {
            ++sold;
        } else {
            // A lock or connection error would also leave a buyer without an order, so the exact
            // message is checked.
            EXPECT_EQ(o.error, "Not enough stock for Shirt M.");
        }
    }
    // Checking the exact count catches both overselling and a buyer turned away while units were
    // left.
    EXPECT_EQ(sold, 5);
    EXPECT_EQ(stock_of(variant), 0);
    EXPECT_EQ(count("orders"), 5);
}

// Runs these tests on both backends, so the race tests must also hold where widen_pool does
// nothing.
QUILVANE_BOTH_BACKENDS(OrderCreation);

}  // namespace
}  // namespace quilvane::testing
