#pragma once
// HandoffManagementService: the Needs Human queue. Lists a store's OPEN handoff
// cases with readable reason labels and the queue's metrics, shows one open
// case, and resolves a case idempotently by request id, which hands its
// conversation back to the AI.
//
// Holds no state and takes no lock: safe on any thread. Every call authorizes
// the session for the store first; AuthenticationError and AuthorizationError
// pass through unchanged, and so do invalid-value errors.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::services {

// "Handoff is not available."
QUILVANE_ERROR_KIND(MerchantHandoffNotFound, Error);
// "Handoff request conflicts with an earlier request."
QUILVANE_ERROR_KIND(MerchantHandoffRequestConflict, Error);
// Carries the repository's refusal ("Handoff is no longer open." and the like).
QUILVANE_ERROR_KIND(MerchantHandoffActionRejected, Error);

// The English label of a reason code; a code not in the known table is shown
// as its words with capital initials ("ORDER_LATE" -> "Order Late").
std::string handoff_reason_label(std::string_view reason_code);

struct HandoffListQuery {
    std::optional<std::string> search{};
    std::int64_t page = 1;
    std::int64_t limit = 100;  // at most 200
};

class HandoffManagementService {
  public:
    static constexpr std::int64_t MAX_LIST_LIMIT = 200;

    explicit HandoffManagementService(
        std::shared_ptr<const auth::MerchantAuthService> auth_service);

    // {handoffs: [HandoffCaseView], metrics, page, limit (capped), has_more};
    // the metrics count every open case of the store, whatever the search.
    Record list_handoffs(std::string_view session_token, std::int64_t store_id,
                         const HandoffListQuery& query = {}) const;

    // The HandoffCaseView of one OPEN case; MerchantHandoffNotFound otherwise.
    Record get_handoff(std::string_view session_token, std::int64_t store_id,
                       std::int64_t handoff_id) const;

    // HandoffResolution {handoff_id, conversation_id, resolved, changed}; a replay
    // of the request id answers the first result.
    Record resolve_handoff(std::string_view session_token, std::int64_t store_id,
                           std::int64_t handoff_id, std::string_view request_id) const;

    // The HandoffCaseView of a HandoffCase.
    static Record case_view(const Record& handoff_case);

  private:
    std::int64_t authorized_store(std::string_view session_token, std::int64_t store_id) const;

    std::shared_ptr<const auth::MerchantAuthService> auth_;
};

}  // namespace quilvane::services
