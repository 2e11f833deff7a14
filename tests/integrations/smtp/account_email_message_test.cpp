// The account e-mail's wording, bodies and MIME layout, without a server.
#include <gtest/gtest.h>

#include "app/common/error.hpp"
#include "app/integrations/account_email_message.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::integrations {
namespace {

// The Arabic heading is derived from the English subject. "PASSWORD RESET" shows that letter case
// doesn't matter, and "Welcome" shows that an unknown subject gets the verification heading.
TEST(AccountEmailWording, ArabicHeadingFollowsTheSubject) {
    struct Case {
        std::string_view subject, heading;
    };
    for (const Case& c :
         {Case{"Verify your Quilvane account", "رمز تأكيد حسابك"},
          Case{"Reset your Quilvane password", "رمز استرجاع كلمة المرور"},
          Case{"PASSWORD RESET", "رمز استرجاع كلمة المرور"}, Case{"Welcome", "رمز تأكيد حسابك"}}) {
        EXPECT_EQ(arabic_heading_for(c.subject), c.heading) << c.subject;
    }
    EXPECT_EQ(account_email_wording(AccountEmailKind::Verification).english_heading,
              "Your Quilvane verification code is:");
    EXPECT_EQ(account_email_wording(AccountEmailKind::PasswordReset).english_heading,
              "Your Quilvane password reset code is:");
}

TEST(AccountEmailBodies, HtmlHoldsTheStyledBlocksInOrder) {
    // The last argument is true here, and the logo image is expected in the body. The escaping
    // test below passes false.
    const std::string html =
        account_email_html("123456", 15, "رمز تأكيد حسابك", "help@example.com", true);
    const std::vector<std::string_view> in_order = {
        "<!doctype html>",
        "<body style='margin:0;background:#f4f7fb;font-family:Arial,sans-serif;color:#0f172a'>",
        "<div style='max-width:560px;margin:32px auto;background:#fff;border:1px solid "
        "#dbe3ef;padding:32px'>",
        "<div style='display:flex;align-items:center;gap:12px'>",
        "<img src='cid:quilvane-logo' alt='Quilvane' width='58' height='58' "
        "style='display:block;width:58px;height:58px;border-radius:14px'>",
        "<strong style='font-size:22px'>Quilvane · كويلفان</strong>",
        "text-align:right'>",
        "<h1 style='font-size:24px'>رمز تأكيد حسابك</h1>",
        "<p>استخدم الرمز التالي لإكمال الطلب:</p>",
        "<div style='font-size:34px;letter-spacing:8px;font-weight:700;text-align:center;"
        "padding:20px;background:#eff6ff'>123456</div>",
        "<p dir='rtl' style='text-align:right'>تنتهي صلاحيته خلال 15 دقيقة. إذا لم تطلب هذا "
        "الإجراء فتجاهل الرسالة.</p>",
        "<p style='color:#64748b'>Support / الدعم: help@example.com</p>",
    };
    // The search for each piece starts where the previous match ended. A piece that occurs only
    // earlier in the text is therefore not found, which makes this a check of order as well as
    // presence.
    std::size_t at = 0;
    for (std::string_view piece : in_order) {
        const std::size_t found = html.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece;
        at = found + piece.size();
    }
    // No attribute value in double quotes.
    EXPECT_EQ(html.find("=\""), std::string::npos);
}

TEST(AccountEmailBodies, SenderAndCodeAreEscapedInHtmlOnly) {
    // The code contains markup characters on purpose. The ampersand must be escaped once and
    // before the brackets; otherwise "&lt;" would turn into "&amp;lt;" and the exact match below
    // would fail.
    const std::string html = account_email_html("<1&2>", 5, "h", "a'b@example.com", false);
    EXPECT_NE(html.find(">&lt;1&amp;2&gt;</div>"), std::string::npos);
    // The apostrophe matters because the HTML uses single quotes around its attribute values.
    EXPECT_NE(html.find("a&#x27;b@example.com"), std::string::npos);
    const std::string plain =
        account_email_plain_text("<1&2>", 5, "Your Quilvane verification code is:", "x@y.z");
    // The plain text body shows the code unchanged on a line of its own; escaping it there would
    // give the reader a wrong code to type.
    EXPECT_NE(plain.find("\n<1&2>\n"), std::string::npos);
}

// A line break in a header value would start a new header, such as an added Bcc, so building must
// fail instead of writing it out.
TEST(AccountEmailMime, RefusesLineBreaksInEveryHeaderValue) {
    const AccountEmailMessage base{.sender_email = "support@example.com",
                                   .recipient = "to@example.com",
                                   .subject = "Verify your Quilvane account",
                                   .english_heading = "h",
                                   .code = "123456",
                                   .expires_minutes = 15};
    // Proves that the unchanged message builds, so each refusal below comes from the one field
    // that was replaced.
    EXPECT_NO_THROW(build_account_email_mime(base));
    struct Case {
        // A pointer to a member lets a single loop set a different header field in each case.
        std::string AccountEmailMessage::*field;
        std::string value;
    };
    // CRLF, a lone CR and a trailing LF are each enough for refusal, and so is a NUL. The NUL case
    // passes its length, 8, because a string built from the literal alone would stop after
    // "Verify".
    for (const Case& c : {
             Case{&AccountEmailMessage::recipient, "to@example.com\r\nBcc: x@example.com"},
             Case{&AccountEmailMessage::recipient, "to@example.com\n"},
             Case{&AccountEmailMessage::sender_email, "s@example.com\rBcc: x@example.com"},
             Case{&AccountEmailMessage::subject, "Verify\r\nBcc: x@example.com"},
             Case{&AccountEmailMessage::subject, std::string("Verify\0x", 8)},
         }) {
        AccountEmailMessage message = base;
        // Member access binds tighter than the pointer-to-member operator, so this reads c.field
        // first and then assigns to that field of the copy.
        message.*c.field = c.value;
        EXPECT_THROW(build_account_email_mime(message), InvalidValue) << c.value;
    }
}

TEST(AccountEmailMime, LogoMakesTheHtmlSideRelated) {
    // Setting sent_at to 0 pins the Date header to the Unix epoch, which lets the test compare it
    // exactly.
    AccountEmailMessage message{.sender_email = "support@example.com",
                                .recipient = "to@example.com",
                                .subject = "Verify your Quilvane account",
                                .english_heading = "h",
                                .code = "123456",
                                .expires_minutes = 15,
                                .sent_at = 0};
    std::string mime = build_account_email_mime(message);
    // Without a logo there is nothing for the HTML to refer to, so the related wrapper must be
    // absent.
    EXPECT_EQ(mime.find("multipart/related"), std::string::npos);
    EXPECT_NE(mime.find("Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n"), std::string::npos);
    EXPECT_NE(mime.find("@example.com>\r\n"), std::string::npos);  // Message-ID domain

    // The PNG signature followed by filler, 308 bytes in all. It isn't a complete image, so
    // building the message must not depend on decoding it.
    message.logo_png.assign("\x89PNG\r\n\x1a\n", 8);
    message.logo_png.append(300, 'x');
    mime = build_account_email_mime(message);
    EXPECT_NE(mime.find("multipart/related"), std::string::npos);
    // This id has to match the "cid:quilvane-logo" source in the HTML body, or mail programs can't
    // show the image.
    EXPECT_NE(mime.find("Content-ID: <quilvane-logo>\r\n"), std::string::npos);
    EXPECT_NE(mime.find("Content-Disposition: inline; filename=\"quilvane-logo.png\"\r\n"),
              std::string::npos);
    // Every line fits the 998-octet limit and ends in CRLF.
    std::size_t start = 0;
    // Walks the message one line at a time. The text "ab\r\n", for example, gives end 2 and moves
    // start to 4, where the loop stops. A last line without CRLF fails the ASSERT, and a bare LF
    // inside a line fails the check after the length.
    while (start < mime.size()) {
        const std::size_t end = mime.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 998u);
        EXPECT_EQ(mime.substr(start, end - start).find('\n'), std::string::npos);
        start = end + 2;
    }
}

}  // namespace
}  // namespace quilvane::integrations
