// The request-record helper on a probe table: ids are trimmed and bounded in
// code points, and of two first calls with one id exactly one is applied; the
// other replays (SQLite), or on PostgreSQL fails on the record's key with the
// database's own error unless its payload differs, which is the conflict.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <vector>

#include "app/common/error.hpp"
#include "app/database/request_record.hpp"
#include "tests/database/race_fixture.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::database {
namespace {

using quilvane::testing::expect_error;
using quilvane::testing::RaceOutcome;

// An error kind of its own, so that a conflict raised through the spec cannot be mistaken for an
// error from elsewhere. The race test compares its name as text.
QUILVANE_ERROR_KIND(ProbeConflict, Error);

TEST(RequestIds, AreTrimmedAndBoundedInCodePoints) {
    // A small limit with its own messages shows that both come from the rule passed in and not
    // from the defaults.
    const request_record::IdRule own{
        .max_length = 3, .required = "Give an id.", .too_long = "Id too long."};
    EXPECT_EQ(request_record::clean_request_id(" r1 "), "r1");
    // Exactly at the default limit of 200; the refusals below start at 201.
    EXPECT_EQ(request_record::clean_request_id(std::string(200, 'x')), std::string(200, 'x'));
    std::string accents;
    // Each "é" takes two bytes in UTF-8, so the finished string has 200 code points but 400 bytes.
    // A limit counted in bytes would refuse it.
    for (int i = 0; i < 200; ++i) accents += "é";
    EXPECT_EQ(request_record::clean_request_id(accents), accents);
    // Passes a limit of 3 only if both steps are right: with its blanks the id has four code
    // points, and the trimmed "éé" still has four bytes.
    EXPECT_EQ(request_record::clean_request_id(" éé ", own), "éé");

    struct Refused {
        std::string id;
        request_record::IdRule rule;
        const char* message;
    };
    // An id of blanks alone gets the same message as an empty one, because the emptiness test
    // applies to the trimmed text.
    for (const Refused& c :
         {Refused{"", {}, "request_id is required."},
          Refused{" \t ", {}, "request_id is required."},
          Refused{std::string(201, 'x'), {}, "request_id is too long."},
          Refused{accents + "é", {}, "request_id is too long."}, Refused{" ", own, "Give an id."},
          Refused{"abcd", own, "Id too long."}}) {
        expect_error<InvalidValue>([&] { request_record::clean_request_id(c.id, c.rule); },
                                   c.message);
    }
}

// Gives each test a store and a probe table shaped like a request record, so that the helper is
// tested apart from any real operation.
class RequestRecords : public testing::StoreBackendTest {
  protected:
    void SetUp() override {
        StoreBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        store = add_store("Main");
        // The primary key settles a race: of two inserts with the same store and request id, one
        // must fail. The digest may be null because a change that writes its own row leaves it
        // out.
        run(R"(CREATE TABLE IF NOT EXISTS request_record_probe (
                   store_id INTEGER NOT NULL,
                   request_id TEXT NOT NULL,
                   payload_hash TEXT,
                   answer TEXT NOT NULL,
                   PRIMARY KEY (store_id, request_id)))");
    }
    void TearDown() override {
        // The PostgreSQL database outlives the test; leave its schema as found.
        if (on_postgres() && !IsSkipped()) run("DROP TABLE IF EXISTS request_record_probe");
        StoreBackendTest::TearDown();
    }

    // Describes the probe record in one of two ways. With compare, the helper writes the row and
    // checks the digest of a later call against it; without, the change inserts the row and no
    // payload is compared.
    request_record::Spec spec(const std::string& id, const std::string& digest,
                              bool compare) const {
        request_record::Spec s{.table = "request_record_probe",
                               .key = {{"store_id", store}, {"request_id", id}},
                               .stored = {"answer"},
                               .raise_conflict = [] { throw ProbeConflict("Probe conflict."); }};
        if (compare) {
            // A row found under the key but with another digest leads to raise_conflict; one with
            // the same digest is replayed.
            s.match = {{"payload_hash", digest}};
        } else {
            // Tells the helper that the row comes from the change itself, which is what
            // insert_own_row does.
            s.written_by_change = true;
        }
        return s;
    }

    // A change that writes its record row itself, as a domain row keyed by the id would.
    void insert_own_row(DatabaseConnection& c, const std::string& id, const std::string& answer) {
        c.execute(
            "INSERT INTO request_record_probe (store_id, request_id, answer) VALUES (?, ?, ?)",
            {store, id, answer});
    }

    std::int64_t store = 0;
};

TEST_P(RequestRecords, ARecordReplaysItsMatchAndRefusesAnyOther) {
    const auto apply = [&](const std::string& digest, const std::string& answer) {
        return request_record::apply_once<std::string>(
            spec("r1", digest, true),
            [](DatabaseConnection&, const Row& row) { return row["answer"].as_text(); },
            [&](DatabaseConnection&) {
                // The first member is what the caller gets back. The second holds the values to
                // record, one for each column in the spec's stored list, here just the answer.
                return request_record::Applied<std::string>{answer, {answer}};
            });
    };
    // The first call records "first" under digest d1. The second has the same digest, so it gets
    // the recorded answer and not its own "second", and the third differs in digest and is
    // refused.
    EXPECT_EQ(apply("d1", "first"), "first");
    EXPECT_EQ(apply("d1", "second"), "first");
    expect_error<ProbeConflict>([&] { apply("d2", "third"); }, "Probe conflict.");
    // Without a spec nothing is recorded.
    EXPECT_EQ(request_record::apply_once<int>(
                  std::nullopt, [](DatabaseConnection&, const Row&) { return 0; },
                  [](DatabaseConnection&) {
                      // The change still runs and its 7 is returned; the read-back function, which
                      // would give 0, is not used.
                      return request_record::Applied<int>{7, {}};
                  }),
              7);
    // Three calls under r1 and one without a spec leave a single row.
    EXPECT_EQ(count("request_record_probe"), 1);
}

// One pairing of two callers, with the way the losing call should end on each backend: "replay",
// "conflict" or "unique-key error".
struct RaceCase {
    const char* label;
    bool compare;       // the record keeps a payload digest; else the change writes the row
    bool same_payload;  // both callers send the same digest
    const char* postgres_loser;
    const char* sqlite_loser;
};

TEST_P(RequestRecords, OfTwoFirstCallsOneIsAppliedAndOnlyAnotherPayloadConflicts) {
    const RaceCase cases[] = {
        {"same payload", true, true, "unique-key error", "replay"},
        {"other payload", true, false, "conflict", "conflict"},
        {"payload not compared, row written by the change", false, false, "unique-key error",
         "replay"},
    };
    for (const RaceCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The label doubles as the request id, so the cases share the table without meeting each
        // other's rows.
        const std::string id = c.label;
        // Both callers send "d" when the payloads should match; otherwise they send "d0" and "d1".
        const auto digest = [&](int caller) {
            return c.same_payload ? std::string("d") : "d" + std::to_string(caller);
        };
        // On PostgreSQL both callers pass the record read before either writes.
        std::latch both_read(2);
        // Pass racing as false for any call after the race: the latch works once, for exactly two
        // arrivals, and must not be used again.
        const auto call = [&](int caller, bool racing) {
            const std::string answer = "answer " + std::to_string(caller);
            return request_record::apply_once<std::string>(
                spec(id, digest(caller), c.compare),
                [](DatabaseConnection&, const Row& row) { return row["answer"].as_text(); },
                [&](DatabaseConnection& connection) {
                    // Waiting is limited to PostgreSQL. On SQLite the losing call replays or
                    // conflicts without running its change, so the winner would wait for an
                    // arrival that never comes.
                    if (racing && on_postgres()) both_read.arrive_and_wait();
                    if (!c.compare) insert_own_row(connection, id, answer);
                    return request_record::Applied<std::string>{answer, {answer}};
                });
        };
        const auto outcomes =
            testing::race(2, [&](int caller) { return Record(call(caller, true)); });

        // Stops the test if there is no row, because the next read depends on one.
        ASSERT_EQ(count("request_record_probe WHERE request_id = ?", {id}), 1);
        const std::string recorded =
            scalar("SELECT answer FROM request_record_probe WHERE request_id = ?", {id}).as_text();
        int applied = 0;
        for (int caller = 0; caller < 2; ++caller) {
            const RaceOutcome& out = outcomes[static_cast<std::size_t>(caller)];
            // Having the recorded answer does not yet make a caller the winner, since a replay
            // returns it too. If "answer 1" is recorded, caller 1 was applied, while caller 0
            // holding "answer 1" goes on to the loser's checks.
            if (out.result && *out.result == recorded) {
                if (recorded == "answer " + std::to_string(caller)) {
                    ++applied;
                    continue;
                }
            }
            const std::string expected = on_postgres() ? c.postgres_loser : c.sqlite_loser;
            if (expected == std::string("replay")) {
                EXPECT_EQ(out.result, Record(recorded)) << out.error;
            } else if (expected == std::string("conflict")) {
                EXPECT_EQ(out.kind, "ProbeConflict") << out.error;
            } else {
                // The losing call itself fails, but the winner's row is there by now, so the same
                // request sent again returns the recorded answer.
                EXPECT_TRUE(out.unique_violation) << out.kind << ": " << out.error;
                EXPECT_EQ(call(caller, false), recorded) << "a retry replays";
            }
        }
        EXPECT_EQ(applied, 1);
    }
}

QUILVANE_BOTH_BACKENDS(RequestRecords);

}  // namespace
}  // namespace quilvane::database
