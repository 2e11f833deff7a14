// The product management service: store authorization before everything,
// variant views, mandatory request ids with replay and conflict, and photos
// with their file contents.
#include "server/services/product_management_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/common/base64.hpp"
#include "app/database/product_repository.hpp"
#include "tests/database/product_image_samples.hpp"
#include "tests/server/services/catalogue/catalogue_service_fixture.hpp"

namespace quilvane::services {
namespace {

using testing::expect_error;

// Runs the service against the database that ServiceTest prepares, once for each backend. The
// helpers send valid requests as the owner of `store_id`, so a test spells out only the field it
// is about.
class ProductService : public testing::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // The base SetUp may have returned early, and that return leaves only the base function.
        // Without this second check the service would be built on an `auth` that was never set.
        if (IsSkipped() || HasFatalFailure()) return;
        service.emplace(auth);
    }

    // The request id, color and size are Records and not strings, so that tests can pass null as
    // well as text. The cost price is left unset, which the views show as null.
    static ProductVariantFields fields(std::string name, Record request_id, Record color = "Red",
                                       Record size = "M") {
        return {.name = std::move(name),
                .description = "Cotton",
                .price = 250,
                .color = std::move(color),
                .size = std::move(size),
                .stock = 4,
                .request_id = std::move(request_id)};
    }

    // Equal arguments build an equal request, so calling this twice with one id is a replay, and
    // changing only the color under that id is a conflict.
    Record create(const std::string& name, const std::string& request_id,
                  const std::string& color = "Red") {
        return service->create_product_variant(token, store_id,
                                               fields(name, request_id, color, "M"));
    }

    // Answers the product's whole photo list, not just the new photo; callers take [0] because the
    // product had no photo before.
    Record upload_photo(std::int64_t product_id, const std::string& filename = "front.png") {
        return service->add_product_image(token, store_id, product_id,
                                          {.filename = filename,
                                           .content_type = "image/png",
                                           .data_base64 = base64_encode(testing::sample_png('a'))});
    }

    // Reads the storage key from the table because the photo views do not carry it.
    std::filesystem::path photo_path(std::int64_t image_id) {
        return database::product_image_repository::resolve_media_path(
            scalar("SELECT storage_key FROM product_images WHERE id = ?", {image_id}).as_text());
    }

    // Optional because the service needs `auth`, which exists only once the base SetUp has run.
    std::optional<ProductManagementService> service;
};

TEST_P(ProductService, EveryOperationAuthorizesTheStoreFirst) {
    const Record variant = create("Shirt", "seed");
    const std::int64_t product = variant["product_id"];
    const std::int64_t image = upload_photo(product)[0]["id"];
    // The missing request id is deliberate. If it were checked before the store, the calls would
    // fail with InvalidValue instead of the expected authorization errors.
    const ProductVariantFields no_request_id = fields("Hat", nullptr);
    using Call = std::function<void(const std::string&, std::int64_t)>;
    // Each lambda has a type of its own; std::function gives them a common one so that they fit in
    // one table. A new service operation needs an entry here to be covered.
    const std::vector<std::pair<const char*, Call>> calls = {
        {"list", [&](auto& t, auto s) { service->list_product_variants(t, s); }},
        {"get",
         [&](auto& t, auto s) { service->get_product_variant(t, s, variant["variant_id"]); }},
        // The request id is checked only after authorization.
        {"create", [&](auto& t, auto s) { service->create_product_variant(t, s, no_request_id); }},
        {"save", [&](auto& t, auto s) { service->save_product_catalog(t, s, {.name = "Shirt"}); }},
        {"update",
         [&](auto& t, auto s) {
             service->update_product_variant(t, s, variant["variant_id"], no_request_id);
         }},
        {"delete", [&](auto& t, auto s) { service->delete_product(t, s, product); }},
        {"images", [&](auto& t, auto s) { service->list_product_images(t, s, product); }},
        {"store images", [&](auto& t, auto s) { service->list_store_product_images(t, s); }},
        {"content",
         [&](auto& t, auto s) { service->get_product_image_content(t, s, product, image); }},
        {"add image",
         [&](auto& t, auto s) { service->add_product_image(t, s, product, {.data_base64 = ""}); }},
        {"update image",
         [&](auto& t, auto s) { service->update_product_image(t, s, product, image, {}); }},
        {"delete image",
         [&](auto& t, auto s) { service->delete_product_image(t, s, product, image); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Makes two calls per entry: a valid token with the other store, then an expired token
        // with the merchant's own store.
        expect_refused_without_access(call);
    }
    // The calls with the expired token name the real product and photo, so a delete that got past
    // the check would lower one of these counts.
    EXPECT_EQ(count("products WHERE active = 1"), 1);
    EXPECT_EQ(count("product_images"), 1);
}

TEST_P(ProductService, CatalogueWritesDemandAValidRequestIdBeforeAnyWrite) {
    // Written through the repository and without a request id, so the row exists before the
    // service has handled any request.
    const std::int64_t seeded = database::product_repository::create_product_variant(
        store_id, {.name = "Seed", .price = 1, .stock = 1});
    // One character over the limit of 200.
    const Record too_long = std::string(201, 'r');
    // Null, empty, blank and too long must all be refused with the same message, by create, save
    // and update alike.
    for (const Record& request_id : {Record(nullptr), Record(""), Record("   "), too_long}) {
        SCOPED_TRACE(request_id.dump());
        expect_error<InvalidValue>(
            [&] { service->create_product_variant(token, store_id, fields("Shirt", request_id)); },
            "A valid request_id is required.");
        expect_error<InvalidValue>(
            [&] {
                service->save_product_catalog(
                    token, store_id,
                    {.name = "Shirt",
                     .price = 10,
                     .variants = Record::array({{{"color", "Red"}, {"stock", 1}}}),
                     .request_id = request_id});
            },
            "A valid request_id is required.");
        expect_error<InvalidValue>(
            [&] {
                service->update_product_variant(token, store_id, seeded,
                                                fields("Renamed", request_id));
            },
            "A valid request_id is required.");
    }
    // One product still named "Seed" shows that no refused create or save added a row and no
    // refused update renamed the existing one.
    EXPECT_EQ(count("products"), 1);
    EXPECT_EQ(scalar("SELECT name FROM products").as_text(), "Seed");

    // 200 characters once trimmed are enough.
    const Record created = service->create_product_variant(
        token, store_id, fields("Shirt", " " + std::string(200, 'r') + " "));
    EXPECT_EQ(created["product_name"], "Shirt");
    // The id was sent with a blank on either side, 202 characters in all. It is trimmed before it
    // is measured, and the trimmed text is what gets stored, so a later replay is matched without
    // regard to outer blanks.
    EXPECT_EQ(scalar("SELECT request_id FROM product_mutation_requests").as_text(),
              std::string(200, 'r'));
}

TEST_P(ProductService, CreatedVariantIsReadBackAndReplayedByRequestId) {
    const Record view = create("Shirt", "create-1");
    EXPECT_EQ(view["product_name"], "Shirt");
    EXPECT_EQ(view["description"], "Cotton");
    // The price went in as the integer 250 and must come back as a floating-point number. The
    // comparison with 250.0 alone would not prove that, as JSON numbers compare by value.
    EXPECT_TRUE(view["base_price"].is_number_float());
    EXPECT_EQ(view["base_price"], 250.0);
    EXPECT_EQ(view["color"], "Red");
    EXPECT_EQ(view["size"], "M");
    EXPECT_EQ(view["stock"], 4);
    EXPECT_TRUE(view["cost_price"].is_null());
    // Only the list and the catalogue save carry an effective price; the single view leaves the
    // key out.
    EXPECT_FALSE(view.contains("effective_price"));
    EXPECT_EQ(view, service->get_product_variant(token, store_id, view["variant_id"]));
    // Ids are also accepted as decimal text, for the store as well as for the variant.
    EXPECT_EQ(view,
              service->get_product_variant(token, std::to_string(store_id),
                                           std::to_string(view["variant_id"].get<std::int64_t>())));

    // The same id with the same fields answers the first result again; the count of one variant
    // shows that nothing was written twice.
    EXPECT_EQ(create("Shirt", "create-1"), view);
    EXPECT_EQ(count("product_variants"), 1);
    expect_error<ProductRequestConflict>([&] { create("Shirt", "create-1", "Blue"); },
                                         "Product request conflicts with an earlier request.");
    // Another operation under the same id conflicts as well.
    expect_error<ProductRequestConflict>(
        [&] {
            // The fields equal those of the stored request, so it is the different operation alone
            // that causes the conflict.
            service->update_product_variant(token, store_id, view["variant_id"],
                                            fields("Shirt", "create-1"));
        },
        "Product request conflicts with an earlier request.");
}

TEST_P(ProductService, ListingCarriesTheEffectivePrice) {
    create("Shirt", "a");
    // No size is given, which puts this variant ahead of the one with size "M" although it was
    // created later.
    service->create_product_variant(token, store_id,
                                    {.name = "Shirt",
                                     .price = 300,
                                     .color = "Blue",
                                     .stock = 1,
                                     .request_id = "b",
                                     .cost_price = 120});
    const Record list = service->list_product_variants(token, store_id);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["color"], "Blue");  // absent size sorts first
    EXPECT_EQ(list[0]["effective_price"], 300.0);
    EXPECT_EQ(list[0]["cost_price"], 120.0);
    // Each variant keeps its own price: adding the blue one at 300 leaves the red one at 250.
    EXPECT_EQ(list[1]["effective_price"], 250.0);
    EXPECT_TRUE(service->list_product_variants(other_token, other_store_id).empty());
}

// The list is built from the rows as they are read; each of its views must be,
// to the type of every member, the single-variant view plus the effective price
// of the repository's row, in the repository's order.
TEST_P(ProductService, ListedViewsEqualTheSingleViewsWithTheirPrices) {
    create("Shirt", "a");
    // The rows are chosen to differ where two ways of building a view could drift apart: a null
    // color or size, a stock of zero, a fractional price, and a cost price that is set or missing.
    service->create_product_variant(token, store_id,
                                    {.name = "shirt",
                                     .price = 312.5,
                                     .color = nullptr,
                                     .size = "L",
                                     .stock = 0,
                                     .request_id = "b",
                                     .cost_price = 120});
    service->create_product_variant(
        token, store_id,
        {.name = "Cap", .price = 99, .size = nullptr, .stock = 12, .request_id = "c"});
    const Record saved = service->save_product_catalog(
        token, store_id,
        {.name = "Dress",
         .price = 900,
         .variants = Record::array({{{"color", "Red"}, {"size", "M"}, {"stock", 2}},
                                    {{"color", "Blue"}, {"size", "M"}, {"stock", 3}}}),
         .request_id = "d"});

    const Record rows = database::product_repository::list_product_variants(store_id);
    const Record list = service->list_product_variants(token, store_id);
    ASSERT_EQ(list.size(), rows.size());
    // Three variants created one by one plus the two of the saved dress.
    ASSERT_EQ(list.size(), 5u);
    Record from_saved = Record::array();
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i]["variant_id"], rows[i]["variant_id"]);
        Record expected = service->get_product_variant(token, store_id, list[i]["variant_id"]);
        // Added last, because the dump below also compares the order of members. Reading it as a
        // double makes a whole price print as 900.0 and not as 900.
        expected["effective_price"] = rows[i]["effective_price"].get<double>();
        // Comparing dumps is stricter than comparing Records: 900 and 900.0 are equal as JSON
        // numbers but differ as text.
        EXPECT_EQ(list[i].dump(), expected.dump());
        // Collects the dress variants in list order, so the check after the loop shows that a save
        // answers exactly this part of the list.
        if (list[i]["product_id"] == saved[0]["product_id"]) from_saved.push_back(list[i]);
    }
    EXPECT_EQ(saved.dump(), from_saved.dump());
}

TEST_P(ProductService, VariantsOutsideTheStoreOrHiddenAreNotAvailable) {
    const Record mine = create("Shirt", "a");
    const std::int64_t foreign = database::product_repository::create_product_variant(
        other_store_id, {.name = "Theirs", .price = 1, .stock = 1});
    // Hidden by deleting its product below: the variant's id stays known to the test, but the
    // service no longer shows it.
    const std::int64_t hidden = create("Old", "b")["variant_id"];
    service->delete_product(
        token, store_id,
        scalar("SELECT product_id FROM product_variants WHERE id = ?", {hidden}).as_int());
    // Another store's variant, a hidden one and one that does not exist must give the same error,
    // so that the answer does not reveal which case applies.
    for (const std::int64_t id : {foreign, hidden, std::int64_t{999999}}) {
        SCOPED_TRACE(id);
        expect_error<ProductVariantNotFound>(
            [&] { service->get_product_variant(token, store_id, id); },
            "Product variant is not available.");
        expect_error<ProductVariantNotFound>(
            [&] {
                service->update_product_variant(token, store_id, id,
                                                fields("Changed", "u" + std::to_string(id)));
            },
            "Product variant is not available.");
    }
    EXPECT_EQ(scalar("SELECT name FROM products WHERE store_id = ?", {other_store_id}).as_text(),
              "Theirs");
    // The failed updates used ids such as "u999999", while the creates used "a" and "b". A count
    // of zero shows that a refused update leaves no request record behind.
    EXPECT_EQ(count("product_mutation_requests WHERE request_id LIKE 'u%'"), 0);
    EXPECT_EQ(mine, service->get_product_variant(token, store_id, mine["variant_id"]));
}

TEST_P(ProductService, UpdateReplaysButNotForAVariantHiddenSince) {
    const Record view = create("Shirt", "a");
    const Record changed = service->update_product_variant(token, store_id, view["variant_id"],
                                                           fields("Shirt", "upd", "Green", "L"));
    EXPECT_EQ(changed["color"], "Green");
    EXPECT_EQ(changed["size"], "L");
    // Repeating the update with the same id and fields answers the same view as the first time.
    EXPECT_EQ(service->update_product_variant(token, store_id, view["variant_id"],
                                              fields("Shirt", "upd", "Green", "L")),
              changed);
    expect_error<ProductRequestConflict>(
        [&] {
            service->update_product_variant(token, store_id, view["variant_id"],
                                            fields("Shirt", "upd", "Black", "L"));
        },
        "Product request conflicts with an earlier request.");

    // Deleting the product hides its variants. The update repeated below equals the one that
    // succeeded earlier, yet it must fail: whether the variant is still available matters more
    // than the replay.
    EXPECT_TRUE(service->delete_product(token, store_id, view["product_id"]));
    expect_error<ProductVariantNotFound>(
        [&] {
            service->update_product_variant(token, store_id, view["variant_id"],
                                            fields("Shirt", "upd", "Green", "L"));
        },
        "Product variant is not available.");
}

TEST_P(ProductService, CatalogueSaveAnswersTheCurrentActiveVariants) {
    const Record tree = Record::array({{{"color", "Red"}, {"size", "M"}, {"stock", 2}},
                                       {{"color", "Blue"}, {"size", "M"}, {"stock", 3}}});
    // Kept in a constant so that the replay further down sends exactly the same request.
    const ProductCatalogFields save{.name = "Dress",
                                    .description = "Linen",
                                    .price = 900,
                                    .variants = tree,
                                    .request_id = "save-1"};
    const Record first = service->save_product_catalog(token, store_id, save);
    ASSERT_EQ(first.size(), 2u);
    // The answer follows the list order and not the order of the request: red was sent first, but
    // with equal sizes blue sorts before it.
    EXPECT_EQ(first[0]["color"], "Blue");
    EXPECT_EQ(first[0]["effective_price"], 900.0);
    create("Other", "other");  // not part of the answer

    // Another save drops the blue option; the replay answers what is active now.
    service->save_product_catalog(
        token, store_id,
        {.product_id = first[0]["product_id"],
         .name = "Dress",
         .price = 900,
         .variants = Record::array({{{"variant_id", first[1]["variant_id"]},
                                     {"color", "Red"},
                                     {"size", "M"},
                                     {"stock", 7}}}),
         .request_id = "save-2"});
    // Repeating the first save neither brings the blue option back nor resets the red stock from 7
    // to 2. It writes nothing and reads the product as it stands after "save-2".
    const Record replay = service->save_product_catalog(token, store_id, save);
    ASSERT_EQ(replay.size(), 1u);
    EXPECT_EQ(replay[0]["color"], "Red");
    EXPECT_EQ(replay[0]["stock"], 7);

    expect_error<ProductRequestConflict>(
        [&] {
            ProductCatalogFields other = save;
            // One changed field is enough for a conflict: 901 instead of 900 under the id
            // "save-1".
            other.price = 901;
            service->save_product_catalog(token, store_id, other);
        },
        "Product request conflicts with an earlier request.");
    expect_error<InvalidValue>(
        [&] {
            service->save_product_catalog(
                token, store_id,
                {.name = "Empty", .price = 1, .variants = Record::array(), .request_id = "x"});
        },
        "At least one product option is required.");
}

TEST_P(ProductService, DeleteTellsWhetherTheProductWasShown) {
    const Record view = create("Shirt", "a");
    EXPECT_TRUE(service->delete_product(token, store_id, view["product_id"]));
    // Deleting a product that is already hidden is not an error; false tells the caller that
    // nothing changed.
    EXPECT_FALSE(service->delete_product(token, store_id, view["product_id"]));
    // A product of another store is an error and not a plain false, and it has to stay active.
    const std::int64_t foreign = add_product(other_store_id, "Theirs");
    EXPECT_THROW(service->delete_product(token, store_id, foreign), Error);
    EXPECT_EQ(count("products WHERE id = ? AND active = 1", {foreign}), 1);
    // An id sent as text must be a whole number; "1.5" is refused and not cut to 1.
    expect_error<InvalidValue>([&] { service->delete_product(token, store_id, "1.5"); },
                               "Value must be a whole number.");
}

TEST_P(ProductService, PhotosAreListedChangedAndDeleted) {
    const Record view = create("Shirt", "a");
    const std::int64_t product = view["product_id"];
    const Record first = upload_photo(product);
    ASSERT_EQ(first.size(), 1u);
    // The first photo of a product becomes the primary one without being asked to.
    EXPECT_EQ(first[0]["is_primary"], true);
    EXPECT_FALSE(first[0].contains("storage_key"));
    // The image data may come as a data URL, whose prefix is taken off before decoding. Asking for
    // primary moves this photo to the front of the list, ahead of the older one.
    const Record both = service->add_product_image(
        token, store_id, product,
        {.filename = "side.jpg",
         .content_type = "image/jpeg",
         .data_base64 = "data:image/jpeg;base64," + base64_encode(testing::sample_jpeg('b')),
         .color = "red",
         .is_primary = true});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["original_name"], "side.jpg");
    EXPECT_EQ(both[0]["is_primary"], true);
    EXPECT_EQ(service->list_product_images(token, store_id, product), both);
    // The store has a single product with photos, so the list for the store equals the list for
    // the product.
    EXPECT_EQ(service->list_store_product_images(token, store_id), both);

    const std::int64_t front = first[0]["id"];
    const Record marked =
        service->update_product_image(token, store_id, product, front, {.is_primary = true});
    EXPECT_EQ(marked[0]["id"], front);
    // The photo deleted here is the primary one, so the remaining photo must take over that role;
    // a product with photos is not left without a primary.
    const Record left = service->delete_product_image(token, store_id, product, front);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["original_name"], "side.jpg");
    EXPECT_EQ(left[0]["is_primary"], true);

    expect_error<InvalidValue>(
        [&] {
            service->add_product_image(token, store_id, product,
                                       {.content_type = "image/png", .data_base64 = "not base64"});
        },
        "Product image data is invalid.");
}

TEST_P(ProductService, PhotoContentIsTheRecordedFile) {
    const std::int64_t product = create("Shirt", "a")["product_id"];
    const std::int64_t image = upload_photo(product)[0]["id"];
    const ProductImageContent content =
        service->get_product_image_content(token, store_id, product, image);
    // The bytes must equal the uploaded ones exactly, after the way through base64 and the file.
    EXPECT_EQ(content.data, testing::sample_png('a'));
    EXPECT_EQ(content.content_type, "image/png");
    EXPECT_EQ(content.filename, "front.png");

    // A missing name and an empty one are treated alike: the file name is then made from the
    // photo's id, so id 5 gives "product-image-5".
    run("UPDATE product_images SET original_name = NULL WHERE id = ?", {image});
    EXPECT_EQ(service->get_product_image_content(token, store_id, product, image).filename,
              "product-image-" + std::to_string(image));
    run("UPDATE product_images SET original_name = '' WHERE id = ?", {image});
    EXPECT_EQ(service->get_product_image_content(token, store_id, product, image).filename,
              "product-image-" + std::to_string(image));

    // Only one photo was uploaded, so the next id does not exist.
    expect_error<ProductVariantNotFound>(
        [&] { service->get_product_image_content(token, store_id, product, image + 1); },
        "Product image is not available.");
    // The photo exists and belongs to the same store, but it must not be reachable through a
    // product it is not attached to.
    const std::int64_t other_product = create("Trousers", "b")["product_id"];
    expect_error<ProductVariantNotFound>(
        [&] { service->get_product_image_content(token, store_id, other_product, image); },
        "Product image is not available.");
}

TEST_P(ProductService, PhotoContentOfAnotherSizeOrMissingIsNotAvailable) {
    const std::int64_t product = create("Shirt", "a")["product_id"];
    const std::int64_t image = upload_photo(product)[0]["id"];
    // Resolved before the test changes the storage key, as it could no longer be found from the
    // row afterwards.
    const std::filesystem::path path = photo_path(image);
    const auto expect_unavailable = [&] {
        expect_error<ProductVariantNotFound>(
            [&] { service->get_product_image_content(token, store_id, product, image); },
            "Product image content is not available.");
    };

    // One byte longer than the size recorded at upload, although the start of the file is
    // unchanged.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << testing::sample_png('a') << "x";
    expect_unavailable();
    std::filesystem::remove(path);
    expect_unavailable();
    std::filesystem::create_directory(path);  // not a regular file
    expect_unavailable();
    std::filesystem::remove(path);

    // The key itself is refused for leading out of the media folder, hence InvalidValue and not
    // the error for a missing file.
    run("UPDATE product_images SET storage_key = '../outside.png' WHERE id = ?", {image});
    expect_error<InvalidValue>(
        [&] { service->get_product_image_content(token, store_id, product, image); },
        "Product image storage key is invalid.");
}

// A parameterized suite runs nothing until it is instantiated; this line supplies the backends.
QUILVANE_BOTH_BACKENDS(ProductService);

}  // namespace
}  // namespace quilvane::services
