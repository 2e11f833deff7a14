#pragma once
// A mapped host frame on the root window with the text-editing support installed on the
// root; each test builds its fields in the host, destroyed afterwards.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/ui/clipboard_shortcuts.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::test {

// Key symbols an Arabic layout gives for the physical keys A C V X Y Z.
inline const std::map<EditAction, std::pair<int, std::string>>& arabic_keys() {
    static const std::map<EditAction, std::pair<int, std::string>> keys{
        {EditAction::select_all, {38, "Arabic_sheen"}},
        {EditAction::copy, {54, "Arabic_hamzaonwaw"}},
        {EditAction::paste, {55, "Arabic_ra"}},
        {EditAction::cut, {53, "Arabic_hamza"}},
        {EditAction::redo, {29, "Arabic_ghain"}},
        {EditAction::undo, {52, "Arabic_hamzaonyeh"}},
    };
    return keys;
}

// English labels as they are, or the interface's Arabic for the menu's labels.
inline std::string arabic_labels(std::string_view text) {
    static const std::map<std::string, std::string, std::less<>> table{
        {"Undo", "تراجع"},
        {"Redo", "إعادة"},
        {"Cut", "قص"},
        {"Copy", "نسخ"},
        {"Paste", "لصق"},
        {"Select all", "تحديد الكل"},
        {"Clear field", "مسح الحقل"},
        {"Text direction", "اتجاه النص"},
        {"Automatic direction", "اتجاه تلقائي"},
        {"Right to left", "من اليمين إلى اليسار"},
        {"Left to right", "من اليسار إلى اليمين"},
    };
    auto it = table.find(text);
    return it == table.end() ? std::string(text) : it->second;
}

class TextEditing : public ::testing::Test {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        root = tk::Widget::root();
        root.deiconify();
        root.geometry("700x500+40+40");
        host = tk::Widget::create(root, "frame");
        host.pack({{"fill", "both"}, {"expand", 1}});
        install([](std::string_view text) { return std::string(text); });
    }
    void TearDown() override {
        if (support) close_menu(support->last_menu());
        if (host.valid() && host.exists()) host.destroy();
    }
    void install(TranslateFn translate) {
        support = install_text_editing_support(root, std::move(translate));
    }
    static void pump() {
        tk::interp().update();
        tk::interp().update_idletasks();
    }

    // Feeds a Ctrl key of an Arabic layout to the support as the binding would; true
    // when the support consumed it.
    bool arabic_ctrl(const tk::Widget& w, EditAction action) {
        const auto& [code, keysym] = arabic_keys().at(action);
        return ctrl(w, code, keysym);
    }
    bool ctrl(const tk::Widget& w, int keycode, const std::string& keysym) {
        tk::Event e;
        e.widget = w.path();
        e.keycode = keycode;
        e.keysym = keysym;
        e.state = 4;
        support->handle_control_key(e);
        return e.stop;
    }
    // Waits for the X server's focus change, which key events follow.
    static void focus_force(const tk::Widget& w) {
        quilvane::testing::force_focus(w.path());
        pump();
    }
    static std::string focused() { return tk::interp().call({"focus"}); }
    // Unposts a popup menu as Escape would, giving the focus back.
    static void close_menu(const tk::Menu& menu) {
        if (!menu.valid() || !menu.exists()) return;
        tk::interp().call({"tk::MenuUnpost", menu.path()});
        pump();
    }

    tk::Widget root;
    tk::Widget host;
    std::shared_ptr<TextEditingSupport> support;
};

}  // namespace quilvane::ui::test
