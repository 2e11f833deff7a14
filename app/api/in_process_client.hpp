/*
 * Declares the MerchantClient implementation that answers the merchant contract by direct calls to
 * service objects, with no transport in between. The constructor fills ten shared pointers, one to
 * the authentication service and nine to business services, and the operations work through them.
 * A caller first obtains a session from login or verify_email, then passes its token, followed by
 * a store id and narrower ids where needed, to the remaining calls. Results come back as Record,
 * ImageContent, AuthenticatedSession, bool or a string, and failures arrive as exceptions.
 */
#pragma once
// InProcessMerchantApiClient: the merchant contract answered by the business
// services inside this process, on the local database (local mode).
//
// Each operation is one synchronous call into a service with the caller's
// session token; the services authorize the store. Errors of the product,
// order, inbox, handoff, sales-source, channel and sales-policy services are
// translated into MerchantApiError (no request id); every other error, in
// particular auth::AuthenticationError for a rejected or expired session,
// passes through unchanged. MerchantSessionExpired is never raised. The 17
// platform administration operations raise MerchantApiUnavailable at once.
// Holds no mutable state after construction: safe to call from several threads.
#include <memory>
#include <string>

#include "app/api/merchant_client.hpp"

namespace quilvane::auth {
// Bare declarations are enough here because this header only stores and hands out shared_ptr to
// these classes and never creates or dereferences one. Including the service headers instead would
// make every user of the client depend on them. The namespaces must match the real definitions, or
// these lines would declare different, unrelated types.
class MerchantAuthService;
}  // namespace quilvane::auth
namespace quilvane::services {
class ProductManagementService;
class OrderManagementService;
class InboxManagementService;
class HandoffManagementService;
class SalesSourceManagementService;
class ChannelManagementService;
class MerchantSalesPolicyManagementService;
class UsageBillingService;
class AccountingManagementService;
}  // namespace quilvane::services

namespace quilvane::api {

// Only two of the nine business services can be swapped; a pointer left null selects the default
// instance. A supplied instance arrives already built, so build it on the same authentication
// service that is passed to the constructor, or the two may not recognise the same sessions. The
// struct stays outside the client class on purpose: nested inside it, its default member
// initializers could not be used yet by the constructor's default argument `= {}`.
struct InProcessClientOptions {
    // Replace the default instances (each built on the client's auth service).
    std::shared_ptr<const services::ChannelManagementService> channel_management_service{};
    // Independent of the channel slot: setting one and leaving the other null is valid, and the
    // null one still gets its default.
    std::shared_ptr<const services::MerchantSalesPolicyManagementService>
        sales_policy_management_service{};
};

// Each operation is marked override, so a signature changed in MerchantClient stops the build here
// instead of leaving a method that silently no longer implements the contract. Since both
// constructor parameters have defaults, the explicit constructor also serves as the default
// constructor, while a bare shared_ptr is not converted to a client by accident.
class InProcessMerchantApiClient final : public MerchantClient {
  public:
    // `auth_service` null: a new MerchantAuthService with default settings
    // (the disabled e-mail sender, a random code key). Every service is built
    // on the same authentication service.
    explicit InProcessMerchantApiClient(
        std::shared_ptr<const auth::MerchantAuthService> auth_service = nullptr,
        InProcessClientOptions options = {});
    // Destruction releases this client's references only; a service that someone else still holds,
    // such as one passed in through the options, lives on. Declaring the destructor also
    // suppresses the implicit move operations.
    ~InProcessMerchantApiClient() override;

    // A constant answer for this implementation: it depends on no token, store or constructor
    // option.
    bool requires_context_store_authorization() const noexcept override { return true; }

    // The authentication service every service of this client is built on.
    const std::shared_ptr<const auth::MerchantAuthService>& auth_service() const noexcept {
        // Returns a reference to the member, valid only while the client lives; copy the
        // shared_ptr to keep the service longer. Two clients built without arguments have separate
        // authentication services, so pass this pointer to the second constructor to share one.
        return auth_;
    }

    // The six operations from here to reset_password take no token, since they serve callers who
    // have no session yet. Default arguments of virtual functions come from the static type of the
    // call: through a MerchantClient reference the base declaration's defaults apply, so keep both
    // declarations in step.
    AuthenticatedSession login(Value email, Value password, Value remember_me = false) override;
    Record register_merchant(Value fields) override;
    // Returns a full session like login, so a merchant who has just confirmed the address can
    // continue without a separate login call.
    AuthenticatedSession verify_email(Value email, Value code, Value remember_me = false) override;
    Record resend_email_verification(Value email) override;
    Record forgot_password(Value email) override;
    Record reset_password(Value email, Value code, Value new_password) override;
    bool logout(Token token) override;
    Record get_session(Token token) override;

    Record list_stores(Token token) override;
    Record authorize_store(Token token, Value store_id) override;
    Record get_store_summary(Token token, Value store_id) override;

    // A null currency stands for "not specified"; pass a value to ask for a particular one.
    Record get_usage(Token token, Value store_id, Value currency = nullptr) override;
    Record set_billing_currency(Token token, Value store_id, Value currency) override;
    Record get_platform_usage(Token token) override;
    Record get_platform_billing(Token token) override;
    // The request id comes before the optional note because a parameter with a default must stand
    // last. In a call with five arguments the fifth is therefore the request id, not the note.
    Record set_platform_store_discount(Token token, Value store_id, Value percentage,
                                       Value duration_days, Value request_id,
                                       Value note = nullptr) override;

    // The platform administration group runs from here to delete_account_email_credential: five
    // store and merchant operations plus three credential sets of four, 5 + 3 * 4 = 17. The three
    // platform usage, billing and discount operations above are not part of that count, so adding
    // or removing an operation here also changes the number stated at the top.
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
    // Reports its result as bool, unlike delete_product_image, which returns a Record.
    bool delete_product(Token token, Value store_id, Value product_id) override;
    Record list_product_images(Token token, Value store_id, Value product_id) override;
    Record list_store_product_images(Token token, Value store_id) override;
    // Image bytes travel as ImageContent rather than inside a Record; get_store_logo_content does
    // the same.
    ImageContent get_product_image_content(Token token, Value store_id, Value product_id,
                                           Value image_id) override;
    Record add_product_image(Token token, Value store_id, Value product_id, Value fields) override;
    Record delete_product_image(Token token, Value store_id, Value product_id,
                                Value image_id) override;
    Record update_product_image(Token token, Value store_id, Value product_id, Value image_id,
                                Value fields) override;
    Record get_product_variant(Token token, Value store_id, Value variant_id) override;
    // Here and in the next two operations the request id comes before the fields, while most other
    // operations take it last. Both parameters are of type Value, so swapped arguments still
    // compile.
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
    // One method covers both directions, chosen by `active`. Unlike set_sales_source_active it
    // takes no request id.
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

    // The default filter is an object rather than null, so a call without filters still passes the
    // kind of value a filtered call does.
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
    // Takes the products of a source as one value, whereas the add and remove operations below
    // each take a single product id.
    Record replace_sales_source_products(Token token, Value store_id, Value source_id,
                                         Value product_ids, Value request_id) override;
    Record add_sales_source_product(Token token, Value store_id, Value source_id, Value product_id,
                                    Value request_id) override;
    Record remove_sales_source_product(Token token, Value store_id, Value source_id,
                                       Value product_id, Value request_id) override;

    Record list_channels(Token token, Value store_id) override;
    Record get_channel_connection(Token token, Value store_id, Value channel) override;
    // The only operation that returns a plain string. connect_telegram is a separate path: it
    // takes a bot token directly and has neither a channel nor a redirect URI.
    std::string begin_channel_connection(Token token, Value store_id, Value channel,
                                         Value redirect_uri) override;
    Record connect_telegram(Token token, Value store_id, Value bot_token,
                            Value request_id) override;
    Record disconnect_channel(Token token, Value store_id, Value channel,
                              Value request_id) override;

    Record get_sales_policy(Token token, Value store_id) override;
    // The version the caller expects is passed separately from the policy and stands before the
    // request id; all three are of type Value, so the compiler will not catch a wrong order.
    Record update_sales_policy(Token token, Value store_id, Value policy, Value expected_version,
                               Value request_id) override;

  private:
    // Declared first because members are initialised in declaration order and destroyed in
    // reverse: it exists before the services built on it and is released after them.
    std::shared_ptr<const auth::MerchantAuthService> auth_;
    // This and the following pointers refer to const services, so the client can call only their
    // const member functions.
    std::shared_ptr<const services::ProductManagementService> products_;
    std::shared_ptr<const services::OrderManagementService> orders_;
    std::shared_ptr<const services::InboxManagementService> inbox_;
    std::shared_ptr<const services::HandoffManagementService> handoffs_;
    std::shared_ptr<const services::SalesSourceManagementService> sales_sources_;
    std::shared_ptr<const services::ChannelManagementService> channels_;
    std::shared_ptr<const services::MerchantSalesPolicyManagementService> sales_policy_;
    // Usage and accounting are not among the services whose errors are translated, so callers
    // should be ready for these services' own exception types as well as MerchantApiError.
    std::shared_ptr<const services::UsageBillingService> usage_;
    std::shared_ptr<const services::AccountingManagementService> accounting_;
};

// The name the brief and callers use for the local-mode client.
using InProcessMerchantClient = InProcessMerchantApiClient;

}  // namespace quilvane::api
