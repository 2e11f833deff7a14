#pragma once
// RemoteMerchantApiClient: the merchant contract against the central API,
// JSON over HTTPS under /api with the session token as a bearer token.
//
// Failure answers map to errors: 401 to a request that carried a token calls
// the session-expiry handler (on the calling thread, its failures ignored) and
// raises MerchantSessionExpired; 401 without a token raises
// auth::AuthenticationError; 403 raises auth::AuthorizationError, except that
// "email_verification_required" on a JSON request stays a MerchantApiError;
// every other failure status is a MerchantApiError with the envelope's code,
// message and request id. Anything that prevents an answer is
// MerchantApiUnavailable. A success answer without the member a route reads
// raises NotFound naming it.
//
// The expiry handler runs only for the token the client last saw signed in
// (or, before any sign-in, the first token it carried), so a late 401 to a
// request of an older session cannot expire a newer one. Safe to call from
// several threads; the handler may be replaced while requests run.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/api/https_transport.hpp"
#include "app/api/merchant_client.hpp"

namespace quilvane::api {

struct RemoteClientOptions {
    // Replaces the HTTPS transport; base address and time-out are then unused.
    std::shared_ptr<const MerchantTransport> transport{};
    int timeout_seconds = 15;
    std::function<void()> on_session_expired{};
};

class RemoteMerchantApiClient final : public MerchantClient {
  public:
    // Defaults of keyword values repeat the contract's, for calls on this type.
    // Without a transport, builds HttpsJsonTransport on `base_url` (null counts
    // as empty), which refuses an unsafe or malformed address.
    explicit RemoteMerchantApiClient(const Record& base_url = nullptr,
                                     RemoteClientOptions options = {});

    bool requires_context_store_authorization() const noexcept override { return false; }

    // Replaces the expiry handler (an empty function removes it).
    void set_session_expired_handler(std::function<void()> handler);

    AuthenticatedSession login(Value email, Value password, Value remember_me = false) override;
    Record register_merchant(Value fields) override;
    AuthenticatedSession verify_email(Value email, Value code, Value remember_me = false) override;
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
    ImageContent get_product_image_content(Token token, Value store_id, Value product_id,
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
    ImageContent get_store_logo_content(Token token, Value store_id) override;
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
    // One JSON request through the frame; answers the decoded success body.
    Record request(std::string_view method, const std::string& path, Token token,
                   const std::optional<Record>& body = std::nullopt);
    // One byte request (image content) through the frame.
    ImageContent request_bytes(const std::string& path, Token token);
    [[noreturn]] void raise_failure(int status, const Record& payload, Token token,
                                    bool byte_request);
    void note_token_sent(Token token);
    void note_signed_in(const std::string& token);
    void expire_if_current(Token token);

    std::shared_ptr<const MerchantTransport> transport_;
    std::mutex mutex_;  // guards handler_ and current_token_
    std::shared_ptr<const std::function<void()>> handler_;
    std::optional<std::string> current_token_;
};

}  // namespace quilvane::api
