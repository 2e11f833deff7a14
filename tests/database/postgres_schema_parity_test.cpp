// The PostgreSQL migrations give the core catalogue tables the columns init_db creates.
#include <gtest/gtest.h>

#include "app/database/db.hpp"
#include "app/database/postgres_backend.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/schema_parity.hpp"

namespace quilvane::database {
namespace {

TEST(CoreSchemaParity, MigrationsMatchInitDb) {
    quilvane::testing::SqliteTestDatabase db;
    explicit_schema_migration([] { init_db(); });
    quilvane::testing::expect_schema_parity(db.file(), {"stores", "products", "product_variants"});
}

}  // namespace
}  // namespace quilvane::database
