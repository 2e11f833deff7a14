/*
 * Checks for_each_row, which hands a query's rows to a callback, against query_records, which
 * returns them all as records. The fixture stores two names, one of them outside ASCII, and the
 * tests then cover values and order, bad positions, and a callback that throws. The last test
 * applies the same comparison to orders: visit_orders must give under each OrderSummaryColumn the
 * value that list_orders gives under the column's name.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/database/db.hpp"
#include "app/database/order_repository.hpp"
#include "app/database/orders.hpp"
#include "tests/support/database_fixture.hpp"

using namespace quilvane;
using namespace quilvane::database;
using quilvane::testing::BackendTest;

namespace {

class RowReaderTest : public BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        init_db();
        Connection c = get_connection();
        for (const char* name : {"Zed", "أمل"}) {
            c->execute("INSERT INTO stores (name, currency) VALUES (?, ?)", {name, "USD"});
        }
        c->commit();
    }
};

// Mixes an integer, a text, a null and a real in one row, so that each kind of value passes
// through the reader. The lower bound on id lets a test ask for no rows at all.
constexpr const char* kQuery =
    "SELECT id, name, NULL AS note, 1.5 AS rate FROM stores WHERE id > ? ORDER BY id";

TEST_P(RowReaderTest, HandsEveryRowInOrderAsTheRecordsWouldHoldIt) {
    Connection c = get_connection();
    Record seen = Record::array();
    std::vector<std::string> names, notes, ids;
    c->for_each_row(kQuery, {0}, [&](const RowReader& row) {
        // A failed ASSERT only leaves the callback, not the test; the comparison of all rows
        // further down then reports the gap.
        ASSERT_EQ(row.size(), 4u);
        Record record = Record::object();
        for (const char* key : {"id", "name", "note", "rate"}) {
            // The right side of an assignment is evaluated first, so size() counts the keys
            // already filled: 0 for id, 1 for name, up to 3 for rate. The keys must therefore
            // stand in the order of the SELECT.
            record[key] = row.record_value(record.size());
        }
        seen.push_back(std::move(record));
        names.emplace_back(row.text(1));
        notes.emplace_back(row.text(2));
        ids.emplace_back(row.text(0));
    });
    EXPECT_EQ(seen, c->query_records(kQuery, {0}));
    EXPECT_EQ(names, (std::vector<std::string>{"Zed", "أمل"}));
    // Only text columns have text: a null or a number reads as empty.
    EXPECT_EQ(notes, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(ids, (std::vector<std::string>{"", ""}));

    int rows = 0;
    // No id lies above 100 here, so the callback must not be called even once.
    c->for_each_row(kQuery, {100}, [&](const RowReader&) { ++rows; });
    EXPECT_EQ(rows, 0);
}

TEST_P(RowReaderTest, APositionOutOfRangeAndAFailingVisitEndTheQueryCleanly) {
    Connection c = get_connection();
    // The query has four columns, at positions 0 to 3, which makes 4 the first one outside.
    EXPECT_THROW(c->for_each_row(kQuery, {0}, [](const RowReader& row) { row.record_value(4); }),
                 NotFound);
    EXPECT_THROW(c->for_each_row(kQuery, {0}, [](const RowReader& row) { (void)row.text(9); }),
                 NotFound);
    int visits = 0;
    EXPECT_THROW(c->for_each_row(kQuery, {0},
                                 [&](const RowReader&) {
                                     // Two rows match, so a count of 1 shows that the exception
                                     // stopped the query at the first row and reached the caller
                                     // unchanged.
                                     ++visits;
                                     throw std::runtime_error("stop");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(visits, 1);
    // The statement is gone: the connection writes and commits as before.
    c->execute("INSERT INTO stores (name) VALUES ('After')");
    c->commit();
    EXPECT_EQ(c->query_records("SELECT name FROM stores WHERE name = 'After'").size(), 1u);
    // A query the database refuses raises its own error kind, unlike the NotFound of a bad
    // position.
    EXPECT_THROW(c->for_each_row("SELECT nothing FROM nowhere", {}, [](const RowReader&) {}),
                 DatabaseError);
}

TEST_P(RowReaderTest, TheOrderColumnsNameTheListsColumns) {
    orders::ensure_order_tables();
    std::int64_t store = 0;
    {
        // The inner block gives the connection up before the repository calls below are made.
        Connection c = get_connection();
        store = (*c->execute("SELECT id FROM stores WHERE name = 'Zed'").fetchone())[0].as_int();
        // The status has blanks around it and the channel a capital, so a clean-up done by only
        // one of the two read paths would show as a difference.
        c->execute(
            "INSERT INTO orders (store_id, session_id, customer_name, phone, address, currency,"
            " total, status, channel, source_type) VALUES (?, 's-1', 'Mona', '0100', 'Nile St',"
            " 'EGP', 120.5, ' shipped ', 'Telegram', 'private_chat')",
            {store});
        c->commit();
    }
    const Record rows = order_repository::list_orders(store);
    ASSERT_EQ(rows.size(), 1u);
    const std::vector<std::pair<order_repository::OrderSummaryColumn, const char*>> columns{
        {order_repository::OrderSummaryColumn::id, "id"},
        {order_repository::OrderSummaryColumn::customer_name, "customer_name"},
        {order_repository::OrderSummaryColumn::phone, "phone"},
        {order_repository::OrderSummaryColumn::address, "address"},
        {order_repository::OrderSummaryColumn::total, "total"},
        {order_repository::OrderSummaryColumn::currency, "currency"},
        {order_repository::OrderSummaryColumn::status, "status"},
        {order_repository::OrderSummaryColumn::channel_source_id, "channel_source_id"},
        {order_repository::OrderSummaryColumn::channel, "channel"},
        {order_repository::OrderSummaryColumn::channel_account_id, "channel_account_id"},
        {order_repository::OrderSummaryColumn::source_type, "source_type"},
        {order_repository::OrderSummaryColumn::source_id, "source_id"},
        {order_repository::OrderSummaryColumn::created_at, "created_at"},
    };
    // With equal counts, a column added to the list but not to the table above fails here instead
    // of going unchecked.
    ASSERT_EQ(rows[0].size(), columns.size());
    int visits = 0;
    order_repository::visit_orders(store, 500, [&](const RowReader& row) {
        ++visits;
        ASSERT_EQ(row.size(), columns.size());
        for (const auto& [column, name] : columns) {
            EXPECT_EQ(row.record_value(static_cast<std::size_t>(column)), rows[0][name]) << name;
        }
    });
    // The comparisons sit inside the callback, so without this count a visit that found no order
    // would pass.
    EXPECT_EQ(visits, 1);
    // A limit of 0 is refused as an invalid value, not answered with an empty list.
    EXPECT_THROW(order_repository::visit_orders(store, 0, [](const RowReader&) {}), InvalidValue);
}

QUILVANE_BOTH_BACKENDS(RowReaderTest);

}  // namespace
