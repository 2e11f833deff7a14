#pragma once
// Feeds X key events to a Tk widget the way a keyboard would. Tk's `event generate`
// only finds keys the server's keymap has, and Xvfb's has no Arabic; so each character
// is put on a spare key code for the moment (the throwaway Xvfb's keymap only) and that
// key is pressed, which makes Tk read the character back as %A. Key codes remapped with
// `remap` are put back by `restore` or the destructor.
#include <dlfcn.h>
#include <tk.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ui/components/text_layout.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::test {

class KeyFeed {
  public:
    KeyFeed() = default;
    KeyFeed(const KeyFeed&) = delete;
    KeyFeed& operator=(const KeyFeed&) = delete;
    ~KeyFeed() { restore(); }

    // A capital comes out in its lower case (a key of one letter is that letter's pair);
    // type_cased keeps it.
    void type(const ui::tk::Widget& w, const std::string& text) {
        for (char32_t c : ui::components::to_code_points(text)) {
            const unsigned long keysym = c < 0x100 ? c : 0x01000000UL + c;
            set_mapping(kSpare, {keysym});
            press_keycode(w, kSpare, 0);
        }
    }
    // As type(), each capital on a key that holds it twice, so that it stays a capital.
    void type_cased(const ui::tk::Widget& w, const std::string& text) {
        for (char32_t c : ui::components::to_code_points(text)) {
            const unsigned long keysym = c < 0x100 ? c : 0x01000000UL + c;
            if (c >= 'A' && c <= 'Z') {
                set_mapping(kSpare, {keysym, keysym});
            } else {
                set_mapping(kSpare, {keysym});
            }
            press_keycode(w, kSpare, 0);
        }
    }
    void press_keysym(ui::tk::Widget w, const std::string& keysym, unsigned state) {
        w.event_generate("<KeyPress>",
                         {{"keysym", keysym}, {"state", static_cast<int>(state)}, {"when", "now"}});
        ui::tk::interp().update();
    }
    void press_keycode(ui::tk::Widget w, int keycode, unsigned state) {
        w.event_generate(
            "<KeyPress>",
            {{"keycode", keycode}, {"state", static_cast<int>(state)}, {"when", "now"}});
        ui::tk::interp().update();
    }
    // Puts the key symbol named (e.g. "U0624") on `keycode`.
    void remap(int keycode, const std::string& keysym_name) {
        if (!saved_.count(keycode)) saved_[keycode] = mapping(keycode);
        const unsigned long ks = x().string_to_keysym(keysym_name.c_str());
        set_mapping(keycode, {ks, ks});
    }
    void restore() {
        if (!ui::tk::Interp::alive()) return;
        for (const auto& [code, keysyms] : saved_) set_mapping(code, keysyms);
        saved_.clear();
    }

  private:
    static constexpr int kSpare = 247;
    using Display = void;
    struct X {
        int (*change)(Display*, int, int, unsigned long*, int);
        unsigned long* (*get)(Display*, unsigned char, int, int*);
        int (*free)(void*);
        int (*sync)(Display*, int);
        unsigned long (*string_to_keysym)(const char*);
    };
    static const X& x() {
        static const X fns = [] {
            auto sym = [](const char* name) {
                void* p = dlsym(RTLD_DEFAULT, name);
                if (p == nullptr) throw std::runtime_error(std::string("no ") + name);
                return p;
            };
            X f{};
            f.change = reinterpret_cast<decltype(f.change)>(sym("XChangeKeyboardMapping"));
            f.get = reinterpret_cast<decltype(f.get)>(sym("XGetKeyboardMapping"));
            f.free = reinterpret_cast<decltype(f.free)>(sym("XFree"));
            f.sync = reinterpret_cast<decltype(f.sync)>(sym("XSync"));
            f.string_to_keysym =
                reinterpret_cast<decltype(f.string_to_keysym)>(sym("XStringToKeysym"));
            return f;
        }();
        return fns;
    }
    static Display* display() { return Tk_Display(Tk_MainWindow(ui::tk::interp().raw())); }
    static std::vector<unsigned long> mapping(int keycode) {
        int per = 0;
        unsigned long* m = x().get(display(), static_cast<unsigned char>(keycode), 1, &per);
        std::vector<unsigned long> out(m, m + per);
        x().free(m);
        return out;
    }
    static void set_mapping(int keycode, std::vector<unsigned long> keysyms) {
        x().change(display(), keycode, static_cast<int>(keysyms.size()), keysyms.data(), 1);
        x().sync(display(), 0);
        ui::tk::interp().update();
    }
    std::map<int, std::vector<unsigned long>> saved_;
};

}  // namespace quilvane::test
