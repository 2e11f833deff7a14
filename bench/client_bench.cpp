// One remote client call (list_stores: headers, transport, JSON decoding,
// envelope and member read) against the loopback HTTPS merchant API peer,
// beside a bare libcurl GET to the same peer made the same way: a fresh
// handle and connection per request, the test CA beside the system's
// certificate folder,
// localhost pinned to 127.0.0.1, the body read whole. Prints the ratio.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "app/api/remote_client.hpp"
#include "bench/ratio_reporter.hpp"
#include "tests/support/merchant_api_peer.hpp"

namespace {

using quilvane::testing::MerchantApiPeer;

constexpr const char* kAnswer =
    R"({"stores": [{"id": 1, "name": "Nile", "currency": "EGP", "role": "OWNER", "country_code": "EG"}]})";

MerchantApiPeer& peer() {
    static MerchantApiPeer instance;
    return instance;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void BM_RemoteListStores(benchmark::State& state) {
    peer().reply("GET", "/api/stores", {.body = kAnswer});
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
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("bare request failed");
        benchmark::DoNotOptimize(body);
        curl_slist_free_all(headers);
        curl_slist_free_all(pin);
        curl_easy_cleanup(h);
    }
}

BENCHMARK(BM_RemoteListStores)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCurlGet)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    quilvane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("remote client / bare libcurl, one list_stores over loopback HTTPS",
                         "BM_RemoteListStores", "BM_BareCurlGet");
    benchmark::Shutdown();
    return 0;
}
