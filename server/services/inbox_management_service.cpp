/*
 * Lets a merchant read the inbox and step into a conversation. Reads go through
 * unified_inbox_query, which nests flat repository rows into summaries, and then through
 * conversation_view and message_view, which reduce those to what the merchant is shown. Manual
 * actions go from an authorized store and a conversation id to the row's session id, and then into
 * manual_conversation, which checks ownership again before it touches handoffs or the outbox. An
 * open handoff is the shared state behind human control: taking over creates it, a reply requires
 * it and releasing resolves it. Plain refusals from that layer are turned into the service's own
 * error kinds.
 */
#include "server/services/inbox_management_service.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <typeinfo>
#include <utility>

#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/conversation_message_repository.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/database/outbound_message_repository.hpp"
#include "server/services/paging.hpp"

namespace quilvane::services {
namespace {

using loose::scalar_truthy;
using loose::to_text;
using loose::trimmed_or_null;

namespace conversations = database::conversation_repository;
namespace messages = database::conversation_message_repository;
namespace outbox = database::outbound_message_repository;
namespace handoffs = database::handoff_repository;
namespace inbox = database::unified_inbox_repository;

// Stored as the handoff's message when the looked-at history holds no customer text.
constexpr std::string_view kTakeoverFallbackMessage = "Manual takeover requested by merchant.";
// Written by send_manual_reply into the source event id and read back by message_view to tell a
// merchant's reply from the AI's. Changing it would make replies already stored show up as sent by
// "ai".
constexpr std::string_view kManualPrefix = "manual:";
// Take-over and reply look this far back for the customer's latest message.
constexpr std::int64_t kInboundLookback = 500;
// Applied to the trimmed id, as text::length counts it: 200 is accepted, 201 is refused.
constexpr std::size_t kMaxRequestIdLength = 200;

// Only null and "" count as empty. A string of blanks or the number 0 is a value, so fallbacks
// based on this test do not replace them.
bool is_empty(const Record& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// Folds absent, empty and blank input into one case, so callers test a single condition: "  hi "
// gives "hi" and "   " gives nothing.
std::optional<std::string> optional_trimmed(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string text = text::trim(*value);
    if (text.empty()) return std::nullopt;
    return text;
}

// "facebook_page" -> "Facebook Page": blanks for underscores, capital initials.
Record type_label(const Record& type) {
    // Expects null or a string, which is what conversation_view passes after trimming; the result
    // for null stays null so that the view shows no label.
    if (type.is_null()) return nullptr;
    std::string words = type.get<std::string>();
    std::replace(words.begin(), words.end(), '_', ' ');
    return text::title(words);
}

bool is_attention_status(const Record& status) {
    // A null or otherwise non-string status is no delivery issue. The comparison below is exact,
    // so case and surrounding blanks matter.
    if (!status.is_string()) return false;
    const auto& text = status.get_ref<const std::string&>();
    return std::find(unified_inbox_query::ATTENTION_DELIVERY_STATUSES.begin(),
                     unified_inbox_query::ATTENTION_DELIVERY_STATUSES.end(),
                     text) != unified_inbox_query::ATTENTION_DELIVERY_STATUSES.end();
}

void require_positive(std::int64_t value, std::string_view name) {
    // Zero and negative values are refused; the name goes into the sentence, as in "page must be
    // greater than 0.".
    if (value < 1) throw InvalidValue(std::string(name) + " must be greater than 0.");
}

// The repositories raise their refusals as the plain runtime error (or its
// generic not-found kind). Only those are turned into this service's kinds:
// invalid input, account, database and every other kind pass through as they are.
bool is_plain_runtime_error(const Error& error) {
    // typeid compares the exact dynamic type. A cast or a catch by base class would also accept
    // kinds derived from Error, and those must keep their own type on the way out.
    return typeid(error) == typeid(Error) || typeid(error) == typeid(NotFound);
}

bool mentions_collision(std::string_view message) {
    std::string lowered(message);
    // tolower is undefined for negative values other than EOF, and a plain char may be negative
    // for non-ASCII bytes, hence the detour through unsigned char.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered.find("collision") != std::string::npos;
}

// The owned-conversation gate of every manual action.
Record owned_conversation(std::int64_t store_id, std::string_view session_id) {
    // Ownership is checked twice: on the conversation's own store id, and on the store its channel
    // account belongs to now. If a conversation of store 7 uses an account that now resolves to
    // store 9, store 7 is refused. The refusals are plain Errors, which the service reports as
    // rejected actions.
    std::optional<Record> conversation = conversations::get_conversation_by_session_id(session_id);
    if (!conversation) throw Error("Conversation not found.");
    if (checked::member_or_null(*conversation, "store_id") != store_id)
        throw Error("Conversation tenant mismatch.");
    const std::optional<std::int64_t> owner =
        database::channel_account_repository::resolve_store_id_for_channel_account(
            to_text(checked::member_or_null(*conversation, "channel")),
            to_text(checked::member_or_null(*conversation, "channel_account_id")));
    if (!owner) throw Error("Conversation channel account is inactive or not registered.");
    if (*owner != store_id) throw Error("Conversation channel account tenant mismatch.");
    // The optional is a local about to end, so its record is moved out; returning *conversation
    // would copy it.
    return std::move(*conversation);
}

// The two fields are filled independently and may come from different messages. Either one stays
// absent if no inbound message within the lookback has it.
struct LatestInbound {
    std::optional<std::string> text;
    std::optional<std::string> event_id;
};

// Walks the history from its end, the newest message, and keeps the first usable text and the
// first usable event id. If the newest inbound message has event "e9" but no text, and the one
// before it has "e8" and "Hi", the result is "Hi" with "e9".
LatestInbound latest_inbound(std::int64_t store_id, const Record& conversation) {
    const Record history = messages::list_conversation_messages_for_store(
        store_id, checked::member_or_null(conversation, "id").get<std::int64_t>(),
        kInboundLookback);
    LatestInbound found;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (text::upper(to_text(checked::member_or_null(*it, "direction"))) !=
            conversations::DIRECTION_INBOUND) {
            continue;
        }
        // Guarded so that an older message cannot overwrite a newer text; a blank text leaves the
        // field open for the next older message.
        if (!found.text)
            found.text = optional_trimmed(to_text(checked::member_or_null(*it, "message_text")));
        if (!found.event_id) {
            found.event_id =
                optional_trimmed(to_text(checked::member_or_null(*it, "source_event_id")));
        }
        if (found.text && found.event_id) break;
    }
    return found;
}

// Requires a string session id: a row without one makes this throw instead of yielding an empty
// session.
std::string session_of(const Record& conversation) {
    return checked::member_or_null(conversation, "session_id").get<std::string>();
}

}  // namespace

namespace unified_inbox_query {

// Renames message_text to text and keeps the other names. message_view accepts both spellings, so
// it can also read a message that did not pass through here.
Record inbox_message(const Record& message) {
    Record out;
    out["id"] = checked::member_or_null(message, "id");
    out["direction"] = checked::member_or_null(message, "direction");
    out["text"] = checked::member_or_null(message, "message_text");
    out["status"] = checked::member_or_null(message, "status");
    out["created_at"] = checked::member_or_null(message, "created_at");
    out["external_message_id"] = checked::member_or_null(message, "external_message_id");
    out["delivery_error"] = checked::member_or_null(message, "delivery_error");
    out["source_event_id"] = checked::member_or_null(message, "source_event_id");
    out["outbound_message_id"] = checked::member_or_null(message, "outbound_message_id");
    return out;
}

// Groups the row's flat columns into account, customer, source, last message and handoff.
// conversation_view reads the nested names written here, so the two have to change together.
Record inbox_summary(const Record& row) {
    Record out;
    out["conversation_id"] = checked::member_or_null(row, "conversation_id");
    out["store_id"] = checked::member_or_null(row, "store_id");
    out["session_id"] = checked::member_or_null(row, "session_id");
    out["channel"] = checked::member_or_null(row, "channel");

    Record account;
    account["external_id"] = checked::member_or_null(row, "channel_account_id");
    account["display_name"] = checked::member_or_null(row, "channel_account_name");
    account["kind"] = checked::member_or_null(row, "channel_account_kind");
    out["channel_account"] = std::move(account);

    Record customer;
    customer["external_id"] = checked::member_or_null(row, "external_customer_id");
    const Record& name = checked::member_or_null(row, "customer_display_name");
    // Falls back to the external id, so conversation_view's "Customer" appears only when both the
    // name and the external id are empty.
    customer["display_name"] =
        is_empty(name) ? checked::member_or_null(row, "external_customer_id") : name;
    out["customer"] = std::move(customer);

    out["conversation_type"] = checked::member_or_null(row, "conversation_type");
    out["external_thread_id"] = checked::member_or_null(row, "external_thread_id");

    const Record& source_type = checked::member_or_null(row, "source_type");
    const Record& source_id = checked::member_or_null(row, "source_id");
    // A type or an id alone makes a source. A name without either does not, and source is then
    // null.
    if (!is_empty(source_type) || !is_empty(source_id)) {
        Record source;
        source["type"] = source_type;
        source["id"] = source_id;
        const Record& source_name = checked::member_or_null(row, "source_display_name");
        // The key is left out when there is no name, whereas type and id are written even if one
        // of them is empty.
        if (!is_empty(source_name)) source["display_name"] = source_name;
        out["source"] = std::move(source);
    } else {
        out["source"] = nullptr;
    }

    const Record& count = checked::member_or_null(row, "message_count");
    // Anything but an integer, null included, is reported as 0, so readers get a number.
    out["message_count"] = count.is_number_integer() ? count : Record(0);

    // The message id decides whether there is a last message; the other last_ columns are not
    // consulted when it is null.
    if (!checked::member_or_null(row, "last_message_id").is_null()) {
        Record last;
        last["id"] = checked::member_or_null(row, "last_message_id");
        last["direction"] = checked::member_or_null(row, "last_message_direction");
        last["text"] = checked::member_or_null(row, "last_message_text");
        last["status"] = checked::member_or_null(row, "last_message_status");
        last["created_at"] = checked::member_or_null(row, "last_message_at");
        last["external_message_id"] = checked::member_or_null(row, "last_external_message_id");
        last["delivery_error"] = checked::member_or_null(row, "last_delivery_error");
        last["outbound_message_id"] = checked::member_or_null(row, "last_outbound_message_id");
        last["source_event_id"] = checked::member_or_null(row, "last_source_event_id");
        out["last_message"] = std::move(last);
    } else {
        out["last_message"] = nullptr;
    }

    // The handoff object is present even when nothing is open; readers go by its open flag, which
    // follows from the id alone.
    const bool open = !checked::member_or_null(row, "open_handoff_id").is_null();
    Record handoff;
    handoff["open"] = open;
    handoff["id"] = checked::member_or_null(row, "open_handoff_id");
    handoff["reason"] = checked::member_or_null(row, "open_handoff_reason");
    handoff["updated_at"] = checked::member_or_null(row, "open_handoff_updated_at");
    out["handoff"] = std::move(handoff);

    // Looks at the last message only, and only if it is outbound: an earlier failed reply stops
    // counting here once a newer message follows it.
    const bool delivery_issue =
        to_text(checked::member_or_null(row, "last_message_direction")) ==
            conversations::DIRECTION_OUTBOUND &&
        is_attention_status(checked::member_or_null(row, "last_message_status"));
    // Any one of three signs is enough. A row whose own flag is 0 and which has no handoff still
    // needs attention if its last outbound message has one of the listed statuses.
    out["needs_attention"] =
        scalar_truthy(checked::member_or_null(row, "needs_attention")) || open || delivery_issue;
    out["archived"] = scalar_truthy(checked::member_or_null(row, "archived"));
    out["created_at"] = checked::member_or_null(row, "conversation_created_at");
    out["updated_at"] = checked::member_or_null(row, "conversation_updated_at");
    return out;
}

Record list_unified_inbox(std::int64_t store_id, const inbox::InboxQuery& query) {
    Record out = Record::array();
    for (const Record& row : inbox::list_unified_inbox_rows(store_id, query)) {
        out.push_back(inbox_summary(row));
    }
    return out;
}

// Returns the summary plus one page of messages and a cursor for the next older page, or nothing
// if the store has no such row. The look-ahead asks for at most 1000 messages, so it can detect
// older ones for limits up to 999.
std::optional<Record> get_unified_inbox_conversation_by_id(
    std::int64_t store_id, std::int64_t conversation_id, std::int64_t message_limit,
    const std::optional<std::int64_t>& before_message_id) {
    std::optional<Record> row = inbox::get_unified_inbox_row_by_id(store_id, conversation_id);
    if (!row) return std::nullopt;
    Record summary = inbox_summary(*row);
    // One message more than asked tells whether older ones exist.
    Record page = messages::list_conversation_messages_for_store(
        store_id, conversation_id, std::min<std::int64_t>(message_limit, 999) + 1,
        before_message_id);
    Record cursor = nullptr;
    // With a limit of 50, 51 messages are requested. A 51st proves that older ones exist; 50 or
    // fewer leave the cursor null, which ends the paging.
    if (static_cast<std::int64_t>(page.size()) > message_limit) {
        // The list runs from oldest to newest, so the surplus is cut from the front and the newest
        // messages stay. The size test above keeps end() - message_limit inside the list.
        page.erase(page.begin(), page.end() - message_limit);
        // Read after the cut, so it names the oldest message that is kept. With ids 10 to 13 and a
        // limit of 3, message 10 is dropped and the cursor is 11; a cursor of 10 would make the
        // next page, which ends before it, skip message 10.
        cursor = page.front()["id"];
    }
    Record listed = Record::array();
    for (const Record& message : page) listed.push_back(inbox_message(message));
    summary["messages"] = std::move(listed);
    summary["next_message_cursor"] = std::move(cursor);
    return summary;
}

// The variant by session: it gives no cursor and passes the message limit on as it is.
std::optional<Record> get_unified_inbox_conversation(std::int64_t store_id,
                                                     const std::optional<std::string>& session_id,
                                                     std::int64_t message_limit) {
    std::optional<Record> row = inbox::get_unified_inbox_row(store_id, session_id);
    if (!row) return std::nullopt;
    Record summary = inbox_summary(*row);
    Record listed = Record::array();
    // The session id comes from the row that was found, because the argument may be absent.
    for (const Record& message : messages::list_conversation_messages(
             checked::member_or_null(*row, "session_id").get<std::string>(), message_limit)) {
        listed.push_back(inbox_message(message));
    }
    summary["messages"] = std::move(listed);
    return summary;
}

}  // namespace unified_inbox_query

namespace manual_conversation {

// Creates a handoff only if the session has none open, so repeating the call answers the existing
// one with created false instead of opening another.
Record take_over_conversation(std::int64_t store_id, std::string_view session_id) {
    Record conversation = owned_conversation(store_id, session_id);
    const std::string session = session_of(conversation);
    Record result;
    // Any open handoff will do, whatever its reason: one the customer asked for is returned as it
    // is and keeps its reason and message.
    if (std::optional<Record> open = handoffs::get_open_handoff_for_session(store_id, session)) {
        result["created"] = false;
        result["handoff"] = std::move(*open);
        result["conversation"] = std::move(conversation);
        return result;
    }
    const LatestInbound inbound = latest_inbound(store_id, conversation);
    // Refers into conversation, which therefore may be moved into the result only after the upsert
    // has used the name.
    const Record& name = checked::member_or_null(conversation, "customer_display_name");
    const std::int64_t id = handoffs::upsert_open_handoff(
        store_id, session, std::string(MANUAL_TAKEOVER_REASON),
        inbound.text.value_or(std::string(kTakeoverFallbackMessage)),
        name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::nullopt,
        std::nullopt);
    std::optional<Record> open = handoffs::get_open_handoff_for_session(store_id, session);
    // Reads the handoff back to confirm that the one now open is the one just written. If the
    // upsert answered 42 but the session's open handoff is 43 or missing, the take-over is
    // reported as failed.
    if (!open || checked::member_or_null(*open, "id") != id)
        throw Error("Could not activate manual takeover.");
    result["created"] = true;
    result["handoff"] = std::move(*open);
    result["conversation"] = std::move(conversation);
    return result;
}

Record release_conversation(std::int64_t store_id, std::string_view session_id) {
    Record conversation = owned_conversation(store_id, session_id);
    Record result;
    std::optional<Record> open =
        handoffs::get_open_handoff_for_session(store_id, session_of(conversation));
    // With nothing open, releasing is an answer and not an error, so a second release gives
    // resolved false and a null handoff id.
    if (!open) {
        result["resolved"] = false;
        result["handoff_id"] = nullptr;
    } else {
        const std::int64_t id = checked::member_or_null(*open, "id").get<std::int64_t>();
        handoffs::resolve_handoff(id, store_id);
        result["resolved"] = true;
        result["handoff_id"] = id;
    }
    result["conversation"] = std::move(conversation);
    return result;
}

// Checks ownership, input and the open handoff before writing anything, then queues the outbound
// message and records it in the conversation history. A repeated request id yields the same keys
// for both writes.
Record send_manual_reply(std::int64_t store_id, std::string_view session_id,
                         const std::optional<std::string>& message_text,
                         const std::optional<std::string>& request_id) {
    Record conversation = owned_conversation(store_id, session_id);
    const std::optional<std::string> text = optional_trimmed(message_text);
    // Input is judged after the ownership gate, so a foreign conversation is refused as such even
    // when the text is blank.
    if (!text) throw InvalidValue("message_text is required.");
    const std::optional<std::string> request = optional_trimmed(request_id);
    if (!request || text::length(*request) > kMaxRequestIdLength) {
        throw InvalidValue("A valid request_id is required.");
    }
    const std::string session = session_of(conversation);
    std::optional<Record> handoff = handoffs::get_open_handoff_for_session(store_id, session);
    // Without an open handoff the reply is refused, so a merchant has to take over first.
    if (!handoff) throw Error("Manual reply requires an active human takeover.");

    // The session id in the dedupe key makes a request id count within its
    // conversation; the message key is per conversation already.
    const std::string source_event_id = std::string(kManualPrefix) + *request;
    // For session "s1" and request "r7" this gives "manual-reply:s1:r7", while the source event id
    // and the message key are both "manual:r7".
    const std::string dedupe_key = "manual-reply:" + session + ":" + *request;
    const std::string message_key = std::string(kManualPrefix) + *request;

    const std::string kind = to_text(checked::member_or_null(conversation, "conversation_type"));
    std::string delivery_type = "direct_message";
    std::optional<std::string> target_id;
    // A comment is answered by a private message that refers to the customer's comment, so it
    // needs that comment's event id as its target. Other conversation types go out as direct
    // messages without a target.
    if (kind == "comment") {
        delivery_type = "private_transition";
        target_id = latest_inbound(store_id, conversation).event_id;
        // Thrown before the enqueue, so no outbound message is left behind for a reply that has no
        // target.
        if (!target_id) throw Error("Comment conversation has no durable inbound comment target.");
    }

    // Queued before the history entry is written, because that entry stores the outbound message's
    // id and status.
    Record outbound = outbox::enqueue_outbound_message({
        .store_id = store_id,
        .channel = to_text(checked::member_or_null(conversation, "channel")),
        .channel_account_id = to_text(checked::member_or_null(conversation, "channel_account_id")),
        .recipient_id = to_text(checked::member_or_null(conversation, "external_customer_id")),
        .message_text = *text,
        .dedupe_key = dedupe_key,
        .source_event_id = source_event_id,
        .conversation_type = kind,
        .delivery_type = delivery_type,
        .target_id = target_id,
    });
    Record message = messages::record_conversation_message({
        .session_id = session,
        .direction = std::string(conversations::DIRECTION_OUTBOUND),
        .message_key = message_key,
        .message_text = *text,
        .source_event_id = source_event_id,
        .outbound_message_id = checked::member_or_null(outbound, "id").get<std::int64_t>(),
        .status = to_text(checked::member_or_null(outbound, "status")),
    });
    // True only if both writes were new. A replay that finds either one already present answers
    // false. Must be read before the two records are moved into the result below.
    const bool created = scalar_truthy(checked::member_or_null(outbound, "created")) &&
                         scalar_truthy(checked::member_or_null(message, "created"));
    Record result;
    result["conversation"] = std::move(conversation);
    result["handoff"] = std::move(*handoff);
    result["outbound"] = std::move(outbound);
    result["message"] = std::move(message);
    result["created"] = created;
    return result;
}

// Reports the control state without changing it, behind the same ownership gate as the actions.
// Any open handoff counts as taken over, also one the merchant did not start.
Record get_manual_control_state(std::int64_t store_id, std::string_view session_id) {
    const Record conversation = owned_conversation(store_id, session_id);
    const std::string session = session_of(conversation);
    std::optional<Record> open = handoffs::get_open_handoff_for_session(store_id, session);
    Record state;
    state["store_id"] = store_id;
    state["session_id"] = session;
    state["channel"] = checked::member_or_null(conversation, "channel");
    state["taken_over"] = open.has_value();
    state["handoff"] = open ? std::move(*open) : Record(nullptr);
    return state;
}

}  // namespace manual_conversation

InboxManagementService::InboxManagementService(
    std::shared_ptr<const auth::MerchantAuthService> auth_service)
    : auth_(std::move(auth_service)) {}

std::int64_t InboxManagementService::authorized_store(std::string_view session_token,
                                                      std::int64_t store_id) const {
    // Later queries use the id from the authorization answer, not the one the caller sent.
    return auth_->authorize_store(session_token, store_id)["store"]["id"].get<std::int64_t>();
}

// Looks the conversation up within the given store, so the store id passed in must already be
// authorized. The manual actions use the row for its session id.
Record InboxManagementService::inbox_row(std::int64_t store_id,
                                         std::int64_t conversation_id) const {
    require_positive(conversation_id, "conversation_id");
    std::optional<Record> row = inbox::get_unified_inbox_row_by_id(store_id, conversation_id);
    if (!row) throw MerchantConversationNotFound("Conversation is not available.");
    return std::move(*row);
}

// Reads two shapes: an inbox message, which carries text, and a stored message, which carries
// message_text and arrives here straight from send_manual_reply.
Record InboxManagementService::message_view(const Record& message) {
    Record view;
    view["id"] = checked::member_or_null(message, "id");
    const std::string direction =
        text::upper(to_text(checked::member_or_null(message, "direction")));
    view["direction"] = direction;
    // Decided by the key's presence, not its value: a text that is present but null is used and
    // message_text is not consulted.
    const Record& text = message.contains("text")
                             ? checked::member_or_null(message, "text")
                             : checked::member_or_null(message, "message_text");
    view["text"] = to_text(text);
    const Record& source_event = checked::member_or_null(message, "source_event_id");
    // Direction comes first, so an inbound message is the customer's even if its event id began
    // with "manual:". Otherwise "manual:r7" means the merchant, and any other or missing event id
    // means the AI.
    if (direction == conversations::DIRECTION_INBOUND) {
        view["sender"] = "customer";
    } else if (to_text(source_event).starts_with(kManualPrefix)) {
        view["sender"] = "merchant";
    } else {
        view["sender"] = "ai";
    }
    Record status = trimmed_or_null(checked::member_or_null(message, "status"));
    // Computed before status is moved into the view; afterwards the local no longer holds the
    // value. The trimmed status is what gets compared.
    const bool delivery_issue = is_attention_status(status);
    view["status"] = std::move(status);
    view["delivery_issue"] = delivery_issue;
    view["created_at"] = checked::member_or_null(message, "created_at");
    return view;
}

// Narrows a summary to the merchant's view: store, session and thread ids are not copied. Nested
// parts are checked for being objects first, so a summary lacking one gives nulls or defaults
// instead of an error.
Record InboxManagementService::conversation_view(const Record& summary) {
    Record view;
    view["conversation_id"] = checked::member_or_null(summary, "conversation_id");
    view["channel"] = checked::member_or_null(summary, "channel");

    const Record& account_in = checked::member_or_null(summary, "channel_account");
    Record account;
    account["display_name"] = trimmed_or_null(
        account_in.is_object() ? checked::member_or_null(account_in, "display_name") : Record());
    account["kind"] = trimmed_or_null(
        account_in.is_object() ? checked::member_or_null(account_in, "kind") : Record());
    view["channel_account"] = std::move(account);

    const Record& customer_in = checked::member_or_null(summary, "customer");
    // One arm is a temporary, so the conditional yields a copy; binding it to a const reference
    // keeps that copy alive to the end of the function.
    const Record& name =
        customer_in.is_object() ? checked::member_or_null(customer_in, "display_name") : Record();
    Record customer;
    customer["display_name"] = is_empty(name) ? Record("Customer") : name;
    view["customer"] = std::move(customer);

    const Record& kind = checked::member_or_null(summary, "conversation_type");
    view["conversation_type"] = is_empty(kind) ? Record("direct") : kind;

    const Record& source_in = checked::member_or_null(summary, "source");
    if (source_in.is_object()) {
        Record source;
        Record type = trimmed_or_null(checked::member_or_null(source_in, "type"));
        // Copied, not moved, since the label on the next line still needs the type.
        source["type"] = type;
        source["type_label"] = type_label(type);
        source["label"] = trimmed_or_null(checked::member_or_null(source_in, "display_name"));
        view["source"] = std::move(source);
    } else {
        view["source"] = nullptr;
    }

    view["message_count"] = checked::member_or_null(summary, "message_count");
    const Record& last = checked::member_or_null(summary, "last_message");
    view["last_message"] = last.is_object() ? message_view(last) : Record(nullptr);

    const Record& handoff_in = checked::member_or_null(summary, "handoff");
    const bool open =
        handoff_in.is_object() && scalar_truthy(checked::member_or_null(handoff_in, "open"));
    Record handoff;
    handoff["open"] = open;
    handoff["reason"] = trimmed_or_null(
        handoff_in.is_object() ? checked::member_or_null(handoff_in, "reason") : Record());
    view["handoff"] = std::move(handoff);
    // The same fact as handoff.open under a second name: a person has control exactly while a
    // handoff is open.
    view["human_control"] = open;
    view["needs_attention"] = scalar_truthy(checked::member_or_null(summary, "needs_attention"));
    view["archived"] = scalar_truthy(checked::member_or_null(summary, "archived"));
    view["created_at"] = checked::member_or_null(summary, "created_at");
    view["updated_at"] = checked::member_or_null(summary, "updated_at");
    return view;
}

Record InboxManagementService::list_conversations(std::string_view session_token,
                                                  std::int64_t store_id,
                                                  const ConversationListQuery& query) const {
    // Authorization precedes the range checks, so a caller without access learns nothing about its
    // paging values.
    const std::int64_t store = authorized_store(session_token, store_id);
    require_positive(query.page, "page");
    require_positive(query.limit, "limit");
    const std::int64_t limit = std::min(query.limit, MAX_LIST_LIMIT);
    // Blank channel and search texts become absent filters. Page and limit are not set here,
    // because the callback below fills them in.
    inbox::InboxQuery filters{.channel = optional_trimmed(query.channel),
                              .include_archived = query.include_archived,
                              .attention_only = query.needs_attention,
                              .search = optional_trimmed(query.search)};
    const PageRows page = read_page(
        [&](std::int64_t page_number, std::int64_t page_limit) {
            // read_page chooses these values, and they may differ from the query's, so both are
            // set on every call. The one filters object is reused by reference.
            filters.page = page_number;
            filters.limit = page_limit;
            return unified_inbox_query::list_unified_inbox(store, filters);
        },
        query.page, limit);
    Record listed = Record::array();
    for (const Record& summary : page.rows) listed.push_back(conversation_view(summary));
    Record out;
    out["conversations"] = std::move(listed);
    out["page"] = query.page;
    out["limit"] = limit;
    out["has_more"] = page.has_more;
    return out;
}

Record InboxManagementService::get_conversation(std::string_view session_token,
                                                std::int64_t store_id, std::int64_t conversation_id,
                                                const ConversationReadQuery& query) const {
    // Message paging is checked before authorization and the conversation id after it, so a bad
    // message_limit is reported even for a session without access.
    require_positive(query.message_limit, "message_limit");
    if (query.before_message_id) require_positive(*query.before_message_id, "before_message_id");
    // Larger requests are cut down silently, and the answer does not state the limit used;
    // next_message_cursor tells whether older messages remain.
    const std::int64_t message_limit = std::min(query.message_limit, MAX_MESSAGE_LIMIT);
    const std::int64_t store = authorized_store(session_token, store_id);
    require_positive(conversation_id, "conversation_id");
    std::optional<Record> summary = unified_inbox_query::get_unified_inbox_conversation_by_id(
        store, conversation_id, message_limit, query.before_message_id);
    if (!summary) throw MerchantConversationNotFound("Conversation is not available.");
    Record detail = conversation_view(*summary);
    Record listed = Record::array();
    for (const Record& message : (*summary)["messages"]) listed.push_back(message_view(message));
    detail["messages"] = std::move(listed);
    // A caller sends this back as before_message_id to read the next older page; null means there
    // is none.
    detail["next_message_cursor"] = (*summary)["next_message_cursor"];
    return detail;
}

// Shared body of take_over and release_to_ai; human_control picks the action and is echoed as the
// resulting state. The caller names a conversation by id, while the layer below works by session.
Record InboxManagementService::manual_action(std::string_view session_token, std::int64_t store_id,
                                             std::int64_t conversation_id,
                                             bool human_control) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    // Fetched through the authorized store, so a conversation the store does not have ends here as
    // not found, before any handoff is read.
    const std::string session = session_of(inbox_row(store, conversation_id));
    Record outcome;
    try {
        outcome = human_control ? manual_conversation::take_over_conversation(store, session)
                                : manual_conversation::release_conversation(store, session);
    } catch (const Error& error) {
        // A bare throw passes on the original object with its real type; throwing error by name
        // would copy it as a plain Error and lose the kind.
        if (!is_plain_runtime_error(error)) throw;
        throw MerchantConversationActionRejected(error.what());
    }
    Record result;
    result["conversation_id"] = conversation_id;
    result["human_control"] = human_control;
    // Each action reports under its own key, so the key has to match the branch taken above.
    // Taking over a conversation that already has an open handoff gives human_control true and
    // changed false.
    result["changed"] = outcome[human_control ? "created" : "resolved"];
    return result;
}

Record InboxManagementService::take_over(std::string_view session_token, std::int64_t store_id,
                                         std::int64_t conversation_id) const {
    return manual_action(session_token, store_id, conversation_id, true);
}

Record InboxManagementService::release_to_ai(std::string_view session_token, std::int64_t store_id,
                                             std::int64_t conversation_id) const {
    return manual_action(session_token, store_id, conversation_id, false);
}

// Turns the conversation id into a session, sends through manual_conversation and trims the
// outcome for the merchant. The input rules are the same as in the layer below, but here they
// apply before its ownership gate runs.
Record InboxManagementService::send_manual_reply(std::string_view session_token,
                                                 std::int64_t store_id,
                                                 std::int64_t conversation_id,
                                                 const ManualReplyRequest& request) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    const Record row = inbox_row(store, conversation_id);
    const std::optional<std::string> text = optional_trimmed(request.message_text);
    if (!text) throw InvalidValue("message_text is required.");
    const std::optional<std::string> request_id = optional_trimmed(request.request_id);
    if (!request_id || text::length(*request_id) > kMaxRequestIdLength) {
        throw InvalidValue("A valid request_id is required.");
    }
    Record outcome;
    try {
        outcome = manual_conversation::send_manual_reply(store, session_of(row), text, request_id);
    } catch (const Error& error) {
        if (!is_plain_runtime_error(error)) throw;
        // The wording is the only thing that sets a clash of request ids apart from other plain
        // refusals, so this test must come before the general rejection and depends on "collision"
        // appearing in the message.
        if (mentions_collision(error.what())) {
            throw MerchantConversationRequestConflict(
                "Manual reply request conflicts with an earlier request.");
        }
        throw MerchantConversationActionRejected(error.what());
    }
    Record outbound;
    // Only the delivery status leaves the service; the queued record's keys and recipient stay
    // inside.
    outbound["status"] = to_text(outcome["outbound"]["status"]);
    Record result;
    result["conversation_id"] = conversation_id;
    result["created"] = outcome["created"];
    result["outbound"] = std::move(outbound);
    // This record has not passed through inbox_message, so message_view takes its text from
    // message_text. The "manual:" prefix in its source event id marks the sender as the merchant.
    result["message"] = message_view(outcome["message"]);
    return result;
}

}  // namespace quilvane::services
