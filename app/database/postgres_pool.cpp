/*
 * Lends libpq connections to callers on many threads, keeping the count between a minimum opened
 * up front and a maximum. Acquire hands out an idle connection, opens a new one while there is
 * room, or waits until the deadline; release or forget must follow to free the place. A returned
 * connection may still have its ROLLBACK on the wire, and the next acquire reads whatever has
 * arrived of the answer. One process-wide slot holds the current pool.
 */
#include "app/database/postgres_pool.hpp"

#include <atomic>
#include <utility>

#include "app/database/postgres_backend.hpp"

namespace quilvane::database::postgres {
namespace {

std::atomic<long long> g_wait_ms{10'000};

// The process pool and its mutex; the pool is closed at process exit.
struct PoolSlot {
    std::mutex mutex;
    std::shared_ptr<Pool> pool;
    // Adapters hold their own shared_ptr to the pool, so dropping this reference alone might not
    // close the idle connections.
    ~PoolSlot() {
        if (pool) pool->close();
    }
};

PoolSlot& pool_slot() {
    static PoolSlot slot;
    return slot;
}

}  // namespace

Pool::Pool(std::string conninfo, long long min, long long max, long long timeout)
    : conninfo_(std::move(conninfo)),
      min_(static_cast<std::size_t>(min)),
      max_(static_cast<std::size_t>(max)),
      timeout_(timeout) {}
Pool::~Pool() { close(); }

bool Pool::fill(Clock::time_point deadline) {
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            if (total_ >= min_) return true;
            // The place is counted before the mutex is let go, so slow connecting blocks nobody
            // and a concurrent acquire cannot push the total past the maximum. A failed connect
            // gives it back.
            ++total_;
        }
        PGconn* conn = connect_until(conninfo_, timeout_, deadline);
        std::lock_guard lock(mutex_);
        if (!conn) {
            --total_;
            return false;
        }
        idle_.push_back({conn, false});
        cv_.notify_one();
    }
}

Pool::Acquired Pool::acquire(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    while (true) {
        if (closed_) return {};
        if (!idle_.empty()) {
            const Idle idle = idle_.back();
            idle_.pop_back();
            bool usable = true;
            if (idle.rollback_sent) {
                // Read what has come of the answer, outside the lock and without
                // waiting: a loss or failure seen now gives another connection.
                lock.unlock();
                std::vector<Result> answers;
                bool arrived = true;
                const bool synced = read_to_sync(idle.conn, answers, false, &arrived);
                lock.lock();
                const bool answered = answers.size() == 1;
                const bool ok = rollback_succeeded(idle.conn, answers, false);
                // The answer is incomplete but shows no failure so far, so the connection is lent
                // with the rest unread. The flag tells the borrower whether the ROLLBACK's own
                // result was already taken here and only the sync remains.
                if (!arrived && !closed_ && (answers.empty() || ok)) {
                    return {idle.conn, true, answered};
                }
                // With the whole answer read, the connection must leave pipeline mode before it
                // can pass as an ordinary idle one.
                usable = synced && ok && PQexitPipelineMode(idle.conn) == 1;
            }
            if (usable && !closed_ && PQstatus(idle.conn) == CONNECTION_OK &&
                PQtransactionStatus(idle.conn) == PQTRANS_IDLE) {
                return {idle.conn, false};
            }
            // Broken, its rollback failed, or the pool closed meanwhile: drop it and
            // take or make another.
            PQfinish(idle.conn);
            --total_;
            continue;
        }
        if (total_ < max_) {
            ++total_;
            lock.unlock();
            PGconn* conn = connect_until(conninfo_, timeout_, deadline);
            if (conn) return {conn, false};
            lock.lock();
            --total_;
            cv_.notify_one();
            return {};
        }
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A place or connection may have come free just at the deadline, so the loop goes
            // round once more unless there is still nothing to take.
            if (closed_ || (idle_.empty() && total_ >= max_)) return {};
        }
    }
}

void Pool::forget(PGconn* conn) {
    std::lock_guard lock(mutex_);
    PQfinish(conn);
    --total_;
    cv_.notify_one();
}

void Pool::release(PGconn* conn, bool rollback_sent) {
    std::lock_guard lock(mutex_);
    const auto status = PQtransactionStatus(conn);
    // A ROLLBACK just queued leaves the status active, and without one it must be idle. Anything
    // else, such as a transaction still open after a failed send, closes the connection.
    if (closed_ || PQstatus(conn) != CONNECTION_OK ||
        status != (rollback_sent ? PQTRANS_ACTIVE : PQTRANS_IDLE)) {
        PQfinish(conn);
        --total_;
    } else {
        idle_.push_back({conn, rollback_sent});
    }
    cv_.notify_one();
}

void Pool::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const Idle& idle : idle_) PQfinish(idle.conn);
    // Lent connections stay counted; release sees the closed flag and finishes them when they come
    // back.
    total_ -= idle_.size();
    idle_.clear();
    cv_.notify_all();
}

Clock::time_point wait_deadline() {
    return Clock::now() + std::chrono::milliseconds(g_wait_ms.load());
}

std::shared_ptr<Pool> open_pool(const std::string& url, long long min, long long max,
                                long long timeout) {
    // A connection text libpq cannot parse can never give a pool, whatever the minimum.
    char* parse_error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &parse_error);
    if (parse_error) PQfreemem(parse_error);
    if (!options) return nullptr;
    PQconninfoFree(options);
    auto pool = std::make_shared<Pool>(url, min, max, timeout);
    // With a minimum of 0 this succeeds without connecting. With 3, a failure on the third closes
    // the two already opened.
    if (!pool->fill(wait_deadline())) {
        pool->close();
        return nullptr;
    }
    return pool;
}

std::shared_ptr<Pool> current_pool() {
    PoolSlot& slot = pool_slot();
    std::lock_guard lock(slot.mutex);
    return slot.pool;
}

void install_pool(std::shared_ptr<Pool> pool) {
    PoolSlot& slot = pool_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.pool) slot.pool->close();
    slot.pool = std::move(pool);
}

}  // namespace quilvane::database::postgres

namespace quilvane::database::detail {

void set_postgres_pool_wait(std::chrono::milliseconds wait) { postgres::g_wait_ms = wait.count(); }

void close_postgres_pool() { postgres::install_pool(nullptr); }

}  // namespace quilvane::database::detail
