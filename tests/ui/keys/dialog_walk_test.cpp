// Every dialog of the program from the keyboard, in Arabic and in English: it opens with
// the focus in its first field; Escape with nothing typed closes it at once; Escape or
// the close button after typing asks first, and No keeps the dialog and the typing; while
// its save runs, Escape and the close button do nothing and the answer still lands; a
// repeated save of the same typed values goes with the same request id.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/database/channel_account_repository.hpp"
#include "app/database/orders.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/check_list.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/page.hpp"
#include "app/ui/pages/accounting_tab.hpp"
#include "app/ui/pages/order_dialogs.hpp"
#include "app/ui/pages/orders_tab.hpp"
#include "app/ui/pages/products_tab.hpp"
#include "app/ui/pages/sales_sources_tab.hpp"
#include "app/ui/tk/inputs.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/desktop_support/page_test_fixture.hpp"
#include "tests/desktop_support/reading_order.hpp"
#include "tests/support/order_seeding.hpp"
#include "tests/support/screenshot.hpp"

namespace quilvane::testing {
namespace {

using ui::tk::Widget;

const std::set<std::string>& field_classes() {
    static const std::set<std::string> classes{"Entry",       "TEntry",      "Spinbox",
                                               "TSpinbox",    "TCombobox",   "Text",
                                               "Checkbutton", "TCheckbutton"};
    return classes;
}

bool is_text_input(const Widget& w) {
    if (ui::components::rtl_text_input_at(w) != nullptr) return true;
    const std::string klass = w.widget_class();
    if (klass != "Entry" && klass != "TEntry" && klass != "Text") return false;
    return w.cget("state") == "normal";
}

// Widgets of `top` in widget order, leaving out windows opened over it and the parts of
// a text input.
void collect(const Widget& w, std::vector<Widget>& out) {
    for (const Widget& child : w.children()) {
        if (child.widget_class() == "Toplevel") continue;
        out.push_back(child);
        if (ui::components::rtl_text_input_at(child) == nullptr) collect(child, out);
    }
}

std::vector<Widget> widgets_of(const Widget& top) {
    std::vector<Widget> out;
    collect(top, out);
    return out;
}

void toplevels(const Widget& w, std::vector<Widget>& out) {
    for (const Widget& child : w.children()) {
        if (child.widget_class() == "Toplevel" && child.viewable()) out.push_back(child);
        toplevels(child, out);
    }
}

// Closes every window on show but the page's own.
void close_windows(const Widget& page_window) {
    std::vector<Widget> all;
    toplevels(page_window, all);
    for (Widget& w : all) {
        if (w.exists()) w.destroy();
    }
    ui::tk::interp().update();
}

// The innermost window on show: dialogs open over the page or over another dialog.
Widget newest_window() {
    std::vector<Widget> all;
    toplevels(Widget("."), all);
    Widget found;
    for (const Widget& w : all) {
        if (w.widget_class() == "Toplevel") found = w;
    }
    return found;
}

// The widget holding the focus inside `dialog`, seen from the input it belongs to.
Widget focused_in(const Widget& dialog) {
    const std::string path = ui::tk::interp().call({"focus", "-lastfor", dialog.path()});
    Widget w(path);
    // A text input's editor or fallback sits inside the input's frame.
    if (w.exists() && w.path() != "." && ui::components::rtl_text_input_at(w.parent()) != nullptr)
        return w.parent();
    return w;
}

Widget first_field(const Widget& dialog) {
    for (const Widget& w : widgets_of(dialog)) {
        if (w.manager().empty()) continue;
        if (ui::components::rtl_text_input_at(w) != nullptr) return w;
        // A list of check boxes is one field: its rows are not stops of their own.
        if (ui::components::CheckList::at(w)) return w;
        if (field_classes().count(w.widget_class()) != 0 && w.cget("state") != "disabled") return w;
    }
    return {};
}

// Types `text` into the first text input of the dialog, else ticks its first check box;
// false when it has neither.
bool type_into(const Widget& dialog, const std::string& text) {
    for (const Widget& w : widgets_of(dialog)) {
        if (w.manager().empty() || !is_text_input(w)) continue;
        if (auto* input = ui::components::rtl_text_input_at(w)) {
            input->set(text);
        } else if (w.widget_class() == "Text") {
            w.call({"insert", "end", text});
        } else {
            ui::tk::Entry(w).set(text);
        }
        return true;
    }
    for (const Widget& w : widgets_of(dialog)) {
        const std::string klass = w.widget_class();
        if (klass == "Checkbutton" || klass == "TCheckbutton") {
            w.call({"invoke"});
            return true;
        }
    }
    return false;
}

std::string typed_text(const Widget& dialog) {
    for (const Widget& w : widgets_of(dialog)) {
        if (w.manager().empty() || !is_text_input(w)) continue;
        if (auto* input = ui::components::rtl_text_input_at(w)) return input->get();
        if (w.widget_class() == "Text") return w.call({"get", "1.0", "end-1c"});
        return ui::tk::Entry(w).get();
    }
    return "";
}

void close_box(const Widget& dialog) {
    if (!dialog.exists()) return;
    ui::tk::interp().eval_trusted(
        ui::tk::interp().call({"wm", "protocol", dialog.path(), "WM_DELETE_WINDOW"}));
    ui::tk::interp().update();
}

class DialogWalk : public PageTest<> {
  protected:
    DialogWalk() { harness_options.geometry = "1480x900+0+0"; }
    void close_pages() override { page_.reset(); }

    ui::Page& build(const std::string& key) {
        page_.reset();
        page_ = build_page(key);
        EXPECT_NE(page_, nullptr) << key;
        settle_pages();
        return *page_;
    }
    template <class P>
    P& page() {
        return dynamic_cast<P&>(*page_);
    }

    // A confirmed order of `customer`, moved along `path`.
    std::int64_t order(const std::string& customer, const std::vector<std::string>& path = {}) {
        const Record shirt = h().add_product("Shirt " + customer, 100.0, 50);
        if (product_ == 0) product_ = shirt["product_id"].get<std::int64_t>();
        const std::string session =
            seed_conversation(h().store_id(), customer, "telegram", "direct");
        const std::int64_t id = seed_order({h().store_id(), shirt["product_id"].get<std::int64_t>(),
                                            shirt["variant_id"].get<std::int64_t>()},
                                           session, 100.0, 2, ++serial_);
        sql_run("UPDATE orders SET customer_name = ?, phone = ? WHERE id = ?",
                {customer, "+20 122 333 4444", id});
        for (const std::string& status : path) {
            database::orders::update_order_status(id, status, h().store_id());
        }
        return id;
    }

    void select_order(std::int64_t id) {
        auto& orders = page<ui::OrdersTab>();
        orders.refresh(id);
        settle_pages();
        ASSERT_TRUE(orders.table().select_order(id));
        settle_pages();
    }

    struct Opener {
        std::string name;
        std::string page;
        std::function<void()> open;
        // The field the dialog gives the focus, when not its first.
        std::function<Widget(const Widget&)> focus = nullptr;
    };

    std::vector<Opener> openers() {
        const std::int64_t confirmed = confirmed_;
        const std::int64_t shipped = shipped_;
        auto orders = [this](std::int64_t id, void (ui::OrdersTab::*entry)()) {
            return [this, id, entry] {
                select_order(id);
                (page<ui::OrdersTab>().*entry)();
                settle_pages();
            };
        };
        return {
            {"Order notifications", "Orders",
             orders(confirmed, &ui::OrdersTab::open_notification_manager)},
            {"Edit customer details", "Orders",
             orders(confirmed, &ui::OrdersTab::edit_customer_details)},
            {"Shipping & delivery", "Orders", orders(confirmed, &ui::OrdersTab::edit_fulfillment)},
            {"Add delivery person", "Orders",
             [this, confirmed] {
                 select_order(confirmed);
                 page<ui::OrdersTab>().edit_fulfillment();
                 settle_pages();
                 auto shipping = ui::order_dialog<ui::ShippingDialog>(newest_window());
                 ASSERT_NE(shipping, nullptr);
                 shipping->add_person.call({"invoke"});
                 settle_pages();
             }},
            {"Payment & costs", "Orders", orders(confirmed, &ui::OrdersTab::edit_financials)},
            {"Correct sold product costs", "Orders",
             orders(confirmed, &ui::OrdersTab::correct_product_costs),
             [](const Widget& w) {
                 return ui::order_dialog<ui::CostsDialog>(w)->reason->widget();
             }},
            {"Record return", "Orders", orders(shipped, &ui::OrdersTab::record_return)},
            {"Add product", "Products",
             [this] {
                 page<ui::ProductsTab>().add_product();
                 settle_pages();
             }},
            {"Edit product", "Products",
             [this] {
                 auto& products = page<ui::ProductsTab>();
                 ASSERT_TRUE(products.table().select_product(product_));
                 products.selection_changed();
                 products.edit_selected();
                 settle_pages();
             }},
            {"Add expense", "Accounting",
             [this] {
                 page<ui::AccountingTab>().open_add_expense();
                 settle_pages();
             }},
            {"Add sales source", "Sales Sources",
             [this] {
                 page<ui::pages::SalesSourcesTab>().open_add_source();
                 settle_pages();
             }},
            {"Manage product mappings", "Sales Sources",
             [this] {
                 auto& sources = page<ui::pages::SalesSourcesTab>();
                 sources.select_source(source_);
                 settle_pages();
                 sources.open_mapping_editor();
                 settle_pages();
             }},
        };
    }

    void seed() {
        confirmed_ = order("Mona Adel");
        shipped_ = order("سلمى حسن", {"PREPARING", "READY_TO_SHIP", "SHIPPED"});
        database::channel_account_repository::register_channel_account(
            h().store_id(), "telegram", "bot-7", "Cairo Shop Bot", "bot");
        const Record accounts = context()->list_sales_source_accounts();
        source_ = context()
                      ->register_sales_source({{"account_ref", accounts.at(0).at("account_ref")},
                                               {"external_source_id", "post-1"},
                                               {"source_type", "post"},
                                               {"display_name", "منشور الصيف"},
                                               {"request_id", "merchant-ui-seed-1"}})
                      .at("source")
                      .at("source_id")
                      .get<std::int64_t>();
    }

    // Opens the dialog and answers its window, which must be new.
    Widget open(const Opener& opener) {
        close_windows(h().window());
        const Widget before = newest_window();
        opener.open();
        const Widget dialog = newest_window();
        EXPECT_TRUE(dialog.valid() && dialog.path() != before.path())
            << opener.name << " opened no window";
        return dialog;
    }

    // Every dialog in both languages, opened over its freshly built page and handed to
    // `check`; the page goes after each.
    void for_every_dialog(
        const std::function<void(const std::string&, const Opener&, Widget)>& check) {
        seed();
        for (const std::string locale : {"ar", "en"}) {
            use_language(locale);
            for (const Opener& opener : openers()) {
                SCOPED_TRACE(locale + " " + opener.name);
                build(opener.page);
                ui::tk::interp().call({"focus", "-force", h().window().path()});
                const Widget dialog = open(opener);
                if (dialog.valid()) check(locale, opener, dialog);
                close_windows(h().window());
                close_pages();
            }
        }
    }

    std::unique_ptr<ui::Page> page_;
    std::int64_t confirmed_ = 0, shipped_ = 0, source_ = 0, product_ = 0;
    int serial_ = 0;
};

TEST_F(DialogWalk, EveryDialogFocusesItsFirstFieldAndAsksBeforeDiscardingTyping) {
    for_every_dialog([this](const std::string& locale, const Opener& opener, Widget dialog) {
        // The focus is in the first field, or on the default button without one. Tk gives
        // it to a field of a window just built once the server reports the field visible.
        wait_for([&] { return focused_in(dialog).path() != dialog.path(); });
        const Widget focused = focused_in(dialog);
        const Widget first = first_field(dialog);
        ASSERT_TRUE(focused.exists()) << "nothing focused";
        EXPECT_EQ(focused.toplevel().path(), dialog.path());
        if (opener.focus) {
            EXPECT_EQ(focused.path(), opener.focus(dialog).path());
        } else if (first.valid()) {
            EXPECT_EQ(focused.path(), first.path());
        } else {
            const std::string klass = focused.widget_class();
            EXPECT_TRUE(klass == "Button" || klass == "TButton") << klass;
        }
        if (!screenshot_dir().empty()) {
            std::string file = "dialog-" + locale + "-" + opener.name + ".png";
            for (char& ch : file) {
                if (ch == ' ' || ch == '&') ch = '-';
            }
            save_screenshot(file);
        }
        // Nothing typed: Escape closes at once, asking nothing.
        const int asked = boxes->questions;
        press_key(focused, "<Escape>");
        settle_pages();
        EXPECT_FALSE(dialog.exists()) << "Escape with nothing typed";
        EXPECT_EQ(boxes->questions, asked);
        if (dialog.exists()) dialog.destroy();

        dialog = open(opener);
        const std::string typed = "مقاس M 4-5Y +20 122";
        if (!type_into(dialog, typed)) return;
        const std::string kept = typed_text(dialog);
        // Typed: Escape and the close button ask; No keeps the dialog and the typing.
        boxes->answers = {false, false};
        press_key(focused_in(dialog), "<Escape>");
        settle_pages();
        ASSERT_TRUE(dialog.exists()) << "Escape discarded typed work";
        close_box(dialog);
        settle_pages();
        ASSERT_TRUE(dialog.exists()) << "the close button discarded typed work";
        EXPECT_EQ(boxes->questions, asked + 2);
        EXPECT_EQ(last_box_message(), ui::tr("Discard your changes?"));
        EXPECT_EQ(typed_text(dialog), kept);
        // Yes discards.
        boxes->answers = {true};
        press_key(focused_in(dialog), "<Escape>");
        settle_pages();
        EXPECT_FALSE(dialog.exists()) << "Yes keeps the dialog";
        if (dialog.exists()) dialog.destroy();
    });
}

// Tab goes through a dialog as it reads: from the first field down, each row from its
// reading start, a field before the buttons that act on it (the product editor's trash
// buttons stand at the right end in both languages and still come after their field).
TEST_F(DialogWalk, TabFollowsTheReadingOrderOfEveryDialogInBothLanguages) {
    for_every_dialog([this](const std::string& locale, const Opener&, Widget dialog) {
        const auto poll = [this] {
            clock->advance(60);  // an input's poll hands Tab on
            ui::tk::interp().update();
        };
        for (const std::string& fault : reading_walk_faults(dialog, locale == "ar", poll))
            ADD_FAILURE() << fault;
    });
}

// While a save runs off the interface thread, Escape and the close button leave the
// dialog alone; the answer reaches the dialog and the page. A save whose answer was lost
// goes again with the same request id, so the store records it once.
TEST_F(DialogWalk, ASaveInFlightKeepsItsDialogAndARepeatReusesItsRequestId) {
    seed();
    struct Case {
        const char* name;
        const char* operation;
        void (ui::OrdersTab::*entry)();
        std::function<void(const Widget&, const std::string&)> fill;
        std::function<Widget(const Widget&)> save;
    };
    const std::vector<Case> cases{
        {"customer details", "update_order_customer_details", &ui::OrdersTab::edit_customer_details,
         [](const Widget& w, const std::string& locale) {
             ui::order_dialog<ui::CustomerDialog>(w)->address->set("١٢ شارع النيل، الجيزة " +
                                                                   locale);
         },
         [](const Widget& w) { return Widget(ui::order_dialog<ui::CustomerDialog>(w)->save); }},
        {"cost correction", "correct_order_costs", &ui::OrdersTab::correct_product_costs,
         [](const Widget& w, const std::string& locale) {
             auto d = ui::order_dialog<ui::CostsDialog>(w);
             ui::tk::Entry(d->cards.at(0).entry).set(locale == "ar" ? "37.25" : "41.50");
             d->reason->set("فاتورة المورد Supplier invoice");
         },
         [](const Widget& w) { return Widget(ui::order_dialog<ui::CostsDialog>(w)->save); }},
    };
    for (const std::string locale : {"ar", "en"}) {
        use_language(locale);
        for (const Case& c : cases) {
            SCOPED_TRACE(locale + " " + c.name);
            build("Orders");
            select_order(confirmed_);
            const std::size_t before = client().count(c.operation);
            const int accounting = h().accounting_changes();
            (page<ui::OrdersTab>().*c.entry)();
            settle_pages();
            Widget dialog = newest_window();
            ASSERT_TRUE(dialog.valid());
            c.fill(dialog, locale);
            const std::size_t corrections =
                context()->get_order_costs(confirmed_).at("corrections").size();
            // The answer is lost after the store wrote it (a dropped connection).
            client().edit_answers(c.operation, [](Record) -> Record {
                throw std::runtime_error("The connection was reset.");
            });
            boxes->answer = true;  // the cost correction's confirmation
            c.save(dialog).call({"invoke"});
            settle_pages();
            ASSERT_TRUE(dialog.exists());
            client().edit_answers(c.operation, nullptr);
            // Pressed again with the same values, held on its way: Escape and the close
            // button do nothing while it runs.
            client().hold(c.operation);
            c.save(dialog).call({"invoke"});
            ASSERT_TRUE(client().wait_until_held(c.operation));
            const int asked = boxes->questions;
            press_key(focused_in(dialog), "<Escape>");
            close_box(dialog);
            EXPECT_TRUE(dialog.exists()) << "closed while its save ran";
            EXPECT_EQ(boxes->questions, asked) << "nothing is asked during a save";
            const std::size_t lists = client().count("list_orders");
            client().release(c.operation);
            settle_pages();
            EXPECT_FALSE(dialog.exists()) << "the answer closes the dialog";
            EXPECT_GT(client().count("list_orders"), lists) << "the page reloads";
            const auto calls = client().calls(c.operation);
            ASSERT_EQ(calls.size(), before + 2);
            const auto id_of = [](const ForwardingClient::Call& call) {
                return call.args.back().at("request_id").get<std::string>();
            };
            EXPECT_EQ(id_of(calls[before]), id_of(calls[before + 1])) << "one request id";
            if (std::string(c.name) == "cost correction") {
                EXPECT_EQ(last_box_title(), ui::tr("Cost correction saved"));
                EXPECT_GT(h().accounting_changes(), accounting);
                const Record costs = context()->get_order_costs(confirmed_);
                EXPECT_EQ(costs.at("corrections").size(), corrections + 1) << "one audit record";
            }
            close_pages();
        }
    }
}

}  // namespace
}  // namespace quilvane::testing
