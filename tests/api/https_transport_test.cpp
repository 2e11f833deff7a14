/*
 * Checks HttpsJsonTransport from construction to finished request. The base URL tests only build
 * transports and look at what was stored or refused; the others start a MerchantApiPeer, usually
 * with answers scripted by method and path, and send real requests to it. They then compare the
 * returned status and payload, or the raised TransportFailure, with what the peer recorded. The
 * process environment is shared state: the tests that set CA or proxy variables clear them again
 * before asserting.
 */
#include "app/api/https_transport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/deep_json.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/merchant_api_peer.hpp"
#include "tests/support/test_certificates.hpp"

namespace quilvane::api {
namespace {

using testing::MerchantApiPeer;

// Compared in full with the exception text, so a wording change in the transport has to be
// repeated here.
const char* const NEEDS_HTTPS =
    "Remote Merchant API requires HTTPS except on the loopback interface.";
const char* const BAD_URL = "A valid Merchant API base URL is required.";

// Turns the constructor's outcome into text so that a table row can state it. An accepted URL
// yields "accepted as ...", which equals neither message and shows the stored form in the test
// output. Exceptions other than InvalidValue pass through and fail the calling test.
std::string refusal(const Record& base_url) {
    try {
        HttpsJsonTransport transport(base_url);
        return "accepted as " + transport.base_url();
    } catch (const InvalidValue& error) {
        return error.what();
    }
}

TEST(HttpsTransportBaseUrl, AcceptsHttpsAndLoopbackHttp) {
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {
        {"  https://api.example.com/  ", "https://api.example.com"},
        {"https://api.example.com/prefix///", "https://api.example.com/prefix"},
        {"HTTPS://API.example.com", "HTTPS://API.example.com"},
        {"http://localhost", "http://localhost"},
        {"http://localhost:8080/", "http://localhost:8080"},
        {"http://127.0.0.1:9", "http://127.0.0.1:9"},
        {"http://[::1]:8000", "http://[::1]:8000"},
        {"http://[::1]", "http://[::1]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HttpsJsonTransport(c.given).base_url(), c.stored) << c.given;
    }
}

TEST(HttpsTransportBaseUrl, RefusesUnsafeOrMalformedAddresses) {
    const struct {
        // A Record rather than a C string, so that a JSON null can be a row of its own; it is
        // refused like an empty string.
        Record given;
        const char* message;
    } cases[] = {
        {"", NEEDS_HTTPS},
        {nullptr, NEEDS_HTTPS},
        {"http://api.example.com", NEEDS_HTTPS},
        {"http://192.168.1.10:8000", NEEDS_HTTPS},
        {"http://10.0.0.1", NEEDS_HTTPS},
        {"ftp://localhost", NEEDS_HTTPS},
        {"localhost:8000", NEEDS_HTTPS},
        {"http://", NEEDS_HTTPS},
        {"http://10.0.0.1/?x=1", NEEDS_HTTPS},  // both rules broken: the first wins
        {"https://", BAD_URL},
        {"https:///api", BAD_URL},
        {"https://api.example.com?x=1", BAD_URL},
        {"https://api.example.com/#top", BAD_URL},
        {"http://localhost?debug=1", BAD_URL},
        {"https://api.example.com:99999", BAD_URL},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.given), c.message) << c.given.dump();
}

// The CA file is passed in each case but takes effect only when the scheme is https and the host
// is the name localhost. Nothing needs to listen on these ports, since only construction is
// tested.
TEST(HttpsTransportBaseUrl, ExtraCaOnlyForHttpsLocalhost) {
    const std::string& ca = MerchantApiPeer::ca_file();
    HttpsJsonTransport localhost("https://localhost:4443", 15, ca);
    EXPECT_TRUE(localhost.pins_loopback());
    EXPECT_TRUE(localhost.trusts_extra_ca());
    HttpsJsonTransport by_address("https://127.0.0.1:4443", 15, ca);
    EXPECT_FALSE(by_address.pins_loopback());
    EXPECT_FALSE(by_address.trusts_extra_ca());
    EXPECT_FALSE(HttpsJsonTransport("http://localhost:8000", 15, ca).trusts_extra_ca());
    // An unreadable CA file raises while the transport is being built, not at the first request.
    EXPECT_THROW(HttpsJsonTransport("https://localhost", 15, "/nonexistent/ca.pem"),
                 TransportFailure);
}

TEST(HttpsTransportJson, EncodesNonAsciiAsEscapesInGivenOrder) {
    // The keys are deliberately out of alphabetical order, so a sorting encoder would fail the
    // comparison. The emoji is U+1F600, above the 16-bit range, and needs a surrogate pair:
    // 0x1F600 - 0x10000 = 0xF600, giving 0xD800 + 0x3D = d83d and 0xDC00 + 0x200 = de00.
    const Record body{{"z", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7"},
                      {"a", 1},
                      {"m", nullptr},
                      {"list", Record::array({1.5, true})},
                      {"emoji", "\xf0\x9f\x98\x80"}};
    EXPECT_EQ(encode_json_ascii(body),
              R"({"z": "\u0645\u0631\u062d\u0628\u0627", "a": 1, "m": null, "list": [1.5, true], )"
              R"("emoji": "\ud83d\ude00"})");

    MerchantApiPeer peer;
    HttpsJsonTransport transport(peer.base_url(), 15, MerchantApiPeer::ca_file());
    const JsonAnswer answer =
        transport.send("POST", "/api/x", {{"Content-Type", "application/json"}}, body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(peer.last().body, encode_json_ascii(body));
    // Without the cast, a platform with signed char would see bytes above 0x7F as negative, and
    // they would pass the comparison.
    for (const char c : peer.last().body) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

// The status decides how an unreadable body is treated: a failure status is returned with an empty
// object as payload, while a 200 without valid JSON raises.
TEST(HttpsTransportJson, FailureAnswersComeBackAndBadSuccessBodiesRaise) {
    MerchantApiPeer peer;
    peer.reply("GET", "/api/html",
               {.status = 404, .body = "<html>nope</html>", .content_type = "text/html"});
    peer.reply("GET", "/api/empty", {.status = 200, .body = ""});
    peer.reply("GET", "/api/html-ok", {.status = 200, .body = "<html/>"});
    // A lone 0xE9 byte opens a multi-byte UTF-8 sequence that the following quote does not
    // continue, so the body is refused although its JSON structure is sound.
    peer.reply("GET", "/api/latin1", {.status = 200, .body = "{\"a\": \"\xe9\"}"});
    peer.reply("GET", "/api/envelope",
               {.status = 409, .body = R"({"error": {"code": "c"}, "request_id": "r"})"});
    HttpsJsonTransport transport(peer.base_url() + "/", 15, MerchantApiPeer::ca_file());

    const JsonAnswer html = transport.send("GET", "/api/html", {}, std::nullopt);
    EXPECT_EQ(html.status, 404);
    EXPECT_EQ(html.payload, Record::object());
    EXPECT_THROW(transport.send("GET", "/api/empty", {}, std::nullopt), TransportFailure);
    EXPECT_THROW(transport.send("GET", "/api/html-ok", {}, std::nullopt), TransportFailure);
    EXPECT_THROW(transport.send("GET", "/api/latin1", {}, std::nullopt), TransportFailure);
    const JsonAnswer envelope = transport.send("GET", "/api/envelope", {}, std::nullopt);
    EXPECT_EQ(envelope.status, 409);
    EXPECT_EQ(envelope.payload["request_id"], "r");
    EXPECT_EQ(peer.last().path, "/api/envelope");  // no doubled slash after the base
}

// An answer nested past the bound reads as no JSON at all: a success is
// unavailable, a failure keeps its status with an empty payload.
TEST(HttpsTransportJson, AnswersNestedTooDeepReadAsNoJson) {
    MerchantApiPeer peer;
    const std::string deep = testing::nested_arrays();
    peer.reply("GET", "/api/deep", {.status = 200, .body = R"({"items":)" + deep + "}"});
    // The readable error object comes before the deep part, so an empty payload shows that nothing
    // parsed up to that point is kept.
    peer.reply("GET", "/api/deep-failure",
               {.status = 409, .body = R"({"error":{"code":"c"},"request_id":)" + deep + "}"});
    HttpsJsonTransport transport(peer.base_url(), 15, MerchantApiPeer::ca_file());

    EXPECT_THROW(transport.send("GET", "/api/deep", {}, std::nullopt), TransportFailure);
    const JsonAnswer failure = transport.send("GET", "/api/deep-failure", {}, std::nullopt);
    EXPECT_EQ(failure.status, 409);
    EXPECT_TRUE(failure.payload.is_object() && failure.payload.empty());
}

TEST(HttpsTransportJson, RedirectsAreNeverFollowed) {
    // Answers with valid JSON and counts its hits, so a followed redirect would show up as a
    // different status and a nonzero count. The bearer header stands for what would otherwise
    // travel to a second server.
    testing::LoopbackHttp elsewhere([](const httplib::Request&, httplib::Response& response) {
        response.set_content("{\"stolen\": true}", "application/json");
    });
    MerchantApiPeer peer;
    peer.reply("GET", "/api/moved",
               {.status = 302, .body = "{}", .headers = {{"Location", elsewhere.url("/x")}}});
    HttpsJsonTransport transport(peer.base_url(), 15, MerchantApiPeer::ca_file());
    EXPECT_EQ(
        transport.send("GET", "/api/moved", {{"Authorization", "Bearer t"}}, std::nullopt).status,
        302);
    EXPECT_EQ(elsewhere.hits(), 0);
}

TEST(HttpsTransportBytes, ReturnsBodyAndHeaders) {
    MerchantApiPeer peer;
    // The length 6 is passed explicitly because the body contains a zero byte; built from the bare
    // literal, the string would end after four bytes.
    peer.reply(
        "GET", "/api/img",
        {.status = 200, .body = std::string("\x89PNG\0\x01", 6), .content_type = "image/png"});
    HttpsJsonTransport transport(peer.base_url(), 15, MerchantApiPeer::ca_file());
    const ByteAnswer answer = transport.send_bytes("GET", "/api/img", {{"Accept", "image/png"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, std::string("\x89PNG\0\x01", 6));
    bool found = false;
    for (const auto& [name, value] : answer.headers) {
        // Assigns the comparison result instead of only setting true, so a Content-Type with
        // another value leaves the check failing.
        if (name == "Content-Type") found = value == "image/png";
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(peer.last().body.empty());
}

TEST(HttpsTransportTls, TrustedLocalhostLeafWithExtraCaFromEnvironment) {
    MerchantApiPeer peer;
    ::setenv("MERCHANT_API_CA_CERT", ("  " + MerchantApiPeer::ca_file() + " ").c_str(), 1);
    // Without a CA argument the path comes from the environment, with the surrounding blanks
    // removed. It is read during construction: the variable is already gone when the request below
    // succeeds.
    HttpsJsonTransport transport(peer.base_url());
    ::unsetenv("MERCHANT_API_CA_CERT");
    EXPECT_TRUE(transport.trusts_extra_ca());
    EXPECT_EQ(transport.send("GET", "/api/ping", {}, std::nullopt).status, 200);
    EXPECT_EQ(peer.count(), 1u);
}

// Each block owns its peer, which is shut down before the next one starts. The extra CA is
// supplied every time, so having it must not excuse a wrong host name or a leaf from another
// issuer.
TEST(HttpsTransportTls, RefusesOtherNameUntrustedCaAndUnknownAddressTrust) {
    const std::string& ca = MerchantApiPeer::ca_file();
    {
        MerchantApiPeer other(MerchantApiPeer::Leaf::OtherName);
        HttpsJsonTransport transport(other.base_url(), 15, ca);
        EXPECT_THROW(transport.send("GET", "/api/ping", {}, std::nullopt), TransportFailure);
    }
    {
        MerchantApiPeer untrusted(MerchantApiPeer::Leaf::Untrusted);
        HttpsJsonTransport transport(untrusted.base_url(), 15, ca);
        EXPECT_THROW(transport.send("GET", "/api/ping", {}, std::nullopt), TransportFailure);
        // The byte path has to apply the same certificate checks as the JSON path.
        EXPECT_THROW(transport.send_bytes("GET", "/api/ping", {}), TransportFailure);
    }
    {
        // By address the extra CA is not used, so the test CA's leaf is not trusted.
        MerchantApiPeer trusted;
        HttpsJsonTransport transport("https://127.0.0.1:" + std::to_string(trusted.port()), 15, ca);
        EXPECT_THROW(transport.send("GET", "/api/ping", {}, std::nullopt), TransportFailure);
    }
}

TEST(HttpsTransportTls, PlainHttpOnlyOnLoopback) {
    MerchantApiPeer plain(MerchantApiPeer::Leaf::PlainHttp);
    HttpsJsonTransport transport(plain.base_url());
    EXPECT_EQ(transport.send("GET", "/api/ping", {}, std::nullopt).status, 200);
    // The port is one that does answer, so the host name alone causes the refusal. It comes from
    // the constructor, before any name lookup.
    EXPECT_EQ(refusal("http://other.invalid:" + std::to_string(plain.port())), NEEDS_HTTPS);
}

TEST(HttpsTransportFailures, RefusedConnectionAndTimeoutRaise) {
    int port = 0;
    {
        // Started only to obtain a port number; once the block ends the peer is gone and
        // connections to that port are refused.
        MerchantApiPeer closed(MerchantApiPeer::Leaf::PlainHttp);
        port = closed.port();
    }
    HttpsJsonTransport refused("http://127.0.0.1:" + std::to_string(port));
    EXPECT_THROW(refused.send("GET", "/api/ping", {}, std::nullopt), TransportFailure);

    MerchantApiPeer slow;
    slow.reply("GET", "/api/slow", {.delay = std::chrono::milliseconds(1500)});
    // The second argument is the time limit; at 1 it must run out before the 1500 ms delay does.
    HttpsJsonTransport hasty(slow.base_url(), 1, MerchantApiPeer::ca_file());
    EXPECT_THROW(hasty.send("GET", "/api/slow", {}, std::nullopt), TransportFailure);
}

TEST(HttpsTransportFailures, AnswerOverTheCapRaises) {
    MerchantApiPeer peer;
    // One byte over the limit is the smallest body that must fail. It is fetched with send_bytes
    // because send would reject a body of blanks as invalid JSON anyway, which would hide the size
    // check.
    peer.reply("GET", "/api/huge", {.status = 200, .body = std::string(MAX_ANSWER_BYTES + 1, ' ')});
    HttpsJsonTransport transport(peer.base_url(), 15, MerchantApiPeer::ca_file());
    EXPECT_THROW(transport.send_bytes("GET", "/api/huge", {}), TransportFailure);
}

}  // namespace
}  // namespace quilvane::api

namespace quilvane::api {
namespace {

// The proxy variables point at a port where nothing listens any more, so a request routed through
// a proxy would fail and a 200 means the connection was direct.
TEST(HttpsTransportProxy, LoopbackRequestsBypassConfiguredProxies) {
    testing::MerchantApiPeer peer;
    testing::MerchantApiPeer plain(testing::MerchantApiPeer::Leaf::PlainHttp);
    int dead_port = 0;
    {
        testing::MerchantApiPeer gone(testing::MerchantApiPeer::Leaf::PlainHttp);
        dead_port = gone.port();
    }
    const std::string proxy = "http://127.0.0.1:" + std::to_string(dead_port);
    // The proxy variables are in place before the transports are built and stay until both
    // requests are done, so the test holds whether they are read at construction or on sending.
    // Clearing the no_proxy variables keeps an inherited exemption from producing the bypass.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy"}) {
        ::setenv(name, proxy.c_str(), 1);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    HttpsJsonTransport tls(peer.base_url(), 15, testing::MerchantApiPeer::ca_file());
    HttpsJsonTransport http(plain.base_url());
    // The statuses are held in locals so that the proxy settings can be removed before the checks
    // run.
    const int tls_status = tls.send("GET", "/api/ping", {}, std::nullopt).status;
    const int http_status = http.send("GET", "/api/ping", {}, std::nullopt).status;
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy"}) {
        ::unsetenv(name);
    }
    EXPECT_EQ(tls_status, 200);
    EXPECT_EQ(http_status, 200);
}

}  // namespace
}  // namespace quilvane::api
