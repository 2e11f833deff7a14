/*
 * Puts the input's public behaviour through the same checks on the fake native editor and on the
 * toolkit fallback, so that both give the same text, callbacks, direction and lifetime. Typed text
 * goes in through the fixture's type() and is reported when the manual clock reaches the next
 * poll, 60 ms on. Text set by the program is not reported at all. Checks that concern one editor
 * alone stand behind has_native_control() or the fake's state pointer.
 */
#include "app/ui/components/rtl_text_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/rtl_input/rtl_input_fixture.hpp"

namespace quilvane::ui::components::testing {
namespace {

// Counts the change callbacks of an input, in the order they came.
struct Calls {
    std::vector<std::string> order;
    // The callbacks hold `this`, so the struct must be alive whenever the clock is advanced.
    // Binding here without the add argument also replaces callbacks bound earlier to the same two
    // events.
    void watch(RtlTextInput& input) {
        input.bind("<KeyRelease>", [this](tk::Event&) { order.push_back("key"); });
        input.bind("<<Modified>>", [this](tk::Event&) { order.push_back("modified"); });
    }
};

TEST_P(BothEditors, GetIgnoresIndexArguments) {
    for (bool multiline : {false, true}) {
        auto input = RtlTextInput::create(window_, {.value = "abc", .multiline = multiline});
        EXPECT_EQ(input->get(), "abc");
        // Both index styles are accepted, the line.column form of Tk's text widget and the plain
        // numbers of its entry, and both give the whole text.
        EXPECT_EQ(input->get("1.0", "end-1c"), "abc");
        EXPECT_EQ(input->get(0, "end"), "abc");
        EXPECT_EQ(input->has_native_control(), GetParam() == Editor::fake_native);
    }
}

TEST_P(BothEditors, InsertPrependsOnlyForTheStartIndices) {
    struct Case {
        tk::Value index;
        std::string want;
    };
    // Just 0, "0" and "1.0" count as the start. All other indices append, even 5, which lies past
    // the end of "abc", and "2.3", which names a second line that is not there. Nothing is ever
    // put in the middle.
    const std::vector<Case> cases{{"end", "abcx"}, {"insert", "abcx"}, {"2.3", "abcx"}, {5, "abcx"},
                                  {0, "xabc"},     {"0", "xabc"},      {"1.0", "xabc"}};
    for (bool multiline : {false, true}) {
        for (const auto& c : cases) {
            auto input = RtlTextInput::create(window_, {.value = "abc", .multiline = multiline});
            input->insert(c.index, "x");
            EXPECT_EQ(input->get(), c.want) << c.index.text() << " multiline " << multiline;
        }
    }
}

TEST_P(BothEditors, DeleteClearsTheWholeTextWhateverTheIndices) {
    // The last two ranges cover one character each in Tk's terms, yet the whole of "abcdef" goes.
    const std::vector<std::pair<tk::Value, tk::Value>> ranges{
        {0, "end"}, {"1.0", "end"}, {3, 4}, {"1.1", "1.2"}};
    for (const auto& [first, last] : ranges) {
        auto input = RtlTextInput::create(window_, {.value = "abcdef"});
        input->delete_text(first, last);
        EXPECT_EQ(input->get(), "") << first.text() << " " << last.text();
    }
}

TEST_P(BothEditors, ProgrammaticChangesFireNoCallbacks) {
    int changes = 0;
    auto input = RtlTextInput::create(window_, {.on_change = [&] { ++changes; }});
    Calls calls;
    calls.watch(*input);
    // Each change gets a poll of its own, so a wrongly reported one cannot hide behind the next.
    input->set("one");
    clock_->advance(60);
    input->insert("end", " two");
    clock_->advance(60);
    input->delete_text(0, "end");
    clock_->advance(60);
    // These two share a poll and end at the empty text that the last poll saw. The 200 ms then
    // cover three polls.
    input->set("three");
    input->clear();
    clock_->advance(200);
    EXPECT_TRUE(calls.order.empty());
    EXPECT_EQ(changes, 0);
}

TEST_P(BothEditors, ATypedChangeFiresEachCallbackOncePerPollInOrder) {
    std::vector<std::string> order;
    auto input = RtlTextInput::create(window_, {.on_change = [&] { order.push_back("change"); }});
    input->bind("<KeyRelease>", [&](tk::Event& e) {
        order.push_back("key");
        // The event names the input's own path, not the window of the editor inside it, so a
        // handler sees the same widget with both editors.
        EXPECT_EQ(e.widget, input->path());
    });
    input->bind("<<Modified>>", [&](tk::Event&) { order.push_back("modified"); });
    // The last argument adds to the list instead of replacing it, and callbacks run in the order
    // they were added.
    input->bind(
        "<<Modified>>", [&](tk::Event&) { order.push_back("modified2"); }, true);
    type(*input, "a");
    type(*input, "b");
    type(*input, "c");
    // The boundary is exact: nothing at 59 ms, everything at 60.
    clock_->advance(59);
    EXPECT_TRUE(order.empty());
    clock_->advance(1);
    EXPECT_EQ(order, (std::vector<std::string>{"key", "modified", "modified2", "change"}));
    clock_->advance(600);
    EXPECT_EQ(order.size(), 4u) << "no change, no more calls";
    EXPECT_EQ(input->get(), "abc");
}

TEST_P(BothEditors, BindingAgainWithoutAddReplacesTheList) {
    int first = 0, second = 0;
    auto input = RtlTextInput::create(window_);
    input->bind("<KeyRelease>", [&](tk::Event&) { ++first; });
    input->bind("<KeyRelease>", [&](tk::Event&) { ++second; });
    type(*input, "x");
    clock_->advance(60);
    // The second bind dropped the first callback, so it is never called.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_P(BothEditors, TheLinkedVariableFollowsBothWaysWithoutEcho) {
    tk::Variable variable("from variable");
    int changes = 0, writes = 0;
    auto input = RtlTextInput::create(
        window_, {.value = "ignored", .textvariable = variable, .on_change = [&] { ++changes; }});
    // When both are given, the variable's value wins over `value`.
    EXPECT_EQ(input->get(), "from variable");
    // Counted from here on, so the writes below start from a finished link. One comes from the
    // test, one from the typing and one from set().
    auto counter = variable.on_write([&] { ++writes; });

    variable.set("new text");
    EXPECT_EQ(input->get(), "new text");
    EXPECT_EQ(writes, 1) << "the input does not write the variable back";
    clock_->advance(120);
    EXPECT_EQ(changes, 0);

    // Earlier calls, such as the one for "new text", are already in the count, so only the
    // difference matters. On the fallback there is no fake and the 0 is not used.
    const int sets_before = editor_ ? editor_->set_text_calls : 0;
    type(*input, "!");
    clock_->advance(60);
    EXPECT_EQ(variable.get(), "new text!");
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(changes, 1);
    if (editor_) {
        EXPECT_EQ(editor_->set_text_calls, sets_before) << "no echo into the editor";
    }

    // Unlike typing, a program's set reaches the variable at once, without a clock step, and
    // causes exactly one write.
    input->set("by set");
    EXPECT_EQ(variable.get(), "by set");
    EXPECT_EQ(writes, 3);
}

// A save that runs in the same turn as the typing, before any poll, reads what was
// typed from the variable, in C++ and in Tcl; whoever listens to the variable's writes
// still hears of it, once, at the next poll, with the change callbacks.
TEST_P(BothEditors, TheLinkedVariableAnswersWhatIsTypedBeforeAnyPoll) {
    tk::Variable variable("12");
    int changes = 0, writes = 0;
    auto input =
        RtlTextInput::create(window_, {.textvariable = variable, .on_change = [&] { ++changes; }});
    auto counter = variable.on_write([&] { ++writes; });
    type(*input, "5");
    // No time has passed since the typing, so a value copied only at the poll would still be "12"
    // here.
    EXPECT_EQ(variable.get(), "125");
    type(*input, " \u062D\u0645\u0644\u0629 \u00B7 Winter");
    // Reads by the variable's Tcl name, past the C++ wrapper, so the fresh value has to be there
    // for scripts too.
    EXPECT_EQ(tk::interp().call({"set", variable.name()}),
              "125 \u062D\u0645\u0644\u0629 \u00B7 Winter");
    EXPECT_EQ(changes, 0) << "change callbacks stay with the poll";
    clock_->advance(60);
    // Two pieces were typed and the variable was read twice, yet listeners hear of a single write.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(variable.get(), input->get());
    // Two further polls show that the early reads did not leave the same change to be reported
    // again.
    clock_->advance(120);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(changes, 1);
}

TEST_P(BothEditors, AutomaticDirectionFollowsTheFirstStrongCharacter) {
    auto input = RtlTextInput::create(window_, {.rtl = true});
    EXPECT_EQ(input->text_direction(), "rtl");
    input->set_text_direction("auto");
    struct Case {
        std::string typed;
        bool rtl;
        std::string justify;
    };
    const std::vector<Case> cases{
        {"123 45.6", true, "right"},
        {"Hello 123", false, "left"},
        {"\u0645\u0631\u062D\u0628\u0627 hi", true, "right"},
        {"(1) abc \u0645", false, "left"},
        {"-- ", true, "right"},
        // An isolated value is skipped, as the bidi rules do.
        {"\u2068Omar\u2069 \u0645\u0631\u062D\u0628\u0627", true, "right"},
        {"\u2068\u0645\u0631\u062D\u0628\u0627\u2069 Omar", false, "left"}};
    for (const auto& c : cases) {
        // Starts each case from empty text and lets a poll see it, so the previous case's
        // direction cannot carry over unnoticed.
        input->set("");
        clock_->advance(60);
        type(*input, c.typed);
        clock_->advance(60);
        EXPECT_EQ(input->is_rtl(), c.rtl) << c.typed;
        EXPECT_EQ(input->justify(), c.justify) << c.typed;
        EXPECT_EQ(input->cget("justify"), c.justify);
        if (input->has_native_control()) {
            EXPECT_EQ(editor_->justify, c.justify);
        } else {
            EXPECT_EQ(input->fallback_widget().cget("justify"), c.justify);
        }
    }
}

TEST_P(BothEditors, FixedDirectionsAlignAtOnceAndOthersAreRefused) {
    // The justify value is accepted in capitals and reported in lower case.
    auto input = RtlTextInput::create(window_, {.value = "abc", .justify = "CENTER"});
    EXPECT_EQ(input->justify(), "center");
    input->set_text_direction("rtl");
    EXPECT_EQ(input->justify(), "right") << "forced, although already right to left";
    input->set_text_direction("ltr");
    EXPECT_FALSE(input->is_rtl());
    EXPECT_EQ(input->justify(), "left");
    try {
        // Mode names, unlike justify, must match exactly. A refused name throws and leaves the
        // previous mode in force, as the last check shows.
        input->set_text_direction("RTL");
        FAIL() << "accepted an unknown mode";
    } catch (const InvalidValue& e) {
        EXPECT_STREQ(e.what(), "Unsupported text direction");
    }
    EXPECT_EQ(input->text_direction(), "ltr");
}

TEST_P(BothEditors, APlaceholderThenDisabledShowsTheTextAndTakesNoInput) {
    auto input = RtlTextInput::create(window_, {.multiline = true});
    input->insert("1.0", "Type a reply");
    input->configure({{"state", "disabled"}});
    EXPECT_EQ(input->get(), "Type a reply");
    EXPECT_EQ(input->cget("state"), "disabled");
    if (input->has_native_control()) {
        EXPECT_FALSE(editor_->enabled);
    } else {
        EXPECT_EQ(input->fallback_widget().cget("state"), "disabled");
        // Goes past the input straight to the toolkit widget, which drops inserts while it is
        // disabled.
        input->fallback_widget().call({"insert", "end", "typed"});
        EXPECT_EQ(input->get(), "Type a reply");
    }
    input->clear();
    input->paste_clipboard();
    EXPECT_EQ(input->get(), "Type a reply") << "clear and paste do nothing when disabled";
    input->set("shown anyway");
    EXPECT_EQ(input->get(), "shown anyway") << "a program's own set still shows";
    input->configure("state", "normal");
    if (input->has_native_control()) {
        EXPECT_TRUE(editor_->enabled);
    }
}

TEST_P(BothEditors, ForegroundIsDroppedAndEditModifiedIsAlwaysFalse) {
    // Tk's frame has no foreground or insertbackground option and would raise an error for one, so
    // these have to be taken out before the frame is made.
    auto input = RtlTextInput::create(window_, {.frame = {{"bg", "#123456"},
                                                          {"background", "#654321"},
                                                          {"fg", "red"},
                                                          {"insertbackground", "red"}}});
    EXPECT_EQ(input->cget("background"), "#123456") << "bg wins over background";
    EXPECT_EQ(input->configure({{"fg", "blue"}, {"foreground", "blue"}}), "");
    EXPECT_FALSE(input->edit_modified());
    EXPECT_FALSE(input->edit_modified(true));
    input->configure("height", "50");
    // Gives timers and idle tasks a chance to run, to show that nothing puts the old height back
    // afterwards.
    clock_->advance(1);
    tk::interp().update_idletasks();
    EXPECT_EQ(input->cget("height"), "50");
    // Only the known text colours are dropped quietly. An option that Tk does not know still
    // raises its error.
    EXPECT_THROW(input->configure("no_such_option", 1), tk::TclError);
}

TEST_P(BothEditors, TheFrameKeepsItsSizeAndItsMarker) {
    auto one = RtlTextInput::create(window_);
    auto many = RtlTextInput::create(window_, {.multiline = true, .width = 200});
    one->widget().pack();
    many->widget().pack();
    tk::interp().update();
    // Pack normally shrinks a frame to fit its child. The fake's child asks for just 10 by 10, yet
    // the frame keeps its 390 by 34.
    EXPECT_EQ(one->widget().width(), 390);
    EXPECT_EQ(one->widget().height(), 34);
    EXPECT_EQ(many->widget().width(), 200);
    EXPECT_EQ(many->widget().height(), 108);
    EXPECT_TRUE(one->widget().marker(TEXT_INPUT_MARKER));
    EXPECT_EQ(rtl_text_input_at(one->widget()), one.get());
    // A widget that is not an input gives null, so the lookup can be tried on arbitrary windows.
    EXPECT_EQ(rtl_text_input_at(window_), nullptr);
    EXPECT_EQ(one->cget("takefocus"), "1");
    EXPECT_EQ(one->cget("bd"), "0");
}

TEST_P(BothEditors, SelectionOperations) {
    auto input = RtlTextInput::create(window_, {.value = "\u0645\u0631\u062D\u0628\u0627 abc"});
    EXPECT_FALSE(input->selection_present());
    // No selection is reported as nullopt, which differs from an empty string.
    EXPECT_EQ(input->selected_text(), std::nullopt);
    input->select_all();
    EXPECT_TRUE(input->selection_present());
    // The five Arabic letters take two bytes each in UTF-8, so these 9 characters are 14 bytes. A
    // mix-up of characters and bytes would cut the text short.
    EXPECT_EQ(input->selected_text(), "\u0645\u0631\u062D\u0628\u0627 abc");
    input->delete_selection();
    EXPECT_EQ(input->get(), "");

    input->set("secret");
    input->configure("state", "readonly");
    // Selecting still works in the read-only state. It is the deletion that must be refused.
    input->select_all();
    input->delete_selection();
    EXPECT_EQ(input->get(), "secret") << "nothing is deleted when read-only";
}

TEST_P(BothEditors, DestroyingTheFrameEndsTheInput) {
    tk::Variable variable("a");
    int changes = 0;
    std::weak_ptr<RtlTextInput> weak;
    {
        auto input = RtlTextInput::create(
            window_, {.textvariable = variable, .on_change = [&] { ++changes; }});
        weak = input;
    }
    ASSERT_FALSE(weak.expired()) << "the frame keeps the input alive";
    const auto editor = editor_;
    // The temporary from lock() ends with this statement, so it cannot keep the input alive for
    // the check that follows.
    weak.lock()->widget().destroy();
    EXPECT_TRUE(weak.expired());
    if (editor) {
        EXPECT_TRUE(editor->destroyed);
    }
    EXPECT_NO_THROW(variable.set("b"));
    clock_->advance(600);
    EXPECT_EQ(changes, 0);
    // A delay of -1 means that the scheduler has nothing waiting.
    EXPECT_EQ(clock_->next_delay(), -1) << "no poll left behind";
}

TEST_P(BothEditors, ACallbackThatDestroysTheInputStopsThePoll) {
    auto input = RtlTextInput::create(window_);
    int after = 0;
    // The window is destroyed in the middle of a poll, between two callback lists. The poll has to
    // notice this and skip the <<Modified>> list.
    input->bind("<KeyRelease>", [&](tk::Event&) { input->widget().destroy(); });
    input->bind("<<Modified>>", [&](tk::Event&) { ++after; });
    type(*input, "x");
    clock_->advance(60);
    EXPECT_EQ(after, 0);
    // The test's own pointer still keeps the object alive, so the call is valid. It returns false
    // because the window is gone.
    EXPECT_FALSE(input->poll_now());
    clock_->advance(600);
}

TEST_P(BothEditors, SupportOfTheTopLevelIsAttached) {
    struct Support : TextInputSupport {
        std::vector<RtlTextInput*> attached;
        void attach(RtlTextInput& input) override { attached.push_back(&input); }
        void focus_from_native(RtlTextInput&, bool) override {}
    };
    auto support = std::make_shared<Support>();
    // Comes before the input is created, so that the support is there to be told of it.
    set_text_input_support(window_, support);
    auto input = RtlTextInput::create(window_);
    // Although the dialog is a child of window_, it is a top level of its own and does not inherit
    // the support. The input inside it therefore adds nothing to the list.
    auto dialog = tk::Widget::create(window_, "toplevel");
    auto in_dialog = RtlTextInput::create(dialog);
    ASSERT_EQ(support->attached.size(), 1u);
    EXPECT_EQ(support->attached[0], input.get());
    EXPECT_EQ(text_input_support(dialog), nullptr);
}

// Each test above runs twice, under names such as
// Editors/BothEditors.SelectionOperations/FakeNative.
INSTANTIATE_TEST_SUITE_P(Editors, BothEditors,
                         ::testing::Values(Editor::fallback, Editor::fake_native), editor_name);

}  // namespace
}  // namespace quilvane::ui::components::testing
