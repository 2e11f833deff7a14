#pragma once
// The Orders page on the page harness (a fresh SQLite store made through the services,
// a signed-in context on a forwarding client), seeded through the services and the
// order intake: 40 orders in every status (items, payments, shipments, returns, cost
// corrections) and two delivery people with one name and phone. Boxes are recorded and
// answer questions from a queue (no when it is empty); time runs on the manual clock.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/database/db.hpp"
#include "app/database/orders.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/orders_tab.hpp"
#include "app/ui/tk/manual_scheduler.hpp"
#include "tests/desktop_support/page_harness.hpp"
#include "tests/desktop_support/ui_environment.hpp"
#include "tests/support/order_seeding.hpp"
#include "tests/support/recorded_boxes.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::testing {

class OrdersPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        env_.emplace(UiEnvironmentOptions{.record_boxes = false, .toplevel = false});
        ui::configure_ttk(ui::tk::Widget::root());
        harness_.emplace(PageHarness::Options{.geometry = "1280x860+0+0"});
        session = harness_->context();
        store_id = harness_->store_id();
        boxes = std::make_shared<AnsweringBoxes>();
        boxes->questions_shown = false;  // questions are read from `asked` here
        const Record shirt = harness_->add_product("Shirt", 100.0, 500);
        product_id = shirt["product_id"].get<std::int64_t>();
        variant = shirt["variant_id"].get<std::int64_t>();
    }
    void TearDown() override {
        ui::components::wait_for_workers();
        page.reset();
        harness_.reset();
        env_.reset();
        session.reset();
    }

    ForwardingClient& client() { return harness_->client(); }

    // A conversation of the store on `channel`; answers its session id.
    std::string conversation(const std::string& customer, const std::string& channel = "telegram",
                             const std::string& type = "direct") {
        return seed_conversation(store_id, customer, channel, type);
    }
    // A confirmed order taken in that conversation, as the sales assistant takes one.
    std::int64_t take_order(const std::string& session_id, double price = 100.0,
                            std::int64_t quantity = 1) {
        return seed_order({store_id, product_id, variant}, session_id, price, quantity, ++serial_);
    }
    void move_to(std::int64_t order, const std::vector<std::string>& path) {
        for (const std::string& status : path) {
            database::orders::update_order_status(order, status, store_id);
        }
    }

    std::shared_ptr<ui::tk::ManualScheduler> clock() const { return env_->clock(); }
    void use_language(const std::string& locale) { env_->use_language(locale); }

    ui::PageContext context() {
        ui::PageContext made;
        made.content = harness_->content();
        made.session = session;
        made.callbacks.on_inventory_changed = [this] { calls.push_back("inventory"); };
        made.callbacks.on_accounting_changed = [this] { calls.push_back("accounting"); };
        made.scheduler = env_->clock();
        made.message_boxes = boxes;
        return made;
    }
    // Builds the page, waits for its first load and lays it out.
    ui::OrdersTab& open_page() {
        page = std::make_unique<ui::OrdersTab>(context());
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        settle();
        return *page;
    }
    void settle() {
        ui::components::wait_for_workers();
        ui::tk::interp().update();
        clock()->run_idle();
        ui::tk::interp().update();
    }

    // An order of `customer` (name and conversation) with `quantity` x `price`, moved
    // along `path`; the phone is "0100" unless given.
    std::int64_t order(const std::string& customer, const std::vector<std::string>& path = {},
                       double price = 100.0, std::int64_t quantity = 1,
                       const std::string& phone = "0100") {
        const std::int64_t id = take_order(conversation(customer), price, quantity);
        sql_run("UPDATE orders SET customer_name = ?, phone = ? WHERE id = ?",
                {customer, phone, id});
        move_to(id, path);
        return id;
    }

    static std::vector<std::string> path_to(const std::string& status) {
        if (status == "CANCELLED") return {"CANCELLED"};
        const std::vector<std::string> flow{"PREPARING", "READY_TO_SHIP", "SHIPPED",
                                            "DELIVERED_PENDING_COLLECTION", "COMPLETED"};
        std::vector<std::string> out;
        for (const std::string& step : flow) {
            if (status == "CONFIRMED") break;
            out.push_back(step);
            if (step == status) break;
        }
        return out;
    }

    // 40 orders, newest last, in all seven statuses, with payments on every third,
    // a shipment on every fourth, a return on shipped ones and a cost correction on one.
    std::vector<std::int64_t> seed_orders() {
        const char* names[] = {"Mona Adel", "سلمى حسن",    "Omar Farouk", "كريم محمود",
                               "Hana Said", "Youssef Ali", "نور الدين",   "Laila Nabil"};
        const char* statuses[] = {
            "CONFIRMED", "PREPARING", "READY_TO_SHIP", "SHIPPED", "DELIVERED_PENDING_COLLECTION",
            "COMPLETED", "CANCELLED"};
        std::vector<std::int64_t> ids;
        for (int i = 0; i < 40; ++i) {
            const std::string status = statuses[i % 7];
            const std::int64_t id =
                order(std::string(names[i % 8]) + " " + std::to_string(i + 1), path_to(status),
                      100.0 + i * 7.5, 1 + i % 3, "01" + std::to_string(100000000 + i * 7919));
            if (i % 3 == 0) {
                session->update_order_financials(
                    id, Record{{"paid_amount", 50.0}, {"payment_status", "PARTIALLY_PAID"}});
            }
            if (i % 4 == 0) {
                session->update_order_fulfillment(
                    id, Record{{"request_id", "ship-" + std::to_string(i)},
                               {"carrier_name", "Aramex"},
                               {"tracking_number", "TRK" + std::to_string(i)}});
            }
            if (status == "SHIPPED" && i % 2 == 1) {
                const Record detail = session->get_order(id);
                session->create_order_return(
                    id, Record{{"items",
                                Record::array({Record{{"order_item_id", detail["items"][0]["id"]},
                                                      {"quantity", 1}}})},
                               {"restock", true},
                               {"request_id", "ret-" + std::to_string(i)}});
            }
            ids.push_back(id);
        }
        const Record costs = session->get_order_costs(ids[5]);
        session->correct_order_costs(
            ids[5],
            Record{{"items",
                    Record::array({Record{{"order_item_id", costs["items"][0]["order_item_id"]},
                                          {"unit_cost", 12.5}}})},
                   {"reason", "Supplier invoice"},
                   {"request_id", "cost-5"}});
        session->create_delivery_agent(Record{{"name", "Karim"}, {"phone", "0100"}});
        session->create_delivery_agent(Record{{"name", "Karim"}, {"phone", "0100"}});
        return ids;
    }

    std::string text_of(const ui::tk::Widget& w) { return w.cget("text"); }

    std::optional<UiEnvironment> env_;
    std::optional<PageHarness> harness_;
    std::shared_ptr<signin::MerchantAppContext> session;
    std::int64_t store_id = 0, product_id = 0, variant = 0;
    int serial_ = 0;
    std::shared_ptr<AnsweringBoxes> boxes;
    std::unique_ptr<ui::OrdersTab> page;
    std::vector<std::string> calls;
};

}  // namespace quilvane::testing
