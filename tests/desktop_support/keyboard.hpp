#pragma once
// Driving a real Tk window from the keyboard in tests: a key pressed on a widget that
// holds the focus, and a Tab or Shift-Tab walk that reads back every stop and what is
// wrong with it (hidden, outside the window or out of its scrolled view, or showing no
// focus). Interface thread only.
#include <dlfcn.h>
#include <tk.h>

#include <cctype>
#include <functional>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::testing {

inline std::string focused_path() { return ui::tk::interp().call({"focus"}); }

// A request the X server answers: the events it made for the requests before it (focus,
// mapping, Configure) are in then, for the next turn of the event loop to handle.
inline void round_trip() { ui::tk::interp().call({"winfo", "pointerxy", "."}); }

// Whether `path`, or a widget inside it, holds the focus as Tk knows it.
inline bool focus_within(const std::string& path) {
    const std::string now = focused_path();
    return now == path || now.rfind(path + ".", 0) == 0;
}

// Waits, at most `ms`, until `done` holds, for what Tk learns from the X server: the focus
// it asked for (from the server's FocusIn), the focus given to a window not yet mapped
// (once the server reports it visible), a window mapped. Each may come after one update;
// after a round trip the server's answers are in, and the wait ends as soon as it holds.
inline bool wait_for(const std::function<bool()>& done, int ms = 2000) {
    round_trip();
    return ui::tk::interp().run_until(done, ms);
}

// Waits, at most `ms`, until `path` holds the focus.
inline bool wait_for_focus(const std::string& path, int ms = 2000) {
    return wait_for([&] { return focused_path() == path; }, ms);
}

// Gives `path` the focus (forced: Xvfb has no window manager to hand it over) and waits,
// at most `ms`, until it, or a widget inside it (an input's editor), holds it.
inline bool force_focus(const std::string& path, int ms = 2000) {
    ui::tk::interp().call({"focus", "-force", path});
    if (wait_for([&] { return focus_within(path); }, ms)) return true;
    std::cerr << "The focus did not reach " << path << "; it is on \"" << focused_path() << "\".\n";
    return false;
}

// Whether a classic button pressed from the keyboard is still showing itself pressed: it
// runs its command when that ends, on a timer 100 ms after the key.
inline bool button_press_pending() {
    return ui::tk::interp().eval_trusted(R"(apply {{} {
    foreach id [after info] {
        if {[string match *ButtonInvokeEnd* [lindex [after info $id] 0]]} { return 1 }
    }
    return 0
}})") == "1";
}

// Gives `widget` the focus, then sends it `sequence` as the keyboard would, and waits until
// what the key started has run (a classic button's command comes after its press ends).
inline void press_key(const ui::tk::Widget& widget, const std::string& sequence) {
    auto& ip = ui::tk::interp();
    force_focus(widget.path());
    ip.update();
    ip.call({"event", "generate", widget.path(), sequence});
    ip.update();
    ip.run_until([] { return !button_press_pending(); }, 2000);
    ip.update();
}

// Types `keysyms` through the X server (its test extension), all of them sent before the
// toolkit reads any, as a quick typist's keys wait in the queue: the server hands each to
// the window that has the keyboard, and the toolkit to its focus as it stands when it takes
// that key. Nothing scheduled (an input's poll) runs between two keys unless its time has
// come. A capital is its key with Shift; "Control-NAME" is NAME with Control. Throws
// when the server has no test extension.
inline void type_ahead(const std::vector<std::string>& keysyms) {
    using Display = void;
    struct X {
        int (*fake_key)(Display*, unsigned, int, unsigned long);
        unsigned char (*keycode_of)(Display*, unsigned long);
        unsigned long (*keysym_of)(Display*, unsigned char, int, int);
        unsigned long (*named)(const char*);
        int (*sync)(Display*, int);
    };
    static const X x = [] {
        void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (xtst == nullptr) throw std::runtime_error("no libXtst.so.6 to type with");
        auto sym = [](void* from, const char* name) {
            void* p = dlsym(from, name);
            if (p == nullptr) throw std::runtime_error(std::string("no ") + name);
            return p;
        };
        X f{};
        f.fake_key = reinterpret_cast<decltype(f.fake_key)>(sym(xtst, "XTestFakeKeyEvent"));
        f.keycode_of =
            reinterpret_cast<decltype(f.keycode_of)>(sym(RTLD_DEFAULT, "XKeysymToKeycode"));
        f.keysym_of =
            reinterpret_cast<decltype(f.keysym_of)>(sym(RTLD_DEFAULT, "XkbKeycodeToKeysym"));
        f.named = reinterpret_cast<decltype(f.named)>(sym(RTLD_DEFAULT, "XStringToKeysym"));
        f.sync = reinterpret_cast<decltype(f.sync)>(sym(RTLD_DEFAULT, "XSync"));
        return f;
    }();
    auto& ip = ui::tk::interp();
    Display* display = Tk_Display(Tk_MainWindow(ip.raw()));
    const unsigned shift = x.keycode_of(display, x.named("Shift_L"));
    const unsigned control = x.keycode_of(display, x.named("Control_L"));
    for (std::string name : keysyms) {
        const bool with_control = name.rfind("Control-", 0) == 0;
        if (with_control) name.erase(0, 8);
        const unsigned long keysym = x.named(name.c_str());
        const unsigned code = x.keycode_of(display, keysym);
        if (keysym == 0 || code == 0) throw std::runtime_error("no key types " + name);
        const auto key = static_cast<unsigned char>(code);
        const bool shifted =
            x.keysym_of(display, key, 0, 0) != keysym && x.keysym_of(display, key, 0, 1) == keysym;
        if (with_control) x.fake_key(display, control, 1, 0);
        if (shifted) x.fake_key(display, shift, 1, 0);
        x.fake_key(display, code, 1, 0);
        x.fake_key(display, code, 0, 0);
        if (shifted) x.fake_key(display, shift, 0, 0);
        if (with_control) x.fake_key(display, control, 0, 0);
    }
    // Every key has reached the program's queue before the first is taken.
    x.sync(display, 0);
    ip.update();
}

// The key symbols that type `word` (letters and digits), one a character.
inline std::vector<std::string> keysyms_of(const std::string& word) {
    std::vector<std::string> out;
    for (char c : word) out.push_back(std::string(1, c));
    return out;
}

// Why `path` is no good stop in `window`, or "" when it is one: it must be viewable, lie
// inside the window and inside the visible part of every scrolled canvas around it, and
// show that it has the focus (a highlight ring in a colour of its own, a themed widget,
// or an input that shows its caret).
inline std::string stop_fault(const std::string& path, const ui::tk::Widget& window) {
    auto& ip = ui::tk::interp();
    const ui::tk::Widget w(path);
    if (!w.exists()) return "gone";
    if (!w.viewable()) return "not viewable";
    const std::string klass = w.widget_class();
    if (w.width() <= 1 || w.height() <= 1) return klass + " has no size";
    const int slack = 2;
    if (w.rootx() < window.rootx() - slack || w.rooty() < window.rooty() - slack ||
        w.rootx() + w.width() > window.rootx() + window.width() + slack ||
        w.rooty() + w.height() > window.rooty() + window.height() + slack) {
        return klass + " outside the window";
    }
    for (ui::tk::Widget p = w.parent(); p.valid() && p.path() != "."; p = p.parent()) {
        if (p.widget_class() != "Canvas") continue;
        if (w.rooty() < p.rooty() - slack ||
            w.rooty() + w.height() > p.rooty() + p.height() + slack) {
            return klass + " scrolled out of view";
        }
    }
    static const std::set<std::string> inputs{"Entry",  "Text",      "Spinbox",  "Listbox",
                                              "TEntry", "TCombobox", "TSpinbox", "Treeview"};
    const bool themed =
        klass.size() > 1 && klass[0] == 'T' && std::isupper(static_cast<unsigned char>(klass[1]));
    if (klass == "Treeview") {
        // A table shows the focus by its border, which its style colours anew with it.
        std::string style = w.cget("style");
        if (style.empty()) style = klass;
        const auto lookup = [&](const char* state) {
            return ip.call(
                {"ttk::style", "lookup", style, "-bordercolor", std::vector<std::string>{state}});
        };
        if (lookup("focus") == lookup("!focus")) return "Treeview shows no focus (" + style + ")";
    }
    if (inputs.count(klass) != 0 || themed) {
        return "";
    }
    // The Linux editor of an input shows its caret; an input's frame hands the focus on.
    if (klass == "Canvas" && ui::components::rtl_text_input_at(w.parent()) != nullptr) return "";
    // The Linux editor's canvas lights the ring of the input's frame.
    const ui::tk::Widget ring = klass == "Canvas" ? w.parent() : w;
    if (!ring.has_option("highlightthickness") || std::stoi(ring.cget("highlightthickness")) < 1)
        return klass + " shows no focus ring (takefocus \"" + ring.cget("takefocus") + "\", " +
               std::to_string(ring.children().size()) + " children)";
    ip.update_idletasks();
    const std::string lit =
        klass == "Canvas" ? ring.cget("highlightbackground") : ring.cget("highlightcolor");
    const std::string bg = ring.cget("background");
    if (lit == bg && klass != "Canvas") return klass + " rings in its own background";
    return "";
}

// Tab (or Shift-Tab) from `start` through `window` until the focus comes back to a stop
// already seen (or `limit` stops); answers the stops in order. `step` runs after each
// key (an input's poll, say).
inline std::vector<std::string> tab_walk(const ui::tk::Widget& start, bool backwards,
                                         std::size_t limit = 400,
                                         const std::function<void()>& step = {}) {
    auto& ip = ui::tk::interp();
    force_focus(start.path());
    ip.update();
    std::vector<std::string> stops;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < limit; ++i) {
        const std::string at = focused_path();
        if (at.empty()) break;
        ip.call({"event", "generate", at, backwards ? "<Shift-Tab>" : "<Tab>"});
        ip.update();
        if (step) step();
        ip.update();
        const std::string now = focused_path();
        if (now.empty() || now == at) break;
        if (!seen.insert(now).second) break;
        stops.push_back(now);
    }
    return stops;
}

}  // namespace quilvane::testing
