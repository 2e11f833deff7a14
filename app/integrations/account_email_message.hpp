#pragma once
// The bilingual (Arabic and English) account e-mail: its wording per kind, the
// plain-text and HTML bodies, and the whole MIME message with the inline logo.
// Pure functions of their inputs; safe on any thread.
#include <ctime>
#include <string>
#include <string_view>

namespace quilvane::integrations {

enum class AccountEmailKind { Verification, PasswordReset };

struct AccountEmailWording {
    std::string_view subject;
    std::string_view english_heading;
};

// "Verify your Quilvane account" / "Reset your Quilvane password" and their headings.
AccountEmailWording account_email_wording(AccountEmailKind kind);

// The Arabic heading follows the subject: the reset heading when the subject,
// lower-cased, contains "reset", else the verification heading.
std::string_view arabic_heading_for(std::string_view subject);

// True when the text may stand in a header or an SMTP command: no CR, LF, NUL
// or other control character. What keeps a recipient, a sender or a subject
// from adding headers or recipients of its own.
bool header_safe(std::string_view text) noexcept;

// The plain-text part, lines joined by "\n"; the code is written unchanged.
std::string account_email_plain_text(std::string_view code, int expires_minutes,
                                     std::string_view english_heading,
                                     std::string_view sender_email);

// The HTML part; the code and the sender are escaped. With `with_logo` the brand
// mark is the image cid:quilvane-logo, else the text mark "Quilvane".
std::string account_email_html(std::string_view code, int expires_minutes,
                               std::string_view arabic_heading, std::string_view sender_email,
                               bool with_logo);

struct AccountEmailMessage {
    std::string sender_email;  // From (as "Quilvane Support <...>") and Reply-To
    std::string recipient;     // To, already trimmed and lower-cased
    std::string subject;
    std::string english_heading;
    std::string code;
    int expires_minutes = 0;
    std::string logo_png;  // empty: no related image, the HTML shows the text mark
    std::time_t sent_at = 0;
};

// The message as sent over SMTP, CRLF line ends: multipart/alternative of the
// plain text and the HTML, the HTML inside multipart/related with the logo
// (Content-ID <quilvane-logo>, inline, "quilvane-logo.png") when there is one.
// Raises InvalidValue when the sender, recipient or subject is not header_safe.
std::string build_account_email_mime(const AccountEmailMessage& message);

}  // namespace quilvane::integrations
