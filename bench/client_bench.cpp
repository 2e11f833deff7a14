// One remote client call (list_stores: headers, transport, JSON decoding,
// envelope and member read) against the loopback HTTPS merchant API peer,
// beside a bare libcurl GET to the same peer made the same way: a fresh
// handle and connection per request, the test CA beside the system's
// certificate folder, localhost pinned to 127.0.0.1, the body read whole; and
// one in-process call beside the bare service call. Prints both ratios.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <string>

#include "app/api/in_process_client.hpp"
#include "app/api/remote_client.hpp"
#include "app/auth/merchant_auth_service.hpp"
#include "app/database/db.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/orders.hpp"
#include "app/database/postgres_backend.hpp"
#include "bench/bench_support.hpp"
#include "server/services/order_management_service.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/merchant_api_peer.hpp"

namespace {

using quilvane::testing::MerchantApiPeer;

// One store is the whole answer. Both HTTPS benchmarks serve this same body, so the bytes on the
// wire do not tilt their ratio.
constexpr const char* kAnswer =
    R"({"stores": [{"id": 1, "name": "Nile", "currency": "EGP", "role": "OWNER", "country_code": "EG"}]})";

// The peer is built on the first call and kept until the program exits, so both HTTPS benchmarks
// talk to the same server and port.
MerchantApiPeer& peer() {
    static MerchantApiPeer instance;
    return instance;
}

// libcurl may hand over one body in several pieces, so each piece is appended. Returning any count
// other than size * count would make libcurl abort the transfer with a write error.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void BM_RemoteListStores(benchmark::State& state) {
    // Each HTTPS benchmark registers the answer itself, so either can run alone under a filter.
    peer().reply("GET", "/api/stores", {.body = kAnswer});
    // The client and its transport are built before the loop, so their construction stays out of
    // the measured time.
    quilvane::api::RemoteMerchantApiClient client(
        nullptr, {.transport = std::make_shared<quilvane::api::HttpsJsonTransport>(
                      peer().base_url(), 15, MerchantApiPeer::ca_file())});
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.list_stores("bench-token"));
    }
}

void BM_BareCurlGet(benchmark::State& state) {
    peer().reply("GET", "/api/stores", {.body = kAnswer});
    const std::string url = peer().base_url() + "/api/stores";
    const std::string resolve = "localhost:" + std::to_string(peer().port()) + ":127.0.0.1";
    for (auto _ : state) {
        // Setup and cleanup sit inside the loop on purpose: a new handle has an empty connection
        // cache, so each iteration pays for its own TCP and TLS handshakes.
        CURL* h = curl_easy_init();
        curl_slist* pin = curl_slist_append(nullptr, resolve.c_str());
        curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
        headers = curl_slist_append(headers, "Authorization: Bearer bench-token");
        std::string body;
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_RESOLVE, pin);
        curl_easy_setopt(h, CURLOPT_CAINFO, MerchantApiPeer::ca_file().c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // The "*" turns off proxies for all hosts, so a proxy set in the environment cannot take
        // over the loopback request.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("bare request failed");
        benchmark::DoNotOptimize(body);
        // libcurl keeps pointers to both lists rather than copies, so they are freed only once the
        // transfer is over. A failed request reaches these calls too.
        curl_slist_free_all(headers);
        curl_slist_free_all(pin);
        curl_easy_cleanup(h);
    }
}

BENCHMARK(BM_RemoteListStores)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCurlGet)->Unit(benchmark::kMillisecond);

// One in-process call (list_orders on a store of 200 orders in a SQLite file)
// beside the bare order service call it forwards to, timed in the same loop,
// alternating which goes first. Prints the in-process/service ratio.
void BM_InProcessListOrdersBesideService(benchmark::State& state) {
    namespace db = quilvane::database;
    using Clock = std::chrono::steady_clock;
    // Declared before the database scope and so destroyed after it: the directory outlives the
    // configuration that points into it.
    quilvane::testing::TempDir dir{"quilvane-bench"};
    db::DatabaseConfig config;
    config.path = (dir.path() / "sales_agent.db").string();
    db::ConfiguredDatabase scope(config);
    db::init_db();
    db::merchant_account_repository::ensure_merchant_auth_tables();
    db::orders::ensure_order_tables();
    std::int64_t store = 0;
    {
        db::Connection c = db::get_connection();
        // One transaction covers the store and its 200 orders, so seeding commits once rather than
        // 201 times.
        db::Transaction tx(*c);
        store = db::insert_and_return_id(*c, "INSERT INTO stores (name) VALUES ('Bench')");
        for (int i = 0; i < 200; ++i) {
            // Session ids and totals differ by row: i = 0 gives session-0 with 100.0, i = 199
            // gives session-199 with 299.0.
            c->execute(
                "INSERT INTO orders (store_id, session_id, customer_name, phone, address,"
                " currency, total, channel, source_type) VALUES (?, ?, 'Customer', '0100',"
                " 'Cairo', 'EGP', ?, 'telegram', 'private_chat')",
                {store, "session-" + std::to_string(i), 100.0 + i});
        }
        tx.commit();
    }
    const auto auth = std::make_shared<quilvane::auth::MerchantAuthService>();
    const quilvane::Record merchant =
        auth->create_merchant("bench@example.com", "a long enough password");
    auth->grant_store_access(merchant["id"].get<std::int64_t>(), store);
    const std::string token =
        auth->authenticate("bench@example.com", "a long enough password").token;
    quilvane::api::InProcessMerchantApiClient client(auth);
    quilvane::services::OrderManagementService service(auth);
    // The client is given the store id as a Record, the service as a plain integer. Converting it
    // here keeps that cost out of the timed calls.
    const quilvane::Record store_id = store;

    Clock::duration ours{}, bare{};
    bool client_first = true;
    for (auto _ : state) {
        // The clock is read inside each lambda, so the choice of order below is not counted. The
        // time the library reports for an iteration spans both calls; only these sums tell them
        // apart.
        const auto call_client = [&] {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(client.list_orders(token, store_id));
            ours += Clock::now() - start;
        };
        const auto call_service = [&] {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(service.list_orders(token, store));
            bare += Clock::now() - start;
        };
        // The first iteration runs client then service, the second service then client. Over 400
        // iterations each goes first 200 times, which evens out the gain of running second on warm
        // caches.
        if (client_first) {
            call_client();
            call_service();
        } else {
            call_service();
            call_client();
        }
        client_first = !client_first;
    }
    // Both sums are in the same clock ticks, so the unit cancels: 440 over 400 gives 1.1. A zero
    // service sum gives 0 instead of a division by zero.
    const double ratio = bare.count() > 0 ? static_cast<double>(ours.count()) / bare.count() : 0;
    state.counters["ratio"] = ratio;
    std::printf("ratio in-process client / bare service, one list_orders: %.3f\n", ratio);
}

// With a fixed count the library does not call the function again to find a suitable one, which
// would repeat the seeding and print a ratio for each trial. An even count keeps the alternation
// balanced.
BENCHMARK(BM_InProcessListOrdersBesideService)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace

int main(int argc, char** argv) {
    // Global setup comes before the first easy handle, while the program has not yet started the
    // peer.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The names must match the registered functions' names. The in-process pair is absent because
    // that benchmark prints its own ratio.
    return quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
        r.print_ratio("remote client / bare libcurl, one list_stores over loopback HTTPS",
                      "BM_RemoteListStores", "BM_BareCurlGet");
    });
}
