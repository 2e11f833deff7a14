// Ctrl+A selects the whole text in every kind of editable field, in both interface
// languages and whatever the layout, pressed for real: the key as a US layout reports it
// ("a"), as an Arabic one does (the same physical key, another symbol) and as an AZERTY
// one does (the letter A on another physical key, whose usual place now reads "q").
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/components/form.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/i18n.hpp"
#include "tests/ui/text_editing/text_editing_fixture.hpp"
#include "tests/ui/text_editor/key_feed.hpp"

namespace quilvane::ui::test {
namespace {

constexpr int kKeyA = 38;  // the physical A key of the evdev layout
constexpr int kKeyQ = 24;  // where an AZERTY layout puts its A
constexpr unsigned kControl = 4;
const std::string kText = "+20 122 333 4444 هبة";

// A field as a test holds it: the widget keys go to, and whether all of it is selected.
struct Field {
    tk::Widget widget;
    std::shared_ptr<components::RtlTextInput> input;
    std::function<bool()> all_selected;
};

bool entry_all_selected(const tk::Widget& w) {
    tk::Widget e(w);
    return e.call({"selection", "present"}) == "1" && e.call({"index", "sel.first"}) == "0" &&
           e.call({"index", "sel.last"}) == e.call({"index", "end"});
}

Field toolkit(const tk::Widget& host, const std::string& type) {
    const bool text = type == "text";
    // Low enough that every field of the host stays on screen to take the keys.
    tk::Widget w =
        tk::Widget::create(host, type, text ? tk::Options{{"height", 2}} : tk::Options{});
    w.pack();
    w.call({"insert", text ? "1.0" : "0", kText});
    if (!text) {
        w.call({"icursor", "end"});
        return {w, nullptr, [w] { return entry_all_selected(w); }};
    }
    w.call({"mark", "set", "insert", "end"});
    return {w, nullptr, [w] {
                tk::Widget t(w);
                if (t.call({"tag", "ranges", "sel"}).empty()) return false;
                std::string selected = t.call({"get", "sel.first", "sel.last"});
                if (!selected.empty() && selected.back() == '\n') selected.pop_back();
                return selected == kText;
            }};
}

// A field of the kit: the editor where it builds one, else the toolkit's entry.
Field kit(const components::FormInput& made) {
    tk::Widget(made.widget).pack();
    if (made.input) {
        made.input->set(kText);
        return {made.widget, made.input,
                [input = made.input] { return input->selected_text() == kText; }};
    }
    tk::Widget w = made.widget;
    w.call({"insert", 0, kText});
    w.call({"icursor", "end"});
    return {w, nullptr, [w] { return entry_all_selected(w); }};
}

class SelectAll : public TextEditing {
  protected:
    void TearDown() override {
        keys.restore();
        TextEditing::TearDown();
        reset_locale_state();
    }
    // Every kind of field a screen builds, in the current language.
    std::vector<std::pair<std::string, Field>> fields() {
        std::vector<std::pair<std::string, Field>> out;
        phone.set("");
        name.set("");
        for (const char* type : {"entry", "ttk::entry", "ttk::combobox", "spinbox", "text"})
            out.emplace_back(type, toolkit(host, type));
        out.emplace_back("phone field", kit(components::technical_entry(host, phone)));
        out.emplace_back("name field", kit(components::localized_entry(host, name)));
        components::TextEntry technical =
            components::text_entry(host, std::nullopt, {{"textkind", "technical"}});
        out.emplace_back("technical input",
                         kit(components::FormInput{technical.input, technical.entry}));
        return out;
    }
    // Presses Ctrl with the physical A key on the focused part of the field.
    void press_ctrl_a(const Field& field, int keycode) {
        // An input's keys go to its editor (the canvas in its frame).
        tk::Widget target = field.widget;
        if (field.input) {
            for (const tk::Widget& child : field.widget.children()) {
                if (child.widget_class() == "Canvas") target = child;
            }
            ASSERT_NE(target.path(), field.widget.path()) << "the input has its editor";
        }
        focus_force(target);
        ASSERT_EQ(focused(), target.path()) << "the keys reach the field";
        keys.press_keycode(target, keycode, kControl);
        pump();
    }

    quilvane::test::KeyFeed keys;
    tk::Variable phone{"phone_var"};
    tk::Variable name{"name_var"};
};

TEST_F(SelectAll, CtrlASelectsEveryFieldsWholeTextInEitherLanguageAndLayout) {
    for (const char* locale : {"ar", "en"}) {
        set_locale(locale);
        for (const std::string layout : {"us", "arabic", "azerty"}) {
            keys.restore();
            if (layout == "arabic") keys.remap(kKeyA, "Arabic_sheen");
            if (layout == "azerty") {
                keys.remap(kKeyA, "q");
                keys.remap(kKeyQ, "a");
            }
            const int keycode = layout == "azerty" ? kKeyQ : kKeyA;
            for (auto& [name, field] : fields()) {
                SCOPED_TRACE(std::string(locale) + " " + layout + " " + name);
                press_ctrl_a(field, keycode);
                EXPECT_TRUE(field.all_selected());
            }
            for (tk::Widget child : host.children()) child.destroy();
        }
    }
}

}  // namespace
}  // namespace quilvane::ui::test
