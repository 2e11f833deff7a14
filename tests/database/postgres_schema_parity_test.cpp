// The PostgreSQL migrations give the core catalogue tables the columns init_db creates.
#include <gtest/gtest.h>

#include "app/database/accounting_repository.hpp"
#include "app/database/ai_usage_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/fulfillment_repository.hpp"
#include "app/database/merchant_notification_repository.hpp"
#include "app/database/merchant_sales_policy_repository.hpp"
#include "app/database/platform_admin_repository.hpp"
#include "app/database/platform_billing_repository.hpp"
#include "app/database/postgres_backend.hpp"
#include "app/database/unified_inbox_repository.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/schema_parity.hpp"

namespace quilvane::database {
namespace {

// Builds the three catalogue tables in a SQLite file through init_db alone, so this test compares
// them without any help from the ensure functions that the later tests call.
TEST(CoreSchemaParity, MigrationsMatchInitDb) {
    quilvane::testing::SqliteTestDatabase db;
    // The schema has to exist before the comparison, because expect_schema_parity is handed the
    // database file and not the function that fills it.
    explicit_schema_migration([] { init_db(); });
    quilvane::testing::expect_schema_parity(db.file(), {"stores", "products", "product_variants"});
}

// Order tables come from three separate calls, so a column changed in one of them needs the same
// change in the PostgreSQL migrations to keep this test passing.
TEST(OrderSchemaParity, MigrationsMatchTheOrderEnsures) {
    quilvane::testing::SqliteTestDatabase db;
    explicit_schema_migration([] {
        // init_db runs first, here and in the two tests below, so the ensure functions start from
        // a database that already holds the core tables.
        init_db();
        accounting_repository::ensure_accounting_tables();
        fulfillment_repository::ensure_fulfillment_tables();
    });
    // The comparison is asked for by table name. A table newly added to an ensure function has to
    // be added to this list as well, or it is not named in the check.
    quilvane::testing::expect_schema_parity(
        db.file(),
        {"orders", "order_items", "order_status_mutation_requests", "outbound_messages",
         "delivery_agents", "order_fulfillments", "fulfillment_mutation_requests",
         "order_status_events", "store_profiles", "order_financials", "order_returns",
         "order_return_items", "business_expenses", "invoices", "order_cost_corrections"});
}

// Has its own database, so a mismatch in the notification tables is reported apart from the order
// tables.
TEST(NotificationSchemaParity, MigrationsMatchTheNotificationEnsure) {
    quilvane::testing::SqliteTestDatabase db;
    explicit_schema_migration([] {
        init_db();
        merchant_notification_repository::ensure_merchant_notification_tables();
    });
    quilvane::testing::expect_schema_parity(
        db.file(), {"merchant_notification_invites", "merchant_notification_destinations",
                    "merchant_notification_events", "merchant_notification_deliveries"});
}

// Groups five ensure functions in one database; their tables are compared together after the last
// call has run.
TEST(ConversationSchemaParity, MigrationsMatchTheInboxPolicyAndUsageEnsures) {
    quilvane::testing::SqliteTestDatabase db;
    explicit_schema_migration([] {
        init_db();
        unified_inbox_repository::ensure_unified_inbox_tables();
        merchant_sales_policy_repository::ensure_merchant_sales_policy_tables();
        ai_usage_repository::ensure_ai_usage_tables();
        platform_admin_repository::ensure_platform_admin_tables();
        platform_billing_repository::ensure_platform_billing_tables();
    });
    quilvane::testing::expect_schema_parity(
        db.file(),
        {"conversations", "conversation_messages", "human_handoffs", "handoff_resolution_requests",
         "merchant_sales_policies", "merchant_sales_policy_requests", "ai_usage_events",
         "store_billing_settings", "platform_ai_credentials", "platform_store_actions",
         "platform_merchant_actions", "store_billing_accounts", "platform_billing_invoices",
         "platform_billing_payments"});
}

}  // namespace
}  // namespace quilvane::database
