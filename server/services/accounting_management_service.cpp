/*
 * Turns a session token and a requested store id into calls on the accounting repository, which
 * does the reading and writing of accounting data. Public methods first resolve the store through
 * the authentication service, then hand the id from its answer, not the caller's argument, to the
 * later calls. Methods that take an order id also fetch that order from the order service before
 * they reach accounting, so a failure there stops the operation with nothing read or written.
 * Empty results for a profile, logo or expense become AccountingNotFound. No transaction is opened
 * here, so the steps of one operation stand apart.
 */
#include "server/services/accounting_management_service.hpp"

#include <utility>

#include "app/database/db.hpp"

namespace quilvane::services {
namespace {

namespace accounting = database::accounting_repository;

// The repository answers an expense's id only; its record is read by that id,
// so an expense dated before the 500 newest still comes back.
std::optional<Record> stored_expense(std::int64_t store_id, std::int64_t expense_id) {
    database::Connection c = database::get_connection();
    // Matching on both ids means an expense id that belongs to another store gives no row, just
    // like an id that does not exist.
    std::optional<database::Row> row =
        c->execute(
             "SELECT id, category, description, amount, occurred_on, created_at"
             " FROM business_expenses WHERE id = ? AND store_id = ?",
             {expense_id, store_id})
            .fetchone();
    if (!row) return std::nullopt;
    return std::move(*row).to_record();
}

}  // namespace

// The pointer is copied into auth_ before it is moved into orders_. Members are initialized in the
// order the class declares them, so auth_ must stay declared above orders_; otherwise it could be
// copied from a pointer already moved away.
AccountingManagementService::AccountingManagementService(
    std::shared_ptr<const auth::MerchantAuthService> auth)
    : auth_(auth), orders_(std::move(auth)) {}

std::int64_t AccountingManagementService::authorized_store(std::string_view token,
                                                           std::int64_t store_id) const {
    // The answer is not tested for a refusal, so every caller relies on authorize_store throwing
    // when access is denied.
    return auth_->authorize_store(token, store_id)["store"]["id"].get<std::int64_t>();
}

Record AccountingManagementService::get_profile(std::string_view token,
                                                std::int64_t store_id) const {
    std::optional<Record> profile =
        accounting::get_store_profile(authorized_store(token, store_id));
    if (!profile) throw AccountingNotFound(std::string(STORE_PROFILE_NOT_AVAILABLE));
    return std::move(*profile);
}

Record AccountingManagementService::update_profile(
    std::string_view token, std::int64_t store_id,
    const accounting::StoreProfileInput& input) const {
    return accounting::update_store_profile(authorized_store(token, store_id), input);
}

Record AccountingManagementService::save_logo(std::string_view token, std::int64_t store_id,
                                              const accounting::StoreLogoInput& input) const {
    return accounting::save_store_logo(authorized_store(token, store_id), input);
}

accounting::StoreLogo AccountingManagementService::get_logo(std::string_view token,
                                                            std::int64_t store_id) const {
    std::optional<accounting::StoreLogo> logo =
        accounting::get_store_logo(authorized_store(token, store_id));
    if (!logo) throw AccountingNotFound(std::string(STORE_LOGO_NOT_AVAILABLE));
    return std::move(*logo);
}

// Takes an id that has already been authorized and checks nothing itself, so callers pass the
// result of authorized_store. The parts come from three separate repository calls; a write landing
// between them can show in one part and not in another.
Record AccountingManagementService::summary(std::int64_t store_id) const {
    Record result = accounting::accounting_summary(store_id);
    // The cap applies to this list alone: a store with 620 expenses gets 500 entries here, while
    // the returns below are fetched without a limit.
    result["expenses"] = accounting::list_expenses(store_id, 500);
    result["returns"] = accounting::list_returns(store_id);
    return result;
}

Record AccountingManagementService::get_summary(std::string_view token,
                                                std::int64_t store_id) const {
    return summary(authorized_store(token, store_id));
}

Record AccountingManagementService::set_costs(std::string_view token, std::int64_t store_id,
                                              const Record& costs) const {
    // Kept in a local because both the write and the summary need it, which spares a second
    // authorization.
    const std::int64_t store = authorized_store(token, store_id);
    accounting::set_variant_costs(store, costs);
    // Read after the write, so the answer is computed from the costs as they now stand.
    return summary(store);
}

Record AccountingManagementService::update_order_financials(
    std::string_view token, std::int64_t store_id, std::int64_t order_id,
    const accounting::FinancialsInput& input) const {
    const std::int64_t store = authorized_store(token, store_id);
    // The returned order is dropped; the call is made for its exception, which must come before
    // the write below.
    orders_.get_order(token, store, order_id);
    return accounting::update_order_financials(store, order_id, input);
}

Record AccountingManagementService::create_return(std::string_view token, std::int64_t store_id,
                                                  std::int64_t order_id,
                                                  const accounting::ReturnInput& input) const {
    const std::int64_t store = authorized_store(token, store_id);
    orders_.get_order(token, store, order_id);
    return accounting::create_return(store, order_id, input);
}

Record AccountingManagementService::add_expense(std::string_view token, std::int64_t store_id,
                                                const accounting::ExpenseInput& input) const {
    const std::int64_t store = authorized_store(token, store_id);
    const std::int64_t id = accounting::add_expense(store, input);
    // The reply is built from the stored row rather than from the input, so on a replayed request
    // it shows what was first saved, even if the new input differs.
    std::optional<Record> expense = stored_expense(store, id);
    // Deleted between the write and the read.
    if (!expense) throw AccountingNotFound(std::string(EXPENSE_NOT_AVAILABLE));
    return std::move(*expense);
}

bool AccountingManagementService::delete_expense(std::string_view token, std::int64_t store_id,
                                                 std::int64_t expense_id) const {
    // A false from the repository becomes an exception, so this method returns true or throws and
    // never returns false.
    if (!accounting::delete_expense(authorized_store(token, store_id), expense_id)) {
        throw AccountingNotFound(std::string(EXPENSE_NOT_AVAILABLE));
    }
    return true;
}

Record AccountingManagementService::get_invoice(std::string_view token, std::int64_t store_id,
                                                std::int64_t order_id) const {
    const std::int64_t store = authorized_store(token, store_id);
    // Unlike the other order methods, this one keeps the order, because the invoice is built from
    // it. It is fetched on every call, also when an invoice already exists.
    const Record detail = orders_.get_order(token, store, order_id);
    return accounting::get_or_create_invoice(store, order_id, detail);
}

Record AccountingManagementService::get_order_financials(std::string_view token,
                                                         std::int64_t store_id,
                                                         std::int64_t order_id) const {
    const std::int64_t store = authorized_store(token, store_id);
    orders_.get_order(token, store, order_id);
    Record financials = accounting::get_order_financials(store, order_id);
    // Passing the order id narrows the list to this order, where the store summary omits it to
    // list the whole store. An existing "returns" entry would be overwritten.
    financials["returns"] = accounting::list_returns(store, order_id);
    return financials;
}

Record AccountingManagementService::get_order_costs(std::string_view token, std::int64_t store_id,
                                                    std::int64_t order_id) const {
    const std::int64_t store = authorized_store(token, store_id);
    orders_.get_order(token, store, order_id);
    return accounting::get_order_costs(store, order_id);
}

Record AccountingManagementService::correct_order_costs(std::string_view token,
                                                        std::int64_t store_id,
                                                        std::int64_t order_id,
                                                        const CostCorrectionRequest& input) const {
    // Calls authorize_store directly because the merchant id is needed too; store and merchant
    // then come from the same answer.
    const Record authorization = auth_->authorize_store(token, store_id);
    const std::int64_t store = authorization["store"]["id"].get<std::int64_t>();
    const std::int64_t merchant = authorization["merchant"]["id"].get<std::int64_t>();
    orders_.get_order(token, store, order_id);
    // The request type has no field for the actor, so a caller cannot name another merchant as the
    // author of a correction.
    return accounting::correct_order_costs(store, order_id,
                                           {.actor_merchant_id = merchant,
                                            .items = input.items,
                                            .reason = input.reason,
                                            .request_id = input.request_id});
}

}  // namespace quilvane::services
