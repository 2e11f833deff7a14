#pragma once
// Shared set-up of the catalogue suites: an empty database of either backend
// with the core tables and one active store.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/database/db.hpp"
#include "app/database/product_repository.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {

class CatalogueTest : public BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        database::init_db();
        store_id = add_store("Main Street");
    }

    static std::int64_t add_store(std::string_view name, bool active = true) {
        database::Connection c = database::get_connection();
        std::int64_t id = database::insert_and_return_id(
            *c, "INSERT INTO stores (name, active) VALUES (?, ?)", {name, active});
        c->commit();
        return id;
    }

    // The first column of the first row of a query.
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

    std::int64_t store_id = 0;
};

}  // namespace quilvane::testing
