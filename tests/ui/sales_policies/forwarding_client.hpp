/*
 * Puts one shared gate, before(), in front of a wrapped merchant client. An operation override
 * hands before() its name and arguments, and only when that returns does it make the same call on
 * inner_ and pass the result back unchanged. The test steers the gate with hold(), release(),
 * wait_until_held() and fail_next() and reads it with calls(); they meet before() in the fields
 * under mutex_, and cv_ carries the wake-ups both ways. To catch a call midway, a test calls
 * hold(), starts the operation on another thread, calls wait_until_held(), looks at the page, then
 * calls release().
 */
#pragma once
// A merchant client that forwards every operation to another one (the in-process
// client of the test's store) and, on the way, records each call's name and arguments
// (those after the token), can hold the next call of one operation on a latch until the
// test releases it, and can make the next call of one operation fail. Safe across
// threads: a worker's call may wait on the latch while the test runs on the UI thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/merchant_client.hpp"

namespace quilvane::testing {

// To add an operation, override it, call before() with the method's exact name and its arguments
// in parameter order, then forward to inner_. Holds, failures and lookups compare these strings,
// so a misspelt name compiles but is never matched by the test. An override without before() would
// still forward, but unrecorded and out of reach of hold() and fail_next().
class ForwardingClient : public api::MerchantClient {
  public:
    // args keeps the parameter order of the operation, so get_usage records store_id, then
    // currency, and an operation that takes only a token, such as logout, records an empty array.
    // Neither the result nor an exception is kept: an entry shows that the operation was entered,
    // not that it succeeded.
    struct Call {
        std::string name;
        Record args;
    };

    // inner must not be null, since the overrides dereference it without a check. Ownership is
    // shared, so the wrapped client lives at least as long as this one.
    explicit ForwardingClient(std::shared_ptr<api::MerchantClient> inner)
        : inner_(std::move(inner)) {}

    // Forwarded without before(), so a query of this flag is not recorded and cannot be held or
    // failed. It has to stay that way while the method is noexcept: an exception out of before(),
    // such as a queued failure, would end the program here.
    bool requires_context_store_authorization() const noexcept override {
        return inner_->requires_context_store_authorization();
    }

    // Returns a copy made under the lock, so the test can walk the result while workers go on
    // adding calls. The copy does not grow; ask again to see later calls.
    std::vector<Call> calls(const std::string& name = "") const {
        std::lock_guard lock(mutex_);
        std::vector<Call> out;
        for (const Call& call : calls_) {
            // An empty name selects all calls, any other must match in full. The result keeps the
            // order in which the calls got through the lock in before(), oldest first.
            if (name.empty() || call.name == name) out.push_back(call);
        }
        return out;
    }
    // The next call of `name` (that one only) waits until release().
    void hold(const std::string& name) {
        std::lock_guard lock(mutex_);
        // There is one slot for a held name, so a second hold() made before the first was met
        // replaces it: after hold("get_order") and hold("list_orders"), get_order passes freely
        // and only list_orders waits.
        held_name_ = name;
        // Clears what an earlier hold may have left, so that wait_until_held() answers for this
        // hold and not for the previous one.
        held_waiting_ = false;
        // released_ starts out true and stays true after a release(), so it must be lowered for
        // each new hold; otherwise before() would see it set and let the call through.
        released_ = false;
    }
    // Also cancels a hold that no call has reached yet, because the name is cleared together with
    // setting the flag. With nothing held or pending it changes nothing that a later call would
    // notice.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            held_name_.reset();
        }
        // Wakes all waiters because cv_ serves two conditions: waking just one could pick a thread
        // in wait_until_held(), whose condition is not met, and leave the held call asleep. It
        // comes after the lock's block has ended, so a woken thread need not queue for a mutex
        // that this one still owns.
        cv_.notify_all();
    }
    // True once a held call is waiting on the latch (gives up after `ms`).
    bool wait_until_held(int ms = 10000) {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so it makes no difference whether the worker
        // reaches the latch before or after this call. Use it before release(): once the held call
        // has resumed, the flag is down again and this waits the whole time and returns false. The
        // mutex is free during the wait, which is what lets the worker get in and raise the flag.
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return held_waiting_; });
    }
    // The next call of `name` runs `failure` (which throws) instead of the operation.
    void fail_next(const std::string& name, std::function<void()> failure) {
        std::lock_guard lock(mutex_);
        // Failures queue up rather than replace each other. Two for the same name hit the next two
        // calls of it, in the order they were added, and an entry whose operation is never called
        // simply stays in the list.
        failures_.emplace_back(name, std::move(failure));
    }
    // Runs inside every call, after it was recorded (on the calling thread).
    std::function<void(const std::string& name)> on_call;

  protected:
    // The gate that the operation overrides pass through on the calling thread. The order is
    // fixed: record, take a failure, wait on the hold, run on_call, run the failure. Returning
    // normally means go ahead and forward; an exception leaves the override before it reaches
    // inner_, so the store is not touched. A call can be both held and failed, in which case it
    // waits first and throws after release().
    void before(const std::string& name, Record args) {
        // Declared outside the locked block so that the function taken from the list can run once
        // the mutex is free.
        std::function<void()> failure;
        {
            // A unique_lock and not a lock_guard, because the wait on cv_ below must unlock the
            // mutex and take it again.
            std::unique_lock lock(mutex_);
            // Recorded before anything can block or throw, so calls() already lists a call that is
            // still waiting on the latch and also one that then fails.
            calls_.push_back({name, std::move(args)});
            for (auto it = failures_.begin(); it != failures_.end(); ++it) {
                // Takes the first match only. With get_order/f1, list_orders/f2, get_order/f3
                // queued, a get_order call takes f1 and leaves f2 and f3; the next get_order takes
                // f3. The choice falls before the wait, so a failure added while a call is held
                // goes to the following call of that name, not to the held one.
                if (it->first == name) {
                    // Moved out first, as the entry is destroyed by the erase on the next line.
                    failure = std::move(it->second);
                    // Erasing from the vector invalidates the iterator, so the loop has to stop
                    // right after it.
                    failures_.erase(it);
                    break;
                }
            }
            // Tested under the same lock that hold() and release() take, so when two workers call
            // the held operation at once only the first to get the mutex finds the name and waits.
            if (held_name_ && *held_name_ == name && !released_) {
                held_name_.reset();  // only this call waits; later ones pass
                held_waiting_ = true;
                // Wakes a test sleeping in wait_until_held(). It can go on only when the wait
                // below gives up the mutex, so by the time it returns true this call is really
                // parked on the latch.
                cv_.notify_all();
                // Waiting frees the mutex, so other operations, calls() and release() keep working
                // meanwhile. The condition guards against spurious wake-ups and against
                // notifications meant for wait_until_held(). There is no time limit: release() has
                // to come from another thread, so a held operation must not be called on the
                // thread that is to release it, and it must be released before this object is
                // destroyed.
                cv_.wait(lock, [this] { return released_; });
                // Lowered by the held call itself once it is awake and owns the mutex again, so
                // for a short while after release() the flag may still be up.
                held_waiting_ = false;
            }
        }
        // Runs with the mutex free, so the hook may itself use calls(), hold() or fail_next();
        // under the lock that would deadlock, as std::mutex is not recursive. For a held call it
        // runs only after release(). The hook is read without the lock, so set it before other
        // threads start making calls. If it throws, the operation is not forwarded and a failure
        // already taken for this call is used up without running.
        if (on_call) on_call(name);
        // If the function returns instead of throwing, the call carries on to inner_ as usual.
        // That makes it usable as a one-time hook for a single operation.
        if (failure) failure();
    }

  public:
    // No token among the parameters, so nothing is left out of the record: it holds all three
    // arguments, the password included.
    api::AuthenticatedSession login(Value email, Value password, Value remember_me) override {
        before("login", Record::array({email, password, remember_me}));
        // The parameters are passed a second time here, after they went into the record, so they
        // must not be moved from in the line above. The same goes for the other overrides. An
        // exception thrown by inner_ goes straight to the caller, and the call stays recorded.
        return inner_->login(email, password, remember_me);
    }
    Record register_merchant(Value fields) override {
        before("register_merchant", Record::array({fields}));
        return inner_->register_merchant(fields);
    }
    api::AuthenticatedSession verify_email(Value email, Value code, Value remember_me) override {
        before("verify_email", Record::array({email, code, remember_me}));
        return inner_->verify_email(email, code, remember_me);
    }
    Record resend_email_verification(Value email) override {
        before("resend_email_verification", Record::array({email}));
        return inner_->resend_email_verification(email);
    }
    Record forgot_password(Value email) override {
        before("forgot_password", Record::array({email}));
        return inner_->forgot_password(email);
    }
    Record reset_password(Value email, Value code, Value new_password) override {
        before("reset_password", Record::array({email, code, new_password}));
        return inner_->reset_password(email, code, new_password);
    }
    // The token is still forwarded, though the record leaves it out, so a test can tell that
    // logout was called but not for which session.
    bool logout(Token token) override {
        before("logout", Record::array());
        return inner_->logout(token);
    }
    Record get_session(Token token) override {
        before("get_session", Record::array());
        return inner_->get_session(token);
    }
    Record list_stores(Token token) override {
        before("list_stores", Record::array());
        return inner_->list_stores(token);
    }
    Record authorize_store(Token token, Value store_id) override {
        before("authorize_store", Record::array({store_id}));
        return inner_->authorize_store(token, store_id);
    }
    Record get_store_summary(Token token, Value store_id) override {
        before("get_store_summary", Record::array({store_id}));
        return inner_->get_store_summary(token, store_id);
    }
    Record get_usage(Token token, Value store_id, Value currency) override {
        before("get_usage", Record::array({store_id, currency}));
        return inner_->get_usage(token, store_id, currency);
    }
    Record set_billing_currency(Token token, Value store_id, Value currency) override {
        before("set_billing_currency", Record::array({store_id, currency}));
        return inner_->set_billing_currency(token, store_id, currency);
    }
    Record get_platform_usage(Token token) override {
        before("get_platform_usage", Record::array());
        return inner_->get_platform_usage(token);
    }
    Record get_platform_billing(Token token) override {
        before("get_platform_billing", Record::array());
        return inner_->get_platform_billing(token);
    }
    // The request_id is not the last argument here: the record reads store_id, percentage,
    // duration_days, request_id, note. A test that looks for the id at the end would get the note.
    Record set_platform_store_discount(Token token, Value store_id, Value percentage,
                                       Value duration_days, Value request_id, Value note) override {
        before("set_platform_store_discount",
               Record::array({store_id, percentage, duration_days, request_id, note}));
        return inner_->set_platform_store_discount(token, store_id, percentage, duration_days,
                                                   request_id, note);
    }
    Record get_platform_stores(Token token) override {
        before("get_platform_stores", Record::array());
        return inner_->get_platform_stores(token);
    }
    Record set_platform_store_active(Token token, Value store_id, Value active,
                                     Value request_id) override {
        before("set_platform_store_active", Record::array({store_id, active, request_id}));
        return inner_->set_platform_store_active(token, store_id, active, request_id);
    }
    Record get_platform_merchants(Token token) override {
        before("get_platform_merchants", Record::array());
        return inner_->get_platform_merchants(token);
    }
    Record set_platform_merchant_active(Token token, Value merchant_id, Value active,
                                        Value request_id) override {
        before("set_platform_merchant_active", Record::array({merchant_id, active, request_id}));
        return inner_->set_platform_merchant_active(token, merchant_id, active, request_id);
    }
    Record reset_platform_merchant_password(Token token, Value merchant_id, Value new_password,
                                            Value request_id) override {
        before("reset_platform_merchant_password",
               Record::array({merchant_id, new_password, request_id}));
        return inner_->reset_platform_merchant_password(token, merchant_id, new_password,
                                                        request_id);
    }
    Record get_ai_credential_status(Token token) override {
        before("get_ai_credential_status", Record::array());
        return inner_->get_ai_credential_status(token);
    }
    Record save_ai_credential(Token token, Value api_key, Value request_id) override {
        before("save_ai_credential", Record::array({api_key, request_id}));
        return inner_->save_ai_credential(token, api_key, request_id);
    }
    Record verify_ai_credential(Token token) override {
        before("verify_ai_credential", Record::array());
        return inner_->verify_ai_credential(token);
    }
    Record delete_ai_credential(Token token) override {
        before("delete_ai_credential", Record::array());
        return inner_->delete_ai_credential(token);
    }
    Record get_merchant_notification_bot_status(Token token) override {
        before("get_merchant_notification_bot_status", Record::array());
        return inner_->get_merchant_notification_bot_status(token);
    }
    Record save_merchant_notification_bot(Token token, Value bot_token, Value request_id) override {
        before("save_merchant_notification_bot", Record::array({bot_token, request_id}));
        return inner_->save_merchant_notification_bot(token, bot_token, request_id);
    }
    Record verify_merchant_notification_bot(Token token) override {
        before("verify_merchant_notification_bot", Record::array());
        return inner_->verify_merchant_notification_bot(token);
    }
    Record delete_merchant_notification_bot(Token token) override {
        before("delete_merchant_notification_bot", Record::array());
        return inner_->delete_merchant_notification_bot(token);
    }
    Record get_account_email_credential_status(Token token) override {
        before("get_account_email_credential_status", Record::array());
        return inner_->get_account_email_credential_status(token);
    }
    Record save_account_email_credential(Token token, Value app_password,
                                         Value request_id) override {
        before("save_account_email_credential", Record::array({app_password, request_id}));
        return inner_->save_account_email_credential(token, app_password, request_id);
    }
    Record verify_account_email_credential(Token token) override {
        before("verify_account_email_credential", Record::array());
        return inner_->verify_account_email_credential(token);
    }
    Record delete_account_email_credential(Token token) override {
        before("delete_account_email_credential", Record::array());
        return inner_->delete_account_email_credential(token);
    }
    Record list_product_variants(Token token, Value store_id) override {
        before("list_product_variants", Record::array({store_id}));
        return inner_->list_product_variants(token, store_id);
    }
    // The bool is the wrapped client's own answer. A failure set with fail_next() reaches the
    // caller as an exception, never as false, so the two outcomes can be tested apart.
    bool delete_product(Token token, Value store_id, Value product_id) override {
        before("delete_product", Record::array({store_id, product_id}));
        return inner_->delete_product(token, store_id, product_id);
    }
    Record list_product_images(Token token, Value store_id, Value product_id) override {
        before("list_product_images", Record::array({store_id, product_id}));
        return inner_->list_product_images(token, store_id, product_id);
    }
    Record list_store_product_images(Token token, Value store_id) override {
        before("list_store_product_images", Record::array({store_id}));
        return inner_->list_store_product_images(token, store_id);
    }
    // Only the three ids are recorded; the image content goes to the caller and leaves no trace in
    // calls().
    api::ImageContent get_product_image_content(Token token, Value store_id, Value product_id,
                                                Value image_id) override {
        before("get_product_image_content", Record::array({store_id, product_id, image_id}));
        return inner_->get_product_image_content(token, store_id, product_id, image_id);
    }
    Record add_product_image(Token token, Value store_id, Value product_id, Value fields) override {
        before("add_product_image", Record::array({store_id, product_id, fields}));
        return inner_->add_product_image(token, store_id, product_id, fields);
    }
    Record delete_product_image(Token token, Value store_id, Value product_id,
                                Value image_id) override {
        before("delete_product_image", Record::array({store_id, product_id, image_id}));
        return inner_->delete_product_image(token, store_id, product_id, image_id);
    }
    Record update_product_image(Token token, Value store_id, Value product_id, Value image_id,
                                Value fields) override {
        before("update_product_image", Record::array({store_id, product_id, image_id, fields}));
        return inner_->update_product_image(token, store_id, product_id, image_id, fields);
    }
    Record get_product_variant(Token token, Value store_id, Value variant_id) override {
        before("get_product_variant", Record::array({store_id, variant_id}));
        return inner_->get_product_variant(token, store_id, variant_id);
    }
    Record create_product_variant(Token token, Value store_id, Value request_id,
                                  Value fields) override {
        before("create_product_variant", Record::array({store_id, request_id, fields}));
        return inner_->create_product_variant(token, store_id, request_id, fields);
    }
    // With variant_id in between, request_id is the third entry and fields the fourth, while
    // create_product_variant records them second and third. Checks written for one do not carry
    // over to the other.
    Record update_product_variant(Token token, Value store_id, Value variant_id, Value request_id,
                                  Value fields) override {
        before("update_product_variant", Record::array({store_id, variant_id, request_id, fields}));
        return inner_->update_product_variant(token, store_id, variant_id, request_id, fields);
    }
    Record save_product_catalog(Token token, Value store_id, Value request_id,
                                Value fields) override {
        before("save_product_catalog", Record::array({store_id, request_id, fields}));
        return inner_->save_product_catalog(token, store_id, request_id, fields);
    }
    Record list_orders(Token token, Value store_id) override {
        before("list_orders", Record::array({store_id}));
        return inner_->list_orders(token, store_id);
    }
    Record get_order(Token token, Value store_id, Value order_id) override {
        before("get_order", Record::array({store_id, order_id}));
        return inner_->get_order(token, store_id, order_id);
    }
    Record update_order_customer_details(Token token, Value store_id, Value order_id,
                                         Value fields) override {
        before("update_order_customer_details", Record::array({store_id, order_id, fields}));
        return inner_->update_order_customer_details(token, store_id, order_id, fields);
    }
    Record advance_order(Token token, Value store_id, Value order_id, Value target_status,
                         Value request_id) override {
        before("advance_order", Record::array({store_id, order_id, target_status, request_id}));
        return inner_->advance_order(token, store_id, order_id, target_status, request_id);
    }
    Record cancel_order(Token token, Value store_id, Value order_id, Value request_id) override {
        before("cancel_order", Record::array({store_id, order_id, request_id}));
        return inner_->cancel_order(token, store_id, order_id, request_id);
    }
    Record list_delivery_agents(Token token, Value store_id, Value include_inactive) override {
        before("list_delivery_agents", Record::array({store_id, include_inactive}));
        return inner_->list_delivery_agents(token, store_id, include_inactive);
    }
    Record create_delivery_agent(Token token, Value store_id, Value fields) override {
        before("create_delivery_agent", Record::array({store_id, fields}));
        return inner_->create_delivery_agent(token, store_id, fields);
    }
    Record set_delivery_agent_active(Token token, Value store_id, Value agent_id,
                                     Value active) override {
        before("set_delivery_agent_active", Record::array({store_id, agent_id, active}));
        return inner_->set_delivery_agent_active(token, store_id, agent_id, active);
    }
    Record update_order_fulfillment(Token token, Value store_id, Value order_id,
                                    Value fields) override {
        before("update_order_fulfillment", Record::array({store_id, order_id, fields}));
        return inner_->update_order_fulfillment(token, store_id, order_id, fields);
    }
    Record notify_order_customer(Token token, Value store_id, Value order_id,
                                 Value request_id) override {
        before("notify_order_customer", Record::array({store_id, order_id, request_id}));
        return inner_->notify_order_customer(token, store_id, order_id, request_id);
    }
    Record create_merchant_notification_invite(Token token, Value store_id) override {
        before("create_merchant_notification_invite", Record::array({store_id}));
        return inner_->create_merchant_notification_invite(token, store_id);
    }
    Record list_merchant_notification_destinations(Token token, Value store_id) override {
        before("list_merchant_notification_destinations", Record::array({store_id}));
        return inner_->list_merchant_notification_destinations(token, store_id);
    }
    bool deactivate_merchant_notification_destination(Token token, Value store_id,
                                                      Value destination_id) override {
        before("deactivate_merchant_notification_destination",
               Record::array({store_id, destination_id}));
        return inner_->deactivate_merchant_notification_destination(token, store_id,
                                                                    destination_id);
    }
    Record get_store_profile(Token token, Value store_id) override {
        before("get_store_profile", Record::array({store_id}));
        return inner_->get_store_profile(token, store_id);
    }
    Record update_store_profile(Token token, Value store_id, Value fields) override {
        before("update_store_profile", Record::array({store_id, fields}));
        return inner_->update_store_profile(token, store_id, fields);
    }
    Record save_store_logo(Token token, Value store_id, Value fields) override {
        before("save_store_logo", Record::array({store_id, fields}));
        return inner_->save_store_logo(token, store_id, fields);
    }
    api::ImageContent get_store_logo_content(Token token, Value store_id) override {
        before("get_store_logo_content", Record::array({store_id}));
        return inner_->get_store_logo_content(token, store_id);
    }
    Record get_accounting(Token token, Value store_id) override {
        before("get_accounting", Record::array({store_id}));
        return inner_->get_accounting(token, store_id);
    }
    Record set_product_costs(Token token, Value store_id, Value costs) override {
        before("set_product_costs", Record::array({store_id, costs}));
        return inner_->set_product_costs(token, store_id, costs);
    }
    Record add_expense(Token token, Value store_id, Value fields) override {
        before("add_expense", Record::array({store_id, fields}));
        return inner_->add_expense(token, store_id, fields);
    }
    bool delete_expense(Token token, Value store_id, Value expense_id) override {
        before("delete_expense", Record::array({store_id, expense_id}));
        return inner_->delete_expense(token, store_id, expense_id);
    }
    Record get_order_financials(Token token, Value store_id, Value order_id) override {
        before("get_order_financials", Record::array({store_id, order_id}));
        return inner_->get_order_financials(token, store_id, order_id);
    }
    Record update_order_financials(Token token, Value store_id, Value order_id,
                                   Value fields) override {
        before("update_order_financials", Record::array({store_id, order_id, fields}));
        return inner_->update_order_financials(token, store_id, order_id, fields);
    }
    Record get_order_costs(Token token, Value store_id, Value order_id) override {
        before("get_order_costs", Record::array({store_id, order_id}));
        return inner_->get_order_costs(token, store_id, order_id);
    }
    Record correct_order_costs(Token token, Value store_id, Value order_id, Value fields) override {
        before("correct_order_costs", Record::array({store_id, order_id, fields}));
        return inner_->correct_order_costs(token, store_id, order_id, fields);
    }
    Record create_order_return(Token token, Value store_id, Value order_id, Value fields) override {
        before("create_order_return", Record::array({store_id, order_id, fields}));
        return inner_->create_order_return(token, store_id, order_id, fields);
    }
    Record get_order_invoice(Token token, Value store_id, Value order_id) override {
        before("get_order_invoice", Record::array({store_id, order_id}));
        return inner_->get_order_invoice(token, store_id, order_id);
    }
    // The filters are recorded as one entry, the second, so a test can check which filters a page
    // asked for by looking inside it.
    Record list_conversations(Token token, Value store_id, Value filters) override {
        before("list_conversations", Record::array({store_id, filters}));
        return inner_->list_conversations(token, store_id, filters);
    }
    Record get_conversation(Token token, Value store_id, Value conversation_id,
                            Value history) override {
        before("get_conversation", Record::array({store_id, conversation_id, history}));
        return inner_->get_conversation(token, store_id, conversation_id, history);
    }
    Record take_over_conversation(Token token, Value store_id, Value conversation_id) override {
        before("take_over_conversation", Record::array({store_id, conversation_id}));
        return inner_->take_over_conversation(token, store_id, conversation_id);
    }
    Record release_conversation_to_ai(Token token, Value store_id, Value conversation_id) override {
        before("release_conversation_to_ai", Record::array({store_id, conversation_id}));
        return inner_->release_conversation_to_ai(token, store_id, conversation_id);
    }
    Record send_manual_reply(Token token, Value store_id, Value conversation_id, Value message_text,
                             Value request_id) override {
        before("send_manual_reply",
               Record::array({store_id, conversation_id, message_text, request_id}));
        return inner_->send_manual_reply(token, store_id, conversation_id, message_text,
                                         request_id);
    }
    Record list_handoffs(Token token, Value store_id, Value filters) override {
        before("list_handoffs", Record::array({store_id, filters}));
        return inner_->list_handoffs(token, store_id, filters);
    }
    Record get_handoff(Token token, Value store_id, Value handoff_id) override {
        before("get_handoff", Record::array({store_id, handoff_id}));
        return inner_->get_handoff(token, store_id, handoff_id);
    }
    Record resolve_handoff(Token token, Value store_id, Value handoff_id,
                           Value request_id) override {
        before("resolve_handoff", Record::array({store_id, handoff_id, request_id}));
        return inner_->resolve_handoff(token, store_id, handoff_id, request_id);
    }
    Record list_sales_sources(Token token, Value store_id, Value filters) override {
        before("list_sales_sources", Record::array({store_id, filters}));
        return inner_->list_sales_sources(token, store_id, filters);
    }
    Record get_sales_source(Token token, Value store_id, Value source_id) override {
        before("get_sales_source", Record::array({store_id, source_id}));
        return inner_->get_sales_source(token, store_id, source_id);
    }
    Record list_sales_source_accounts(Token token, Value store_id) override {
        before("list_sales_source_accounts", Record::array({store_id}));
        return inner_->list_sales_source_accounts(token, store_id);
    }
    Record list_sales_source_products(Token token, Value store_id) override {
        before("list_sales_source_products", Record::array({store_id}));
        return inner_->list_sales_source_products(token, store_id);
    }
    Record register_sales_source(Token token, Value store_id, Value fields) override {
        before("register_sales_source", Record::array({store_id, fields}));
        return inner_->register_sales_source(token, store_id, fields);
    }
    Record set_sales_source_active(Token token, Value store_id, Value source_id, Value active,
                                   Value request_id) override {
        before("set_sales_source_active", Record::array({store_id, source_id, active, request_id}));
        return inner_->set_sales_source_active(token, store_id, source_id, active, request_id);
    }
    // product_ids goes into the record as a single entry, so the array has four entries however
    // many products are passed, and request_id stays the fourth.
    Record replace_sales_source_products(Token token, Value store_id, Value source_id,
                                         Value product_ids, Value request_id) override {
        before("replace_sales_source_products",
               Record::array({store_id, source_id, product_ids, request_id}));
        return inner_->replace_sales_source_products(token, store_id, source_id, product_ids,
                                                     request_id);
    }
    Record add_sales_source_product(Token token, Value store_id, Value source_id, Value product_id,
                                    Value request_id) override {
        before("add_sales_source_product",
               Record::array({store_id, source_id, product_id, request_id}));
        return inner_->add_sales_source_product(token, store_id, source_id, product_id, request_id);
    }
    Record remove_sales_source_product(Token token, Value store_id, Value source_id,
                                       Value product_id, Value request_id) override {
        before("remove_sales_source_product",
               Record::array({store_id, source_id, product_id, request_id}));
        return inner_->remove_sales_source_product(token, store_id, source_id, product_id,
                                                   request_id);
    }
    Record list_channels(Token token, Value store_id) override {
        before("list_channels", Record::array({store_id}));
        return inner_->list_channels(token, store_id);
    }
    Record get_channel_connection(Token token, Value store_id, Value channel) override {
        before("get_channel_connection", Record::array({store_id, channel}));
        return inner_->get_channel_connection(token, store_id, channel);
    }
    // Returns a string rather than a Record, and it comes from the wrapped client unchanged; the
    // redirect_uri that the page passed is the third recorded entry.
    std::string begin_channel_connection(Token token, Value store_id, Value channel,
                                         Value redirect_uri) override {
        before("begin_channel_connection", Record::array({store_id, channel, redirect_uri}));
        return inner_->begin_channel_connection(token, store_id, channel, redirect_uri);
    }
    Record connect_telegram(Token token, Value store_id, Value bot_token,
                            Value request_id) override {
        before("connect_telegram", Record::array({store_id, bot_token, request_id}));
        return inner_->connect_telegram(token, store_id, bot_token, request_id);
    }
    Record disconnect_channel(Token token, Value store_id, Value channel,
                              Value request_id) override {
        before("disconnect_channel", Record::array({store_id, channel, request_id}));
        return inner_->disconnect_channel(token, store_id, channel, request_id);
    }
    Record get_sales_policy(Token token, Value store_id) override {
        before("get_sales_policy", Record::array({store_id}));
        return inner_->get_sales_policy(token, store_id);
    }
    // Example with a save on a worker thread: after hold("update_sales_policy") and the save,
    // wait_until_held() returns true and calls("update_sales_policy") has one entry, though inner_
    // has not been asked yet. release() lets the call go on to the store. The record holds
    // store_id, policy, expected_version, request_id, so the version that the page sent is the
    // third entry.
    Record update_sales_policy(Token token, Value store_id, Value policy, Value expected_version,
                               Value request_id) override {
        before("update_sales_policy",
               Record::array({store_id, policy, expected_version, request_id}));
        return inner_->update_sales_policy(token, store_id, policy, expected_version, request_id);
    }

  private:
    // Set once in the constructor and not changed by any method, so the overrides use it without
    // taking mutex_. Concurrent operations therefore reach the wrapped client concurrently.
    std::shared_ptr<api::MerchantClient> inner_;
    // Guards the fields below it. Mutable so that calls() can lock it while being const.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    // Only ever grows: no method clears it, so a test interested in the calls of one step compares
    // with the count it took before that step.
    std::vector<Call> calls_;
    std::vector<std::pair<std::string, std::function<void()>>> failures_;
    // Empty when no hold is pending. The call that meets the hold empties it before it waits, so
    // an empty value does not mean that nothing is waiting; held_waiting_ tells that.
    std::optional<std::string> held_name_;
    bool held_waiting_ = false;
    // True at the start, meaning that the latch is open; hold() closes it and release() opens it.
    bool released_ = true;
};

}  // namespace quilvane::testing
