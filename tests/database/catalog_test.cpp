// The customer catalogue: public codes, references, the index and the search.
#include "app/database/catalog.hpp"

#include <gtest/gtest.h>

#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace catalog = database::catalog;

TEST(CatalogReference, RecognisesTheFourForms) {
    // An empty candidate means the message holds no reference. A candidate with an empty
    // product_id is a reference that could not be read as a numbered public code.
    struct Case {
        const char* message;
        std::optional<std::string> candidate;
        std::optional<std::int64_t> product_id;
    };
    // Inside a sentence a public code needs clean edges, so xQVN-P7 and QVN-P7x are passed over.
    // QVN-P7x as the whole message is still taken as a plain code, without a product id. Arabic
    // digits are kept in the text but read as numbers, so ٧٢ gives 72. A number too large for 64
    // bits keeps its text and loses its id. A bare message needs more than a hyphen: ab-cd is
    // refused, ab-c1 is taken.
    const Case cases[] = {
        {"I want qvn-p7 please", "QVN-P7", 7},
        {"QVN-P٧٢", "QVN-P٧٢", 72},
        {"(QVN-P12)", "QVN-P12", 12},
        {"buy xQVN-P7 now", std::nullopt, std::nullopt},
        {"buy QVN-P7x now", std::nullopt, std::nullopt},
        {"QVN-P7x", "QVN-P7x", std::nullopt},
        {"buy QVN-P now", std::nullopt, std::nullopt},
        {"QVN-P99999999999999999999999999", "QVN-P99999999999999999999999999", std::nullopt},
        {"/start abc-1", "abc-1", std::nullopt},
        {"/START@Quil_bot  X_9", "X_9", std::nullopt},
        {"/start", std::nullopt, std::nullopt},
        {"please send code: AB-12 now", "AB-12", std::nullopt},
        {"Product   Code #tee42", "tee42", std::nullopt},
        {"كود المنتج - zz9", "zz9", std::nullopt},
        {"كودAB12", "AB12", std::nullopt},
        {"code x", std::nullopt, std::nullopt},
        {"  TS-BLK-M  ", "TS-BLK-M", std::nullopt},
        {"ab-cd", std::nullopt, std::nullopt},
        {"ab-c1", "ab-c1", std::nullopt},
        {"Hoodie", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<catalog::ReferenceCandidate> got =
            catalog::product_reference_candidate(c.message);
        // This has to be an ASSERT: the lines below read both optionals, which is valid only when
        // the two agree on having a value.
        ASSERT_EQ(got.has_value(), c.candidate.has_value()) << c.message;
        if (!got) continue;
        EXPECT_EQ(got->text, *c.candidate) << c.message;
        EXPECT_EQ(got->product_id, c.product_id) << c.message;
    }
    EXPECT_EQ(catalog::product_public_code(7), "QVN-P7");
}

TEST(CatalogText, NormalisesArabicAndLatin) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Case, punctuation, hyphens and repeated spaces are evened out. Arabic letters with hamza or
    // madda fold to their plain form, and vowel marks and stretching strokes are dropped. Spelling
    // variants are replaced as whole words: تشرتات becomes تيشيرت, but تيشرتاتي, which merely
    // contains a similar word, stays as it is.
    const Case cases[] = {
        {"  Black-T   SHIRT!! ", "black t shirt"},
        {"أحمر، إسود؟ آخر", "احمر اسود اخر"},
        {"مُنتَج ـــ", "منتج"},
        {"مستشفى مسئول مؤمن", "مستشفي مسيول مومن"},
        {"تشرتات بيضاء", "تيشيرت بيضاء"},
        {"تيشرتاتي", "تيشرتاتي"},
    };
    for (const Case& c : cases) EXPECT_EQ(catalog::normalize_text(c.in), c.out) << c.in;
    // Filler words and single letters are dropped, so the size letter M does not survive as a
    // token.
    EXPECT_EQ(catalog::useful_tokens("I want the red hoodie, a size M please"),
              (std::set<std::string>{"red", "hoodie", "size"}));
}

class Catalog : public StoreBackendTest {
  protected:
    void SetUp() override {
        StoreBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        store = add_store("Shop");
        other = add_store("Other");
        // Of the products in this store, the shirt and the hoodie are the two that customers may
        // see. The others are each kept out for a different reason.
        shirt = add_product(store, "تيشيرت أسود");
        hoodie = add_product(store, "Oversized Hoodie");
        hidden = add_product(store, "Hidden", false);
        bare = add_product(store, "Bare");  // no active variant
        foreign = add_product(other, "Foreign");
        variant(shirt, "TS-BLK-M", "Black", "M");
        hoodie_variant = variant(hoodie, "HD-RED-42", "Red", "L", 800.0);
        // The hidden product gets a variant so that its own flag, not a lack of variants, is what
        // excludes it.
        variant(hidden, "HID-1", nullptr, nullptr);
        variant(foreign, "FR-1", nullptr, nullptr);
        // These words appear in no product name, so a search hit on them proves that descriptions
        // are searched.
        run("UPDATE products SET description = 'warm winter cotton' WHERE id = ?", {hoodie});
    }
    static std::int64_t variant(std::int64_t product, const char* sku, const char* color,
                                const char* size, std::optional<double> price = std::nullopt) {
        // A null colour or size must become an empty Value; building a Value from a null character
        // pointer would not give SQL NULL.
        run("INSERT INTO product_variants (product_id, sku, color, size, stock, price)"
            " VALUES (?, ?, ?, ?, 4, ?)",
            {product, sku, color ? database::Value(color) : database::Value(),
             size ? database::Value(size) : database::Value(), price});
        // The highest id is the row just inserted, as long as nothing else writes to the table in
        // between.
        return scalar("SELECT MAX(id) FROM product_variants").as_int();
    }
    std::int64_t store = 0, other = 0, shirt = 0, hoodie = 0, hidden = 0, bare = 0, foreign = 0;
    std::int64_t hoodie_variant = 0;
};

TEST_P(Catalog, ResolvesCodesAndSkusWithinTheStore) {
    // The question mark directly after the code must not hide it. A public code names a product
    // and no variant, so variant_id stays null, while a SKU fills in both.
    Record byCode = catalog::resolve_product_reference(
        "do you have " + catalog::product_public_code(hoodie) + "?", store);
    EXPECT_EQ(byCode["product"]["id"], hoodie);
    EXPECT_TRUE(byCode["variant_id"].is_null());
    EXPECT_EQ(byCode["product"]["variants"][0]["price"], 800.0);
    EXPECT_EQ(byCode["product"]["currency"], "EGP");

    // SKUs match without regard to case, and the candidate is returned as the customer typed it.
    Record bySku = catalog::resolve_product_reference("hd-red-42", store);
    EXPECT_EQ(bySku["candidate"], "hd-red-42");
    EXPECT_EQ(bySku["product"]["id"], hoodie);
    EXPECT_EQ(bySku["variant_id"], hoodie_variant);

    // Another store's product, another store's SKU, an unknown code, a hidden product and an
    // overflowing number. The candidate is still returned, so a caller can tell a failed reference
    // from a message without one.
    for (const std::string& message :
         {catalog::product_public_code(foreign), std::string("/start FR-1"),
          std::string("code NOPE-1"), catalog::product_public_code(hidden),
          std::string("QVN-P99999999999999999999999")}) {
        Record none = catalog::resolve_product_reference(message, store);
        EXPECT_FALSE(none["candidate"].is_null()) << message;
        EXPECT_TRUE(none["product"].is_null()) << message;
        EXPECT_TRUE(none["variant_id"].is_null()) << message;
    }
    // The SKU is valid in this store, but the hoodie is not in the list of permitted products, so
    // it does not resolve.
    Record outside =
        catalog::resolve_product_reference("HD-RED-42", store, std::vector<std::int64_t>{shirt});
    EXPECT_TRUE(outside["product"].is_null());
    EXPECT_TRUE(catalog::resolve_product_reference("hello", store)["candidate"].is_null());
}

TEST_P(Catalog, IndexAndStoreInfo) {
    Record index = catalog::list_catalog_products(store);
    // The hidden product and the one without a variant are left out, and the foreign one belongs
    // to the other store.
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[0]["name"], "Oversized Hoodie");
    EXPECT_EQ(index[0]["code"], catalog::product_public_code(hoodie));
    // A limit of 0 is raised to 1 instead of giving an empty list.
    EXPECT_EQ(catalog::list_catalog_products(store, 0).size(), 1u);
    // A repeated id in the filter does not list the product twice.
    EXPECT_EQ(
        catalog::list_catalog_products(store, 8, std::vector<std::int64_t>{shirt, shirt}).size(),
        1u);
    // An empty filter permits nothing; it is not the same as passing no filter.
    EXPECT_TRUE(catalog::list_catalog_products(store, 8, std::vector<std::int64_t>{}).empty());
    EXPECT_EQ((*catalog::get_store_info(store))["name"], "Shop");
    run("UPDATE stores SET active = 0 WHERE id = ?", {other});
    EXPECT_FALSE(catalog::get_store_info(other));
    EXPECT_FALSE(catalog::get_product_details(hidden, store));
    EXPECT_FALSE(catalog::get_product_details(foreign, store));
}

TEST_P(Catalog, SearchScoresNamesAndText) {
    // The query spells the shirt differently from the stored name, both in تشرت and in the plain
    // alef of اسود, so it matches only after normalisation.
    Record hits = catalog::search_products("عندك تشرت اسود؟", store);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0]["product_id"], shirt);
    EXPECT_GE(hits[0]["score"].get<int>(), 20);

    hits = catalog::search_products("something warm in red", store);
    // One point for each of the three matches. "warm" comes from the description and "red" from
    // the variant; the shirt matches nothing and is not returned.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["product_id"], hoodie);
    EXPECT_EQ(hits[0]["score"], 3) << "warm, red, and \"in\" inside \"winter\"";
    // With no useful word left, the search returns nothing rather than the whole catalogue.
    EXPECT_TRUE(catalog::search_products("the a i you please", store).empty());
    EXPECT_TRUE(catalog::search_products("hoodie", store, 3, std::vector<std::int64_t>{}).empty());
    // A single word found in the name gives 5, more than the three text matches above together.
    EXPECT_EQ(catalog::search_products("hoodie", store)[0]["score"], 5);
}

QUILVANE_BOTH_BACKENDS(Catalog);

}  // namespace
}  // namespace quilvane::testing
