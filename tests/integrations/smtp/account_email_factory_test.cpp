// Building senders: the factory, the sender's settings and the password sources.
#include <fstream>
#include <sstream>

#include "app/database/platform_admin_repository.hpp"
#include "tests/integrations/smtp/smtp_fixture.hpp"

namespace quilvane::testing {
namespace {

using auth::AccountEmailDeliveryError;
using integrations::build_account_email_sender;
using integrations::SmtpAccountEmailSender;

// Expected when a password provider is called directly. A failure seen through the sender has a
// more general message, as the managed tests below show.
constexpr const char* kUnavailable = "The account email credential is unavailable.";

// The smallest configuration that builds an SMTP sender. Keys in extra replace the ones set here,
// so passing a blank ACCOUNT_EMAIL_SMTP_HOST tests a blank host and passing another key simply
// adds it.
Record smtp_config(Record extra = Record::object()) {
    Record config = {{"ACCOUNT_EMAIL_BACKEND", "smtp"}, {"ACCOUNT_EMAIL_SMTP_HOST", "mail.test"}};
    config.update(extra);
    return config;
}

TEST(AccountEmailFactory, NothingConfiguredGivesTheDisabledSender) {
    // A null record, an empty object, a blank backend and " Disabled " must all lead to the same
    // sender, so the backend name is trimmed and compared without regard to case.
    for (const Record& config :
         {Record(), Record::object(), Record{{"ACCOUNT_EMAIL_BACKEND", "  "}},
          Record{{"ACCOUNT_EMAIL_BACKEND", " Disabled "}}}) {
        // The factory returns a real object and not null, so callers can send without a null
        // check. Its send methods report false and don't throw.
        const auto sender = build_account_email_sender(config);
        ASSERT_NE(sender, nullptr);
        EXPECT_FALSE(sender->production_ready());
        EXPECT_FALSE(sender->send_verification_code("a@example.com", "123456", 15));
        EXPECT_FALSE(sender->send_password_reset_code("a@example.com", "123456", 15));
    }
}

TEST(AccountEmailFactory, BuildsTheSmtpSenderWithTheTableDefaults) {
    const auto built =
        build_account_email_sender(smtp_config({{"ACCOUNT_EMAIL_BACKEND", " SMTP "}}));
    // The settings are read through the concrete class. The pointer form of dynamic_cast gives
    // null for another type, which the ASSERT turns into a clear failure before any accessor is
    // used.
    const auto* sender = dynamic_cast<const SmtpAccountEmailSender*>(built.get());
    ASSERT_NE(sender, nullptr);
    EXPECT_TRUE(sender->production_ready());
    EXPECT_EQ(sender->host(), "mail.test");
    EXPECT_EQ(sender->port(), 587);
    EXPECT_EQ(sender->username(), "");
    // The default address applies because SUPPORT_EMAIL is absent. A key that is present but empty
    // is refused instead, as the table in the next test shows.
    EXPECT_EQ(sender->sender_email(), integrations::DEFAULT_SUPPORT_EMAIL);
    EXPECT_TRUE(sender->use_tls());
    EXPECT_FALSE(sender->use_ssl());
    EXPECT_EQ(sender->timeout_seconds(), 10);

    // TLS is on by default, so it has to be switched off explicitly before SSL can be turned on;
    // otherwise the factory refuses the pair. Port and timeout are given as text to show that they
    // are converted.
    const auto other = build_account_email_sender(smtp_config({
        {"ACCOUNT_EMAIL_SMTP_PORT", " 465 "},
        {"ACCOUNT_EMAIL_SMTP_USE_TLS", false},
        {"ACCOUNT_EMAIL_SMTP_USE_SSL", true},
        {"ACCOUNT_EMAIL_SMTP_TIMEOUT_SECONDS", "2.5"},
        {"ACCOUNT_EMAIL_SMTP_USERNAME", "  Mailer@Example.com "},
        {"SUPPORT_EMAIL", "  Help@Example.COM "},
    }));
    const auto* tuned = dynamic_cast<const SmtpAccountEmailSender*>(other.get());
    ASSERT_NE(tuned, nullptr);
    EXPECT_EQ(tuned->port(), 465);
    EXPECT_TRUE(tuned->use_ssl());
    EXPECT_FALSE(tuned->use_tls());
    EXPECT_EQ(tuned->timeout_seconds(), 2.5);
    // The user name is trimmed but keeps its letter case, because it is sent to the server as a
    // login. The sender address is trimmed and lower-cased.
    EXPECT_EQ(tuned->username(), "Mailer@Example.com");
    EXPECT_EQ(tuned->sender_email(), "help@example.com");
}

// Every bad setting must be refused while the sender is being built, so a wrong configuration
// shows up before the first message is sent.
TEST(AccountEmailFactory, RefusesWhatItCannotBuild) {
    struct Case {
        Record config;
        std::string message;
    };
    // Some cases depend on a default or an omission. USE_SSL alone conflicts because TLS is
    // already on, "managed" fails because no secret store is passed, and "FILE" gets past the
    // source check but has no file path. The timeout "nan" may well parse as a number but isn't a
    // positive one, and "25.5" isn't a whole port.
    const std::vector<Case> cases = {
        {{{"ACCOUNT_EMAIL_BACKEND", "ses"}}, "Configured account email backend is unsupported."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_CREDENTIAL_SOURCE", "vault"}}),
         "Configured account email credential source is unsupported."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_CREDENTIAL_SOURCE", "managed"}}),
         "Managed account email credential storage is unavailable."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_CREDENTIAL_SOURCE", "file"},
                      {"ACCOUNT_EMAIL_SMTP_PASSWORD_FILE", "   "}}),
         "Account email credential file is unavailable."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_CREDENTIAL_SOURCE", "FILE"}}),
         "Account email credential file is unavailable."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_HOST", "  "}}),
         "SMTP host and sender email are required."},
        {{{"ACCOUNT_EMAIL_BACKEND", "smtp"}}, "SMTP host and sender email are required."},
        {smtp_config({{"SUPPORT_EMAIL", ""}}), "SMTP host and sender email are required."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_USE_SSL", true}}),
         "SMTP TLS and SSL modes cannot both be enabled."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_PORT", "smtp"}}),
         "SMTP port must be a whole number from 1 to 65535."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_PORT", 70000}}),
         "SMTP port must be a whole number from 1 to 65535."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_PORT", "25.5"}}),
         "SMTP port must be a whole number from 1 to 65535."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_TIMEOUT_SECONDS", "soon"}}),
         "SMTP timeout must be a positive number of seconds."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_TIMEOUT_SECONDS", "nan"}}),
         "SMTP timeout must be a positive number of seconds."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_TIMEOUT_SECONDS", 0}}),
         "SMTP timeout must be a positive number of seconds."},
        // The flags are truth values; a text such as "false" must not read as true.
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_USE_TLS", "false"}}),
         "ACCOUNT_EMAIL_SMTP_USE_TLS must be true or false."},
        // Configured addresses that would write headers or SMTP commands of their own.
        {smtp_config({{"SUPPORT_EMAIL", "support@example.com\r\nBcc: all@example.com"}}),
         "SMTP host, user name and sender email must not contain line breaks."},
        {smtp_config({{"SUPPORT_EMAIL", "support@example.com\nX: y"}}),
         "SMTP host, user name and sender email must not contain line breaks."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_USERNAME", "user\r\nRSET"}}),
         "SMTP host, user name and sender email must not contain line breaks."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_HOST", "mail.test\nevil"}}),
         "SMTP host, user name and sender email must not contain line breaks."},
        {smtp_config({{"ACCOUNT_EMAIL_SMTP_HOST", "mail test/x"}}),
         "SMTP host is not a valid host name."},
    };
    for (const Case& c : cases) {
        // Prints the configuration with any failure, since the cases have no names of their own.
        SCOPED_TRACE(c.config.dump());
        try {
            build_account_email_sender(c.config);
            ADD_FAILURE() << "built";
        } catch (const Error& error) {
            // Compares the full text, because several cases share an error type and the message
            // alone tells which rule refused the configuration.
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

// Sends through a real local server with the password taken from the configuration and then from a
// file. The server demands a login, so a delivered message proves that the right password was
// read.
TEST(AccountEmailFactory, EnvironmentPasswordFileAndPrintedFormKeepThePassword) {
    SmtpServer server(authenticating(SmtpMode::StartTls));
    TempDir dir;
    const auto file = dir.path() / "password";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any provider reads it. The added newline must not become part of the password.
    std::ofstream(file) << kSmtpPassword << "\n";
    // The CA file lets the client verify the server's test certificate during STARTTLS; both
    // configurations need it.
    const Record base = {{"ACCOUNT_EMAIL_BACKEND", "smtp"},
                         {"ACCOUNT_EMAIL_SMTP_HOST", "127.0.0.1"},
                         {"ACCOUNT_EMAIL_SMTP_PORT", server.port()},
                         {"ACCOUNT_EMAIL_SMTP_USERNAME", kSmtpUser},
                         {"ACCOUNT_EMAIL_SMTP_CA_FILE", test_certificates().ca_cert},
                         {"SUPPORT_EMAIL", kSupport}};
    Record environment = base;
    environment["ACCOUNT_EMAIL_SMTP_PASSWORD"] = kSmtpPassword;
    Record from_file = base;
    from_file["ACCOUNT_EMAIL_SMTP_CREDENTIAL_SOURCE"] = "file";
    from_file["ACCOUNT_EMAIL_SMTP_PASSWORD_FILE"] = file.string();
    // A provider wins over the configured password, even a wrong one beside it.
    from_file["ACCOUNT_EMAIL_SMTP_PASSWORD"] = "ignored";
    for (const Record& config : {environment, from_file}) {
        const auto sender = build_account_email_sender(config);
        EXPECT_TRUE(sender->send_verification_code("a@example.com", "123456", 15));
        std::ostringstream printed;
        // The printed form could end up in a log, so it must not contain the password for either
        // source.
        printed << dynamic_cast<const SmtpAccountEmailSender&>(*sender);
        EXPECT_EQ(printed.str().find(kSmtpPassword), std::string::npos);
    }
    // One message for each configuration. The count rules out a send that returned true without
    // reaching the server.
    EXPECT_EQ(server.messages().size(), 2u);
}

TEST(AccountEmailPasswordFile, UnusableContentIsUnavailable) {
    TempDir dir;
    struct Case {
        const char* name;
        std::optional<std::string> content;  // absent: no file at all
    };
    // Covers a file that is absent, empty, only white space, not valid UTF-8 or too large at 100
    // KiB. All five must give the same error, so the caller learns nothing about the content.
    for (const Case& c :
         {Case{"missing", std::nullopt}, Case{"empty", ""}, Case{"blank", " \n\t "},
          Case{"not UTF-8", "pass\xff\xfe"}, Case{"oversized", std::string(100 * 1024, 'p')}}) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the file name, which keeps the files of different cases apart
        // in the one folder.
        const auto path = dir.path() / c.name;
        // Binary mode keeps the bytes exactly as listed. The missing case writes nothing.
        if (c.content) std::ofstream(path, std::ios::binary) << *c.content;
        // Construction sits outside expect_error, so it must succeed even without a file. The file
        // is judged when the provider is called.
        integrations::FileAccountEmailPasswordProvider provider(path.string());
        expect_error<AccountEmailDeliveryError>([&] { provider(); }, kUnavailable);
    }
    const auto good = dir.path() / "good";
    // White space is removed at both ends, but the blank inside "pa ss" belongs to the password
    // and stays.
    std::ofstream(good) << "\n  pa ss  \n";
    EXPECT_EQ(integrations::FileAccountEmailPasswordProvider(good.string())(), "pa ss");
}

TEST(AccountEmailSecretScope, IsThePlatformScopeOfTheLowerCasedUser) {
    const auto scope = integrations::account_email_secret_scope("  Mailer@Example.COM ");
    EXPECT_EQ(scope.store_id(), 0);
    EXPECT_EQ(scope.channel(), "account_email");
    EXPECT_EQ(scope.external_account_id(), "mailer@example.com");
    EXPECT_EQ(scope.purpose(), "smtp-app-password");
    // A blank user name falls back to the support address, so the scope never has an empty account
    // id.
    EXPECT_EQ(integrations::account_email_secret_scope("  ").external_account_id(),
              integrations::DEFAULT_SUPPORT_EMAIL);
}

// The managed source reads the platform credential row, so it runs on both backends.
class ManagedAccountEmailPassword : public BackendTest {
  protected:
    // Shared between the test and the provider or sender it builds, so a test can add or delete a
    // secret afterwards and see the effect. GoogleTest makes a new fixture for each test, so no
    // secret carries over.
    std::shared_ptr<security::InMemorySecretStore> store =
        std::make_shared<security::InMemorySecretStore>();
};

// Goes through three states of the credential row: no row, a row without a reference, and a row
// whose reference belongs to another user. The same provider object is used throughout, so it must
// read the row again on each call.
TEST_P(ManagedAccountEmailPassword, NeedsARowWithAReference) {
    integrations::ManagedAccountEmailPasswordProvider provider(store, kSmtpUser);
    expect_error<AccountEmailDeliveryError>([&] { provider(); }, kUnavailable);
    database::platform_admin_repository::set_ai_credential("account_email_smtp", std::nullopt,
                                                           std::nullopt);
    expect_error<AccountEmailDeliveryError>([&] { provider(); }, kUnavailable);

    // A reference stored for another user's scope is not handed out.
    const auto other = store->put_secret(
        kSmtpPassword, integrations::account_email_secret_scope("other@quilvane.test"), "k1");
    database::platform_admin_repository::set_ai_credential("account_email_smtp", other.reference,
                                                           "****");
    // The provider asks with its own user's scope, so the store refuses the reference. This error
    // keeps its own type and message and isn't turned into the "unavailable" one.
    expect_error<security::ProviderSecretError>([&] { provider(); },
                                                "Credential is unavailable for this scope.");
}

TEST_P(ManagedAccountEmailPassword, SendsWithTheStoredSecretAndFailsWithoutIt) {
    SmtpServer server(authenticating(SmtpMode::StartTls));
    const Record config = {{"ACCOUNT_EMAIL_BACKEND", "smtp"},
                           {"ACCOUNT_EMAIL_SMTP_HOST", "127.0.0.1"},
                           {"ACCOUNT_EMAIL_SMTP_PORT", std::to_string(server.port())},
                           {"ACCOUNT_EMAIL_SMTP_USERNAME", kSmtpUser},
                           {"ACCOUNT_EMAIL_SMTP_CREDENTIAL_SOURCE", " Managed "},
                           {"ACCOUNT_EMAIL_SMTP_CA_FILE", test_certificates().ca_cert},
                           {"SUPPORT_EMAIL", kSupport}};
    // Built before any credential exists. That has to work, because the secret is looked up when a
    // message is sent.
    const auto sender = build_account_email_sender(config, store);

    // The provider's own error is replaced by a general delivery message, so callers of the sender
    // don't see why the password was missing.
    expect_error<AccountEmailDeliveryError>(
        [&] { sender->send_verification_code("a@example.com", "123456", 15); },
        "The account email could not be delivered.");
    // The password is fetched before the server is contacted, so a missing credential costs no
    // connection.
    EXPECT_EQ(server.connections(), 0);

    // The secret goes into the store first, since the row needs the reference that put_secret
    // returns. The row itself holds just that reference and a masked text, not the password.
    const auto stored = store->put_secret(
        kSmtpPassword, integrations::account_email_secret_scope(kSmtpUser), "smtp-1");
    database::platform_admin_repository::set_ai_credential("account_email_smtp", stored.reference,
                                                           "****");
    // The sender that failed above now succeeds without being rebuilt.
    EXPECT_TRUE(sender->send_verification_code("a@example.com", "123456", 15));
    const auto messages = server.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["login"], kSmtpUser);

    // The secret is read anew for every message: once it is gone, sends fail.
    store->delete_secret(stored.reference, integrations::account_email_secret_scope(kSmtpUser));
    // The row still points to the deleted secret, so a leftover reference must fail in the same
    // way as a missing row.
    expect_error<AccountEmailDeliveryError>(
        [&] { sender->send_verification_code("a@example.com", "123456", 15); },
        "The account email could not be delivered.");
}

// GoogleTest runs the TEST_P bodies above only once their suite is instantiated, so removing this
// line would drop both tests from the run.
QUILVANE_BOTH_BACKENDS(ManagedAccountEmailPassword);

}  // namespace
}  // namespace quilvane::testing
