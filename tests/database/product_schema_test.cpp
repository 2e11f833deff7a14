/*
 * Builds the catalogue tables through init_db and the two ensure functions, then checks them from
 * two sides: a parity helper compares five tables of the database file, and a second test repeats
 * the ensure calls and looks at what stands afterwards. Both tests call init_db before the ensure
 * functions.
 */
#include <gtest/gtest.h>

#include "app/database/db.hpp"
#include "app/database/product_image_repository.hpp"
#include "app/database/product_repository.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/schema_parity.hpp"

namespace quilvane::testing {
namespace {

TEST(CatalogueSchema, EnsuresAndMigrationsGiveTheSameColumns) {
    SqliteTestDatabase db;
    database::init_db();
    database::product_repository::ensure_product_mutation_tables();
    database::product_image_repository::ensure_product_image_tables();
    expect_schema_parity(db.file(), {"stores", "products", "product_variants",
                                     "product_mutation_requests", "product_images"});
}

TEST(CatalogueSchema, EnsuresAreSafeToRepeat) {
    SqliteTestDatabase db;
    database::init_db();
    // The second pass meets the tables and the index that the first one made, so a create that did
    // not tolerate them would throw here.
    for (int i = 0; i < 2; ++i) {
        database::product_repository::ensure_product_mutation_tables();
        database::product_image_repository::ensure_product_image_tables();
    }
    database::Connection c = database::get_connection();
    EXPECT_TRUE(database::table_exists(*c, "product_mutation_requests"));
    // Pins the size of the column set: a column added to the table needs this number raised.
    EXPECT_EQ(database::table_columns(*c, "product_images").size(), 12u);
    EXPECT_TRUE(c->execute("SELECT 1 FROM sqlite_master WHERE type = 'index'"
                           " AND name = 'idx_product_images_product'")
                    .fetchone());
}

}  // namespace
}  // namespace quilvane::testing
