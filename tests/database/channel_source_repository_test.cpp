// Sales sources: registration under the store's account, the plain mapping
// writers, the merchant rows, metrics and the sellable list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>

#include "app/common/error.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_source_repository.hpp"
#include "app/database/db.hpp"
#include "tests/database/channel_repository_fixture.hpp"
#include "tests/database/race_fixture.hpp"

namespace quilvane::database {
namespace {

namespace sources = channel_source_repository;
namespace accounts = channel_account_repository;
using quilvane::testing::ChannelTest;
using quilvane::testing::expect_error;

// Runs the source repository against a database of either backend, in the order its data depends
// on: accounts first, then sources registered under them, then products mapped to sources. Set-up
// gives each store one active Facebook page, so a test can use the other store to check that
// ownership is enforced. Most checks go through the repository's own reads; direct SQL serves to
// count mapping rows, fill in bulk data and hold locks.
class SalesSources : public ChannelTest {
  protected:
    // A skip or fatal failure in the base set-up returns from that function alone, so it is tested
    // again here before the database is touched.
    void SetUp() override {
        ChannelTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        accounts::register_channel_account(store_a, "facebook", "page-a", "Page A", "page");
        accounts::register_channel_account(store_b, "facebook", "page-b", "Page B", "page");
    }
    // Registers under store A's page and returns the row id. Repeating an external id would update
    // the earlier source, so tests that need several sources pass different ones.
    std::int64_t add_source(std::string_view external_id,
                            const std::optional<std::string>& name = std::nullopt,
                            std::string_view type = "post") {
        return sources::register_channel_source(store_a, "facebook", "page-a", external_id, type,
                                                name)["id"];
    }
    // Keeps the order of the rows, so comparisons against the result check sorting as well as
    // content.
    static std::vector<std::int64_t> ids_of(const Record& products) {
        std::vector<std::int64_t> ids;
        for (const auto& p : products) ids.push_back(p["product_id"]);
        return ids;
    }
};

TEST_P(SalesSources, CodesAreCleanedOrRefused) {
    // Outer spaces and capitals are cleaned from the channel and the type, and the account's name
    // and state come back joined to the source.
    const Record source =
        sources::register_channel_source(store_a, " Facebook ", "page-a", "p1", " Post ");
    EXPECT_EQ(source["source_type"], "post");
    EXPECT_EQ(source["channel"], "facebook");
    EXPECT_EQ(source["channel_account_id"], "page-a");
    EXPECT_EQ(source["channel_account_name"], "Page A");
    EXPECT_EQ(source["channel_account_active"], 1);

    // Cleaning stops at the edges: a space inside a code is an error and is not removed.
    expect_error<InvalidValue>(
        [&] { sources::register_channel_source(store_a, "facebook", "page-a", "p1", "po st"); },
        "Invalid source_type.");
    expect_error<InvalidValue>(
        [&] { sources::register_channel_source(store_a, "face book", "page-a", "p1", "post"); },
        "Invalid channel.");
    for (const char* name :
         {"channel", "channel_account_id", "external_source_id", "source_type"}) {
        SCOPED_TRACE(name);
        const std::string n = name;
        expect_error<InvalidValue>(
            [&] {
                // One argument is blanked per round while the other three stay valid, so the
                // message must name exactly that one. The account id is a lone space, which shows
                // that blank text counts as missing.
                sources::register_channel_source(store_a, n == "channel" ? "" : "facebook",
                                                 n == "channel_account_id" ? " " : "page-a",
                                                 n == "external_source_id" ? "" : "p1",
                                                 n == "source_type" ? "" : "post");
            },
            n + " is required.");
    }
}

TEST_P(SalesSources, RegisteringAgainUpdatesAndReactivates) {
    const Record first = sources::register_channel_source(store_a, "facebook", "page-a", "p1",
                                                          "post", std::string("Summer"));
    EXPECT_EQ(first["created"], true);
    // Switched off first, so that the active flag seen after the second registration can only come
    // from that registration.
    sources::set_channel_source_active(first["id"], store_a, false);
    // No name is passed this time: the stored one must survive, while the type is overwritten from
    // post to ad.
    const Record second =
        sources::register_channel_source(store_a, "facebook", "page-a", "p1", "ad");
    EXPECT_EQ(second["id"], first["id"]);
    EXPECT_EQ(second["created"], false);
    EXPECT_EQ(second["display_name"], "Summer");
    EXPECT_EQ(second["source_type"], "ad");
    EXPECT_EQ(second["active"], 1);
}

TEST_P(SalesSources, TheAccountMustBeTheStoresAndActive) {
    expect_error<Error>(
        [&] { sources::register_channel_source(store_a, "facebook", "page-b", "p1", "post"); },
        "Channel account tenant mismatch.");
    // An account nobody registered gets its own message, distinct from one that belongs to another
    // store.
    expect_error<Error>(
        [&] { sources::register_channel_source(store_a, "facebook", "nobody", "p1", "post"); },
        "Channel account is not registered.");
    accounts::set_channel_account_active(store_a, "facebook", "page-a", false);
    expect_error<Error>(
        [&] { sources::register_channel_source(store_a, "facebook", "page-a", "p1", "post"); },
        "Channel account is inactive.");

    // The page moves to store B: its active row there decides.
    accounts::register_channel_account(store_b, "facebook", "page-a");
    // The external id p1 is new here, since each of store A's attempts above failed before
    // creating a source.
    EXPECT_EQ(
        sources::register_channel_source(store_b, "facebook", "page-a", "p1", "post")["created"],
        true);
    // Store A still has its inactive row for this page, but the answer changes from inactive to
    // mismatch because store B's active row takes precedence.
    expect_error<Error>(
        [&] { sources::register_channel_source(store_a, "facebook", "page-a", "p1", "post"); },
        "Channel account tenant mismatch.");
}

TEST_P(SalesSources, ReadsFollowBothActiveFlags) {
    const std::int64_t id = add_source("p1");
    EXPECT_TRUE(sources::get_channel_source(store_a, "facebook", "page-a", "p1"));
    EXPECT_FALSE(sources::get_channel_source(store_b, "facebook", "page-a", "p1"));
    sources::set_channel_source_active(id, store_a, false);
    EXPECT_FALSE(sources::get_channel_source(store_a, "facebook", "page-a", "p1"));
    // The last argument asks for inactive sources too, which are hidden by default both here and
    // in the store listing.
    EXPECT_TRUE(sources::get_channel_source(store_a, "facebook", "page-a", "p1", true));
    EXPECT_EQ(sources::list_store_sources(store_a).size(), 0u);
    EXPECT_EQ(sources::list_store_sources(store_a, "facebook", true).size(), 1u);
    EXPECT_EQ(sources::list_store_sources(store_a, "telegram", true).size(), 0u);
    // For this switch another store's source is reported as not found, whereas the mapping writers
    // below speak of a tenant mismatch.
    expect_error<Error>([&] { sources::set_channel_source_active(id, store_b, true); },
                        "Source not found.");
}

TEST_P(SalesSources, PlainMappingWritersCheckOwnership) {
    const std::int64_t source = add_source("p1");
    const std::int64_t p1 = add_product(store_a, "Shirt");
    const std::int64_t p2 = add_product(store_a, "Hoodie");
    const std::int64_t foreign = add_product(store_b, "Foreign");

    EXPECT_TRUE(sources::map_product_to_source(source, p1, store_a));
    // Mapping a pair that exists is no error; false says that nothing was added.
    EXPECT_FALSE(sources::map_product_to_source(source, p1, store_a));
    // The repeated p2 is dropped and the first occurrences keep their order, so {p2, p1, p2}
    // becomes {p2, p1}.
    EXPECT_EQ(sources::replace_source_product_mappings(source, {p2, p1, p2}, store_a),
              (std::vector<std::int64_t>{p2, p1}));
    // One foreign product fails the whole replacement, even though p1 in the same list is valid.
    expect_error<Error>(
        [&] {
            sources::replace_source_product_mappings(source, {p1, foreign}, store_a);
        },
        "Product tenant mismatch.");
    expect_error<Error>([&] { sources::map_product_to_source(source, 9999, store_a); },
                        "Product not found.");
    expect_error<Error>([&] { sources::map_product_to_source(source, p1, store_b); },
                        "Source tenant mismatch.");
    expect_error<Error>([&] { sources::map_product_to_source(9999, p1, store_a); },
                        "Source not found.");
    // Still the two rows of the last good replacement: the failed one must not have removed p2,
    // and the refused single mappings must not have added anything.
    EXPECT_EQ(count("channel_source_products WHERE source_id = ?", {source}), 2);
    EXPECT_TRUE(sources::unmap_product_from_source(source, p1, store_a));
    EXPECT_FALSE(sources::unmap_product_from_source(source, p1, store_a));
    // An empty list is a valid replacement and clears the source's mappings.
    EXPECT_EQ(sources::replace_source_product_mappings(source, {}, store_a).size(), 0u);
    EXPECT_EQ(count("channel_source_products"), 0);
}

TEST_P(SalesSources, MerchantsSeeHiddenAndSwitchedOffMappingsButNothingSellsFromThem) {
    const std::int64_t source = add_source("p1");
    const std::int64_t shirt = add_product(store_a, "shirt");
    const std::int64_t hidden = add_product(store_a, "Bag", false);
    const std::int64_t apron = add_product(store_a, "Apron");
    // The order given here differs from the order by name, which lets the two lists below be told
    // apart.
    sources::replace_source_product_mappings(source, {shirt, hidden, apron}, store_a);

    // The merchant's list is sorted by name and includes the inactive Bag.
    EXPECT_EQ(ids_of(sources::list_source_product_mappings(source, store_a)),
              (std::vector<std::int64_t>{apron, hidden, shirt}));
    // The sellable list leaves out the inactive product and is not sorted by name: shirt stays
    // ahead of Apron.
    EXPECT_EQ(ids_of(sources::resolve_products_for_source(source, store_a)),
              (std::vector<std::int64_t>{shirt, apron}));
    const Record first = sources::resolve_products_for_source(source, store_a)[0];
    EXPECT_EQ(first["name"], "shirt");
    EXPECT_EQ(first["base_price"], 100.0);

    // With the source off, the merchant still sees all three mappings, while the sellable list
    // raises an error instead of coming back empty.
    sources::set_channel_source_active(source, store_a, false);
    EXPECT_EQ(sources::list_source_product_mappings(source, store_a).size(), 3u);
    expect_error<Error>([&] { sources::resolve_products_for_source(source, store_a); },
                        "Source or channel account is inactive.");
    sources::set_channel_source_active(source, store_a, true);
    // The source is on again, so the same error now stems from the account alone.
    accounts::set_channel_account_active(store_a, "facebook", "page-a", false);
    expect_error<Error>([&] { sources::resolve_products_for_source(source, store_a); },
                        "Source or channel account is inactive.");
    // The account is still inactive, yet store B is told of the mismatch: ownership is checked
    // before the active state.
    expect_error<Error>([&] { sources::resolve_products_for_source(source, store_b); },
                        "Source tenant mismatch.");
}

TEST_P(SalesSources, MetricsCountTheStoresSources) {
    // A store without sources gets zeros for all four figures, not missing or null values.
    EXPECT_EQ(sources::get_source_management_metrics(store_a),
              (Record{{"total", 0}, {"active", 0}, {"mapped", 0}, {"unmapped", 0}}));
    const std::int64_t s1 = add_source("p1");
    const std::int64_t s2 = add_source("p2");
    add_source("p3");
    sources::map_product_to_source(s1, add_product(store_a, "Shirt"), store_a);
    sources::set_channel_source_active(s2, store_a, false);
    // p1 and p3 are active, and p1 alone is mapped. The inactive p2 still counts in the total and
    // as unmapped, so mapped and unmapped add up to the total: 1 + 2 = 3.
    EXPECT_EQ(sources::get_source_management_metrics(store_a),
              (Record{{"total", 3}, {"active", 2}, {"mapped", 1}, {"unmapped", 2}}));
}

TEST_P(SalesSources, ManagementRowsFilterAndPage) {
    // The three sources differ so that each filter has something to exclude: s1 is mapped, s2 is
    // active and unmapped, s3 is unmapped and inactive.
    const std::int64_t s1 = add_source("p1", std::string("Summer"));
    const std::int64_t s2 = add_source("p2", std::string("Winter"), "ad");
    const std::int64_t s3 = add_source("p3");
    sources::map_product_to_source(s1, add_product(store_a, "Shirt"), store_a);
    sources::set_channel_source_active(s3, store_a, false);

    const auto ids = [](const Record& rows) {
        std::vector<std::int64_t> out;
        for (const auto& r : rows) out.push_back(r["source_id"]);
        return out;
    };
    const Record all = sources::list_source_management_rows(store_a);
    ASSERT_EQ(all.size(), 3u);
    const Record row = *sources::get_source_management_row(s1, store_a);
    EXPECT_EQ(row["mapping_count"], 1);
    // The row carries the account's merchant_ref, compared here with the value the account
    // repository returns.
    EXPECT_EQ(row["channel_account_ref"],
              (*accounts::get_channel_account("facebook", "page-a"))["merchant_ref"]);
    // Another store's source gives an empty result here, not an error.
    EXPECT_FALSE(sources::get_source_management_row(s1, store_b));

    // The filters combine: s1 drops out as mapped and s3 as inactive, leaving s2.
    EXPECT_EQ(ids(sources::list_source_management_rows(store_a, {.active = true, .mapped = false})),
              (std::vector<std::int64_t>{s2}));
    EXPECT_EQ(ids(sources::list_source_management_rows(store_a, {.mapped = true})),
              (std::vector<std::int64_t>{s1}));
    // The search text is trimmed and ignores case, so this finds Winter.
    EXPECT_EQ(ids(sources::list_source_management_rows(store_a, {.search = " WINT "})),
              (std::vector<std::int64_t>{s2}));
    // The search also covers the account's name, Page A, which all three sources share.
    EXPECT_EQ(sources::list_source_management_rows(store_a, {.search = "page a"}).size(), 3u);
    EXPECT_EQ(sources::list_source_management_rows(store_a, {.channel = "telegram"}).size(), 0u);
    // An empty channel means no channel filter, unlike in registration, where it is refused.
    EXPECT_EQ(sources::list_source_management_rows(store_a, {.channel = ""}).size(), 3u);
    // Three rows at two per page leave one for page 2 and none for page 3; a page past the end is
    // empty, not an error.
    EXPECT_EQ(sources::list_source_management_rows(store_a, {.page = 2, .limit = 2}).size(), 1u);
    EXPECT_EQ(sources::list_source_management_rows(store_a, {.page = 3, .limit = 2}).size(), 0u);
    for (const auto& bad :
         {sources::ManagementQuery{.page = 0}, sources::ManagementQuery{.limit = 0}}) {
        expect_error<InvalidValue>([&] { sources::list_source_management_rows(store_a, bad); },
                                   "page and limit must be greater than 0.");
    }
}

TEST_P(SalesSources, SearchWildcardsMatchLiterally) {
    // The sources come in pairs: one name holds the special character itself, and its partner
    // would also match if that character kept its meaning in a LIKE pattern.
    const std::int64_t percent = add_source("a", std::string("Sale 50% off"));
    add_source("b", std::string("Sale 500 off"));
    const std::int64_t underscore = add_source("c", std::string("deal_1"));
    add_source("d", std::string("dealX1"));
    const std::int64_t backslash = add_source("e", std::string("back\\slash"));
    add_source("f", std::string("backslash"));
    // Gives the id when exactly one row matches and -1 otherwise, so a search that also catches
    // the partner row fails the comparison.
    const auto only = [&](std::string search) {
        const Record rows = sources::list_source_management_rows(store_a, {.search = search});
        return rows.size() == 1 ? rows[0]["source_id"].get<std::int64_t>() : -1;
    };
    // As a wildcard, 50% would find "Sale 500 off" too.
    EXPECT_EQ(only("50%"), percent);
    EXPECT_EQ(only("l_1"), underscore);
    // If the backslash merely escaped the s, the search would look for "ks" and find "backslash"
    // instead.
    EXPECT_EQ(only("k\\s"), backslash);
    // Taken literally, a lone percent sign is found in one name; as a wildcard it would return all
    // six.
    EXPECT_EQ(sources::list_source_management_rows(store_a, {.search = "%"}).size(), 1u);
}

TEST_P(SalesSources, TheLimitIsCutTo250) {
    // The rows below are inserted with plain SQL, so the table is made sure of first.
    sources::ensure_channel_source_tables();
    const std::int64_t account = (*accounts::get_channel_account("facebook", "page-a"))["id"];
    {
        // One transaction spares 260 separate commits, and the block gives the connection back
        // before the repository is called again.
        Connection c = get_connection();
        Transaction t(*c);
        for (int i = 0; i < 260; ++i) {
            c->execute(
                "INSERT INTO channel_sources (store_id, channel_account_record_id, "
                "external_source_id, source_type) VALUES (?, ?, ?, 'post')",
                {store_a, account, "bulk-" + std::to_string(i)});
        }
        t.commit();
    }
    // The larger limit is lowered to 250 without an error. The metrics are not cut and count all
    // 260 rows.
    EXPECT_EQ(sources::list_source_management_rows(store_a, {.limit = 1000}).size(), 250u);
    EXPECT_EQ(sources::get_source_management_metrics(store_a)["total"], 260);
}

TEST_P(SalesSources, AnyPageNumberGivesAPageWithoutOverflow) {
    add_source("p1");
    add_source("p2");
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t page;
        std::int64_t limit;
    };
    // The offset (page - 1) x limit: just fitting, and one step past the largest integer.
    for (const Case c : {Case{kMax / 2 + 1, 2}, Case{kMax / 2 + 2, 2}, Case{kMax, 1},
                         Case{kMax, 250}, Case{kMax, 1000}, Case{kMax / 100 + 2, 100}}) {
        // With limit 2, page kMax / 2 + 1 gives the offset kMax - 1, which fits, and the next page
        // gives kMax + 1, which does not. In the last case kMax / 100 + 1 times 100 also passes
        // kMax. Both kinds must give an empty array, as there are just two sources.
        EXPECT_EQ(sources::list_source_management_rows(store_a, {.page = c.page, .limit = c.limit}),
                  Record::array())
            << "page " << c.page << ", limit " << c.limit;
    }
    // An unreachable page does not bypass the other checks: the malformed channel is still
    // reported.
    expect_error<InvalidValue>(
        [&] { sources::list_source_management_rows(store_a, {.channel = "a b", .page = kMax}); },
        "Invalid channel.");
}

// Reading a source's mappings takes no write lock on SQLite, so a writer
// elsewhere does not hold it up; on PostgreSQL it still waits for the
// source's own row lock.
TEST_P(SalesSources, ListingMappingsWaitsOnlyForTheSourcesRowLock) {
    const std::int64_t source = add_source("p1");
    const std::int64_t other = add_source("p2");
    sources::map_product_to_source(source, add_product(store_a, "Shirt"), store_a);
    {
        Connection writer = get_connection();
        // On SQLite this takes the write lock of the whole database, so the listing below succeeds
        // only if it needs no write lock itself. The row updated belongs to the other source, so
        // on PostgreSQL it does not stand in the listing's way.
        writer->execute("BEGIN IMMEDIATE");
        writer->execute("UPDATE channel_sources SET display_name = 'busy' WHERE id = ?", {other});
        EXPECT_EQ(sources::list_source_product_mappings(source, store_a).size(), 1u);
        writer->rollback();
    }
    if (!on_postgres()) return;

    // The watcher gets its own connection because the holder's transaction stays open and the
    // reader will be blocked.
    Connection holder = get_connection();
    Connection watcher = get_connection();
    holder->execute("BEGIN IMMEDIATE");
    holder->execute("SELECT id FROM channel_sources WHERE id = ? FOR UPDATE", {source});
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // An exception leaving a thread's function would end the whole process. Swallowed here, it
        // still sets done, so an early failure shows up in the check below.
        try {
            sources::list_source_product_mappings(source, store_a);
        } catch (...) {
        }
        done = true;
    });
    // Polls until the server reports a session waiting for a lock, which shows the reader is
    // blocked and not merely slow to start. The deadline keeps a reader that never waits from
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (quilvane::testing::sessions_waiting_on_locks(*watcher) < 1 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(done) << "the listing did not wait for the source's row lock";
    // The row lock must go before the join, or this thread would wait for a reader that is waiting
    // for it.
    holder->rollback();
    reader.join();
    EXPECT_TRUE(done);
}

// TEST_P cases run only for the parameters a suite is instantiated with, so this line is what
// makes the tests above run.
QUILVANE_BOTH_BACKENDS(SalesSources);

}  // namespace
}  // namespace quilvane::database
