// Every page that polls, on the harness with its answer held: a poll ends with its load,
// so however many periods pass while a slow answer is out, no second load starts, and the
// next poll comes one period after the answer (or the failure) is in.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/ui/page.hpp"
#include "tests/desktop_support/page_test_fixture.hpp"

namespace quilvane::testing {
namespace {

using namespace std::chrono_literals;

struct PollingPage {
    const char* key;   // its row of the page table
    const char* load;  // the client call its poll makes
    int period_ms;
};
constexpr PollingPage kPollingPages[] = {
    {"Inbox", "list_conversations", 3000},
    {"Needs Human", "list_handoffs", 5000},
    {"Orders", "list_orders", 8000},
};

class PagePolls : public PageTest<> {
  protected:
    void close_pages() override { page.reset(); }
    std::unique_ptr<ui::Page> build(std::string_view key) {
        for (const ui::PageEntry& entry : ui::page_table()) {
            if (entry.key == key) return entry.factory(page_context());
        }
        return nullptr;
    }
    std::unique_ptr<ui::Page> page;
};

TEST_F(PagePolls, APollWaitsForItsSlowLoadAndTheNextComesAPeriodAfterIt) {
    for (const PollingPage& p : kPollingPages) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(std::string(p.key) + (fails ? ": the slow load fails" : ": it answers"));
            page = build(p.key);
            ASSERT_TRUE(page);
            settle();  // the load the page starts when built
            client().forget_calls();
            page->set_active(true);
            client().hold(p.load);
            if (fails) client().fail_next(p.load, 503, "unavailable", "Try again later.");
            clock->advance(p.period_ms);
            ASSERT_TRUE(client().wait_until_held(p.load));

            for (int i = 0; i < 12; ++i) clock->advance(p.period_ms);
            EXPECT_FALSE(client().wait_for_call(p.load, 2, 300ms)) << "one load in flight";

            client().release(p.load);
            settle();
            clock->advance(p.period_ms - 1);
            EXPECT_FALSE(client().wait_for_call(p.load, 2, 100ms))
                << "the next poll waits a whole period after the answer";
            clock->advance(1);
            EXPECT_TRUE(client().wait_for_call(p.load, 2)) << "and comes then";
            settle();
            EXPECT_EQ(client().count(p.load), 2u);
            EXPECT_TRUE(boxes->shown.empty()) << "polls show no error";
            page.reset();
        }
    }
}

}  // namespace
}  // namespace quilvane::testing
