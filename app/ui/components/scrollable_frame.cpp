#include "app/ui/components/scrollable_frame.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/components/reading_order.hpp"
#include "app/ui/design_system.hpp"

namespace quilvane::ui::components {
namespace {

constexpr std::string_view kStateKey = "_scrollable_frame";
constexpr std::string_view kScrolledEvent = "<<QuilvaneScrolled>>";
const std::vector<std::string> kWheelSequences{"<MouseWheel>", "<Button-4>", "<Button-5>"};

// A list or text under the pointer with more than it shows takes the wheel itself (its
// class binding scrolls it); the page then stays where it is.
bool scrolls_itself(const std::string& path) {
    try {
        const std::string klass = tk::interp().call({"winfo", "class", path});
        if (klass != "Treeview" && klass != "Text" && klass != "Listbox") return false;
        const auto view = tk::interp().split_list(tk::interp().call({path, "yview"}));
        return view.size() == 2 &&
               (std::atof(view[0].c_str()) > 0.0 || std::atof(view[1].c_str()) < 1.0);
    } catch (const tk::TclError&) {
        return false;
    }
}

// The canvas reports its visible part to a Tcl command with two words appended; this
// relay feeds the scrollbar and hands the fractions to the frame as a virtual event.
void define_scroll_relay() {
    static bool defined = false;
    if (defined) return;
    tk::interp().eval_trusted(R"(proc ::quilvane_scroll_relay {scrollbar frame first last} {
    if {[winfo exists $scrollbar]} { $scrollbar set $first $last }
    if {[winfo exists $frame]} {
        event generate $frame <<QuilvaneScrolled>> -data [list $first $last]
    }
})");
    defined = true;
}

// Tab keeps the focus in view: a widget that gets the focus from the keyboard or the
// program is scrolled into the visible part of every scrolling frame it sits in, innermost
// first, once its geometry settled. Focus taken by a click moves nothing.
// Frames register their inner frame and canvas in ::quilvane_scroll_canvas.
void define_focus_follower() {
    static bool defined = false;
    if (defined) return;
    tk::interp().eval_trusted(R"(proc ::quilvane_focus_into_view {w {passes 4}} {
    if {![winfo exists $w] || [focus -displayof $w] ne $w} return
    set p $w
    while {[set p [winfo parent $p]] ne ""} {
        if {![info exists ::quilvane_scroll_canvas($p)]} continue
        set c $::quilvane_scroll_canvas($p)
        if {![winfo exists $c] || [winfo parent $p] ne $c} {
            unset ::quilvane_scroll_canvas($p)
            continue
        }
        set region [$c cget -scrollregion]
        if {[llength $region] != 4} continue
        set total [expr {[lindex $region 3] - [lindex $region 1]}]
        set view [winfo height $c]
        if {$total <= $view || $view <= 1} continue
        set top [expr {[winfo rooty $w] - [winfo rooty $c]}]
        set bottom [expr {$top + [winfo height $w]}]
        if {$top >= 0 && $bottom <= $view} continue
        set shift [expr {($top < 0 || $bottom - $top > $view) ? $top : $bottom - $view}]
        set first [expr {[$c canvasy 0] + $shift - [lindex $region 1]}]
        $c yview moveto [expr {double($first) / $total}]
        # The canvas moves its rows when idle: the frames around it are judged then.
        if {$passes > 1} {
            after idle [list ::quilvane_focus_into_view $w [expr {$passes - 1}]]
        }
        return
    }
}
proc ::quilvane_stop_if_shown {w} {
    if {![winfo viewable $w]} {return 0}
    set p $w
    while {[set p [winfo parent $p]] ne ""} {
        if {![info exists ::quilvane_scroll_canvas($p)]} continue
        set c $::quilvane_scroll_canvas($p)
        if {![winfo exists $c]} {return 1}
        set top [expr {[winfo rooty $w] - [winfo rooty $c]}]
        return [expr {$top >= 0 && $top + [winfo height $w] <= [winfo height $c]}]
    }
    return 1
}
proc ::quilvane_pointer_pressed {w} {
    set ::quilvane_pressed $w
    after idle {unset -nocomplain ::quilvane_pressed}
}
proc ::quilvane_focus_follow {w} {
    # A click gives the focus to what lies under the pointer, already in view: the page
    # stays where the merchant put it, or the next click lands on another control.
    if {[info exists ::quilvane_pressed]} {
        set p $::quilvane_pressed
        if {$p eq $w || [string first "$w." $p] == 0 || [string first "$p." $w] == 0} return
    }
    after idle [list ::quilvane_focus_into_view $w]
}
bind all <ButtonPress> {+::quilvane_pointer_pressed %W}
bind all <FocusIn> {+::quilvane_focus_follow %W})");
    defined = true;
}

double number(const std::string& text) {
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

}  // namespace

struct ScrollableFrame::State {
    tk::Canvas canvas;
    tk::Widget scrollbar;
    tk::Widget inner;
    int window_id = 0;
    ScrollListener on_scroll;
    bool own_region = false;
};

ScrollableFrame::ScrollableFrame(const tk::Widget& parent, ScrollableFrameOptions options)
    : state_(std::make_shared<State>()) {
    define_scroll_relay();
    define_focus_follower();
    install_reading_order();
    const std::string bg = options.bg ? *options.bg : color::surface;
    tk::Options frame_options{{"background", bg}};
    for (auto& opt : options.frame_options) frame_options.push_back(opt);
    static_cast<tk::Widget&>(*this) = tk::Widget::create(parent, "frame", frame_options);
    keep(kStateKey, state_);
    State& st = *state_;
    st.on_scroll = std::move(options.on_scroll);
    st.canvas = tk::Canvas(tk::Widget::create(
        *this, "canvas", {{"background", bg}, {"highlightthickness", 0}, {"borderwidth", 0}}));
    st.scrollbar =
        tk::Widget::create(*this, "scrollbar",
                           {{"orient", "vertical"},
                            {"relief", "flat"},
                            {"width", 10},
                            // The wheel and the page's own keys scroll; a Tab stop that
                            // shows no focus would only lose the keyboard user.
                            {"takefocus", 0},
                            {"command", tk::interp().join_list({st.canvas.path(), "yview"})}});
    st.canvas.configure("yscrollcommand", tk::interp().join_list({"::quilvane_scroll_relay",
                                                                  st.scrollbar.path(), path()}));
    // The scrollbar stands at the right edge in both languages.
    st.scrollbar.pack({{"side", "right"}, {"fill", "y"}});
    st.canvas.pack({{"side", "left"}, {"fill", "both"}, {"expand", 1}});
    st.inner = tk::Widget::create(st.canvas, "frame", {{"background", bg}});
    st.window_id =
        st.canvas.create("window", {0, 0}, {{"window", st.inner.path()}, {"anchor", "nw"}});
    follow_focus(st.canvas, st.inner);

    std::weak_ptr<State> weak = state_;
    st.own_region = options.own_scrollregion;
    st.inner.bind("<Configure>", [weak](tk::Event&) {
        auto s = weak.lock();
        if (!s || s->own_region) return;
        auto box = s->canvas.bbox_all();
        std::vector<std::string> region;
        if (box) {
            for (int v : *box) region.push_back(std::to_string(v));
        }
        s->canvas.configure("scrollregion", region);
    });
    if (options.fill_view) st.inner.grid_columnconfigure(0, {{"weight", 1}});
    st.canvas.bind("<Configure>", [weak, fill = options.fill_view](tk::Event& e) {
        auto s = weak.lock();
        if (!s) return;
        s->canvas.itemconfigure(s->window_id, {{"width", e.width}});
        // A row at least as high as the view: the inner frame asks for no less, and
        // for more when its content needs it, so the canvas follows content changes.
        if (fill) s->inner.grid_rowconfigure(0, {{"minsize", e.height}});
    });
    bind(std::string(kScrolledEvent), [weak](tk::Event& e) {
        auto s = weak.lock();
        if (!s || !s->on_scroll) return;
        const auto parts = tk::interp().split_list(e.data);
        if (parts.size() != 2) return;
        s->on_scroll(number(parts[0]), number(parts[1]));
    });

    ScrollableFrame self = *this;
    st.canvas.bind("<Enter>", [self](tk::Event&) {
        for (const auto& seq : kWheelSequences) {
            tk::interp().bind_all(seq, [self, seq](tk::Event& e) {
                if (!self.exists() || scrolls_itself(e.widget)) return;
                int delta = e.delta;
                if (seq == "<Button-4>") delta = 120;
                if (seq == "<Button-5>") delta = -120;
                self.scroll_wheel(delta);
            });
        }
    });
    st.canvas.bind("<Leave>", [weak](tk::Event& e) {
        auto s = weak.lock();
        if (s && s->canvas.exists()) {
            // Moving onto the rows (child windows of the canvas) is no leaving.
            const tk::Canvas& c = s->canvas;
            const bool inside = e.x_root >= c.rootx() && e.x_root < c.rootx() + c.width() &&
                                e.y_root >= c.rooty() && e.y_root < c.rooty() + c.height();
            if (inside) return;
        }
        for (const auto& seq : kWheelSequences) tk::interp().unbind_all(seq);
    });
}

void follow_focus(const tk::Canvas& canvas, const tk::Widget& inner) {
    define_focus_follower();
    tk::interp().set_var("::quilvane_scroll_canvas(" + inner.path() + ")", canvas.path());
}

std::string tab_stop_while_shown() {
    define_focus_follower();
    return "::quilvane_stop_if_shown";
}

tk::Canvas ScrollableFrame::canvas() const { return state_->canvas; }
tk::Widget ScrollableFrame::scrollbar() const { return state_->scrollbar; }
tk::Widget ScrollableFrame::inner() const { return state_->inner; }
int ScrollableFrame::window_id() const { return state_->window_id; }

void ScrollableFrame::sync_scrollregion() {
    state_->inner.update_idletasks();
    auto box = state_->canvas.bbox_all();
    std::vector<std::string> region;
    if (box) {
        for (int v : *box) region.push_back(std::to_string(v));
    }
    state_->canvas.configure("scrollregion", region);
}

void ScrollableFrame::clear() {
    for (tk::Widget child : state_->inner.children()) child.destroy();
    state_->canvas.call({"yview", "moveto", 0});
    sync_scrollregion();
}

void ScrollableFrame::scroll_wheel(int delta) const {
    // Integer division cuts toward zero, so a half notch (60) moves nothing.
    const int units = -delta / 120;
    if (units != 0) state_->canvas.call({"yview", "scroll", units, "units"});
}

}  // namespace quilvane::ui::components
