// One store activity poll (the latest 500 orders, 200 conversations, 200
// handoffs with their metrics and the whole catalogue, built into a snapshot in
// Arabic) through the signed-in context on the in-process client, beside the
// same four reads as bare statements on a kept connection, on a store of
// 100,000 conversations (and one of 10,000), each with 2,000 open handoffs,
// 20,000 orders and 10,000 variants in one SQLite file. Each read is also timed on its own on both
// sides, so the report shows where the poll's time goes. Prints the targets: the poll against the
// bare reads, and the poll at 100,000 conversations against 10,000.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/time.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/order_repository.hpp"
#include "app/database/orders.hpp"
#include "app/database/product_repository.hpp"
#include "app/database/unified_inbox_repository.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/store_activity.hpp"
#include "bench/bench_support.hpp"
#include "bench/inbox_floor.hpp"
#include "bench/interleaved.hpp"
#include "tests/support/database_fixture.hpp"

namespace {

namespace db = quilvane::database;
using quilvane::Record;

// A benchmark's store argument is an index into this array, as it is into Shop::contexts and
// Shop::stores, so the order matters: interleaved_polls() takes entry 0 as the big store and entry
// 1 as the small one. Each size must be a multiple of kOpenHandoffs, since seed() divides by it to
// space the handoffs.
constexpr int kConversations[] = {100'000, 10'000};  // of store 0 and store 1
// Only the conversations differ between the two stores: the open handoffs, the
// orders and the catalogue are alike.
constexpr int kOpenHandoffs = 2'000;
constexpr int kOrders = 20'000;
constexpr int kVariants = 10'000;
// Four is two colours times two sizes, which seed() picks by v % 2 and v / 2, so a larger number
// would index past kSizes. It must also divide kVariants evenly: 10,000 / 4 gives 2,500 products.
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
    // The transaction opened here covers every insert up to commit(). Without it SQLite would
    // commit each row by itself, which is far slower, and a handle closed before commit() leaves
    // none of the rows behind.
    explicit Seeder(const std::string& file) {
        if (sqlite3_open(file.c_str(), &h_) != SQLITE_OK) throw std::runtime_error("open");
        exec("BEGIN");
    }
    // sqlite3_close() refuses a connection that still has live statements, so seed() finalizes all
    // of its own before the Seeder goes out of scope.
    ~Seeder() { sqlite3_close(h_); }
    void commit() { exec("COMMIT"); }
    // The caller owns the statement and has to finalize it; the Seeder keeps no list of what it
    // prepared.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h_, sql, -1, &s, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(h_));
        }
        return s;
    }
    // For statements that return no rows: one step runs the whole insert, and anything but
    // SQLITE_DONE throws. The reset lets the next row be bound, as SQLite rejects binds on a
    // statement that has been stepped and not reset. Bindings survive the reset, so a parameter
    // not bound again keeps the previous row's value.
    void run(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(h_));
        sqlite3_reset(s);
    }
    // Holds the id of the latest insert on this connection by whichever statement, so read it
    // before running the next one.
    std::int64_t last_id() const { return sqlite3_last_insert_rowid(h_); }
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so temporaries such as a
    // std::to_string result may be passed. Literals are bound directly with SQLITE_STATIC instead,
    // which skips that copy. Parameter numbers start at 1.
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
    // Counting back from a fixed instant rather than the clock gives every run the same rows;
    // time_text(2) is 23:59:57 of that day.
    return quilvane::sql_utc(quilvane::from_epoch_seconds(1790812799 - seconds_back));
}

// Both stores, their signed-in contexts and the file under them. Member order matters: file is
// built from dir, and destruction runs in reverse, so the contexts, the auth service and the
// database configuration go before the directory does.
struct Shop {
    quilvane::testing::TempDir dir{"quilvane-activity-bench"};
    std::string file = (dir.path() / "sales_agent.db").string();
    std::unique_ptr<db::ConfiguredDatabase> scope;
    std::shared_ptr<quilvane::auth::MerchantAuthService> auth;
    std::unique_ptr<quilvane::signin::MerchantAppContext> contexts[std::size(kConversations)];
    std::int64_t stores[std::size(kConversations)] = {};

    Shop() {
        quilvane::ui::set_settings_base(dir.path());
        quilvane::ui::set_locale("ar");
        db::DatabaseConfig config;
        config.path = file;
        // The table setup and get_connection() below name no file, so the configuration comes
        // first and is held in a member for as long as the shop lives.
        scope = std::make_unique<db::ConfiguredDatabase>(config);
        db::init_db();
        db::merchant_account_repository::ensure_merchant_auth_tables();
        db::orders::ensure_order_tables();
        db::unified_inbox_repository::ensure_unified_inbox_tables();
        auth = std::make_shared<quilvane::auth::MerchantAuthService>();
        for (std::size_t i = 0; i < std::size(kConversations); ++i) {
            // A reference into stores, so the id assigned inside the inner block is the one the
            // benchmarks later bind in their bare reads.
            std::int64_t& store = stores[i];
            {
                // The inner block commits and lets go of this connection before seed() writes
                // through a handle of its own: SQLite allows one writer at a time on a file.
                db::Connection c = db::get_connection();
                store = db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES (?)",
                                                 {"Bench " + std::to_string(i)});
                c->commit();
            }
            // The account id has to be the one seed() puts in channel_account_id. The handoff
            // reads join cases to an active account through it, and a mismatch would leave them
            // without rows.
            db::channel_account_repository::register_channel_account(store, "telegram",
                                                                     bot_of(store), "Bot", "bot");
            seed(store, kConversations[i]);
            namespace accounts = db::merchant_account_repository;
            const std::int64_t merchant = accounts::create_merchant(
                "bench" + std::to_string(i) + "@example.com", "no password")["id"];
            accounts::set_store_membership(merchant, store);
            // The session starts at the machine's current time, unlike the seeded rows with their
            // fixed dates, because its lifetime is counted from the start given here.
            const std::string token = accounts::create_auth_session(
                merchant, quilvane::auth::MerchantAuthService::DEFAULT_SESSION_TTL_SECONDS,
                static_cast<std::int64_t>(std::time(nullptr)));
            contexts[i] = std::make_unique<quilvane::signin::MerchantAppContext>(
                std::shared_ptr<const quilvane::auth::MerchantAuthService>(auth), token);
        }
    }

    // One source for the account id, used both when the account is registered and when
    // conversations are seeded; store 1 gives "bot-1".
    static std::string bot_of(std::int64_t store) { return "bot-" + std::to_string(store); }

    // The store's conversations (each one's last_message_at and updated_at those of
    // its latest message, as recording it leaves them), orders and catalogue.
    void seed(std::int64_t store, int conversations) {
        Seeder s(file);
        sqlite3_stmt* conv = s.prepare(
            "INSERT INTO conversations (store_id, channel, channel_account_id,"
            " external_customer_id, session_id, customer_display_name, last_message_text,"
            " last_message_direction, last_message_at, created_at, updated_at)"
            " VALUES (?, 'telegram', ?, ?, ?, ?, 'Is it still available?', ?, ?, ?, ?)");
        sqlite3_stmt* msg = s.prepare(
            "INSERT INTO conversation_messages (conversation_id, store_id, channel, direction,"
            " message_key, message_text, status, created_at, updated_at)"
            " VALUES (?, ?, 'telegram', ?, ?, 'Is it still available in red?', 'SENT', ?, ?)");
        sqlite3_stmt* handoff = s.prepare(
            "INSERT INTO human_handoffs (store_id, session_id, reason, last_message, status)"
            " VALUES (?, ?, 'CUSTOMER_REQUEST', 'A person please', 'OPEN')");
        const std::string bot = bot_of(store);
        for (int n = 0; n < conversations; ++n) {
            const std::string customer = "customer-" + std::to_string(n);
            // The handoff below stores this same string, for example "telegram:bot-1:customer-50",
            // and the reads match a case to its conversation by it.
            const std::string session = "telegram:" + bot + ":" + customer;
            // Conversation 0 is the newest and each later one is two seconds older, which leaves
            // room for two messages per conversation without overlapping its neighbour.
            const std::string when = time_text(2LL * n);
            // Half the conversations end with the customer waiting for an answer.
            const char* last = n % 2 == 0 ? "INBOUND" : "OUTBOUND";
            sqlite3_bind_int64(conv, 1, store);
            Seeder::text(conv, 2, bot);
            Seeder::text(conv, 3, customer);
            Seeder::text(conv, 4, session);
            Seeder::text(conv, 5, "Customer " + std::to_string(n));
            sqlite3_bind_text(conv, 6, last, -1, SQLITE_STATIC);
            // Parameters 7 to 9 are last_message_at, created_at and updated_at, all set to the
            // time of the second message below.
            for (int i = 7; i <= 9; ++i) Seeder::text(conv, i, when);
            s.run(conv);
            // Taken before the message inserts, which would replace the connection's last row id.
            const std::int64_t conversation = s.last_id();
            for (int m = 0; m < 2; ++m) {
                sqlite3_bind_int64(msg, 1, conversation);
                sqlite3_bind_int64(msg, 2, store);
                sqlite3_bind_text(msg, 3, m == 0 ? "INBOUND" : last, -1, SQLITE_STATIC);
                Seeder::text(msg, 4, "k" + std::to_string(m));
                // The first message is one second older than the second. For n = 3 they lie 7 and
                // 6 seconds back, and 6 is also the conversation's own time, so the second one is
                // the latest and carries the direction in `last`.
                const std::string at = time_text(2LL * n + 1 - m);
                Seeder::text(msg, 5, at);
                Seeder::text(msg, 6, at);
                s.run(msg);
            }
            // Spreads the cases evenly over the conversations: every 50th of 100,000 and every 5th
            // of 10,000, which is 2,000 either way. Fewer conversations than kOpenHandoffs would
            // make the divisor zero.
            if (n % (conversations / kOpenHandoffs) == 0) {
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
            // Times rise with the ids, from 20,000 seconds back for the first order to 1 second
            // back for the last, so the bare read's ORDER BY id DESC also gives the newest orders
            // first.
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
                // The number n runs through the whole catalogue and the store id is part of the
                // text, so no SKU repeats within a store or between the two.
                Seeder::text(variant, 2, "SKU-" + std::to_string(store) + "-" + std::to_string(n));
                // v = 0 to 3 gives Red M, Blue M, Red L, Blue L, so no two variants of a product
                // are alike.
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

// Built on the first call, seeding included, and shared from then on. Callers fetch it before
// their timed loop so that the seeding is never measured.
Shop& shop() {
    static Shop s;
    return s;
}

// The limit of 200 here and kPageRead below go together: changing one without the other makes the
// bare reads return a different number of rows, and the comparison of row counts then stops the
// bench.
const Record kConversationPage{{"include_archived", false}, {"limit", 200}, {"page", 1}};
const Record kHandoffPage{{"limit", 200}, {"page", 1}};
// The services read one row past a first page to tell whether another follows.
constexpr std::int64_t kPageRead = 201;

std::size_t store_of(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0));
}

void BM_ActivityPollInProcess(benchmark::State& state) {
    Shop& s = shop();
    auto& context = *s.contexts[store_of(state)];
    std::int64_t total = 0;
    // 2,000 open handoffs need attention: none means the store did not load.
    if (quilvane::ui::load_store_activity(context).attention_total() == 0) {
        quilvane::bench::refuse(state, "activity poll / the four reads bare",
                                "the poll found nothing needing attention");
        return;
    }
    for (auto _ : state) {
        const quilvane::ui::StoreActivitySnapshot snapshot =
            quilvane::ui::load_store_activity(context);
        // The snapshot is a local of the loop body, so freeing it counts towards the poll's time
        // as well as building it.
        total = snapshot.attention_total();
        benchmark::DoNotOptimize(total);
    }
    state.counters["attention"] = static_cast<double>(total);
}

// The numbering of `which` is shared with BareReads::reads and with the arguments of the
// single-read benchmarks, so a new or moved read has to change in all three.
Record context_read(Shop& s, std::size_t store, int which) {
    auto& context = *s.contexts[store];
    switch (which) {
        case 0:
            return context.list_orders();
        case 1:
            return context.list_conversations(kConversationPage);
        case 2:
            return context.list_handoffs(kHandoffPage);
        default:
            return context.list_product_variants();
    }
}

// The four reads as the best hand-written code would make them: statements
// prepared once on a kept connection, every column of every row copied out.
struct BareReads {
    struct Read {
        std::string sql;
        db::Params params;
    };
    // Only the handoffs take two statements. Their case list must stay first, because run()
    // reports the row count of the first statement alone.
    std::vector<Read> reads[4];  // orders; conversations; handoff cases and metrics; catalogue

    explicit BareReads(std::int64_t store) {
        reads[0] = {
            {"SELECT id, customer_name, phone, address, total, currency, status,"
             " channel_source_id, channel, channel_account_id, source_type, source_id,"
             " created_at FROM orders WHERE store_id = ? ORDER BY id DESC LIMIT ?",
             {store, db::order_repository::kDefaultListLimit}}};
        reads[1] = {{quilvane::bench::bare_inbox_page_sql(false, false), {store, kPageRead, 0}}};
        // An empty provider id becomes NULL through NULLIF, and COALESCE then falls back to the
        // external id. These are inner joins, so a case without a conversation or an active
        // account drops out.
        const std::string cases = R"sql(
            FROM human_handoffs h
            JOIN conversations c ON c.store_id = h.store_id AND c.session_id = h.session_id
            JOIN channel_accounts a ON a.store_id = c.store_id AND a.channel = c.channel
                 AND COALESCE(NULLIF(a.provider_account_id, ''), a.external_account_id)
                     = c.channel_account_id AND a.active = 1)sql";
        // The channel source is a LEFT JOIN, so a case whose conversation has no matching source
        // stays, with a NULL name. The id settles the order among cases updated at the same
        // moment.
        reads[2] = {
            {"SELECT h.id, h.customer_name, h.phone, h.reason, h.last_message, h.status,"
             " h.created_at, h.updated_at, c.id, c.channel, c.conversation_type, c.source_type,"
             " s.display_name, a.display_name, a.account_kind" +
                 cases +
                 " LEFT JOIN channel_sources s ON s.store_id = c.store_id"
                 " AND s.channel_account_record_id = a.id AND s.external_source_id = c.source_id"
                 " WHERE h.store_id = ? AND h.status = 'OPEN'"
                 " ORDER BY h.updated_at DESC, h.id DESC LIMIT ?",
             {store, kPageRead}},
            // The count looks each case's conversation up by the whole session-case key,
            // after the account, as the repository's does.
            {"SELECT COUNT(*), COALESCE(SUM(CASE WHEN h.reason = 'MANUAL_TAKEOVER' THEN 1 ELSE 0"
             " END), 0), COALESCE(SUM(CASE WHEN h.reason = 'CUSTOMER_REQUEST' THEN 1 ELSE 0"
             " END), 0) FROM human_handoffs h CROSS JOIN channel_accounts a"
             " CROSS JOIN conversations c WHERE h.store_id = ? AND h.status = 'OPEN'"
             " AND a.store_id = h.store_id AND a.active = 1 AND c.session_id = h.session_id"
             " AND c.store_id = a.store_id AND c.channel = a.channel AND c.channel_account_id"
             " = COALESCE(NULLIF(a.provider_account_id, ''), a.external_account_id)",
             {store}}};
        // No LIMIT, as the poll takes the whole catalogue. A variant without a price of its own
        // takes its product's base price.
        reads[3] = {
            {"SELECT p.id, p.name, p.description, p.base_price, v.id, v.sku, v.color,"
             " v.size, v.stock, v.cost_price, COALESCE(v.price, p.base_price)"
             " FROM product_variants v JOIN products p ON p.id = v.product_id"
             " WHERE p.store_id = ? AND p.active = 1 AND v.active = 1"
             " ORDER BY LOWER(p.name), LOWER(v.size) NULLS FIRST,"
             " LOWER(v.color) NULLS FIRST, v.id",
             {store}}};
    }

    // Runs read `which`; returns the rows of its first statement.
    std::size_t run(quilvane::bench::BareSqlite& bare, int which) const {
        std::size_t first = 0;
        for (std::size_t i = 0; i < reads[which].size(); ++i) {
            const Read& read = reads[which][i];
            std::vector<std::vector<std::string>> rows;
            bare.run(read.sql, read.params, [&](sqlite3_stmt* st) {
                // The reference is good only within this callback, since adding the next row may
                // move the earlier ones.
                std::vector<std::string>& row = rows.emplace_back();
                const int columns = sqlite3_column_count(st);
                row.reserve(static_cast<std::size_t>(columns));
                for (int c = 0; c < columns; ++c) {
                    row.push_back(quilvane::bench::column_text(st, c));
                }
            });
            if (i == 0) first = rows.size();
            benchmark::DoNotOptimize(rows);
        }
        return first;
    }
};

// The rows each read hands out, through the context: the floor must read as many.
std::size_t context_rows(Shop& s, std::size_t store, int which) {
    const Record read = context_read(s, store, which);
    // The context hands out at most the page and says in has_more whether another follows, while
    // the bare read fetches that extra row itself: 200 rows plus 1 equals its 201.
    if (which == 1) return read["conversations"].size() + (read["has_more"] == true ? 1 : 0);
    if (which == 2) return read["handoffs"].size() + (read["has_more"] == true ? 1 : 0);
    return read.size();
}

// Compares row counts, not contents, for all four reads, and runs before the timed loop. On false
// the caller must return, as the state is already marked as failed.
bool same_rows(benchmark::State& state, Shop& s, const BareReads& reads,
               quilvane::bench::BareSqlite& bare) {
    for (int which = 0; which < 4; ++which) {
        if (reads.run(bare, which) != context_rows(s, store_of(state), which)) {
            state.SkipWithError("a bare read gives other rows than the context's");
            return false;
        }
    }
    return true;
}

void BM_ActivityPollBareSql(benchmark::State& state) {
    Shop& s = shop();
    const BareReads reads(s.stores[store_of(state)]);
    // Opened once outside the loop, so connecting is not part of the floor's time.
    quilvane::bench::BareSqlite bare(s.file);
    if (!same_rows(state, s, reads, bare)) return;
    for (auto _ : state) {
        for (int which = 0; which < 4; ++which) benchmark::DoNotOptimize(reads.run(bare, which));
    }
}

// Where a poll's time goes: each read of store 0 alone, through the context and bare.
void BM_ReadThroughContext(benchmark::State& state) {
    Shop& s = shop();
    for (auto _ : state) {
        // The argument here picks the read, not the store as in the poll benchmarks.
        Record rows = context_read(s, 0, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(rows);
    }
}

void BM_ReadBareSql(benchmark::State& state) {
    Shop& s = shop();
    const BareReads reads(s.stores[0]);
    quilvane::bench::BareSqlite bare(s.file);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reads.run(bare, static_cast<int>(state.range(0))));
    }
}

// The snapshot alone, from lists already read.
void BM_BuildSnapshotOnly(benchmark::State& state) {
    Shop& s = shop();
    const Record orders = context_read(s, 0, 0);
    // Conversations and handoffs come wrapped in a page record, so their lists are taken out
    // first; orders and variants are already plain lists.
    const Record conversations = context_read(s, 0, 1)["conversations"];
    const Record handoffs = context_read(s, 0, 2)["handoffs"];
    const Record variants = context_read(s, 0, 3);
    for (auto _ : state) {
        auto snapshot =
            quilvane::ui::build_store_activity(orders, conversations, handoffs, variants);
        benchmark::DoNotOptimize(snapshot);
    }
}

// The two verdicts, each side timed in turn round by round (bench/interleaved.hpp): the
// poll at 100,000 conversations beside the four reads bare, and beside the poll at
// 10,000. Separate runs minutes apart wandered with the machine's load.
struct PollVerdicts {
    quilvane::bench::Interleaved vs_bare, growth;
};

// Checks both stores and the bare row counts before timing anything, and returns default verdicts
// if a check fails.
PollVerdicts interleaved_polls() {
    Shop& s = shop();
    auto& big = *s.contexts[0];
    auto& small = *s.contexts[1];
    if (quilvane::ui::load_store_activity(big).attention_total() == 0 ||
        quilvane::ui::load_store_activity(small).attention_total() == 0) {
        quilvane::bench::refuse("activity poll / the four reads bare",
                                "the poll found nothing needing attention");
        return {};
    }
    const BareReads reads(s.stores[0]);
    quilvane::bench::BareSqlite bare(s.file);
    for (int which = 0; which < 4; ++which) {
        if (reads.run(bare, which) != context_rows(s, 0, which)) {
            quilvane::bench::refuse("activity poll / the four reads bare",
                                    "a bare read gives other rows than the context's");
            return {};
        }
    }
    // The returned function keeps a reference to the context, which stays valid because the
    // contexts belong to the static shop.
    const auto poll = [](quilvane::signin::MerchantAppContext& context) {
        return [&context] {
            const quilvane::ui::StoreActivitySnapshot snapshot =
                quilvane::ui::load_store_activity(context);
            benchmark::DoNotOptimize(snapshot.attention_total());
        };
    };
    // Captures `reads` and `bare` by reference, so it may only be run while this function is
    // active, as both interleave() calls below do.
    const quilvane::bench::Side floor{[&] {
        for (int which = 0; which < 4; ++which) benchmark::DoNotOptimize(reads.run(bare, which));
    }};
    constexpr int kRounds = 15;
    return {quilvane::bench::interleave({poll(big)}, floor, kRounds),
            quilvane::bench::interleave({poll(big)}, {poll(small)}, kRounds)};
}

// 0 the store of 100,000 conversations, 1 that of 10,000. Both sides warm up
// first: the file was just written and the first polls read it cold.
BENCHMARK(BM_ActivityPollInProcess)
    ->Arg(0)
    ->Arg(1)
    ->MinWarmUpTime(0.5)
    ->Unit(benchmark::kMillisecond);
// Arguments and warm-up match the in-process poll's, since main() looks both up under names built
// from the same pattern.
BENCHMARK(BM_ActivityPollBareSql)
    ->Arg(0)
    ->Arg(1)
    ->MinWarmUpTime(0.5)
    ->Unit(benchmark::kMillisecond);
// 0 orders, 1 conversations, 2 handoffs, 3 catalogue.
BENCHMARK(BM_ReadThroughContext)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBareSql)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSnapshotOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Runs ahead of the registered benchmarks, so this call also builds and seeds the shop. The
    // verdicts are then captured by reference in the report callback.
    const PollVerdicts verdicts = interleaved_polls();
    return quilvane::bench::run_benchmarks(argc, argv, [&](const auto& r) {
        // Rebuilds the name the library gives a run, such as
        // "BM_ActivityPollInProcess/0/min_warmup_time:0.500". The warm-up is part of it, so a
        // change to MinWarmUpTime has to be repeated here or the lookups miss.
        const auto poll = [](const char* side, int store) {
            return std::string("BM_ActivityPoll") + side + "/" + std::to_string(store) +
                   "/min_warmup_time:0.500";
        };
        // The separate runs' ratios for the report; the verdicts are the rounds' medians.
        r.print_ratio("activity poll / the four reads bare (separate runs)", poll("InProcess", 0),
                      poll("BareSql", 0));
        r.print_ratio("activity poll at 100k / at 10k conversations (separate runs)",
                      poll("InProcess", 0), poll("InProcess", 1));
        quilvane::bench::print_interleaved_target("activity poll / the four reads bare",
                                                  verdicts.vs_bare, 1.5);
        quilvane::bench::print_interleaved_target("activity poll at 100k / at 10k conversations",
                                                  verdicts.growth, 1.3);
        // The time may be absent, for instance when a filter left that benchmark out, and the line
        // is then not printed.
        if (const auto ms = r.time(poll("InProcess", 0))) {
            std::printf("activity poll: %.2f ms (aim: under 20 ms on SQLite)\n", *ms);
        }
    });
}
