#pragma once
// Shared pieces of the SMTP sender tests: sender options aimed at a test
// server, and the message parts as the server's MIME reader saw them.
#include <gtest/gtest.h>

#include <string>

#include "app/integrations/smtp_account_email_sender.hpp"
#include "tests/support/smtp_server.hpp"
#include "tests/support/test_certificates.hpp"

namespace quilvane::testing {

inline constexpr const char* kSmtpUser = "mailer@quilvane.test";
inline constexpr const char* kSmtpPassword = "s3cret-app-Passw0rd";
inline constexpr const char* kSupport = "support@quilvane.test";

// Options reaching `server` at 127.0.0.1 in its mode, trusting the test CA,
// logging in as kSmtpUser with kSmtpPassword.
inline integrations::SmtpAccountEmailSenderOptions smtp_options(const SmtpServer& server,
                                                                SmtpMode mode) {
    return {
        .host = "127.0.0.1",
        .port = server.port(),
        .username = kSmtpUser,
        .password = kSmtpPassword,
        .sender_email = kSupport,
        .use_tls = mode == SmtpMode::StartTls,
        .use_ssl = mode == SmtpMode::ImplicitTls,
        .timeout_seconds = 5,
        .ca_file = test_certificates().ca_cert,
    };
}

inline SmtpServerOptions authenticating(SmtpMode mode) {
    return {.mode = mode, .user = kSmtpUser, .password = kSmtpPassword};
}

inline std::string part_text(const Record& message, const std::string& content_type) {
    // Text parts travel with CRLF line ends; compare them with "\n".
    const Record* part = find_part(message.at("tree"), content_type);
    std::string text = part ? part->value("text", "") : std::string();
    std::erase(text, '\r');
    return text;
}

}  // namespace quilvane::testing
