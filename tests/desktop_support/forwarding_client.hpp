#pragma once
// A merchant client for page tests that wraps another one (normally the in-process
// client on a test store) and passes every operation on unchanged, after what a test
// can arrange per operation name:
// - every call is recorded with its token and its arguments after the token;
// - hold(name): the next call of that name waits on its thread, before it reaches the
//   wrapped client, until release(name), so a test can act while an answer is due;
// - fail_next(name, ...) or fail(name, ..., times): the next call, or that many, or
//   every one until pass(name), raises the given error instead (after a hold, when both
//   are set);
// - edit_answers(name, edit): the wrapped client's answers of that name reach the
//   caller through `edit`, so a page can meet an answer the store would not give; the
//   name "*" edits every answer (after the edit of its own name, if any).
// Safe across threads (the pages call it from their workers); the wrapped client must
// be too. Callers reach it through shared ownership (the session context holds it), so
// it outlives every call in flight.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api/merchant_client.hpp"

namespace quilvane::testing {

class ForwardingClient final : public api::MerchantClient {
  public:
    struct Call {
        std::string name;
        std::string token;  // "" for the account operations
        Record args;        // the arguments after the token, in order
    };

    explicit ForwardingClient(std::shared_ptr<api::MerchantClient> inner);
    ForwardingClient(const ForwardingClient&) = delete;
    ForwardingClient& operator=(const ForwardingClient&) = delete;

    api::MerchantClient& inner() { return *inner_; }

    // ---- what was called ----
    std::vector<Call> calls() const;
    std::vector<Call> calls(std::string_view name) const;
    std::size_t count(std::string_view name) const;
    void forget_calls();
    // Blocks (without running the event loop) until `name` has been called `times`
    // times in all; false after `timeout`.
    bool wait_for_call(std::string_view name, std::size_t times = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // ---- holding one call ----
    // The next call of `name` (one only) waits before it is passed on, until release.
    void hold(std::string name);
    // Blocks until a call of `name` waits on its hold; false after `timeout`.
    bool wait_until_held(std::string_view name,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Lets the held call of `name` go on (or drops the hold when none arrived yet).
    void release(std::string_view name);
    // Drops every hold and lets every held call go on (a test's tear-down).
    void release_all();
    // Blocks until no call is inside this client (held or passed on); false after
    // `timeout`.
    bool wait_until_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // ---- failing calls ----
    // `times` for every call until pass().
    static constexpr int ALWAYS = -1;
    // The next `times` calls of `name` (every one when negative, none when zero) run
    // `raise` (which must throw) instead of the wrapped client; calls after them pass
    // again. Replaces the failure set for `name` before.
    void fail(std::string name, std::function<void()> raise, int times);
    // The same with MerchantApiError(status, code, message).
    void fail(std::string name, int status, std::string code, std::string message, int times);
    // fail(name, ..., 1): only the next call fails.
    void fail_next(std::string name, std::function<void()> raise);
    void fail_next(std::string name, int status, std::string code, std::string message);
    // Drops the failure set for `name`: its next call reaches the wrapped client.
    void pass(std::string_view name);

    // ---- editing answers ----
    // Every later answer of `name` that is a record is the wrapped client's answer
    // passed through `edit` (the call still reaches it; a failure is not edited). An
    // empty `edit` stops the editing. `edit` runs on the calling thread, outside the
    // client's lock, so it may be called from several at once.
    void edit_answers(std::string name, std::function<Record(Record)> edit);

    // ---- answering other bytes ----
    // Every later answer of get_product_image_content for `image_id` carries `data`
    // instead of the stored bytes (what the service would refuse to store, such as a cut
    // file); the call still reaches the wrapped client.
    void serve_image_data(std::int64_t image_id, std::string data);

    bool requires_context_store_authorization() const noexcept override;

    api::AuthenticatedSession login(Value email, Value password,
                                    Value remember_me = false) override;
    Record register_merchant(Value fields) override;
    api::AuthenticatedSession verify_email(Value email, Value code,
                                           Value remember_me = false) override;
    Record resend_email_verification(Value email) override;
    Record forgot_password(Value email) override;
    Record reset_password(Value email, Value code, Value new_password) override;
    bool logout(Token token) override;
    Record get_session(Token token) override;
    Record list_stores(Token token) override;
    Record authorize_store(Token token, Value store_id) override;
    Record get_store_summary(Token token, Value store_id) override;
    Record get_usage(Token token, Value store_id, Value currency = nullptr) override;
    Record set_billing_currency(Token token, Value store_id, Value currency) override;
    Record get_platform_usage(Token token) override;
    Record get_platform_billing(Token token) override;
    Record set_platform_store_discount(Token token, Value store_id, Value percentage,
                                       Value duration_days, Value request_id,
                                       Value note = nullptr) override;
    Record get_platform_stores(Token token) override;
    Record set_platform_store_active(Token token, Value store_id, Value active,
                                     Value request_id) override;
    Record get_platform_merchants(Token token) override;
    Record set_platform_merchant_active(Token token, Value merchant_id, Value active,
                                        Value request_id) override;
    Record reset_platform_merchant_password(Token token, Value merchant_id, Value new_password,
                                            Value request_id) override;
    Record get_ai_credential_status(Token token) override;
    Record save_ai_credential(Token token, Value api_key, Value request_id) override;
    Record verify_ai_credential(Token token) override;
    Record delete_ai_credential(Token token) override;
    Record get_merchant_notification_bot_status(Token token) override;
    Record save_merchant_notification_bot(Token token, Value bot_token, Value request_id) override;
    Record verify_merchant_notification_bot(Token token) override;
    Record delete_merchant_notification_bot(Token token) override;
    Record get_account_email_credential_status(Token token) override;
    Record save_account_email_credential(Token token, Value app_password,
                                         Value request_id) override;
    Record verify_account_email_credential(Token token) override;
    Record delete_account_email_credential(Token token) override;
    Record list_product_variants(Token token, Value store_id) override;
    bool delete_product(Token token, Value store_id, Value product_id) override;
    Record list_product_images(Token token, Value store_id, Value product_id) override;
    Record list_store_product_images(Token token, Value store_id) override;
    api::ImageContent get_product_image_content(Token token, Value store_id, Value product_id,
                                                Value image_id) override;
    Record add_product_image(Token token, Value store_id, Value product_id, Value fields) override;
    Record delete_product_image(Token token, Value store_id, Value product_id,
                                Value image_id) override;
    Record update_product_image(Token token, Value store_id, Value product_id, Value image_id,
                                Value fields) override;
    Record get_product_variant(Token token, Value store_id, Value variant_id) override;
    Record create_product_variant(Token token, Value store_id, Value request_id,
                                  Value fields) override;
    Record update_product_variant(Token token, Value store_id, Value variant_id, Value request_id,
                                  Value fields) override;
    Record save_product_catalog(Token token, Value store_id, Value request_id,
                                Value fields) override;
    Record list_orders(Token token, Value store_id) override;
    Record get_order(Token token, Value store_id, Value order_id) override;
    Record update_order_customer_details(Token token, Value store_id, Value order_id,
                                         Value fields) override;
    Record advance_order(Token token, Value store_id, Value order_id, Value target_status,
                         Value request_id) override;
    Record cancel_order(Token token, Value store_id, Value order_id, Value request_id) override;
    Record list_delivery_agents(Token token, Value store_id,
                                Value include_inactive = false) override;
    Record create_delivery_agent(Token token, Value store_id, Value fields) override;
    Record set_delivery_agent_active(Token token, Value store_id, Value agent_id,
                                     Value active) override;
    Record update_order_fulfillment(Token token, Value store_id, Value order_id,
                                    Value fields) override;
    Record notify_order_customer(Token token, Value store_id, Value order_id,
                                 Value request_id) override;
    Record create_merchant_notification_invite(Token token, Value store_id) override;
    Record list_merchant_notification_destinations(Token token, Value store_id) override;
    bool deactivate_merchant_notification_destination(Token token, Value store_id,
                                                      Value destination_id) override;
    Record get_store_profile(Token token, Value store_id) override;
    Record update_store_profile(Token token, Value store_id, Value fields) override;
    Record save_store_logo(Token token, Value store_id, Value fields) override;
    api::ImageContent get_store_logo_content(Token token, Value store_id) override;
    Record get_accounting(Token token, Value store_id) override;
    Record set_product_costs(Token token, Value store_id, Value costs) override;
    Record add_expense(Token token, Value store_id, Value fields) override;
    bool delete_expense(Token token, Value store_id, Value expense_id) override;
    Record get_order_financials(Token token, Value store_id, Value order_id) override;
    Record update_order_financials(Token token, Value store_id, Value order_id,
                                   Value fields) override;
    Record get_order_costs(Token token, Value store_id, Value order_id) override;
    Record correct_order_costs(Token token, Value store_id, Value order_id, Value fields) override;
    Record create_order_return(Token token, Value store_id, Value order_id, Value fields) override;
    Record get_order_invoice(Token token, Value store_id, Value order_id) override;
    Record list_conversations(Token token, Value store_id,
                              Value filters = Record::object()) override;
    Record get_conversation(Token token, Value store_id, Value conversation_id,
                            Value history = Record::object()) override;
    Record take_over_conversation(Token token, Value store_id, Value conversation_id) override;
    Record release_conversation_to_ai(Token token, Value store_id, Value conversation_id) override;
    Record send_manual_reply(Token token, Value store_id, Value conversation_id, Value message_text,
                             Value request_id) override;
    Record list_handoffs(Token token, Value store_id, Value filters = Record::object()) override;
    Record get_handoff(Token token, Value store_id, Value handoff_id) override;
    Record resolve_handoff(Token token, Value store_id, Value handoff_id,
                           Value request_id) override;
    Record list_sales_sources(Token token, Value store_id,
                              Value filters = Record::object()) override;
    Record get_sales_source(Token token, Value store_id, Value source_id) override;
    Record list_sales_source_accounts(Token token, Value store_id) override;
    Record list_sales_source_products(Token token, Value store_id) override;
    Record register_sales_source(Token token, Value store_id, Value fields) override;
    Record set_sales_source_active(Token token, Value store_id, Value source_id, Value active,
                                   Value request_id) override;
    Record replace_sales_source_products(Token token, Value store_id, Value source_id,
                                         Value product_ids, Value request_id) override;
    Record add_sales_source_product(Token token, Value store_id, Value source_id, Value product_id,
                                    Value request_id) override;
    Record remove_sales_source_product(Token token, Value store_id, Value source_id,
                                       Value product_id, Value request_id) override;
    Record list_channels(Token token, Value store_id) override;
    Record get_channel_connection(Token token, Value store_id, Value channel) override;
    std::string begin_channel_connection(Token token, Value store_id, Value channel,
                                         Value redirect_uri) override;
    Record connect_telegram(Token token, Value store_id, Value bot_token,
                            Value request_id) override;
    Record disconnect_channel(Token token, Value store_id, Value channel,
                              Value request_id) override;
    Record get_sales_policy(Token token, Value store_id) override;
    Record update_sales_policy(Token token, Value store_id, Value policy, Value expected_version,
                               Value request_id) override;

  private:
    // Counts a call as inside the client for as long as it lives.
    class Flight {
      public:
        explicit Flight(const ForwardingClient& client) : client_(&client) {}
        Flight(Flight&& other) noexcept : client_(std::exchange(other.client_, nullptr)) {}
        Flight(const Flight&) = delete;
        Flight& operator=(const Flight&) = delete;
        Flight& operator=(Flight&&) = delete;
        ~Flight();

      private:
        const ForwardingClient* client_;
    };

    // A failure set for a name: its raise and the calls left (negative: all).
    struct Failure {
        std::function<void()> raise;
        int remaining = 0;
    };

    // Records the call, waits on its hold and raises its failure, when set. The answer
    // counts the call as in flight until the wrapped client has answered.
    Flight before(std::string_view name, Token token, Record args);
    // The wrapped client's answer of `name`, edited when a test asked for it.
    Record edited(std::string_view name, Record answer) const;

    std::shared_ptr<api::MerchantClient> inner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::set<std::string, std::less<>> holds_;    // armed, not reached yet
    std::set<std::string, std::less<>> waiting_;  // reached, waiting for release
    std::map<std::string, Failure, std::less<>> failures_;
    std::map<std::string, std::function<Record(Record)>, std::less<>> edits_;
    std::map<std::int64_t, std::string> served_images_;
    mutable int in_flight_ = 0;
};

}  // namespace quilvane::testing
