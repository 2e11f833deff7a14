/*
 * Builds the account mail as one string, from the innermost layer out. The plain and HTML bodies
 * are formatted first, then each is given CRLF line ends, base64-encoded and headed as a MIME
 * part; the HTML is wrapped together with the logo if there is one, and the two versions are
 * joined below the message headers. Values that land in a header line are checked before anything
 * is built, whereas the code and the headings travel only inside encoded bodies. Nothing is shared
 * between calls, but each message draws fresh random boundaries and a fresh Message-ID.
 */
#include "app/integrations/account_email_message.hpp"

#include <fmt/format.h>

#include "app/common/base64.hpp"
#include "app/common/error.hpp"
#include "app/common/ids.hpp"
#include "app/common/text.hpp"
#include "app/integrations/brand_assets.hpp"

namespace quilvane::integrations {
namespace {

constexpr std::string_view kVerifyArabic = "رمز تأكيد حسابك";
constexpr std::string_view kResetArabic = "رمز استرجاع كلمة المرور";
constexpr std::string_view kSenderName = "Quilvane Support";

// Base64 in lines of 76 characters, as MIME bodies require.
std::string base64_lines(std::string_view bytes) {
    const std::string encoded = base64_encode(bytes);
    std::string out;
    // Each line of 76 adds two bytes, which is one per 38, and the 2 covers a short last line: 100
    // encoded characters become lines of 76 and 24, 104 bytes in all, and 100 + 2 + 2 is reserved.
    // Empty input gives no line at all.
    out.reserve(encoded.size() + encoded.size() / 38 + 2);
    for (std::size_t i = 0; i < encoded.size(); i += 76) {
        out.append(encoded, i, 76);
        out += "\r\n";
    }
    return out;
}

// Text written with "\n" line ends, as CRLF for the wire.
std::string crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        // The input must hold bare "\n" only; text that already has "\r\n" would come out as
        // "\r\r\n".
        if (c == '\n') out += '\r';
        out.push_back(c);
    }
    return out;
}

// RFC 5322 date in UTC; names spelled out so no locale can change them.
std::string rfc5322_date(std::time_t when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&when, &tm);
    // tm_wday counts from Sunday as 0, tm_mon from January as 0 and tm_year from 1900, so time 0
    // gives "Thu, 01 Jan 1970 00:00:00 +0000".
    return fmt::format("{}, {:02d} {} {} {:02d}:{:02d}:{:02d} +0000", kDays[tm.tm_wday], tm.tm_mday,
                       kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// ASCII subjects go as they are; others as one RFC 2047 encoded word.
std::string subject_header(std::string_view subject) {
    // The loop variable is unsigned because a signed char would hold UTF-8 bytes as negative
    // numbers and the test against 0x80 would never be true.
    for (unsigned char c : subject) {
        if (c >= 0x80) return "=?utf-8?b?" + base64_encode(subject) + "?=";
    }
    return std::string(subject);
}

std::string domain_of(std::string_view address) {
    const std::size_t at = address.rfind('@');
    // Text without "@" or ending in it has no domain, so a name under the reserved "invalid"
    // top-level domain stands in and the Message-ID keeps its left@right form.
    if (at == std::string_view::npos || at + 1 == address.size()) return "quilvane.invalid";
    return std::string(address.substr(at + 1));
}

// Base64 has no "=" followed by "_", so a boundary starting with "=_" cannot
// occur inside any encoded part.
std::string new_boundary() { return "=_quilvane_" + random_hex(12); }

std::string text_part(std::string_view subtype, std::string_view body) {
    // Line ends are converted before encoding, since base64 hides them from the transport and the
    // decoded text must itself have CRLF.
    return fmt::format(
        "Content-Type: text/{}; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n{}",
        subtype, base64_lines(crlf(body)));
}

std::string logo_part(std::string_view png) {
    // The Content-ID is what the HTML refers to as cid:quilvane-logo, so the two names must change
    // together. The PNG skips crlf(), which would corrupt binary data.
    return "Content-Type: image/png; name=\"quilvane-logo.png\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-ID: <quilvane-logo>\r\n"
           "Content-Disposition: inline; filename=\"quilvane-logo.png\"\r\n\r\n" +
           base64_lines(png);
}

std::string multipart(std::string_view subtype, const std::string& boundary,
                      std::initializer_list<std::string> parts, std::string_view extra = {}) {
    // The result starts with its own Content-Type header, just like the parts it takes, so one
    // multipart can be a part of another. `extra` follows the boundary parameter directly and has
    // to bring its own leading ";".
    std::string out = fmt::format("Content-Type: multipart/{}; boundary=\"{}\"{}\r\n\r\n", subtype,
                                  boundary, extra);
    for (const std::string& part : parts) out += "--" + boundary + "\r\n" + part + "\r\n";
    // The two hyphens after the boundary mark the end of the last part.
    out += "--" + boundary + "--\r\n";
    return out;
}

void require_header_safe(std::string_view text, const char* message) {
    if (!header_safe(text)) throw InvalidValue(message);
}

}  // namespace

AccountEmailWording account_email_wording(AccountEmailKind kind) {
    if (kind == AccountEmailKind::PasswordReset) {
        // arabic_heading_for() recognises this kind by the word "reset" in the subject; a new
        // wording without it would put the verification heading above a reset code. The views
        // point at literals, so they stay valid after the return.
        return {"Reset your Quilvane password", "Your Quilvane password reset code is:"};
    }
    return {"Verify your Quilvane account", "Your Quilvane verification code is:"};
}

std::string_view arabic_heading_for(std::string_view subject) {
    return text::lower(subject).find("reset") != std::string::npos ? kResetArabic : kVerifyArabic;
}

bool header_safe(std::string_view text) noexcept {
    for (unsigned char c : text) {
        // Tab is refused along with the line breaks, while UTF-8 bytes from 0x80 up pass. Empty
        // text passes too, so a caller that needs a value tests for that itself.
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::string account_email_plain_text(std::string_view code, int expires_minutes,
                                     std::string_view english_heading,
                                     std::string_view sender_email) {
    // Placeholders are filled by position: the code and the minutes appear twice, first for the
    // Arabic half and again for the English one.
    return fmt::format(
        "{}\n"
        "\n"
        "رمزك هو: {}\n"
        "تنتهي صلاحية الرمز خلال {} دقيقة. إذا لم تطلب هذا الإجراء، تجاهل الرسالة.\n"
        "\n"
        "{}\n"
        "{}\n"
        "This code expires in {} minutes. If you did not request this, ignore this email.\n"
        "\n"
        "Support / الدعم: {}\n",
        BRAND_NAME_AR, code, expires_minutes, english_heading, code, expires_minutes, sender_email);
}

std::string account_email_html(std::string_view code, int expires_minutes,
                               std::string_view arabic_heading, std::string_view sender_email,
                               bool with_logo) {
    const std::string mark =
        with_logo ? "<img src='cid:quilvane-logo' alt='Quilvane' width='58' height='58' "
                    "style='display:block;width:58px;height:58px;border-radius:14px'>"
                  : "<div style='color:#2563eb;font-size:22px;font-weight:700'>Quilvane</div>";
    // Only `mark` goes in as raw markup. The styling sits in attributes, which keeps braces out of
    // the template; fmt would read a brace of a style sheet as a placeholder unless it were
    // doubled.
    return fmt::format(
        "<!doctype html>\n"
        "<html>\n"
        "<head><meta charset='utf-8'></head>\n"
        "<body style='margin:0;background:#f4f7fb;font-family:Arial,sans-serif;color:#0f172a'>\n"
        "<div style='max-width:560px;margin:32px auto;background:#fff;border:1px solid "
        "#dbe3ef;padding:32px'>\n"
        "<div style='display:flex;align-items:center;gap:12px'>\n"
        "{}\n"
        "<strong style='font-size:22px'>Quilvane · كويلفان</strong>\n"
        "</div>\n"
        "<div dir='rtl' style='direction:rtl;text-align:right'>\n"
        "<h1 style='font-size:24px'>{}</h1>\n"
        "<p>استخدم الرمز التالي لإكمال الطلب:</p>\n"
        "</div>\n"
        "<div style='font-size:34px;letter-spacing:8px;font-weight:700;text-align:center;"
        "padding:20px;background:#eff6ff'>{}</div>\n"
        "<p dir='rtl' style='text-align:right'>تنتهي صلاحيته خلال {} دقيقة. إذا لم تطلب هذا "
        "الإجراء فتجاهل الرسالة.</p>\n"
        "<p style='color:#64748b'>Support / الدعم: {}</p>\n"
        "</div>\n"
        "</body>\n"
        "</html>\n",
        mark, text::html_escape(arabic_heading), text::html_escape(code), expires_minutes,
        text::html_escape(sender_email));
}

std::string build_account_email_mime(const AccountEmailMessage& message) {
    require_header_safe(message.sender_email,
                        "Account email sender must be a single-line address.");
    require_header_safe(message.recipient,
                        "Account email recipient must be a single-line address.");
    require_header_safe(message.subject, "Account email subject must be a single line.");

    const std::string plain = account_email_plain_text(
        message.code, message.expires_minutes, message.english_heading, message.sender_email);
    const bool with_logo = !message.logo_png.empty();
    const std::string html =
        text_part("html", account_email_html(message.code, message.expires_minutes,
                                             arabic_heading_for(message.subject),
                                             message.sender_email, with_logo));
    // The HTML comes first because a related group takes its first part as the root, whose type
    // the extra parameter names. The boundary differs from the outer one, so a reader can tell
    // where each group ends.
    const std::string html_side =
        with_logo ? multipart("related", new_boundary(), {html, logo_part(message.logo_png)},
                              "; type=\"text/html\"")
                  : html;

    std::string out;
    out += fmt::format("From: {} <{}>\r\n", kSenderName, message.sender_email);
    out += fmt::format("To: {}\r\n", message.recipient);
    out += fmt::format("Reply-To: {}\r\n", message.sender_email);
    out += fmt::format("Subject: {}\r\n", subject_header(message.subject));
    out += fmt::format("Date: {}\r\n", rfc5322_date(message.sent_at));
    out += fmt::format("Message-ID: <{}@{}>\r\n", uuid4_hex(), domain_of(message.sender_email));
    out += "MIME-Version: 1.0\r\n";
    // The multipart text opens with its Content-Type line and so completes the header block; a
    // blank line before it would turn that header into body text. Plain text precedes HTML because
    // mail readers show the last alternative they can display.
    out += multipart("alternative", new_boundary(), {text_part("plain", plain), html_side});
    return out;
}

}  // namespace quilvane::integrations
