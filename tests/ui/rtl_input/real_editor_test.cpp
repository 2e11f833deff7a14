/*
 * Runs the input on the platform's real editor in a live Tk window. A test creates an input, lets
 * Tk settle with update(), and then either sends key events to the editor's inner window or calls
 * the input's own operations. Time is moved by hand: advancing the fixture's clock is what lets
 * the input's poll notice typed text and report it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/components/rtl_text_input.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/ui/rtl_input/rtl_input_fixture.hpp"

namespace quilvane::ui::components::testing {
namespace {

// The same rules on the platform's own editor (the canvas editor on Linux).
class RealEditor : public RtlInputTest {
  protected:
    void SetUp() override {
        RtlInputTest::SetUp();
        // The base SetUp installs the fake editor, so clearing the factory has to come after it.
        // In the other order the tests would run on the fake.
        set_native_text_control_factory({});
    }
    tk::Widget editor_window(const RtlTextInput& input) {
        const auto children = input.widget().children();
        EXPECT_EQ(children.size(), 1u);
        // With no child the failed expectation is recorded and an empty widget comes back, instead
        // of an index past the end.
        return children.empty() ? tk::Widget() : children[0];
    }
    void key(tk::Widget target, const std::string& keysym) {
        // Without a window manager the application has the keyboard only when forced.
        quilvane::testing::force_focus(target.path());
        // The focus change must be processed before the key is generated, since Tk hands key
        // events to the focus window.
        tk::interp().update();
        target.event_generate("<KeyPress>", {{"keysym", keysym}, {"when", "now"}});
        tk::interp().update();
    }
};

TEST_F(RealEditor, TypedKeysFireTheChangeCallbacksOncePerPoll) {
    std::vector<std::string> order;
    tk::Variable variable;
    auto input = RtlTextInput::create(
        window_, {.textvariable = variable, .on_change = [&] { order.push_back("change"); }});
    ASSERT_TRUE(input->has_native_control());
    input->bind("<KeyRelease>", [&](tk::Event&) { order.push_back("key"); });
    input->bind("<<Modified>>", [&](tk::Event&) { order.push_back("modified"); });
    input->widget().pack();
    tk::interp().update();
    const auto editor = editor_window(*input);
    input->focus_set();
    tk::interp().update();
    for (const char* k : {"a", "b", "c"}) key(editor, k);
    // The three keys fall within one poll period, so each callback runs once and not three times.
    clock_->advance(60);
    EXPECT_EQ(input->get(), "abc");
    EXPECT_EQ(variable.get(), "abc");
    EXPECT_EQ(order, (std::vector<std::string>{"key", "modified", "change"}));
    input->set("\u0633\u0644\u0627\u0645");
    // Two more poll periods pass. The order list stays at its three entries, because text set by
    // the program is not reported as a change.
    clock_->advance(120);
    EXPECT_EQ(order.size(), 3u);
    EXPECT_EQ(input->get(), "\u0633\u0644\u0627\u0645");
}

TEST_F(RealEditor, ReturnGoesToItsCallbackOnOneLineAndTabMovesOn) {
    auto dialog = tk::Widget::create(window_, "toplevel");
    auto input = RtlTextInput::create(dialog, {.value = "x"});
    input->widget().pack();
    auto next = tk::Widget::create(dialog, "entry");
    next.pack();
    int returns = 0;
    input->bind("<Return>", [&](tk::Event&) { ++returns; });
    tk::interp().update();
    const auto editor = editor_window(*input);
    input->focus_set();
    tk::interp().update();
    key(editor, "Return");
    clock_->advance(60);
    EXPECT_EQ(returns, 1);
    EXPECT_EQ(input->get(), "x") << "the bound Return inserts nothing";
    key(editor, "Tab");
    clock_->advance(60);
    EXPECT_EQ(tk::interp().call({"focus", "-lastfor", dialog.path()}), next.path());
}

TEST_F(RealEditor, OperationsAndTearDown) {
    tk::Variable variable("abc");
    auto input = RtlTextInput::create(window_, {.textvariable = variable});
    input->select_all();
    EXPECT_EQ(input->selected_text(), "abc");
    tk::interp().clipboard_clear();
    tk::interp().clipboard_append("1\r\n2");
    input->paste_clipboard();
    // On one line a CRLF pair becomes a single space, so "1\r\n2" gives "1 2". The paste replaced
    // the selected "abc", and one undo brings that back.
    EXPECT_EQ(input->get(), "1 2");
    EXPECT_TRUE(input->can_undo());
    input->undo();
    EXPECT_EQ(input->get(), "abc");
    input->set_text_direction("auto");
    // The text is "abc" again, so its first letter makes automatic direction left to right at
    // once, with no clock step.
    EXPECT_FALSE(input->is_rtl());
    input->widget().destroy();
    // The variable outlives the input here. Neither a write to it nor a later poll may touch the
    // destroyed editor.
    EXPECT_NO_THROW(variable.set("after"));
    clock_->advance(600);
}

}  // namespace
}  // namespace quilvane::ui::components::testing
