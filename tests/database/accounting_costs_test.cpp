// Unit costs, cost corrections, expenses and the accounting summary.
#include <gtest/gtest.h>

#include <ctime>

#include "app/common/time.hpp"
#include "app/database/accounting_costs.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "tests/database/order_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace accounting = database::accounting_repository;
using accounting::CostCorrectionInput;
using accounting::ExpenseInput;

// Parameterised suite over the order fixture, which supplies the stores, the product and the SQL
// helpers. The builders below fill in valid input, so a test names only the part it is about.
class AccountingCosts : public OrderTest {
  protected:
    void SetUp() override {
        OrderTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be tested here before the database is touched.
        if (IsSkipped() || HasFatalFailure()) return;
        // Corrections record the merchant who made them, and the database rejects an id that has
        // no merchant row, as the last test in this file shows.
        run("INSERT INTO merchants (email, password_hash) VALUES ('m@example.com', 'x')");
        merchant_id = scalar("SELECT id FROM merchants").as_int();
    }
    // Writes straight to the lines of the order, without going through a correction, and leaves
    // line_cost unrounded: 9.996 for two units stores 19.992. An empty cost sets both columns to
    // NULL, meaning unknown rather than zero.
    static void set_unit_cost(std::int64_t order, std::optional<double> cost) {
        run("UPDATE order_items SET unit_cost = ?, line_cost = ? * quantity WHERE order_id = ?",
            {cost, cost, order});
    }
    // The lowest id stands for the line inserted first.
    static std::int64_t first_line(std::int64_t order) {
        return scalar("SELECT MIN(id) FROM order_items WHERE order_id = ?", {order}).as_int();
    }
    // Calls that keep the default request id count as repeats of one request within an order,
    // which the replay and conflict checks rely on.
    CostCorrectionInput correction(Record items, std::string request_id = "fix-1") const {
        return {.actor_merchant_id = merchant_id,
                .items = std::move(items),
                .reason = "Supplier invoice",
                .request_id = std::move(request_id)};
    }
    // The amount is a Record so that tests can pass null or other values that are no number. An
    // empty date leaves the choice of day to the repository.
    ExpenseInput expense(Record amount, std::string request_id,
                         std::optional<std::string> date = "2024-05-01") const {
        return {.category = "Rent",
                .amount = std::move(amount),
                .occurred_on = std::move(date),
                .request_id = std::move(request_id)};
    }
    std::int64_t merchant_id = 0;
};

TEST_P(AccountingCosts, VariantCostsAreAllOrNothing) {
    const std::int64_t shown = add_variant(product_id, 3);
    const std::int64_t hidden_product = add_product(store_id, "Hidden", false);
    const std::int64_t hidden = add_variant(hidden_product, 3);
    const std::int64_t foreign = add_variant(add_product(other_store_id, "Theirs"), 3);
    // Both a hidden product of this store and a product of another store are refused, with the
    // same message. The valid option comes first in the list, so code that saved rows as it went
    // would leave 12.5 behind; the NULL check after the error rules that out.
    for (std::int64_t refused : {hidden, foreign}) {
        expect_error<InvalidValue>(
            [&] {
                accounting::set_variant_costs(
                    store_id, Record::parse(R"([{"variant_id":)" + std::to_string(shown) +
                                            R"(,"cost_price":"12.5"},{"variant_id":)" +
                                            std::to_string(refused) + R"(,"cost_price":1}])"));
            },
            "Product option is not available in this Store.");
        EXPECT_TRUE(
            scalar("SELECT cost_price FROM product_variants WHERE id = ?", {shown}).is_null());
    }
    // The id may arrive as a string of digits, and the cost is rounded to two places: 12.345 is
    // stored as 12.35.
    accounting::set_variant_costs(
        store_id,
        Record::array({Record{{"variant_id", std::to_string(shown)}, {"cost_price", 12.345}}}));
    EXPECT_EQ(scalar("SELECT cost_price FROM product_variants WHERE id = ?", {shown}).as_double(),
              12.35);
    // An empty string clears the cost back to unknown; it does not mean zero.
    accounting::set_variant_costs(
        store_id, Record::array({Record{{"variant_id", shown}, {"cost_price", ""}}}));
    EXPECT_TRUE(scalar("SELECT cost_price FROM product_variants WHERE id = ?", {shown}).is_null());

    struct Case {
        Record costs;
        const char* message;
    };
    // Ids are compared after parsing, so 1 and the string "1" count as a repeat. A fraction and a
    // number too large for 64 bits get the same message, since neither can be read as an id.
    const Case cases[] = {
        {Record::array(), "At least one product cost is required."},
        {Record::parse(R"([{"variant_id":1},{"variant_id":"1"}])"),
         "A product option was repeated."},
        {Record::parse(R"([{"variant_id":1,"cost_price":-1}])"), "Unit cost cannot be negative."},
        {Record::parse(R"([{"variant_id":1,"cost_price":"x"}])"),
         "Unit cost must be a valid amount."},
        {Record::parse(R"([{"variant_id":1.5}])"), "Value must be a whole number."},
        {Record::parse(R"([{"variant_id":"99999999999999999999"}])"),
         "Value must be a whole number."},
    };
    for (const Case& c : cases) {
        expect_error<InvalidValue>([&] { accounting::set_variant_costs(store_id, c.costs); },
                                   c.message);
    }
}

TEST_P(AccountingCosts, CorrectionAppliesOnlyRealChangesAndReplays) {
    const std::int64_t variant = add_variant(product_id, 5);
    // The catalog cost of 7 differs from the costs used on the order, so the later checks can tell
    // which of the two was changed.
    run("UPDATE product_variants SET cost_price = 7 WHERE id = ?", {variant});
    const std::int64_t order = add_order(store_id, "SHIPPED", {{variant, 2, 50.0}});
    // A saved cost with three decimals: 9.996 rounds to 10.00, which makes the next request for
    // 10.00 no change at all.
    set_unit_cost(order, 9.996);
    const std::int64_t line = first_line(order);

    expect_error<InvalidValue>(
        [&] {
            accounting::correct_order_costs(
                store_id, order,
                correction(Record::parse(R"([{"order_item_id":)" + std::to_string(line) +
                                         R"(,"unit_cost":"10.00"}])")));
        },
        "Enter at least one cost that differs from the saved order cost.");
    // A refused correction must leave no record, or its request id would be taken.
    EXPECT_EQ(count("order_cost_corrections"), 0);

    // 10.01 differs from the saved cost after rounding as well. With two units the new line cost
    // is 20.02.
    const Record items = Record::array({Record{{"order_item_id", line}, {"unit_cost", 10.01}}});
    Record applied = accounting::correct_order_costs(store_id, order, correction(items));
    EXPECT_TRUE(applied["changed"]);
    EXPECT_FALSE(applied["idempotent_replay"]);
    ASSERT_EQ(applied["changes"].size(), 1u);
    const Record& change = applied["changes"][0];
    std::vector<std::string> keys;
    for (auto it = change.begin(); it != change.end(); ++it) keys.push_back(it.key());
    // The order of the keys is pinned too, not only their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"order_item_id", "product_name", "sku", "quantity",
                                              "old_unit_cost", "new_unit_cost", "old_line_cost",
                                              "new_line_cost"}));
    // The old cost is reported as it was stored, without rounding, so the history shows what was
    // really replaced.
    EXPECT_EQ(change["old_unit_cost"], 9.996);
    EXPECT_EQ(change["new_line_cost"], 20.02);
    EXPECT_EQ(scalar("SELECT line_cost FROM order_items WHERE id = ?", {line}).as_double(), 20.02);
    // A correction touches the sold line only; the catalog cost used for later sales stays at 7.
    EXPECT_EQ(scalar("SELECT cost_price FROM product_variants WHERE id = ?", {variant}).as_double(),
              7.0);

    // The line already costs 10.01 by now, so handled as a new request this would be refused for
    // changing nothing. The earlier request id has to be looked up first, and the stored result
    // returned.
    Record replay = accounting::correct_order_costs(store_id, order, correction(items));
    EXPECT_FALSE(replay["changed"]);
    EXPECT_TRUE(replay["idempotent_replay"]);
    EXPECT_EQ(replay["correction_id"], applied["correction_id"]);
    EXPECT_EQ(replay["changes"], applied["changes"]);
    // The same request id with other content is an error, so a caller cannot mistake the old
    // result for its new one.
    expect_error<accounting::OrderCostCorrectionConflict>(
        [&] {
            accounting::correct_order_costs(
                store_id, order,
                correction(Record::array({Record{{"order_item_id", line}, {"unit_cost", 11}}})));
        },
        "This cost correction conflicts with an earlier request.");

    // The view sets today's catalog cost of 7 beside the corrected cost of the sale, 10.01.
    Record view = accounting::get_order_costs(store_id, order);
    EXPECT_EQ(view["items"][0]["current_catalog_cost"], 7.0);
    EXPECT_EQ(view["items"][0]["unit_cost"], 10.01);
    ASSERT_EQ(view["corrections"].size(), 1u);
    EXPECT_EQ(view["corrections"][0]["actor_merchant_id"], merchant_id);
    EXPECT_EQ(view["corrections"][0]["changes"], applied["changes"]);
    // An order of another store is reported as not found, which does not reveal that it exists.
    expect_error<InvalidValue>([&] { accounting::get_order_costs(other_store_id, order); },
                               "Order not found.");
}

TEST_P(AccountingCosts, ReplayIgnoresItemOrderAndUncostedLinesAlwaysChange) {
    const std::int64_t a = add_variant(product_id, 5), b = add_variant(product_id, 5);
    const std::int64_t order = add_order(store_id, "CONFIRMED", {{a, 1, 10.0}, {b, 3, 10.0}});
    // Taking first + 1 as the second line relies on both lines being inserted one after the other.
    const std::int64_t first = first_line(order), second = first + 1;
    // The second line goes from no cost to 0. That is a change, because NULL means unknown and 0
    // means free.
    Record forward = Record::array({Record{{"order_item_id", first}, {"unit_cost", 4}},
                                    Record{{"order_item_id", second}, {"unit_cost", 0}}});
    Record backward = Record::array({forward[1], forward[0]});
    Record applied = accounting::correct_order_costs(store_id, order, correction(forward, "r"));
    EXPECT_EQ(applied["changes"].size(), 2u) << "lines without a recorded cost always change";
    EXPECT_TRUE(applied["changes"][1]["old_unit_cost"].is_null());
    // The request is compared by its content, not by the sequence of its items, so the reversed
    // list is a replay and not a conflict.
    EXPECT_TRUE(accounting::correct_order_costs(store_id, order,
                                                correction(backward, "r"))["idempotent_replay"]);
}

TEST_P(AccountingCosts, CorrectionRefusals) {
    const std::int64_t order = add_simple_order("CONFIRMED");
    const std::int64_t cancelled = add_simple_order("CANCELLED");
    // A line of a different order in the same store, so only the check against the order itself
    // can refuse it.
    const std::int64_t foreign_line = first_line(add_simple_order("CONFIRMED"));
    const Record line =
        Record::array({Record{{"order_item_id", first_line(order)}, {"unit_cost", 1}}});
    struct Case {
        std::int64_t order;
        CostCorrectionInput input;
        const char* message;
    };
    CostCorrectionInput no_reason = correction(line);
    no_reason.reason = "  ";
    CostCorrectionInput long_reason = correction(line);
    long_reason.reason = std::string(501, 'r');
    CostCorrectionInput long_id = correction(line, std::string(201, 'x'));
    // The rows cover blank and overlong text, empty and repeated items, a missing cost, an unknown
    // order and a cancelled one. In the last row a valid line comes before the foreign one, so the
    // refusal may come after the first line has been updated.
    const Case cases[] = {
        {order, no_reason, "A required value is missing."},
        {order, long_reason, "A value is longer than allowed."},
        {order, correction(line, " "), "A required value is missing."},
        {order, long_id, "A value is longer than allowed."},
        {order, correction(Record::array()), "At least one sold item cost is required."},
        {order, correction(Record::array({line[0], line[0]})), "A sold item was repeated."},
        {order, correction(Record::parse(R"([{"order_item_id":1}])")),
         "Unit cost must be a valid amount."},
        {order + 1000, correction(line), "Order not found."},
        {cancelled,
         correction(
             Record::array({Record{{"order_item_id", first_line(cancelled)}, {"unit_cost", 1}}})),
         "A cancelled order has no reportable product cost to correct."},
        {order,
         correction(
             Record::array({line[0], Record{{"order_item_id", foreign_line}, {"unit_cost", 1}}})),
         "A sold item does not belong to this order."},
    };
    for (const Case& c : cases) {
        expect_error<InvalidValue>(
            [&] { accounting::correct_order_costs(store_id, c.order, c.input); }, c.message);
    }
    // Counted once after the loop: none of the refusals may have left a record.
    EXPECT_EQ(count("order_cost_corrections"), 0);
    EXPECT_TRUE(
        scalar("SELECT unit_cost FROM order_items WHERE id = ?", {first_line(order)}).is_null())
        << "a refusal after a changed line rolls the line back";
}

TEST_P(AccountingCosts, ExpensesReplayByRequestIdAndCheckTheirDate) {
    const std::int64_t id = accounting::add_expense(store_id, expense(150.5, "e-1"));
    // Unlike a cost correction, an expense with a known request id is not compared with the
    // earlier one: another amount and date still return the first id, and nothing is added.
    EXPECT_EQ(accounting::add_expense(store_id, expense(999, "e-1", "2020-01-01")), id);
    EXPECT_EQ(count("business_expenses"), 1);
    // Request ids are kept per store, so the same id in the other store creates its own expense.
    EXPECT_NE(accounting::add_expense(other_store_id, expense(1, "e-1")), id);

    auto clock =
        std::make_shared<FixedClock>(from_epoch_seconds(1'717'243'200));  // 2024-06-01 12:00Z
    // Holds the clock still so that the default day is predictable. It is put back right after the
    // one call that needs it.
    auto previous = set_clock(clock);
    const std::int64_t today = accounting::add_expense(store_id, expense(2, "e-2", std::nullopt));
    set_clock(previous);
    // The expected day is worked out in the machine's local time zone, because an expense without
    // a date belongs to the local calendar day, not the UTC one.
    const std::time_t t = 1'717'243'200;
    std::tm local{};
    localtime_r(&t, &local);
    char expected[16];
    std::strftime(expected, sizeof expected, "%Y-%m-%d", &local);
    EXPECT_EQ(scalar("SELECT occurred_on FROM business_expenses WHERE id = ?", {today}).as_text(),
              expected);

    // The exact form and a real calendar day are both required: 2023 has no 29 February, and a
    // one-digit month is refused. The empty string is an error too; only an absent date means
    // today.
    for (const char* bad :
         {"2023-02-29", "20240501", "2024-5-01", "2024-13-01", "0000-01-01", ""}) {
        expect_error<InvalidValue>(
            [&] { accounting::add_expense(store_id, expense(1, "e-x", bad)); },
            "Expense date must use YYYY-MM-DD.");
    }
    // Blanks around a valid date are removed; the list check below finds it stored without them.
    accounting::add_expense(store_id, expense(1, "e-3", " 2024-02-29 "));
    expect_error<InvalidValue>([&] { accounting::add_expense(store_id, expense(-1, "e-4")); },
                               "Expense amount cannot be negative.");
    expect_error<InvalidValue>([&] { accounting::add_expense(store_id, expense(nullptr, "e-4")); },
                               "Expense amount must be a valid amount.");

    Record list = accounting::list_expenses(store_id);
    // Three rows for this store: e-1, e-2 and e-3. The refused expenses and the one of the other
    // store must not appear.
    ASSERT_EQ(list.size(), 3u);
    // The list runs from the latest expense date to the earliest, not in the order of entry: e-2
    // was added after e-1 but comes first.
    EXPECT_EQ(list[0]["occurred_on"], "2024-06-01");
    EXPECT_EQ(list[2]["occurred_on"], "2024-02-29");
    EXPECT_EQ(list[2]["amount"], 1.0);
    EXPECT_EQ(accounting::list_expenses(store_id, 1).size(), 1u);
    // The result tells whether a row was removed, so the wrong store and a second attempt both
    // give false.
    EXPECT_FALSE(accounting::delete_expense(other_store_id, id));
    EXPECT_TRUE(accounting::delete_expense(store_id, id));
    EXPECT_FALSE(accounting::delete_expense(store_id, id));
}

TEST_P(AccountingCosts, SummaryCountsOnlyOrdersInTheStoreCurrency) {
    const std::int64_t costed = add_variant(product_id, 4);
    run("UPDATE product_variants SET cost_price = 3 WHERE id = ?", {costed});
    // Sells 3 units at 0.1, a price with no exact binary form. Plain addition of such values can
    // drift, so the exact totals expected below need rounding to cents.
    const std::int64_t shipped =
        add_order(store_id, "SHIPPED", {{costed, 2, 0.1}, {costed, 1, 0.1}});
    set_unit_cost(shipped, 3.0);
    run("INSERT INTO order_financials (order_id, store_id, discount_amount, shipping_income,"
        " shipping_cost, other_cost, tax_amount, paid_amount) VALUES (?, ?, 0.05, 1, 0.5, 0.25, "
        "0.1, 0)",
        {shipped, store_id});
    // Worth 20 with 5 paid, so the courier still owes 15. The shipped order is unpaid as well, but
    // its status keeps it out of that figure.
    const std::int64_t pending =
        add_order(store_id, "DELIVERED_PENDING_COLLECTION", {{costed, 1, 20.0}});
    set_unit_cost(pending, 2.0);
    run("INSERT INTO order_financials (order_id, store_id, paid_amount) VALUES (?, ?, 5)",
        {pending, store_id});
    // An order in a foreign currency is left out of the totals and listed as a mismatch, with the
    // currency spelled as stored.
    const std::int64_t usd = add_order(store_id, "CONFIRMED", {{costed, 1, 99.0}});
    run("UPDATE orders SET currency = 'usd' WHERE id = ?", {usd});
    // A cancelled order is not even a mismatch, so the count stays at 1.
    const std::int64_t cancelled_usd = add_order(store_id, "CANCELLED", {{costed, 1, 99.0}});
    run("UPDATE orders SET currency = 'USD' WHERE id = ?", {cancelled_usd});
    // Currency codes match without regard to case: egp counts as the store's EGP, and the order
    // enters the totals.
    const std::int64_t lower = add_order(store_id, "CONFIRMED", {{costed, 1, 1.0}});
    run("UPDATE orders SET currency = 'egp' WHERE id = ?", {lower});
    set_unit_cost(lower, 0.5);
    accounting::add_expense(store_id, expense(4, "rent"));
    accounting::add_expense(other_store_id, expense(400, "rent"));

    Record s = accounting::accounting_summary(store_id);
    EXPECT_EQ(s["currency"], "EGP");
    EXPECT_EQ(s["currency_mismatch_count"], 1);
    EXPECT_EQ(s["currency_mismatch_orders"],
              Record::array({Record{{"order_id", usd}, {"currency", "usd"}}}));
    // The shipped, pending and lower-case orders. Their sales are 0.3 + 20 + 1 = 21.3.
    EXPECT_EQ(s["orders"], 3);
    EXPECT_EQ(s["product_sales"], 21.3);
    EXPECT_EQ(s["discounts"], 0.05);
    EXPECT_EQ(s["shipping_income"], 1.0);
    // 21.3 less the 0.05 discount plus 1 of shipping income. The tax of 0.1 is reported on its own
    // and is not part of sales.
    EXPECT_EQ(s["net_sales"], 22.25);
    EXPECT_EQ(s["tax_collected"], 0.1);
    EXPECT_EQ(s["paid_amount"], 5.0);
    EXPECT_EQ(s["courier_receivables"], 15.0);
    EXPECT_EQ(s["units_sold"], 5);
    EXPECT_EQ(s["net_units"], 5);
    EXPECT_EQ(s["cogs"], 11.5);  // 3*2 + 3*1 + 2 + 0.5
    // Shipping cost 0.5 plus other cost 0.25, both of the shipped order.
    EXPECT_EQ(s["order_costs"], 0.75);
    EXPECT_EQ(s["operating_expenses"], 4.0);
    // 22.25 - 11.5 - 0.75 = 10. Taking off this store's rent of 4 leaves the net profit of 6; the
    // other store's 400 must not show.
    EXPECT_EQ(s["gross_profit"], 10.0);
    EXPECT_EQ(s["net_profit"], 6.0);
    EXPECT_TRUE(s["cost_data_complete"]);
    // Four units in stock at the catalog cost of 3. Inventory uses the catalog cost, not the costs
    // saved on orders.
    EXPECT_EQ(s["inventory_value"], 12.0 + 0.0);
    EXPECT_TRUE(s["inventory_cost_complete"]);

    add_variant(product_id, 2);  // stock without a cost
    // One sold line without a cost is enough to make the cost of goods and both profits unknown.
    // They turn null, since a partial sum would overstate the profit, while net sales need no cost
    // and stay at 22.25.
    run("UPDATE order_items SET unit_cost = NULL, line_cost = NULL WHERE order_id = ?", {lower});
    s = accounting::accounting_summary(store_id);
    EXPECT_TRUE(s["cogs"].is_null());
    EXPECT_TRUE(s["gross_profit"].is_null());
    EXPECT_TRUE(s["net_profit"].is_null());
    EXPECT_FALSE(s["cost_data_complete"]);
    EXPECT_EQ(s["net_sales"], 22.25);
    // Decided apart from the order costs: here it is the new uncosted stock that makes the value
    // unknown.
    EXPECT_TRUE(s["inventory_value"].is_null());
    EXPECT_FALSE(s["inventory_cost_complete"]);
}

TEST_P(AccountingCosts, SummaryTakesReturnsIntoAccount) {
    const std::int64_t variant = add_variant(product_id, 5);
    const std::int64_t order = add_order(store_id, "SHIPPED", {{variant, 3, 10.0}});
    set_unit_cost(order, 4.0);
    // Returns one of the three units sold; the fields not named keep their defaults.
    accounting::create_return(
        store_id, order,
        {.items = Record::array({Record{{"order_item_id", first_line(order)}, {"quantity", 1}}}),
         .request_id = "ret-1"});
    Record s = accounting::accounting_summary(store_id);
    EXPECT_EQ(s["refunds"], 10.0);
    EXPECT_EQ(s["units_returned"], 1);
    EXPECT_EQ(s["net_units"], 2);
    // The returned unit leaves the cost as well as the sales: two units at 4 cost 8, and 30 - 10
    // leaves 20.
    EXPECT_EQ(s["cogs"], 8.0);
    EXPECT_EQ(s["net_sales"], 20.0);
}

// The TEST_P bodies above run only through this instantiation, so a new parameterised suite needs
// its own.
QUILVANE_BOTH_BACKENDS(AccountingCosts);

// On a fresh SQLite file the correction's actor needs the merchants table,
// which the order tables alone do not create.
TEST(AccountingCostsFreshFile, CorrectionCreatesTheMerchantTablesItNames) {
    SqliteTestDatabase db;
    // Only these two calls set up the schema, so the merchants table is still absent. The rows
    // below can use id 1 because the file is new.
    database::init_db();
    database::orders::ensure_order_tables();
    database::Connection c = database::get_connection();
    c->execute("INSERT INTO stores (name) VALUES ('S')");
    c->execute("INSERT INTO products (store_id, name, base_price) VALUES (1, 'P', 1)");
    c->execute("INSERT INTO product_variants (product_id, sku, stock) VALUES (1, 'A', 1)");
    c->execute(
        "INSERT INTO orders (store_id, customer_name, phone, address, currency, total)"
        " VALUES (1, 'M', '1', 'C', 'EGP', 1)");
    c->execute(
        "INSERT INTO order_items (order_id, product_id, variant_id, product_name, sku, quantity,"
        " unit_price, line_total) VALUES (1, 1, 1, 'P', 'A', 1, 1, 1)");
    // Must be committed before the connection is given up, or the correction would not find the
    // order.
    c->commit();
    // Checks the starting point: if the table were there already, the final check would prove
    // nothing.
    EXPECT_FALSE(database::table_exists(*c, "merchants"));
    // Gives up the setup connection, so the correction does not run beside one still held by the
    // test.
    c.reset();
    try {
        accounting::correct_order_costs(
            1, 1,
            {.actor_merchant_id = 7,
             .items = Record::parse(R"([{"order_item_id":1,"unit_cost":2}])"),
             .reason = "r",
             .request_id = "q"});
        ADD_FAILURE() << "merchant 7 does not exist";
    } catch (const database::DatabaseError& error) {
        // Merchant 7 does not exist, so the insert must fail on a constraint. An error about a
        // missing table would not count as one, which is how the test tells the two apart.
        EXPECT_TRUE(error.constraint()) << error.what();
    }
    c = database::get_connection();
    // The table must remain although the correction that needed it failed.
    EXPECT_TRUE(database::table_exists(*c, "merchants"));
}

}  // namespace
}  // namespace quilvane::testing
