/*
 * Serves the merchant client interface inside the process by calling the services directly, with
 * no HTTP between. Each method converts its loose JSON arguments to what the service takes, passes
 * the token along and returns the service's record. The default services share one auth service,
 * so a session opened by login works with all of them. Product and order calls run inside guarded,
 * while account, store, usage and notification calls let exceptions through as they are thrown.
 * Platform administration has no local service and raises MerchantApiUnavailable.
 */
#include "app/api/in_process_client.hpp"

#include <cstdlib>

#include "app/api/client_values.hpp"
#include "app/api/in_process_support.hpp"
#include "app/auth/merchant_auth_service.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/database/merchant_notification_repository.hpp"
#include "server/services/accounting_management_service.hpp"
#include "server/services/channel_management_service.hpp"
#include "server/services/handoff_management_service.hpp"
#include "server/services/inbox_management_service.hpp"
#include "server/services/order_management_service.hpp"
#include "server/services/product_management_service.hpp"
#include "server/services/sales_policy_management_service.hpp"
#include "server/services/sales_source_management_service.hpp"
#include "server/services/usage_billing_service.hpp"

namespace quilvane::api {
namespace {

using namespace in_process;
namespace svc = quilvane::services;
namespace notifications = database::merchant_notification_repository;

// Any false value, such as null, 0 or "", gives the default lifetime, so leaving out remember_me
// is the same as refusing it.
std::int64_t session_ttl(const Record& remember_me) {
    return truthy(remember_me) ? auth::MerchantAuthService::REMEMBERED_SESSION_TTL_SECONDS
                               : auth::MerchantAuthService::DEFAULT_SESSION_TTL_SECONDS;
}

// The merchant record of a session or authorization, with platform_owner added.
Record with_owner_flag(Record merchant) {
    // Works on its own copy of the merchant, and the owner test runs before the flag is added, so
    // it sees the record as the auth service gave it.
    const bool owner = svc::is_platform_owner(merchant);
    merchant["platform_owner"] = owner;
    return merchant;
}

// Shared by create and update so both send the same set of fields. Values go on as raw JSON with
// no conversion here. The request id comes from its own argument; one inside fields is not read.
svc::ProductVariantFields variant_fields(const Record& request_id, const Record& fields) {
    return {.name = field(fields, "name"),
            .description = field(fields, "description"),
            .price = field(fields, "price"),
            .color = field(fields, "color"),
            .size = field(fields, "size"),
            .stock = field(fields, "stock"),
            .request_id = request_id,
            .cost_price = field(fields, "cost_price")};
}

// The bot's user name as configured now: trimmed, leading "@" signs removed.
std::string notification_bot_username() {
    // Read on each call, so a changed setting works without a new client. An unset variable gives
    // null, which must not reach a std::string, hence the "".
    const char* raw = std::getenv("MERCHANT_NOTIFICATION_BOT_USERNAME");
    std::string name = text::trim(raw ? raw : "");
    // "@@shop_bot" becomes "shop_bot". For a name of "@" signs alone the search gives npos and
    // everything is erased, which the caller sees as not configured. The second trim handles a
    // blank after the sign.
    name.erase(0, name.find_first_not_of('@'));
    return text::trim(name);
}

}  // namespace

// A null auth service is replaced by a new default one. Members are built in the order the class
// declares them, not the order written here, so auth_ has to be declared before the services that
// receive it. Channel and sales policy services can be supplied through the options; those are
// used as given and are not tied to auth_.
InProcessMerchantApiClient::InProcessMerchantApiClient(
    std::shared_ptr<const auth::MerchantAuthService> auth_service, InProcessClientOptions options)
    : auth_(auth_service ? std::move(auth_service)
                         : std::make_shared<const auth::MerchantAuthService>()),
      products_(std::make_shared<const svc::ProductManagementService>(auth_)),
      orders_(std::make_shared<const svc::OrderManagementService>(auth_)),
      inbox_(std::make_shared<const svc::InboxManagementService>(auth_)),
      handoffs_(std::make_shared<const svc::HandoffManagementService>(auth_)),
      sales_sources_(std::make_shared<const svc::SalesSourceManagementService>(auth_)),
      channels_(options.channel_management_service
                    ? std::move(options.channel_management_service)
                    : std::make_shared<const svc::ChannelManagementService>(auth_)),
      sales_policy_(options.sales_policy_management_service
                        ? std::move(options.sales_policy_management_service)
                        : std::make_shared<const svc::MerchantSalesPolicyManagementService>(auth_)),
      usage_(std::make_shared<const svc::UsageBillingService>(auth_)),
      accounting_(std::make_shared<const svc::AccountingManagementService>(auth_)) {}

InProcessMerchantApiClient::~InProcessMerchantApiClient() = default;

// ---- account and session ----

AuthenticatedSession InProcessMerchantApiClient::login(Value email, Value password,
                                                       Value remember_me) {
    // The lifetime is chosen here from remember_me, so the auth service receives seconds and not
    // the flag.
    return auth_->authenticate(required_text(email, "email"), required_text(password, "password"),
                               session_ttl(remember_me));
}

Record InProcessMerchantApiClient::register_merchant(Value fields) {
    // Braced initialisers are evaluated in the order written, so a throw while converting one
    // field stops the later ones. accepted_terms goes on as raw JSON, not as text or a boolean, so
    // the auth service sees exactly what the caller sent.
    auth::RegistrationForm form{
        .full_name = required_text(field(fields, "full_name"), "full_name"),
        .email = required_text(field(fields, "email"), "email"),
        .phone = required_text(field(fields, "phone"), "phone"),
        .store_name = required_text(field(fields, "store_name"), "store_name"),
        .country_code = required_text(field(fields, "country_code"), "country_code"),
        .password = required_text(field(fields, "password"), "password"),
        .accepted_terms = Json(field(fields, "accepted_terms"))};
    return auth_->register_merchant(form);
}

AuthenticatedSession InProcessMerchantApiClient::verify_email(Value email, Value code,
                                                              Value remember_me) {
    // Returns a session as login does, so confirming the address also signs the merchant in; that
    // is why remember_me is needed here too.
    return auth_->verify_email(required_text(email, "email"), required_text(code, "code"),
                               session_ttl(remember_me));
}

Record InProcessMerchantApiClient::resend_email_verification(Value email) {
    return auth_->request_email_verification(required_text(email, "email"));
}

Record InProcessMerchantApiClient::forgot_password(Value email) {
    return auth_->request_password_reset(required_text(email, "email"));
}

Record InProcessMerchantApiClient::reset_password(Value email, Value code, Value new_password) {
    return auth_->reset_password(required_text(email, "email"), required_text(code, "code"),
                                 required_text(new_password, "new_password"));
}

bool InProcessMerchantApiClient::logout(Token token) { return auth_->logout(token); }

Record InProcessMerchantApiClient::get_session(Token token) {
    // Validation comes first, so a token it refuses ends the call before the stores are read. The
    // stores come from a second auth call with the same token, and both parts are then moved into
    // one record.
    Record merchant = with_owner_flag(auth_->validate_session(token));
    Record stores = auth_->list_authorized_stores(token);
    return Record{{"merchant", std::move(merchant)}, {"stores", std::move(stores)}};
}

// ---- stores ----

Record InProcessMerchantApiClient::list_stores(Token token) {
    // The returned merchant is dropped. The call matters because an exception from it stops the
    // method before any store is listed.
    auth_->validate_session(token);
    return auth_->list_authorized_stores(token);
}

Record InProcessMerchantApiClient::authorize_store(Token token, Value store_id) {
    Record authorization = auth_->authorize_store(token, Json(store_id));
    // Moves the merchant out, adds the flag and puts it back under the same name, so the other
    // members of the authorization stay as they came.
    authorization["merchant"] = with_owner_flag(std::move(authorization["merchant"]));
    return authorization;
}

Record InProcessMerchantApiClient::get_store_summary(Token token, Value store_id) {
    // Goes through the same authorization as authorize_store, then keeps the store part alone,
    // passed through safe_store. The merchant part is dropped.
    return safe_store(auth_->authorize_store(token, Json(store_id))["store"]);
}

// ---- usage and billing ----

Record InProcessMerchantApiClient::get_usage(Token token, Value store_id, Value currency) {
    // to_id accepts 7 and "7" alike and raises "store_id must be a whole number." for 7.5 or null.
    // The currency may be left out here, whereas set_billing_currency requires one.
    return usage_->merchant_usage(token, to_id(store_id, "store_id"),
                                  optional_text(currency, "currency"));
}

Record InProcessMerchantApiClient::set_billing_currency(Token token, Value store_id,
                                                        Value currency) {
    return usage_->set_merchant_currency(token, to_id(store_id, "store_id"),
                                         required_text(currency, "currency"));
}

Record InProcessMerchantApiClient::get_platform_usage(Token token) {
    return usage_->platform_usage(token);
}

Record InProcessMerchantApiClient::get_platform_billing(Token token) {
    return usage_->platform_billing(token);
}

Record InProcessMerchantApiClient::set_platform_store_discount(Token token, Value store_id,
                                                               Value percentage,
                                                               Value duration_days,
                                                               Value request_id, Value note) {
    // The percentage and the duration stay raw JSON for the service to judge. The method takes
    // request_id before note, while the struct lists note first; both are text, so the named
    // initialisers are what keeps them from being swapped unnoticed.
    svc::StoreDiscountChange change{.percentage = Json(percentage),
                                    .duration_days = Json(duration_days),
                                    .note = optional_text(note, "note"),
                                    .request_id = optional_text(request_id, "request_id")};
    return usage_->set_store_discount(token, to_id(store_id, "store_id"), change);
}

// ---- platform administration: no such service in local mode ----

Record InProcessMerchantApiClient::get_platform_stores(Token) { throw MerchantApiUnavailable(); }
// Like the other methods of this section it throws without looking at its arguments, so even a bad
// token or id gives status 0 and "transport_unavailable". Callers can treat these features in
// local mode as they treat an unreachable service.
Record InProcessMerchantApiClient::set_platform_store_active(Token, Value, Value, Value) {
    throw MerchantApiUnavailable();
}
Record InProcessMerchantApiClient::get_platform_merchants(Token) { throw MerchantApiUnavailable(); }
Record InProcessMerchantApiClient::set_platform_merchant_active(Token, Value, Value, Value) {
    throw MerchantApiUnavailable();
}
Record InProcessMerchantApiClient::reset_platform_merchant_password(Token, Value, Value, Value) {
    throw MerchantApiUnavailable();
}
// The credential and bot methods from here on refuse in the same way, so nothing passed to them is
// stored or checked.
Record InProcessMerchantApiClient::get_ai_credential_status(Token) {
    throw MerchantApiUnavailable();
}
Record InProcessMerchantApiClient::save_ai_credential(Token, Value, Value) {
    throw MerchantApiUnavailable();
}
Record InProcessMerchantApiClient::verify_ai_credential(Token) { throw MerchantApiUnavailable(); }
Record InProcessMerchantApiClient::delete_ai_credential(Token) { throw MerchantApiUnavailable(); }
Record InProcessMerchantApiClient::get_merchant_notification_bot_status(Token) {
    throw MerchantApiUnavailable();
}
Record InProcessMerchantApiClient::save_merchant_notification_bot(Token, Value, Value) {
    throw MerchantApiUnavailable();
}
Record InProcessMerchantApiClient::verify_merchant_notification_bot(Token) {
    throw MerchantApiUnavailable();
}
Record InProcessMerchantApiClient::delete_merchant_notification_bot(Token) {
    throw MerchantApiUnavailable();
}
Record InProcessMerchantApiClient::get_account_email_credential_status(Token) {
    throw MerchantApiUnavailable();
}
Record InProcessMerchantApiClient::save_account_email_credential(Token, Value, Value) {
    throw MerchantApiUnavailable();
}
Record InProcessMerchantApiClient::verify_account_email_credential(Token) {
    throw MerchantApiUnavailable();
}
Record InProcessMerchantApiClient::delete_account_email_credential(Token) {
    throw MerchantApiUnavailable();
}

// ---- products ----

Record InProcessMerchantApiClient::list_product_variants(Token token, Value store_id) {
    // The lambda captures by reference and does its conversions inside, so an exception from a
    // conversion passes through guarded just like one from the service. Store, product, image and
    // variant ids go to the product service as raw JSON, unlike the order calls, which convert
    // them first.
    return guarded(Group::product,
                   [&] { return products_->list_product_variants(token, Json(store_id)); });
}

bool InProcessMerchantApiClient::delete_product(Token token, Value store_id, Value product_id) {
    // guarded hands back whatever the lambda returns, which is how the same wrapper serves a bool
    // here, records elsewhere and ImageContent for images.
    return guarded(Group::product, [&] {
        return products_->delete_product(token, Json(store_id), Json(product_id));
    });
}

Record InProcessMerchantApiClient::list_product_images(Token token, Value store_id,
                                                       Value product_id) {
    return guarded(Group::product, [&] {
        return products_->list_product_images(token, Json(store_id), Json(product_id));
    });
}

Record InProcessMerchantApiClient::list_store_product_images(Token token, Value store_id) {
    // Takes no product id: the service is asked for the images of the whole store in one call,
    // where list_product_images asks for one product.
    return guarded(Group::product,
                   [&] { return products_->list_store_product_images(token, Json(store_id)); });
}

ImageContent InProcessMerchantApiClient::get_product_image_content(Token token, Value store_id,
                                                                   Value product_id,
                                                                   Value image_id) {
    return guarded(Group::product, [&] {
        svc::ProductImageContent image = products_->get_product_image_content(
            token, Json(store_id), Json(product_id), Json(image_id));
        // Moves the bytes and names from the service's type into the client's own, which avoids
        // copying the image. The values are matched by position, so their order must follow the
        // members of ImageContent.
        return ImageContent{std::move(image.data), std::move(image.content_type),
                            std::move(image.filename)};
    });
}

Record InProcessMerchantApiClient::add_product_image(Token token, Value store_id, Value product_id,
                                                     Value fields) {
    return guarded(Group::product, [&] {
        // The content type and the data go through required_text, the file name and colour through
        // text_field. The data stays base64 text; nothing is decoded here.
        svc::ProductImageUpload upload{
            .filename = text_field(fields, "filename"),
            .content_type = required_text(field(fields, "content_type"), "content_type"),
            .data_base64 = required_text(field(fields, "data_base64"), "data_base64"),
            .color = text_field(fields, "color"),
            .is_primary = truthy(field(fields, "is_primary"))};
        return products_->add_product_image(token, Json(store_id), Json(product_id), upload);
    });
}

Record InProcessMerchantApiClient::delete_product_image(Token token, Value store_id,
                                                        Value product_id, Value image_id) {
    return guarded(Group::product, [&] {
        // Answers with the service's record, unlike delete_product, which answers with a bool.
        return products_->delete_product_image(token, Json(store_id), Json(product_id),
                                               Json(image_id));
    });
}

Record InProcessMerchantApiClient::update_product_image(Token token, Value store_id,
                                                        Value product_id, Value image_id,
                                                        Value fields) {
    return guarded(Group::product, [&] {
        // Colour and primary mark are the two things a change can carry. The mark becomes plain
        // true or false, so null and false reach the service as the same value and it cannot tell
        // them apart.
        svc::ProductImageChange change{.color = text_field(fields, "color"),
                                       .is_primary = truthy(field(fields, "is_primary"))};
        return products_->update_product_image(token, Json(store_id), Json(product_id),
                                               Json(image_id), change);
    });
}

Record InProcessMerchantApiClient::get_product_variant(Token token, Value store_id,
                                                       Value variant_id) {
    return guarded(Group::product, [&] {
        return products_->get_product_variant(token, Json(store_id), Json(variant_id));
    });
}

Record InProcessMerchantApiClient::create_product_variant(Token token, Value store_id,
                                                          Value request_id, Value fields) {
    return guarded(Group::product, [&] {
        // A new variant has no id yet, so the request id is the one identifier the caller supplies
        // besides the store.
        return products_->create_product_variant(token, Json(store_id),
                                                 variant_fields(request_id, fields));
    });
}

Record InProcessMerchantApiClient::update_product_variant(Token token, Value store_id,
                                                          Value variant_id, Value request_id,
                                                          Value fields) {
    return guarded(Group::product, [&] {
        // Sends the same field set as creation, plus the variant id. Each field is read from the
        // record again, so nothing here remembers which ones the caller meant to change.
        return products_->update_product_variant(token, Json(store_id), Json(variant_id),
                                                 variant_fields(request_id, fields));
    });
}

Record InProcessMerchantApiClient::save_product_catalog(Token token, Value store_id,
                                                        Value request_id, Value fields) {
    return guarded(Group::product, [&] {
        // Product data and its variants travel in one service call. The product id is read from
        // fields and not from an argument of its own, while the request id is an argument, as for
        // single variants. The variants stay raw JSON.
        svc::ProductCatalogFields catalog{.product_id = field(fields, "product_id"),
                                          .name = field(fields, "name"),
                                          .description = field(fields, "description"),
                                          .price = field(fields, "price"),
                                          .variants = field(fields, "variants"),
                                          .request_id = request_id};
        return products_->save_product_catalog(token, Json(store_id), catalog);
    });
}

// ---- orders and fulfilment ----

Record InProcessMerchantApiClient::list_orders(Token token, Value store_id) {
    return guarded(Group::order,
                   [&] { return orders_->list_orders(token, to_id(store_id, "store_id")); });
}

Record InProcessMerchantApiClient::get_order(Token token, Value store_id, Value order_id) {
    return guarded(Group::order, [&] {
        // C++ does not fix the order in which function arguments are evaluated, so when both ids
        // are bad either name may appear in the error.
        return orders_->get_order(token, to_id(store_id, "store_id"), to_id(order_id, "order_id"));
    });
}

Record InProcessMerchantApiClient::update_order_customer_details(Token token, Value store_id,
                                                                 Value order_id, Value fields) {
    return guarded(Group::order, [&] {
        // Here the request id is read from fields, as it is for fulfilment; the other order calls
        // that use one take it as a separate argument.
        svc::CustomerDetailsInput input{.customer_name = text_field(fields, "customer_name"),
                                        .phone = text_field(fields, "phone"),
                                        .address = text_field(fields, "address"),
                                        .request_id = text_field(fields, "request_id")};
        return orders_->update_customer_details(token, to_id(store_id, "store_id"),
                                                to_id(order_id, "order_id"), input);
    });
}

Record InProcessMerchantApiClient::advance_order(Token token, Value store_id, Value order_id,
                                                 Value target_status, Value request_id) {
    return guarded(Group::order, [&] {
        // Both the target status and the request id go through optional_text, so the choice of the
        // next status for a missing target lies with the service and not with this client.
        return orders_->advance_order(
            token, to_id(store_id, "store_id"), to_id(order_id, "order_id"),
            optional_text(target_status, "target_status"), optional_text(request_id, "request_id"));
    });
}

Record InProcessMerchantApiClient::cancel_order(Token token, Value store_id, Value order_id,
                                                Value request_id) {
    return guarded(Group::order, [&] {
        // Differs from advance_order in that no target is passed. The cancellation rules are the
        // service's, and the ids are converted before it is reached.
        return orders_->cancel_order(token, to_id(store_id, "store_id"),
                                     to_id(order_id, "order_id"),
                                     optional_text(request_id, "request_id"));
    });
}

Record InProcessMerchantApiClient::list_delivery_agents(Token token, Value store_id,
                                                        Value include_inactive) {
    return guarded(Group::order, [&] {
        // Null, 0 and "" list active agents alone. Text such as "false" is not empty and therefore
        // counts as true, so callers should pass a JSON boolean.
        return orders_->list_delivery_agents(token, to_id(store_id, "store_id"),
                                             truthy(include_inactive));
    });
}

Record InProcessMerchantApiClient::create_delivery_agent(Token token, Value store_id,
                                                         Value fields) {
    return guarded(Group::order, [&] {
        // All three fields go through text_field and none through required_text, so whether a name
        // or a phone is needed is for the service to decide.
        svc::DeliveryAgentInput input{.name = text_field(fields, "name"),
                                      .phone = text_field(fields, "phone"),
                                      .email = text_field(fields, "email")};
        return orders_->create_delivery_agent(token, to_id(store_id, "store_id"), input);
    });
}

Record InProcessMerchantApiClient::set_delivery_agent_active(Token token, Value store_id,
                                                             Value agent_id, Value active) {
    return guarded(Group::order, [&] {
        // The flag sets the state and does not toggle it, so repeating a call asks for the same
        // result. A missing or null flag counts as false and deactivates the agent.
        return orders_->set_delivery_agent_active(token, to_id(store_id, "store_id"),
                                                  to_id(agent_id, "agent_id"), truthy(active));
    });
}

Record InProcessMerchantApiClient::update_order_fulfillment(Token token, Value store_id,
                                                            Value order_id, Value fields) {
    return guarded(Group::order, [&] {
        // The agent id stays raw JSON because an order may have none: to_id would refuse null and
        // make the whole update fail. The order and store ids are always needed and are converted
        // below.
        svc::FulfillmentInput input{
            .request_id = text_field(fields, "request_id"),
            .delivery_agent_id = field(fields, "delivery_agent_id"),
            .carrier_name = text_field(fields, "carrier_name"),
            .tracking_number = text_field(fields, "tracking_number"),
            .tracking_url = text_field(fields, "tracking_url"),
            .estimated_delivery_on = text_field(fields, "estimated_delivery_on"),
            .notes = text_field(fields, "notes")};
        return orders_->update_fulfillment(token, to_id(store_id, "store_id"),
                                           to_id(order_id, "order_id"), input);
    });
}

Record InProcessMerchantApiClient::notify_order_customer(Token token, Value store_id,
                                                         Value order_id, Value request_id) {
    return guarded(Group::order, [&] {
        // The request id is optional and goes on as given; no id is made up here for a caller that
        // leaves it out.
        return orders_->notify_customer(token, to_id(store_id, "store_id"),
                                        to_id(order_id, "order_id"),
                                        optional_text(request_id, "request_id"));
    });
}

// ---- merchant notifications ----

Record InProcessMerchantApiClient::create_merchant_notification_invite(Token token,
                                                                       Value store_id) {
    // Authorization comes before the bot check, so a caller without access to the store gets the
    // auth error and does not learn whether a bot is configured.
    const Record authorization = auth_->authorize_store(token, Json(store_id));
    const std::string bot = notification_bot_username();
    // Tested before the invite is created; otherwise an invite would exist with no bot name to
    // build its link from.
    if (bot.empty()) {
        throw MerchantApiError(503, "notification_bot_unavailable",
                               "Merchant notifications are not configured yet.");
    }
    // Both ids are taken from the authorization and not from the caller's argument, so the invite
    // belongs to the store and merchant the auth service confirmed.
    const Record invite = notifications::create_private_invite(
        to_id(checked::require(checked::require(authorization, "store"), "id"), "store_id"),
        to_id(checked::require(checked::require(authorization, "merchant"), "id"), "merchant_id"));
    // With bot "shop_bot" and token "abc" the link ends in "shop_bot?start=abc", and Telegram
    // passes the start value to the bot. The token appears in the answer only as part of that
    // link.
    return Record{
        {"destination_type", "PRIVATE"},
        {"expires_at", checked::require(invite, "expires_at")},
        {"deep_link", "https://t.me/" + bot + "?start=" + checked::text(invite, "token")}};
}

Record InProcessMerchantApiClient::list_merchant_notification_destinations(Token token,
                                                                           Value store_id) {
    // The repository call takes no session token, so this authorization is the access check for
    // the list and must stay ahead of it.
    const Record authorization = auth_->authorize_store(token, Json(store_id));
    return notifications::list_destinations(
        to_id(checked::require(checked::require(authorization, "store"), "id"), "store_id"));
}

bool InProcessMerchantApiClient::deactivate_merchant_notification_destination(
    Token token, Value store_id, Value destination_id) {
    const Record authorization = auth_->authorize_store(token, Json(store_id));
    // The destination id comes from the caller, so it is passed together with the authorised store
    // id, which tells the repository whose destination is meant. The repository's bool goes back
    // unchanged.
    return notifications::deactivate_destination(
        to_id(checked::require(checked::require(authorization, "store"), "id"), "store_id"),
        to_id(destination_id, "destination_id"));
}

}  // namespace quilvane::api
