/*
 * Keeps provider secrets as documents in Vault's KV version 2 engine, reached over HTTP with
 * libcurl. build_production_secret_store checks the configuration, the store's constructor settles
 * on one identity and signs in where needed, and the secret operations then turn reference and
 * scope into a path and call the client. A reference is a digest of scope and idempotency key, so
 * a repeated request arrives at the same path without an index. The scope is stored beside the
 * value and compared after each read, before a secret is handed out, replaced or deleted. The
 * store turns client exceptions into its own fixed messages.
 */
#include "server/security/vault_secret_store.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/common/canonical_json.hpp"
#include "app/common/capped_body.hpp"
#include "app/common/digest.hpp"
#include "app/common/peer_json.hpp"
#include "app/common/text.hpp"
#include "app/common/time.hpp"

namespace quilvane::security {
namespace {

// Callers see these fixed texts in place of the client's exception, because a VaultInvalidRequest
// carries Vault's own words and those must not reach them.
constexpr const char* kUnavailable = "Managed provider secret storage is unavailable.";
constexpr const char* kWriteFailed = "Managed provider secret storage write failed.";
constexpr const char* kDeleteFailed = "Managed provider secret storage delete failed.";
constexpr const char* kIncomplete = "Managed provider secret storage configuration is incomplete.";
constexpr const char* kNoIdentity = "Managed provider secret storage identity is unavailable.";
constexpr const char* kAmbiguous = "Managed provider secret storage identity is ambiguous.";
constexpr const char* kAppRoleIncomplete =
    "Managed provider secret storage AppRole identity is incomplete.";
constexpr const char* kLoginFailed = "Managed provider secret storage authentication failed.";

constexpr std::size_t kMaxAnswer = 1 << 20;
constexpr std::size_t kMaxIdentityFile = 64 * 1024;

// ---- the libcurl client ----

// Header values go out verbatim, so a line break would start a header of its own.
bool has_control(std::string_view value) {
    // Read as unsigned, so the bytes of UTF-8 sequences count as 0x80 and above and pass, instead
    // of being negative and below 0x20.
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// Owns the handle and header list of one request and frees both on every way out, exceptions
// included. libcurl keeps only a pointer to the list, so the list has to live until the transfer
// has ended.
struct CurlHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle() {
        curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
};

// Vault's error texts of an answer body, joined; empty when it holds none.
std::string vault_errors(const std::string& body) {
    // A body that does not parse becomes JSON null, fails the object test below and gives the
    // empty text.
    const Json parsed = parse_peer_json(body).value_or(Json());
    std::string joined;
    if (parsed.is_object() && parsed.contains("errors") && parsed["errors"].is_array()) {
        for (const Json& e : parsed["errors"]) {
            if (!e.is_string()) continue;
            if (!joined.empty()) joined += "; ";
            joined += e.get<std::string>();
        }
    }
    return joined;
}

// Percent-encodes everything but unreserved characters and "/".
std::string encode_path(std::string_view path) {
    // The upper and lower four bits of a byte each pick one digit: a blank, 0x20, becomes "%20". A
    // "?" becomes "%3F" and so cannot start a query.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Each request uses a curl handle of its own and the settings are const, so token_, which a login
// replaces, is the only state the mutex has to guard.
class CurlVaultClient final : public VaultClient {
  public:
    explicit CurlVaultClient(VaultClientSettings settings) : settings_(std::move(settings)) {
        if (settings_.token) token_ = *settings_.token;
    }

    void approle_login(std::string_view role_id, std::string_view secret_id) override {
        Json body = {{"role_id", std::string(role_id)}, {"secret_id", std::string(secret_id)}};
        // Sent without a token, as this call is the one that obtains it.
        Json answer = request("POST", "auth/approle/login", body.dump(), false);
        const Json* token = nullptr;
        if (answer.is_object() && answer.contains("auth") && answer["auth"].is_object() &&
            answer["auth"].contains("client_token") && answer["auth"]["client_token"].is_string()) {
            token = &answer["auth"]["client_token"];
        }
        // The token becomes part of a header line later, so a control character in it fails the
        // login here. token_ then keeps its former value.
        if (!token || token->get<std::string>().empty() || has_control(token->get<std::string>())) {
            throw VaultClientError("Vault login answer holds no token.");
        }
        // Taken only after the answer has arrived, so other requests are not held up by a slow
        // login.
        std::lock_guard lock(mutex_);
        token_ = token->get<std::string>();
    }

    Json read_kv2(std::string_view mount, std::string_view path) override {
        Json answer = request("GET", std::string(mount) + "/data/" + std::string(path), "", true);
        if (!answer.is_object() || !answer.contains("data") || !answer["data"].is_object()) {
            throw VaultClientError("Vault answer is malformed.");
        }
        // KV version 2 wraps the document twice: {"data": {"data": {"value": "x"}, "metadata":
        // {}}} gives {"value": "x"}. The kind of exception matters below, since scoped_read
        // reports VaultNotFound as a missing secret and a malformed answer as unavailable storage.
        const Json& data = answer["data"];
        // A soft-deleted or destroyed latest version has no data but its metadata.
        if (data.contains("metadata") && data["metadata"].is_object()) {
            const Json& meta = data["metadata"];
            // A version that was not deleted carries an empty deletion_time, so the presence of
            // the key alone proves nothing.
            const bool deleted = meta.contains("deletion_time") &&
                                 meta["deletion_time"].is_string() &&
                                 !meta["deletion_time"].get<std::string>().empty();
            const bool destroyed = meta.contains("destroyed") && meta["destroyed"] == true;
            if (deleted || destroyed) throw VaultNotFound("Vault secret is deleted.");
        }
        if (!data.contains("data") || data["data"].is_null()) {
            throw VaultNotFound("Vault secret holds no data.");
        }
        if (!data["data"].is_object()) throw VaultClientError("Vault answer is malformed.");
        return data["data"];
    }

    void write_kv2(std::string_view mount, std::string_view path, const Json& data,
                   std::int64_t cas) override {
        // cas is Vault's check-and-set number. With 0 the write succeeds only when the path holds
        // no version yet, which is what keeps put_secret from overwriting a secret.
        Json body = {{"options", {{"cas", cas}}}, {"data", data}};
        request("POST", std::string(mount) + "/data/" + std::string(path), body.dump(), true);
    }

    void delete_kv2_metadata(std::string_view mount, std::string_view path) override {
        // Deleting the metadata path removes all versions along with their history, whereas a
        // delete on the data path would only mark the latest one. Afterwards the path counts as
        // new, so a write with cas 0 can succeed there again.
        request("DELETE", std::string(mount) + "/metadata/" + std::string(path), "", true);
    }

    bool is_authenticated() noexcept override {
        try {
            // A token may look itself up only when Vault is reachable and accepts it, so one call
            // answers both questions.
            request("GET", "auth/token/lookup-self", "", true);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

  private:
    // The decoded JSON of a 2xx answer (null for an empty body). Never follows a
    // redirect; every failure is a VaultClientError with a fixed text.
    Json request(const char* method, const std::string& api_path, const std::string& body,
                 bool with_token) {
        CurlHandle h;
        if (!h.curl) throw VaultClientError("Vault client could not start a request.");
        const std::string url = settings_.address + "/v1/" + encode_path(api_path);
        CappedBody answer{.limit = kMaxAnswer};
        std::string token_header;
        if (with_token) {
            // The lock covers only the copying of the token, not the transfer, so requests can run
            // side by side. With an empty token no header is sent and Vault decides.
            std::lock_guard lock(mutex_);
            if (!token_.empty()) token_header = "X-Vault-Token: " + token_;
        }
        if (!token_header.empty()) h.headers = curl_slist_append(h.headers, token_header.c_str());
        if (settings_.vault_namespace) {
            const std::string ns = "X-Vault-Namespace: " + *settings_.vault_namespace;
            h.headers = curl_slist_append(h.headers, ns.c_str());
        }
        h.headers = curl_slist_append(h.headers, "Accept: application/json");
        if (!body.empty())
            h.headers = curl_slist_append(h.headers, "Content-Type: application/json");
        CURL* c = h.curl;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        // With redirects off, the token header is not sent on to another address. A 3xx answer
        // ends below as a refused request.
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        // Without a file of its own the request relies on libcurl's default CA certificates;
        // verification stays on in both cases.
        if (!settings_.ca_cert_file.empty()) {
            curl_easy_setopt(c, CURLOPT_CAINFO, settings_.ca_cert_file.c_str());
        }
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings_.connect_timeout_seconds);
        // This limit spans the whole transfer, connecting included, hence the sum: with 3 and 5
        // seconds a request ends after 8 at the latest.
        curl_easy_setopt(c, CURLOPT_TIMEOUT,
                         settings_.connect_timeout_seconds + settings_.read_timeout_seconds);
        // Keeps libcurl from using signals for its timeouts, which would not work in a program
        // with several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // This can stop a transfer early when the answer announces its length. The limit in
        // CappedBody is there for bodies that do not.
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswer));
        curl_easy_setopt(c, CURLOPT_USERAGENT, "Quilvane/1.0");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
        // CURLOPT_POSTFIELDS turns the transfer into one with a body, so it is left out for GET
        // and DELETE. libcurl does not copy the text, so body must stay alive until
        // curl_easy_perform returns.
        if (std::string_view(method) != "GET" && std::string_view(method) != "DELETE") {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        }
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_capped);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
        const CURLcode result = curl_easy_perform(c);
        // The header held the token: wipe our copy before anything else can fail.
        std::fill(token_header.begin(), token_header.end(), '\0');
        if (result != CURLE_OK) throw VaultClientError("Vault could not be reached.");
        // curl_easy_perform reports success for an HTTP error status too, so the status is judged
        // separately.
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // 404 and 400 get kinds of their own, before the general test, because scoped_read may
        // take either for a missing secret. Vault also answers 400 when a check-and-set fails.
        if (status == 404) throw VaultNotFound("Vault answered not found.");
        if (status == 400) throw VaultInvalidRequest(vault_errors(answer.text));
        if (status < 200 || status > 299) throw VaultClientError("Vault refused the request.");
        // Vault answers some successful calls, such as a delete, with 204 and no body.
        if (answer.text.empty()) return Json(nullptr);
        std::optional<Json> parsed = parse_peer_json(answer.text);
        if (!parsed) throw VaultClientError("Vault answer is malformed.");
        return std::move(*parsed);
    }

    const VaultClientSettings settings_;
    std::mutex mutex_;
    std::string token_;
};

// ---- the store ----

bool is_reference(std::string_view reference) {
    // 4 characters of prefix and 64 hex digits of SHA-256 make 68. The length is tested first, so
    // the substr calls cannot go out of range.
    if (reference.size() != 68 || reference.substr(0, 4) != "psv_") return false;
    for (char c : reference.substr(4)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The channel becomes one path segment, so "/" and "." are refused: "../x" fails at its first
// character and cannot lead out of the prefix.
bool is_path_channel(std::string_view channel) {
    if (channel.empty() || channel.size() > 40) return false;
    for (char c : channel) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

// The secret's path under the mount, or nothing when reference or channel break
// the path rules (the call then never reaches Vault).
std::optional<std::string> secret_path(const std::string& prefix, std::string_view reference,
                                       const ProviderSecretScope& scope) {
    const std::string channel = text::lower(text::trim(scope.channel()));
    if (!is_reference(reference) || !is_path_channel(channel)) return std::nullopt;
    // The "psv_" is dropped from the path: with prefix "credentials" and channel "mail", "psv_"
    // plus digest lives at "credentials/mail/" plus digest.
    return prefix + "/" + channel + "/" + std::string(reference.substr(4));
}

// Paths are joined with single slashes, so mount and prefix lose theirs at both ends, "/kv/team/"
// giving "kv/team". The address only loses those at its end.
std::string trim_slashes(std::string value, bool leading) {
    while (!value.empty() && value.back() == '/') value.pop_back();
    if (leading) {
        std::size_t start = value.find_first_not_of('/');
        value = start == std::string::npos ? std::string() : value.substr(start);
    }
    return value;
}

// The trimmed text of an identity file; nothing when unreadable, not UTF-8 or blank.
std::optional<std::string> read_identity_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is asked for, so an oversized file shows by its length and is
    // refused instead of being cut.
    std::string content(kMaxIdentityFile + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // Only bad() counts as a failure: a file shorter than the buffer sets the end and fail bits,
    // and that is the normal case.
    if (in.bad()) return std::nullopt;
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (content.size() > kMaxIdentityFile || !text::is_valid_utf8(content)) return std::nullopt;
    std::string value = text::trim(content);
    if (value.empty()) return std::nullopt;
    return value;
}

// libcurl reads a connect timeout of 0 as its own default, so 0 and negative values become 1.
long bounded_seconds(long seconds) { return std::clamp(seconds, 1L, 3600L); }

std::optional<std::string> trimmed_nonempty(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string t = text::trim(*value);
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<std::int64_t> stored_expiry(const Json& document) {
    auto it = document.find("expires_at");
    // put_secret stores null for a secret without expiry; that is not an integer and so gives no
    // expiry here.
    if (it == document.end() || !it->is_number_integer()) return std::nullopt;
    // JSON integers from 0 up are parsed as unsigned. One above INT64_MAX would turn negative when
    // converted and look long expired.
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

bool same_scope(const Json& document, const ProviderSecretScope& scope) {
    if (!document.is_object()) return false;
    auto text_is = [&](const char* key, const std::string& expected) {
        auto it = document.find(key);
        return it != document.end() && it->is_string() && it->get<std::string>() == expected;
    };
    auto id = document.find("store_id");
    // The type and range tests come before the conversion, so a huge number cannot wrap round to a
    // negative id and match by accident.
    if (id == document.end() || !id->is_number_integer() ||
        (id->is_number_unsigned() &&
         id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) ||
        id->get<std::int64_t>() != scope.store_id()) {
        return false;
    }
    return text_is("channel", scope.channel()) &&
           text_is("external_account_id", scope.external_account_id()) &&
           text_is("purpose", scope.purpose());
}

// A missing or non-text value gives the empty text. put_secret refuses blank values, so this
// cannot be confused with a stored secret.
std::string stored_value(const Json& document) {
    auto it = document.find("value");
    return it != document.end() && it->is_string() ? it->get<std::string>() : std::string();
}

using Environment = std::map<std::string, std::string>;

std::optional<std::string> lookup(const std::optional<Environment>& environment, const char* key) {
    // A given map replaces the process environment completely: a key it lacks is not looked up
    // with getenv.
    if (environment) {
        auto it = environment->find(key);
        if (it == environment->end()) return std::nullopt;
        return it->second;
    }
    const char* value = std::getenv(key);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool flag_on(const std::optional<std::string>& value) {
    if (!value) return false;
    const std::string v = text::lower(text::trim(*value));
    // Anything else, "enabled" for example, counts as off.
    return v == "1" || v == "on" || v == "yes" || v == "true";
}

bool starts_with_ci(std::string_view value, std::string_view prefix) {
    if (value.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Only value is lower-cased, so prefix has to be passed in lower case.
        if (std::tolower(static_cast<unsigned char>(value[i])) != prefix[i]) return false;
    }
    return true;
}

// The host of a URL, lower-cased, without port, user information or the
// brackets of an IPv6 literal ("http://[::1]:8200" gives "::1").
std::string url_host(std::string_view url) {
    std::size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    // Cut before the search for "@", since one in the path or query would be taken for the end of
    // the user information. "user@vault:8200/x" becomes "user@vault:8200" here and "vault" at the
    // end.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        std::size_t close = rest.find(']');
        // A bracket that is not closed gives the empty host, which is_private_host refuses.
        return close == std::string_view::npos ? std::string()
                                               : text::lower(rest.substr(1, close - 1));
    }
    return text::lower(rest.substr(0, rest.find(':')));
}

bool is_private_host(const std::string& host) {
    if (host == "localhost" || host == "::1" || host == "127.0.0.1") return true;
    return !host.empty() && host.find('.') == std::string::npos &&
           host.find(':') == std::string::npos;
}

long timeout_seconds(const std::optional<Environment>& environment, const char* key,
                     long fallback) {
    std::optional<std::string> raw = lookup(environment, key);
    if (!raw || text::trim(*raw).empty()) return fallback;
    const std::string value = text::trim(*raw);
    long parsed = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // from_chars stops at the first character that does not fit, so the end is compared too: "5s"
    // parses as 5 but leaves the "s" and is refused. A number too large for long comes back as an
    // error.
    if (error != std::errc() || end != value.data() + value.size() || parsed < 1 || parsed > 3600) {
        throw InvalidValue(std::string(key) + " must be a whole number of seconds from 1 to 3600.");
    }
    return parsed;
}

}  // namespace

std::shared_ptr<VaultClient> make_curl_vault_client(VaultClientSettings settings) {
    static std::once_flag once;
    // libcurl's global set-up is not thread-safe in every build, so it runs exactly once, before
    // the first client exists.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return std::make_shared<CurlVaultClient>(std::move(settings));
}

std::string vault_secret_reference(const ProviderSecretScope& scope,
                                   std::string_view idempotency_key) {
    const std::string key = text::trim(idempotency_key);
    if (key.empty()) throw InvalidValue("idempotency_key is required.");
    // Canonical JSON gives the same bytes for the same scope and key, and its field names keep
    // neighbouring texts from running together. The secret value is left out on purpose of the
    // digest: another value under the same key lands on the same path, where put_secret detects
    // the conflict. A change to this material would change the references of repeated requests.
    Json material = Json::object();
    material["idempotency_key"] = key;
    material["scope"] = {{"channel", scope.channel()},
                         {"external_account_id", scope.external_account_id()},
                         {"purpose", scope.purpose()},
                         {"store_id", scope.store_id()}};
    return "psv_" + sha256_hex(canonical_json(material, JsonEscape::Ascii));
}

VaultProviderSecretStore::VaultProviderSecretStore(VaultStoreOptions options)
    : clock_(std::move(options.clock)) {
    const std::string address = trim_slashes(text::trim(options.address), false);
    mount_ = trim_slashes(text::trim(options.mount_point), true);
    prefix_ = trim_slashes(text::trim(options.path_prefix), true);
    if (address.empty() || mount_.empty() || prefix_.empty()) {
        throw ProductionSecretStoreUnavailable(kIncomplete);
    }
    // A client passed in brings its own identity, so token, files, namespace and timeouts are not
    // looked at. Address, mount and prefix must be filled in even then.
    if (options.client) {
        client_ = std::move(options.client);
        return;
    }
    // A blank path means the file is not configured. A path that is given but cannot be used
    // raises, so a misspelt one is not silently skipped.
    auto read_file = [](const std::optional<std::string>& path) -> std::optional<std::string> {
        std::optional<std::string> where = trimmed_nonempty(path);
        if (!where) return std::nullopt;
        std::optional<std::string> content = read_identity_file(*where);
        if (!content) throw ProductionSecretStoreUnavailable(kNoIdentity);
        return content;
    };
    std::optional<std::string> token_file = read_file(options.token_file);
    std::optional<std::string> role_id = read_file(options.role_id_file);
    std::optional<std::string> secret_id = read_file(options.secret_id_file);
    std::optional<std::string> token = trimmed_nonempty(options.token);
    // A direct token wins over the token file, but the file has been read by then, so an unusable
    // one fails the construction all the same.
    if (!token) token = std::move(token_file);
    // Exactly one identity has to remain: a token, or role id and secret id together. A token
    // beside even one AppRole half is ambiguous, and half a pair without a token is incomplete.
    if (token && (role_id || secret_id)) throw ProductionSecretStoreUnavailable(kAmbiguous);
    if (role_id.has_value() != secret_id.has_value()) {
        throw ProductionSecretStoreUnavailable(kAppRoleIncomplete);
    }
    if (!token && !role_id) throw ProductionSecretStoreUnavailable(kNoIdentity);
    // Trimming has already removed the line break that often ends such a file; a control character
    // still inside makes the identity unusable.
    if ((token && has_control(*token)) || (role_id && has_control(*role_id)) ||
        (secret_id && has_control(*secret_id))) {
        throw ProductionSecretStoreUnavailable(kNoIdentity);
    }
    std::optional<std::string> vault_namespace = trimmed_nonempty(options.vault_namespace);
    if (has_control(address) || (vault_namespace && has_control(*vault_namespace))) {
        throw ProductionSecretStoreUnavailable(kIncomplete);
    }

    VaultClientSettings settings;
    settings.address = address;
    settings.token = token;
    settings.vault_namespace = std::move(vault_namespace);
    settings.ca_cert_file = text::trim(options.ca_cert_file);
    settings.connect_timeout_seconds = bounded_seconds(options.connect_timeout_seconds);
    settings.read_timeout_seconds = bounded_seconds(options.read_timeout_seconds);
    client_ = make_curl_vault_client(std::move(settings));
    // AppRole signs in during construction, so the store holds a token from the start. A given
    // token is not tried out here; a wrong one shows in the first request or in health_check.
    if (role_id) {
        try {
            client_->approle_login(*role_id, *secret_id);
        } catch (const std::exception&) {
            throw ProductionSecretStoreUnavailable(kLoginFailed);
        }
    }
}

std::int64_t VaultProviderSecretStore::now() const {
    return clock_ ? clock_() : now_epoch_seconds();
}

// Reads a document and returns it only when it belongs to the scope. The kind of exception carries
// meaning: delete_secret turns ProviderSecretMissing into false and lets other errors through.
Json VaultProviderSecretStore::scoped_read(std::string_view reference,
                                           const ProviderSecretScope& scope,
                                           const std::string& path) const {
    Json document;
    try {
        document = client_->read_kv2(mount_, path);
    } catch (const VaultNotFound&) {
        throw ProviderSecretMissing(kCredentialMissing);
    } catch (const VaultInvalidRequest& e) {
        // A 400 can also stand for a secret that is not there, and only Vault's wording tells. It
        // is case-folded so that "No value" and "no value" both match.
        const std::string message = text::casefold(e.vault_message());
        if (message.find("no value") != std::string::npos ||
            message.find("not found") != std::string::npos) {
            throw ProviderSecretMissing(kCredentialMissing);
        }
        throw ProviderSecretError(kUnavailable);
    } catch (const VaultClientError&) {
        throw ProviderSecretError(kUnavailable);
    }
    (void)reference;
    // Another scope's secret: the same words as a missing one, but not the
    // missing kind, so a delete refuses it instead of answering false.
    if (!same_scope(document, scope)) throw ProviderSecretError(kCredentialMissing);
    return document;
}

ProviderSecretMetadata VaultProviderSecretStore::put_secret(
    std::string_view secret_value, const ProviderSecretScope& scope,
    std::string_view idempotency_key, std::optional<std::int64_t> expires_at) {
    const std::string value = text::trim(secret_value);
    if (value.empty()) throw InvalidValue("secret_value is required.");
    const std::string reference = vault_secret_reference(scope, idempotency_key);
    const std::optional<std::string> path = secret_path(prefix_, reference, scope);
    // The reference is well formed by construction, so it is the channel that fails here, for
    // instance one longer than 40 characters.
    if (!path) throw ProviderSecretError(kWriteFailed);
    // The scope fields lie at the top level beside value and expires_at, where same_scope looks
    // for them.
    Json document = scope.to_record();
    document["value"] = value;
    document["expires_at"] = expires_at ? Json(*expires_at) : Json(nullptr);
    try {
        // The 0 lets Vault refuse the write when this path already holds a version, so a repeated
        // request ends in the handler below.
        client_->write_kv2(mount_, *path, document, 0);
    } catch (const VaultClientError&) {
        // Every failed write is settled by reading back, not just a refused one. If Vault stored
        // the secret but its answer was lost, the document matches and the call still succeeds.
        Json stored;
        try {
            stored = scoped_read(reference, scope, *path);
        } catch (const ProviderSecretError&) {
            throw ProviderSecretError(kWriteFailed);
        }
        // Value and expiry must both agree to count as the same request: a repeat with expiry 200
        // after a first one with 100 is a conflict.
        if (!constant_time_equal(stored_value(stored), value) ||
            stored_expiry(stored) != expires_at) {
            throw ProviderSecretError(kCredentialConflict);
        }
    }
    // An expiry that has already passed is accepted and stored; the answer then says "EXPIRED".
    return ProviderSecretMetadata{reference, scope, secret_status(expires_at, now()), expires_at};
}

std::string VaultProviderSecretStore::get_secret(std::string_view reference,
                                                 const ProviderSecretScope& scope) {
    const std::optional<std::string> path = secret_path(prefix_, reference, scope);
    // Refused before Vault is asked, and as unavailable instead of missing, since nothing was
    // looked up.
    if (!path) throw ProviderSecretError(kUnavailable);
    const Json document = scoped_read(reference, scope, *path);
    const std::optional<std::int64_t> expires_at = stored_expiry(document);
    // The expiry second itself is already too late, as in secret_status: with expires_at 100 the
    // secret is given out at 99 and refused at 100.
    if (expires_at && *expires_at <= now()) throw ProviderSecretError(kCredentialExpired);
    std::string value = stored_value(document);
    if (value.empty()) throw ProviderSecretMissing(kCredentialMissing);
    return value;
}

ProviderSecretMetadata VaultProviderSecretStore::get_metadata(std::string_view reference,
                                                              const ProviderSecretScope& scope) {
    const std::optional<std::string> path = secret_path(prefix_, reference, scope);
    if (!path) throw ProviderSecretError(kUnavailable);
    // Unlike get_secret this does not refuse an expired secret; the status reports it.
    const std::optional<std::int64_t> expires_at =
        stored_expiry(scoped_read(reference, scope, *path));
    return ProviderSecretMetadata{std::string(reference), scope, secret_status(expires_at, now()),
                                  expires_at};
}

bool VaultProviderSecretStore::delete_secret(std::string_view reference,
                                             const ProviderSecretScope& scope) {
    const std::optional<std::string> path = secret_path(prefix_, reference, scope);
    if (!path) throw ProviderSecretError(kUnavailable);
    try {
        // The document itself is not needed, only the scope check. It must come before the delete,
        // because the path names just the channel and the digest, so the delete alone would not
        // notice another store, account or purpose. An expired secret passes and can be deleted.
        scoped_read(reference, scope, *path);
    } catch (const ProviderSecretMissing&) {
        return false;
    }
    try {
        client_->delete_kv2_metadata(mount_, *path);
    } catch (const VaultClientError&) {
        throw ProviderSecretError(kDeleteFailed);
    }
    return true;
}

ProviderSecretMetadata VaultProviderSecretStore::replace_secret(
    std::string_view reference, std::string_view secret_value, const ProviderSecretScope& scope,
    std::string_view idempotency_key, std::optional<std::int64_t> expires_at) {
    const std::optional<std::string> path = secret_path(prefix_, reference, scope);
    if (!path) throw ProviderSecretError(kUnavailable);
    // Throws unless the old secret exists in this scope; nothing has been written by then. An
    // expired one may be replaced.
    scoped_read(reference, scope, *path);
    // The new reference comes from the scope and this idempotency key. Reusing the key of the old
    // secret leads back to its path, so a different value is then refused as a conflict.
    return put_secret(secret_value, scope, idempotency_key, expires_at);
}

bool VaultProviderSecretStore::health_check() noexcept {
    try {
        return client_ && client_->is_authenticated();
    } catch (...) {
        return false;
    }
}

std::shared_ptr<VaultProviderSecretStore> build_production_secret_store(
    const std::optional<std::map<std::string, std::string>>& environment) {
    const std::string backend =
        text::trim(lookup(environment, "PROVIDER_SECRET_BACKEND").value_or(""));
    if (backend.empty()) {
        throw ProductionSecretStoreUnavailable(
            "Managed provider secret storage is not configured.");
    }
    if (text::lower(backend) != "vault-kv-v2") {
        throw ProductionSecretStoreUnavailable(
            "Configured provider secret backend is not supported by this deployment.");
    }
    // APP_ENV comes first, then RUNTIME_ENVIRONMENT, then the default; an empty variable counts as
    // unset. The name is compared in upper case, so "production" switches on the strict rules too.
    std::string runtime = lookup(environment, "APP_ENV").value_or("");
    if (runtime.empty()) runtime = lookup(environment, "RUNTIME_ENVIRONMENT").value_or("");
    if (runtime.empty()) runtime = "DEVELOPMENT";
    runtime = text::upper(text::trim(runtime));
    const bool production = runtime == "PRODUCTION";

    const std::string address = text::trim(lookup(environment, "VAULT_ADDR").value_or(""));
    // Stated as what is required, not what is forbidden, so an address without a scheme is refused
    // as well.
    if (production && !starts_with_ci(address, "https://")) {
        throw ProductionSecretStoreUnavailable("Production managed secret storage requires HTTPS.");
    }
    // Plain HTTP in staging needs both a private host and the flag. The host "vault" with the flag
    // "yes" passes, while a dotted public name fails whatever the flag says.
    if (runtime == "STAGING" && starts_with_ci(address, "http://") &&
        !(is_private_host(url_host(address)) &&
          flag_on(lookup(environment, "STAGING_ALLOW_INSECURE_PRIVATE_VAULT")))) {
        throw ProductionSecretStoreUnavailable("Staging managed secret storage requires TLS.");
    }
    // Presence is judged before trimming: a blank token is still a direct token.
    const std::optional<std::string> token = lookup(environment, "VAULT_TOKEN");
    const bool direct_token = token && !token->empty();
    // Production refuses a direct token whatever the flag says; elsewhere the flag has to be on.
    if (direct_token && (production || !flag_on(lookup(environment, "VAULT_ALLOW_DIRECT_TOKEN")))) {
        throw ProductionSecretStoreUnavailable(
            "Direct managed-secret tokens are allowed only for explicit disposable tests.");
    }
    // A variable that is set but empty gets the default too.
    auto or_default = [&](const char* key, const char* fallback) {
        std::optional<std::string> value = lookup(environment, key);
        return value && !value->empty() ? *value : std::string(fallback);
    };
    VaultStoreOptions options;
    options.address = address;
    options.mount_point = or_default("VAULT_KV_MOUNT", "provider");
    options.path_prefix = or_default("VAULT_PATH_PREFIX", "credentials");
    if (direct_token) options.token = token;
    // The file paths are passed on unread. The constructor reads them and decides whether they
    // make up exactly one identity.
    options.token_file = lookup(environment, "VAULT_TOKEN_FILE");
    options.role_id_file = lookup(environment, "VAULT_ROLE_ID_FILE");
    options.secret_id_file = lookup(environment, "VAULT_SECRET_ID_FILE");
    options.vault_namespace = lookup(environment, "VAULT_NAMESPACE");
    options.ca_cert_file = text::trim(lookup(environment, "VAULT_CA_CERT").value_or(""));
    // A malformed timeout raises InvalidValue, not ProductionSecretStoreUnavailable, so a caller
    // has to expect both kinds.
    options.connect_timeout_seconds =
        timeout_seconds(environment, "VAULT_CONNECT_TIMEOUT_SECONDS", 3);
    options.read_timeout_seconds = timeout_seconds(environment, "VAULT_READ_TIMEOUT_SECONDS", 5);
    // With AppRole files the construction already calls Vault, so this line can wait for the
    // network and can fail on the login.
    return std::make_shared<VaultProviderSecretStore>(std::move(options));
}

}  // namespace quilvane::security
