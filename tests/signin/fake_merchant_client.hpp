/*
 * Stands in for the merchant API so that code holding a session can be tested without a server.
 * Each API call goes through record(), which logs it and runs the hook, and only then produces its
 * result, mostly by looking its name up in `answers` through answer(). Saves, updates and deletes
 * keep no state, so a later read returns whatever was scripted for it. One mutex guards the log,
 * reads of `answers` and the session, while the hook and the failure callbacks run outside it and
 * may call back into the client.
 */
#pragma once
// A scripted MerchantClient for the session context tests: it records every
// call (name, token, arguments after the token) and answers what the test set.
// get_session and authorize_store answer from `session`; hooks let a test act
// while a call is in flight, as another thread would.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/merchant_client.hpp"

namespace quilvane::testing {

// Implements the whole client interface, so a method added to that interface as pure virtual needs
// an override here before the tests compile. An override follows one pattern: record the call with
// its arguments in order, then return the answer for the same name.
class FakeMerchantClient : public api::MerchantClient {
  public:
    // Holds copies of the name, the token and the arguments, so a test can examine a call long
    // after the caller's own values are gone.
    struct Call {
        std::string name;
        std::string token;
        Record args;  // the arguments after the token, in order
    };

    // The flag is fixed for the lifetime of the client, so a test that needs both settings creates
    // two clients.
    explicit FakeMerchantClient(bool in_process = false) : in_process_(in_process) {}

    // Just reports the constructor's flag and is not logged, so asking it does not disturb the
    // counts a test relies on.
    bool requires_context_store_authorization() const noexcept override { return in_process_; }

    // ---- scripting (set before sharing the client with threads) ----
    Record session = Record::object();
    // Keyed by method name, for example "get_order", with one answer for all calls of that method
    // whatever their arguments. The methods get_session, authorize_store, login, verify_email and
    // logout do not look here. The map has no locked setter, so it must be filled before other
    // threads make calls.
    std::map<std::string, Record> answers;
    // Runs inside a call, after it was recorded and before it answers.
    std::function<void(const std::string& name)> hook;
    // When set, get_session / authorize_store raise what these throw.
    std::function<void()> session_failure;
    // Receives the store id already converted to an integer, so a test can refuse one store and
    // let the others through. Returning normally lets the call go on to its usual answer.
    std::function<void(std::int64_t store_id)> authorize_failure;

    // Returns a copy taken under the lock, so a test can loop over it while other threads are
    // still adding calls.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Compares whole names, so counting "get_order" does not include "get_order_costs".
    std::size_t count(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const Call& call : calls_) n += call.name == name ? 1 : 0;
        return n;
    }
    // Empties only the log; the session, the answers and the callbacks stay. It lets a test drop
    // the calls made during setup and count just those that follow.
    void forget_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // Replaces the session under the lock, so it can be used after the client is shared with
    // threads or from inside the hook. Assigning to `session` directly is only for the time before
    // that.
    void set_session(Record value) {
        std::lock_guard lock(mutex_);
        session = std::move(value);
    }

    // The session is read last, after the hook and the failure callback. A hook that calls
    // set_session() therefore changes what this same call returns, which is how a test can imitate
    // a session changing in flight.
    Record get_session(Token token) override {
        record("get_session", token, {});
        // Runs without the lock held, so the callback may use the client or wait for another
        // thread. If it throws, the call is already in the log.
        if (session_failure) session_failure();
        std::lock_guard lock(mutex_);
        return session;
    }

    Record authorize_store(Token token, Value store_id) override {
        // Recorded before the id is converted, so a call whose store_id is not a number still
        // shows up in the log before the conversion throws.
        record("authorize_store", token, {store_id});
        const std::int64_t id = store_id.get<std::int64_t>();
        if (authorize_failure) authorize_failure(id);
        std::lock_guard lock(mutex_);
        // The store starts as null and is filled only when the session lists one with this id. An
        // unknown store therefore gives an answer with a null store, not an exception; refusing it
        // that way takes authorize_failure.
        Record answer = {{"merchant", session["merchant"]}, {"store", nullptr}};
        for (const Record& store : session["stores"]) {
            if (store["id"] == id) answer["store"] = store;
        }
        return answer;
    }

    // The result is fixed and the session is left alone, so get_session() goes on returning it
    // after a logout. A test that wants the session gone has to change it itself.
    bool logout(Token token) override {
        record("logout", token, {});
        return true;
    }

    // There is no token before sign-in, so an empty one is logged. The result is a
    // default-constructed session that `answers` cannot change, which limits tests to checking
    // what was passed in.
    api::AuthenticatedSession login(Value email, Value password, Value remember_me) override {
        // One constant serves as both the logged name and the key for the answer, so the two
        // cannot drift apart. The other overrides with this line do the same.
        static constexpr const char* name = "login";
        record(name, "", {email, password, remember_me});
        return api::AuthenticatedSession{};
    }
    // All registration fields arrive as one value and are logged as the single element args[0].
    Record register_merchant(Value fields) override {
        static constexpr const char* name = "register_merchant";
        record(name, "", {fields});
        return answer(name);
    }
    // Like login(), logs an empty token and returns a default session, whatever `answers` holds
    // for this name.
    api::AuthenticatedSession verify_email(Value email, Value code, Value remember_me) override {
        static constexpr const char* name = "verify_email";
        record(name, "", {email, code, remember_me});
        return api::AuthenticatedSession{};
    }
    Record resend_email_verification(Value email) override {
        static constexpr const char* name = "resend_email_verification";
        record(name, "", {email});
        return answer(name);
    }
    Record forgot_password(Value email) override {
        static constexpr const char* name = "forgot_password";
        record(name, "", {email});
        return answer(name);
    }
    Record reset_password(Value email, Value code, Value new_password) override {
        static constexpr const char* name = "reset_password";
        record(name, "", {email, code, new_password});
        return answer(name);
    }
    // Does not read session["stores"]. A test that needs this list to agree with the session has
    // to script both.
    Record list_stores(Token token) override {
        static constexpr const char* name = "list_stores";
        record(name, token, {});
        return answer(name);
    }
    // No ownership check happens here or in the other store methods: authorize_failure is
    // consulted by authorize_store() alone. Whether the caller authorized the store first can be
    // seen from the order of the logged calls.
    Record get_store_summary(Token token, Value store_id) override {
        static constexpr const char* name = "get_store_summary";
        record(name, token, {store_id});
        return answer(name);
    }
    Record get_usage(Token token, Value store_id, Value currency) override {
        static constexpr const char* name = "get_usage";
        record(name, token, {store_id, currency});
        return answer(name);
    }
    // The new currency is only logged. A later get_usage() returns its own scripted answer, not
    // one in this currency.
    Record set_billing_currency(Token token, Value store_id, Value currency) override {
        static constexpr const char* name = "set_billing_currency";
        record(name, token, {store_id, currency});
        return answer(name);
    }
    Record get_platform_usage(Token token) override {
        static constexpr const char* name = "get_platform_usage";
        record(name, token, {});
        return answer(name);
    }
    Record get_platform_billing(Token token) override {
        static constexpr const char* name = "get_platform_billing";
        record(name, token, {});
        return answer(name);
    }
    // With five values after the token, the positions matter to a test: store_id is args[0],
    // percentage args[1], duration_days args[2], request_id args[3] and note args[4].
    Record set_platform_store_discount(Token token, Value store_id, Value percentage,
                                       Value duration_days, Value request_id, Value note) override {
        static constexpr const char* name = "set_platform_store_discount";
        record(name, token, {store_id, percentage, duration_days, request_id, note});
        return answer(name);
    }
    Record get_platform_stores(Token token) override {
        static constexpr const char* name = "get_platform_stores";
        record(name, token, {});
        return answer(name);
    }
    // The request id comes last, at args[2], so a test can compare it between two logged calls to
    // see whether a retry kept the same id.
    Record set_platform_store_active(Token token, Value store_id, Value active,
                                     Value request_id) override {
        static constexpr const char* name = "set_platform_store_active";
        record(name, token, {store_id, active, request_id});
        return answer(name);
    }
    Record get_platform_merchants(Token token) override {
        static constexpr const char* name = "get_platform_merchants";
        record(name, token, {});
        return answer(name);
    }
    Record set_platform_merchant_active(Token token, Value merchant_id, Value active,
                                        Value request_id) override {
        static constexpr const char* name = "set_platform_merchant_active";
        record(name, token, {merchant_id, active, request_id});
        return answer(name);
    }
    // The new password is logged unchanged at args[1], which lets a test confirm that it was
    // passed on as typed.
    Record reset_platform_merchant_password(Token token, Value merchant_id, Value new_password,
                                            Value request_id) override {
        static constexpr const char* name = "reset_platform_merchant_password";
        record(name, token, {merchant_id, new_password, request_id});
        return answer(name);
    }
    // Status, save, verify and delete are scripted separately. After a save, this still returns
    // the earlier scripted status until the test provides another.
    Record get_ai_credential_status(Token token) override {
        static constexpr const char* name = "get_ai_credential_status";
        record(name, token, {});
        return answer(name);
    }
    Record save_ai_credential(Token token, Value api_key, Value request_id) override {
        static constexpr const char* name = "save_ai_credential";
        record(name, token, {api_key, request_id});
        return answer(name);
    }
    Record verify_ai_credential(Token token) override {
        static constexpr const char* name = "verify_ai_credential";
        record(name, token, {});
        return answer(name);
    }
    // The name begins with delete_, so without a scripted answer this returns a Record holding
    // true and not an empty object.
    Record delete_ai_credential(Token token) override {
        static constexpr const char* name = "delete_ai_credential";
        record(name, token, {});
        return answer(name);
    }
    Record get_merchant_notification_bot_status(Token token) override {
        static constexpr const char* name = "get_merchant_notification_bot_status";
        record(name, token, {});
        return answer(name);
    }
    Record save_merchant_notification_bot(Token token, Value bot_token, Value request_id) override {
        static constexpr const char* name = "save_merchant_notification_bot";
        record(name, token, {bot_token, request_id});
        return answer(name);
    }
    Record verify_merchant_notification_bot(Token token) override {
        static constexpr const char* name = "verify_merchant_notification_bot";
        record(name, token, {});
        return answer(name);
    }
    // Falls under the same delete_ default as the credential above: a Record holding true.
    Record delete_merchant_notification_bot(Token token) override {
        static constexpr const char* name = "delete_merchant_notification_bot";
        record(name, token, {});
        return answer(name);
    }
    Record get_account_email_credential_status(Token token) override {
        static constexpr const char* name = "get_account_email_credential_status";
        record(name, token, {});
        return answer(name);
    }
    Record save_account_email_credential(Token token, Value app_password,
                                         Value request_id) override {
        static constexpr const char* name = "save_account_email_credential";
        record(name, token, {app_password, request_id});
        return answer(name);
    }
    Record verify_account_email_credential(Token token) override {
        static constexpr const char* name = "verify_account_email_credential";
        record(name, token, {});
        return answer(name);
    }
    Record delete_account_email_credential(Token token) override {
        static constexpr const char* name = "delete_account_email_credential";
        record(name, token, {});
        return answer(name);
    }
    Record list_product_variants(Token token, Value store_id) override {
        static constexpr const char* name = "list_product_variants";
        record(name, token, {store_id});
        return answer(name);
    }
    // The answer must be a boolean, because get<bool>() throws on other JSON types. The default
    // for delete_ names is true, so a test scripts false to imitate a product that was not
    // deleted.
    bool delete_product(Token token, Value store_id, Value product_id) override {
        static constexpr const char* name = "delete_product";
        record(name, token, {store_id, product_id});
        return answer(name).get<bool>();
    }
    Record list_product_images(Token token, Value store_id, Value product_id) override {
        static constexpr const char* name = "list_product_images";
        record(name, token, {store_id, product_id});
        return answer(name);
    }
    Record list_store_product_images(Token token, Value store_id) override {
        static constexpr const char* name = "list_store_product_images";
        record(name, token, {store_id});
        return answer(name);
    }
    // The bytes are the JSON text of the answer, not a real picture. Without a script they are the
    // two characters {}, and a scripted string comes out with its quotes around it. The type is
    // image/png in either case.
    api::ImageContent get_product_image_content(Token token, Value store_id, Value product_id,
                                                Value image_id) override {
        static constexpr const char* name = "get_product_image_content";
        record(name, token, {store_id, product_id, image_id});
        return api::ImageContent{answer(name).dump(), "image/png", ""};
    }
    Record add_product_image(Token token, Value store_id, Value product_id, Value fields) override {
        static constexpr const char* name = "add_product_image";
        record(name, token, {store_id, product_id, fields});
        return answer(name);
    }
    // Returns a Record, unlike delete_product(), so the default true reaches the caller as a JSON
    // value and scripted objects are possible too.
    Record delete_product_image(Token token, Value store_id, Value product_id,
                                Value image_id) override {
        static constexpr const char* name = "delete_product_image";
        record(name, token, {store_id, product_id, image_id});
        return answer(name);
    }
    Record update_product_image(Token token, Value store_id, Value product_id, Value image_id,
                                Value fields) override {
        static constexpr const char* name = "update_product_image";
        record(name, token, {store_id, product_id, image_id, fields});
        return answer(name);
    }
    Record get_product_variant(Token token, Value store_id, Value variant_id) override {
        static constexpr const char* name = "get_product_variant";
        record(name, token, {store_id, variant_id});
        return answer(name);
    }
    // The request id comes before the fields here, at args[1], while most of the calls that take
    // one as a separate argument put it at the end.
    Record create_product_variant(Token token, Value store_id, Value request_id,
                                  Value fields) override {
        static constexpr const char* name = "create_product_variant";
        record(name, token, {store_id, request_id, fields});
        return answer(name);
    }
    // Follows the same order as the create call, shifted by the variant id: request_id is args[2]
    // and fields is args[3].
    Record update_product_variant(Token token, Value store_id, Value variant_id, Value request_id,
                                  Value fields) override {
        static constexpr const char* name = "update_product_variant";
        record(name, token, {store_id, variant_id, request_id, fields});
        return answer(name);
    }
    Record save_product_catalog(Token token, Value store_id, Value request_id,
                                Value fields) override {
        static constexpr const char* name = "save_product_catalog";
        record(name, token, {store_id, request_id, fields});
        return answer(name);
    }
    Record list_orders(Token token, Value store_id) override {
        static constexpr const char* name = "list_orders";
        record(name, token, {store_id});
        return answer(name);
    }
    Record get_order(Token token, Value store_id, Value order_id) override {
        static constexpr const char* name = "get_order";
        record(name, token, {store_id, order_id});
        return answer(name);
    }
    // There is no separate request id argument. If the caller sends one it has to be inside
    // fields, so a test looks for it in args[2].
    Record update_order_customer_details(Token token, Value store_id, Value order_id,
                                         Value fields) override {
        static constexpr const char* name = "update_order_customer_details";
        record(name, token, {store_id, order_id, fields});
        return answer(name);
    }
    // The target is logged exactly as received, and no status rule is applied. An impossible move
    // gets the same answer as a valid one unless the hook throws.
    Record advance_order(Token token, Value store_id, Value order_id, Value target_status,
                         Value request_id) override {
        static constexpr const char* name = "advance_order";
        record(name, token, {store_id, order_id, target_status, request_id});
        return answer(name);
    }
    // Names beginning with cancel_ have no default of their own, so without a script the result is
    // an empty object.
    Record cancel_order(Token token, Value store_id, Value order_id, Value request_id) override {
        static constexpr const char* name = "cancel_order";
        record(name, token, {store_id, order_id, request_id});
        return answer(name);
    }
    // The include_inactive value is logged but filters nothing; the scripted list is returned for
    // both settings.
    Record list_delivery_agents(Token token, Value store_id, Value include_inactive) override {
        static constexpr const char* name = "list_delivery_agents";
        record(name, token, {store_id, include_inactive});
        return answer(name);
    }
    Record create_delivery_agent(Token token, Value store_id, Value fields) override {
        static constexpr const char* name = "create_delivery_agent";
        record(name, token, {store_id, fields});
        return answer(name);
    }
    Record set_delivery_agent_active(Token token, Value store_id, Value agent_id,
                                     Value active) override {
        static constexpr const char* name = "set_delivery_agent_active";
        record(name, token, {store_id, agent_id, active});
        return answer(name);
    }
    Record update_order_fulfillment(Token token, Value store_id, Value order_id,
                                    Value fields) override {
        static constexpr const char* name = "update_order_fulfillment";
        record(name, token, {store_id, order_id, fields});
        return answer(name);
    }
    Record notify_order_customer(Token token, Value store_id, Value order_id,
                                 Value request_id) override {
        static constexpr const char* name = "notify_order_customer";
        record(name, token, {store_id, order_id, request_id});
        return answer(name);
    }
    Record create_merchant_notification_invite(Token token, Value store_id) override {
        static constexpr const char* name = "create_merchant_notification_invite";
        record(name, token, {store_id});
        return answer(name);
    }
    Record list_merchant_notification_destinations(Token token, Value store_id) override {
        static constexpr const char* name = "list_merchant_notification_destinations";
        record(name, token, {store_id});
        return answer(name);
    }
    // Takes its default from the deactivate_ prefix, so it is true without a script. As with the
    // other bool results, a scripted value must be a JSON boolean.
    bool deactivate_merchant_notification_destination(Token token, Value store_id,
                                                      Value destination_id) override {
        static constexpr const char* name = "deactivate_merchant_notification_destination";
        record(name, token, {store_id, destination_id});
        return answer(name).get<bool>();
    }
    Record get_store_profile(Token token, Value store_id) override {
        static constexpr const char* name = "get_store_profile";
        record(name, token, {store_id});
        return answer(name);
    }
    // The fields are not merged into what get_store_profile() returns. To test a reload after
    // saving, script the new profile as well, for instance from the hook's side before the calls
    // start.
    Record update_store_profile(Token token, Value store_id, Value fields) override {
        static constexpr const char* name = "update_store_profile";
        record(name, token, {store_id, fields});
        return answer(name);
    }
    Record save_store_logo(Token token, Value store_id, Value fields) override {
        static constexpr const char* name = "save_store_logo";
        record(name, token, {store_id, fields});
        return answer(name);
    }
    // Built like the product image: the JSON text of the answer under the type image/png.
    api::ImageContent get_store_logo_content(Token token, Value store_id) override {
        static constexpr const char* name = "get_store_logo_content";
        record(name, token, {store_id});
        return api::ImageContent{answer(name).dump(), "image/png", ""};
    }
    Record get_accounting(Token token, Value store_id) override {
        static constexpr const char* name = "get_accounting";
        record(name, token, {store_id});
        return answer(name);
    }
    Record set_product_costs(Token token, Value store_id, Value costs) override {
        static constexpr const char* name = "set_product_costs";
        record(name, token, {store_id, costs});
        return answer(name);
    }
    Record add_expense(Token token, Value store_id, Value fields) override {
        static constexpr const char* name = "add_expense";
        record(name, token, {store_id, fields});
        return answer(name);
    }
    // Defaults to true through the delete_ prefix, whatever expense id is given.
    bool delete_expense(Token token, Value store_id, Value expense_id) override {
        static constexpr const char* name = "delete_expense";
        record(name, token, {store_id, expense_id});
        return answer(name).get<bool>();
    }
    Record get_order_financials(Token token, Value store_id, Value order_id) override {
        static constexpr const char* name = "get_order_financials";
        record(name, token, {store_id, order_id});
        return answer(name);
    }
    // Does not affect get_order_financials() or get_accounting(), which are scripted under their
    // own names.
    Record update_order_financials(Token token, Value store_id, Value order_id,
                                   Value fields) override {
        static constexpr const char* name = "update_order_financials";
        record(name, token, {store_id, order_id, fields});
        return answer(name);
    }
    Record get_order_costs(Token token, Value store_id, Value order_id) override {
        static constexpr const char* name = "get_order_costs";
        record(name, token, {store_id, order_id});
        return answer(name);
    }
    Record correct_order_costs(Token token, Value store_id, Value order_id, Value fields) override {
        static constexpr const char* name = "correct_order_costs";
        record(name, token, {store_id, order_id, fields});
        return answer(name);
    }
    // Repeating the same return is logged twice and answered alike. Replay by request id is not
    // imitated, so a test for double submission counts the calls.
    Record create_order_return(Token token, Value store_id, Value order_id, Value fields) override {
        static constexpr const char* name = "create_order_return";
        record(name, token, {store_id, order_id, fields});
        return answer(name);
    }
    Record get_order_invoice(Token token, Value store_id, Value order_id) override {
        static constexpr const char* name = "get_order_invoice";
        record(name, token, {store_id, order_id});
        return answer(name);
    }
    // The filters are logged as one value at args[1] and are not applied to the scripted list.
    Record list_conversations(Token token, Value store_id, Value filters) override {
        static constexpr const char* name = "list_conversations";
        record(name, token, {store_id, filters});
        return answer(name);
    }
    Record get_conversation(Token token, Value store_id, Value conversation_id,
                            Value history) override {
        static constexpr const char* name = "get_conversation";
        record(name, token, {store_id, conversation_id, history});
        return answer(name);
    }
    // Taking over and releasing do not change what get_conversation() answers, so a test that
    // follows the switch scripts that conversation itself.
    Record take_over_conversation(Token token, Value store_id, Value conversation_id) override {
        static constexpr const char* name = "take_over_conversation";
        record(name, token, {store_id, conversation_id});
        return answer(name);
    }
    Record release_conversation_to_ai(Token token, Value store_id, Value conversation_id) override {
        static constexpr const char* name = "release_conversation_to_ai";
        record(name, token, {store_id, conversation_id});
        return answer(name);
    }
    // The text is args[2] and the request id args[3]. A test of a resend can compare both to see
    // that the same message kept its id.
    Record send_manual_reply(Token token, Value store_id, Value conversation_id, Value message_text,
                             Value request_id) override {
        static constexpr const char* name = "send_manual_reply";
        record(name, token, {store_id, conversation_id, message_text, request_id});
        return answer(name);
    }
    Record list_handoffs(Token token, Value store_id, Value filters) override {
        static constexpr const char* name = "list_handoffs";
        record(name, token, {store_id, filters});
        return answer(name);
    }
    Record get_handoff(Token token, Value store_id, Value handoff_id) override {
        static constexpr const char* name = "get_handoff";
        record(name, token, {store_id, handoff_id});
        return answer(name);
    }
    // The handoff stays in whatever list_handoffs() was scripted to return, as nothing is marked
    // resolved here.
    Record resolve_handoff(Token token, Value store_id, Value handoff_id,
                           Value request_id) override {
        static constexpr const char* name = "resolve_handoff";
        record(name, token, {store_id, handoff_id, request_id});
        return answer(name);
    }
    Record list_sales_sources(Token token, Value store_id, Value filters) override {
        static constexpr const char* name = "list_sales_sources";
        record(name, token, {store_id, filters});
        return answer(name);
    }
    Record get_sales_source(Token token, Value store_id, Value source_id) override {
        static constexpr const char* name = "get_sales_source";
        record(name, token, {store_id, source_id});
        return answer(name);
    }
    Record list_sales_source_accounts(Token token, Value store_id) override {
        static constexpr const char* name = "list_sales_source_accounts";
        record(name, token, {store_id});
        return answer(name);
    }
    Record list_sales_source_products(Token token, Value store_id) override {
        static constexpr const char* name = "list_sales_source_products";
        record(name, token, {store_id});
        return answer(name);
    }
    Record register_sales_source(Token token, Value store_id, Value fields) override {
        static constexpr const char* name = "register_sales_source";
        record(name, token, {store_id, fields});
        return answer(name);
    }
    Record set_sales_source_active(Token token, Value store_id, Value source_id, Value active,
                                   Value request_id) override {
        static constexpr const char* name = "set_sales_source_active";
        record(name, token, {store_id, source_id, active, request_id});
        return answer(name);
    }
    // A list of product ids stays one nested value at args[2], so the request id is at args[3]
    // however many products are sent.
    Record replace_sales_source_products(Token token, Value store_id, Value source_id,
                                         Value product_ids, Value request_id) override {
        static constexpr const char* name = "replace_sales_source_products";
        record(name, token, {store_id, source_id, product_ids, request_id});
        return answer(name);
    }
    Record add_sales_source_product(Token token, Value store_id, Value source_id, Value product_id,
                                    Value request_id) override {
        static constexpr const char* name = "add_sales_source_product";
        record(name, token, {store_id, source_id, product_id, request_id});
        return answer(name);
    }
    // The default answers cover delete_ and deactivate_ but not remove_, so this returns an empty
    // object unless it is scripted.
    Record remove_sales_source_product(Token token, Value store_id, Value source_id,
                                       Value product_id, Value request_id) override {
        static constexpr const char* name = "remove_sales_source_product";
        record(name, token, {store_id, source_id, product_id, request_id});
        return answer(name);
    }
    Record list_channels(Token token, Value store_id) override {
        static constexpr const char* name = "list_channels";
        record(name, token, {store_id});
        return answer(name);
    }
    Record get_channel_connection(Token token, Value store_id, Value channel) override {
        static constexpr const char* name = "get_channel_connection";
        record(name, token, {store_id, channel});
        return answer(name);
    }
    // Converts the answer to a string, and an empty object would make that conversion throw. That
    // is why answer() has a default of its own for this name, and why a scripted value must be a
    // string.
    std::string begin_channel_connection(Token token, Value store_id, Value channel,
                                         Value redirect_uri) override {
        static constexpr const char* name = "begin_channel_connection";
        record(name, token, {store_id, channel, redirect_uri});
        return answer(name).get<std::string>();
    }
    Record connect_telegram(Token token, Value store_id, Value bot_token,
                            Value request_id) override {
        static constexpr const char* name = "connect_telegram";
        record(name, token, {store_id, bot_token, request_id});
        return answer(name);
    }
    Record disconnect_channel(Token token, Value store_id, Value channel,
                              Value request_id) override {
        static constexpr const char* name = "disconnect_channel";
        record(name, token, {store_id, channel, request_id});
        return answer(name);
    }
    Record get_sales_policy(Token token, Value store_id) override {
        static constexpr const char* name = "get_sales_policy";
        record(name, token, {store_id});
        return answer(name);
    }
    // The expected version is logged but not compared with anything. A version conflict has to be
    // imitated by throwing from the hook.
    Record update_sales_policy(Token token, Value store_id, Value policy, Value expected_version,
                               Value request_id) override {
        static constexpr const char* name = "update_sales_policy";
        record(name, token, {store_id, policy, expected_version, request_id});
        return answer(name);
    }

  private:
    // Logs the call and then runs the hook, in that order, so the hook can already find the call
    // through calls() or count(). If the hook throws, the exception leaves the client method
    // before an answer is made, while the call stays logged.
    void record(const char* name, std::string_view token, std::vector<Record> args) {
        {
            // The inner block ends the lock before the hook runs. The mutex is not recursive, so a
            // hook that used count() or set_session() would otherwise lock it twice, and a hook
            // that waits would block the calls of other threads.
            std::lock_guard lock(mutex_);
            // Starting from an explicit array makes a call without arguments log [] and not null.
            // Appending one value at a time keeps each argument in its own place, even when it is
            // null or itself a list.
            Record list = Record::array();
            for (Record& arg : args) list.push_back(std::move(arg));
            calls_.push_back(Call{name, std::string(token), std::move(list)});
        }
        if (hook) hook(name);
    }

    // Picks the result in a fixed order: the scripted answer first, then the defaults by name,
    // then an empty object. It returns a copy made under the lock, so the caller shares nothing
    // with the map.
    Record answer(const std::string& name) const {
        std::lock_guard lock(mutex_);
        const auto it = answers.find(name);
        if (it != answers.end()) return it->second;
        if (name == "begin_channel_connection") return "https://provider.invalid/authorize";
        // rfind() with position 0 can match only at the start, so this is a prefix test:
        // delete_expense matches, and a name with delete_ further in would not.
        if (name.rfind("delete_", 0) == 0 || name.rfind("deactivate_", 0) == 0) return true;
        return Record::object();
    }

    // Set once by the constructor and not written again, which is why it is read without the lock.
    bool in_process_;
    // Mutable because calls(), count() and answer() are const but still have to lock it.
    mutable std::mutex mutex_;
    // Kept in the order in which calls took the lock, so calls from several threads appear in one
    // sequence.
    std::vector<Call> calls_;
};

}  // namespace quilvane::testing
