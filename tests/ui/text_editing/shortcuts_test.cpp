// Ctrl shortcuts by physical key, clipboard rules and the key tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/text_editing/text_editing_fixture.hpp"

namespace quilvane::ui::test {
namespace {

// Sends Ctrl key events to the text-editing support and checks what happens to real Tk fields, to
// the clipboard and to the event itself. Most tests build a field with make, put a known value on
// the clipboard, send a key through arabic_ctrl or ctrl, and read the field back. The result of
// those two helpers tells whether the support consumed the key, so an expected false means the key
// is left to other bindings. The clipboard belongs to the shared interpreter and outlives the
// widgets, so tests set it before they compare it. The multiline flag must agree with the widget
// type, because a text widget takes line.column indices where the one-line fields take a character
// offset.
struct Kind {
    const char* type;
    bool multiline;
};
const std::vector<Kind> FIELD_KINDS{{"entry", false},      {"text", true},
                                    {"ttk::entry", false}, {"ttk::combobox", false},
                                    {"spinbox", false},    {"ttk::spinbox", false}};

class Shortcuts : public TextEditing {
  protected:
    tk::Widget make(const Kind& kind, const std::string& text, tk::Options options = {}) {
        if (std::string(kind.type) == "text") options.emplace_back("undo", 1);
        tk::Widget w = tk::Widget::create(host, kind.type, options);
        w.pack();
        w.call({"insert", kind.multiline ? "1.0" : "0", text});
        // Closes the initial text as an undo step of its own; without the separator, undoing a
        // later insert would take the initial text away with it.
        if (kind.multiline) w.call({"edit", "separator"});
        return w;
    }
    static std::string text_of(const tk::Widget& w, const Kind& kind) {
        // A Tk text widget keeps a newline after its last character, so "end-1c" stops before it:
        // a field holding "hello" reads as "hello", not "hello\n".
        return kind.multiline ? w.call({"get", "1.0", "end-1c"}) : w.call({"get"});
    }
    static void set_clipboard(const std::string& text) {
        // Appending adds to what the clipboard already holds, so the old content has to go first.
        tk::interp().clipboard_clear();
        tk::interp().clipboard_append(text);
    }
    static std::string clipboard() { return tk::interp().clipboard_get().value_or("<none>"); }
};

TEST(TextEditingKeys, PhysicalKeyTableAndLatinSymbols) {
#ifdef _WIN32
    // Windows reports virtual key codes, which for letters equal the ASCII capitals (65 is A); the
    // other branch lists X11 key codes, where the same key is 38.
    const std::vector<std::pair<int, EditAction>> expected{
        {65, EditAction::select_all}, {67, EditAction::copy}, {86, EditAction::paste},
        {88, EditAction::cut},        {89, EditAction::redo}, {90, EditAction::undo}};
#else
    const std::vector<std::pair<int, EditAction>> expected{
        {38, EditAction::select_all}, {54, EditAction::copy}, {55, EditAction::paste},
        {53, EditAction::cut},        {29, EditAction::redo}, {52, EditAction::undo}};
#endif
    for (const auto& [code, action] : expected) EXPECT_EQ(action_for_key_code(code), action);
    // A code without an action must give a result that tests false, not some default action.
    EXPECT_FALSE(action_for_key_code(0));
    EXPECT_FALSE(action_for_key_code(39));  // S
    for (const char* sym : {"a", "c", "v", "x", "y", "z", "C", "Z"})
        EXPECT_TRUE(is_latin_shortcut_symbol(sym)) << sym;
    // The whole symbol has to match: "ca" is refused although both its letters are shortcuts, and
    // "b" is Latin but has no action.
    for (const char* sym : {"b", "Arabic_sheen", "", "ca", "Cyrillic_es"})
        EXPECT_FALSE(is_latin_shortcut_symbol(sym)) << sym;
}

TEST_F(Shortcuts, ArabicLayoutCtrlKeysActInEveryField) {
    for (const Kind& kind : FIELD_KINDS) {
        SCOPED_TRACE(kind.type);
        tk::Widget w = make(kind, "hello");
        // The steps build on one another: this selection is what copy and cut take, and the cut
        // leaves the field empty, so the paste must yield exactly "abc".
        EXPECT_TRUE(arabic_ctrl(w, EditAction::select_all));
        if (kind.multiline)
            EXPECT_EQ(w.call({"get", "sel.first", "sel.last"}), "hello");
        else
            EXPECT_EQ(w.call({"selection", "present"}), "1");

        // A different value first, so that finding "hello" afterwards proves that the copy wrote
        // it.
        set_clipboard("before");
        EXPECT_TRUE(arabic_ctrl(w, EditAction::copy));
        EXPECT_EQ(clipboard(), "hello");

        EXPECT_TRUE(arabic_ctrl(w, EditAction::cut));
        EXPECT_EQ(text_of(w, kind), "");
        EXPECT_EQ(clipboard(), "hello");

        set_clipboard("abc");
        EXPECT_TRUE(arabic_ctrl(w, EditAction::paste));
        EXPECT_EQ(text_of(w, kind), "abc");
        w.destroy();
    }
}

TEST_F(Shortcuts, ArabicLayoutUndoAndRedoInText) {
    const Kind text{"text", true};
    tk::Widget w = make(text, "one");
    // This insert comes after the separator from make, so undo goes from "one two" back to "one"
    // and redo brings " two" back.
    w.call({"insert", "end", " two"});
    EXPECT_TRUE(arabic_ctrl(w, EditAction::undo));
    EXPECT_EQ(text_of(w, text), "one");
    EXPECT_EQ(support->target(), w);
    EXPECT_TRUE(arabic_ctrl(w, EditAction::redo));
    EXPECT_EQ(text_of(w, text), "one two");

    // A field without an undo stack stays as it is, and the key is still consumed.
    tk::Widget entry = make({"ttk::entry", false}, "same");
    EXPECT_TRUE(arabic_ctrl(entry, EditAction::undo));
    EXPECT_EQ(entry.call({"get"}), "same");
}

TEST_F(Shortcuts, LatinLayoutIsLeftToTheFieldsOwnBindings) {
    for (const Kind& kind : FIELD_KINDS) {
        SCOPED_TRACE(kind.type);
        tk::Widget w = make(kind, "hello");
        set_clipboard("keep");
        for (const auto& [action, key] : arabic_keys()) {
            // The letter is picked by the action's numeric value, so it fits the key only while
            // the enumerators run select_all, copy, paste, cut, redo, undo.
            const std::string latin = std::string(1, "acvxyz"[static_cast<int>(action)]);
            EXPECT_FALSE(ctrl(w, key.first, latin));
            // Subtracting 32 turns an ASCII small letter into its capital: 'a' is 97 and 'A' is
            // 65.
            EXPECT_FALSE(ctrl(w, key.first, std::string(1, static_cast<char>(latin[0] - 32))));
        }
        // ctrl calls the handler directly and the field's own bindings do not run, so any change
        // here would be the support's doing.
        EXPECT_EQ(text_of(w, kind), "hello");
        EXPECT_EQ(clipboard(), "keep");
        w.destroy();
    }
    // Through the real binding: on this layout the entry's own Ctrl+A selects all (never
    // the Emacs "line start" of Tk on X11).
    tk::Widget entry = make({"entry", false}, "hello");
    focus_force(entry);
    entry.call({"icursor", "end"});
    // Key code 38 with state 4 is Ctrl with the physical A key; "now" handles the event before the
    // call returns, so the selection can be read at once.
    entry.event_generate("<KeyPress>", {{"keycode", 38}, {"state", 4}, {"when", "now"}});
    EXPECT_EQ(entry.call({"selection", "present"}), "1");
    EXPECT_EQ(entry.call({"index", "sel.first"}), "0");
    EXPECT_EQ(entry.call({"index", "sel.last"}), "5");
}

TEST_F(Shortcuts, OtherKeysAndOtherWidgetsPassOn) {
    tk::Widget entry = make({"entry", false}, "hello");
    EXPECT_FALSE(ctrl(entry, 39, "Arabic_seen"));  // Ctrl+S: no action
    EXPECT_FALSE(ctrl(entry, 0, ""));
    tk::Widget button = tk::Widget::create(host, "button", {{"text", "Save"}});
    EXPECT_FALSE(arabic_ctrl(button, EditAction::select_all));
    // A path that names no existing widget must come back as not consumed, without an exception.
    EXPECT_FALSE(arabic_ctrl(tk::Widget(".no_such_widget"), EditAction::copy));
}

TEST_F(Shortcuts, PasswordCopyAndCutAreRefusedButConsumed) {
    for (const char* type : {"entry", "ttk::entry"}) {
        SCOPED_TRACE(type);
        tk::Widget w = make({type, false}, "s3cret", {{"show", "*"}});
        // With everything selected, both actions would have something to take if they were not
        // refused.
        w.call({"selection", "range", 0, "end"});
        set_clipboard("before");
        EXPECT_TRUE(arabic_ctrl(w, EditAction::copy));
        EXPECT_TRUE(arabic_ctrl(w, EditAction::cut));
        EXPECT_EQ(clipboard(), "before");
        EXPECT_EQ(w.call({"get"}), "s3cret");
        w.destroy();
    }
}

TEST_F(Shortcuts, PasteTurnsEachLineBreakIntoOneBlankInOneLineFields) {
    const std::string pasted = "a\r\nb\nc\rd\n\ne";
    for (const Kind& kind : FIELD_KINDS) {
        SCOPED_TRACE(kind.type);
        tk::Widget w = make(kind, "");
        set_clipboard(pasted);
        EXPECT_TRUE(arabic_ctrl(w, EditAction::paste));
        // "\r\n" counts as one break, while "\n\n" is two and leaves two blanks before the e; the
        // multi-line field keeps every character as pasted.
        EXPECT_EQ(text_of(w, kind), kind.multiline ? pasted : "a b c d  e");
        w.destroy();
    }
}

TEST_F(Shortcuts, PasteReplacesTheSelectionAtTheCursor) {
    tk::Widget w = make({"entry", false}, "one two three");
    // The end index is exclusive, so 4 to 7 covers "two" and the blanks on both sides stay.
    w.call({"selection", "range", 4, 7});
    w.call({"icursor", 7});
    set_clipboard("2");
    EXPECT_TRUE(arabic_ctrl(w, EditAction::paste));
    EXPECT_EQ(w.call({"get"}), "one 2 three");
}

TEST_F(Shortcuts, ReadOnlyAndDisabledFieldsTakeNoEditsButCopy) {
    for (const char* state : {"readonly", "disabled"}) {
        SCOPED_TRACE(state);
        tk::Widget w = make({"entry", false}, "fixed");
        // Text and selection are in place before the state changes, because a disabled Tk entry
        // accepts changes to neither.
        w.call({"selection", "range", 0, "end"});
        w.configure("state", state);
        set_clipboard("clip");
        EXPECT_TRUE(arabic_ctrl(w, EditAction::paste));
        EXPECT_TRUE(arabic_ctrl(w, EditAction::cut));
        EXPECT_EQ(w.call({"get"}), "fixed");
        // The refused cut must not copy either, so the clipboard still holds the value set above.
        EXPECT_EQ(clipboard(), "clip");
        EXPECT_TRUE(arabic_ctrl(w, EditAction::copy));
        // The copied text is compared for the read-only field alone; for the disabled one the test
        // asks only that the key be consumed.
        if (std::string(state) == "readonly") {
            EXPECT_EQ(clipboard(), "fixed");
        }
        w.destroy();
    }
}

}  // namespace
}  // namespace quilvane::ui::test
