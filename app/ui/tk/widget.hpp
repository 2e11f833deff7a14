#pragma once
// Handles of the toolkit's widgets and what a walk over many of them reads, read-only
// text areas, the keyboard focus and forms' default buttons, and cut texts.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/ui/tk/value.hpp"

namespace quilvane::ui::tk {

// Handle of one widget by path name. Copies name the same widget; the toolkit owns the
// widget. On a destroyed widget (or one being destroyed) `exists()` is false, markers and
// kept objects read as absent, and every other call throws TclError. Commands made for
// a widget's options and bindings are deleted with the widget, after its own <Destroy>
// bindings have run.
class Widget {
  public:
    Widget() = default;
    explicit Widget(std::string path) : path_(std::move(path)) {}

    // The root window ".".
    static Widget root();
    // Makes a widget of a Tk type ("frame", "label", "ttk::button", "toplevel", "menu",
    // ...) as a new child of `parent`, with the options applied through `configure`.
    static Widget create(const Widget& parent, std::string_view type, const Options& options = {});

    const std::string& path() const { return path_; }
    bool valid() const { return !path_.empty(); }
    // Cheap: a lookup in the toolkit's window table, no Tcl command.
    bool exists() const;
    bool operator==(const Widget& other) const { return path_ == other.path_; }

    // Tk class ("Label", "TLabel", "Treeview", "Menubutton", "Toplevel", ...).
    std::string widget_class() const;
    // Direct children in stacking order (menus and toplevels included).
    std::vector<Widget> children() const;
    Widget parent() const;
    Widget toplevel() const;
    void destroy();

    // Options, named without the leading "-". cget of a display text gives the logical
    // text; of "textvariable" the variable's name; of "wraplength" what was set.
    std::string cget(std::string_view option) const;
    bool has_option(std::string_view option) const;
    void configure(std::string_view option, const Value& value);
    void configure(const Options& options);

    // Geometry managers.
    void pack(const Options& options = {});
    void pack_forget();
    void grid(const Options& options = {});
    void grid_forget();
    void grid_remove();
    void place(const Options& options = {});
    void place_forget();
    void grid_rowconfigure(int row, const Options& options);
    void grid_columnconfigure(int column, const Options& options);
    void pack_propagate(bool on);
    void grid_propagate(bool on);
    // The manager in use ("pack", "grid", "place" or "").
    std::string manager() const;

    // winfo.
    int width() const;
    int height() const;
    int reqwidth() const;
    int reqheight() const;
    int rootx() const;
    int rooty() const;
    bool ismapped() const;
    bool viewable() const;
    // Size of the screen the widget is on, in pixels.
    int screenwidth() const;
    int screenheight() const;
    // Converts a screen distance ("170", "2c") to pixels.
    int pixels(std::string_view distance) const;

    // wm, for toplevels and the root. The title goes to the window manager as it is.
    void title(std::string_view text);
    std::string title() const;
    void geometry(std::string_view geometry_text);
    std::string geometry() const;
    void minsize(int width, int height);
    void resizable(bool width, bool height);
    void transient(const Widget& master);
    void protocol(std::string_view name, Callback callback);
    void withdraw();
    void deiconify();
    // Any other `wm` subcommand, words after the window path.
    std::string wm(std::string_view subcommand, const std::vector<Value>& args = {});
    void iconphoto(const Photo& photo, bool default_for_new = true);

    void focus_set();
    void lift();
    void lower();
    void grab_set();
    void grab_release();
    void update_idletasks();

    // Events. Binding a sequence again replaces the earlier callback unless `add`.
    void bind(std::string_view sequence, EventCallback callback, bool add = false);
    void unbind(std::string_view sequence);
    // `event generate` on this widget ("<<Name>>" or a physical event), options like
    // "x", "y", "data", "when".
    void event_generate(std::string_view sequence, const Options& options = {});

    // What kind of text the widget shows (TextKind; Interface until set). Data takes its
    // base direction from its own first strong character and technical values read left
    // to right, in both interfaces; the translation walk rewrites neither. Setting it shows
    // the text again. The same is the option "textkind" ("interface", "data" or
    // "technical") of create, configure and cget, for every widget class.
    void set_text_kind(TextKind kind);
    TextKind text_kind() const;

    // Per-widget markers (e.g. "_preserve_alignment"); absent reads false. Not inherited.
    void set_marker(std::string_view name, bool value);
    bool marker(std::string_view name) const;
    // Keeps `value` alive until the widget is destroyed (images, page objects).
    void keep(std::string_view key, std::shared_ptr<void> value);
    std::shared_ptr<void> kept(std::string_view key) const;

    // Any widget subcommand: `path args...`. A callback among the args is kept for its
    // slot as with `Interp::call`, and deleted with the widget; on a menu, "add",
    // "insert", "delete" and "entryconfigure" go through `Menu`, whose entries own theirs.
    std::string call(const std::vector<Value>& args) const;
    std::string call(std::initializer_list<Value> args) const {
        return call(std::vector<Value>(args));
    }

  private:
    std::string path_;
};

// One widget as a walk over many widgets reads it: the toolkit's window and the binding's
// state are found once, by the widget itself, so its class, logical text, text variable
// and markers come without a lookup each. A path made again after a destroy is a new
// widget here. The class is read from the window at once; a widget destroyed later reads
// as holding no text, variable or markers. Interface thread only.
class WidgetLook {
  public:
    explicit WidgetLook(const char* path);
    // False for a path that names no live widget.
    bool alive() const { return window_ != nullptr; }
    // Tk class of the widget, "" when gone; read it before any call that may destroy it.
    std::string_view klass() const;
    // What cget("text") gives when the binding answers it itself (the logical text of a
    // display widget), else null: then the toolkit's own option holds it.
    const std::string* logical_text() const;
    // What cget("textvariable") gives when the binding answers it (a display widget),
    // else null.
    const std::string* textvariable() const;
    bool marker(std::string_view name) const;
    // The widget's text kind (Interface when the binding holds no state for it).
    TextKind text_kind() const;

  private:
    void* window_ = nullptr;
    std::shared_ptr<const void> state_;  // the binding's state, kept for the look
    bool display_ = false;
};

// Read-only text areas (a Tk text widget in state "disabled"): Tk's text widget neither
// shapes nor reorders either, so Arabic text is broken into lines at the widget's width
// (re-laid out when it is resized) and each line shown in visual order. What is drawn
// stops, with the mark that the text goes on, after 2,000 lines or 20,000 code points,
// so a text of megabytes does not hold up the window; reading back gives the whole
// logical text. Editable text widgets keep the toolkit's own logical text.
void show_readonly_text(const Widget& text_widget, std::string_view logical);
std::string readonly_text(const Widget& text_widget);
// The same for styled text: each segment is inserted with its tag, and Arabic is broken
// into lines with the tag's font and side margins (the tags must be configured first).
// readonly_text gives the segments' texts joined.
struct ReadonlySegment {
    std::string text;
    std::string tag;
};
void show_readonly_segments(const Widget& text_widget, std::vector<ReadonlySegment> segments);

// The widget that has the keyboard focus in this application, or an empty handle.
Widget focus_get();
// Forms: Return on a field (entry, spin box, combo box) or a check box inside `form`
// presses `button`, the form's default, and Space still toggles a check box; Return on
// a button presses that button. The nearest form around a widget within its window
// wins; a disabled default takes Return and does nothing. Set again, it replaces the
// form's default; it is forgotten with the form.
void set_default_button(const Widget& form, const Widget& button);
// Presses the default of the nearest form around `widget`; false when it is in none.
bool press_default_button(const Widget& widget);
// The default button of the nearest form around `widget`, or an empty handle.
Widget default_button_of(const Widget& widget);
// Runs the event loop until `window` is destroyed (a modal dialog's wait). Callers
// re-check their own state afterwards: anything may have happened meanwhile.
void wait_window(const Widget& window);

// Keeps the one-line text of `label` (a text label without a -width of its own) within the
// width the label gets: where it gets less than its text needs, the text shows cut at its
// logical end with the mark (fit_with_ellipsis), so shown in its own direction its start
// stays in view, and it is fitted again at every size change of the label. The logical text
// stays whole: cget gives it, and a double click shows it. The label's width must come from
// its place (a weighted grid column or a side it fills), not from its request, which follows
// what it shows. A label with a wrap length wraps instead. Without `offer_whole_text` a
// double click leaves the cut text alone (the label's own double click shows it elsewhere).
void fit_to_width(const Widget& label, bool offer_whole_text = true);

// True when `w` (a label, button, ... or, given `item`, a canvas text item) shows its text
// cut to what one widget can hold (see DisplayBounds), or cut to its width by fit_to_width
// with the whole text offered; its logical text stays whole.
bool shows_cut_text(const Widget& w, std::optional<int> item = std::nullopt);
// Shows the whole logical text of `w` (or of its canvas text `item`) in a message box,
// which scrolls and copies: what a double click on a cut text does.
void show_whole_text(const Widget& w, std::optional<int> item = std::nullopt);

}  // namespace quilvane::ui::tk
