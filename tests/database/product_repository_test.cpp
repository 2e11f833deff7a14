/*
 * Exercises the product repository through its public calls and then checks the result, partly
 * through the same calls and partly by SQL on the tables. Creating, saving, updating and deleting
 * work on a product with variants below it: name, description and base price sit on the product,
 * while options, stock, cost and an optional own price sit on the variant. Deleting or omitting
 * only hides rows, so many tests first hide something and then check what a later write shows
 * again. Refusals arrive as InvalidValue with an exact message, and several tests compare row
 * counts to show that a refused call wrote nothing.
 */
#include "app/database/product_repository.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_source_repository.hpp"
#include "tests/database/product_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace repo = database::product_repository;
using repo::CatalogInput;
using repo::VariantInput;

// Adds shorthands to the shared fixture, whose store_id is the store that owns the test data
// unless a test adds another one.
class ProductCatalogue : public CatalogueTest {
  protected:
    // Returns the variant id, not the product id. Tests that need a different store call the
    // repository directly.
    std::int64_t create(const VariantInput& input) {
        return repo::create_product_variant(store_id, input);
    }

    // The variant rows of a product, shown and hidden, in id order.
    std::vector<database::Row> variant_rows(std::int64_t product_id) {
        // Reads the table itself because list_product_variants leaves out hidden rows and reports
        // only the effective price. Id order lets a test index rows by creation: rows[0] is the
        // first variant made.
        database::Connection c = database::get_connection();
        return c
            ->execute(
                "SELECT id, sku, color, size, stock, price, cost_price, active"
                " FROM product_variants WHERE product_id = ? ORDER BY id",
                {product_id})
            .fetchall();
    }

    // Bridges the two kinds of id: create hands back a variant id, while delete_product and
    // save_product_catalog work with the product id.
    std::int64_t product_of(std::int64_t variant_id) {
        return scalar("SELECT product_id FROM product_variants WHERE id = ?", {variant_id})
            .as_int();
    }
};

TEST_P(ProductCatalogue, CreateMakesProductAndListsTheVariant) {
    // The padding around name and description must be trimmed before storing, and the cost arrives
    // as text to show that it is converted to a number.
    std::int64_t id = create({.name = "  Black T-Shirt ",
                              .description = " Cotton ",
                              .price = 450.0,
                              .color = "Black",
                              .size = "M",
                              .stock = 5,
                              .cost_price = "120.5"});
    Record rows = repo::list_product_variants(store_id);
    ASSERT_EQ(rows.size(), 1u);
    const Record& row = rows[0];
    // Collects the keys in iteration order and compares them as a sequence, so reordering, adding
    // or dropping a column in the listing fails here even if the values stay right.
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"product_id", "product_name", "description",
                                              "base_price", "variant_id", "sku", "color", "size",
                                              "stock", "cost_price", "effective_price"}));
    EXPECT_EQ(row["variant_id"], id);
    EXPECT_EQ(row["product_name"], "Black T-Shirt");
    EXPECT_EQ(row["description"], "Cotton");
    EXPECT_DOUBLE_EQ(row["base_price"].get<double>(), 450.0);
    EXPECT_DOUBLE_EQ(row["effective_price"].get<double>(), 450.0);
    EXPECT_DOUBLE_EQ(row["cost_price"].get<double>(), 120.5);
    EXPECT_EQ(row["stock"], 5);
    // No sku was supplied, so one is generated. regex_match must cover the whole string: AUTO- and
    // exactly ten upper-case hex digits, nothing before or after.
    EXPECT_TRUE(std::regex_match(row["sku"].get<std::string>(), std::regex("AUTO-[0-9A-F]{10}")));

    std::optional<Record> detail = repo::get_variant_details(id, store_id);
    ASSERT_TRUE(detail);
    // The effective price is worked out only for the listing; the detail record must not carry the
    // key at all, rather than hold it as null.
    EXPECT_FALSE(detail->contains("effective_price"));
    EXPECT_EQ((*detail)["sku"], row["sku"]);
    // Asking with the wrong store gives an empty optional, not an exception, just as for a variant
    // that is hidden.
    EXPECT_FALSE(repo::get_variant_details(id, add_store("Other")));
}

TEST_P(ProductCatalogue, NameInOtherCaseJoinsTheSameProductAndOptionsCompareTrimmedAndCaseless) {
    // Both variants use the same price, so the second joins the product without needing an own
    // price and only the name matching is at stake.
    std::int64_t first = create({.name = "Hoodie", .price = 750.0, .color = "Grey", .stock = 1});
    std::int64_t second = create({.name = "HOODIE", .price = 750.0, .color = "Blue", .stock = 1});
    EXPECT_EQ(product_of(first), product_of(second));
    try {
        // Trimmed and case-folded, "gREY " equals the stored "Grey", and a size of two blanks
        // counts as no size, which is what the first hoodie has. The pair (grey, none) is
        // therefore taken.
        create({.name = "hoodie", .price = 750.0, .color = "gREY ", .size = "  ", .stock = 2});
        FAIL() << "the same option was accepted twice";
    } catch (const InvalidValue& e) {
        EXPECT_STREQ(e.what(), "This product variant already exists.");
    }
    // Grey and Blue remain; the refused third call must not leave a row behind.
    EXPECT_EQ(repo::list_product_variants(store_id).size(), 2u);
}

TEST_P(ProductCatalogue, OtherPriceBecomesOwnPriceUntilAnUpdateClearsIt) {
    std::int64_t base = create({.name = "Cap", .price = 100.0, .color = "Red", .stock = 1});
    // Joining an existing product at another price leaves the base price at 100 and stores 130 on
    // the new variant alone.
    std::int64_t dear = create({.name = "Cap", .price = 130.0, .color = "Gold", .stock = 1});
    Record rows = repo::list_product_variants(store_id);
    ASSERT_EQ(rows.size(), 2u);
    for (const Record& row : rows) {
        // The effective price is the variant's own price where it has one and the base price
        // otherwise: 130 for Gold, 100 for Red, while base_price reads 100 on both rows.
        double expected = row["variant_id"] == dear ? 130.0 : 100.0;
        EXPECT_DOUBLE_EQ(row["effective_price"].get<double>(), expected);
        EXPECT_DOUBLE_EQ(row["base_price"].get<double>(), 100.0);
    }
    // Updating through one variant writes the given price to the product, so Red, which has no own
    // price, moves from 100 to 90 as well.
    repo::update_product_variant(dear, store_id,
                                 {.name = "Cap", .price = 90.0, .color = "Gold", .stock = 1});
    for (const Record& row : repo::list_product_variants(store_id)) {
        EXPECT_DOUBLE_EQ(row["effective_price"].get<double>(), 90.0) << row.dump();
    }
    // Index 1 is Gold, the second row created. An own price of 90 would give the same effective
    // price, so only the stored null proves that the override was cleared.
    EXPECT_TRUE(variant_rows(product_of(base))[1]["price"].is_null());
}

TEST_P(ProductCatalogue, CreateShowsAHiddenProductAgainWithItsStoredFields) {
    std::int64_t id = create(
        {.name = "Scarf", .description = "Wool", .price = 200.0, .color = "Red", .stock = 1});
    // Hides the product together with its variant, so the next create meets a name that exists but
    // isn't shown.
    ASSERT_TRUE(repo::delete_product(store_id, product_of(id)));
    std::int64_t again = create(
        {.name = "SCARF", .description = "Silk", .price = 200.0, .color = "Red", .stock = 4});
    // The name matches without regard to case, so the hidden product comes back instead of a
    // second one being made.
    EXPECT_EQ(product_of(again), product_of(id));
    Record rows = repo::list_product_variants(store_id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["variant_id"], again);
    // The stored name and description win over "SCARF" and "Silk" here. A catalogue save behaves
    // differently: it keeps the stored name but takes the new description.
    EXPECT_EQ(rows[0]["product_name"], "Scarf");
    EXPECT_EQ(rows[0]["description"], "Wool");
}

// One input that must be refused, with the exact message expected. The label only tells the cases
// apart in the failure output, as several share a message.
struct RefusedInput {
    const char* label;
    VariantInput input;
    const char* message;
};

TEST_P(ProductCatalogue, CreateRefusesBadFieldsBeforeWriting) {
    // Each entry spoils one field and keeps the other required ones valid, so the message can come
    // from that field alone. Values that a plain conversion might let through are listed on
    // purpose: "nan", "inf" and true for the price. Stock given as the text "1.5" is refused,
    // although the number 3.9 is accepted elsewhere and cut to 3. A request id of 201 characters
    // is too long, and one made of blanks is not treated as absent.
    const std::vector<RefusedInput> cases = {
        {"blank name", {.name = "  ", .price = 1.0, .stock = 1}, "Product name is required."},
        {"no name", {.price = 1.0, .stock = 1}, "Product name is required."},
        {"price text",
         {.name = "A", .price = "cheap", .stock = 1},
         "Price must be a valid number."},
        {"no price", {.name = "A", .stock = 1}, "Price must be a valid number."},
        {"price nan", {.name = "A", .price = "nan", .stock = 1}, "Price must be a valid number."},
        {"price inf", {.name = "A", .price = "inf", .stock = 1}, "Price must be a valid number."},
        {"price bool", {.name = "A", .price = true, .stock = 1}, "Price must be a valid number."},
        {"negative price", {.name = "A", .price = -0.01, .stock = 1}, "Price cannot be negative."},
        {"stock fraction text",
         {.name = "A", .price = 1.0, .stock = "1.5"},
         "Stock must be a whole number."},
        {"no stock", {.name = "A", .price = 1.0}, "Stock must be a whole number."},
        {"negative stock", {.name = "A", .price = 1.0, .stock = -1}, "Stock cannot be negative."},
        {"cost text",
         {.name = "A", .price = 1.0, .stock = 1, .cost_price = "x"},
         "Actual unit cost must be a valid number."},
        {"negative cost",
         {.name = "A", .price = 1.0, .stock = 1, .cost_price = -2},
         "Actual unit cost cannot be negative."},
        {"blank request id",
         {.name = "A", .price = 1.0, .stock = 1, .request_id = "   "},
         "A valid request_id is required."},
        {"long request id",
         {.name = "A", .price = 1.0, .stock = 1, .request_id = std::string(201, 'r')},
         "A valid request_id is required."},
    };
    for (const RefusedInput& c : cases) {
        try {
            create(c.input);
            // ADD_FAILURE records the problem and lets the loop go on, where FAIL would return
            // from the test and leave the remaining cases untried.
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const InvalidValue& e) {
            EXPECT_STREQ(e.what(), c.message) << c.label;
        }
    }
    // Validation has to finish before the product row is inserted; otherwise a bad stock or cost
    // would leave a product without variants.
    EXPECT_EQ(count("products"), 0);
}

TEST_P(ProductCatalogue, CreateTakesLooseNumbersAndRefusesAMissingOrInactiveStore) {
    // Text is trimmed before parsing, a fractional number for stock loses its fraction (3.9
    // becomes 3), and an empty cost means no cost, stored as null rather than 0.
    std::int64_t id = create({.name = "Sock", .price = " 12.5 ", .stock = 3.9, .cost_price = ""});
    std::optional<Record> detail = repo::get_variant_details(id, store_id);
    ASSERT_TRUE(detail);
    EXPECT_EQ((*detail)["stock"], 3);
    EXPECT_TRUE((*detail)["cost_price"].is_null());
    EXPECT_DOUBLE_EQ((*detail)["base_price"].get<double>(), 12.5);
    // A leading plus sign and surrounding blanks are allowed in stock text. The size "L" makes
    // this a new option, so the call has to insert a row with a higher id.
    EXPECT_TRUE(create({.name = "Sock", .price = 12.5, .size = "L", .stock = " +7 "}) > id);
    // Typed digits of any script, with either decimal mark.
    std::int64_t arabic = create(
        {.name = "Scarf", .price = "٥٠٫٥", .size = "XL", .stock = "۳", .cost_price = "١٢.٥"});
    // The price used the Arabic decimal mark and the cost a plain dot between Arabic digits; both
    // must read as decimals, 50.5 and 12.5.
    detail = repo::get_variant_details(arabic, store_id);
    ASSERT_TRUE(detail);
    EXPECT_EQ((*detail)["stock"], 3);
    EXPECT_DOUBLE_EQ((*detail)["base_price"].get<double>(), 50.5);
    EXPECT_DOUBLE_EQ((*detail)["cost_price"].get<double>(), 12.5);

    std::int64_t closed = add_store("Closed", false);
    // A closed store and an id that doesn't exist give the same message, so callers can't tell
    // them apart. The explicit std::int64_t is needed because a braced list in a range-for must
    // have elements of one type.
    for (std::int64_t store : {closed, std::int64_t{999}}) {
        try {
            repo::create_product_variant(store, {.name = "A", .price = 1.0, .stock = 1});
            ADD_FAILURE() << "store " << store << " accepted";
        } catch (const InvalidValue& e) {
            EXPECT_STREQ(e.what(), "Store not found.");
        }
    }
}

TEST_P(ProductCatalogue, ListingOrdersByNameSizeColourWithAbsentFirstAndSkipsHidden) {
    // The rows go in out of order, so insertion order can't pass for the sorted result.
    create({.name = "beta", .price = 1.0, .size = "M", .stock = 1});
    create({.name = "Alpha", .price = 1.0, .color = "red", .size = "s", .stock = 1});
    create({.name = "alpha two", .price = 1.0, .stock = 1});
    create({.name = "Alpha", .price = 1.0, .color = "Blue", .size = "S", .stock = 1});
    create({.name = "Alpha", .price = 1.0, .color = "Red", .stock = 1});
    std::int64_t gone = create({.name = "Gone", .price = 1.0, .stock = 1});
    repo::delete_product(store_id, product_of(gone));
    create({.name = "Elsewhere", .price = 1.0, .stock = 1});
    // Moves the product by SQL after it was created here, which leaves an otherwise normal,
    // visible product that must drop out purely because of its store.
    run("UPDATE products SET store_id = ? WHERE name = 'Elsewhere'", {add_store("Other")});

    std::vector<std::string> seen;
    for (const Record& row : repo::list_product_variants(store_id)) {
        // dump() writes an absent option as null and a present one in quotes, so a missing size
        // can't be confused with text.
        seen.push_back(row["product_name"].get<std::string>() + "/" + row["size"].dump() + "/" +
                       row["color"].dump());
    }
    // Names sort without regard to case, which puts "alpha two" between "Alpha" and "beta". Within
    // Alpha the size decides before the colour: the Red row without a size comes ahead of the Blue
    // one in size S.
    EXPECT_EQ(seen, (std::vector<std::string>{"Alpha/null/\"Red\"", "Alpha/\"S\"/\"Blue\"",
                                              "Alpha/\"s\"/\"red\"", "alpha two/null/null",
                                              "beta/\"M\"/null"}));
}

TEST_P(ProductCatalogue, SaveCreatesAProductWithExactlyTheListedOptions) {
    // Without a product_id the save makes a new product and returns the product id, unlike
    // create_product_variant, which returns a variant id.
    std::int64_t product = repo::save_product_catalog(
        store_id, {.name = "Jogger",
                   .description = "Fleece",
                   .price = 600.0,
                   .variants = Record::array(
                       {{{"color", "Black"}, {"size", "M"}, {"stock", 3}},
                        {{"color", "Black"}, {"size", "L"}, {"stock", 2}, {"cost_price", 210}}})});
    std::vector<database::Row> rows = variant_rows(product);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["size"].as_text(), "M");
    EXPECT_EQ(rows[1]["cost_price"].as_double(), 210.0);
    for (const auto& row : rows) {
        // The price given to a save belongs to the product; variants created by it get no own
        // price and follow the base price.
        EXPECT_TRUE(row["price"].is_null());
        EXPECT_TRUE(row["active"].as_bool());
    }
}

TEST_P(ProductCatalogue, SaveHidesOmittedOptionsAndRevivesThemWithTheirSku) {
    std::int64_t product = repo::save_product_catalog(
        store_id, {.name = "Tee",
                   .price = 300.0,
                   .variants = Record::array(
                       {{{"color", "Red"}, {"size", "M"}, {"stock", 4}, {"cost_price", 90}},
                        {{"color", "Blue"}, {"size", "M"}, {"stock", 6}}})});
    std::vector<database::Row> before = variant_rows(product);
    // Row order follows the order of the list that was saved, so index 0 is Red and index 1 is
    // Blue.
    std::int64_t red = before[0]["id"].as_int();
    std::int64_t blue = before[1]["id"].as_int();

    // The list is the complete set of options: Red isn't in it, so it gets hidden. Blue is named
    // by its id and therefore updated in place.
    repo::save_product_catalog(
        store_id, {.product_id = product,
                   .name = "Tee",
                   .price = 300.0,
                   .variants = Record::array(
                       {{{"variant_id", blue}, {"color", "Blue"}, {"size", "M"}, {"stock", 1}}})});
    std::vector<database::Row> middle = variant_rows(product);
    EXPECT_FALSE(middle[0]["active"].as_bool());
    // Hiding must not touch the other fields; the stock of 4 stays on the hidden row.
    EXPECT_EQ(middle[0]["stock"].as_int(), 4);
    EXPECT_TRUE(middle[1]["active"].as_bool());

    // Ids may arrive as text, and an empty variant_id counts as none. The entry " red" with size
    // "m" then matches the hidden Red in size M after trimming and case folding.
    repo::save_product_catalog(
        store_id, {.product_id = std::to_string(product),
                   .name = "Tee",
                   .price = 310.0,
                   .variants = Record::array(
                       {{{"variant_id", std::to_string(blue)},
                         {"color", "Blue"},
                         {"size", "M"},
                         {"stock", 1}},
                        {{"variant_id", ""}, {"color", " red"}, {"size", "m"}, {"stock", 8}}})});
    std::vector<database::Row> after = variant_rows(product);
    // Still two rows: a third one would mean that a new variant was inserted beside the hidden
    // match, and the old sku would be lost to the option.
    ASSERT_EQ(after.size(), 2u) << "the hidden row was not reused";
    EXPECT_EQ(after[0]["id"].as_int(), red);
    EXPECT_EQ(after[0]["sku"].as_text(), before[0]["sku"].as_text());
    EXPECT_TRUE(after[0]["active"].as_bool());
    EXPECT_EQ(after[0]["stock"].as_int(), 8);
    // The revived row takes the new spelling, trimmed but with its case kept, so "Red" becomes
    // "red".
    EXPECT_EQ(after[0]["color"].as_text(), "red");
    EXPECT_EQ(after[0]["cost_price"].as_double(), 90.0) << "a save without a cost keeps it";
}

TEST_P(ProductCatalogue, SaveNeverReusesAnActiveRowThatItDoesNotName) {
    std::int64_t product = repo::save_product_catalog(
        store_id, {.name = "Belt",
                   .price = 50.0,
                   .variants = Record::array({{{"color", "Brown"}, {"stock", 1}}})});
    // Brown is sent again without a variant_id while the first Brown row is still active. Only
    // hidden rows are matched by their options, so the active one counts as omitted.
    repo::save_product_catalog(store_id,
                               {.product_id = product,
                                .name = "Belt",
                                .price = 50.0,
                                .variants = Record::array({{{"color", "Brown"}, {"stock", 2}}})});
    std::vector<database::Row> rows = variant_rows(product);
    // The save hides the first row and inserts a second with the same options. A client that wants
    // to keep the row must send its variant_id.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0]["active"].as_bool());
    EXPECT_TRUE(rows[1]["active"].as_bool());
}

TEST_P(ProductCatalogue, SaveUnderAHiddenNameRevivesThatProductWithItsStoredName) {
    std::int64_t old = create({.name = "Parka", .description = "Old", .price = 900.0, .stock = 1});
    std::int64_t old_product = product_of(old);
    repo::delete_product(store_id, old_product);
    // No product_id is given, so the product is found by name. Because the match is hidden, the
    // save revives it; a visible match would be refused as a name already in use.
    std::int64_t product = repo::save_product_catalog(
        store_id, {.name = "PARKA",
                   .description = "New",
                   .price = 950.0,
                   .variants = Record::array({{{"size", "XL"}, {"stock", 1}}})});
    EXPECT_EQ(product, old_product);
    Record rows = repo::list_product_variants(store_id);
    // Only the listed XL option is shown; the earlier variant without a size stays out of the
    // listing although its product is visible again.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["product_name"], "Parka");
    EXPECT_EQ(rows[0]["description"], "New");
    EXPECT_DOUBLE_EQ(rows[0]["base_price"].get<double>(), 950.0);
    EXPECT_EQ(rows[0]["size"], "XL");
}

TEST_P(ProductCatalogue, SaveRefusesBadTreesAndChangesNothing) {
    // Sets up one target for each kind of refusal: a visible product to edit, a second one whose
    // name can clash, a hidden product, and a product in another store.
    std::int64_t shirt = create({.name = "Shirt", .price = 10.0, .color = "White", .stock = 1});
    std::int64_t shirt_product = product_of(shirt);
    std::int64_t other = create({.name = "Other", .price = 10.0, .stock = 1});
    std::int64_t hidden = product_of(create({.name = "Hidden", .price = 1.0, .stock = 1}));
    repo::delete_product(store_id, hidden);
    std::int64_t foreign_store = add_store("Foreign");
    std::int64_t foreign =
        repo::create_product_variant(foreign_store, {.name = "F", .price = 1.0, .stock = 1});

    // Taking the entry as a Record first makes its key and value pairs one object, which then
    // becomes the single element of the array.
    auto one = [](Record entry) { return Record::array({std::move(entry)}); };
    // An empty list is refused rather than read as a wish to hide each option. Naming one variant
    // twice is an identity error even when the colours differ, while "Red" with an empty size and
    // " RED " without one collide as the same combination. A hidden product can't be saved by its
    // id, though a save under its name without an id would revive it. A hidden product, one from
    // another store and an unreadable product id share one message.
    const std::vector<std::pair<CatalogInput, const char*>> cases = {
        {{.product_id = shirt_product, .name = "Shirt", .price = 10.0, .variants = Record::array()},
         "At least one product option is required."},
        {{.name = "New", .price = 10.0, .variants = Record::object()},
         "At least one product option is required."},
        {{.name = "New", .price = 10.0, .variants = Record::array({"Red"})},
         "Every product option must be an object."},
        {{.name = "New", .price = 10.0, .variants = one({{"variant_id", 0}, {"stock", 1}})},
         "Product option identity is invalid."},
        {{.name = "New", .price = 10.0, .variants = one({{"variant_id", "x"}, {"stock", 1}})},
         "Product option identity is invalid."},
        {{.name = "New", .price = 10.0, .variants = one({{"variant_id", 1.5}, {"stock", 1}})},
         "Product option identity is invalid."},
        {{.name = "New",
          .price = 10.0,
          .variants = Record::array({{{"variant_id", shirt}, {"stock", 1}},
                                     {{"variant_id", shirt}, {"color", "Red"}, {"stock", 1}}})},
         "Product option identity is invalid."},
        {{.name = "New",
          .price = 10.0,
          .variants = Record::array({{{"color", "Red"}, {"size", ""}, {"stock", 1}},
                                     {{"color", " RED "}, {"stock", 2}}})},
         "Every color and size combination must be unique."},
        {{.name = "New", .price = 10.0, .variants = one({{"stock", "many"}})},
         "Stock must be a whole number."},
        {{.name = "shirt", .price = 10.0, .variants = one({{"stock", 1}})},
         "Another product already uses this name."},
        {{.product_id = shirt_product,
          .name = "OTHER",
          .price = 10.0,
          .variants = one({{"stock", 1}})},
         "Another product already uses this name."},
        {{.product_id = shirt_product,
          .name = "Shirt",
          .price = 10.0,
          .variants = one({{"variant_id", other}, {"stock", 1}})},
         "Product option does not belong to this product."},
        {{.product_id = hidden, .name = "Hidden", .price = 1.0, .variants = one({{"stock", 1}})},
         "Product not found."},
        {{.product_id = product_of(foreign),
          .name = "F",
          .price = 1.0,
          .variants = one({{"stock", 1}})},
         "Product not found."},
        {{.product_id = "abc", .name = "F", .price = 1.0, .variants = one({{"stock", 1}})},
         "Product not found."},
    };
    const std::int64_t products_before = count("products");
    // Counts only active variants, so the comparison after the loop also notices a refused save
    // that had already hidden some option.
    const std::int64_t variants_before = count("product_variants WHERE active = 1");
    for (const auto& [input, message] : cases) {
        try {
            repo::save_product_catalog(store_id, input);
            ADD_FAILURE() << message << ": accepted";
        } catch (const InvalidValue& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    EXPECT_EQ(count("products"), products_before);
    EXPECT_EQ(count("product_variants WHERE active = 1"), variants_before);
    EXPECT_TRUE(repo::get_variant_details(shirt, store_id));
}

TEST_P(ProductCatalogue, UpdateChangesSharedFieldsAndRefusesClashes) {
    std::int64_t red =
        create({.name = "Polo", .price = 200.0, .color = "Red", .stock = 1, .cost_price = 70});
    std::int64_t blue = create({.name = "Polo", .price = 200.0, .color = "Blue", .stock = 1});
    create({.name = "Dress", .price = 500.0, .stock = 1});

    // Name, description and price go to the product, colour, size and stock to the variant. The
    // input has no cost, and the stored 70 must survive that.
    EXPECT_EQ(repo::update_product_variant(red, store_id,
                                           {.name = "Polo Shirt",
                                            .description = "Pique",
                                            .price = 220.0,
                                            .color = "Crimson",
                                            .size = "L",
                                            .stock = 9}),
              red);
    std::optional<Record> detail = repo::get_variant_details(red, store_id);
    ASSERT_TRUE(detail);
    EXPECT_EQ((*detail)["product_name"], "Polo Shirt");
    EXPECT_EQ((*detail)["color"], "Crimson");
    EXPECT_EQ((*detail)["stock"], 9);
    EXPECT_DOUBLE_EQ((*detail)["cost_price"].get<double>(), 70.0);
    // Dress sorts first, then the Polo Shirt variant without a size, so index 1 is Blue. It wasn't
    // edited itself, yet shows 220 because the price is shared.
    EXPECT_DOUBLE_EQ(repo::list_product_variants(store_id)[1]["effective_price"].get<double>(),
                     220.0);

    // " BLUE" without a size equals the other variant once trimmed and case-folded, so moving the
    // red one there would make two identical options.
    const std::vector<std::pair<std::int64_t, std::pair<VariantInput, const char*>>> cases = {
        {red,
         {{.name = "dress", .price = 1.0, .stock = 1}, "Another product already uses this name."}},
        {red,
         {{.name = "Polo Shirt", .price = 1.0, .color = " BLUE", .stock = 1},
          "Another variant with the same size/color already exists."}},
        {9999, {{.name = "Polo Shirt", .price = 1.0, .stock = 1}, "Product variant not found."}},
    };
    for (const auto& [variant, refused] : cases) {
        try {
            repo::update_product_variant(variant, store_id, refused.first);
            ADD_FAILURE() << refused.second << ": accepted";
        } catch (const InvalidValue& e) {
            EXPECT_STREQ(e.what(), refused.second);
        }
    }
    try {
        // The variant exists, but under a different store; the answer is the same as for the
        // unknown id 9999, and so doesn't reveal that it exists.
        repo::update_product_variant(blue, add_store("Else"),
                                     {.name = "Polo Shirt", .price = 1.0, .stock = 1});
        ADD_FAILURE() << "a foreign store changed the variant";
    } catch (const InvalidValue& e) {
        EXPECT_STREQ(e.what(), "Product variant not found.");
    }
}

TEST_P(ProductCatalogue, DeleteHidesOnceAndRefusesForeignProducts) {
    std::int64_t id = create({.name = "Mug", .price = 30.0, .color = "White", .stock = 2});
    std::int64_t product = product_of(id);
    EXPECT_TRUE(repo::delete_product(store_id, product));
    // Hiding the product must hide its variants too, since the table would otherwise still hold
    // active options below a hidden product.
    EXPECT_EQ(count("product_variants WHERE product_id = ? AND active = 1", {product}), 0);
    EXPECT_TRUE(repo::list_product_variants(store_id).empty());
    EXPECT_FALSE(repo::get_variant_details(id, store_id));
    // A repeated delete is no error: false says that there was nothing left to hide.
    EXPECT_FALSE(repo::delete_product(store_id, product));
    try {
        // Ownership is decided before visibility. The product is already hidden, yet the wrong
        // store gets an exception and not the plain false its owner gets.
        repo::delete_product(add_store("Other"), product);
        FAIL() << "another store hid the product";
    } catch (const InvalidValue& e) {
        EXPECT_STREQ(e.what(), "Product not found.");
    }
}

TEST_P(ProductCatalogue, DeleteWorksOnADatabaseThatNeverUsedSalesSources) {
    std::int64_t product = product_of(create({.name = "Lamp", .price = 80.0, .stock = 1}));
    if (!on_postgres()) {
        database::Connection c = database::get_connection();
        // Confirms the premise that the mapping table doesn't exist yet; delete_product must then
        // skip its clean-up instead of failing on a missing table. The block ends the life of this
        // connection before the delete runs.
        ASSERT_FALSE(database::table_exists(*c, "channel_source_products"));
    }
    EXPECT_TRUE(repo::delete_product(store_id, product));
}

TEST_P(ProductCatalogue, DeleteDropsOnlyTheStoresOwnSourceMappings) {
    namespace sources = database::channel_source_repository;
    std::int64_t product = product_of(create({.name = "Kettle", .price = 80.0, .stock = 1}));
    std::int64_t other_store = add_store("Other");
    database::channel_account_repository::register_channel_account(store_id, "telegram", "bot-1");
    database::channel_account_repository::register_channel_account(other_store, "telegram",
                                                                   "bot-2");
    std::int64_t own =
        sources::register_channel_source(store_id, "telegram", "bot-1", "post-1", "post")["id"]
            .get<std::int64_t>();
    std::int64_t foreign =
        sources::register_channel_source(other_store, "telegram", "bot-2", "post-2", "post")["id"]
            .get<std::int64_t>();
    // This mapping joins a product and a source of the same store, so it is the one that the
    // delete has to remove.
    ASSERT_TRUE(sources::map_product_to_source(own, product, store_id));
    // Links the other store's source to this product by plain SQL, which gives the delete a row it
    // must leave alone.
    run("INSERT INTO channel_source_products (source_id, product_id) VALUES (?, ?)",
        {foreign, product});

    EXPECT_TRUE(repo::delete_product(store_id, product));
    // The clean-up has to filter on the store of the source as well as on the product; filtering
    // on the product alone would make the second count 0.
    EXPECT_EQ(count("channel_source_products WHERE source_id = ?", {own}), 0);
    EXPECT_EQ(count("channel_source_products WHERE source_id = ?", {foreign}), 1);
    // A hidden product is left as it is, mappings included.
    run("INSERT INTO channel_source_products (source_id, product_id) VALUES (?, ?)",
        {own, product});
    EXPECT_FALSE(repo::delete_product(store_id, product));
    EXPECT_EQ(count("channel_source_products WHERE source_id = ?", {own}), 1);
}

// TEST_P bodies run only once their suite is instantiated, so each test above depends on this
// line.
QUILVANE_BOTH_BACKENDS(ProductCatalogue);

}  // namespace
}  // namespace quilvane::testing
