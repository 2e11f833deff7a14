#pragma once
// The process's PostgreSQL connection pool: at most `max` connections, `min` opened
// up front, idle ones on a stack, acquirers waiting on a condition variable. Safe
// across threads; connections handed out keep their pool alive. Internal to
// app/database.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/database/postgres_wire.hpp"

namespace quilvane::database::postgres {

class Pool {
  public:
    Pool(std::string conninfo, long long min, long long max, long long timeout);
    ~Pool();

    // Opens the minimum of connections; false when they are not all up by `deadline`.
    bool fill(Clock::time_point deadline);

    struct Acquired {
        PGconn* conn = nullptr;
        // Its closing ROLLBACK (pipeline mode, with a sync) is not all answered yet: the
        // connection's first statement reads the rest before its own answers.
        bool rollback_pending = false;
        // The ROLLBACK's own result came, succeeded and was read; only its sync is left.
        bool rollback_answered = false;
    };

    // A connection, or none when none came free (or could be opened) by `deadline`.
    Acquired acquire(Clock::time_point deadline);
    // Closes a connection handed out and frees its place.
    void forget(PGconn* conn);
    // Takes a connection back; one that is broken or still inside a transaction is closed.
    // `rollback_sent`: its closing ROLLBACK is on the wire, answered at the next acquire.
    void release(PGconn* conn, bool rollback_sent);
    // Closes the idle connections; those handed out are closed when they come back.
    void close();

  private:
    struct Idle {
        PGconn* conn;
        bool rollback_sent;
    };

    const std::string conninfo_;
    const std::size_t min_;
    const std::size_t max_;
    const long long timeout_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Idle> idle_;
    std::size_t total_ = 0;  // idle plus handed out plus being opened
    bool closed_ = false;
};

// Now plus the wait for pool readiness and a free connection (10 s unless a test
// shortened it).
Clock::time_point wait_deadline();

// A pool filled to its minimum, or null when the connection text cannot be parsed or
// the minimum does not come up in time.
std::shared_ptr<Pool> open_pool(const std::string& url, long long min, long long max,
                                long long timeout);
// The process pool (null when none is open), and its replacement: the earlier one is
// closed.
std::shared_ptr<Pool> current_pool();
void install_pool(std::shared_ptr<Pool> pool);

}  // namespace quilvane::database::postgres
