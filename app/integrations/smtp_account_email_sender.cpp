/*
 * Sends account codes over SMTP through libcurl and builds the sender from configuration. The
 * builder picks the backend and the password source, and the constructor checks all settings, so a
 * wrong host, port or mode shows up before the first mail. A send composes the message, then
 * fetches the password, then runs one session on a fresh curl handle; the connection check takes
 * the same path without a message. No connection is kept between calls. Failures while composing,
 * fetching or connecting reach the caller as one fixed error text per operation, without the
 * cause.
 */
#include "app/integrations/smtp_account_email_sender.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "app/common/text.hpp"
#include "app/database/platform_admin_repository.hpp"
#include "app/integrations/account_email_message.hpp"
#include "app/integrations/brand_assets.hpp"

namespace quilvane::integrations {
namespace {

using auth::AccountEmailDeliveryError;

// The file is read whole into memory, so its size is checked against this first.
constexpr std::uintmax_t kMaxPasswordFileBytes = 64 * 1024;

// Wipes a password copy when it goes out of scope.
struct Wiped {
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be
    // freed. It covers the string's length at destruction, so shortening the value earlier would
    // leave the cut-off bytes unwiped.
    std::string value;
    ~Wiped() {
        if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
    }
};

void ensure_curl() {
    // A local static is initialised once even when threads race here. The outcome is remembered,
    // so after a failure each later call throws as well.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) throw Error("libcurl could not be initialised.");
}

int parse_port(const Record& value) {
    static constexpr const char* kMessage = "SMTP port must be a whole number from 1 to 65535.";
    // Parsed in a wide type so that 70000 reaches the range check below instead of being cut down
    // to another port by the cast.
    long long port = 0;
    if (value.is_number_integer()) {
        port = value.get<long long>();
    } else if (value.is_string()) {
        const std::string text = text::trim(value.get<std::string>());
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, port);
        // The whole trimmed text must be digits: " 587 " is accepted, while "587x" stops short of
        // the end and is refused, as are an empty text and "+587", since from_chars takes no plus
        // sign.
        if (text.empty() || ec != std::errc() || ptr != end) throw InvalidValue(kMessage);
    } else {
        throw InvalidValue(kMessage);
    }
    if (port < 1 || port > 65535) throw InvalidValue(kMessage);
    return static_cast<int>(port);
}

double parse_timeout(const Record& value) {
    static constexpr const char* kMessage = "SMTP timeout must be a positive number of seconds.";
    double seconds = 0;
    if (value.is_number()) {
        seconds = value.get<double>();
    } else if (value.is_string()) {
        const std::string text = text::trim(value.get<std::string>());
        const char* end = text.data() + text.size();
        // from_chars also accepts "inf" and "nan" for a double, which is why the check below asks
        // for a finite number. "2.5" is a valid setting.
        const auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
        if (text.empty() || ec != std::errc() || ptr != end) throw InvalidValue(kMessage);
    } else {
        throw InvalidValue(kMessage);
    }
    // Above a day is a typo, and would overflow the millisecond options.
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > 86400) throw InvalidValue(kMessage);
    return seconds;
}

// "smtp://host:port" or "smtps://host:port", host checked by libcurl's URL parser.
std::optional<std::string> smtp_url(const std::string& host, int port, bool implicit_tls) {
    CURLU* url = curl_url();
    if (!url) return std::nullopt;
    std::string name = host;
    // An IPv6 address needs brackets in a URL, as its colons would otherwise be read as the start
    // of a port: "::1" becomes "[::1]", and one already bracketed is left alone.
    if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";
    const std::string port_text = std::to_string(port);
    std::optional<std::string> out;
    if (curl_url_set(url, CURLUPART_SCHEME, implicit_tls ? "smtps" : "smtp", 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_HOST, name.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_PORT, port_text.c_str(), 0) == CURLUE_OK) {
        char* text = nullptr;
        // The text is copied into `out` before libcurl's own buffer is released. If any step
        // fails, `out` stays empty and the handle is still cleaned up.
        if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) out = text;
        curl_free(text);
    }
    curl_url_cleanup(url);
    return out;
}

// Read position in a message that it only points to; both must stay alive until the transfer ends.
struct Upload {
    const std::string* data;
    std::size_t offset = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    // libcurl calls this repeatedly for the next piece. With a 65,536-byte buffer, a message of
    // 100,000 bytes goes out as 65,536 and then 34,464; after that it returns 0, which means end
    // of data.
    auto* upload = static_cast<Upload*>(user);
    const std::size_t left = upload->data->size() - upload->offset;
    const std::size_t n = std::min(left, size * count);
    std::memcpy(buffer, upload->data->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

// Without a write callback libcurl prints server replies to standard output. The full count must
// be returned, because a smaller one makes libcurl abort the transfer.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::optional<std::string> optional_text(const Record& config, const char* key) {
    if (!config.is_object()) return std::nullopt;
    const auto it = config.find(key);
    // A missing key and a null both count as not set, but an empty string is returned as it is;
    // callers decide what empty means.
    if (it == config.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw InvalidValue(std::string(key) + " must be text.");
    return it->get<std::string>();
}

// Leaves the type unchecked, so that the port and the time-out may be given as a number or as text
// and their parsers can judge.
Record raw_value(const Record& config, const char* key, Record fallback) {
    if (!config.is_object()) return fallback;
    const auto it = config.find(key);
    if (it == config.end() || it->is_null()) return fallback;
    return *it;
}

bool flag_value(const Record& config, const char* key, bool fallback) {
    const Record value = raw_value(config, key, fallback);
    // Only a real boolean will do; the text "true" is refused rather than converted.
    if (!value.is_boolean()) throw InvalidValue(std::string(key) + " must be true or false.");
    return value.get<bool>();
}

std::string lower_trim(std::string_view value) { return text::lower(text::trim(value)); }

}  // namespace

security::ProviderSecretScope account_email_secret_scope(std::string_view username) {
    // Trimming and lower-casing make differently typed forms of one user name lead to the same
    // scope. A blank name falls back to the support address.
    std::string account = lower_trim(username);
    if (account.empty()) account = text::lower(DEFAULT_SUPPORT_EMAIL);
    return security::ProviderSecretScope(0, "account_email", account, "smtp-app-password");
}

ManagedAccountEmailPasswordProvider::ManagedAccountEmailPasswordProvider(
    std::shared_ptr<security::ProviderSecretStore> secret_store, std::string_view username)
    : store_(std::move(secret_store)), username_(username) {
    // A missing store is reported when the sender is built, not at the first mail.
    if (!store_) throw Error("Managed account email credential storage is unavailable.");
}

std::optional<std::string> ManagedAccountEmailPasswordProvider::operator()() const {
    // The row is looked up on each call, so a changed reference takes effect with the next mail
    // without rebuilding the sender.
    const std::optional<Record> row =
        database::platform_admin_repository::get_ai_credential(ACCOUNT_EMAIL_CREDENTIAL_PROVIDER);
    if (!row) throw AccountEmailDeliveryError(std::string(ACCOUNT_EMAIL_CREDENTIAL_UNAVAILABLE));
    const auto it = row->find("credential_reference");
    // The order matters: the iterator is read only once the key is known to exist, and the text
    // only once it is known to be a string. Trimming serves the blank test alone; the reference is
    // handed on unchanged.
    if (it == row->end() || !it->is_string() || text::trim(it->get<std::string>()).empty()) {
        throw AccountEmailDeliveryError(std::string(ACCOUNT_EMAIL_CREDENTIAL_UNAVAILABLE));
    }
    return store_->get_secret(it->get<std::string>(), account_email_secret_scope(username_));
}

FileAccountEmailPasswordProvider::FileAccountEmailPasswordProvider(std::string_view path)
    : path_(text::trim(path)) {
    // An unset path setting arrives here as empty text and fails at once. Whether the file exists
    // is found out only when the password is asked for.
    if (path_.empty()) throw Error("Account email credential file is unavailable.");
}

std::optional<std::string> FileAccountEmailPasswordProvider::operator()() const {
    const auto unavailable = [] {
        return AccountEmailDeliveryError(std::string(ACCOUNT_EMAIL_CREDENTIAL_UNAVAILABLE));
    };
    std::error_code ec;
    // The error_code form reports a missing file through `ec` instead of an exception whose text
    // would hold the path.
    const std::uintmax_t size = std::filesystem::file_size(path_, ec);
    if (ec || size > kMaxPasswordFileBytes) throw unavailable();
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw unavailable();
    // Holds the raw file content, so it is wiped on every way out, including the throws below.
    Wiped content{std::string((std::istreambuf_iterator<char>(in)), {})};
    if (in.bad() || !text::is_valid_utf8(content.value)) throw unavailable();
    // Drops the line break that editors put at the end of a file: "secret\n" gives "secret". A
    // password that itself starts or ends with white space cannot be supplied this way.
    std::string password = text::trim(content.value);
    if (password.empty()) throw unavailable();
    return password;
}

SmtpAccountEmailSender::SmtpAccountEmailSender(SmtpAccountEmailSenderOptions options)
    : host_(text::trim(options.host)),
      username_(text::trim(options.username.value_or(""))),
      password_(options.password.value_or("")),
      sender_email_(lower_trim(options.sender_email)),
      use_tls_(options.use_tls),
      use_ssl_(options.use_ssl),
      password_provider_(std::move(options.password_provider)),
      ca_file_(std::move(options.ca_file)),
      logo_source_(std::move(options.logo_source)) {
    // The options came by value and the password was copied into the member above, so this clears
    // the leftover copy before any check can throw.
    if (options.password) OPENSSL_cleanse(options.password->data(), options.password->size());
    if (host_.empty() || sender_email_.empty()) {
        throw InvalidValue("SMTP host and sender email are required.");
    }
    if (!header_safe(host_) || !header_safe(username_) || !header_safe(sender_email_)) {
        throw InvalidValue("SMTP host, user name and sender email must not contain line breaks.");
    }
    port_ = parse_port(options.port);
    // build_account_email_sender() turns TLS (STARTTLS) on by default, so a configuration for
    // implicit TLS has to set the TLS flag to false as well as the SSL flag to true, or it is
    // refused here.
    if (use_tls_ && use_ssl_) throw InvalidValue("SMTP TLS and SSL modes cannot both be enabled.");
    timeout_seconds_ = parse_timeout(options.timeout_seconds);
    // A trial run whose result is dropped: it makes a malformed host fail now. Each session builds
    // the URL again.
    if (!smtp_url(host_, port_, use_ssl_))
        throw InvalidValue("SMTP host is not a valid host name.");
    // The default reads the logo file for each mail, so a replaced logo is picked up without a
    // restart.
    if (!logo_source_) logo_source_ = [] { return brand_logo_bytes(); };
    ensure_curl();
}

bool SmtpAccountEmailSender::send_verification_code(std::string_view email, std::string_view code,
                                                    int expires_minutes) {
    return send_code(email, code, expires_minutes, false);
}

bool SmtpAccountEmailSender::send_password_reset_code(std::string_view email, std::string_view code,
                                                      int expires_minutes) {
    return send_code(email, code, expires_minutes, true);
}

std::string SmtpAccountEmailSender::login_password() const {
    // A provider takes precedence over the configured password, even when both are given. No
    // answer from it becomes an empty string, which both callers treat as failure.
    if (!password_provider_) return password_;
    std::optional<std::string> answer = password_provider_();
    return answer ? std::move(*answer) : std::string();
}

namespace {

// One SMTP session: connect (implicit TLS or STARTTLS as configured), log in
// when there is a user name, then either hand over `message` to `recipient` or,
// without a message, send NOOP. QUIT goes out when the handle is cleaned up.
// True when libcurl reports success.
struct Session {
    // The members are references, so a Session must not outlive the call it is built for; the
    // callers keep the URL and the password in locals until the session has ended.
    const std::string& url;
    bool starttls;
    const std::string& username;
    const std::string& password;
    const std::optional<std::string>& ca_file;
    double timeout_seconds;
};

bool run_session(const Session& s, const std::string& sender, const std::string* recipient,
                 const std::string* message) {
    // `recipient` is read only when there is a message, so pass both or neither. A fresh handle
    // means no option or login carries over from an earlier session.
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return false;
    CURL* h = curl.get();
    // Rounded up because libcurl takes 0 as "use the default" rather than "at once": 0.0004 s is
    // 0.4 ms and becomes 1. The one-day cap keeps three times the value at 259,200,000, which fits
    // a 32-bit long.
    const long timeout_ms = std::lround(std::ceil(s.timeout_seconds * 1000));
    curl_easy_setopt(h, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    // Keeps libcurl from using signals for its time-outs, which would disturb other threads of the
    // process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // With CURLUSESSL_ALL the session fails if the server offers no STARTTLS, instead of going on
    // unencrypted. An smtps URL is encrypted from the first byte and needs no upgrade, so NONE is
    // right there.
    curl_easy_setopt(h, CURLOPT_USE_SSL, s.starttls ? CURLUSESSL_ALL : CURLUSESSL_NONE);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to carry the name of the host connected to.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Replaces libcurl's default CA bundle for this session, for servers whose certificate comes
    // from a private authority.
    if (s.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, s.ca_file->c_str());
    // The time-out bounds connecting, TLS, greeting and login; the whole
    // exchange gets three times as long so a stalled server cannot hold a send.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 3 * timeout_ms);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    if (!s.username.empty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, s.username.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, s.password.c_str());
    }
    // libcurl copies string options but not this list, so the list has to live until the transfer
    // is done; the same holds for `upload` below.
    std::unique_ptr<curl_slist, SlistFree> recipients;
    const std::string from = "<" + sender + ">";
    Upload upload{message};
    if (message) {
        recipients.reset(curl_slist_append(nullptr, ("<" + *recipient + ">").c_str()));
        if (!recipients) return false;
        curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, read_upload);
        curl_easy_setopt(h, CURLOPT_READDATA, &upload);
        // The cast is required: the option is passed through variable arguments, where libcurl
        // reads a curl_off_t whatever was given.
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message->size()));
    } else {
        // Replaces the command libcurl would send by default when there is no mail to upload. It
        // follows the login, so success shows that the server also accepted the user name and
        // password, if set.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "NOOP");
    }
    return curl_easy_perform(h) == CURLE_OK;
}

}  // namespace

bool SmtpAccountEmailSender::send_code(std::string_view email, std::string_view code,
                                       int expires_minutes, bool reset) {
    const auto not_delivered = [] {
        return AccountEmailDeliveryError(std::string(ACCOUNT_EMAIL_NOT_DELIVERED));
    };
    // Every failure below is told as the one delivery error: the reason (no
    // password, refused login, unreachable server, bad address) stays inside.
    std::string message;
    std::string recipient;
    try {
        // Trimmed and lower-cased here, as the message builder expects. The message is composed
        // before the password is fetched, so a bad address fails without touching the secret.
        recipient = lower_trim(email);
        const AccountEmailWording wording = account_email_wording(
            reset ? AccountEmailKind::PasswordReset : AccountEmailKind::Verification);
        if (recipient.empty() || !header_safe(recipient)) throw not_delivered();
        message = build_account_email_mime({
            .sender_email = sender_email_,
            .recipient = recipient,
            .subject = std::string(wording.subject),
            .english_heading = std::string(wording.english_heading),
            .code = std::string(code),
            .expires_minutes = expires_minutes,
            .logo_png = logo_source_(),
            .sent_at = std::time(nullptr),
        });
    } catch (const std::exception&) {
        throw not_delivered();
    }
    Wiped password;
    // Without a user name there is no login, so the password source is not asked at all.
    if (!username_.empty()) {
        try {
            password.value = login_password();
        } catch (const std::exception&) {
            throw not_delivered();
        }
        // An empty password ends the send here, before any connection is opened.
        if (password.value.empty()) throw not_delivered();
    }
    const std::optional<std::string> url = smtp_url(host_, port_, use_ssl_);
    if (!url) throw not_delivered();
    if (!run_session({*url, use_tls_, username_, password.value, ca_file_, timeout_seconds_},
                     sender_email_, &recipient, &message)) {
        throw not_delivered();
    }
    // The result is true or an exception, never false; callers have to catch the error to notice a
    // failed delivery.
    return true;
}

// Follows the steps of send_code() from the password on, but passes no message, so nothing is
// mailed. It too returns true or throws, with its own error text.
bool SmtpAccountEmailSender::verify_connection() {
    const auto not_authenticated = [] {
        return AccountEmailDeliveryError(std::string(ACCOUNT_EMAIL_NOT_AUTHENTICATED));
    };
    Wiped password;
    if (!username_.empty()) {
        try {
            password.value = login_password();
        } catch (const std::exception&) {
            throw not_authenticated();
        }
        if (password.value.empty()) throw not_authenticated();
    }
    const std::optional<std::string> url = smtp_url(host_, port_, use_ssl_);
    if (!url ||
        !run_session({*url, use_tls_, username_, password.value, ca_file_, timeout_seconds_},
                     sender_email_, nullptr, nullptr)) {
        throw not_authenticated();
    }
    return true;
}

std::ostream& operator<<(std::ostream& out, const SmtpAccountEmailSender& sender) {
    // The password is left out, as is whether a provider supplies it, so printing a sender does
    // not reveal it.
    return out << "SmtpAccountEmailSender(host=" << sender.host() << ", port=" << sender.port()
               << ", username=" << sender.username() << ", sender_email=" << sender.sender_email()
               << ", use_tls=" << (sender.use_tls() ? "true" : "false")
               << ", use_ssl=" << (sender.use_ssl() ? "true" : "false") << ")";
}

std::shared_ptr<auth::AccountEmailSender> build_account_email_sender(
    const Record& config, std::shared_ptr<security::ProviderSecretStore> secret_store) {
    std::string backend = lower_trim(optional_text(config, "ACCOUNT_EMAIL_BACKEND").value_or(""));
    if (backend.empty()) backend = "disabled";
    // Returned before any other key is read, so incomplete SMTP settings do no harm while mail is
    // switched off. A missing, null or blank backend counts as disabled.
    if (backend == "disabled") return std::make_shared<auth::DisabledAccountEmailSender>();
    if (backend != "smtp") throw Error("Configured account email backend is unsupported.");

    std::string source =
        lower_trim(optional_text(config, "ACCOUNT_EMAIL_SMTP_CREDENTIAL_SOURCE").value_or(""));
    if (source.empty()) source = "environment";
    if (source != "environment" && source != "file" && source != "managed") {
        throw Error("Configured account email credential source is unsupported.");
    }
    const std::optional<std::string> username =
        optional_text(config, "ACCOUNT_EMAIL_SMTP_USERNAME");
    // Stays empty for "environment", which makes login_password() use the password from the
    // configuration.
    AccountEmailPasswordProvider provider;
    if (source == "managed") {
        // The store is needed for this source alone; a null one throws here but goes unnoticed
        // with the other two.
        provider =
            ManagedAccountEmailPasswordProvider(std::move(secret_store), username.value_or(""));
    } else if (source == "file") {
        provider = FileAccountEmailPasswordProvider(
            optional_text(config, "ACCOUNT_EMAIL_SMTP_PASSWORD_FILE").value_or(""));
    }
    // The constructor judges the values: a missing host arrives as empty text and is refused
    // there. The password is passed on whatever the source, but goes unused once a provider is
    // set.
    return std::make_shared<SmtpAccountEmailSender>(SmtpAccountEmailSenderOptions{
        .host = optional_text(config, "ACCOUNT_EMAIL_SMTP_HOST").value_or(""),
        .port = raw_value(config, "ACCOUNT_EMAIL_SMTP_PORT", 587),
        .username = username,
        .password = optional_text(config, "ACCOUNT_EMAIL_SMTP_PASSWORD"),
        .sender_email =
            optional_text(config, "SUPPORT_EMAIL").value_or(std::string(DEFAULT_SUPPORT_EMAIL)),
        .use_tls = flag_value(config, "ACCOUNT_EMAIL_SMTP_USE_TLS", true),
        .use_ssl = flag_value(config, "ACCOUNT_EMAIL_SMTP_USE_SSL", false),
        .timeout_seconds = raw_value(config, "ACCOUNT_EMAIL_SMTP_TIMEOUT_SECONDS", 10),
        .password_provider = std::move(provider),
        .ca_file = optional_text(config, "ACCOUNT_EMAIL_SMTP_CA_FILE"),
    });
}

}  // namespace quilvane::integrations
