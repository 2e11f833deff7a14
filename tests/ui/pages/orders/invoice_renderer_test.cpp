/*
 * Checks the sales invoice at three depths: the HTML text that is built, the file that is written
 * and handed to the opener, and the page as Chromium loads or prints it. Tests start from one
 * complete snapshot and change the few fields they are about. The fixture keeps settings,
 * application data and the browser profile in a temporary folder and swaps the system opener for a
 * harmless command, so rendering opens no window. Browser tests start Chromium, and pdftotext for
 * printed pages, through a small process runner that returns their output, or nothing on failure.
 */
#include "app/ui/invoice_renderer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/common/base64.hpp"
#include "app/platform/open_external.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/display_text.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/png_samples.hpp"
#include "tests/support/recording_opener.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/pages/products/photo_samples.hpp"

// POSIX leaves it to the program to declare this. It is passed on so that child processes inherit
// the test's environment.
extern char** environ;

namespace quilvane::ui {
namespace {

namespace fs = std::filesystem;

// Runs `argv` (looked up on PATH), returning its standard output, or nothing when it
// could not be started or failed.
std::optional<std::string> run_program(std::vector<std::string> argv) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    // The child's standard output becomes the pipe, its copy of the read end is closed and its
    // error output is discarded, so browser warnings do not mix with the text returned.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The pointers refer to the strings in `argv`, which is this function's own copy, so it must
    // stay unchanged until the spawn. The closing null ends the argument list.
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write end is closed next, before any reading: while it stayed open, read()
    // would never report the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    // The output is drained before the child is waited for. In the other order, a child with more
    // output than the pipe holds would block on writing and never exit.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        // A read interrupted by a signal is tried again; any other error ends the reading.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A non-zero exit or death by a signal discards the text, so a partial output is not taken for
    // a result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// Looks for an executable entry in each PATH folder. Empty entries are skipped, and an unset PATH
// finds nothing.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// The invoice tests that read the document as a browser does need Chromium and
// poppler's pdftotext; scripts/setup installs both, so a missing one is a failure.
#define REQUIRE_PROGRAM(name)                                                              \
    do {                                                                                   \
        if (!on_path(name)) {                                                              \
            FAIL() << name << " is not installed: run scripts/setup (it installs chromium" \
                   << " and poppler-utils)";                                               \
        }                                                                                  \
    } while (0)

class InvoiceTest : public ::testing::Test {
  protected:
    // The settings folder is moved before the language is set, so the language change already
    // works against the temporary one. `true` exits at once and shows nothing, which stops a
    // rendered invoice from opening a viewer.
    void SetUp() override {
        set_settings_base(dir_.path() / "settings");
        use_language("en");
        previous_opener_ = platform::set_opener_program("true");
    }
    // Puts back what is shared by the whole process. The temporary folder is a member, so it is
    // removed after this has run.
    void TearDown() override {
        platform::set_opener_program(previous_opener_);
        set_settings_base(std::nullopt);
        reset_locale_state();
    }
    void use_language(const std::string& locale) { set_locale(locale); }

    // The figures agree with each other: 3 × 411.5 = 1234.5, the order total. With every financial
    // at zero the amount due is the total itself, so a test can change one figure and work out the
    // rest.
    static Record snapshot() {
        return Record{{"invoice_number", "INV-000042"},
                      {"issued_at", "2024-05-01 10:30:00"},
                      {"store",
                       {{"store_name", "Main Street"},
                        {"invoice_name", "Main Street Trading"},
                        {"phone", "+20 100 000 0000"},
                        {"email", "shop@example.com"},
                        {"address", "12 Nile St, Cairo"},
                        {"tax_number", "TX-998"},
                        {"currency", "EGP"}}},
                      {"order",
                       {{"id", 42},
                        {"customer_name", "Mona Adel"},
                        {"phone", "0100 555 1234"},
                        {"address", "Giza"},
                        {"created_at", "2024-04-30T09:00:00Z"},
                        {"currency", "EGP"},
                        {"total", 1234.5},
                        {"items", Record::array({Record{{"product_name", "Linen shirt"},
                                                        {"sku", "SKU-1"},
                                                        {"color", "Blue"},
                                                        {"size", "M"},
                                                        {"quantity", 3},
                                                        {"unit_price", 411.5},
                                                        {"line_total", 1234.5}}})}}},
                      {"financials",
                       {{"discount_amount", 0},
                        {"shipping_income", 0},
                        {"tax_amount", 0},
                        {"paid_amount", 0},
                        {"payment_status", "UNPAID"}}},
                      {"returns", Record::array()}};
    }

    // A customer text with a right-to-left override (U+202E) beside other fields on one line.
    static Record overriding_snapshot() {
        // The override stands at the end of each value with nothing to close it, so without
        // isolation it would act on whatever follows on the same line.
        const std::string rlo = "\u202E";
        Record invoice = snapshot();
        invoice["order"]["items"][0]["color"] = "Navy" + rlo;
        invoice["order"]["items"][0]["size"] = "Large";
        invoice["order"]["items"][0]["sku"] = "SKU-77";
        invoice["order"]["customer_name"] = "Mona" + rlo;
        invoice["store"]["address"] = "12 Nile St" + rlo;
        return invoice;
    }

    static InvoiceExtras overriding_policy() {
        // The policy is given bare, without the configured/policy wrapper, and the number of days
        // is text so that it can carry the mark.
        return {.sales_policy =
                    Record{{"returns",
                            {{"allowed", true},
                             {"window_days", "14\u202E"},
                             {"conditions", Record::array({"Unworn\u202E", "With receipt"})}}},
                           {"warranty", {{"type", "STORE"}, {"duration", "6 months\u202E"}}}},
                .brand_logo = ""};
    }

    std::string html(const Record& invoice, InvoiceExtras extras = {}) {
        // An empty brand logo leaves the footer image out. A logo chosen by the caller is kept.
        if (!extras.brand_logo) extras.brand_logo = "";
        return build_invoice_html(invoice, extras);
    }

    // Renders with LOCALAPPDATA in the test's folder.
    fs::path render(const Record& invoice, InvoiceExtras extras = {}) {
        // The variable must stay set until render_invoice() has returned, so the guard is a named
        // local and not a temporary.
        testing::ScopedEnv appdata("LOCALAPPDATA", (dir_.path() / "appdata").string());
        return render_invoice(invoice, extras);
    }
    // Where the renderer puts its files for this LOCALAPPDATA. Tests that expect a refusal check
    // that this folder was not even created.
    fs::path folder() const { return dir_.path() / "appdata" / "Quilvane" / "invoices"; }

    // `timeout` ends a browser that hangs for 120 seconds, and that counts as a failure. The
    // profile lies in the test's folder, away from any profile of the user. A failure is recorded
    // here and gives an empty string; ASSERT cannot be used in a function that returns a value.
    std::string chromium(const std::vector<std::string>& extra, const fs::path& file) {
        std::vector<std::string> argv{
            "timeout",        "120",
            "chromium",       "--headless",
            "--no-sandbox",   "--disable-gpu",
            "--no-first-run", "--user-data-dir=" + (dir_.path() / "chromium").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("file://" + file.string());
        auto out = run_program(argv);
        EXPECT_TRUE(out.has_value()) << "chromium failed on " << file;
        return out.value_or("");
    }

    testing::TempDir dir_{"quilvane-invoice"};
    std::string previous_opener_;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(InvoiceTest, RecordValuesStayTextInABrowser) {
    // The macro fails with FAIL(), which returns from the function it stands in, so it belongs
    // directly in the test body.
    REQUIRE_PROGRAM("chromium");
    Record invoice = snapshot();
    // Holds each character that has a meaning in HTML text or attributes: angle brackets, the
    // ampersand and both quotes.
    invoice["order"]["customer_name"] = "<b>&\"'";
    invoice["store"]["invoice_name"] = "<i>Shop</i>";
    // The picture is real, so the logo is embedded; the quotes in its content type would end the
    // src attribute if they were written unescaped.
    InvoiceExtras extras{.logo = api::ImageContent{test::sample_picture(8, 8, ".png"),
                                                   "image/png\" onerror=\"alert(1)", ""}};
    const fs::path file = render(invoice, extras);
    // The dump is the document after parsing, so it shows what the browser made of the values and
    // not merely how they were written.
    const std::string dom = chromium({"--dump-dom"}, file);
    ASSERT_FALSE(dom.empty());
    // The browser's DOM holds the name as text inside our own bold element.
    EXPECT_TRUE(has(dom, "<b><bdi>&lt;b&gt;&amp;\"'</bdi></b>")) << dom.substr(0, 4000);
    EXPECT_TRUE(has(dom, "<h1><bdi>&lt;i&gt;Shop&lt;/i&gt;</bdi></h1>"));
    EXPECT_FALSE(has(dom, "<i>Shop"));
    // The logo's content type stays inside its attribute.
    EXPECT_FALSE(has(dom, " onerror=\""));
    EXPECT_TRUE(has(dom, "data:image/png\" onerror=\"alert(1);base64,") ||
                has(dom, "data:image/png&quot; onerror=&quot;alert(1);base64,"));
}

TEST_F(InvoiceTest, InvoiceNumbersThatCannotNameAFileAreRefusedBeforeWriting) {
    struct Case {
        std::string number;
        bool written;
    };
    // The number becomes the file name. Letters and digits of other scripts, hyphens and
    // underscores pass; separators, spaces, dots alone and an empty number do not.
    const std::vector<Case> cases{
        {"INV-000042", true},
        {"\u0641\u0627\u062A\u0648\u0631\u0629_\u0661-000042", true},  // an Arabic prefix
        {"../x", false},
        {"a/b", false},
        {"", false},
        {"INV 42", false},
        {"..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // Clears the output of the previous case, so that a folder found afterwards can only come
        // from this one.
        fs::remove_all(folder());
        Record invoice = snapshot();
        invoice["invoice_number"] = c.number;
        if (c.written) {
            const fs::path file = render(invoice);
            // The number is UTF-8, so the expected path is built from a u8string instead of
            // depending on the platform's narrow encoding.
            EXPECT_EQ(
                file,
                folder() /
                    fs::path(std::u8string(c.number.begin(), c.number.end())).concat(".html"));
            EXPECT_TRUE(fs::is_regular_file(file));
        } else {
            EXPECT_THROW(render(invoice), InvoiceError);
            EXPECT_FALSE(fs::exists(folder()));
            // This is where "../x" would land: one level above the invoices folder.
            EXPECT_FALSE(fs::exists(dir_.path() / "appdata" / "Quilvane" / "x.html"));
        }
    }
}

TEST_F(InvoiceTest, AMissingRequiredKeyFailsBeforeAnythingIsWritten) {
    const std::vector<std::vector<std::string>> paths{
        {"invoice_number"},
        {"store"},
        {"order"},
        {"order", "id"},
        {"order", "customer_name"},
        {"order", "phone"},
        {"order", "address"},
        {"order", "currency"},
        {"order", "total"},
        {"order", "items", "0", "product_name"},
        {"order", "items", "0", "sku"},
        {"order", "items", "0", "quantity"},
        {"order", "items", "0", "unit_price"},
        {"order", "items", "0", "line_total"},
    };
    // Walks to the parent of the last key and erases that key there. For order, items, 0, sku it
    // takes three steps, to the first item, and erases "sku". A fresh snapshot for each path keeps
    // one missing key from hiding another.
    for (const auto& path : paths) {
        Record invoice = snapshot();
        Record* at = &invoice;
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            // List positions are written as text in the paths, so they are converted when the walk
            // stands on an array.
            at = at->is_array() ? &(*at)[std::stoul(path[i])] : &(*at)[path[i]];
        }
        at->erase(path.back());
        SCOPED_TRACE(path.back());
        EXPECT_THROW(render(invoice), InvoiceError);
        EXPECT_FALSE(fs::exists(folder()));
    }
    Record invoice = snapshot();
    // A value that is present but no number is refused like a missing one, again before the folder
    // is made.
    invoice["order"]["items"][0]["unit_price"] = "twelve";
    EXPECT_THROW(render(invoice), InvoiceError);
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(InvoiceTest, AFolderThatCannotBeMadeFailsAndOpensNothing) {
    // Replaces the fixture's opener for this test and notes whether it was run.
    const testing::RecordingOpener opener;
    // The application-data folder is a plain file, so no folder can be made under it.
    std::ofstream(dir_.path() / "appdata") << "not a folder";
    EXPECT_THROW(render(snapshot()), InvoiceError);
    // The opener runs as a process of its own, so it gets a moment to leave its record before the
    // test concludes that it was not started.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(opener.ran());
}

TEST_F(InvoiceTest, TheOpenerGetsTheFileAndItsFailureIsIgnored) {
    const testing::RecordingOpener opener;
    const fs::path file = render(snapshot());
    const auto opened = opener.words();
    ASSERT_TRUE(opened.has_value()) << "the opener never ran";
    // The path arrives as a single word, with no other argument beside it.
    EXPECT_EQ(opened, std::vector<std::string>{file.string()});

    // An opener that cannot be started must not cost the merchant the invoice.
    platform::set_opener_program((dir_.path() / "no-such-opener").string());
    // Without this the file of the first render would satisfy the check below, even if the second
    // had written nothing.
    fs::remove(file);
    EXPECT_EQ(render(snapshot()), file);
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(InvoiceTest, RenderingAgainReplacesTheFileWithTheCurrentFinancials) {
    Record invoice = snapshot();
    const fs::path file = render(invoice);
    invoice["financials"]["paid_amount"] = 200;
    invoice["financials"]["payment_status"] = "PARTIALLY_PAID";
    EXPECT_EQ(render(invoice), file);
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(has(text, "Partially paid"));
    // A payment is written as a deduction from the invoice total.
    EXPECT_TRUE(has(text, "- 200.00 EGP"));
    // The second render leaves neither a numbered copy nor a temporary file beside the invoice.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(InvoiceTest, PrintedPdfReadsInBothLanguages) {
    REQUIRE_PROGRAM("chromium");
    REQUIRE_PROGRAM("pdftotext");
    struct Case {
        const char* locale;
        std::vector<std::string> words;
    };
    // For Arabic just codes and amounts are listed, because pdftotext may give Arabic letters in
    // either order.
    const std::vector<Case> cases{
        {"en",
         {"Sales invoice", "INV-000042", "1,234.50 EGP", "Amount due", "Linen shirt",
          "Thank you for your business"}},
        {"ar", {"INV-000042", "1,234.50 EGP", "SKU-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        use_language(c.locale);
        const fs::path file = render(snapshot());
        const fs::path pdf = dir_.path() / (std::string(c.locale) + ".pdf");
        // The browser's own header and footer would print the page's address, which contains the
        // file name. INV-000042 would then be found on paper even if the document lacked it.
        chromium({"--no-pdf-header-footer", "--print-to-pdf=" + pdf.string()}, file);
        ASSERT_TRUE(fs::is_regular_file(pdf));
        // The final "-" sends the extracted text to standard output, where run_program() collects
        // it.
        const std::string text =
            run_program({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"}).value_or("");
        for (const std::string& w : c.words) EXPECT_TRUE(has(text, w)) << w << "\n" << text;
        // The print button is hidden on paper.
        EXPECT_FALSE(has(text, "Print / Save PDF"));
        if (std::string(c.locale) == "ar") {
            // Arabic comes out of the PDF as letters (in either order), not as boxes.
            const bool arabic = has(text, "\u0627\u0644\u0639\u0645\u064A\u0644") ||
                                has(text, "\u0644\u064A\u0645\u0639\u0644\u0627");
            EXPECT_TRUE(arabic) << text;
            // The English title must be gone, which shows that the labels were really translated.
            EXPECT_FALSE(has(text, "Sales invoice"));
        }
    }
}

// One snapshot change and what the document then holds and lacks.
TEST_F(InvoiceTest, DocumentEdgeCases) {
    // `change` edits a fresh snapshot and its extras before the document is built. The strings in
    // `holds` are exact pieces of markup, so a change to the renderer's tags or attributes has to
    // be followed here.
    struct Case {
        const char* name;
        std::function<void(Record&, InvoiceExtras&)> change;
        std::vector<std::string> holds;
        std::vector<std::string> lacks;
    };
    // With no contact at all the line stays in place but empty, without a stray separator dot.
    const std::string no_contacts =
        "<h1><bdi>Main Street Trading</bdi></h1><div class=\"muted\"></div>";
    // The logo case captures this by reference, so it must outlive the loop that runs the cases.
    const std::string png = test::sample_picture(4, 4, ".png");
    const std::vector<Case> cases{
        {"no store logo and an empty brand logo",
         [](Record&, InvoiceExtras&) {},
         {"Thank you for your business · Electronically issued by Quilvane"},
         {"<img"}},
        {"a logo without a content type",
         [&](Record&, InvoiceExtras& e) {
             // An empty content type is written as image/png in the data address.
             e.logo = api::ImageContent{png, "", ""};
         },
         {"<img class=\"store-logo\" alt=\"Store logo\" src=\"data:image/png;base64," +
          base64_encode(png) + "\">"},
         {}},
        {"the brand logo in the footer",
         [](Record&, InvoiceExtras& e) { e.brand_logo = "png"; },
         {"alt=\"Quilvane\" width=\"24\" height=\"24\" src=\"data:image/png;base64,cG5n\""},
         {"<img class=\"store-logo\""}},
        {"no discount, shipping or tax",
         [](Record&, InvoiceExtras&) {},
         {"<span>Products subtotal</span><strong><bdi dir=\"ltr\">1,234.50 EGP</bdi></strong>",
          "<div class=\"line grand\"><span>Amount due</span><strong><bdi dir=\"ltr\">1,234.50 "
          "EGP</bdi>"},
         {"Discount", "Shipping</span>", "<span>Tax</span>", "Amount paid", "Invoice total"}},
        {"discount, shipping and tax",
         [](Record& r, InvoiceExtras&) {
             // The discount arrives as text and counts like a number. The amount due is 1234.50 -
             // 34.50 + 50.00 + 1000.00 = 2250.00.
             r["financials"]["discount_amount"] = "34.5";
             r["financials"]["shipping_income"] = 50;
             r["financials"]["tax_amount"] = 1000;
         },
         {"<span>Discount</span><strong><bdi dir=\"ltr\">- 34.50 EGP</bdi>",
          "<span>Shipping</span><strong><bdi dir=\"ltr\">50.00 EGP</bdi>",
          "<span>Tax</span><strong><bdi dir=\"ltr\">1,000.00 EGP</bdi>",
          "<span>Amount due</span><strong><bdi dir=\"ltr\">2,250.00 EGP</bdi>"},
         {}},
        {"paid 50 on an invoice total of 40",
         [](Record& r, InvoiceExtras&) {
             // Paid more than invoiced: 40 - 50 would be -10, but the balance stops at 0.00. The
             // payment itself is still shown in full, and the last line is now called "Balance
             // due".
             r["order"]["total"] = 40;
             r["financials"]["paid_amount"] = 50;
         },
         {"<span>Invoice total</span><strong><bdi dir=\"ltr\">40.00 EGP</bdi>",
          "<span>Amount paid</span><strong><bdi dir=\"ltr\">- 50.00 EGP</bdi>",
          "<div class=\"line grand\"><span>Balance due</span><strong><bdi dir=\"ltr\">0.00 "
          "EGP</bdi>"},
         {"Amount due"}},
        {"a negative paid amount",
         [](Record& r, InvoiceExtras&) { r["financials"]["paid_amount"] = -5; },
         {"Amount due"},
         {"Amount paid", "Balance due"}},
        {"no financials at all",
         [](Record& r, InvoiceExtras&) { r.erase("financials"); },
         {"<span>Payment status</span><strong>Unpaid</strong>", "Amount due"},
         {}},
        {"an item with neither colour nor size",
         [](Record& r, InvoiceExtras&) {
             // One field is missing and the other empty. Both count as absent, so a dash takes the
             // place of the variant.
             r["order"]["items"][0].erase("color");
             r["order"]["items"][0]["size"] = "";
         },
         {"<div class=\"variant\">— · <bdi dir=\"ltr\">SKU-1</bdi></div>"},
         {}},
        {"colour and size",
         [](Record&, InvoiceExtras&) {},
         {"<div class=\"variant\"><bdi>Blue</bdi> / <bdi>M</bdi> · <bdi "
          "dir=\"ltr\">SKU-1</bdi></div>",
          "<td><bdi dir=\"ltr\">3</bdi></td><td><bdi dir=\"ltr\">411.50 EGP</bdi></td>"},
         {}},
        {"a store without tax number, phone and e-mail",
         [](Record& r, InvoiceExtras&) {
             // Again a mix of missing and empty fields; either way the field leaves no trace in
             // the document.
             r["store"].erase("tax_number");
             r["store"]["phone"] = "";
             r["store"].erase("email");
         },
         {no_contacts},
         {"Tax number"}},
        {"contacts and tax number in isolates",
         [](Record&, InvoiceExtras&) {},
         {"<bdi dir=\"ltr\">+20 100 000 0000</bdi> · <bdi dir=\"ltr\">shop@example.com</bdi>",
          "<span>Tax number</span><strong><bdi dir=\"ltr\">TX-998</bdi>",
          "<span>Order number</span><strong><bdi dir=\"ltr\">#000042</bdi>",
          "<span>Invoice number</span><strong><bdi dir=\"ltr\">INV-000042</bdi>",
          "<p><bdi dir=\"ltr\">0100 555 1234</bdi></p>"},
         {}},
        {"a payment status outside the table",
         [](Record& r, InvoiceExtras&) {
             // A status without a label of its own is split at the underscores and capitalised. It
             // is isolated in a bdi because it is then data, while known statuses are plain
             // interface text.
             r["financials"]["payment_status"] = "awaiting_bank_check";
         },
         {"<span>Payment status</span><strong><bdi>Awaiting Bank Check</bdi></strong>"},
         {}},
        {"returns allowed for 14 days with two conditions",
         [](Record&, InvoiceExtras& e) {
             // Conditions are trimmed and blank ones dropped, so " Unworn " prints as "Unworn" and
             // "  " adds no separator. Exclusions are not printed.
             e.sales_policy =
                 Record{{"configured", true},
                        {"policy",
                         {{"returns",
                           {{"allowed", true},
                            {"window_days", 14},
                            {"conditions", Record::array({" Unworn ", "  ", "With receipt"})},
                            {"exclusions", Record::array({"Underwear"})}}},
                          {"exchanges", {{"allowed", false}}},
                          {"warranty",
                           {{"type", "STORE"},
                            {"duration", "6 months"},
                            {"conditions", Record::array()}}}}}};
         },
         {"<h2>After-sale policies</h2>",
          "<b>Returns</b><span>Returns available within 14 days · <bdi>Unworn</bdi> · <bdi>With "
          "receipt</bdi></span>",
          "<b>Exchanges</b><span>Exchanges unavailable</span>",
          "<b>Warranty</b><span>Store warranty · <bdi>6 months</bdi></span>"},
         {"Underwear"}},
        {"a policy view that is not configured",
         [](Record&, InvoiceExtras& e) {
             // A policy that is not configured leaves out the whole section, heading included.
             e.sales_policy = Record{{"configured", false}, {"policy", Record::object()}};
         },
         {},
         {"After-sale policies", "class=\"policy-row\""}},
        {"a bare policy document, availability unset",
         [](Record&, InvoiceExtras& e) {
             // Without the configured/policy wrapper the record itself is taken as the policy.
             // Returns has no availability, yet its condition is enough for a row; exchanges has
             // neither and gets none.
             e.sales_policy =
                 Record{{"returns", {{"conditions", Record::array({"Line one\nline two"})}}},
                        {"exchanges", {{"allowed", nullptr}}}};
         },
         {"<b>Returns</b><span><bdi>Line one\nline two</bdi></span>"},
         {"Exchanges"}},
        {"amounts with thousands",
         [](Record& r, InvoiceExtras&) { r["order"]["total"] = 1234567.891; },
         {"1,234,567.89 EGP"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record invoice = snapshot();
        InvoiceExtras extras;
        // Set before `change` runs, so a case can still supply a brand logo of its own.
        extras.brand_logo = "";
        c.change(invoice, extras);
        const std::string doc = build_invoice_html(invoice, extras);
        for (const std::string& h : c.holds) EXPECT_TRUE(has(doc, h)) << h;
        for (const std::string& l : c.lacks) EXPECT_FALSE(has(doc, l)) << l;
    }
}

// A PNG of `size` bytes: a small picture with filler after its end.
std::string png_of_size(std::size_t size) {
    // A PNG decoder stops at the end chunk, so the zero bytes after it change the size and not the
    // picture. A size below that of the small picture would cut into it.
    std::string png = test::sample_picture(40, 30, ".png");
    png.resize(size, '\0');
    return png;
}

TEST_F(InvoiceTest, OnlyALogoWithinTheStoreLogoLimitsIsEmbedded) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string content_type;
        bool embedded;
    };
    // Both limits are inclusive. 2 MB is 2 × 1024 × 1024 = 2,097,152 bytes, and one more is
    // refused. 8000 × 5000 = 40,000,000 pixels pass, while 8000 × 5001 = 40,008,000 do not. An SVG
    // is refused although it is an image, and so are bytes that no decoder recognises, whatever
    // their content type says.
    const std::vector<Case> cases{
        {"a small PNG", test::sample_picture(40, 30, ".png"), "image/png", true},
        {"a small JPEG", test::sample_picture(40, 30, ".jpg"), "image/jpeg", true},
        {"exactly 2 MB", png_of_size(2'097'152), "image/png", true},
        {"a byte over 2 MB", png_of_size(2'097'153), "image/png", false},
        {"60 MB", png_of_size(60'000'000), "image/png", false},
        {"40,000 x 40,000 pixels", testing::png_claiming(40000, 40000), "image/png", false},
        {"exactly the pixel cap", testing::png_claiming(8000, 5000), "image/png", true},
        {"a row past the pixel cap", testing::png_claiming(8000, 5001), "image/png", false},
        {"an SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"></svg>",
         "image/svg+xml", false},
        {"bytes that are no picture", "abc", "image/png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string doc =
            html(snapshot(), {.logo = api::ImageContent{c.bytes, c.content_type, ""}});
        EXPECT_EQ(has(doc, "<img class=\"store-logo\""), c.embedded);
        if (c.embedded) {
            // An accepted logo is embedded byte for byte, padding included, without being encoded
            // again.
            EXPECT_TRUE(has(
                doc, "src=\"data:" + c.content_type + ";base64," + base64_encode(c.bytes) + "\">"));
        } else {
            // Base64 turns 3 bytes into 4 characters, so the 60 MB logo alone would add 80
            // million. The bound shows that refused bytes are not left elsewhere in the document.
            EXPECT_LT(doc.size(), 100'000u);
        }
        // The invoice is made either way.
        EXPECT_TRUE(has(doc, "<h1><bdi>Main Street Trading</bdi></h1>"));
        EXPECT_TRUE(has(doc, "Amount due"));
    }
    // The same limit has to hold on the way to the file, not just in the text returned by
    // build_invoice_html().
    const fs::path file =
        render(snapshot(), {.logo = api::ImageContent{png_of_size(60'000'000), "image/png", ""}});
    EXPECT_LT(fs::file_size(file), 100'000u);
}

TEST_F(InvoiceTest, DirectionMarksInAFieldStayWithinIt) {
    const std::string rlo = "\u202E";
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        const std::string doc = build_invoice_html(overriding_snapshot(), overriding_policy());
        // The mark is kept, not stripped, but each value has its own bdi, so the mark's effect
        // ends where the value ends.
        for (const std::string& isolated :
             {"<bdi>Navy" + rlo + "</bdi> / <bdi>Large</bdi>", "<b><bdi>Mona" + rlo + "</bdi></b>",
              "<div class=\"muted\"><bdi>12 Nile St" + rlo + "</bdi></div>",
              "<bdi>14" + rlo + "</bdi>", "<bdi>Unworn" + rlo + "</bdi> · <bdi>With receipt</bdi>",
              "<bdi>6 months" + rlo + "</bdi>"}) {
            EXPECT_TRUE(has(doc, isolated)) << isolated;
        }
    }
}

TEST_F(InvoiceTest, DirectionMarksInAFieldDoNotTurnItsNeighboursOnPaper) {
    REQUIRE_PROGRAM("chromium");
    REQUIRE_PROGRAM("pdftotext");
    // The same values are followed on to paper, since correct markup does not by itself show how a
    // line is laid out.
    const fs::path file = render(overriding_snapshot(), overriding_policy());
    const fs::path pdf = dir_.path() / "override.pdf";
    chromium({"--no-pdf-header-footer", "--print-to-pdf=" + pdf.string()}, file);
    ASSERT_TRUE(fs::is_regular_file(pdf));
    const std::string text =
        run_program({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"}).value_or("");
    // The neighbours read as written; turned around they would read backwards.
    for (const char* word : {"Large", "With receipt", "SKU-77", "days"}) {
        EXPECT_TRUE(has(text, word)) << word << "\n" << text;
    }
    // Each is a word of the document spelled backwards, as it would come out of the PDF if an
    // override reached it.
    for (const char* word : {"egraL", "tpiecer htiW", "nrownU", "syad"}) {
        EXPECT_FALSE(has(text, word)) << word << "\n" << text;
    }
}

TEST_F(InvoiceTest, ArabicDocumentIsRightToLeftWithArabicLabels) {
    use_language("ar");
    Record invoice = snapshot();
    invoice["financials"]["payment_status"] = "PARTIALLY_REFUNDED";
    // GOLD is not a warranty type with a label, so the row falls back on the bare word for
    // warranty, as checked below.
    InvoiceExtras extras{
        .sales_policy = Record{{"returns", {{"allowed", true}, {"window_days", 7}}},
                               {"warranty", {{"type", "GOLD"}}}},
        .brand_logo = ""};
    const std::string doc = build_invoice_html(invoice, extras);
    EXPECT_TRUE(has(doc, "<html lang=\"ar\" dir=\"rtl\">"));
    EXPECT_TRUE(has(doc, "<div class=\"tag\">فاتورة بيع</div>"));
    EXPECT_TRUE(has(doc, "<strong>مسترد جزئيًا</strong>"));
    EXPECT_TRUE(has(doc, "<span>المطلوب</span>"));
    // The number of days is placed inside the translated sentence, without being isolated, because
    // here it is a plain number.
    EXPECT_TRUE(has(doc, "<b>الاسترجاع</b><span>الاسترجاع متاح خلال 7 يوم</span>"));
    EXPECT_TRUE(has(doc, "<b>الضمان</b><span>الضمان</span>"));
    EXPECT_TRUE(has(doc, "شكرًا لتعاملكم معنا · هذه الفاتورة صادرة إلكترونيًا من نظام كويلفان"));
    EXPECT_TRUE(has(doc, ">طباعة / حفظ PDF</button>"));
    // The totals take the end side (the left in Arabic); the print button stays top left.
    EXPECT_TRUE(has(doc, "margin-inline-start: auto;"));
    EXPECT_TRUE(has(doc, "position: fixed;\n  top: 20px;\n  left: 20px;"));
    EXPECT_TRUE(has(doc, "@media print"));
    EXPECT_TRUE(has(doc, "@page { size: A4; margin: 10mm; }"));
}

// The Latin letters, digits and hyphens of `text` in the order they stand in.
std::string latin_marks(const std::string& text) {
    // Spaces, punctuation and Arabic letters drop out: "12 شارع التحرير، Dokki" gives "12Dokki".
    // The browser script below picks characters from the same set, and the two must stay alike or
    // the comparison fails. The cast is needed because bytes of UTF-8 letters can be negative as
    // char, which isalnum does not accept.
    std::string out;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') out += c;
    }
    return out;
}

// Each data value of the invoice reads in the browser as the desktop shows it: a code in
// an Arabic item ("4-5Y") whole, in either interface language.
TEST_F(InvoiceTest, DataValuesReadInTheBrowserAsOnTheDesktop) {
    REQUIRE_PROGRAM("chromium");
    Record invoice = snapshot();
    // A reference into `invoice`, so the edits below change the document that is built.
    Record& item = invoice["order"]["items"][0];
    item["product_name"] = "طقم ولادي مقاس 4-5Y لونين";
    item["color"] = "بيج";
    item["size"] = "4-5Y";
    invoice["order"]["customer_name"] = "Omar K.";
    invoice["order"]["address"] = "12 شارع التحرير، Dokki";
    // Where the browser puts each character of a value: its Latin marks from the left.
    const std::string script =
        "<script>const out = [];"
        "for (const [name, query] of [['product', '.product'], ['variant', '.variant bdi'],"
        "                           ['customer', '.box p bdi']])"
        "for (const el of document.querySelectorAll(query)) {"
        "  const at = []; const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);"
        "  for (let n = walk.nextNode(); n; n = walk.nextNode()) {"
        "    for (let i = 0; i < n.length; ++i) {"
        "      const r = document.createRange(); r.setStart(n, i); r.setEnd(n, i + 1);"
        "      const box = r.getBoundingClientRect();"
        "      if (box.width > 0 && /[A-Za-z0-9.-]/.test(n.data[i])) at.push([box.left, "
        "n.data[i]]);"
        "    }"
        "  }"
        "  at.sort((a, b) => a[0] - b[0]);"
        "  out.push(name + ':' + at.map(p => p[1]).join(''));"
        "}"
        "const pre = document.createElement('pre'); pre.id = 'visual';"
        "pre.textContent = out.join('\\n'); document.body.appendChild(pre);</script>";
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        const std::string doc = html(invoice);
        // The product name is written through hold_latin_codes(), the helper that keeps a code
        // such as 4-5Y together, and then isolated.
        EXPECT_TRUE(
            has(doc, "<bdi>" + tk::hold_latin_codes("طقم ولادي مقاس 4-5Y لونين") + "</bdi>"));
        // Pictures are taken only when a screenshot folder is set. They show the document without
        // the measuring script.
        if (const std::string shots = testing::screenshot_dir(); !shots.empty()) {
            const fs::path page = dir_.path() / (std::string("invoice-") + locale + ".html");
            std::ofstream(page) << doc;
            chromium({"--window-size=1000,1200",
                      "--screenshot=" + shots + "/invoice-" + locale + ".png"},
                     page);
        }
        // The script is put just before the closing body tag, so every value already exists when
        // it runs.
        const fs::path file = dir_.path() / (std::string("visual-") + locale + ".html");
        std::ofstream(file) << doc.substr(0, doc.rfind("</body>")) << script << "</body></html>";
        const std::string dom = chromium({"--dump-dom"}, file);
        // The dump also contains the script's source, but there the id is set as a property. This
        // exact tag therefore occurs only in the result.
        const std::size_t from = dom.find("<pre id=\"visual\">");
        ASSERT_NE(from, std::string::npos) << dom.substr(0, 2000);
        const std::size_t start = from + std::string_view("<pre id=\"visual\">").size();
        const std::string shown = dom.substr(start, dom.find("</pre>", start) - start);
        std::vector<std::string> lines;
        std::istringstream in(shown);
        // Each line is a field name, a colon and that element's Latin characters sorted by their
        // left edge on screen.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        for (const auto& [where, value] : std::vector<std::pair<std::string, std::string>>{
                 {"product", "طقم ولادي مقاس 4-5Y لونين"},
                 {"variant", "4-5Y"},
                 {"customer", "Omar K."},
                 {"customer", "12 شارع التحرير، Dokki"}}) {
            // The expected order comes from the desktop's own display_text(), reduced to the same
            // characters. A value takes its direction from its first strong character. Digits are
            // not strong, so the address that begins with 12 is laid out right to left.
            const std::string expected =
                where + ":" +
                latin_marks(tk::display_text(
                    value, tk::first_strong_direction(value, tk::BaseDirection::Ltr)));
            // One field can give several lines, such as colour, size and SKU for the variant, so
            // any matching line will do.
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
                << value << " should read " << expected << " in\n"
                << shown;
        }
    }
}

}  // namespace
}  // namespace quilvane::ui
