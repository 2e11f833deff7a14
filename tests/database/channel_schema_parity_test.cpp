// The PostgreSQL migrations give the channel tables the columns their ensures create.
#include <gtest/gtest.h>

#include "app/database/channel_connection_repository.hpp"
#include "app/database/channel_source_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/facebook_page_repository.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/schema_parity.hpp"

namespace quilvane::database {
namespace {

// Creates the channel tables in a SQLite database through init_db and the ensure functions, then
// compares the listed tables with those of the PostgreSQL migrations.
TEST(ChannelSchemaParity, MigrationsMatchTheEnsures) {
    quilvane::testing::SqliteTestDatabase db;
    explicit_schema_migration([] {
        init_db();
        facebook_page_repository::ensure_facebook_page_tables();
        channel_connection_repository::ensure_channel_connection_tables();
        channel_source_repository::ensure_channel_source_tables();
    });
    // Tables are compared by this list, so a new channel table has to be added here to be covered.
    // channel_accounts has no ensure call of its own above, yet must exist by now.
    quilvane::testing::expect_schema_parity(
        db.file(), {"channel_accounts", "facebook_pages", "channel_connections",
                    "channel_oauth_states", "channel_disconnect_requests", "channel_sources",
                    "channel_source_products", "source_management_requests"});
}

}  // namespace
}  // namespace quilvane::database
