/*
 * Runs the exchange rate lookup and its cache against small HTTP servers on loopback, with a clock
 * that moves only when a test advances it. The cache, clock, endpoints and environment variable
 * are shared by the whole process, so the fixture sets them before each test and puts them back or
 * clears them afterwards. A test starts its servers, points either the variable or the default
 * pair at them, then asks for rates. Server hit counts tell a cached answer from a fetched one. A
 * failed lookup makes fetch_rates throw, while current_rates still returns a snapshot, an earlier
 * one or USD alone.
 */
#include "app/billing/fx_rates.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/common/time.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/deep_json.hpp"
#include "tests/support/loopback_http.hpp"

namespace quilvane::billing::fx_rates {
namespace {

using quilvane::testing::LoopbackHttp;
constexpr std::int64_t kStart = 1'700'000'000;

// Builds a source answer. The extra text is placed after the rates object but inside the outer
// one, so it must begin with a comma. The default rates mix numbers and a quoted number, since
// both forms are accepted.
std::string answer(
    const std::string& rates = R"({"USD":1,"AED":3.6725,"EGP":"48.25","KWD":0.3075})",
    const std::string& extra = "") {
    return R"({"result":"success","base_code":"USD","rates":)" + rates + extra + "}";
}

// The handler owns its copy of the body, so it stays valid after the caller's string is gone.
LoopbackHttp::Handler serve(std::string body, int status = 200) {
    return [body = std::move(body), status](const httplib::Request&, httplib::Response& r) {
        r.status = status;
        r.set_content(body, "application/json");
    };
}

// Every test starts with an empty cache, a fixed clock, and the default
// endpoints pointing at loopback ports that nothing serves.
class FxRates : public ::testing::Test {
  protected:
    // The variable is cleared first because a configured endpoint would be asked instead of the
    // defaults set here. The setters return the earlier clock and endpoints, which TearDown needs.
    void SetUp() override {
        unsetenv("FX_RATES_ENDPOINT");
        reset_cache();
        previous_clock_ = set_clock(clock_);
        previous_ = configure_endpoints({.internal_url = "http://127.0.0.1:9/rates",
                                         .public_url = "http://127.0.0.1:9/v6/latest/USD",
                                         .timeout = std::chrono::milliseconds(400)});
    }
    // Clears the cache too, or a snapshot stamped with the fixed clock would reach the next user
    // of the cache.
    void TearDown() override {
        unsetenv("FX_RATES_ENDPOINT");
        configure_endpoints(previous_);
        set_clock(previous_clock_);
        reset_cache();
    }
    void use_endpoint(const std::string& url) { setenv("FX_RATES_ENDPOINT", url.c_str(), 1); }
    // Has no effect on lookups while FX_RATES_ENDPOINT is set, as that endpoint is then the only
    // one asked.
    void use_defaults(const LoopbackHttp& internal, const LoopbackHttp& public_one) {
        configure_endpoints({.internal_url = internal.url("/rates"),
                             .public_url = public_one.url("/v6/latest/USD"),
                             .timeout = std::chrono::milliseconds(400)});
    }
    void advance(std::int64_t seconds) { clock_->advance(std::chrono::seconds(seconds)); }

    // Shared with the code under test through set_clock, so advance() changes the time that code
    // sees.
    std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(from_epoch_seconds(kStart));
    std::shared_ptr<const Clock> previous_clock_;
    Endpoints previous_;
};

TEST(CurrencyCatalogue, ValidatesCodes) {
    EXPECT_EQ(validate_currency(" egp "), "EGP");
    EXPECT_EQ(validate_currency("mru"), "MRU");
    // Input is trimmed and upper-cased, but a space inside the code is kept and refused. A missing
    // value, an empty one and a code outside the catalogue give the same message.
    for (const std::optional<std::string>& bad :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("EUR"), std::optional<std::string>("US D")}) {
        quilvane::testing::expect_error<InvalidValue>([&] { validate_currency(bad); },
                                                      "The selected currency is not supported.");
    }
    // Entries are checked by position, so the catalogue's order counts as well as its size.
    Record catalog = currency_catalog();
    ASSERT_EQ(catalog.size(), 23u);
    EXPECT_EQ(catalog[0]["code"], "USD");
    EXPECT_EQ(catalog[0]["name_en"], "US Dollar");
    EXPECT_EQ(catalog[7]["name_ar"], "الريال العُماني");
    EXPECT_EQ(catalog[22]["code"], "MRU");
}

TEST_F(FxRates, ReadsExactRatesAndForcesUsdToOne) {
    // USD is sent as 2 to show that the source cannot change the base rate. Zero, negative, null
    // and non-numeric rates are dropped one by one without spoiling the rest; EUR is dropped for
    // being outside the catalogue, and JOD was not sent. Rates are kept as exact decimals, so 0.1
    // reads back as 0.1.
    LoopbackHttp peer(serve(answer(R"({"USD":2,"AED":3.6725,"EGP":"48.25","SAR":0.1,)"
                                   R"("KWD":0,"BHD":"abc","QAR":-3,"OMR":null,"EUR":0.9})",
                                   R"(,"time_last_update_unix":1699990000,)"
                                   R"("time_next_update_unix":1700080000)")));
    use_endpoint(peer.url("/latest"));
    auto snapshot = current_rates();
    EXPECT_EQ(snapshot->rates.at("USD").to_string(), "1");
    EXPECT_EQ(snapshot->rates.at("AED").to_string(), "3.6725");
    EXPECT_EQ(snapshot->rates.at("EGP").to_string(), "48.25");
    EXPECT_EQ(snapshot->rates.at("SAR").to_string(), "0.1");
    for (const char* missing : {"KWD", "BHD", "QAR", "OMR", "EUR", "JOD"}) {
        EXPECT_EQ(snapshot->rates.count(missing), 0u) << missing;
    }
    EXPECT_EQ(snapshot->time_last_update_unix, 1699990000);
    EXPECT_EQ(snapshot->time_next_update_unix, 1700080000);
    EXPECT_EQ(snapshot->fetched_at, kStart);
}

TEST_F(FxRates, MissingSourceTimesFallBackToNow) {
    // A last update of 0 counts as missing and becomes the current time; the absent next update
    // becomes one day, 86,400 seconds, after it.
    LoopbackHttp peer(serve(answer(R"({"AED":3.67})", R"(,"time_last_update_unix":0)")));
    use_endpoint(peer.url());
    auto snapshot = current_rates();
    EXPECT_EQ(snapshot->time_last_update_unix, kStart);
    EXPECT_EQ(snapshot->time_next_update_unix, kStart + 86'400);
}

TEST_F(FxRates, RefusedAnswersFallBackToUsdOnly) {
    for (const std::string& body :
         {std::string(R"({"result":"error","base_code":"USD","rates":{"AED":3.6}})"),
          std::string(R"({"result":"success","base_code":"EUR","rates":{"AED":3.6}})"),
          std::string(R"([1,2])"), answer(R"({"AED":3.6})", R"(,"time_next_update_unix":"soon")"),
          std::string("not json"), std::string("\xff\xfe{}")}) {
        // Without this the USD-only snapshot from the previous body would still be fresh, and the
        // new peer would not be asked.
        reset_cache();
        LoopbackHttp peer(serve(body));
        use_endpoint(peer.url());
        auto snapshot = current_rates();
        EXPECT_EQ(snapshot->rates.size(), 1u) << body;
        EXPECT_FALSE(snapshot->time_last_update_unix) << body;
        // Throws even though current_rates has just cached a snapshot, so fetch_rates does not
        // answer from the cache.
        EXPECT_THROW(fetch_rates(), Error) << body;
    }
}

// An answer nested past the bound is read as no JSON: no rate from it, the
// next endpoint is asked, and current_rates still never raises.
TEST_F(FxRates, AnAnswerNestedTooDeepGivesNoRate) {
    // The good AED rate beside the deep value must be lost as well, as the answer is refused
    // whole.
    LoopbackHttp deep(serve(answer(R"({"AED":3.6,"EGP":)" + testing::nested_arrays() + "}")));
    use_endpoint(deep.url());
    std::shared_ptr<const FxRateSnapshot> snapshot;
    EXPECT_NO_THROW(snapshot = current_rates());
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->rates.size(), 1u);
    EXPECT_THROW(fetch_rates(), Error);

    // Both steps are needed: the variable would keep the defaults from being asked, and the cached
    // USD-only snapshot would be returned without a fetch.
    unsetenv("FX_RATES_ENDPOINT");
    reset_cache();
    LoopbackHttp public_one(serve(answer()));
    use_defaults(deep, public_one);
    EXPECT_EQ(current_rates()->rates.at("AED").to_string(), "3.6725");
    EXPECT_EQ(public_one.hits(), 1);
}

TEST_F(FxRates, ConfiguredEndpointAloneIsAsked) {
    LoopbackHttp configured(serve("{}", 500));
    LoopbackHttp internal(serve(answer())), public_one(serve(answer()));
    use_defaults(internal, public_one);
    // The padding checks that the setting is trimmed. The 500 answer then leaves USD alone, with
    // no fallback to the two working defaults.
    use_endpoint("  " + configured.url() + "  ");
    EXPECT_EQ(current_rates()->rates.size(), 1u);
    EXPECT_EQ(configured.hits(), 1);
    EXPECT_EQ(internal.hits() + public_one.hits(), 0);
}

TEST_F(FxRates, SlowInternalEndpointIsFollowedByThePublicOne) {
    LoopbackHttp internal([](const httplib::Request&, httplib::Response& r) {
        // Sleeps well past the 400 ms timeout. The rate of 9 differs from the public 3.6725, so
        // the assertion shows whose answer was used.
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        r.set_content(answer(R"({"AED":9})"), "application/json");
    });
    LoopbackHttp public_one(serve(answer()));
    use_defaults(internal, public_one);
    auto snapshot = current_rates();
    EXPECT_EQ(snapshot->rates.at("AED").to_string(), "3.6725");
    EXPECT_EQ(public_one.hits(), 1);
}

// An answer that is readable JSON but refused is final, unlike a timeout or an unreadable body,
// after which the public endpoint is asked.
TEST_F(FxRates, RefusedJsonFromTheInternalEndpointEndsTheSearch) {
    LoopbackHttp internal(serve(R"({"result":"error"})"));
    LoopbackHttp public_one(serve(answer()));
    use_defaults(internal, public_one);
    EXPECT_EQ(current_rates()->rates.size(), 1u);
    EXPECT_EQ(public_one.hits(), 0);
}

TEST_F(FxRates, NeitherRedirectsNorOversizedBodiesAreTaken) {
    // Declared before the redirecting server, whose handler holds a reference to it.
    LoopbackHttp good(serve(answer()));
    LoopbackHttp redirect(
        [&](const httplib::Request&, httplib::Response& r) { r.set_redirect(good.url()); });
    use_endpoint(redirect.url());
    EXPECT_THROW(fetch_rates(), Error);
    EXPECT_EQ(good.hits(), 0);

    // The padding alone is 1,048,576 bytes, so the body is a little over 1 MiB although its rates
    // are well formed.
    LoopbackHttp huge(
        serve(answer(R"({"AED":3.6})", R"(,"pad":")" + std::string(1 << 20, 'x') + "\"")));
    use_endpoint(huge.url());
    EXPECT_THROW(fetch_rates(), Error);

    use_endpoint("ftp://127.0.0.1/rates");
    EXPECT_THROW(fetch_rates(), Error);
}

TEST_F(FxRates, UsdOnlySnapshotIsRetriedAfterFiveMinutes) {
    LoopbackHttp peer(serve("{}", 503));
    use_endpoint(peer.url());
    auto first = current_rates();
    EXPECT_EQ(first->rates.size(), 1u);
    EXPECT_EQ(first->fetched_at, kStart);
    // At 299 seconds the same snapshot object comes back, as the pointers are compared; at exactly
    // 300 the source is asked again.
    advance(299);
    EXPECT_EQ(current_rates(), first);
    EXPECT_EQ(peer.hits(), 1);
    advance(1);
    current_rates();
    EXPECT_EQ(peer.hits(), 2);
}

TEST_F(FxRates, SourceNextUpdateShortensTheLifetime) {
    // The source's next update, one hour on, ends the snapshot before the usual day: it is reused
    // at 3599 seconds and replaced at 3600.
    LoopbackHttp peer(serve(
        answer("{\"AED\":3.6}", ",\"time_next_update_unix\":" + std::to_string(kStart + 3600))));
    use_endpoint(peer.url());
    auto first = current_rates();
    advance(3599);
    EXPECT_EQ(current_rates(), first);
    advance(1);
    // Holding first keeps the old snapshot alive, so a new one cannot have the same address.
    EXPECT_NE(current_rates(), first);
    EXPECT_EQ(peer.hits(), 2);
}

TEST_F(FxRates, FullSnapshotLastsADayAndPastNextUpdateRefetches) {
    LoopbackHttp day(serve(answer()));
    use_endpoint(day.url());
    auto first = current_rates();
    advance(86'399);
    EXPECT_EQ(current_rates(), first);
    EXPECT_EQ(day.hits(), 1);
    // The true argument forces a fetch although the snapshot has a second left to live.
    current_rates(true);
    EXPECT_EQ(day.hits(), 2);

    reset_cache();
    // A next update already in the past makes the snapshot stale on arrival, so two calls mean two
    // fetches.
    LoopbackHttp past(serve(answer("{\"AED\":3.6}", ",\"time_next_update_unix\":1000")));
    use_endpoint(past.url());
    current_rates();
    current_rates();
    EXPECT_EQ(past.hits(), 2);
}

TEST_F(FxRates, FailedFetchKeepsTheEarlierSnapshot) {
    // Held by pointer so that the server can be stopped in the middle of the test.
    auto good = std::make_unique<LoopbackHttp>(serve(answer()));
    use_endpoint(good->url());
    auto first = current_rates();
    good.reset();
    // 90,000 seconds is past the one-day lifetime, so the next call must try to fetch.
    advance(90'000);
    LoopbackHttp broken(serve("oops", 500));
    use_endpoint(broken.url());
    auto again = current_rates();
    EXPECT_EQ(again, first);
    // The failed attempt does not renew the fetch time, so callers can still see how old the rates
    // are.
    EXPECT_EQ(again->fetched_at, kStart);
    current_rates();
    EXPECT_EQ(broken.hits(), 2);  // a stale snapshot is retried on every call
}

TEST_F(FxRates, ConcurrentCallersShareOneFetch) {
    LoopbackHttp peer([](const httplib::Request&, httplib::Response& r) {
        // The delay keeps the first fetch running while other threads arrive, yet stays under the
        // 400 ms timeout. Later arrivals are served from the cache, so one hit is expected either
        // way.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r.set_content(answer(), "application/json");
    });
    use_endpoint(peer.url());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { current_rates(); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(peer.hits(), 1);
}

}  // namespace
}  // namespace quilvane::billing::fx_rates
