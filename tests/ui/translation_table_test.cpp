/*
 * Checks the Arabic translation table in two ways: as raw rows from detail::table_rows(), and
 * through tr(), which returns its input unchanged when nothing matches. The fixture points the
 * settings at an empty temporary folder and resets the locale, and the tests count on that giving
 * a right-to-left interface. Walks over the rows hold every entry to general rules, such as unique
 * keys and matching placeholders. Lists of literal pairs pin exact texts instead, so changing one
 * of those translations means changing it here as well.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "app/ui/i18n.hpp"
#include "app/ui/tk/file_dialog.hpp"

using namespace quilvane::ui;

namespace {

// Every listed key plus the two account-screen texts written for this program, the
// caption of our own message boxes' one button, the file chooser's own captions and the
// numbered caption of the sales policy's proof rows, and the question a dialog asks
// before typed work is discarded.
constexpr std::size_t kRowCount = 868;

// One such byte is enough, so a text that mixes Arabic with a Latin name still counts, and an
// empty text does not. The loop variable is unsigned because a signed char would hold 0xD8 as a
// negative number and fail the comparison.
bool has_arabic(const std::string& s) {
    // Arabic letters are U+0600..U+06FF: lead bytes 0xD8..0xDB in UTF-8.
    for (unsigned char c : s)
        if (c >= 0xD8 && c <= 0xDB) return true;
    return false;
}

// Collects the fields as a multiset: a field used twice must appear twice in the translation, but
// the order is free because Arabic may place the words differently. "{colors} colors · {options}
// sizes" gives "{colors}" and "{options}".
std::multiset<std::string> placeholders(const std::string& s) {
    // The inner class excludes both braces, so a match ends at the first closing one. A format
    // specification stays part of the field: "{percent:.0f}" and "{percent}" count as different.
    static const std::regex field(R"(\{[^{}]*\})");
    std::multiset<std::string> out;
    // The default-constructed iterator marks the end of the matches.
    for (std::sregex_iterator it(s.begin(), s.end(), field), end; it != end; ++it) {
        out.insert(it->str());
    }
    return out;
}

// Gives each test its own settings folder and a locale state that carries nothing over from the
// test before.
class ArabicTable : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folder.
        base_ = std::filesystem::temp_directory_path() /
                ("quilvane-table-test-" + std::to_string(::getpid()));
        // A run that ended early may have left a folder under the same name.
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(base_ / "Brinmoor");
        set_settings_base(base_);
        // The reset follows the new base, so that state held from before the switch is dropped.
        reset_locale_state();
        // No language has been chosen at this point, so Arabic has to come from the defaults. A
        // fatal failure in SetUp keeps the test body from running, which spares a long list of
        // misleading mismatches.
        ASSERT_TRUE(is_rtl());
    }
    void TearDown() override {
        // Undone before the folder goes, so that neither the locale state nor the settings base
        // refers to a deleted path afterwards.
        reset_locale_state();
        set_settings_base(std::nullopt);
        std::filesystem::remove_all(base_);
    }
    std::filesystem::path base_;
};

TEST_F(ArabicTable, HoldsEveryKeyOnceWithAValue) {
    const auto& rows = detail::table_rows();
    // An exact count: adding or removing a row fails here until kRowCount is changed with it.
    EXPECT_EQ(rows.size(), kRowCount);
    std::set<std::string> keys;
    for (const auto& [k, v] : rows) {
        // insert() reports false in second when the key is already there. The rows are walked as a
        // list because looking a key up would not reveal that it was entered twice.
        EXPECT_TRUE(keys.insert(k).second) << "duplicate key: " << k;
        EXPECT_FALSE(k.empty());
        EXPECT_FALSE(v.empty()) << k;
    }
}

TEST_F(ArabicTable, FirstAndLastKeyOfEveryScreenArePresent) {
    // Adjacent literals join into one, so an entry split over two lines is still a single key.
    // Keys are compared in full, including their punctuation.
    const char* keys[] = {
        "Undo",
        "Left to right",
        "Velmora",
        "Switch Store",
        "Sign in",
        "Authentication session is invalid or expired.",
        "Store activity",
        "{count} units remaining",
        "Quilvane update",
        "The previous update could not be installed. Quilvane restored the existing version "
        "safely.",
        "Email",
        "The Merchant service is unavailable.",
        "Queued",
        "Cash collection",
        "All channels",
        "Other",
        "Customer conversations across every connected channel.",
        "Send failed",
        "Cannot load handoff queue",
        "Policy confirmation required",
        "Cannot load orders",
        "Review the recorded return before completing courier collection.",
        "Cannot load products",
        "PRODUCT CODE / SKU",
        "Accounting & reports",
        "With delivery companies",
        "Display currency",
        "Rate temporarily unavailable",
        "Store settings",
        "The store logo was uploaded successfully.",
        "Cannot load channels",
        "Prepare WhatsApp as a future customer channel.",
        "Cannot load Sales Sources",
        "Deactivate this source? Dezev Aded will stop selling from its context.",
        "Reload",
        "Availability not confirmed",
        "Too many verification attempts. Try again later.",
        "Warranty duration",
    };
    std::set<std::string> table;
    for (const auto& row : detail::table_rows()) table.insert(row.first);
    for (const char* k : keys) EXPECT_EQ(table.count(k), 1u) << k;
}

TEST_F(ArabicTable, RowsKeepPlaceholdersAndAreFixedPoints) {
    // All keys are gathered before the walk, since a value may equal a key that stands further
    // down the table.
    std::set<std::string> keys;
    for (const auto& row : detail::table_rows()) keys.insert(row.first);
    for (const auto& [k, v] : detail::table_rows()) {
        EXPECT_EQ(placeholders(k), placeholders(v)) << k;
        EXPECT_TRUE(has_arabic(v)) << k;
        // Such a row has its own key as its value, so the next check would reject it. The
        // placeholder and Arabic checks above still apply to it.
        if (v == k) continue;  // the Arabic-keyed rows map to themselves
        // A value that was also a key could be translated again when a label that already shows
        // Arabic is passed to tr().
        EXPECT_EQ(keys.count(v), 0u) << "value is a key: " << v;
        EXPECT_FALSE(detail::matches_pattern_rule(v)) << v;
        // This looks for the ASCII comma followed by a space; the Arabic comma "،" passes.
        EXPECT_EQ(v.find(", "), std::string::npos) << v;
        // A second walk over a translated label must leave it alone.
        EXPECT_EQ(tr(v), v) << k;
    }
}

// Different keys may share one Arabic text, as "Accounting" and "Accounting & reports" do, so the
// table cannot be read backwards from value to key. Close English words can also part ways:
// "Returns" and "Return" have separate translations. The last case is keyed in Arabic and maps to
// itself.
TEST_F(ArabicTable, GivenRowsHaveTheirArabic) {
    const std::map<std::string, std::string> cases = {
        {"Velmora", "كويلفان للمبيعات الذكية"},
        {"Quilvane", "كويلفان"},
        {"Accounting", "الحسابات والتقارير"},
        {"Accounting & reports", "الحسابات والتقارير"},
        {"Returns", "الاسترجاع"},
        {"Return", "استرجاع"},
        {"Failed", "فشل"},
        {"Active", "نشط"},
        {"Delivered Pending Collection", "تحصيل النقود"},
        {"Ready To Ship", "جاهز للشحن"},
        {"OPEN", "مستحقة"},
        {"Conflict — reload required", "يوجد تعارض — يلزم إعادة التحميل"},
        {"The Merchant service is unavailable.",
         "خدمة كويلفان غير متاحة حاليًا. حاول مرة أخرى بعد قليل."},
        {"This Telegram bot is already connected to another Store.",
         "بوت تليجرام ده مربوط بمتجر تاني بالفعل."},
        {"Everything is up to date", "كل شيء تحت السيطرة"},
        {"Clear", "لا توجد حالات"},
        {"Manual takeover", "تولى التاجر المحادثة يدويًا"},
        {"التوكن صالح والاتصال ببوت Telegram ناجح.", "التوكن صالح والاتصال ببوت Telegram ناجح."},
    };
    for (const auto& [k, v] : cases) EXPECT_EQ(tr(k), v) << k;
}

// The toolkit's file chooser asks for each of its captions in English; none may be left
// untranslated in the Arabic interface.
TEST_F(ArabicTable, FileChooserCaptionsHaveTheirArabic) {
    std::set<std::string> table;
    for (const auto& row : detail::table_rows()) table.insert(row.first);
    // With an empty list the loop below would pass without checking a single caption.
    ASSERT_FALSE(tk::file_dialog_captions().empty());
    for (const std::string& caption : tk::file_dialog_captions()) {
        // The row lookup shows that the caption has an entry of its own, and the next line that
        // tr() really answers with Arabic for it.
        EXPECT_EQ(table.count(caption), 1u) << caption;
        EXPECT_TRUE(has_arabic(tr(caption))) << caption;
    }
    const std::map<std::string, std::string> cases = {
        {"Open", "فتح"},
        {"Save", "حفظ"},
        {"Cancel", "إلغاء"},
        {"File name:", "اسم الملف:"},
        {"Files of type:", "نوع الملفات:"},
        {"Show Hidden Files and Directories", "إظهار الملفات والمجلدات المخفية"},
        {"All Files", "كل الملفات"},
    };
    for (const auto& [k, v] : cases) EXPECT_EQ(tr(k), v) << k;
}

// Wording rules for the rows written for this program, as a native reader would have them.
TEST_F(ArabicTable, WrittenRowsFollowTheWordingRules) {
    // After a number a noun stays singular, as the count rules write it ("{n} طلب").
    const std::map<std::string, std::string> counted = {
        {"{count} items need your attention", "{count} عنصر يحتاج إلى انتباهك"},
        {"{count} units remaining", "{count} وحدة متبقية"},
        {"{colors} colors", "{colors} لون"},
        {"{options} sizes", "{options} مقاس"},
        {"{colors} colors · {options} sizes", "{colors} لون · {options} مقاس"},
    };
    for (const auto& [k, v] : counted) EXPECT_EQ(tr(k), v) << k;
    // Matches a placeholder's closing brace, white space and then one of the listed plurals:
    // "{count} طلبات" is caught, "{count} طلب" is not. A new counted noun needs its plural added
    // here to be covered.
    static const std::regex plural_after_number(
        R"(\}\s+(عناصر|ألوان|مقاسات|وحدات|طلبات|منتجات|مصادر|قنوات|محادثات|أيام|دقائق))");
    // Words and turns of phrase the table does not use: the forms beside each are the
    // ones it does.
    const char* avoided[] = {
        "كود",           // رمز
        "ساري حتى",      // سارٍ حتى
        "متبقٍ",          // متبقية after the count
        "مرتجع",         // الاسترجاع, the one term for returns
        "محظور عن قصد",  // موقوف عمدًا
    };
    // Up to three words may stand between the verb and the preposition, so "يزيد حجم الشعار عن 2"
    // is caught with its two words between.
    static const std::regex exceeds_from(R"(يزيد(\s+\S+){0,3}\s+عن\s)");  // يزيد على
    for (const auto& [k, v] : detail::table_rows()) {
        // This is a substring search, so a longer word that contains an avoided one, for example
        // with the article in front, fails too.
        for (const char* word : avoided) EXPECT_EQ(v.find(word), std::string::npos) << k;
        EXPECT_FALSE(std::regex_search(v, exceeds_from)) << k;
        EXPECT_FALSE(std::regex_search(v, plural_after_number)) << k;
    }
    EXPECT_EQ(tr("The logo must be 2 MB or smaller."), "يجب ألا يزيد حجم الشعار على 2 ميجابايت.");
    EXPECT_EQ(tr("Selling is intentionally blocked"), "البيع موقوف عمدًا");

    // The AI request count is not Orders: it is named as its sibling row names it.
    EXPECT_NE(tr("Requests"), tr("Orders"));
    EXPECT_EQ(tr("Requests"), "طلبات الذكاء الاصطناعي");
    // rfind() with position 0 can only match at the very start, which makes this a test for a
    // common beginning.
    EXPECT_EQ(tr("Metered AI requests").rfind(tr("Requests"), 0), 0u);

    // Refresh is "تحديث"; a software update is always "تحديث البرنامج", never bare.
    EXPECT_EQ(tr("Refresh"), "تحديث");
    for (const char* update : {
             "Quilvane update",
             "A new Quilvane update is available",
             "Download and update",
             "Update failed. Check your connection and try again.",
             "The update server returned an invalid download range.",
             "Download verified. Quilvane will restart to finish the update.",
             "Update could not be installed",
             "The update installer could not be started.",
             "The previous update could not be installed. Quilvane restored the existing "
             "version safely.",
         }) {
        const std::string ar = tr(update);
        // Three forms are accepted, because the grammar of the sentence changes the words around
        // the noun: with the article, without it, and with an adjective in between.
        EXPECT_TRUE(ar.find("تحديث البرنامج") != std::string::npos ||
                    ar.find("تحديث برنامج") != std::string::npos ||
                    ar.find("تحديث جديد لبرنامج") != std::string::npos)
            << update << " -> " << ar;
        EXPECT_NE(ar, tr("Refresh"));
    }
}

// A miss returns the input itself, so EXPECT_NE against the key means a row was found and
// EXPECT_EQ means none was.
TEST_F(ArabicTable, KeysAreExactAndCaseSensitive) {
    struct Pair {
        const char* a;
        const char* b;
    };
    // Both spellings of each pair need a row of their own; neither is reached through the other.
    for (auto [a, b] :
         {Pair{"Cancel order", "Cancel Order"}, Pair{"Store Settings", "Store settings"},
          Pair{"Needs attention", "Needs Attention"}, Pair{"Human", "HUMAN"}}) {
        EXPECT_NE(tr(a), a);
        EXPECT_NE(tr(b), b);
    }
    // Neither a trailing space nor a different case is forgiven.
    EXPECT_EQ(tr("Inbox "), "Inbox ");
    EXPECT_EQ(tr("inbox"), "inbox");
    // The single ellipsis character and three dots are different keys. "Loading" has its row with
    // three dots, while "Sending to queue" is found with the single character.
    EXPECT_EQ(tr("Loading…"), "Loading…");
    EXPECT_NE(tr("Loading..."), "Loading...");
    EXPECT_NE(tr("Sending to queue…"), "Sending to queue…");
    // Double spaces, the bullet, the long minus sign and the curly quotes below all belong to
    // their keys and must be typed exactly.
    EXPECT_NE(tr("Saved order cost: {saved}  •  Current catalog cost: {catalog}"),
              "Saved order cost: {saved}  •  Current catalog cost: {catalog}");
    EXPECT_NE(tr("Products + shipping − discounts − refunds"),
              "Products + shipping − discounts − refunds");
    EXPECT_NE(tr("Approved response (only for “Approved response only”)"),
              "Approved response (only for “Approved response only”)");
}

TEST_F(ArabicTable, LineBreakKeyKeepsItsBreak) {
    std::string ar =
        tr("No sales sources match these filters.\nAdd a source or broaden your search.");
    EXPECT_TRUE(has_arabic(ar));
    EXPECT_EQ(std::count(ar.begin(), ar.end(), '\n'), 1);
    // The same words with a space in place of the break are another key, and that one has no row.
    EXPECT_EQ(tr("No sales sources match these filters. Add a source or broaden your search."),
              "No sales sources match these filters. Add a source or broaden your search.");
}

// title_case() turns the upper-case code into the spelling the table uses, "Delivered Pending
// Collection". "Skipped" has no row and comes back as it is.
TEST_F(ArabicTable, ComposedStatusFindsItsRowUnknownStaysEnglish) {
    EXPECT_EQ(tr(detail::title_case("DELIVERED PENDING COLLECTION")), "تحصيل النقود");
    EXPECT_EQ(tr(detail::title_case("SKIPPED")), "Skipped");
}

TEST_F(ArabicTable, PercentKeepsFormatSpecificationInArabic) {
    std::string key = "Downloading {received} of {total} ({percent:.0f}%)";
    std::string ar = tr(key);
    // The translation has to carry the specification too, since the number is filled into the
    // Arabic text.
    EXPECT_NE(ar.find("{percent:.0f}"), std::string::npos);
    // With ".0f" the value 25.0 is written as "25", without decimals.
    std::string filled = tr(key, {{"received", "2 MB"}, {"total", "8 MB"}, {"percent", 25.0}});
    EXPECT_NE(filled.find("(25%)"), std::string::npos) << filled;
}

}  // namespace
