/*
 * Lists a store's sales sources, channel accounts and products for the merchant, and registers,
 * switches and maps sources. Every public method first turns the session and the caller's store id
 * into an authorized store id, and only then looks at the other arguments. The changing methods
 * next check that the source or account belongs to that store, make the change through run_change,
 * and read the source back through get_source, so the answer shows what is stored. Source, account
 * and product rows are rebuilt field by field before they leave.
 */
#include "server/services/sales_source_management_service.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/common/loose_values.hpp"
#include "app/common/text.hpp"
#include "app/database/accounting_costs.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_source_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/product_repository.hpp"
#include "server/services/paging.hpp"

namespace quilvane::services {
namespace {

using loose::trimmed_string_or_null;

namespace sources = database::channel_source_repository;
namespace accounts = database::channel_account_repository;
namespace products = database::product_repository;

constexpr const char* kSourceMissing = "Sales Source is not available.";
constexpr const char* kAccountMissing = "Channel account is not available.";
constexpr const char* kConflict = "Sales Source request conflicts with an earlier request.";
constexpr const char* kRejected = "The Sales Source action could not be completed.";

// Zero and negative numbers are refused, not raised to 1; the name goes into the message so the
// caller can tell which argument was wrong.
std::int64_t positive_whole(const Json& value, std::string_view name) {
    const std::int64_t number = database::accounting_repository::whole_number(value);
    if (number < 1) throw InvalidValue(std::string(name) + " must be greater than 0.");
    return number;
}

// A filter of only spaces counts as no filter, the same as one not given; other text is passed on
// trimmed.
std::optional<std::string> optional_text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string trimmed = text::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Keeps three answers apart: true, false and not given (null or an empty string). Words are taken
// in any case and with spaces around them, so " TRUE " and 1 both give true; 2, 1.0 and a string
// of only spaces are refused.
std::optional<bool> optional_flag(const Json& value, std::string_view name) {
    if (value.is_null()) return std::nullopt;
    if (value.is_boolean()) return value.get<bool>();
    std::string raw;
    if (value.is_string()) {
        raw = value.get<std::string>();
        if (raw.empty()) return std::nullopt;
    } else if (value.is_number_integer()) {
        raw = value.dump();
    }
    const std::string word = text::lower(text::trim(raw));
    if (word == "1" || word == "true") return true;
    if (word == "0" || word == "false") return false;
    throw InvalidValue(std::string(name) + " must be true or false.");
}

// Stored flags come back as 0/1 integers or as booleans, depending on the backend.
bool flag_of(const Record& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    return false;
}

std::string replace_underscores(std::string value) {
    std::replace(value.begin(), value.end(), '_', ' ');
    return value;
}

// Reads with at, which throws on a missing column, so the list query and the single-row query must
// both deliver every column named here. An unnamed account gets the text "Channel account", while
// a source without a name keeps null.
Record source_view(const Record& row) {
    const Record name = trimmed_string_or_null(row.at("channel_account_name"));
    const std::int64_t mappings = row.at("mapping_count").get<std::int64_t>();
    Record account = Record::object();
    account["account_ref"] = row.at("channel_account_ref");
    account["display_name"] = name.is_null() ? Record("Channel account") : name;
    account["account_kind"] = trimmed_string_or_null(row.at("channel_account_kind"));
    account["active"] = flag_of(row.at("channel_account_active"));

    Record view = Record::object();
    view["source_id"] = row.at("source_id").get<std::int64_t>();
    view["channel"] = row.at("channel");
    view["channel_account"] = std::move(account);
    view["source_type"] = row.at("source_type");
    view["external_source_id"] = row.at("external_source_id");
    view["display_name"] = trimmed_string_or_null(row.at("display_name"));
    view["active"] = flag_of(row.at("active"));
    view["mapping_count"] = mappings;
    // Flag and status come from the one count and cannot disagree: 0 gives false and
    // NEEDS_MAPPING, 3 gives true and MAPPED.
    view["mapped"] = mappings > 0;
    view["mapping_status"] = mappings > 0 ? "MAPPED" : "NEEDS_MAPPING";
    view["created_at"] = row.at("created_at");
    view["updated_at"] = row.at("updated_at");
    return view;
}

Record account_view(const Record& account) {
    Record display_name = trimmed_string_or_null(account.at("display_name"));
    const Record kind = trimmed_string_or_null(account.at("account_kind"));
    const std::string channel = account.at("channel").get<std::string>();
    // Falls back from the given name to the kind, then to the channel. A kind of business_page is
    // titled as "business page"; with no kind either, the channel is titled and " account" added.
    if (display_name.is_null()) {
        display_name = kind.is_null() ? text::title(channel) + " account"
                                      : text::title(replace_underscores(kind.get<std::string>()));
    }
    Record view = Record::object();
    view["account_ref"] = account.at("merchant_ref");
    view["channel"] = channel;
    view["display_name"] = std::move(display_name);
    view["account_kind"] = kind;
    view["active"] = flag_of(account.at("active"));
    return view;
}

// Colour and size of a variant joined by " / ", leaving out the empty ones.
std::string option_text(const Record& row) {
    std::string text;
    for (const char* key : {"color", "size"}) {
        const Record& value = row.at(key);
        if (!value.is_string()) continue;
        const std::string part = text::trim(value.get<std::string>());
        if (part.empty()) continue;
        // Red with size M gives "Red / M"; a blank colour leaves "M" alone, as the separator needs
        // text before it.
        if (!text.empty()) text += " / ";
        text += part;
    }
    return text;
}

// A repository change under rule 3: its conflict is this service's conflict,
// any other runtime refusal is told only as rejected; invalid input passes.
template <class F>
Record run_change(F&& change) {
    // The change may run twice, so the callable must pass the same arguments and request id both
    // times and must not use up what it captured. The second attempt cannot continue the loop: it
    // returns or throws.
    for (int attempt = 0;; ++attempt) {
        try {
            return change();
        } catch (const InvalidValue&) {
            // Rethrown here so that the general Error handler does not turn it into a rejection.
            // Handlers are tried in order, so the particular kinds have to stay above Error.
            throw;
        } catch (const sources::SourceManagementConflict&) {
            throw MerchantSalesSourceRequestConflict(kConflict);
        } catch (const database::DatabaseError& error) {
            // Two first calls under one request id on PostgreSQL: the loser fails on
            // the record's unique key after the winner committed. Trying once more
            // replays the winner's result, or tells a differing payload it conflicts.
            if (attempt == 0 && error.unique_violation()) continue;
            throw MerchantSalesSourceActionRejected(kRejected);
        } catch (const Error&) {
            throw MerchantSalesSourceActionRejected(kRejected);
        }
    }
}

}  // namespace

SalesSourceManagementService::SalesSourceManagementService(
    std::shared_ptr<const auth::MerchantAuthService> auth_service)
    : auth_(std::move(auth_service)) {
    if (!auth_) throw std::invalid_argument("SalesSourceManagementService needs an auth service.");
}

std::int64_t SalesSourceManagementService::authorized_store(std::string_view session_token,
                                                            const Json& store_id) const {
    // The id handed back is the one in the authorization record; the repository calls below are
    // bound to it instead of the caller's value.
    const Record authorization = auth_->authorize_store(session_token, store_id);
    return authorization.at("store").at("id").get<std::int64_t>();
}

std::int64_t SalesSourceManagementService::owned_source(std::int64_t store_id,
                                                        const Json& source_id) const {
    const std::int64_t id = positive_whole(source_id, "source_id");
    // Asks with both ids, so a source of another store is reported just like one that does not
    // exist. Only the id is returned; get_source needs the row and looks it up itself.
    if (!sources::get_source_management_row(id, store_id)) {
        throw MerchantSalesSourceNotFound(kSourceMissing);
    }
    return id;
}

Record SalesSourceManagementService::list_sources(std::string_view session_token,
                                                  const Json& store_id,
                                                  const SalesSourceQuery& query) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    const std::int64_t page = positive_whole(query.page, "page");
    // A limit above MAX_PAGE_SIZE is lowered without an error, while 0 is refused. The answer
    // carries the lowered value, so a client can see the size that was used.
    const std::int64_t limit = std::min(positive_whole(query.limit, "limit"), MAX_PAGE_SIZE);
    sources::ManagementQuery filters{.search = optional_text(query.search),
                                     .channel = optional_text(query.channel),
                                     .active = optional_flag(query.active, "active"),
                                     .mapped = optional_flag(query.mapped, "mapped"),
                                     .page = page,
                                     .limit = limit};
    // read_page hands the callback a page number and limit for each read, and these replace the
    // ones set in filters above before the query runs.
    const PageRows read = read_page(
        [&](std::int64_t page_number, std::int64_t page_limit) {
            filters.page = page_number;
            filters.limit = page_limit;
            return sources::list_source_management_rows(store, filters);
        },
        page, limit);

    Record views = Record::array();
    for (const Record& row : read.rows) views.push_back(source_view(row));
    Record answer = Record::object();
    answer["sources"] = std::move(views);
    // The metrics call gets the store alone, so the search and flag filters above do not change
    // the figures.
    answer["metrics"] = sources::get_source_management_metrics(store);
    answer["page"] = page;
    answer["limit"] = limit;
    answer["has_more"] = read.has_more;
    return answer;
}

// Also the last step of the changing methods, which pass their authorized store id; the session is
// authorized again here. An error at that point comes after the change call has returned.
Record SalesSourceManagementService::get_source(std::string_view session_token,
                                                const Json& store_id, const Json& source_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    const std::int64_t id = positive_whole(source_id, "source_id");
    const auto row = sources::get_source_management_row(id, store);
    if (!row) throw MerchantSalesSourceNotFound(kSourceMissing);
    Record mapped = Record::array();
    for (const Record& product : sources::list_source_product_mappings(id, store)) {
        mapped.push_back(Record{{"product_id", product.at("product_id").get<std::int64_t>()},
                                {"name", product.at("name")},
                                {"active", flag_of(product.at("active"))}});
    }
    Record view = source_view(*row);
    view["mapped_products"] = std::move(mapped);
    return view;
}

Record SalesSourceManagementService::list_accounts(std::string_view session_token,
                                                   const Json& store_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    Record views = Record::array();
    // No account is dropped here: an inactive one in the list goes out with active false.
    for (const Record& account : accounts::list_store_channel_accounts(store)) {
        views.push_back(account_view(account));
    }
    return views;
}

Record SalesSourceManagementService::list_products(std::string_view session_token,
                                                   const Json& store_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    Record views = Record::array();
    // Maps a product id to its index in views. An index is kept rather than a reference, because
    // adding to the array may move its elements.
    std::unordered_map<std::int64_t, std::size_t> position;
    for (const Record& row : products::list_product_variants(store)) {
        const std::int64_t product_id = row.at("product_id").get<std::int64_t>();
        // views.size() is read before the push, so it is the index the new product will get. Rows
        // need not be grouped by product: for products 7, 9, 7 the third row finds index 0 and
        // adds to the first entry.
        auto [it, first] = position.try_emplace(product_id, views.size());
        if (first) {
            views.push_back(Record{{"product_id", product_id},
                                   {"name", row.at("product_name")},
                                   {"context", Record::array()}});
        }
        Record& context = views[it->second]["context"];
        const std::string option = option_text(row);
        // Variants with the same colour and size give one text, and a variant with neither gives
        // none, so a product without options keeps an empty context.
        if (!option.empty() && std::find(context.begin(), context.end(), option) == context.end()) {
            context.push_back(option);
        }
    }
    return views;
}

Record SalesSourceManagementService::register_source(
    std::string_view session_token, const Json& store_id,
    const SalesSourceRegistration& registration) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    const std::string ref = text::trim(registration.account_ref);
    if (ref.empty()) throw InvalidValue("account_ref is required.");
    const auto account = accounts::get_store_channel_account_by_ref(store, ref, true);
    if (!account) throw MerchantSalesSourceAccountNotFound(kAccountMissing);
    // Channel and provider account id are taken from the store's account row, not from the
    // request, so the caller picks an account only by its reference.
    const std::string channel = account->at("channel").get<std::string>();
    const std::string provider_id = account->at("external_account_id").get<std::string>();
    const Record result = run_change([&] {
        return sources::register_channel_source_idempotent(
            store, channel, provider_id, registration.external_source_id, registration.source_type,
            registration.display_name, registration.request_id);
    });
    // The source id comes from the repository's result, since the request carries none. A result
    // without created is answered as false.
    return Record{{"source", get_source(session_token, store, result.at("source_id"))},
                  {"created", result.value("created", false)}};
}

Record SalesSourceManagementService::set_source_active(std::string_view session_token,
                                                       const Json& store_id, const Json& source_id,
                                                       const Json& active,
                                                       std::string_view request_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    const std::int64_t id = owned_source(store, source_id);
    // optional_flag gives nothing for null and for an empty string. In a list query that means no
    // filter, but a change needs a definite value.
    const auto flag = optional_flag(active, "active");
    if (!flag) throw InvalidValue("active is required.");
    const Record result = run_change([&] {
        return sources::set_channel_source_active_idempotent(id, store, *flag, request_id);
    });
    return Record{{"source", get_source(session_token, store, id)},
                  {"changed", result.value("changed", false)}};
}

Record SalesSourceManagementService::replace_products(std::string_view session_token,
                                                      const Json& store_id, const Json& source_id,
                                                      const Json& product_ids,
                                                      std::string_view request_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    const std::int64_t id = owned_source(store, source_id);
    if (!product_ids.is_array()) throw InvalidValue("product_ids must be a list.");
    std::vector<std::int64_t> ids;
    ids.reserve(product_ids.size());
    // All ids are converted before the repository is called, so one entry that fails to convert
    // stops the whole request with nothing changed. Order and repeats are passed on as given, and
    // an empty list goes through as an empty vector.
    for (const Json& product_id : product_ids) {
        ids.push_back(database::accounting_repository::whole_number(product_id));
    }
    const Record result = run_change([&] {
        return sources::replace_source_product_mappings_idempotent(id, ids, store, request_id);
    });
    return Record{{"source", get_source(session_token, store, id)},
                  {"changed", result.value("changed", false)}};
}

Record SalesSourceManagementService::change_product(std::string_view session_token,
                                                    const Json& store_id, const Json& source_id,
                                                    const Json& product_id, bool add,
                                                    std::string_view request_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    const std::int64_t id = owned_source(store, source_id);
    // Converted outside run_change, so an error from the conversion reaches the caller
    // untranslated.
    const std::int64_t product = database::accounting_repository::whole_number(product_id);
    const Record result = run_change([&] {
        return sources::change_source_product_mapping_idempotent(
            id, product, store, {.add = add, .request_id = request_id});
    });
    return Record{{"source", get_source(session_token, store, id)},
                  {"changed", result.value("changed", false)}};
}

}  // namespace quilvane::services
