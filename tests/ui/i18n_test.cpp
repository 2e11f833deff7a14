/*
 * Checks how the interface language is stored and read, how English text becomes Arabic, how
 * placeholders are filled, and how a pass over a widget tree applies both the wording and the
 * right-to-left alignment. Most tests share a fixture that gives each its own settings folder. The
 * language stays in memory after its first use, so a change made directly to the file counts only
 * once that state is reset. The widget tests add a real Tk toplevel: they pick the language, build
 * widgets under it, run the walk and read the options back from Tk.
 */
#include "app/ui/i18n.hpp"

#include "app/ui/tk/tk.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/deep_json.hpp"

namespace fs = std::filesystem;
using namespace quilvane;
using namespace quilvane::ui;

namespace {

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, so comparing with non-empty text also fails when the file is absent.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the parent folders first, because a stream does not. The temporary stream closes at the
// end of its statement, so the content can be read back by the next one.
void write_file(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Each test gets its own settings folder and an unset language.
class LocaleTest : public ::testing::Test {
  protected:
    // The process id and the test name keep folders apart, and anything left by an earlier run
    // under the same name is removed. The state is reset last, so the first question about the
    // language looks under the new base.
    void SetUp() override {
        base_ = fs::temp_directory_path() /
                ("quilvane-i18n-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        fs::create_directories(base_);
        set_settings_base(base_);
        reset_locale_state();
    }
    // Write permission is given back first, because a test below takes it away and the folder
    // could not be emptied without it. The error-code forms are used because many tests never
    // create the folder, and cleaning up must not throw.
    void TearDown() override {
        reset_locale_state();
        set_settings_base(std::nullopt);
        std::error_code ec;
        fs::permissions(folder(), fs::perms::owner_all, ec);
        fs::remove_all(base_, ec);
    }
    // SetUp creates only the base, not this folder, so a test can see whether set_locale makes it.
    fs::path folder() const { return base_ / "Brinmoor"; }
    fs::path file() const { return folder() / "ui-settings.json"; }
    // Writes the file directly rather than through set_locale, so tests of reading do not rest on
    // the writing code. The reset makes the next question read the file again. Anything but "en"
    // stores Arabic.
    void use(std::string_view locale) {
        write_file(file(), locale == "en" ? R"({"locale": "en"})" : R"({"locale": "ar"})");
        reset_locale_state();
    }

    fs::path base_;
};

TEST_F(LocaleTest, SettingsPathFollowsLocalAppDataThenHome) {
    // The fixture's override would take the place of the environment, so it is cleared before the
    // variables are tried.
    set_settings_base(std::nullopt);
    const char* old_local = std::getenv("LOCALAPPDATA");
    const char* old_home = std::getenv("HOME");
    // The values are copied because setenv may invalidate the pointers that getenv returned.
    std::string saved_local = old_local ? old_local : "", saved_home = old_home ? old_home : "";
    ::setenv("LOCALAPPDATA", "/data/local", 1);
    EXPECT_EQ(settings_path(), fs::path("/data/local/Brinmoor/ui-settings.json"));
    ::setenv("LOCALAPPDATA", "", 1);
    ::setenv("HOME", "/home/merchant", 1);
    // An empty LOCALAPPDATA counts the same as an unset one: both lead to the AppData/Local folder
    // under HOME.
    EXPECT_EQ(settings_path(), fs::path("/home/merchant/AppData/Local/Brinmoor/ui-settings.json"));
    ::unsetenv("LOCALAPPDATA");
    EXPECT_EQ(settings_path(), fs::path("/home/merchant/AppData/Local/Brinmoor/ui-settings.json"));
    if (old_local) ::setenv("LOCALAPPDATA", saved_local.c_str(), 1);
    if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(LocaleTest, StoredChoiceIsReadAndUnusableFilesMeanArabic) {
    struct Case {
        std::optional<std::string> content;
        std::string expected;
    };
    // The stored value must be exactly "en" or "ar": other case, another type, cut-off JSON, a
    // value that is not an object and bytes that are not UTF-8 all give Arabic. In the last row
    // the locale itself is valid, but arrays nested 600 deep elsewhere in the file make the whole
    // file unusable.
    const Case cases[] = {
        {std::nullopt, "ar"},
        {R"({"locale": "en"})", "en"},
        {R"({"locale":"ar"})", "ar"},
        {R"({"locale": "fr"})", "ar"},
        {R"({"locale": "EN"})", "ar"},
        {R"({"locale": 1})", "ar"},
        {R"({"locale": "en")", "ar"},
        {R"(["en"])", "ar"},
        {R"("en")", "ar"},
        {"", "ar"},
        {"\xff\xfe{", "ar"},
        {R"({"locale": "en", "view": )" + quilvane::testing::nested_arrays(600) + "}", "ar"},
    };
    for (const auto& c : cases) {
        // Each round starts without the folder, so no case can see the file of the one before it.
        fs::remove_all(folder());
        if (c.content) write_file(file(), *c.content);
        reset_locale_state();
        SCOPED_TRACE(c.content.value_or("<no file>"));
        EXPECT_EQ(get_locale(), c.expected);
        EXPECT_EQ(is_rtl(), c.expected == "ar");
        if (c.content) {
            EXPECT_EQ(read_file(file()), *c.content) << "reading must never rewrite the file";
        } else {
            // Falling back to Arabic is not stored: reading without a file creates none.
            EXPECT_FALSE(fs::exists(file()));
        }
    }
}

TEST_F(LocaleTest, FileIsReadOnceAndNotLookedForAgain) {
    // This first call finds no file and settles on Arabic. The file written next is ignored
    // because nothing resets the state in between.
    EXPECT_EQ(get_locale(), "ar");
    write_file(file(), R"({"locale": "en"})");
    EXPECT_EQ(get_locale(), "ar");
}

TEST_F(LocaleTest, SetLocaleCreatesFolderAndWritesExactText) {
    // The folder has to be absent at this point, or the write below would not show that set_locale
    // creates it.
    ASSERT_FALSE(fs::exists(folder()));
    set_locale("en");
    EXPECT_EQ(read_file(file()), R"({"locale": "en"})");
    EXPECT_EQ(get_locale(), "en");
    EXPECT_FALSE(is_rtl());
    set_locale("ar");
    EXPECT_EQ(read_file(file()), R"({"locale": "ar"})");
    EXPECT_TRUE(is_rtl());
    // Only the settings file remains: no temporary files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
    reset_locale_state();
    EXPECT_EQ(get_locale(), "ar");
}

TEST_F(LocaleTest, UnsupportedLocaleIsRefusedAndChangesNothing) {
    // Starting from English rather than the default makes a silent fall back to Arabic visible.
    use("en");
    // "AR" and "en " show that the argument is neither case-folded nor trimmed before it is
    // checked.
    for (std::string bad : {"de", "", "AR", "en "}) {
        try {
            set_locale(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const InvalidValue& e) {
            EXPECT_EQ(std::string(e.what()), "Unsupported locale: " + bad);
        }
        EXPECT_EQ(get_locale(), "en");
        EXPECT_EQ(read_file(file()), R"({"locale": "en"})");
    }
}

// A write that fails part-way (the file-size limit makes every byte fail) is raised after
// the new language has taken effect, and leaves the stored file whole; this works for root
// too.
TEST_F(LocaleTest, FailedWriteKeepsNewLanguageAndOldFile) {
    // The file is written and the language loaded before the limit drops, because nothing can be
    // written to a file while it is in force.
    use("ar");
    ASSERT_EQ(get_locale(), "ar");
    // Writing past the file-size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns an error instead.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit zero = old_limit;
    // Only the soft limit is lowered, so the process can raise it again without special rights.
    zero.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &zero), 0);
    EXPECT_THROW(set_locale("en"), SettingsFileError);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(get_locale(), "en");
    EXPECT_FALSE(is_rtl());
    // The old text is intact and is the folder's only entry, so the failed attempt neither cut the
    // file short nor left a partial one beside it.
    EXPECT_EQ(read_file(file()), R"({"locale": "ar"})");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(LocaleTest, ReadOnlyFolderKeepsNewLanguageAndOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    use("ar");
    // The settings file itself stays writable; only the folder refuses new entries. The expected
    // error therefore shows that the new text goes through another file in the folder rather than
    // over the old one. Read and search permission remain so that the checks can still open the
    // file.
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(set_locale("en"), SettingsFileError);
    EXPECT_EQ(get_locale(), "en");
    EXPECT_EQ(read_file(file()), R"({"locale": "ar"})");
}

TEST_F(LocaleTest, FolderThatCannotBeCreatedIsAFileError) {
    // A plain file takes the folder's name, so creating the folder fails for root too, unlike a
    // permission change. The language still switches in memory although it cannot be stored.
    write_file(base_ / "Brinmoor", "not a folder");
    EXPECT_THROW(set_locale("en"), SettingsFileError);
    EXPECT_EQ(get_locale(), "en");
    EXPECT_EQ(read_file(base_ / "Brinmoor"), "not a folder");
}

TEST_F(LocaleTest, EnglishFillsPlaceholdersOrReturnsTextAsIs) {
    use("en");
    // Braces are filled only when values are passed; the call with {email} and no values returns
    // its text untouched.
    EXPECT_EQ(tr("{count} units remaining", {{"count", 3}}), "3 units remaining");
    EXPECT_EQ(tr("Inbox"), "Inbox");
    EXPECT_EQ(tr("Signed in as {email}"), "Signed in as {email}");
    EXPECT_EQ(tr("Cash on Delivery, Card"), "Cash on Delivery, Card");
    EXPECT_EQ(tr("12 orders shown"), "12 orders shown");
}

// Splitting needs the separator together with its spaces, so "Inbox,Orders" and "Inbox·Orders"
// stay whole and come back unchanged, while "Inbox, Nowhere" is cut in two and joined again with
// the Arabic comma.
TEST_F(LocaleTest, ArabicTranslatesRowsRulesAndSplits) {
    use("ar");
    struct Case {
        const char* source;
        const char* expected;
    };
    // A row for the whole text wins over splitting and over rules: the sentence that begins
    // "Sales, costs" is translated as one piece despite its commas, and "Mark ready to ship" has
    // wording of its own. What a rule captures is looked up as well: "shipped" becomes the Arabic
    // status, while "skipped" has no translation and appears title-cased as "Skipped".
    const Case cases[] = {
        {"Inbox", "صندوق الوارد"},
        {"12 orders shown", "تم عرض 12 طلب"},
        {"1 order shown", "تم عرض 1 طلب"},
        {"0 conversations  ·  2 need attention  ·  1 channel",
         "0 محادثة  ·  2 يحتاج متابعة  ·  1 قناة"},
        {"Cash on Delivery, Card, Bank Transfer", "الدفع عند الاستلام، بطاقة بنكية، تحويل بنكي"},
        {"Sales, costs, returns, expenses and real profit in one place.",
         "المبيعات والتكاليف والاسترجاع والمصروفات والربح الحقيقي في مكان واحد."},
        {"Returns available within 14 days", "الاسترجاع متاح خلال 14 يوم"},
        {"Returns available", "الاسترجاع متاح"},
        {"Mark shipped", "تغيير إلى تم الشحن"},
        {"Mark ready to ship", "تحديد الطلب كجاهز للشحن"},
        {"Credential status: Stored", "حالة بيانات الاتصال: محفوظة"},
        {"Credential status: Verified", "حالة بيانات الاتصال: Verified"},
        {"Credential status: Connected", "حالة بيانات الاتصال: متصل"},
        {"#000123", "#000123"},
        {"Blue Linen Shirt", "Blue Linen Shirt"},
        {"{braces} stay", "{braces} stay"},
        // Comma parts are not trimmed; an unknown part stays English.
        {"Inbox, Nowhere", "صندوق الوارد، Nowhere"},
        {"Inbox,Orders", "Inbox,Orders"},
        // Dot pieces are trimmed and the outer whitespace of the whole text is lost.
        {"  Inbox · Orders  ", "صندوق الوارد · الطلبات"},
        {"Inbox·Orders", "Inbox·Orders"},
        {"a · · b", "a · · b"},
        // A comma split runs before the rules; each part goes through the rules.
        {"3 orders, 2 sources", "3 طلب، 2 مصدر"},
        {"Order #000042, Case #000007", "طلب رقم 000042، حالة رقم 000007"},
        {"Mark delivered pending collection", "تغيير إلى تحصيل النقود"},
        {"Mark skipped", "تغيير إلى Skipped"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tr(c.source), c.expected) << c.source;
    }
}

TEST_F(LocaleTest, EveryPatternRuleMatchesWholeTextOnly) {
    use("ar");
    struct Case {
        std::string source;
        std::string expected;
    };
    // Numbers are copied as written, and one Arabic form serves singular and plural. The row
    // "Created 1 May 2024, 1:30 PM" is first split at its comma: the first part matches the
    // "Created" rule, the second stays as it is, and the Arabic comma joins them. With an Arabic
    // comma already inside, the text matches the rule as a whole.
    const Case cases[] = {
        {"1 conversation", "1 محادثة"},
        {"7 conversations", "7 محادثة"},
        {"2 need attention", "2 يحتاج متابعة"},
        {"1 channel", "1 قناة"},
        {"4 channels", "4 قناة"},
        {"1 variant shown", "تم عرض 1 خيار"},
        {"30 variants shown", "تم عرض 30 خيار"},
        {"5 sources shown", "تم عرض 5 مصدر"},
        {"12 orders shown", "تم عرض 12 طلب"},
        {"0 variants", "0 خيار"},
        {"1 variant", "1 خيار"},
        {"0 sources", "0 مصدر"},
        {"0 orders", "0 طلب"},
        {"1 open case", "1 حالة مفتوحة"},
        {"3 open cases", "3 حالة مفتوحة"},
        {"9 products", "9 منتج"},
        {"2 informational offers", "2 عرض معلوماتي"},
        {"1 approved claim", "1 معلومة معتمدة"},
        {"2 approved commitments", "2 التزام معتمد"},
        {"Exchanges available within 7 days", "الاستبدال متاح خلال 7 يوم"},
        {"Exchanges available", "الاستبدال متاح"},
        {"Returns not available", "الاسترجاع غير متاح"},
        {"Exchanges not available", "الاستبدال غير متاح"},
        {"5 units or fewer", "5 وحدات أو أقل"},
        {"Price (EGP)", "السعر (EGP)"},
        {"Created 1 May 2024, 1:30 PM", "تاريخ الإنشاء: 1 May 2024، 1:30 PM"},
        {"Created 1 مايو 2024، 1:30 مساءً", "تاريخ الإنشاء: 1 مايو 2024، 1:30 مساءً"},
        {"Updated yesterday", "آخر تحديث: yesterday"},
        {"Order #000123", "طلب رقم 000123"},
        {"Case #000045", "حالة رقم 000045"},
        {"Resolve case #000045 and return this conversation to AI?",
         "هل تريد حل الحالة رقم 000045 وإعادة المحادثة للذكاء الاصطناعي؟"},
        {"Cancel order #000123?\n\nThe ordered quantities will be returned to inventory.\n\nThis "
         "cannot be reversed in the current version.",
         "هل تريد إلغاء الطلب رقم 000123؟\n\nستُعاد الكميات المطلوبة إلى المخزون.\n\nلا يمكن "
         "التراجع عن هذا الإجراء في الإصدار الحالي."},
        {"Approved claim 3", "معلومة معتمدة 3"},
        {"SKU AB-12", "رمز الصنف AB-12"},
        // Arabic-Indic digits are decimal digits too.
        {"٣ orders", "٣ طلب"},
        // Not whole-text matches, wrong case, missing numbers, a line break in {t}.
        {"12 orders shown today", "12 orders shown today"},
        {"orders", "orders"},
        {"12 Orders", "12 Orders"},
        {"Order #", "Order #"},
        {"Order #12a", "Order #12a"},
        {"Returns available within days", "Returns available within days"},
        {"Price ()", "Price ()"},
        {"Updated a\nb", "Updated a\nb"},
        {"SKU ", "SKU "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tr(c.source), c.expected) << c.source;
    }
}

// Calls the filling step directly, so no language or settings folder is involved.
TEST(Placeholders, NamedFormattedPositionalAndLiteralBraces) {
    struct Case {
        std::string text;
        TrValues named;
        std::vector<TrValue> positional;
        std::string expected;
    };
    // Formatting rounds the stored binary value, with exact halves going to the even digit: 42.5
    // gives 42 and 43.5 gives 44, while 1.005 is held slightly below its decimal value and gives
    // 1.00. Without a format, a double prints in its shortest form but keeps ".0" when whole, and
    // large or tiny ones switch to an exponent.
    const Case cases[] = {
        {"Signed in as {email}", {{"email", "a@b.example"}}, {}, "Signed in as a@b.example"},
        {"({percent:.0f}%)", {{"percent", 42.5}}, {}, "(42%)"},
        {"({percent:.0f}%)", {{"percent", 43.5}}, {}, "(44%)"},
        {"({percent:.0f}%)", {{"percent", 99.96}}, {}, "(100%)"},
        {"({percent:.0f}%)", {{"percent", 7}}, {}, "(7%)"},
        {"{x:.2f}", {{"x", 1.005}}, {}, "1.00"},
        {"{x:,}", {{"x", 1234567}}, {}, "1,234,567"},
        {"{x}", {{"x", 2.0}}, {}, "2.0"},
        {"{x}", {{"x", 0.1}}, {}, "0.1"},
        {"{x}", {{"x", 1e16}}, {}, "1e+16"},
        {"{x}", {{"x", 1.5e-05}}, {}, "1.5e-05"},
        {"{x}", {{"x", 123456.75}}, {}, "123456.75"},
        {"{x}", {{"x", -3}}, {}, "-3"},
        {"{} available · {} unavailable", {}, {3, 4}, "3 available · 4 unavailable"},
        {"{1} then {0}", {}, {"a", "b"}, "b then a"},
        {"{{literal}} {n}", {{"n", 1}}, {}, "{literal} 1"},
        {"{missing} kept", {{"other", 1}}, {}, "{missing} kept"},
        {"{} and {}", {}, {"only"}, "only and {}"},
        {"unbalanced { brace", {{"x", 1}}, {}, "unbalanced { brace"},
        {"closing } alone", {{"x", 1}}, {}, "closing } alone"},
        {"{name}", {{"name", "{nested}"}}, {}, "{nested}"},
    };
    // A placeholder without a value stays in the text, so "{} and {}" with one value gives "only
    // and {}", and an unbalanced brace leaves the text as it was. Filled-in values are not scanned
    // again, so a value of "{nested}" appears literally.
    for (const auto& c : cases) {
        EXPECT_EQ(fill_placeholders(c.text, c.named, c.positional), c.expected) << c.text;
    }
}

TEST_F(LocaleTest, PlaceholdersAreFilledAfterTranslation) {
    use("ar");
    // The lookup uses the text with its placeholders still in it, so one table row serves every
    // address.
    EXPECT_EQ(tr("Signed in as {email}", {{"email", "owner@shop.example"}}),
              "تم تسجيل الدخول باسم owner@shop.example");
    // A value that no placeholder asks for is ignored.
    EXPECT_EQ(tr("{count} units remaining", {{"count", 3}, {"unused", "x"}}), "3 وحدة متبقية");
    // The checks search for the pieces because the translation may place them in another order.
    // 42.6 rounds to 43, and the absence of any "{" shows that all three placeholders were filled.
    std::string pct = tr("Downloading {received} of {total} ({percent:.0f}%)",
                         {{"received", "1.0 MB"}, {"total", "4.0 MB"}, {"percent", 42.6}});
    EXPECT_NE(pct.find("(43%)"), std::string::npos) << pct;
    EXPECT_NE(pct.find("1.0 MB"), std::string::npos);
    EXPECT_EQ(pct.find("{"), std::string::npos);
}

// Any non-letter starts a new word, digits and apostrophes included, so "o'neil 2nd" becomes
// "O'Neil 2Nd". The other letters are lowered, and accented ones follow the same rule.
TEST(TitleCase, LetterAfterNonLetterIsUpper) {
    EXPECT_EQ(detail::title_case("ready to_ship"), "Ready To_Ship");
    EXPECT_EQ(detail::title_case("DELIVERED PENDING"), "Delivered Pending");
    EXPECT_EQ(detail::title_case("o'neil 2nd"), "O'Neil 2Nd");
    EXPECT_EQ(detail::title_case("élan ÉTÉ"), "Élan Été");
    EXPECT_EQ(detail::title_case(""), "");
}

// The language is filled once however many threads ask at the same moment, and every
// thread reads the same table.
TEST_F(LocaleTest, FirstUseFromManyThreadsAgrees) {
    // The reset inside use leaves no language loaded, so the threads below compete to do the first
    // read.
    use("ar");
    // The threads only count, and the checks run after the join. Despite its name, arabic counts
    // the threads that finished their loop; wrong counts the rounds with a bad answer.
    std::atomic<int> arabic{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (tr("Inbox") != "صندوق الوارد" || !is_rtl() || get_locale() != "ar" ||
                    tr("3 orders shown") != "تم عرض 3 طلب") {
                    ++wrong;
                }
            }
            ++arabic;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(arabic.load(), 8);
    EXPECT_EQ(wrong.load(), 0);
}

// A real Tk tree under the test display. Without a display the tests skip locally and
// fail in CI.
class WidgetWalkTest : public LocaleTest {
  protected:
    // The base fixture is set up before any skip, because GoogleTest calls TearDown after a
    // skipped SetUp too, and that undoes the settings folder.
    void SetUp() override {
        LocaleTest::SetUp();
        const char* display = std::getenv("DISPLAY");
        const bool ci = std::getenv("CI") != nullptr;
        if (display == nullptr || *display == '\0') {
            if (ci) FAIL() << "DISPLAY is not set";
            GTEST_SKIP() << "DISPLAY is not set";
        }
        try {
            // A display can be named and still be unreachable, which shows only when the
            // interpreter starts. That case is handled like an unset variable.
            tk::Interp::instance();
        } catch (const tk::NoDisplayError& e) {
            if (ci) FAIL() << e.what();
            GTEST_SKIP() << e.what();
        }
        top_ = tk::Widget::create(tk::Widget::root(), "toplevel");
    }
    void TearDown() override {
        // top_ was never assigned if SetUp skipped, and a test may have destroyed the window
        // itself, so both are checked first.
        if (top_.valid() && top_.exists()) top_.destroy();
        LocaleTest::TearDown();
    }
    tk::Widget add(const tk::Widget& parent, std::string_view type, const tk::Options& o = {}) {
        return tk::Widget::create(parent, type, o);
    }

    tk::Widget top_;
};

TEST_F(WidgetWalkTest, ArabicTranslatesLabelsOnceAndLeavesInputsAlone) {
    use("ar");
    auto frame = add(top_, "ttk::frame");
    auto label = add(frame, "label", {{"text", "Inbox"}, {"anchor", "w"}});
    auto tlabel = add(frame, "ttk::label", {{"text", "12 orders shown"}, {"anchor", "w"}});
    auto button = add(frame, "ttk::button", {{"text", "Refresh"}});
    auto data = add(frame, "label", {{"text", "Blue Linen Shirt"}});
    // The typed text is also a table row, so a walk that translated the contents of entries would
    // be caught.
    tk::Variable typed("Inbox");
    auto entry = add(frame, "ttk::entry", {{"textvariable", typed}});
    // For a label bound to a variable the walk writes the variable, so the result is read from
    // there rather than from the label's text option.
    tk::Variable shown("Orders");
    auto bound = add(frame, "ttk::label", {{"textvariable", shown}});
    // A canvas has no text, anchor or justify option, so the walk has to pass over it without
    // failing.
    add(frame, "canvas");

    translate_widget_tree(top_);
    EXPECT_EQ(label.cget("text"), "صندوق الوارد");
    EXPECT_EQ(tlabel.cget("text"), "تم عرض 12 طلب");
    EXPECT_EQ(button.cget("text"), "تحديث");
    EXPECT_EQ(data.cget("text"), "Blue Linen Shirt");
    EXPECT_EQ(typed.get(), "Inbox");
    EXPECT_EQ(entry.cget("justify"), "right");
    EXPECT_EQ(shown.get(), "الطلبات");
    EXPECT_EQ(label.cget("anchor"), "e");
    EXPECT_EQ(tlabel.cget("anchor"), "e");

    // The second pass meets text that is already Arabic and must leave it alone.
    translate_widget_tree(top_);
    EXPECT_EQ(label.cget("text"), "صندوق الوارد");
    EXPECT_EQ(tlabel.cget("text"), "تم عرض 12 طلب");
    EXPECT_EQ(shown.get(), "الطلبات");
}

TEST_F(WidgetWalkTest, RootIsNotWalkedAndPreservedWidgetsKeepAlignment) {
    use("ar");
    auto group = add(top_, "labelframe", {{"text", "Orders"}});
    auto kept = add(group, "label", {{"text", "Inbox"}, {"anchor", "w"}, {"justify", "left"}});
    // The marker holds back alignment only; the label's text is still translated.
    kept.set_marker("_preserve_alignment", true);
    auto child = add(kept, "label", {{"text", "Inbox"}, {"anchor", "w"}});
    auto field = add(group, "entry", {{"justify", "left"}});
    field.set_marker("_preserve_alignment", true);

    // The walk starts with the children of the widget it is given, so the group's own title stays
    // English although "Orders" has a translation.
    translate_widget_tree(group);
    EXPECT_EQ(group.cget("text"), "Orders");
    EXPECT_EQ(kept.cget("text"), "صندوق الوارد");
    EXPECT_EQ(kept.cget("anchor"), "w");
    EXPECT_EQ(kept.cget("justify"), "left");
    EXPECT_EQ(field.cget("justify"), "left");
    // The marker is not inherited.
    EXPECT_EQ(child.cget("anchor"), "e");
}

TEST_F(WidgetWalkTest, TreeHeadingsAndMenuEntriesAreTranslatedCellsAreNot) {
    use("ar");
    tk::Treeview tree(
        add(top_, "ttk::treeview", {{"columns", std::vector<std::string>{"a", "b"}}}));
    tree.heading("#0", {{"text", "Orders"}});
    tree.heading("a", {{"text", "Inbox"}});
    tree.heading("b", {{"text", "STATUS"}});
    std::string iid =
        tree.insert("", "end", {{"values", std::vector<std::string>{"Inbox", "Paid"}}});
    auto menubutton = add(top_, "menubutton", {{"text", "All channels"}});
    // Without a tear-off line the first command has index 0. The separator takes index 1 and has
    // no label, so "Telegram" is entry 2.
    tk::Menu menu = tk::Menu::create(menubutton, {{"tearoff", 0}});
    menu.add("command", {{"label", "All channels"}});
    menu.add("separator");
    menu.add("command", {{"label", "Telegram"}});
    menubutton.configure("menu", menu.path());

    translate_widget_tree(top_);
    EXPECT_EQ(tree.heading("a", "text"), "صندوق الوارد");
    EXPECT_EQ(tree.heading("b", "text"), "الحالة");
    // The heading of the tree column "#0" is left alone; only the headings of the named columns
    // are translated.
    EXPECT_EQ(tree.heading("#0", "text"), "Orders");
    EXPECT_EQ(tree.values(iid), (std::vector<std::string>{"Inbox", "Paid"}));
    EXPECT_EQ(menubutton.cget("text"), "كل القنوات");
    EXPECT_EQ(menu.entrycget(0, "label"), "كل القنوات");
    EXPECT_EQ(menu.entrycget(2, "label"), "تليجرام");
}

// Data is shown as written: a customer's words, or a product named like a row of the table,
// stay unchanged through any number of passes, as text or through a variable; technical
// values too. The fixed label beside them is translated, and every label is aligned.
TEST_F(WidgetWalkTest, DataAndTechnicalLabelsStayAsWrittenFixedLabelsAreTranslated) {
    use("ar");
    auto fixed = add(top_, "label", {{"text", "Inbox"}, {"anchor", "w"}});
    auto message =
        add(top_, "label",
            {{"textkind", "data"}, {"text", "Yes, cash on delivery, thanks"}, {"anchor", "w"}});
    auto named_like_a_key = add(top_, "ttk::label", {{"textkind", "data"}, {"text", "Inbox"}});
    auto matching_a_rule = add(top_, "button", {{"text", "12 orders shown"}});
    // The kind can also be set after creation, with the same effect as the textkind option used on
    // the labels around it.
    matching_a_rule.set_text_kind(tk::TextKind::Data);
    // As interface text this would be split at the comma and both parts translated, so it shows
    // that the kind of the label also protects the variable behind it.
    tk::Variable reply("Cash on Delivery, Card");
    auto bound = add(top_, "label", {{"textvariable", reply}, {"textkind", "data"}});
    auto sku = add(top_, "label", {{"textkind", "technical"}, {"text", "SKU 12"}});
    for (int pass = 0; pass < 2; ++pass) {
        translate_widget_tree(top_);
        EXPECT_EQ(fixed.cget("text"), "صندوق الوارد");
        EXPECT_EQ(message.cget("text"), "Yes, cash on delivery, thanks");
        EXPECT_EQ(named_like_a_key.cget("text"), "Inbox");
        EXPECT_EQ(matching_a_rule.cget("text"), "12 orders shown");
        EXPECT_EQ(reply.get(), "Cash on Delivery, Card");
        EXPECT_EQ(sku.cget("text"), "SKU 12");
    }
    // The alignment rules are those of every label.
    EXPECT_EQ(fixed.cget("anchor"), "e");
    // Being data protects the words only; the label is still turned to the right like the others.
    EXPECT_EQ(message.cget("anchor"), "e");
    // The same label set back to interface text is translated by the next pass.
    message.set_text_kind(tk::TextKind::Interface);
    message.configure("text", "Inbox");
    translate_widget_tree(top_);
    EXPECT_EQ(message.cget("text"), "صندوق الوارد");
}

// Alignment is read on every pass: a screen that sets a label back to "w" (or a field to
// "left") after a walk gets it right-aligned again by the next one, and a marker set later
// keeps the widget's own alignment from then on.
TEST_F(WidgetWalkTest, AlignmentSetBackIsRealignedByTheNextPass) {
    use("ar");
    auto label = add(top_, "label", {{"text", "Inbox"}, {"anchor", "w"}, {"justify", "left"}});
    auto tlabel = add(top_, "ttk::label", {{"text", "Orders"}, {"anchor", "w"}});
    auto entry = add(top_, "ttk::entry", {{"justify", "left"}});
    translate_widget_tree(top_);
    EXPECT_EQ(label.cget("anchor"), "e");
    EXPECT_EQ(label.cget("justify"), "right");
    EXPECT_EQ(tlabel.cget("anchor"), "e");
    EXPECT_EQ(entry.cget("justify"), "right");

    // These are the values the widgets were created with, so a walk that treated a widget as
    // finished after its first pass would leave them on the left.
    label.configure({{"anchor", "w"}, {"justify", "left"}});
    tlabel.configure("anchor", "w");
    entry.configure("justify", "left");
    translate_widget_tree(top_);
    EXPECT_EQ(label.cget("anchor"), "e");
    EXPECT_EQ(label.cget("justify"), "right");
    EXPECT_EQ(tlabel.cget("anchor"), "e");
    EXPECT_EQ(entry.cget("justify"), "right");

    // The marker comes after two passes that aligned this label, so the walk has to look for it on
    // each pass rather than remember an earlier answer.
    tlabel.set_marker("_preserve_alignment", true);
    tlabel.configure("anchor", "w");
    translate_widget_tree(top_);
    EXPECT_EQ(tlabel.cget("anchor"), "w");
    EXPECT_EQ(tlabel.cget("text"), "الطلبات");
}

// A widget destroyed during a pass (here by a trace on a label's variable, which the walk
// writes) is skipped; the widgets after it are still translated and aligned.
TEST_F(WidgetWalkTest, WidgetDestroyedDuringThePassIsSkipped) {
    use("ar");
    tk::Variable shown("Orders");
    auto bound = add(top_, "label", {{"textvariable", shown}});
    auto doomed = add(top_, "label", {{"text", "Inbox"}, {"anchor", "w"}});
    auto after = add(top_, "ttk::label", {{"text", "Refresh"}, {"anchor", "w"}});
    // The trace fires when the walk writes the Arabic text into the variable. The bound label was
    // made before the doomed one, which is therefore gone before its turn comes.
    auto trace = shown.on_write([&] {
        // A trace runs on each write, so the check keeps a later one from destroying the label
        // twice.
        if (doomed.exists()) doomed.destroy();
    });
    translate_widget_tree(top_);
    EXPECT_EQ(shown.get(), "الطلبات");
    EXPECT_FALSE(doomed.exists());
    EXPECT_EQ(after.cget("text"), "تحديث");
    EXPECT_EQ(after.cget("anchor"), "e");
}

TEST_F(WidgetWalkTest, EnglishWalkChangesNothing) {
    use("en");
    auto label = add(top_, "label", {{"text", "Inbox"}, {"anchor", "w"}});
    auto entry = add(top_, "entry", {{"justify", "left"}});
    tk::Variable shown("Orders");
    auto bound = add(top_, "label", {{"textvariable", shown}});
    // Left alignment is correct for English, so neither the texts nor the anchors may move.
    translate_widget_tree(top_);
    EXPECT_EQ(label.cget("text"), "Inbox");
    EXPECT_EQ(label.cget("anchor"), "w");
    EXPECT_EQ(entry.cget("justify"), "left");
    EXPECT_EQ(shown.get(), "Orders");
}

// The walk repeats on the visible page: texts set and widgets made after a pass are caught
// by the next one, and a toolkit error on one widget does not stop the rest.
TEST_F(WidgetWalkTest, LaterTextsAndWidgetsAreCaughtByTheNextPass) {
    use("ar");
    auto status = add(top_, "ttk::label", {{"text", "Inbox"}});
    // Tk lets a menubutton name a menu that does not exist, so creating it succeeds and the
    // trouble arises only when the menu is used. Its own text is still translated.
    auto broken = add(top_, "menubutton", {{"text", "Orders"}, {"menu", ".no.such.menu"}});
    translate_widget_tree(top_);
    EXPECT_EQ(status.cget("text"), "صندوق الوارد");
    EXPECT_EQ(broken.cget("text"), "الطلبات");

    // The label was already translated once; its new text has to be noticed rather than skipped as
    // done.
    status.configure("text", "Saving...");
    auto late = add(top_, "label", {{"text", "3 orders shown"}, {"anchor", "w"}});
    translate_widget_tree(top_);
    EXPECT_EQ(status.cget("text"), "جارٍ الحفظ...");
    EXPECT_EQ(late.cget("text"), "تم عرض 3 طلب");
    EXPECT_EQ(late.cget("anchor"), "e");
}

// The walk knows a widget by the widget, not by its path: a path destroyed and made again
// (here by a script) as another kind of widget is walked as what it is now. An entry made
// where a label was keeps what was typed in it; a tree view made where an entry was gets
// its headings translated.
TEST_F(WidgetWalkTest, PathsMadeAgainAsOtherWidgetsAreWalkedAsTheyAreNow) {
    use("ar");
    const std::string field = top_.path() + ".field";
    const std::string table = top_.path() + ".table";
    tk::Variable shown("Inbox"), typed("Orders");
    // These widgets are made by script commands and not through tk::Widget::create, so the walk
    // has to learn from Tk what kind each one is.
    tk::interp().call({"ttk::label", field, "-textvariable", shown.name()});
    tk::interp().call({"ttk::entry", table, "-textvariable", typed.name()});
    translate_widget_tree(top_);
    EXPECT_EQ(shown.get(), "صندوق الوارد");
    EXPECT_EQ(typed.get(), "Orders");

    // The two paths swap roles: the label's path becomes an entry and the entry's path a tree
    // view.
    tk::interp().call({"destroy", field, table});
    // The variable goes back to a translatable text that now belongs to an entry. If the walk
    // still took the path for a label, it would turn Arabic again.
    shown.set("Inbox");
    tk::interp().call({"ttk::entry", field, "-textvariable", shown.name(), "-justify", "left"});
    tk::interp().call({"ttk::treeview", table, "-columns", "a"});
    // This wraps the tree view that the script made at this path instead of creating another.
    tk::Treeview tree{tk::Widget(table)};
    tree.heading("a", {{"text", "STATUS"}});
    translate_widget_tree(top_);
    EXPECT_EQ(shown.get(), "Inbox");
    EXPECT_EQ(tree.heading("a", "text"), "الحالة");
    EXPECT_EQ(tk::Widget(field).cget("justify"), "right");
}

}  // namespace
