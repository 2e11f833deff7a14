/*
 * Measures live Tk widgets and reports, as readable strings, the texts and controls that a window
 * cuts, covers or hides. The checks gather the tree below a root through walk(), keep the mapped
 * widgets of their kind and compare the room these have with the room they need; an empty result
 * means nothing was found. Where the lines as drawn matter, tk_lines() works out the toolkit's
 * wrapping again. Several checks scroll canvases while they measure, so a view may stand elsewhere
 * afterwards. wait_for_window() belongs before them, because sizes read earlier may not be the
 * final ones.
 */
#include "tests/desktop_support/window_fit.hpp"

#include <algorithm>
#include <charconv>
#include <regex>
#include <set>
#include <sstream>

#include "app/ui/components/linux_text_editor.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/tk/display_text.hpp"

namespace quilvane::testing {
namespace {

using ui::tk::Widget;

const std::set<std::string> kButtonClasses{"Button",       "TButton",     "Checkbutton",
                                           "TCheckbutton", "Radiobutton", "TRadiobutton",
                                           "Menubutton",   "TMenubutton"};

// Contains every class of kButtonClasses as well as the entry, choice and scale classes. A class
// added there should be added here too, or controls_below() will pass over it.
const std::set<std::string> kControlClasses{
    "Button",       "TButton",    "Checkbutton", "TCheckbutton", "Radiobutton",
    "TRadiobutton", "Entry",      "TEntry",      "TCombobox",    "Spinbox",
    "TSpinbox",     "Menubutton", "TMenubutton", "Scale",        "TScale"};

// Reads the leading number of a Tcl result. from_chars ignores the locale, so a decimal point
// works under every interface language, but it takes no leading blanks, hence the skipping. Text
// that is no number gives 0.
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
    // Steps byte by byte, which is sound in UTF-8 because a lead byte cannot occur inside another
    // character. The Arabic-Indic three, U+0663, is D9 A3 and matches the first pair; the extended
    // three, U+06F3, is DB B3 and matches the second.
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

// Collects depth first, each parent before its children, and leaves out the root itself. Nested
// toplevels and menus are skipped with all they hold, since they are windows of their own and do
// not share this one's room.
void walk(const Widget& root, std::vector<Widget>& out) {
    for (const Widget& child : root.children()) {
        if (child.widget_class() == "Toplevel" || child.widget_class() == "Menu") continue;
        out.push_back(child);
        walk(child, out);
    }
}

// The widgets under `root` that exist, show and are of a kind `wanted` takes.
template <typename Wanted>
std::vector<Widget> mapped_below(const Widget& root, Wanted wanted) {
    std::vector<Widget> all;
    walk(root, all);
    std::vector<Widget> out;
    for (const Widget& w : all) {
        // Existence is asked first, so that neither the filter nor the mapped query runs on a
        // widget that has been destroyed.
        if (w.exists() && wanted(w) && w.ismapped()) out.push_back(w);
    }
    return out;
}

std::string describe(const Widget& w, const std::string& why) {
    std::ostringstream out;
    // Each pair is the size given, then the size asked for: "width 80/112" is a label that got 80
    // pixels and wants 112.
    out << w.path() << " \"" << w.cget("text") << "\" " << why << " (width " << w.width() << "/"
        << w.reqwidth() << ", height " << w.height() << "/" << w.reqheight() << ")";
    return out.str();
}

enum class Which { figures, data, all };

// Shared body of cut_figures(), cut_labels() and cut_data(); `which` only narrows the labels
// looked at. A label is reported at most once, for the first fault found, and size is tested
// before position because scrolling cannot cure a label that is too small.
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
            // A figure makes a label data whatever its text kind. Text already shown with a cut
            // mark is let through, as the reader can see that something is missing.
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
        // Being scrolled away is no fault in itself, so the label gets a chance to come into view
        // before it is judged. The scrolling is vertical only, so a label that sticks out sideways
        // is still reported.
        if (!fully_visible(w)) scroll_into_view(w);
        if (!fully_visible(w)) found.push_back(describe(w, "sticks out of what shows"));
    }
    return found;
}

}  // namespace

ScreenBox screen_box(const Widget& widget) {
    // The right and bottom edges are exclusive: a widget at x 100 with width 50 spans 100 to 150
    // and its last pixel column is 149.
    const int x = widget.rootx(), y = widget.rooty();
    return {x, y, x + widget.width(), y + widget.height()};
}

ScreenBox visible_box(const Widget& widget) {
    ScreenBox box = screen_box(widget);
    // A toplevel is not clipped by a parent, so its own box is the answer, even where it reaches
    // past the screen.
    if (widget.widget_class() == "Toplevel" || widget.path() == ".") return box;
    for (Widget up = widget.parent(); up.valid(); up = up.parent()) {
        const ScreenBox outer = screen_box(up);
        // Each ancestor can only shrink the box. A label at 280..340 in a canvas at 0..300 is left
        // with 280..300; one at 320..380 ends as 320..300, which is the empty case.
        box.left = std::max(box.left, outer.left);
        box.top = std::max(box.top, outer.top);
        box.right = std::min(box.right, outer.right);
        box.bottom = std::min(box.bottom, outer.bottom);
        const std::string kind = up.widget_class();
        // Tested after the clipping, so the toplevel's own box still counts but nothing beyond it
        // does.
        if (kind == "Toplevel" || up.path() == ".") break;
    }
    return box;
}

bool fully_visible(const Widget& widget) {
    const ScreenBox whole = screen_box(widget);
    const ScreenBox shown = visible_box(widget);
    // The size test comes first because an empty box would otherwise equal its own clipped box and
    // pass as visible.
    return whole.right > whole.left && whole.bottom > whole.top && shown.left == whole.left &&
           shown.top == whole.top && shown.right == whole.right && shown.bottom == whole.bottom;
}

void scroll_into_view(const Widget& widget) {
    std::vector<Widget> canvases;
    // Walking upwards puts the innermost canvas first. That order matters: moving an inner canvas
    // shifts the widget, and the outer ones must then be scrolled for its new place.
    for (Widget up = widget.parent(); up.valid() && up.path() != "."; up = up.parent()) {
        if (up.widget_class() == "Canvas") canvases.push_back(up);
        if (up.widget_class() == "Toplevel") break;
    }
    for (const Widget& canvas : canvases) {
        std::istringstream region(canvas.cget("scrollregion"));
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // A canvas with no scroll region, or one that does not read as four numbers, has nothing
        // to scroll by and is passed over.
        if (!(region >> x1 >> y1 >> x2 >> y2)) continue;
        const double total = y2 - y1;
        const double view = canvas.height();
        if (total <= view) continue;
        const double top = number(canvas.call({"canvasy", 0}));
        // The distance between the two screen positions is the widget's offset in the view; adding
        // the canvas coordinate at the view's top turns it into a canvas coordinate that can be
        // compared with `top`.
        const double at = widget.rooty() - canvas.rooty() + top;
        const double tall = widget.height();
        double target = top;
        // Moves as little as needed: up to the widget's top when it starts above the view or is
        // taller than it, otherwise down until its bottom touches the view's. With top 100, view
        // 200 and a widget at 350 that is 30 tall, the target is 350 + 30 - 200 = 180.
        if (at < top || tall > view) {
            target = at;
        } else if (at + tall > top + view) {
            target = at + tall - view;
        }
        if (target == top) continue;
        // moveto takes a fraction of the scroll region, so the region's own start comes off first.
        // Target 180 in a region from 0 to 1000 gives 0.18.
        canvas.call({"yview", "moveto", (target - y1) / total});
        // The widget's screen position changes only once the move is processed, and the next
        // canvas out reads that position.
        ui::tk::interp().update();
    }
}

std::vector<Widget> controls_below(const Widget& root) {
    std::vector<Widget> all;
    walk(root, all);
    std::vector<Widget> out;
    for (const Widget& w : all) {
        // Mapped is not the same as visible: a control scrolled out of a canvas still counts, so a
        // caller can go on to test whether scrolling reaches it.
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
        // Tk ends every text widget with a newline of its own; end-1c leaves it out.
        const std::string held = w.call({"get", "1.0", "end-1c"});
        if (held.find_first_not_of(" \t\n") == std::string::npos) continue;
        scroll_into_view(w);
        const int line =
            std::stoi(ui::tk::interp().call({"font", "metrics", w.cget("font"), "-linespace"}));
        const ScreenBox shown = visible_box(w);
        // Padding and border take room above and below the text, hence twice in the test. With a
        // line of 17 pixels, padding 2 and border 1, at least 17 + 2 * 3 = 23 pixels must show.
        const int pady = w.pixels(w.cget("pady")) + w.pixels(w.cget("borderwidth"));
        if (shown.bottom - shown.top < line + 2 * pady) {
            found.push_back(w.path() + " shows " + std::to_string(shown.bottom - shown.top) +
                            " px, no whole line");
            continue;
        }
        const std::vector<std::string> view = ui::tk::interp().split_list(w.call({"yview"}));
        // yview answers with the fractions of the text at the top and bottom of the view; 0 and 1
        // mean that every line is showing and no scroll bar is needed.
        if (view.size() == 2 && number(view[0]) <= 0 && number(view[1]) >= 1) continue;
        bool moved = false;
        for (const Widget& bar : all) {
            const std::string kind = bar.widget_class();
            if (!bar.exists() || (kind != "Scrollbar" && kind != "TScrollbar")) continue;
            const std::vector<std::string> command =
                ui::tk::interp().split_list(bar.cget("command"));
            // A bar is tied to this text by its command, such as ".f.t yview", whose first word is
            // the path of the widget it moves. Bars that serve other widgets are ignored.
            if (command.empty() || command.front() != w.path()) continue;
            // A bar squeezed below three text lines in height does not count as usable.
            moved = moved || (bar.ismapped() && fully_visible(bar) && bar.height() >= 3 * line);
        }
        if (!moved) found.push_back(w.path() + " hides lines and has no scroll bar that shows");
    }
    return found;
}

std::vector<std::string> cut_buttons(const Widget& root) {
    std::vector<std::string> found;
    for (const Widget& w : mapped_below(
             root, [](const Widget& b) { return kButtonClasses.count(b.widget_class()) != 0; })) {
        // A button without text, such as one that shows only an image, has no label to cut.
        if (w.cget("text").find_first_not_of(" \t\n") == std::string::npos) continue;
        if (w.width() < w.reqwidth()) {
            found.push_back(describe(w, "is narrower than its label"));
        } else if (w.height() < w.reqheight()) {
            found.push_back(describe(w, "is lower than its label"));
        }
    }
    return found;
}

namespace {

// The lines the toolkit draws `line` in when it wraps at `wrap` pixels: at the last blank
// that fits, inside a word only when not even one word fits.
std::vector<std::string> tk_lines(const std::string& line, int wrap, const std::string& font) {
    // A wrap of 0 means that Tk does not wrap. A line that fits is returned untouched, blanks
    // included, while a longer one is rebuilt word by word with single blanks.
    if (wrap <= 0 || ui::tk::font_measure(font, line) <= wrap) return {line};
    std::vector<std::string> out;
    std::string current;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        // Fills each line greedily. With a wrap of 100, a blank of 5 and words of 40, 50 and 30
        // pixels, the first two make 95 and stay together; the third would make 130 and starts a
        // new line.
        const std::string joined = current.empty() ? word : current + " " + word;
        if (ui::tk::font_measure(font, joined) <= wrap) {
            current = joined;
            continue;
        }
        if (!current.empty()) out.push_back(current);
        current.clear();
        // A word wider than the wrap is broken where it runs out of room.
        while (ui::tk::font_measure(font, word) > wrap && word.size() > 1) {
            // Starts at one byte even if that is already too wide, so every pass shortens the word
            // and the loop ends.
            std::size_t fit = 1;
            while (fit < word.size() && ui::tk::font_measure(font, word.substr(0, fit + 1)) <= wrap)
                ++fit;
            out.push_back(word.substr(0, fit));
            word = word.substr(fit);
        }
        // What is left of a broken word opens the next line, and the words after it may still join
        // it there.
        current = word;
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

}  // namespace

std::vector<std::string> broken_amounts(const Widget& root) {
    // Takes either a figure grouped by commas or a plain one with two decimals, each with an
    // optional three-letter code. "1,250.00 EUR" is one amount including its code, "12.50" matches
    // by its decimals, and "1250" is not taken for an amount.
    static const std::regex amount(
        "[0-9]{1,3}(,[0-9]{3})+(\\.[0-9]+)?( [A-Z]{3}\\b)?|[0-9]+\\.[0-9]{2}( [A-Z]{3}\\b)?");
    std::vector<std::string> found;
    for (const Widget& w : mapped_below(root, is_label)) {
        const std::string text = w.cget("text");
        if (!holds_figure(text)) continue;
        std::vector<std::string> amounts;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), amount);
             it != std::sregex_iterator(); ++it) {
            amounts.push_back(it->str());
        }
        if (amounts.empty()) continue;
        // What the toolkit was given to draw, and whether it wraps that again itself.
        const std::string drawn = ui::tk::interp().call({w.path(), "cget", "-text"});
        const std::string font = ui::tk::interp().call({w.path(), "cget", "-font"});
        const int wrap = w.pixels(ui::tk::interp().call({w.path(), "cget", "-wraplength"}));
        std::vector<std::string> lines;
        std::istringstream given(drawn);
        for (std::string line; std::getline(given, line);) {
            for (std::string& part : tk_lines(line, wrap, font)) lines.push_back(std::move(part));
        }
        for (const std::string& a : amounts) {
            bool whole = false;
            // One line that holds the amount with its code is enough. "1,250.00 EUR" drawn as
            // "1,250.00" and then "EUR" is found in neither line and so counts as broken.
            for (const std::string& line : lines)
                whole = whole || line.find(a) != std::string::npos;
            if (!whole)
                found.push_back(describe(w, "breaks the amount \"" + a + "\" across lines"));
        }
    }
    return found;
}

std::vector<std::string> hidden_input_lines(const Widget& root) {
    std::vector<std::string> found;
    for (const Widget& w :
         mapped_below(root, [](const Widget& f) { return f.widget_class() == "Frame"; })) {
        const ui::components::RtlTextInput* input = ui::components::rtl_text_input_at(w);
        if (input == nullptr || !input->multiline()) continue;
        // Only this editor tells its lines and scroll position, so inputs backed by another native
        // control are passed over.
        const auto* editor =
            dynamic_cast<const ui::components::LinuxTextEditor*>(input->native_control());
        if (editor == nullptr) continue;
        if (input->get().find_first_not_of(" \t\n") == std::string::npos) continue;
        // This does not end the check: an input that opens further down and also lacks a scroll
        // bar is reported twice.
        if (editor->first_line() != 0) {
            found.push_back(w.path() + " opens at line " + std::to_string(editor->first_line()) +
                            ", its first line out of view");
        }
        const int lines = static_cast<int>(editor->layout().lines().size());
        if (lines <= editor->shown_lines()) continue;
        scroll_into_view(w);
        const Widget& bar = editor->scrollbar();
        // The order matters: an empty handle or a destroyed bar must be ruled out before its
        // geometry is asked for.
        if (!bar.valid() || !bar.exists() || !bar.ismapped() || !fully_visible(bar)) {
            found.push_back(w.path() + " shows " + std::to_string(editor->shown_lines()) + " of " +
                            std::to_string(lines) + " lines and no scroll bar");
        }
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
            // A table with no style of its own is drawn in ttk's default one, named after its
            // class. If the lookup fails or names no font, the default font stands in for the
            // measurement.
            if (style.empty()) style = "Treeview";
            font = ui::tk::interp().call({"ttk::style", "lookup", style, "-font"});
        } catch (const ui::tk::TclError&) {
        }
        if (font.empty()) font = "TkDefaultFont";
        const std::vector<std::string> columns = tree.columns();
        // The children of the empty id are the top-level rows; rows nested under them are not
        // looked at.
        for (const std::string& id : ui::tk::interp().split_list(tree.call({"children", ""}))) {
            const std::vector<std::string> cells = tree.values(id);
            std::vector<std::size_t> held;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (cells[i].find_first_not_of(" ") != std::string::npos) held.push_back(i);
            }
            // Only rows with exactly one filled cell matter here. The second test guards the
            // column lookup below, as a row may hold more values than the table has columns.
            if (held.size() != 1 || held.front() >= columns.size()) continue;
            const std::string& text = cells[held.front()];
            const int room = std::stoi(tree.call({"column", columns[held.front()], "-width"}));
            const int wide =
                ui::tk::font_measure(font, ui::tk::display_text(text, ui::tk::display_direction()));
            // Leaves 8 pixels beyond the text itself: a text of 150 pixels needs a column of at
            // least 158.
            if (wide + 8 <= room) continue;
            bool covered = false;
            // A label makes up for the cut cell by its text alone: any label below the root
            // counts, wherever it stands, if it holds exactly the same text, is wide enough and
            // can be scrolled fully into view.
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

bool wait_for_window(const ui::tk::Widget& top, int width, int height, int ms) {
    auto& ip = ui::tk::interp();
    ip.update();                           // the window asks the server for its size when idle
    ip.call({"winfo", "pointerxy", "."});  // a round trip: the server's answers are in
    // Both sizes must match exactly, so a window manager that grants another size makes this run
    // out its time and answer false.
    const bool there = ip.run_until(
        [&] { return top.viewable() && top.width() == width && top.height() == height; }, ms);
    ip.update();  // the new size is laid out when idle
    return there;
}

}  // namespace quilvane::testing

namespace quilvane::testing {
namespace {

// Whether two boxes share more than a sliver (`slack` pixels each way).
bool overlap(const ScreenBox& a, const ScreenBox& b, int slack = 0) {
    // The shared stretch must exceed the slack both across and down. Boxes at 0..50 and 49..90
    // share one pixel, which counts with slack 0 but not with 1; boxes that only touch share none.
    return std::min(a.right, b.right) - std::max(a.left, b.left) > slack &&
           std::min(a.bottom, b.bottom) - std::max(a.top, b.top) > slack;
}

// Whether `w` shows a text or takes input: what a label must not lie under.
bool shows_text_or_input(const Widget& w) {
    const std::string kind = w.widget_class();
    // Controls count even when blank, since an empty entry still takes input. A label must hold
    // some text to count.
    if (kControlClasses.count(kind) != 0) return true;
    if (!is_label(w) && kButtonClasses.count(kind) == 0) return false;
    return w.cget("text").find_first_not_of(" \t\n") != std::string::npos;
}

// The widest line the toolkit draws of a classic label's text, in pixels.
int drawn_width(const Widget& w) {
    ui::tk::Interp& ip = ui::tk::interp();
    const std::string drawn = ip.call({w.path(), "cget", "-text"});
    std::string font = ip.call({w.path(), "cget", "-font"});
    if (font.empty()) font = "TkDefaultFont";
    const int wrap = w.pixels(ip.call({w.path(), "cget", "-wraplength"}));
    int widest = 0;
    std::istringstream given(drawn);
    // Line breaks in the text come first, then each piece is wrapped on its own, so the width is
    // that of the widest drawn line and not of the whole text.
    for (std::string line; std::getline(given, line);) {
        for (const std::string& part : tk_lines(line, wrap, font)) {
            widest = std::max(widest, ui::tk::font_measure(font, part));
        }
    }
    return widest;
}

// The room a classic label leaves its text across.
int text_room(const Widget& w) {
    ui::tk::Interp& ip = ui::tk::interp();
    int insets = 0;
    for (const char* option : {"-borderwidth", "-highlightthickness", "-padx"}) {
        insets += w.pixels(ip.call({w.path(), "cget", option}));
    }
    // Each inset lies on both sides. A label 120 wide with border 1, focus ring 1 and padding 4
    // has 120 - 2 * 6 = 108 pixels for its text.
    return w.width() - 2 * insets;
}

// Whether `canvas` belongs to a text editor, whose lines scroll inside it.
bool editor_canvas(const Widget& canvas) {
    Widget up = canvas.parent();
    // Climbs at most three levels, so a canvas set deeper inside an input than that is treated as
    // an ordinary one.
    for (int depth = 0; depth < 3 && up.valid() && up.path() != "."; ++depth, up = up.parent()) {
        if (up.widget_class() == "Frame" && ui::components::rtl_text_input_at(up) != nullptr) {
            return true;
        }
    }
    return false;
}

// Works in canvas coordinates throughout: bbox reports them and canvasx turns the view's left edge
// into them, so positions compare directly however far the canvas is scrolled.
void overrun_canvas_texts(const Widget& canvas, std::vector<std::string>& found) {
    ui::tk::Interp& ip = ui::tk::interp();
    struct Item {
        int id;
        std::string text;
        ScreenBox box;
    };
    std::vector<Item> texts;
    for (const std::string& id : ip.split_list(canvas.call({"find", "withtag", "all"}))) {
        if (canvas.call({"type", id}) != "text" ||
            canvas.call({"itemcget", id, "-state"}) == "hidden")
            continue;
        const std::string text = ui::tk::Canvas(canvas).itemcget(std::stoi(id), "text");
        if (text.find_first_not_of(" \t\n") == std::string::npos) continue;
        const std::vector<std::string> box = ip.split_list(canvas.call({"bbox", id}));
        // Tk gives an empty answer for an item that has no box, and such an item cannot overlap
        // anything.
        if (box.size() != 4) continue;
        texts.push_back({std::stoi(id), text,
                         ScreenBox{std::stoi(box[0]), std::stoi(box[1]), std::stoi(box[2]),
                                   std::stoi(box[3])}});
    }
    if (texts.empty()) return;
    // What the canvas shows across, in its own coordinates; one that scrolls across shows
    // the rest by scrolling.
    const bool scrolls_across = !canvas.cget("xscrollcommand").empty();
    const int left = static_cast<int>(number(canvas.call({"canvasx", 0})));
    const int right = left + canvas.width();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Item& a = texts[i];
        const std::string named = canvas.path() + " item " + std::to_string(a.id) + " \"" + a.text;
        if (!scrolls_across && (a.box.left < left || a.box.right > right)) {
            found.push_back(named + "\" runs past the canvas (" + std::to_string(a.box.left) +
                            ".." + std::to_string(a.box.right) + " in " + std::to_string(left) +
                            ".." + std::to_string(right) + ")");
        }
        // Starting after `i` meets each pair once. The slack of one pixel keeps items that merely
        // graze each other from being reported.
        for (std::size_t k = i + 1; k < texts.size(); ++k) {
            if (overlap(a.box, texts[k].box, 1)) {
                found.push_back(named + "\" lies on item " + std::to_string(texts[k].id) + " \"" +
                                texts[k].text + "\"");
            }
        }
    }
}

}  // namespace

std::vector<std::string> overrun_texts(const Widget& root) {
    std::vector<Widget> all;
    walk(root, all);
    std::vector<std::string> found;
    for (const Widget& w : all) {
        if (!w.exists() || !w.ismapped()) continue;
        const std::string kind = w.widget_class();
        if (kind == "Canvas") {
            if (!editor_canvas(w)) overrun_canvas_texts(w, found);
            continue;
        }
        // Only the classic label is measured, because drawn_width() and text_room() read its own
        // border, padding and wrap options.
        if (kind != "Label") continue;
        const std::string text = w.cget("text");
        if (text.find_first_not_of(" \t\n") == std::string::npos) continue;
        // A label with an image may draw it in place of the text, so the text's width would say
        // nothing about what shows.
        if (!ui::tk::interp().call({w.path(), "cget", "-image"}).empty()) continue;
        const int drawn = drawn_width(w);
        const int room = text_room(w);
        if (drawn > room) {
            found.push_back(describe(
                w, "draws " + std::to_string(drawn) + " px of text in " + std::to_string(room)));
        }
        const ScreenBox box = screen_box(w);
        // Only siblings are compared, since they share one parent's area and can be placed over
        // each other. The boxes are not clipped, so an overlap counts even while it is scrolled
        // out of view.
        for (const Widget& other : w.parent().children()) {
            if (other.path() == w.path() || !other.exists() || !other.ismapped()) continue;
            // A pair of labels is told once.
            if (is_label(other) && other.path() < w.path()) continue;
            if (!shows_text_or_input(other) || !overlap(box, screen_box(other))) continue;
            found.push_back(
                describe(w, "lies under " + other.path() + " \"" + other.cget("text") + "\""));
        }
    }
    return found;
}

}  // namespace quilvane::testing
