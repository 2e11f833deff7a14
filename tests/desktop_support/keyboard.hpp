#pragma once
// Driving a real Tk window from the keyboard in tests: a key pressed on a widget that
// holds the focus, and a Tab or Shift-Tab walk that reads back every stop and what is
// wrong with it (hidden, outside the window or out of its scrolled view, or showing no
// focus). Interface thread only.
#include <cctype>
#include <functional>
#include <iostream>
#include <set>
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
