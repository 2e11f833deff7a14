/*
 * Drives the Facebook onboarding service through its whole path with a scripted provider in place
 * of the real one. Begin issues a state bound to a merchant and store, the callback consumes it
 * and stores a token for each offered page, and choosing a page connects the store and retires the
 * other tokens. Disconnecting later retires the remaining one. The tests mostly judge a step by
 * what it leaves behind: the number of live secret references, the number of pending selections,
 * the connection row and the last security event. A hand-moved clock drives selection expiry, and
 * real threads exercise competing calls.
 */
#include "server/services/facebook_onboarding_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <thread>

#include "app/auth/account_records.hpp"
#include "app/database/channel_account_repository.hpp"
#include "tests/server/services/channels/channel_service_fixture.hpp"

namespace quilvane::services {
namespace {
namespace connections = database::channel_connection_repository;
namespace pages = database::facebook_page_repository;
using testing::expect_error;

// Begin and callback calls here share this one address, so no refusal in these tests can come from
// the two differing.
constexpr const char* kRedirect = "https://merchant.example/callback";

// The token is built from the id alone, so a test can rebuild the expected secret without keeping
// the original: page("102", "") still carries "EAAtoken-102-0123456789abcdef".
services::FacebookPageChoice page(std::string id, std::string name) {
    return {id, name, "EAAtoken-" + id + "-0123456789abcdef"};
}

// Adds a scripted provider, a movable clock and the service under test to the shared channel
// fixture. The service holds a clock callback that points back into this object, so it must not
// outlive the fixture.
class FacebookOnboarding : public testing::ChannelServiceTest {
  protected:
    void SetUp() override {
        ChannelServiceTest::SetUp();
        // A skip or fatal failure in the base only returns from the base's own SetUp. Without this
        // check the service would be built on members that may not have been set.
        if (IsSkipped() || HasFatalFailure()) return;
        service_ = std::make_unique<FacebookOnboardingService>(
            facebook_, secrets_, auth_, FacebookOnboardingOptions{.clock = [this] {
                // The counter is read at each call rather than once at construction, which is what
                // lets advance() affect a service that already exists.
                return std::chrono::steady_clock::time_point(
                    std::chrono::seconds(clock_seconds_.load()));
            }});
    }
    void TearDown() override {
        // The service goes first because it was built from the base fixture's secret store and
        // auth objects.
        service_.reset();
        ChannelServiceTest::TearDown();
    }

    // begin then callback for the session; answers the callback result.
    Record offer(const std::string& token, std::vector<FacebookPageChoice> choices) {
        // The scripted list stays in place after this call, so a later callback that sets no pages
        // of its own gets these again.
        facebook_->pages = std::move(choices);
        // A state works for one callback only, so each offer needs its own begin.
        Record begun = service_->begin(token, store_, kRedirect);
        return service_->handle_callback(
            token, {.state = begun["state"], .code = "code-1", .redirect_uri = kRedirect});
    }
    Record connection() const {
        // The result is dereferenced unchecked, so call this only once the store has a Facebook
        // connection row.
        return *connections::get_channel_connection(store_, "facebook", true);
    }
    // Moves only the clock given to the service. Anything measured in wall time, such as the
    // backdated state in RefusedStatesStoreNothing, is not affected.
    void advance(std::int64_t seconds) { clock_seconds_ += seconds; }

    // Shared with the service, so a test can change the script between calls and the next provider
    // call sees it.
    std::shared_ptr<testing::ScriptedFacebook> facebook_ =
        std::make_shared<testing::ScriptedFacebook>();
    // Atomic because several tests call the service from more than one thread while its clock
    // callback reads this value.
    std::atomic<std::int64_t> clock_seconds_{1000};
    std::unique_ptr<FacebookOnboardingService> service_;
};

TEST_P(FacebookOnboarding, BeginIssuesAStateAndAnswersTheProvidersAddress) {
    Record begun = service_->begin(token_, store_, kRedirect);
    std::string state = begun["state"];
    EXPECT_EQ(state.size(), 43u);
    EXPECT_EQ(begun["authorization_url"],
              "https://facebook.invalid/dialog?state=" + state + "&redirect_uri=" + kRedirect);
    Record binding = connections::get_oauth_state_binding(state, "facebook");
    EXPECT_EQ(binding["store_id"], store_);
    // The subject is the text "merchant:" followed by the numeric merchant id. Tests that issue
    // states by hand must build the same form.
    EXPECT_EQ(binding["merchant_subject"],
              "merchant:" + std::to_string(merchant_ids_["owner@example.com"]));
    // A fatal assertion, since the lines below index the first event.
    ASSERT_EQ(event_names(), std::vector<std::string>{"oauth_initiation_succeeded"});
    EXPECT_EQ(events()[0]["outcome"], "state_issued");
    EXPECT_EQ(events()[0]["channel"], "facebook");
}

TEST_P(FacebookOnboarding, ThreePagesOfferedAndTheChosenOneAloneKeepsItsToken) {
    // The padded " Cairo Shop " must come back as "Cairo Shop" in the answer below.
    Record offered = offer(
        token_, {page("101", " Cairo Shop "), page("102", "Alex Shop"), page("103", "Giza Shop")});
    EXPECT_EQ(offered["selection_id"].get<std::string>().size(), 43u);
    EXPECT_EQ(
        offered["pages"],
        Record::parse(
            R"([{"external_account_id":"101","display_name":"Cairo Shop","account_kind":"page"},
                                {"external_account_id":"102","display_name":"Alex Shop","account_kind":"page"},
                                {"external_account_id":"103","display_name":"Giza Shop","account_kind":"page"}])"));
    // Tokens are stored at the callback, before any choice is made: three pages offered, three
    // live references.
    EXPECT_EQ(secrets_->active_reference_count(), 3u);
    EXPECT_EQ(count_events("provider_credential_stored"), 3u);

    // The padded " 102 " must still match the offered page 102.
    Record chosen = service_->select_page(
        token_, {.selection_id = offered["selection_id"], .page_id = " 102 "});
    EXPECT_EQ(chosen, Record::parse(R"({"status":"CONNECTED","channel":"facebook",
        "external_account_id":"102","display_name":"Alex Shop","account_kind":"page"})"));
    // Choosing retires the tokens of the pages not chosen: of three references, those for 101 and
    // 103 go and one stays.
    EXPECT_EQ(secrets_->active_reference_count(), 1u);
    Record stored = connection();
    EXPECT_EQ(stored["status"], "CONNECTED");
    EXPECT_EQ(stored["external_account_id"], "102");
    // Reading a secret back takes the scope of store, channel, page and purpose it was stored
    // under, so this also proves that the kept token is filed under page 102.
    EXPECT_EQ(secrets_->get_secret(
                  stored["credential_reference"].get<std::string>(),
                  ProviderCredentialService::scope(store_, "facebook", "102", PAGE_TOKEN_PURPOSE)),
              page("102", "").page_access_token);
    EXPECT_EQ(event_names().back(), "oauth_page_selected");
    EXPECT_EQ(service_->pending_selection_count(), 0u);
    // A successful choice uses up the selection, so even repeating the same page is refused.
    expect_error<Error>(
        [&] {
            service_->select_page(token_, {offered["selection_id"], "102"});
        },
        PAGE_SELECTION_INVALID);
}

// Covers four ways a state can be unusable: bound to another merchant, already consumed, too old,
// or issued for another channel. All four give the same message.
TEST_P(FacebookOnboarding, RefusedStatesStoreNothing) {
    // The other merchant belongs to the same store, so its state is refused to the first merchant
    // because of the merchant binding, not for lack of store access.
    std::string other = add_merchant("other@example.com", store_);
    std::string foreign = service_->begin(other, store_, kRedirect)["state"];
    std::string used = service_->begin(token_, store_, kRedirect)["state"];
    facebook_->pages = {page("101", "Cairo Shop")};
    service_->handle_callback(token_, {used, "c", kRedirect});
    // Issued directly through the repository so that its issue time can be set 601 seconds back,
    // which is already past acceptance.
    std::string old = connections::issue_oauth_state(
        store_, "merchant:" + std::to_string(merchant_ids_["owner@example.com"]), "facebook",
        {.now = static_cast<std::int64_t>(std::time(nullptr)) - 601});
    std::string telegram = connections::issue_oauth_state(
        store_, "merchant:" + std::to_string(merchant_ids_["owner@example.com"]), "telegram");
    // Taken after the successful callback for the used state, so the baseline includes that
    // callback's token and is not zero.
    std::size_t stored_before = secrets_->active_reference_count();
    for (const std::string& state : {foreign, used, old, telegram}) {
        SCOPED_TRACE(state);
        expect_error<Error>(
            [&] {
                service_->handle_callback(token_, {state, "c", kRedirect});
            },
            OAUTH_STATE_INVALID);
    }
    EXPECT_EQ(secrets_->active_reference_count(), stored_before);
    // The other merchant's state is still usable by that merchant.
    EXPECT_NO_THROW(service_->handle_callback(other, {foreign, "c", kRedirect}));
}

TEST_P(FacebookOnboarding, AFailedCallbackUndoesItsTokensAndAsksForAttention) {
    struct Case {
        const char* name;
        std::vector<FacebookPageChoice> pages;
        bool fail_exchange;
        std::string error_type;
    };
    // In the first three cases the bad page comes last, so a token stored for a good page ahead of
    // it and not undone would show up in the reference count. The last case fails at the exchange,
    // although its page is valid.
    std::vector<Case> cases = {
        {"nameless page",
         {page("101", "Cairo"), page("102", "Alex"), page("103", "  ")},
         false,
         "Error"},
        {"blank id", {page("101", "Cairo"), page(" ", "Alex")}, false, "Error"},
        {"empty token", {page("101", "Cairo"), {"102", "Alex", "  "}}, false, "InvalidValue"},
        {"exchange refused", {page("101", "Cairo")}, true, "Exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facebook_->fail_exchange = c.fail_exchange;
        // Every case needs a fresh state, because a failed callback consumes its state too.
        std::string state = service_->begin(token_, store_, kRedirect)["state"];
        facebook_->pages = c.pages;
        // The caller gets one fixed message whatever went wrong. The kind of failure shows only in
        // the event's error_type, checked below.
        expect_error<Error>(
            [&] {
                service_->handle_callback(token_, {state, "c", kRedirect});
            },
            FACEBOOK_ONBOARDING_FAILED);
        // Zero also matters for the next case, which shares this secret store and would otherwise
        // inherit leftovers.
        EXPECT_EQ(secrets_->active_reference_count(), 0u);
        Record stored = connection();
        EXPECT_EQ(stored["status"], "NEEDS_ATTENTION");
        EXPECT_EQ(stored["last_error_code"], "PROVIDER_ONBOARDING_FAILED");
        Record failed = events().back();
        EXPECT_EQ(failed["event"], "oauth_callback_failed");
        EXPECT_EQ(failed["outcome"], "failed");
        EXPECT_EQ(failed["error_type"], c.error_type);
        // The state stays consumed.
        expect_error<Error>(
            [&] {
                service_->handle_callback(token_, {state, "c", kRedirect});
            },
            OAUTH_STATE_INVALID);
    }
    EXPECT_EQ(service_->pending_selection_count(), 0u);
}

TEST_P(FacebookOnboarding, ForeignSelectionsAndPagesNotOfferedAreRefused) {
    // The second merchant below has access to the same store, so its refusal shows that a
    // selection belongs to the merchant who started it.
    Record offered = offer(token_, {page("101", "Cairo"), page("102", "Alex")});
    std::string other = add_merchant("other@example.com", store_);
    expect_error<Error>(
        [&] {
            service_->select_page(other, {offered["selection_id"], "101"});
        },
        PAGE_SELECTION_INVALID);
    expect_error<Error>(
        [&] {
            service_->select_page(token_, {"no-such-selection", "101"});
        },
        PAGE_SELECTION_INVALID);
    // An id outside the offer has its own message, since the selection itself is valid and can
    // still be used.
    expect_error<Error>(
        [&] {
            service_->select_page(token_, {offered["selection_id"], "999"});
        },
        PAGE_NOT_OFFERED);
    // None of the three refusals may use up the selection or its two tokens; the merchant can
    // still choose 101 afterwards.
    EXPECT_EQ(service_->pending_selection_count(), 1u);
    EXPECT_EQ(secrets_->active_reference_count(), 2u);
    EXPECT_EQ(service_->select_page(token_, {offered["selection_id"], "101"})["status"],
              "CONNECTED");
    // The selection is already spent here, yet the error is about the session, so authentication
    // is checked before the selection is looked up.
    expect_error<auth::AuthenticationError>(
        [&] {
            service_->select_page("not-a-session", {offered["selection_id"], "101"});
        },
        auth::SESSION_INVALID_MESSAGE);
}

TEST_P(FacebookOnboarding, ChoosingASecondPageRetiresTheFirstPagesTokenAndAccount) {
    Record first = offer(token_, {page("101", "Cairo")});
    service_->select_page(token_, {first["selection_id"], "101"});
    // Copied out now, because the second choice replaces the reference in the connection row.
    std::string first_reference = connection()["credential_reference"];
    Record second = offer(token_, {page("202", "Alex")});
    service_->select_page(token_, {second["selection_id"], "202"});
    EXPECT_EQ(secrets_->active_reference_count(), 1u);
    EXPECT_NE(connection()["credential_reference"], first_reference);
    // The first page's registration must go as well as its token; otherwise page 101 would still
    // resolve to a store that has moved on to 202.
    EXPECT_FALSE(pages::get_facebook_page("101").has_value());
    EXPECT_EQ(pages::resolve_store_id_for_page("202"), store_);
}

TEST_P(FacebookOnboarding, AFailedRegistrationDropsTheSelectionAndEveryToken) {
    std::int64_t rival = add_store("Rival");
    // Another store owns page 101 beforehand, so the choice passes the selection checks and fails
    // only when the page is registered.
    pages::register_facebook_page(rival, "101", std::string("Taken"));
    Record offered = offer(token_, {page("101", "Cairo"), page("102", "Alex")});
    expect_error<Error>(
        [&] {
            service_->select_page(token_, {offered["selection_id"], "101"});
        },
        "This channel account is already registered to another store.");
    // Unlike a page that was not offered, this failure ends the selection: the token of the
    // unchosen page 102 goes too, and the merchant has to start again from begin.
    EXPECT_EQ(secrets_->active_reference_count(), 0u);
    EXPECT_EQ(service_->pending_selection_count(), 0u);
}

// Pending selections are bounded: the Part leaves them unbounded in memory,
// each holding live page tokens in the secret store.
TEST_P(FacebookOnboarding, PendingSelectionsExpireAfterThirtyMinutesWithTheirTokens) {
    // Timeline on the fake clock: this selection starts at 1000 and the fresh one at 2799. At 2800
    // this one is exactly 1800 seconds old and must be gone, so the limit itself counts as
    // expired.
    Record stale = offer(token_, {page("101", "Cairo"), page("102", "Alex")});
    advance(1799);
    Record fresh = offer(token_, {page("103", "Giza")});
    EXPECT_EQ(service_->pending_selection_count(), 2u);
    advance(1);
    expect_error<Error>(
        [&] {
            service_->select_page(token_, {stale["selection_id"], "101"});
        },
        PAGE_SELECTION_INVALID);
    // Both tokens of the expired selection go with it, leaving only the fresh selection's token
    // for page 103.
    EXPECT_EQ(secrets_->active_reference_count(), 1u);
    EXPECT_EQ(service_->pending_selection_count(), 1u);
    // An expired selection that is never chosen goes at the next call of anyone.
    advance(1800);
    // A different merchant with an unknown selection id makes the call, so the cleanup cannot
    // depend on the owner returning or on the call succeeding.
    std::string other = add_merchant("other@example.com", store_);
    expect_error<Error>(
        [&] {
            service_->select_page(other, {"unknown", "1"});
        },
        PAGE_SELECTION_INVALID);
    EXPECT_EQ(service_->pending_selection_count(), 0u);
    EXPECT_EQ(secrets_->active_reference_count(), 0u);
    EXPECT_EQ(fresh["pages"].size(), 1u);
}

TEST_P(FacebookOnboarding, EachMerchantHoldsAtMostTwentySelections) {
    std::vector<std::string> ids;
    for (int i = 0; i < 21; ++i) {
        // One second apart, so that the selections have distinct ages and "oldest" is well
        // defined. The 21 seconds in total stay far below the 1800-second expiry.
        advance(1);
        ids.push_back(offer(token_, {page(std::to_string(500 + i), "Page")})["selection_id"]);
    }
    std::string other = add_merchant("other@example.com", store_);
    offer(other, {page("900", "Other")});
    // The limit is per merchant: 21 offers leave 20 for the first merchant, and the other
    // merchant's single selection makes 21. Each has one page, so the token count matches.
    EXPECT_EQ(service_->pending_selection_count(), 21u);
    EXPECT_EQ(secrets_->active_reference_count(), 21u);
    // The first selection, with page 500, was pushed out by the 21st.
    expect_error<Error>(
        [&] {
            service_->select_page(token_, {ids.front(), "500"});
        },
        PAGE_SELECTION_INVALID);
    // The second oldest survives and still works, so exactly one selection was dropped.
    EXPECT_EQ(service_->select_page(token_, {ids[1], "501"})["external_account_id"], "501");
}

TEST_P(FacebookOnboarding, TwoChoicesOfOneSelectionAtOnceConnectOnce) {
    Record offered = offer(token_, {page("101", "Cairo"), page("102", "Alex")});
    std::atomic<int> connected{0}, refused{0};
    std::vector<std::thread> threads;
    // The id is captured by value because the loop variable changes while threads run; the rest is
    // captured by reference, which holds because both threads are joined before the test ends.
    for (const char* id : {"101", "102"})
        threads.emplace_back([&, id] {
            // An exception leaving a thread function would terminate the whole test program, so
            // the refusal is caught and counted here.
            try {
                service_->select_page(token_, {offered["selection_id"], id});
                ++connected;
            } catch (const Error& e) {
                // Only the expected message counts. Any other error leaves the counters short and
                // fails the checks below.
                if (std::string(e.what()) == PAGE_SELECTION_INVALID) ++refused;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(refused, 1);
    // Either thread may win; in both outcomes the losing page's token has to be retired.
    EXPECT_EQ(secrets_->active_reference_count(), 1u);
}

TEST_P(FacebookOnboarding, OfTwoCallbacksWithOneStateOnlyOneGoesOn) {
    facebook_->pages = {page("101", "Cairo")};
    std::string state = service_->begin(token_, store_, kRedirect)["state"];
    std::atomic<int> offered{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            try {
                // Both threads present the same valid state, so consuming it has to be a single
                // step that just one of them can win.
                service_->handle_callback(token_, {state, "c", kRedirect});
                ++offered;
            } catch (const Error& e) {
                if (std::string(e.what()) == OAUTH_STATE_INVALID) ++refused;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(refused, 1);
    // The refused callback must store nothing, so only the winner's single page token is live.
    EXPECT_EQ(secrets_->active_reference_count(), 1u);
}

// Two selections of one store chosen at once: the later choice must retire the
// earlier one's token and page, so the store ends with one of each.
TEST_P(FacebookOnboarding, ChoicesForOneStoreAtOnceLeaveOnePageAndOneToken) {
    // Repeated because one run may not hit the overlap. Each round uses new page ids (1000 and
    // 1001, then 1002 and 1003, then 1004 and 1005) and must also retire the page left by the
    // round before.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string a = std::to_string(1000 + 2 * round), b = std::to_string(1001 + 2 * round);
        Record first = offer(token_, {page(a, "A")});
        Record second = offer(token_, {page(b, "B")});
        std::vector<std::thread> threads;
        // Nothing is caught here: both choices are expected to succeed, as they come from separate
        // selections.
        threads.emplace_back([&] { service_->select_page(token_, {first["selection_id"], a}); });
        threads.emplace_back([&] { service_->select_page(token_, {second["selection_id"], b}); });
        for (auto& t : threads) t.join();
        EXPECT_EQ(secrets_->active_reference_count(), 1u);
        Record active = database::channel_account_repository::list_store_channel_accounts(
            store_, std::string("facebook"));
        ASSERT_EQ(active.size(), 1u);
        // The active account and the connection row must name the same winner; a mix of the two
        // choices would leave the store pointing at a retired page.
        EXPECT_EQ(active[0]["external_account_id"], connection()["external_account_id"]);
    }
}

TEST_P(FacebookOnboarding, DisconnectRepeatsRetireAgainAndNameTheirInternalRequest) {
    Record offered = offer(token_, {page("101", "Cairo")});
    service_->select_page(token_, {offered["selection_id"], "101"});
    std::string reference = connection()["credential_reference"];
    Record first = service_->disconnect(token_, store_, std::string("disconnect-0001"));
    EXPECT_EQ(first["changed"], true);
    EXPECT_EQ(first["_credential_reference"], reference);
    EXPECT_EQ(secrets_->active_reference_count(), 0u);
    // Repeating a request id returns the first answer unchanged, including "changed" as true.
    // Retirement still runs again and finds the secret already absent, so a cleanup that failed
    // the first time gets another try.
    Record again = service_->disconnect(token_, store_, std::string("disconnect-0001"));
    EXPECT_EQ(again, first);
    EXPECT_EQ(events().back()["event"], "provider_credential_removed");
    EXPECT_EQ(events().back()["outcome"], "already_absent");

    // A blank request id and a missing one are treated alike: each gets a generated id and its own
    // row.
    service_->disconnect(token_, store_, std::string("  "));
    service_->disconnect(token_, store_);
    auto generated = database::get_connection()
                         ->execute(
                             "SELECT request_id FROM channel_disconnect_requests WHERE "
                             "request_id <> ? ORDER BY request_id",
                             {"disconnect-0001"})
                         .fetchall();
    ASSERT_EQ(generated.size(), 2u);
    for (const auto& row : generated) {
        std::string id = row[0].as_text();
        // rfind with position 0 tests for the prefix only at the start. That prefix is 20
        // characters long and 32 more follow it.
        EXPECT_EQ(id.rfind("internal-disconnect:", 0), 0u) << id;
        EXPECT_EQ(id.size(), 20u + 32u);
    }
}

TEST_P(FacebookOnboarding, AFailedRetirementOnlyLeavesAnEvent) {
    // A reference without a linked page cannot be retired safely.
    connections::upsert_channel_connection(store_, "facebook", "NEEDS_ATTENTION",
                                           {.credential_reference = std::string("pss_orphan")});
    // The disconnect itself still succeeds; the secret that could not be retired is reported only
    // through the event checked below.
    Record result = service_->disconnect(token_, store_, std::string("disconnect-0002"));
    EXPECT_EQ(result["changed"], true);
    Record failed = events().back();
    EXPECT_EQ(failed["event"], "provider_credential_retirement_failed");
    EXPECT_EQ(failed["outcome"], "cleanup_required");
    EXPECT_EQ(failed["error_type"], "Error");
    EXPECT_EQ(connection()["status"], "DISCONNECTED");
}

// A page token reaches only the secret store: never an error, a security event,
// an audit log line, a printed form or an answer.
TEST_P(FacebookOnboarding, APageTokenNeverLeavesTheSecretStore) {
    ::testing::internal::CaptureStderr();
    // Collects every text the service produced, so that one search at the end covers them all.
    std::vector<std::string> outputs;
    // Keeps either the answer or the error text and does not check which came, since only the
    // content matters here.
    auto attempt = [&](auto&& call) {
        try {
            outputs.push_back(Record(call()).dump());
        } catch (const std::exception& e) {
            outputs.emplace_back(e.what());
        }
    };
    std::vector<FacebookPageChoice> choices = {page("101", "Cairo"), page("102", "Alex")};
    attempt([&] { return offer(token_, choices); });
    // The second page has no name but carries a real token, so the validation error is raised
    // while a token is at hand.
    attempt([&] { return offer(token_, {choices[0], {"103", "", choices[1].page_access_token}}); });
    // The same page id comes twice with different tokens, to draw out a message about conflicting
    // entries.
    attempt([&] { return offer(token_, {choices[0], {"101", "Cairo", "EAAtoken-conflicting"}}); });
    // A provider failure that quotes a token, as a Graph API error may.
    facebook_->discovery_failure = "Graph error for " + choices[1].page_access_token;
    attempt([&] { return offer(token_, choices); });
    // Cleared because the next offer has to succeed: the choices below need its selection id.
    facebook_->discovery_failure.clear();
    Record offered = offer(token_, choices);
    attempt([&] { return service_->select_page(token_, {offered["selection_id"], "999"}); });
    attempt([&] { return service_->select_page(token_, {offered["selection_id"], "101"}); });
    attempt([&] { return service_->disconnect(token_, store_, std::string("disconnect-0003")); });
    std::ostringstream printed;
    // Streaming a choice must leave its token out, since test failures and logs may print one.
    printed << choices[0];
    outputs.push_back(printed.str());
    for (const Record& e : events()) outputs.push_back(e.dump());
    for (const std::string& line : log_->lines()) outputs.push_back(line);
    // Ends the capture started at the top of the test, so it has to come after every call whose
    // output should be searched.
    outputs.push_back(::testing::internal::GetCapturedStderr());
    // Without any log lines the search below would pass while proving nothing about the log.
    ASSERT_FALSE(log_->lines().empty());
    for (const std::string& out : outputs)
        for (const FacebookPageChoice& choice : choices) {
            EXPECT_EQ(out.find(choice.page_access_token), std::string::npos) << out;
            EXPECT_EQ(out.find("user-credential"), std::string::npos) << out;
        }
}

// TEST_P bodies run only once their suite is instantiated, so a new fixture needs a line like
// this.
QUILVANE_BOTH_BACKENDS(FacebookOnboarding);

}  // namespace
}  // namespace quilvane::services
