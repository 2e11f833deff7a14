// First writes of one new product name, or of names that differ only in
// letter case, racing in one store: the store ends with one product of that
// name and every caller gets the answer it would get one after another.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/database/product_repository.hpp"
#include "tests/database/product_fixture.hpp"
#include "tests/database/race_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace repo = database::product_repository;

constexpr int kCallers = 10;
constexpr int kRounds = 3;

// "desk", "DESK", "dEsK"...: the case of each letter follows a bit of the caller.
std::string spelling(const std::string& name, int caller, bool vary_case) {
    if (!vary_case) return name;
    std::string out = name;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        out[i] = static_cast<char>(((caller >> (i % 4)) & 1) ? std::toupper(c) : std::tolower(c));
    }
    return out;
}

class ProductNameRaces : public CatalogueTest {
  protected:
    std::int64_t products_named(const std::string& name) {
        return count("products WHERE store_id = ? AND LOWER(name) = LOWER(?)", {store_id, name});
    }
};

// Runs body(name, spell) for one spelling and for spellings that differ in
// letter case, kRounds times each with a new name; spell(i) is caller i's name.
template <class F>
void each_race(const std::string& stem, F&& body) {
    for (const bool vary_case : {false, true}) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE((vary_case ? "letter case differs, round " : "one spelling, round ") +
                         std::to_string(round));
            const std::string name =
                stem + (vary_case ? " cased " : " same ") + std::to_string(round);
            body(name, [&](int caller) { return spelling(name, caller, vary_case); });
        }
    }
}

// Exactly one caller succeeded; every other was refused with `refusal`.
void expect_one_winner(const std::vector<RaceOutcome>& outcomes, const std::string& refusal) {
    int succeeded = 0;
    for (const RaceOutcome& out : outcomes) {
        if (out.result) {
            ++succeeded;
        } else {
            EXPECT_EQ(out.error, refusal);
            EXPECT_EQ(out.kind, "InvalidValue");
        }
    }
    EXPECT_EQ(succeeded, 1);
}

TEST_P(ProductNameRaces, NewVariantsUnderOneNameJoinOneProduct) {
    each_race("Lamp", [&](const std::string& name, const auto& spell) {
        const auto outcomes = race(kCallers, [&](int i) {
            return Record(
                repo::create_product_variant(store_id, {.name = spell(i),
                                                        .price = 5.0,
                                                        .color = "Colour " + std::to_string(i),
                                                        .stock = 1}));
        });
        for (const RaceOutcome& out : outcomes) EXPECT_EQ(out.error, "");
        ASSERT_EQ(products_named(name), 1);
        EXPECT_EQ(count("product_variants v JOIN products p ON p.id = v.product_id"
                        " WHERE p.store_id = ? AND LOWER(p.name) = LOWER(?)",
                        {store_id, name}),
                  kCallers);
    });
}

TEST_P(ProductNameRaces, NewCataloguesUnderOneNameLeaveOneProductAndRefuseTheRest) {
    each_race("Desk", [&](const std::string& name, const auto& spell) {
        expect_one_winner(
            race(kCallers,
                 [&](int i) {
                     return Record(repo::save_product_catalog(
                         store_id, {.name = spell(i),
                                    .price = 5.0,
                                    .variants = Record::array({{{"size", "S"}, {"stock", i}}})}));
                 }),
            "Another product already uses this name.");
        EXPECT_EQ(products_named(name), 1);
    });
}

TEST_P(ProductNameRaces, RenamesOntoOneNameLeaveOneProductAndRefuseTheRest) {
    each_race("Chair", [&](const std::string& name, const auto& spell) {
        std::vector<std::int64_t> variants;
        for (int i = 0; i < kCallers; ++i) {
            variants.push_back(repo::create_product_variant(
                store_id, {.name = name + " old " + std::to_string(i), .price = 1.0, .stock = 1}));
        }
        expect_one_winner(race(kCallers,
                               [&](int i) {
                                   return Record(repo::update_product_variant(
                                       variants[static_cast<std::size_t>(i)], store_id,
                                       {.name = spell(i), .price = 2.0, .stock = 1}));
                               }),
                          "Another product already uses this name.");
        EXPECT_EQ(products_named(name), 1);
    });
}

QUILVANE_BOTH_BACKENDS(ProductNameRaces);

}  // namespace
}  // namespace quilvane::testing
