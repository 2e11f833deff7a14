/*
 * Checks that a write carrying a request id can be repeated without being applied twice. The first
 * successful call remembers its id, per store, together with its result; the same call again
 * returns that result, and a different payload or operation under the id raises
 * ProductMutationConflict. Failed writes remember nothing, so their id stays usable. The last two
 * tests run the same rules from two threads that start together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "app/database/product_repository.hpp"
#include "tests/database/product_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace repo = database::product_repository;
using repo::CatalogInput;
using repo::ProductMutationConflict;
using repo::VariantInput;

class ProductRequestIds : public CatalogueTest {
  protected:
    // Maps a null pointer to a JSON null, which stands for a write without a request id. The check
    // is needed because a string can't be built from a null pointer.
    static Record id_or_null(const char* request_id) {
        return request_id ? Record(request_id) : Record(nullptr);
    }

    // Two calls with equal arguments give equal payloads, which a replay needs; changing only the
    // stock is enough to make a conflicting one.
    static VariantInput shirt(const char* request_id, int stock = 3) {
        return {.name = "Shirt",
                .price = 100.0,
                .color = "Red",
                .stock = stock,
                .request_id = id_or_null(request_id)};
    }

    static CatalogInput tree(const char* request_id, int stock = 2) {
        return {.name = "Tree",
                .price = 10.0,
                .variants = Record::array({{{"color", "Green"}, {"stock", stock}}}),
                .request_id = id_or_null(request_id)};
    }

    // Catches only the conflict type, so another kind of exception escapes and fails the test. The
    // fallback text equals none of the expected messages, so a call that succeeds is noticed too.
    template <class F>
    static std::string conflict_message(F&& f) {
        try {
            f();
        } catch (const ProductMutationConflict& e) {
            return e.what();
        }
        return "no conflict";
    }
};

TEST_P(ProductRequestIds, ReplayReturnsTheFirstResultAndChangesNothing) {
    // Request ids are trimmed: " req-1 " and "req-1" are one request. Without the replay, the
    // second call would be refused as a duplicate option.
    std::int64_t created = repo::create_product_variant(store_id, shirt(" req-1 "));
    EXPECT_EQ(repo::create_product_variant(store_id, shirt("req-1")), created);

    std::int64_t saved = repo::save_product_catalog(store_id, tree("req-2"));
    EXPECT_EQ(repo::save_product_catalog(store_id, tree("req-2")), saved);

    VariantInput change = shirt("req-3", 7);
    change.size = "XL";
    EXPECT_EQ(repo::update_product_variant(created, store_id, change), created);
    // Changes the stock behind the repository's back. If the replay applied its payload again, the
    // stock would return to 7; staying at 1 shows that only the stored result was returned.
    run("UPDATE product_variants SET stock = 1 WHERE id = ?", {created});
    EXPECT_EQ(repo::update_product_variant(created, store_id, change), created);
    EXPECT_EQ(scalar("SELECT stock FROM product_variants WHERE id = ?", {created}).as_int(), 1)
        << "a replay wrote again";

    EXPECT_EQ(count("product_variants"), 2);
    // Six calls under three ids leave three remembered requests, and two variants: the shirt and
    // the tree.
    EXPECT_EQ(count("product_mutation_requests"), 3);
}

TEST_P(ProductRequestIds, AnotherPayloadOrOperationUnderTheSameIdConflicts) {
    const std::string conflict = "Product request conflicts with an earlier request.";
    std::int64_t id = repo::create_product_variant(store_id, shirt("req-1"));
    EXPECT_EQ(conflict_message([&] { repo::create_product_variant(store_id, shirt("req-1", 4)); }),
              conflict);
    EXPECT_EQ(conflict_message([&] { repo::save_product_catalog(store_id, tree("req-1")); }),
              conflict);
    // The payload is the same one that the create used, so the conflict here comes from the
    // operation alone.
    EXPECT_EQ(conflict_message([&] { repo::update_product_variant(id, store_id, shirt("req-1")); }),
              conflict);
    EXPECT_EQ(count("product_variants"), 1);

    // Request ids are remembered per store.
    std::int64_t other = add_store("Other");
    EXPECT_NE(repo::create_product_variant(other, shirt("req-1", 4)), id);
}

TEST_P(ProductRequestIds, AFailedWriteRemembersNothing) {
    // A null request id writes the shirt but remembers nothing, which is why the count below is 0
    // and not 1.
    repo::create_product_variant(store_id, shirt(nullptr));
    try {
        repo::create_product_variant(store_id, shirt("req-1"));
        FAIL() << "a duplicate option was accepted";
    } catch (const InvalidValue& e) {
        EXPECT_STREQ(e.what(), "This product variant already exists.");
    }
    EXPECT_EQ(count("product_mutation_requests"), 0);
    VariantInput blue = shirt("req-1");
    // Reuses req-1 with a different payload. Had the failed attempt been remembered, this would be
    // a conflict instead of a new variant.
    blue.color = "Blue";
    EXPECT_GT(repo::create_product_variant(store_id, blue), 0);
}

TEST_P(ProductRequestIds, ASaveWhoseProductLeftTheStoreConflicts) {
    std::int64_t product = repo::save_product_catalog(store_id, tree("req-1"));
    // The stored result now points to a product outside this store. Replaying it would hand out a
    // foreign id, so the repository answers with a conflict of its own wording.
    run("UPDATE products SET store_id = ? WHERE id = ?", {add_store("Elsewhere"), product});
    EXPECT_EQ(conflict_message([&] { repo::save_product_catalog(store_id, tree("req-1")); }),
              "Product request references an unavailable product.");
}

TEST_P(ProductRequestIds, RacingTheSameRequestIdAppliesOnce) {
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        const std::string request = "race-" + std::to_string(round);
        const std::string name = "Racer " + std::to_string(round);
        // Holds both threads until each has arrived, so that their calls overlap as far as
        // possible. Several rounds, each with a fresh id and name, raise the chance of a real
        // collision.
        std::latch start(2);
        std::vector<std::int64_t> ids(2, 0);
        std::vector<std::string> errors(2);
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                // An exception that leaves a thread function ends the whole process, so it is kept
                // as text. Each thread writes only to its own slot, which needs no lock.
                try {
                    ids[t] = repo::create_product_variant(store_id, {.name = name,
                                                                     .price = 5.0,
                                                                     .color = "Black",
                                                                     .stock = 1,
                                                                     .request_id = request});
                } catch (const std::exception& e) {
                    errors[t] = e.what();
                }
            });
        }
        for (auto& th : threads) th.join();
        // Neither thread may see an error: the loser of the race must get the winner's variant id
        // as a replay, not a duplicate-option or database error.
        EXPECT_EQ(errors, (std::vector<std::string>{"", ""})) << "round " << round;
        EXPECT_EQ(ids[0], ids[1]) << "round " << round;
    }
    EXPECT_EQ(count("product_variants"), kRounds);
    EXPECT_EQ(count("product_mutation_requests"), kRounds);
}

TEST_P(ProductRequestIds, RacingOnePayloadAgainstAnotherLeavesOneRowAndAConflict) {
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        const std::string request = "race-" + std::to_string(round);
        std::latch start(2);
        std::atomic<int> applied{0};
        std::vector<std::string> errors(2);
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                try {
                    // The two payloads differ only in size, S against M, under one request id, so
                    // whichever thread comes second must be refused.
                    repo::save_product_catalog(
                        store_id,
                        {.name = "Race " + std::to_string(round),
                         .price = 5.0,
                         .variants = Record::array({{{"size", t == 0 ? "S" : "M"}, {"stock", 1}}}),
                         .request_id = request});
                    ++applied;
                } catch (const ProductMutationConflict& e) {
                    errors[t] = e.what();
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(applied.load(), 1) << "round " << round;
        // One of the two strings is empty, so joining them gives the loser's message without
        // knowing which thread lost.
        EXPECT_EQ(errors[0] + errors[1], "Product request conflicts with an earlier request.");
    }
    // One product and one variant per round: the refused save must leave no rows behind, not even
    // a product without options.
    EXPECT_EQ(count("products"), kRounds);
    EXPECT_EQ(count("product_variants"), kRounds);
}

QUILVANE_BOTH_BACKENDS(ProductRequestIds);

}  // namespace
}  // namespace quilvane::testing
