/*
 * Plays a merchant API with canned answers: the constructor picks a server for the chosen leaf and
 * starts it, and each request it takes then runs through handle() on the server's side. That
 * method files a copy of the request and picks the reply set for its method and path, while the
 * test sets replies and reads the copies from its own thread. The two sides meet in replies_,
 * default_reply_ and requests_, which mutex_ guards. A reply counts only for requests that arrive
 * after it was set.
 */
#include "tests/support/merchant_api_peer.hpp"

#include <gtest/gtest.h>

#include "tests/support/api_serving.hpp"
#include "tests/support/test_certificates.hpp"

namespace quilvane::testing {

std::string MerchantApiPeer::Request::header(const std::string& name) const {
    // A missing header and one sent empty both answer ""; has_header() tells them apart.
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

Record MerchantApiPeer::Request::json() const {
    if (body.empty()) return nullptr;
    // The last argument turns parse exceptions off, so a malformed body gives a discarded value,
    // which is not the null of an empty body.
    return Record::parse(body, nullptr, false);
}

MerchantApiPeer::MerchantApiPeer(Leaf leaf) {
    const TestCertificates& certificates = test_certificates();
    switch (leaf) {
        case Leaf::Localhost:
            server_ = std::make_unique<httplib::SSLServer>(certificates.localhost_cert.c_str(),
                                                           certificates.localhost_key.c_str());
            break;
        case Leaf::OtherName:
            server_ = std::make_unique<httplib::SSLServer>(certificates.other_cert.c_str(),
                                                           certificates.other_key.c_str());
            break;
        case Leaf::Untrusted:
            server_ = std::make_unique<httplib::SSLServer>(certificates.untrusted_cert.c_str(),
                                                           certificates.untrusted_key.c_str());
            break;
        case Leaf::PlainHttp:
            server_ = std::make_unique<httplib::Server>();
            tls_ = false;
            break;
    }
    // A certificate or key that fails to load shows only here, not as an exception from the
    // SSLServer constructor. Throwing before thread_ is handed over leaves no thread behind, as
    // the destructor does not run for a half-built peer.
    if (!server_->is_valid())
        throw std::runtime_error("merchant API peer could not load its TLS leaf");
    port_ = start_serving(
        *server_, thread_,
        [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        },
        "merchant API peer");
}

// Stopping must come in the body: mutex_, replies_ and requests_ are declared after server_ and
// thread_, so they are destroyed first, and a late handle() would use dead members.
MerchantApiPeer::~MerchantApiPeer() { stop_serving(*server_, thread_); }

std::string MerchantApiPeer::base_url() const {
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

const std::string& MerchantApiPeer::ca_file() { return test_certificates().ca_cert; }

void MerchantApiPeer::reply(const std::string& method, const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    // The key looks like "GET /orders". A second reply for the same key replaces the first, and a
    // reply is not used up by being served. A path given with a query would never match, since
    // handle() cuts the target at "?".
    replies_[method + " " + path] = std::move(reply);
}

void MerchantApiPeer::reply_json(const std::string& method, const std::string& path, int status,
                                 const Record& body) {
    reply(method, path, Reply{.status = status, .body = body.dump()});
}

void MerchantApiPeer::set_default(Reply reply) {
    std::lock_guard lock(mutex_);
    default_reply_ = std::move(reply);
}

std::vector<MerchantApiPeer::Request> MerchantApiPeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

MerchantApiPeer::Request MerchantApiPeer::last() const {
    std::lock_guard lock(mutex_);
    if (requests_.empty()) {
        // A non-fatal failure: the caller carries on with an empty Request.
        ADD_FAILURE() << "the merchant API peer received no request";
        return {};
    }
    return requests_.back();
}

std::size_t MerchantApiPeer::count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void MerchantApiPeer::clear() {
    std::lock_guard lock(mutex_);
    // Forgets the recorded requests only; the canned replies stay in force.
    requests_.clear();
}

void MerchantApiPeer::handle(const httplib::Request& request, httplib::Response& response) {
    Request recorded;
    recorded.method = request.method;
    const std::string& target = request.target;
    const std::size_t question = target.find('?');
    // For "/orders?page=2" the path is "/orders" and the query "page=2"; without a "?" the count
    // is npos and the whole target is the path.
    recorded.path = target.substr(0, question);
    recorded.query = question == std::string::npos ? "" : target.substr(question + 1);
    recorded.body = request.body;
    recorded.headers = request.headers;
    Reply reply;
    {
        std::lock_guard lock(mutex_);
        // The key is built before recorded is moved away, and the reply is copied so that it can
        // be used after the lock is released.
        const auto it = replies_.find(recorded.method + " " + recorded.path);
        reply = it == replies_.end() ? default_reply_ : it->second;
        requests_.push_back(std::move(recorded));
    }
    // Sleeping outside the lock lets the test and other requests go on; the delayed request is
    // already in requests() by now.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    response.status = reply.status;
    // These go in first because the branch for an empty type keeps a Content-Type given among
    // them.
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    if (reply.content_type.empty()) {
        // An empty type: the server would otherwise add its own default.
        response.body = reply.body;
        if (!response.has_header("Content-Type")) response.set_header("Content-Type", "");
    } else {
        response.set_content(reply.body, reply.content_type.c_str());
    }
}

}  // namespace quilvane::testing
