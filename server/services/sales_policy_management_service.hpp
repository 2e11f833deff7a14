#pragma once
// MerchantSalesPolicyManagementService: the business boundary of a store's AI
// sales policy. Reads the stored policy with a short English preview of what it
// says, and saves a new version with the optimistic version test and request-id
// replay of the repository.
//
// Both operations authorize the session for the store first (its errors pass
// unchanged, before the document is looked at). The repository's version and
// request conflicts leave as this service's own kinds with their own messages;
// its InvalidValue refusals pass unchanged. Holds only the authentication
// service: safe to call from any number of threads.
#include <memory>
#include <optional>
#include <string_view>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::services {

// "This policy changed elsewhere. Reload it before saving again."
QUILVANE_ERROR_KIND(MerchantPolicyVersionConflict, Error);
// "This save request conflicts with an earlier request."
QUILVANE_ERROR_KIND(MerchantPolicyRequestConflict, Error);

// The preview rows [{section, summary}] of a normal-form document, in the fixed
// category order; null gives no rows. Touches no database.
Record render_policy_preview(const Json& policy);

// SalesPolicyView {configured, status, version, updated_at, policy, preview} of a
// StoredSalesPolicy, or of no stored policy.
Record merchant_policy_view(const std::optional<Record>& stored);

class MerchantSalesPolicyManagementService {
  public:
    explicit MerchantSalesPolicyManagementService(
        std::shared_ptr<const auth::MerchantAuthService> auth_service);

    // The view of the store's policy.
    Record get_policy(std::string_view session_token, const Json& store_id) const;

    // Saves the document when `expected_version` is the stored version; the view
    // of the saved record with `changed`. A replayed request answers the view of
    // its first call's result, with that call's `changed`.
    Record update_policy(std::string_view session_token, const Json& store_id, const Json& policy,
                         const Json& expected_version, std::string_view request_id) const;

  private:
    std::shared_ptr<const auth::MerchantAuthService> auth_;
};

}  // namespace quilvane::services
