#pragma once
// A page test on the page harness: the UI environment (manual clock, language) with boxes
// that record what they show and answer questions as the test says, the harness's store
// and signed-in context on its forwarding client, and the page context made of them.
// `Suite` is the GoogleTest base: ::testing::Test, or a parameterised one for TEST_P.
// Subclasses drop their pages in close_pages(), which runs before the store and its
// window go. UI thread only.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/database/db.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/page.hpp"
#include "app/ui/tk/manual_scheduler.hpp"
#include "tests/desktop_support/page_harness.hpp"
#include "tests/desktop_support/ui_environment.hpp"
#include "tests/support/recorded_boxes.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::testing {

template <class Suite = ::testing::Test>
class PageTest : public Suite {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        env_.emplace(UiEnvironmentOptions{.boxes = boxes, .toplevel = false});
        clock = env_->clock();
        ui::configure_ttk(ui::tk::Widget::root());
        open_store();
    }
    void TearDown() override {
        if (harness) harness->client().release_all();
        ui::components::wait_for_workers();
        close_pages();
        harness.reset();
        env_.reset();
    }
    // Drops the pages built so far.
    virtual void close_pages() {}

    // A fresh store and window made with harness_options (the pages built so far are
    // dropped first).
    void open_store() {
        close_pages();
        harness.reset();
        ui::components::wait_for_workers();
        harness.emplace(harness_options);
    }
    // Switches the interface language (before a page is built).
    void use_language(const std::string& locale) { env_->use_language(locale); }

    PageHarness& h() { return *harness; }
    ForwardingClient& client() const { return harness->client(); }
    const std::shared_ptr<signin::MerchantAppContext>& context() { return harness->context(); }
    ui::tk::Widget content() { return harness->content(); }
    ui::PageContext page_context() {
        return {harness->content(), harness->context(), harness->callbacks(), clock, boxes};
    }

    // Lets every worker finish and its hand-back run.
    static void settle() { ASSERT_TRUE(ui::components::wait_for_workers()); }
    // Workers ended, their hand-backs run and the window redrawn, three times over: a
    // load that starts another one settles too.
    void settle_pages() {
        for (int i = 0; i < 3; ++i) {
            ui::components::wait_for_workers();
            ui::tk::interp().update();
            clock->run_idle();
            ui::tk::interp().update();
        }
    }
    // The page of `key` built from the page table into the content frame (what the frame
    // held is destroyed first: drop the page that owned it before) and made active; null
    // when the table holds no such page.
    std::unique_ptr<ui::Page> build_page(const std::string& key) {
        for (ui::tk::Widget child : content().children()) child.destroy();
        for (const ui::PageEntry& entry : ui::page_table()) {
            if (entry.key != key) continue;
            std::unique_ptr<ui::Page> page = entry.factory(page_context());
            page->frame().pack({{"fill", "both"}, {"expand", 1}});
            page->set_active(true);
            return page;
        }
        return nullptr;
    }
    // Handles events until `done` holds; false after 10 s.
    static bool pump_until(const std::function<bool()>& done) {
        return ui::tk::interp().run_until(done, 10000);
    }

    std::vector<RecordedBoxes::Shown> shown() const { return boxes->shown; }
    std::string last_box_message() const {
        return boxes->shown.empty() ? "" : boxes->shown.back().message;
    }
    std::string last_box_title() const {
        return boxes->shown.empty() ? "" : boxes->shown.back().title;
    }

    // Read by open_store(); a subclass sets it in its constructor.
    PageHarness::Options harness_options;
    std::optional<UiEnvironment> env_;
    std::shared_ptr<ui::tk::ManualScheduler> clock;
    std::shared_ptr<AnsweringBoxes> boxes = std::make_shared<AnsweringBoxes>();
    std::optional<PageHarness> harness;
};

}  // namespace quilvane::testing
