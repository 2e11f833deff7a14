#pragma once
// MerchantClient: the one contract of the 96 merchant operations, implemented
// by the remote client (the central API over HTTPS) and the in-process client
// (the business services on the local database). Both take the same loose
// values and answer the same records.
//
// Calling convention: the six account operations take no session token; every
// other one takes it first, and the store operations take the store id second.
// Ids are JSON integers or decimal text (a boolean or a fraction is refused
// with InvalidValue before anything happens). `fields`, `filters` and
// `history` are JSON objects whose members are the keyword values by name; a
// member left out is "not given", which differs from one given as null.
// Failures: the account errors (auth::AuthenticationError and its kinds,
// auth::AuthorizationError), MerchantApiError with MerchantApiUnavailable,
// MerchantSessionExpired (remote only) and the errors each implementation names.
// Implementations keep no per-call state: safe to call from several threads.
#include <string>
#include <string_view>

#include "app/api/client_errors.hpp"
#include "app/auth/account_records.hpp"
#include "app/common/record.hpp"

namespace quilvane::api {

using auth::AuthenticatedSession;

// A photo or logo file. The remote client leaves `filename` empty; callers
// read only `data` and `content_type`.
struct ImageContent {
    std::string data;
    std::string content_type;
    std::string filename;
};

// Narrows a store record to the summary keys id, name, currency, role and
// country_code, each copied only when present.
Record safe_store(const Record& store);

class MerchantClient {
  public:
    virtual ~MerchantClient() = default;

    // True when the signed-in context must authorize the active store itself
    // before each forwarded store operation (in-process); false when the
    // central API authorizes every request (remote).
    virtual bool requires_context_store_authorization() const noexcept = 0;

    using Token = std::string_view;
    using Value = const Record&;

    // ---- account and session ----
    virtual AuthenticatedSession login(Value email, Value password, Value remember_me = false) = 0;
    // `register` of the contract (a C++ keyword): fields full_name, email, phone,
    // store_name, country_code, password, accepted_terms, remember_me.
    virtual Record register_merchant(Value fields) = 0;
    virtual AuthenticatedSession verify_email(Value email, Value code,
                                              Value remember_me = false) = 0;
    virtual Record resend_email_verification(Value email) = 0;
    virtual Record forgot_password(Value email) = 0;
    // Callers use nothing of the answer (remote: the decoded answer; local: true).
    virtual Record reset_password(Value email, Value code, Value new_password) = 0;
    virtual bool logout(Token token) = 0;
    // SessionSnapshot {merchant {id, email, platform_owner}, stores [...]}.
    virtual Record get_session(Token token) = 0;

    // ---- stores ----
    virtual Record list_stores(Token token) = 0;
    // StoreAuthorization {merchant (with platform_owner), store}.
    virtual Record authorize_store(Token token, Value store_id) = 0;
    virtual Record get_store_summary(Token token, Value store_id) = 0;

    // ---- usage and billing ----
    virtual Record get_usage(Token token, Value store_id, Value currency = nullptr) = 0;
    virtual Record set_billing_currency(Token token, Value store_id, Value currency) = 0;
    // {stores, currencies}
    virtual Record get_platform_usage(Token token) = 0;
    // {summary, stores}
    virtual Record get_platform_billing(Token token) = 0;
    virtual Record set_platform_store_discount(Token token, Value store_id, Value percentage,
                                               Value duration_days, Value request_id,
                                               Value note = nullptr) = 0;

    // ---- platform administration ----
    virtual Record get_platform_stores(Token token) = 0;
    virtual Record set_platform_store_active(Token token, Value store_id, Value active,
                                             Value request_id) = 0;
    virtual Record get_platform_merchants(Token token) = 0;
    virtual Record set_platform_merchant_active(Token token, Value merchant_id, Value active,
                                                Value request_id) = 0;
    virtual Record reset_platform_merchant_password(Token token, Value merchant_id,
                                                    Value new_password, Value request_id) = 0;
    virtual Record get_ai_credential_status(Token token) = 0;
    virtual Record save_ai_credential(Token token, Value api_key, Value request_id) = 0;
    virtual Record verify_ai_credential(Token token) = 0;
    virtual Record delete_ai_credential(Token token) = 0;
    virtual Record get_merchant_notification_bot_status(Token token) = 0;
    virtual Record save_merchant_notification_bot(Token token, Value bot_token,
                                                  Value request_id) = 0;
    virtual Record verify_merchant_notification_bot(Token token) = 0;
    virtual Record delete_merchant_notification_bot(Token token) = 0;
    virtual Record get_account_email_credential_status(Token token) = 0;
    virtual Record save_account_email_credential(Token token, Value app_password,
                                                 Value request_id) = 0;
    virtual Record verify_account_email_credential(Token token) = 0;
    virtual Record delete_account_email_credential(Token token) = 0;

    // ---- products ----
    virtual Record list_product_variants(Token token, Value store_id) = 0;
    virtual bool delete_product(Token token, Value store_id, Value product_id) = 0;
    virtual Record list_product_images(Token token, Value store_id, Value product_id) = 0;
    virtual Record list_store_product_images(Token token, Value store_id) = 0;
    virtual ImageContent get_product_image_content(Token token, Value store_id, Value product_id,
                                                   Value image_id) = 0;
    // fields: filename, content_type, data_base64, color, is_primary.
    virtual Record add_product_image(Token token, Value store_id, Value product_id,
                                     Value fields) = 0;
    virtual Record delete_product_image(Token token, Value store_id, Value product_id,
                                        Value image_id) = 0;
    // fields: color, is_primary.
    virtual Record update_product_image(Token token, Value store_id, Value product_id,
                                        Value image_id, Value fields) = 0;
    virtual Record get_product_variant(Token token, Value store_id, Value variant_id) = 0;
    // fields: name, description, price, color, size, stock, cost_price.
    virtual Record create_product_variant(Token token, Value store_id, Value request_id,
                                          Value fields) = 0;
    virtual Record update_product_variant(Token token, Value store_id, Value variant_id,
                                          Value request_id, Value fields) = 0;
    // fields: product_id (absent for a new product), name, description, price, variants.
    virtual Record save_product_catalog(Token token, Value store_id, Value request_id,
                                        Value fields) = 0;

    // ---- orders and fulfilment ----
    virtual Record list_orders(Token token, Value store_id) = 0;
    virtual Record get_order(Token token, Value store_id, Value order_id) = 0;
    // fields: customer_name, phone, address, request_id.
    virtual Record update_order_customer_details(Token token, Value store_id, Value order_id,
                                                 Value fields) = 0;
    virtual Record advance_order(Token token, Value store_id, Value order_id, Value target_status,
                                 Value request_id) = 0;
    virtual Record cancel_order(Token token, Value store_id, Value order_id, Value request_id) = 0;
    virtual Record list_delivery_agents(Token token, Value store_id,
                                        Value include_inactive = false) = 0;
    // fields: name, phone, email.
    virtual Record create_delivery_agent(Token token, Value store_id, Value fields) = 0;
    virtual Record set_delivery_agent_active(Token token, Value store_id, Value agent_id,
                                             Value active) = 0;
    // fields: request_id, delivery_agent_id, carrier_name, tracking_number,
    // tracking_url, estimated_delivery_on, notes.
    virtual Record update_order_fulfillment(Token token, Value store_id, Value order_id,
                                            Value fields) = 0;
    virtual Record notify_order_customer(Token token, Value store_id, Value order_id,
                                         Value request_id) = 0;

    // ---- merchant notifications ----
    virtual Record create_merchant_notification_invite(Token token, Value store_id) = 0;
    virtual Record list_merchant_notification_destinations(Token token, Value store_id) = 0;
    virtual bool deactivate_merchant_notification_destination(Token token, Value store_id,
                                                              Value destination_id) = 0;

    // ---- store profile and accounting ----
    virtual Record get_store_profile(Token token, Value store_id) = 0;
    // fields: store_name, invoice_name, phone, email, address, tax_number,
    // invoice_prefix, currency.
    virtual Record update_store_profile(Token token, Value store_id, Value fields) = 0;
    // fields: filename, content_type, data_base64.
    virtual Record save_store_logo(Token token, Value store_id, Value fields) = 0;
    virtual ImageContent get_store_logo_content(Token token, Value store_id) = 0;
    virtual Record get_accounting(Token token, Value store_id) = 0;
    // costs: [{variant_id, cost_price}, ...]
    virtual Record set_product_costs(Token token, Value store_id, Value costs) = 0;
    // fields: category, description, amount, occurred_on, request_id.
    virtual Record add_expense(Token token, Value store_id, Value fields) = 0;
    virtual bool delete_expense(Token token, Value store_id, Value expense_id) = 0;
    virtual Record get_order_financials(Token token, Value store_id, Value order_id) = 0;
    // fields: discount_amount, shipping_income, shipping_cost, other_cost,
    // tax_amount, paid_amount, payment_status.
    virtual Record update_order_financials(Token token, Value store_id, Value order_id,
                                           Value fields) = 0;
    virtual Record get_order_costs(Token token, Value store_id, Value order_id) = 0;
    // fields: items [{order_item_id, unit_cost}], reason, request_id.
    virtual Record correct_order_costs(Token token, Value store_id, Value order_id,
                                       Value fields) = 0;
    // fields: items [{order_item_id, quantity}], refund_amount, reason, restock, request_id.
    virtual Record create_order_return(Token token, Value store_id, Value order_id,
                                       Value fields) = 0;
    virtual Record get_order_invoice(Token token, Value store_id, Value order_id) = 0;

    // ---- unified inbox ----
    // filters: search, channel, needs_attention, include_archived, page, limit.
    // Answers {conversations, page, limit, has_more}.
    virtual Record list_conversations(Token token, Value store_id,
                                      Value filters = Record::object()) = 0;
    // history: message_limit (200), before_message_id.
    virtual Record get_conversation(Token token, Value store_id, Value conversation_id,
                                    Value history = Record::object()) = 0;
    virtual Record take_over_conversation(Token token, Value store_id, Value conversation_id) = 0;
    virtual Record release_conversation_to_ai(Token token, Value store_id,
                                              Value conversation_id) = 0;
    virtual Record send_manual_reply(Token token, Value store_id, Value conversation_id,
                                     Value message_text, Value request_id) = 0;

    // ---- needs-human handoffs ----
    // filters: search, page, limit. Answers {handoffs, metrics, page, limit, has_more}.
    virtual Record list_handoffs(Token token, Value store_id, Value filters = Record::object()) = 0;
    virtual Record get_handoff(Token token, Value store_id, Value handoff_id) = 0;
    virtual Record resolve_handoff(Token token, Value store_id, Value handoff_id,
                                   Value request_id) = 0;

    // ---- sales sources ----
    // filters: search, channel, active, mapped, page, limit.
    // Answers {sources, metrics, page, limit, has_more}.
    virtual Record list_sales_sources(Token token, Value store_id,
                                      Value filters = Record::object()) = 0;
    virtual Record get_sales_source(Token token, Value store_id, Value source_id) = 0;
    virtual Record list_sales_source_accounts(Token token, Value store_id) = 0;
    virtual Record list_sales_source_products(Token token, Value store_id) = 0;
    // fields: account_ref, external_source_id, source_type, display_name,
    // request_id. Answers {source, created}.
    virtual Record register_sales_source(Token token, Value store_id, Value fields) = 0;
    // Each answers {source, changed}.
    virtual Record set_sales_source_active(Token token, Value store_id, Value source_id,
                                           Value active, Value request_id) = 0;
    virtual Record replace_sales_source_products(Token token, Value store_id, Value source_id,
                                                 Value product_ids, Value request_id) = 0;
    virtual Record add_sales_source_product(Token token, Value store_id, Value source_id,
                                            Value product_id, Value request_id) = 0;
    virtual Record remove_sales_source_product(Token token, Value store_id, Value source_id,
                                               Value product_id, Value request_id) = 0;

    // ---- channels ----
    virtual Record list_channels(Token token, Value store_id) = 0;
    virtual Record get_channel_connection(Token token, Value store_id, Value channel) = 0;
    // The provider's authorization address.
    virtual std::string begin_channel_connection(Token token, Value store_id, Value channel,
                                                 Value redirect_uri) = 0;
    // Each answers ChannelActionResult {channel, changed}.
    virtual Record connect_telegram(Token token, Value store_id, Value bot_token,
                                    Value request_id) = 0;
    virtual Record disconnect_channel(Token token, Value store_id, Value channel,
                                      Value request_id) = 0;

    // ---- AI sales policy ----
    virtual Record get_sales_policy(Token token, Value store_id) = 0;
    virtual Record update_sales_policy(Token token, Value store_id, Value policy,
                                       Value expected_version, Value request_id) = 0;
};

}  // namespace quilvane::api
