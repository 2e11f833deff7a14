/*
 * Serves catalogue and photo requests for one store. Each public method first trades the session
 * token and loose store id for an authorized numeric id through authorized_store, then passes only
 * that number to the repositories. Other loose ids go through whole_id after that, so a bad one is
 * reported only to an authorized session. Variant rows leave through one of two variant_view_of
 * overloads, and the three catalogue writes run inside catalogue_write and answer with what a read
 * finds afterwards. Photo files are read from disk and must match the size in their row.
 */
#include "server/services/product_management_service.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/common/text.hpp"
#include "app/database/accounting_costs.hpp"
#include "app/database/product_repository.hpp"

namespace quilvane::services {
namespace {

namespace products = database::product_repository;
namespace images = database::product_image_repository;

constexpr const char* kVariantMissing = "Product variant is not available.";
constexpr const char* kImageMissing = "Product image is not available.";
constexpr const char* kContentMissing = "Product image content is not available.";
constexpr const char* kConflict = "Product request conflicts with an earlier request.";
constexpr std::size_t kMaxRequestId = 200;

std::int64_t whole_id(const Json& value) {
    return database::accounting_repository::whole_number(value);
}

// Null stays null, so a missing amount is not shown as 0, while a whole 12 becomes 12.0. Text is
// not converted: get<double> throws on it.
Record as_money(const Record& value) {
    if (value.is_null()) return nullptr;
    return value.get<double>();
}

// The view keeps the row's keys but pins their types: money as floating-point
// on both backends, whatever the engine handed back.
Record variant_view_of(const Record& row) {
    Record view = Record::object();
    view["product_id"] = row.at("product_id").get<std::int64_t>();
    view["product_name"] = row.at("product_name");
    view["description"] = row.at("description");
    view["base_price"] = row.at("base_price").get<double>();
    view["variant_id"] = row.at("variant_id").get<std::int64_t>();
    view["sku"] = row.at("sku");
    view["color"] = row.at("color");
    view["size"] = row.at("size");
    view["stock"] = row.at("stock").get<std::int64_t>();
    view["cost_price"] = as_money(row.at("cost_price"));
    return view;
}

// The same view straight from the list's columns: no record of the row is built
// and taken apart.
Record variant_view_of(const database::RowReader& row) {
    using Column = products::VariantRowColumn;
    // The enumerator's number is the column index handed to the reader, so VariantRowColumn must
    // stay in step with the order of the columns in the row.
    auto value = [&](Column c) { return row.record_value(static_cast<std::size_t>(c)); };
    Record view = Record::object();
    // Appended in the view's order: a catalogue has thousands of rows, and each
    // keyed insert would search the members before it.
    auto& members = view.get_ref<Record::object_t&>();
    // Eleven is the number of members appended below, the ten of the record overload plus
    // effective_price; raise it with each new member to keep the appends from reallocating.
    members.reserve(11);
    members.emplace_back("product_id", value(Column::product_id).get<std::int64_t>());
    members.emplace_back("product_name", value(Column::product_name));
    members.emplace_back("description", value(Column::description));
    members.emplace_back("base_price", value(Column::base_price).get<double>());
    members.emplace_back("variant_id", value(Column::variant_id).get<std::int64_t>());
    members.emplace_back("sku", value(Column::sku));
    members.emplace_back("color", value(Column::color));
    members.emplace_back("size", value(Column::size));
    members.emplace_back("stock", value(Column::stock).get<std::int64_t>());
    members.emplace_back("cost_price", as_money(value(Column::cost_price)));
    members.emplace_back("effective_price", value(Column::effective_price).get<double>());
    return view;
}

// The trimmed request id of a catalogue write, which must have 1 to 200 characters.
Record required_request_id(const Record& value) {
    // Stays empty for null, which then fails the length check with the same message as blank text.
    std::string raw;
    if (value.is_string()) {
        raw = value.get<std::string>();
    } else if (value.is_number_integer()) {
        // A whole number becomes its digits, so 42 and the text " 42 " give the same id. A
        // floating-point number, even 42.0, is refused below.
        raw = value.dump();
    } else if (!value.is_null()) {
        throw InvalidValue("A valid request_id is required.");
    }
    std::string trimmed = text::trim(raw);
    const std::size_t length = text::length(trimmed);
    if (length < 1 || length > kMaxRequestId) {
        throw InvalidValue("A valid request_id is required.");
    }
    return trimmed;
}

// Takes the checked request id apart from the fields, because fields.request_id still holds the
// caller's raw value. The initializers must keep the order in which VariantInput declares its
// members.
products::VariantInput variant_input(const ProductVariantFields& fields, Record request_id) {
    return {.name = fields.name,
            .description = fields.description,
            .price = fields.price,
            .color = fields.color,
            .size = fields.size,
            .stock = fields.stock,
            .request_id = std::move(request_id),
            .cost_price = fields.cost_price};
}

// Runs a catalogue write; the repository's conflict, whichever its message,
// leaves as this service's own.
template <class F>
auto catalogue_write(F&& write) {
    try {
        return write();
    } catch (const products::ProductMutationConflict&) {
        throw ProductRequestConflict(kConflict);
    }
}

std::string read_whole_file(const std::filesystem::path& path, std::uintmax_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ProductVariantNotFound(kContentMissing);
    std::string data(static_cast<std::size_t>(size), '\0');
    // Asks for no more than size bytes, so the test below needs both parts: with size 10, a 9-byte
    // file gives gcount 9, and a 12-byte file gives gcount 10 but leaves a byte for peek to find.
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // A file that shrank between the size check and the read is not the recorded one.
    if (static_cast<std::uintmax_t>(in.gcount()) != size || in.peek() != EOF) {
        throw ProductVariantNotFound(kContentMissing);
    }
    return data;
}

}  // namespace

ProductManagementService::ProductManagementService(
    std::shared_ptr<const auth::MerchantAuthService> auth_service)
    : auth_(std::move(auth_service)) {
    // Tests the member, because the parameter has been moved from and is null by now.
    if (!auth_) throw std::invalid_argument("ProductManagementService needs an auth service.");
}

// Answers the id from the authorization record, not the caller's value, which may be text. A
// refused session or store throws here, so no caller goes on to a repository call.
std::int64_t ProductManagementService::authorized_store(std::string_view session_token,
                                                        const Json& store_id) const {
    const Record authorization = auth_->authorize_store(session_token, store_id);
    return authorization.at("store").at("id").get<std::int64_t>();
}

Record ProductManagementService::variant_view(std::int64_t store_id,
                                              std::int64_t variant_id) const {
    // Both ids have the same type and the repository takes the variant first, the reverse of this
    // method's own order; swapped arguments would still compile.
    const auto row = products::get_variant_details(variant_id, store_id);
    if (!row) throw ProductVariantNotFound(kVariantMissing);
    return variant_view_of(*row);
}

Record ProductManagementService::list_product_variants(std::string_view session_token,
                                                       const Json& store_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    Record views = Record::array();
    auto& list = views.get_ref<Record::array_t&>();
    // Rows are appended in the order visited, each converted at once, so no second list of raw
    // rows is held here. A store without variants gets an empty array, not null.
    products::visit_product_variants(
        store, [&](const database::RowReader& row) { list.push_back(variant_view_of(row)); });
    return views;
}

Record ProductManagementService::get_product_variant(std::string_view session_token,
                                                     const Json& store_id,
                                                     const Json& variant_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    return variant_view(store, whole_id(variant_id));
}

Record ProductManagementService::create_product_variant(std::string_view session_token,
                                                        const Json& store_id,
                                                        const ProductVariantFields& fields) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    const auto input = variant_input(fields, required_request_id(fields.request_id));
    const std::int64_t variant_id =
        catalogue_write([&] { return products::create_product_variant(store, input); });
    // The write has returned by now, so ProductVariantNotFound from this read does not mean that
    // nothing was written.
    return variant_view(store, variant_id);
}

Record ProductManagementService::save_product_catalog(std::string_view session_token,
                                                      const Json& store_id,
                                                      const ProductCatalogFields& fields) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    const products::CatalogInput input{.product_id = fields.product_id,
                                       .name = fields.name,
                                       .description = fields.description,
                                       .price = fields.price,
                                       .variants = fields.variants,
                                       .request_id = required_request_id(fields.request_id)};
    // The returned id is needed for the listing below, since fields.product_id is null for a new
    // product.
    const std::int64_t product_id =
        catalogue_write([&] { return products::save_product_catalog(store, input); });
    Record views = Record::array();
    auto& list = views.get_ref<Record::array_t&>();
    // Uses the column overload, so these views carry effective_price, which the create and update
    // answers lack.
    products::visit_product_variants_of(store, product_id, [&](const database::RowReader& row) {
        list.push_back(variant_view_of(row));
    });
    return views;
}

Record ProductManagementService::update_product_variant(std::string_view session_token,
                                                        const Json& store_id,
                                                        const Json& variant_id,
                                                        const ProductVariantFields& fields) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    const std::int64_t variant = whole_id(variant_id);
    variant_view(store, variant);  // refuses a variant the store does not show, before any change
    const auto input = variant_input(fields, required_request_id(fields.request_id));
    const std::int64_t updated =
        catalogue_write([&] { return products::update_product_variant(variant, store, input); });
    // Reads the id the repository answered rather than the one requested, so the view follows the
    // repository if the two differ.
    return variant_view(store, updated);
}

bool ProductManagementService::delete_product(std::string_view session_token, const Json& store_id,
                                              const Json& product_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    return products::delete_product(store, whole_id(product_id));
}

Record ProductManagementService::list_product_images(std::string_view session_token,
                                                     const Json& store_id,
                                                     const Json& product_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    return images::list_product_images(store, whole_id(product_id));
}

Record ProductManagementService::list_store_product_images(std::string_view session_token,
                                                           const Json& store_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    return images::list_store_product_images(store);
}

ProductImageContent ProductManagementService::get_product_image_content(
    std::string_view session_token, const Json& store_id, const Json& product_id,
    const Json& image_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    const std::int64_t image = whole_id(image_id);
    // Store, product and image all go into the lookup; no row for that combination is reported as
    // a missing image, before the disk is touched.
    const auto row = images::get_product_image(store, whole_id(product_id), image);
    if (!row) throw ProductVariantNotFound(kImageMissing);
    const std::filesystem::path path =
        images::resolve_media_path(row->at("storage_key").get<std::string>());

    // The error_code overloads report failure through this variable instead of throwing, so a
    // missing or unreadable file ends as ProductVariantNotFound, not as a filesystem_error.
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(path, error);
    if (error || !regular) throw ProductVariantNotFound(kContentMissing);
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // Type and sign are tested before the cast, as -1 would turn into the largest uintmax_t, the
    // very value file_size returns on failure. A recorded 2048 needs a file of exactly 2048 bytes.
    const Record& recorded = row->at("byte_size");
    if (error || !recorded.is_number_integer() || recorded.get<std::int64_t>() < 0 ||
        static_cast<std::uintmax_t>(recorded.get<std::int64_t>()) != size) {
        throw ProductVariantNotFound(kContentMissing);
    }

    ProductImageContent content;
    content.data = read_whole_file(path, size);
    content.content_type = row->at("content_type").get<std::string>();
    // The conditional makes a temporary, either a copy of the name or a null record, and binding
    // it to a const reference keeps it alive until the function returns.
    const Record& original = row->contains("original_name") ? row->at("original_name") : Record();
    if (original.is_string() && !original.get<std::string>().empty()) {
        content.filename = original.get<std::string>();
    } else {
        // A missing, null, non-text or empty name gives, for image 17, product-image-17, with no
        // extension.
        content.filename = "product-image-" + std::to_string(image);
    }
    return content;
}

Record ProductManagementService::add_product_image(std::string_view session_token,
                                                   const Json& store_id, const Json& product_id,
                                                   const ProductImageUpload& upload) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    // No request id is demanded here and catalogue_write is not used, so the image repository's
    // exceptions reach the caller unchanged.
    return images::create_product_image(store, whole_id(product_id), upload);
}

Record ProductManagementService::update_product_image(std::string_view session_token,
                                                      const Json& store_id, const Json& product_id,
                                                      const Json& image_id,
                                                      const ProductImageChange& change) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    // Both ids are parsed as arguments, whose order of evaluation is unspecified: if both are bad,
    // either one may be reported.
    return images::update_product_image(store, whole_id(product_id), whole_id(image_id), change);
}

Record ProductManagementService::delete_product_image(std::string_view session_token,
                                                      const Json& store_id, const Json& product_id,
                                                      const Json& image_id) const {
    const std::int64_t store = authorized_store(session_token, store_id);
    return images::delete_product_image(store, whole_id(product_id), whole_id(image_id));
}

}  // namespace quilvane::services
