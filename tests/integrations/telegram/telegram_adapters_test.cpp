/*
 * Checks the Telegram integration from the bottom up: text formats and credential JSON first, then
 * the HTTP transport, then the onboarding and send adapters built on it. Tests on the
 * TelegramTransport fixture register a bot or script replies on a local peer, point an adapter at
 * its origin, and compare both the result and the requests the peer recorded. The adapters report
 * the same trouble differently: onboarding throws typed errors, while sending returns a record
 * with a status and throws for bad arguments. Throughout, a request known not to have left is kept
 * apart from one whose outcome is unknown.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/integrations/telegram_formats.hpp"
#include "app/integrations/telegram_onboarding_adapter.hpp"
#include "app/integrations/telegram_send_adapter.hpp"
#include "app/integrations/telegram_transport.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/deep_json.hpp"
#include "tests/support/telegram_peer.hpp"

namespace quilvane::integrations {
namespace {

using testing::expect_error;
using testing::TelegramPeer;

// The digits before the colon are the bot id, so this token belongs to bot 123456. Tests that pass
// that id rely on the match.
const std::string kToken = "123456:AAbbCCddEEffGGhhIIjj_-kk";
// Includes a hyphen and an underscore, which the secret's pattern allows; the plus and equals
// signs tried below are refused.
const std::string kSecret = "s3cret-webhook_value";

TEST(TelegramFormats, BotIdsAndTokensFollowTheirPatterns) {
    EXPECT_EQ(clean_bot_id("  42 "), "42");
    // Twenty digits is the longest id accepted, and 21 are refused below. This value exceeds a
    // signed 64-bit integer, so ids are kept as text.
    EXPECT_EQ(clean_bot_id("12345678901234567890"), "12345678901234567890");
    // Covers empty, zero, a leading zero, 21 digits, a letter, a sign and an inner space. Outer
    // spaces are trimmed, but inner ones are not.
    for (const char* bad : {"", "0", "0123", "123456789012345678901", "12a", "-5", "1 2"})
        expect_error<InvalidValue>([&] { clean_bot_id(bad); },
                                   "Telegram bot_id must be a positive numeric identifier.");
    // An absent id gets the same error as a malformed one, so callers need no separate null check.
    expect_error<InvalidValue>([] { clean_bot_id(std::nullopt); },
                               "Telegram bot_id must be a positive numeric identifier.");

    EXPECT_EQ(clean_bot_token(" " + kToken + "\n"), kToken);
    // Twenty characters after the colon is the shortest accepted secret part. The second argument
    // is the bot id that the token must belong to.
    EXPECT_EQ(clean_bot_token("7:" + std::string(20, 'x'), "7"), "7:" + std::string(20, 'x'));
    // Each entry breaks one rule: 19 characters, an id with a leading zero, no colon, a forbidden
    // plus sign, no id, and nothing at all. The plus sign entry has a full 20 characters, so its
    // length is not the reason it is refused.
    for (const std::string& bad :
         {"7:" + std::string(19, 'x'), "07:" + std::string(20, 'x'), "7" + std::string(20, 'x'),
          "7:" + std::string(19, 'x') + "+", ":" + std::string(20, 'x'), std::string()})
        expect_error<InvalidValue>([&] { clean_bot_token(bad); },
                                   "Telegram bot token has an invalid format.");
    // 12345 is a prefix of the token's id 123456, so a mere starts-with comparison would accept
    // it.
    expect_error<InvalidValue>([] { clean_bot_token(kToken, "12345"); },
                               "Telegram bot token does not belong to this bot.");
    // The reverse case: the expected id is longer than the token's and begins with it.
    expect_error<InvalidValue>([] { clean_bot_token(kToken, "1234567"); },
                               "Telegram bot token does not belong to this bot.");
    // The expected id is itself checked against the id pattern, and that error wins over the
    // mismatch.
    expect_error<InvalidValue>([] { clean_bot_token(kToken, "0"); },
                               "Telegram bot_id must be a positive numeric identifier.");

    // The upper limit is 256 characters; 257 are refused below, and so are an empty and a blank
    // secret.
    EXPECT_EQ(clean_webhook_secret(std::string(256, 'a')), std::string(256, 'a'));
    for (const std::string& bad : {std::string(), std::string(257, 'a'), std::string("a+b"),
                                   std::string("a=b"), std::string("  ")})
        expect_error<InvalidValue>([&] { clean_webhook_secret(bad); },
                                   "Telegram webhook secret has an invalid format.");
}

TEST(TelegramFormats, CredentialJsonIsSortedCompactAndDecodesOnlyWhenWhole) {
    // The space before the token must be gone from the output. No bot id is passed in; it is taken
    // from the token's part before the colon.
    const std::string encoded = encode_telegram_credentials(" " + kToken, kSecret);
    EXPECT_EQ(encoded, R"({"bot_id":"123456","bot_token":")" + kToken + R"(","webhook_secret":")" +
                           kSecret + R"("})");
    const TelegramCredentials decoded = decode_telegram_credentials(encoded, "123456");
    std::ostringstream printed;
    printed << decoded;
    // Printing a credentials object shows the bot id and masks the two secret fields, so it can
    // appear in a log line.
    EXPECT_EQ(printed.str(),
              "TelegramCredentials(bot_id=123456, bot_token=<hidden>, webhook_secret=<hidden>)");
    EXPECT_EQ(decoded.bot_id, "123456");
    EXPECT_EQ(decoded.bot_token, kToken);
    EXPECT_EQ(decoded.webhook_secret, kSecret);

    // A well-formed token of another bot, so the cases using it fail on ownership and not on
    // format.
    const std::string other_bot = "999:AAbbCCddEEffGGhhIIjj_-kk";
    // Covers absent, empty, non-JSON and non-object input, a missing secret, a numeric bot id, a
    // token of another bot, a malformed secret, and finally a complete set that belongs to bot 999
    // while 123456 was asked for.
    for (const std::optional<std::string>& bad : std::vector<std::optional<std::string>>{
             std::nullopt, "", "not json " + kToken, "[1]",
             R"({"bot_id":"123456","bot_token":")" + kToken + "\"}",
             R"({"bot_id":123456,"bot_token":")" + kToken + R"(","webhook_secret":"x"})",
             R"({"bot_id":"123456","bot_token":")" + other_bot + R"(","webhook_secret":"x"})",
             R"({"bot_id":"123456","bot_token":")" + kToken + R"(","webhook_secret":"a b"})",
             R"({"bot_id":"999","bot_token":")" + other_bot + R"(","webhook_secret":"x"})"}) {
        try {
            decode_telegram_credentials(bad, "123456");
            ADD_FAILURE() << "decoded " << bad.value_or("(absent)");
        } catch (const Error& error) {
            // All of these give one fixed text. The non-JSON input contains the token, so quoting
            // the input or the parser's message would reveal it.
            EXPECT_STREQ(error.what(), "Telegram credentials are unavailable.");
        }
    }
    // Encoding names the exact problem, unlike decoding, because here the caller has just supplied
    // the value.
    expect_error<InvalidValue>([] { encode_telegram_credentials(kToken, "bad secret"); },
                               "Telegram webhook secret has an invalid format.");
}

TEST(TelegramFormats, MultipartHeaderNamesLoseBreaksNulsAndQuotes) {
    // The explicit length keeps the NUL in the middle. The literal has 23 characters, so 24 also
    // takes in its terminating NUL, and both are dropped.
    EXPECT_EQ(clean_header_name(std::string("a\"b\r\nX-Injected: 1\0.jpg", 24)),
              "abX-Injected: 1.jpg");
    const std::string body =
        multipart_body("----QuilvaneB", {{"chat_id", "42"}, {"cap\"tion", "hi"}}, "photo",
                       "evil\r\nContent-Type: text/html\r\n\r\n\".png", "image/png", "BYTES");
    // Each delimiter is the boundary with two more dashes in front, which makes six here, and the
    // last one also has two behind. With its line breaks and quote removed, the forged
    // Content-Type stays inside the quoted file name instead of becoming a header.
    EXPECT_EQ(body,
              "------QuilvaneB\r\nContent-Disposition: form-data; name=\"chat_id\"\r\n\r\n42\r\n"
              "------QuilvaneB\r\nContent-Disposition: form-data; name=\"caption\"\r\n\r\nhi\r\n"
              "------QuilvaneB\r\nContent-Disposition: form-data; name=\"photo\"; "
              "filename=\"evilContent-Type: text/html.png\"\r\nContent-Type: image/png\r\n\r\n"
              "BYTES\r\n------QuilvaneB--\r\n");
}

class TelegramTransport : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for every test, so recorded calls, bots and scripts
    // do not carry over.
    TelegramPeer peer_;
};

TEST_F(TelegramTransport, AnyStatusIsAnAnswerAndRedirectsAreNotFollowed) {
    peer_.script([](const TelegramPeer::Call& call) -> std::optional<TelegramPeer::Reply> {
        if (call.method == "redirect") return TelegramPeer::Reply{302, ""};
        if (call.method == "plain") return TelegramPeer::Reply{500, "not json"};
        if (call.method == "echo") return TelegramPeer::Reply{200, call.body.dump()};
        return std::nullopt;
    });
    const auto post = TelegramPeer::json_transport();
    // Arabic text makes the round trip through the request body and the echoed answer, so an
    // encoding error on either way would show.
    Record answer = post(peer_.origin() + "/botX/echo", {{"Content-Type", "application/json"}},
                         Record{{"text", "مرحبا"}}, 5);
    EXPECT_EQ(answer["status_code"], 200);
    EXPECT_EQ(answer["json"], Record({{"text", "مرحبا"}}));
    answer = post(peer_.origin() + "/botX/plain", {}, Record::object(), 5);
    // A 500 is returned and not thrown. A body that is not JSON becomes a null json field, which
    // leaves the judgement to the adapters.
    EXPECT_EQ(answer["status_code"], 500);
    EXPECT_TRUE(answer["json"].is_null());
    answer = post(peer_.origin() + "/botX/redirect", {}, Record::object(), 5);
    EXPECT_EQ(answer["status_code"], 302);
    // Had the transport followed the redirect, the peer would have recorded more than this single
    // request.
    EXPECT_EQ(peer_.count("redirect"), 1);
    ASSERT_EQ(peer_.calls().size(), 3u);
    EXPECT_EQ(peer_.calls()[0].content_type, "application/json");
}

// Each failure kind, as the transport, the onboarding adapter and the send adapter report it.
TEST_F(TelegramTransport, FailuresAreSortedIntoNotSentAndOutcomeUnknown) {
    peer_.add_bot(kToken);
    // The reply reports success but comes after 2.5 seconds, while the callers below wait 1
    // second. The peer has the request by then, which is why the outcome counts as unknown.
    peer_.script([](const TelegramPeer::Call&) -> std::optional<TelegramPeer::Reply> {
        return TelegramPeer::Reply{200, R"({"ok":true,"result":{"message_id":1}})",
                                   std::chrono::milliseconds(2500)};
    });
    // Two peers that fail at the certificate check: one through its issuer, the other through its
    // host name.
    TelegramPeer untrusted(TelegramPeer::Leaf::Untrusted);
    TelegramPeer other_name(TelegramPeer::Leaf::OtherName);
    const std::string refused = "https://127.0.0.1:" + std::to_string(testing::refused_port());
    struct Case {
        std::string origin;
        // Selects the expected exception, onboarding error and send status for the case.
        bool not_sent;
        std::string message;
    };
    // Only the refused connection counts as not sent. A failed TLS handshake is put with the
    // unknown outcomes, the cautious side, because repeating a message that did arrive would
    // deliver it twice.
    const std::vector<Case> cases = {
        {refused, true, "Telegram connection failed before the request was sent."},
        {untrusted.origin(), false, "Telegram transport failed and delivery outcome is unknown."},
        {other_name.origin(), false, "Telegram transport failed and delivery outcome is unknown."},
        {peer_.origin(), false, "Telegram request timed out; delivery outcome is unknown."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            post_json(bot_method_url(c.origin, kToken, "sendMessage"), {}, Record::object(), 1.0,
                      {.ca_file = TelegramPeer::ca_file()});
            ADD_FAILURE() << "no failure";
        } catch (const RequestNotSentError& e) {
            // Reaching this handler already fixes the exception type; the flag then confirms that
            // it is the type this case should give.
            EXPECT_TRUE(c.not_sent);
            EXPECT_EQ(e.what(), c.message);
        } catch (const DeliveryOutcomeUnknownError& e) {
            EXPECT_FALSE(c.not_sent);
            EXPECT_EQ(e.what(), c.message);
        }

        TelegramBotApiOnboardingAdapter onboarding(TelegramPeer::json_transport(), 1.0,
                                                   {.api_origin = c.origin});
        // Onboarding replaces the transport's message with its own two texts. "Unavailable" tells
        // the caller that Telegram was not reached, while "unknown" means the change may have
        // taken effect.
        if (c.not_sent)
            expect_error<TelegramOnboardingUnavailable>([&] { onboarding.get_me(kToken); },
                                                        "Telegram could not be reached.");
        else
            expect_error<TelegramOnboardingOutcomeUnknown>(
                [&] { onboarding.get_me(kToken); },
                "Telegram connection result could not be confirmed.");

        TelegramSendApiAdapter sender([](const std::string&) { return kToken; },
                                      TelegramPeer::json_transport(),
                                      {.timeout_seconds = 1.0, .api_origin = c.origin});
        // Unlike onboarding, a failed send is returned as a record, so the caller can store the
        // status and choose whether to retry.
        const Record sent = sender.send_text("123456", "42", "hello");
        EXPECT_EQ(sent["status"], c.not_sent ? "RETRYABLE_FAILURE" : "DELIVERY_UNKNOWN");
        // The send adapter passes the transport's message on unchanged.
        EXPECT_EQ(sent["error"], c.message);
    }
}

// A peer that reads the request and hangs up without answering.
TEST(TelegramTransportHangUp, AConnectionClosedBeforeTheAnswerIsOutcomeUnknown) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the zeroed struct, so the kernel picks one and getsockname reports it.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    // Serves a single connection: it waits for some request bytes, then closes without a reply.
    // Reading first matters, because the client must have sent something for the outcome to be in
    // doubt.
    std::thread peer([listener] {
        const int client = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        (void)::recv(client, buffer, sizeof(buffer), 0);
        ::close(client);
    });
    const std::string url =
        "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/botX/sendMessage";
    // The five second limit is not what ends this call. The peer hangs up, and that has its own
    // text, distinct from the timeout message.
    expect_error<DeliveryOutcomeUnknownError>(
        [&] { post_json(url, {}, Record::object(), 5); },
        "Unexpected Telegram transport failure; delivery outcome is unknown.");
    // The thread must be joined before its std::thread object is destroyed, or the program
    // terminates. Joining first also keeps the listener open until accept has returned.
    peer.join();
    ::close(listener);
}

TEST_F(TelegramTransport, VerboseOutputStaysOffAndNoFailureNamesTheToken) {
    peer_.add_bot(kToken);
    const std::string refused = "https://127.0.0.1:" + std::to_string(testing::refused_port());
    std::vector<std::string> texts;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // One origin answers and one refuses, so texts from both successful and failed calls are
    // searched.
    for (const std::string& origin : {peer_.origin(), refused}) {
        TelegramBotApiOnboardingAdapter onboarding(TelegramPeer::json_transport(), 2,
                                                   {.api_origin = origin});
        try {
            // On the refused origin the first call throws and the other two are skipped. On the
            // working peer all three run, and the closing delete leaves the secret empty for the
            // last check.
            onboarding.set_webhook(kToken, "https://example.test/hook", kSecret);
            onboarding.get_webhook_info(kToken);
            onboarding.delete_webhook(kToken);
        } catch (const std::exception& e) {
            texts.push_back(e.what());
        }
        TelegramSendApiAdapter sender([](const std::string&) { return kToken; },
                                      TelegramPeer::json_transport(), {.api_origin = origin});
        // The whole record is dumped, so the token would be found in any field and not just in the
        // error.
        texts.push_back(sender.send_text("123456", "42", "hi").dump());
    }
    // A replacement transport whose failure names the address it was given.
    TelegramSendApiAdapter leaky(
        [](const std::string&) { return kToken; },
        [](const std::string& url, auto&&...) -> Record { throw RequestNotSentError("no " + url); },
        {.api_origin = peer_.origin()});
    // The request address contains the bot token, so the thrown text does too. The adapter must
    // remove it before putting the message into the record.
    const Record leaked = leaky.send_text("123456", "42", "hi");
    EXPECT_EQ(leaked["status"], "RETRYABLE_FAILURE");
    texts.push_back(leaked.dump());
    texts.push_back(::testing::internal::GetCapturedStdout());
    texts.push_back(::testing::internal::GetCapturedStderr());
    // Standard error was pushed last and standard output just before it. Both must be empty, so
    // nothing was printed at all.
    EXPECT_EQ(texts[texts.size() - 1], "");
    EXPECT_EQ(texts[texts.size() - 2], "");
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find(kToken), std::string::npos) << text;
        EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
        // Looks for a piece of the token as well, which catches a copy that was shortened and
        // would escape the full search.
        EXPECT_EQ(text.find("AAbbCCdd"), std::string::npos) << text;
    }
    // The peer has forgotten the secret, which shows that the delete call really reached it.
    EXPECT_EQ(peer_.webhook_secret("123456"), "");  // deleted again
}

TEST(TelegramOnboardingAdapter, RefusesAnUnusableTransport) {
    // An empty function object is refused at construction, not at the first call. A timeout of
    // zero, tested next, gives the same error.
    expect_error<InvalidValue>([] { TelegramBotApiOnboardingAdapter(JsonPost{}, 15); },
                               "A valid Telegram HTTP transport is required.");
    expect_error<InvalidValue>([] { TelegramBotApiOnboardingAdapter(json_transport(), 0); },
                               "A valid Telegram HTTP transport is required.");
}

TEST_F(TelegramTransport, OnboardingCallsSendTheirPayloadsAndCheckTheirResults) {
    peer_.add_bot(kToken, {{"first_name", "Shop"}});
    TelegramBotApiOnboardingAdapter adapter(TelegramPeer::json_transport(), 5,
                                            {.api_origin = peer_.origin()});
    EXPECT_EQ(adapter.get_me(kToken)["first_name"], "Shop");
    EXPECT_TRUE(adapter.set_webhook(kToken, "https://shop.test/webhooks/telegram/123456", kSecret));
    EXPECT_EQ(adapter.get_webhook_info(kToken)["url"],
              "https://shop.test/webhooks/telegram/123456");
    EXPECT_TRUE(adapter.delete_webhook(kToken));
    // A snapshot of the four calls above, in the order they were made; the indexes below depend on
    // that order.
    const auto calls = peer_.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].token, kToken);
    EXPECT_EQ(calls[0].body, Json::object());
    EXPECT_EQ(calls[1].method, "setWebhook");
    // The payload is compared as a whole, so an extra or missing field fails. Only message updates
    // are requested, and pending ones are kept.
    EXPECT_EQ(calls[1].body, Json({{"url", "https://shop.test/webhooks/telegram/123456"},
                                   {"secret_token", kSecret},
                                   {"allowed_updates", {"message"}},
                                   {"drop_pending_updates", false}}));
    EXPECT_EQ(calls[3].body, Json({{"drop_pending_updates", false}}));

    expect_error<InvalidValue>([&] { adapter.get_me("not-a-token"); },
                               "Telegram bot token has an invalid format.");
    // Still four: the malformed token was refused before any request went out.
    EXPECT_EQ(peer_.calls().size(), 4u);

    struct Case {
        std::string method;
        int status;
        std::string body;
        // Which of the two exception types is expected, by the last part of its name.
        std::string kind;
        std::string message;
    };
    // Flags must be real booleans: the text "true" does not pass for ok or is_bot. A 302 counts as
    // a rejection and a 502 as an unknown outcome. Unusable webhook information is unknown as
    // well, whereas a set or delete not confirmed with true is a rejection.
    const std::vector<Case> cases = {
        {"getMe", 200, R"({"ok":true,"result":{"id":1,"is_bot":false}})", "Rejected",
         "Telegram did not return a valid bot identity."},
        {"getMe", 200, R"({"ok":true,"result":{"id":1,"is_bot":"true"}})", "Rejected",
         "Telegram did not return a valid bot identity."},
        {"getMe", 401, R"({"ok":false})", "Rejected",
         "Telegram rejected the bot connection request."},
        {"getMe", 200, R"({"ok":"true","result":{"is_bot":true}})", "Rejected",
         "Telegram rejected the bot connection request."},
        {"getMe", 302, "", "Rejected", "Telegram rejected the bot connection request."},
        {"getMe", 502, "", "OutcomeUnknown", "Telegram connection result could not be confirmed."},
        {"getWebhookInfo", 200, R"({"ok":true,"result":[]})", "OutcomeUnknown",
         "Telegram returned invalid webhook information."},
        {"getWebhookInfo", 200, R"({"ok":true})", "OutcomeUnknown",
         "Telegram returned invalid webhook information."},
        {"setWebhook", 200, R"({"ok":true,"result":"yes"})", "Rejected",
         "Telegram did not accept the webhook."},
        {"deleteWebhook", 200, R"({"ok":true,"result":false})", "Rejected",
         "Telegram did not remove the webhook."},
        // Nested past the bound: read as no JSON at all.
        {"getMe", 200,
         R"({"ok":true,"result":{"is_bot":true,"x":)" + testing::nested_arrays() + "}}", "Rejected",
         "Telegram rejected the bot connection request."},
        {"getMe", 502, R"({"ok":false,"x":)" + testing::nested_arrays() + "}", "OutcomeUnknown",
         "Telegram connection result could not be confirmed."},
    };
    for (const Case& c : cases) {
        // Cut to 80 characters because the deeply nested bodies would flood the failure output.
        SCOPED_TRACE(c.method + " " + c.body.substr(0, 80));
        // Each pass replaces the previous script. Capturing c by reference is fine, as the reply
        // is used up before the loop moves on.
        peer_.script([&](const TelegramPeer::Call&) -> std::optional<TelegramPeer::Reply> {
            return TelegramPeer::Reply{c.status, c.body};
        });
        try {
            if (c.method == "getMe") adapter.get_me(kToken);
            if (c.method == "getWebhookInfo") adapter.get_webhook_info(kToken);
            if (c.method == "setWebhook") adapter.set_webhook(kToken, "https://a.test/x", kSecret);
            if (c.method == "deleteWebhook") adapter.delete_webhook(kToken);
            ADD_FAILURE() << "accepted";
        } catch (const TelegramOnboardingRejected& e) {
            EXPECT_EQ(c.kind, "Rejected");
            EXPECT_EQ(e.what(), c.message);
        } catch (const TelegramOnboardingOutcomeUnknown& e) {
            EXPECT_EQ(c.kind, "OutcomeUnknown");
            EXPECT_EQ(e.what(), c.message);
        }
    }

    // The status is the text "200" and not a number. It is treated as an invalid response and is
    // not converted.
    TelegramBotApiOnboardingAdapter odd(
        [](auto&&...) {
            return Record{{"status_code", "200"}};
        },
        5, {.api_origin = peer_.origin()});
    expect_error<TelegramOnboardingOutcomeUnknown>([&] { odd.get_me(kToken); },
                                                   "Telegram returned an invalid response.");
    // The exception text contains the token, so the adapter must report its own fixed message and
    // not pass this one on.
    TelegramBotApiOnboardingAdapter raising(
        [](auto&&...) -> Record { throw std::runtime_error("boom " + kToken); }, 5,
        {.api_origin = peer_.origin()});
    expect_error<TelegramOnboardingOutcomeUnknown>(
        [&] { raising.get_me(kToken); }, "Telegram connection result could not be confirmed.");
}

TEST_F(TelegramTransport, SendAnswersAreSortedByStatusAndBody) {
    peer_.add_bot(kToken);
    struct Case {
        int status;
        std::string body;
        std::string result_status;
        std::string error;
    };
    // Longer than the 500 characters of description that the adapter keeps, as its case below
    // shows.
    const std::string long_text(600, 'd');
    const std::string deep = testing::nested_arrays();
    // A 4xx answer is a clear refusal and may be retried. For 3xx, 5xx, or a 200 without a usable
    // message id, the message may have gone out, so the result is unknown. In the last case 490
    // filler characters and the 31 of the token make 521: cutting at 500 first would leave the
    // token's first 10 characters, so redaction must come before the cut.
    const std::vector<Case> cases = {
        {429, R"({"ok":false,"description":"  Too Many Requests: retry after 5 "})",
         "RETRYABLE_FAILURE", "Telegram HTTP 429: Too Many Requests: retry after 5"},
        {400, R"({"ok":false,"description":"Bad Request: chat not found"})", "RETRYABLE_FAILURE",
         "Telegram HTTP 400: Bad Request: chat not found"},
        {403, R"({"ok":false,"description":"  "})", "RETRYABLE_FAILURE", "Telegram HTTP 403"},
        {400, R"({"ok":false,"description":")" + long_text + R"("})", "RETRYABLE_FAILURE",
         "Telegram HTTP 400: " + std::string(500, 'd')},
        {502, "", "DELIVERY_UNKNOWN", "Telegram HTTP 502"},
        {301, "", "DELIVERY_UNKNOWN", "Telegram HTTP 301"},
        {200, "", "DELIVERY_UNKNOWN",
         "Telegram returned success without a valid message identity."},
        {200, R"({"ok":true,"result":{"message_id":null}})", "DELIVERY_UNKNOWN",
         "Telegram returned success without a valid message identity."},
        {200, R"({"ok":true,"result":[1]})", "DELIVERY_UNKNOWN",
         "Telegram returned success without a valid message identity."},
        // Nested past the bound: read as no JSON at all.
        {200, R"({"ok":true,"result":{"message_id":7,"x":)" + deep + "}}", "DELIVERY_UNKNOWN",
         "Telegram returned success without a valid message identity."},
        {400, R"({"ok":false,"description":"Bad Request","x":)" + deep + "}", "RETRYABLE_FAILURE",
         "Telegram HTTP 400"},
        // A token the 500-character cut would split is still redacted whole.
        {400, R"({"ok":false,"description":")" + std::string(490, 'd') + kToken + R"("})",
         "RETRYABLE_FAILURE", "Telegram HTTP 400: " + std::string(490, 'd') + "[redacted]"},
    };
    TelegramSendApiAdapter sender([](const std::string&) { return kToken; },
                                  TelegramPeer::json_transport(), {.api_origin = peer_.origin()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 80));
        peer_.script([&](const TelegramPeer::Call&) -> std::optional<TelegramPeer::Reply> {
            return TelegramPeer::Reply{c.status, c.body};
        });
        const Record result = sender.send_text("123456", "42", "hi");
        // Comparing the whole record also shows that a failed send carries no external_message_id.
        EXPECT_EQ(result, Record({{"status", c.result_status}, {"error", c.error}}));
    }
    // Clears the scripted reply, so the peer answers for the bot registered at the top of the
    // test.
    peer_.script({});
    // All three text arguments are padded. The id in the result uses the trimmed chat id 42, and
    // the body checked below holds the trimmed text.
    EXPECT_EQ(sender.send_text(" 123456 ", " 42 ", "  hello  ", Json{{"keyboard", Json::array()}}),
              Record({{"status", "SENT"}, {"external_message_id", "telegram:42:100"}}));
    const auto last = peer_.calls().back();
    EXPECT_EQ(last.method, "sendMessage");
    EXPECT_EQ(last.body, Json({{"chat_id", "42"},
                               {"text", "hello"},
                               {"reply_markup", {{"keyboard", Json::array()}}}}));
}

TEST_F(TelegramTransport, SendRefusesBadInputAndTurnsCredentialTroubleIntoRetries) {
    peer_.add_bot(kToken);
    TelegramSendApiAdapter sender([](const std::string&) { return kToken; },
                                  TelegramPeer::json_transport(), {.api_origin = peer_.origin()});
    // Bad arguments are mistakes of the caller that a retry cannot cure, so they throw and do not
    // become a retryable record.
    expect_error<InvalidValue>([&] { sender.send_text("123456", "42", " \t "); },
                               "text is required.");
    expect_error<InvalidValue>([&] { sender.send_text("123456", "", "hi"); },
                               "chat_id is required.");
    expect_error<InvalidValue>([&] { sender.send_text("0", "42", "hi"); },
                               "Telegram bot_id must be a positive numeric identifier.");
    expect_error<WrongTypeError>([&] { sender.send_text("123456", "42", "hi", Json::array()); },
                                 "reply_markup must be a key-value object.");
    // None of the four refused calls may have reached the peer.
    EXPECT_EQ(peer_.calls().size(), 0u);

    // Three ways a token lookup can fail: it throws, it returns a valid token of another bot, or
    // it returns something that is no token.
    const std::vector<TelegramTokenProvider> providers = {
        [](const std::string&) -> std::string { throw std::runtime_error("vault down"); },
        [](const std::string&) { return std::string("999:AAbbCCddEEffGGhhIIjj_-kk"); },
        [](const std::string&) { return std::string("garbage"); },
    };
    for (const auto& provider : providers) {
        TelegramSendApiAdapter broken(provider, TelegramPeer::json_transport(),
                                      {.api_origin = peer_.origin()});
        // All three give the same retryable record, as the credential may be back later. The
        // provider's own text, "vault down", is not passed on.
        EXPECT_EQ(broken.send_text("123456", "42", "hi"),
                  Record({{"status", "RETRYABLE_FAILURE"},
                          {"error", "Telegram bot credential is unavailable."}}));
    }
    EXPECT_EQ(peer_.calls().size(), 0u);

    expect_error<WrongTypeError>(
        [] { TelegramSendApiAdapter(TelegramTokenProvider{}, json_transport()); },
        "token_provider must be callable.");
    expect_error<WrongTypeError>(
        [] { TelegramSendApiAdapter([](const std::string&) { return kToken; }, JsonPost{}); },
        "http_post must be callable.");
    expect_error<InvalidValue>(
        [] {
            TelegramSendApiAdapter([](const std::string&) { return kToken; }, json_transport(),
                                   {.timeout_seconds = 0});
        },
        "timeout_seconds must be greater than 0.");
    // Throws an int, which a handler for std::exception does not catch, so the adapter needs a
    // catch-all to turn it into a record.
    TelegramSendApiAdapter odd([](const std::string&) { return kToken; },
                               [](auto&&...) -> Record { throw 7; },
                               {.api_origin = peer_.origin()});
    EXPECT_EQ(odd.send_text("123456", "42", "hi")["error"],
              "Unexpected Telegram transport failure.");
    // 1.5 is a number but not an integer, so it must be refused and not rounded down to 1.
    TelegramSendApiAdapter no_status([](const std::string&) { return kToken; },
                                     [](auto&&...) {
                                         return Record{{"status_code", 1.5}};
                                     },
                                     {.api_origin = peer_.origin()});
    EXPECT_EQ(no_status.send_text("123456", "42", "hi")["error"],
              "Telegram response has no valid status code.");
    // An array instead of an object, so there is no status field to look for at all.
    TelegramSendApiAdapter not_map([](const std::string&) { return kToken; },
                                   [](auto&&...) { return Record::array(); },
                                   {.api_origin = peer_.origin()});
    EXPECT_EQ(not_map.send_text("123456", "42", "hi")["error"], "Invalid Telegram HTTP response.");
}

TEST_F(TelegramTransport, PhotosGoAsOneFilePartWithACleanName) {
    peer_.add_bot(kToken);
    testing::TempDir dir;
    // A legal file name on Linux, although it holds a quote and a line break. The part's header
    // must not take these over.
    const std::filesystem::path photo = dir.path() / "sh\"oe\r\nX-Injected: 1.JPG";
    // The length of 7 is needed because the third byte is NUL, where a plain C string would end.
    std::ofstream(photo, std::ios::binary) << std::string("\xff\xd8\x00jpeg", 7);
    // The file transport is an option of its own, next to the JSON one. Leaving it out is tested
    // at the end.
    TelegramSendApiAdapter sender(
        [](const std::string&) { return kToken; }, TelegramPeer::json_transport(),
        {.http_post_file = TelegramPeer::multipart_transport(), .api_origin = peer_.origin()});
    EXPECT_EQ(sender.send_photo("123456", "42", photo.string(), "  Red shoe  "),
              Record({{"status", "SENT"}, {"external_message_id", "telegram:42:100"}}));
    const auto call = peer_.calls().back();
    EXPECT_EQ(call.method, "sendPhoto");
    // rfind with position 0 tests for a prefix: it can match only at the start of the string.
    EXPECT_EQ(call.content_type.rfind("multipart/form-data; boundary=----Quilvane", 0), 0u);
    // The boundary is 44 characters long: the 12 of "----Quilvane" and 32 more.
    EXPECT_EQ(call.content_type.size(), std::string("multipart/form-data; boundary=").size() + 44);
    ASSERT_EQ(call.parts.size(), 3u);
    // Indexed by name so the checks do not depend on the order of the parts. A missing part would
    // come back empty and fail its comparison.
    std::map<std::string, httplib::MultipartFormData> parts;
    for (const auto& part : call.parts) parts[part.name] = part;
    EXPECT_EQ(parts["caption"].content, "Red shoe");
    EXPECT_EQ(parts["chat_id"].content, "42");
    // The quote and the line break are gone and the rest has closed up, so the forged header is
    // just part of the name.
    EXPECT_EQ(parts["photo"].filename, "shoeX-Injected: 1.JPG");
    // The file ends in .JPG, so the extension is matched without regard to case.
    EXPECT_EQ(parts["photo"].content_type, "image/jpeg");
    EXPECT_EQ(parts["photo"].content, std::string("\xff\xd8\x00jpeg", 7));

    const std::filesystem::path png = dir.path() / "shoe.webp";
    std::ofstream(png) << "x";
    sender.send_photo("123456", "42", png.string(), "c");
    // back() is the photo because the multipart body puts the file after the form fields.
    EXPECT_EQ(peer_.calls().back().parts.back().content_type, "image/png");

    // A file that cannot be read gives a retryable record and not an exception, unlike the blank
    // caption below.
    EXPECT_EQ(sender.send_photo("123456", "42", (dir.path() / "missing.jpg").string(), "c"),
              Record({{"status", "RETRYABLE_FAILURE"},
                      {"error", "Product image is unavailable for Telegram delivery."}}));
    // A directory exists as a path but has no photo to send, so it is handled like a missing file.
    EXPECT_EQ(sender.send_photo("123456", "42", dir.path().string(), "c")["status"],
              "RETRYABLE_FAILURE");
    expect_error<InvalidValue>([&] { sender.send_photo("123456", "42", png.string(), " "); },
                               "caption is required.");

    int asked = 0;
    // The comma expression counts the lookup and then returns the token, so asked records how
    // often the provider was used.
    TelegramSendApiAdapter without([&](const std::string&) { return ++asked, kToken; },
                                   TelegramPeer::json_transport(), {.api_origin = peer_.origin()});
    EXPECT_EQ(without.send_photo("123456", "42", png.string(), "c"),
              Record({{"status", "RETRYABLE_FAILURE"},
                      {"error", "Telegram photo transport is unavailable."}}));
    // The missing photo transport is noticed before the token is fetched, so no credential is
    // requested for a send that cannot happen.
    EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace quilvane::integrations
