#include "app/database/pinned_connection.hpp"

#include <exception>
#include <utility>

namespace quilvane::database {

namespace detail {

struct PinState {
    Connection connection;      // from the pool, or the outer pin's lent handle
    PinState* outer = nullptr;  // the pin of this thread before this one
    bool borrowed = false;      // `connection` is the outer pin's
    bool lent = false;          // a handle is out
    bool discard = false;
};

}  // namespace detail

namespace {

using detail::PinState;

thread_local PinState* t_pin = nullptr;

// A handle on the pinned connection; closing it gives the connection back.
class LentConnection final : public ForwardingConnection {
  public:
    explicit LentConnection(PinState& pin) : pin_(&pin) { pin.lent = true; }
    ~LentConnection() override { close(); }

    // As a pooled connection's close: what is still open is rolled back, a
    // failure of that rollback ignored (a broken connection fails its next use).
    void close() override {
        if (!pin_) return;
        PinState* pin = std::exchange(pin_, nullptr);
        try {
            pin->connection->rollback();
        } catch (const std::exception&) {
        }
        pin->lent = false;
    }

    std::string_view backend() const noexcept override { return "postgresql"; }

  private:
    DatabaseConnection& target() override {
        if (!pin_) throw DatabaseError("Cannot operate on a closed database.", false);
        return *pin_->connection;
    }

    PinState* pin_;
};

}  // namespace

PinnedConnection::PinnedConnection() : state_(std::make_unique<PinState>()) {
    if (get_database_backend() != "postgresql") return;
    PinState* outer = t_pin;
    const bool outer_free = outer && !outer->lent;
    state_->connection = get_connection();  // the outer pin's when free
    state_->borrowed = outer_free;
    state_->outer = outer;
    t_pin = state_.get();
}

PinnedConnection::~PinnedConnection() {
    if (!state_->connection) return;
    if (t_pin == state_.get()) t_pin = state_->outer;
    if (state_->discard) {
        if (state_->borrowed) {
            state_->outer->discard = true;
        } else {
            detail::discard_pooled_connection(*state_->connection);
        }
    }
    state_->connection.reset();
}

DatabaseConnection* PinnedConnection::connection() noexcept { return state_->connection.get(); }

void PinnedConnection::discard() noexcept { state_->discard = true; }

namespace detail {

Connection lend_pinned_connection() {
    if (!t_pin || t_pin->lent) return nullptr;
    return std::make_unique<LentConnection>(*t_pin);
}

}  // namespace detail

}  // namespace quilvane::database
