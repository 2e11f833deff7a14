// The Store Settings and Usage pages meet answers of the wrong shape: a save answered
// without the stored profile keeps what the merchant typed and says why; a usage view
// that is not one keeps the figures shown; huge counts are written without overflow.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/ui/components/async_action.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/store_settings_tab.hpp"
#include "app/ui/pages/usage_tab.hpp"
#include "tests/support/flood_size.hpp"
#include "tests/support/mixed_script_words.hpp"
#include "tests/support/text_time_budget.hpp"
#include "tests/ui/pages/settings/settings_fixture.hpp"

namespace quilvane::testing {
namespace {

// The text the page is expected to show, in English, when an answer has the wrong shape. The load
// tests compare with it directly; the save test expects its Arabic wording when the language is
// "ar".
constexpr const char* kNoUse = "The server sent an answer that could not be used.";

// One way to spoil an answer: `edit` takes the record meant for the page and returns what the page
// gets in its place. `what` labels a failed check, and the save test also builds its typed name
// from it.
struct SettingsEdit {
    const char* what;
    std::function<Record(Record)> edit;
};

class SettingsAnswerShapes : public SettingsPageTest {
  protected:
    // Workers finish first, so no load is still running when its page is destroyed. The pages then
    // go before the base class resets the harness whose content area they were built in.
    void TearDown() override {
        settle();
        store_page.reset();
        usage_page.reset();
        SettingsPageTest::TearDown();
    }
    // Reads the text the card displays, commas included, so the tests compare what the merchant
    // sees and not the count behind it.
    std::string requests_shown() const {
        ui::components::MetricCard card = usage_page->requests_card();
        return card.value_var().get();
    }

    std::unique_ptr<ui::pages::StoreSettingsTab> store_page;
    std::unique_ptr<ui::pages::UsageTab> usage_page;
};

TEST(UsageTextsAtTheEdges, TheLargestWholeNumbersGetTheirCommas) {
    // The smallest value has no positive counterpart in a long long: its magnitude ends in 808
    // while the maximum ends in 807, so a formatter that simply negates it would overflow. -1
    // checks that a short number keeps its sign and gets no comma.
    const std::vector<std::pair<long long, std::string>> cases{
        {std::numeric_limits<long long>::min(), "-9,223,372,036,854,775,808"},
        {std::numeric_limits<long long>::max(), "9,223,372,036,854,775,807"},
        {-1, "-1"}};
    for (const auto& [number, text] : cases) EXPECT_EQ(ui::pages::with_thousands(number), text);
}

TEST_F(SettingsAnswerShapes, ASaveAnsweredWithoutTheProfileKeepsTheTypedFormAndTheStoreName) {
    // The first three cases are not usable as a profile at all; the others are complete profiles
    // with one field blank, gone or of the wrong type. The page has to refuse both kinds.
    const std::vector<SettingsEdit> cases = {
        {"an empty profile", [](Record) { return Record::object(); }},
        {"null", [](Record) { return Record(); }},
        {"an array", [](Record profile) { return Record::array({profile}); }},
        {"a blank store name",
         [](Record profile) {
             profile["store_name"] = " ";
             return profile;
         }},
        {"no currency",
         [](Record profile) {
             profile.erase("currency");
             return profile;
         }},
        {"a number phone",
         [](Record profile) {
             profile["phone"] = 100;
             return profile;
         }},
    };
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        int told = 0;
        store_page = std::make_unique<ui::pages::StoreSettingsTab>(page_context(
            ui::PageCallbacks{.on_store_profile_changed = [&told](const Record&) { ++told; }}));
        store_page->frame().pack({{"fill", "both"}, {"expand", 1}});
        settle();
        for (const SettingsEdit& c : cases) {
            // Clearing here makes the count below refer to this case's box alone.
            boxes->shown.clear();
            // The name differs from case to case, so text left over from the case before cannot
            // satisfy the check that the typed name stayed.
            const std::string typed = std::string("Nile Crafts ") + c.what;
            store_page->set_field_text("store_name", typed);
            store_page->set_field_text("phone", "+20 111");
            client().edit_answers("update_store_profile", c.edit);
            store_page->save();
            // Checked without settling: the save has finished and shown its box by the time save()
            // returns.
            ASSERT_EQ(boxes->shown.size(), 1u) << c.what;
            EXPECT_EQ(boxes->shown[0].kind, "error") << c.what;
            EXPECT_EQ(boxes->shown[0].title, ui::tr("Cannot save store settings")) << c.what;
            EXPECT_EQ(boxes->shown[0].message,
                      locale == std::string("en") ? kNoUse : "أرسل الخادم ردًّا لا يمكن استخدامه.")
                << c.what;
            EXPECT_EQ(store_page->field_text("store_name"), typed) << c.what;
            EXPECT_EQ(store_page->field_text("phone"), "+20 111") << c.what;
            // The shell must not hear of a profile the page could not read, or it would take over
            // a wrong store name.
            EXPECT_EQ(told, 0) << c.what;
        }
        client().edit_answers("update_store_profile", nullptr);
        store_page.reset();
    }
}

TEST_F(SettingsAnswerShapes, ALoadOfTheWrongShapeLeavesTheFormAsItWas) {
    store_page = std::make_unique<ui::pages::StoreSettingsTab>(page_context());
    store_page->frame().pack({{"fill", "both"}, {"expand", 1}});
    settle();
    const std::string name = store_page->field_text("store_name");
    // Proves the form was really filled. Without this, a form that never loaded would pass the
    // comparisons below, empty against empty.
    ASSERT_EQ(name, "Main Street");
    for (const SettingsEdit& c : std::vector<SettingsEdit>{
             {"null", [](Record) { return Record(); }},
             {"an array", [](Record profile) { return Record::array({profile}); }},
             {"no store name", [](Record profile) {
                  profile.erase("store_name");
                  return profile;
              }}}) {
        boxes->shown.clear();
        client().edit_answers("get_store_profile", c.edit);
        store_page->refresh();
        settle();
        ASSERT_EQ(boxes->shown.size(), 1u) << c.what;
        EXPECT_EQ(boxes->shown[0].title, "Cannot load store settings") << c.what;
        EXPECT_EQ(boxes->shown[0].message, kNoUse) << c.what;
        EXPECT_EQ(store_page->field_text("store_name"), name) << c.what;
    }
}

// Finds a line such as "VmRSS:   12345 kB" by its key and colon at the very start; stol skips the
// blanks and stops before the unit, giving 12345. The result is -1 when the file cannot be read or
// has no such key.
long settings_status_kilobytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// A profile whose address is 10 MB of glued mixed text reaches the one-line address field
// whole; the process grows by less than ten times the text at its peak, and the window
// has shown it within a second of the interface thread's time (or, on a loaded machine,
// a few times the bare work of showing such a text).
TEST_F(SettingsAnswerShapes, ATenMegabyteAddressFillsItsFieldCheaplyAndWhole) {
    const std::string address = glued_mixed_text(flood_size(10'000'000, 1'000'000));
    store_page = std::make_unique<ui::pages::StoreSettingsTab>(page_context());
    store_page->frame().pack({{"fill", "both"}, {"expand", 1}});
    settle();
    client().edit_answers("get_store_profile", [&address](Record profile) {
        profile["address"] = address;
        return profile;
    });
    // Resets the process's peak resident size to what it holds now.
    std::ofstream("/proc/self/clear_refs") << "5";
    // The stream above is a temporary, closed at the end of its statement, so the reset has been
    // written before this reading. Current size is the baseline; the peak is read after the load.
    const long before = settings_status_kilobytes("VmRSS");
    const auto start = thread_time();
    store_page->refresh();
    settle();
    // Handles the pending redraw inside the measured span, so the time covers showing the text and
    // not just storing it.
    ui::tk::interp().update();
    const auto took = thread_time() - start;
    const long growth = settings_status_kilobytes("VmHWM") - before;
    client().edit_answers("get_store_profile", nullptr);
    // A plain comparison in EXPECT_TRUE keeps a failure from printing two texts of megabytes.
    EXPECT_TRUE(store_page->field_text("address") == address);
    // Sanitizers slow the code and add memory of their own, so the limits apply to ordinary
    // builds. For a text of 10,000,000 bytes the growth limit is 97,656 kB.
    if (!kSanitizedBuild) {
        EXPECT_LT(took, text_time_budget(address, std::chrono::seconds(1)));
        EXPECT_LT(growth, static_cast<long>(10 * address.size() / 1024))
            << "peak grew by " << growth << " kB";
    }
}

TEST_F(SettingsAnswerShapes, AUsageViewOfTheWrongShapeKeepsTheFiguresShown) {
    usage_page = std::make_unique<ui::pages::UsageTab>(page_context());
    usage_page->frame().pack({{"fill", "both"}, {"expand", 1}});
    settle();
    const std::string requests = requests_shown();
    // "12" could be parsed and 1e300 is a valid number, yet neither is a whole count that fits 64
    // bits, whose maximum is about 9.2e18. Both must be refused rather than converted.
    const std::vector<SettingsEdit> cases = {
        {"null", [](Record) { return Record(); }},
        {"an array", [](Record view) { return Record::array({view}); }},
        {"a text count",
         [](Record view) {
             view["request_count"] = "12";
             return view;
         }},
        {"a count past every whole number",
         [](Record view) {
             view["request_count"] = 1e300;
             return view;
         }},
        {"invoices as a record",
         [](Record view) {
             view["invoices"] = Record::object();
             return view;
         }},
    };
    for (const SettingsEdit& c : cases) {
        boxes->shown.clear();
        client().edit_answers("get_usage", c.edit);
        usage_page->refresh();
        settle();
        ASSERT_EQ(boxes->shown.size(), 1u) << c.what;
        EXPECT_EQ(boxes->shown[0].title, "Cannot load usage") << c.what;
        EXPECT_EQ(boxes->shown[0].message, kNoUse) << c.what;
        EXPECT_EQ(requests_shown(), requests) << c.what;
        // A refused answer must still end the busy state.
        EXPECT_FALSE(usage_page->busy()) << c.what;
    }
    // The most negative whole count is shown, not overflowed.
    boxes->shown.clear();
    client().edit_answers("get_usage", [](Record view) {
        view["request_count"] = std::numeric_limits<std::int64_t>::min();
        return view;
    });
    usage_page->refresh();
    settle();
    // No box this time: the value is extreme but in range, unlike 1e300 above, so the view is
    // accepted and its figure replaces the old one.
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(requests_shown(), "-9,223,372,036,854,775,808");
}

}  // namespace
}  // namespace quilvane::testing
