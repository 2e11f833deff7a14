// Every one of the 96 operations against a recording peer: method, path,
// query and the body exactly as it went out (member order and separators
// included), with the token where the route sends one.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "app/api/remote_client.hpp"
#include "tests/support/merchant_api_peer.hpp"

namespace quilvane::api {
namespace {

using testing::MerchantApiPeer;

// One answer that carries every member any route reads.
const Record& universal_answer() {
    // The lambda runs once, on the first call, and both tests then share the result by reference.
    // It is const, so one test cannot alter the answer that the other one sees.
    static const Record answer = [] {
        Record a = Record::object();
        // Empty objects are enough because this file checks what goes out, not what comes back.
        // When an operation starts to read another member, add its name here; otherwise the call
        // may throw NotFound and the row fails before its request is compared.
        for (const char* record : {"merchant",     "store",          "usage",
                                   "summary",      "billing",        "credential",
                                   "variant",      "order",          "customer_details",
                                   "transition",   "delivery_agent", "fulfillment",
                                   "notification", "invite",         "profile",
                                   "accounting",   "expense",        "financials",
                                   "costs",        "correction",     "return",
                                   "invoice",      "conversation",   "action",
                                   "reply",        "metrics",        "handoff",
                                   "resolution",   "source",         "channel",
                                   "sales_policy"}) {
            a[record] = Record::object();
        }
        // List operations expect arrays, so these names are kept apart from the single records
        // above: conversations is a list, conversation a record. Putting a name in the wrong group
        // would give the client the wrong kind of value.
        for (const char* list : {"stores", "currencies", "merchants", "variants", "images",
                                 "orders", "delivery_agents", "destinations", "conversations",
                                 "handoffs", "sources", "accounts", "products", "channels"}) {
            a[list] = Record::array();
        }
        // Differs on purpose from the tok that the table passes. The login row receives this
        // value, yet the later rows must still send Bearer tok, so the header has to follow the
        // caller's argument and not the last sign-in.
        a["session_token"] = "tok-2";
        a["changed"] = true;
        a["deactivated"] = true;
        a["deleted"] = true;
        a["created"] = true;
        a["page"] = 1;
        a["limit"] = 100;
        a["has_more"] = false;
        a["authorization_url"] = "https://auth.example/x";
        return a;
    }();
    return answer;
}

// Marks a request that must have neither a body nor a Content-Type. An empty object is a different
// case: verifying the AI credential sends {} while verifying the notification bot sends nothing,
// and the table keeps the two apart.
constexpr const char* NO_BODY = "<none>";

// One row describes one operation and the request it must produce. The call goes through the
// MerchantClient interface and drops its result, since the answer is the same for the whole table.
struct Route {
    const char* operation;
    std::function<void(MerchantClient&)> call;
    const char* method;
    // Compared as it went out, without the query, so ids given as text must already appear in
    // their plain form: " 7 " has to end up as stores/7.
    const char* path;
    // The query text without its question mark; an empty string demands that no parameter was
    // sent.
    const char* query;
    const char* body;  // the raw text sent, or NO_BODY
    // True by default, so a row mentions it only to say that no token goes out. The six account
    // rows at the top of the table, from login to reset_password, do so.
    bool token = true;
};

// Bodies are written as the exact text, with a space after each comma and colon. Two kinds of
// operation can be told apart by them: some build a fixed set of members in a fixed order, others
// pass the caller's record on as it is. Changing an operation from one kind to the other changes
// the wire format.
std::vector<Route> routes() {
    using C = MerchantClient;
    // Shared by the create and update rows, whose lambdas capture it by value because they outlive
    // this function. Its order is mixed and it holds an unknown member: the body must follow the
    // client's own order, drop extra, fill description, color, stock and cost_price with null, and
    // leave the price as the text "10.5".
    const Record variant{{"size", "M"}, {"name", "Shirt"}, {"extra", 1}, {"price", "10.5"}};
    // Loose arguments are settled before sending. Flags become booleans, so 1 turns into true and
    // 0 or an empty string into false. A null or false text argument becomes an empty string, as
    // in the resend and reset rows, whereas a null request_id stays null. The discount row turns
    // "12.5" and "30" into numbers.
    return {
        {"login", [](C& c) { c.login("a@b.c", "pw", 1); }, "POST", "/api/auth/login", "",
         R"({"email": "a@b.c", "password": "pw", "remember_me": true})", false},
        {"register",
         [](C& c) {
             // The record is passed on whole and in the caller's order, including accepted_terms
             // and the explicit false for remember_me. Nothing is added or renamed.
             c.register_merchant({{"store_name", "Nile"},
                                  {"email", "a@b.c"},
                                  {"remember_me", false},
                                  {"accepted_terms", true}});
         },
         "POST", "/api/auth/register", "",
         R"({"store_name": "Nile", "email": "a@b.c", "remember_me": false, "accepted_terms": true})",
         false},
        {"verify_email", [](C& c) { c.verify_email("a@b.c", "123456"); }, "POST",
         "/api/auth/email/verify", "",
         R"({"email": "a@b.c", "code": "123456", "remember_me": false})", false},
        {"resend_email_verification", [](C& c) { c.resend_email_verification(nullptr); }, "POST",
         "/api/auth/email/resend", "", R"({"email": ""})", false},
        {"forgot_password", [](C& c) { c.forgot_password("a@b.c"); }, "POST",
         "/api/auth/password/forgot", "", R"({"email": "a@b.c"})", false},
        {"reset_password", [](C& c) { c.reset_password("a@b.c", "654321", false); }, "POST",
         "/api/auth/password/reset", "",
         R"({"email": "a@b.c", "code": "654321", "new_password": ""})", false},
        {"logout", [](C& c) { c.logout("tok"); }, "POST", "/api/auth/logout", "", NO_BODY},
        {"get_session", [](C& c) { c.get_session("tok"); }, "GET", "/api/auth/session", "",
         NO_BODY},
        {"list_stores", [](C& c) { c.list_stores("tok"); }, "GET", "/api/stores", "", NO_BODY},
        {"get_store_summary", [](C& c) { c.get_store_summary("tok", " 7 "); }, "GET",
         "/api/stores/7", "", NO_BODY},
        {"get_usage", [](C& c) { c.get_usage("tok", 7, "EGP"); }, "GET", "/api/stores/7/usage",
         "currency=EGP", NO_BODY},
        {"set_billing_currency", [](C& c) { c.set_billing_currency("tok", 7, "USD"); }, "PUT",
         "/api/stores/7/billing-settings", "", R"({"display_currency": "USD"})"},
        {"get_platform_usage", [](C& c) { c.get_platform_usage("tok"); }, "GET",
         "/api/platform/usage", "", NO_BODY},
        {"get_platform_billing", [](C& c) { c.get_platform_billing("tok"); }, "GET",
         "/api/platform/billing", "", NO_BODY},
        {"set_platform_store_discount",
         [](C& c) { c.set_platform_store_discount("tok", 7, "12.5", "30", "req-1"); }, "PUT",
         "/api/platform/stores/7/discount", "",
         R"({"percentage": 12.5, "duration_days": 30, "request_id": "req-1", "note": ""})"},
        {"get_platform_stores", [](C& c) { c.get_platform_stores("tok"); }, "GET",
         "/api/platform/stores", "", NO_BODY},
        {"set_platform_store_active",
         [](C& c) { c.set_platform_store_active("tok", "9", 0, "req-2"); }, "PUT",
         "/api/platform/stores/9/status", "", R"({"active": false, "request_id": "req-2"})"},
        {"get_platform_merchants", [](C& c) { c.get_platform_merchants("tok"); }, "GET",
         "/api/platform/merchants", "", NO_BODY},
        {"set_platform_merchant_active",
         [](C& c) { c.set_platform_merchant_active("tok", 4, true, "req-3"); }, "PUT",
         "/api/platform/merchants/4/status", "", R"({"active": true, "request_id": "req-3"})"},
        {"reset_platform_merchant_password",
         [](C& c) { c.reset_platform_merchant_password("tok", 4, "NewPass12345", "req-4"); },
         "POST", "/api/platform/merchants/4/reset-password", "",
         R"({"new_password": "NewPass12345", "request_id": "req-4"})"},
        {"get_ai_credential_status", [](C& c) { c.get_ai_credential_status("tok"); }, "GET",
         "/api/platform/ai-credential", "", NO_BODY},
        {"save_ai_credential", [](C& c) { c.save_ai_credential("tok", "sk-1", "req-5"); }, "PUT",
         "/api/platform/ai-credential", "", R"({"api_key": "sk-1", "request_id": "req-5"})"},
        {"verify_ai_credential", [](C& c) { c.verify_ai_credential("tok"); }, "POST",
         "/api/platform/ai-credential/verify", "", "{}"},
        {"delete_ai_credential", [](C& c) { c.delete_ai_credential("tok"); }, "DELETE",
         "/api/platform/ai-credential", "", NO_BODY},
        {"get_merchant_notification_bot_status",
         [](C& c) { c.get_merchant_notification_bot_status("tok"); }, "GET",
         "/api/platform/merchant-notification-bot", "", NO_BODY},
        {"save_merchant_notification_bot",
         [](C& c) { c.save_merchant_notification_bot("tok", "123:abc", nullptr); }, "PUT",
         "/api/platform/merchant-notification-bot", "",
         R"({"bot_token": "123:abc", "request_id": null})"},
        {"verify_merchant_notification_bot",
         [](C& c) { c.verify_merchant_notification_bot("tok"); }, "POST",
         "/api/platform/merchant-notification-bot/verify", "", NO_BODY},
        {"delete_merchant_notification_bot",
         [](C& c) { c.delete_merchant_notification_bot("tok"); }, "DELETE",
         "/api/platform/merchant-notification-bot", "", NO_BODY},
        {"get_account_email_credential_status",
         [](C& c) { c.get_account_email_credential_status("tok"); }, "GET",
         "/api/platform/account-email-credential", "", NO_BODY},
        {"save_account_email_credential",
         [](C& c) { c.save_account_email_credential("tok", "app-pass", "req-6"); }, "PUT",
         "/api/platform/account-email-credential", "",
         R"({"app_password": "app-pass", "request_id": "req-6"})"},
        {"verify_account_email_credential", [](C& c) { c.verify_account_email_credential("tok"); },
         "POST", "/api/platform/account-email-credential/verify", "", "{}"},
        {"delete_account_email_credential", [](C& c) { c.delete_account_email_credential("tok"); },
         "DELETE", "/api/platform/account-email-credential", "", NO_BODY},

        {"list_product_variants", [](C& c) { c.list_product_variants("tok", 7); }, "GET",
         "/api/stores/7/products", "", NO_BODY},
        {"delete_product", [](C& c) { c.delete_product("tok", 7, 11); }, "DELETE",
         "/api/stores/7/products/11", "", NO_BODY},
        {"list_product_images", [](C& c) { c.list_product_images("tok", 7, 11); }, "GET",
         "/api/stores/7/products/11/images", "", NO_BODY},
        {"list_store_product_images", [](C& c) { c.list_store_product_images("tok", 7); }, "GET",
         "/api/stores/7/product-images", "", NO_BODY},
        {"get_product_image_content", [](C& c) { c.get_product_image_content("tok", 7, 11, 12); },
         "GET", "/api/stores/7/products/11/images/12/content", "", NO_BODY},
        {"add_product_image",
         [](C& c) {
             // Given with the data first and without colour or flag. The body puts the file name
             // first, sends color as null and sets is_primary to false, so the API receives the
             // same five members however the caller orders them.
             c.add_product_image(
                 "tok", 7, 11,
                 {{"data_base64", "AAAA"}, {"filename", "a.png"}, {"content_type", "image/png"}});
         },
         "POST", "/api/stores/7/products/11/images", "",
         R"({"filename": "a.png", "content_type": "image/png", "data_base64": "AAAA", "color": null, "is_primary": false})"},
        {"delete_product_image", [](C& c) { c.delete_product_image("tok", 7, 11, 12); }, "DELETE",
         "/api/stores/7/products/11/images/12", "", NO_BODY},
        {"update_product_image",
         [](C& c) {
             // The members arrive in the opposite order and the flag as the number 1; the body has
             // color first and a real boolean.
             c.update_product_image("tok", 7, 11, 12, {{"is_primary", 1}, {"color", "Red"}});
         },
         "PATCH", "/api/stores/7/products/11/images/12", "",
         R"({"color": "Red", "is_primary": true})"},
        {"get_product_variant", [](C& c) { c.get_product_variant("tok", 7, 21); }, "GET",
         "/api/stores/7/product-variants/21", "", NO_BODY},
        {"create_product_variant",
         [variant](C& c) { c.create_product_variant("tok", 7, "req-7", variant); }, "POST",
         "/api/stores/7/product-variants", "",
         R"({"name": "Shirt", "description": null, "price": "10.5", "color": null, "size": "M", "stock": null, "cost_price": null, "request_id": "req-7"})"},
        {"update_product_variant",
         [variant](C& c) { c.update_product_variant("tok", 7, 21, "req-8", variant); }, "PATCH",
         "/api/stores/7/product-variants/21", "",
         R"({"name": "Shirt", "description": null, "price": "10.5", "color": null, "size": "M", "stock": null, "cost_price": null, "request_id": "req-8"})"},
        {"save_product_catalog",
         [](C& c) {
             // No product_id is given, and it goes out as null. The price of 0 has to stay 0: a
             // check for empty values that treats zero as missing would send null and lose it. The
             // request_id, a separate argument, is added at the end.
             c.save_product_catalog(
                 "tok", 7, "req-9",
                 {{"variants", Record::array()}, {"name", "Shirt"}, {"price", 0}});
         },
         "POST", "/api/stores/7/products", "",
         R"({"product_id": null, "name": "Shirt", "description": null, "price": 0, "variants": [], "request_id": "req-9"})"},

        {"list_orders", [](C& c) { c.list_orders("tok", 7); }, "GET", "/api/stores/7/orders", "",
         NO_BODY},
        {"get_order", [](C& c) { c.get_order("tok", 7, 31); }, "GET", "/api/stores/7/orders/31", "",
         NO_BODY},
        {"update_order_customer_details",
         [](C& c) {
             // The request_id comes first in the record but last in the body, after the three
             // customer fields. The address was left out and is sent as null, so a caller cannot
             // tell the API to leave it alone by omitting it.
             c.update_order_customer_details(
                 "tok", 7, 31,
                 {{"request_id", "req-10"}, {"phone", "+20"}, {"customer_name", "Mona"}});
         },
         "PUT", "/api/stores/7/orders/31/customer-details", "",
         R"({"customer_name": "Mona", "phone": "+20", "address": null, "request_id": "req-10"})"},
        {"advance_order", [](C& c) { c.advance_order("tok", 7, 31, "PREPARING", 17); }, "POST",
         "/api/stores/7/orders/31/advance", "",
         R"({"target_status": "PREPARING", "request_id": 17})"},
        {"cancel_order", [](C& c) { c.cancel_order("tok", 7, 31, "req-11"); }, "POST",
         "/api/stores/7/orders/31/cancel", "", R"({"request_id": "req-11"})"},
        {"list_delivery_agents", [](C& c) { c.list_delivery_agents("tok", 7, true); }, "GET",
         "/api/stores/7/delivery-agents", "include_inactive=true", NO_BODY},
        {"create_delivery_agent",
         [](C& c) {
             // Passed on as given: phone stays before name, which a rebuilt body with a fixed
             // order might have turned round.
             c.create_delivery_agent("tok", 7, {{"phone", "0100"}, {"name", "Ali"}});
         },
         "POST", "/api/stores/7/delivery-agents", "", R"({"phone": "0100", "name": "Ali"})"},
        {"set_delivery_agent_active", [](C& c) { c.set_delivery_agent_active("tok", 7, 41, ""); },
         "PUT", "/api/stores/7/delivery-agents/41/status", "", R"({"active": false})"},
        {"update_order_fulfillment",
         [](C& c) {
             // Also passed on as given. The null for notes must survive, and members the caller
             // did not name are not filled in, unlike in the customer details row.
             c.update_order_fulfillment(
                 "tok", 7, 31,
                 {{"carrier_name", "Aramex"}, {"request_id", "req-12"}, {"notes", nullptr}});
         },
         "PUT", "/api/stores/7/orders/31/fulfillment", "",
         R"({"carrier_name": "Aramex", "request_id": "req-12", "notes": null})"},
        {"notify_order_customer", [](C& c) { c.notify_order_customer("tok", 7, 31, "req-13"); },
         "POST", "/api/stores/7/orders/31/notify-customer", "", R"({"request_id": "req-13"})"},

        {"create_merchant_notification_invite",
         [](C& c) { c.create_merchant_notification_invite("tok", 7); }, "POST",
         "/api/stores/7/merchant-notifications/invites", "", NO_BODY},
        {"list_merchant_notification_destinations",
         [](C& c) { c.list_merchant_notification_destinations("tok", 7); }, "GET",
         "/api/stores/7/merchant-notifications/destinations", "", NO_BODY},
        {"deactivate_merchant_notification_destination",
         [](C& c) { c.deactivate_merchant_notification_destination("tok", 7, 51); }, "DELETE",
         "/api/stores/7/merchant-notifications/destinations/51", "", NO_BODY},

        {"get_store_profile", [](C& c) { c.get_store_profile("tok", 7); }, "GET",
         "/api/stores/7/profile", "", NO_BODY},
        {"update_store_profile",
         [](C& c) {
             // Two members are given and eight go out in a fixed order, the other six as null. A
             // caller who wants to keep the remaining profile fields therefore has to pass them
             // along.
             c.update_store_profile("tok", 7, {{"currency", "EGP"}, {"store_name", "Nile"}});
         },
         "PUT", "/api/stores/7/profile", "",
         R"({"store_name": "Nile", "invoice_name": null, "phone": null, "email": null, "address": null, "tax_number": null, "invoice_prefix": null, "currency": "EGP"})"},
        {"save_store_logo",
         [](C& c) {
             // Reduced to three members in a fixed order. The unknown member other is dropped, and
             // unlike a product image a logo carries neither a colour nor a primary flag.
             c.save_store_logo("tok", 7,
                               {{"data_base64", "AA"},
                                {"filename", "l.png"},
                                {"content_type", "image/png"},
                                {"other", 1}});
         },
         "POST", "/api/stores/7/profile/logo", "",
         R"({"filename": "l.png", "content_type": "image/png", "data_base64": "AA"})"},
        {"get_store_logo_content", [](C& c) { c.get_store_logo_content("tok", 7); }, "GET",
         "/api/stores/7/profile/logo/content", "", NO_BODY},
        {"get_accounting", [](C& c) { c.get_accounting("tok", 7); }, "GET",
         "/api/stores/7/accounting", "", NO_BODY},
        {"set_product_costs",
         [](C& c) {
             // The caller hands over the bare list and the client wraps it in an object under
             // costs. The rows inside are untouched, so 4.5 stays a number.
             c.set_product_costs("tok", 7,
                                 Record::array({{{"variant_id", 21}, {"cost_price", 4.5}}}));
         },
         "PUT", "/api/stores/7/accounting/product-costs", "",
         R"({"costs": [{"variant_id": 21, "cost_price": 4.5}]})"},
        {"add_expense",
         [](C& c) {
             // The amount of 0 is kept and the record goes out in the caller's order, request_id
             // included.
             c.add_expense("tok", 7,
                           {{"amount", 0}, {"category", "Rent"}, {"request_id", "req-14"}});
         },
         "POST", "/api/stores/7/accounting/expenses", "",
         R"({"amount": 0, "category": "Rent", "request_id": "req-14"})"},
        {"delete_expense", [](C& c) { c.delete_expense("tok", 7, 61); }, "DELETE",
         "/api/stores/7/accounting/expenses/61", "", NO_BODY},
        {"get_order_financials", [](C& c) { c.get_order_financials("tok", 7, 31); }, "GET",
         "/api/stores/7/orders/31/financials", "", NO_BODY},
        {"update_order_financials",
         [](C& c) {
             // Zero is a real amount here, so paid_amount has to be sent and not dropped as empty.
             c.update_order_financials("tok", 7, 31,
                                       {{"paid_amount", 0}, {"payment_status", "UNPAID"}});
         },
         "PUT", "/api/stores/7/orders/31/financials", "",
         R"({"paid_amount": 0, "payment_status": "UNPAID"})"},
        {"get_order_costs", [](C& c) { c.get_order_costs("tok", 7, 31); }, "GET",
         "/api/stores/7/orders/31/costs", "", NO_BODY},
        {"correct_order_costs",
         [](C& c) {
             // An empty list of items is still sent as [], which says something different from
             // leaving the member out.
             c.correct_order_costs("tok", 7, 31, {{"reason", "typo"}, {"items", Record::array()}});
         },
         "PUT", "/api/stores/7/orders/31/costs", "", R"({"reason": "typo", "items": []})"},
        {"create_order_return",
         [](C& c) {
             // The explicit false must reach the API; a body built from truthy values alone would
             // lose it.
             c.create_order_return("tok", 7, 31, {{"restock", false}, {"request_id", "req-15"}});
         },
         "POST", "/api/stores/7/orders/31/returns", "",
         R"({"restock": false, "request_id": "req-15"})"},
        {"get_order_invoice", [](C& c) { c.get_order_invoice("tok", 7, 31); }, "POST",
         "/api/stores/7/orders/31/invoice", "", "{}"},

        {"list_conversations", [](C& c) { c.list_conversations("tok", 7); }, "GET",
         "/api/stores/7/conversations",
         "needs_attention=false&include_archived=false&page=1&limit=100", NO_BODY},
        {"get_conversation",
         [](C& c) {
             // The given number replaces the default of 200, and with no before_message_id in the
             // record that parameter is absent from the query.
             c.get_conversation("tok", 7, 71, {{"message_limit", 50}});
         },
         "GET", "/api/stores/7/conversations/71", "message_limit=50", NO_BODY},
        {"take_over_conversation", [](C& c) { c.take_over_conversation("tok", 7, 71); }, "POST",
         "/api/stores/7/conversations/71/takeover", "", "{}"},
        {"release_conversation_to_ai", [](C& c) { c.release_conversation_to_ai("tok", 7, 71); },
         "POST", "/api/stores/7/conversations/71/release", "", "{}"},
        {"send_manual_reply",
         [](C& c) {
             c.send_manual_reply("tok", 7, 71, "\xd8\xb4\xd9\x83\xd8\xb1\xd8\xa7", "req-16");
         },
         "POST", "/api/stores/7/conversations/71/manual-replies", "",
         R"({"message_text": "\u0634\u0643\u0631\u0627", "request_id": "req-16"})"},

        {"list_handoffs",
         [](C& c) {
             // The limit is taken from the caller and the page falls back to 1. The page stands
             // first in the query although the caller never named it, so the order is the client's
             // own.
             c.list_handoffs("tok", 7, {{"limit", 20}});
         },
         "GET", "/api/stores/7/handoffs", "page=1&limit=20", NO_BODY},
        {"get_handoff", [](C& c) { c.get_handoff("tok", 7, 81); }, "GET",
         "/api/stores/7/handoffs/81", "", NO_BODY},
        {"resolve_handoff", [](C& c) { c.resolve_handoff("tok", 7, 81, "req-17"); }, "POST",
         "/api/stores/7/handoffs/81/resolve", "", R"({"request_id": "req-17"})"},

        {"list_sales_sources",
         [](C& c) {
             // The number 0 is sent as false. The filter active was not mentioned and stays out of
             // the query altogether, since a default for it would hide part of the sources, while
             // page and limit do have defaults.
             c.list_sales_sources("tok", 7, {{"channel", "facebook"}, {"mapped", 0}});
         },
         "GET", "/api/stores/7/sales-sources", "channel=facebook&mapped=false&page=1&limit=100",
         NO_BODY},
        {"get_sales_source", [](C& c) { c.get_sales_source("tok", 7, 91); }, "GET",
         "/api/stores/7/sales-sources/91", "", NO_BODY},
        {"list_sales_source_accounts", [](C& c) { c.list_sales_source_accounts("tok", 7); }, "GET",
         "/api/stores/7/sales-source-accounts", "", NO_BODY},
        {"list_sales_source_products", [](C& c) { c.list_sales_source_products("tok", 7); }, "GET",
         "/api/stores/7/sales-source-products", "", NO_BODY},
        {"register_sales_source",
         [](C& c) {
             // Rebuilt in a fixed order with display_name as null and request_id moved from first
             // to last.
             c.register_sales_source("tok", 7,
                                     {{"request_id", "req-18"},
                                      {"source_type", "post"},
                                      {"account_ref", "account_x"},
                                      {"external_source_id", "p1"}});
         },
         "POST", "/api/stores/7/sales-sources", "",
         R"({"account_ref": "account_x", "external_source_id": "p1", "source_type": "post", "display_name": null, "request_id": "req-18"})"},
        {"set_sales_source_active",
         [](C& c) { c.set_sales_source_active("tok", 7, 91, false, "req-19"); }, "POST",
         "/api/stores/7/sales-sources/91/deactivate", "", R"({"request_id": "req-19"})"},
        {"replace_sales_source_products",
         [](C& c) {
             // The ids in the list are not converted: 3 stays a number and "4" stays text. The
             // next row differs, because a single product id is an argument of its own and "11"
             // goes out as the number 11.
             c.replace_sales_source_products("tok", 7, 91, Record::array({3, "4"}), "req-20");
         },
         "PUT", "/api/stores/7/sales-sources/91/product-mappings", "",
         R"({"product_ids": [3, "4"], "request_id": "req-20"})"},
        {"add_sales_source_product",
         [](C& c) { c.add_sales_source_product("tok", 7, 91, "11", "req-21"); }, "POST",
         "/api/stores/7/sales-sources/91/product-mappings", "",
         R"({"product_id": 11, "request_id": "req-21"})"},
        {"remove_sales_source_product",
         [](C& c) { c.remove_sales_source_product("tok", 7, 91, 11, "req-22"); }, "DELETE",
         "/api/stores/7/sales-sources/91/product-mappings/11", "", R"({"request_id": "req-22"})"},

        {"list_channels", [](C& c) { c.list_channels("tok", 7); }, "GET", "/api/stores/7/channels",
         "", NO_BODY},
        {"get_channel_connection", [](C& c) { c.get_channel_connection("tok", 7, "telegram"); },
         "GET", "/api/stores/7/channels/telegram", "", NO_BODY},
        {"begin_channel_connection",
         [](C& c) { c.begin_channel_connection("tok", 7, "facebook", "https://app/cb"); }, "POST",
         "/api/stores/7/channels/facebook/connect", "", R"({"redirect_uri": "https://app/cb"})"},
        {"connect_telegram", [](C& c) { c.connect_telegram("tok", 7, nullptr, "req-23-long"); },
         "POST", "/api/stores/7/channels/telegram/connect", "",
         R"({"bot_token": "", "request_id": "req-23-long"})"},
        {"disconnect_channel", [](C& c) { c.disconnect_channel("tok", 7, "facebook", "req-24"); },
         "POST", "/api/stores/7/channels/facebook/disconnect", "", R"({"request_id": "req-24"})"},

        {"get_sales_policy", [](C& c) { c.get_sales_policy("tok", 7); }, "GET",
         "/api/stores/7/sales-policy", "", NO_BODY},
        {"update_sales_policy",
         [](C& c) {
             // The policy is nested unchanged with b before a, so its member order is the caller's
             // and not alphabetical. An expected version of 0 is a valid value and must be sent.
             c.update_sales_policy("tok", 7, {{"b", 1}, {"a", 2}}, 0, "req-25-abc");
         },
         "PUT", "/api/stores/7/sales-policy", "",
         R"({"policy": {"b": 1, "a": 2}, "expected_version": 0, "request_id": "req-25-abc"})"},
    };
}

// Runs the table against a single client and peer, row by row, and compares each recorded request
// with its row. One client for the whole table also shows that an earlier call, such as login or
// logout, leaves no trace in later requests.
TEST(RemoteRoutes, EveryOperationSendsItsRequest) {
    MerchantApiPeer peer;
    // The default reply serves whatever path a row asks for, so a wrong path shows up as a failed
    // comparison and not as an error answer from the peer.
    peer.set_default({.body = universal_answer().dump()});
    RemoteMerchantApiClient client(nullptr, {.transport = std::make_shared<HttpsJsonTransport>(
                                                 peer.base_url(), 15, MerchantApiPeer::ca_file())});
    const std::vector<Route> table = routes();
    // A set, so that a name listed twice counts once. The size check after the loop then fails
    // both for a forgotten operation and for a copied row whose name was not changed.
    std::set<std::string> names;
    for (const Route& route : table) {
        // The checks below are the same lines for the whole table, so a failure message needs the
        // operation's name to point to its row.
        SCOPED_TRACE(route.operation);
        names.insert(route.operation);
        // Forgets the requests of the previous row, so that the count below is that of this call
        // alone. The default reply stays in force, as the following calls depend on it.
        peer.clear();
        route.call(client);
        // A fatal check, because the lines below read the last request and would have nothing to
        // read if none had arrived. More than one request is a failure too, such as a hidden retry
        // or lookup.
        ASSERT_EQ(peer.count(), 1u);
        const MerchantApiPeer::Request sent = peer.last();
        EXPECT_EQ(sent.method, route.method);
        EXPECT_EQ(sent.path, route.path);
        EXPECT_EQ(sent.query, route.query);
        // Converted to a string to compare the text; comparing the two pointers would only tell
        // whether they are the same address.
        if (std::string(route.body) == NO_BODY) {
            EXPECT_EQ(sent.body, "");
            // A request without a body must not announce a type for it either.
            EXPECT_FALSE(sent.has_header("Content-Type"));
        } else {
            EXPECT_EQ(sent.body, route.body);
            EXPECT_EQ(sent.header("Content-Type"), "application/json");
        }
        if (route.token) {
            EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
        } else {
            // The account operations run before or without a session, so the header has to be
            // missing altogether and not merely empty.
            EXPECT_FALSE(sent.has_header("Authorization"));
        }
        // Recognises the two image downloads, product image and store logo, by the end of their
        // path. They ask for image types, while the rest of the table asks for JSON.
        const bool bytes = sent.path.ends_with("/content");
        EXPECT_EQ(sent.header("Accept"), bytes ? "image/jpeg, image/png" : "application/json");
    }
    // authorize_store is two of these requests; the table holds the other 95.
    EXPECT_EQ(names.size(), 95u);
    // authorize_store is checked apart from the table because the loop insists on a single request
    // per call. The requests left by the last row have to be cleared first.
    peer.clear();
    client.authorize_store("tok", "7");
    const auto pair = peer.requests();
    ASSERT_EQ(pair.size(), 2u);
    // The store is asked for before the session; the id was passed as the text "7" and appears in
    // the path as a plain number.
    EXPECT_EQ(pair[0].path, "/api/stores/7");
    EXPECT_EQ(pair[1].path, "/api/auth/session");
}

// Arguments are converted before anything is sent, so a bad one costs no request and cannot reach
// a wrong record. The peer would answer any path here, which means the exceptions can only come
// from the client.
TEST(RemoteRoutes, RefusedIdsSendNothing) {
    MerchantApiPeer peer;
    peer.set_default({.body = universal_answer().dump()});
    RemoteMerchantApiClient client(nullptr, {.transport = std::make_shared<HttpsJsonTransport>(
                                                 peer.base_url(), 15, MerchantApiPeer::ca_file())});
    // A boolean is refused even though it could pass for the number 1, which would fetch order 1
    // without any warning.
    EXPECT_THROW(client.get_order("tok", 7, true), InvalidValue);
    EXPECT_THROW(client.get_order("tok", 7, 3.5), InvalidValue);
    // The store id is held to the same rule as the order id, not just the last segment of the
    // path.
    EXPECT_THROW(client.get_order("tok", "x", 3), InvalidValue);
    // This id travels in the body and not in the path, and is checked all the same.
    EXPECT_THROW(client.add_sales_source_product("tok", 7, 1, false, "r"), InvalidValue);
    // The percentage may be text, as "12.5" in the table shows, but it has to read as a number.
    EXPECT_THROW(client.set_platform_store_discount("tok", 7, "ten", 3, "r"), InvalidValue);
    // The percentage is fine here; it is the duration of 1.5 that is refused, since days have to
    // be whole.
    EXPECT_THROW(client.set_platform_store_discount("tok", 7, 10, 1.5, "r"), InvalidValue);
    // Checked after the six refusals together: a single request that slipped out before its
    // exception would show up in this count.
    EXPECT_EQ(peer.count(), 0u);
}

}  // namespace
}  // namespace quilvane::api
