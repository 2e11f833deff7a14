// Every page from the keyboard, in Arabic and in English: Tab and Shift-Tab visit only
// stops that are on screen, in view and show that they have the focus; every table moves
// its selection with the arrows, Home and End and opens its row on Return as on a
// double-click; Return on a field or check box of a page form presses its default; the
// Inbox's conversation cards are reached and opened from the keyboard;
// the Products list is a few stops however many products the store has.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/database/handoff_repository.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/inbox_conversation_list.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/components/table_keys.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/page.hpp"
#include "app/ui/pages/inbox_tab.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/desktop_support/page_test_fixture.hpp"
#include "tests/desktop_support/reading_order.hpp"
#include "tests/desktop_support/window_fit.hpp"
#include "tests/support/order_seeding.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/keys/page_walk_fixture.hpp"

namespace quilvane::testing {
namespace {

TEST_F(PageWalk, EveryPageTabsOnlyThroughVisibleFocusedStopsInBothLanguages) {
    seed_conversations(4);
    for (int i = 0; i < 6; ++i) h().add_product("Shirt " + std::to_string(i), 100.0 + i, 5);
    for (const std::string locale : {"ar", "en"}) {
        use_language(locale);
        for (const ui::PageEntry& entry : ui::page_table()) {
            SCOPED_TRACE(locale + " " + entry.key);
            build(entry.key);
            expect_good_walk(locale + "-" + entry.key);
            close_pages();
        }
    }
}

// Tab goes through every page form as it reads: from the top down, each row from its
// reading start, a field before the buttons of its row that act on it. Steps between the
// panes of a page (a list beside its details) are not judged: each pane reads on its own.
TEST_F(PageWalk, TabFollowsTheReadingOrderOfEveryPageInBothLanguages) {
    seed_conversations(2);
    h().add_product("Shirt", 100.0, 5);
    auto& ip = ui::tk::interp();
    std::map<std::string, int> judged;  // page -> steps inside a form, both languages
    for (const std::string locale : {"ar", "en"}) {
        use_language(locale);
        for (const ui::PageEntry& entry : ui::page_table()) {
            SCOPED_TRACE(locale + " " + entry.key);
            build(entry.key);
            const auto in_one_form = [&](const std::string& from, const std::string& to) {
                const ui::tk::Widget form = ui::tk::default_button_of(ui::tk::Widget(to));
                if (!form.valid() ||
                    form.path() != ui::tk::default_button_of(ui::tk::Widget(from)).path())
                    return false;
                ++judged[entry.key];
                return true;
            };
            const auto poll = [&] {
                clock->advance(60);  // an input's poll hands Tab on
                ip.update();
            };
            for (const std::string& fault :
                 reading_walk_faults(h().window(), locale == "ar", poll, in_one_form))
                ADD_FAILURE() << fault;
            close_pages();
        }
    }
    // Both page forms, in both languages.
    EXPECT_GE(judged["Sales Policies"], 40);
    EXPECT_GE(judged["Store Settings"], 10);
}

std::vector<ui::tk::Widget> widgets_below(const ui::tk::Widget& root, const std::string& klass) {
    std::vector<ui::tk::Widget> found;
    for (const ui::tk::Widget& child : root.children()) {
        if (child.widget_class() == klass) found.push_back(child);
        for (ui::tk::Widget& deeper : widgets_below(child, klass)) found.push_back(deeper);
    }
    return found;
}
std::vector<ui::tk::Widget> trees_below(const ui::tk::Widget& root) {
    return widgets_below(root, "Treeview");
}

// At the smallest window the Orders page scrolls; a click in its list selects the row
// under the pointer and leaves the page where it was (a page that jumped would put the
// next click on another button), while Tab still brings every stop into view.
TEST_F(PageWalk, AClickInTheOrdersListNeverScrollsThePageAndTabStillDoes) {
    const Record variant = h().add_product("Linen shirt", 1450.0, 400);
    const SeededShirt shirt{h().store_id(), variant.at("product_id").get<std::int64_t>(),
                            variant.at("variant_id").get<std::int64_t>()};
    for (int i = 1; i <= 12; ++i) {
        const SeededConversation made = seed_conversation(
            h().store_id(), {.customer = "c" + std::to_string(i),
                             .display_name = i % 2 ? "\u0645\u0646\u0649 Adel" : "Omar K."});
        seed_order(shirt, made.session_id, 450.0 * i, 1, i);
    }
    auto& ip = ui::tk::interp();
    for (const std::string locale : {"ar", "en"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        h().window().geometry("1180x720+0+0");
        build("Orders");
        const std::vector<ui::tk::Widget> trees = trees_below(content());
        ASSERT_FALSE(trees.empty());
        const ui::tk::Widget tree = trees.front();
        ui::tk::Widget canvas;  // the page's own scrolling canvas
        for (ui::tk::Widget p = tree.parent(); p.valid() && p.path() != "."; p = p.parent()) {
            if (p.widget_class() == "Canvas") canvas = p;
        }
        ASSERT_TRUE(canvas.valid());
        // The content's row at the top of the view (its height may change as details fill).
        const auto view = [&] { return ip.call({canvas.path(), "canvasy", 0}); };
        ASSERT_NE(ip.call({canvas.path(), "yview"}), "0.0 1.0") << "it scrolls at 1180 x 720";
        ip.call({"focus", "-force", h().window().path()});
        settle_pages();
        const std::string before = view();
        const std::vector<std::string> rows = ip.split_list(tree.call({"children", ""}));
        ASSERT_GE(rows.size(), 3u);
        const std::vector<std::string> box = ip.split_list(tree.call({"bbox", rows[2]}));
        ASSERT_EQ(box.size(), 4u);
        const int x = std::stoi(box[0]) + std::stoi(box[2]) / 2;
        const int y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
        ip.call({"event", "generate", tree.path(), "<ButtonPress-1>", "-x", x, "-y", y});
        ip.call({"event", "generate", tree.path(), "<ButtonRelease-1>", "-x", x, "-y", y});
        settle_pages();
        EXPECT_EQ(focused_path(), tree.path());
        EXPECT_EQ(ip.split_list(tree.call({"selection"})), std::vector<std::string>{rows[2]});
        EXPECT_EQ(view(), before) << "the click scrolled the page";
        // Tab from the keyboard: every stop shows in view, and some had to be scrolled to.
        std::set<std::string> views{view()};
        tab_walk(h().window(), false, 300, [&] {
            clock->advance(60);
            ip.update();
            EXPECT_EQ(stop_fault(focused_path(), h().window()), "") << focused_path();
            views.insert(view());
        });
        EXPECT_GT(views.size(), 1u) << "Tab never scrolled the page";
        close_pages();
    }
}

TEST_F(PageWalk, EveryTableMovesAndOpensItsRowsFromTheKeyboardInBothLanguages) {
    // Two rows at least in the Orders, Needs Human and expenses tables.
    const Record variant = h().add_product("Linen shirt", 1450.0, 40);
    const SeededShirt shirt{h().store_id(), variant.at("product_id").get<std::int64_t>(),
                            variant.at("variant_id").get<std::int64_t>()};
    for (int i = 1; i <= 3; ++i) {
        const SeededConversation made = seed_conversation(
            h().store_id(), {.customer = "c" + std::to_string(i),
                             .display_name = i == 1 ? "\u0645\u0646\u0649 Adel" : "Omar K."});
        seed_order(shirt, made.session_id, 450.0 * i, 1, i);
        database::handoff_repository::upsert_open_handoff(
            h().store_id(), made.session_id, "CUSTOMER_REQUEST", "I want a person",
            std::string("Customer ") + std::to_string(i), std::string("+20 122 333 4444"));
        h().service_client().add_expense(h().token(), h().store_id(),
                                         {{"category", "Rent " + std::to_string(i)},
                                          {"amount", 100.0 * i},
                                          {"occurred_on", "2026-05-01"},
                                          {"request_id", "seed-" + std::to_string(i)}});
    }
    auto& ip = ui::tk::interp();
    const auto selection = [](const ui::tk::Widget& tree) {
        return ui::tk::interp().split_list(tree.call({"selection"}));
    };
    std::set<std::string> walked_pages;
    for (const std::string locale : {"ar", "en"}) {
        use_language(locale);
        for (const ui::PageEntry& entry : ui::page_table()) {
            build(entry.key);
            std::set<std::string> done;
            const auto walk_table = [&](ui::tk::Widget tree) {
                SCOPED_TRACE(locale + " " + entry.key + " " + tree.path());
                int opened = 0;
                tree.bind(
                    std::string(ui::components::TABLE_OPEN_EVENT),
                    [&](ui::tk::Event&) { ++opened; }, true);
                const std::vector<std::string> rows = ip.split_list(tree.call({"children", ""}));
                const auto press = [&](const char* key) {
                    press_key(tree, key);
                    settle_pages();
                };
                press("<Shift_L>");
                EXPECT_EQ(stop_fault(tree.path(), h().window()), "");
                if (entry.key == "Orders" || entry.key == "Needs Human" ||
                    (entry.key == "Accounting" &&
                     tree.path() == trees_below(content())[0].path())) {
                    ASSERT_GE(rows.size(), 2u);
                }
                if (rows.size() < 2) return;
                walked_pages.insert(entry.key);
                tree.call({"selection", "set", std::vector<std::string>{}});
                tree.call({"focus", ""});
                press("<Down>");
                EXPECT_EQ(selection(tree), std::vector<std::string>{rows.front()}) << "Down";
                if (!screenshot_dir().empty()) {
                    for (const char* size : {"1180x720", "1480x900"}) {
                        h().window().geometry(std::string(size) + "+0+0");
                        settle_pages();
                        save_screenshot("table-" + std::string(size) + "-" + locale + "-" +
                                        entry.key + "-" + std::to_string(done.size()) + ".png");
                    }
                }
                press("<End>");
                EXPECT_EQ(selection(tree), std::vector<std::string>{rows.back()}) << "End";
                press("<Up>");
                EXPECT_EQ(selection(tree), std::vector<std::string>{rows[rows.size() - 2]}) << "Up";
                press("<Home>");
                EXPECT_EQ(selection(tree), std::vector<std::string>{rows.front()}) << "Home";
                press("<Down>");
                EXPECT_EQ(selection(tree), std::vector<std::string>{rows[1]}) << "Down";
                press("<space>");
                EXPECT_EQ(selection(tree), std::vector<std::string>{rows[1]}) << "Space";
                EXPECT_EQ(opened, 0);
                press("<Return>");
                EXPECT_EQ(opened, 1) << "Return opens";
                EXPECT_EQ(selection(tree), std::vector<std::string>{rows[1]});
                // A double-click on the first row opens it as Return did the second.
                const std::vector<std::string> box =
                    ip.split_list(tree.call({"bbox", rows.front(), "#1"}));
                ASSERT_EQ(box.size(), 4u);
                const int x = std::stoi(box[0]) + 4;
                const int y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
                for (int click = 0; click < 2; ++click) {
                    ip.call(
                        {"event", "generate", tree.path(), "<ButtonPress-1>", "-x", x, "-y", y});
                    ip.call(
                        {"event", "generate", tree.path(), "<ButtonRelease-1>", "-x", x, "-y", y});
                }
                settle_pages();
                EXPECT_EQ(opened, 2) << "a double-click opens";
                EXPECT_EQ(selection(tree), std::vector<std::string>{rows.front()});
            };
            // Tables on notebook pages are walked with their page shown.
            const auto walk_shown = [&] {
                for (ui::tk::Widget tree : trees_below(content())) {
                    if (!tree.viewable() || !done.insert(tree.path()).second) continue;
                    walk_table(tree);
                }
            };
            walk_shown();
            for (ui::tk::Widget book : widgets_below(content(), "TNotebook")) {
                for (const std::string& tab : ip.split_list(book.call({"tabs"}))) {
                    book.call({"select", tab});
                    settle_pages();
                    walk_shown();
                }
            }
            close_pages();
        }
    }
    EXPECT_EQ(walked_pages, (std::set<std::string>{"Accounting", "Needs Human", "Orders"}));
}

// Where the keys of every one-line field and check box below `root` go: the widget, or a
// one-line input's editor (the canvas in its frame).
void collect_key_targets(const ui::tk::Widget& root, std::vector<ui::tk::Widget>& out) {
    static const std::set<std::string> fields{"Entry",    "TEntry",      "TCombobox",   "Spinbox",
                                              "TSpinbox", "Checkbutton", "TCheckbutton"};
    for (const ui::tk::Widget& child : root.children()) {
        const std::string klass = child.widget_class();
        const ui::components::RtlTextInput* input = ui::components::rtl_text_input_at(root);
        if (fields.count(klass) != 0) {
            out.push_back(child);
        } else if (klass == "Canvas" && input != nullptr) {
            if (!input->multiline()) out.push_back(child);
        } else {
            collect_key_targets(child, out);
        }
    }
}

TEST_F(PageWalk, ReturnOnAnyFieldOrCheckBoxOfAPageFormPressesItsDefaultInBothLanguages) {
    auto& ip = ui::tk::interp();
    std::map<std::string, int> forms;  // page -> fields tried
    for (const std::string locale : {"ar", "en"}) {
        use_language(locale);
        for (const ui::PageEntry& entry : ui::page_table()) {
            build(entry.key);
            std::vector<ui::tk::Widget> targets;
            collect_key_targets(content(), targets);
            for (const ui::tk::Widget& target : targets) {
                ui::tk::Widget button = ui::tk::default_button_of(target);
                // A field of a view not shown (another policy category) takes no keys.
                if (!button.valid() || !target.viewable()) continue;
                SCOPED_TRACE(locale + " " + entry.key + " " + target.widget_class() + " " +
                             target.path());
                ++forms[entry.key];
                // The default itself is what Return must reach: a counter stands in for it.
                const std::string state = button.cget("state");
                int presses = 0;
                button.configure({{"state", "normal"},
                                  {"command", ui::tk::Callback([&presses] { ++presses; })}});
                scroll_into_view(target);
                const bool box = target.widget_class().find("Checkbutton") != std::string::npos;
                const std::string variable = box ? target.cget("variable") : "";
                const std::string ticked = box ? ip.call({"set", variable}) : "";
                press_key(target, "<Return>");
                clock->advance(60);  // an input hands Return on at its poll
                ip.update();
                EXPECT_EQ(focused_path(), target.path());
                EXPECT_EQ(presses, 1);
                if (box) {
                    EXPECT_EQ(ip.call({"set", variable}), ticked) << "the box keeps its state";
                }
                button.configure("state", state);
            }
            close_pages();
        }
    }
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_GE(forms["Sales Policies"], 6) << "both languages";
    EXPECT_GE(forms["Store Settings"], 16) << "both languages";
}

TEST_F(PageWalk, InboxCardsAreOneStopThatOpensAndMovesFromTheKeyboard) {
    seed_conversations(5);
    for (const std::string locale : {"ar", "en"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        auto& inbox = dynamic_cast<ui::pages::InboxTab&>(build("Inbox"));
        const ui::components::InboxConversationList list = inbox.widgets().list;
        ASSERT_EQ(list.rows().size(), 5u);
        const std::vector<std::string> stops = walk(false);
        std::vector<std::int64_t> ids;
        for (const Record& row : list.rows()) {
            ids.push_back(*ui::components::conversation_id_of(row));
        }
        // A card's body (beside its channel strip) takes the focus.
        const auto body = [&](std::int64_t id) { return list.card(id).children().at(1); };
        int card_stops = 0;
        for (std::int64_t id : ids) {
            card_stops += std::count(stops.begin(), stops.end(), body(id).path());
        }
        EXPECT_EQ(card_stops, 1) << "the list is one Tab stop";
        EXPECT_NE(std::find(stops.begin(), stops.end(), body(ids[0]).path()), stops.end());
        // Down moves to the next card, Return opens it.
        press_key(body(ids[0]), "<Down>");
        EXPECT_EQ(focused_path(), body(ids[1]).path());
        ui::tk::interp().call({"event", "generate", focused_path(), "<Return>"});
        settle_pages();
        EXPECT_EQ(list.selected_conversation_id(), ids[1]);
        EXPECT_EQ(stop_fault(body(ids[1]).path(), h().window()), "");
        ui::tk::interp().call({"event", "generate", focused_path(), "<Up>"});
        ui::tk::interp().call({"event", "generate", focused_path(), "<space>"});
        settle_pages();
        EXPECT_EQ(list.selected_conversation_id(), ids[0]);
        close_pages();
    }
}

TEST_F(PageWalk, ProductsListTabStopsDoNotGrowWithTheCatalogue) {
    for (int i = 0; i < 20; ++i) h().add_product("Dress " + std::to_string(i), 100.0, 5);
    std::size_t few = 0;
    for (const std::string locale : {"ar", "en"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        build("Products");
        few = walk(false).size();
        close_pages();
    }
    for (int i = 20; i < 120; ++i) h().add_product("Dress " + std::to_string(i), 100.0, 5);
    for (const std::string locale : {"ar", "en"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        build("Products");
        const std::size_t many = walk(false).size();
        EXPECT_LE(many, few + 2) << "120 products against 20";
        EXPECT_LT(many, 60u);
        close_pages();
    }
}

}  // namespace
}  // namespace quilvane::testing
