/*
 * Tests the product photo repository with a database and a media folder together, since an upload
 * or a delete has to keep the two in step. Each test starts with one product in two variants,
 * uploads small PNG files through the fixture, and then compares the returned photo lists, the
 * table's row count and the files or folders on disk. Refusals are matched by their exact
 * sentence. The order of the lists matters throughout: the main image comes first, and the tests
 * pick ids by position.
 */
#include "app/database/product_image_repository.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/common/base64.hpp"
#include "app/common/digest.hpp"
#include "tests/database/product_fixture.hpp"
#include "tests/database/product_image_samples.hpp"

namespace quilvane::testing {
namespace {

namespace images = database::product_image_repository;
namespace products = database::product_repository;
namespace fs = std::filesystem;

class ProductImages : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        // A skip or fatal failure in the base set-up returns only from that function, so it is
        // checked again here before the store is used.
        if (IsSkipped() || HasFatalFailure()) return;
        std::int64_t variant = products::create_product_variant(
            store_id, {.name = "Dress", .price = 500.0, .color = "Navy Blue", .stock = 1});
        // Same product name, so this variant joins the Dress product. Its colour differs from the
        // first only in letter case, which gives the colour tests two spellings to choose from.
        products::create_product_variant(
            store_id,
            {.name = "Dress", .price = 500.0, .color = "navy blue", .size = "L", .stock = 1});
        // create_product_variant returns the id of the variant, so the product behind it is looked
        // up.
        product_id =
            scalar("SELECT product_id FROM product_variants WHERE id = ?", {variant}).as_int();
    }

    // Uploads a PNG whose bytes depend on marker, so photos with different markers have different
    // digests. Returns the product's whole photo list, not just the new entry. Passing no filename
    // is different from passing an empty one, and both can be tested.
    Record upload(char marker, bool primary = false, std::optional<std::string> color = {},
                  std::optional<std::string> filename = "photo.png") {
        return images::create_product_image(store_id, product_id,
                                            {.filename = std::move(filename),
                                             .content_type = "image/png",
                                             .data_base64 = base64_encode(sample_png(marker)),
                                             .color = std::move(color),
                                             .is_primary = primary});
    }

    // Regular files under the media root, wherever they are.
    std::vector<fs::path> media_files() const {
        std::vector<fs::path> found;
        // A missing root counts as no files; the directory iterator would throw on it.
        if (!fs::exists(media_root())) return found;
        for (const auto& entry : fs::recursive_directory_iterator(media_root())) {
            if (entry.is_regular_file()) found.push_back(entry.path());
        }
        return found;
    }

    // The media root (as ".") and every folder under it, when it exists.
    std::set<std::string> media_folders() const {
        std::set<std::string> found;
        if (!fs::exists(media_root())) return found;
        found.insert(".");
        for (const auto& entry : fs::recursive_directory_iterator(media_root())) {
            if (entry.is_directory()) {
                // Stored relative to the root, so the sets can be compared with plain folder names
                // such as "store-1/product-1".
                found.insert(entry.path().lexically_relative(media_root()).string());
            }
        }
        return found;
    }

    // Matches the folder part of the storage keys and has to change along with it.
    std::string product_folder() const {
        return "store-" + std::to_string(store_id) + "/product-" + std::to_string(product_id);
    }

    // Keeps the order of the list, so comparing the result checks the sorting as well as the
    // content.
    static std::vector<std::int64_t> ids(const Record& list) {
        std::vector<std::int64_t> out;
        for (const Record& view : list) out.push_back(view["id"].get<std::int64_t>());
        return out;
    }

    // Runs parallel to ids: position n in both vectors belongs to the same photo.
    static std::vector<bool> main_flags(const Record& list) {
        std::vector<bool> out;
        for (const Record& view : list) out.push_back(view["is_primary"].get<bool>());
        return out;
    }

    template <class F>
    static std::string refusal(F&& f) {
        try {
            f();
        } catch (const InvalidValue& e) {
            // Only InvalidValue counts as a refusal. Any other exception passes through and fails
            // the test.
            return e.what();
        }
        return "accepted";
    }

    std::int64_t product_id = 0;
};

TEST_P(ProductImages, AnUploadStoresTheFileAndAViewWithoutItsKey) {
    Record list = upload('a');
    ASSERT_EQ(list.size(), 1u);
    const Record& view = list[0];
    std::vector<std::string> keys;
    for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
    // Compared as an ordered list, so a new, missing or moved field fails. This is also what shows
    // that storage_key is not handed out in a view.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "product_id", "color", "content_type", "byte_size",
                                        "original_name", "sort_order", "is_primary"}));
    EXPECT_EQ(view["byte_size"], sample_png('a').size());
    EXPECT_EQ(view["original_name"], "photo.png");
    EXPECT_TRUE(view["is_primary"].get<bool>()) << "the first photo is the main image";

    std::optional<Record> row =
        images::get_product_image(store_id, product_id, view["id"].get<std::int64_t>());
    ASSERT_TRUE(row);
    const std::string key = (*row)["storage_key"].get<std::string>();
    const std::string prefix =
        "store-" + std::to_string(store_id) + "/product-" + std::to_string(product_id) + "/";
    // A key is the product's folder, 16 hex digits of the content's SHA-256, a dash, 32 hex digits
    // and the extension.
    EXPECT_TRUE(std::regex_match(key, std::regex(prefix + "[0-9a-f]{16}-[0-9a-f]{32}\\.png")))
        << key;
    EXPECT_EQ(key.substr(prefix.size(), 16), sha256_hex(sample_png('a')).substr(0, 16));
    std::ifstream in(images::resolve_media_path(key), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), sample_png('a'));
    EXPECT_EQ(media_files().size(), 1u) << "a temporary file was left behind";
    EXPECT_EQ(images::get_product_image_by_storage_key(store_id, key).value()["id"], view["id"]);
    // A correct key still finds nothing when asked for by another store, and the check below does
    // the same for a photo id under the wrong product.
    EXPECT_FALSE(images::get_product_image_by_storage_key(add_store("Other"), key));
    EXPECT_FALSE(
        images::get_product_image(store_id, product_id + 1, view["id"].get<std::int64_t>()));
}

TEST_P(ProductImages, FileNamesLoseTheirFoldersAndControlCharacters) {
    // Both kinds of slash end a folder name, and control characters are dropped. When nothing
    // usable is left, as with "folder/" or "..", the name becomes "product-image". A name of 300
    // characters is cut to 240.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\me\\shot.png", "shot.png"},
        {"bad\nname\x7F.png", "badname.png"},
        {std::nullopt, "product-image"},
        {"", "product-image"},
        {"folder/", "product-image"},
        {"..", "product-image"},
        {std::string(300, 'n'), std::string(240, 'n')},
    };
    char marker = 'a';
    for (const auto& [given, expected] : cases) {
        // The first photo is the main image and the later ones sort behind it, so back() is the
        // upload just made.
        Record list = upload(marker++, false, std::nullopt, given);
        EXPECT_EQ(list.back()["original_name"], expected) << given.value_or("(none)");
    }
}

// Tries five kinds of refusal: an unknown colour, an unknown product, another store's product, bad
// base64 and a deleted product. The two checks at the end cover all of them at once.
TEST_P(ProductImages, AFailedUploadLeavesNeitherRowNorFile) {
    EXPECT_EQ(refusal([&] { upload('a', false, "Crimson"); }),
              "Image color must match one of this product's active colors.");
    EXPECT_EQ(refusal([&] {
                  images::create_product_image(
                      store_id, 9999,
                      {.content_type = "image/png", .data_base64 = base64_encode(sample_png())});
              }),
              "Product is not available.");
    EXPECT_EQ(refusal([&] {
                  images::create_product_image(
                      add_store("Other"), product_id,
                      {.content_type = "image/png", .data_base64 = base64_encode(sample_png())});
              }),
              "Product is not available.");
    EXPECT_EQ(refusal([&] {
                  images::create_product_image(
                      store_id, product_id,
                      {.content_type = "image/png", .data_base64 = "not base64!"});
              }),
              "Product image data is invalid.");
    // Comes after the other cases, because from here on each upload for this product is refused
    // for this reason.
    products::delete_product(store_id, product_id);
    EXPECT_EQ(refusal([&] { upload('b'); }), "Product is not available.");

    EXPECT_EQ(count("product_images"), 0);
    EXPECT_TRUE(media_files().empty());
}

// An upload may have to create the root, the store's folder and the product's folder. When it is
// refused, it has to remove those it created and keep those that were there, even empty ones. With
// only the store's folder present, for example, just the product's folder goes again.
TEST_P(ProductImages, ARefusedUploadTakesAwayOnlyTheFoldersItMade) {
    const std::string store_folder = "store-" + std::to_string(store_id);
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"nothing yet", {}},
        {"an empty media root", {"."}},
        {"the store's folder", {".", store_folder}},
        {"the product's own folder", {".", store_folder, product_folder()}},
        {"another product's folder", {".", store_folder, store_folder + "/product-999"}},
    };
    for (const auto& [name, existing] : cases) {
        // Each case starts from no media root at all, so folders from the case before can't hide a
        // mistake.
        fs::remove_all(media_root());
        for (const std::string& folder : existing) fs::create_directories(media_root() / folder);
        const std::set<std::string> before = media_folders();
        EXPECT_EQ(refusal([&] { upload('a', false, "Crimson"); }),
                  "Image color must match one of this product's active colors.")
            << name;
        EXPECT_EQ(media_folders(), before) << name;
    }
    EXPECT_EQ(count("product_images"), 0);
}

TEST_P(ProductImages, FileSystemFailuresAreReportedAsErrors) {
    // Tells the two kinds of exception apart: a refusal gets a prefix, so it can't pass for a file
    // system error with the same text.
    const auto failure = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const InvalidValue& e) {
            return std::string("refusal: ") + e.what();
        } catch (const Error& e) {
            return e.what();
        }
        return "no error";
    };
    // A file stands where the store's folder belongs.
    fs::create_directories(media_root());
    const fs::path blocker = media_root() / ("store-" + std::to_string(store_id));
    // The stream is a temporary, so the file is closed by the end of this line and stands in the
    // way of the folder.
    std::ofstream(blocker) << "x";
    EXPECT_EQ(failure([&] { upload('a'); }),
              "Product image folder could not be created: Not a directory");
    EXPECT_EQ(count("product_images"), 0);
    fs::remove(blocker);

    // A folder stands where a stored photo's file was: the row is gone all the same.
    const std::int64_t id = ids(upload('a'))[0];
    const fs::path file =
        images::resolve_media_path(images::get_product_image(store_id, product_id, id)
                                       .value()["storage_key"]
                                       .get<std::string>());
    fs::remove(file);
    // Makes the path a folder with something in it, which can't be removed as a file or as an
    // empty folder.
    fs::create_directories(file / "inside");
    EXPECT_EQ(failure([&] { images::delete_product_image(store_id, product_id, id); }),
              "Product image file could not be removed: Is a directory");
    EXPECT_EQ(count("product_images"), 0);
}

// No stored colour or key holds a NUL, so such a value matches nothing.
TEST_P(ProductImages, ColoursAndKeysHoldingNulMatchNothing) {
    const std::int64_t main = ids(upload('a'))[0];
    const std::string key = images::get_product_image(store_id, product_id, main)
                                .value()["storage_key"]
                                .get<std::string>();
    // The length is spelled out because the literal would otherwise end at "Navy". The same goes
    // for the strings ending in NUL below, which would turn into the valid colour "Navy Blue".
    EXPECT_EQ(refusal([&] { upload('b', false, std::string("Navy\0 Blue", 10)); }),
              "Image color must match one of this product's active colors.");
    EXPECT_EQ(refusal([&] {
                  images::update_product_image(store_id, product_id, main,
                                               {.color = std::string("Navy Blue\0", 10)});
              }),
              "Image color must match one of this product's active colors.");
    // Looking up a preferred photo doesn't refuse an unknown colour; it falls back to the main
    // image.
    EXPECT_EQ(
        images::get_preferred_product_image(store_id, product_id, std::string("Navy Blue\0", 10))
            .value()["id"],
        main);
    // Matches the stored key up to the NUL, so a comparison that stopped there would wrongly find
    // the photo.
    EXPECT_FALSE(images::get_product_image_by_storage_key(store_id, key + '\0'));
    EXPECT_EQ(media_files().size(), 1u);
}

TEST_P(ProductImages, AnUploadThroughALinkOutOfTheRootIsRefused) {
    TempDir outside("quilvane-outside");
    fs::create_directories(media_root());
    // The store's folder is itself a link, so the key looks harmless as text and only resolving it
    // shows that it leaves the root.
    fs::create_symlink(outside.path(), media_root() / ("store-" + std::to_string(store_id)));
    EXPECT_EQ(refusal([&] { upload('a'); }), "Product image storage key is invalid.");
    // Not even the product's folder may appear on the other side of the link.
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_EQ(count("product_images"), 0);
}

TEST_P(ProductImages, TheMainImageMovesAsAskedAndNeverDisappears) {
    std::int64_t first = ids(upload('a'))[0];
    // Uploading b as main takes the flag from a, which gives the order b, a. The next upload, c,
    // goes last, hence index 2.
    Record list = upload('b', true);
    std::int64_t second = ids(list)[0];
    EXPECT_EQ(ids(list), (std::vector<std::int64_t>{second, first}));
    EXPECT_EQ(main_flags(list), (std::vector<bool>{true, false}));
    std::int64_t third = ids(upload('c'))[2];

    // Taking the flag from b passes it to a, the first of the others, and the list becomes a, b,
    // c.
    list = images::update_product_image(store_id, product_id, second, {.is_primary = false});
    EXPECT_EQ(ids(list), (std::vector<std::int64_t>{first, second, third}))
        << "the first other photo by sort order takes the main flag";
    EXPECT_EQ(main_flags(list), (std::vector<bool>{true, false, false}));

    // Making c the main image moves it to the front: c, a, b. Deleting it below hands the flag
    // back to a.
    list = images::update_product_image(store_id, product_id, third, {.is_primary = true});
    EXPECT_EQ(main_flags(list), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(ids(list)[0], third);

    list = images::delete_product_image(store_id, product_id, third);
    EXPECT_EQ(ids(list), (std::vector<std::int64_t>{first, second}));
    EXPECT_EQ(main_flags(list), (std::vector<bool>{true, false}));
    images::delete_product_image(store_id, product_id, first);
    // The empty update doesn't ask for the main flag. With b as the only photo left there is no
    // other to take it, so the update is refused.
    EXPECT_EQ(refusal([&] { images::update_product_image(store_id, product_id, second, {}); }),
              "A product with images must keep one main image.");
    EXPECT_EQ(count("product_images WHERE is_primary = 1"), 1);
}

TEST_P(ProductImages, ColourLinksTakeTheVariantsSpellingAndCanBeRemoved) {
    Record list = upload('a', false, "  NAVY blue ");
    // Blanks and letter case are ignored in the match, and the stored text is the spelling of the
    // first variant, not the "navy blue" of the second.
    EXPECT_EQ(list[0]["color"], "Navy Blue");
    std::int64_t id = list[0]["id"].get<std::int64_t>();
    // A blank colour removes the link and is stored as null, unlike an unknown colour, which is
    // refused below.
    list =
        images::update_product_image(store_id, product_id, id, {.color = "  ", .is_primary = true});
    EXPECT_TRUE(list[0]["color"].is_null());
    EXPECT_EQ(refusal([&] {
                  images::update_product_image(store_id, product_id, id,
                                               {.color = "Red", .is_primary = true});
              }),
              "Image color must match one of this product's active colors.");
    EXPECT_EQ(refusal([&] {
                  // No photo has this id yet, since only one was uploaded.
                  images::update_product_image(store_id, product_id, id + 1, {.is_primary = true});
              }),
              "Product image is not available.");
    EXPECT_EQ(refusal([&] { images::delete_product_image(add_store("Other"), product_id, id); }),
              "Product image is not available.");

    // A deleted product has no active colours left, so even "Navy Blue" is refused, while an
    // update without a colour still goes through.
    products::delete_product(store_id, product_id);
    EXPECT_EQ(refusal([&] {
                  images::update_product_image(store_id, product_id, id,
                                               {.color = "Navy Blue", .is_primary = true});
              }),
              "Image color must match one of this product's active colors.");
    EXPECT_EQ(images::update_product_image(store_id, product_id, id, {.is_primary = true}).size(),
              1u);
}

TEST_P(ProductImages, DeleteRemovesTheFileAndToleratesOneAlreadyGone) {
    std::int64_t first = ids(upload('a'))[0];
    std::int64_t second = ids(upload('b'))[1];
    ASSERT_EQ(media_files().size(), 2u);
    fs::path second_file =
        images::resolve_media_path(images::get_product_image(store_id, product_id, second)
                                       .value()["storage_key"]
                                       .get<std::string>());
    images::delete_product_image(store_id, product_id, first);
    // Comparing the whole list shows that the right file went and that the other photo's file
    // stayed.
    EXPECT_EQ(media_files(), (std::vector<fs::path>{second_file}));
    // Removes the file behind the repository's back. Deleting the photo must then still remove its
    // row and return an empty list instead of failing.
    fs::remove(second_file);
    EXPECT_TRUE(images::delete_product_image(store_id, product_id, second).empty());
    EXPECT_EQ(count("product_images"), 0);
}

TEST_P(ProductImages, StoreListsShowOnlyShownProductsAndPreferTheColour) {
    // A second product, needed to see how photos of several products are grouped in the store's
    // list.
    std::int64_t shoe =
        scalar("SELECT product_id FROM product_variants WHERE id = ?",
               {products::create_product_variant(
                   store_id, {.name = "Shoe", .price = 1.0, .color = "Tan", .stock = 1})})
            .as_int();
    std::int64_t dress_main = ids(upload('a'))[0];
    std::int64_t dress_navy = ids(upload('b', false, "navy blue"))[1];
    images::create_product_image(
        store_id, shoe,
        {.content_type = "image/jpeg", .data_base64 = base64_encode(sample_jpeg())});

    // Photos are grouped by product, with the main image first inside each group: both Dress
    // photos, then the Shoe.
    Record all = images::list_store_product_images(store_id);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["id"], dress_main);
    EXPECT_EQ(all[1]["id"], dress_navy);
    EXPECT_EQ(all[2]["product_id"], shoe);

    // The choice goes from a photo linked to the colour, to the main image, to nothing when the
    // product has no photos. The colour is matched without regard to blanks or letter case.
    EXPECT_EQ(
        images::get_preferred_product_image(store_id, product_id, " NAVY BLUE ").value()["id"],
        dress_navy);
    EXPECT_EQ(images::get_preferred_product_image(store_id, product_id, "Green").value()["id"],
              dress_main);
    EXPECT_EQ(images::get_preferred_product_image(store_id, product_id).value()["id"], dress_main);
    EXPECT_FALSE(images::get_preferred_product_image(store_id, 9999));

    products::delete_product(store_id, shoe);
    // Hiding the Shoe takes its photo out of the store's list, from three to two, without deleting
    // it.
    EXPECT_EQ(images::list_store_product_images(store_id).size(), 2u);
    EXPECT_EQ(images::list_product_images(store_id, shoe).size(), 1u)
        << "a hidden product keeps its photos";
}

// GoogleTest runs TEST_P cases only when the suite is instantiated, so the tests above depend on
// this line.
QUILVANE_BOTH_BACKENDS(ProductImages);

}  // namespace
}  // namespace quilvane::testing
