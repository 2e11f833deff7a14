// The support driving right-to-left inputs: their operations, the native menu, focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/components/rtl_text_input.hpp"
#include "tests/ui/text_editing/text_editing_fixture.hpp"

namespace quilvane::ui::test {
namespace {

using components::NativeContextMenu;
using components::NativeMenuChoice;
using components::NativeTextControl;
using components::NativeTextQueues;
using components::RtlTextInput;
using components::RtlTextInputOptions;

// What the fake editors record; shared because the input owns the editor.
struct Record {
    std::vector<std::pair<int, int>> menus;  // positions
    // A copy of the menu from the latest request, kept so that a test can check its labels
    // afterwards.
    NativeContextMenu last_menu;
    int focused = 0;
    // Not owned. Each editor created overwrites it, so it refers to the queues of the newest one,
    // and a test must push its requests before creating another editor.
    NativeTextQueues* queues = nullptr;
    tk::Widget canvas;  // the editor's own widget inside the frame
};

// A native editor that keeps its text in memory and draws a canvas in the frame, as the
// Linux editor does.
class FakeEditor : public NativeTextControl {
  public:
    // The canvas fills the frame and accepts focus, so clicks and focus meet a child widget and
    // not the input's marked frame.
    FakeEditor(std::shared_ptr<Record> record, const std::string& frame) : r_(std::move(record)) {
        r_->canvas = tk::Widget::create(tk::Widget(frame), "canvas", {{"takefocus", 1}});
        r_->canvas.pack({{"fill", "both"}, {"expand", 1}});
    }
    std::string text() const override { return text_; }
    void set_text(std::string_view t) override { text_ = t; }
    std::pair<std::size_t, std::size_t> selection() const override { return {0, 0}; }
    void select_all() override {}
    void copy_selection() override {}
    // The fake has no caret or selection, so inserted text simply goes to the end.
    void replace_selection(std::string_view t) override { text_ += t; }
    bool can_undo() const override { return false; }
    bool can_redo() const override { return false; }
    void undo() override {}
    void redo() override {}
    void set_enabled(bool) override {}
    void apply_paragraph_format(bool, std::string_view) override {}
    void scroll_lines(int) override {}
    // Counts the call and also moves Tk's focus to the canvas, so a test can tell that the
    // editor's own focus method was used and see where focus ended up.
    void focus() override {
        ++r_->focused;
        r_->canvas.focus_set();
    }
    void resize(int, int) override {}
    // A fixed rectangle 200 wide and 34 high with its corner at (100, 100), from which the
    // expected keyboard menu position can be worked out.
    std::array<int, 4> screen_rect() const override { return {100, 100, 300, 134}; }
    void show_context_menu(int x, int y, const NativeContextMenu& menu,
                           std::function<void(NativeMenuChoice)> on_choice) override {
        r_->menus.emplace_back(x, y);
        r_->last_menu = menu;
        // Answers at once with no choice, so the caller's callback has run before this returns and
        // no popup has to be dismissed.
        on_choice(NativeMenuChoice::none);
    }
    std::uintptr_t handle() const override { return 1; }

  private:
    std::shared_ptr<Record> r_;
    std::string text_;
};

// Swaps the process-wide editor factory for one that builds fakes or refuses, depending on a flag,
// and puts the earlier factory back after the test.
class RtlInputs : public TextEditing {
  protected:
    void SetUp() override {
        TextEditing::SetUp();
        // A skip in the base set-up doesn't end this method, so it has to return by itself before
        // installing anything.
        if (IsSkipped()) return;
        record = std::make_shared<Record>();
        previous = components::set_native_text_control_factory(
            [r = record](const std::string& frame, const components::NativeTextOptions&,
                         NativeTextQueues& queues, components::HasCallbacks) {
                // The error makes the input fall back to its toolkit widget, which is how tests
                // get an input without a native control.
                if (!native) throw tk::TclError("fallback wanted");
                r->queues = &queues;
                return std::unique_ptr<NativeTextControl>(new FakeEditor(r, frame));
            });
    }
    void TearDown() override {
        components::set_native_text_control_factory(previous);
        TextEditing::TearDown();
    }
    // Packs the input and lets pending events run, so it is laid out before use. The caller must
    // hold on to the returned pointer for as long as the input is needed.
    std::shared_ptr<RtlTextInput> input(const tk::Widget& parent, RtlTextInputOptions o = {}) {
        auto in = RtlTextInput::create(parent, std::move(o));
        tk::Widget(in->widget()).pack();
        pump();
        return in;
    }
    // Read by the factory whenever an input is created, so it can change between two inputs in one
    // test. It is static and keeps its value from test to test, so set it before creating an
    // input.
    static inline bool native = false;
    std::shared_ptr<Record> record;
    components::NativeTextControlFactory previous;
};

// The menu's commands must reach the input's own operations, so results are read through the input
// and not from the inner widget. Entries 7, 8 and 10 are Select all, Clear field and the direction
// cascade.
TEST_F(RtlInputs, ToolkitMenuDrivesTheInputsOperations) {
    native = false;
    auto in = input(host, {.value = "مرحبا"});
    ASSERT_FALSE(in->has_native_control());
    support->open_menu(in->widget(), 200, 200);
    tk::Menu menu = support->last_menu();
    EXPECT_EQ(support->target(), in->widget());
    EXPECT_EQ(support->direction_choice(), "rtl");  // the input's own mode
    menu.invoke(7);                                 // Select all
    EXPECT_EQ(in->selected_text(), "مرحبا");
    tk::Menu(tk::Widget(menu.entrycget(10, "menu"))).invoke(2);  // Left to right
    EXPECT_EQ(in->text_direction(), "ltr");
    EXPECT_EQ(in->justify(), "left");
    menu.invoke(8);  // Clear field
    EXPECT_EQ(in->get(), "");

    // The fallback's own keys reach the input's operations.
    in->set("abc");
    EXPECT_TRUE(arabic_ctrl(in->fallback_widget(), EditAction::select_all));
    EXPECT_EQ(in->selected_text(), "abc");
}

TEST_F(RtlInputs, InputsOfTheMainWindowFindTheSupportAndDialogsDoNot) {
    EXPECT_EQ(text_editing_support_of(root), support.get());
    tk::Widget dialog = tk::Widget::create(root, "toplevel");
    EXPECT_EQ(text_editing_support_of(dialog), nullptr);

    native = true;
    auto in = input(host);
    ASSERT_TRUE(in->has_native_control());
    // The factory stored this editor's queue when the input was created; polling the input by hand
    // takes the request from it without waiting for a timer.
    record->queues->context_menu_positions.push_back(-1);  // the keyboard asked
    in->poll_now();
    ASSERT_EQ(record->menus.size(), 1u);
    // The editor's rectangle starts at (100, 100) and is 200 by 34, so the offsets 24 and 30 give
    // (124, 130).
    EXPECT_EQ(record->menus[0], std::make_pair(124, 130));

    // Creating this input points the record at its queues, so the request pushed next belongs to
    // the dialog's input and not to the first one.
    auto lone = input(dialog);
    record->queues->context_menu_positions.push_back(-1);
    lone->poll_now();
    EXPECT_EQ(record->menus.size(), 1u);  // no handler: no menu
    dialog.destroy();
}

// The labels are looked up by their English text and hold the translation, so the native side
// needs no translations of its own.
TEST_F(RtlInputs, ShowForNativeHandsOverTheElevenTranslatedLabels) {
    install(&arabic_labels);
    native = true;
    auto in = input(host);
    support->show_for_native(*in, 210, 220);
    ASSERT_EQ(record->menus.size(), 1u);
    EXPECT_EQ(record->menus[0], std::make_pair(210, 220));
    const auto& labels = record->last_menu.labels;
    EXPECT_EQ(labels.size(), 11u);
    for (const char* label :
         {"Undo", "Redo", "Cut", "Copy", "Paste", "Select all", "Clear field", "Text direction",
          "Automatic direction", "Right to left", "Left to right"}) {
        // Fatal on purpose: at() below throws for a missing key, and this names the label instead.
        ASSERT_TRUE(labels.count(label)) << label;
        EXPECT_EQ(labels.at(label), arabic_labels(label));
    }

    // Without a native editor the toolkit menu opens there instead.
    native = false;
    auto plain = input(host, {.show = "*"});
    support->show_for_native(*plain, 210, 220);
    EXPECT_EQ(record->menus.size(), 1u);
    EXPECT_EQ(support->target(), plain->widget());
    EXPECT_EQ(support->last_menu().entry_count(), 9);  // a password input: no cascade
}

// The canvas belongs to the editor, so the support must decline its shortcuts and leave its clicks
// unmarked, while the frame around it is still treated as a field.
TEST_F(RtlInputs, TheEditorsOwnWidgetKeepsItsKeysAndClicks) {
    native = true;
    auto in = input(host);
    EXPECT_FALSE(arabic_ctrl(record->canvas, EditAction::select_all));
    tk::Event click;
    click.widget = record->canvas.path();
    support->handle_mouse_menu(click);
    EXPECT_FALSE(click.stop);
    // The marked frame itself is a field.
    EXPECT_TRUE(arabic_ctrl(in->widget(), EditAction::paste));
}

// Builds the order entry, fallback input, native input, ttk entry, switching the flag in between
// so that one walk crosses both kinds.
TEST_F(RtlInputs, FocusWalksEnterAndLeaveInputsThroughTheirOwnFocus) {
    native = false;
    tk::Widget first = tk::Widget::create(host, "entry");
    first.pack();
    auto fallback = input(host);
    native = true;
    auto editor = input(host);
    tk::Widget last = tk::Widget::create(host, "ttk::entry");
    last.pack();
    pump();

    focus_force(first);
    first.event_generate("<KeyPress>", {{"keysym", "Tab"}, {"when", "now"}});
    pump();
    // Focus has to land on the fallback's inner widget, the one that takes the typing, and not on
    // the frame around it.
    EXPECT_EQ(focused(), fallback->fallback_widget().path());
    tk::Widget(fallback->fallback_widget())
        .event_generate("<KeyPress>", {{"keysym", "Tab"}, {"when", "now"}});
    pump();
    EXPECT_EQ(record->focused, 1);  // the editor got its own focus
    EXPECT_EQ(focused(), record->canvas.path());

    support->focus_from_native(*editor, false);
    pump();
    EXPECT_EQ(focused(), last.path());
    support->focus_from_native(*editor, true);
    pump();
    EXPECT_EQ(focused(), fallback->fallback_widget().path());

    // A disabled input is passed over.
    fallback->configure("state", "disabled");
    // With both inputs disabled, the only stop left on the way back is the first entry.
    editor->configure("state", "disabled");
    last.event_generate("<KeyPress>", {{"keysym", "Tab"}, {"state", 1}, {"when", "now"}});
    pump();
    EXPECT_EQ(focused(), first.path());
}

}  // namespace
}  // namespace quilvane::ui::test
