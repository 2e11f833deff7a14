/*
 * Checks how RtlTextInput works with a native editor, using the fixture's fake, editor_, which
 * records the calls made to it. A test creates an input, puts key sequences, focus moves or menu
 * positions into the editor's queues, and advances the clock by 60 so that the input polls them;
 * nothing is delivered before that. Menu choices come straight through on_choice instead. editor_
 * follows the input created last, so its records start afresh with each new input. The last tests
 * cover the plain Tk widget that is used when no editor can be built.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/components/rtl_text_input.hpp"
#include "tests/ui/rtl_input/rtl_input_fixture.hpp"

namespace quilvane::ui::components::testing {
namespace {

using NativeInput = RtlInputTest;

// Asks for the widget that last had the focus within this toplevel, so the answer does not depend
// on the window manager making the window active.
std::string focus_in(const tk::Widget& toplevel) {
    return tk::interp().call({"focus", "-lastfor", toplevel.path()});
}

// Ids are numbered per sequence, which is why <Control-Return> starts again at 1. The `true` on
// the second <Return> binding adds it to the first instead of replacing it, and both run in the
// order they were bound.
TEST_F(NativeInput, ReturnKeysReachTheirCallbacksAfterTheChangeCallbacks) {
    std::vector<std::string> order;
    auto input = RtlTextInput::create(window_);
    ASSERT_TRUE(input->has_native_control());
    EXPECT_FALSE(editor_->has_callbacks("<Return>"));
    EXPECT_EQ(input->bind("<Return>", [&](tk::Event&) { order.push_back("return"); }),
              "rtl-<Return>-1");
    EXPECT_EQ(input->bind(
                  "<Return>", [&](tk::Event&) { order.push_back("return2"); }, true),
              "rtl-<Return>-2");
    EXPECT_EQ(input->bind("<Control-Return>", [&](tk::Event&) { order.push_back("ctrl"); }),
              "rtl-<Control-Return>-1");
    input->bind("<KeyRelease>", [&](tk::Event&) { order.push_back("key"); });
    EXPECT_TRUE(editor_->has_callbacks("<Return>"));
    EXPECT_FALSE(editor_->has_callbacks("<Tab>"));

    // The changed text and both keys wait for the same poll. The change is reported first, as
    // <KeyRelease>, so a Return callback already sees the new text.
    editor_->text = "typed";
    editor_->queues->sequences = {"<Return>", "<Control-Return>"};
    clock_->advance(60);
    EXPECT_EQ(order, (std::vector<std::string>{"key", "return", "return2", "ctrl"}));
    EXPECT_TRUE(editor_->queues->sequences.empty());
    // A second poll adds nothing: each queued key is delivered once.
    clock_->advance(60);
    EXPECT_EQ(order.size(), 4u);
}

TEST_F(NativeInput, OnlyTheLastFocusMoveCountsAndGoesToTheSupport) {
    struct Support : TextInputSupport {
        std::vector<bool> moves;
        void attach(RtlTextInput& input) override {
            input.set_context_menu_handler([](RtlTextInput&, int, int) {});
        }
        void focus_from_native(RtlTextInput&, bool backwards) override {
            moves.push_back(backwards);
        }
    };
    auto support = std::make_shared<Support>();
    set_text_input_support(window_, support);
    auto input = RtlTextInput::create(window_);
    // Forward, forward, backwards within one poll reach the support as a single backwards move.
    editor_->queues->focus_moves = {false, false, true};
    clock_->advance(60);
    EXPECT_EQ(support->moves, std::vector<bool>{true});
}

TEST_F(NativeInput, InADialogWithoutSupportTabFollowsThePlainFocusOrder) {
    auto dialog = tk::Widget::create(window_, "toplevel");
    auto before = tk::Widget::create(dialog, "entry");
    before.pack();
    auto input = RtlTextInput::create(dialog);
    input->widget().pack();
    auto after = tk::Widget::create(dialog, "entry");
    after.pack();
    // Tk's focus traversal passes over widgets that are not viewable, so all three must be mapped
    // before the focus moves.
    tk::interp().update();

    input->focus_set();
    EXPECT_EQ(focus_in(dialog), editor_->child.path());
    editor_->queues->focus_moves = {false};
    clock_->advance(60);
    EXPECT_EQ(focus_in(dialog), after.path());

    // The first move left the input, so the focus has to return to it before the backwards move is
    // tried.
    input->focus_set();
    editor_->queues->focus_moves = {true};
    clock_->advance(60);
    EXPECT_EQ(focus_in(dialog), before.path());

    editor_->queues->context_menu_positions = {-1};
    clock_->advance(60);
    EXPECT_FALSE(editor_->menu_shown) << "no support, no handler, no menu";
}

// A queued -1 carries no position, so the menu is placed from the editor's rectangle: a quarter of
// the width in from the left, held between 4 and 24, and 4 above the bottom. For {0, 0, 40, 30}
// that is 40 / 4 = 10 and 30 - 4 = 26. Other values hold x in the low 16 bits and y in the next
// 16, both signed: 0x0032FFF0 gives y = 0x0032 = 50 and x = 0xFFF0 = -16.
TEST_F(NativeInput, ContextMenuPositions) {
    struct Case {
        std::vector<std::int64_t> queued;
        // Left, top, right and bottom, not a width and height.
        std::array<int, 4> rect;
        int x, y;
    };
    // The halves are joined as unsigned before widening, so negative coordinates still give a
    // positive number; even (-1, -1) becomes 0xFFFFFFFF and not the -1 that means no position.
    const auto packed = [](int x, int y) {
        return static_cast<std::int64_t>((static_cast<std::uint32_t>(y) & 0xFFFF) << 16 |
                                         (static_cast<std::uint32_t>(x) & 0xFFFF));
    };
    const std::vector<Case> cases{
        {{-1}, {100, 200, 300, 234}, 124, 230},  // a quarter of 200 is capped at 24
        {{-1}, {10, 20, 22, 26}, 14, 22},        // a quarter of 12 is raised to 4
        {{-1}, {0, 0, 40, 30}, 10, 26},
        {{0x0032FFF0}, {0, 0, 1, 1}, -16, 50},  // a monitor left of the main one
        {{packed(16, -2)}, {0, 0, 1, 1}, 16, -2},
        {{packed(5, 5), -1, packed(700, 300)}, {0, 0, 1, 1}, 700, 300},  // the last counts
    };
    auto input = RtlTextInput::create(window_);
    std::vector<std::pair<int, int>> shown;
    input->set_context_menu_handler([&](RtlTextInput& which, int x, int y) {
        EXPECT_EQ(&which, input.get());
        shown.emplace_back(x, y);
    });
    for (const auto& c : cases) {
        shown.clear();
        editor_->rect = c.rect;
        editor_->queues->context_menu_positions = c.queued;
        clock_->advance(60);
        // One poll shows one menu, even for the case that queues three positions.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], std::make_pair(c.x, c.y)) << c.queued.back();
    }
}

// A \r\n pair counts as one break, and so does a lone \r or \n. "a\r\r\nb" is therefore \r and
// then \r\n, giving two blanks, and "\n\r" is two breaks as well. A multiline input passes the
// clipboard on unchanged.
TEST_F(NativeInput, PasteTurnsLineBreaksIntoBlanksOnOneLine) {
    struct Case {
        std::string clipboard, one_line;
    };
    const std::vector<Case> cases{
        {"a\r\nb", "a b"},  {"a\nb\rc", "a b c"}, {"a\r\r\nb", "a  b"},       {"\n\r", "  "},
        {"\r\n\r\n", "  "}, {"plain", "plain"},   {"\u0645\r\n1", "\u0645 1"}};
    for (bool multiline : {false, true}) {
        for (const auto& c : cases) {
            auto input = RtlTextInput::create(window_, {.multiline = multiline});
            tk::interp().clipboard_clear();
            tk::interp().clipboard_append(c.clipboard);
            input->paste_clipboard();
            ASSERT_EQ(editor_->replaced.size(), 1u);
            EXPECT_EQ(editor_->replaced[0], multiline ? c.clipboard : c.one_line);
        }
    }
}

// Goes through one input's menu in turn: nothing selected, then a selection, then disabled. Later
// steps depend on the text and state left by earlier ones.
TEST_F(NativeInput, TheNativeMenuOffersWhatTheInputAllows) {
    auto input = RtlTextInput::create(window_, {.value = "hello"});
    tk::interp().clipboard_clear();
    tk::interp().clipboard_append("x");
    editor_->can_undo = true;
    input->show_native_context_menu(5, 6, {{"Undo", "U"}});
    ASSERT_TRUE(editor_->menu_shown);
    EXPECT_EQ(editor_->menu_x, 5);
    EXPECT_EQ(editor_->menu.labels.at("Undo"), "U");
    EXPECT_TRUE(editor_->menu.can_undo);
    EXPECT_FALSE(editor_->menu.cut) << "nothing selected";
    EXPECT_TRUE(editor_->menu.paste);
    EXPECT_TRUE(editor_->menu.select_all);
    EXPECT_TRUE(editor_->menu.direction_submenu);
    EXPECT_EQ(editor_->menu.direction_mode, "rtl");

    editor_->on_choice(NativeMenuChoice::direction_auto);
    EXPECT_EQ(input->text_direction(), "auto");
    EXPECT_FALSE(input->is_rtl()) << "hello begins with a Latin letter";
    // Positions 1 to 3 of "hello" cover "el", so cutting leaves "hlo"; the cut text is also copied
    // once.
    editor_->sel = {1, 3};
    editor_->on_choice(NativeMenuChoice::cut);
    EXPECT_EQ(editor_->copies, 1);
    EXPECT_EQ(input->get(), "hlo");
    editor_->on_choice(NativeMenuChoice::clear);
    EXPECT_EQ(input->get(), "");

    // Disabling stops the user's edits but not set() from code. With everything selected, copy and
    // select all remain, while whatever would change the text is off.
    input->configure("state", "disabled");
    input->set("locked");
    input->select_all();
    input->show_native_context_menu(0, 0, {});
    EXPECT_FALSE(editor_->menu.can_undo);
    EXPECT_FALSE(editor_->menu.cut);
    EXPECT_TRUE(editor_->menu.copy);
    EXPECT_FALSE(editor_->menu.paste);
    EXPECT_FALSE(editor_->menu.clear);
    EXPECT_TRUE(editor_->menu.select_all);
    // The choice is refused when it arrives too, not just greyed out in the menu.
    editor_->on_choice(NativeMenuChoice::undo);
    EXPECT_EQ(editor_->undos, 0);
}

TEST_F(NativeInput, APasswordInputOffersNeitherCopyNorDirection) {
    auto input = RtlTextInput::create(window_, {.value = "pw", .show = "\u2022"});
    EXPECT_EQ(editor_->options.show, "\u2022");
    EXPECT_EQ(input->cget("show"), "\u2022");
    // With the whole text selected, the missing cut and copy can only come from `show`, not from
    // an empty selection.
    input->select_all();
    input->copy_selection();
    EXPECT_EQ(editor_->copies, 0);
    input->show_native_context_menu(0, 0, {});
    EXPECT_FALSE(editor_->menu.cut);
    EXPECT_FALSE(editor_->menu.copy);
    EXPECT_FALSE(editor_->menu.direction_submenu);
}

// `native` asks for the editor even though rtl is false, and the left-to-right direction shows up
// as left justification.
TEST_F(NativeInput, TheEditorIsBuiltWithTheInputsOptionsAndSizedToItsFrame) {
    auto input = RtlTextInput::create(window_, {.value = "v",
                                                .multiline = true,
                                                .rtl = false,
                                                .native = true,
                                                .font = {"Noto Sans", 12, "bold"}});
    ASSERT_TRUE(input->has_native_control());
    EXPECT_TRUE(editor_->options.multiline);
    EXPECT_FALSE(editor_->options.rtl);
    EXPECT_EQ(editor_->options.justify, "left");
    EXPECT_EQ(editor_->options.font_family, "Noto Sans");
    EXPECT_EQ(editor_->options.font_size, 12);
    EXPECT_EQ(editor_->options.initial_text, "v");
    EXPECT_EQ(input->native_handle(), 0x1234u);
    // The editor is fitted to its frame in an idle callback, so resizes can be checked only after
    // this.
    clock_->run_idle();
    EXPECT_GE(editor_->resizes, 1);
    input->yview_scroll(-3, "units");
    EXPECT_EQ(editor_->scrolled, -3);
    EXPECT_TRUE(input->can_undo() == editor_->can_undo);
}

TEST_F(NativeInput, AFailingNativeEditorLeavesOnlyTheFallback) {
    use_failing_native();
    for (bool multiline : {false, true}) {
        auto input = RtlTextInput::create(window_, {.value = "x", .multiline = multiline});
        EXPECT_FALSE(input->has_native_control());
        EXPECT_EQ(input->native_handle(), 0u);
        const auto children = input->widget().children();
        ASSERT_EQ(children.size(), 1u);
        EXPECT_EQ(children[0], input->fallback_widget());
        EXPECT_EQ(children[0].widget_class(), multiline ? "Text" : "Entry");
        // Tk's Text widget has an undo stack and its Entry has none, so the fallback can undo only
        // when multiline.
        EXPECT_EQ(input->can_undo(), multiline);
        // Without an editor this request does nothing and leaves the text alone.
        input->show_native_context_menu(0, 0, {});
        EXPECT_EQ(input->get(), "x");
    }
}

// Neither rtl nor native: Windows keeps its own entry, which shows Arabic well; Linux asks
// for the editor all the same, and takes the fallback only when none is built.
TEST_F(NativeInput, NeitherRtlNorNativeAsksForTheEditorOnlyWhereTheEntryBreaksArabic) {
    bool asked = false;
    // Returning null reports that no editor could be built, so the input uses its fallback on
    // every platform; `asked` tells whether the factory was tried at all.
    set_native_text_control_factory([&](const std::string&, const NativeTextOptions&,
                                        NativeTextQueues&,
                                        HasCallbacks) -> std::unique_ptr<NativeTextControl> {
        asked = true;
        return nullptr;
    });
    auto input = RtlTextInput::create(window_, {.rtl = false, .show = "*"});
    EXPECT_EQ(asked, EDITOR_IN_EVERY_LANGUAGE);
    EXPECT_FALSE(input->has_native_control());
    EXPECT_EQ(input->fallback_widget().cget("show"), "*");
    EXPECT_EQ(input->fallback_widget().cget("justify"), "left");
    const std::string id = input->bind("<Return>", [](tk::Event&) {});
    // The "rtl-" ids belong to bindings kept for a native editor; an id without that prefix shows
    // that the fallback took the binding itself.
    EXPECT_NE(id.rfind("rtl-", 0), 0u) << id;
}

}  // namespace
}  // namespace quilvane::ui::components::testing
