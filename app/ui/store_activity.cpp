/*
 * Turns four record lists into one snapshot of what needs attention: four counts and a short list
 * of feed items. Loading fetches the lists in turn through the context and hands them to the build
 * step, where one selector per list filters rows, counts them and appends light candidates to a
 * shared vector. The candidates are then ranked across all lists, and the text of those that make
 * the cut is translated last. Candidates point into the caller's records, so those must stay alive
 * and unchanged until the build returns. An exception from a selector leaves the build with no
 * snapshot.
 */
#include "app/ui/store_activity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui {
namespace {

using loose::to_text;

// Matched against the upper-cased status, so entries must be upper case. An order in any other
// status is neither counted nor listed.
constexpr std::array<std::string_view, 5> ACTIVE_ORDER_STATUSES{
    "CONFIRMED", "PREPARING", "READY_TO_SHIP", "SHIPPED", "DELIVERED_PENDING_COLLECTION"};
constexpr std::size_t MESSAGE_PREVIEW_LENGTH = 110;
constexpr std::string_view BODY_SEPARATOR = " · ";

// The first member of `keys` whose text is not empty.
std::string first_text(const Record& record, std::initializer_list<std::string_view> keys) {
    // The order of the keys is the preference: with "updated_at" before "created_at", the creation
    // time is used only when the update time has no text.
    for (std::string_view key : keys) {
        std::string value = to_text(checked::member_or_null(record, key));
        if (!value.empty()) return value;
    }
    return {};
}

[[noreturn]] void refuse(std::string_view what) {
    throw StoreActivityRecordError(fmt::format("Store activity {} must be a whole number.", what));
}

// A whole number given as a number or as text that reads as one.
std::int64_t whole_number(const Record& value, std::string_view what) {
    const std::optional<std::int64_t> whole = checked::whole_in(value);
    if (!whole) refuse(what);
    return *whole;
}

// The first of `keys` that is present and not null, as a whole number.
std::int64_t identifier(const Record& record, std::initializer_list<std::string_view> keys,
                        std::string_view what) {
    // Only an absent or null value passes on to the next key. A value that is present but
    // malformed throws: a handoff with handoff_id "abc" and id 7 fails rather than falling back to
    // 7.
    for (std::string_view key : keys) {
        const Record& value = checked::member_or_null(record, key);
        if (!value.is_null()) return whole_number(value, what);
    }
    throw StoreActivityRecordError(fmt::format("Store activity {} is missing.", what));
}

// A code such as "READY_TO_SHIP" as the words the translation table holds.
std::string code_words(std::string_view code) {
    std::string words(code);
    std::replace(words.begin(), words.end(), '_', ' ');
    return text::title(words);
}

std::string join_parts(std::initializer_list<std::string> parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        // Empty parts are skipped together with their separator, so a color "Red" without a size
        // gives "Red" and not "Red / ".
        if (part.empty()) continue;
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

std::string customer_name(const Record& row) {
    return first_text(checked::member_or_null(row, "customer"), {"display_name", "external_id"});
}

std::string message_preview(const Record& message) {
    // Trimming comes before the newline replacement, so line breaks at the ends vanish instead of
    // turning into spaces. The cut comes last, so the limit applies to the text as shown.
    std::string flat = text::trim(to_text(checked::member_or_null(message, "text")));
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    return text::cut(flat, MESSAGE_PREVIEW_LENGTH);
}

// Returns a reference so that candidates can point at the caller's own rows; the empty array is
// static because the reference outlives this call. Anything that is not an array, null included,
// reads as no rows.
const Record& rows_of(const Record& list) {
    static const Record empty = Record::array();
    return list.is_array() ? list : empty;
}

// A selected row: its key, page, kind and time are known at once; its title and
// body wait until the row is among the items kept, so a poll translates at most
// ACTIVITY_ITEM_LIMIT rows however many are selected.
struct Candidate {
    StoreActivityItem item;
    // Not owned: points into one of the lists given to build_store_activity and is read again by
    // compose.
    const Record* row = nullptr;
    std::int64_t number = 0;  // the order id, or the variant's stock
    std::string status;       // the order status, upper-cased
};

using Candidates = std::vector<Candidate>;

std::int64_t select_orders(const Record& orders, Candidates& out) {
    std::int64_t selected = 0;
    for (const Record& order : rows_of(orders)) {
        // The identifier is read before the status filter, so an order without a valid id fails
        // the build even when its status would have left it out.
        const std::int64_t id = identifier(order, {"id"}, "order id");
        std::string status = text::upper(to_text(checked::member_or_null(order, "status")));
        if (std::find(ACTIVE_ORDER_STATUSES.begin(), ACTIVE_ORDER_STATUSES.end(), status) ==
            ACTIVE_ORDER_STATUSES.end()) {
            continue;
        }
        ++selected;
        // Initializers in braces run left to right, so the key is formatted from the status before
        // the last member moves it away.
        out.push_back({.item = {.key = fmt::format("order:{}:{}", id, status),
                                .page = "Orders",
                                .kind = "order",
                                .time = first_text(order, {"updated_at", "created_at"})},
                       .row = &order,
                       .number = id,
                       .status = std::move(status)});
    }
    return selected;
}

std::int64_t select_conversations(const Record& conversations, Candidates& out) {
    std::int64_t selected = 0;
    for (const Record& conversation : rows_of(conversations)) {
        const std::int64_t id = identifier(conversation, {"conversation_id"}, "conversation id");
        const Record& last = checked::member_or_null(conversation, "last_message");
        const bool inbound =
            text::upper(to_text(checked::member_or_null(last, "direction"))) == "INBOUND";
        const Record& flagged = checked::member_or_null(conversation, "needs_attention");
        // Either condition is enough: a conversation whose last message is outbound is still
        // selected when it is flagged, and an inbound one needs no flag.
        if (!inbound && !(checked::is_true(flagged))) continue;
        ++selected;
        const std::string updated = to_text(checked::member_or_null(conversation, "updated_at"));
        // The last message's id goes into the key, so a newer message gives a new key:
        // conversation 12 goes from "conversation:12:80" to "conversation:12:81". Without an id
        // the update time takes its place.
        std::string state = to_text(checked::member_or_null(last, "id"));
        if (state.empty()) state = updated;
        std::string time = to_text(checked::member_or_null(last, "created_at"));
        if (time.empty()) time = updated;
        out.push_back({.item = {.key = fmt::format("conversation:{}:{}", id, state),
                                .page = "Inbox",
                                .kind = "inbox",
                                .time = std::move(time)},
                       .row = &conversation});
    }
    return selected;
}

std::int64_t select_handoffs(const Record& handoffs, Candidates& out) {
    std::int64_t selected = 0;
    for (const Record& handoff : rows_of(handoffs)) {
        const std::int64_t id = identifier(handoff, {"handoff_id", "id"}, "handoff id");
        const std::string status = text::upper(to_text(checked::member_or_null(handoff, "status")));
        // A handoff with an empty status counts as open; only a status that is filled in and
        // differs from OPEN is passed over.
        if (!status.empty() && status != "OPEN") continue;
        ++selected;
        std::string time = first_text(handoff, {"updated_at", "created_at"});
        // The time is part of the key, so an updated handoff appears under a new key. The key is
        // formatted before the time is moved into the item.
        out.push_back({.item = {.key = fmt::format("handoff:{}:{}", id, time),
                                .page = "Needs Human",
                                .kind = "handoff",
                                .time = std::move(time)},
                       .row = &handoff});
    }
    return selected;
}

// Null or blank stock counts as 0, which puts the variant among the low ones. Other text must read
// as a whole number or the build fails.
std::int64_t stock_of(const Record& variant) {
    const Record& stock = checked::member_or_null(variant, "stock");
    if (stock.is_null() || (stock.is_string() && text::trim(stock.get<std::string>()).empty())) {
        return 0;
    }
    return whole_number(stock, "stock");
}

std::int64_t select_low_stock(const Record& variants, Candidates& out) {
    std::int64_t selected = 0;
    for (const Record& variant : rows_of(variants)) {
        const std::int64_t id = identifier(variant, {"variant_id", "id"}, "variant id");
        const std::int64_t stock = stock_of(variant);
        if (stock > LOW_STOCK_THRESHOLD) continue;
        ++selected;
        // Each change of stock within the low range gives a new key: variant 9 falling from 3 to 2
        // goes from "stock:9:3" to "stock:9:2".
        out.push_back({.item = {.key = fmt::format("stock:{}:{}", id, stock),
                                .page = "Products",
                                .kind = "stock",
                                .time = to_text(checked::member_or_null(variant, "updated_at"))},
                       .row = &variant,
                       .number = stock});
    }
    return selected;
}

// Fills the title and body of a kept item in the interface language.
void compose(Candidate& c) {
    const Record& row = *c.row;
    StoreActivityItem& item = c.item;
    if (item.kind == "order") {
        // The id is padded to at least six digits: 42 shows as 000042, while 1234567 shows in
        // full.
        item.title =
            tr("Order #{number} needs action", {{"number", fmt::format("{:06d}", c.number)}});
        item.body = join_parts(
            {to_text(checked::member_or_null(row, "customer_name")), tr(code_words(c.status))},
            BODY_SEPARATOR);
    } else if (item.kind == "inbox") {
        item.title = tr("Customer message needs attention");
        item.body = join_parts(
            {customer_name(row), message_preview(checked::member_or_null(row, "last_message"))},
            BODY_SEPARATOR);
    } else if (item.kind == "handoff") {
        std::string reason = to_text(checked::member_or_null(row, "reason_label"));
        if (reason.empty()) reason = code_words(to_text(checked::member_or_null(row, "reason")));
        item.title = tr("Human assistance requested");
        // An empty reason is not sent to the translation; join_parts then drops it and the body is
        // the customer's name alone.
        item.body =
            join_parts({customer_name(row), reason.empty() ? reason : tr(reason)}, BODY_SEPARATOR);
    } else {
        // This branch takes every kind not named above, so a new kind needs its own branch or it
        // would be worded as low stock.
        const std::string options =
            join_parts({text::trim(to_text(checked::member_or_null(row, "color"))),
                        text::trim(to_text(checked::member_or_null(row, "size")))},
                       " / ");
        item.title = tr("Low stock needs attention");
        item.body = join_parts({first_text(row, {"product_name", "name"}), options,
                                tr("{count} units remaining", {{"count", c.number}})},
                               BODY_SEPARATOR);
    }
}

}  // namespace

StoreActivitySnapshot::StoreActivitySnapshot(Counts counts, std::vector<StoreActivityItem> items)
    : counts_(counts), items_(std::move(items)) {
    // Cuts by position without sorting, so the caller must pass the items newest first. The counts
    // are left as given and may exceed the number of items.
    if (items_.size() > ACTIVITY_ITEM_LIMIT) items_.resize(ACTIVITY_ITEM_LIMIT);
}

std::int64_t StoreActivitySnapshot::count(std::string_view page) const noexcept {
    for (std::size_t i = 0; i < ACTIVITY_PAGES.size(); ++i) {
        if (ACTIVITY_PAGES[i] == page) return counts_[i];
    }
    return 0;
}

std::int64_t StoreActivitySnapshot::attention_total() const noexcept {
    // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
    return std::accumulate(counts_.begin(), counts_.end(), std::int64_t{0});
}

StoreActivitySnapshot build_store_activity(const Record& orders, const Record& conversations,
                                           const Record& handoffs, const Record& variants) {
    Candidates candidates;
    // The order of the four calls must match ACTIVITY_PAGES, since counts are looked up by
    // position. It also sets the list order that breaks ties.
    const StoreActivitySnapshot::Counts counts{
        select_orders(orders, candidates), select_conversations(conversations, candidates),
        select_handoffs(handoffs, candidates), select_low_stock(variants, candidates)};
    // Latest first, then the greater key, both compared as plain text (so an
    // empty time sorts last); equal pairs keep their list order. Only the kept
    // rows are ordered, by index, so no candidate is moved.
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto before = [&](std::size_t a, std::size_t b) {
        const StoreActivityItem& x = candidates[a].item;
        const StoreActivityItem& y = candidates[b].item;
        // Text order applies to the numbers inside keys too: at equal times "order:9:SHIPPED"
        // comes before "order:10:SHIPPED", because '9' is greater than '1'.
        if (const int c = x.time.compare(y.time); c != 0) return c > 0;
        if (const int c = x.key.compare(y.key); c != 0) return c > 0;
        // partial_sort is not stable, so the index comparison is what keeps equal pairs in list
        // order.
        return a < b;
    };
    // With 300 candidates the first 50 indexes end up sorted and the rest stay in no particular
    // order; with 20, all are sorted.
    const std::size_t kept = std::min(order.size(), ACTIVITY_ITEM_LIMIT);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      before);
    std::vector<StoreActivityItem> items;
    items.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        Candidate& c = candidates[order[i]];
        // Must run before the move below, as it writes the title and body into the item. Each
        // index occurs once in the order, so no item is moved twice.
        compose(c);
        items.push_back(std::move(c.item));
    }
    return StoreActivitySnapshot(counts, std::move(items));
}

StoreActivitySnapshot load_store_activity(signin::MerchantAppContext& context) {
    // The four replies are held in locals until the build returns, because the candidates point
    // into them.
    const Record orders = context.list_orders();
    const Record conversations = context.list_conversations(
        {{"include_archived", false}, {"limit", ACTIVITY_PAGE_LIMIT}, {"page", 1}});
    const Record handoffs = context.list_handoffs({{"limit", ACTIVITY_PAGE_LIMIT}, {"page", 1}});
    const Record variants = context.list_product_variants();
    // Conversations and handoffs arrive wrapped in an object and are unwrapped here, while orders
    // and variants are passed as they come. A reply of another shape counts as an empty list.
    return build_store_activity(orders, checked::member_or_null(conversations, "conversations"),
                                checked::member_or_null(handoffs, "handoffs"), variants);
}

}  // namespace quilvane::ui
