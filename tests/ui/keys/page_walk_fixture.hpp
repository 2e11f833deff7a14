#pragma once
// Every page of the page table built on the harness in turn, and walks of its stops from
// the keyboard: the page-walk tests and the focus pictures share it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/components/async_action.hpp"
#include "app/ui/page.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/desktop_support/page_test_fixture.hpp"
#include "tests/support/order_seeding.hpp"

namespace quilvane::testing {

class PageWalk : public PageTest<> {
  protected:
    PageWalk() { harness_options.geometry = "1480x900+0+0"; }
    void close_pages() override { page_.reset(); }

    void seed_conversations(int count) {
        for (int i = 1; i <= count; ++i) {
            const SeededConversation made =
                seed_conversation(h().store_id(), {.customer = "c" + std::to_string(i),
                                                   .channel = "telegram",
                                                   .type = "direct",
                                                   .display_name = "Customer " + std::to_string(i),
                                                   .account = "telegram-shop",
                                                   .account_name = "Shop Bot",
                                                   .session_id = "telegram:c" + std::to_string(i)});
            seed_message(made.session_id, "INBOUND", "Is the red one available?", "RECEIVED",
                         "m-" + std::to_string(i));
        }
    }

    ui::Page& build(const std::string& key) {
        page_.reset();
        page_ = build_page(key);
        EXPECT_NE(page_, nullptr) << key;
        settle_pages();
        return *page_;
    }
    std::vector<std::string> walk(bool backwards) {
        return tab_walk(h().window(), backwards, 300, [this] {
            clock->advance(60);  // an input's poll hands Tab on
            ui::tk::interp().update();
        });
    }
    // Every stop of a walk each way is a good one; answers the forward stops.
    std::vector<std::string> expect_good_walk(const std::string& name) {
        std::vector<std::string> forward;
        for (bool backwards : {false, true}) {
            SCOPED_TRACE(backwards ? "Shift-Tab" : "Tab");
            auto& ip = ui::tk::interp();
            force_focus(h().window().path());
            ip.update();
            std::vector<std::string> stops;
            std::size_t index = 0;
            const std::vector<std::string> walked = tab_walk(h().window(), backwards, 300, [&] {
                clock->advance(60);
                ip.update();
                // Judged where it stands, before the next key moves on.
                const std::string at = focused_path();
                const std::string fault = stop_fault(at, h().window());
                EXPECT_EQ(fault, "") << name << " stop " << index << ": " << at;
                ++index;
            });
            EXPECT_GE(walked.size(), 1u) << name;
            if (!backwards) forward = walked;
        }
        return forward;
    }

    std::unique_ptr<ui::Page> page_;
};

}  // namespace quilvane::testing
