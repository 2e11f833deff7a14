#pragma once
// Product photos: the strict JPEG/PNG check, the media root and the rule that
// turns a storage key into a path inside it, atomic file writes, and the
// product_images table with its one-main-image invariant.
//
// Every function opens its own connection and is safe to call from any thread;
// each upload writes a file of its own name, so concurrent uploads never meet.
// Refusals raise InvalidValue with one English sentence. Lists are JSON arrays
// of ProductImageView records, which never carry the storage key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"

namespace quilvane::database::product_image_repository {

inline constexpr std::size_t MAX_IMAGE_BYTES = 8'388'608;

struct ImageType {
    std::string_view content_type;
    std::string_view leading_bytes;
    std::string_view extension;
};

inline constexpr std::array<ImageType, 2> ALLOWED_IMAGE_TYPES{{
    {"image/jpeg", std::string_view("\xFF\xD8\xFF", 3), ".jpg"},
    {"image/png", std::string_view("\x89PNG\r\n\x1A\n", 8), ".png"},
}};

struct ImageBytes {
    std::string bytes;
    std::string content_type;  // normalised: "image/jpeg" or "image/png"
    std::string extension;     // ".jpg" or ".png"
};

// The shared image check (photos and the store logo): strict Base64, optionally
// behind a data URL header, 1 to MAX_IMAGE_BYTES bytes, the type's leading
// bytes and a complete file (PNG IHDR/IEND, JPEG FF D9). Decodes nothing else.
ImageBytes _image_bytes(std::string_view data_base64, std::string_view content_type);

// Creates product_images and its index when the schema gate allows.
void ensure_product_image_tables();

// PRODUCT_MEDIA_ROOT (trimmed, "~" expanded), else "product-media" in the data
// folder; absolute with symbolic links resolved. Read at every call.
std::filesystem::path media_root();

// The file path of a storage key, inside the media root after links are
// resolved (compared by path components). Refuses an empty key, a NUL, a key
// beginning with "/" or "\", a ".." component, or a path outside the root:
// "Product image storage key is invalid.".
std::filesystem::path resolve_media_path(std::string_view storage_key);

// "<first 16 hex of SHA-256>-<32 hex of a random UUID><extension>": the file
// name of a stored photo or logo.
std::string media_file_name(std::string_view bytes, std::string_view extension);

// Writes bytes to the resolved path of `storage_key` so the file exists whole
// or not at all: a temporary file beside it, fsync, rename, fsync of the folder.
// Creates missing folders, and removes them again when the write fails.
// File-system failures raise Error. Returns the final path.
std::filesystem::path write_media_file(std::string_view storage_key, std::string_view bytes);

// Photos of one product (shown or hidden): main image first, then sort order, id.
Record list_product_images(std::int64_t store_id, std::int64_t product_id);

// Photos of the store's shown products: by product id, then as above.
Record list_store_product_images(std::int64_t store_id);

// The whole row (storage key included) when store, product and image match.
std::optional<Record> get_product_image(std::int64_t store_id, std::int64_t product_id,
                                        std::int64_t image_id);

struct NewProductImage {
    std::optional<std::string> filename{};  // only its last path component is kept
    std::string content_type{};
    std::string data_base64{};
    std::optional<std::string> color{};  // must match an active colour of the product
    bool is_primary = false;
};

// Checks and stores a photo of a shown product; the first photo of a product
// is its main image whatever was asked. On any failure neither a row nor the
// file remains, nor a folder the upload made. Returns the product's photos.
Record create_product_image(std::int64_t store_id, std::int64_t product_id,
                            const NewProductImage& image);

struct ProductImageChange {
    std::optional<std::string> color{};  // absent or blank removes the link
    bool is_primary = false;
};

// Changes a photo's colour link and main flag; un-marking the only photo is
// refused. Returns the product's photos.
Record update_product_image(std::int64_t store_id, std::int64_t product_id, std::int64_t image_id,
                            const ProductImageChange& change);

// Deletes the row (promoting the next photo when it was the main image), then
// its file; a file that cannot be removed raises Error with the row already
// gone. Returns the product's photos.
Record delete_product_image(std::int64_t store_id, std::int64_t product_id, std::int64_t image_id);

// The photo to show for a colour: one linked to that colour (case-insensitive),
// else the main image, else the first by sort order and id.
std::optional<Record> get_preferred_product_image(std::int64_t store_id, std::int64_t product_id,
                                                  const std::optional<std::string>& color = {});

// The store's photo with exactly this storage key.
std::optional<Record> get_product_image_by_storage_key(std::int64_t store_id,
                                                       std::string_view storage_key);

}  // namespace quilvane::database::product_image_repository
