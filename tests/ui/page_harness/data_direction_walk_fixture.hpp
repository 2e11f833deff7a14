/*
 * Seeds one store with two customers' conversations, orders and open handoffs plus a sales source,
 * then makes the client's answers carry mixed text. The services work on plain values, and the
 * mixing happens on the way back to the page. A test seeds first, then builds a page by its key,
 * and only then selects rows and opens dialogs, since those steps work on the live window and on
 * page_. What the dialogs show is added to the caller's DirectionLook, so a page and its dialogs
 * are judged together.
 */
#pragma once
// The walk of every page and dialog with mixed Arabic, Latin, digits and phones in every
// text field of the answers: the store it seeds and the dialogs it opens, for the
// direction tests and for the pictures a person looks at.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/database/handoff_repository.hpp"
#include "app/database/orders.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/inbox_conversation_list.hpp"
#include "app/ui/notification_center.hpp"
#include "app/ui/page.hpp"
#include "app/ui/pages/inbox_tab.hpp"
#include "app/ui/pages/orders_tab.hpp"
#include "app/ui/pages/sales_sources_tab.hpp"
#include "app/ui/store_activity.hpp"
#include "tests/desktop_support/data_direction.hpp"
#include "tests/desktop_support/page_test_fixture.hpp"
#include "tests/support/order_seeding.hpp"
#include "tests/support/screenshot.hpp"

namespace quilvane::testing {

namespace tk = ui::tk;

class DataDirectionWalk : public PageTest<> {
  protected:
    DataDirectionWalk() { harness_options.geometry = "1480x900+0+0"; }
    // Resetting an empty pointer does nothing, so this may run again after a test has already
    // closed its page.
    void close_pages() override { page_.reset(); }

    void seed_store() {
        const Record shirt = h().add_product("Shirt", 100.0, 3);
        const SeededShirt sold{h().store_id(), shirt["product_id"].get<std::int64_t>(),
                               shirt["variant_id"].get<std::int64_t>()};
        // The two rounds give c1 and c2, and the session and message ids are derived from these
        // (telegram:c1, m-c1), so no two records share a key. The message, order and handoff of a
        // round hang on the same made.session_id.
        for (int i = 1; i <= 2; ++i) {
            const std::string customer = "c" + std::to_string(i);
            const SeededConversation made =
                seed_conversation(h().store_id(), {.customer = customer,
                                                   .display_name = "Customer " + customer,
                                                   .account_name = "Shop Bot",
                                                   .session_id = "telegram:" + customer});
            seed_message(made.session_id, "INBOUND", "Is the red one available?", "RECEIVED",
                         "m-" + customer);
            const std::int64_t order = seed_order(sold, made.session_id, 100.0, 1, i);
            // Shipped, so that a return can be recorded.
            for (const char* status : {"PREPARING", "READY_TO_SHIP", "SHIPPED"}) {
                database::orders::update_order_status(order, status, h().store_id());
            }
            database::handoff_repository::upsert_open_handoff(
                h().store_id(), made.session_id, "customer_request", "Can I change the size?",
                "Customer " + customer, "+201001112233");
        }
        // The source must belong to an account the store already lists, so its account_ref is
        // taken from the answer rather than written here.
        const Record accounts = h().context()->list_sales_source_accounts();
        const Record source =
            h().context()->register_sales_source({{"account_ref", accounts.at(0).at("account_ref")},
                                                  {"external_source_id", "post-1"},
                                                  {"source_type", "post"},
                                                  {"display_name", "Winter post"},
                                                  {"request_id", "merchant-ui-walk-1"}});
        h().context()->replace_sales_source_products(source.at("source").at("source_id"),
                                                     Record::array({shirt["product_id"]}),
                                                     "merchant-ui-walk-2");
        // This comes last because the steps above feed answers back in as arguments, such as
        // account_ref and source_id. Edited earlier, those could come back changed and no longer
        // match the store.
        h().client().edit_answers("*", with_mixed_texts);
    }

    void build(const std::string& key) {
        // The old page goes before the new one is made. With a plain assignment, build_page would
        // run while the old page still existed.
        page_.reset();
        page_ = build_page(key);
        ASSERT_NE(page_, nullptr) << key;
        settle_pages();
    }
    // The first row of every table selected, so that details show what it holds.
    void select_first_rows(const tk::Widget& w) {
        if (std::string(tk::WidgetLook(w.path().c_str()).klass()) == "Treeview") {
            tk::Treeview table(w);
            const std::vector<std::string> items = table.item_children();
            // An empty table is left alone, as front() needs at least one item.
            if (!items.empty()) {
                table.selection_set({items.front()});
                table.event_generate("<<TreeviewSelect>>");
            }
        }
        for (const tk::Widget& child : w.children()) select_first_rows(child);
    }

    // The dialogs the page opens that show what its records hold, each looked at and closed.
    // With `picture` set, each dialog is also saved under that name and its own.
    void open_dialogs(DirectionLook& seen, const std::string& picture = "") {
        const auto look_and_close = [&](const char* name) {
            settle_pages();
            if (!picture.empty()) {
                tk::interp().update();
                save_screenshot(picture + "-" + name + ".png");
            }
            // Counts the Toplevel windows directly under the main window; its other children are
            // passed over.
            int dialogs = 0;
            for (tk::Widget top : h().window().children()) {
                if (std::string(tk::WidgetLook(top.path().c_str()).klass()) != "Toplevel") {
                    continue;
                }
                const DirectionLook dialog = look_at_data_direction(top);
                for (const std::string& fault : dialog.faults) {
                    seen.faults.push_back(std::string(name) + " " + fault);
                }
                seen.judged += dialog.judged;
                ++dialogs;
                top.destroy();
            }
            // Exactly one dialog must have been open. With none, the last message box, if there
            // was one, tells why; two would mean that another window was still there.
            EXPECT_EQ(dialogs, 1) << name << " "
                                  << (boxes->shown.empty() ? "" : boxes->shown.back().message);
            settle_pages();
        };
        // The cast gives null for a page of another type, so on most pages neither block runs and
        // seen stays as it was.
        if (auto* orders = dynamic_cast<ui::OrdersTab*>(page_.get()); orders != nullptr) {
            orders->record_return();
            look_and_close("return dialog");
            orders->correct_product_costs();
            look_and_close("costs dialog");
        }
        if (auto* sources = dynamic_cast<ui::pages::SalesSourcesTab*>(page_.get());
            sources != nullptr) {
            ASSERT_FALSE(sources->sources().empty());
            sources->select_source(sources->sources().at(0).at("source_id").get<std::int64_t>());
            // The selection is settled before the editor opens, so the editor starts from the
            // chosen source.
            settle_pages();
            sources->open_mapping_editor();
            look_and_close("mapping dialog");
        }
    }

    // Empty until the first build and again after close_pages.
    std::unique_ptr<ui::Page> page_;
};

}  // namespace quilvane::testing
