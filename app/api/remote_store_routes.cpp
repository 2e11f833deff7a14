// The store-scoped routes of the remote client, under /api/stores/{store_id}.
#include "app/api/client_values.hpp"
#include "app/api/remote_answers.hpp"
#include "app/api/remote_client.hpp"

namespace quilvane::api {

using remote::flag_absent_false;
using remote::flag_required;
using remote::given;
using remote::has;
using remote::id_segment;
using remote::keep_first;
using remote::member;
using remote::store_path;

namespace {

// The named members of a keyword object, in the listed order, null when not given.
Record pick(const Record& fields, std::initializer_list<const char*> names) {
    Record body = Record::object();
    // Every listed name becomes a key, and keys outside the list are dropped, so a caller cannot
    // send extra members through this route. Picking "color" and "filename" from {"color": "red",
    // "x": 1} gives {"color": "red", "filename": null}.
    for (const char* name : names) body[name] = given(fields, name);
    return body;
}

// Every member the caller gave, in the caller's order.
Record as_given(const Record& fields) { return fields.is_object() ? fields : Record::object(); }

// Narrows a change answer to the source and one flag. The same name is read from the answer and
// written to the result, so callers see "created" after a registration and "changed" after the
// other source edits.
Record source_change(const Record& answer, const char* flag) {
    return Record{{"source", member(answer, "source")}, {flag, flag_required(answer, flag)}};
}

// The channel counterpart of source_change with its flag name fixed; connecting Telegram and
// disconnecting a channel both answer in this shape, and other members of the answer are dropped.
Record channel_change(const Record& answer) {
    return Record{{"channel", member(answer, "channel")},
                  {"changed", flag_required(answer, "changed")}};
}

// The page size the central API takes when a list request names none.
constexpr std::size_t kDefaultPageLimit = 100;
// The orders list has no paging: the newest this many, as the service answers them.
constexpr std::size_t kOrderListLimit = 500;
// The messages of one conversation read when the caller asks for no number.
constexpr std::size_t kDefaultMessageLimit = 200;

// A list query's page and limit: the defaults when not given, left out when
// the caller gave an absent or empty value.
void add_paging(remote::Query& query, const Record& filters) {
    // The cast to int gives both pairs the type pair<const char*, int>; with a size_t in the
    // second one the braced list would have no common element type and the loop would not compile.
    // Empty filters yield page=1 and limit=100, {"page": 3} yields page=3 and limit=100, and
    // {"page": null} sends only limit=100.
    for (const auto& [name, fallback] :
         {std::pair{"page", 1}, std::pair{"limit", static_cast<int>(kDefaultPageLimit)}}) {
        // The presence test has to come before the value is looked at: given() answers null for a
        // missing name too, so on its own it could not tell "use the default" from "send nothing".
        if (!has(filters, name)) {
            query.add(name, std::to_string(fallback));
        } else if (const Record value = given(filters, name);
                   !value.is_null() && !(value.is_string() && value.get<std::string>().empty())) {
            query.add(name, to_text(value));
        }
    }
}

// Adds the parameter only when its text is not empty, so the query never carries a bare "search="
// with nothing behind it. Unlike the paging values, a text filter has no default to fall back on.
void add_text_filter(remote::Query& query, const Record& filters, const char* name) {
    if (const std::string value = to_text(given(filters, name)); !value.empty()) {
        query.add(name, value);
    }
}

// The page of a list answer, its rows cut to the limit the request asked for.
Record paged(Record& answer, const char* rows, bool with_metrics, const Record& filters) {
    // The cut works in place on the caller's answer and must run before the rows are copied into
    // the page below. With a limit of 20 in the filters and 25 rows in the answer, the page holds
    // the first 20; without a limit the bound is 100, the same default add_paging sends.
    keep_first(answer, rows, remote::asked_limit(filters, "limit", kDefaultPageLimit));
    Record page = Record::object();
    page[rows] = member(answer, rows);
    // Read only for lists that carry metrics (handoffs and sales sources). For conversations the
    // key is left out of the page entirely, and the answer is not expected to have it.
    if (with_metrics) page["metrics"] = member(answer, "metrics");
    // Page, limit and has_more are taken from the answer and not echoed from the filters, so they
    // show what the central API applied. Cutting the rows above does not alter has_more.
    page["page"] = remote::whole_member(answer, "page");
    page["limit"] = remote::whole_member(answer, "limit");
    page["has_more"] = flag_required(answer, "has_more");
    return page;
}

// Base of the routes below one product. No slash is written between "/products" and the id, so the
// separator has to come from id_segment; channel_path, which uses another helper, writes its own.
std::string product_path(const Record& store_id, const Record& product_id) {
    return store_path(store_id) + "/products" + id_segment(product_id, "product_id");
}

// Built on product_path, so an image is always addressed through its store and product. Reading
// the content, changing the image and deleting it all start from this path.
std::string image_path(const Record& store_id, const Record& product_id, const Record& image_id) {
    return product_path(store_id, product_id) + "/images" + id_segment(image_id, "image_id");
}

// Root of the single-order routes: get_order uses it bare, the others append an action or a part
// such as "/advance", "/costs" or "/invoice".
std::string order_path(const Record& store_id, const Record& order_id) {
    return store_path(store_id) + "/orders" + id_segment(order_id, "order_id");
}

// A channel is named by text and not by a numeric id, so it goes through encode_path_segment in
// place of id_segment. Without encoding, a "/" or "?" in the value would change which route is
// called.
std::string channel_path(const Record& store_id, const Record& channel) {
    return store_path(store_id) + "/channels/" + encode_path_segment(to_text(channel));
}

// Common root for one sales source: get_sales_source uses it bare, while activation and the
// product mappings append to it.
std::string source_path(const Record& store_id, const Record& source_id) {
    return store_path(store_id) + "/sales-sources" + id_segment(source_id, "source_id");
}

Record product_body(const Record& request_id, const Record& fields) {
    // Shared by create and update, so both send the same seven fields. An update that gives only a
    // price still carries the other six members as null.
    Record body =
        pick(fields, {"name", "description", "price", "color", "size", "stock", "cost_price"});
    // Taken from the separate argument, never from the fields: pick does not list request_id, so
    // one placed inside the fields has no effect.
    body["request_id"] = request_id;
    return body;
}

}  // namespace

// ---- products ----

Record RemoteMerchantApiClient::list_product_variants(Token token, Value store_id) {
    // The route is named for products but the list is read from "variants"; saving the catalog
    // posts to the same path and reads the same member.
    return member(request("GET", store_path(store_id) + "/products", token), "variants");
}

// The boolean routes each read a flag under a different name: "changed" here, "deleted" for an
// expense and "deactivated" for a notification destination. Copying one route to make another
// means checking that name.
bool RemoteMerchantApiClient::delete_product(Token token, Value store_id, Value product_id) {
    return flag_absent_false(request("DELETE", product_path(store_id, product_id), token),
                             "changed");
}

Record RemoteMerchantApiClient::list_product_images(Token token, Value store_id, Value product_id) {
    return member(request("GET", product_path(store_id, product_id) + "/images", token), "images");
}

Record RemoteMerchantApiClient::list_store_product_images(Token token, Value store_id) {
    return member(request("GET", store_path(store_id) + "/product-images", token), "images");
}

// Goes through request_bytes, so there is no JSON member to unwrap and the image content is handed
// on as received from there.
ImageContent RemoteMerchantApiClient::get_product_image_content(Token token, Value store_id,
                                                                Value product_id, Value image_id) {
    return request_bytes(image_path(store_id, product_id, image_id) + "/content", token);
}

Record RemoteMerchantApiClient::add_product_image(Token token, Value store_id, Value product_id,
                                                  Value fields) {
    Record body = pick(fields, {"filename", "content_type", "data_base64", "color"});
    // Set apart from the picked members so that the body carries a real boolean and not whatever
    // kind of value the caller supplied.
    body["is_primary"] = truthy(given(fields, "is_primary"));
    return member(request("POST", product_path(store_id, product_id) + "/images", token, body),
                  "images");
}

// Answers the "images" member like the add and update routes, not a flag as delete_product does,
// so a caller can redraw from the result of any of the three.
Record RemoteMerchantApiClient::delete_product_image(Token token, Value store_id, Value product_id,
                                                     Value image_id) {
    return member(request("DELETE", image_path(store_id, product_id, image_id), token), "images");
}

Record RemoteMerchantApiClient::update_product_image(Token token, Value store_id, Value product_id,
                                                     Value image_id, Value fields) {
    // Both members are sent on every update although the method is PATCH: a caller who gives only
    // is_primary still sends color as null.
    Record body{{"color", given(fields, "color")},
                {"is_primary", truthy(given(fields, "is_primary"))}};
    return member(request("PATCH", image_path(store_id, product_id, image_id), token, body),
                  "images");
}

Record RemoteMerchantApiClient::get_product_variant(Token token, Value store_id, Value variant_id) {
    // Variants are addressed directly under the store, so no product id is needed to reach one.
    const std::string path =
        store_path(store_id) + "/product-variants" + id_segment(variant_id, "variant_id");
    return member(request("GET", path, token), "variant");
}

Record RemoteMerchantApiClient::create_product_variant(Token token, Value store_id,
                                                       Value request_id, Value fields) {
    return member(request("POST", store_path(store_id) + "/product-variants", token,
                          product_body(request_id, fields)),
                  "variant");
}

Record RemoteMerchantApiClient::update_product_variant(Token token, Value store_id,
                                                       Value variant_id, Value request_id,
                                                       Value fields) {
    const std::string path =
        store_path(store_id) + "/product-variants" + id_segment(variant_id, "variant_id");
    // Uses the same body builder as creation; only the method and the variant id in the path
    // differ, so a field added to product_body reaches both routes.
    return member(request("PATCH", path, token, product_body(request_id, fields)), "variant");
}

Record RemoteMerchantApiClient::save_product_catalog(Token token, Value store_id, Value request_id,
                                                     Value fields) {
    // The product id travels in the body and not in the path, and is null when the caller gave
    // none. The variants member is forwarded whole; its entries are not inspected here.
    Record body = pick(fields, {"product_id", "name", "description", "price", "variants"});
    body["request_id"] = request_id;
    return member(request("POST", store_path(store_id) + "/products", token, body), "variants");
}

// ---- orders and fulfilment ----

Record RemoteMerchantApiClient::list_orders(Token token, Value store_id) {
    Record answer = request("GET", store_path(store_id) + "/orders", token);
    // Keeps the leading rows, so it depends on the answer listing the newest orders first: of 620
    // orders the first 500 remain. It must precede the member call, which reads the shortened
    // list.
    keep_first(answer, "orders", kOrderListLimit);
    return member(answer, "orders");
}

Record RemoteMerchantApiClient::get_order(Token token, Value store_id, Value order_id) {
    return member(request("GET", order_path(store_id, order_id), token), "order");
}

Record RemoteMerchantApiClient::update_order_customer_details(Token token, Value store_id,
                                                              Value order_id, Value fields) {
    // This method has no request_id parameter; the value is expected among the fields, which is
    // why the list names it. If it is missing there, null is sent.
    return member(request("PUT", order_path(store_id, order_id) + "/customer-details", token,
                          pick(fields, {"customer_name", "phone", "address", "request_id"})),
                  "customer_details");
}

Record RemoteMerchantApiClient::advance_order(Token token, Value store_id, Value order_id,
                                              Value target_status, Value request_id) {
    // The target status is forwarded as given, with no check here against the order's present
    // status or a list of known ones.
    Record body{{"target_status", target_status}, {"request_id", request_id}};
    return member(request("POST", order_path(store_id, order_id) + "/advance", token, body),
                  "transition");
}

Record RemoteMerchantApiClient::cancel_order(Token token, Value store_id, Value order_id,
                                             Value request_id) {
    // Cancelling has its own route and is not an advance to some target status, yet it answers the
    // same "transition" member, so callers can handle both results alike.
    return member(request("POST", order_path(store_id, order_id) + "/cancel", token,
                          Record{{"request_id", request_id}}),
                  "transition");
}

Record RemoteMerchantApiClient::list_delivery_agents(Token token, Value store_id,
                                                     Value include_inactive) {
    std::string path = store_path(store_id) + "/delivery-agents";
    // The parameter appears only when inactive agents are wanted; otherwise the path has no query
    // at all. Being a fixed literal, it can be appended without a Query object.
    if (truthy(include_inactive)) path += "?include_inactive=true";
    return member(request("GET", path, token), "delivery_agents");
}

Record RemoteMerchantApiClient::create_delivery_agent(Token token, Value store_id, Value fields) {
    // The fields pass through as_given and not pick: unknown keys are forwarded and missing ones
    // stay missing instead of becoming null. A value that is not an object, such as null, is sent
    // as {}.
    return member(
        request("POST", store_path(store_id) + "/delivery-agents", token, as_given(fields)),
        "delivery_agent");
}

Record RemoteMerchantApiClient::set_delivery_agent_active(Token token, Value store_id,
                                                          Value agent_id, Value active) {
    const std::string path =
        store_path(store_id) + "/delivery-agents" + id_segment(agent_id, "agent_id") + "/status";
    // The wanted state is in the body, so switching an agent off sends an explicit false. Sales
    // sources differ: there the state selects the path.
    return member(request("PUT", path, token, Record{{"active", truthy(active)}}),
                  "delivery_agent");
}

Record RemoteMerchantApiClient::update_order_fulfillment(Token token, Value store_id,
                                                         Value order_id, Value fields) {
    return member(
        request("PUT", order_path(store_id, order_id) + "/fulfillment", token, as_given(fields)),
        "fulfillment");
}

Record RemoteMerchantApiClient::notify_order_customer(Token token, Value store_id, Value order_id,
                                                      Value request_id) {
    return member(request("POST", order_path(store_id, order_id) + "/notify-customer", token,
                          Record{{"request_id", request_id}}),
                  "notification");
}

// ---- merchant notifications ----

Record RemoteMerchantApiClient::create_merchant_notification_invite(Token token, Value store_id) {
    // No body argument is passed, so the request goes out without one. That is not the same as the
    // empty JSON object which the invoice and takeover routes send.
    return member(request("POST", store_path(store_id) + "/merchant-notifications/invites", token),
                  "invite");
}

Record RemoteMerchantApiClient::list_merchant_notification_destinations(Token token,
                                                                        Value store_id) {
    return member(
        request("GET", store_path(store_id) + "/merchant-notifications/destinations", token),
        "destinations");
}

bool RemoteMerchantApiClient::deactivate_merchant_notification_destination(Token token,
                                                                           Value store_id,
                                                                           Value destination_id) {
    const std::string path = store_path(store_id) + "/merchant-notifications/destinations" +
                             id_segment(destination_id, "destination_id");
    return flag_absent_false(request("DELETE", path, token), "deactivated");
}

// ---- store profile and accounting ----

Record RemoteMerchantApiClient::get_store_profile(Token token, Value store_id) {
    return member(request("GET", store_path(store_id) + "/profile", token), "profile");
}

Record RemoteMerchantApiClient::update_store_profile(Token token, Value store_id, Value fields) {
    // All eight members are sent each time: a caller who gives only a phone number sends the other
    // seven as null, and keys outside this list are dropped.
    Record body = pick(fields, {"store_name", "invoice_name", "phone", "email", "address",
                                "tax_number", "invoice_prefix", "currency"});
    return member(request("PUT", store_path(store_id) + "/profile", token, body), "profile");
}

Record RemoteMerchantApiClient::save_store_logo(Token token, Value store_id, Value fields) {
    // The answer is the whole profile, not the picture; the logo's bytes are read separately with
    // get_store_logo_content.
    return member(request("POST", store_path(store_id) + "/profile/logo", token,
                          pick(fields, {"filename", "content_type", "data_base64"})),
                  "profile");
}

ImageContent RemoteMerchantApiClient::get_store_logo_content(Token token, Value store_id) {
    return request_bytes(store_path(store_id) + "/profile/logo/content", token);
}

Record RemoteMerchantApiClient::get_accounting(Token token, Value store_id) {
    return member(request("GET", store_path(store_id) + "/accounting", token), "accounting");
}

Record RemoteMerchantApiClient::set_product_costs(Token token, Value store_id, Value costs) {
    // Checked before the path is built or anything is sent, so a wrong type fails without a round
    // trip. An empty list passes and goes out as {"costs": []}; the entries themselves are not
    // checked here.
    if (!costs.is_array()) throw InvalidValue("costs must be a list.");
    return member(request("PUT", store_path(store_id) + "/accounting/product-costs", token,
                          Record{{"costs", costs}}),
                  "accounting");
}

Record RemoteMerchantApiClient::add_expense(Token token, Value store_id, Value fields) {
    return member(
        request("POST", store_path(store_id) + "/accounting/expenses", token, as_given(fields)),
        "expense");
}

bool RemoteMerchantApiClient::delete_expense(Token token, Value store_id, Value expense_id) {
    const std::string path =
        store_path(store_id) + "/accounting/expenses" + id_segment(expense_id, "expense_id");
    return flag_absent_false(request("DELETE", path, token), "deleted");
}

Record RemoteMerchantApiClient::get_order_financials(Token token, Value store_id, Value order_id) {
    return member(request("GET", order_path(store_id, order_id) + "/financials", token),
                  "financials");
}

Record RemoteMerchantApiClient::update_order_financials(Token token, Value store_id, Value order_id,
                                                        Value fields) {
    return member(
        request("PUT", order_path(store_id, order_id) + "/financials", token, as_given(fields)),
        "financials");
}

Record RemoteMerchantApiClient::get_order_costs(Token token, Value store_id, Value order_id) {
    return member(request("GET", order_path(store_id, order_id) + "/costs", token), "costs");
}

Record RemoteMerchantApiClient::correct_order_costs(Token token, Value store_id, Value order_id,
                                                    Value fields) {
    // Writes to the path get_order_costs reads from, but answers the "correction" member; a caller
    // who needs the "costs" member calls get_order_costs afterwards.
    return member(
        request("PUT", order_path(store_id, order_id) + "/costs", token, as_given(fields)),
        "correction");
}

Record RemoteMerchantApiClient::create_order_return(Token token, Value store_id, Value order_id,
                                                    Value fields) {
    return member(
        request("POST", order_path(store_id, order_id) + "/returns", token, as_given(fields)),
        "return");
}

Record RemoteMerchantApiClient::get_order_invoice(Token token, Value store_id, Value order_id) {
    // POST: the first request issues the invoice.
    return member(
        request("POST", order_path(store_id, order_id) + "/invoice", token, Record::object()),
        "invoice");
}

// ---- unified inbox ----

Record RemoteMerchantApiClient::list_conversations(Token token, Value store_id, Value filters) {
    remote::Query query;
    add_text_filter(query, filters, "search");
    add_text_filter(query, filters, "channel");
    // Both flags are always sent, as "false" when they are not set. This differs from the active
    // and mapped filters of list_sales_sources, which are left out when not given.
    for (const char* name : {"needs_attention", "include_archived"}) {
        query.add(name, truthy(given(filters, name)) ? "true" : "false");
    }
    add_paging(query, filters);
    Record answer = request("GET", store_path(store_id) + "/conversations" + query.text(), token);
    return paged(answer, "conversations", false, filters);
}

Record RemoteMerchantApiClient::get_conversation(Token token, Value store_id, Value conversation_id,
                                                 Value history) {
    remote::Query query;
    // The default here and the one in the cut below must stay equal, as both use
    // kDefaultMessageLimit: asking for 200 messages but keeping fewer would silently drop some.
    query.add("message_limit", has(history, "message_limit")
                                   ? to_text(given(history, "message_limit"))
                                   : std::to_string(kDefaultMessageLimit));
    // Missing and null are treated alike: no parameter is sent.
    if (const Record before = given(history, "before_message_id"); !before.is_null()) {
        query.add("before_message_id", to_text(before));
    }
    const std::string path = store_path(store_id) + "/conversations" +
                             id_segment(conversation_id, "conversation_id") + query.text();
    Record answer = request("GET", path, token);
    // The messages lie one level down, inside "conversation", so the cut is applied to that member
    // and not to the answer itself. When the answer is no object or lacks the member, the cut is
    // skipped and the final member call deals with it.
    if (answer.is_object()) {
        if (const auto it = answer.find("conversation"); it != answer.end()) {
            // The iterator points into answer, so the cut is visible to the return below. With a
            // message_limit of 50 and 60 messages received, the first 50 stay.
            keep_first(*it, "messages",
                       remote::asked_limit(history, "message_limit", kDefaultMessageLimit));
        }
    }
    return member(answer, "conversation");
}

Record RemoteMerchantApiClient::take_over_conversation(Token token, Value store_id,
                                                       Value conversation_id) {
    const std::string path = store_path(store_id) + "/conversations" +
                             id_segment(conversation_id, "conversation_id") + "/takeover";
    // Sends an empty object, since the path already says everything. Takeover and release carry no
    // request_id, unlike a manual reply or the resolving of a handoff.
    return member(request("POST", path, token, Record::object()), "action");
}

Record RemoteMerchantApiClient::release_conversation_to_ai(Token token, Value store_id,
                                                           Value conversation_id) {
    const std::string path = store_path(store_id) + "/conversations" +
                             id_segment(conversation_id, "conversation_id") + "/release";
    return member(request("POST", path, token, Record::object()), "action");
}

Record RemoteMerchantApiClient::send_manual_reply(Token token, Value store_id,
                                                  Value conversation_id, Value message_text,
                                                  Value request_id) {
    const std::string path = store_path(store_id) + "/conversations" +
                             id_segment(conversation_id, "conversation_id") + "/manual-replies";
    // The text is forwarded unchanged: no trimming and no test for emptiness happens here.
    Record body{{"message_text", message_text}, {"request_id", request_id}};
    return member(request("POST", path, token, body), "reply");
}

// ---- needs-human handoffs ----

Record RemoteMerchantApiClient::list_handoffs(Token token, Value store_id, Value filters) {
    remote::Query query;
    // Search is the only text filter of this list; a channel given in the filters is ignored,
    // whereas conversations and sales sources honour it.
    add_text_filter(query, filters, "search");
    add_paging(query, filters);
    Record answer = request("GET", store_path(store_id) + "/handoffs" + query.text(), token);
    return paged(answer, "handoffs", true, filters);
}

Record RemoteMerchantApiClient::get_handoff(Token token, Value store_id, Value handoff_id) {
    const std::string path =
        store_path(store_id) + "/handoffs" + id_segment(handoff_id, "handoff_id");
    return member(request("GET", path, token), "handoff");
}

Record RemoteMerchantApiClient::resolve_handoff(Token token, Value store_id, Value handoff_id,
                                                Value request_id) {
    const std::string path =
        store_path(store_id) + "/handoffs" + id_segment(handoff_id, "handoff_id") + "/resolve";
    return member(request("POST", path, token, Record{{"request_id", request_id}}), "resolution");
}

// ---- sales sources ----

Record RemoteMerchantApiClient::list_sales_sources(Token token, Value store_id, Value filters) {
    remote::Query query;
    add_text_filter(query, filters, "search");
    add_text_filter(query, filters, "channel");
    // These filters have three states: null or missing means no restriction, anything else is sent
    // as true or false. {"active": false} sends active=false and no mapped parameter, so the null
    // test must come before truthy.
    for (const char* name : {"active", "mapped"}) {
        if (const Record value = given(filters, name); !value.is_null()) {
            query.add(name, truthy(value) ? "true" : "false");
        }
    }
    add_paging(query, filters);
    Record answer = request("GET", store_path(store_id) + "/sales-sources" + query.text(), token);
    // The rows are named "sources" in both the answer and the page, although the route is called
    // sales-sources.
    return paged(answer, "sources", true, filters);
}

Record RemoteMerchantApiClient::get_sales_source(Token token, Value store_id, Value source_id) {
    return member(request("GET", source_path(store_id, source_id), token), "source");
}

Record RemoteMerchantApiClient::list_sales_source_accounts(Token token, Value store_id) {
    return member(request("GET", store_path(store_id) + "/sales-source-accounts", token),
                  "accounts");
}

Record RemoteMerchantApiClient::list_sales_source_products(Token token, Value store_id) {
    return member(request("GET", store_path(store_id) + "/sales-source-products", token),
                  "products");
}

Record RemoteMerchantApiClient::register_sales_source(Token token, Value store_id, Value fields) {
    // As with the customer details, request_id is taken from the fields because the method has no
    // parameter for it.
    Record body = pick(
        fields, {"account_ref", "external_source_id", "source_type", "display_name", "request_id"});
    return source_change(request("POST", store_path(store_id) + "/sales-sources", token, body),
                         "created");
}

Record RemoteMerchantApiClient::set_sales_source_active(Token token, Value store_id,
                                                        Value source_id, Value active,
                                                        Value request_id) {
    // The state is chosen by the path: a true value posts to "/activate", a false one to
    // "/deactivate". The body holds only the request id.
    const std::string path =
        source_path(store_id, source_id) + (truthy(active) ? "/activate" : "/deactivate");
    return source_change(request("POST", path, token, Record{{"request_id", request_id}}),
                         "changed");
}

Record RemoteMerchantApiClient::replace_sales_source_products(Token token, Value store_id,
                                                              Value source_id, Value product_ids,
                                                              Value request_id) {
    // Rejects anything but a list before a request is made. An empty list is allowed and is sent
    // as [], and the ids in it are not converted as add_sales_source_product does with its single
    // id.
    if (!product_ids.is_array()) throw InvalidValue("product_ids must be a list.");
    Record body{{"product_ids", product_ids}, {"request_id", request_id}};
    return source_change(
        request("PUT", source_path(store_id, source_id) + "/product-mappings", token, body),
        "changed");
}

Record RemoteMerchantApiClient::add_sales_source_product(Token token, Value store_id,
                                                         Value source_id, Value product_id,
                                                         Value request_id) {
    const std::string path = source_path(store_id, source_id) + "/product-mappings";
    // Here the product id is in the body, so to_id takes the place that id_segment has in
    // remove_sales_source_product, where the id is part of the path.
    Record body{{"product_id", to_id(product_id, "product_id")}, {"request_id", request_id}};
    return source_change(request("POST", path, token, body), "changed");
}

Record RemoteMerchantApiClient::remove_sales_source_product(Token token, Value store_id,
                                                            Value source_id, Value product_id,
                                                            Value request_id) {
    const std::string path = source_path(store_id, source_id) + "/product-mappings" +
                             id_segment(product_id, "product_id");
    // The one DELETE that carries a JSON body.
    return source_change(request("DELETE", path, token, Record{{"request_id", request_id}}),
                         "changed");
}

// ---- channels ----

Record RemoteMerchantApiClient::list_channels(Token token, Value store_id) {
    return member(request("GET", store_path(store_id) + "/channels", token), "channels");
}

Record RemoteMerchantApiClient::get_channel_connection(Token token, Value store_id, Value channel) {
    return member(request("GET", channel_path(store_id, channel), token), "channel");
}

std::string RemoteMerchantApiClient::begin_channel_connection(Token token, Value store_id,
                                                              Value channel, Value redirect_uri) {
    const Record answer = request("POST", channel_path(store_id, channel) + "/connect", token,
                                  Record{{"redirect_uri", redirect_uri}});
    // Only the address is returned, as plain text; opening it is left to the caller.
    return to_text(member(answer, "authorization_url"));
}

Record RemoteMerchantApiClient::connect_telegram(Token token, Value store_id, Value bot_token,
                                                 Value request_id) {
    // Both values pass through text_or_empty here, while disconnect_channel forwards its
    // request_id as given.
    Record body{{"bot_token", text_or_empty(bot_token)}, {"request_id", text_or_empty(request_id)}};
    return channel_change(
        request("POST", store_path(store_id) + "/channels/telegram/connect", token, body));
}

Record RemoteMerchantApiClient::disconnect_channel(Token token, Value store_id, Value channel,
                                                   Value request_id) {
    // Disconnecting is a POST to an action path, not a DELETE on the channel, and the answer still
    // contains the channel next to the flag.
    return channel_change(request("POST", channel_path(store_id, channel) + "/disconnect", token,
                                  Record{{"request_id", request_id}}));
}

// ---- AI sales policy ----

Record RemoteMerchantApiClient::get_sales_policy(Token token, Value store_id) {
    return member(request("GET", store_path(store_id) + "/sales-policy", token), "sales_policy");
}

Record RemoteMerchantApiClient::update_sales_policy(Token token, Value store_id, Value policy,
                                                    Value expected_version, Value request_id) {
    // The expected version is not looked up here: the caller must supply it, and it is forwarded
    // unchanged along with the policy, which is nested whole under its own key.
    Record body{
        {"policy", policy}, {"expected_version", expected_version}, {"request_id", request_id}};
    return member(request("PUT", store_path(store_id) + "/sales-policy", token, body),
                  "sales_policy");
}

}  // namespace quilvane::api
