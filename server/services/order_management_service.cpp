/*
 * Turns a merchant's order requests into repository calls and shapes the answers into view
 * records. Reads build on one summary view, to which the detail view adds address, lines,
 * shipment, timeline and financials. Both status changes end in move, which runs the repository's
 * update, translates its errors and then tries a customer notice. That notice reads the order
 * afresh, queues a message, logs it in the conversation and marks the status event, in that order.
 * The amount still owed picks the way out of SHIPPED both in the detail view and in advance_order,
 * so the two tests must stay alike.
 */
#include "server/services/order_management_service.hpp"

#include <array>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "app/common/money.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/database/accounting_repository.hpp"
#include "app/database/conversation_message_repository.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/fulfillment_repository.hpp"
#include "app/database/order_repository.hpp"
#include "app/database/orders.hpp"
#include "app/database/outbound_message_repository.hpp"
#include "app/database/store_profile.hpp"

namespace quilvane::services {
namespace {

namespace orders = database::orders;
namespace fulfillment = database::fulfillment_repository;
namespace accounting = database::accounting_repository;

// CANCELLED is left out on purpose of this set: advance_order refuses a target that is not here,
// so a cancellation can only come through cancel_order.
constexpr std::array<std::string_view, 5> kAdvanceStatuses{
    "PREPARING", "READY_TO_SHIP", "SHIPPED", "DELIVERED_PENDING_COLLECTION", "COMPLETED"};
// table_targets walks this array, so its order is the order in which allowed_statuses reaches the
// caller.
constexpr std::array<std::string_view, 6> kStatusDisplayOrder{
    "PREPARING", "READY_TO_SHIP", "SHIPPED", "DELIVERED_PENDING_COLLECTION",
    "COMPLETED", "CANCELLED"};
// Upper bound for a trimmed id, as counted by text::length. The automatic notice puts a prefix
// before the move's id and has to fit the same bound.
constexpr std::size_t kMaxRequestId = 200;
// Amounts owed are rounded to two places before they meet this limit, so 0.00 counts as settled
// and the smallest real debt, 0.01, does not.
constexpr double kSettledBelow = 0.009;

// The match is exact and case-sensitive, so callers normalize the value with upper_trimmed first.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
    for (std::string_view s : set) {
        if (s == value) return true;
    }
    return false;
}

// The loop variable is unsigned char because plain char may be signed, and then no byte would ever
// compare as 0x80 or more. Empty text counts as ASCII.
bool is_ascii(std::string_view s) noexcept {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Takes space, tab through carriage return, and the control separators 0x1C to 0x1F. std::isspace
// in the C locale leaves that last range out, so it is no drop-in replacement.
bool ascii_space(unsigned char c) noexcept {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

// The text rules on the hot path of the order list: plain ASCII (nearly every
// stored status and channel) is handled here, anything else by the ICU rules.
std::string trimmed(std::string_view s) {
    if (!is_ascii(s)) return text::trim(s);
    // b and e bound a half-open range: " sent " ends with b = 1 and e = 5, which keeps four
    // characters. For blank text b runs up to e, the second loop stops at once and the result is
    // empty.
    std::size_t b = 0, e = s.size();
    while (b < e && ascii_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && ascii_space(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::string upper_trimmed(std::string_view s) {
    std::string t = trimmed(s);
    // The test looks at the trimmed text, not at the input, because only what is left after the
    // trim has to be converted.
    if (!is_ascii(t)) return text::upper(t);
    for (char& c : t) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return t;
}

std::string lower_trimmed(std::string_view s) {
    std::string t = trimmed(s);
    if (!is_ascii(t)) return text::lower(t);
    for (char& c : t) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return t;
}

// Makes a display label from a stored code: "direct_message" becomes "Direct Message". Underscores
// go first so that they separate words on both the ASCII and the ICU path.
std::string label_of(std::string text) {
    for (char& c : text) {
        if (c == '_') c = ' ';
    }
    if (!is_ascii(text)) return text::title(text);
    bool in_word = false;
    for (char& c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter) {
            // Among ASCII letters the lower-case ones all sort after the upper-case ones, so c >=
            // 'a' is enough to tell the case once letter is true.
            if (!in_word && c >= 'a') c = static_cast<char>(c - 'a' + 'A');
            if (in_word && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        // Any character that is not a letter ends the word, digits included: "web2chat" becomes
        // "Web2Chat".
        in_word = letter;
    }
    return text;
}

// Null, numbers and other non-string values read as empty text; nothing is converted.
// notify_customer relies on this for fields that may be null.
std::string text_of(const Record& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Non-numbers count as 0, and that includes numeric text: "12.5" stored as a string gives 0.
double number_of(const Record& value) { return value.is_number() ? value.get<double>() : 0.0; }

// An absent id and a blank one both trim to length 0 and are refused alike. Callers must go on
// with the returned text, since that is the trimmed form that was measured.
std::string request_id_of(const std::optional<std::string>& raw) {
    const std::string id = text::trim(raw.value_or(""));
    const std::size_t length = text::length(id);
    if (length < 1 || length > kMaxRequestId) throw InvalidValue(std::string(REQUEST_ID_REQUIRED));
    return id;
}

// Avoids the copy text_of makes. The result refers into value, or to the static empty string, so
// it may be used only while value is alive; summary_view does so within a single call expression.
const std::string& text_ref(const Record& value) {
    static const std::string empty;
    return value.is_string() ? value.get_ref<const std::string&>() : empty;
}

Record source_view(std::string_view channel_text, std::string_view source_type_text) {
    std::string channel = lower_trimmed(channel_text);
    std::string source_type = lower_trimmed(source_type_text);
    // With neither part known the whole source is null. With just one known the object is still
    // built, and the other part and its label are null.
    if (channel.empty() && source_type.empty()) return nullptr;
    auto label = [](const std::string& s) {
        return s.empty() ? Record(nullptr) : Record(label_of(s));
    };
    auto value = [](std::string& s) { return s.empty() ? Record(nullptr) : Record(std::move(s)); };
    // Both labels have to be made before the members are filled, because value() moves the strings
    // out and a label taken afterwards would come from a moved-from string.
    Record channel_label = label(channel), source_type_label = label(source_type);
    Record view = Record::object();
    // Works on the underlying key-value sequence to append without a key search. Nothing here
    // catches a repeated key, so each one must be appended just once.
    auto& members = view.get_ref<Record::object_t&>();
    members.reserve(4);
    members.emplace_back("channel", value(channel));
    members.emplace_back("source_type", value(source_type));
    members.emplace_back("channel_label", std::move(channel_label));
    members.emplace_back("source_type_label", std::move(source_type_label));
    return view;
}

// The summary view from its parts, in the view's key order.
Record summary_record(Record id, Record customer_name, Record phone, Record total, Record currency,
                      std::string_view status, Record created_at, std::string_view channel,
                      std::string_view source_type) {
    // Appends in the order callers see the keys. The status is normalized here, so code that reads
    // view["status"] can compare it directly with the upper-case constants.
    Record out = Record::object();
    auto& view = out.get_ref<Record::object_t&>();
    view.reserve(8);
    view.emplace_back("id", std::move(id));
    view.emplace_back("customer_name", std::move(customer_name));
    view.emplace_back("phone", std::move(phone));
    view.emplace_back("total", std::move(total));
    view.emplace_back("currency", std::move(currency));
    view.emplace_back("status", upper_trimmed(status));
    view.emplace_back("created_at", std::move(created_at));
    view.emplace_back("source", source_view(channel, source_type));
    return out;
}

// Serves the detail view, whose source is a full record rather than a list row.
Record summary_view(const Record& row) {
    return summary_record(
        checked::member_or_null(row, "id"), checked::member_or_null(row, "customer_name"),
        checked::member_or_null(row, "phone"), checked::member_or_null(row, "total"),
        checked::member_or_null(row, "currency"), text_ref(checked::member_or_null(row, "status")),
        checked::member_or_null(row, "created_at"),
        text_ref(checked::member_or_null(row, "channel")),
        text_ref(checked::member_or_null(row, "source_type")));
}

// Straight from the list's columns: no record of the row is built and taken apart.
Record summary_view(const database::RowReader& row) {
    using Column = database::order_repository::OrderSummaryColumn;
    // The enum's value is used as the column index, so OrderSummaryColumn has to stay in step with
    // the columns the list query selects.
    auto value = [&](Column c) { return row.record_value(static_cast<std::size_t>(c)); };
    auto text = [&](Column c) { return row.text(static_cast<std::size_t>(c)); };
    return summary_record(value(Column::id), value(Column::customer_name), value(Column::phone),
                          value(Column::total), value(Column::currency), text(Column::status),
                          value(Column::created_at), text(Column::channel),
                          text(Column::source_type));
}

// Asks the repository's transition rule about each known status in turn. If it allows none, the
// result is an empty array, not null.
Record table_targets(std::string_view status) {
    Record targets = Record::array();
    for (std::string_view target : kStatusDisplayOrder) {
        if (orders::status_transition_allowed(status, target)) targets.push_back(target);
    }
    return targets;
}

// Copies a fixed set of keys, so any other field of a stored line stays out of the view and out of
// the invoice made from it.
Record item_views(const Record& items) {
    Record views = Record::array();
    for (const Record& item : items) {
        views.push_back(Record{{"id", checked::member_or_null(item, "id")},
                               {"product_name", checked::member_or_null(item, "product_name")},
                               {"sku", checked::member_or_null(item, "sku")},
                               {"color", checked::member_or_null(item, "color")},
                               {"size", checked::member_or_null(item, "size")},
                               {"quantity", checked::member_or_null(item, "quantity")},
                               {"unit_price", checked::member_or_null(item, "unit_price")},
                               {"line_total", checked::member_or_null(item, "line_total")},
                               {"unit_cost", checked::member_or_null(item, "unit_cost")},
                               {"line_cost", checked::member_or_null(item, "line_cost")}});
    }
    return views;
}

// The summary keys, address, the table's targets and the lines: the order as the
// invoice of a customer notice freezes it.
Record base_detail_view(const Record& detail) {
    Record view = summary_view(detail);
    view["address"] = checked::member_or_null(detail, "address");
    // Uses the view's status, already trimmed and upper-cased, rather than the raw one in detail.
    view["allowed_statuses"] = table_targets(view["status"].get<std::string>());
    view["items"] = item_views(checked::member_or_null(detail, "items"));
    return view;
}

Record order_details(std::int64_t store_id, std::int64_t order_id) {
    // The repository takes the order id first and the store id second, the reverse of this
    // function. Both are 64-bit integers, so swapping them would still compile.
    std::optional<Record> detail =
        database::order_repository::get_order_details(order_id, store_id);
    if (!detail) throw MerchantOrderNotFound(std::string(ORDER_NOT_AVAILABLE));
    // The explicit move is needed: *detail is not a plain local name, so returning it without
    // std::move would copy the record.
    return std::move(*detail);
}

// Blank text counts as no value, while any other non-null value counts, even 0 or false.
bool has_value(const Record& value) {
    if (value.is_null()) return false;
    if (value.is_string()) return !trimmed(value.get<std::string>()).empty();
    return true;
}

std::string order_number(std::int64_t order_id) {
    char buffer[32];
    // Six digits is a minimum width: 42 gives "#000042" and 1234567 gives "#1234567". The longest
    // 64-bit number with its marks fits easily into the buffer.
    std::snprintf(buffer, sizeof buffer, "#%06lld", static_cast<long long>(order_id));
    return buffer;
}

// The length is passed along because a string_view need not end in a null character.
void default_log(std::string_view line) {
    std::fprintf(stderr, "ERROR quilvane.services.order_management: %.*s\n",
                 static_cast<int>(line.size()), line.data());
}

}  // namespace

std::string customer_status_message(std::int64_t order_id, std::string_view status,
                                    const Record& shipment) {
    const std::string number = order_number(order_id);
    if (status == "PREPARING") {
        return "خبر حلو 👋 بدأنا تجهيز طلبك " + number + " بعناية. هنبلغك أول ما يبقى جاهز للشحن.";
    }
    if (status == "READY_TO_SHIP") {
        return "طلبك " + number +
               " اتجهز وبقى جاهز للشحن 📦 الخطوة الجاية تسليمه لشركة أو مندوب التوصيل، وهنبلغك "
               "أول ما يتحرك.";
    }
    // Both statuses share one text, which is why move sends no second notice when an order goes
    // from the first to the second.
    if (status == "DELIVERED_PENDING_COLLECTION" || status == "COMPLETED") {
        return "تم تسليم طلبك " + number +
               " بنجاح 🎉 نتمنى يكون عجبك، وشكرًا جدًا لاختيارك وثقتك فينا. مستنيينك دايمًا "
               "🤍";
    }
    if (status == "CANCELLED") {
        return "تم إلغاء طلبك " + number +
               ". لو محتاج أي مساعدة أو حابب تختار بديل، ابعت لنا وإحنا معاك.";
    }
    if (status == "SHIPPED") {
        std::string message = "طلبك " + number + " اتشحن وبقى في الطريق إليك 🚚";
        // Adds one line per known shipment field and skips those that are missing, null or blank.
        // The is_object test comes first, so a null shipment just gives the message without extra
        // lines. Values that are not strings are written in their JSON form.
        auto line = [&](std::string_view key, std::string_view prefix, std::string_view suffix) {
            const Record& value = shipment.is_object() && shipment.contains(key)
                                      ? shipment[std::string(key)]
                                      : Record(nullptr);
            if (!has_value(value)) return;
            message += "\n";
            message += prefix;
            message += value.is_string() ? value.get<std::string>() : value.dump();
            message += suffix;
        };
        line("carrier_name", "شركة الشحن: ", ".");
        line("tracking_number", "رقم التتبع: ", ".");
        line("estimated_delivery_on", "موعد الوصول المتوقع: ", ".");
        // Has no closing full stop, unlike the lines above, because it could be taken for part of
        // the link.
        line("tracking_url", "", "");
        return message;
    }
    // Reached by any status not named above, including one in lower case, since the comparisons
    // are exact.
    return "تم تحديث حالة طلبك " + number + ".";
}

double outstanding_amount(const Record& total, const Record& financials) {
    // With null financials every amount is 0, so the whole total is owed.
    auto amount = [&](const char* key) {
        return financials.is_object() && financials.contains(key) ? number_of(financials[key])
                                                                  : 0.0;
    };
    const double payable = number_of(total) - amount("discount_amount") +
                           amount("shipping_income") + amount("tax_amount");
    // Total 500, discount 50, shipping 30 and paid 200 leave 280; with 600 paid the result is
    // -120, returned as 0. Rounding also clears binary residue: 0.1 + 0.2 - 0.3 is not exactly
    // zero in doubles, but rounds to 0.
    const double outstanding = round_money(payable - amount("paid_amount"));
    return outstanding < 0 ? 0.0 : outstanding;
}

OrderManagementService::OrderManagementService(
    std::shared_ptr<const auth::MerchantAuthService> auth, OrderServiceOptions options)
    : auth_(std::move(auth)), log_(std::move(options.log)) {
    // Refused here because authorized_store uses the pointer without testing it.
    if (!auth_) throw InvalidValue("An authentication service is required.");
    // Calling an empty std::function throws, so after construction log_ always holds a target.
    if (!log_) log_ = default_log;
}

// There is no return value for a refusal: callers treat any id they get as authorized, so a
// refusal has to arrive as an exception from authorize_store.
std::int64_t OrderManagementService::authorized_store(std::string_view token,
                                                      std::int64_t store_id) const {
    return auth_->authorize_store(token, store_id)["store"]["id"].get<std::int64_t>();
}

Record OrderManagementService::list_orders(std::string_view token, std::int64_t store_id) const {
    const std::int64_t store = authorized_store(token, store_id);
    Record views = Record::array();
    auto& list = views.get_ref<Record::array_t&>();
    // Each row becomes its view inside the callback, so no list of raw rows is collected first.
    database::order_repository::visit_orders(
        store, database::order_repository::kDefaultListLimit,
        [&](const database::RowReader& row) { list.push_back(summary_view(row)); });
    return views;
}

Record OrderManagementService::order_view(std::int64_t store_id, std::int64_t order_id) const {
    const Record detail = order_details(store_id, order_id);
    Record view = base_detail_view(detail);
    Record financials = accounting::get_order_financials(store_id, order_id);
    // For a shipped order the amount owed replaces the table's targets with a single one:
    // COMPLETED when nothing is left to collect, otherwise DELIVERED_PENDING_COLLECTION.
    // advance_order accepts by the same rule, so a change here must be made there too.
    if (view["status"] == orders::ORDER_STATUS_SHIPPED) {
        const bool settled = outstanding_amount(checked::member_or_null(detail, "total"),
                                                financials) <= kSettledBelow;
        view["allowed_statuses"] =
            Record::array({settled ? orders::ORDER_STATUS_COMPLETED
                                   : orders::ORDER_STATUS_DELIVERED_PENDING_COLLECTION});
    }
    // The order was found above, yet this is a separate read that can still report NotFound; the
    // caller then gets the same error as for an unknown order.
    try {
        view["fulfillment"] = fulfillment::get_order_fulfillment(store_id, order_id);
    } catch (const NotFound&) {
        throw MerchantOrderNotFound(std::string(ORDER_NOT_AVAILABLE));
    }
    view["status_timeline"] = fulfillment::list_order_status_events(store_id, order_id);
    // Moved in last because the settlement test above still reads financials.
    view["financials"] = std::move(financials);
    return view;
}

Record OrderManagementService::get_order(std::string_view token, std::int64_t store_id,
                                         std::int64_t order_id) const {
    return order_view(authorized_store(token, store_id), order_id);
}

Record OrderManagementService::update_customer_details(std::string_view token,
                                                       std::int64_t store_id, std::int64_t order_id,
                                                       const CustomerDetailsInput& input) const {
    const std::int64_t store = authorized_store(token, store_id);
    // Comes before the three texts, so a bad request id is reported ahead of a bad name.
    request_id_of(input.request_id);
    // Trims first and measures what is left, so surrounding blanks neither satisfy the requirement
    // nor use up the limit. The first failing field ends the call: a blank phone gives "Phone is
    // required." and the address is not looked at.
    auto required = [](const std::optional<std::string>& raw, std::size_t limit,
                       std::string_view label) {
        std::string value = text::trim(raw.value_or(""));
        if (value.empty()) throw InvalidValue(std::string(label) + " is required.");
        if (text::length(value) > limit) {
            throw InvalidValue(std::string(label) + " is longer than allowed.");
        }
        return value;
    };
    const std::string name = required(input.customer_name, 200, "Customer name");
    const std::string phone = required(input.phone, 50, "Phone");
    const std::string address = required(input.address, 1000, "Address");
    try {
        return orders::update_order_customer_details(order_id, store, name, phone, address);
    } catch (const orders::OrderNotFoundError&) {
        throw MerchantOrderNotFound(std::string(ORDER_NOT_AVAILABLE));
    } catch (const orders::OrderTransitionError& e) {
        // Keeps the repository's own sentence, which tells the merchant which rule refused the
        // correction.
        throw MerchantOrderTransitionRejected(e.what());
    }
}

Record OrderManagementService::list_delivery_agents(std::string_view token, std::int64_t store_id,
                                                    bool include_inactive) const {
    return fulfillment::list_delivery_agents(authorized_store(token, store_id), include_inactive);
}

Record OrderManagementService::create_delivery_agent(std::string_view token, std::int64_t store_id,
                                                     const DeliveryAgentInput& input) const {
    // The fields are passed on as received, without trimming or checks here, and the repository's
    // errors reach the caller unchanged.
    return fulfillment::create_delivery_agent(authorized_store(token, store_id), input.name,
                                              input.phone, input.email);
}

Record OrderManagementService::set_delivery_agent_active(std::string_view token,
                                                         std::int64_t store_id,
                                                         std::int64_t agent_id, bool active) const {
    const std::int64_t store = authorized_store(token, store_id);
    try {
        fulfillment::set_delivery_agent_active(store, agent_id, active);
    } catch (const NotFound&) {
        throw MerchantOrderNotFound(std::string(DELIVERY_AGENT_NOT_AVAILABLE));
    }
    return Record{{"id", agent_id}, {"active", active}};
}

Record OrderManagementService::update_fulfillment(std::string_view token, std::int64_t store_id,
                                                  std::int64_t order_id,
                                                  const FulfillmentInput& input) const {
    const std::int64_t store = authorized_store(token, store_id);
    // Designated initializers must follow the order in which ShipmentInput declares its members,
    // or this stops compiling.
    const fulfillment::ShipmentInput shipment{.delivery_agent_id = input.delivery_agent_id,
                                              .carrier_name = input.carrier_name,
                                              .tracking_number = input.tracking_number,
                                              .tracking_url = input.tracking_url,
                                              .estimated_delivery_on = input.estimated_delivery_on,
                                              .notes = input.notes};
    // Handlers are tried from top to bottom, so the specific kinds must stay above the general
    // Error.
    try {
        return fulfillment::save_order_fulfillment(store, order_id, input.request_id, shipment);
    } catch (const InvalidValue&) {
        throw;
    } catch (const NotFound&) {
        throw MerchantOrderNotFound(std::string(ORDER_NOT_AVAILABLE));
    } catch (const Error& e) {
        // Only the save's own conflict is a plain Error; a database failure (a
        // race loser's unique-key error among them) must reach the caller as it is.
        if (std::string_view(e.kind_name()) != "Error") throw;
        throw MerchantOrderRequestConflict(e.what());
    }
}

// Runs its checks before the first write: request id, order, private conversation, status event,
// and a notice already made. Each later step is a separate repository call, so a failure midway
// leaves the earlier steps in place.
Record OrderManagementService::notify_customer(std::string_view token, std::int64_t store_id,
                                               std::int64_t order_id,
                                               const std::optional<std::string>& request_id) const {
    const std::int64_t store = authorized_store(token, store_id);
    const std::string id = request_id_of(request_id);
    const Record detail = order_details(store, order_id);

    const std::string session_id = text_of(checked::member_or_null(detail, "session_id"));
    const std::optional<Record> conversation =
        database::conversation_repository::get_conversation_by_session_id(session_id);
    const std::string channel =
        conversation ? lower_trimmed(text_of(checked::member_or_null(*conversation, "channel")))
                     : std::string();
    // The !conversation test must stay first, as it keeps the second operand from dereferencing an
    // empty optional. channel needs no such guard, being empty when there is no conversation.
    if (!conversation ||
        lower_trimmed(text_of(checked::member_or_null(*conversation, "conversation_type"))) !=
            "direct" ||
        (channel != "facebook" && channel != "telegram")) {
        throw InvalidValue(std::string(NO_PRIVATE_CONVERSATION));
    }

    const Record events = fulfillment::list_order_status_events(store, order_id);
    if (events.empty()) throw InvalidValue(std::string(NO_STATUS_EVENT));
    // The latest event is the one with the highest id, wherever it stands in the list: ids 12, 15,
    // 9 pick 15. The pointer refers into events, which must therefore live unchanged until the
    // last use below.
    const Record* latest = &events[0];
    for (const Record& event : events) {
        if (checked::member_or_null(event, "id").get<std::int64_t>() >
            checked::member_or_null(*latest, "id").get<std::int64_t>())
            latest = &event;
    }
    const std::string state =
        upper_trimmed(text_of(checked::member_or_null(*latest, "notification_state")));
    const Record& linked = checked::member_or_null(*latest, "outbound_message_id");
    // Both conditions are needed to answer with the earlier notice. An event marked QUEUED but
    // without a message id, or one in any other state, goes on to be queued.
    if ((state == "SENT" || state == "QUEUED" || state == "DELIVERY_UNKNOWN") &&
        !linked.is_null()) {
        return Record{{"state", state}, {"outbound_message_id", linked}, {"created", false}};
    }

    const Record base = base_detail_view(detail);
    // The text follows the order's status as read in detail; the event supplies only the
    // notification state and the id to mark.
    const std::string status = base["status"].get<std::string>();
    // Read for SHIPPED alone, because customer_status_message uses the shipment for no other
    // status.
    Record shipment = nullptr;
    if (status == orders::ORDER_STATUS_SHIPPED) {
        try {
            shipment = fulfillment::get_order_fulfillment(store, order_id);
        } catch (const NotFound&) {
            throw MerchantOrderNotFound(std::string(ORDER_NOT_AVAILABLE));
        }
    }
    std::string message = customer_status_message(order_id, status, shipment);
    // An order in DELIVERED_PENDING_COLLECTION gets the same text as a completed one but no
    // invoice number; that line is added at COMPLETED.
    if (status == orders::ORDER_STATUS_READY_TO_SHIP || status == orders::ORDER_STATUS_SHIPPED ||
        status == orders::ORDER_STATUS_COMPLETED) {
        const Record invoice = accounting::get_or_create_invoice(store, order_id, base);
        message +=
            "\nرقم الفاتورة: " + text_of(checked::member_or_null(invoice, "invoice_number")) + ".";
    }

    // One key serves both the outbound queue and the conversation log, tying the two entries
    // together. Request id "abc" gives "order-notify:abc"; a notice sent after a move gives
    // "order-notify:auto-status:abc".
    const std::string key = "order-notify:" + id;
    const Record queued = database::outbound_message_repository::enqueue_outbound_message(
        {.store_id = store,
         .channel = channel,
         .channel_account_id =
             text_of(checked::member_or_null(*conversation, "channel_account_id")),
         .recipient_id = text_of(checked::member_or_null(*conversation, "external_customer_id")),
         .message_text = message,
         .dedupe_key = key,
         .conversation_type = "direct",
         .delivery_type = "direct_message"});
    const std::int64_t message_id = checked::member_or_null(queued, "id").get<std::int64_t>();
    // Has to follow the enqueue, whose message id and status it stores.
    database::conversation_message_repository::record_conversation_message(
        {.session_id = session_id,
         .direction = "OUTBOUND",
         .message_key = key,
         .message_text = message,
         .outbound_message_id = message_id,
         .status = text_of(checked::member_or_null(queued, "status"))});
    // Marked last: if queueing or logging throws, the event keeps its old state, and a retry is
    // not turned away by the already-queued answer above.
    fulfillment::set_status_event_notification(
        checked::member_or_null(*latest, "id").get<std::int64_t>(), "QUEUED", message_id);
    return Record{{"state", "QUEUED"},
                  {"outbound_message_id", message_id},
                  {"created", checked::member_or_null(queued, "created")}};
}

Record OrderManagementService::advance_order(std::string_view token, std::int64_t store_id,
                                             std::int64_t order_id,
                                             const std::optional<std::string>& target_status,
                                             const std::optional<std::string>& request_id) const {
    // Accepts loose input: " shipped " becomes "SHIPPED". A missing target becomes empty text and
    // fails the check that follows.
    const std::string target = upper_trimmed(target_status.value_or(""));
    if (!contains(kAdvanceStatuses, target)) {
        throw MerchantOrderTransitionRejected(std::string(ADVANCE_NOT_ALLOWED));
    }
    if (target == orders::ORDER_STATUS_SHIPPED) {
        const Record view = get_order(token, store_id, order_id);
        // view is const, so [] cannot add a missing key; order_view must keep setting every key
        // read in this method.
        const Record& shipment = view["fulfillment"];
        // The carrier rule applies only while the order is READY_TO_SHIP. From any other status
        // the request goes on to move, so a repeat of one that already shipped the order is not
        // stopped here.
        if (view["status"] == orders::ORDER_STATUS_READY_TO_SHIP &&
            !has_value(checked::member_or_null(shipment, "delivery_agent_id")) &&
            !has_value(checked::member_or_null(shipment, "carrier_name"))) {
            throw MerchantOrderTransitionRejected(std::string(SHIPPING_NEEDS_CARRIER));
        }
    } else if (target == orders::ORDER_STATUS_DELIVERED_PENDING_COLLECTION ||
               target == orders::ORDER_STATUS_COMPLETED) {
        // Read outside the move's transaction: the repository's conditional
        // write guards the status, the amount is the merchant's to settle.
        const Record view = get_order(token, store_id, order_id);
        // Only the step out of SHIPPED is checked against the money. Completing an order already
        // in DELIVERED_PENDING_COLLECTION passes without a test of the amount.
        if (view["status"] == orders::ORDER_STATUS_SHIPPED) {
            // With 25.00 outstanding only DELIVERED_PENDING_COLLECTION is accepted; with 0.00 only
            // COMPLETED is.
            const bool settled =
                outstanding_amount(view["total"], view["financials"]) <= kSettledBelow;
            const std::string_view accepted =
                settled ? orders::ORDER_STATUS_COMPLETED
                        : orders::ORDER_STATUS_DELIVERED_PENDING_COLLECTION;
            if (target != accepted)
                throw MerchantOrderTransitionRejected(std::string(COLLECTION_FIRST));
        }
    }
    // Hands over the caller's store id, not a resolved one, because move authorizes for itself.
    return move(token, store_id, order_id, target, "advance_order", request_id);
}

Record OrderManagementService::cancel_order(std::string_view token, std::int64_t store_id,
                                            std::int64_t order_id,
                                            const std::optional<std::string>& request_id) const {
    // No check of the status here: whether the order can still be cancelled is left to the
    // repository, whose refusal move translates.
    return move(token, store_id, order_id, orders::ORDER_STATUS_CANCELLED, "cancel_order",
                request_id);
}

Record OrderManagementService::move(std::string_view token, std::int64_t store_id,
                                    std::int64_t order_id, std::string_view target,
                                    std::string_view operation,
                                    const std::optional<std::string>& request_id) const {
    const std::int64_t store = authorized_store(token, store_id);
    // Called only for its exception; the record is dropped. It makes an unknown order fail before
    // a bad request id does.
    order_details(store, order_id);
    const std::string id = request_id_of(request_id);
    Record result;
    try {
        result = orders::update_order_status(
            order_id, target, store, {.request_id = id, .operation = std::string(operation)});
    } catch (const orders::OrderNotFoundError&) {
        throw MerchantOrderNotFound(std::string(ORDER_NOT_AVAILABLE));
    } catch (const orders::OrderMutationConflict&) {
        // A conflict gets the service's fixed sentence, while a refused transition below keeps the
        // repository's own.
        throw MerchantOrderRequestConflict(std::string(ORDER_REQUEST_CONFLICT));
    } catch (const orders::OrderTransitionError& e) {
        throw MerchantOrderTransitionRejected(e.what());
    }
    Record view{{"order_id", checked::member_or_null(result, "order_id")},
                {"old_status", checked::member_or_null(result, "old_status")},
                {"new_status", checked::member_or_null(result, "new_status")},
                {"stock_restored", checked::member_or_null(result, "stock_restored")},
                {"changed", checked::member_or_null(result, "changed")}};
    // Going from DELIVERED_PENDING_COLLECTION to COMPLETED means only that the money was
    // collected. The customer was already told of the delivery, so no notice is sent.
    const bool settlement =
        view["old_status"] == orders::ORDER_STATUS_DELIVERED_PENDING_COLLECTION &&
        view["new_status"] == orders::ORDER_STATUS_COMPLETED;
    // A missing or null "changed" does not equal true, so a notice needs an explicit yes from the
    // repository. The token goes along because notify_customer authorizes again.
    if (view["changed"] == true && !settlement)
        notify_after_move(token, store, order_id, request_id);
    return view;
}

// The prefix adds 12 characters, so with no blanks around it a move id of 188 characters still
// fits the limit of 200. One of 189 moves the order but gets no notice, and nothing is logged.
void OrderManagementService::notify_after_move(std::string_view token, std::int64_t store_id,
                                               std::int64_t order_id,
                                               const std::optional<std::string>& request_id) const {
    // The move's request id as received, untrimmed: the notice trims and bounds it.
    const std::string notice_id = "auto-status:" + request_id.value_or("");
    auto log_failure = [&](std::string_view kind, std::string_view what) {
        std::string line = "Automatic customer status notification failed for Store " +
                           std::to_string(store_id) + " order " + std::to_string(order_id);
        line += "\n";
        line += kind;
        line += ": ";
        line += what;
        // A log hook that throws must not turn a move that already succeeded into an error for the
        // caller.
        try {
            log_(line);
        } catch (...) {
        }
    };
    // Expected outcomes are dropped silently and the rest are logged. Both silent handlers must
    // stay above the one for Error, or they would be logged as failures.
    try {
        notify_customer(token, store_id, order_id, notice_id);
    } catch (const InvalidValue&) {
        // No private conversation, no event, or an id too long for the notice.
    } catch (const MerchantOrderNotFound&) {
    } catch (const Error& e) {
        log_failure(e.kind_name(), e.what());
    } catch (const std::exception& e) {
        log_failure("std::exception", e.what());
    } catch (...) {
        log_failure("unknown", "non-standard exception");
    }
}

}  // namespace quilvane::services
