/*
 * Forwards the store operations to the client along one shared path. A method hands with_store a
 * lambda; with_store runs begin_store_call, which copies the token and store id under the lock
 * and, for a client that requires it, has the store authorized, and then runs the lambda with the
 * lock released. The methods here write no field themselves: the client's answer goes back to the
 * caller, and its exceptions pass through. A store must be active beforehand, or
 * AuthorizationError is raised and the lambda does not run.
 */
#include "app/signin/session_context.hpp"

// The store operations: each passes the token and the active store id it read
// at its start, then its own arguments as they came.
namespace quilvane::signin {

// With no argument to carry, the lambda captures nothing. The token view it receives points into a
// local of with_store and is valid only until the client call returns, so it must not be kept.
Record MerchantAppContext::get_store_summary() {
    return with_store([](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_store_summary(token, store_id);
    });
}

// Capturing by reference works because with_store runs the lambda before it returns; a deferred
// call would find the caller's value gone. When currency is left out, a temporary null record
// takes its place and lives until the caller's full expression ends.
Record MerchantAppContext::get_usage(Value currency) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_usage(token, store_id, currency);
    });
}

// The answer is not copied into the active store, so its currency there is not changed by this
// result. update_store_profile is the operation that copies a currency across.
Record MerchantAppContext::set_billing_currency(Value currency) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.set_billing_currency(token, store_id, currency);
    });
}

// The list belongs to the store that was active when the call started. If select_store finishes
// while the client is working, the caller receives a list for a store that is no longer the active
// one.
Record MerchantAppContext::list_product_variants() {
    return with_store([](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.list_product_variants(token, store_id);
    });
}

// The bool is the client's answer, passed on unread. A missing active store does not show up as
// false; it is raised as AuthorizationError.
bool MerchantAppContext::delete_product(Value product_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.delete_product(token, store_id, product_id);
    });
}

// product_id is forwarded unconverted, unlike the id given to select_store, which goes through
// api::to_id first. Judging a malformed one is left to the client.
Record MerchantAppContext::list_product_images(Value product_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.list_product_images(token, store_id, product_id);
    });
}

Record MerchantAppContext::list_store_product_images() {
    return with_store([](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.list_store_product_images(token, store_id);
    });
}

// The content comes back by value through with_store, so the caller owns the ImageContent object
// after the captured token and store id are gone.
MerchantAppContext::ImageContent MerchantAppContext::get_product_image_content(Value product_id,
                                                                               Value image_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_product_image_content(token, store_id, product_id, image_id);
    });
}

// fields is lent by const reference and not copied on the way. Another thread must not modify it
// until this call has returned.
Record MerchantAppContext::add_product_image(Value product_id, Value fields) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.add_product_image(token, store_id, product_id, fields);
    });
}

// Both ids have the same Value type, so swapping them compiles and names the wrong pair to the
// client. Keep the product first and the image second.
Record MerchantAppContext::delete_product_image(Value product_id, Value image_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.delete_product_image(token, store_id, product_id, image_id);
    });
}

Record MerchantAppContext::update_product_image(Value product_id, Value image_id, Value fields) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.update_product_image(token, store_id, product_id, image_id, fields);
    });
}

// The id is paired with the store active now, not with the one it was listed under. After a switch
// from store 1 to store 2, a variant id read under 1 is sent together with store 2.
Record MerchantAppContext::get_product_variant(Value variant_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_product_variant(token, store_id, variant_id);
    });
}

// request_id comes from the caller and stands before fields. Nothing here creates or remembers
// one, so a caller that repeats a request decides itself which id the client sees.
Record MerchantAppContext::create_product_variant(Value request_id, Value fields) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.create_product_variant(token, store_id, request_id, fields);
    });
}

// Here request_id stands between variant_id and fields, whereas create_product_variant has it
// first. All three are Values, so the compiler does not catch a wrong order.
Record MerchantAppContext::update_product_variant(Value variant_id, Value request_id,
                                                  Value fields) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.update_product_variant(token, store_id, variant_id, request_id, fields);
    });
}

// The context keeps no product data, so variants a page has already listed stay as they were until
// it lists them again.
Record MerchantAppContext::save_product_catalog(Value request_id, Value fields) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.save_product_catalog(token, store_id, request_id, fields);
    });
}

// With a client that requires store authorization this makes two client calls, authorize_store and
// then list_orders. If the first throws, the second is not made.
Record MerchantAppContext::list_orders() {
    return with_store([](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.list_orders(token, store_id);
    });
}

Record MerchantAppContext::get_order(Value order_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_order(token, store_id, order_id);
    });
}

// The keys and shape of fields are not examined before the client gets them, so a wrong shape
// surfaces only as the client's reaction.
Record MerchantAppContext::update_order_customer_details(Value order_id, Value fields) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.update_order_customer_details(token, store_id, order_id, fields);
    });
}

// target_status is neither checked for a known value nor compared with the order's present status
// here. It goes before request_id.
Record MerchantAppContext::advance_order(Value order_id, Value target_status, Value request_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.advance_order(token, store_id, order_id, target_status, request_id);
    });
}

// The lock is free while the client runs, so a cancel and an advance of the same order may be
// under way together. The context puts them in no order.
Record MerchantAppContext::cancel_order(Value order_id, Value request_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.cancel_order(token, store_id, order_id, request_id);
    });
}

// include_inactive is a record and not a plain bool: its default reaches the client as an explicit
// false, not as an absent value.
Record MerchantAppContext::list_delivery_agents(Value include_inactive) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.list_delivery_agents(token, store_id, include_inactive);
    });
}

Record MerchantAppContext::create_delivery_agent(Value fields) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.create_delivery_agent(token, store_id, fields);
    });
}

// active is a Value as well, so something other than true or false compiles and is not refused
// here.
Record MerchantAppContext::set_delivery_agent_active(Value agent_id, Value active) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.set_delivery_agent_active(token, store_id, agent_id, active);
    });
}

// No order is held in the context, so a copy kept by a page must be replaced by the page itself
// after this call.
Record MerchantAppContext::update_order_fulfillment(Value order_id, Value fields) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.update_order_fulfillment(token, store_id, order_id, fields);
    });
}

// Runs on the calling thread and returns only when the client does, since with_store starts no
// thread of its own.
Record MerchantAppContext::notify_order_customer(Value order_id, Value request_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.notify_order_customer(token, store_id, order_id, request_id);
    });
}

// Takes no request_id. Two calls are two requests to the client, and nothing here joins them.
Record MerchantAppContext::create_merchant_notification_invite() {
    return with_store([](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.create_merchant_notification_invite(token, store_id);
    });
}

Record MerchantAppContext::list_merchant_notification_destinations() {
    return with_store([](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.list_merchant_notification_destinations(token, store_id);
    });
}

// As with delete_product, false can only come from the client, because a failed store
// authorization throws.
bool MerchantAppContext::deactivate_merchant_notification_destination(Value destination_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.deactivate_merchant_notification_destination(token, store_id, destination_id);
    });
}

// Only returns the profile. with_store gives the lambda no epoch, so a method built on it cannot
// tell whether its answer is late; one that has to write the answer into active_ must call
// begin_store_call itself, as update_store_profile does.
Record MerchantAppContext::get_store_profile() {
    return with_store([](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_store_profile(token, store_id);
    });
}

Record MerchantAppContext::save_store_logo(Value fields) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.save_store_logo(token, store_id, fields);
    });
}

// No image is kept in the context, so each call asks the client again, also straight after
// save_store_logo.
MerchantAppContext::ImageContent MerchantAppContext::get_store_logo_content() {
    return with_store([](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_store_logo_content(token, store_id);
    });
}

Record MerchantAppContext::get_accounting() {
    return with_store([](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_accounting(token, store_id);
    });
}

// costs travels whole in one client call. Whether a partly acceptable set is applied is decided
// there and not by a loop here.
Record MerchantAppContext::set_product_costs(Value costs) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.set_product_costs(token, store_id, costs);
    });
}

// Nothing derived from expenses is stored here. A get_accounting answer the caller already holds
// does not change after this call or after delete_expense.
Record MerchantAppContext::add_expense(Value fields) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.add_expense(token, store_id, fields);
    });
}

bool MerchantAppContext::delete_expense(Value expense_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.delete_expense(token, store_id, expense_id);
    });
}

Record MerchantAppContext::get_order_financials(Value order_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_order_financials(token, store_id, order_id);
    });
}

// Reading with get_order_financials and then updating are two operations, and each captures the
// active store anew. A store switch between them sends the update with the new store's id.
Record MerchantAppContext::update_order_financials(Value order_id, Value fields) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.update_order_financials(token, store_id, order_id, fields);
    });
}

Record MerchantAppContext::get_order_costs(Value order_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_order_costs(token, store_id, order_id);
    });
}

Record MerchantAppContext::correct_order_costs(Value order_id, Value fields) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.correct_order_costs(token, store_id, order_id, fields);
    });
}

Record MerchantAppContext::create_order_return(Value order_id, Value fields) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.create_order_return(token, store_id, order_id, fields);
    });
}

Record MerchantAppContext::get_order_invoice(Value order_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_order_invoice(token, store_id, order_id);
    });
}

// Left out, filters is an empty object and not null, unlike the currency of get_usage.
Record MerchantAppContext::list_conversations(Value filters) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.list_conversations(token, store_id, filters);
    });
}

// history is not combined with anything from an earlier call, so the caller passes it in full each
// time; the default is an empty object.
Record MerchantAppContext::get_conversation(Value conversation_id, Value history) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_conversation(token, store_id, conversation_id, history);
    });
}

// The context does not record a takeover. Neither send_manual_reply nor release_conversation_to_ai
// looks for one before calling the client.
Record MerchantAppContext::take_over_conversation(Value conversation_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.take_over_conversation(token, store_id, conversation_id);
    });
}

Record MerchantAppContext::release_conversation_to_ai(Value conversation_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.release_conversation_to_ai(token, store_id, conversation_id);
    });
}

// message_text goes out as given: it is not trimmed, and an empty one is not refused here.
// Swapping it with request_id would compile and put the id in the place of the text.
Record MerchantAppContext::send_manual_reply(Value conversation_id, Value message_text,
                                             Value request_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.send_manual_reply(token, store_id, conversation_id, message_text, request_id);
    });
}

Record MerchantAppContext::list_handoffs(Value filters) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.list_handoffs(token, store_id, filters);
    });
}

Record MerchantAppContext::get_handoff(Value handoff_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_handoff(token, store_id, handoff_id);
    });
}

// An expire_session during the client call does not stop it. The token was copied at the start,
// and the answer still reaches the caller.
Record MerchantAppContext::resolve_handoff(Value handoff_id, Value request_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.resolve_handoff(token, store_id, handoff_id, request_id);
    });
}

Record MerchantAppContext::list_sales_sources(Value filters) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.list_sales_sources(token, store_id, filters);
    });
}

Record MerchantAppContext::get_sales_source(Value source_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_sales_source(token, store_id, source_id);
    });
}

Record MerchantAppContext::list_sales_source_accounts() {
    return with_store([](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.list_sales_source_accounts(token, store_id);
    });
}

Record MerchantAppContext::list_sales_source_products() {
    return with_store([](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.list_sales_source_products(token, store_id);
    });
}

// Has no request_id, while the four calls below that change a sales source take one as their last
// argument.
Record MerchantAppContext::register_sales_source(Value fields) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.register_sales_source(token, store_id, fields);
    });
}

Record MerchantAppContext::set_sales_source_active(Value source_id, Value active,
                                                   Value request_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.set_sales_source_active(token, store_id, source_id, active, request_id);
    });
}

// product_ids is one record handed over whole. The add and remove calls have a single product_id
// in the same position, so giving a list to the wrong method compiles.
Record MerchantAppContext::replace_sales_source_products(Value source_id, Value product_ids,
                                                         Value request_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.replace_sales_source_products(token, store_id, source_id, product_ids,
                                                    request_id);
    });
}

// The source's present products are not read first, so how a product that is already there is
// treated depends on the client.
Record MerchantAppContext::add_sales_source_product(Value source_id, Value product_id,
                                                    Value request_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.add_sales_source_product(token, store_id, source_id, product_id, request_id);
    });
}

Record MerchantAppContext::remove_sales_source_product(Value source_id, Value product_id,
                                                       Value request_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.remove_sales_source_product(token, store_id, source_id, product_id,
                                                  request_id);
    });
}

// A list fetched earlier is not updated by connect_telegram or disconnect_channel; call this again
// after them.
Record MerchantAppContext::list_channels() {
    return with_store([](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.list_channels(token, store_id);
    });
}

// channel is forwarded unread, without trimming or a change of case, so it must already have the
// form the client expects.
Record MerchantAppContext::get_channel_connection(Value channel) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_channel_connection(token, store_id, channel);
    });
}

// The one operation here that answers a plain std::string, which is passed on without being
// inspected. The context keeps no note that a connection was begun.
std::string MerchantAppContext::begin_channel_connection(Value channel, Value redirect_uri) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.begin_channel_connection(token, store_id, channel, redirect_uri);
    });
}

// Two credentials meet in this lambda: token is the session's, handed in by with_store, and
// bot_token is the caller's, reached by capture. Only the first is held by the context.
Record MerchantAppContext::connect_telegram(Value bot_token, Value request_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.connect_telegram(token, store_id, bot_token, request_id);
    });
}

Record MerchantAppContext::disconnect_channel(Value channel, Value request_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.disconnect_channel(token, store_id, channel, request_id);
    });
}

Record MerchantAppContext::get_sales_policy() {
    return with_store([](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.get_sales_policy(token, store_id);
    });
}

// expected_version is not compared with anything here, so only the client can notice a conflict.
// The context does not remember a version from get_sales_policy either; the caller has to keep it
// and pass it between policy and request_id.
Record MerchantAppContext::update_sales_policy(Value policy, Value expected_version,
                                               Value request_id) {
    return with_store([&](api::MerchantClient& client, std::string_view token, Value store_id) {
        return client.update_sales_policy(token, store_id, policy, expected_version, request_id);
    });
}

}  // namespace quilvane::signin
