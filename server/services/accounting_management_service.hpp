#pragma once
// AccountingManagementService: the store-authorized boundary of accounting: the
// store profile and logo, the summary with its expense and return lists, unit
// costs, expenses, and per order the financials, returns, costs, cost
// corrections and the invoice.
//
// Every operation authorizes the session for the store first; an operation on
// one order then has the order service confirm the order is the store's
// (MerchantOrderNotFound "Order is not available.") before accounting is
// touched. The check and the write are separate steps. Holds only the
// authentication service and its own order service; safe from many threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/error.hpp"
#include "app/common/record.hpp"
#include "app/database/accounting_costs.hpp"
#include "app/database/accounting_repository.hpp"
#include "app/database/store_profile.hpp"
#include "server/services/order_management_service.hpp"

namespace quilvane::services {

// "Store profile is not available.", "Store logo is not available." or
// "Expense is not available.".
QUILVANE_ERROR_KIND(AccountingNotFound, Error);

inline constexpr std::string_view STORE_PROFILE_NOT_AVAILABLE = "Store profile is not available.";
inline constexpr std::string_view STORE_LOGO_NOT_AVAILABLE = "Store logo is not available.";
inline constexpr std::string_view EXPENSE_NOT_AVAILABLE = "Expense is not available.";

// A cost correction as the merchant asks for it; the acting merchant is always
// the session's.
struct CostCorrectionRequest {
    Record items = nullptr;  // [{order_item_id, unit_cost}]
    std::optional<std::string> reason{};
    std::optional<std::string> request_id{};
};

class AccountingManagementService {
  public:
    explicit AccountingManagementService(std::shared_ptr<const auth::MerchantAuthService> auth);

    Record get_profile(std::string_view token, std::int64_t store_id) const;
    Record update_profile(std::string_view token, std::int64_t store_id,
                          const database::accounting_repository::StoreProfileInput& input) const;
    Record save_logo(std::string_view token, std::int64_t store_id,
                     const database::accounting_repository::StoreLogoInput& input) const;
    database::accounting_repository::StoreLogo get_logo(std::string_view token,
                                                        std::int64_t store_id) const;

    // AccountingSummary with `expenses` (500 newest) and `returns` (all, newest first).
    Record get_summary(std::string_view token, std::int64_t store_id) const;
    // Sets the unit costs, then answers the summary as get_summary does.
    Record set_costs(std::string_view token, std::int64_t store_id, const Record& costs) const;

    Record update_order_financials(
        std::string_view token, std::int64_t store_id, std::int64_t order_id,
        const database::accounting_repository::FinancialsInput& input) const;
    Record create_return(std::string_view token, std::int64_t store_id, std::int64_t order_id,
                         const database::accounting_repository::ReturnInput& input) const;

    // The stored ExpenseRecord; a replayed request id answers the first expense.
    Record add_expense(std::string_view token, std::int64_t store_id,
                       const database::accounting_repository::ExpenseInput& input) const;
    // True, or AccountingNotFound "Expense is not available." when nothing was deleted.
    bool delete_expense(std::string_view token, std::int64_t store_id,
                        std::int64_t expense_id) const;

    // The InvoiceSnapshot; a first issue freezes the full order detail.
    Record get_invoice(std::string_view token, std::int64_t store_id, std::int64_t order_id) const;
    // OrderFinancials with the order's `returns`, newest first.
    Record get_order_financials(std::string_view token, std::int64_t store_id,
                                std::int64_t order_id) const;
    Record get_order_costs(std::string_view token, std::int64_t store_id,
                           std::int64_t order_id) const;
    Record correct_order_costs(std::string_view token, std::int64_t store_id, std::int64_t order_id,
                               const CostCorrectionRequest& input) const;

  private:
    std::int64_t authorized_store(std::string_view token, std::int64_t store_id) const;
    Record summary(std::int64_t store_id) const;

    std::shared_ptr<const auth::MerchantAuthService> auth_;
    OrderManagementService orders_;
};

}  // namespace quilvane::services
