// Channel connections: connect and retire, connection writes, authorization
// states and idempotent disconnects.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/common/digest.hpp"
#include "app/common/error.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_connection_repository.hpp"
#include "app/database/db.hpp"
#include "tests/database/channel_repository_fixture.hpp"
#include "tests/database/race_fixture.hpp"

namespace quilvane::database {
namespace {

namespace connections = channel_connection_repository;
namespace accounts = channel_account_repository;
using connections::ChannelDisconnectConflict;
using quilvane::testing::ChannelTest;
using quilvane::testing::expect_error;
using quilvane::testing::race;
using quilvane::testing::RaceGate;
using quilvane::testing::RaceOutcome;

// An unknown, expired, used or wrongly bound state gives this one message, so a caller cannot
// learn which check failed.
constexpr std::string_view kStateRefused = "OAuth state is invalid, expired, or already used.";
// A fixed time in seconds, passed in where expiry matters, so the limits can be tested to the
// second without waiting.
constexpr std::int64_t kNow = 1'700'000'000;

class ChannelConnections : public ChannelTest {
  protected:
    // Passes the channel with a capital while the tests read it back as telegram, so the
    // connections made here also depend on the code being cleaned.
    connections::ConnectResult connect_bot(std::int64_t store, std::string_view bot,
                                           std::string_view reference = "vault:ref-1") {
        return connections::connect_channel_account(store, "Telegram", bot, "Bot", "bot",
                                                    reference);
    }
};

TEST_P(ChannelConnections, ConnectingASecondBotRetiresTheFirst) {
    const auto first = connect_bot(store_a, "bot-a", "vault:a");
    EXPECT_EQ(first.connection["status"], "CONNECTED");
    EXPECT_EQ(first.connection["channel_account_record_id"], first.account["id"]);
    EXPECT_FALSE(first.connection["connected_at"].is_null());
    EXPECT_TRUE(first.connection["last_error_code"].is_null());

    // Leaves an error on the connection, which the next connect has to clear.
    connections::mark_channel_attention(store_a, "telegram", "webhook_failed");
    // Connecting another bot on the same channel does three things: it retires the first account,
    // points the connection at the new one and replaces the credential reference.
    const auto second = connect_bot(store_a, "bot-b", "vault:b");
    const std::int64_t a_id = first.account["id"];
    EXPECT_EQ(
        scalar("SELECT external_account_id FROM channel_accounts WHERE id = ?", {a_id}).as_text(),
        "retired:" + std::to_string(a_id) + ":bot-a");
    EXPECT_EQ(scalar("SELECT active FROM channel_accounts WHERE id = ?", {a_id}).as_int(), 0);
    const Record active = accounts::list_store_channel_accounts(store_a, "telegram");
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0]["external_account_id"], "bot-b");

    // The last argument asks for the form that includes the credential reference.
    const auto connection = connections::get_channel_connection(store_a, "telegram", true);
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ((*connection)["channel_account_record_id"], second.account["id"]);
    EXPECT_EQ((*connection)["credential_reference"], "vault:b");
    EXPECT_EQ((*connection)["external_account_id"], "bot-b");
    EXPECT_TRUE((*connection)["last_error_code"].is_null());
    // A store has one connection row for the channel; the second connect rewrote it instead of
    // adding another.
    EXPECT_EQ(count("channel_connections"), 1);

    // Connecting bot A again revives its row.
    EXPECT_EQ(connect_bot(store_a, "bot-a").account["id"], a_id);
}

TEST_P(ChannelConnections, ABotActiveInAnotherStoreIsRefusedAndNothingChanges) {
    connect_bot(store_a, "bot-a");
    connect_bot(store_b, "bot-b");
    // Store B already has a working bot. If its old account were retired before this refusal and
    // not restored, the store would be left without one, which is what the next two checks rule
    // out.
    expect_error<Error>([&] { connect_bot(store_b, "bot-a"); },
                        "This channel account is already registered to another store.");
    EXPECT_EQ(accounts::resolve_store_id_for_channel_account("telegram", "bot-b"), store_b);
    EXPECT_EQ((*connections::get_channel_connection(store_b, "telegram"))["external_account_id"],
              "bot-b");

    run("UPDATE stores SET active = 0 WHERE id = ?", {store_b});
    // The store check comes into play even for a bot that no store has registered.
    expect_error<Error>([&] { connect_bot(store_b, "bot-c"); }, "Active Store not found.");
    // A blank credential reference is refused, so a connection cannot be made without one.
    expect_error<InvalidValue>(
        [&] { connections::connect_channel_account(store_a, "telegram", "b", "B", "bot", " "); },
        "credential_reference is required.");
}

TEST_P(ChannelConnections, UpsertNormalisesTheStatusAndChecksTheAccount) {
    const auto bot = connect_bot(store_a, "bot-a");
    const std::int64_t account_id = bot.account["id"];
    // The status is accepted in lower case and stored in capitals.
    const Record record = connections::upsert_channel_connection(
        store_a, "telegram", "connected",
        {.channel_account_record_id = account_id, .credential_reference = "vault:x"});
    EXPECT_EQ(record["status"], "CONNECTED");
    // Writing CONNECTED over a connection that is already connected keeps the time of the first
    // connect.
    EXPECT_EQ(record["connected_at"], bot.connection["connected_at"]);

    expect_error<InvalidValue>(
        [&] { connections::upsert_channel_connection(store_a, "telegram", "PAUSED"); },
        "Invalid connection status.");
    // The link is checked even when the status is DISCONNECTED. Here the account belongs to the
    // other store.
    expect_error<Error>(
        [&] {
            connections::upsert_channel_connection(store_b, "telegram", "DISCONNECTED",
                                                   {.channel_account_record_id = account_id});
        },
        "Channel account tenant mismatch.");
    // The store is right this time but the channel is not, and that counts as the same mismatch.
    expect_error<Error>(
        [&] {
            connections::upsert_channel_connection(store_a, "facebook", "DISCONNECTED",
                                                   {.channel_account_record_id = account_id});
        },
        "Channel account tenant mismatch.");
    // The account still belongs to this store and channel, so being inactive is the one thing left
    // that can refuse it.
    accounts::set_channel_account_active(store_a, "telegram", "bot-a", false);
    expect_error<Error>(
        [&] {
            connections::upsert_channel_connection(store_a, "telegram", "CONNECTED",
                                                   {.channel_account_record_id = account_id});
        },
        "Connected channel account must be active.");

    // An upsert writes the whole link: the account and the credential that are not passed become
    // null. connected_at is the exception and survives. Use mark_channel_attention to report an
    // error and keep the link.
    const Record attention = connections::upsert_channel_connection(
        store_a, "telegram", "NEEDS_ATTENTION", {.error_code = "token_revoked"});
    EXPECT_TRUE(attention["credential_reference"].is_null());
    EXPECT_TRUE(attention["channel_account_record_id"].is_null());
    EXPECT_EQ(attention["last_error_code"], "token_revoked");
    EXPECT_EQ(attention["connected_at"], bot.connection["connected_at"]);
}

TEST_P(ChannelConnections, ThePublicFormNamesOnlyWhetherACredentialIsStored) {
    connect_bot(store_a, "bot-a", "vault:secret-ref");
    // Without the extra argument the reference is left out altogether, not set to null, and
    // credential_status tells whether one is stored.
    const Record shown = *connections::get_channel_connection(store_a, "TELEGRAM");
    EXPECT_EQ(shown["credential_status"], "STORED");
    EXPECT_FALSE(shown.contains("credential_reference"));
    EXPECT_EQ(shown["account_active"], 1);
    EXPECT_EQ(shown["account_kind"], "bot");

    // Disconnecting removes the credential and the link to the account, so the account's id is
    // null in the joined record as well.
    connections::mark_channel_disconnected(store_a, "telegram");
    const Record cleared = *connections::get_channel_connection(store_a, "telegram", true);
    EXPECT_EQ(cleared["credential_status"], "NOT_STORED");
    EXPECT_TRUE(cleared["external_account_id"].is_null());
    // A store that has no record for the channel gives an empty result, not a DISCONNECTED one.
    EXPECT_FALSE(connections::get_channel_connection(store_b, "telegram"));
}

TEST_P(ChannelConnections, AttentionKeepsTheLinkAndNeedsAStore) {
    const auto bot = connect_bot(store_a, "bot-a", "vault:a");
    // Unlike an upsert without these fields, this changes the status and leaves the credential and
    // the account in place.
    const Record record = connections::mark_channel_attention(store_a, "telegram", "e1");
    EXPECT_EQ(record["status"], "NEEDS_ATTENTION");
    EXPECT_EQ(record["credential_reference"], "vault:a");
    EXPECT_EQ(record["channel_account_record_id"], bot.account["id"]);
    // Store B has no connection for this channel yet, so the call creates one.
    const Record fresh = connections::mark_channel_attention(store_b, "facebook", "e2");
    EXPECT_EQ(fresh["status"], "NEEDS_ATTENTION");
    expect_error<Error>([&] { connections::mark_channel_attention(9999, "telegram", "e"); },
                        "Store not found.");
    expect_error<InvalidValue>([&] { connections::mark_channel_attention(store_a, "t", ""); },
                               "error_code is required.");
}

TEST_P(ChannelConnections, StateTtlBounds) {
    // The values directly outside the range, then zero and a negative one. The range is inclusive:
    // 60 and 1800 are accepted below.
    for (std::int64_t ttl : {59, 1801, 0, -5}) {
        expect_error<InvalidValue>(
            [&] {
                connections::issue_oauth_state(store_a, "merchant:1", "facebook",
                                               {.ttl_seconds = ttl, .now = kNow});
            },
            "ttl_seconds must be between 60 and 1800.");
    }
    for (std::int64_t ttl : {60, 1800}) {
        EXPECT_EQ(connections::issue_oauth_state(store_a, "merchant:1", "facebook",
                                                 {.ttl_seconds = ttl, .now = kNow})
                      .size(),
                  43u);
    }
    run("UPDATE stores SET active = 0 WHERE id = ?", {store_b});
    // This text has a small s in store, whereas connecting and disconnecting say Store, so the
    // messages are not interchangeable.
    expect_error<Error>([&] { connections::issue_oauth_state(store_b, "merchant:1", "fb"); },
                        "Active store not found.");
}

TEST_P(ChannelConnections, AStateIsStoredAsADigestAndUsedOnce) {
    // The subject is stored trimmed, which is why the later calls can pass merchant:7 without
    // spaces.
    const std::string state =
        connections::issue_oauth_state(store_a, " merchant:7 ", "Facebook", {.now = kNow});
    // The row is found by the SHA-256 digest of the state. The raw state is handed to the caller
    // and, as the next check shows, stands in neither of these columns.
    EXPECT_EQ(count("channel_oauth_states WHERE state_hash = ?", {sha256_hex(state)}), 1);
    EXPECT_EQ(
        count("channel_oauth_states WHERE state_hash = ? OR merchant_subject = ?", {state, state}),
        0);

    // Reading the binding does not use the state up, so a caller can learn the store and subject
    // first and consume it afterwards.
    const Record binding = connections::get_oauth_state_binding(state, "facebook", kNow);
    EXPECT_EQ(binding["store_id"], store_a);
    EXPECT_EQ(binding["merchant_subject"], "merchant:7");

    // No lifetime was given, and the state still holds exactly 600 seconds after it was issued.
    // The spaces around it are trimmed before it is hashed.
    const Record consumed = connections::consume_oauth_state(" " + state + " ", store_a,
                                                             "merchant:7", "facebook", kNow + 600);
    EXPECT_EQ(consumed["channel"], "facebook");
    // The time is back at the moment of issue, so this refusal comes from the earlier use and not
    // from expiry.
    expect_error<Error>(
        [&] { connections::consume_oauth_state(state, store_a, "merchant:7", "facebook", kNow); },
        kStateRefused);
    // Once consumed, the state can no longer be read either.
    expect_error<Error>([&] { connections::get_oauth_state_binding(state, "facebook", kNow); },
                        kStateRefused);
    // A blank state is a caller's error with its own type and text, kept apart from a refused one.
    expect_error<InvalidValue>([&] { connections::get_oauth_state_binding(" ", "facebook"); },
                               "state is required.");
}

TEST_P(ChannelConnections, AStateRefusesAnyOtherBindingAndExpiresAfterItsTtl) {
    const std::string state =
        connections::issue_oauth_state(store_a, "merchant:7", "facebook", {.now = kNow});
    struct Case {
        std::int64_t store;
        std::string subject;
        std::string channel;
        std::int64_t now;
    };
    // Each case changes one part of a valid call: store, subject, channel, time. The subject is
    // compared with regard to case, so Merchant:7 is someone else, and 601 seconds is one past the
    // default lifetime.
    for (const Case& c : {Case{store_b, "merchant:7", "facebook", kNow},
                          Case{store_a, "Merchant:7", "facebook", kNow},
                          Case{store_a, "merchant:7", "telegram", kNow},
                          Case{store_a, "merchant:7", "facebook", kNow + 601}}) {
        SCOPED_TRACE(c.subject + " " + c.channel);
        expect_error<Error>(
            [&] { connections::consume_oauth_state(state, c.store, c.subject, c.channel, c.now); },
            kStateRefused);
    }
    // Reading applies the same expiry as consuming.
    expect_error<Error>(
        [&] { connections::get_oauth_state_binding(state, "facebook", kNow + 601); },
        kStateRefused);
    expect_error<Error>(
        [&] { connections::consume_oauth_state("unknown", store_a, "m", "facebook", kNow); },
        kStateRefused);
    // Refusals did not use the state up.
    EXPECT_EQ(connections::consume_oauth_state(state, store_a, "merchant:7", "facebook",
                                               kNow + 600)["store_id"],
              store_a);
}

TEST_P(ChannelConnections, DisconnectingWithoutARecordCreatesOne) {
    // There was nothing to disconnect, so changed is false and the two old values are null. The
    // request still leaves a DISCONNECTED record behind.
    const Record result = connections::disconnect_channel_idempotent(store_a, "Telegram", "r1");
    EXPECT_EQ(result, (Record{{"channel", "telegram"},
                              {"status", "DISCONNECTED"},
                              {"changed", false},
                              {"_credential_reference", nullptr},
                              {"_external_account_id", nullptr}}));
    EXPECT_EQ((*connections::get_channel_connection(store_a, "telegram"))["status"],
              "DISCONNECTED");
}

TEST_P(ChannelConnections, ADisconnectIsAppliedOncePerRequestId) {
    connect_bot(store_a, "bot-a", "vault:a");
    // The request id is trimmed before it is stored, so the later calls with r1 are repeats of
    // this one.
    const Record first = connections::disconnect_channel_idempotent(store_a, "telegram", " r1 ");
    EXPECT_EQ(first["changed"], true);
    // The result carries the credential reference and account id that were just removed. The
    // connection no longer holds them, so a caller that still needs them has to take them from
    // here.
    EXPECT_EQ(first["_credential_reference"], "vault:a");
    EXPECT_EQ(first["_external_account_id"], "bot-a");
    // The account is retired along with the connection, so messages for the bot no longer lead to
    // the store.
    EXPECT_FALSE(accounts::resolve_store_id_for_channel_account("telegram", "bot-a"));

    // A new bot is connected between the request and its repeat. The repeat must return the
    // recorded result, which names bot-a, and must leave bot-z connected.
    connect_bot(store_a, "bot-z", "vault:z");
    EXPECT_EQ(connections::disconnect_channel_idempotent(store_a, "telegram", "r1"), first);
    EXPECT_EQ(*connections::get_channel_disconnect_replay(store_a, "telegram", "r1"), first);
    EXPECT_EQ(accounts::resolve_store_id_for_channel_account("telegram", "bot-z"), store_a);

    // The same request id with another channel is not a repeat, so it is refused instead of being
    // answered with the telegram result.
    expect_error<ChannelDisconnectConflict>(
        [&] { connections::disconnect_channel_idempotent(store_a, "facebook", "r1"); },
        "Channel disconnect conflicts with an earlier request.");
    expect_error<ChannelDisconnectConflict>(
        [&] { connections::get_channel_disconnect_replay(store_a, "facebook", "r1"); },
        "Channel disconnect conflicts with an earlier request.");
    // Request ids belong to a store; the same id is unknown in store B.
    EXPECT_FALSE(connections::get_channel_disconnect_replay(store_b, "telegram", "r1"));

    // A new id is a new request and disconnects bot-z. The one after it finds nothing connected
    // and reports false.
    EXPECT_EQ(connections::disconnect_channel_idempotent(store_a, "telegram", "r2")["changed"],
              true);
    EXPECT_EQ(connections::disconnect_channel_idempotent(store_a, "telegram", "r3")["changed"],
              false);
    // A replay holds even after the store was switched off.
    run("UPDATE stores SET active = 0 WHERE id = ?", {store_a});
    // So the recorded result has to be looked up before the store is checked.
    EXPECT_EQ(connections::disconnect_channel_idempotent(store_a, "telegram", "r1"), first);
    expect_error<Error>(
        [&] { connections::disconnect_channel_idempotent(store_a, "telegram", "r4"); },
        "Active Store not found.");
    // A refused request is not recorded, so the same id can be tried again later.
    EXPECT_FALSE(connections::get_channel_disconnect_replay(store_a, "telegram", "r4"));
}

TEST_P(ChannelConnections, DisconnectRequestIdsAreBounded) {
    // 200 characters is the longest id accepted; 201 is refused below.
    EXPECT_NO_THROW(
        connections::disconnect_channel_idempotent(store_a, "telegram", std::string(200, 'r')));
    expect_error<InvalidValue>(
        [&] {
            connections::disconnect_channel_idempotent(store_a, "telegram", std::string(201, 'r'));
        },
        "request_id is too long.");
    expect_error<InvalidValue>(
        [&] { connections::disconnect_channel_idempotent(store_a, "telegram", "  "); },
        "request_id is required.");
    // The lookup does not throw for an overlong id. No such request can have been recorded, so it
    // reports none.
    EXPECT_FALSE(
        connections::get_channel_disconnect_replay(store_a, "telegram", std::string(201, 'r')));
}

// Two first disconnects with one request id: SQLite serialises them and the
// second replays; on PostgreSQL the second fails on the record's key once the
// first has committed. Its payload matches, so it gets the database's
// unique-key error, not the conflict, and a retry replays.
TEST_P(ChannelConnections, RacingDisconnectsWithOneRequestIdLeaveOneRecord) {
    // The order in which the racers arrive varies, so the race is run several times, each with its
    // own request id.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The previous round disconnected the bot. Without connecting again there would be nothing
        // to change, and the check for changed below would fail.
        connect_bot(store_a, "bot-a", "vault:a");
        const std::string id = "race-" + std::to_string(round);
        // Shared by the racers and the later retry, so that both send exactly the same request.
        const auto disconnect = [&] {
            return connections::disconnect_channel_idempotent(store_a, "telegram", id);
        };
        // FOR UPDATE asks for a lock on the connection row, which is the row that both disconnects
        // are about.
        const auto outcomes = race(
            2, [&](int) { return disconnect(); },
            RaceGate{"SELECT id FROM channel_connections WHERE store_id = ? AND channel = ? "
                     "FOR UPDATE",
                     {store_a, "telegram"}});
        // One record must remain, whether the other racer replayed it or failed.
        EXPECT_EQ(count("channel_disconnect_requests WHERE request_id = ?", {id}), 1);
        const Record recorded =
            *connections::get_channel_disconnect_replay(store_a, "telegram", id);
        EXPECT_EQ(recorded["changed"], true);
        for (const RaceOutcome& out : outcomes) {
            // A racer that got a result must have the recorded one, whether it did the work or
            // replayed it.
            if (out.result) {
                EXPECT_EQ(*out.result, recorded);
                continue;
            }
            EXPECT_TRUE(on_postgres()) << "SQLite serialises the racers: " << out.error;
            // Failing is acceptable only on the duplicate key; a deadlock or a conflict error
            // would be a fault in the disconnect.
            EXPECT_TRUE(out.unique_violation) << out.kind << ": " << out.error;
            EXPECT_EQ(disconnect(), recorded) << "a retry replays the first result";
        }
        // The loop would also be satisfied if both racers had failed on the key, so one success is
        // demanded separately.
        EXPECT_TRUE(outcomes[0].result || outcomes[1].result);
    }
}

QUILVANE_BOTH_BACKENDS(ChannelConnections);

}  // namespace
}  // namespace quilvane::database
