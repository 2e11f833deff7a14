/*
 * SetUp starts the order suite's store first, then the UI environment, the recording message boxes
 * and a signed-in context; TearDown undoes this in reverse, after the background workers have
 * finished. A test seeds data through the helpers, calls build() to create the page and load it,
 * and reads the result through text(), cells() and the canvas helpers. After an action that starts
 * a load, settle() has to run before anything is checked. The seeding helpers share one serial
 * number, which keeps their request, conversation and event ids distinct within a test.
 */
#pragma once
// The Accounting page on real parts: a signed-in context on the in-process client over
// the order suites' SQLite store, the UI environment (manual clock, language), message
// boxes that record and answer questions as told, and seeding through the services:
// expenses, returns of shipped orders, and orders in the store's currency and another.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/session_context.hpp"
#include "app/database/order_creation.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/accounting_tab.hpp"
#include "tests/desktop_support/ui_environment.hpp"
#include "tests/server/services/orders/service_fixture.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::testing {

// Records every box and answers yes or no questions with `answer`.
class AnsweringBoxes : public RecordedBoxes {
  public:
    bool answer = true;
    int questions = 0;
    // A question is added to shown like any other box, so a test that expects shown to be empty
    // also rules out questions.
    bool ask_yes_no(const std::string& t, const std::string& m, const ui::tk::Widget&) override {
        ++questions;
        shown.push_back({"question", t, m});
        return answer;
    }
};

class AccountingPageTest : public OrderServiceTest {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        OrderServiceTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be checked here. env_ then stays empty, which TearDown allows for.
        if (IsSkipped() || HasFatalFailure()) return;
        // The environment's own recording is turned off because AnsweringBoxes is installed just
        // below and must be the one that receives the boxes.
        env_.emplace(UiEnvironmentOptions{.record_boxes = false});
        boxes = std::make_shared<AnsweringBoxes>();
        // The boxes set before are kept so TearDown can put them back.
        previous_boxes_ = ui::tk::set_message_boxes(boxes);
        ui::configure_ttk(ui::tk::Widget::root());
        env_->top().geometry("1180x760+0+0");
        context = std::make_shared<auth::MerchantAppContext>(
            std::shared_ptr<const auth::MerchantAuthService>(auth), token);
    }
    void TearDown() override {
        // Workers may still be using the page or the context, so they finish before either is
        // released.
        ui::components::wait_for_workers();
        page.reset();
        // content is not valid in a test that never built a page, and it may already be gone from
        // Tk if its parent was destroyed.
        if (content.valid() && content.exists()) content.destroy();
        if (env_) {
            ui::tk::set_message_boxes(previous_boxes_);
            env_.reset();
        }
        context.reset();
        OrderServiceTest::TearDown();
    }

    void use_language(const std::string& locale) { env_->use_language(locale); }

    // Builds the page (which starts its load) and, unless told otherwise, lets the load
    // come back.
    ui::AccountingTab& build(bool settle = true) {
        // A second call replaces the page: the old page goes before the frame it lives in.
        page.reset();
        if (content.valid() && content.exists()) content.destroy();
        content = ui::tk::Widget::create(env_->top(), "frame");
        content.pack({{"fill", "both"}, {"expand", 1}});
        page = std::make_unique<ui::AccountingTab>(ui::PageContext{.content = content,
                                                                   .session = context,
                                                                   .scheduler = env_->clock(),
                                                                   .message_boxes = boxes});
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        // The parameter hides the method of the same name, hence this->. With false, the page is
        // returned while its first load may still be running.
        if (settle) this->settle();
        return *page;
    }
    // Lets every worker's answer come back and the layout settle.
    void settle() {
        // A failure here returns only from settle(), so the calling test continues with its next
        // line.
        ASSERT_TRUE(ui::components::wait_for_workers());
        ui::tk::interp().update();
    }

    // ---- seeding through the services ----
    Record add_expense(const std::string& category, double amount, const std::string& date,
                       std::optional<std::string> description = std::nullopt) {
        return accounting->add_expense(token, store_id,
                                       {.category = category,
                                        .description = description,
                                        .amount = amount,
                                        .occurred_on = date,
                                        .request_id = "seed-" + std::to_string(++serial_)});
    }
    // A confirmed order of quantity x price in `currency`, taken from a conversation.
    std::int64_t order_in(const std::string& currency, double price, std::int64_t quantity = 1) {
        // The serial is raised here and used again for the event id below, so the third seeded
        // record gives customer-3 and evt-3.
        const std::string session = conversation("customer-" + std::to_string(++serial_));
        const Record created =
            database::orders::create_order(store_id, session, {"Mona", "0100", "Cairo"},
                                           {{.product_id = product_id,
                                             .variant_id = variant,
                                             .product_name = "Shirt",
                                             .sku = "SKU-1",
                                             .size = "M",
                                             .quantity = quantity,
                                             .unit_price = price}},
                                           currency, "evt-" + std::to_string(serial_));
        return created["order_id"].get<std::int64_t>();
    }
    std::int64_t shipped_order(double price, std::int64_t quantity) {
        const std::int64_t order = order_in("EGP", price, quantity);
        // The order is taken through the statuses one at a time, in this sequence, to reach
        // SHIPPED.
        move_to(order, {"PREPARING", "READY_TO_SHIP", "SHIPPED"});
        return order;
    }
    Record add_return(std::int64_t order, std::int64_t quantity, const std::string& reason,
                      bool restock = true) {
        // order_in creates a single line per order, so this query finds one item and needs no
        // further condition.
        const std::int64_t item =
            scalar("SELECT id FROM order_items WHERE order_id = ?", {order}).as_int();
        return accounting->create_return(
            token, store_id, order,
            {.items = Record::array({{{"order_item_id", item}, {"quantity", quantity}}}),
             .reason = reason,
             .restock = restock,
             .request_id = "ret-" + std::to_string(++serial_)});
    }
    void set_cost(double cost) {
        accounting->set_costs(token, store_id,
                              Record::array({{{"variant_id", variant}, {"cost_price", cost}}}));
    }
    std::int64_t expense_rows() {
        return scalar("SELECT COUNT(*) FROM business_expenses WHERE store_id = ?", {store_id})
            .as_int();
    }

  public:
    // ---- reading the page (the edge cases' checks call these) ----
    static std::string text(const ui::tk::Widget& w) { return w.cget("text"); }
    // The canvas items of a tag, by kind: texts of "label" and "value", or bar widths.
    std::vector<std::string> canvas_texts(const std::string& tag) {
        std::vector<std::string> out;
        // Tk returns the items from the lowest to the highest in the stacking order, which for
        // untouched items is the order they were drawn in.
        for (int id : page->views().bars.find_withtag(tag)) {
            out.push_back(page->views().bars.itemcget(id, "text"));
        }
        return out;
    }
    std::vector<std::vector<double>> bar_boxes() {
        std::vector<std::vector<double>> out;
        auto& tcl = ui::tk::interp();
        for (int id : page->views().bars.find_withtag("bar")) {
            std::vector<double> box;
            // coords answers with a Tcl list of numbers; for a rectangle these are left, top,
            // right and bottom, so a bar's width is the third less the first.
            for (const std::string& v : tcl.split_list(page->views().bars.call({"coords", id}))) {
                box.push_back(std::stod(v));
            }
            out.push_back(box);
        }
        return out;
    }
    std::vector<std::string> cells(ui::components::DataTable& table, const std::string& id) {
        std::vector<std::string> out;
        // The values follow the table's column order, so a cell's place in the result matches its
        // column.
        for (const std::string& column : table.column_order()) {
            out.push_back(table.tree().set(id, column));
        }
        return out;
    }

  protected:
    // Optional because it may only be created in SetUp, once Tk is known to be available.
    std::optional<UiEnvironment> env_;
    std::shared_ptr<AnsweringBoxes> boxes;
    std::shared_ptr<auth::MerchantAppContext> context;
    ui::tk::Widget content;
    std::unique_ptr<ui::AccountingTab> page;

  private:
    std::shared_ptr<ui::tk::MessageBoxes> previous_boxes_;
    int serial_ = 0;
};

}  // namespace quilvane::testing
