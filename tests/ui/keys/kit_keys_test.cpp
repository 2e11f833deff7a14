// The kit's keys on real Tk widgets: one focus look that moves nothing, Return pressing
// the focused button like Space and, in a form, the form's default from a field or a
// check box, Escape closing a dialog through its Cancel (asking first when a field was
// changed, waiting while a save runs), a focused widget scrolled into view, and a
// disabled button that looks disabled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/components/dialog_keys.hpp"
#include "app/ui/components/flat_button.hpp"
#include "app/ui/components/form.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/tk/inputs.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/support/recorded_boxes.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::test {
namespace {

using namespace ui;
using testing::focused_path;
using testing::press_key;

// Every test builds its widgets under the inherited top_, so a test that leaves widgets alive
// shares that window with whatever it creates later. Loops therefore destroy what they made at the
// end of each pass.
class KitKeys : public KitTest {
  protected:
    void SetUp() override {
        KitTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so without this check
        // the lines below would go on to use Tk in a test already marked as skipped.
        if (IsSkipped()) return;
        configure_ttk(tk::Widget::root());
        // The fixed size matters to the scrolling test, whose rows must not all fit in 360 pixels.
        // The update lets Tk apply the geometry before a test measures anything.
        top_.geometry("480x360+0+0");
        tk::interp().update();
    }
    // The fields are filled by position, so the order here must follow FlatLook. Only the
    // background and the text colour vary between callers.
    static components::FlatLook look(const std::string& bg, const std::string& fg) {
        return {bg, fg, color::selected, color::text, font::body_semibold};
    }
};

TEST_F(KitKeys, FlatButtonsRingTheFocusInAColourThatShowsWithoutChangingSize) {
    struct Case {
        const char* name;
        std::string background;
        std::string ring;
    };
    // The last column is the ring expected on that background. One fixed ring colour could not
    // pass: color::surface is the ring in two rows and the background itself in the first.
    const Case cases[] = {{"on a card", color::surface, color::text},
                          {"in the sidebar", color::sidebar, color::surface},
                          {"a primary one", color::primary, color::surface},
                          {"on a soft tab", color::primary_soft, color::text}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tk::Widget holder = tk::Widget::create(top_, "frame", {{"background", c.background}});
        holder.pack();
        // The entry holds the focus first, so the width and height below are taken while the
        // button is unfocused and can be compared with the focused size.
        tk::Widget other = tk::Widget::create(holder, "entry");
        other.pack();
        tk::Widget button = components::flat_button(
            holder, "Orders", [] {}, look(c.background, color::muted));
        button.pack({{"pady", 8}});
        testing::force_focus(other.path());
        tk::interp().update();
        const int width = button.width();
        const int height = button.height();
        // Tk reserves highlightthickness around a widget whether or not it has the focus. It
        // paints that border in highlightbackground when unfocused and in highlightcolor when
        // focused, so a border matching the background is invisible yet keeps the size constant.
        EXPECT_GE(std::stoi(button.cget("highlightthickness")), 1);
        EXPECT_EQ(button.cget("highlightbackground"), c.background) << "room kept, not shown";
        EXPECT_EQ(button.cget("highlightcolor"), c.ring);
        EXPECT_NE(button.cget("highlightcolor"), c.background);
        // Shift on its own is a modifier, so this is a key event that should not press the button.
        // The next check confirms that the focus really moved there before the sizes are compared.
        press_key(button, "<Shift_L>");
        EXPECT_EQ(focused_path(), button.path());
        EXPECT_EQ(button.width(), width);
        EXPECT_EQ(button.height(), height);
        if (!testing::screenshot_dir().empty()) {
            testing::save_screenshot(std::string("kit-focus-") + c.name + ".png");
        }
        // Destroying the holder also destroys the entry and the button inside it, so the next case
        // starts from an empty window.
        holder.destroy();
    }
}

TEST_F(KitKeys, ReturnAndKeypadEnterPressTheFocusedButtonOfEveryKindLikeSpace) {
    // Both variables carry over from the classic widget to its ttk twin. Three presses take the
    // check box 0, 1, 0, 1, so the ttk one starts at 1 and goes 0, 1, 0. That is why the checks
    // compare neighbouring readings and not fixed values.
    tk::Variable checked("0");
    tk::Variable picked("");
    int presses = 0;
    struct Case {
        const char* type;
        tk::Options options;
        // Reads the state a press should change, as text, so one loop can handle a counter, a
        // check box and a radio button alike.
        std::function<std::string()> pressed;
    };
    const std::vector<Case> cases{
        {"button",
         {{"text", "Save"}, {"command", [&] { ++presses; }}},
         [&] { return std::to_string(presses); }},
        {"ttk::button",
         {{"text", "Save"}, {"command", [&] { ++presses; }}},
         [&] { return std::to_string(presses); }},
        {"checkbutton",
         {{"text", "Remember"}, {"variable", checked}},
         [&] { return checked.get(); }},
        {"ttk::checkbutton",
         {{"text", "Remember"}, {"variable", checked}},
         [&] { return checked.get(); }},
        {"radiobutton",
         {{"text", "A"}, {"variable", picked}, {"value", "a"}},
         [&] { return picked.get(); }},
        {"ttk::radiobutton",
         {{"text", "B"}, {"variable", picked}, {"value", "b"}},
         [&] { return picked.get(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        tk::Widget widget = tk::Widget::create(top_, c.type, c.options);
        widget.pack();
        tk::interp().update();
        // Index 0 is the state before any key, 1 follows Space, 2 follows Return and 3 follows the
        // keypad's Enter.
        std::vector<std::string> seen{c.pressed()};
        for (const char* key : {"<space>", "<Return>", "<KP_Enter>"}) {
            press_key(widget, key);
            seen.push_back(c.pressed());
        }
        // Each key did what Space does: the state moved at each press (a radio button
        // stays chosen after the first).
        EXPECT_NE(seen[1], seen[0]);
        if (c.type == std::string("button") || c.type == std::string("ttk::button")) {
            // The counter is shared by both button kinds, so only the difference counts: the first
            // runs from 0 to 3 and the second from 3 to 6.
            EXPECT_EQ(std::stoi(seen[3]) - std::stoi(seen[0]), 3);
        } else if (c.type == std::string("checkbutton") ||
                   c.type == std::string("ttk::checkbutton")) {
            EXPECT_NE(seen[2], seen[1]);
            EXPECT_NE(seen[3], seen[2]);
        }
        widget.destroy();
    }
    // A disabled button stays unpressed, and a window's own Return does not run too.
    int window_returns = 0;
    // Tk offers a key to the widget's own class bindings and then to its toplevel. This binding
    // would therefore run as well unless the button's Return handling stops the event.
    top_.bind("<Return>", [&](tk::Event&) { ++window_returns; });
    tk::Widget off =
        tk::Widget::create(top_, "button", {{"text", "Off"}, {"command", [&] { ++presses; }}});
    off.pack();
    const int before = presses;
    // The button is pressed once while enabled to prove that the key reaches its command. The
    // unchanged count after disabling then means the press was refused, not that the key got lost.
    press_key(off, "<Return>");
    EXPECT_EQ(presses, before + 1);
    EXPECT_EQ(window_returns, 0);
    off.configure("state", "disabled");
    press_key(off, "<Return>");
    EXPECT_EQ(presses, before + 1);
}

TEST_F(KitKeys, InAFormReturnOnAFieldOrCheckBoxPressesTheDefaultButtonAndSpaceStillToggles) {
    for (const std::string locale : {"ar", "en"}) {
        use_language(locale);
        tk::Widget form = tk::Widget::create(top_, "frame");
        form.pack({{"fill", "both"}, {"expand", 1}});
        tk::Widget row = tk::Widget::create(form, "frame");  // fields sit deeper than the form
        row.pack();
        int presses = 0;
        components::LoadingButton save =
            components::primary_submit(form, "Save", [&] { ++presses; });
        // The lookup starts from the row, not from the form, so it has to climb through the
        // parents to find the button registered there.
        ASSERT_EQ(tk::default_button_of(row).path(), save.path());
        // Starts ticked, so a Return that toggled the box would show up as 0 in the loop below.
        tk::Variable ticked("1");
        struct Field {
            const char* kind;
            tk::Widget keys;  // where the keyboard's keys go
        };
        std::vector<Field> fields;
        // Later steps pick fields by position: 0 is the entry, 1 the ttk::entry and 5 the classic
        // checkbutton. Adding a type anywhere but at the end shifts those indexes.
        for (const char* type : {"entry", "ttk::entry", "ttk::combobox", "spinbox", "ttk::spinbox",
                                 "checkbutton", "ttk::checkbutton"}) {
            tk::Options options;
            if (std::string(type).find("checkbutton") != std::string::npos)
                options = {{"text", "Remember me"}, {"variable", ticked}};
            tk::Widget w = tk::Widget::create(row, type, options);
            w.pack();
            fields.push_back({type, w});
        }
        // The kit's one-line input: the Linux editor takes the keys on its canvas.
        components::TextEntry input = components::text_entry(row);
        input.widget().pack();
        // Falls back to the input's own widget when it has no Canvas child, so the same test works
        // where the input is not drawn on a canvas.
        tk::Widget editor = input.widget();
        for (const tk::Widget& child : input.widget().children()) {
            if (child.widget_class() == "Canvas") editor = child;
        }
        fields.push_back({"kit input", editor});
        tk::interp().update();
        for (const Field& field : fields) {
            SCOPED_TRACE(locale + " " + field.kind);
            for (const char* key : {"<Return>", "<KP_Enter>"}) {
                // Read again for each key, so every single key must add exactly one press. A
                // Return handled both by the field and by the form would add two and fail.
                const int before = presses;
                press_key(field.keys, key);
                clock_->advance(60);  // an input hands its keys on at its poll
                tk::interp().update();
                EXPECT_EQ(presses, before + 1) << key;
                EXPECT_EQ(ticked.get(), "1") << "a check box keeps its state on Return";
            }
        }
        // Space still toggles the check box; Return on another button presses that one.
        press_key(fields[5].keys, "<space>");
        EXPECT_EQ(ticked.get(), "0");
        // Ticked again so that the busy case below can tell an untouched box (1) from a toggled
        // one (0).
        ticked.set("1");
        int others = 0;
        tk::Widget other =
            tk::Widget::create(row, "button", {{"text", "Other"}, {"command", [&] { ++others; }}});
        other.pack();
        const int before = presses;
        press_key(other, "<Return>");
        EXPECT_EQ(others, 1);
        EXPECT_EQ(presses, before);
        // A busy (disabled) default takes Return and does nothing, the box unchanged.
        save.start_loading();
        press_key(fields[5].keys, "<Return>");
        EXPECT_EQ(presses, before);
        EXPECT_EQ(ticked.get(), "1");
        save.stop_loading();
        // A field's own Return replaces the default; the nearest form wins.
        int own = 0;
        // Wraps the existing entry, at index 0, so that its own Return handler sits on a widget
        // that pressed the form's default a moment ago.
        components::FormInput named{nullptr, fields[0].keys};
        named.on_return([&] { ++own; });
        press_key(fields[0].keys, "<Return>");
        EXPECT_EQ(own, 1);
        EXPECT_EQ(presses, before);
        int inner_presses = 0;
        tk::Widget inner_button = tk::Widget::create(
            row, "button", {{"text", "Inner"}, {"command", [&] { ++inner_presses; }}});
        // The row now has a default of its own and lies closer to the fields than the form does.
        // The ttk::entry at index 1 is used because the entry at index 0 already has its own
        // Return handler.
        tk::set_default_button(row, inner_button);
        press_key(fields[1].keys, "<Return>");
        EXPECT_EQ(inner_presses, 1);
        EXPECT_EQ(presses, before);
        form.destroy();
        tk::interp().update();
    }
    // Outside every form a check box toggles on Return, as before.
    tk::Variable alone("0");
    tk::Widget box = tk::Widget::create(top_, "checkbutton", {{"text", "A"}, {"variable", alone}});
    box.pack();
    // An empty path is how the lookup reports that no ancestor has a default button, and in that
    // case Return falls back to toggling the box.
    EXPECT_EQ(tk::default_button_of(box).path(), "");
    press_key(box, "<Return>");
    EXPECT_EQ(alone.get(), "1");
}

TEST_F(KitKeys, MenuButtonsOpenTheirMenuOnReturn) {
    tk::Widget button = tk::Widget::create(top_, "menubutton", {{"text", "All channels"}});
    tk::Menu menu = tk::Menu::create(button, {{"tearoff", 0}});
    menu.add("command", {{"label", "Telegram"}});
    button.configure("menu", menu.path());
    button.pack();
    press_key(button, "<Return>");
    EXPECT_TRUE(menu.ismapped());
    menu.unpost();
    // Unposting takes the menu window down, while Tk's own library routine also clears what it
    // remembers about the posted menu, such as the menu button, the saved focus and the grab.
    // Otherwise that state would stay in the interpreter.
    tk::interp().call({"tk::MenuUnpost", menu.path()});
    tk::interp().update();
}

TEST_F(KitKeys, EscapeInADialogRunsItsCancelAndOnlyItsOwn) {
    tk::Widget dialog = tk::Widget::create(top_, "toplevel");
    tk::Widget field = tk::Widget::create(dialog, "entry");
    field.pack();
    // The second window is a child of the dialog in the widget tree but a toplevel of its own.
    // Separate counters show whether an Escape typed in it also reaches the dialog beneath.
    tk::Widget over = tk::Widget::create(dialog, "toplevel");
    tk::Widget over_field = tk::Widget::create(over, "entry");
    over_field.pack();
    int cancels = 0;
    int over_cancels = 0;
    components::close_on_escape(dialog, [&] { ++cancels; });
    components::close_on_escape(over, [&] { ++over_cancels; });
    tk::interp().update();
    press_key(field, "<Escape>");
    EXPECT_EQ(cancels, 1);
    press_key(over_field, "<Escape>");
    EXPECT_EQ(over_cancels, 1);
    EXPECT_EQ(cancels, 1) << "the window over the dialog keeps its Escape";
    // The window manager's close button takes the same path.
    tk::interp().call({"eval", dialog.wm("protocol", {"WM_DELETE_WINDOW"})});
    EXPECT_EQ(cancels, 2);
    dialog.destroy();
}

TEST_F(KitKeys, InAKitDialogReturnOnAFieldOrCheckBoxPressesItsPrimaryButton) {
    tk::Widget dialog = tk::Widget::create(top_, "toplevel");
    tk::Widget field = tk::Widget::create(dialog, "entry");
    field.pack();
    tk::Variable ticked("0");
    tk::Widget box =
        tk::Widget::create(dialog, "checkbutton", {{"text", "Remember"}, {"variable", ticked}});
    box.pack();
    int cancels = 0;
    int saves = 0;
    // Nothing here names a default explicitly. Cancel is created before Save and bumps its own
    // counter, so choosing simply the first button in the dialog would be caught by the check on
    // cancels.
    components::secondary_button(dialog, "Cancel", [&] { ++cancels; }).pack();
    components::primary_button(dialog, "Save", [&] { ++saves; }).pack();
    components::close_on_escape(dialog, [&] { ++cancels; });
    tk::interp().update();
    press_key(field, "<Return>");
    EXPECT_EQ(saves, 1);
    press_key(box, "<Return>");
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(ticked.get(), "0") << "Return presses the default, it does not toggle";
    EXPECT_EQ(cancels, 0);
    dialog.destroy();
}

// Boxes that count the questions and answer them from `answer`.
class CountingBoxes final : public testing::RecordedBoxes {
  public:
    int questions = 0;
    bool answer = false;
    // Each question is also added to the inherited shown list, so a test can check the title and
    // message as well as the count.
    bool ask_yes_no(const std::string& t, const std::string& m, const tk::Widget&) override {
        ++questions;
        shown.push_back({"question", t, m});
        return answer;
    }
};

TEST_F(KitKeys, EscapeAsksBeforeDiscardingAnyKindOfFieldAndWaitsOutASave) {
    tk::Variable ticked("0");
    tk::Variable picked("a");
    // Each case pairs a way to build a field with a way to change it. The same sequence of asking,
    // waiting and discarding can then run on every kind of field.
    struct Case {
        const char* kind;
        std::function<tk::Widget(const tk::Widget&)> make;
        std::function<void(const tk::Widget&)> change;
    };
    const auto plain = [](const char* type, tk::Options options = {}) {
        // The type and options are captured by value because the returned function is called long
        // after this lambda has returned.
        return [type, options](const tk::Widget& parent) {
            return tk::Widget::create(parent, type, options);
        };
    };
    const std::vector<Case> cases{
        {"entry", plain("entry"), [](const tk::Widget& w) { tk::Entry(w).set("مقاس M"); }},
        {"ttk::entry", plain("ttk::entry"), [](const tk::Widget& w) { tk::Entry(w).set("x"); }},
        {"spin box", plain("ttk::spinbox", {{"from", 0}, {"to", 9}}),
         [](const tk::Widget& w) { tk::Entry(w).set("3"); }},
        {"drop-down",
         [](const tk::Widget& parent) {
             tk::Combobox list(
                 tk::Widget::create(parent, "ttk::combobox", {{"state", "readonly"}}));
             list.values({"Telegram", "Facebook"});
             // The first item is chosen while the field is being built, so it belongs to the
             // starting state. The change step then moves to index 1.
             list.current(0);
             return tk::Widget(list);
         },
         [](const tk::Widget& w) { tk::Combobox(w).current(1); }},
        {"text", plain("text"),
         [](const tk::Widget& w) {
             w.call({"insert", "end", "line\nanother"});
         }},
        {"check box", plain("checkbutton", {{"variable", ticked}}),
         [](const tk::Widget& w) { w.call({"invoke"}); }},
        {"radio button", plain("radiobutton", {{"variable", picked}, {"value", "b"}}),
         [](const tk::Widget& w) { w.call({"invoke"}); }},
        {"text input",
         [](const tk::Widget& parent) {
             // Starts with text in it, so the test also shows that a prefilled field does not
             // count as changed. Only the widget is returned, and the change step finds the input
             // again through it.
             return components::RtlTextInput::create(parent, {.value = "هبة"})->widget();
         },
         [](const tk::Widget& w) { components::rtl_text_input_at(w)->set("هبة الله"); }},
    };
    auto boxes = std::make_shared<CountingBoxes>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The variables outlive each dialog, so they are put back before the next one is built.
        // This leaves the check box off and the radio button unchosen, and invoking either is then
        // a real change.
        ticked.set("0");
        picked.set("a");
        tk::Widget dialog = tk::Widget::create(top_, "toplevel");
        dialog.title("Add expense");
        tk::Widget field = c.make(dialog);
        field.pack();
        components::LoadingButton save = components::primary_button(dialog, "Save", [] {});
        save.pack();
        int cancels = 0;
        components::close_on_escape(
            dialog, [&] { ++cancels; }, boxes);
        tk::interp().update();
        EXPECT_FALSE(components::has_typed_changes(dialog));
        // A window over the dialog is its own: typing there is not the dialog's.
        tk::Widget over = tk::Widget::create(dialog, "toplevel");
        tk::Entry(tk::Widget::create(over, "entry")).set("elsewhere");
        EXPECT_FALSE(components::has_typed_changes(dialog));
        over.destroy();

        c.change(field);
        EXPECT_TRUE(components::has_typed_changes(dialog));
        // The boxes are shared by all the cases, so the count is compared with its value just
        // before the key and not with zero.
        const int asked = boxes->questions;
        // The key goes to the button and not to the edited field, which shows that the question
        // depends on the dialog's contents and not on where the focus is.
        press_key(save, "<Escape>");
        EXPECT_EQ(boxes->questions, asked + 1);
        EXPECT_EQ(boxes->shown.back().title, "Add expense");
        EXPECT_EQ(boxes->shown.back().message, "Discard your changes?");
        EXPECT_EQ(cancels, 0) << "No keeps the dialog";
        // While the save runs, neither key nor close button does anything.
        ASSERT_TRUE(save.start_loading("Saving..."));
        press_key(save, "<Escape>");
        tk::interp().call({"eval", dialog.wm("protocol", {"WM_DELETE_WINDOW"})});
        EXPECT_EQ(boxes->questions, asked + 1);
        EXPECT_EQ(cancels, 0);
        save.stop_loading();
        boxes->answer = true;
        tk::interp().call({"eval", dialog.wm("protocol", {"WM_DELETE_WINDOW"})});
        EXPECT_EQ(cancels, 1) << "Yes discards";
        // Back to No for the next case, which expects its first Escape to keep the dialog open.
        boxes->answer = false;
        dialog.destroy();
    }
}

TEST_F(KitKeys, AFocusedWidgetDeepInAScrollingFrameIsScrolledIntoView) {
    components::ScrollableFrame frame(top_);
    frame.pack({{"fill", "both"}, {"expand", 1}});
    std::vector<tk::Widget> fields;
    for (int i = 0; i < 40; ++i) {
        // Each entry sits inside a row and not directly in the inner frame, so scrolling to it has
        // to work from a nested widget's position.
        tk::Widget row = tk::Widget::create(frame.inner(), "frame");
        row.pack({{"fill", "x"}, {"pady", 4}});
        tk::Widget::create(row, "label", {{"text", "Field " + std::to_string(i)}}).pack();
        tk::Widget entry = tk::Widget::create(row, "entry");
        entry.pack();
        fields.push_back(entry);
    }
    tk::interp().update();
    const tk::Canvas canvas = frame.canvas();
    // Both edges must fit, measured in screen coordinates. With the canvas at 0 and 360 high, an
    // entry at 350 that is 20 high ends at 370 and counts as out of view.
    const auto in_view = [&](const tk::Widget& w) {
        return w.rooty() >= canvas.rooty() &&
               w.rooty() + w.height() <= canvas.rooty() + canvas.height();
    };
    // Makes sure there is something to scroll. If every row fitted in the window, the checks below
    // would pass without any scrolling.
    ASSERT_FALSE(in_view(fields[35]));
    // The order forces movement both ways: down to 35, back up to 2, down to the very last row,
    // then up to the middle.
    for (int i : {35, 2, 39, 20}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(testing::force_focus(fields[i].path()));
        tk::interp().update();  // scrolled into view when idle after the FocusIn
        EXPECT_TRUE(in_view(fields[i]));
    }
    // Tab from the last visible field keeps each next one in view.
    ASSERT_TRUE(testing::force_focus(fields[0].path()));
    tk::interp().update();
    for (int i = 1; i < 40; ++i) {
        tk::interp().call({"event", "generate", focused_path(), "<Tab>"});
        tk::interp().update();
        // Asserted so that the view check is made on the widget that really has the focus. Labels
        // take no focus, so each Tab should land on the next row's entry.
        ASSERT_EQ(focused_path(), fields[i].path());
        EXPECT_TRUE(in_view(fields[i])) << i;
    }
}

TEST_F(KitKeys, ADisabledButtonLooksDisabled) {
    tk::Widget flat = components::flat_button(
        top_, "Take over", [] {}, look(color::surface, color::primary));
    flat.pack();
    EXPECT_NE(flat.cget("disabledforeground"), flat.cget("foreground"));
    EXPECT_EQ(flat.cget("disabledforeground"), COLORS.at(DISABLED_TEXT_TOKEN));

    // A filled primary button dims its fill while disabled and gets it back after.
    tk::Widget filled = components::flat_button(
        top_, "Send", [] {}, look(color::primary, "#FFFFFF"));
    filled.pack();
    components::set_button_enabled(filled, false);
    EXPECT_EQ(filled.cget("state"), "disabled");
    EXPECT_EQ(filled.cget("background"), COLORS.at(DISABLED_FILL_TOKEN));
    // The label must differ from the dimmed fill, or the text would vanish while the button is
    // disabled.
    EXPECT_NE(filled.cget("disabledforeground"), filled.cget("background"));
    components::set_button_enabled(filled, true);
    EXPECT_EQ(filled.cget("state"), "normal");
    EXPECT_EQ(filled.cget("background"), color::primary);

    // The same enable call is repeated on the kit's loading button, which must also dim its fill
    // and then return to the exact primary colour.
    components::LoadingButton primary = components::primary_button(top_, "Resolve", [] {});
    primary.pack();
    components::set_button_enabled(primary, false);
    EXPECT_NE(primary.cget("background"), color::primary);
    components::set_button_enabled(primary, true);
    EXPECT_EQ(primary.cget("background"), color::primary);

    // The theme's own disabled look for themed buttons: another text colour.
    tk::Widget themed = tk::Widget::create(top_, "ttk::button", {{"text", "Copy"}});
    themed.pack();
    // A ttk button takes its text colour from the style and not from an option of its own, so the
    // style is asked. The empty state list gives the normal colour, and the lookup after it gives
    // the disabled one.
    const std::string normal = tk::interp().call(
        {"ttk::style", "lookup", "TButton", "-foreground", std::vector<std::string>{}});
    const std::string disabled = tk::interp().call(
        {"ttk::style", "lookup", "TButton", "-foreground", std::vector<std::string>{"disabled"}});
    EXPECT_NE(normal, disabled);
}

}  // namespace
}  // namespace quilvane::test
