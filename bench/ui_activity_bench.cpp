// One store activity poll (the latest 500 orders, 200 conversations, 200
// handoffs and the whole catalogue, built into a snapshot in Arabic) through
// the signed-in context on the in-process client, beside the same four
// repository calls bare, on one store of 100,000 conversations, 20,000 orders
// and 10,000 variants in a SQLite file. Each read is also timed on its own on
// both sides, so the report shows where the poll's time goes. Prints the
// poll's ratio to the bare calls and its absolute time against the 20 ms aim.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/auth/merchant_auth_service.hpp"
#include "app/auth/session_context.hpp"
#include "app/common/time.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/order_repository.hpp"
#include "app/database/orders.hpp"
#include "app/database/product_repository.hpp"
#include "app/database/unified_inbox_repository.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/store_activity.hpp"
#include "bench/ratio_reporter.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

namespace db = quilvane::database;
using quilvane::Record;

constexpr int kConversations = 100'000;
constexpr int kOrders = 20'000;
constexpr int kVariants = 10'000;
constexpr int kVariantsPerProduct = 4;
constexpr const char* kStatuses[] = {"CONFIRMED",
                                     "PREPARING",
                                     "READY_TO_SHIP",
                                     "SHIPPED",
                                     "COMPLETED",
                                     "CANCELLED",
                                     "DELIVERED_PENDING_COLLECTION"};

// Bare prepared statements over the same file, so seeding takes seconds.
class Seeder {
  public:
    explicit Seeder(const std::string& file) {
        if (sqlite3_open(file.c_str(), &h_) != SQLITE_OK) throw std::runtime_error("open");
        exec("BEGIN");
    }
    ~Seeder() { sqlite3_close(h_); }
    void commit() { exec("COMMIT"); }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h_, sql, -1, &s, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(h_));
        }
        return s;
    }
    void run(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(h_));
        sqlite3_reset(s);
    }
    std::int64_t last_id() const { return sqlite3_last_insert_rowid(h_); }
    static void text(sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.c_str(), -1, SQLITE_TRANSIENT);
    }

  private:
    void exec(const char* sql) {
        if (sqlite3_exec(h_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(h_));
        }
    }
    sqlite3* h_ = nullptr;
};

// A database time `seconds_back` seconds before 2026-09-30 23:59:59.
std::string time_text(std::int64_t seconds_back) {
    return quilvane::sql_utc(quilvane::from_epoch_seconds(1790812799 - seconds_back));
}

struct Shop {
    quilvane::testing::TempDir dir{"quilvane-activity-bench"};
    std::string file = (dir.path() / "sales_agent.db").string();
    std::unique_ptr<db::ConfiguredDatabase> scope;
    std::shared_ptr<quilvane::auth::MerchantAuthService> auth;
    std::unique_ptr<quilvane::auth::MerchantAppContext> context;
    std::int64_t store = 0;

    Shop() {
        quilvane::ui::set_settings_base(dir.path());
        quilvane::ui::set_locale("ar");
        db::DatabaseConfig config;
        config.path = file;
        scope = std::make_unique<db::ConfiguredDatabase>(config);
        db::init_db();
        db::merchant_account_repository::ensure_merchant_auth_tables();
        db::orders::ensure_order_tables();
        db::unified_inbox_repository::ensure_unified_inbox_tables();
        {
            db::Connection c = db::get_connection();
            store = db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES ('Bench')");
            c->commit();
        }
        db::channel_account_repository::register_channel_account(store, "telegram", "bot", "Bot",
                                                                 "bot");
        seed();
        namespace accounts = db::merchant_account_repository;
        const std::int64_t merchant =
            accounts::create_merchant("bench@example.com", "no password")["id"];
        accounts::set_store_membership(merchant, store);
        const std::string token = accounts::create_auth_session(
            merchant, quilvane::auth::MerchantAuthService::DEFAULT_SESSION_TTL_SECONDS,
            static_cast<std::int64_t>(std::time(nullptr)));
        auth = std::make_shared<quilvane::auth::MerchantAuthService>();
        context = std::make_unique<quilvane::auth::MerchantAppContext>(
            std::shared_ptr<const quilvane::auth::MerchantAuthService>(auth), token);
    }

    void seed() {
        Seeder s(file);
        sqlite3_stmt* conv = s.prepare(
            "INSERT INTO conversations (store_id, channel, channel_account_id,"
            " external_customer_id, session_id, customer_display_name, last_message_text,"
            " last_message_direction, last_message_at, created_at, updated_at)"
            " VALUES (?, 'telegram', 'bot', ?, ?, ?, 'Is it still available?', ?, ?, ?, ?)");
        sqlite3_stmt* msg = s.prepare(
            "INSERT INTO conversation_messages (conversation_id, store_id, channel, direction,"
            " message_key, message_text, status, created_at, updated_at)"
            " VALUES (?, ?, 'telegram', ?, ?, 'Is it still available in red?', 'SENT', ?, ?)");
        sqlite3_stmt* handoff = s.prepare(
            "INSERT INTO human_handoffs (store_id, session_id, reason, last_message, status)"
            " VALUES (?, ?, 'CUSTOMER_REQUEST', 'A person please', 'OPEN')");
        for (int n = 0; n < kConversations; ++n) {
            const std::string customer = "customer-" + std::to_string(n);
            const std::string session = "telegram:bot:" + customer;
            const std::string when = time_text(2LL * n);
            // Half the conversations end with the customer waiting for an answer.
            const char* last = n % 2 == 0 ? "INBOUND" : "OUTBOUND";
            sqlite3_bind_int64(conv, 1, store);
            Seeder::text(conv, 2, customer);
            Seeder::text(conv, 3, session);
            Seeder::text(conv, 4, "Customer " + std::to_string(n));
            sqlite3_bind_text(conv, 5, last, -1, SQLITE_STATIC);
            for (int i = 6; i <= 8; ++i) Seeder::text(conv, i, when);
            s.run(conv);
            const std::int64_t conversation = s.last_id();
            for (int m = 0; m < 2; ++m) {
                sqlite3_bind_int64(msg, 1, conversation);
                sqlite3_bind_int64(msg, 2, store);
                sqlite3_bind_text(msg, 3, m == 0 ? "INBOUND" : last, -1, SQLITE_STATIC);
                Seeder::text(msg, 4, "k" + std::to_string(m));
                const std::string at = time_text(2LL * n + 1 - m);
                Seeder::text(msg, 5, at);
                Seeder::text(msg, 6, at);
                s.run(msg);
            }
            if (n % 50 == 0) {
                sqlite3_bind_int64(handoff, 1, store);
                Seeder::text(handoff, 2, session);
                s.run(handoff);
            }
        }
        sqlite3_stmt* order = s.prepare(
            "INSERT INTO orders (store_id, session_id, customer_name, phone, address, currency,"
            " total, channel, source_type, status, created_at)"
            " VALUES (?, ?, ?, '01000000000', '12 Nile Street, Cairo', 'EGP', ?, 'telegram',"
            " 'private_chat', ?, ?)");
        for (int i = 0; i < kOrders; ++i) {
            sqlite3_bind_int64(order, 1, store);
            Seeder::text(order, 2, "telegram:bot:customer-" + std::to_string(i));
            Seeder::text(order, 3, "Customer " + std::to_string(i));
            sqlite3_bind_double(order, 4, 100.0 + i % 50);
            sqlite3_bind_text(order, 5, kStatuses[i % std::size(kStatuses)], -1, SQLITE_STATIC);
            Seeder::text(order, 6, time_text(kOrders - i));
            s.run(order);
        }
        sqlite3_stmt* product = s.prepare(
            "INSERT INTO products (store_id, name, base_price, active) VALUES (?, ?, 250, 1)");
        sqlite3_stmt* variant = s.prepare(
            "INSERT INTO product_variants (product_id, sku, color, size, stock)"
            " VALUES (?, ?, ?, ?, ?)");
        constexpr const char* kColors[] = {"Red", "Blue"};
        constexpr const char* kSizes[] = {"M", "L"};
        for (int p = 0; p < kVariants / kVariantsPerProduct; ++p) {
            sqlite3_bind_int64(product, 1, store);
            Seeder::text(product, 2, "Product " + std::to_string(p));
            s.run(product);
            const std::int64_t id = s.last_id();
            for (int v = 0; v < kVariantsPerProduct; ++v) {
                const int n = p * kVariantsPerProduct + v;
                sqlite3_bind_int64(variant, 1, id);
                Seeder::text(variant, 2, "SKU-" + std::to_string(n));
                sqlite3_bind_text(variant, 3, kColors[v % 2], -1, SQLITE_STATIC);
                sqlite3_bind_text(variant, 4, kSizes[v / 2], -1, SQLITE_STATIC);
                // One variant in ten is running out.
                sqlite3_bind_int64(variant, 5, n % 40 < 4 ? n % 4 : 20 + n % 30);
                s.run(variant);
            }
        }
        for (sqlite3_stmt* st : {conv, msg, handoff, order, product, variant}) {
            sqlite3_finalize(st);
        }
        s.commit();
    }
};

Shop& shop() {
    static Shop s;
    return s;
}

const Record kConversationPage{{"include_archived", false}, {"limit", 200}, {"page", 1}};
const Record kHandoffPage{{"limit", 200}, {"page", 1}};

void BM_ActivityPollInProcess(benchmark::State& state) {
    Shop& s = shop();
    std::int64_t total = 0;
    for (auto _ : state) {
        const quilvane::ui::StoreActivitySnapshot snapshot =
            quilvane::ui::load_store_activity(*s.context);
        total = snapshot.attention_total();
        benchmark::DoNotOptimize(total);
    }
    state.counters["attention"] = static_cast<double>(total);
}

Record repository_read(const Shop& s, int which) {
    switch (which) {
        case 0:
            return db::order_repository::list_orders(s.store);
        case 1:
            return db::unified_inbox_repository::list_unified_inbox_rows(
                s.store, {.include_archived = false, .limit = 200, .page = 1});
        case 2:
            return db::handoff_repository::list_open_handoff_cases(s.store, std::nullopt, 1, 200);
        default:
            return db::product_repository::list_product_variants(s.store);
    }
}

Record context_read(Shop& s, int which) {
    switch (which) {
        case 0:
            return s.context->list_orders();
        case 1:
            return s.context->list_conversations(kConversationPage);
        case 2:
            return s.context->list_handoffs(kHandoffPage);
        default:
            return s.context->list_product_variants();
    }
}

void BM_ActivityPollRepositoriesBare(benchmark::State& state) {
    Shop& s = shop();
    for (auto _ : state) {
        for (int which = 0; which < 4; ++which) {
            Record rows = repository_read(s, which);
            benchmark::DoNotOptimize(rows);
        }
    }
}

// Where a poll's time goes: each read alone, through the context and bare.
void BM_ReadThroughContext(benchmark::State& state) {
    Shop& s = shop();
    for (auto _ : state) {
        Record rows = context_read(s, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(rows);
    }
}

void BM_ReadRepositoryBare(benchmark::State& state) {
    Shop& s = shop();
    for (auto _ : state) {
        Record rows = repository_read(s, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(rows);
    }
}

// The snapshot alone, from lists already read.
void BM_BuildSnapshotOnly(benchmark::State& state) {
    Shop& s = shop();
    const Record orders = context_read(s, 0);
    const Record conversations = context_read(s, 1)["conversations"];
    const Record handoffs = context_read(s, 2)["handoffs"];
    const Record variants = context_read(s, 3);
    for (auto _ : state) {
        auto snapshot =
            quilvane::ui::build_store_activity(orders, conversations, handoffs, variants);
        benchmark::DoNotOptimize(snapshot);
    }
}

BENCHMARK(BM_ActivityPollInProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActivityPollRepositoriesBare)->Unit(benchmark::kMillisecond);
// 0 orders, 1 conversations, 2 handoffs, 3 catalogue.
BENCHMARK(BM_ReadThroughContext)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRepositoryBare)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSnapshotOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    quilvane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("activity poll in-process / the four repository calls bare",
                         "BM_ActivityPollInProcess", "BM_ActivityPollRepositoriesBare");
    if (const auto ms = reporter.time("BM_ActivityPollInProcess")) {
        std::printf("activity poll: %.2f ms (aim: under 20 ms on SQLite)\n", *ms);
    }
    benchmark::Shutdown();
    return 0;
}
