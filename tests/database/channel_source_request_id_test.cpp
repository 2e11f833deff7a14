// Merchant changes of sales sources are applied once per request id: a replay
// answers the first result, another payload is refused, a failure stores
// nothing, and racing first calls leave exactly one record.
#include <gtest/gtest.h>

#include <optional>
#include <string>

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
using quilvane::testing::race;
using quilvane::testing::RaceGate;
using quilvane::testing::RaceOutcome;
using sources::SourceManagementConflict;

// Every conflict in these tests is expected with this one text, whether the second payload comes
// later or in a race.
constexpr std::string_view kConflict = "Sales Source request conflicts with an earlier request.";

// Each test starts with store A owning the account page-a, one active source and two products. The
// set-up registers the source through the plain call, which leaves no request record, so
// requests() counts only what a test does itself.
class SourceRequests : public ChannelTest {
  protected:
    void SetUp() override {
        ChannelTest::SetUp();
        // A skip or fatal failure in the base SetUp() ends only that function, so it has to be
        // checked here before store_a is used.
        if (IsSkipped() || HasFatalFailure()) return;
        accounts::register_channel_account(store_a, "facebook", "page-a", "Page A", "page");
        // Registered as post-1, while register_named() uses post-2, so the first call of that
        // helper really creates a source.
        source =
            sources::register_channel_source(store_a, "facebook", "page-a", "post-1", "post")["id"];
        // The order matters: the replacement test expects the sorted list {p1, p3}, which needs p1
        // to get the lower id.
        p1 = add_product(store_a, "Shirt");
        p3 = add_product(store_a, "Hoodie");
    }
    // Keeps all but the name and the request id fixed, so two calls with one id differ in payload
    // only through the name.
    Record register_named(std::string_view request_id, std::optional<std::string> name) {
        return sources::register_channel_source_idempotent(store_a, "facebook", "page-a", "post-2",
                                                           "post", name, request_id);
    }
    // Counts the records of both stores, since the query has no filter.
    std::int64_t requests() { return count("source_management_requests"); }

    std::int64_t source = 0;
    std::int64_t p1 = 0;
    std::int64_t p3 = 0;
};

TEST_P(SourceRequests, AReplayAnswersTheFirstResultAndWritesNothing) {
    // The blanks around the id are deliberate: the replay below sends "r1" without them and must
    // still find this record.
    const Record first = register_named(" r1 ", std::string("Launch"));
    // The expected id is taken from the result itself, so this checks the shape: exactly two keys,
    // with created true.
    EXPECT_EQ(first, (Record{{"source_id", first["source_id"]}, {"created", true}}));
    const std::string updated = scalar("SELECT updated_at FROM channel_sources WHERE id = ?",
                                       {first["source_id"].get<std::int64_t>()})
                                    .as_text();
    // Switched off through the plain call, so that a replay which ran the registration again and
    // reactivated the source would show up in the active check below.
    sources::set_channel_source_active(first["source_id"], store_a, false);

    EXPECT_EQ(register_named("r1", std::string("Launch")), first);
    EXPECT_EQ(scalar("SELECT active FROM channel_sources WHERE id = ?",
                     {first["source_id"].get<std::int64_t>()})
                  .as_int(),
              0);
    // Two calls with the same id have been made by now, yet there is one record.
    EXPECT_EQ(requests(), 1);
    // The name belongs to the payload. Changing it conflicts, and so does leaving it out, as the
    // next call shows.
    expect_error<SourceManagementConflict>([&] { register_named("r1", std::string("Other")); },
                                           kConflict);
    expect_error<SourceManagementConflict>([&] { register_named("r1", std::nullopt); }, kConflict);
    // A new id registers again: the source exists, so created is false.
    EXPECT_EQ(register_named("r2", std::nullopt)["created"], false);
    EXPECT_FALSE(updated.empty());
}

TEST_P(SourceRequests, RequestIdsAreTrimmedAndBounded) {
    // 200 characters is the longest id accepted. The source is active from the start, so this
    // first call stores changed = false.
    EXPECT_NO_THROW(sources::set_channel_source_active_idempotent(source, store_a, true,
                                                                  std::string(200, 'x')));
    // The raw id has 202 characters and passes only because it is trimmed before its length is
    // checked. It then equals the id above, so this is a replay and adds no record.
    EXPECT_EQ(sources::set_channel_source_active_idempotent(
                  source, store_a, true, " " + std::string(200, 'x') + " ")["changed"],
              false);
    expect_error<InvalidValue>(
        [&] {
            sources::set_channel_source_active_idempotent(source, store_a, true,
                                                          std::string(201, 'x'));
        },
        "request_id is too long.");
    // A lone blank is trimmed to nothing and counts as a missing id.
    expect_error<InvalidValue>(
        [&] { sources::set_channel_source_active_idempotent(source, store_a, true, " "); },
        "request_id is required.");
    // Malformed inputs are refused before any read, whatever the id holds.
    expect_error<InvalidValue>(
        [&] {
            // This id already belongs to the switch above, so looking it up first would report a
            // conflict. Getting the type error instead proves the order.
            sources::register_channel_source_idempotent(store_a, "facebook", "page-a", "x",
                                                        "bad type", std::nullopt,
                                                        std::string(200, 'x'));
        },
        "Invalid source_type.");
    // Only the first switch left a record; the replay and the three refused calls added none.
    EXPECT_EQ(requests(), 1);
}

TEST_P(SourceRequests, SwitchingReportsWhetherTheFlagChanged) {
    const Record off = sources::set_channel_source_active_idempotent(source, store_a, false, "a");
    EXPECT_EQ(off, (Record{{"source_id", source}, {"active", false}, {"changed", true}}));
    // A new id with the flag already off: the call succeeds and is answered with changed = false.
    EXPECT_EQ(sources::set_channel_source_active_idempotent(source, store_a, false, "b")["changed"],
              false);
    // A source of a retired account can still be switched.
    accounts::set_channel_account_active(store_a, "facebook", "page-a", false);
    EXPECT_EQ(sources::set_channel_source_active_idempotent(source, store_a, true, "c")["changed"],
              true);
    // Id "a" was recorded with active = false. The source is already active again after "c", so
    // the conflict comes from the stored payload and not from the source's present state.
    expect_error<SourceManagementConflict>(
        [&] { sources::set_channel_source_active_idempotent(source, store_a, true, "a"); },
        kConflict);
}

TEST_P(SourceRequests, ReplacementIsSortedAndChangesOnlyWhenTheSetDiffers) {
    // The repeated p3 is dropped and the rest sorted, so {p3, p1, p3} is answered as {p1, p3} and
    // stores two mappings.
    const Record first =
        sources::replace_source_product_mappings_idempotent(source, {p3, p1, p3}, store_a, "r1");
    EXPECT_EQ(first, (Record{{"source_id", source},
                             {"product_ids", std::vector<std::int64_t>{p1, p3}},
                             {"changed", true}}));
    EXPECT_EQ(count("channel_source_products WHERE source_id = ?", {source}), 2);
    // "r2" is a new request, but its set equals the stored one, so nothing changes.
    EXPECT_EQ(sources::replace_source_product_mappings_idempotent(source, {p1, p3}, store_a,
                                                                  "r2")["changed"],
              false);
    // The same list in another order and with repeats is the same request.
    EXPECT_EQ(sources::replace_source_product_mappings_idempotent(source, {p3, p1}, store_a, "r1"),
              first);
}

TEST_P(SourceRequests, AFailedChangeStoresNothingAndFreesItsId) {
    const std::int64_t foreign = add_product(store_b, "Foreign");
    // Gives the source one mapping and one record, so the checks after the failure have a known
    // state to compare with.
    sources::replace_source_product_mappings_idempotent(source, {p1}, store_a, "seed");
    expect_error<Error>(
        [&] {
            // p3 is valid and only the second product belongs to store B. A replacement that was
            // applied in part would have removed p1 or added p3.
            sources::replace_source_product_mappings_idempotent(source, {p3, foreign}, store_a,
                                                                "r1");
        },
        "Product tenant mismatch.");
    EXPECT_EQ(count("channel_source_products WHERE source_id = ? AND product_id = ?", {source, p1}),
              1);
    // Counts the whole table: together with the check above, p1 is the one mapping left.
    EXPECT_EQ(count("channel_source_products"), 1);
    EXPECT_EQ(requests(), 1);
    // The payload differs from the failed one, so a record left behind by the failure would make
    // this a conflict.
    EXPECT_EQ(
        sources::replace_source_product_mappings_idempotent(source, {p3}, store_a, "r1")["changed"],
        true);
}

TEST_P(SourceRequests, AddAndRemoveRecordTheirIdsEvenWithoutAChange) {
    const Record added = sources::change_source_product_mapping_idempotent(
        source, p1, store_a, {.add = true, .request_id = "add-1"});
    EXPECT_EQ(
        added,
        (Record{{"source_id", source}, {"product_id", p1}, {"mapped", true}, {"changed", true}}));
    EXPECT_EQ(sources::change_source_product_mapping_idempotent(
                  source, p1, store_a, {.add = true, .request_id = "add-2"})["changed"],
              false);
    // p3 was never mapped, so the remove has nothing to do, yet it succeeds and its id is
    // recorded.
    EXPECT_EQ(
        sources::change_source_product_mapping_idempotent(source, p3, store_a,
                                                          {.add = false, .request_id = "rm-1"}),
        (Record{{"source_id", source}, {"product_id", p3}, {"mapped", false}, {"changed", false}}));
    // One record each for add-1, add-2 and rm-1, although only add-1 changed a mapping.
    EXPECT_EQ(requests(), 3);
    // Reusing an add's id for a remove of the same product is a conflict.
    expect_error<SourceManagementConflict>(
        [&] {
            // The direction is part of the payload, so source and product being equal is not
            // enough for a replay.
            sources::change_source_product_mapping_idempotent(
                source, p1, store_a, {.add = false, .request_id = "add-1"});
        },
        kConflict);
    EXPECT_EQ(count("channel_source_products WHERE product_id = ?", {p1}), 1);
    // A replay answers the first result even after the mapping was removed.
    sources::unmap_product_from_source(source, p1, store_a);
    // The answer still says mapped = true with the mapping gone: a replay reports what the first
    // call did, not how things stand now.
    EXPECT_EQ(sources::change_source_product_mapping_idempotent(
                  source, p1, store_a, {.add = true, .request_id = "add-1"}),
              added);
}

TEST_P(SourceRequests, RequestIdsAreKeptPerStore) {
    accounts::register_channel_account(store_b, "facebook", "page-b");
    const std::int64_t other =
        sources::register_channel_source(store_b, "facebook", "page-b", "x", "post")["id"];
    // Store B uses the same id next, for another source. If ids were shared between stores, that
    // call would meet this record and conflict.
    sources::set_channel_source_active_idempotent(source, store_a, false, "shared");
    EXPECT_EQ(
        sources::set_channel_source_active_idempotent(other, store_b, false, "shared")["changed"],
        true);
    // The id is unused in store A, so no earlier record can answer and the source's owner is what
    // decides.
    expect_error<Error>(
        [&] { sources::set_channel_source_active_idempotent(other, store_a, true, "new"); },
        "Source tenant mismatch.");
}

// Two first calls with one request id leave one record and one change. SQLite
// serialises them: the second replays, or conflicts when its payload differs.
// On PostgreSQL both pass the record check and the second fails on the
// record's key once the first has committed: with the same payload it gets the
// database's unique-key error and a retry replays; with another, the conflict.
TEST_P(SourceRequests, RacingFirstCallsLeaveOneRecord) {
    struct Case {
        const char* label;
        bool same_payload;
    };
    for (const Case c : {Case{"same payload", true}, Case{"other payload", false}}) {
        // The interleaving can differ from run to run, so each case is raced three times.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.label) + ", round " + std::to_string(round));
            // Case and round make the id unique, for example "same payload0", so no round replays
            // a record of an earlier one.
            const std::string id = std::string(c.label) + std::to_string(round);
            // New products each round, because a product mapped earlier would make the winner
            // answer changed = false.
            const std::int64_t first = add_product(store_a, "First " + id);
            const std::int64_t second = add_product(store_a, "Second " + id);
            const auto add = [&](std::int64_t product) {
                return sources::change_source_product_mapping_idempotent(
                    source, product, store_a, {.add = true, .request_id = id});
            };
            // Racer 0 always adds the first product. Racer 1 adds the same one in the "same
            // payload" case and the second one otherwise, both under one id.
            const auto outcomes = race(
                2, [&](int i) { return add(c.same_payload || i == 0 ? first : second); },
                RaceGate{"SELECT id FROM channel_sources WHERE id = ? FOR UPDATE", {source}});

            EXPECT_EQ(count("source_management_requests WHERE request_id = ?", {id}), 1);
            // Covers both products because either racer may win; whichever does, one mapping
            // exists.
            EXPECT_EQ(count("channel_source_products WHERE product_id IN (?, ?)", {first, second}),
                      1);
            std::optional<Record> won;
            for (const RaceOutcome& out : outcomes) {
                if (out.result) {
                    // Holds for a racer that replayed too, since it is handed the winner's result.
                    EXPECT_EQ((*out.result)["changed"], true);
                    won = out.result;
                }
            }
            // Stops here if both racers failed, because the retry check below dereferences won.
            ASSERT_TRUE(won);
            for (const RaceOutcome& out : outcomes) {
                if (out.result) continue;
                if (!c.same_payload) {
                    EXPECT_EQ(out.kind, "SourceManagementConflict");
                    EXPECT_EQ(out.error, kConflict);
                } else {
                    // With equal payloads a loser can fail only on PostgreSQL; on SQLite it should
                    // have replayed.
                    EXPECT_TRUE(on_postgres()) << "SQLite serialises the racers: " << out.error;
                    EXPECT_TRUE(out.unique_violation) << out.kind << ": " << out.error;
                    // By now the winner has committed, so repeating the failed call finds its
                    // record and gets the same answer.
                    EXPECT_EQ(add(first), *won) << "a retry replays the first result";
                }
            }
        }
    }
}

QUILVANE_BOTH_BACKENDS(SourceRequests);

}  // namespace
}  // namespace quilvane::database
