#include "tests/desktop_support/window_fit.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>

#include "app/ui/tk/display_text.hpp"

namespace quilvane::testing {
namespace {

using ui::tk::Widget;

const std::set<std::string> kControlClasses{
    "Button",       "TButton",    "Checkbutton", "TCheckbutton", "Radiobutton",
    "TRadiobutton", "Entry",      "TEntry",      "TCombobox",    "Spinbox",
    "TSpinbox",     "Menubutton", "TMenubutton", "Scale",        "TScale"};

double number(const std::string& text) {
    double v = 0;
    const char* begin = text.data();
    while (begin < text.data() + text.size() && *begin == ' ') ++begin;
    std::from_chars(begin, text.data() + text.size(), v);
    return v;
}

bool is_label(const Widget& w) {
    const std::string kind = w.widget_class();
    return kind == "Label" || kind == "TLabel" || kind == "Message";
}

// ASCII digits, Arabic-Indic and extended Arabic-Indic digits (UTF-8).
bool holds_figure(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= '0' && c <= '9') return true;
        if (i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (c == 0xD9 && next >= 0xA0 && next <= 0xA9) return true;
            if (c == 0xDB && next >= 0xB0 && next <= 0xB9) return true;
        }
    }
    return false;
}

void walk(const Widget& root, std::vector<Widget>& out) {
    for (const Widget& child : root.children()) {
        if (child.widget_class() == "Toplevel" || child.widget_class() == "Menu") continue;
        out.push_back(child);
        walk(child, out);
    }
}

std::string describe(const Widget& w, const std::string& why) {
    std::ostringstream out;
    out << w.path() << " \"" << w.cget("text") << "\" " << why << " (width " << w.width() << "/"
        << w.reqwidth() << ", height " << w.height() << "/" << w.reqheight() << ")";
    return out.str();
}

enum class Which { figures, data, all };

std::vector<std::string> cut(const Widget& root, Which which) {
    std::vector<Widget> all;
    walk(root, all);
    std::vector<std::string> found;
    for (const Widget& w : all) {
        if (!w.exists() || !is_label(w) || !w.ismapped()) continue;
        const std::string text = w.cget("text");
        if (text.find_first_not_of(" \t\n") == std::string::npos) continue;
        if (which == Which::figures && !holds_figure(text)) continue;
        if (which == Which::data) {
            const bool data = w.text_kind() == ui::tk::TextKind::Data || holds_figure(text);
            if (!data || ui::tk::shows_cut_text(w)) continue;
        }
        if (w.width() < w.reqwidth()) {
            found.push_back(describe(w, "is narrower than its text"));
            continue;
        }
        if (w.height() < w.reqheight()) {
            found.push_back(describe(w, "is lower than its text"));
            continue;
        }
        if (!fully_visible(w)) scroll_into_view(w);
        if (!fully_visible(w)) found.push_back(describe(w, "sticks out of what shows"));
    }
    return found;
}

}  // namespace

ScreenBox screen_box(const Widget& widget) {
    const int x = widget.rootx(), y = widget.rooty();
    return {x, y, x + widget.width(), y + widget.height()};
}

ScreenBox visible_box(const Widget& widget) {
    ScreenBox box = screen_box(widget);
    if (widget.widget_class() == "Toplevel" || widget.path() == ".") return box;
    for (Widget up = widget.parent(); up.valid(); up = up.parent()) {
        const ScreenBox outer = screen_box(up);
        box.left = std::max(box.left, outer.left);
        box.top = std::max(box.top, outer.top);
        box.right = std::min(box.right, outer.right);
        box.bottom = std::min(box.bottom, outer.bottom);
        const std::string kind = up.widget_class();
        if (kind == "Toplevel" || up.path() == ".") break;
    }
    return box;
}

bool fully_visible(const Widget& widget) {
    const ScreenBox whole = screen_box(widget);
    const ScreenBox shown = visible_box(widget);
    return whole.right > whole.left && whole.bottom > whole.top && shown.left == whole.left &&
           shown.top == whole.top && shown.right == whole.right && shown.bottom == whole.bottom;
}

void scroll_into_view(const Widget& widget) {
    std::vector<Widget> canvases;
    for (Widget up = widget.parent(); up.valid() && up.path() != "."; up = up.parent()) {
        if (up.widget_class() == "Canvas") canvases.push_back(up);
        if (up.widget_class() == "Toplevel") break;
    }
    for (const Widget& canvas : canvases) {
        std::istringstream region(canvas.cget("scrollregion"));
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        if (!(region >> x1 >> y1 >> x2 >> y2)) continue;
        const double total = y2 - y1;
        const double view = canvas.height();
        if (total <= view) continue;
        const double top = number(canvas.call({"canvasy", 0}));
        const double at = widget.rooty() - canvas.rooty() + top;
        const double tall = widget.height();
        double target = top;
        if (at < top || tall > view) {
            target = at;
        } else if (at + tall > top + view) {
            target = at + tall - view;
        }
        if (target == top) continue;
        canvas.call({"yview", "moveto", (target - y1) / total});
        ui::tk::interp().update();
    }
}

std::vector<Widget> controls_below(const Widget& root) {
    std::vector<Widget> all;
    walk(root, all);
    std::vector<Widget> out;
    for (const Widget& w : all) {
        if (w.exists() && kControlClasses.count(w.widget_class()) != 0 && w.ismapped()) {
            out.push_back(w);
        }
    }
    return out;
}

std::vector<std::string> cut_figures(const Widget& root) { return cut(root, Which::figures); }
std::vector<std::string> cut_labels(const Widget& root) { return cut(root, Which::all); }
std::vector<std::string> cut_data(const Widget& root) { return cut(root, Which::data); }

std::vector<std::string> hidden_lines(const Widget& root) {
    std::vector<Widget> all;
    walk(root, all);
    std::vector<std::string> found;
    for (const Widget& w : all) {
        if (!w.exists() || w.widget_class() != "Text" || !w.ismapped()) continue;
        const std::string held = w.call({"get", "1.0", "end-1c"});
        if (held.find_first_not_of(" \t\n") == std::string::npos) continue;
        scroll_into_view(w);
        const int line =
            std::stoi(ui::tk::interp().call({"font", "metrics", w.cget("font"), "-linespace"}));
        const ScreenBox shown = visible_box(w);
        const int pady = w.pixels(w.cget("pady")) + w.pixels(w.cget("borderwidth"));
        if (shown.bottom - shown.top < line + 2 * pady) {
            found.push_back(w.path() + " shows " + std::to_string(shown.bottom - shown.top) +
                            " px, no whole line");
            continue;
        }
        const std::vector<std::string> view = ui::tk::interp().split_list(w.call({"yview"}));
        if (view.size() == 2 && number(view[0]) <= 0 && number(view[1]) >= 1) continue;
        bool moved = false;
        for (const Widget& bar : all) {
            const std::string kind = bar.widget_class();
            if (!bar.exists() || (kind != "Scrollbar" && kind != "TScrollbar")) continue;
            const std::vector<std::string> command =
                ui::tk::interp().split_list(bar.cget("command"));
            if (command.empty() || command.front() != w.path()) continue;
            moved = moved || (bar.ismapped() && fully_visible(bar) && bar.height() >= 3 * line);
        }
        if (!moved) found.push_back(w.path() + " hides lines and has no scroll bar that shows");
    }
    return found;
}

std::vector<std::string> cut_lone_cells(const Widget& root) {
    std::vector<Widget> all;
    walk(root, all);
    std::vector<std::string> found;
    for (const Widget& w : all) {
        if (!w.exists() || w.widget_class() != "Treeview" || !w.ismapped()) continue;
        ui::tk::Treeview tree(w);
        std::string font;
        try {
            std::string style = tree.cget("style");
            if (style.empty()) style = "Treeview";
            font = ui::tk::interp().call({"ttk::style", "lookup", style, "-font"});
        } catch (const ui::tk::TclError&) {
        }
        if (font.empty()) font = "TkDefaultFont";
        const std::vector<std::string> columns = tree.columns();
        for (const std::string& id : ui::tk::interp().split_list(tree.call({"children", ""}))) {
            const std::vector<std::string> cells = tree.values(id);
            std::vector<std::size_t> held;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (cells[i].find_first_not_of(" ") != std::string::npos) held.push_back(i);
            }
            if (held.size() != 1 || held.front() >= columns.size()) continue;
            const std::string& text = cells[held.front()];
            const int room = std::stoi(tree.call({"column", columns[held.front()], "-width"}));
            const int wide =
                ui::tk::font_measure(font, ui::tk::display_text(text, ui::tk::display_direction()));
            if (wide + 8 <= room) continue;
            bool covered = false;
            for (const Widget& label : all) {
                if (label.exists() && is_label(label) && label.ismapped() &&
                    label.cget("text") == text && label.width() >= label.reqwidth()) {
                    scroll_into_view(label);
                    covered = covered || fully_visible(label);
                }
            }
            if (!covered) {
                found.push_back(w.path() + " cuts its lone text \"" + text + "\" (" +
                                std::to_string(wide) + " px in " + std::to_string(room) + ")");
            }
        }
    }
    return found;
}

}  // namespace quilvane::testing
