// The Sales Policies and Sales Sources pages meet answers of the wrong shape: a save
// answered without the stored policy keeps the merchant's edits and says why; a source
// record that is not one is refused, never shown as an inactive source.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/database/channel_account_repository.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/sales_policies_tab.hpp"
#include "app/ui/pages/sales_sources_tab.hpp"
#include "tests/ui/pages/sales_policies/sales_page_fixture.hpp"

namespace quilvane::testing {
namespace {

// Expected box text wherever the tests run in English. The Arabic pass of the save test compares
// with its own literal instead.
constexpr const char* kUnusableAnswer = "The server sent an answer that could not be used.";

// One way to spoil a good answer: edit takes the record by value and returns what the page will
// receive. The label what names the case in failure messages, and the save test also puts it in
// the typed promise so that every case types a different line.
struct SalesAnswerEdit {
    const char* what;
    std::function<Record(Record)> edit;
};

// Bad forms of a policy view (the answer of a load or a save).
const std::vector<SalesAnswerEdit>& bad_policy_views() {
    // Static, because callers receive a reference to the list. The first and third edits ignore
    // the good view and the others change their own copy of it, so no case inherits the damage of
    // the one before.
    static const std::vector<SalesAnswerEdit> cases = {
        {"null", [](Record) { return Record(); }},
        {"an array", [](Record view) { return Record::array({view}); }},
        {"an empty record", [](Record) { return Record::object(); }},
        {"a null policy",
         [](Record view) {
             view["policy"] = nullptr;
             return view;
         }},
        {"a text version",
         [](Record view) {
             // Only the type is wrong here. A page that quietly turned "2" into a number would
             // pass for working, so the refusal has to come from checking the type.
             view["version"] = "2";
             return view;
         }},
        {"no configured flag",
         [](Record view) {
             view.erase("configured");
             return view;
         }},
    };
    return cases;
}

// Builds either page on the shared fixture. A test spoils the client's answers by operation name,
// triggers a load or a save, then reads the message boxes and the page's own state. Both pages are
// members so that close_pages can drop whatever a test left open.
class SalesAnswerShapes : public SalesPageTest {
  protected:
    void close_pages() override {
        policies.reset();
        sources.reset();
    }
    // Packs the page and runs one Tk update, so its widgets are realised before a test reads them.
    // The caller owns the page.
    template <class P>
    std::unique_ptr<P> build() {
        auto made = std::make_unique<P>(page_context());
        made->frame().pack({{"fill", "both"}, {"expand", 1}});
        ui::tk::interp().update();
        return made;
    }
    // Showing the page starts the load, settle lets the answer arrive, and advancing the clock by
    // one poll interval makes the page take it from its queue. Advancing first would let the page
    // look at an empty queue.
    void load(ui::pages::SalesPoliciesTab& p) {
        p.set_active(true);
        settle();
        clock->advance(ui::pages::POLICY_QUEUE_POLL_MS);
    }

    static std::string label_text(const ui::tk::Widget& w) { return w.cget("text"); }

    std::unique_ptr<ui::pages::SalesPoliciesTab> policies;
    std::unique_ptr<ui::pages::SalesSourcesTab> sources;
};

TEST_F(SalesAnswerShapes, ASaveAnsweredWithoutThePolicyKeepsTheEditsAndSaysWhy) {
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        for (const SalesAnswerEdit& c : bad_policy_views()) {
            // The refused save was stored all the same: each case starts from a fresh load.
            client().edit_answers("update_sales_policy", nullptr);
            policies = build<ui::pages::SalesPoliciesTab>();
            load(*policies);
            policies->forms().set_enabled("promises", true);
            // The text differs per case, for example "Reply within one hour null". The previous
            // case's line is already stored and comes back with the fresh load, so a fixed text
            // could not show that this case's edit survived.
            policies->forms().set_lines("promises",
                                        {std::string("Reply within one hour ") + c.what});
            boxes->shown.clear();
            // Set after the load, so the page starts from a good policy and only the answer to the
            // save is spoiled.
            client().edit_answers("update_sales_policy", c.edit);
            policies->save();
            ASSERT_FALSE(boxes->shown.empty()) << c.what;
            EXPECT_EQ(boxes->shown.back().title, ui::tr("Cannot save Sales Policies")) << c.what;
            // The std::string makes this a comparison of contents; comparing two const char*
            // values would compare addresses.
            EXPECT_EQ(boxes->shown.back().message, locale == std::string("en")
                                                       ? kUnusableAnswer
                                                       : "أرسل الخادم ردًّا لا يمكن استخدامه.")
                << c.what;
            // status() gives the untranslated wording, so "Error" holds in the Arabic pass too.
            EXPECT_EQ(policies->status(), "Error") << c.what;
            EXPECT_TRUE(policies->forms().enabled("promises")) << c.what;
            EXPECT_EQ(policies->forms().lines("promises"),
                      std::vector<std::string>{std::string("Reply within one hour ") + c.what})
                << c.what;
        }
        policies.reset();
    }
}

TEST_F(SalesAnswerShapes, ALoadOfTheWrongShapeIsToldAndNotShownAsNotConfigured) {
    for (const SalesAnswerEdit& c : bad_policy_views()) {
        // Set before the page exists, because here the first load itself must meet the bad answer.
        client().edit_answers("get_sales_policy", c.edit);
        boxes->shown.clear();
        policies = build<ui::pages::SalesPoliciesTab>();
        load(*policies);
        ASSERT_FALSE(boxes->shown.empty()) << c.what;
        EXPECT_EQ(boxes->shown.back().title, "Cannot load Sales Policies") << c.what;
        EXPECT_EQ(boxes->shown.back().message, kUnusableAnswer) << c.what;
        // "Error" rather than "Not configured": an unreadable answer does not prove that the store
        // has no policy.
        EXPECT_EQ(policies->status(), "Error") << c.what;
        policies.reset();
    }
}

TEST_F(SalesAnswerShapes, ASourceRecordOfTheWrongShapeIsRefusedAndTheShownOneStays) {
    database::channel_account_repository::register_channel_account(
        h().store_id(), "telegram", "bot-7", "Cairo Shop Bot", "bot");
    const Record account = context()->list_sales_source_accounts().at(0);
    const std::int64_t source =
        context()
            ->register_sales_source({{"account_ref", account.at("account_ref")},
                                     {"external_source_id", "tg-post-1"},
                                     {"source_type", "post"},
                                     {"display_name", "Ramadan post"},
                                     {"request_id", "merchant-ui-shape-1"}})
            .at("source")
            .at("source_id")
            .get<std::int64_t>();
    sources = build<ui::pages::SalesSourcesTab>();
    settle();
    sources->select_source(source);
    // The starting point for the cases below. They expect "Active" to remain, which means
    // something only if a good record was shown first.
    ASSERT_EQ(label_text(sources->detail_badge()), "Active");
    const std::vector<SalesAnswerEdit> cases = {
        {"null", [](Record) { return Record(); }},
        {"an array", [](Record detail) { return Record::array({detail}); }},
        {"no active state",
         [](Record detail) {
             detail.erase("active");
             return detail;
         }},
        {"a text id",
         [](Record detail) {
             detail["source_id"] = "1";
             return detail;
         }},
    };
    for (const SalesAnswerEdit& c : cases) {
        boxes->shown.clear();
        client().edit_answers("get_sales_source", c.edit);
        sources->select_source(source);
        // Exactly one box per refused record. The assertion also guards the reads of shown[0] that
        // follow.
        ASSERT_EQ(boxes->shown.size(), 1u) << c.what;
        EXPECT_EQ(boxes->shown[0].title, "Cannot load Sales Sources") << c.what;
        EXPECT_EQ(boxes->shown[0].message, kUnusableAnswer) << c.what;
        EXPECT_EQ(label_text(sources->detail_badge()), "Active") << c.what;
        EXPECT_EQ(label_text(sources->detail_title()), "Ramadan post") << c.what;
    }
    // A list whose source rows are not records is refused the same way.
    boxes->shown.clear();
    // Adds a null after the good rows, so one bad row has to be enough to refuse the whole list.
    client().edit_answers("list_sales_sources", [](Record answer) {
        answer["sources"].push_back(nullptr);
        return answer;
    });
    sources->refresh();
    settle();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].message, kUnusableAnswer);
    // The one source listed earlier is still counted. The null row neither adds a second nor
    // empties the list.
    EXPECT_EQ(sources->count_line(), "1 source shown");
}

}  // namespace
}  // namespace quilvane::testing
