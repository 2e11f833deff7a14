#pragma once
// The Sales Policies and Sales Sources pages over a real store: a signed-in context on
// the in-process client and a SQLite file, reached through a forwarding client that
// records the calls and can hold or fail one; a manual clock, recorded boxes and a
// fresh toplevel holding the content frame.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/api/in_process_client.hpp"
#include "app/auth/session_context.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_source_repository.hpp"
#include "app/database/merchant_sales_policy_repository.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/manual_scheduler.hpp"
#include "tests/desktop_support/ui_environment.hpp"
#include "tests/server/services/orders/service_fixture.hpp"
#include "tests/ui/sales_policies/forwarding_client.hpp"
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

class SalesPageTest : public OrderServiceTest {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        OrderServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        database::merchant_sales_policy_repository::ensure_merchant_sales_policy_tables();
        database::channel_source_repository::ensure_channel_source_tables();
        env_.emplace(UiEnvironmentOptions{.record_boxes = false});
        clock = env_->clock();
        boxes = std::make_shared<AnsweringBoxes>();
        previous_boxes_ = ui::tk::set_message_boxes(boxes);
        client = std::make_shared<ForwardingClient>(
            std::make_shared<api::InProcessMerchantApiClient>(auth));
        context = std::make_shared<auth::MerchantAppContext>(client, token);
        make_content();
    }
    void TearDown() override {
        if (client) client->release();
        ui::components::wait_for_workers();
        close_pages();
        if (previous_boxes_) ui::tk::set_message_boxes(previous_boxes_);
        env_.reset();
        context.reset();
        client.reset();
        OrderServiceTest::TearDown();
    }
    // Subclasses drop their pages here, before the window goes.
    virtual void close_pages() {}

    void make_content() {
        ui::tk::Widget top = env_->top();
        top.geometry("1400x900+0+0");
        if (content.valid() && content.exists()) content.destroy();
        content = ui::tk::Widget::create(top, "frame", {{"bg", "#F6F8FB"}});
        content.pack({{"fill", "both"}, {"expand", 1}});
    }
    // Switches the interface language (before a page is built).
    void use_language(const std::string& locale) { env_->use_language(locale); }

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
    std::shared_ptr<ForwardingClient> client;
    std::shared_ptr<auth::MerchantAppContext> context;
    ui::tk::Widget content;

  private:
    std::shared_ptr<ui::tk::MessageBoxes> previous_boxes_;
};

}  // namespace quilvane::testing
