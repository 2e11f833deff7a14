// Text the two backends must treat alike: a NUL is refused before any statement runs,
// and a value too long for a PostgreSQL index is a refused input, not an engine error.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "app/database/db.hpp"
#include "app/database/product_repository.hpp"
#include "tests/database/product_fixture.hpp"

namespace quilvane::database {
namespace {

using namespace std::string_literals;
using quilvane::testing::expect_error;

constexpr const char* kNul = "Text must not contain NUL characters.";

class StoredText : public quilvane::testing::CatalogueTest {};

TEST_P(StoredText, NulInBoundTextIsRefusedBeforeTheStatementRuns) {
    Connection c = get_connection();
    expect_error<InvalidValue>(
        [&] { c->execute("INSERT INTO stores (name) VALUES (?)", {"Nile\0Shop"s}); }, kNul);
    // No row of a batch runs when one of them holds a NUL (outside a transaction the
    // first would otherwise be committed on SQLite).
    expect_error<InvalidValue>(
        [&] {
            c->executemany("INSERT INTO stores (name) VALUES (?)",
                           {{"First"}, {"Sec\0ond"s}, {"Third"}});
        },
        kNul);
    c->commit();
    EXPECT_EQ(count("stores"), 1);  // the fixture's store only
    // The connection is still usable, and blobs may hold any byte.
    Cursor row = c->execute("SELECT ?, ?", {"plain", Blob{"a\0b"s}});
    EXPECT_EQ((*row.fetchone())[1], Value(Blob{"a\0b"s}));
}

TEST_P(StoredText, NulInARepositoryWriteLeavesNothingHalfWritten) {
    // The product row is inserted before the variant whose colour holds the NUL.
    expect_error<InvalidValue>(
        [&] {
            product_repository::create_product_variant(
                store_id, {.name = "Shirt", .price = 10.0, .color = "Bl\0ck"s, .stock = 1});
        },
        kNul);
    EXPECT_EQ(count("products"), 0);
    EXPECT_EQ(count("product_variants"), 0);
}

// Letters that do not compress, so the index entry keeps its full size.
std::string incompressible_name(std::size_t length) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string name;
    for (std::size_t i = 0; i < length; ++i) name += kLetters[pick(rng)];
    return name;
}

TEST_P(StoredText, NameTooLongForAnIndexIsAClearRefusal) {
    const std::string name = incompressible_name(6000);
    auto create = [&] {
        return product_repository::create_product_variant(
            store_id, {.name = name, .price = 10.0, .size = "M", .stock = 1});
    };
    if (!on_postgres()) {
        // SQLite has no bound on an index entry: the name is stored whole.
        create();
        Record listed = product_repository::list_product_variants(store_id);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0]["product_name"], name);
        return;
    }
    expect_error<InvalidValue>(create, "Value is too long to store.");
    EXPECT_EQ(count("products"), 0);
    EXPECT_EQ(count("product_variants"), 0);
}

QUILVANE_BOTH_BACKENDS(StoredText);

}  // namespace
}  // namespace quilvane::database
