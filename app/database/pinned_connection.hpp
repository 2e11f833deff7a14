#pragma once
// One pooled PostgreSQL connection pinned to the calling thread for a scope, so
// that work which must keep a connection for its whole length (a session-level
// advisory lock) runs its ordinary repository calls on that same connection
// instead of taking a second one from the pool, which a small pool may not have.
//
// While a pin lives, get_connection() on its thread lends out the pinned
// connection whenever it is not lent already; closing the lent handle rolls back
// whatever it left open and gives the connection back to the pin. A connection
// asked for while the pin is lent out comes from the pool as before, so two
// connections open at once never share one transaction. Pins on one thread nest:
// an inner pin holds the outer one's connection when that is free.
//
// On SQLite nothing is pinned and get_connection() is unchanged. A pin and its
// lent handles belong to the pinning thread; every handle is closed before the
// pin ends (repository operations close theirs when they return).
#include <memory>

#include "app/database/db.hpp"

namespace quilvane::database {

namespace detail {
struct PinState;
}  // namespace detail

class PinnedConnection {
  public:
    // Takes the connection; on PostgreSQL waits for the pool as get_connection()
    // does and raises its DatabaseConnectionError.
    PinnedConnection();
    // Gives the connection back (to the outer pin or the pool), or closes it for
    // good after discard().
    ~PinnedConnection();
    PinnedConnection(const PinnedConnection&) = delete;
    PinnedConnection& operator=(const PinnedConnection&) = delete;

    // The pinned connection for the pin's own statements, while none of it is
    // lent out; null on SQLite.
    DatabaseConnection* connection() noexcept;
    // Closes the connection at the pin's end instead of pooling it: for session
    // state that could not be cleared, such as a lock that would not unlock.
    void discard() noexcept;

  private:
    std::unique_ptr<detail::PinState> state_;
};

namespace detail {
// The pin of the current thread as a lent handle; null when the thread has none
// or it is lent out already. The PostgreSQL branch of get_connection() asks first.
Connection lend_pinned_connection();
// Closes a pooled connection for good (the pool forgets it); any other
// connection is just closed.
void discard_pooled_connection(DatabaseConnection& connection) noexcept;
}  // namespace detail

}  // namespace quilvane::database
