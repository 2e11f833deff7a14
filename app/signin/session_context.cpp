/*
 * Keeps the token, merchant, store list and active store in step with the client's answers while
 * several threads use them. The methods that write an answer back copy the token and epoch_ under
 * mutex_, call the client unlocked, then lock again and store the answer only if the epoch still
 * matches. begin_store_call is the common entry of the store operations and captures what they
 * send. select_store and expire_session advance the epoch; the other writers do not, so they do
 * not cancel one another.
 */
#include "app/signin/session_context.hpp"

#include <chrono>

#include "app/api/client_values.hpp"
#include "app/api/in_process_client.hpp"
#include "app/auth/account_records.hpp"

namespace quilvane::signin {
namespace {

// Gives none for a non-object, a missing id or one that api::to_id rejects with InvalidValue;
// other exceptions pass through.
std::optional<std::int64_t> record_id(const Record& record) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find("id");
    if (it == record.end()) return std::nullopt;
    try {
        return api::to_id(*it, "id");
    } catch (const InvalidValue&) {
        return std::nullopt;
    }
}

// The fallback covers an absent key only. A key that is present with null comes back as null,
// hence the shape checks in the two callers.
Record member(const Record& answer, const char* key, Record fallback) {
    if (!answer.is_object()) return fallback;
    const auto it = answer.find(key);
    return it == answer.end() ? fallback : *it;
}

// A record member that is an object, else the fallback (a malformed answer
// never blanks the merchant or the active store).
Record object_member(const Record& answer, const char* key, const Record& fallback) {
    Record value = member(answer, key, fallback);
    return value.is_object() ? value : fallback;
}

// Unlike object_member, a malformed answer gives an empty list and not the previous one, so a
// refresh with such an answer also drops the active store.
Record store_list(const Record& answer) {
    Record stores = member(answer, "stores", Record::array());
    return stores.is_array() ? stores : Record::array();
}

std::optional<Record> find_store(const Record& stores, std::int64_t id) {
    for (const Record& store : stores) {
        // An entry without a usable id yields none, which never equals id, so it is passed over.
        if (record_id(store) == id) return store;
    }
    return std::nullopt;
}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

MerchantAppContext::MerchantAppContext(
    std::shared_ptr<const auth::MerchantAuthService> auth_service, std::string_view session_token,
    MerchantAppContextOptions options)
    : MerchantAppContext(std::make_shared<api::InProcessMerchantApiClient>(std::move(auth_service)),
                         session_token, std::move(options)) {}

MerchantAppContext::MerchantAppContext(std::shared_ptr<api::MerchantClient> client,
                                       std::string_view session_token,
                                       MerchantAppContextOptions options)
    : client_(std::move(client)), monotonic_seconds_(std::move(options.monotonic_seconds)) {
    if (!client_) throw InvalidValue("A merchant client is required.");
    // Must be set before the first now() below.
    if (!monotonic_seconds_) monotonic_seconds_ = steady_seconds;
    const Record session = client_->get_session(session_token);
    token_ = std::string(session_token);
    merchant_ = object_member(session, "merchant", Record::object());
    stores_ = store_list(session);
    // With no store or with two and more, none is active until select_store succeeds.
    if (stores_.size() == 1) active_ = stores_.front();
    last_refresh_ = now();
}

// Apart from the constructor, callers hold mutex_ here. A supplied clock must therefore not call
// back into this context, because the mutex is not recursive.
double MerchantAppContext::now() const { return monotonic_seconds_(); }

// After expire_session this gives an empty string, and the client is still called with it.
std::string MerchantAppContext::current_token() const {
    std::lock_guard lock(mutex_);
    return token_.value_or(std::string());
}

std::optional<Record> MerchantAppContext::active_store() const {
    std::lock_guard lock(mutex_);
    return active_;
}

std::optional<std::string> MerchantAppContext::session_token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

Record MerchantAppContext::merchant() const {
    std::lock_guard lock(mutex_);
    return merchant_;
}

Record MerchantAppContext::authorized_stores() const {
    std::lock_guard lock(mutex_);
    return stores_;
}

MerchantAppContext::StoreCall MerchantAppContext::begin_store_call() {
    StoreCall call;
    {
        std::lock_guard lock(mutex_);
        // An active record without a usable id is treated like no selection at all.
        const std::optional<std::int64_t> id = active_ ? record_id(*active_) : std::nullopt;
        if (!id) throw auth::AuthorizationError(std::string(STORE_SELECTION_REQUIRED_MESSAGE));
        call = StoreCall{token_.value_or(std::string()), *id, epoch_};
    }
    if (!client_->requires_context_store_authorization()) return call;

    const Record answer = client_->authorize_store(call.token, Record(call.store_id));
    std::lock_guard lock(mutex_);
    // A newer choice or an expiry since the start keeps its own records.
    if (epoch_ == call.epoch && active_ && record_id(*active_) == call.store_id) {
        merchant_ = object_member(answer, "merchant", merchant_);
        active_ = object_member(answer, "store", *active_);
    }
    return call;
}

std::int64_t MerchantAppContext::require_store_id() { return begin_store_call().store_id; }

std::optional<std::int64_t> MerchantAppContext::store_id() {
    std::uint64_t epoch = 0;
    std::optional<std::int64_t> id;
    {
        std::lock_guard lock(mutex_);
        if (!active_) return std::nullopt;
        epoch = epoch_;
        // The id is noted along with the epoch to recognise the same choice later. If it is none,
        // begin_store_call raises, none matches none below, and the unusable record is dropped.
        id = record_id(*active_);
    }
    try {
        return begin_store_call().store_id;
    } catch (const auth::AuthenticationError&) {
    } catch (const auth::AuthorizationError&) {
    }
    std::lock_guard lock(mutex_);
    // If a selection moved the epoch from 4 to 5 during the call, the failure concerns the older
    // choice: the new active store stays, although this call still answers none.
    if (epoch_ == epoch && active_ && record_id(*active_) == id) active_.reset();
    return std::nullopt;
}

void MerchantAppContext::expire_session() {
    std::lock_guard lock(mutex_);
    token_.reset();
    active_.reset();
    stores_ = Record::array();
    // Nothing sets this back, so an expired context cannot select a store again.
    expired_ = true;
    ++epoch_;
}

Record MerchantAppContext::select_store(Value store_id) {
    const std::int64_t id = api::to_id(store_id, "store_id");
    std::string token;
    std::uint64_t epoch = 0;
    {
        std::lock_guard lock(mutex_);
        token = token_.value_or(std::string());
        epoch = epoch_;
    }
    const Record session = client_->get_session(token);
    Record stores = store_list(session);
    // Searches the list just read, not stores_, so a store granted since the last read can be
    // chosen.
    std::optional<Record> found = find_store(stores, id);
    if (!found) throw auth::AuthorizationError(std::string(auth::STORE_NOT_AUTHORIZED_MESSAGE));

    std::lock_guard lock(mutex_);
    // Tested before the epoch, because expiry advances that too and would otherwise be reported as
    // a missing selection.
    if (expired_) throw auth::AuthenticationError(std::string(auth::SESSION_INVALID_MESSAGE));
    // A choice made while this one waited for its answer is the newer one.
    if (epoch_ != epoch) {
        // With two selections started at epoch 3, the first to finish makes it 4; the second then
        // returns the first one's store, not the one it asked for.
        if (active_) return *active_;
        throw auth::AuthorizationError(std::string(STORE_SELECTION_REQUIRED_MESSAGE));
    }
    merchant_ = object_member(session, "merchant", merchant_);
    stores_ = std::move(stores);
    active_ = std::move(found);
    last_refresh_ = now();
    ++epoch_;
    return *active_;
}

bool MerchantAppContext::authorization_refresh_due(double max_age_seconds) const {
    std::lock_guard lock(mutex_);
    // The exact opposite of the shortcut in refresh_authorization: with a read at 100 and a limit
    // of 60, 159 is not due and 160 is.
    return token_.has_value() && now() - last_refresh_ >= max_age_seconds;
}

std::optional<Record> MerchantAppContext::refresh_authorization(RefreshOptions options) {
    std::string token;
    std::uint64_t epoch = 0;
    {
        std::lock_guard lock(mutex_);
        // Without a token the shortcut is skipped, so the client is asked with an empty token.
        if (!options.force && token_ && now() - last_refresh_ < options.max_age_seconds) {
            return active_;
        }
        token = token_.value_or(std::string());
        epoch = epoch_;
    }
    const Record session = client_->get_session(token);

    std::lock_guard lock(mutex_);
    // Expired or re-chosen meanwhile: that state is newer than this answer.
    if (expired_ || epoch_ != epoch) return active_;
    merchant_ = object_member(session, "merchant", merchant_);
    stores_ = store_list(session);
    if (active_) {
        const std::optional<std::int64_t> id = record_id(*active_);
        // Only membership is checked; the active record itself is not replaced by the listed one.
        if (!id || !find_store(stores_, *id)) active_.reset();
    }
    last_refresh_ = now();
    return active_;
}

bool MerchantAppContext::logout() { return client_->logout(current_token()); }

Record MerchantAppContext::get_platform_usage() {
    return client_->get_platform_usage(current_token());
}

Record MerchantAppContext::update_store_profile(Value fields) {
    const StoreCall call = begin_store_call();
    Record answer = client_->update_store_profile(call.token, Record(call.store_id), fields);
    std::lock_guard lock(mutex_);
    // A matching id also proves that active_ holds an object, which the keyed writes below rely
    // on. The answer's "store_name" lands under "name", while "currency" keeps its key; a key
    // missing from the answer leaves the old value.
    if (epoch_ == call.epoch && active_ && record_id(*active_) == call.store_id &&
        answer.is_object()) {
        if (const auto name = answer.find("store_name"); name != answer.end()) {
            (*active_)["name"] = *name;
        }
        if (const auto currency = answer.find("currency"); currency != answer.end()) {
            (*active_)["currency"] = *currency;
        }
    }
    return answer;
}

}  // namespace quilvane::signin
