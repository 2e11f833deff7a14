/*
 * Prepares a store with one product, builds the page over it and reads back what its widgets show.
 * Tests seed first, straight through the service or the database functions, then call build(),
 * whose load goes through client(), and settle() brings the answers back into the widgets. Seeding
 * and store checks go round client(), so they are neither held nor failed there and do not add to
 * its call counts. The page pointer is shared by build(), close_pages() and the canvas readers,
 * which need a built page.
 */
#pragma once
// The Accounting page on the page harness: a fresh SQLite store in EGP seeded through
// the services (expenses, costs, returns of shipped orders) and orders taken in
// conversations in the store's currency and another; the signed-in context on the
// forwarding client, which records, holds or fails the page's calls; the UI
// environment (manual clock, language) and message boxes that record and answer
// questions as told.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/database/channel_account_repository.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/order_creation.hpp"
#include "app/database/orders.hpp"
#include "app/ui/pages/accounting_tab.hpp"
#include "tests/desktop_support/page_test_fixture.hpp"

namespace quilvane::testing {

class AccountingPageTest : public PageTest<> {
  protected:
    // Questions are answered yes by default, so a deletion goes through unless a test sets the
    // answer to false first.
    AccountingPageTest() { boxes->answer = true; }
    void SetUp() override {
        PageTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it is
        // checked here before the harness is used.
        if (IsSkipped() || HasFatalFailure()) return;
        variant = harness->add_product("Linen shirt", 1450.0, 40)["variant_id"].get<std::int64_t>();
        // The product id is read from the variant listing. Entry 0 is the right one because the
        // fresh store holds just the product added above.
        product = harness->service_client()
                      .list_product_variants(harness->token(), harness->store_id())
                      .at(0)
                      .at("product_id")
                      .get<std::int64_t>();
    }
    // Resetting an empty pointer does nothing, so this also suits a test that never built a page
    // or has already dropped it.
    void close_pages() override { page.reset(); }

    api::MerchantClient& service() { return harness->service_client(); }
    const std::string& token() const { return harness->token(); }
    std::int64_t store() const { return harness->store_id(); }

    // Builds the page (which starts its load) and, unless told otherwise, lets the load
    // come back.
    ui::AccountingTab& build(bool settle = true) {
        // The old page is destroyed before the new one is made; assigning directly would build the
        // second while the first still existed. A reference from an earlier build() dangles from
        // here on.
        page.reset();
        page = std::make_unique<ui::AccountingTab>(page_context());
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        // The parameter hides the method of the same name, hence the explicit this.
        if (settle) this->settle();
        return *page;
    }
    // Lets every worker's answer come back and the layout settle.
    void settle() {
        PageTest::settle();
        // Tk maps and lays out widgets in its event loop, so checks such as ismapped() or canvas
        // coordinates are current only after this update.
        ui::tk::interp().update();
    }

    // ---- seeding ----
    Record add_expense(const std::string& category, double amount, const std::string& date,
                       std::optional<std::string> description = std::nullopt) {
        // Each seeded expense gets its own request id, such as seed-1 and then seed-2, so two
        // calls with equal fields still make two expenses.
        Record fields{{"category", category},
                      {"amount", amount},
                      {"occurred_on", date},
                      {"request_id", "seed-" + std::to_string(++serial_)}};
        // Without a description the key is left out altogether rather than sent empty.
        if (description) fields["description"] = *description;
        return service().add_expense(token(), store(), fields);
    }
    void set_cost(double cost) {
        service().set_product_costs(
            token(), store(), Record::array({{{"variant_id", variant}, {"cost_price", cost}}}));
    }
    // An order of quantity x price in `currency`, taken in a Telegram conversation as
    // the sales agent takes it.
    std::int64_t order_in(const std::string& currency, double price, std::int64_t quantity = 1) {
        const std::string account = "shop-bot";
        // The account is registered by the first order of a test and found by the later ones.
        if (!database::channel_account_repository::get_channel_account("telegram", account)) {
            database::channel_account_repository::register_channel_account(store(), "telegram",
                                                                           account, "Bot", "bot");
        }
        // A new customer for each order gives each its own conversation. With the counter at 1 the
        // session is telegram:shop-bot:customer-1 and the event below is evt-1, as the counter
        // does not move in between.
        const std::string customer = "customer-" + std::to_string(++serial_);
        const std::string session = "telegram:" + account + ":" + customer;
        database::conversation_repository::upsert_conversation({.store_id = store(),
                                                                .channel = "telegram",
                                                                .channel_account_id = account,
                                                                .external_customer_id = customer,
                                                                .session_id = session,
                                                                .conversation_type = "direct"});
        const Record created =
            database::orders::create_order(store(), session, {"Mona", "+201001112223", "Cairo"},
                                           {{.product_id = product,
                                             .variant_id = variant,
                                             .product_name = "Linen shirt",
                                             .sku = "SKU-1",
                                             .size = "M",
                                             .quantity = quantity,
                                             .unit_price = price}},
                                           currency, "evt-" + std::to_string(serial_));
        return created["order_id"].get<std::int64_t>();
    }
    // The order is taken through each status in turn up to SHIPPED, ready for add_return().
    std::int64_t shipped_order(double price, std::int64_t quantity) {
        const std::int64_t order = order_in("EGP", price, quantity);
        for (const char* status : {"PREPARING", "READY_TO_SHIP", "SHIPPED"}) {
            database::orders::update_order_status(order, status, store());
        }
        return order;
    }
    // The return names an order item, whose id order_in() does not give back, so it is read from
    // the order's detail. Item 0 is enough because order_in() writes a single line per order.
    Record add_return(std::int64_t order, std::int64_t quantity, const std::string& reason,
                      bool restock = true) {
        const Record detail = service().get_order(token(), store(), order);
        const std::int64_t item = detail.at("items").at(0).at("id").get<std::int64_t>();
        return service().create_order_return(
            token(), store(), order,
            {{"items", Record::array({{{"order_item_id", item}, {"quantity", quantity}}})},
             {"reason", reason},
             {"restock", restock},
             {"request_id", "ret-" + std::to_string(++serial_)}});
    }
    // Counts what is stored, not what the page shows, and works even while the page's own load is
    // held.
    std::size_t expense_rows() {
        return service().get_accounting(token(), store()).at("expenses").size();
    }
    // The ids come from a summary fetched once, so the deletions do not disturb the loop.
    void delete_all_expenses() {
        const Record summary = service().get_accounting(token(), store());
        for (const Record& e : summary.at("expenses")) {
            service().delete_expense(token(), store(), e.at("id"));
        }
    }

  public:
    // ---- reading the page (the edge cases' checks call these) ----
    static std::string text(const ui::tk::Widget& w) { return w.cget("text"); }
    // Tk returns the items in stacking order, lowest first, which is the order they were drawn in
    // unless one was raised or lowered.
    std::vector<std::string> canvas_texts(const std::string& tag) {
        std::vector<std::string> out;
        for (int id : page->views().bars.find_withtag(tag)) {
            out.push_back(page->views().bars.itemcget(id, "text"));
        }
        return out;
    }
    // The bars' boxes (x1, y1, x2, y2), top to bottom.
    std::vector<std::vector<double>> bar_boxes() {
        // Tk gives an item's coordinates as one Tcl list, split here and parsed as doubles. The
        // boxes come in the canvas's stacking order and are not sorted by position.
        std::vector<std::vector<double>> out;
        auto& tcl = ui::tk::interp();
        for (int id : page->views().bars.find_withtag("bar")) {
            std::vector<double> box;
            for (const std::string& v : tcl.split_list(page->views().bars.call({"coords", id}))) {
                box.push_back(std::stod(v));
            }
            out.push_back(box);
        }
        return out;
    }
    // Row ids are record ids as text, and the cells come in the table's column order, so tests can
    // address them by index.
    std::vector<std::string> cells(ui::components::DataTable& table, const std::string& id) {
        std::vector<std::string> out;
        for (const std::string& column : table.column_order()) {
            out.push_back(table.tree().set(id, column));
        }
        return out;
    }

  protected:
    std::unique_ptr<ui::AccountingTab> page;
    std::int64_t variant = 0;
    std::int64_t product = 0;

  private:
    // One counter serves expenses, orders and returns. GoogleTest makes a new fixture object for
    // each test, so it starts from 0 every time.
    int serial_ = 0;
};

}  // namespace quilvane::testing
