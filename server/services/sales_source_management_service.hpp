#pragma once
// SalesSourceManagementService: the merchant's boundary to sales sources. Lists
// a store's sources with their metrics, shows one with its mapped products,
// offers the channel accounts and products a source can use, and makes the four
// changes (register, switch, replace products, add or remove one product), each
// idempotent by request id.
//
// Every operation authorizes the session for the store first; its errors pass
// unchanged. Records handed out are views built here, which name a channel
// account only by its merchant reference. InvalidValue refusals pass unchanged;
// every other refusal of a change is one of the four kinds below. Holds only the
// authentication service: safe to call from any number of threads.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::services {

// "Sales Source is not available."
QUILVANE_ERROR_KIND(MerchantSalesSourceNotFound, Error);
// "Channel account is not available."
QUILVANE_ERROR_KIND(MerchantSalesSourceAccountNotFound, Error);
// "Sales Source request conflicts with an earlier request."
QUILVANE_ERROR_KIND(MerchantSalesSourceRequestConflict, Error);
// "The Sales Source action could not be completed." (the cause is not told)
QUILVANE_ERROR_KIND(MerchantSalesSourceActionRejected, Error);

// Filters and paging of list_sources, loose as callers send them. Flags take a
// boolean or the text 1/true/0/false (any case, blanks around); null or "" is
// no filter. page and limit are whole numbers of at least 1; limit is cut to 200.
struct SalesSourceQuery {
    std::optional<std::string> search{};
    std::optional<std::string> channel{};
    Json active = nullptr;
    Json mapped = nullptr;
    Json page = 1;
    Json limit = 100;
};

struct SalesSourceRegistration {
    std::string account_ref;
    std::string external_source_id;
    std::string source_type;
    std::optional<std::string> display_name{};
    std::string request_id;
};

class SalesSourceManagementService {
  public:
    static constexpr std::int64_t MAX_PAGE_SIZE = 200;

    explicit SalesSourceManagementService(
        std::shared_ptr<const auth::MerchantAuthService> auth_service);

    // {sources, metrics, page, limit, has_more}: one page in the order newest
    // update first, then higher id; metrics always count all the store's sources.
    Record list_sources(std::string_view session_token, const Json& store_id,
                        const SalesSourceQuery& query = {}) const;

    // The SalesSourceView with mapped_products; MerchantSalesSourceNotFound for an
    // id that is no source of the store.
    Record get_source(std::string_view session_token, const Json& store_id,
                      const Json& source_id) const;

    // SalesSourceAccountView of each active channel account of the store.
    Record list_accounts(std::string_view session_token, const Json& store_id) const;

    // SalesSourceProductView {product_id, name, context} of each product with
    // active variants, grouped from the catalogue listing.
    Record list_products(std::string_view session_token, const Json& store_id) const;

    // {source, created}. The account must be an active account of the store.
    Record register_source(std::string_view session_token, const Json& store_id,
                           const SalesSourceRegistration& registration) const;

    // {source, changed}. The source is looked up before `active` is read.
    Record set_source_active(std::string_view session_token, const Json& store_id,
                             const Json& source_id, const Json& active,
                             std::string_view request_id) const;

    // {source, changed}. `product_ids` must be a JSON array of whole numbers.
    Record replace_products(std::string_view session_token, const Json& store_id,
                            const Json& source_id, const Json& product_ids,
                            std::string_view request_id) const;

    // {source, changed}: maps the product when `add`, else unmaps it.
    Record change_product(std::string_view session_token, const Json& store_id,
                          const Json& source_id, const Json& product_id, bool add,
                          std::string_view request_id) const;

  private:
    std::int64_t authorized_store(std::string_view session_token, const Json& store_id) const;
    // The source id of a source of the store (rule: positive whole number, then found).
    std::int64_t owned_source(std::int64_t store_id, const Json& source_id) const;

    std::shared_ptr<const auth::MerchantAuthService> auth_;
};

}  // namespace quilvane::services
