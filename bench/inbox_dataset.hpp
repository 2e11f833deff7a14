/*
 * Gives the inbox measurements a database whose conversations follow from their number alone:
 * customer, times, failed reply and handoff all derive from n. The constructor sets the
 * configuration, creates the tables, commits the stores with their accounts, and only then fills
 * in the bulk rows over a second, plain SQLite connection. That order matters, because the bulk
 * rows carry the store ids handed out earlier, and the second connection sees only what has been
 * committed. Callers then use file() for bare access and store() for the ids.
 */
#pragma once
// Builds the inbox benchmark's data set in a temporary SQLite file: stores of the
// given sizes with an active Telegram account each, their conversations and
// messages (every tenth conversation ending in a failed queued reply, every
// fiftieth with an OPEN handoff), written through bare prepared statements in one
// transaction. Each conversation's last_message_at and updated_at are its latest
// message's created_at, as recording a message leaves them. The file is removed
// with the TempDir; nothing is written into the repository.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/time.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/postgres_backend.hpp"
#include "app/database/unified_inbox_repository.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::bench {

struct InboxShape {
    std::vector<int> store_conversations = {100'000, 10'000};  // one store per entry
    int messages_per_conversation = 10;
};

class InboxDataset {
  public:
    explicit InboxDataset(const InboxShape& shape) : shape_(shape) {
        database::DatabaseConfig config;
        config.path = file_.string();
        scope_ = std::make_unique<database::ConfiguredDatabase>(config);
        database::init_db();
        database::unified_inbox_repository::ensure_unified_inbox_tables();
        for (std::size_t s = 0; s < shape.store_conversations.size(); ++s) {
            database::Connection c = database::get_connection();
            const std::int64_t id = database::insert_and_return_id(
                *c, "INSERT INTO stores (name) VALUES (?)", {"Store " + std::to_string(s)});
            // Committed before the account is registered, so the store row is visible to other
            // connections and this one holds no write lock during that call or in fill().
            c->commit();
            database::channel_account_repository::register_channel_account(
                id, "telegram", "bot-" + std::to_string(id), "Bot", "bot");
            // Ids are kept in the order of the shape's entries; fill() uses one index for both
            // lists.
            stores_.push_back(id);
        }
        fill();
    }

    const std::filesystem::path& file() const { return file_; }
    // The id of the store of entry `index` of the shape (the first by default).
    std::int64_t store(std::size_t index = 0) const { return stores_.at(index); }

  private:
    // Owns the connection used for the bulk rows. Its statements must be finalized before it goes
    // out of scope, since sqlite3_close refuses to close a connection that still has some.
    struct Db {
        sqlite3* h = nullptr;
        explicit Db(const std::filesystem::path& f) {
            if (sqlite3_open(f.c_str(), &h) != SQLITE_OK) throw std::runtime_error("open");
        }
        ~Db() { sqlite3_close(h); }
        sqlite3_stmt* prepare(const char* sql) const {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(h, sql, -1, &s, nullptr) != SQLITE_OK) {
                throw std::runtime_error(sqlite3_errmsg(h));
            }
            return s;
        }
        void exec(const char* sql) const { sqlite3_exec(h, sql, nullptr, nullptr, nullptr); }
    };

    // The reset makes the statement ready for its next row but keeps the bound values, so a
    // parameter that is not bound again carries over.
    static void run(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error("insert failed");
        sqlite3_reset(s);
    }

    void fill() {
        Db db(file_);
        // One transaction for everything: the default shape writes 110,000 conversations and
        // 1,100,000 messages, and without it each insert would commit by itself.
        db.exec("BEGIN");
        sqlite3_stmt* conv = db.prepare(
            "INSERT INTO conversations (store_id, channel, channel_account_id,"
            " external_customer_id, session_id, customer_display_name, last_message_text,"
            " last_message_direction, last_message_at, created_at, updated_at)"
            " VALUES (?, 'telegram', ?, ?, ?, ?, 'last', 'INBOUND', ?, ?, ?)");
        sqlite3_stmt* msg = db.prepare(
            "INSERT INTO conversation_messages (conversation_id, store_id, channel, direction,"
            " message_key, message_text, outbound_message_id, status, created_at, updated_at)"
            " VALUES (?, ?, 'telegram', ?, ?, ?, ?, ?, ?, ?)");
        sqlite3_stmt* queue = db.prepare(
            "INSERT INTO outbound_messages (store_id, channel, channel_account_id, recipient_id,"
            " dedupe_key, message_text, status, attempts, last_error)"
            " VALUES (?, 'telegram', ?, ?, ?, 'Reply', 'FAILED', 1, 'blocked')");
        sqlite3_stmt* handoff = db.prepare(
            "INSERT INTO human_handoffs (store_id, session_id, reason, last_message, status)"
            " VALUES (?, ?, 'CUSTOMER_REQUEST', 'A person please', 'OPEN')");
        // Every store looks alike but for its size: conversation n of each was
        // last active n seconds before the same moment.
        for (std::size_t index = 0; index < stores_.size(); ++index) {
            for (int n = 0; n < shape_.store_conversations[index]; ++n) {
                add_conversation(db, stores_[index], n, conv, msg, queue, handoff);
            }
        }
        for (sqlite3_stmt* s : {conv, msg, queue, handoff}) sqlite3_finalize(s);
        db.exec("COMMIT");
    }

    // Rows go in by dependency: the conversation first for its id, and a queue row before the
    // message that points to it. Messages are inserted oldest first, so the highest id is also the
    // latest message, which the bare page statement relies on.
    void add_conversation(const Db& db, std::int64_t store, int n, sqlite3_stmt* conv,
                          sqlite3_stmt* msg, sqlite3_stmt* queue, sqlite3_stmt* handoff) const {
        {
            // Must be spelled as in the constructor's registration. The bare page statement joins
            // accounts on this value, and a conversation without a match would drop out of the
            // page.
            const std::string bot = "bot-" + std::to_string(store);
            const std::string customer = "customer-" + std::to_string(n);
            const std::string session = "telegram:" + bot + ":" + customer;
            const std::string when = time_text(n);
            sqlite3_bind_int64(conv, 1, store);
            sqlite3_bind_text(conv, 2, bot.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(conv, 3, customer.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(conv, 4, session.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(conv, 5, ("Customer " + std::to_string(n)).c_str(), -1,
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(conv, 6, when.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(conv, 7, when.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(conv, 8, when.c_str(), -1, SQLITE_TRANSIENT);
            run(conv);
            // Read before any other insert, because the next one on this connection replaces the
            // value.
            const std::int64_t conversation = sqlite3_last_insert_rowid(db.h);
            for (int m = 0; m < shape_.messages_per_conversation; ++m) {
                const bool last = m + 1 == shape_.messages_per_conversation;
                const bool failed_reply = last && n % 10 == 0;
                sqlite3_bind_int64(msg, 1, conversation);
                sqlite3_bind_int64(msg, 2, store);
                // A failed reply is OUTBOUND whatever its position. With 10 messages the last has
                // m = 9 and is OUTBOUND anyway; with 5 it would have m = 4 and be INBOUND without
                // this test.
                sqlite3_bind_text(msg, 3, m % 2 == 0 && !failed_reply ? "INBOUND" : "OUTBOUND", -1,
                                  SQLITE_STATIC);
                sqlite3_bind_text(msg, 4, ("k" + std::to_string(m)).c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(msg, 5, ("Message " + std::to_string(m)).c_str(), -1,
                                  SQLITE_TRANSIENT);
                if (failed_reply) {
                    sqlite3_bind_int64(queue, 1, store);
                    sqlite3_bind_text(queue, 2, bot.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(queue, 3, customer.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(queue, 4, session.c_str(), -1, SQLITE_TRANSIENT);
                    run(queue);
                    sqlite3_bind_int64(msg, 6, sqlite3_last_insert_rowid(db.h));
                } else {
                    // Needed because bindings survive the reset: the message after a failed reply,
                    // the first of the next conversation, would otherwise point to the same queue
                    // row.
                    sqlite3_bind_null(msg, 6);
                }
                // This holds for failed replies too. The bare page statement prefers the queue
                // row's status, so they still read as FAILED.
                sqlite3_bind_text(msg, 7, "SENT", -1, SQLITE_STATIC);
                // The last message gets 0 minutes and so the same time as the conversation. For n
                // = 5 and 10 messages, the first is at 23:50:54 and the last at 23:59:54.
                const std::string at = time_text(n, shape_.messages_per_conversation - 1 - m);
                sqlite3_bind_text(msg, 8, at.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(msg, 9, at.c_str(), -1, SQLITE_TRANSIENT);
                run(msg);
            }
            // Multiples of 50 are also multiples of 10, so these conversations have a failed reply
            // as well, and one in ten needs attention overall. The first 250 of those end at n =
            // 2490.
            if (n % 50 == 0) {
                sqlite3_bind_int64(handoff, 1, store);
                sqlite3_bind_text(handoff, 2, session.c_str(), -1, SQLITE_TRANSIENT);
                run(handoff);
            }
        }
    }

    // A database time `seconds_back` conversations and `minutes_back` minutes
    // before 2026-09-30 23:59:59 (one second per conversation, one minute per message).
    static std::string time_text(int seconds_back, int minutes_back = 0) {
        const std::int64_t base = 1790812799;  // 2026-09-30T23:59:59Z
        return sql_utc(from_epoch_seconds(base - seconds_back - 60LL * minutes_back));
    }

    InboxShape shape_;
    // Declared before file_, whose initialiser uses it, and before scope_, so that the configured
    // database is destroyed before the directory.
    testing::TempDir dir_{"quilvane-inbox-bench"};
    std::filesystem::path file_ = dir_.path() / "sales_agent.db";
    std::unique_ptr<database::ConfiguredDatabase> scope_;
    std::vector<std::int64_t> stores_;
};

}  // namespace quilvane::bench
