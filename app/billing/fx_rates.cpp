/*
 * Fetches US-dollar exchange rates over HTTP and keeps the latest snapshot for the whole process.
 * current_rates returns the cached snapshot while fresh accepts it, and otherwise calls
 * fetch_rates, which tries the URLs from endpoint_list and builds a snapshot from the first JSON
 * answer. Snapshots are shared as pointers to const and replaced, not edited, so a caller can go
 * on reading an old one. Two mutexes guard the cache and the endpoint settings; a refresh takes
 * the endpoint lock while holding the cache lock, so code that needs both must lock the cache
 * first.
 */
#include "app/billing/fx_rates.hpp"
#include "app/common/capped_body.hpp"

#include <curl/curl.h>

#include <cmath>
#include <mutex>

#include "app/common/env.hpp"
#include "app/common/peer_json.hpp"
#include "app/common/text.hpp"
#include "app/common/time.hpp"

namespace quilvane::billing::fx_rates {

// This table decides which currencies exist here: validate_currency accepts only its codes, and
// fetch_rates ignores any other rate in an answer.
const std::array<CurrencyOption, 23> SUPPORTED_CURRENCIES{{
    {"USD", "الدولار الأمريكي", "US Dollar"},
    {"AED", "الدرهم الإماراتي", "UAE Dirham"},
    {"SAR", "الريال السعودي", "Saudi Riyal"},
    {"EGP", "الجنيه المصري", "Egyptian Pound"},
    {"KWD", "الدينار الكويتي", "Kuwaiti Dinar"},
    {"BHD", "الدينار البحريني", "Bahraini Dinar"},
    {"QAR", "الريال القطري", "Qatari Riyal"},
    {"OMR", "الريال العُماني", "Omani Rial"},
    {"JOD", "الدينار الأردني", "Jordanian Dinar"},
    {"ILS", "الشيكل المتداول في فلسطين", "Shekel used in Palestine"},
    {"IQD", "الدينار العراقي", "Iraqi Dinar"},
    {"DZD", "الدينار الجزائري", "Algerian Dinar"},
    {"MAD", "الدرهم المغربي", "Moroccan Dirham"},
    {"TND", "الدينار التونسي", "Tunisian Dinar"},
    {"LYD", "الدينار الليبي", "Libyan Dinar"},
    {"LBP", "الليرة اللبنانية", "Lebanese Pound"},
    {"SYP", "الليرة السورية", "Syrian Pound"},
    {"YER", "الريال اليمني", "Yemeni Rial"},
    {"SDG", "الجنيه السوداني", "Sudanese Pound"},
    {"SOS", "الشلن الصومالي", "Somali Shilling"},
    {"DJF", "الفرنك الجيبوتي", "Djiboutian Franc"},
    {"KMF", "الفرنك القمري", "Comorian Franc"},
    {"MRU", "الأوقية الموريتانية", "Mauritanian Ouguiya"},
}};

namespace {

constexpr std::string_view kUnavailable = "Currency rates are unavailable.";
constexpr std::size_t kMaxBody = 1 << 20;
constexpr std::int64_t kDay = 86'400;
// Five minutes, so that a snapshot without real rates is retried much sooner than a full one,
// which may last a day.
constexpr std::int64_t kUsdOnlyLifetime = 300;

std::mutex endpoints_mutex;
Endpoints endpoints_setting;

std::mutex cache_mutex;
// Null until the first current_rates call and again after reset_cache.
std::shared_ptr<const FxRateSnapshot> cached;

// The body of a 2xx answer, or nothing on any transport or status failure.
std::optional<std::string> http_get(const std::string& url, std::chrono::milliseconds timeout) {
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    CappedBody body{.limit = kMaxBody};
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps a configured URL from reaching libcurl's other schemes, such as file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed, so its 3xx status counts as a failure below.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Keeps libcurl from using signals for timeouts, which is needed in a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quilvane/1.0");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_capped);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl does not copy the header list, so it may be freed only after the transfer has ended.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // libcurl reports CURLE_OK for an answer such as 404 too, so the status needs its own check.
    if (result != CURLE_OK || status < 200 || status > 299) return std::nullopt;
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return.
    return std::move(body.text);
}

std::vector<std::string> endpoint_list(Endpoints& settings) {
    {
        // The settings are copied out under the lock, so it is not held during the network calls
        // that follow.
        std::lock_guard lock(endpoints_mutex);
        settings = endpoints_setting;
    }
    const std::string configured = text::trim(env("FX_RATES_ENDPOINT").value_or(""));
    // The environment value replaces both configured URLs, with no fallback to them, but the
    // timeout still comes from the settings.
    if (!configured.empty()) return {configured};
    return {settings.internal_url, settings.public_url};
}

// A rate as an exact decimal from its text form; nothing unless finite and above 0.
std::optional<Decimal> rate_of(const Json& value) {
    std::optional<Decimal> rate;
    if (value.is_number_float()) {
        rate = Decimal::from_double(value.get<double>());
    } else if (value.is_number_unsigned()) {
        // Unsigned is tested before signed because is_number_integer also holds for unsigned
        // values, and those above INT64_MAX would not survive a signed read.
        rate = Decimal::parse(std::to_string(value.get<std::uint64_t>()));
    } else if (value.is_number_integer()) {
        rate = Decimal::parse(std::to_string(value.get<std::int64_t>()));
    } else if (value.is_string()) {
        rate = Decimal::parse(value.get<std::string>());
    }
    // Zero and negative rates are dropped here, as are values of other types, which leave the rate
    // empty.
    if (rate && rate->sign() > 0) return rate;
    return std::nullopt;
}

// A source time: the answer's whole seconds, or `fallback` when absent, null or 0.
std::int64_t time_of(const Json& answer, const char* key, std::int64_t fallback) {
    auto it = answer.find(key);
    if (it == answer.end() || it->is_null()) return fallback;
    std::int64_t value = 0;
    if (it->is_number_integer() &&
        !(it->is_number_unsigned() &&
          it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        value = it->get<std::int64_t>();
    } else if (it->is_number_float() && std::isfinite(it->get<double>()) &&
               std::fabs(it->get<double>()) < 9e18) {
        // Cuts off any fraction; the 9e18 bound keeps the cast within 64 bits.
        value = static_cast<std::int64_t>(it->get<double>());
    } else {
        // A time of the wrong type, even a numeric text, fails the whole fetch, while an unusable
        // rate only leaves out its currency.
        throw Error(std::string(kUnavailable));
    }
    return value == 0 ? fallback : value;
}

std::shared_ptr<const FxRateSnapshot> usd_only(std::int64_t now) {
    auto snapshot = std::make_shared<FxRateSnapshot>();
    // A single rate and no next-update time make fresh apply the short lifetime alone.
    snapshot->rates.emplace("USD", Decimal::from_int(1));
    snapshot->fetched_at = now;
    return snapshot;
}

bool fresh(const FxRateSnapshot& snapshot, std::int64_t now) {
    // USD is in every snapshot built here, so more than one entry means that real rates arrived.
    const std::int64_t lifetime = snapshot.rates.size() > 1 ? kDay : kUsdOnlyLifetime;
    std::int64_t expiry = snapshot.fetched_at + lifetime;
    // The source's next update can only shorten the lifetime: fetched at 1,000,000 with an update
    // due at 1,050,000, a full snapshot expires then and not at 1,086,400.
    if (snapshot.time_next_update_unix) expiry = std::min(expiry, *snapshot.time_next_update_unix);
    return now < expiry;
}

}  // namespace

std::string validate_currency(const std::optional<std::string>& code) {
    if (code && text::is_valid_utf8(*code)) {
        const std::string normalised = text::upper(text::trim(*code));
        for (const CurrencyOption& option : SUPPORTED_CURRENCIES) {
            if (option.code == normalised) return normalised;
        }
    }
    throw InvalidValue("The selected currency is not supported.");
}

Record currency_catalog() {
    Record list = Record::array();
    for (const CurrencyOption& option : SUPPORTED_CURRENCIES) {
        list.push_back(Record{
            {"code", option.code}, {"name_ar", option.name_ar}, {"name_en", option.name_en}});
    }
    return list;
}

Endpoints configure_endpoints(Endpoints endpoints) {
    std::lock_guard lock(endpoints_mutex);
    // The swap leaves the old settings in the parameter, which is then returned. A fetch that has
    // already copied its settings carries on with the old ones.
    std::swap(endpoints, endpoints_setting);
    return endpoints;
}

FxRateSnapshot fetch_rates() {
    Endpoints settings;
    std::optional<Json> answer;
    // endpoint_list runs once, before the first pass, and also fills settings, so the timeout read
    // in the loop is the configured one.
    for (const std::string& url : endpoint_list(settings)) {
        std::optional<std::string> body = http_get(url, settings.timeout);
        if (!body || !text::is_valid_utf8(*body)) continue;
        answer = parse_peer_json(*body);
        if (answer) break;  // the first JSON answer decides, even when refused
    }
    // A missing key yields a null value, which equals neither text, so it is refused too. The base
    // must be USD because the rates are kept as units per dollar.
    if (!answer || !answer->is_object() || answer->value("result", Json()) != "success" ||
        answer->value("base_code", Json()) != "USD") {
        throw Error(std::string(kUnavailable));
    }
    const Json rates = answer->value("rates", Json::object());
    FxRateSnapshot snapshot;
    for (const CurrencyOption& option : SUPPORTED_CURRENCIES) {
        // An answer whose rates are not an object still succeeds, but with USD alone, and so gets
        // the short lifetime.
        if (!rates.is_object()) break;
        auto it = rates.find(std::string(option.code));
        if (it == rates.end()) continue;
        if (std::optional<Decimal> rate = rate_of(*it)) {
            snapshot.rates.emplace(std::string(option.code), std::move(*rate));
        }
    }
    // Overwrites whatever the source gave for USD, so the base rate is exactly 1.
    snapshot.rates.insert_or_assign("USD", Decimal::from_int(1));
    const std::int64_t now = now_epoch_seconds();
    snapshot.time_last_update_unix = time_of(*answer, "time_last_update_unix", now);
    snapshot.time_next_update_unix = time_of(*answer, "time_next_update_unix", now + kDay);
    snapshot.fetched_at = now;
    return snapshot;
}

std::shared_ptr<const FxRateSnapshot> current_rates(bool force) {
    // Held during the fetch as well, so callers that arrive meanwhile wait and then find the new
    // snapshot.
    std::lock_guard lock(cache_mutex);
    if (!force && cached && fresh(*cached, now_epoch_seconds())) return cached;
    try {
        // The assignment happens only once fetch_rates has returned, so a failure leaves the
        // previous snapshot in place.
        cached = std::make_shared<const FxRateSnapshot>(fetch_rates());
    } catch (const std::exception&) {
        // Keep serving the last rates; with none, USD alone until it is retried.
        if (!cached) cached = usd_only(now_epoch_seconds());
    }
    return cached;
}

void reset_cache() {
    std::lock_guard lock(cache_mutex);
    cached.reset();
}

}  // namespace quilvane::billing::fx_rates
