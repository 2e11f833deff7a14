#pragma once
// The Sales Policies and Sales Sources pages on the page harness: a fresh SQLite store
// made through the services, a signed-in context on a forwarding client that records
// the calls and can hold or fail one, a manual clock and boxes that record what they
// show and answer questions as the test says.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/auth/session_context.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/db.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/page.hpp"
#include "app/ui/tk/manual_scheduler.hpp"
#include "tests/desktop_support/page_harness.hpp"
#include "tests/desktop_support/ui_environment.hpp"
#include "tests/support/recorded_boxes.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::testing {

// Recorded boxes that answer every question with `answer`.
class AnsweringBoxes : public RecordedBoxes {
  public:
    bool answer = true;
    int questions = 0;
    bool ask_yes_no(const std::string& t, const std::string& m, const ui::tk::Widget&) override {
        ++questions;
        shown.push_back({"question", t, m});
        return answer;
    }
};

class SalesPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        env_.emplace(UiEnvironmentOptions{.record_boxes = false, .toplevel = false});
        clock = env_->clock();
        boxes = std::make_shared<AnsweringBoxes>();
        previous_boxes_ = ui::tk::set_message_boxes(boxes);
        open_store();
    }
    void TearDown() override {
        close_pages();
        harness_.reset();
        ui::components::wait_for_workers();
        if (previous_boxes_) ui::tk::set_message_boxes(previous_boxes_);
        env_.reset();
    }
    // Subclasses drop their pages here, before the store and its window go.
    virtual void close_pages() {}

    // A fresh store and window (the pages built so far are dropped first).
    void open_store() {
        close_pages();
        harness_.reset();
        ui::components::wait_for_workers();
        harness_.emplace(PageHarness::Options{.geometry = "1400x900+0+0"});
    }
    // Switches the interface language (before a page is built).
    void use_language(const std::string& locale) { env_->use_language(locale); }

    PageHarness& h() { return *harness_; }
    ForwardingClient& client() { return harness_->client(); }
    const std::shared_ptr<auth::MerchantAppContext>& context() { return harness_->context(); }
    ui::tk::Widget content() { return harness_->content(); }
    ui::PageContext page_context() {
        return {harness_->content(), harness_->context(), harness_->callbacks(), clock, boxes};
    }
    // Runs one statement on the store's database (seeding behind the pages' back).
    static void sql(std::string_view statement, const database::Params& params = {}) {
        database::Connection c = database::get_connection();
        c->execute(statement, params);
        c->commit();
    }

    // Lets the workers finish and their hand-backs run.
    void settle() { ui::components::wait_for_workers(); }
    std::string last_box_message() const {
        return boxes->shown.empty() ? "" : boxes->shown.back().message;
    }
    std::string last_box_title() const {
        return boxes->shown.empty() ? "" : boxes->shown.back().title;
    }

    std::optional<UiEnvironment> env_;
    std::shared_ptr<ui::tk::ManualScheduler> clock;
    std::shared_ptr<AnsweringBoxes> boxes;

  private:
    std::optional<PageHarness> harness_;
    std::shared_ptr<ui::tk::MessageBoxes> previous_boxes_;
};

}  // namespace quilvane::testing
