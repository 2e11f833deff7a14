#pragma once
// ProductManagementService: the store-authorized boundary of the catalogue.
// Every operation first has the authentication service authorize the session
// for the store (its errors pass unchanged), then works on the authorized
// store's id only: variants as ProductVariantView records, photos as
// ProductImageView lists, photo files as ProductImageContent.
//
// The three catalogue writes demand a request id (the repository alone would
// take none) and answer a replay with the record as it reads now. The
// repository's conflict becomes ProductRequestConflict; its InvalidValue
// refusals pass unchanged. Holds only the authentication service: safe to call
// from any number of threads.
#include <memory>
#include <string>
#include <string_view>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/error.hpp"
#include "app/common/record.hpp"
#include "app/database/product_image_repository.hpp"

namespace quilvane::services {

// "Product variant is not available.", "Product image is not available." or
// "Product image content is not available.".
QUILVANE_ERROR_KIND(ProductVariantNotFound, Error);
// "Product request conflicts with an earlier request."
QUILVANE_ERROR_KIND(ProductRequestConflict, Error);

// Loose fields as callers send them: numbers as JSON numbers or text, null for
// absent. `request_id` is required (1 to 200 characters after trimming).
struct ProductVariantFields {
    Record name = nullptr;
    Record description = nullptr;
    Record price = nullptr;
    Record color = nullptr;
    Record size = nullptr;
    Record stock = nullptr;
    Record request_id = nullptr;
    Record cost_price = nullptr;
};

// One product with its whole set of options (`variants`, a ProductCatalogTree
// list); `product_id` null for a new product.
struct ProductCatalogFields {
    Record product_id = nullptr;
    Record name = nullptr;
    Record description = nullptr;
    Record price = nullptr;
    Record variants = nullptr;
    Record request_id = nullptr;
};

using ProductImageUpload = database::product_image_repository::NewProductImage;
using ProductImageChange = database::product_image_repository::ProductImageChange;

// A photo file: its bytes, the recorded content type and a file name.
struct ProductImageContent {
    std::string data;
    std::string content_type;
    std::string filename;
};

class ProductManagementService {
  public:
    explicit ProductManagementService(
        std::shared_ptr<const auth::MerchantAuthService> auth_service);

    // Ids (store, variant, product, image) are whole numbers given as JSON
    // numbers or text.

    // ProductVariantView of every active variant, in listing order, with effective_price.
    Record list_product_variants(std::string_view session_token, const Json& store_id) const;

    // ProductVariantView without effective_price; ProductVariantNotFound unless the
    // variant is active and belongs to a shown product of the store.
    Record get_product_variant(std::string_view session_token, const Json& store_id,
                               const Json& variant_id) const;

    // The new (or recorded) variant, read as get_product_variant reads it.
    Record create_product_variant(std::string_view session_token, const Json& store_id,
                                  const ProductVariantFields& fields) const;

    // The saved product's active variants, from the listing.
    Record save_product_catalog(std::string_view session_token, const Json& store_id,
                                const ProductCatalogFields& fields) const;

    // A variant not visible in the store is refused before any change.
    Record update_product_variant(std::string_view session_token, const Json& store_id,
                                  const Json& variant_id, const ProductVariantFields& fields) const;

    // True when the product was shown and is now hidden, false when already hidden.
    bool delete_product(std::string_view session_token, const Json& store_id,
                        const Json& product_id) const;

    Record list_product_images(std::string_view session_token, const Json& store_id,
                               const Json& product_id) const;
    Record list_store_product_images(std::string_view session_token, const Json& store_id) const;

    // The photo's file, which must be a regular file of the recorded size.
    ProductImageContent get_product_image_content(std::string_view session_token,
                                                  const Json& store_id, const Json& product_id,
                                                  const Json& image_id) const;

    // Each answers the product's photos after the change.
    Record add_product_image(std::string_view session_token, const Json& store_id,
                             const Json& product_id, const ProductImageUpload& upload) const;
    Record update_product_image(std::string_view session_token, const Json& store_id,
                                const Json& product_id, const Json& image_id,
                                const ProductImageChange& change) const;
    Record delete_product_image(std::string_view session_token, const Json& store_id,
                                const Json& product_id, const Json& image_id) const;

  private:
    std::int64_t authorized_store(std::string_view session_token, const Json& store_id) const;
    Record variant_view(std::int64_t store_id, std::int64_t variant_id) const;

    std::shared_ptr<const auth::MerchantAuthService> auth_;
};

}  // namespace quilvane::services
