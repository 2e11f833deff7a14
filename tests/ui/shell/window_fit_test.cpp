// Every page of the shell and its sidebar at the smallest window the program allows and
// at its opening size, in both languages, on a store with realistic rows: every control
// can be reached by the page's own scrolling, no figure is cut, data (a bubble, a name)
// shows whole or marked as cut, every text area shows a line and a scroll bar for the
// lines it hides, and the texts a merchant reads (an order's details and items, a status,
// an accounting result) get the room they need. With QUILVANE_SHOT_DIR set, each page is
// also captured there for a person to look at.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/database/channel_connection_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/facebook_page_repository.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/orders.hpp"
#include "app/ui/pages/accounting_tab.hpp"
#include "app/ui/pages/inbox_tab.hpp"
#include "app/ui/pages/needs_human_tab.hpp"
#include "app/ui/pages/orders_tab.hpp"
#include "app/ui/pages/usage_tab.hpp"
#include "app/ui/shell.hpp"
#include "tests/desktop_support/page_test_fixture.hpp"
#include "tests/desktop_support/window_fit.hpp"
#include "tests/support/order_seeding.hpp"
#include "tests/support/screenshot.hpp"

namespace quilvane::testing {
namespace {

using ui::tk::Widget;

// A customer's message far wider than any timeline, mixing Arabic, Latin, a phone and a
// link longer than any bubble's line.
constexpr const char* kLongBubble =
    "\u0627\u0644\u0633\u0644\u0627\u0645 \u0639\u0644\u064A\u0643\u0645\u060C "
    "\u0639\u0627\u064A\u0632\u0629 \u0627\u0644\u0641\u0633\u062A\u0627\u0646 "
    "\u0627\u0644\u0643\u062A\u0627\u0646 \u0645\u0642\u0627\u0633 M "
    "\u0648\u0644\u0648\u0646 \u0623\u0632\u0631\u0642 and please deliver it to the "
    "second floor before Thursday evening, call me on +20 122 333 4444 when the courier "
    "leaves the shop \u0634\u0643\u0631\u0627 \u062C\u0632\u064A\u0644\u0627 "
    "https://store.example.com/orders/000123/track?ref=whatsapp-spring-2026-cairo-giza-alex";

constexpr const char* kLongCustomer =
    "Christina Boutros \u0643\u0631\u064A\u0633\u062A\u064A\u0646\u0627";
constexpr const char* kLongProduct =
    "iPhone 15 Pro Max 256GB Natural Titanium \u062A\u064A\u062A\u0627\u0646\u064A\u0648\u0645 "
    "\u0637\u0628\u064A\u0639\u064A 0019";

struct WindowSize {
    const char* name;
    int width, height;
};
constexpr WindowSize kSmallest{"1180x720", 1180, 720};
constexpr WindowSize kOpening{"1480x900", 1480, 900};

// The shell filling the harness's window, signed in on the harness's context.
class HarnessHost : public ui::ShellHost {
  public:
    HarnessHost(Widget window, std::shared_ptr<signin::MerchantAppContext> context)
        : window_(std::move(window)), context_(std::move(context)) {}
    Widget root() const override { return window_; }
    std::shared_ptr<signin::MerchantAppContext> context() const override { return context_; }
    void clear_screen() override {
        for (Widget child : window_.children()) {
            if (child.widget_class() != "Toplevel") child.destroy();
        }
    }
    void logout() override {}
    void show_store_selector() override {}
    void refresh_authorization_async() override {}

  private:
    Widget window_;
    std::shared_ptr<signin::MerchantAppContext> context_;
};

void PrintTo(const WindowSize& size, std::ostream* out) { *out << size.name; }

using Param = std::tuple<std::string, WindowSize>;

class WindowFit : public PageTest<::testing::TestWithParam<Param>> {
  protected:
    // A name long enough to take two lines in the sidebar.
    WindowFit() { harness_options.store_name = "Layla Haddad Boutique for Handmade Fashion"; }
    void SetUp() override {
        PageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        database::facebook_page_repository::ensure_facebook_page_tables();
        database::channel_connection_repository::ensure_channel_connection_tables();
        seed();
        use_language(locale());
        const WindowSize size = std::get<1>(GetParam());
        Widget window = h().window();
        window.geometry(std::to_string(size.width) + "x" + std::to_string(size.height) + "+0+0");
        host = std::make_unique<HarnessHost>(window, context());
        shell = std::make_unique<ui::Shell>(*host, ui::ShellOptions{
                                                       .set_language = [](const std::string&) {},
                                                       .ring_bell = [] {},
                                                   });
        shell->build_shell();
        window.lift();
        ui::tk::interp().update();
    }
    void close_pages() override {
        shell.reset();
        host.reset();
    }

    std::string locale() const { return std::get<0>(GetParam()); }
    std::string size_name() const { return std::get<1>(GetParam()).name; }

    void seed() {
        const Record variant = h().add_product("Linen shirt", 1450.0, 40);
        const SeededShirt shirt{h().store_id(), variant.at("product_id").get<std::int64_t>(),
                                variant.at("variant_id").get<std::int64_t>()};
        // A long mixed name: the Products list cuts it at its end, never at its start.
        const Record phone = h().add_product(kLongProduct, 64999.0, 3, "256GB", "Natural Titanium");
        // Names and channel lines of the lengths merchants see, mixed: the conversation
        // header has least room for them beside the status and the hand-over button.
        const SeededConversation yasmin = seed_conversation(
            h().store_id(), {.customer = "c-yasmin",
                             .display_name = "\u064A\u0627\u0633\u0645\u064A\u0646 Adel",
                             .account_name = "Layla Shop Bot"});
        seed_message(yasmin.session_id, "INBOUND", "Hello", "RECEIVED", "m-6");
        // Initials that are also an interface word ("OK").
        const SeededConversation omar_k = seed_conversation(
            h().store_id(),
            {.customer = "c-omar-k", .display_name = "Omar K.", .account_name = "Layla Shop Bot"});
        seed_message(omar_k.session_id, "INBOUND", "Hi", "RECEIVED", "m-7");
        const SeededConversation mona =
            seed_conversation(h().store_id(), {.customer = "c-mona",
                                               .display_name = "Karim Mostafa",
                                               .account_name = "Layla Shop Support Bot"});
        seed_message(mona.session_id, "INBOUND",
                     "\u0645\u0631\u062D\u0628\u0627\u060C \u0647\u0644 \u0627\u0644\u0641\u0633"
                     "\u062A\u0627\u0646 \u0645\u062A\u0648\u0641\u0631 \u0628\u0645\u0642\u0627"
                     "\u0633 M\u061F",
                     "RECEIVED", "m-1");
        seed_message(mona.session_id, "OUTBOUND", "Yes, it is 450 EGP.", "SENT", "m-2");
        seed_message(mona.session_id, "INBOUND", kLongBubble, "RECEIVED", "m-4");
        const SeededConversation omar =
            seed_conversation(h().store_id(), {.customer = "c-omar",
                                               .channel = "facebook",
                                               .type = "comment",
                                               .display_name = kLongCustomer,
                                               .account_name = "Layla Boutique Support Bot"});
        seed_message(omar.session_id, "INBOUND", "How much is the linen shirt?", "RECEIVED", "m-3");
        seed_message(omar.session_id, "INBOUND", kLongBubble, "RECEIVED", "m-5");
        // A request long enough that its case's details overflow their view.
        database::handoff_repository::upsert_open_handoff(
            h().store_id(), mona.session_id, "CUSTOMER_REQUEST",
            std::string("I want a person. ") + kLongBubble + " " + kLongBubble,
            std::string("Karim Mostafa"), std::string("+20 100 123 4567"));
        // A large store's figures: net sales of 18,552,320.00 and a result of 9,751,693.55,
        // the widest amounts the accounting tiles hold.
        h().service_client().set_product_costs(
            h().token(), h().store_id(),
            Record::array({{{"variant_id", shirt.variant_id}, {"cost_price", 1466354.40}},
                           {{"variant_id", phone.at("variant_id")}, {"cost_price", 52000.0}}}));
        // Shipped orders (the last of them delivered), and one still open.
        for (int i = 0; i < 4; ++i) {
            const std::int64_t order = seed_order(shirt, mona.session_id, 4638080.0, 1, i + 1);
            for (const char* status : {"PREPARING", "READY_TO_SHIP", "SHIPPED"}) {
                database::orders::update_order_status(order, status, h().store_id());
            }
            collecting_order = order;
        }
        // The last waits for its cash: the longest status a row shows.
        database::orders::update_order_status(collecting_order, "DELIVERED_PENDING_COLLECTION",
                                              h().store_id());
        open_order = seed_order(shirt, omar.session_id, 1450.0, 2, 5);
        conversations = {yasmin.id, omar_k.id, mona.id, omar.id};
        h().service_client().add_expense(h().token(), h().store_id(),
                                         {{"category", "Rent"},
                                          {"amount", 5400.05},
                                          {"occurred_on", "2026-05-01"},
                                          {"request_id", "seed-rent"}});
        // A second store of the merchant's: the sidebar shows "Switch Store" too.
        database::Connection c = database::get_connection();
        const std::int64_t other = database::insert_and_return_id(
            *c, "INSERT INTO stores (name, active) VALUES (?, ?)", {"Second Branch", true});
        c->commit();
        database::merchant_account_repository::set_store_membership(
            context()->merchant().at("id").get<std::int64_t>(), other, "OWNER", true);
        context()->refresh_authorization({.force = true});
        // A display currency without an exchange rate: the usage cards hold a sentence.
        context()->set_billing_currency(Record("KWD"));
    }

    // Shows the page, lets its loads come back and the layout settle.
    Widget show(const std::string& key) {
        shell->show_page(key);
        settle();
        ui::tk::interp().update();
        if (key == "Orders") {
            auto* orders = dynamic_cast<ui::OrdersTab*>(shell->page(key));
            if (orders != nullptr) orders->refresh(open_order);
            settle();
        }
        // A case's details are what the merchant opens the page for.
        if (auto* cases = dynamic_cast<ui::pages::NeedsHumanTab*>(shell->page(key))) {
            ui::tk::Treeview cases_tree = cases->widgets().table.tree();
            const std::vector<std::string> ids = cases_tree.item_children();
            if (!ids.empty()) {
                cases_tree.selection_set({ids.front()});
                cases->show_selected_handoff();
                ui::tk::interp().update();
            }
        }
        // What the page does when the loop is next idle (the list's status labels, the
        // timeline's move to the newest message) belongs to what it shows.
        for (int i = 0; i < 3 && clock->run_idle() > 0; ++i) ui::tk::interp().update();
        ui::tk::interp().update();
        return shell->page(key)->frame();
    }

    // Every control under `root` can be brought inside the window.
    void expect_controls_reachable(const Widget& root) {
        const std::vector<Widget> controls = controls_below(root);
        EXPECT_FALSE(controls.empty());
        for (const Widget& control : controls) {
            scroll_into_view(control);
            // A control squeezed lower than it asks shows only a sliver of itself.
            EXPECT_GE(control.height(), control.reqheight())
                << control.path() << " \"" << control.cget("text") << "\" is squeezed";
            EXPECT_TRUE(fully_visible(control))
                << control.path() << " \"" << control.cget("text") << "\" lies at "
                << screen_box(control).left << "," << screen_box(control).top << " size "
                << control.width() << "x" << control.height();
        }
    }
    void expect_no_cut_figure(const Widget& root) {
        for (const std::string& cut : cut_figures(root)) ADD_FAILURE() << cut;
    }
    // Data shows whole or marked as cut, every text area shows a line and a scroll bar
    // for what it hides, and an empty table's notice is read whole.
    void expect_texts_readable(const Widget& root) {
        for (const std::string& cut : cut_data(root)) ADD_FAILURE() << cut;
        for (const std::string& cut : cut_buttons(root)) ADD_FAILURE() << cut;
        for (const std::string& cut : broken_amounts(root)) ADD_FAILURE() << cut;
        for (const std::string& cut : hidden_input_lines(root)) ADD_FAILURE() << cut;
        for (const std::string& cut : hidden_lines(root)) ADD_FAILURE() << cut;
        for (const std::string& cut : cut_lone_cells(root)) ADD_FAILURE() << cut;
        for (const std::string& cut : overrun_texts(root)) ADD_FAILURE() << cut;
    }
    void capture(const std::string& name) {
        if (screenshot_dir().empty()) return;
        Widget window = h().window();
        window.lift();
        ui::tk::interp().update();
        const std::string id = ui::tk::interp().call({"winfo", "id", window.path()});
        save_screenshot(name + "_" + locale() + "_" + size_name() + ".png", id);
    }

    std::unique_ptr<HarnessHost> host;
    std::unique_ptr<ui::Shell> shell;
    std::int64_t open_order = 0;
    std::int64_t collecting_order = 0;
    std::vector<std::int64_t> conversations;
};

std::string shot_name(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(c));
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

// The pages whose every label, interface text included, shows whole.
const std::set<std::string> kWholeLabelPages{
    "Inbox",    "Needs Human",     "Orders",         "Products",       "Sales Sources",
    "Channels", "Usage & billing", "Store Settings", "Sales Policies", "Accounting"};

TEST_P(WindowFit, EveryPageAndTheSidebarFitTheWindow) {
    for (const ui::PageEntry& entry : ui::page_table()) {
        SCOPED_TRACE(entry.key);
        Widget page = show(entry.key);
        ui::translate_widget_tree(page);
        ui::tk::interp().update();
        capture("page_" + shot_name(entry.key));
        expect_controls_reachable(page);
        expect_no_cut_figure(page);
        expect_texts_readable(page);
        if (kWholeLabelPages.count(entry.key) != 0) {
            for (const std::string& cut : cut_labels(page)) ADD_FAILURE() << cut;
        }
    }
    SCOPED_TRACE("sidebar");
    ASSERT_TRUE(shell->footer_button("Switch Store").valid());
    expect_controls_reachable(shell->sidebar());
    EXPECT_TRUE(fully_visible(shell->footer_button("Sign out")));
    expect_no_cut_figure(shell->sidebar());
    for (const std::string& cut : cut_buttons(shell->sidebar())) ADD_FAILURE() << cut;
}

TEST_P(WindowFit, TheConversationHeaderShowsEachNameFromItsStart) {
    show("Inbox");
    auto* inbox = dynamic_cast<ui::pages::InboxTab*>(shell->page("Inbox"));
    ASSERT_NE(inbox, nullptr);
    for (const std::int64_t id : conversations) {
        ui::components::InboxConversationList list = inbox->widgets().list;
        list.select_conversation(id);
        settle();
        ui::tk::interp().update();
        const Widget name = inbox->widgets().customer;
        SCOPED_TRACE(name.cget("text"));
        ASSERT_NE(name.cget("text"), ui::tr("Conversation")) << "conversation " << id;
        Widget header = name.parent();
        ui::translate_widget_tree(header);
        ui::tk::interp().update();
        for (const std::string& cut : cut_labels(header)) ADD_FAILURE() << cut;
        for (const std::string& cut : overrun_texts(header)) ADD_FAILURE() << cut;
        // A name cut to its room shows the mark and its first word.
        const std::string logical = name.cget("text");
        const std::string shown = ui::tk::interp().call({name.path(), "cget", "-text"});
        if (ui::tk::shows_cut_text(name)) {
            EXPECT_NE(shown.find(ui::tk::TEXT_GOES_ON), std::string::npos) << shown;
            const std::string first = ui::tk::display_text(logical.substr(0, logical.find(' ')));
            EXPECT_NE(shown.find(first), std::string::npos) << shown;
        }
    }
}

TEST_P(WindowFit, TheAccountingResultShowsItsWholeFigure) {
    show("Accounting");
    auto* accounting = dynamic_cast<ui::AccountingTab*>(shell->page("Accounting"));
    ASSERT_NE(accounting, nullptr);
    const Widget value = accounting->views().result_value;
    ASSERT_NE(value.cget("text").find("9,751,693.55"), std::string::npos) << value.cget("text");
    EXPECT_GE(value.width(), value.reqwidth());
    scroll_into_view(value);
    EXPECT_TRUE(fully_visible(value));
}

// A stocked product without a purchase cost puts a warning above the summary: the
// summary then has less room than it needs at the smallest window, and every figure on
// it still scrolls into view whole.
TEST_P(WindowFit, EveryAccountingFigureShowsBelowTheInventoryWarning) {
    h().add_product("Wool scarf", 320.0, 12);
    Widget page = show("Accounting");
    auto* accounting = dynamic_cast<ui::AccountingTab*>(shell->page("Accounting"));
    ASSERT_NE(accounting, nullptr);
    const ui::AccountingTab::Views& v = accounting->views();
    ui::translate_widget_tree(page);
    ui::tk::interp().update();
    ASSERT_TRUE(v.notice.ismapped()) << "no warning shows";
    ASSERT_NE(v.notice.cget("text").find(ui::tr("Profit is calculated, but inventory value is "
                                                "incomplete until all stocked products have a "
                                                "purchase cost.")),
              std::string::npos)
        << v.notice.cget("text");
    capture("page_accounting_inventory_warning");
    std::vector<Widget> figures{v.result_value};
    figures.insert(figures.end(), v.stage_values.begin(), v.stage_values.end());
    figures.insert(figures.end(), v.indicator_values.begin(), v.indicator_values.end());
    for (const Widget& figure : figures) {
        SCOPED_TRACE(figure.path() + " \"" + figure.cget("text") + "\"");
        ASSERT_TRUE(figure.ismapped()) << "the figure is pushed out of its card";
        scroll_into_view(figure);
        EXPECT_GE(figure.width(), figure.reqwidth());
        EXPECT_GE(figure.height(), figure.reqheight());
        EXPECT_TRUE(fully_visible(figure))
            << "lies at " << screen_box(figure).left << "," << screen_box(figure).top << " size "
            << figure.width() << "x" << figure.height() << ", shows down to "
            << visible_box(figure).bottom;
    }
    capture("page_accounting_inventory_warning_scrolled");
    scroll_into_view(v.bars);
    EXPECT_GE(v.bars.height(), v.bars.reqheight()) << "the comparison's bars are cut";
    EXPECT_TRUE(fully_visible(v.bars));
    expect_no_cut_figure(page);
    expect_texts_readable(page);
    for (const std::string& cut : cut_labels(page)) ADD_FAILURE() << cut;
    expect_controls_reachable(page);
}

// Both warnings at once make a notice wider than the smallest window: it wraps to the
// room it gets and is read whole.
TEST_P(WindowFit, TheAccountingNoticeWrapsToItsRoom) {
    show("Accounting");
    auto* accounting = dynamic_cast<ui::AccountingTab*>(shell->page("Accounting"));
    ASSERT_NE(accounting, nullptr);
    accounting->render(Record{{"currency", "EGP"},
                              {"cost_data_complete", true},
                              {"inventory_cost_complete", false},
                              {"currency_mismatch_count", 12}});
    Widget page = accounting->frame();
    ui::translate_widget_tree(page);
    ui::tk::interp().update();
    const Widget notice = accounting->views().notice;
    ASSERT_TRUE(notice.ismapped());
    EXPECT_GE(notice.width(), notice.reqwidth()) << "the notice asks for more than it gets";
    EXPECT_TRUE(fully_visible(notice));
    for (const std::string& cut : cut_labels(page)) ADD_FAILURE() << cut;
}

TEST_P(WindowFit, TheReturnsTableKeepsEveryColumnInView) {
    show("Accounting");
    auto* accounting = dynamic_cast<ui::AccountingTab*>(shell->page("Accounting"));
    ASSERT_NE(accounting, nullptr);
    accounting->render(
        Record{{"currency", "EGP"},
               {"returns",
                Record::array({{{"id", 104},
                                {"order_id", collecting_order},
                                {"created_at", "2026-05-02 10:15:00"},
                                {"returned_units", 1},
                                {"refund_amount", 4638080.0},
                                {"restock", true},
                                {"reason", "\u0627\u0644\u0645\u0642\u0627\u0633 wrong size"}}})}});
    ui::tk::Notebook(accounting->views().tabs).select(accounting->views().returns_tab);
    ui::tk::interp().update();
    const ui::tk::Treeview tree = accounting->returns().tree();
    int total = 0;
    for (const std::string& column : tree.columns()) {
        total += std::stoi(tree.call({"column", column, "-width"}));
    }
    EXPECT_LE(total, tree.width()) << "a column at the far edge is cut";
}

TEST_P(WindowFit, TheOrderDetailsGetSeveralLines) {
    show("Orders");
    auto* orders = dynamic_cast<ui::OrdersTab*>(shell->page("Orders"));
    ASSERT_NE(orders, nullptr);
    const Widget details = orders->details_text();
    ASSERT_NE(orders->details_title(), ui::tr("Order details")) << "no order is shown";
    const int line =
        std::stoi(ui::tk::interp().call({"font", "metrics", details.cget("font"), "-linespace"}));
    scroll_into_view(details);
    const int shown = visible_box(details).bottom - visible_box(details).top;
    EXPECT_GE(shown, 6 * line) << "the details show " << shown << " px";
    // The items follow the customer: their heading and the first item's name, colour and
    // size show without the merchant scrolling the details, and the details' scroll bar
    // brings the rest.
    const std::string at = details.call(
        {"search", ui::tk::display_text(ui::tr("ITEMS"), ui::tk::display_direction()), "1.0"});
    ASSERT_FALSE(at.empty());
    const int items = std::stoi(at.substr(0, at.find('.')));
    for (int k = 0; k < 4; ++k) {
        const std::string index = std::to_string(items + k) + ".0";
        const std::vector<std::string> box =
            ui::tk::interp().split_list(details.call({"dlineinfo", index}));
        ASSERT_EQ(box.size(), 5u) << "line " << index << " of the details is not shown";
        const int bottom = details.rooty() + std::stoi(box[1]) + std::stoi(box[3]);
        EXPECT_LE(bottom, visible_box(details).bottom) << "line " << index << " is cut off";
    }
}

TEST_P(WindowFit, TheOrderStatusesShowWhole) {
    show("Orders");
    auto* orders = dynamic_cast<ui::OrdersTab*>(shell->page("Orders"));
    ASSERT_NE(orders, nullptr);
    settle();
    ui::tk::interp().update();
    for (const std::int64_t id : {open_order, collecting_order}) {
        const Widget label = orders->table().status_label(id);
        ASSERT_TRUE(label.valid()) << "order " << id;
        EXPECT_TRUE(label.ismapped()) << "order " << id << " shows no status";
        EXPECT_EQ(label.cget("text"), orders->table().status_full_text(id));
        EXPECT_GE(label.width(), label.reqwidth()) << label.cget("text");
    }
}

TEST_P(WindowFit, TheOrderListKeepsItsColumnsAndScrollBarInView) {
    show("Orders");
    auto* orders = dynamic_cast<ui::OrdersTab*>(shell->page("Orders"));
    ASSERT_NE(orders, nullptr);
    const ui::tk::Treeview tree = orders->table().tree();
    int total = 0;
    for (const std::string& column : tree.columns()) {
        total += std::stoi(tree.call({"column", column, "-width"}));
    }
    EXPECT_LE(total, tree.width()) << "the last column runs past the list's edge";
    const Widget bar = orders->table().scrollbar();
    scroll_into_view(bar);
    EXPECT_TRUE(fully_visible(bar));
    EXPECT_GE(bar.width(), bar.reqwidth()) << "the list's scroll bar is squeezed";
}

TEST_P(WindowFit, TheEmptyBillingHistoryShowsItsNoticesWhole) {
    Widget page = show("Usage & billing");
    auto* usage = dynamic_cast<ui::pages::UsageTab*>(shell->page("Usage & billing"));
    ASSERT_NE(usage, nullptr);
    ui::tk::Notebook tabs(usage->history_tabs());
    for (const Widget& tab : tabs.tabs()) {
        tabs.select(tab);
        ui::tk::interp().update();
        clock->run_idle();
        ui::tk::interp().update();
        for (const std::string& cut : cut_lone_cells(page)) ADD_FAILURE() << cut;
    }
}

// The first canvas under `root` whose content is taller than its view.
std::optional<Widget> scrolling_canvas(const Widget& root) {
    for (const Widget& child : root.children()) {
        if (child.widget_class() == "Canvas" && child.ismapped()) {
            std::istringstream region(child.cget("scrollregion"));
            double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            if (region >> x1 >> y1 >> x2 >> y2 && y2 - y1 > child.height()) return child;
        }
        if (auto found = scrolling_canvas(child)) return found;
    }
    return std::nullopt;
}

TEST_P(WindowFit, TheWheelScrollsThePagesTooLowForTheWindow) {
    if (std::get<1>(GetParam()).height != kSmallest.height) GTEST_SKIP() << "nothing to scroll";
    for (const char* key : {"Store Settings", "Channels", "Orders"}) {
        SCOPED_TRACE(key);
        std::optional<Widget> canvas = scrolling_canvas(show(key));
        ASSERT_TRUE(canvas) << "the page does not scroll";
        auto top = [&] { return std::stoi(canvas->call({"canvasy", 0})); };
        const int before = top();
        canvas->event_generate("<Enter>", {{"x", 5}, {"y", 5}});
        for (int i = 0; i < 3; ++i) canvas->event_generate("<Button-5>", {{"x", 5}, {"y", 5}});
        ui::tk::interp().update();
        EXPECT_GT(top(), before);
        canvas->event_generate("<Leave>", {{"x", -50}, {"y", -50}});
    }
}

TEST_P(WindowFit, TheOrdersPageKeepsToTheOpeningWindow) {
    // The details' room for the items never pushes the status strip out of the window.
    if (std::get<1>(GetParam()).height != kOpening.height) GTEST_SKIP() << "it scrolls there";
    EXPECT_FALSE(scrolling_canvas(show("Orders")));
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowFit,
                         ::testing::Combine(::testing::Values("ar", "en"),
                                            ::testing::Values(kSmallest, kOpening)),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::get<0>(info.param) + "_" +
                                    std::to_string(std::get<1>(info.param).width) + "x" +
                                    std::to_string(std::get<1>(info.param).height);
                         });

}  // namespace
}  // namespace quilvane::testing
