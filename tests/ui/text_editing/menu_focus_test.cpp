// The context menu, its positions, text direction and Tab focus order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/i18n.hpp"
#include "tests/ui/text_editing/text_editing_fixture.hpp"

namespace quilvane::ui::test {
namespace {

// Menu entries by index: Undo, Redo, -, Cut, Copy, Paste, -, Select all, Clear field,
// then - and the "Text direction" cascade when it is there.
enum Entry { UNDO = 0, REDO = 1, CUT = 3, COPY = 4, PASTE = 5, SELECT_ALL = 7, CLEAR = 8 };
// Index 9 is the separator that comes with the cascade, so a menu that has it holds 11 entries and
// one without it ends at CLEAR.
constexpr int CASCADE = 10;

// Helpers for opening a menu on a field and reading its entries back. They work on the menu after
// it has been closed, so no popup stays on screen while a test inspects or invokes it.
class Menus : public TextEditing {
  protected:
    // Closing the menu doesn't destroy it: its entries can still be read and invoked, and the
    // tests count on that. The entry states are those set when the menu was opened, so a field
    // changed afterwards needs a new call.
    tk::Menu open(const tk::Widget& w) {
        support->open_menu(w, 300, 300);
        tk::Menu menu = support->last_menu();
        EXPECT_TRUE(menu.valid() && menu.exists());
        close_menu(menu);
        return menu;
    }
    static std::vector<std::string> enabled(const tk::Menu& menu) {
        std::vector<std::string> out;
        for (int i = 0; i < menu.entry_count(); ++i) {
            // Tk separators have no -state option, so asking for it would raise an error.
            if (menu.entry_type(i) == "separator") continue;
            if (menu.entrycget(i, "state") == "normal") out.push_back(menu.entrycget(i, "label"));
        }
        return out;
    }
    // The exact count matters as well as the type: it rules out extra entries after the cascade,
    // and it keeps the type query from running on an index that isn't there.
    static bool has_cascade(const tk::Menu& menu) {
        return menu.entry_count() == CASCADE + 1 && menu.entry_type(CASCADE) == "cascade";
    }
    // The entry's -menu option holds the submenu's widget path, which is wrapped here for further
    // calls. Call it only on a menu that has the cascade.
    static tk::Menu cascade(const tk::Menu& menu) {
        return tk::Menu(tk::Widget(menu.entrycget(CASCADE, "menu")));
    }
    // The text is inserted after the options are applied. Tk ignores insertions into a disabled or
    // readonly entry, so tests set such a state afterwards.
    tk::Widget entry(const std::string& text, tk::Options options = {}) {
        tk::Widget w = tk::Widget::create(host, "entry", options);
        w.pack();
        w.call({"insert", 0, text});
        return w;
    }
    // A Tk Text has no -justify option of its own; alignment is carried by a tag, so that is where
    // the tests have to look.
    static std::string justify_of_text(const tk::Widget& text) {
        return text.call({"tag", "cget", std::string(DIRECTION_TAG), "-justify"});
    }
};

// Sets up a selection and a filled clipboard first, so that Cut, Copy and Paste have something to
// act on and only Undo and Redo are left disabled.
TEST_F(Menus, EntriesLabelsAcceleratorsInOrder) {
    install(&arabic_labels);
    tk::Widget w = entry("hello");
    w.call({"selection", "range", 0, "end"});
    tk::interp().clipboard_clear();
    tk::interp().clipboard_append("x");
    tk::Menu menu = open(w);
    EXPECT_EQ(menu.cget("tearoff"), "0");
    // Must be fatal: it guarantees 11 entries, which keeps the loop below within the 11 expected
    // rows.
    ASSERT_TRUE(has_cascade(menu));
    const std::vector<std::pair<std::string, std::string>> expected{{"تراجع", "Ctrl+Z"},
                                                                    {"إعادة", "Ctrl+Y"},
                                                                    {"", ""},
                                                                    {"قص", "Ctrl+X"},
                                                                    {"نسخ", "Ctrl+C"},
                                                                    {"لصق", "Ctrl+V"},
                                                                    {"", ""},
                                                                    {"تحديد الكل", "Ctrl+A"},
                                                                    {"مسح الحقل", ""},
                                                                    {"", ""},
                                                                    {"اتجاه النص", ""}};
    for (int i = 0; i < menu.entry_count(); ++i) {
        SCOPED_TRACE(i);
        // An empty label in the table stands for a separator, which has neither label nor
        // accelerator to compare.
        if (expected[i].first.empty()) {
            EXPECT_EQ(menu.entry_type(i), "separator");
            continue;
        }
        EXPECT_EQ(menu.entrycget(i, "label"), expected[i].first);
        EXPECT_EQ(menu.entrycget(i, "accelerator"), expected[i].second);
    }
    tk::Menu sub = cascade(menu);
    EXPECT_EQ(sub.cget("tearoff"), "0");
    ASSERT_EQ(sub.entry_count(), 3);
    const std::vector<std::pair<std::string, std::string>> radios{
        {"اتجاه تلقائي", "auto"}, {"من اليمين إلى اليسار", "rtl"}, {"من اليسار إلى اليمين", "ltr"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sub.entry_type(i), "radiobutton");
        EXPECT_EQ(sub.entrycget(i, "label"), radios[i].first);
        EXPECT_EQ(sub.entrycget(i, "value"), radios[i].second);
    }
    // An entry without undo: everything but Undo and Redo.
    EXPECT_EQ(enabled(menu), (std::vector<std::string>{"قص", "نسخ", "لصق", "تحديد الكل",
                                                       "مسح الحقل", "اتجاه النص"}));
}

// The clipboard is filled for the whole test, so a missing Paste comes from the field's state and
// not from an empty clipboard. Readonly still allows Copy but nothing that changes the text, while
// Select all and the direction stay available even when disabled.
TEST_F(Menus, EnabledStatesFollowTheField) {
    tk::interp().clipboard_clear();
    tk::interp().clipboard_append("x");
    struct Case {
        std::string name;
        std::string state;
        bool select;
        std::vector<std::string> enabled;
    };
    const std::vector<Case> cases{
        {"readonly with selection", "readonly", true, {"Copy", "Select all", "Text direction"}},
        {"disabled without selection", "disabled", false, {"Select all", "Text direction"}},
        {"normal without selection",
         "normal",
         false,
         {"Paste", "Select all", "Clear field", "Text direction"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tk::Widget w = entry("fixed");
        if (c.select) w.call({"selection", "range", 0, "end"});
        // Comes after the text and the selection, because a disabled Tk entry accepts changes to
        // neither.
        w.configure("state", c.state);
        tk::Menu menu = open(w);
        EXPECT_TRUE(has_cascade(menu));
        EXPECT_EQ(enabled(menu), c.enabled);
        w.destroy();
    }
    // An empty field: nothing to select or clear.
    tk::Widget empty = entry("");
    EXPECT_EQ(enabled(open(empty)), (std::vector<std::string>{"Paste", "Text direction"}));
}

// Undo and Redo depend on the field being an editable Text, not on its history: Redo is enabled
// here before anything has been undone. The commands run on the support's remembered target after
// the menu has closed.
TEST_F(Menus, UndoRedoOnlyForAnEditableTextAndCommandsActOnTheTarget) {
    tk::Widget text = tk::Widget::create(host, "text", {{"undo", 1}});
    text.pack();
    text.call({"insert", "1.0", "one"});
    tk::Menu menu = open(text);
    EXPECT_EQ(menu.entrycget(UNDO, "state"), "normal");
    EXPECT_EQ(menu.entrycget(REDO, "state"), "normal");
    EXPECT_EQ(support->target(), text);
    menu.invoke(UNDO);
    // A Tk Text keeps a newline at its end, and "end-1c" leaves it out, so an empty widget reads
    // as "".
    EXPECT_EQ(text.call({"get", "1.0", "end-1c"}), "");
    menu.invoke(REDO);
    EXPECT_EQ(text.call({"get", "1.0", "end-1c"}), "one");
    menu.invoke(SELECT_ALL);
    EXPECT_EQ(text.call({"get", "sel.first", "sel.last"}), "one");
    EXPECT_EQ(text.call({"index", "insert"}), "1.3");
    menu.invoke(CLEAR);
    EXPECT_EQ(text.call({"get", "1.0", "end-1c"}), "");

    text.configure("state", "disabled");
    menu = open(text);
    EXPECT_EQ(menu.entrycget(UNDO, "state"), "disabled");
    EXPECT_EQ(menu.entrycget(REDO, "state"), "disabled");
}

// A masked entry gets no cascade because of its show option, while spin boxes and combo boxes get
// none because of their type.
TEST_F(Menus, NoDirectionCascadeForSecretsSpinBoxesAndComboBoxes) {
    struct Case {
        const char* type;
        tk::Options options;
        bool cascade;
    };
    const std::vector<Case> cases{
        {"entry", {}, true},
        {"ttk::entry", {}, true},
        {"text", {}, true},
        {"entry", {{"show", "*"}}, false},
        {"ttk::entry", {{"show", "•"}}, false},
        {"spinbox", {}, false},
        {"ttk::spinbox", {}, false},
        {"ttk::combobox", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        tk::Widget w = tk::Widget::create(host, c.type, c.options);
        w.pack();
        // A Text takes line.column indices and the other widgets take plain character offsets.
        w.call({"insert", std::string(c.type) == "text" ? "1.0" : "0", "pw"});
        if (std::string(c.type) != "text") w.call({"selection", "range", 0, "end"});
        tk::Menu menu = open(w);
        EXPECT_EQ(has_cascade(menu), c.cascade);
        if (!c.cascade) {
            // The separator in front of the cascade has to go with it, which leaves nine entries,
            // 0 to CLEAR.
            EXPECT_EQ(menu.entry_count(), CLEAR + 1);
        }
        // In this table only the masked rows carry an option, so one option identifies a password
        // field.
        if (c.options.size() == 1) {  // a password: no cut, no copy, even with a selection
            EXPECT_EQ(menu.entrycget(CUT, "state"), "disabled");
            EXPECT_EQ(menu.entrycget(COPY, "state"), "disabled");
        } else if (std::string(c.type) != "text") {
            EXPECT_EQ(menu.entrycget(COPY, "state"), "normal");
        }
        w.destroy();
    }
}

// The chosen mode is remembered per field. Opening the menu on another field shows "auto" again,
// and coming back to the first one brings back "rtl".
TEST_F(Menus, RadioShowsAutoForAFieldNeverGivenAMode) {
    tk::Widget w = entry("hello", {{"justify", "center"}});
    open(w);
    EXPECT_EQ(support->direction_choice(), "auto");
    EXPECT_EQ(w.cget("justify"), "center");  // no automatic alignment until chosen

    cascade(support->last_menu()).invoke(1);  // Right to left
    EXPECT_EQ(w.cget("justify"), "right");
    open(entry("other"));
    EXPECT_EQ(support->direction_choice(), "auto");
    open(w);
    EXPECT_EQ(support->direction_choice(), "rtl");
}

// Picking the automatic mode aligns the field at once, and later key releases align it again from
// the new content.
TEST_F(Menus, AutomaticDirectionFollowsTheFirstStrongCharacter) {
    tk::Widget w = entry("مرحبا hello");
    open(w);
    cascade(support->last_menu()).invoke(0);  // Automatic direction
    EXPECT_EQ(w.cget("justify"), "right");
    focus_force(w);  // key events go to the focus
    const auto retype = [&](const std::string& text) {
        w.call({"delete", 0, "end"});
        w.call({"insert", 0, text});
        // Inserting through a widget command produces no key event, so one is generated by hand.
        // With "when now" it is handled before the call returns, and justify can be read straight
        // away.
        w.event_generate("<KeyRelease>", {{"keysym", "a"}, {"when", "now"}});
        return w.cget("justify");
    };
    EXPECT_EQ(retype("hello مرحبا"), "left");
    // Digits and spaces are not strong characters, so the search goes past "123 " and the first
    // Arabic letter decides.
    EXPECT_EQ(retype("123 مرحبا"), "right");
    EXPECT_EQ(retype("12-34 !"), "left");  // English interface default
    // A composed line's isolated values do not decide it, as in the bidi rules.
    EXPECT_EQ(retype("\u2068Omar\u2069 مرحبا"), "right");
    EXPECT_EQ(retype("\u2068مرحبا\u2069 Omar"), "left");

    // A Text carries it in its tag over the whole text.
    tk::Widget text = tk::Widget::create(host, "text");
    text.pack();
    text.call({"insert", "1.0", "سطر\nline"});
    support->apply_direction(text, "auto");
    // The Arabic first line decides for the whole widget, so the Latin second line is right
    // aligned too.
    EXPECT_EQ(justify_of_text(text), "right");
    // Two lines plus the final newline put the end of the text at 3.0, so this range proves that
    // the tag reaches past the last character.
    EXPECT_EQ(text.call({"tag", "ranges", std::string(DIRECTION_TAG)}), "1.0 3.0");
    support->apply_direction(text, "ltr");
    EXPECT_EQ(justify_of_text(text), "left");
}

// The Arabic interface's own translation of "Text direction" makes right to left the
// default of a text without strong characters.
TEST_F(Menus, ArabicInterfaceDefaultsToRightToLeft) {
    // Settings are redirected to a temporary directory before the locale is changed, and the base
    // is reset before that directory is removed.
    const auto base = std::filesystem::temp_directory_path() / "quilvane-text-editing-locale";
    std::filesystem::create_directories(base);
    set_settings_base(base);
    set_locale("ar");
    install({});
    EXPECT_TRUE(support->default_rtl());
    tk::Widget w = entry("12-34 !");
    // The same text is left aligned under the English interface, so only the interface default can
    // account for the result here.
    support->apply_direction(w, "auto");
    EXPECT_EQ(w.cget("justify"), "right");
    support->apply_direction(w, "ltr");
    EXPECT_EQ(w.cget("justify"), "left");
    // The default follows the current locale; the support is not installed again between the two
    // checks.
    set_locale("en");
    EXPECT_FALSE(support->default_rtl());
    set_settings_base(std::nullopt);
    std::filesystem::remove_all(base);
}

// The expected offsets fit a quarter of the width held between 4 and 24, and the height less 4 but
// at least 4. Width 200 gives 50, cut to 24; 60 gives 15; 12 gives 3, raised to 4. Height 34 gives
// 30, 20 gives 16, and 6 gives 2, raised to 4.
TEST_F(Menus, KeyboardMenuOpensBelowTheFieldsLeftEdge) {
    struct Case {
        int width, height, dx, dy;
    };
    for (const Case& c : {Case{200, 34, 24, 30}, Case{12, 6, 4, 4}, Case{60, 20, 15, 16}}) {
        SCOPED_TRACE(c.width);
        tk::Widget w = tk::Widget::create(host, "entry");
        w.place({{"x", 50}, {"y", 60}, {"width", c.width}, {"height", c.height}});
        focus_force(w);
        // State 1 is the Shift modifier, so this is Shift+F10. Key events go to the focused
        // widget, hence the forced focus before it.
        w.event_generate("<KeyPress>", {{"keysym", "F10"}, {"state", 1}, {"when", "now"}});
        pump();
        tk::Menu menu = support->last_menu();
        ASSERT_TRUE(menu.valid() && menu.exists());
        EXPECT_EQ(menu.rootx(), w.rootx() + c.dx);
        EXPECT_EQ(menu.rooty(), w.rooty() + c.dy);
        EXPECT_EQ(support->target(), w);
        close_menu(menu);
        w.destroy();
    }
}

TEST_F(Menus, RightClickFocusesTheFieldAndOpensAtThePointer) {
    tk::Widget other = entry("a");
    tk::Widget w = entry("b");
    // Focus starts on the other field, so finding it on the clicked one at the end proves that the
    // click moved it.
    focus_force(other);
    tk::Event e;
    e.widget = w.path();
    e.x_root = 320;
    e.y_root = 240;
    support->handle_mouse_menu(e);
    // A set stop flag means the support took the click. The label below is no text field, so its
    // event must pass through unmarked.
    EXPECT_TRUE(e.stop);
    pump();
    tk::Menu menu = support->last_menu();
    EXPECT_EQ(menu.rootx(), 320);
    EXPECT_EQ(menu.rooty(), 240);
    EXPECT_EQ(tk::interp().call({"grab", "current"}), "");  // released after the popup
    close_menu(menu);  // the posted menu holds the focus until then
    EXPECT_EQ(focused(), w.path());

    tk::Widget label = tk::Widget::create(host, "label", {{"text", "x"}});
    tk::Event on_label;
    on_label.widget = label.path();
    support->handle_mouse_menu(on_label);
    EXPECT_FALSE(on_label.stop);
}

// Adds nothing to the base fixture; it only gives the Tab order tests a suite name of their own.
class Focus : public TextEditing {};

// Tab in a Tk Text would normally insert a tab character, so the test checks both that focus moves
// and that the text stays empty. Readonly fields are stops since their text can still be read and
// copied; disabled ones are passed in both directions.
TEST_F(Focus, TabMovesFromTextPassesDisabledStopsOnReadOnly) {
    tk::Widget text = tk::Widget::create(host, "text", {{"height", 3}});
    tk::Widget disabled = tk::Widget::create(host, "entry", {{"state", "disabled"}});
    tk::Widget readonly = tk::Widget::create(host, "ttk::entry");
    tk::Widget last = tk::Widget::create(host, "ttk::combobox");
    for (auto* w : {&text, &disabled, &readonly, &last}) w->pack();
    readonly.configure("state", "readonly");
    pump();
    focus_force(text);
    text.event_generate("<KeyPress>", {{"keysym", "Tab"}, {"when", "now"}});
    pump();
    EXPECT_EQ(focused(), readonly.path());
    EXPECT_EQ(text.call({"get", "1.0", "end-1c"}), "");  // no tab character

    readonly.event_generate("<KeyPress>", {{"keysym", "Tab"}, {"when", "now"}});
    pump();
    EXPECT_EQ(focused(), last.path());
    // The backward step is tried in both forms: Tab with the Shift bit here, and ISO_Left_Tab
    // below, the keysym X11 reports for Shift+Tab.
    last.event_generate("<KeyPress>", {{"keysym", "Tab"}, {"state", 1}, {"when", "now"}});
    pump();
    EXPECT_EQ(focused(), readonly.path());
    readonly.event_generate("<KeyPress>", {{"keysym", "ISO_Left_Tab"}, {"when", "now"}});
    pump();
    EXPECT_EQ(focused(), text.path());
}

// A separate toplevel holds one usable field and two disabled ones, so the walk finds no other
// stop. It has to end where it began instead of circling forever, and the Text must still not
// receive a tab character.
TEST_F(Focus, WalkStopsWhenItComesBackAround) {
    tk::Widget top = tk::Widget::create(root, "toplevel");
    tk::Widget text = tk::Widget::create(top, "text", {{"height", 2}});
    tk::Widget a = tk::Widget::create(top, "entry", {{"state", "disabled"}});
    tk::Widget b = tk::Widget::create(top, "spinbox", {{"state", "disabled"}});
    for (auto* w : {&text, &a, &b}) w->pack();
    pump();
    focus_force(text);
    text.event_generate("<KeyPress>", {{"keysym", "Tab"}, {"when", "now"}});
    pump();
    EXPECT_EQ(focused(), text.path());
    EXPECT_EQ(text.call({"get", "1.0", "end-1c"}), "");
    top.destroy();
}

// No field is given the focus first: the walk starts from the widget passed in, not from whichever
// one Tk considers focused. The second argument reverses it, and the disabled entry is passed both
// ways.
TEST_F(Focus, FromNativeForcesTheFocusOnward) {
    tk::Widget first = tk::Widget::create(host, "entry");
    tk::Widget disabled = tk::Widget::create(host, "entry", {{"state", "disabled"}});
    tk::Widget next = tk::Widget::create(host, "entry");
    for (auto* w : {&first, &disabled, &next}) w->pack();
    pump();
    support->focus_from_native(first);
    pump();
    EXPECT_EQ(focused(), next.path());
    support->focus_from_native(next, true);
    pump();
    EXPECT_EQ(focused(), first.path());
}

}  // namespace
}  // namespace quilvane::ui::test
