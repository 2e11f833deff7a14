// What the error boxes of the pages say, in Arabic: a failure of the session context whose
// message happens to be a key of the translation table is shown as received on the pages
// whose rules say so and translated on the others; the program's own sentence for an
// answer it cannot use is translated everywhere.
#include "app/ui/components/failure_text.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api/client_errors.hpp"
#include "app/common/record_fields.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/page.hpp"
#include "app/ui/pages/sales_policies_tab.hpp"
#include "tests/desktop_support/page_test_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::components::failure_text;
using ui::components::FailureText;

constexpr const char* kUnavailable = "The Merchant service is unavailable.";

struct PageLoad {
    const char* page;       // page table key
    const char* operation;  // the load's client operation
    const char* title;      // the error box's title (English)
    bool translated;        // the page's rules pass the message through tr
};

const std::vector<PageLoad> kLoads{
    {"Accounting", "get_accounting", "Cannot load accounting", false},
    {"Store Settings", "get_store_profile", "Cannot load store settings", false},
    {"Usage & billing", "get_usage", "Cannot load usage", false},
    {"Sales Policies", "get_sales_policy", "Cannot load Sales Policies", false},
    {"Orders", "list_orders", "Cannot load orders", true},
    {"Products", "list_product_variants", "Cannot load products", true},
    {"Inbox", "list_conversations", "Cannot load conversations", true},
    {"Needs Human", "list_handoffs", "Cannot load handoff queue", true},
    {"Channels", "list_channels", "Cannot load channels", true},
    {"Sales Sources", "list_sales_sources", "Cannot load Sales Sources", true},
};

class FailureTexts : public PageTest<> {
  protected:
    FailureTexts() { harness_options.geometry = "1270x842+0+0"; }
    void close_pages() override { page_.reset(); }

    void build(const std::string& key) {
        page_.reset();
        page_ = build_page(key);
        ASSERT_NE(page_, nullptr) << key;
        settle_all();
    }
    // Workers, their hand-backs and the policy page's look into its answer slot.
    void settle_all() {
        for (int i = 0; i < 4; ++i) {
            ui::components::wait_for_workers();
            clock->advance(ui::pages::POLICY_QUEUE_POLL_MS);
            ui::tk::interp().update();
        }
    }
    // The page's load asked for by the merchant, after whatever its first load showed.
    void reload() {
        boxes->shown.clear();
        page_->refresh();
        settle_all();
    }

    std::unique_ptr<ui::Page> page_;
};

TEST_F(FailureTexts, ASessionErrorIsShownAsEachPageSaysInArabic) {
    use_language("ar");
    ASSERT_NE(ui::tr(kUnavailable), kUnavailable) << "the message must be a translation key";
    for (const PageLoad& load : kLoads) {
        SCOPED_TRACE(load.page);
        client().fail(
            load.operation, [] { throw api::MerchantApiUnavailable(); }, ForwardingClient::ALWAYS);
        build(load.page);
        reload();
        ASSERT_FALSE(shown().empty());
        EXPECT_EQ(shown().back().kind, "error");
        EXPECT_EQ(shown().back().title, ui::tr(load.title));
        EXPECT_EQ(shown().back().message, load.translated ? ui::tr(kUnavailable) : kUnavailable);
        close_pages();
        client().pass(load.operation);
    }
}

TEST_F(FailureTexts, TheProgramsOwnSentenceIsTranslatedWhereMessagesAreShownAsReceived) {
    use_language("ar");
    const std::string own = ui::tr(checked::MALFORMED_ANSWER_MESSAGE);
    ASSERT_NE(own, checked::MALFORMED_ANSWER_MESSAGE);
    for (const PageLoad& load : kLoads) {
        if (load.translated) continue;
        SCOPED_TRACE(load.page);
        client().edit_answers(load.operation,
                              [](Record answer) { return Record::array({answer}); });
        build(load.page);
        reload();
        ASSERT_FALSE(shown().empty());
        EXPECT_EQ(shown().back().title, ui::tr(load.title));
        EXPECT_EQ(shown().back().message, own);
        close_pages();
        client().edit_answers(load.operation, nullptr);
    }
}

TEST_F(FailureTexts, TheKitTranslatesOnlyWhatItIsAskedToAndTheProgramsOwnSentences) {
    use_language("ar");
    struct Case {
        std::exception_ptr error;
        FailureText how;
        std::string expected;
    };
    const std::vector<Case> cases{
        {std::make_exception_ptr(std::runtime_error(kUnavailable)), FailureText::as_received,
         kUnavailable},
        {std::make_exception_ptr(std::runtime_error(kUnavailable)), FailureText::translated,
         ui::tr(kUnavailable)},
        {std::make_exception_ptr(checked::MalformedAnswer("no id")), FailureText::as_received,
         ui::tr(checked::MALFORMED_ANSWER_MESSAGE)},
        {std::make_exception_ptr(42), FailureText::as_received,
         ui::components::error_message(nullptr)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_text(c.error, c.how), c.expected);
    }
}

}  // namespace
}  // namespace quilvane::testing
