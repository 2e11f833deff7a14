// The SMTP sender against a real SMTP server on loopback, in each of its modes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/common/base64.hpp"
#include "app/integrations/brand_assets.hpp"
#include "tests/integrations/smtp/smtp_fixture.hpp"

namespace quilvane::testing {
namespace {

using auth::AccountEmailDeliveryError;
using integrations::SmtpAccountEmailSender;

// Each failed send is expected to carry this same text, so a refused login, a bad certificate and
// a timeout look alike to the caller.
constexpr const char* kNotDelivered = "The account email could not be delivered.";
// The counterpart for verify_connection, which reports its failures with this text instead of the
// delivery one.
constexpr const char* kNotAuthenticated =
    "The account email connection could not be authenticated.";

// A loopback port that listens but never answers: connects succeed, no greeting comes.
class SilentPort {
  public:
    SilentPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // The braces zero the whole address. Port 0 asks the kernel for any free port, so parallel
        // test runs do not compete for a fixed number.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // The kernel completes incoming handshakes for a listening socket by itself. That is why
        // connects succeed although accept is not called here.
        listen(fd_, 8);
        socklen_t length = sizeof address;
        // bind was given port 0, so the number the kernel chose has to be read back. It arrives in
        // network byte order, hence the ntohs below.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // Closing the listener makes later connects to the port fail, which closed_port() relies on.
    ~SilentPort() { close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port nobody listens on.
int closed_port() {
    // The number is read before the destructor closes the socket, so the caller gets a port that
    // was valid to bind but has no listener any more.
    SilentPort port;
    return port.port();
}

TEST(SmtpDelivery, StartTlsVerificationCarriesBothPartsAndTheInlineLogo) {
    SmtpServer server(authenticating(SmtpMode::StartTls));
    SmtpAccountEmailSender sender(smtp_options(server, SmtpMode::StartTls));

    // The padding and capitals are deliberate: the envelope and the To header below both expect
    // the trimmed, lowercase address. The code starts with 0, so treating it as a number would
    // lose a digit.
    EXPECT_TRUE(sender.send_verification_code("  Merchant@Example.COM ", "042917", 15));

    const std::vector<Record> messages = server.messages();
    // ASSERT rather than EXPECT, because indexing an empty vector on the next line would be
    // undefined. The server log is printed on failure to show how far the session got.
    ASSERT_EQ(messages.size(), 1u) << server.log();
    const Record& m = messages[0];
    // The envelope recipient is what routes the mail. It is separate from the To header, so both
    // are checked.
    EXPECT_EQ(m["rcpt_tos"], Record::array({"merchant@example.com"}));
    EXPECT_EQ(m["mail_from"], kSupport);
    EXPECT_EQ(m["login"], kSmtpUser);
    EXPECT_EQ(m["tls"], true);
    const Record& headers = m["headers"];
    EXPECT_EQ(headers["Subject"], "Verify your Quilvane account");
    EXPECT_EQ(headers["From"], std::string("Quilvane Support <") + kSupport + ">");
    EXPECT_EQ(headers["To"], "merchant@example.com");
    EXPECT_EQ(headers["Reply-To"], kSupport);

    // The tree is walked from the outside in: alternative holds plain text, then related, and
    // related holds the HTML and the logo. Mail readers prefer the last alternative they can show,
    // so the HTML must come second. Each container is asserted before its parts are indexed.
    const Record& tree = m["tree"];
    ASSERT_EQ(tree["content_type"], "multipart/alternative");
    ASSERT_EQ(tree["parts"].size(), 2u);
    EXPECT_EQ(tree["parts"][0]["content_type"], "text/plain");
    const Record& related = tree["parts"][1];
    ASSERT_EQ(related["content_type"], "multipart/related");
    ASSERT_EQ(related["parts"].size(), 2u);
    EXPECT_EQ(related["parts"][0]["content_type"], "text/html");
    const Record& logo = related["parts"][1];
    EXPECT_EQ(logo["content_type"], "image/png");
    // The header form has angle brackets while the HTML refers to the same id without them, as
    // cid:quilvane-logo. If the two names drift apart, the image no longer shows.
    EXPECT_EQ(logo["content_id"], "<quilvane-logo>");
    EXPECT_EQ(logo["disposition"], "inline");
    EXPECT_EQ(logo["filename"], "quilvane-logo.png");
    const std::string logo_bytes = integrations::brand_logo_bytes();
    // Without this check, an empty asset compared with an empty attachment would count as a match.
    ASSERT_FALSE(logo_bytes.empty());
    EXPECT_EQ(base64_decode(logo["data_base64"].get<std::string>()), logo_bytes);

    const std::string plain = part_text(m, "text/plain");
    // The whole body is compared, so any change of wording or blank lines shows up here. part_text
    // has already removed the carriage returns.
    EXPECT_EQ(plain,
              "كويلفان\n\nرمزك هو: 042917\n"
              "تنتهي صلاحية الرمز خلال 15 دقيقة. إذا لم تطلب هذا الإجراء، تجاهل الرسالة.\n\n"
              "Your Quilvane verification code is:\n042917\n"
              "This code expires in 15 minutes. If you did not request this, ignore this email.\n\n"
              "Support / الدعم: support@quilvane.test\n");
    const std::string html = part_text(m, "text/html");
    EXPECT_NE(html.find("رمز تأكيد حسابك"), std::string::npos);
    EXPECT_NE(html.find("src='cid:quilvane-logo'"), std::string::npos);
    EXPECT_NE(html.find(">042917</div>"), std::string::npos);
    EXPECT_NE(html.find("تنتهي صلاحيته خلال 15 دقيقة."), std::string::npos);
}

TEST(SmtpDelivery, ImplicitTlsResetUsesTheResetWording) {
    SmtpServer server(authenticating(SmtpMode::ImplicitTls));
    SmtpAccountEmailSender sender(smtp_options(server, SmtpMode::ImplicitTls));

    // The reset path shares the mail layout but has its own subject and wording in both languages,
    // so those are what this test checks.
    EXPECT_TRUE(sender.send_password_reset_code("owner@example.com", "774411", 1));

    const std::vector<Record> messages = server.messages();
    ASSERT_EQ(messages.size(), 1u) << server.log();
    EXPECT_EQ(messages[0]["tls"], true);
    EXPECT_EQ(messages[0]["login"], kSmtpUser);
    EXPECT_EQ(messages[0]["headers"]["Subject"], "Reset your Quilvane password");
    EXPECT_NE(
        part_text(messages[0], "text/plain").find("Your Quilvane password reset code is:\n774411"),
        std::string::npos);
    EXPECT_NE(part_text(messages[0], "text/html").find("رمز استرجاع كلمة المرور"),
              std::string::npos);
}

TEST(SmtpDelivery, PlainOnlyWhenBothTlsModesAreOff) {
    SmtpServer server(authenticating(SmtpMode::Plain));
    SmtpAccountEmailSender sender(smtp_options(server, SmtpMode::Plain));
    // Both flags are checked first, so the unencrypted session below is known to come from the
    // settings and not from a TLS attempt that was given up.
    ASSERT_FALSE(sender.use_tls());
    ASSERT_FALSE(sender.use_ssl());

    EXPECT_TRUE(sender.send_verification_code("a@example.com", "111111", 15));

    const std::vector<Record> messages = server.messages();
    ASSERT_EQ(messages.size(), 1u) << server.log();
    EXPECT_EQ(messages[0]["tls"], false);
    EXPECT_EQ(messages[0]["login"], kSmtpUser);
}

TEST(SmtpDelivery, WithoutAUserNameTheSenderDoesNotLogIn) {
    // No user or password is set here, unlike in authenticating(), so this server is configured
    // without a login.
    SmtpServer server({.mode = SmtpMode::StartTls});
    auto options = smtp_options(server, SmtpMode::StartTls);
    // Both must be cleared. A user name left without a password is a delivery failure, as
    // EveryFailureIsTheOneDeliveryError shows.
    options.username.reset();
    options.password.reset();
    SmtpAccountEmailSender sender(std::move(options));

    EXPECT_TRUE(sender.send_verification_code("a@example.com", "111111", 15));
    const std::vector<Record> messages = server.messages();
    ASSERT_EQ(messages.size(), 1u) << server.log();
    EXPECT_TRUE(messages[0]["login"].is_null());
}

TEST(SmtpDelivery, CodeSpecialToHtmlIsEscapedInHtmlAndUnchangedInPlainText) {
    SmtpServer server(authenticating(SmtpMode::StartTls));
    SmtpAccountEmailSender sender(smtp_options(server, SmtpMode::StartTls));

    // The code holds all five characters that matter in HTML. In the HTML part <b>&'" must become
    // &lt;b&gt;&amp;&#x27;&quot;, while the plain part keeps it as it is.
    EXPECT_TRUE(sender.send_verification_code("a@example.com", "<b>&'\"", 15));

    const std::vector<Record> messages = server.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(part_text(messages[0], "text/plain").find("رمزك هو: <b>&'\"\n"), std::string::npos);
    const std::string html = part_text(messages[0], "text/html");
    EXPECT_NE(html.find(">&lt;b&gt;&amp;&#x27;&quot;</div>"), std::string::npos);
    // The check above finds one escaped copy; this one rules out a raw copy elsewhere in the HTML.
    EXPECT_EQ(html.find("<b>&"), std::string::npos);
}

TEST(SmtpDelivery, WithoutLogoBytesTheHtmlShowsTheTextMarkAndNoImage) {
    SmtpServer server(authenticating(SmtpMode::StartTls));
    auto options = smtp_options(server, SmtpMode::StartTls);
    // An empty string is how a logo source says that there is no logo.
    options.logo_source = [] { return std::string(); };
    SmtpAccountEmailSender sender(std::move(options));

    EXPECT_TRUE(sender.send_verification_code("a@example.com", "123456", 15));

    const std::vector<Record> messages = server.messages();
    ASSERT_EQ(messages.size(), 1u);
    const Record& tree = messages[0]["tree"];
    ASSERT_EQ(tree["content_type"], "multipart/alternative");
    ASSERT_EQ(tree["parts"].size(), 2u);
    // With no image to group, the multipart/related layer goes away and the HTML is itself the
    // second alternative.
    EXPECT_EQ(tree["parts"][1]["content_type"], "text/html");
    EXPECT_EQ(find_part(tree, "image/png"), nullptr);
    const std::string html = part_text(messages[0], "text/html");
    // A leftover cid: reference would show as a broken image, since no part carries that id.
    EXPECT_EQ(html.find("cid:"), std::string::npos);
    EXPECT_NE(html.find("<div style='color:#2563eb;font-size:22px;font-weight:700'>Quilvane</div>"),
              std::string::npos);
}

// Each case must fail with the one delivery error and leave no message behind.
struct RefusedCase {
    const char* name;
    // Its mode does double duty: it configures the server and also picks the client options that
    // the case starts from.
    SmtpServerOptions server;
    // Applied after smtp_options(), so it overrides the matching defaults. For example, a Plain
    // server with use_tls set to true gives a client that demands STARTTLS from a server without
    // it.
    std::function<void(integrations::SmtpAccountEmailSenderOptions&)> adjust;
};

TEST(SmtpDelivery, EveryFailureIsTheOneDeliveryError) {
    const TestCertificates& certs = test_certificates();
    // In the provider case the fixed password is left in place and sending must still fail, so a
    // provider takes precedence over options.password. The cases with their own server options set
    // no server login, which leaves the recipient or the certificate as the cause of the failure.
    const std::vector<RefusedCase> cases = {
        {"wrong password", authenticating(SmtpMode::StartTls),
         [](auto& o) { o.password = "not-the-password"; }},
        {"recipient refused",
         {.mode = SmtpMode::StartTls, .reject_recipient = "merchant@example.com"},
         [](auto& o) { o.username.reset(); }},
        // STARTTLS is required, never tried: a server without it gets nothing.
        {"server offers no STARTTLS", authenticating(SmtpMode::Plain),
         [](auto& o) { o.use_tls = true; }},
        {"implicit TLS to a plain server", authenticating(SmtpMode::Plain),
         [](auto& o) { o.use_ssl = true; }},
        {"certificate of an untrusted CA",
         {.mode = SmtpMode::StartTls, .cert = certs.untrusted_cert, .key = certs.untrusted_key},
         [](auto&) {}},
        {"certificate for another host name",
         {.mode = SmtpMode::ImplicitTls, .cert = certs.other_cert, .key = certs.other_key},
         [](auto& o) {
             // These are the values smtp_options() gives for ImplicitTls, so the certificate's
             // host name is all that sets this case apart.
             o.use_tls = false;
             o.use_ssl = true;
         }},
        {"throwaway CA not in the platform store", authenticating(SmtpMode::StartTls),
         [](auto& o) { o.ca_file.reset(); }},
        {"user name without a password", authenticating(SmtpMode::StartTls),
         [](auto& o) { o.password.reset(); }},
        {"password provider answers nothing", authenticating(SmtpMode::StartTls),
         [](auto& o) { o.password_provider = [] { return std::optional<std::string>(); }; }},
        {"connection refused", authenticating(SmtpMode::StartTls),
         [](auto& o) { o.port = closed_port(); }},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new server, so the empty message list at the end speaks for that case
        // alone.
        SmtpServer server(c.server);
        const SmtpMode client_mode = c.server.mode;
        auto options = smtp_options(server, client_mode);
        // The order matters: the options need the running server's port, and the adjustment must
        // be made before they are moved into the sender.
        c.adjust(options);
        SmtpAccountEmailSender sender(std::move(options));
        expect_error<AccountEmailDeliveryError>(
            [&] { sender.send_verification_code("merchant@example.com", "123456", 15); },
            kNotDelivered);
        EXPECT_TRUE(server.messages().empty());
    }
}

TEST(SmtpDelivery, ASilentServerFailsWithinTheTimeout) {
    SilentPort silent;
    // With TLS off and no user name, the client's first wait is for the greeting, which is the
    // step under test. The timeout is given as text here and as a number in smtp_options(); the
    // option takes both.
    SmtpAccountEmailSender sender({.host = "127.0.0.1",
                                   .port = silent.port(),
                                   .sender_email = kSupport,
                                   .use_tls = false,
                                   .timeout_seconds = "0.4"});
    // A steady clock, because a wall clock adjustment during the wait would distort the measured
    // time.
    const auto start = std::chrono::steady_clock::now();
    expect_error<AccountEmailDeliveryError>(
        [&] { sender.send_verification_code("a@example.com", "123456", 15); }, kNotDelivered);
    // Three seconds leaves a slow machine ample room above the 0.4 second timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(SmtpHeaderInjection, ARecipientWithALineBreakIsRefusedBeforeConnecting) {
    // A working server is used on purpose: its connection count can then prove that the refusal
    // came before any network traffic.
    SmtpServer server(authenticating(SmtpMode::StartTls));
    SmtpAccountEmailSender sender(smtp_options(server, SmtpMode::StartTls));
    using namespace std::string_view_literals;
    for (std::string_view recipient :
         {"victim@example.com\r\nBcc: all@example.com"sv,
          "victim@example.com\nBcc: x@example.com"sv, "victim@example.com\rX-Evil: 1"sv,
          "victim@example.com>\r\nRCPT TO:<x@example.com"sv, "a@example.com\0b"sv, ""sv, "   "sv}) {
        SCOPED_TRACE(recipient);
        expect_error<AccountEmailDeliveryError>(
            [&] { sender.send_verification_code(recipient, "123456", 15); }, kNotDelivered);
        expect_error<AccountEmailDeliveryError>(
            [&] { sender.send_password_reset_code(recipient, "123456", 15); }, kNotDelivered);
    }
    // Seven recipients with two calls each make 14 refused sends, and none of them may have opened
    // a connection.
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(server.messages().empty());
}

TEST(SmtpVerifyConnection, LogsInAndAnswersTrue) {
    for (SmtpMode mode : {SmtpMode::StartTls, SmtpMode::ImplicitTls, SmtpMode::Plain}) {
        SmtpServer server(authenticating(mode));
        SmtpAccountEmailSender sender(smtp_options(server, mode));
        EXPECT_TRUE(sender.verify_connection());
        // A new server per mode makes the expected count exactly one, and no message may result
        // from a mere check.
        EXPECT_EQ(server.connections(), 1);
        EXPECT_TRUE(server.messages().empty());
    }
}

TEST(SmtpVerifyConnection, EveryFailureIsTheAuthenticationError) {
    SmtpServer server(authenticating(SmtpMode::StartTls));
    const std::vector<std::function<void(integrations::SmtpAccountEmailSenderOptions&)>> cases = {
        [](auto& o) { o.password = "wrong"; },
        [](auto& o) { o.password.reset(); },
        [](auto& o) { o.ca_file.reset(); },
        [](auto& o) { o.port = closed_port(); },
        [](auto& o) {
            // The fixed password is still set, but the provider is asked and throws. Its own text
            // must not come through; the caller sees the general authentication error.
            o.password_provider = []() -> std::optional<std::string> {
                throw AccountEmailDeliveryError("The account email credential is unavailable.");
            };
        },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto options = smtp_options(server, SmtpMode::StartTls);
        cases[i](options);
        SmtpAccountEmailSender sender(std::move(options));
        expect_error<AccountEmailDeliveryError>([&] { sender.verify_connection(); },
                                                kNotAuthenticated);
    }
}

TEST(SmtpPasswordSecrecy, ThePasswordAppearsInNoErrorOutputOrMessage) {
    SmtpServer server(authenticating(SmtpMode::StartTls));
    // Collects each text the password could slip into: printed sender, error messages, both output
    // streams, the raw message and the server log.
    std::vector<std::string> seen;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        auto good = smtp_options(server, SmtpMode::StartTls);
        // Copied, not moved, because wrong_user is derived from the same options below.
        SmtpAccountEmailSender sender(good);
        sender.send_verification_code("a@example.com", "123456", 15);
        sender.verify_connection();
        std::ostringstream printed;
        printed << sender;
        seen.push_back(printed.str());

        // The server's password with a wrong user name, so the login fails
        // after the password went out.
        auto wrong_user = good;
        wrong_user.username = "someone-else@quilvane.test";
        SmtpAccountEmailSender refused(wrong_user);
        // The unary plus turns each lambda into a plain function pointer. Two lambdas have
        // different types, and the braced list needs a single one.
        for (auto call : {+[](SmtpAccountEmailSender& s) { s.verify_connection(); },
                          +[](SmtpAccountEmailSender& s) {
                              s.send_password_reset_code("a@example.com", "1", 15);
                          }}) {
            try {
                call(refused);
                // ADD_FAILURE records the failure without throwing, so the catch below does not
                // swallow it and the loop goes on.
                ADD_FAILURE() << "a wrong user name was accepted";
            } catch (const std::exception& error) {
                seen.push_back(error.what());
            }
        }
    }
    // Read only after the block above has ended, so anything the senders print while being
    // destroyed is captured too.
    seen.push_back(::testing::internal::GetCapturedStdout());
    seen.push_back(::testing::internal::GetCapturedStderr());
    const std::vector<Record> messages = server.messages();
    // One message: the good send. The reset from the refused login must not have arrived.
    ASSERT_EQ(messages.size(), 1u);
    // Decoded first, since a plain password inside the message would be invisible in its Base64
    // form.
    seen.push_back(base64_decode(messages[0]["raw_base64"].get<std::string>()));
    seen.push_back(server.log());
    // The password as it crosses the wire: itself, AUTH LOGIN's Base64 and AUTH PLAIN's.
    const std::string plain_login =
        std::string(1, '\0') + "someone-else@quilvane.test" + std::string(1, '\0') + kSmtpPassword;
    // The password's own Base64 does not occur inside the AUTH PLAIN form: 28 bytes precede it
    // there (NUL, 26 for the name, NUL), and 28 is not a multiple of 3, so its bits are grouped
    // differently. Each form therefore needs its own search.
    const std::vector<std::string> forms = {kSmtpPassword, base64_encode(kSmtpPassword),
                                            base64_encode(plain_login)};
    for (const std::string& text : seen) {
        for (const std::string& form : forms) EXPECT_EQ(text.find(form), std::string::npos) << text;
    }
    // Confirms that the printed sender really was among the searched texts, so the loop above did
    // not pass on an empty string.
    EXPECT_NE(seen[0].find("SmtpAccountEmailSender(host=127.0.0.1"), std::string::npos);
}

TEST(SmtpPasswordSources, APasswordFileIsReadAnewForEveryMessage) {
    SmtpServer server(authenticating(SmtpMode::StartTls));
    TempDir dir;
    const auto file = dir.path() / "smtp-password";
    // The spaces and the newline must be trimmed by the provider, or this login would fail. The
    // unnamed stream closes at the end of the statement, so the file is complete before it is
    // read.
    std::ofstream(file) << "  " << kSmtpPassword << "\n";
    auto options = smtp_options(server, SmtpMode::StartTls);
    options.password.reset();
    options.password_provider = integrations::FileAccountEmailPasswordProvider(file.string());
    SmtpAccountEmailSender sender(std::move(options));

    EXPECT_TRUE(sender.send_verification_code("a@example.com", "123456", 15));
    // The same sender object must now fail, which shows that it did not keep the password from its
    // first send.
    std::ofstream(file, std::ios::trunc) << "rotated-elsewhere";
    expect_error<AccountEmailDeliveryError>(
        [&] { sender.send_verification_code("a@example.com", "123456", 15); }, kNotDelivered);
    std::ofstream(file, std::ios::trunc) << kSmtpPassword;
    EXPECT_TRUE(sender.send_verification_code("a@example.com", "123456", 15));
    // The first and third sends arrived; the one made with the changed file did not.
    EXPECT_EQ(server.messages().size(), 2u);
}

TEST(SmtpConcurrency, SendsFromSeveralThreadsEachUseTheirOwnConnection) {
    SmtpServer server(authenticating(SmtpMode::StartTls));
    SmtpAccountEmailSender sender(smtp_options(server, SmtpMode::StartTls));
    std::vector<std::thread> threads;
    std::atomic<int> delivered{0};
    for (int i = 0; i < 6; ++i) {
        // i is captured by value because the loop goes on changing it. The other locals are
        // captured by reference, which holds because all threads are joined before they go out of
        // scope.
        threads.emplace_back([&, i] {
            if (sender.send_verification_code("user" + std::to_string(i) + "@example.com",
                                              "12345" + std::to_string(i), 15)) {
                ++delivered;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(delivered.load(), 6);
    EXPECT_EQ(server.messages().size(), 6u);
    // Six sends, six connections: a shared or reused connection would give a lower count.
    EXPECT_EQ(server.connections(), 6);
}

}  // namespace
}  // namespace quilvane::testing
