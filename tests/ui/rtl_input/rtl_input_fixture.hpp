/*
 * The input calls the fake, the fake writes to a shared state struct, and the test reads that
 * struct or edits it to play the user. The factory makes a new struct for each editor, so the
 * fixture's pointer refers to the latest one. An input takes its editor from the factory in place
 * when it is created, so a test must choose the factory first. Tear-down destroys the window while
 * the factory and the environment still exist.
 */
#pragma once
// A fake native editor that records what the input asks of it, and a fixture that
// gives each test a fresh window, a manual clock and the factory of its choice.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/tk/manual_scheduler.hpp"
#include "tests/desktop_support/ui_environment.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::components::testing {

// What the fake shows to the test; the test edits `text` and the queues to "type".
struct FakeEditorState {
    std::string text;
    // Byte offsets into `text`, start and one past the end. Equal values mean a caret with nothing
    // selected.
    std::pair<std::size_t, std::size_t> sel{0, 0};
    bool enabled = true;
    bool rtl = true;
    std::string justify;
    // These are counts, not flags, so a test can tell one request from the same request made
    // twice.
    int paragraph_formats = 0;
    int set_text_calls = 0;
    int scrolled = 0;
    int resizes = 0;
    bool destroyed = false;
    bool can_undo = false, can_redo = false;
    int undos = 0, redos = 0, copies = 0;
    // The texts given to replace_selection, in call order. An empty entry means that the selection
    // was just removed.
    std::vector<std::string> replaced;
    std::array<int, 4> rect{100, 200, 300, 234};
    NativeTextOptions options;
    // Not owned. It must not be followed once the owner of the queues is gone.
    NativeTextQueues* queues = nullptr;
    HasCallbacks has_callbacks;
    tk::Widget child;  // stands in for the editor's own window, takes the focus
    bool menu_shown = false;
    int menu_x = 0, menu_y = 0;
    NativeContextMenu menu;
    // Kept so that a test can make the user's choice later. The fake itself never calls it.
    std::function<void(NativeMenuChoice)> on_choice;
};

class FakeEditor : public NativeTextControl {
  public:
    explicit FakeEditor(std::shared_ptr<FakeEditorState> s) : s_(std::move(s)) {}
    // The test shares the state, so this flag can still be read after the editor is gone.
    ~FakeEditor() override { s_->destroyed = true; }
    std::string text() const override { return s_->text; }
    // Leaves the caret after the last byte: "abc" gives {3, 3}. Text that a test "types" goes
    // straight into the state, so the counter measures only what the input wrote.
    void set_text(std::string_view text) override {
        ++s_->set_text_calls;
        s_->text = std::string(text);
        s_->sel = {s_->text.size(), s_->text.size()};
    }
    std::pair<std::size_t, std::size_t> selection() const override { return s_->sel; }
    void select_all() override { s_->sel = {0, s_->text.size()}; }
    void copy_selection() override { ++s_->copies; }
    // With "abcdef" and the selection {1, 3}, replacing by "X" gives "aXdef" and the caret {2, 2}.
    // The offsets must lie within the text, as substr throws when its start is past the end.
    void replace_selection(std::string_view text) override {
        s_->replaced.emplace_back(text);
        s_->text =
            s_->text.substr(0, s_->sel.first) + std::string(text) + s_->text.substr(s_->sel.second);
        s_->sel = {s_->sel.first + text.size(), s_->sel.first + text.size()};
    }
    bool can_undo() const override { return s_->can_undo; }
    bool can_redo() const override { return s_->can_redo; }
    // Undo and redo are only counted. The text and the can_undo and can_redo flags stay as the
    // test set them.
    void undo() override { ++s_->undos; }
    void redo() override { ++s_->redos; }
    void set_enabled(bool enabled) override { s_->enabled = enabled; }
    void apply_paragraph_format(bool rtl, std::string_view justify) override {
        ++s_->paragraph_formats;
        s_->rtl = rtl;
        s_->justify = std::string(justify);
    }
    void scroll_lines(int lines) override { s_->scrolled += lines; }
    // Focus goes to a real Tk window inside the frame, so Tk sends its usual focus events.
    void focus() override { s_->child.focus_set(); }
    void resize(int, int) override { ++s_->resizes; }
    std::array<int, 4> screen_rect() const override { return s_->rect; }
    void show_context_menu(int x, int y, const NativeContextMenu& menu,
                           std::function<void(NativeMenuChoice)> on_choice) override {
        s_->menu_shown = true;
        s_->menu_x = x;
        s_->menu_y = y;
        s_->menu = menu;
        s_->on_choice = std::move(on_choice);
    }
    std::uintptr_t handle() const override { return 0x1234; }

  private:
    std::shared_ptr<FakeEditorState> s_;
};

enum class Editor { fallback, fake_native };

// GoogleTest puts this in the test's name, where only letters, digits and underscores are allowed,
// and each value needs its own name.
inline std::string editor_name(const ::testing::TestParamInfo<Editor>& info) {
    return info.param == Editor::fallback ? "Fallback" : "FakeNative";
}

class RtlInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        env_.emplace(quilvane::testing::UiEnvironmentOptions{.language = std::nullopt,
                                                             .record_boxes = false});
        clock_ = env_->clock();
        window_ = env_->top();
        // This is the default. A derived SetUp that wants another editor must call this SetUp
        // first and then replace the factory.
        use_fake_native();
    }
    void TearDown() override {
        // A test may already have destroyed the window, hence both checks.
        if (window_.valid() && window_.exists()) window_.destroy();
        // The fake's factory holds `this`, so it must not stay installed after the fixture is
        // gone.
        set_native_text_control_factory({});
        env_.reset();
    }

    // Every native editor built from now on is a fake whose state is `editor_`.
    void use_fake_native() {
        set_native_text_control_factory([this](const std::string& frame_path,
                                               const NativeTextOptions& options,
                                               NativeTextQueues& queues, HasCallbacks has) {
            // A fresh state each time. A test that needs an earlier editor's state must keep its
            // own pointer to it.
            editor_ = std::make_shared<FakeEditorState>();
            editor_->options = options;
            // Written directly, so the initial text is not counted in set_text_calls, and the
            // caret stays at {0, 0}.
            editor_->text = options.initial_text;
            editor_->rtl = options.rtl;
            editor_->justify = options.justify;
            editor_->queues = &queues;
            editor_->has_callbacks = std::move(has);
            // Made inside the input's frame, so Tk destroys it together with the frame.
            editor_->child = tk::Widget::create(tk::Widget(frame_path), "frame",
                                                {{"takefocus", 1}, {"width", 10}, {"height", 10}});
            editor_->child.pack();
            return std::make_unique<FakeEditor>(editor_);
        });
    }
    // Unlike use_no_native, this one fails after it has already put a child into the frame, so a
    // fallback built next meets that leftover.
    void use_failing_native() {
        set_native_text_control_factory([](const std::string& frame_path, const NativeTextOptions&,
                                           NativeTextQueues&,
                                           HasCallbacks) -> std::unique_ptr<NativeTextControl> {
            tk::Widget::create(tk::Widget(frame_path), "frame");  // half-built
            throw tk::TclError("no editor");
        });
    }

    // A native editor that cannot be built, so inputs get the toolkit fallback.
    void use_no_native() {
        set_native_text_control_factory([](const std::string&, const NativeTextOptions&,
                                           NativeTextQueues&,
                                           HasCallbacks) -> std::unique_ptr<NativeTextControl> {
            throw tk::TclError("no editor");
        });
    }
    // Affects only inputs created after the call. Those already built keep the editor they have.
    void use_editor(Editor editor) {
        if (editor == Editor::fallback) {
            use_no_native();
        } else {
            use_fake_native();
        }
    }

    // "Types" into whichever editor the input has, as the user would.
    void type(RtlTextInput& input, const std::string& text) {
        if (input.has_native_control()) {
            // `editor_` belongs to the newest fake, so `input` must be the last one created.
            // Nothing announces the change, and the input finds it by looking at the text.
            editor_->text += text;
        } else {
            // Tk ignores an insert into a disabled widget, so this types only while the widget is
            // enabled.
            input.fallback_widget().call({"insert", "end", text});
        }
    }

    std::optional<quilvane::testing::UiEnvironment> env_;
    std::shared_ptr<tk::ManualScheduler> clock_;
    tk::Widget window_;
    // Null until a fake is built, so on the fallback it tells a test that there is no fake to
    // inspect.
    std::shared_ptr<FakeEditorState> editor_;
};

class BothEditors : public RtlInputTest, public ::testing::WithParamInterface<Editor> {
  protected:
    void SetUp() override {
        RtlInputTest::SetUp();
        // Must follow the base SetUp, which would otherwise put the fake back for the fallback
        // runs too.
        use_editor(GetParam());
    }
};

}  // namespace quilvane::ui::components::testing
