/*
 * Turns handoff cases from the repository into the records a merchant sees, and passes resolve
 * requests back to it. A call first exchanges the session token and the asked store for an
 * authorized store id, and the repository calls that follow use that id. Listing and single reads
 * both end in case_view, which normalises the reason code once and derives the label and the flags
 * from it. Resolving does no shaping: it returns the repository's record and translates three of
 * its errors into the service's own kinds.
 */
#include "server/services/handoff_management_service.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/database/handoff_repository.hpp"
#include "server/services/paging.hpp"

namespace quilvane::services {
namespace {

using loose::to_text;
using loose::trimmed_or_null;

namespace handoffs = database::handoff_repository;

// Compared in case_view with an upper-cased reason, so both codes must stay in capitals.
constexpr std::string_view kManualTakeover = "MANUAL_TAKEOVER";
constexpr std::string_view kCustomerRequest = "CUSTOMER_REQUEST";

struct ReasonLabel {
    std::string_view code;
    std::string_view label;
};

// The count is part of the type: a twelfth row does not compile until it is raised, and a count
// set too high leaves blank entries whose empty code equals an empty reason.
constexpr std::array<ReasonLabel, 11> kReasonLabels{{
    {"MANUAL_TAKEOVER", "Manual takeover"},
    {"CUSTOMER_REQUEST", "Customer requested human help"},
    {"ORDER_CANCELLATION_REQUEST", "Customer requested order cancellation"},
    {"ORDER_RETURN_REQUEST", "Customer requested a return"},
    {"ORDER_EXCHANGE_REQUEST", "Customer requested an exchange"},
    {"ORDER_CHANGE_REQUEST", "Customer requested an order detail change"},
    {"ORDER_SUPPORT_REQUEST", "Customer needs order support"},
    {"WARRANTY_CONFIRMATION_REQUIRED", "Warranty confirmation required"},
    {"RETURN_POLICY_CONFIRMATION_REQUIRED", "Return policy confirmation required"},
    {"DELIVERY_CONFIRMATION_REQUIRED", "Delivery confirmation required"},
    {"POLICY_CONFIRMATION_REQUIRED", "Policy confirmation required"},
}};

// Serves source types as well as reason codes: "live_chat" becomes "live chat" and then "Live
// Chat".
std::string words_with_capitals(std::string_view code) {
    std::string words(code);
    std::replace(words.begin(), words.end(), '_', ' ');
    return text::title(words);
}

void require_positive(std::int64_t value, std::string_view name) {
    if (value < 1) throw InvalidValue(std::string(name) + " must be greater than 0.");
}

}  // namespace

std::string handoff_reason_label(std::string_view reason_code) {
    // The match is exact and case-sensitive: "manual_takeover" would miss the table and come out
    // as "Manual Takeover" instead of "Manual takeover". case_view avoids this by passing the code
    // in capitals.
    for (const ReasonLabel& known : kReasonLabels) {
        if (known.code == reason_code) return std::string(known.label);
    }
    return words_with_capitals(reason_code);
}

HandoffManagementService::HandoffManagementService(
    std::shared_ptr<const auth::MerchantAuthService> auth_service)
    : auth_(std::move(auth_service)) {}

std::int64_t HandoffManagementService::authorized_store(std::string_view session_token,
                                                        std::int64_t store_id) const {
    // The id is taken from the authorization answer, not from the argument, so later queries run
    // on the store that was granted.
    return auth_->authorize_store(session_token, store_id)["store"]["id"].get<std::int64_t>();
}

Record HandoffManagementService::case_view(const Record& handoff_case) {
    // Normalised before anything is derived from it: " manual_takeover " gives "MANUAL_TAKEOVER",
    // so the label lookup and the two flags below agree on one spelling.
    const std::string reason =
        text::upper(text::trim(to_text(checked::member_or_null(handoff_case, "reason"))));
    Record view;
    view["handoff_id"] = checked::member_or_null(handoff_case, "handoff_id");
    view["conversation_id"] = checked::member_or_null(handoff_case, "conversation_id");

    Record customer;
    const Record& name = checked::member_or_null(handoff_case, "customer_name");
    customer["display_name"] = to_text(name).empty() ? Record("Customer") : name;
    customer["phone"] = trimmed_or_null(checked::member_or_null(handoff_case, "phone"));
    view["customer"] = std::move(customer);

    view["reason"] = reason;
    view["reason_label"] = handoff_reason_label(reason);
    view["triggering_message"] = checked::member_or_null(handoff_case, "last_message");
    view["channel"] = checked::member_or_null(handoff_case, "channel");
    const std::string kind = to_text(checked::member_or_null(handoff_case, "conversation_type"));
    view["conversation_type"] = kind.empty() ? std::string("direct") : kind;

    Record account;
    account["display_name"] =
        trimmed_or_null(checked::member_or_null(handoff_case, "channel_account_name"));
    account["kind"] =
        trimmed_or_null(checked::member_or_null(handoff_case, "channel_account_kind"));
    view["channel_account"] = std::move(account);

    const Record& source_type = checked::member_or_null(handoff_case, "source_type");
    const Record& source_name = checked::member_or_null(handoff_case, "source_display_name");
    // Either field alone is enough for a source object. With neither, source itself is null, so a
    // reader has to test it before looking at its members.
    if (!to_text(source_type).empty() || !to_text(source_name).empty()) {
        Record source;
        const Record type = trimmed_or_null(source_type);
        source["type"] = type;
        // The label needs a string to work on; a null type therefore keeps a null label.
        source["type_label"] =
            type.is_null() ? Record() : Record(words_with_capitals(type.get<std::string>()));
        source["label"] = trimmed_or_null(source_name);
        view["source"] = std::move(source);
    } else {
        view["source"] = nullptr;
    }

    // A constant, not read from the case: list_handoffs asks for open cases and get_handoff
    // requests an open one. A new caller must not pass a resolved case.
    view["status"] = std::string(handoffs::HANDOFF_STATUS_OPEN);
    view["manual_takeover"] = reason == kManualTakeover;
    view["customer_request"] = reason == kCustomerRequest;
    view["created_at"] = to_text(checked::member_or_null(handoff_case, "created_at"));
    view["updated_at"] = to_text(checked::member_or_null(handoff_case, "updated_at"));
    return view;
}

Record HandoffManagementService::list_handoffs(std::string_view session_token,
                                               std::int64_t store_id,
                                               const HandoffListQuery& query) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    // Checked after authorization, so a caller without access gets the authorization error even
    // when the page number is bad too.
    require_positive(query.page, "page");
    require_positive(query.limit, "limit");
    // A limit of 500 becomes 200, and the answer reports 200.
    const std::int64_t limit = std::min(query.limit, MAX_LIST_LIMIT);
    std::optional<std::string> search;
    // A search of nothing but blanks counts as no search, so it does not filter the queue.
    if (query.search) {
        std::string trimmed = text::trim(*query.search);
        if (!trimmed.empty()) search = std::move(trimmed);
    }
    // The callback uses the page number and limit read_page hands it, which need not be the
    // query's. It captures local variables by reference and must not outlive this call.
    const PageRows page = read_page(
        [&](std::int64_t page_number, std::int64_t page_limit) {
            return handoffs::list_open_handoff_cases(store, search, page_number, page_limit);
        },
        query.page, limit);
    Record listed = Record::array();
    for (const Record& handoff_case : page.rows) listed.push_back(case_view(handoff_case));
    Record out;
    out["handoffs"] = std::move(listed);
    out["metrics"] = handoffs::get_open_handoff_metrics(store);
    out["page"] = query.page;
    out["limit"] = limit;
    out["has_more"] = page.has_more;
    return out;
}

Record HandoffManagementService::get_handoff(std::string_view session_token, std::int64_t store_id,
                                             std::int64_t handoff_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    require_positive(handoff_id, "handoff_id");
    std::optional<Record> handoff_case = handoffs::get_handoff_case(handoff_id, store, true);
    if (!handoff_case) throw MerchantHandoffNotFound("Handoff is not available.");
    return case_view(*handoff_case);
}

Record HandoffManagementService::resolve_handoff(std::string_view session_token,
                                                 std::int64_t store_id, std::int64_t handoff_id,
                                                 std::string_view request_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    require_positive(handoff_id, "handoff_id");
    // The first two errors get fixed sentences; a rejection keeps the repository's own text.
    // Anything else passes through unchanged.
    try {
        return handoffs::resolve_handoff_idempotent(handoff_id, store, request_id);
    } catch (const handoffs::HandoffNotFoundError&) {
        throw MerchantHandoffNotFound("Handoff is not available.");
    } catch (const handoffs::HandoffResolveConflict&) {
        throw MerchantHandoffRequestConflict("Handoff request conflicts with an earlier request.");
    } catch (const handoffs::HandoffResolveRejected& error) {
        throw MerchantHandoffActionRejected(error.what());
    }
}

}  // namespace quilvane::services
