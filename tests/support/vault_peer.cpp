/*
 * Answers Vault-style requests from state held in memory. The constructor routes four HTTP methods
 * into handle(), which calls serve() and pads the answer when the Huge fault asks for it. serve()
 * holds one mutex while it logs the request, picks the operation by path and method, counts it,
 * applies a configured fault, checks the token where the operation needs one, and only then
 * touches the secrets. The test thread sets up and inspects the same state through the public
 * methods, which take the same mutex.
 */
#include "tests/support/vault_peer.hpp"

#include "tests/support/deep_json.hpp"
#include "tests/support/test_certificates.hpp"

namespace quilvane::testing {
namespace {

// Must choose by the same cases as leaf_key(): the server is given both, and a certificate works
// only with its own key. OtherName is the fall-through case.
const std::string& leaf_cert(VaultPeer::Leaf leaf) {
    const TestCertificates& c = test_certificates();
    return leaf == VaultPeer::Leaf::Localhost   ? c.localhost_cert
           : leaf == VaultPeer::Leaf::Untrusted ? c.untrusted_cert
                                                : c.other_cert;
}

const std::string& leaf_key(VaultPeer::Leaf leaf) {
    const TestCertificates& c = test_certificates();
    return leaf == VaultPeer::Leaf::Localhost   ? c.localhost_key
           : leaf == VaultPeer::Leaf::Untrusted ? c.untrusted_key
                                                : c.other_key;
}

void answer(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// An empty message gives {"errors":[]} rather than a list holding an empty string.
void errors(httplib::Response& response, int status, const std::string& message) {
    Json list = Json::array();
    if (!message.empty()) list.push_back(message);
    answer(response, status, Json{{"errors", list}});
}

}  // namespace

// The certificate and key reach httplib as file paths. Routes are registered before the thread
// starts, so no request can arrive without a handler.
VaultPeer::VaultPeer(Leaf leaf, std::string mount, const std::string& bind_host)
    : server_(leaf_cert(leaf).c_str(), leaf_key(leaf).c_str()), mount_(std::move(mount)) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    // Binding apart from listening makes the port known before any request is served; address()
    // and port() depend on it.
    port_ = server_.bind_to_any_port(bind_host);
    // listen_after_bind() blocks until stop(), so it needs its own thread. The wait below it keeps
    // the constructor from returning before the server runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

VaultPeer::~VaultPeer() {
    // Set before stop(), so that a request waiting in a Hang fault leaves its loop within about 10
    // ms instead of holding up the join. The join comes last because handlers use the members
    // destroyed after it.
    stopping_ = true;
    server_.stop();
    thread_.join();
}

std::string VaultPeer::address(const std::string& host, const std::string& scheme) const {
    return scheme + "://" + host + ":" + std::to_string(port_);
}

const std::string& VaultPeer::ca_file() { return test_certificates().ca_cert; }

void VaultPeer::accept_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    tokens_.push_back(token);
}

// Replaces an earlier role, but tokens already issued stay accepted. The new token is accepted
// only once a login has succeeded, unless accept_token() names it too.
void VaultPeer::set_approle(const std::string& role_id, const std::string& secret_id,
                            const std::string& issued_token) {
    std::lock_guard lock(mutex_);
    approle_ = std::make_pair(role_id, secret_id);
    approle_token_ = issued_token;
}

// One fault is kept per operation, so a second call replaces the first. The message is used by
// ServerError and BadRequest alone.
void VaultPeer::fail(Op op, Fault fault, const std::string& message) {
    std::lock_guard lock(mutex_);
    faults_[op] = {fault, message};
}

// Leaves the hang time and redirect target as they are. A request already hanging still ends with
// its 500.
void VaultPeer::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void VaultPeer::set_hang(std::chrono::milliseconds hang) {
    std::lock_guard lock(mutex_);
    hang_ = hang;
}

void VaultPeer::set_redirect_target(const std::string& url) {
    std::lock_guard lock(mutex_);
    redirect_target_ = url;
}

std::optional<Json> VaultPeer::document(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(path);
    if (it == secrets_.end() || it->second.deleted) return std::nullopt;
    return it->second.data;
}

// Skips tokens, faults and counts. A new path starts at version 0 and so becomes version 1; a
// later check-and-set write has to name that number.
void VaultPeer::put_document(const std::string& path, const Json& data) {
    std::lock_guard lock(mutex_);
    Secret& secret = secrets_[path];
    secret.data = data;
    secret.version += 1;
    secret.deleted = false;
}

// Data and version stay, so numbering goes on: version 3 deleted, then written again, becomes live
// version 4. A missing path is ignored.
void VaultPeer::soft_delete(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(path);
    if (it != secrets_.end()) it->second.deleted = true;
}

std::size_t VaultPeer::document_count() const {
    std::lock_guard lock(mutex_);
    std::size_t live = 0;
    for (const auto& [path, secret] : secrets_) live += secret.deleted ? 0 : 1;
    return live;
}

std::vector<VaultPeer::Request> VaultPeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Includes calls that ended in a fault or were refused for their token, since serve() counts
// before either check.
int VaultPeer::count(Op op) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(op);
    return it == counts_.end() ? 0 : it->second;
}

// Reads tokens_ without locking, so the caller must hold the mutex; locking it again here would
// deadlock.
bool VaultPeer::token_ok(const httplib::Request& request) const {
    const std::string token = request.get_header_value("X-Vault-Token");
    if (token.empty()) return false;
    for (const std::string& known : tokens_) {
        if (known == token) return true;
    }
    return false;
}

// Applies the configured fault of `op`, if any. Called with the lock held; a
// hang releases it while it waits.
bool VaultPeer::faulted(Op op, httplib::Response& response, bool& pad) {
    auto it = faults_.find(op);
    if (it == faults_.end()) return false;
    // A copy, because Hang releases the mutex and another thread may then replace or clear the
    // entry.
    const auto [fault, message] = it->second;
    switch (fault) {
        case Fault::ServerError:
            errors(response, 500, message.empty() ? "internal error" : message);
            return true;
        case Fault::BadRequest:
            errors(response, 400, message);
            return true;
        case Fault::Forbidden:
            errors(response, 403, "permission denied");
            return true;
        case Fault::Hang: {
            const auto until = std::chrono::steady_clock::now() + hang_;
            // Lets other requests and the test's own calls go on during the wait. The caller's
            // unique_lock still counts itself as owner, so the mutex must be locked again before
            // returning.
            mutex_.unlock();
            while (!stopping_ && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            mutex_.lock();
            errors(response, 500, "too late");
            return true;
        }
        case Fault::Garbage:
            response.status = 200;
            response.set_content("<html>not vault</html>{", "application/json");
            return true;
        case Fault::Huge:
            // Returning false lets serve() carry on with its token check and normal work; handle()
            // sees the flag afterwards.
            pad = true;  // the usual answer, padded once it is made
            return false;
        case Fault::Redirect:
            response.status = 307;
            response.set_header("Location", redirect_target_);
            return true;
        case Fault::Deep:
            response.status = 200;
            // The nesting is spliced in as text, so no deeply nested Json value has to be built or
            // dumped here.
            response.set_content(R"({"data":{"data":{"value":)" + nested_arrays() +
                                     R"(},"metadata":{"version":1}}})",
                                 "application/json");
            return true;
    }
    return false;
}

// The padding is added after serve() has returned and released the mutex, so building the large
// body blocks nobody.
void VaultPeer::handle(const httplib::Request& request, httplib::Response& response) {
    bool pad = false;
    serve(request, response, pad);
    if (!pad) return;
    // A well-formed answer that is only too big: 2 MiB of padding beside it.
    Json body = Json::parse(response.body, nullptr, false);
    // A metadata delete answers 204 with no body, which does not parse; an empty object gives the
    // padding somewhere to go.
    if (!body.is_object()) body = Json::object();
    body["padding"] = std::string(2 << 20, 'x');
    response.status = 200;
    response.set_content(body.dump(), "application/json");
}

void VaultPeer::serve(const httplib::Request& request, httplib::Response& response, bool& pad) {
    std::unique_lock lock(mutex_);
    // Logged before any routing, so unknown paths and refused calls show up in requests() too.
    requests_.push_back({request.method, request.path, request.get_header_value("X-Vault-Token"),
                         request.get_header_value("X-Vault-Namespace"), request.body});
    const std::string& path = request.path;
    const std::string data_prefix = "/v1/" + mount_ + "/data/";
    const std::string metadata_prefix = "/v1/" + mount_ + "/metadata/";

    if (path == "/v1/auth/approle/login" && request.method == "POST") {
        ++counts_[Op::Login];
        if (faulted(Op::Login, response, pad)) return;
        const Json body = Json::parse(request.body, nullptr, false);
        // The order matters: approle_ is tested before it is dereferenced, and the body is known
        // to be an object before value() is called, which throws on other types.
        if (!approle_ || !body.is_object() || body.value("role_id", "") != approle_->first ||
            body.value("secret_id", "") != approle_->second) {
            errors(response, 400, "invalid role or secret ID");
            return;
        }
        tokens_.push_back(approle_token_);
        // The lease is only reported: nothing here expires the token.
        answer(response, 200,
               Json{{"auth", {{"client_token", approle_token_}, {"lease_duration", 3600}}}});
        return;
    }
    if (path == "/v1/auth/token/lookup-self" && request.method == "GET") {
        ++counts_[Op::LookupSelf];
        if (faulted(Op::LookupSelf, response, pad)) return;
        if (!token_ok(request)) return errors(response, 403, "permission denied");
        answer(response, 200, Json{{"data", {{"policies", Json::array({"default"})}}}});
        return;
    }
    const bool data = path.rfind(data_prefix, 0) == 0;
    const bool metadata = path.rfind(metadata_prefix, 0) == 0;
    if (!data && !metadata) return errors(response, 404, "no handler for route");
    // With mount "provider", "/v1/provider/data/credentials/telegram/ab" gives
    // "credentials/telegram/ab", the same key that document() and put_document() take.
    const std::string key = path.substr((data ? data_prefix : metadata_prefix).size());

    if (data && request.method == "GET") {
        ++counts_[Op::Read];
        if (faulted(Op::Read, response, pad)) return;
        if (!token_ok(request)) return errors(response, 403, "permission denied");
        auto it = secrets_.find(key);
        if (it == secrets_.end()) return answer(response, 404, Json{{"errors", Json::array()}});
        Json meta = {{"version", it->second.version},
                     {"deletion_time", it->second.deleted ? "2026-01-01T00:00:00Z" : ""},
                     {"destroyed", false}};
        // A soft-deleted secret is a 404 like a missing one, but carries its metadata, so the
        // client can still learn the current version.
        if (it->second.deleted) {
            return answer(response, 404, Json{{"data", {{"data", nullptr}, {"metadata", meta}}}});
        }
        return answer(response, 200,
                      Json{{"data", {{"data", it->second.data}, {"metadata", meta}}}});
    }
    if (data && (request.method == "POST" || request.method == "PUT")) {
        ++counts_[Op::Write];
        if (faulted(Op::Write, response, pad)) return;
        if (!token_ok(request)) return errors(response, 403, "permission denied");
        const Json body = Json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("data") || !body["data"].is_object()) {
            return errors(response, 400, "no data provided");
        }
        Secret& secret = secrets_[key];
        // Without "cas" the write is unconditional. With it, the number must equal the stored
        // version: at version 1, cas 1 is accepted and makes version 2, while cas 0 gets a 400. A
        // soft-deleted version counts as well.
        if (body.contains("options") && body["options"].contains("cas")) {
            if (body["options"]["cas"].get<int>() != secret.version) {
                return errors(response, 400,
                              "check-and-set parameter did not match the current version");
            }
        }
        secret.data = body["data"];
        secret.version += 1;
        secret.deleted = false;
        return answer(response, 200, Json{{"data", {{"version", secret.version}}}});
    }
    if (metadata && request.method == "DELETE") {
        ++counts_[Op::DeleteMetadata];
        if (faulted(Op::DeleteMetadata, response, pad)) return;
        if (!token_ok(request)) return errors(response, 403, "permission denied");
        // Drops the version with the data, so the next write to this key starts at 1 again. An
        // absent key also answers 204.
        secrets_.erase(key);
        response.status = 204;
        return;
    }
    errors(response, 405, "unsupported operation");
}

}  // namespace quilvane::testing
