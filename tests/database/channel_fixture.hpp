#pragma once
// Shared set-up of the channel suites: an empty database of either backend with
// the core tables and two active stores.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/database/db.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {

class ChannelTest : public BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        database::init_db();
        store_a = add_store("North");
        store_b = add_store("South");
    }

    static std::int64_t add_store(std::string_view name, bool active = true) {
        database::Connection c = database::get_connection();
        std::int64_t id = database::insert_and_return_id(
            *c, "INSERT INTO stores (name, active) VALUES (?, ?)", {name, active});
        c->commit();
        return id;
    }

    static std::int64_t add_product(std::int64_t store, std::string_view name, bool active = true) {
        database::Connection c = database::get_connection();
        std::int64_t id = database::insert_and_return_id(
            *c, "INSERT INTO products (store_id, name, base_price, active) VALUES (?, ?, ?, ?)",
            {store, name, 100.0, active});
        c->commit();
        return id;
    }

    // The first column of the first row of a query, NULL when there is no row.
    static database::Value scalar(std::string_view sql, const database::Params& params = {}) {
        database::Connection c = database::get_connection();
        std::optional<database::Row> row = c->execute(sql, params).fetchone();
        return row ? (*row)[0] : database::Value();
    }

    static void run(std::string_view sql, const database::Params& params = {}) {
        database::Connection c = database::get_connection();
        c->execute(sql, params);
        c->commit();
    }

    static std::int64_t count(std::string_view table_and_filter,
                              const database::Params& params = {}) {
        return scalar("SELECT COUNT(*) FROM " + std::string(table_and_filter), params).as_int();
    }

    std::int64_t store_a = 0;
    std::int64_t store_b = 0;
};

// Expects `call` to raise E (or a kind of it) with exactly the message `message`.
template <class E, class F>
void expect_error(F&& call, std::string_view message) {
    try {
        call();
        ADD_FAILURE() << "expected an error: " << message;
    } catch (const E& error) {
        EXPECT_EQ(error.what(), std::string(message));
    }
}

}  // namespace quilvane::testing
