#pragma once
// Account e-mail over SMTP (libcurl): the sender, the three sources of its
// password and the factory that builds a sender from the central server's
// configuration.
//
// The sender keeps no state between messages: each send opens its own
// connection, fetches the password anew and closes with QUIT, so one sender may
// serve many threads at once. TLS always verifies the certificate and the host
// name; STARTTLS is required (never tried) when asked for. No error, log or
// printed form carries the password, and libcurl's verbose output stays off.
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/auth/account_email_sender.hpp"
#include "app/common/record.hpp"
#include "server/security/provider_secret_store.hpp"

namespace quilvane::integrations {

// Provider key of the platform credential row whose reference names the SMTP password.
inline constexpr std::string_view ACCOUNT_EMAIL_CREDENTIAL_PROVIDER = "account_email_smtp";
// Sender and reply-to address when SUPPORT_EMAIL is not configured.
inline constexpr std::string_view DEFAULT_SUPPORT_EMAIL = "support@quilvane.example";

inline constexpr std::string_view ACCOUNT_EMAIL_CREDENTIAL_UNAVAILABLE =
    "The account email credential is unavailable.";
inline constexpr std::string_view ACCOUNT_EMAIL_NOT_DELIVERED =
    "The account email could not be delivered.";
inline constexpr std::string_view ACCOUNT_EMAIL_NOT_AUTHENTICATED =
    "The account email connection could not be authenticated.";

// Scope of the SMTP password: store 0, channel "account_email", the user name
// trimmed and lower-cased (the default support address without one), purpose
// "smtp-app-password".
security::ProviderSecretScope account_email_secret_scope(std::string_view username);

// Answers the password for one login; absent counts as empty. May raise
// AccountEmailDeliveryError (or the store's errors) when it has none.
using AccountEmailPasswordProvider = std::function<std::optional<std::string>()>;

// Reads the platform credential row "account_email_smtp" and the secret its
// reference names, anew at each call. No store: Error "Managed account email
// credential storage is unavailable." at construction. No row or reference:
// AccountEmailDeliveryError "The account email credential is unavailable.";
// the store's errors pass unchanged.
class ManagedAccountEmailPasswordProvider {
  public:
    ManagedAccountEmailPasswordProvider(std::shared_ptr<security::ProviderSecretStore> secret_store,
                                        std::string_view username);
    std::optional<std::string> operator()() const;

  private:
    std::shared_ptr<security::ProviderSecretStore> store_;
    std::string username_;
};

// Reads the whole file as UTF-8 and trims it, anew at each call. A blank path:
// Error "Account email credential file is unavailable." at construction. An
// unreadable, non-UTF-8, oversized or empty file: AccountEmailDeliveryError
// "The account email credential is unavailable.".
class FileAccountEmailPasswordProvider {
  public:
    explicit FileAccountEmailPasswordProvider(std::string_view path);
    std::optional<std::string> operator()() const;

  private:
    std::string path_;
};

struct SmtpAccountEmailSenderOptions {
    std::string host;
    Record port = 587;  // a whole number, or text holding one
    std::optional<std::string> username{};
    std::optional<std::string> password{};  // used when there is no password_provider
    std::string sender_email;
    bool use_tls = true;          // upgrade a plain connection with STARTTLS
    bool use_ssl = false;         // implicit TLS from the first byte
    Record timeout_seconds = 10;  // seconds, fractions allowed; a number or text
    AccountEmailPasswordProvider password_provider{};
    // Extra trust anchors (PEM file) in place of the system's, for a relay with a
    // private CA; absent: the platform's default trust store.
    std::optional<std::string> ca_file{};
    // The logo bytes of each message; default brand_logo_bytes(). Empty bytes
    // give the text mark.
    std::function<std::string()> logo_source{};
};

class SmtpAccountEmailSender final : public auth::AccountEmailSender {
  public:
    // Host and user name trimmed, sender trimmed and lower-cased. InvalidValue:
    // "SMTP host and sender email are required.", "SMTP TLS and SSL modes cannot
    // both be enabled.", "SMTP port must be a whole number from 1 to 65535.",
    // "SMTP timeout must be a positive number of seconds." (at most a day), "SMTP
    // host is not a valid host name.", and "SMTP host, user name and sender email
    // must not contain line breaks." for CR, LF or other control characters, which
    // would let a setting write SMTP commands or headers.
    explicit SmtpAccountEmailSender(SmtpAccountEmailSenderOptions options);

    // The recipient is trimmed and lower-cased; one holding a line break is
    // refused before anything is sent. Any failure, connecting or sending:
    // AccountEmailDeliveryError "The account email could not be delivered."
    bool send_verification_code(std::string_view email, std::string_view code,
                                int expires_minutes) override;
    bool send_password_reset_code(std::string_view email, std::string_view code,
                                  int expires_minutes) override;
    bool production_ready() const noexcept override { return true; }

    // Connects (TLS, login) as for a send, sends NOOP and closes; true on success.
    // Any failure: AccountEmailDeliveryError "The account email connection could
    // not be authenticated."
    bool verify_connection();

    const std::string& host() const noexcept { return host_; }
    int port() const noexcept { return port_; }
    const std::string& username() const noexcept { return username_; }
    const std::string& sender_email() const noexcept { return sender_email_; }
    bool use_tls() const noexcept { return use_tls_; }
    bool use_ssl() const noexcept { return use_ssl_; }
    double timeout_seconds() const noexcept { return timeout_seconds_; }

  private:
    bool send_code(std::string_view email, std::string_view code, int expires_minutes, bool reset);
    std::string login_password() const;

    std::string host_;
    int port_ = 587;
    std::string username_;
    std::string password_;
    std::string sender_email_;
    bool use_tls_ = true;
    bool use_ssl_ = false;
    double timeout_seconds_ = 10;
    AccountEmailPasswordProvider password_provider_;
    std::optional<std::string> ca_file_;
    std::function<std::string()> logo_source_;
};

// "SmtpAccountEmailSender(host=..., port=..., username=..., sender_email=...,
// use_tls=..., use_ssl=...)": never the password.
std::ostream& operator<<(std::ostream& out, const SmtpAccountEmailSender& sender);

// Builds the sender the central server's configuration asks for. `config` is an
// object of the ACCOUNT_EMAIL_* and SUPPORT_EMAIL keys: texts, the port and
// time-out as numbers or texts, ACCOUNT_EMAIL_SMTP_USE_TLS / _USE_SSL as JSON
// booleans (anything else there is refused, so "false" cannot read as true).
// Nothing configured gives the disabled sender. Error "Configured account email
// backend is unsupported." / "Configured account email credential source is
// unsupported.", the sender's and the providers' construction errors.
// ACCOUNT_EMAIL_SMTP_CA_FILE, when set, is the sender's ca_file.
std::shared_ptr<auth::AccountEmailSender> build_account_email_sender(
    const Record& config, std::shared_ptr<security::ProviderSecretStore> secret_store = nullptr);

}  // namespace quilvane::integrations
