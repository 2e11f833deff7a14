#pragma once
// Whether a Tab walk follows the reading order of what it visits: rows from the top down,
// and within a row from the reading start (the right in Arabic, the left in English), a
// field before the buttons beside it that act on it. Interface thread only.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/desktop_support/keyboard.hpp"

namespace quilvane::testing {

struct StopBox {
    std::string path;
    int left = 0, top = 0, right = 0, bottom = 0;
    bool button = false;
    std::string name;  // class and text, for the messages
};

// Where `path` lies on the screen now; a text input's editor stands for its input's frame.
inline StopBox stop_box(const std::string& path) {
    ui::tk::Widget w(path);
    if (w.path() != "." && ui::components::rtl_text_input_at(w.parent()) != nullptr) w = w.parent();
    StopBox box{w.path(), w.rootx(), w.rooty(), w.rootx() + w.width(), w.rooty() + w.height()};
    const std::string klass = w.widget_class();
    box.button = klass == "Button" || klass == "TButton";
    box.name = klass;
    if (w.has_option("text")) box.name += " \"" + w.cget("text") + "\"";
    return box;
}

// Two stops share a row when each reaches the middle height of the other.
inline bool same_row(const StopBox& a, const StopBox& b) {
    const int a_mid = (a.top + a.bottom) / 2, b_mid = (b.top + b.bottom) / 2;
    return (a_mid >= b.top && a_mid < b.bottom) || (b_mid >= a.top && b_mid < a.bottom);
}

// What is wrong with going from `a` to `b`, or "" when it follows the reading order.
inline std::string reading_order_fault(const StopBox& a, const StopBox& b, bool rtl) {
    if (same_row(a, b)) {
        if (a.button && !b.button) return "a button before the field of its row";
        if (a.button != b.button) return "";  // a field, then the buttons that act on it
        const bool onward =
            rtl ? b.right <= a.right && b.left < a.left : b.left >= a.left && b.right > a.right;
        return onward ? "" : "against the reading direction of its row";
    }
    if (b.bottom > a.top) return "";
    // Up into a column of its own further on is the next pane (a list, then its details).
    const bool beside = rtl ? b.right <= a.left : b.left >= a.right;
    return beside ? "" : "back up the form";
}

// What is wrong with the focus moving from `from` to `to`, judged where both stand once
// `to` has the focus (one scrolled view moves them alike), or "" when nothing is. A move
// into the widget itself (an input's frame handing the focus to its editor) is none.
inline std::string reading_step_fault(const std::string& from, const std::string& to, bool rtl) {
    const StopBox a = stop_box(from), b = stop_box(to);
    if (a.path == b.path || b.path.rfind(a.path + ".", 0) == 0) return "";
    const std::string why = reading_order_fault(a, b, rtl);
    if (why.empty()) return "";
    return a.name + " " + a.path + " -> " + b.name + " " + b.path + ": " + why;
}

// Tab once round `window` from its first stop, `step` running after each key; answers the
// faults of every step between two stops that `judged` accepts (every step without it).
inline std::vector<std::string> reading_walk_faults(
    const ui::tk::Widget& window, bool rtl, const std::function<void()>& step,
    const std::function<bool(const std::string&, const std::string&)>& judged = {}) {
    auto& ip = ui::tk::interp();
    std::vector<std::string> faults;
    if (step) step();  // a load that ends at the first poll enables its buttons
    std::string at = ip.call({"tk_focusNext", window.path()});
    force_focus(at);
    std::set<std::string> seen{stop_box(at).path};
    for (int i = 0; i < 400; ++i) {
        ip.call({"event", "generate", at, "<Tab>"});
        ip.update();
        if (step) step();
        const std::string now = ip.call({"focus"});
        if (now.empty() || now == at) break;
        // Into the input it stood on (its frame hands the focus to its editor): Tab again.
        const std::string stop = stop_box(now).path;
        if (stop == stop_box(at).path) {
            at = now;
            continue;
        }
        if (!seen.insert(stop).second) break;
        if (!judged || judged(at, now)) {
            const std::string why = reading_step_fault(at, now, rtl);
            if (!why.empty()) faults.push_back(why);
        }
        at = now;
    }
    if (seen.size() < 2) faults.push_back("fewer than two stops in " + window.path());
    return faults;
}

}  // namespace quilvane::testing
