// The in-process client's store profile, accounting, inbox, handoff, sales
// source, channel and sales policy operations.
#include "app/api/client_values.hpp"
#include "app/api/in_process_client.hpp"
#include "app/api/in_process_support.hpp"
#include "app/database/accounting_repository.hpp"
#include "server/services/accounting_management_service.hpp"
#include "server/services/channel_management_service.hpp"
#include "server/services/handoff_management_service.hpp"
#include "server/services/inbox_management_service.hpp"
#include "server/services/sales_policy_management_service.hpp"
#include "server/services/sales_source_management_service.hpp"

namespace quilvane::api {
namespace {

using namespace in_process;
namespace svc = quilvane::services;
namespace accounts = database::accounting_repository;

// A financial member: absent stays absent, a given null stays a given null.
std::optional<Record> given(const Record& fields, std::string_view name) {
    // A plain field call answers null both for a missing member and for one given as null, so
    // presence has to be tested first. With {"tax_amount": null}, tax_amount becomes an optional
    // that holds null, while paid_amount, which is not named, becomes an empty optional.
    if (!has_field(fields, name)) return std::nullopt;
    return field(fields, name);
}

// The logo is taken by value so that its members can be moved out rather than copied. ImageContent
// is filled by position, so data, content type and filename must stay in the order it expects.
ImageContent image(accounts::StoreLogo logo) {
    return ImageContent{std::move(logo.data), std::move(logo.content_type),
                        std::move(logo.filename)};
}

}  // namespace

// ---- store profile and accounting (errors pass through) ----

Record InProcessMerchantApiClient::get_store_profile(Token token, Value store_id) {
    // This call and the others of this section run outside guarded, so an exception from to_id or
    // from the accounting service reaches the caller with its own type and is not turned into a
    // MerchantApiError.
    return accounting_->get_profile(token, to_id(store_id, "store_id"));
}

Record InProcessMerchantApiClient::update_store_profile(Token token, Value store_id, Value fields) {
    // Unlike given, text_field makes no difference between a missing member and a null one:
    // {"phone": null} and {} both leave phone empty. An empty string stays a present "", and a
    // number is turned into text. The input is built before store_id is converted, so a member of
    // the wrong type is reported ahead of a bad store id.
    accounts::StoreProfileInput input{.store_name = text_field(fields, "store_name"),
                                      .invoice_name = text_field(fields, "invoice_name"),
                                      .phone = text_field(fields, "phone"),
                                      .email = text_field(fields, "email"),
                                      .address = text_field(fields, "address"),
                                      .tax_number = text_field(fields, "tax_number"),
                                      .invoice_prefix = text_field(fields, "invoice_prefix"),
                                      .currency = text_field(fields, "currency")};
    return accounting_->update_profile(token, to_id(store_id, "store_id"), input);
}

Record InProcessMerchantApiClient::save_store_logo(Token token, Value store_id, Value fields) {
    // required_text does not refuse a missing member, it yields "". A missing content_type or
    // data_base64 therefore reaches save_logo as an empty string, while a missing filename arrives
    // as an empty optional.
    accounts::StoreLogoInput input{
        .filename = text_field(fields, "filename"),
        .content_type = required_text(field(fields, "content_type"), "content_type"),
        .data_base64 = required_text(field(fields, "data_base64"), "data_base64")};
    return accounting_->save_logo(token, to_id(store_id, "store_id"), input);
}

ImageContent InProcessMerchantApiClient::get_store_logo_content(Token token, Value store_id) {
    return image(accounting_->get_logo(token, to_id(store_id, "store_id")));
}

Record InProcessMerchantApiClient::get_accounting(Token token, Value store_id) {
    return accounting_->get_summary(token, to_id(store_id, "store_id"));
}

Record InProcessMerchantApiClient::set_product_costs(Token token, Value store_id, Value costs) {
    // The costs are handed on as the caller's loose value. Nothing about their shape is checked at
    // this level, so errors about single entries can only come from set_costs.
    return accounting_->set_costs(token, to_id(store_id, "store_id"), costs);
}

Record InProcessMerchantApiClient::add_expense(Token token, Value store_id, Value fields) {
    // The amount stays a loose value, null when absent, so it is neither parsed nor rounded on the
    // way to the service. The other members are text, and each stays an empty optional when it is
    // absent or null.
    accounts::ExpenseInput input{.category = text_field(fields, "category"),
                                 .description = text_field(fields, "description"),
                                 .amount = field(fields, "amount"),
                                 .occurred_on = text_field(fields, "occurred_on"),
                                 .request_id = text_field(fields, "request_id")};
    return accounting_->add_expense(token, to_id(store_id, "store_id"), input);
}

bool InProcessMerchantApiClient::delete_expense(Token token, Value store_id, Value expense_id) {
    // Both ids are converted as arguments of one call, and C++ does not fix the order between
    // arguments. If both conversions fail, it is open which id the error names.
    return accounting_->delete_expense(token, to_id(store_id, "store_id"),
                                       to_id(expense_id, "expense_id"));
}

Record InProcessMerchantApiClient::get_order_financials(Token token, Value store_id,
                                                        Value order_id) {
    return accounting_->get_order_financials(token, to_id(store_id, "store_id"),
                                             to_id(order_id, "order_id"));
}

Record InProcessMerchantApiClient::update_order_financials(Token token, Value store_id,
                                                           Value order_id, Value fields) {
    // Each member keeps three states: not named, named as null, and named with a value. For
    // {"discount_amount": 5} the service receives one filled optional and six empty ones. Using
    // text_field here would merge the first two states and turn numbers into text.
    accounts::FinancialsInput input{.payment_status = given(fields, "payment_status"),
                                    .discount_amount = given(fields, "discount_amount"),
                                    .shipping_income = given(fields, "shipping_income"),
                                    .shipping_cost = given(fields, "shipping_cost"),
                                    .other_cost = given(fields, "other_cost"),
                                    .tax_amount = given(fields, "tax_amount"),
                                    .paid_amount = given(fields, "paid_amount")};
    return accounting_->update_order_financials(token, to_id(store_id, "store_id"),
                                                to_id(order_id, "order_id"), input);
}

Record InProcessMerchantApiClient::get_order_costs(Token token, Value store_id, Value order_id) {
    return accounting_->get_order_costs(token, to_id(store_id, "store_id"),
                                        to_id(order_id, "order_id"));
}

Record InProcessMerchantApiClient::correct_order_costs(Token token, Value store_id, Value order_id,
                                                       Value fields) {
    // The items go on as loose JSON, null when the member is missing, while reason and request_id
    // are already narrowed to optional text. A wrong type in those two is therefore raised before
    // the service is called.
    svc::CostCorrectionRequest input{.items = field(fields, "items"),
                                     .reason = text_field(fields, "reason"),
                                     .request_id = text_field(fields, "request_id")};
    return accounting_->correct_order_costs(token, to_id(store_id, "store_id"),
                                            to_id(order_id, "order_id"), input);
}

Record InProcessMerchantApiClient::create_order_return(Token token, Value store_id, Value order_id,
                                                       Value fields) {
    // Only a missing restock defaults to true. A member that is present, even as null, is judged
    // by truthy, and has_field is what keeps the two cases apart, since field alone would answer
    // null for both. The items and the refund amount stay loose, null when absent.
    accounts::ReturnInput input{
        .items = field(fields, "items"),
        .refund_amount = field(fields, "refund_amount"),
        .reason = text_field(fields, "reason"),
        .restock = has_field(fields, "restock") ? truthy(field(fields, "restock")) : true,
        .request_id = text_field(fields, "request_id")};
    return accounting_->create_return(token, to_id(store_id, "store_id"),
                                      to_id(order_id, "order_id"), input);
}

Record InProcessMerchantApiClient::get_order_invoice(Token token, Value store_id, Value order_id) {
    return accounting_->get_invoice(token, to_id(store_id, "store_id"),
                                    to_id(order_id, "order_id"));
}

// ---- unified inbox ----

Record InProcessMerchantApiClient::list_conversations(Token token, Value store_id, Value filters) {
    // The query is built inside the lambda, so errors raised while converting the filters pass
    // through the same inbox translation as errors of the service call. Moving it out would let
    // them bypass that table.
    return guarded(Group::inbox, [&] {
        // A missing or null page means 1 and a missing or null limit means 100; given values go
        // through to_id. The two flags need no has_field test because a missing flag is meant to
        // read the same as a null one: truthy gets null either way.
        svc::ConversationListQuery query{
            .search = text_field(filters, "search"),
            .channel = text_field(filters, "channel"),
            .needs_attention = truthy(field(filters, "needs_attention")),
            .include_archived = truthy(field(filters, "include_archived")),
            .page = whole_or(filters, "page", 1),
            .limit = whole_or(filters, "limit", 100)};
        return inbox_->list_conversations(token, to_id(store_id, "store_id"), query);
    });
}

Record InProcessMerchantApiClient::get_conversation(Token token, Value store_id,
                                                    Value conversation_id, Value history) {
    return guarded(Group::inbox, [&] {
        svc::ConversationReadQuery query{.message_limit = whole_or(history, "message_limit", 200)};
        // The member is assigned only for a non-null value, so without one the query keeps its own
        // initial state. The test also keeps null away from to_id, which would otherwise be asked
        // to convert a member the caller may leave out.
        if (const Record before = field(history, "before_message_id"); !before.is_null()) {
            query.before_message_id = to_id(before, "before_message_id");
        }
        return inbox_->get_conversation(token, to_id(store_id, "store_id"),
                                        to_id(conversation_id, "conversation_id"), query);
    });
}

Record InProcessMerchantApiClient::take_over_conversation(Token token, Value store_id,
                                                          Value conversation_id) {
    // Both ids are converted inside the guarded call, so a failed conversion meets the inbox table
    // just as a failed take_over does. release_conversation_to_ai below follows the same pattern.
    return guarded(Group::inbox, [&] {
        return inbox_->take_over(token, to_id(store_id, "store_id"),
                                 to_id(conversation_id, "conversation_id"));
    });
}

Record InProcessMerchantApiClient::release_conversation_to_ai(Token token, Value store_id,
                                                              Value conversation_id) {
    return guarded(Group::inbox, [&] {
        return inbox_->release_to_ai(token, to_id(store_id, "store_id"),
                                     to_id(conversation_id, "conversation_id"));
    });
}

Record InProcessMerchantApiClient::send_manual_reply(Token token, Value store_id,
                                                     Value conversation_id, Value message_text,
                                                     Value request_id) {
    return guarded(Group::inbox, [&] {
        // optional_text keeps a null reply or request id distinct from an empty one, so the
        // service can tell "not given" from "". A numeric message such as 42 is accepted and
        // becomes the text "42", while a boolean raises WrongTypeError.
        svc::ManualReplyRequest request{.message_text = optional_text(message_text, "message_text"),
                                        .request_id = optional_text(request_id, "request_id")};
        return inbox_->send_manual_reply(token, to_id(store_id, "store_id"),
                                         to_id(conversation_id, "conversation_id"), request);
    });
}

// ---- needs-human handoffs ----

Record InProcessMerchantApiClient::list_handoffs(Token token, Value store_id, Value filters) {
    return guarded(Group::handoff, [&] {
        // The paging defaults equal those of list_conversations: {} asks for page 1 with a limit
        // of 100 and no search text.
        svc::HandoffListQuery query{.search = text_field(filters, "search"),
                                    .page = whole_or(filters, "page", 1),
                                    .limit = whole_or(filters, "limit", 100)};
        return handoffs_->list_handoffs(token, to_id(store_id, "store_id"), query);
    });
}

Record InProcessMerchantApiClient::get_handoff(Token token, Value store_id, Value handoff_id) {
    return guarded(Group::handoff, [&] {
        return handoffs_->get_handoff(token, to_id(store_id, "store_id"),
                                      to_id(handoff_id, "handoff_id"));
    });
}

Record InProcessMerchantApiClient::resolve_handoff(Token token, Value store_id, Value handoff_id,
                                                   Value request_id) {
    return guarded(Group::handoff, [&] {
        // A null request_id becomes "" here rather than an empty optional, so resolve_handoff is
        // the place where a missing request id shows up as an empty string.
        return handoffs_->resolve_handoff(token, to_id(store_id, "store_id"),
                                          to_id(handoff_id, "handoff_id"),
                                          required_text(request_id, "request_id"));
    });
}

// ---- sales sources ----

Record InProcessMerchantApiClient::list_sales_sources(Token token, Value store_id, Value filters) {
    return guarded(Group::sales_source, [&] {
        // In this group the ids and the loose filters are passed as raw JSON instead of going
        // through to_id or truthy. A wrong type can thus surface inside the service, and the
        // sales_source table has rungs for such type errors. A missing active or mapped arrives as
        // JSON null, not as false.
        svc::SalesSourceQuery query{.search = text_field(filters, "search"),
                                    .channel = text_field(filters, "channel"),
                                    .active = Json(field(filters, "active")),
                                    .mapped = Json(field(filters, "mapped"))};
        // Page and limit are overwritten only when named, which leaves the initial values of
        // SalesSourceQuery in force otherwise. A given null does overwrite them, unlike in
        // whole_or, where null counts as absent.
        if (has_field(filters, "page")) query.page = Json(field(filters, "page"));
        if (has_field(filters, "limit")) query.limit = Json(field(filters, "limit"));
        return sales_sources_->list_sources(token, Json(store_id), query);
    });
}

Record InProcessMerchantApiClient::get_sales_source(Token token, Value store_id, Value source_id) {
    return guarded(Group::sales_source, [&] {
        // Neither id is converted here, so any complaint about its form comes from get_source and
        // is then translated by the group's table.
        return sales_sources_->get_source(token, Json(store_id), Json(source_id));
    });
}

Record InProcessMerchantApiClient::list_sales_source_accounts(Token token, Value store_id) {
    return guarded(Group::sales_source,
                   [&] { return sales_sources_->list_accounts(token, Json(store_id)); });
}

Record InProcessMerchantApiClient::list_sales_source_products(Token token, Value store_id) {
    return guarded(Group::sales_source,
                   [&] { return sales_sources_->list_products(token, Json(store_id)); });
}

Record InProcessMerchantApiClient::register_sales_source(Token token, Value store_id,
                                                         Value fields) {
    return guarded(Group::sales_source, [&] {
        // Four members turn into "" when missing, and only display_name can stay absent. A wrong
        // type is caught by the guard around this block: {"source_type": true} makes required_text
        // raise "source_type must be text.", which leaves as a 400 with the code
        // invalid_sales_source_request and that same sentence.
        svc::SalesSourceRegistration registration{
            .account_ref = required_text(field(fields, "account_ref"), "account_ref"),
            .external_source_id =
                required_text(field(fields, "external_source_id"), "external_source_id"),
            .source_type = required_text(field(fields, "source_type"), "source_type"),
            .display_name = text_field(fields, "display_name"),
            .request_id = required_text(field(fields, "request_id"), "request_id")};
        return sales_sources_->register_source(token, Json(store_id), registration);
    });
}

Record InProcessMerchantApiClient::set_sales_source_active(Token token, Value store_id,
                                                           Value source_id, Value active,
                                                           Value request_id) {
    return guarded(Group::sales_source, [&] {
        // The active value is passed on exactly as given and not through truthy, so 0 or "false"
        // is not quietly read as a boolean at this level.
        return sales_sources_->set_source_active(token, Json(store_id), Json(source_id),
                                                 Json(active),
                                                 required_text(request_id, "request_id"));
    });
}

Record InProcessMerchantApiClient::replace_sales_source_products(Token token, Value store_id,
                                                                 Value source_id, Value product_ids,
                                                                 Value request_id) {
    return guarded(Group::sales_source, [&] {
        // The whole product list travels in one call under one request_id. For a change of a
        // single product, the two methods below use change_product instead.
        return sales_sources_->replace_products(token, Json(store_id), Json(source_id),
                                                Json(product_ids),
                                                required_text(request_id, "request_id"));
    });
}

Record InProcessMerchantApiClient::add_sales_source_product(Token token, Value store_id,
                                                            Value source_id, Value product_id,
                                                            Value request_id) {
    return guarded(Group::sales_source, [&] {
        // Adding and removing share change_product, and the boolean picks the direction: true adds
        // the product, and remove_sales_source_product passes false. Swapping the two literals
        // would compile without a complaint.
        return sales_sources_->change_product(token, Json(store_id), Json(source_id),
                                              Json(product_id), true,
                                              required_text(request_id, "request_id"));
    });
}

Record InProcessMerchantApiClient::remove_sales_source_product(Token token, Value store_id,
                                                               Value source_id, Value product_id,
                                                               Value request_id) {
    return guarded(Group::sales_source, [&] {
        // This must stay the exact counterpart of add_sales_source_product, with false as the only
        // difference in the arguments.
        return sales_sources_->change_product(token, Json(store_id), Json(source_id),
                                              Json(product_id), false,
                                              required_text(request_id, "request_id"));
    });
}

// ---- channels ----

Record InProcessMerchantApiClient::list_channels(Token token, Value store_id) {
    // Unlike the sales source group, the channel group converts the store id with to_id before the
    // service sees it, and the conversion runs under the guard.
    return guarded(Group::channel,
                   [&] { return channels_->list_channels(token, to_id(store_id, "store_id")); });
}

Record InProcessMerchantApiClient::get_channel_connection(Token token, Value store_id,
                                                          Value channel) {
    return guarded(Group::channel, [&] {
        // A null channel reaches the service as "", so the lookup is still made and the outcome
        // for an empty name is up to get_channel.
        return channels_->get_channel(token, to_id(store_id, "store_id"),
                                      required_text(channel, "channel"));
    });
}

std::string InProcessMerchantApiClient::begin_channel_connection(Token token, Value store_id,
                                                                 Value channel,
                                                                 Value redirect_uri) {
    return guarded(Group::channel, [&] {
        // Only the authorization_url of the answer is returned, and the rest is dropped. It is
        // read inside the guard, so a value that is not text ends as a translated channel error,
        // while a missing or null one yields an empty string. Callers therefore have to be ready
        // for "".
        const Record answer = channels_->begin_connection(
            token, to_id(store_id, "store_id"), required_text(channel, "channel"),
            required_text(redirect_uri, "redirect_uri"));
        return required_text(field(answer, "authorization_url"), "authorization_url");
    });
}

Record InProcessMerchantApiClient::connect_telegram(Token token, Value store_id, Value bot_token,
                                                    Value request_id) {
    return guarded(Group::channel, [&] {
        return channels_->connect_telegram(token, to_id(store_id, "store_id"),
                                           required_text(bot_token, "bot_token"),
                                           required_text(request_id, "request_id"));
    });
}

Record InProcessMerchantApiClient::disconnect_channel(Token token, Value store_id, Value channel,
                                                      Value request_id) {
    return guarded(Group::channel, [&] {
        // The channel name and the request id are both mandatory text arguments, yet null is not
        // refused here: each becomes "" and goes on to disconnect.
        return channels_->disconnect(token, to_id(store_id, "store_id"),
                                     required_text(channel, "channel"),
                                     required_text(request_id, "request_id"));
    });
}

// ---- AI sales policy ----

Record InProcessMerchantApiClient::get_sales_policy(Token token, Value store_id) {
    return guarded(Group::sales_policy,
                   [&] { return sales_policy_->get_policy(token, Json(store_id)); });
}

Record InProcessMerchantApiClient::update_sales_policy(Token token, Value store_id, Value policy,
                                                       Value expected_version, Value request_id) {
    return guarded(Group::sales_policy, [&] {
        // The policy and the expected version go on as raw JSON. A version conflict raised by the
        // service becomes a 409 with the code policy_version_conflict, and a request conflict is
        // also a 409 but with idempotency_conflict, so callers must tell them apart by code and
        // not by status.
        return sales_policy_->update_policy(token, Json(store_id), Json(policy),
                                            Json(expected_version),
                                            required_text(request_id, "request_id"));
    });
}

}  // namespace quilvane::api
