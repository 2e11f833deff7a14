#include "app/ui/components/linux_text_editor.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "app/ui/design_system.hpp"

namespace quilvane::ui::components {
namespace {

constexpr unsigned kShift = 1, kControl = 4;
constexpr int kBlinkMs = 530;
constexpr int kBarWidth = 10;

// The selection as the kit's strong accent, white text on primary, so it stands out on
// the inputs' pale backgrounds.
const std::string& selection_background() { return color::primary; }
const std::string& selection_text() { return color::surface; }

// Ctrl shortcuts as the text-editing support reads them: a Latin layout's letter names
// its shortcut (Ctrl+A on an AZERTY keyboard is the key marked A), any other layout's key
// is read by its physical place (evdev key codes on X11), whatever symbol an Arabic
// layout puts on it.
enum class Shortcut { none, select_all, copy, paste, cut, redo, undo };
Shortcut shortcut_for(const std::string& keysym, int keycode) {
    if (keysym.size() == 1 && std::isalpha(static_cast<unsigned char>(keysym[0]))) {
        switch (std::tolower(static_cast<unsigned char>(keysym[0]))) {
            case 'a':
                return Shortcut::select_all;
            case 'c':
                return Shortcut::copy;
            case 'v':
                return Shortcut::paste;
            case 'x':
                return Shortcut::cut;
            case 'y':
                return Shortcut::redo;
            case 'z':
                return Shortcut::undo;
            default:
                return Shortcut::none;
        }
    }
    switch (keycode) {
        case 38:
            return Shortcut::select_all;
        case 54:
            return Shortcut::copy;
        case 55:
            return Shortcut::paste;
        case 53:
            return Shortcut::cut;
        case 29:
            return Shortcut::redo;
        case 52:
            return Shortcut::undo;
        default:
            return Shortcut::none;
    }
}

// A one-line editor takes each CR LF, LF and CR as one blank; a multi-line one keeps
// them as LF. Done in place on the code points, so a long text is not copied once more.
std::u32string line_breaks(std::string_view utf8, bool multiline) {
    std::u32string text = to_code_points(utf8);
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\r' || text[i] == U'\n') {
            if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
            text[out++] = multiline ? U'\n' : U' ';
        } else {
            text[out++] = text[i];
        }
    }
    text.resize(out);
    return text;
}

}  // namespace

LinuxTextEditor::LinuxTextEditor(const std::string& frame_path, const NativeTextOptions& options,
                                 NativeTextQueues& queues, HasCallbacks has_callbacks)
    : options_(options),
      queues_(queues),
      has_callbacks_(std::move(has_callbacks)),
      frame_(frame_path) {
    tk::Widget& frame = frame_;
    try {
        background_ = frame.cget("background");
    } catch (const tk::TclError&) {
    }
    font_ = tk::font_description(tk::FontToken{options.font_family, options.font_size});
    line_height_ =
        std::max(1, std::stoi(tk::interp().call({"font", "metrics", font_, "-linespace"})));
    width_ = std::max(1, frame.width());
    height_ = std::max(1, frame.height());
    canvas_ = tk::Canvas(tk::Widget::create(frame, "canvas",
                                            {{"background", background_},
                                             {"highlightthickness", 0},
                                             {"borderwidth", 0},
                                             {"takefocus", 1},
                                             {"cursor", "xterm"},
                                             {"width", width_},
                                             {"height", height_}}));
    canvas_.pack({{"fill", "both"}, {"expand", 1}});
    // Tk frees a font when its last user goes, and building it again (with the fallback
    // fonts Arabic needs) costs more than the rest of a keystroke: a hidden item keeps it.
    canvas_.call({"create", "text", 0, 0, "-text", "", "-font", font_, "-state", "hidden"});
    if (options.multiline) {
        // Placed over the right edge, so showing it changes the canvas's size in nothing.
        bar_ = tk::Widget::create(
            frame, "scrollbar",
            {{"orient", "vertical"},
             {"width", kBarWidth},
             {"relief", "flat"},
             {"takefocus", 0},
             {"command", tk::Value::words([this](const auto& words) { scroll_to(words); })}});
    }
    buffer_.set_text(line_breaks(options.initial_text, options.multiline));
    bind_events();
    relayout();
    redraw();
}

LinuxTextEditor::~LinuxTextEditor() {
    *alive_ = false;
    blink_.cancel();
    try {
        if (menu_.valid() && menu_.exists()) menu_.destroy();
        if (bar_.valid() && bar_.exists()) bar_.destroy();
        if (canvas_.exists()) canvas_.destroy();
    } catch (const tk::TclError&) {
    }
}

void LinuxTextEditor::bind_events() {
    canvas_.bind("<KeyPress>", [this](tk::Event& e) { on_key(e); });
    canvas_.bind("<ButtonPress-1>", [this](tk::Event& e) { on_press(e, (e.state & kShift) != 0); });
    canvas_.bind("<B1-Motion>", [this](tk::Event& e) { on_press(e, true); });
    canvas_.bind("<Double-Button-1>", [this](tk::Event& e) {
        e.stop = true;
        if (!enabled_) return;
        const auto [a, b] = word_at(buffer_.text(), offset_at(e.x, e.y));
        buffer_.select(a, b);
        redraw();
    });
    canvas_.bind("<ButtonPress-3>", [this](tk::Event& e) {
        if (!enabled_) return;
        e.stop = true;
        canvas_.focus_set();
        const auto x = static_cast<std::uint16_t>(e.x_root);
        const auto y = static_cast<std::uint16_t>(e.y_root);
        queues_.context_menu_positions.push_back(static_cast<std::int64_t>(x) |
                                                 (static_cast<std::int64_t>(y) << 16));
        notify_queued(queues_);  // last: it may destroy the editor
    });
    canvas_.bind("<ButtonPress-4>", [this](tk::Event&) { scroll_lines(-1); });
    canvas_.bind("<ButtonPress-5>", [this](tk::Event&) { scroll_lines(1); });
    canvas_.bind("<FocusIn>", [this](tk::Event&) {
        focused_ = true;
        show_focus_ring(true);
        restart_blink();
        redraw();
    });
    canvas_.bind("<FocusOut>", [this](tk::Event&) {
        focused_ = false;
        show_focus_ring(false);
        blink_.cancel();
        redraw();
    });
    canvas_.bind("<Configure>", [this](tk::Event& e) {
        if (e.width == width_ && e.height == height_) return;
        resized(e.width, e.height);
    });
}

void LinuxTextEditor::show_focus_ring(bool on) {
    // Tk lights a frame's highlight only while the frame itself has the focus, and here
    // the canvas inside it has it: the frame shows its focus colour on the canvas's
    // behalf, and gets its resting colour back unless someone changed it meanwhile.
    try {
        if (!frame_.exists()) return;
        if (on) {
            if (lit_highlight_) return;  // a second FocusIn (another detail) changes nothing
            const std::string focus_colour = frame_.cget("highlightcolor");
            resting_highlight_ = frame_.cget("highlightbackground");
            frame_.configure("highlightbackground", focus_colour);
            lit_highlight_ = focus_colour;
        } else if (lit_highlight_) {
            if (frame_.cget("highlightbackground") == *lit_highlight_)
                frame_.configure("highlightbackground", resting_highlight_);
            lit_highlight_.reset();
        }
    } catch (const tk::TclError&) {  // the frame is going
    }
}

void LinuxTextEditor::on_key(tk::Event& e) {
    // Like a disabled window, a disabled editor takes no keys; the toolkit's own
    // bindings (Tab) still apply.
    if (!enabled_) return;
    const std::string& ks = e.keysym;
    const bool ctrl = (e.state & kControl) != 0;
    const bool shift = (e.state & kShift) != 0;
    // What the input handles (focus moves, Return, the menu) is handled before the next
    // key: a quick typist's keys after a Tab belong to the field the Tab moved to. The
    // notification comes last, since it may destroy this editor.
    if (ks == "Tab" || ks == "ISO_Left_Tab") {
        queues_.focus_moves.push_back(shift || ks == "ISO_Left_Tab");
        e.stop = true;
        notify_queued(queues_);
        return;
    }
    if (ks == "App" || ks == "Menu" || (ks == "F10" && shift)) {
        queues_.context_menu_positions.push_back(-1);
        e.stop = true;
        notify_queued(queues_);
        return;
    }
    if (ks == "Return" || ks == "KP_Enter") {
        e.stop = true;
        const std::string sequence = ctrl ? "<Control-Return>" : "<Return>";
        if ((ctrl || !options_.multiline) && has_callbacks_ && has_callbacks_(sequence)) {
            queues_.sequences.push_back(sequence);
            notify_queued(queues_);
            return;
        }
        if (options_.multiline) {
            buffer_.replace_selection(U"\n");
            edited();
        }
        return;
    }
    if (ctrl) {
        const Shortcut s = shortcut_for(ks, e.keycode);
        if (s != Shortcut::none) {
            e.stop = true;
            switch (s) {
                case Shortcut::select_all:
                    select_all();
                    break;
                case Shortcut::copy:
                    copy_selection();
                    break;
                case Shortcut::paste:
                    paste();
                    break;
                case Shortcut::cut:
                    cut();
                    break;
                case Shortcut::redo:
                    redo();
                    break;
                case Shortcut::undo:
                    undo();
                    break;
                case Shortcut::none:
                    break;
            }
            return;
        }
    }
    const TextLayout& layout = *layout_;
    const std::size_t caret = buffer_.caret();
    std::optional<std::size_t> to;
    std::optional<CaretMove> place;
    bool keep_goal = false;
    if (ks == "Left" || ks == "KP_Left" || ks == "Right" || ks == "KP_Right") {
        const bool right = ks == "Right" || ks == "KP_Right";
        if (buffer_.has_selection() && !shift) {
            // Collapsing a selection goes to its edge on that side of the screen.
            const auto [a, b] = buffer_.selection();
            const bool a_left = layout.caret_x(a) <= layout.caret_x(b);
            to = (right == a_left) ? b : a;
        } else {
            place = layout.move_visual(caret, caret_x(), right);
            to = place->offset;
        }
    } else if (ks == "Home" || ks == "KP_Home") {
        to = ctrl ? 0 : layout.line_home(caret);
    } else if (ks == "End" || ks == "KP_End") {
        to = ctrl ? buffer_.text().size() : layout.line_end(caret);
    } else if (options_.multiline &&
               (ks == "Up" || ks == "Down" || ks == "KP_Up" || ks == "KP_Down")) {
        if (goal_x_ < 0) goal_x_ = caret_x();
        to = layout.move_line(caret, goal_x_, (ks == "Up" || ks == "KP_Up") ? -1 : 1);
        keep_goal = true;
    }
    if (to) {
        e.stop = true;
        buffer_.set_caret(*to, shift);
        caret_place_ = place;
        if (!keep_goal) goal_x_ = -1;
        keep_caret_visible();
        restart_blink();
        redraw();
        return;
    }
    if (ks == "BackSpace" || ks == "Delete" || ks == "KP_Delete") {
        e.stop = true;
        if (ks == "BackSpace" ? buffer_.erase_backward() : buffer_.erase_forward()) edited();
        return;
    }
    if (ctrl || e.chars.empty()) return;
    const auto typed = to_code_points(e.chars);
    if (typed.empty() || typed.front() < 0x20 || typed.front() == 0x7F) return;
    e.stop = true;
    buffer_.replace_selection(typed, TextBuffer::Edit::typing);
    edited();
}

std::size_t LinuxTextEditor::offset_at(int x, int y) const {
    const int line = first_line_ + std::max(0, y - top()) / line_height_;
    return layout_->hit(line, x - pad_x() + scroll_x_);
}

void LinuxTextEditor::on_press(tk::Event& e, bool extend) {
    e.stop = true;
    if (!enabled_) return;
    if (!extend) canvas_.focus_set();
    buffer_.set_caret(offset_at(e.x, e.y), extend);
    caret_place_.reset();
    goal_x_ = -1;
    keep_caret_visible();
    restart_blink();
    redraw();
}

std::string LinuxTextEditor::text() const { return buffer_.utf8(); }

void LinuxTextEditor::set_text(std::string_view text) {
    buffer_.set_text(line_breaks(text, options_.multiline));
    relayout();
    // A text the program puts in a multi-line field is read from its top (a case's details,
    // a stored description); the caret at its end comes into view at the first edit.
    if (options_.multiline) {
        first_line_ = 0;
    } else {
        keep_caret_visible();
    }
    redraw();
}

std::pair<std::size_t, std::size_t> LinuxTextEditor::selection() const {
    return buffer_.selection();
}

void LinuxTextEditor::select_all() {
    buffer_.select_all();
    caret_place_.reset();
    keep_caret_visible();
    redraw();
}

void LinuxTextEditor::copy_selection() {
    // A password never leaves the editor.
    if (!options_.show.empty() || !buffer_.has_selection()) return;
    auto& ip = tk::interp();
    ip.clipboard_clear();
    ip.clipboard_append(to_utf8(buffer_.selected_text()));
}

void LinuxTextEditor::cut() {
    if (!options_.show.empty() || !buffer_.has_selection()) return;
    copy_selection();
    buffer_.replace_selection(U"");
    edited();
}

void LinuxTextEditor::paste() {
    const auto clip = tk::interp().clipboard_get();
    if (!clip) return;
    replace_selection(*clip);
}

void LinuxTextEditor::replace_selection(std::string_view text) {
    buffer_.replace_selection(line_breaks(text, options_.multiline));
    edited();
}

void LinuxTextEditor::undo() {
    buffer_.undo();
    edited();
}

void LinuxTextEditor::redo() {
    buffer_.redo();
    edited();
}

void LinuxTextEditor::set_enabled(bool enabled) {
    enabled_ = enabled;
    canvas_.configure("takefocus", enabled ? 1 : 0);
    canvas_.configure("cursor", enabled ? "xterm" : "");
    redraw();
}

void LinuxTextEditor::apply_paragraph_format(bool rtl, std::string_view justify) {
    options_.rtl = rtl;
    options_.justify = std::string(justify);
    buffer_.set_caret(buffer_.text().size());
    relayout();
    // The paragraphs turn where they stand: a multi-line view stays on its lines.
    if (options_.multiline) {
        const int last = std::max(0, static_cast<int>(layout_->lines().size()) - visible_lines());
        first_line_ = std::clamp(first_line_, 0, last);
    } else {
        keep_caret_visible();
    }
    redraw();
}

void LinuxTextEditor::scroll_lines(int lines) {
    if (!options_.multiline || !layout_) return;
    const int last = std::max(0, static_cast<int>(layout_->lines().size()) - visible_lines());
    first_line_ = std::clamp(first_line_ + lines, 0, last);
    redraw();
}

void LinuxTextEditor::focus() {
    if (canvas_.exists()) canvas_.focus_set();
}

void LinuxTextEditor::resize(int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    if (!canvas_.exists()) return;
    canvas_.configure({{"width", width}, {"height", height}});
    if (width == width_ && height == height_) return;
    resized(width, height);
}

void LinuxTextEditor::resized(int width, int height) {
    // A multi-line view keeps the caret in view only if it showed it: one filled before it
    // was shown (a pixel high) starts at its first line, as it was filled.
    const bool follow = !options_.multiline || caret_in_view();
    width_ = std::max(1, width);
    height_ = std::max(1, height);
    relayout();
    if (options_.multiline) {
        // No empty lines below text that fits.
        const int last = std::max(0, static_cast<int>(layout_->lines().size()) - visible_lines());
        first_line_ = std::clamp(first_line_, 0, last);
    }
    if (follow) keep_caret_visible();
    redraw();
}

bool LinuxTextEditor::caret_in_view() const {
    if (!layout_) return false;
    const int line = layout_->line_of(buffer_.caret());
    return line >= first_line_ && line < first_line_ + visible_lines();
}

std::array<int, 4> LinuxTextEditor::screen_rect() const {
    const int x = canvas_.rootx(), y = canvas_.rooty();
    return {x, y, x + canvas_.width(), y + canvas_.height()};
}

void LinuxTextEditor::edited() {
    goal_x_ = -1;
    follow_edit();
    keep_caret_visible();
    restart_blink();
    redraw();
}

int LinuxTextEditor::measure(const std::string& shown) {
    auto it = widths_.find(shown);
    if (it != widths_.end()) return it->second;
    const int w = tk::font_measure(font_, shown);
    if (widths_.size() > 4096) widths_.clear();
    widths_.emplace(shown, w);
    return w;
}

int LinuxTextEditor::top() const {
    if (options_.multiline) return 3;
    return std::max(0, (height_ - line_height_) / 2);
}

int LinuxTextEditor::box_width() const {
    // A multi-line text keeps the scroll bar's room whether it shows or not: showing it
    // then never lays a long text out a second time.
    return std::max(1, width_ - 2 * pad_x() - (bar_.valid() ? kBarWidth + 2 : 0));
}

int LinuxTextEditor::visible_lines() const { return std::max(1, (height_ - top()) / line_height_); }

void LinuxTextEditor::relayout() {
    LayoutOptions lo;
    lo.rtl = options_.rtl;
    lo.justify = options_.justify;
    lo.box_width = box_width();
    lo.wrap = options_.multiline;
    // Only a one-line input masks its text, as the Windows control does.
    if (!options_.multiline) lo.mask = options_.show;
    caret_place_.reset();
    layout_.emplace(buffer_.text(), lo, [this](const std::string& s) { return measure(s); });
    laid_revision_ = buffer_.revision();
}

void LinuxTextEditor::follow_edit() {
    caret_place_.reset();
    if (!layout_ || buffer_.revision() != laid_revision_ + 1) {
        if (!layout_ || buffer_.revision() != laid_revision_) relayout();
        return;
    }
    const TextBuffer::Change& c = buffer_.last_change();
    layout_->edit(buffer_.text(), c.at, c.removed, c.inserted,
                  [this](const std::string& s) { return measure(s); });
    laid_revision_ = buffer_.revision();
}

void LinuxTextEditor::keep_caret_visible() {
    const TextLayout& layout = *layout_;
    const std::size_t caret = buffer_.caret();
    if (options_.multiline) {
        const int line = layout.line_of(caret);
        if (line < first_line_) first_line_ = line;
        if (line >= first_line_ + visible_lines()) first_line_ = line - visible_lines() + 1;
        // Never leave room unused below the last line: a field laid out while hidden (a
        // height of one line) must show its first lines again once it grows.
        const int last = std::max(0, static_cast<int>(layout.lines().size()) - visible_lines());
        first_line_ = std::clamp(first_line_, 0, last);
        return;
    }
    const int box = box_width();
    const int widest = layout.widest_line();
    if (widest <= box) {
        scroll_x_ = 0;
        return;
    }
    // Overflowing text scrolls within its own extent, whatever its alignment.
    const auto& line = layout.lines().front();
    const int left = line.start == line.end ? 0 : line.left;
    scroll_x_ = std::clamp(scroll_x_, left, left + widest - box);
    const int x = caret_x();
    const int margin = std::min(box / 4, 24);
    if (x - scroll_x_ < margin) scroll_x_ = std::max(left, x - margin);
    if (x - scroll_x_ > box - margin) scroll_x_ = std::min(left + widest - box, x - box + margin);
}

int LinuxTextEditor::caret_x() const {
    if (caret_place_ && caret_place_->offset == buffer_.caret()) return caret_place_->x;
    return layout_->caret_x(buffer_.caret());
}

int LinuxTextEditor::caret_canvas_x() const { return pad_x() + caret_x() - scroll_x_; }

void LinuxTextEditor::follow_overflow() {
    if (!bar_.valid() || !bar_.exists()) return;
    const int lines = static_cast<int>(layout_->lines().size());
    const bool overflow = lines > visible_lines();
    if (overflow != bar_shown_) {
        bar_shown_ = overflow;
        if (overflow) {
            bar_.place({{"relx", 1}, {"x", 0}, {"y", 0}, {"relheight", 1}, {"anchor", "ne"}});
        } else {
            bar_.place_forget();
        }
    }
    if (!bar_shown_) return;
    const double total = std::max(1, lines);
    const double first = first_line_ / total;
    const double last = std::min(1.0, (first_line_ + visible_lines()) / total);
    bar_.call({"set", first, last});
}

void LinuxTextEditor::scroll_to(const std::vector<std::string>& words) {
    if (!layout_ || words.empty()) return;
    const int lines = static_cast<int>(layout_->lines().size());
    if (words[0] == "moveto" && words.size() >= 2) {
        const double at = std::strtod(words[1].c_str(), nullptr);
        scroll_lines(static_cast<int>(std::lround(at * lines)) - first_line_);
    } else if (words[0] == "scroll" && words.size() >= 3) {
        const int step = std::atoi(words[1].c_str());
        scroll_lines(words[2] == "pages" ? step * visible_lines() : step);
    }
}

void LinuxTextEditor::redraw() {
    if (!canvas_.exists() || !layout_) return;
    if (options_.multiline) follow_overflow();
    const TextLayout& layout = *layout_;
    const int x0 = pad_x() - scroll_x_;
    const int y0 = top();
    const int first = options_.multiline ? first_line_ : 0;
    const int last = std::min(static_cast<int>(layout.lines().size()), first + visible_lines() + 1);
    const auto [sa, sb] = buffer_.selection();
    std::vector<std::vector<DrawnItem>> rows(static_cast<std::size_t>(std::max(0, last - first)));
    const int view_left = scroll_x_ - 8, view_right = scroll_x_ + box_width() + 8;
    for (const SelectionRect& r :
         layout.selection_rects(sa, sb, first, last, view_left, view_right)) {
        rows[static_cast<std::size_t>(r.line - first)].push_back(
            DrawnItem{true, x0 + r.x, y0 + (r.line - first) * line_height_, r.width, {}, nullptr});
    }
    const std::string& colour = enabled_ ? color::text : color::subtle;
    const std::string& selected_colour = selection_text();
    for (int li = first; li < last; ++li) {
        auto& row = rows[static_cast<std::size_t>(li - first)];
        const int y = y0 + (li - first) * line_height_;
        // Only what can be seen, one item per stretch of one direction: the strings are
        // already shaped and in visual order, so they go to Tk as they are.
        // Selected text is a piece of its own, drawn in the selection's text colour.
        std::string piece;
        int piece_x = 0, level = -1;
        bool piece_selected = false;
        auto flush = [&] {
            if (piece.empty()) return;
            row.push_back(DrawnItem{false, x0 + piece_x, y, 0, std::move(piece),
                                    piece_selected ? &selected_colour : &colour});
            piece.clear();
        };
        layout.visit_visual(li, view_left, view_right, [&](const Cluster& c) {
            const bool selected = c.start >= sa && c.end <= sb && sa < sb;
            if ((c.level & 1) != level || selected != piece_selected || piece.empty()) {
                flush();
                level = c.level & 1;
                piece_selected = selected;
                piece_x = c.x;
            }
            piece += c.shown;
        });
        flush();
    }
    // A row whose items are what they were keeps them. The items of the other rows are
    // pooled: one that shows the same text (or a selection of the same width) moves to
    // its new place, which spares Tk laying its text out again; only what is left over
    // is made anew or deleted.
    std::vector<std::size_t> changed;
    for (std::size_t r = 0; r < std::max(rows.size(), rows_.size()); ++r) {
        if (r < rows.size() && r < rows_.size() && rows[r] == rows_[r].items) continue;
        changed.push_back(r);
    }
    struct Spare {
        DrawnItem item;
        int id = 0;
    };
    std::vector<Spare> spares;
    for (std::size_t r : changed) {
        if (r >= rows_.size()) continue;
        for (std::size_t i = 0; i < rows_[r].ids.size(); ++i) {
            spares.push_back(Spare{std::move(rows_[r].items[i]), rows_[r].ids[i]});
        }
    }
    const auto same_look = [](const DrawnItem& a, const DrawnItem& b) {
        if (a.rectangle != b.rectangle) return false;
        if (a.rectangle) return a.width == b.width;
        return a.text == b.text && (a.fill == b.fill || (a.fill && b.fill && *a.fill == *b.fill));
    };
    bool made = false;
    if (rows_.size() < rows.size()) rows_.resize(rows.size());
    for (std::size_t r : changed) {
        if (r >= rows.size()) continue;
        DrawnRow& drawn = rows_[r];
        drawn.ids.clear();
        for (const DrawnItem& item : rows[r]) {
            int id = 0;
            for (Spare& spare : spares) {
                if (spare.id == 0 || !same_look(spare.item, item)) continue;
                id = spare.id;
                if (spare.item.x != item.x || spare.item.y != item.y) {
                    if (item.rectangle) {
                        canvas_.call({"coords", id, item.x, item.y, item.x + item.width,
                                      item.y + line_height_});
                    } else {
                        canvas_.call({"coords", id, item.x, item.y});
                    }
                }
                spare.id = 0;
                break;
            }
            if (id == 0 && item.rectangle) {
                id = std::stoi(
                    canvas_.call({"create", "rectangle", item.x, item.y, item.x + item.width,
                                  item.y + line_height_, "-fill", selection_background(),
                                  "-outline", "", "-tags", "drawn"}));
                canvas_.call({"lower", id});  // behind every text
                made = true;
            } else if (id == 0) {
                id = std::stoi(canvas_.call({"create", "text", item.x, item.y, "-anchor", "nw",
                                             "-text", item.text, "-font", font_, "-fill",
                                             *item.fill, "-tags", "drawn"}));
                made = true;
            }
            drawn.ids.push_back(id);
        }
        drawn.items = std::move(rows[r]);
    }
    std::vector<tk::Value> unused{"delete"};
    for (const Spare& spare : spares) {
        if (spare.id != 0) unused.emplace_back(spare.id);
    }
    if (unused.size() > 1) canvas_.call(unused);
    rows_.resize(rows.size());
    drawn_.clear();
    for (const DrawnRow& row : rows_) {
        for (const DrawnItem& item : row.items) {
            if (!item.rectangle) drawn_.push_back(item.text);
        }
    }
    const int caret_line = layout.line_of(buffer_.caret());
    if (caret_line >= first && caret_line < last) {
        const int x = caret_canvas_x();
        const int y = y0 + (caret_line - first) * line_height_;
        const bool shown = enabled_ && focused_ && caret_on_;
        const std::array<int, 3> place{x, y, shown ? 1 : 0};
        if (caret_item_ == 0) {
            caret_item_ = std::stoi(
                canvas_.call({"create", "line", x, y, x, y + line_height_, "-fill", color::text,
                              "-tags", "drawn", "-state", shown ? "normal" : "hidden"}));
        } else {
            if (place[0] != caret_shown_[0] || place[1] != caret_shown_[1]) {
                canvas_.call({"coords", caret_item_, x, y, x, y + line_height_});
            }
            if (place[2] != caret_shown_[2]) {
                canvas_.call({"itemconfigure", caret_item_, "-state", shown ? "normal" : "hidden"});
            }
            if (made) canvas_.call({"raise", caret_item_});
        }
        caret_shown_ = place;
    } else if (caret_item_ != 0) {
        canvas_.call({"delete", caret_item_});
        caret_item_ = 0;
    }
}

void LinuxTextEditor::redraw_from_scratch() {
    if (!canvas_.exists()) return;
    canvas_.call({"delete", "drawn"});
    rows_.clear();
    caret_item_ = 0;
    relayout();
    redraw();
}

void LinuxTextEditor::restart_blink() {
    caret_on_ = true;
    blink_.cancel();
    if (!focused_ || !enabled_) return;
    std::weak_ptr<bool> alive = alive_;
    blink_ = tk::after(kBlinkMs, [this, alive] {
        if (alive.expired() || !*alive.lock() || !canvas_.exists()) return;
        caret_on_ = !caret_on_;
        if (caret_item_ != 0) {
            const bool shown = caret_on_ && focused_ && enabled_;
            canvas_.call({"itemconfigure", caret_item_, "-state", shown ? "normal" : "hidden"});
            caret_shown_[2] = shown ? 1 : 0;
        }
        const bool on = caret_on_;
        restart_blink();
        caret_on_ = on;
    });
}

#ifndef _WIN32
std::unique_ptr<NativeTextControl> create_native_text_control(const std::string& frame_path,
                                                              const NativeTextOptions& options,
                                                              NativeTextQueues& queues,
                                                              HasCallbacks has_callbacks) {
    return std::make_unique<LinuxTextEditor>(frame_path, options, queues, std::move(has_callbacks));
}
#endif

}  // namespace quilvane::ui::components
