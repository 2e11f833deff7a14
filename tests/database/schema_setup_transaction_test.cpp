// The start-up ensures inside one set-up transaction: the same schema as ensures run
// one by one, a handful of commits on a fresh file, and nothing left by a failure.
#include "app/database/schema_setup_transaction.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "app/database/ensured_schemas.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/orders.hpp"
#include "app/database/postgres_backend.hpp"
#include "app/database/unified_inbox_repository.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/fault_injection.hpp"
#include "tests/support/schema_parity.hpp"
#include "tests/support/scoped_env.hpp"

namespace quilvane::database {
namespace {

// What the desktop runs at start-up, in its order.
void startup_ensures() {
    init_db();
    merchant_account_repository::ensure_merchant_auth_tables();
    orders::ensure_order_tables();
    handoff_repository::ensure_handoff_tables();
    unified_inbox_repository::ensure_unified_inbox_tables();
}

// Every table, index and trigger of the file with the text that made it.
std::vector<std::string> schema_of(const std::filesystem::path& file) {
    Connection c = open_sqlite_connection(file, true);
    std::vector<std::string> out;
    for (const Row& row :
         c->execute("SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_master"
                    " ORDER BY type, name")) {
        out.push_back(row[0].as_text() + " " + row[1].as_text() + " on " + row[2].as_text() + ": " +
                      row[3].as_text());
    }
    return out;
}

std::int64_t table_count() {
    Connection c = get_connection();
    return c->execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'")
        .fetchone()
        .value()[0]
        .as_int();
}

using quilvane::testing::change_counter;

class SchemaSetup : public ::testing::Test {
  protected:
    testing::TempDir dir_{"quilvane-schema-setup"};

    std::filesystem::path fresh(const std::string& name) { return dir_.path() / name; }
};

TEST_F(SchemaSetup, AFreshFileGetsTheSchemaOfTheEnsuresRunOneByOneInOneCommit) {
    const auto separate = fresh("separate.db");
    const auto batched = fresh("batched.db");
    {
        ConfiguredDatabase db({.path = separate.string()});
        startup_ensures();
    }
    {
        ConfiguredDatabase db({.path = batched.string()});
        SchemaSetupTransaction setup;
        startup_ensures();
        setup.commit();
    }
    const auto expected = schema_of(separate);
    EXPECT_GT(expected.size(), 40u);
    EXPECT_EQ(schema_of(batched), expected);
    // One commit for the whole, where the separate ensures take one per statement.
    EXPECT_GT(change_counter(separate), 20u);
    EXPECT_LE(change_counter(batched), 1u);
    testing::expect_schema_parity(
        batched, {"stores", "products", "product_variants", "merchants", "store_memberships",
                  "orders", "order_items", "human_handoffs", "channel_accounts", "channel_sources",
                  "conversations", "conversation_messages", "outbound_messages"});
}

TEST_F(SchemaSetup, AnExistingCompleteFileIsLeftUnwritten) {
    const auto file = fresh("existing.db");
    ConfiguredDatabase db({.path = file.string()});
    startup_ensures();
    const auto counter = change_counter(file);
    const auto schema = schema_of(file);
    SchemaSetupTransaction setup;
    startup_ensures();
    setup.commit();
    EXPECT_EQ(change_counter(file), counter);
    EXPECT_EQ(schema_of(file), schema);
}

TEST_F(SchemaSetup, AFailureOnTheWayLeavesNoTableBehind) {
    // A fault at several depths: the first script, inside an ensure's own
    // transaction, and near the end.
    for (std::size_t fail_at : {1u, 12u, 30u, 60u}) {
        SCOPED_TRACE(fail_at);
        const auto file = fresh("failing-" + std::to_string(fail_at) + ".db");
        ConfiguredDatabase db({.path = file.string()});
        {
            testing::StatementFaults faults(fail_at);
            SchemaSetupTransaction setup;
            EXPECT_THROW(
                {
                    startup_ensures();
                    setup.commit();
                },
                DatabaseError);
            EXPECT_TRUE(faults.triggered());
        }
        EXPECT_EQ(table_count(), 0);
        // Nothing was remembered either: the next ensure makes the tables.
        EXPECT_FALSE(schema_ensured(merchant_account_repository::MERCHANT_AUTH_SCHEMA));
        merchant_account_repository::ensure_merchant_auth_tables();
        Connection c = get_connection();
        EXPECT_TRUE(table_exists(*c, "merchants"));
    }
}

TEST_F(SchemaSetup, WhatTheEnsuresRememberCountsOnlyOnceCommitted) {
    const auto file = fresh("remembered.db");
    ConfiguredDatabase db({.path = file.string()});
    {
        SchemaSetupTransaction setup;
        merchant_account_repository::ensure_merchant_auth_tables();
        EXPECT_FALSE(schema_ensured(merchant_account_repository::MERCHANT_AUTH_SCHEMA));
    }  // left without commit: rolled back
    EXPECT_FALSE(schema_ensured(merchant_account_repository::MERCHANT_AUTH_SCHEMA));
    EXPECT_EQ(table_count(), 0);
    {
        SchemaSetupTransaction setup;
        init_db();
        merchant_account_repository::ensure_merchant_auth_tables();
        setup.commit();
    }
    EXPECT_TRUE(schema_ensured(merchant_account_repository::MERCHANT_AUTH_SCHEMA));
}

TEST_F(SchemaSetup, ATransactionInsideIsASavepointAndLaterWritesCommitAsBefore) {
    const auto file = fresh("inner.db");
    ConfiguredDatabase db({.path = file.string()});
    {
        SchemaSetupTransaction setup;
        init_db();
        {
            Connection c = get_connection();
            Transaction kept(*c);
            c->execute("INSERT INTO stores (name) VALUES (?)", {"kept"});
            kept.commit();
        }
        {
            Connection c = get_connection();
            Transaction dropped(*c);
            c->execute("INSERT INTO stores (name) VALUES (?)", {"dropped"});
        }  // not committed: only its own rows go
        {
            Connection c = get_connection();
            c->execute("INSERT INTO stores (name) VALUES (?)", {"left open"});
        }  // a statement outside a transaction stands, as in autocommit
        setup.commit();
    }
    Connection c = get_connection();
    std::vector<std::string> names;
    for (const Row& row : c->execute("SELECT name FROM stores ORDER BY id")) {
        names.push_back(row[0].as_text());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "left open"}));
    // After the scope each write is a durable commit of its own again.
    const auto counter = change_counter(file);
    c->execute("INSERT INTO stores (name) VALUES (?)", {"later"});
    c->close();
    EXPECT_EQ(change_counter(file), counter + 1);
}

TEST_F(SchemaSetup, WhereTablesMayNotBeCreatedNoFileIsOpened) {
    const auto file = fresh("production.db");
    testing::ScopedEnv production("APP_ENV", "production");
    ConfiguredDatabase db({.path = file.string()});
    SchemaSetupTransaction setup;
    startup_ensures();
    setup.commit();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SchemaSetup, OtherFilesAndPostgresqlAreUntouched) {
    const auto file = fresh("configured.db");
    const auto other = fresh("other.db");
    ConfiguredDatabase db({.path = file.string()});
    SchemaSetupTransaction setup;
    {
        // A connection on another file is its own and commits at once.
        Connection c = get_connection({.path = other});
        c->execute("CREATE TABLE t (x INTEGER)");
    }
    EXPECT_EQ(schema_of(other).size(), 1u);
    setup.commit();

    const std::string url = testing::postgres_test_url();
    if (url.empty()) return;
    ConfiguredDatabase postgres({.backend = "postgresql", .url = url});
    SchemaSetupTransaction nothing;  // opens no connection, holds no lock
    Connection pooled = get_connection();
    EXPECT_EQ(pooled->backend(), "postgresql");
    nothing.commit();
}

}  // namespace
}  // namespace quilvane::database
