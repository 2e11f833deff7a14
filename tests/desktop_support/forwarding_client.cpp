/*
 * Wraps another MerchantClient so that tests can watch and steer the calls made to it. A recorded
 * call first goes through before(), which notes it, parks it when its name is held and throws when
 * a failure is set; only then does it reach inner_, and a Record answer passes through edited() on
 * the way back. The Flight from before() keeps the call counted as running until its method ends.
 * One mutex guards all this shared state, and changed_ wakes both waiting tests and parked calls.
 * The mutex is free while inner_, a failure or an edit runs, so one slow call does not block the
 * others.
 */
#include "tests/desktop_support/forwarding_client.hpp"

#include <utility>

#include "app/api/client_errors.hpp"

namespace quilvane::testing {

// The wrapped client is shared: the test can keep its own pointer to it and change its state
// behind the wrapper's back.
ForwardingClient::ForwardingClient(std::shared_ptr<api::MerchantClient> inner)
    : inner_(std::move(inner)) {}

// Hands out a copy taken under the lock, so the caller can walk it while other threads go on
// adding calls. Calls stand in the order in which they entered before(), which need not be the
// order in which they finished.
std::vector<ForwardingClient::Call> ForwardingClient::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Keeps the recorded order among the calls of one name, so the last element is the latest attempt.
// An unknown name gives an empty vector, the same as a method that was not called yet.
std::vector<ForwardingClient::Call> ForwardingClient::calls(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> named;
    for (const Call& call : calls_) {
        if (call.name == name) named.push_back(call);
    }
    return named;
}

// Counts attempts, not successes: a call is recorded before it is held or made to fail. With
// fail_next() on a name, one failing call and one retry that works give 2.
std::size_t ForwardingClient::count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Call& call : calls_) n += call.name == name ? 1 : 0;
    return n;
}

// Starts the counting afresh for count(), calls() and wait_for_call(). Holds, failures, edits and
// the number of running calls stay as they are. Nobody is woken, since dropping calls can only
// take a waiter further from its number.
void ForwardingClient::forget_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Waits until at least `times` calls of this name have begun since the last forget_calls(); they
// may still be held or running. Calls that came before the wait count too, so a call that was
// quicker than the test is not missed. The result is false only when the time ran out with too few
// calls, and `times` of 0 is true at once.
bool ForwardingClient::wait_for_call(std::string_view name, std::size_t times,
                                     std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The count is done here and not through count(), which would lock mutex_ again while this
    // thread already holds it. wait_for() lets the lock go while it sleeps and has it back
    // whenever it runs the test.
    return changed_.wait_for(lock, timeout, [&] {
        std::size_t n = 0;
        for (const Call& call : calls_) n += call.name == name ? 1 : 0;
        return n >= times;
    });
}

// Must come before the call it is meant to stop, since before() looks for a hold only once, on
// entry. A call that is already past that point is not affected.
void ForwardingClient::hold(std::string name) {
    std::lock_guard lock(mutex_);
    holds_.insert(std::move(name));
}

// True once a call of this name is parked in before(), so the test knows that the call has begun
// and that inner_ has not seen it. Waiting for a name that was released already, or that was never
// held, runs into the timeout and gives false.
bool ForwardingClient::wait_until_held(std::string_view name,
                                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return waiting_.contains(name); });
}

// Lets a parked call go on, or takes back a hold that no call has met yet. Both sets are looked at
// because the test may not know whether the call has arrived: before() moves the name from holds_
// to waiting_ when it does.
void ForwardingClient::release(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (auto it = holds_.find(name); it != holds_.end()) holds_.erase(it);
    if (auto it = waiting_.find(name); it != waiting_.end()) waiting_.erase(it);
    // A parked call sleeps without a time limit, so it goes on only if it is woken after its name
    // has left waiting_.
    changed_.notify_all();
}

// Frees every parked call and drops the holds still to be met. Useful before a test ends, since a
// thread parked in before() cannot be joined until its name is gone from waiting_. Failures stay
// set, so a freed call may still throw.
void ForwardingClient::release_all() {
    std::lock_guard lock(mutex_);
    holds_.clear();
    waiting_.clear();
    changed_.notify_all();
}

// Sets what the next calls of this name throw in place of reaching inner_. A positive `times` is
// used up call by call, 0 takes the failure away, and a negative number keeps failing until pass()
// or another fail() changes it. A second fail() for the same name replaces the first together with
// its count; the two do not add up.
void ForwardingClient::fail(std::string name, std::function<void()> raise, int times) {
    std::lock_guard lock(mutex_);
    if (times == 0) {
        failures_.erase(name);
        return;
    }
    failures_[std::move(name)] = Failure{std::move(raise), times};
}

// The common case, an error answer from the server. It only builds the function that throws, so
// the counting rules of the general form hold here too, `times` of 0 included.
void ForwardingClient::fail(std::string name, int status, std::string code, std::string message,
                            int times) {
    fail(
        std::move(name),
        [status, code = std::move(code), message = std::move(message)] {
            // The captured texts are passed on without being moved out, so the same function can
            // throw the same error again when `times` is more than 1.
            throw api::MerchantApiError(status, code, message);
        },
        times);
}

// One failure and then normal service, which is what a test of a retry needs: the first call
// throws, the second reaches inner_.
void ForwardingClient::fail_next(std::string name, std::function<void()> raise) {
    fail(std::move(name), std::move(raise), 1);
}

// The same single failure for an error answer; it goes through the status form of fail(), which
// wraps the error in a function.
void ForwardingClient::fail_next(std::string name, int status, std::string code,
                                 std::string message) {
    fail(std::move(name), status, std::move(code), std::move(message), 1);
}

// Ends a failure early, whatever is left of its count, and does nothing when none is set. A call
// that has already picked up its failure in before() still throws.
void ForwardingClient::pass(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (auto it = failures_.find(name); it != failures_.end()) failures_.erase(it);
}

// Sets a change made to the answers of one method, or with the name "*" to every answer that goes
// through edited(). It stays until it is replaced, and an empty function takes it away. Methods
// that return a bool, a string, a session or image content do not go through edited(), so an edit
// under their names has no effect.
void ForwardingClient::edit_answers(std::string name, std::function<Record(Record)> edit) {
    std::lock_guard lock(mutex_);
    if (!edit) {
        edits_.erase(name);
        return;
    }
    edits_[std::move(name)] = std::move(edit);
}

// Applies the edit for this name first and the "*" edit to its result, so the general edit has the
// last word. With neither set, the answer comes back as inner_ gave it.
Record ForwardingClient::edited(std::string_view name, Record answer) const {
    std::function<Record(Record)> edit;
    std::function<Record(Record)> every;
    {
        // The functions are copied out and run after the lock is gone. An edit can then use the
        // client itself, or take its time, without blocking other calls, and replacing it
        // meanwhile does not pull it from under this one.
        std::lock_guard lock(mutex_);
        if (auto it = edits_.find(name); it != edits_.end()) edit = it->second;
        if (auto it = edits_.find(std::string_view("*")); it != edits_.end()) every = it->second;
    }
    if (edit) answer = edit(std::move(answer));
    return every ? every(std::move(answer)) : answer;
}

// Sets the bytes that get_product_image_content() gives for this image id, in any store and under
// any product. A second call for the same id replaces the first.
void ForwardingClient::serve_image_data(std::int64_t image_id, std::string data) {
    std::lock_guard lock(mutex_);
    served_images_[image_id] = std::move(data);
}

// Marks the end of a call, whether its method returned or threw. A Flight without a client counts
// for nothing and must leave the number alone. Since this touches the client's mutex, the client
// has to outlive its running calls.
ForwardingClient::Flight::~Flight() {
    if (client_ == nullptr) return;
    std::lock_guard lock(client_->mutex_);
    --client_->in_flight_;
    client_->changed_.notify_all();
}

// True when no call is between before() and the end of its method, edits included. A held call
// counts as running, so it must be released first or the wait times out. Before any call has begun
// the answer is true at once, so a test that expects one should use wait_for_call() first.
bool ForwardingClient::wait_until_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return in_flight_ == 0; });
}

// The gate that recorded calls pass before inner_ sees them. The order is fixed: note the call,
// wait if it is held, then look for a failure. A test can therefore see a held call in calls(),
// and can still choose its failure while it is parked.
ForwardingClient::Flight ForwardingClient::before(std::string_view name, Token token, Record args) {
    std::function<void()> failure;
    {
        std::unique_lock lock(mutex_);
        // Counted before the hold, so that wait_until_idle() does not take a parked call for a
        // finished one.
        ++in_flight_;
        calls_.push_back(Call{std::string(name), std::string(token), std::move(args)});
        if (auto it = holds_.find(name); it != holds_.end()) {
            // The hold is used up by the call that meets it. After one hold("list_orders"), the
            // first list_orders call is parked here and a second one made meanwhile goes straight
            // through.
            holds_.erase(it);
            const std::string key(name);
            waiting_.insert(key);
            // Woken before going to sleep: wait_until_held() needs to see the name in waiting_,
            // and wait_for_call() the call just recorded. Without this both would sleep on while
            // the call is parked.
            changed_.notify_all();
            // Sleeps with the lock released, so other calls and the test can go on. There is no
            // timeout: only release() or release_all() ends it.
            changed_.wait(lock, [&] { return !waiting_.contains(key); });
        }
        changed_.notify_all();
        // Looked up after the hold, so a failure set or taken back while the call was parked is
        // the one that counts.
        if (auto it = failures_.find(name); it != failures_.end()) {
            // Copied first, because the next line may erase the entry that owns the function.
            failure = it->second.raise;
            // With `times` 2 the first call leaves 1 and the second reaches 0 and removes the
            // entry, so the third gets through. A negative count fails the first test and is never
            // lowered.
            if (it->second.remaining > 0 && --it->second.remaining == 0) failures_.erase(it);
        }
    }
    // Made before the failure is raised, so that a throw still takes the call off the running
    // count. It stands outside the locked block because its destructor locks mutex_ itself.
    Flight flight(*this);
    if (failure) failure();
    return flight;
}

// Asked straight from inner_: it is not recorded and cannot be held or made to fail. A failure
// thrown from here would end the program, since the method is noexcept.
bool ForwardingClient::requires_context_store_authorization() const noexcept {
    return inner_->requires_context_store_authorization();
}

// There is no token yet, so the call is recorded with an empty one. The session comes back just as
// inner_ made it; a test changes the outcome with fail() or through inner_.
api::AuthenticatedSession ForwardingClient::login(Value email, Value password, Value remember_me) {
    // The Flight needs a name: as a temporary it would end on this line, and the call would no
    // longer count as running while inner_ works.
    const Flight flight = before("login", "", Record::array({email, password, remember_me}));
    return inner_->login(email, password, remember_me);
}

// `fields` is recorded as one element, so a test reads a single field through args[0].
Record ForwardingClient::register_merchant(Value fields) {
    const Flight flight = before("register_merchant", "", Record::array({fields}));
    // inner_ has answered before edited() looks for an edit, so an edit set while the call was
    // held or running still applies.
    return edited("register_merchant", inner_->register_merchant(fields));
}

// Gives a session, as login() does, so edits do not reach it.
api::AuthenticatedSession ForwardingClient::verify_email(Value email, Value code,
                                                         Value remember_me) {
    const Flight flight = before("verify_email", "", Record::array({email, code, remember_me}));
    return inner_->verify_email(email, code, remember_me);
}

Record ForwardingClient::resend_email_verification(Value email) {
    const Flight flight = before("resend_email_verification", "", Record::array({email}));
    return edited("resend_email_verification", inner_->resend_email_verification(email));
}

Record ForwardingClient::forgot_password(Value email) {
    const Flight flight = before("forgot_password", "", Record::array({email}));
    return edited("forgot_password", inner_->forgot_password(email));
}

// The arguments are recorded in the order of the parameters, here email, code and new password.
// That holds for the other methods as well.
Record ForwardingClient::reset_password(Value email, Value code, Value new_password) {
    const Flight flight = before("reset_password", "", Record::array({email, code, new_password}));
    return edited("reset_password", inner_->reset_password(email, code, new_password));
}

// The token is kept apart from the arguments, so a method that takes nothing else records an empty
// array. The bool answer is not edited.
bool ForwardingClient::logout(Token token) {
    const Flight flight = before("logout", token, Record::array());
    return inner_->logout(token);
}

Record ForwardingClient::get_session(Token token) {
    const Flight flight = before("get_session", token, Record::array());
    return edited("get_session", inner_->get_session(token));
}

Record ForwardingClient::list_stores(Token token) {
    const Flight flight = before("list_stores", token, Record::array());
    return edited("list_stores", inner_->list_stores(token));
}

// In the methods that work on one store, the store id is args[0], which lets a test tell apart the
// calls made before and after a change of store.
Record ForwardingClient::authorize_store(Token token, Value store_id) {
    const Flight flight = before("authorize_store", token, Record::array({store_id}));
    return edited("authorize_store", inner_->authorize_store(token, store_id));
}

Record ForwardingClient::get_store_summary(Token token, Value store_id) {
    const Flight flight = before("get_store_summary", token, Record::array({store_id}));
    return edited("get_store_summary", inner_->get_store_summary(token, store_id));
}

// The same name is recorded for every currency; args[1] tells which one was asked for.
Record ForwardingClient::get_usage(Token token, Value store_id, Value currency) {
    const Flight flight = before("get_usage", token, Record::array({store_id, currency}));
    return edited("get_usage", inner_->get_usage(token, store_id, currency));
}

Record ForwardingClient::set_billing_currency(Token token, Value store_id, Value currency) {
    const Flight flight =
        before("set_billing_currency", token, Record::array({store_id, currency}));
    return edited("set_billing_currency", inner_->set_billing_currency(token, store_id, currency));
}

Record ForwardingClient::get_platform_usage(Token token) {
    const Flight flight = before("get_platform_usage", token, Record::array());
    return edited("get_platform_usage", inner_->get_platform_usage(token));
}

Record ForwardingClient::get_platform_billing(Token token) {
    const Flight flight = before("get_platform_billing", token, Record::array());
    return edited("get_platform_billing", inner_->get_platform_billing(token));
}

// The request id is args[3] here and not the last element, since the note follows it.
Record ForwardingClient::set_platform_store_discount(Token token, Value store_id, Value percentage,
                                                     Value duration_days, Value request_id,
                                                     Value note) {
    const Flight flight =
        before("set_platform_store_discount", token,
               Record::array({store_id, percentage, duration_days, request_id, note}));
    return edited("set_platform_store_discount",
                  inner_->set_platform_store_discount(token, store_id, percentage, duration_days,
                                                      request_id, note));
}

Record ForwardingClient::get_platform_stores(Token token) {
    const Flight flight = before("get_platform_stores", token, Record::array());
    return edited("get_platform_stores", inner_->get_platform_stores(token));
}

// args[1] holds the wanted state, so switching a store on and off are two calls of the same name.
Record ForwardingClient::set_platform_store_active(Token token, Value store_id, Value active,
                                                   Value request_id) {
    const Flight flight =
        before("set_platform_store_active", token, Record::array({store_id, active, request_id}));
    return edited("set_platform_store_active",
                  inner_->set_platform_store_active(token, store_id, active, request_id));
}

Record ForwardingClient::get_platform_merchants(Token token) {
    const Flight flight = before("get_platform_merchants", token, Record::array());
    return edited("get_platform_merchants", inner_->get_platform_merchants(token));
}

// Recorded apart from set_platform_store_active(), with the merchant's id in args[0] in place of a
// store's.
Record ForwardingClient::set_platform_merchant_active(Token token, Value merchant_id, Value active,
                                                      Value request_id) {
    const Flight flight = before("set_platform_merchant_active", token,
                                 Record::array({merchant_id, active, request_id}));
    return edited("set_platform_merchant_active",
                  inner_->set_platform_merchant_active(token, merchant_id, active, request_id));
}

Record ForwardingClient::reset_platform_merchant_password(Token token, Value merchant_id,
                                                          Value new_password, Value request_id) {
    const Flight flight = before("reset_platform_merchant_password", token,
                                 Record::array({merchant_id, new_password, request_id}));
    return edited(
        "reset_platform_merchant_password",
        inner_->reset_platform_merchant_password(token, merchant_id, new_password, request_id));
}

// Reading, saving, verifying and deleting each have their own name, so a test can hold the save
// while the status is still being read.
Record ForwardingClient::get_ai_credential_status(Token token) {
    const Flight flight = before("get_ai_credential_status", token, Record::array());
    return edited("get_ai_credential_status", inner_->get_ai_credential_status(token));
}

Record ForwardingClient::save_ai_credential(Token token, Value api_key, Value request_id) {
    const Flight flight = before("save_ai_credential", token, Record::array({api_key, request_id}));
    return edited("save_ai_credential", inner_->save_ai_credential(token, api_key, request_id));
}

// A test can spoil this in two ways: fail() throws before inner_ is asked, while edit_answers()
// changes the answer after inner_ has done its work.
Record ForwardingClient::verify_ai_credential(Token token) {
    const Flight flight = before("verify_ai_credential", token, Record::array());
    return edited("verify_ai_credential", inner_->verify_ai_credential(token));
}

// Unlike delete_product() this answers with a Record, so edits apply.
Record ForwardingClient::delete_ai_credential(Token token) {
    const Flight flight = before("delete_ai_credential", token, Record::array());
    return edited("delete_ai_credential", inner_->delete_ai_credential(token));
}

// No store id is passed in the calls for this bot, so the token alone tells whose bot is meant.
Record ForwardingClient::get_merchant_notification_bot_status(Token token) {
    const Flight flight = before("get_merchant_notification_bot_status", token, Record::array());
    return edited("get_merchant_notification_bot_status",
                  inner_->get_merchant_notification_bot_status(token));
}

// The bot token is args[0] and the request id args[1]; connect_telegram() has a store id before
// them.
Record ForwardingClient::save_merchant_notification_bot(Token token, Value bot_token,
                                                        Value request_id) {
    const Flight flight =
        before("save_merchant_notification_bot", token, Record::array({bot_token, request_id}));
    return edited("save_merchant_notification_bot",
                  inner_->save_merchant_notification_bot(token, bot_token, request_id));
}

Record ForwardingClient::verify_merchant_notification_bot(Token token) {
    const Flight flight = before("verify_merchant_notification_bot", token, Record::array());
    return edited("verify_merchant_notification_bot",
                  inner_->verify_merchant_notification_bot(token));
}

Record ForwardingClient::delete_merchant_notification_bot(Token token) {
    const Flight flight = before("delete_merchant_notification_bot", token, Record::array());
    return edited("delete_merchant_notification_bot",
                  inner_->delete_merchant_notification_bot(token));
}

Record ForwardingClient::get_account_email_credential_status(Token token) {
    const Flight flight = before("get_account_email_credential_status", token, Record::array());
    return edited("get_account_email_credential_status",
                  inner_->get_account_email_credential_status(token));
}

// Laid out like the other two saves of a credential, with the new value in args[0] and the request
// id in args[1].
Record ForwardingClient::save_account_email_credential(Token token, Value app_password,
                                                       Value request_id) {
    const Flight flight =
        before("save_account_email_credential", token, Record::array({app_password, request_id}));
    return edited("save_account_email_credential",
                  inner_->save_account_email_credential(token, app_password, request_id));
}

Record ForwardingClient::verify_account_email_credential(Token token) {
    const Flight flight = before("verify_account_email_credential", token, Record::array());
    return edited("verify_account_email_credential",
                  inner_->verify_account_email_credential(token));
}

Record ForwardingClient::delete_account_email_credential(Token token) {
    const Flight flight = before("delete_account_email_credential", token, Record::array());
    return edited("delete_account_email_credential",
                  inner_->delete_account_email_credential(token));
}

Record ForwardingClient::list_product_variants(Token token, Value store_id) {
    const Flight flight = before("list_product_variants", token, Record::array({store_id}));
    return edited("list_product_variants", inner_->list_product_variants(token, store_id));
}

// The bool is passed on unedited. To play a refusal a test uses fail(), or sets up inner_ so that
// it gives false.
bool ForwardingClient::delete_product(Token token, Value store_id, Value product_id) {
    const Flight flight = before("delete_product", token, Record::array({store_id, product_id}));
    return inner_->delete_product(token, store_id, product_id);
}

Record ForwardingClient::list_product_images(Token token, Value store_id, Value product_id) {
    const Flight flight =
        before("list_product_images", token, Record::array({store_id, product_id}));
    return edited("list_product_images", inner_->list_product_images(token, store_id, product_id));
}

// Counted apart from list_product_images(), so a test can check that a page asks once for the
// whole store and not once for each product.
Record ForwardingClient::list_store_product_images(Token token, Value store_id) {
    const Flight flight = before("list_store_product_images", token, Record::array({store_id}));
    return edited("list_store_product_images", inner_->list_store_product_images(token, store_id));
}

// Asks inner_ even when bytes were set for the image, so an image that inner_ refuses still
// throws. Only the data is swapped; the rest of the content stays as inner_ gave it.
api::ImageContent ForwardingClient::get_product_image_content(Token token, Value store_id,
                                                              Value product_id, Value image_id) {
    const Flight flight =
        before("get_product_image_content", token, Record::array({store_id, product_id, image_id}));
    api::ImageContent content =
        inner_->get_product_image_content(token, store_id, product_id, image_id);
    // Only a whole number can match a served id. An id of another kind keeps the data of inner_,
    // and is not put through a conversion that could throw.
    if (image_id.is_number_integer()) {
        // Locked only now, after inner_ has answered, so loading one image does not stop other
        // calls.
        std::lock_guard lock(mutex_);
        auto served = served_images_.find(image_id.get<std::int64_t>());
        if (served != served_images_.end()) content.data = served->second;
    }
    return content;
}

Record ForwardingClient::add_product_image(Token token, Value store_id, Value product_id,
                                           Value fields) {
    const Flight flight =
        before("add_product_image", token, Record::array({store_id, product_id, fields}));
    return edited("add_product_image",
                  inner_->add_product_image(token, store_id, product_id, fields));
}

// Bytes set with serve_image_data() are not dropped when the image is deleted. They are used only
// as long as inner_ still answers for that id.
Record ForwardingClient::delete_product_image(Token token, Value store_id, Value product_id,
                                              Value image_id) {
    const Flight flight =
        before("delete_product_image", token, Record::array({store_id, product_id, image_id}));
    return edited("delete_product_image",
                  inner_->delete_product_image(token, store_id, product_id, image_id));
}

// The changed fields are args[3], after the three ids.
Record ForwardingClient::update_product_image(Token token, Value store_id, Value product_id,
                                              Value image_id, Value fields) {
    const Flight flight = before("update_product_image", token,
                                 Record::array({store_id, product_id, image_id, fields}));
    return edited("update_product_image",
                  inner_->update_product_image(token, store_id, product_id, image_id, fields));
}

Record ForwardingClient::get_product_variant(Token token, Value store_id, Value variant_id) {
    const Flight flight =
        before("get_product_variant", token, Record::array({store_id, variant_id}));
    return edited("get_product_variant", inner_->get_product_variant(token, store_id, variant_id));
}

// The request id comes before the fields, at args[1]. In update_product_variant() the variant's id
// pushes it to args[2].
Record ForwardingClient::create_product_variant(Token token, Value store_id, Value request_id,
                                                Value fields) {
    const Flight flight =
        before("create_product_variant", token, Record::array({store_id, request_id, fields}));
    return edited("create_product_variant",
                  inner_->create_product_variant(token, store_id, request_id, fields));
}

Record ForwardingClient::update_product_variant(Token token, Value store_id, Value variant_id,
                                                Value request_id, Value fields) {
    const Flight flight = before("update_product_variant", token,
                                 Record::array({store_id, variant_id, request_id, fields}));
    return edited("update_product_variant",
                  inner_->update_product_variant(token, store_id, variant_id, request_id, fields));
}

// Has the same arguments as create_product_variant(), so only the recorded name tells the two
// apart.
Record ForwardingClient::save_product_catalog(Token token, Value store_id, Value request_id,
                                              Value fields) {
    const Flight flight =
        before("save_product_catalog", token, Record::array({store_id, request_id, fields}));
    return edited("save_product_catalog",
                  inner_->save_product_catalog(token, store_id, request_id, fields));
}

// Holding this name stops one load of the list. A test can start a second load, let it finish, and
// then release the first to see what the page does with the late answer.
Record ForwardingClient::list_orders(Token token, Value store_id) {
    const Flight flight = before("list_orders", token, Record::array({store_id}));
    return edited("list_orders", inner_->list_orders(token, store_id));
}

Record ForwardingClient::get_order(Token token, Value store_id, Value order_id) {
    const Flight flight = before("get_order", token, Record::array({store_id, order_id}));
    return edited("get_order", inner_->get_order(token, store_id, order_id));
}

// No request id is passed here, so a repeated save can be told from the first only by its place in
// calls().
Record ForwardingClient::update_order_customer_details(Token token, Value store_id, Value order_id,
                                                       Value fields) {
    const Flight flight =
        before("update_order_customer_details", token, Record::array({store_id, order_id, fields}));
    return edited("update_order_customer_details",
                  inner_->update_order_customer_details(token, store_id, order_id, fields));
}

// Each attempt is recorded with its request id in args[3]. After fail_next() and a retry, a test
// can compare the two to see whether the caller used the same id again.
Record ForwardingClient::advance_order(Token token, Value store_id, Value order_id,
                                       Value target_status, Value request_id) {
    const Flight flight = before("advance_order", token,
                                 Record::array({store_id, order_id, target_status, request_id}));
    return edited("advance_order",
                  inner_->advance_order(token, store_id, order_id, target_status, request_id));
}

Record ForwardingClient::cancel_order(Token token, Value store_id, Value order_id,
                                      Value request_id) {
    const Flight flight =
        before("cancel_order", token, Record::array({store_id, order_id, request_id}));
    return edited("cancel_order", inner_->cancel_order(token, store_id, order_id, request_id));
}

// args[1] tells whether inactive agents were asked for; both kinds of request share one name.
Record ForwardingClient::list_delivery_agents(Token token, Value store_id, Value include_inactive) {
    const Flight flight =
        before("list_delivery_agents", token, Record::array({store_id, include_inactive}));
    return edited("list_delivery_agents",
                  inner_->list_delivery_agents(token, store_id, include_inactive));
}

Record ForwardingClient::create_delivery_agent(Token token, Value store_id, Value fields) {
    const Flight flight = before("create_delivery_agent", token, Record::array({store_id, fields}));
    return edited("create_delivery_agent", inner_->create_delivery_agent(token, store_id, fields));
}

// args[2] is the wanted state, after the store and the agent.
Record ForwardingClient::set_delivery_agent_active(Token token, Value store_id, Value agent_id,
                                                   Value active) {
    const Flight flight =
        before("set_delivery_agent_active", token, Record::array({store_id, agent_id, active}));
    return edited("set_delivery_agent_active",
                  inner_->set_delivery_agent_active(token, store_id, agent_id, active));
}

Record ForwardingClient::update_order_fulfillment(Token token, Value store_id, Value order_id,
                                                  Value fields) {
    const Flight flight =
        before("update_order_fulfillment", token, Record::array({store_id, order_id, fields}));
    return edited("update_order_fulfillment",
                  inner_->update_order_fulfillment(token, store_id, order_id, fields));
}

// The request id is args[2], as in cancel_order(), so retries of both can be checked in the same
// way.
Record ForwardingClient::notify_order_customer(Token token, Value store_id, Value order_id,
                                               Value request_id) {
    const Flight flight =
        before("notify_order_customer", token, Record::array({store_id, order_id, request_id}));
    return edited("notify_order_customer",
                  inner_->notify_order_customer(token, store_id, order_id, request_id));
}

Record ForwardingClient::create_merchant_notification_invite(Token token, Value store_id) {
    const Flight flight =
        before("create_merchant_notification_invite", token, Record::array({store_id}));
    return edited("create_merchant_notification_invite",
                  inner_->create_merchant_notification_invite(token, store_id));
}

Record ForwardingClient::list_merchant_notification_destinations(Token token, Value store_id) {
    const Flight flight =
        before("list_merchant_notification_destinations", token, Record::array({store_id}));
    return edited("list_merchant_notification_destinations",
                  inner_->list_merchant_notification_destinations(token, store_id));
}

// Answers with a bool, so the edit for "*" passes it by as well.
bool ForwardingClient::deactivate_merchant_notification_destination(Token token, Value store_id,
                                                                    Value destination_id) {
    const Flight flight = before("deactivate_merchant_notification_destination", token,
                                 Record::array({store_id, destination_id}));
    return inner_->deactivate_merchant_notification_destination(token, store_id, destination_id);
}

Record ForwardingClient::get_store_profile(Token token, Value store_id) {
    const Flight flight = before("get_store_profile", token, Record::array({store_id}));
    return edited("get_store_profile", inner_->get_store_profile(token, store_id));
}

Record ForwardingClient::update_store_profile(Token token, Value store_id, Value fields) {
    const Flight flight = before("update_store_profile", token, Record::array({store_id, fields}));
    return edited("update_store_profile", inner_->update_store_profile(token, store_id, fields));
}

// `fields` is recorded whole, so the call keeps a copy of whatever the page sent for the logo.
Record ForwardingClient::save_store_logo(Token token, Value store_id, Value fields) {
    const Flight flight = before("save_store_logo", token, Record::array({store_id, fields}));
    return edited("save_store_logo", inner_->save_store_logo(token, store_id, fields));
}

// Bytes set with serve_image_data() are not looked up here: they are kept by image id, and a logo
// is asked for by its store alone.
api::ImageContent ForwardingClient::get_store_logo_content(Token token, Value store_id) {
    const Flight flight = before("get_store_logo_content", token, Record::array({store_id}));
    return inner_->get_store_logo_content(token, store_id);
}

Record ForwardingClient::get_accounting(Token token, Value store_id) {
    const Flight flight = before("get_accounting", token, Record::array({store_id}));
    return edited("get_accounting", inner_->get_accounting(token, store_id));
}

// All the costs go in one call and are recorded as one value in args[1], so count() gives the
// number of saves and not of products.
Record ForwardingClient::set_product_costs(Token token, Value store_id, Value costs) {
    const Flight flight = before("set_product_costs", token, Record::array({store_id, costs}));
    return edited("set_product_costs", inner_->set_product_costs(token, store_id, costs));
}

Record ForwardingClient::add_expense(Token token, Value store_id, Value fields) {
    const Flight flight = before("add_expense", token, Record::array({store_id, fields}));
    return edited("add_expense", inner_->add_expense(token, store_id, fields));
}

// The answer is a bool and comes back unedited, while add_expense() returns a Record that edits
// can change.
bool ForwardingClient::delete_expense(Token token, Value store_id, Value expense_id) {
    const Flight flight = before("delete_expense", token, Record::array({store_id, expense_id}));
    return inner_->delete_expense(token, store_id, expense_id);
}

Record ForwardingClient::get_order_financials(Token token, Value store_id, Value order_id) {
    const Flight flight =
        before("get_order_financials", token, Record::array({store_id, order_id}));
    return edited("get_order_financials", inner_->get_order_financials(token, store_id, order_id));
}

// A separate name from the read, so a test can make the save fail and still let the page load the
// figures again.
Record ForwardingClient::update_order_financials(Token token, Value store_id, Value order_id,
                                                 Value fields) {
    const Flight flight =
        before("update_order_financials", token, Record::array({store_id, order_id, fields}));
    return edited("update_order_financials",
                  inner_->update_order_financials(token, store_id, order_id, fields));
}

Record ForwardingClient::get_order_costs(Token token, Value store_id, Value order_id) {
    const Flight flight = before("get_order_costs", token, Record::array({store_id, order_id}));
    return edited("get_order_costs", inner_->get_order_costs(token, store_id, order_id));
}

// Reading the costs and correcting them are recorded under two names; `fields` is args[2], after
// the store and the order.
Record ForwardingClient::correct_order_costs(Token token, Value store_id, Value order_id,
                                             Value fields) {
    const Flight flight =
        before("correct_order_costs", token, Record::array({store_id, order_id, fields}));
    return edited("correct_order_costs",
                  inner_->correct_order_costs(token, store_id, order_id, fields));
}

// Goes to inner_ once for each call. Two quick presses that both get through show as a count of 2.
Record ForwardingClient::create_order_return(Token token, Value store_id, Value order_id,
                                             Value fields) {
    const Flight flight =
        before("create_order_return", token, Record::array({store_id, order_id, fields}));
    return edited("create_order_return",
                  inner_->create_order_return(token, store_id, order_id, fields));
}

Record ForwardingClient::get_order_invoice(Token token, Value store_id, Value order_id) {
    const Flight flight = before("get_order_invoice", token, Record::array({store_id, order_id}));
    return edited("get_order_invoice", inner_->get_order_invoice(token, store_id, order_id));
}

// The filters are kept as the page sent them, so a test can read from args[1] what was searched
// for.
Record ForwardingClient::list_conversations(Token token, Value store_id, Value filters) {
    const Flight flight = before("list_conversations", token, Record::array({store_id, filters}));
    return edited("list_conversations", inner_->list_conversations(token, store_id, filters));
}

// `history` is recorded last, at args[2], which tells apart several loads of the same
// conversation.
Record ForwardingClient::get_conversation(Token token, Value store_id, Value conversation_id,
                                          Value history) {
    const Flight flight =
        before("get_conversation", token, Record::array({store_id, conversation_id, history}));
    return edited("get_conversation",
                  inner_->get_conversation(token, store_id, conversation_id, history));
}

Record ForwardingClient::take_over_conversation(Token token, Value store_id,
                                                Value conversation_id) {
    const Flight flight =
        before("take_over_conversation", token, Record::array({store_id, conversation_id}));
    return edited("take_over_conversation",
                  inner_->take_over_conversation(token, store_id, conversation_id));
}

// The opposite of take_over_conversation() with the same arguments; the order of the two names in
// calls() shows which came last.
Record ForwardingClient::release_conversation_to_ai(Token token, Value store_id,
                                                    Value conversation_id) {
    const Flight flight =
        before("release_conversation_to_ai", token, Record::array({store_id, conversation_id}));
    return edited("release_conversation_to_ai",
                  inner_->release_conversation_to_ai(token, store_id, conversation_id));
}

// The text is args[2] and the request id args[3]. When the call is made to fail, the text is still
// recorded although inner_ never got it.
Record ForwardingClient::send_manual_reply(Token token, Value store_id, Value conversation_id,
                                           Value message_text, Value request_id) {
    const Flight flight =
        before("send_manual_reply", token,
               Record::array({store_id, conversation_id, message_text, request_id}));
    return edited("send_manual_reply", inner_->send_manual_reply(token, store_id, conversation_id,
                                                                 message_text, request_id));
}

Record ForwardingClient::list_handoffs(Token token, Value store_id, Value filters) {
    const Flight flight = before("list_handoffs", token, Record::array({store_id, filters}));
    return edited("list_handoffs", inner_->list_handoffs(token, store_id, filters));
}

Record ForwardingClient::get_handoff(Token token, Value store_id, Value handoff_id) {
    const Flight flight = before("get_handoff", token, Record::array({store_id, handoff_id}));
    return edited("get_handoff", inner_->get_handoff(token, store_id, handoff_id));
}

// The request id follows the handoff's id, at args[2]. inner_ keeps track of what is resolved;
// nothing is remembered here beyond the call itself.
Record ForwardingClient::resolve_handoff(Token token, Value store_id, Value handoff_id,
                                         Value request_id) {
    const Flight flight =
        before("resolve_handoff", token, Record::array({store_id, handoff_id, request_id}));
    return edited("resolve_handoff",
                  inner_->resolve_handoff(token, store_id, handoff_id, request_id));
}

Record ForwardingClient::list_sales_sources(Token token, Value store_id, Value filters) {
    const Flight flight = before("list_sales_sources", token, Record::array({store_id, filters}));
    return edited("list_sales_sources", inner_->list_sales_sources(token, store_id, filters));
}

Record ForwardingClient::get_sales_source(Token token, Value store_id, Value source_id) {
    const Flight flight = before("get_sales_source", token, Record::array({store_id, source_id}));
    return edited("get_sales_source", inner_->get_sales_source(token, store_id, source_id));
}

// Accounts and products are loaded under names of their own, so a test can hold or fail one of the
// two lists and let the other through.
Record ForwardingClient::list_sales_source_accounts(Token token, Value store_id) {
    const Flight flight = before("list_sales_source_accounts", token, Record::array({store_id}));
    return edited("list_sales_source_accounts",
                  inner_->list_sales_source_accounts(token, store_id));
}

Record ForwardingClient::list_sales_source_products(Token token, Value store_id) {
    const Flight flight = before("list_sales_source_products", token, Record::array({store_id}));
    return edited("list_sales_source_products",
                  inner_->list_sales_source_products(token, store_id));
}

Record ForwardingClient::register_sales_source(Token token, Value store_id, Value fields) {
    const Flight flight = before("register_sales_source", token, Record::array({store_id, fields}));
    return edited("register_sales_source", inner_->register_sales_source(token, store_id, fields));
}

// The wanted state is args[2] and the request id args[3].
Record ForwardingClient::set_sales_source_active(Token token, Value store_id, Value source_id,
                                                 Value active, Value request_id) {
    const Flight flight = before("set_sales_source_active", token,
                                 Record::array({store_id, source_id, active, request_id}));
    return edited("set_sales_source_active",
                  inner_->set_sales_source_active(token, store_id, source_id, active, request_id));
}

// args[2] is the whole new set of product ids. The two methods below have a single product id in
// that place, with the request id at args[3] in all three.
Record ForwardingClient::replace_sales_source_products(Token token, Value store_id, Value source_id,
                                                       Value product_ids, Value request_id) {
    const Flight flight = before("replace_sales_source_products", token,
                                 Record::array({store_id, source_id, product_ids, request_id}));
    return edited(
        "replace_sales_source_products",
        inner_->replace_sales_source_products(token, store_id, source_id, product_ids, request_id));
}

Record ForwardingClient::add_sales_source_product(Token token, Value store_id, Value source_id,
                                                  Value product_id, Value request_id) {
    const Flight flight = before("add_sales_source_product", token,
                                 Record::array({store_id, source_id, product_id, request_id}));
    return edited(
        "add_sales_source_product",
        inner_->add_sales_source_product(token, store_id, source_id, product_id, request_id));
}

// Returns a Record although it removes something, so its answer can be edited.
Record ForwardingClient::remove_sales_source_product(Token token, Value store_id, Value source_id,
                                                     Value product_id, Value request_id) {
    const Flight flight = before("remove_sales_source_product", token,
                                 Record::array({store_id, source_id, product_id, request_id}));
    return edited(
        "remove_sales_source_product",
        inner_->remove_sales_source_product(token, store_id, source_id, product_id, request_id));
}

Record ForwardingClient::list_channels(Token token, Value store_id) {
    const Flight flight = before("list_channels", token, Record::array({store_id}));
    return edited("list_channels", inner_->list_channels(token, store_id));
}

// args[1] names the channel, so the calls for several channels share one name and one count. A
// hold or a failure set here takes the first call that comes, whichever channel it is for.
Record ForwardingClient::get_channel_connection(Token token, Value store_id, Value channel) {
    const Flight flight =
        before("get_channel_connection", token, Record::array({store_id, channel}));
    return edited("get_channel_connection",
                  inner_->get_channel_connection(token, store_id, channel));
}

// The answer is a plain string and not a Record, so it is passed on unedited. args[2] keeps the
// redirect address the caller gave.
std::string ForwardingClient::begin_channel_connection(Token token, Value store_id, Value channel,
                                                       Value redirect_uri) {
    const Flight flight =
        before("begin_channel_connection", token, Record::array({store_id, channel, redirect_uri}));
    return inner_->begin_channel_connection(token, store_id, channel, redirect_uri);
}

// Has its own name, apart from begin_channel_connection(), so a test can tell which way of
// connecting a page took.
Record ForwardingClient::connect_telegram(Token token, Value store_id, Value bot_token,
                                          Value request_id) {
    const Flight flight =
        before("connect_telegram", token, Record::array({store_id, bot_token, request_id}));
    return edited("connect_telegram",
                  inner_->connect_telegram(token, store_id, bot_token, request_id));
}

// The channel is args[1] and the request id args[2].
Record ForwardingClient::disconnect_channel(Token token, Value store_id, Value channel,
                                            Value request_id) {
    const Flight flight =
        before("disconnect_channel", token, Record::array({store_id, channel, request_id}));
    return edited("disconnect_channel",
                  inner_->disconnect_channel(token, store_id, channel, request_id));
}

Record ForwardingClient::get_sales_policy(Token token, Value store_id) {
    const Flight flight = before("get_sales_policy", token, Record::array({store_id}));
    return edited("get_sales_policy", inner_->get_sales_policy(token, store_id));
}

// The expected version is passed on and recorded at args[2], but is not compared here. A test can
// play a conflict with fail(), or leave the judgement to inner_.
Record ForwardingClient::update_sales_policy(Token token, Value store_id, Value policy,
                                             Value expected_version, Value request_id) {
    const Flight flight = before("update_sales_policy", token,
                                 Record::array({store_id, policy, expected_version, request_id}));
    return edited("update_sales_policy", inner_->update_sales_policy(token, store_id, policy,
                                                                     expected_version, request_id));
}

}  // namespace quilvane::testing
