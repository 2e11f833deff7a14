// Every form that saves typed text, typed into from the keyboard and saved in the same
// turn of the event loop, before any input's poll has run: what reaches the store is what
// was typed, whole, by a click on the save button and by Return in a field.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/database/channel_account_repository.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/page.hpp"
#include "app/ui/pages/accounting_tab.hpp"
#include "app/ui/pages/order_dialogs.hpp"
#include "app/ui/pages/orders_tab.hpp"
#include "app/ui/pages/products_tab.hpp"
#include "app/ui/pages/sales_policies_tab.hpp"
#include "app/ui/pages/sales_sources_tab.hpp"
#include "app/ui/pages/store_settings_tab.hpp"
#include "app/ui/tk/inputs.hpp"
#include "tests/desktop_support/editor_drawn.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/desktop_support/page_test_fixture.hpp"
#include "tests/support/order_seeding.hpp"
#include "tests/ui/text_editor/key_feed.hpp"

namespace quilvane::testing {
namespace {

using ui::tk::Widget;

// The first value under `key` anywhere in `record`, as text; "" when there is none.
std::string value_under(const Record& record, const std::string& key) {
    // Names at this level are tried before anything nested, so a shallow match wins over a deeper
    // one of the same name.
    if (record.is_object()) {
        for (const auto& [name, value] : record.items()) {
            // A value that is not a string is compared through its JSON text: the number 349.5
            // gives "349.5" and matches what was typed, while a floating-point 125 gives "125.0"
            // and would not match "125".
            if (name == key) return value.is_string() ? value.get<std::string>() : value.dump();
        }
    }
    // Objects and arrays both pass here; iterating over an object yields its values without their
    // names, which the loop above has already checked.
    if (record.is_structured()) {
        for (const auto& value : record) {
            // An empty string counts as not found, so a key that holds "" does not stop the search
            // and a later sibling may still supply the value.
            if (std::string found = value_under(value, key); !found.empty()) return found;
        }
    }
    return "";
}

// Walks the whole tree depth first and hands the latest match along, so the last viewable Toplevel
// met wins, and a nested one replaces the one around it. With none open the result is the invalid
// default handle, which the clean-up loops use as their end.
Widget top_window(const Widget& w, Widget found = {}) {
    for (const Widget& child : w.children()) {
        if (child.widget_class() == "Toplevel" && child.viewable()) found = child;
        found = top_window(child, found);
    }
    return found;
}

// Fixture for typing into real forms. forms() is a table of how to open, fill and save each form;
// open_form() builds a page and opens one entry on it; type() and press_return() send the keys.
// seed() must run first, because the product and order forms look up the ids it stores.
class TypedSave : public PageTest<> {
  protected:
    TypedSave() { harness_options.geometry = "1480x900+0+0"; }
    void close_pages() override { page_.reset(); }

    template <class P>
    P& page() {
        // The cast is to a reference, so a page of another type throws std::bad_cast instead of
        // being misused. page_ must already hold a page.
        return dynamic_cast<P&>(*page_);
    }

    // Types `text` in place of what the input holds, key by key as the keyboard sends it.
    void type(ui::components::RtlTextInput& input, const std::string& text) {
        // The editor is the frame's first child; a multi-line one has its scroll bar after it.
        const Widget editor = input.widget().children().at(0);
        auto& ip = ui::tk::interp();
        // The forced focus takes effect even when another application holds it. The wait below
        // lets it arrive before the first key is sent, and gives up after its limit rather than
        // hanging.
        ip.call({"focus", "-force", editor.path()});
        ip.run_until([&] { return ip.call({"focus"}) == editor.path(); }, 500);
        // With everything selected, the first key replaces the old content. An empty `text` sends
        // no key at all and so leaves the old content in place.
        input.select_all();
        // Goes by code point and not by byte, because an Arabic letter takes two bytes in UTF-8
        // but is one key.
        for (char32_t c : ui::components::to_code_points(text)) {
            if (c >= U'A' && c <= U'Z') {
                // A capital is its key with Shift, as on a keyboard.
                keys_.remap(kCapitalKey, std::string(1, static_cast<char>(c)));
                // The keycode was remapped to this letter just above, so the press has to follow
                // before the next capital remaps it again.
                keys_.press_keycode(editor, kCapitalKey, kShift);
            } else {
                keys_.type(editor, ui::components::to_utf8(std::u32string(1, c)));
            }
        }
    }
    // One keycode serves every capital in turn: for "XL" it is mapped to X and pressed, then
    // mapped to L and pressed.
    static constexpr int kCapitalKey = 248;
    static constexpr unsigned kShift = 1;
    // Does not move the focus itself; the save test passes the field it typed into last, which
    // type() left focused.
    void press_return(ui::components::RtlTextInput& input) {
        const Widget editor = input.widget().children().at(0);
        keys_.press_keysym(editor, "Return", 0);
    }

    struct Field {
        // Adding, removing or moving an input in a form shifts these positions, and the table in
        // forms() has to follow.
        std::size_t input;  // among the form's text inputs, in widget order
        std::string text;
        // value_under() looks for this name at any depth of the arguments.
        std::string key;  // where the save's arguments carry it
    };
    struct Form {
        // `page` is the key given to build_page(), and `operation` is the name under which the
        // client's recorded calls are counted.
        std::string name, page, operation;
        // Opens the form; answers the window or frame that holds it.
        std::function<Widget()> open;
        // Order matters: fields are typed from first to last, the last one receives Return when
        // there is no save button, and the first is where the Tab test starts.
        std::vector<Field> fields;
        // The save button; null for a form saved by Return in its last field.
        std::function<Widget(const Widget&)> save;
    };

    // The callbacks look up page_ when they run and not when the table is built, since open_form()
    // replaces the page after this returns.
    std::vector<Form> forms() {
        const auto window = [this] { return top_window(h().window()); };
        // Takes the OrdersTab method that opens the dialog, so entries differ just in the method
        // they name. `window` is captured by value because the callback outlives this call.
        const auto order_form = [this, window](void (ui::OrdersTab::*entry)()) {
            return [this, window, entry] {
                open_order(entry);
                return window();
            };
        };
        // Finds a button by its caption. The translation is made when the search runs, so it
        // follows the language in use then; no match gives an invalid handle, which the test
        // asserts on.
        const auto named = [](const std::string& english) {
            return [english](const Widget& top) {
                // Held in a std::function so that the lambda can call itself.
                std::function<Widget(const Widget&)> find = [&](const Widget& w) -> Widget {
                    for (const Widget& child : w.children()) {
                        if (child.widget_class() == "Button" &&
                            child.cget("text") == ui::tr(english))
                            return child;
                        if (Widget found = find(child); found.valid()) return found;
                    }
                    return {};
                };
                return find(top);
            };
        };
        // Input 0 is left as the dialog fills it. The amount comes last, so the "by Return" entry
        // presses Return there.
        const std::vector<Field> expense{{1, "إيجار المحل Rent", "category"},
                                         {2, "فاتورة · Bill 7", "description"},
                                         {3, "125", "amount"}};
        const std::vector<Field> source{{0, "post-77", "external_source_id"},
                                        {1, "حملة الشتاء · Winter", "display_name"}};
        // Names ending in "by Return" are skipped by the Tab test, so that wording must stay on
        // the entries that repeat a form.
        return {
            {"Add expense by click", "Accounting", "add_expense",
             [this, window] {
                 page<ui::AccountingTab>().open_add_expense();
                 // The dialog has to be on screen before window() looks, because top_window()
                 // passes over a Toplevel that is not viewable.
                 settle_pages();
                 return window();
             },
             expense, named("Save expense")},
            {"Add expense by Return", "Accounting", "add_expense",
             [this, window] {
                 page<ui::AccountingTab>().open_add_expense();
                 settle_pages();
                 return window();
             },
             expense, nullptr},
            {"Add sales source by click", "Sales Sources", "register_sales_source",
             [this, window] {
                 page<ui::pages::SalesSourcesTab>().open_add_source();
                 settle_pages();
                 return window();
             },
             source, named("Add source")},
            {"Add sales source by Return", "Sales Sources", "register_sales_source",
             [this, window] {
                 page<ui::pages::SalesSourcesTab>().open_add_source();
                 settle_pages();
                 return window();
             },
             source, nullptr},
            {"Edit product",
             "Products",
             "save_product_catalog",
             [this, window] {
                 auto& products = page<ui::ProductsTab>();
                 // Selects the seeded product, then calls the selection handler directly before
                 // the edit dialog is opened.
                 EXPECT_TRUE(products.table().select_product(product_));
                 products.selection_changed();
                 products.edit_selected();
                 settle_pages();
                 return window();
             },
             {{0, "قميص كتان · Linen", "name"}, {2, "349.5", "price"}, {6, "40.5", "cost_price"}},
             named("Save product")},
            {"Add product",
             "Products",
             "save_product_catalog",
             [this, window] {
                 page<ui::ProductsTab>().add_product();
                 settle_pages();
                 return window();
             },
             {{0, "حقيبة جلد Tote", "name"},
              {2, "125", "price"},
              {4, "XL", "size"},
              {5, "7", "stock"},
              {6, "60.25", "cost_price"}},
             named("Save product")},
            {"Edit customer details",
             "Orders",
             "update_order_customer_details",
             order_form(&ui::OrdersTab::edit_customer_details),
             {{0, "منى عادل Mona", "customer_name"}, {1, "١٢ شارع النيل، Giza 4-5", "address"}},
             [](const Widget& w) { return Widget(ui::order_dialog<ui::CustomerDialog>(w)->save); }},
            {"Shipping & delivery",
             "Orders",
             "update_order_fulfillment",
             order_form(&ui::OrdersTab::edit_fulfillment),
             {{0, "بوسطة Bosta", "carrier_name"},
              {1, "EG-125-77", "tracking_number"},
              {4, "اتصل قبل التسليم · Call first", "notes"}},
             [](const Widget& w) { return ui::order_dialog<ui::ShippingDialog>(w)->save; }},
            {"Correct sold product costs",
             "Orders",
             "correct_order_costs",
             [this, window] {
                 open_order(&ui::OrdersTab::correct_product_costs);
                 const Widget dialog = window();
                 // The cost is a toolkit entry and not one of the indexed text inputs, so it is
                 // set directly. The counter makes each opening differ: the first sets "31.25",
                 // the second "32.25".
                 ui::tk::Entry(ui::order_dialog<ui::CostsDialog>(dialog)->cards.at(0).entry)
                     .set(std::to_string(30 + ++corrections_) + ".25");
                 return dialog;
             },
             {{0, "فاتورة المورد Supplier invoice", "reason"}},
             [](const Widget& w) { return Widget(ui::order_dialog<ui::CostsDialog>(w)->save); }},
            {"Store Settings",
             "Store Settings",
             "update_store_profile",
             [this] { return page_->frame(); },
             {{0, "متجر النيل Nile", "store_name"}, {5, "TX-125-990", "tax_number"}},
             [this](const Widget&) {
                 // The form is the page itself, with no dialog, so the button comes from the page
                 // and the widget passed in is not used.
                 return Widget(page<ui::pages::StoreSettingsTab>().save_button());
             }},
            {"Sales Policies",
             "Sales Policies",
             "update_sales_policy",
             [this] {
                 auto& policies = page<ui::pages::SalesPoliciesTab>();
                 // The policies arrive through a queue polled on the test clock, so time is moved
                 // one poll at a time until they are loaded, for at most 100 rounds.
                 for (int i = 0; i < 100 && !policies.loaded_once(); ++i) {
                     clock->advance(ui::pages::POLICY_QUEUE_POLL_MS);
                     settle_pages();
                 }
                 EXPECT_TRUE(policies.loaded_once());
                 policies.forms().set_enabled("delivery", true);
                 // Field positions 3 and 4 count from this first category frame and not from the
                 // top of the page.
                 return policies.forms().category_frames().at(0);
             },
             {{3, "45.5", "fee_amount"}, {4, "3-5 أيام عمل", "estimated_window"}},
             [this](const Widget&) { return page<ui::pages::SalesPoliciesTab>().save_button(); }},
        };
    }

    // The form's page built anew, then the form opened on it; an empty handle when the
    // page could not be built.
    Widget open_form(const Form& form) {
        // The old page is destroyed before the new one is built; assignment alone would have both
        // alive for a moment.
        page_.reset();
        page_ = build_page(form.page);
        EXPECT_NE(page_, nullptr);
        // A fatal assertion cannot be used in a function that returns a value, so the empty handle
        // carries the failure to the caller's ASSERT_TRUE.
        if (!page_) return {};
        settle_pages();
        return form.open();
    }

    void open_order(void (ui::OrdersTab::*entry)()) {
        auto& orders = page<ui::OrdersTab>();
        // Each step is settled before the next: the list is refreshed, the order selected in it,
        // and then the dialog opened for that selection.
        orders.refresh(order_);
        settle_pages();
        EXPECT_TRUE(orders.table().select_order(order_));
        settle_pages();
        (orders.*entry)();
        settle_pages();
    }

    void seed() {
        const Record shirt = h().add_product("Shirt", 100.0, 50);
        // The order below is made from this id and the product's variant, so the product has to
        // come first.
        product_ = shirt["product_id"].get<std::int64_t>();
        const std::string session = seed_conversation(h().store_id(), "mona", "telegram", "direct");
        order_ = seed_order({h().store_id(), product_, shirt["variant_id"].get<std::int64_t>()},
                            session, 100.0, 2, 1);
        database::channel_account_repository::register_channel_account(
            h().store_id(), "telegram", "bot-7", "Cairo Shop Bot", "bot");
    }

    // The text a stop holds, if it takes typed text: the editor of an input or a
    // toolkit entry that can be typed in.
    static std::optional<std::string> typed_text(const std::string& path) {
        const Widget w(path);
        // A stop can be gone by the time it is read, and asking Tk for the class of a missing
        // window is an error.
        if (!w.exists()) return std::nullopt;
        const std::string klass = w.widget_class();
        if (klass == "Canvas") {
            // A canvas counts only when its parent is an editable text input. No value means "not
            // a text stop", which differs from an empty string, a text stop holding nothing.
            auto* input = ui::components::rtl_text_input_at(w.parent());
            if (input == nullptr || !input->editable()) return std::nullopt;
            return input->get();
        }
        // Read-only and disabled entries fall through to no value.
        if ((klass == "Entry" || klass == "TEntry") && w.cget("state") == "normal") {
            return w.call({"get"});
        }
        return std::nullopt;
    }
    // Call it only for a path where typed_text() gave a value: the input found for a canvas is
    // used here without a null check.
    static void clear_typed(const std::string& path) {
        const Widget w(path);
        if (w.widget_class() == "Canvas") {
            ui::components::rtl_text_input_at(w.parent())->set("");
        } else {
            w.call({"delete", 0, "end"});
        }
    }

    test::KeyFeed keys_;
    std::unique_ptr<ui::Page> page_;
    // Both stay 0 until seed() fills them.
    std::int64_t product_ = 0, order_ = 0;
    int corrections_ = 0;  // each correction saves a new cost
};

TEST_F(TypedSave, EveryFormSavesWhatWasTypedBeforeAnyPoll) {
    seed();
    for (const std::string locale : {"ar", "en"}) {
        use_language(locale);
        for (const Form& form : forms()) {
            SCOPED_TRACE(locale + " " + form.name);
            const Widget top = open_form(form);
            ASSERT_TRUE(top.valid() && top.exists()) << "the form did not open";
            const auto inputs = inputs_under(top);
            // The client's count runs on across forms and languages, so each save is judged
            // against the count just before it. The first expense form starts from 0 and the "by
            // Return" one after it from 1.
            const std::size_t before = client().count(form.operation);
            boxes->answer = true;
            for (const Field& field : form.fields) {
                ASSERT_LT(field.input, inputs.size());
                type(*inputs[field.input], field.text);
            }
            // No poll runs between the last key and the save.
            if (form.save) {
                const Widget button = form.save(top);
                ASSERT_TRUE(button.valid());
                // Tk runs the button's command within this call, with no pointer events and no
                // turn of the event loop. A disabled button does nothing, which shows up below as
                // a missing save.
                button.call({"invoke"});
            } else {
                press_return(*inputs[form.fields.back().input]);
            }
            // The event loop may run again from here, once the save has been asked for.
            settle_pages();
            const auto calls = client().calls(form.operation);
            // Exactly one new call: none means the form refused or lost the save, two that it
            // saved twice.
            ASSERT_EQ(calls.size(), before + 1)
                << "no save reached the store: " << last_box_message();
            for (const Field& field : form.fields) {
                EXPECT_EQ(value_under(calls.back().args, field.key), field.text)
                    << field.key << " in " << calls.back().args.dump();
            }
            // The search is repeated after each destroy, because destroying a window takes its
            // children with it. A dialog left open would otherwise be taken for the next form's
            // window.
            for (Widget w = top_window(h().window()); w.valid(); w = top_window(h().window())) {
                w.destroy();
            }
            page_.reset();
        }
    }
}

// A quick typist's keys, all waiting before the first is taken and no poll between
// them: "Rent Tab Shop Tab Tab 125" puts each word in the field its Tabs reached, every
// Tab moving one stop, and the stop passed over keeps its text; in both languages, at the
// usual and the smallest window.
TEST_F(TypedSave, KeysAfterATabLandInTheFieldTheTabReached) {
    seed();
    const std::vector<std::string> words{"Rent", "Shop", "125"};
    for (const std::string size : {"1480x900", "1180x720"}) {
        ui::tk::interp().call({"wm", "geometry", h().window().path(), size + "+0+0"});
        for (const std::string locale : {"ar", "en"}) {
            use_language(locale);
            for (const Form& form : forms()) {
                if (form.name.find("by Return") != std::string::npos) continue;  // same form
                SCOPED_TRACE(size + " " + locale + " " + form.name);
                const Widget top = open_form(form);
                ASSERT_TRUE(top.valid() && top.exists()) << "the form did not open";
                const auto inputs = inputs_under(top);
                ASSERT_LT(form.fields.front().input, inputs.size());
                // The walk starts in the editor of the first listed field, which need not be the
                // form's first input.
                const Widget first = inputs[form.fields.front().input]->widget().children().at(0);
                // The start is entered by hand, so that positions in `stops` equal the number of
                // Tabs pressed from it.
                std::vector<std::string> stops{first.path()};
                // The stops as slow Tabs find them, each given its poll.
                for (const std::string& stop : tab_walk(first, false, 12, [this] {
                         // An input passes Tab on at its poll, so the clock must move before the
                         // next stop is known.
                         clock->advance(ui::components::TEXT_INPUT_POLL_MS);
                     })) {
                    if (stop == first.path()) break;  // round the form once
                    stops.push_back(stop);
                }
                // Where each word goes: the first text stop, the next, then the next but one
                // stop's text stop or later, so that one stop is passed over by "Tab Tab".
                std::vector<std::size_t> targets;
                // With text stops at 0, 1, 2 and 3, the first two are taken, 2 is passed over as
                // the one right after the second target, and 3 is taken, giving 0, 1 and 3.
                for (std::size_t i = 0; i < stops.size() && targets.size() < words.size(); ++i) {
                    if (targets.size() == 2 && i == targets.back() + 1) continue;
                    if (typed_text(stops[i])) targets.push_back(i);
                }
                // Two are enough: in a form without a third target the last word is simply not
                // typed.
                ASSERT_GE(targets.size(), 2u) << "fewer than two text stops";
                // Every text stop is emptied, so whatever one holds afterwards can only have come
                // from the keys below.
                for (const std::string& stop : stops) {
                    if (typed_text(stop)) clear_typed(stop);
                }
                std::vector<std::string> keys;
                std::size_t at = 0;
                for (std::size_t k = 0; k < targets.size(); ++k) {
                    // `at` carries on from the previous target, so just the Tabs between two
                    // targets are added: for targets 0, 1 and 3 that is none, one and two.
                    for (; at < targets[k]; ++at) keys.push_back("Tab");
                    for (const std::string& key : keysyms_of(words[k])) keys.push_back(key);
                }
                auto& ip = ui::tk::interp();
                // The walk above left the focus elsewhere, so it goes back to the start before the
                // keys are queued.
                ip.call({"focus", "-force", first.path()});
                ip.run_until([&] { return focused_path() == first.path(); }, 500);
                type_ahead(keys);
                for (std::size_t i = 0; i < stops.size(); ++i) {
                    const auto held = typed_text(stops[i]);
                    if (!held) continue;
                    // Gives the word's position, or targets.size() for a stop that is no target.
                    // With targets 0, 1 and 3, stop 3 expects "125" and stop 2 expects to be still
                    // empty.
                    const auto k = std::find(targets.begin(), targets.end(), i) - targets.begin();
                    const std::string want =
                        k < static_cast<std::ptrdiff_t>(targets.size()) ? words[k] : "";
                    EXPECT_EQ(*held, want) << "stop " << i << " " << stops[i];
                }
                // Catches a Tab too many or too few even where the texts happen to match.
                EXPECT_EQ(focused_path(), stops[targets.back()]);
                // Nothing is saved in this test; the dialog is thrown away with its text. For a
                // form that is the page itself there is no window to find and the loop ends at
                // once.
                for (Widget w = top_window(h().window()); w.valid(); w = top_window(h().window())) {
                    w.destroy();
                }
                page_.reset();
            }
        }
    }
}

}  // namespace
}  // namespace quilvane::testing
