/*
 * Serves the merchant API over TLS inside the test process and answers from a MerchantClient.
 * handle() picks the first route whose method and whole path match, parses the body, packs client,
 * token, path captures, body and query into a Call and runs the route's handler. The handler
 * returns JSON or an image; an exception becomes an HTTP answer instead. The route table is built
 * once and shared by the peers, so handlers take the client from the Call and hold nothing of a
 * peer. The constructor starts the server, and the destructor must stop it before the members go.
 */
#include "tests/support/in_process_api_peer.hpp"

#include <algorithm>
#include <functional>
#include <regex>
#include <stdexcept>
#include <variant>
#include <vector>

#include "app/api/client_errors.hpp"
#include "app/auth/account_records.hpp"
#include "app/common/error.hpp"
#include "tests/support/api_serving.hpp"
#include "tests/support/test_certificates.hpp"

namespace quilvane::testing {
namespace {

using api::ImageContent;
using api::MerchantClient;

// What one route handler sees of a request.
struct Call {
    MerchantClient& client;
    // Empty when the request carried no Bearer header. It is passed on as it is, so refusing the
    // call is left to the client.
    std::string token;
    std::vector<Record> ids;  // the path's captures, ids as integers, names as text
    // An empty object when the request had no body. It may be any JSON value, an array or a number
    // too, which is why the helpers test is_object() first.
    Record body;
    // Refers into the request, which outlives the Call because handle() keeps the Call on its own
    // stack.
    const httplib::Params& params;

    // Counts the captures from 0, left to right. Asking for more than the pattern has throws
    // std::out_of_range, which handle() answers with status 500.
    const Record& id(std::size_t i) const { return ids.at(i); }
    // An absent member, a null member and a body that is not an object all give null, so a handler
    // can pass on an optional argument without a check of its own.
    Record member(const char* name) const {
        const auto it = body.is_object() ? body.find(name) : body.end();
        return body.is_object() && it != body.end() ? *it : Record(nullptr);
    }
};

using Answer = std::variant<Record, ImageContent>;
using Handler = std::function<Answer(const Call&)>;

// The method is compared exactly and the pattern must match the whole path. The query string is
// not part of that path; handlers read it from Call::params.
struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
};

// Puts an answer under one named member: wrap("stores", list) gives {"stores": [...]}. A bare true
// or null becomes an object this way too.
Record wrap(const char* name, Record value) {
    Record answer = Record::object();
    answer[name] = std::move(value);
    return answer;
}

// Shared by login and email verification, so that both routes answer with the same three members.
Record session_answer(const auth::AuthenticatedSession& session) {
    return Record{{"session_token", session.token},
                  {"merchant", session.merchant},
                  {"stores", session.stores}};
}

// The remote client writes null for a keyword the caller left out; the
// services tell "not given" from null, so those members are dropped again.
Record given_only(const Record& body) {
    Record fields = Record::object();
    if (!body.is_object()) return fields;
    for (const auto& [name, value] : body.items()) {
        if (!value.is_null()) fields[name] = value;
    }
    return fields;
}

// For routes that hand request_id to the client as an argument of its own and must not repeat it
// among the fields. It works on its own copy, and erasing a name that is not there does nothing.
Record without(Record fields, const char* name) {
    if (fields.is_object()) fields.erase(name);
    return fields;
}

// Query values as the caller most likely gave them: numbers for the paging
// and message ids, flags for the switches, text otherwise.
Record query_keywords(const httplib::Params& params) {
    static const std::vector<std::string> numbers{"page", "limit", "message_limit",
                                                  "before_message_id"};
    static const std::vector<std::string> flags{"needs_attention", "include_archived", "active",
                                                "mapped", "include_inactive"};
    // A name that occurs twice in the query keeps the value visited last, as each one overwrites
    // the member.
    Record keywords = Record::object();
    for (const auto& [name, value] : params) {
        // At most 17 digits, which fit a 64-bit integer, so stoll below cannot overflow. An empty
        // value, "-1" or a longer number is not converted and reaches the client as text.
        const bool digits = !value.empty() &&
                            value.find_first_not_of("0123456789") == std::string::npos &&
                            value.size() < 18;
        // Both the name and the form must fit: page=2 becomes the integer 2, while page=two stays
        // text, and so does a numeric value under a name not listed, such as q=2.
        if (std::find(numbers.begin(), numbers.end(), name) != numbers.end() && digits) {
            keywords[name] = std::stoll(value);
        } else if (std::find(flags.begin(), flags.end(), name) != flags.end() &&
                   (value == "true" || value == "false")) {
            // Only the exact words true and false become flags; active=1 falls through to text.
            keywords[name] = value == "true";
        } else {
            keywords[name] = value;
        }
    }
    return keywords;
}

// Matches digits only, so a path such as /api/stores/abc finds no route and is answered with 404
// before a handler runs. Each use adds one capture, and with it one entry in Call::ids.
constexpr const char* ID = "(\\d+)";
// One path segment: the slash is excluded, so the channel route cannot swallow the "/connect" or
// "/disconnect" that follows a name.
constexpr const char* NAME = "([^/]+)";

// S("/orders") gives /api/stores/(\d+)/orders. The prefix brings the first capture, so in every
// route built with it id(0) is the store and the captures of rest start at id(1).
std::string S(const std::string& rest = "") { return std::string("/api/stores/") + ID + rest; }

// Builds the table in the order in which handle() searches it; if two patterns could match one
// path, the earlier entry would win. Handlers outlive this function, so they must not capture its
// locals by reference.
std::vector<Route> build_routes() {
    std::vector<Route> r;
    // The path is compiled as a regular expression as it stands, so a literal segment containing a
    // character with a special meaning there would need escaping.
    const auto add = [&r](const char* method, const std::string& path, Handler handler) {
        r.push_back({method, std::regex(path), std::move(handler)});
    };
    const std::string P = std::string("/products/") + ID;
    // Holds two captures: behind S(), id(1) is the product and id(2) the image.
    const std::string I = P + "/images/" + ID;
    const std::string O = std::string("/orders/") + ID;

    // ---- account and session ----
    add("POST", "/api/auth/login", [](const Call& c) -> Answer {
        // A remember_me the caller left out arrives as null, not as false.
        return session_answer(
            c.client.login(c.member("email"), c.member("password"), c.member("remember_me")));
    });
    // The whole body goes to the client, so checking its members, or whether it is an object at
    // all, is the client's part.
    add("POST", "/api/auth/register",
        [](const Call& c) -> Answer { return c.client.register_merchant(c.body); });
    add("POST", "/api/auth/email/verify", [](const Call& c) -> Answer {
        return session_answer(
            c.client.verify_email(c.member("email"), c.member("code"), c.member("remember_me")));
    });
    add("POST", "/api/auth/email/resend", [](const Call& c) -> Answer {
        return c.client.resend_email_verification(c.member("email"));
    });
    add("POST", "/api/auth/password/forgot",
        [](const Call& c) -> Answer { return c.client.forgot_password(c.member("email")); });
    add("POST", "/api/auth/password/reset", [](const Call& c) -> Answer {
        Record done =
            c.client.reset_password(c.member("email"), c.member("code"), c.member("new_password"));
        // The client may answer with an object or a bare value. An object is sent unchanged; a
        // bare value is put under the member named by the class constant, so the answer is an
        // object in both cases.
        return done.is_object() ? done : wrap(InProcessApiPeer::RESET_ANSWER_MEMBER, done);
    });
    add("POST", "/api/auth/logout",
        [](const Call& c) -> Answer { return wrap("logged_out", c.client.logout(c.token)); });
    add("GET", "/api/auth/session",
        [](const Call& c) -> Answer { return c.client.get_session(c.token); });

    // ---- stores, usage and billing ----
    add("GET", "/api/stores",
        [](const Call& c) -> Answer { return wrap("stores", c.client.list_stores(c.token)); });
    add("GET", S(), [](const Call& c) -> Answer {
        return wrap("store", c.client.get_store_summary(c.token, c.id(0)));
    });
    add("GET", S("/usage"), [](const Call& c) -> Answer {
        // Taken directly from the query instead of through query_keywords, as a single text value
        // is needed; a missing currency is passed as null.
        const auto it = c.params.find("currency");
        const Record currency = it == c.params.end() ? Record(nullptr) : Record(it->second);
        return wrap("usage", c.client.get_usage(c.token, c.id(0), currency));
    });
    // Answers under "usage", the same member as the GET route above.
    add("PUT", S("/billing-settings"), [](const Call& c) -> Answer {
        return wrap("usage",
                    c.client.set_billing_currency(c.token, c.id(0), c.member("display_currency")));
    });
    add("GET", "/api/platform/usage",
        [](const Call& c) -> Answer { return c.client.get_platform_usage(c.token); });
    add("GET", "/api/platform/billing",
        [](const Call& c) -> Answer { return c.client.get_platform_billing(c.token); });
    add("PUT", std::string("/api/platform/stores/") + ID + "/discount",
        [](const Call& c) -> Answer {
            return wrap("billing",
                        c.client.set_platform_store_discount(
                            c.token, c.id(0), c.member("percentage"), c.member("duration_days"),
                            c.member("request_id"), c.member("note")));
        });

    // ---- platform administration ----
    add("GET", "/api/platform/stores", [](const Call& c) -> Answer {
        return wrap("stores", c.client.get_platform_stores(c.token));
    });
    add("PUT", std::string("/api/platform/stores/") + ID + "/status", [](const Call& c) -> Answer {
        return wrap("store", c.client.set_platform_store_active(
                                 c.token, c.id(0), c.member("active"), c.member("request_id")));
    });
    add("GET", "/api/platform/merchants", [](const Call& c) -> Answer {
        return wrap("merchants", c.client.get_platform_merchants(c.token));
    });
    add("PUT", std::string("/api/platform/merchants/") + ID + "/status",
        [](const Call& c) -> Answer {
            return wrap("merchant",
                        c.client.set_platform_merchant_active(c.token, c.id(0), c.member("active"),
                                                              c.member("request_id")));
        });
    add("POST", std::string("/api/platform/merchants/") + ID + "/reset-password",
        [](const Call& c) -> Answer {
            return wrap("merchant",
                        c.client.reset_platform_merchant_password(
                            c.token, c.id(0), c.member("new_password"), c.member("request_id")));
        });
    // Three platform credentials share the same four routes and differ only in the path, in the
    // body member that holds the secret and in the client methods called. Another credential of
    // this form needs only one more entry in the list below.
    struct Credential {
        const char* path;
        const char* secret;
        Record (MerchantClient::*status)(MerchantClient::Token);
        Record (MerchantClient::*save)(MerchantClient::Token, MerchantClient::Value,
                                       MerchantClient::Value);
        Record (MerchantClient::*verify)(MerchantClient::Token);
        Record (MerchantClient::*remove)(MerchantClient::Token);
    };
    for (const Credential& k :
         {Credential{"/api/platform/ai-credential", "api_key",
                     &MerchantClient::get_ai_credential_status, &MerchantClient::save_ai_credential,
                     &MerchantClient::verify_ai_credential, &MerchantClient::delete_ai_credential},
          Credential{"/api/platform/merchant-notification-bot", "bot_token",
                     &MerchantClient::get_merchant_notification_bot_status,
                     &MerchantClient::save_merchant_notification_bot,
                     &MerchantClient::verify_merchant_notification_bot,
                     &MerchantClient::delete_merchant_notification_bot},
          Credential{"/api/platform/account-email-credential", "app_password",
                     &MerchantClient::get_account_email_credential_status,
                     &MerchantClient::save_account_email_credential,
                     &MerchantClient::verify_account_email_credential,
                     &MerchantClient::delete_account_email_credential}}) {
        // k is captured by value because the list it comes from is gone after the loop, while the
        // handlers stay for the rest of the program. The char pointers inside the copy refer to
        // string literals and remain valid.
        add("GET", k.path, [k](const Call& c) -> Answer {
            return wrap("credential", (c.client.*k.status)(c.token));
        });
        add("PUT", k.path, [k](const Call& c) -> Answer {
            // The member name comes from the entry: api_key, bot_token or app_password. The other
            // two body members a caller might expect to work for this path are not read.
            return wrap("credential",
                        (c.client.*k.save)(c.token, c.member(k.secret), c.member("request_id")));
        });
        add("POST", std::string(k.path) + "/verify", [k](const Call& c) -> Answer {
            return wrap("credential", (c.client.*k.verify)(c.token));
        });
        add("DELETE", k.path, [k](const Call& c) -> Answer {
            return wrap("credential", (c.client.*k.remove)(c.token));
        });
    }

    // ---- products ----
    add("GET", S("/products"), [](const Call& c) -> Answer {
        return wrap("variants", c.client.list_product_variants(c.token, c.id(0)));
    });
    add("POST", S("/products"), [](const Call& c) -> Answer {
        // The body is split in two: {"request_id": "r1", "name": "Tea", "note": null} passes "r1"
        // as the argument and {"name": "Tea"} as the fields, the null having been dropped by
        // given_only.
        return wrap("variants",
                    c.client.save_product_catalog(c.token, c.id(0), c.member("request_id"),
                                                  without(given_only(c.body), "request_id")));
    });
    add("DELETE", S(P), [](const Call& c) -> Answer {
        return wrap("changed", c.client.delete_product(c.token, c.id(0), c.id(1)));
    });
    add("GET", S(P + "/images"), [](const Call& c) -> Answer {
        return wrap("images", c.client.list_product_images(c.token, c.id(0), c.id(1)));
    });
    add("POST", S(P + "/images"), [](const Call& c) -> Answer {
        return wrap("images",
                    c.client.add_product_image(c.token, c.id(0), c.id(1), given_only(c.body)));
    });
    add("GET", S("/product-images"), [](const Call& c) -> Answer {
        return wrap("images", c.client.list_store_product_images(c.token, c.id(0)));
    });
    add("GET", S(I + "/content"), [](const Call& c) -> Answer {
        // Returns an ImageContent, not a Record, so handle() sends the raw bytes under the image's
        // own content type and no JSON wrapper is added.
        return c.client.get_product_image_content(c.token, c.id(0), c.id(1), c.id(2));
    });
    add("DELETE", S(I), [](const Call& c) -> Answer {
        // Deleting an image answers under "images", like the list, add and update routes for
        // images.
        return wrap("images", c.client.delete_product_image(c.token, c.id(0), c.id(1), c.id(2)));
    });
    add("PATCH", S(I), [](const Call& c) -> Answer {
        // Because given_only drops nulls, a member sent as null reaches the client as if it had
        // been left out.
        return wrap("images", c.client.update_product_image(c.token, c.id(0), c.id(1), c.id(2),
                                                            given_only(c.body)));
    });
    add("GET", S(std::string("/product-variants/") + ID), [](const Call& c) -> Answer {
        return wrap("variant", c.client.get_product_variant(c.token, c.id(0), c.id(1)));
    });
    add("POST", S("/product-variants"), [](const Call& c) -> Answer {
        return wrap("variant",
                    c.client.create_product_variant(c.token, c.id(0), c.member("request_id"),
                                                    without(given_only(c.body), "request_id")));
    });
    add("PATCH", S(std::string("/product-variants/") + ID), [](const Call& c) -> Answer {
        // Here the variant comes from the path as id(1), so the fields carry only what the body
        // gave apart from request_id.
        return wrap("variant", c.client.update_product_variant(
                                   c.token, c.id(0), c.id(1), c.member("request_id"),
                                   without(given_only(c.body), "request_id")));
    });

    // ---- orders and fulfilment ----
    add("GET", S("/orders"), [](const Call& c) -> Answer {
        return wrap("orders", c.client.list_orders(c.token, c.id(0)));
    });
    add("GET", S(O), [](const Call& c) -> Answer {
        return wrap("order", c.client.get_order(c.token, c.id(0), c.id(1)));
    });
    add("PUT", S(O + "/customer-details"), [](const Call& c) -> Answer {
        // Nulls are dropped here; the fulfillment route further down passes its body whole and
        // keeps them.
        return wrap("customer_details", c.client.update_order_customer_details(
                                            c.token, c.id(0), c.id(1), given_only(c.body)));
    });
    add("POST", S(O + "/advance"), [](const Call& c) -> Answer {
        return wrap("transition",
                    c.client.advance_order(c.token, c.id(0), c.id(1), c.member("target_status"),
                                           c.member("request_id")));
    });
    add("POST", S(O + "/cancel"), [](const Call& c) -> Answer {
        return wrap("transition",
                    c.client.cancel_order(c.token, c.id(0), c.id(1), c.member("request_id")));
    });
    add("GET", S("/delivery-agents"), [](const Call& c) -> Answer {
        const Record keywords = query_keywords(c.params);
        // A missing switch means false. "true" and "false" have already become flags, and other
        // text is passed on for the client to judge. value() needs an object, which query_keywords
        // returns even for an empty query.
        const Record inactive = keywords.value("include_inactive", Record(false));
        return wrap("delivery_agents", c.client.list_delivery_agents(c.token, c.id(0), inactive));
    });
    add("POST", S("/delivery-agents"), [](const Call& c) -> Answer {
        return wrap("delivery_agent", c.client.create_delivery_agent(c.token, c.id(0), c.body));
    });
    add("PUT", S(std::string("/delivery-agents/") + ID + "/status"), [](const Call& c) -> Answer {
        return wrap("delivery_agent", c.client.set_delivery_agent_active(c.token, c.id(0), c.id(1),
                                                                         c.member("active")));
    });
    add("PUT", S(O + "/fulfillment"), [](const Call& c) -> Answer {
        // The body is passed whole, nulls included, so the client can tell a member set to null
        // from one that is absent.
        return wrap("fulfillment",
                    c.client.update_order_fulfillment(c.token, c.id(0), c.id(1), c.body));
    });
    add("POST", S(O + "/notify-customer"), [](const Call& c) -> Answer {
        // Only the request_id is taken from the body; the order to notify about is given by the
        // path.
        return wrap("notification", c.client.notify_order_customer(c.token, c.id(0), c.id(1),
                                                                   c.member("request_id")));
    });

    // ---- merchant notifications ----
    add("POST", S("/merchant-notifications/invites"), [](const Call& c) -> Answer {
        return wrap("invite", c.client.create_merchant_notification_invite(c.token, c.id(0)));
    });
    add("GET", S("/merchant-notifications/destinations"), [](const Call& c) -> Answer {
        return wrap("destinations",
                    c.client.list_merchant_notification_destinations(c.token, c.id(0)));
    });
    add("DELETE", S(std::string("/merchant-notifications/destinations/") + ID),
        [](const Call& c) -> Answer {
            // id(1) is the destination, since the store's capture comes first.
            return wrap("deactivated", c.client.deactivate_merchant_notification_destination(
                                           c.token, c.id(0), c.id(1)));
        });

    // ---- store profile and accounting ----
    add("GET", S("/profile"), [](const Call& c) -> Answer {
        return wrap("profile", c.client.get_store_profile(c.token, c.id(0)));
    });
    add("PUT", S("/profile"), [](const Call& c) -> Answer {
        return wrap("profile", c.client.update_store_profile(c.token, c.id(0), given_only(c.body)));
    });
    add("POST", S("/profile/logo"), [](const Call& c) -> Answer {
        return wrap("profile", c.client.save_store_logo(c.token, c.id(0), given_only(c.body)));
    });
    // The second route that answers with raw image bytes; the logo is written as JSON fields by
    // the POST route above but read back as an image.
    add("GET", S("/profile/logo/content"),
        [](const Call& c) -> Answer { return c.client.get_store_logo_content(c.token, c.id(0)); });
    add("GET", S("/accounting"), [](const Call& c) -> Answer {
        return wrap("accounting", c.client.get_accounting(c.token, c.id(0)));
    });
    add("PUT", S("/accounting/product-costs"), [](const Call& c) -> Answer {
        // Only the costs member is handed over, and the answer has the same "accounting" member as
        // the GET route.
        return wrap("accounting", c.client.set_product_costs(c.token, c.id(0), c.member("costs")));
    });
    add("POST", S("/accounting/expenses"), [](const Call& c) -> Answer {
        return wrap("expense", c.client.add_expense(c.token, c.id(0), c.body));
    });
    add("DELETE", S(std::string("/accounting/expenses/") + ID), [](const Call& c) -> Answer {
        return wrap("deleted", c.client.delete_expense(c.token, c.id(0), c.id(1)));
    });
    add("GET", S(O + "/financials"), [](const Call& c) -> Answer {
        return wrap("financials", c.client.get_order_financials(c.token, c.id(0), c.id(1)));
    });
    add("PUT", S(O + "/financials"), [](const Call& c) -> Answer {
        return wrap("financials",
                    c.client.update_order_financials(c.token, c.id(0), c.id(1), c.body));
    });
    add("GET", S(O + "/costs"), [](const Call& c) -> Answer {
        return wrap("costs", c.client.get_order_costs(c.token, c.id(0), c.id(1)));
    });
    add("PUT", S(O + "/costs"), [](const Call& c) -> Answer {
        // Answers under "correction", whereas the GET on the same path answers under "costs".
        return wrap("correction", c.client.correct_order_costs(c.token, c.id(0), c.id(1), c.body));
    });
    add("POST", S(O + "/returns"), [](const Call& c) -> Answer {
        return wrap("return", c.client.create_order_return(c.token, c.id(0), c.id(1), c.body));
    });
    add("POST", S(O + "/invoice"), [](const Call& c) -> Answer {
        // A POST route although the client method is a getter; a GET on this path finds no route.
        return wrap("invoice", c.client.get_order_invoice(c.token, c.id(0), c.id(1)));
    });

    // ---- unified inbox and handoffs ----
    const std::string C = std::string("/conversations/") + ID;
    add("GET", S("/conversations"), [](const Call& c) -> Answer {
        // Sent without a wrapper, so the client's Record is the whole answer, whereas the single
        // conversation below is put under "conversation".
        return c.client.list_conversations(c.token, c.id(0), query_keywords(c.params));
    });
    add("GET", S(C), [](const Call& c) -> Answer {
        // The query goes along here as well, so message_limit=20 reaches the client as the integer
        // 20.
        return wrap("conversation",
                    c.client.get_conversation(c.token, c.id(0), c.id(1), query_keywords(c.params)));
    });
    add("POST", S(C + "/takeover"), [](const Call& c) -> Answer {
        return wrap("action", c.client.take_over_conversation(c.token, c.id(0), c.id(1)));
    });
    add("POST", S(C + "/release"), [](const Call& c) -> Answer {
        return wrap("action", c.client.release_conversation_to_ai(c.token, c.id(0), c.id(1)));
    });
    add("POST", S(C + "/manual-replies"), [](const Call& c) -> Answer {
        // message_text and request_id are passed even when absent, as null.
        return wrap("reply",
                    c.client.send_manual_reply(c.token, c.id(0), c.id(1), c.member("message_text"),
                                               c.member("request_id")));
    });
    const std::string H = std::string("/handoffs/") + ID;
    add("GET", S("/handoffs"), [](const Call& c) -> Answer {
        // Unwrapped like the conversation list; the single handoff and its resolution are wrapped.
        return c.client.list_handoffs(c.token, c.id(0), query_keywords(c.params));
    });
    add("GET", S(H), [](const Call& c) -> Answer {
        return wrap("handoff", c.client.get_handoff(c.token, c.id(0), c.id(1)));
    });
    add("POST", S(H + "/resolve"), [](const Call& c) -> Answer {
        return wrap("resolution",
                    c.client.resolve_handoff(c.token, c.id(0), c.id(1), c.member("request_id")));
    });

    // ---- sales sources ----
    const std::string X = std::string("/sales-sources/") + ID;
    add("GET", S("/sales-sources"), [](const Call& c) -> Answer {
        // Filters such as active and mapped arrive as flags, because query_keywords knows their
        // names.
        return c.client.list_sales_sources(c.token, c.id(0), query_keywords(c.params));
    });
    add("GET", S(X), [](const Call& c) -> Answer {
        return wrap("source", c.client.get_sales_source(c.token, c.id(0), c.id(1)));
    });
    add("GET", S("/sales-source-accounts"), [](const Call& c) -> Answer {
        return wrap("accounts", c.client.list_sales_source_accounts(c.token, c.id(0)));
    });
    add("GET", S("/sales-source-products"), [](const Call& c) -> Answer {
        return wrap("products", c.client.list_sales_source_products(c.token, c.id(0)));
    });
    add("POST", S("/sales-sources"), [](const Call& c) -> Answer {
        // The request_id stays among the fields here: unlike the product routes, this one passes
        // no separate argument for it.
        return c.client.register_sales_source(c.token, c.id(0), given_only(c.body));
    });
    // Two routes from one body: the flag decides which way the client call goes, and the path
    // suffix is its only other difference.
    for (const auto& [suffix, active] : {std::pair{"/activate", true}, {"/deactivate", false}}) {
        // The init-capture copies the flag. The pair it is bound to does not outlive the loop, and
        // C++17 does not let a lambda capture a structured binding by its plain name.
        add("POST", S(X + suffix), [active = active](const Call& c) -> Answer {
            return c.client.set_sales_source_active(c.token, c.id(0), c.id(1), active,
                                                    c.member("request_id"));
        });
    }
    add("PUT", S(X + "/product-mappings"), [](const Call& c) -> Answer {
        // PUT takes the list in product_ids, while the POST on the same path takes a single
        // product_id.
        return c.client.replace_sales_source_products(
            c.token, c.id(0), c.id(1), c.member("product_ids"), c.member("request_id"));
    });
    add("POST", S(X + "/product-mappings"), [](const Call& c) -> Answer {
        return c.client.add_sales_source_product(c.token, c.id(0), c.id(1), c.member("product_id"),
                                                 c.member("request_id"));
    });
    add("DELETE", S(X + "/product-mappings/" + ID), [](const Call& c) -> Answer {
        // id(2) is the last path segment, the product. The request_id is still read from the body,
        // so this DELETE needs a JSON body to carry one; without it, null is passed.
        return c.client.remove_sales_source_product(c.token, c.id(0), c.id(1), c.id(2),
                                                    c.member("request_id"));
    });

    // ---- channels and sales policy ----
    add("GET", S("/channels"), [](const Call& c) -> Answer {
        return wrap("channels", c.client.list_channels(c.token, c.id(0)));
    });
    add("GET", S(std::string("/channels/") + NAME), [](const Call& c) -> Answer {
        // id(1) is text here, as NAME captures a channel name and not a number.
        return wrap("channel", c.client.get_channel_connection(c.token, c.id(0), c.id(1)));
    });
    add("POST", S(std::string("/channels/") + NAME + "/connect"), [](const Call& c) -> Answer {
        // Telegram's bot-token connection and the provider hand-off share the
        // route; the body tells them apart.
        if (c.id(1) == "telegram" && c.body.is_object() && c.body.contains("bot_token")) {
            // Chosen by the presence of bot_token, even if its value is null. The answer is sent
            // unwrapped.
            return c.client.connect_telegram(c.token, c.id(0), c.member("bot_token"),
                                             c.member("request_id"));
        }
        // Reached for other channels, and for telegram when the body has no bot_token. Only this
        // branch answers with "authorization_url".
        return wrap("authorization_url", c.client.begin_channel_connection(
                                             c.token, c.id(0), c.id(1), c.member("redirect_uri")));
    });
    add("POST", S(std::string("/channels/") + NAME + "/disconnect"), [](const Call& c) -> Answer {
        return c.client.disconnect_channel(c.token, c.id(0), c.id(1), c.member("request_id"));
    });
    add("GET", S("/sales-policy"), [](const Call& c) -> Answer {
        return wrap("sales_policy", c.client.get_sales_policy(c.token, c.id(0)));
    });
    add("PUT", S("/sales-policy"), [](const Call& c) -> Answer {
        // expected_version is passed beside the policy and not inside it, so the client receives
        // it as a separate argument.
        return wrap("sales_policy", c.client.update_sales_policy(
                                        c.token, c.id(0), c.member("policy"),
                                        c.member("expected_version"), c.member("request_id")));
    });
    return r;
}

// Built on the first call and kept until the program ends, so the regular expressions are compiled
// once. The language guarantees that concurrent first calls build a local static only once.
const std::vector<Route>& routes() {
    static const std::vector<Route> table = build_routes();
    return table;
}

// dump() throws on text that is not valid UTF-8. When that happens to a handler's answer, the call
// lies inside handle()'s try block, and the status set here is replaced by 500.
void send_json(httplib::Response& response, int status, const Record& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// Gives {"error": {"code": ..., "message": ...}, "request_id": ...}. The request_id member is
// present even without an id, as null, so the form of an error answer does not vary.
void send_error(httplib::Response& response, int status, const std::string& code,
                const std::string& message, const Record& request_id = nullptr) {
    send_json(
        response, status,
        Record{{"error", {{"code", code}, {"message", message}}}, {"request_id", request_id}});
}

std::string bearer_token(const httplib::Request& request) {
    // A missing header reads as empty text, which fails the prefix test below and yields an empty
    // token.
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    // rfind with position 0 looks only at the start of the header. "Bearer abc" gives "abc";
    // another scheme, or "bearer" in lower case, gives an empty token.
    return header.rfind(prefix, 0) == 0 ? header.substr(prefix.size()) : std::string();
}

}  // namespace

InProcessApiPeer::InProcessApiPeer(api::MerchantClient& client) : client_(client) {
    const TestCertificates& certificates = test_certificates();
    server_ = std::make_unique<httplib::SSLServer>(certificates.localhost_cert.c_str(),
                                                   certificates.localhost_key.c_str());
    // Checked before serving starts, because a throwing constructor does not run the destructor
    // and nothing would then call stop_serving.
    if (!server_->is_valid()) throw std::runtime_error("API peer could not load its TLS leaf");
    port_ = start_serving(
        *server_, thread_,
        [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        },
        "API peer");
}

// Stops the server while the members still exist, since a request in progress uses them through
// handle().
InProcessApiPeer::~InProcessApiPeer() { stop_serving(*server_, thread_); }

// Built from the port that start_serving returned, so it follows whichever port the server got.
// The host is the name localhost, for which the loaded certificate is meant.
std::string InProcessApiPeer::base_url() const {
    return "https://localhost:" + std::to_string(port_);
}

const std::string& InProcessApiPeer::ca_file() { return test_certificates().ca_cert; }

// Answers one request. The route is looked up before the body is parsed, so an unknown path gets
// 404 even if its body is broken, and both of these early answers return without touching the
// client.
void InProcessApiPeer::handle(const httplib::Request& request, httplib::Response& response) {
    const Route* route = nullptr;
    std::smatch match;
    for (const Route& candidate : routes()) {
        // The method is tested first, which spares the regex work on entries that cannot apply.
        // match keeps iterators into request.path, which stays alive throughout.
        if (candidate.method == request.method &&
            std::regex_match(request.path, match, candidate.pattern)) {
            route = &candidate;
            // Needed for more than speed: a further regex_match would overwrite the captures of
            // the route just found.
            break;
        }
    }
    if (route == nullptr) {
        // Also the answer for a known path with the wrong method; there is no separate 405.
        send_error(response, 404, "route_not_found", "The Merchant API has no such route.");
        return;
    }
    Record body = Record::object();
    if (!request.body.empty()) {
        // The false turns parse exceptions off, so broken JSON comes back as a discarded value.
        // This line stands outside the try block below, which would not catch a throw from here.
        body = Record::parse(request.body, nullptr, false);
        if (body.is_discarded()) {
            send_error(response, 400, "invalid_json", "The request body is not JSON.");
            return;
        }
    }
    Call call{client_, bearer_token(request), {}, std::move(body), request.params};
    // Group 0 is the whole path, so the captures begin at 1. For /api/stores/7/products/12 the ids
    // become 7 and 12.
    for (std::size_t i = 1; i < match.size(); ++i) {
        const std::string part = match[i].str();
        // Decided by the text and not by the pattern, so a NAME segment made of digits alone would
        // arrive as an integer as well.
        const bool digits = part.find_first_not_of("0123456789") == std::string::npos;
        call.ids.push_back(digits ? Record(std::stoll(part)) : Record(part));
    }
    // The clauses below are tried from top to bottom. std::exception has to stay last, as it would
    // otherwise take the types derived from it and turn their answers into 500.
    try {
        Answer answer = route->handler(call);
        // get_if returns null when the answer holds a Record, so this doubles as the test for
        // which kind it is.
        if (auto* image = std::get_if<ImageContent>(&answer)) {
            response.status = 200;
            response.set_content(image->data, image->content_type.c_str());
        } else {
            send_json(response, 200, std::get<Record>(answer));
        }
    } catch (const api::MerchantApiUnavailable&) {
        // Unavailable has no status of its own on the wire: an empty success
        // answer is what the remote client reads as an unreachable service.
        response.status = 200;
        response.set_content("", "application/json");
    } catch (const api::MerchantApiError& error) {
        // Status, code, message and request id are those of the client's own error, so the caller
        // over HTTP sees the same failure as one that used the client directly.
        send_error(response, error.status_code(), error.code(), error.what(),
                   error.request_id() ? Record(*error.request_id()) : Record(nullptr));
    } catch (const auth::EmailVerificationRequired& error) {
        // Has the same status as a store that is not authorized; only the code tells the two
        // apart.
        send_error(response, 403, "email_verification_required", error.what());
    } catch (const auth::AuthenticationError& error) {
        send_error(response, 401, "authentication_failed", error.what());
    } catch (const auth::AuthorizationError& error) {
        send_error(response, 403, "store_not_authorized", error.what());
    } catch (const InvalidValue& error) {
        send_error(response, 400, "invalid_request", error.what());
    } catch (const NotFound& error) {
        send_error(response, 404, "not_found", error.what());
    } catch (const std::exception& error) {
        // Takes whatever standard exception is left, such as an out-of-range id() or a JSON error
        // from a handler, so that the request still gets an answer in the usual error form.
        send_error(response, 500, "internal_error", error.what());
    }
}

}  // namespace quilvane::testing
