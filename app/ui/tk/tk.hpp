#pragma once
// C++ binding over the Tcl/Tk 8.6 C API.
//
// Threads: everything here runs on the UI thread only (the thread that first calls
// `Interp::instance()`); the exceptions are `quilvane::ui::post` (post.hpp) and the
// release of a `Timer`, `Variable`, `Variable::Trace` or `Photo`, which may happen on
// any thread: off the UI thread the Tcl work is handed to it through `post`.
//
// Text: strings cross this boundary as real UTF-8 (emoji included) and are always
// passed to Tcl as separate words, never pasted into a script. Every text the toolkit
// draws in a label, button, menu entry, heading, tree cell, canvas text, notebook tab or
// message box goes through `display_text` on the way in; reading it back (cget,
// entrycget, heading, item, tab, itemcget) gives the logical text. Window titles are
// drawn by the window manager, which shapes and orders them itself: they stay logical.
// Editable inputs (entry, text, combobox) hold logical text as the toolkit's own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/common/error.hpp"
#include "app/ui/tk/display_text.hpp"
#include "app/ui/tk/post.hpp"

struct Tcl_Interp;

namespace quilvane::ui::tk {

// A Tcl command that failed; what() holds the interpreter's UTF-8 result.
QUILVANE_ERROR_KIND(TclError, Error);
// No display could be opened (no DISPLAY, Xvfb down).
QUILVANE_ERROR_KIND(NoDisplayError, TclError);

class Variable;
class Photo;

// Fields of an event as Tk reports them; unset fields are 0 or empty.
struct Event {
    std::string widget;  // %W
    std::string type;    // %T as a number in text form
    int x = 0, y = 0;    // %x %y
    int x_root = 0, y_root = 0;
    int delta = 0;  // %D (mouse wheel)
    int width = 0, height = 0;
    int button = 0;      // %b
    int keycode = 0;     // %k
    unsigned state = 0;  // %s
    std::string keysym;  // %K
    std::string chars;   // %A
    std::string data;    // %d (virtual event data)
    // Set to true to stop the remaining bindings of this event ("break").
    bool stop = false;
};

using Callback = std::function<void()>;
using EventCallback = std::function<void(Event&)>;

// What an entry or spinbox's validatecommand is told (Tk's %d %i %P %s %S %v %V %W).
struct Validation {
    int action = -1;       // %d: 1 insert, 0 delete, -1 forced or focus validation
    int index = -1;        // %i: where the change starts, or -1
    std::string proposed;  // %P: the text if the change is allowed
    std::string prior;     // %s: the text before it
    std::string change;    // %S: the text inserted or deleted
    std::string validate;  // %v: the validate option in force
    std::string reason;    // %V: "key", "focusin", "focusout" or "forced"
    std::string widget;    // %W
};

// A command Tk calls with words of its own after the command name (scroll fractions,
// %-substitutions); what it returns is the command's result.
using WordsCallback = std::function<std::string(const std::vector<std::string>& words)>;
struct WordsCommand {
    WordsCallback fn;
    std::string suffix;  // %-fields Tk substitutes, appended to the command name
};

// A font as the design tokens name it. The family is mapped to an installed one when
// used ("Segoe UI" -> "Noto Sans" or "DejaVu Sans"; "... Semibold" -> weight bold).
struct FontToken {
    std::string family;
    int size = 10;  // points
    std::string weight = "normal";
    std::string slant = "roman";
    bool operator==(const FontToken&) const = default;
};

// One option or command argument.
class Value {
  public:
    Value(std::string_view text) : v_(std::string(text)) {}
    Value(const char* text) : v_(std::string(text)) {}
    Value(std::string text) : v_(std::move(text)) {}
    Value(int number) : v_(static_cast<long long>(number)) {}
    Value(long number) : v_(static_cast<long long>(number)) {}
    Value(long long number) : v_(number) {}
    Value(double number) : v_(number) {}
    Value(std::vector<std::string> list) : v_(std::move(list)) {}
    Value(const FontToken& font) : v_(font) {}
    Value(const Variable& variable);
    // An image by name; the caller keeps the photo alive (e.g. with Widget::keep).
    Value(const Photo& photo);
    Value(const std::shared_ptr<Photo>& photo);
    // A callable with no arguments becomes a Tcl command owned by the widget it is set on.
    template <typename F, typename = std::enable_if_t<std::is_invocable_v<F&> &&
                                                      !std::is_convertible_v<F, std::string_view>>>
    Value(F callback) : v_(Callback(std::move(callback))) {}
    static Value boolean(bool b) { return Value(b ? 1 : 0); }
    // A command that receives the words Tk appends when it calls it (a scrollbar's
    // "moveto 0.4" or "scroll 1 units", say).
    static Value words(std::function<void(const std::vector<std::string>&)> callback);
    // An xscrollcommand or yscrollcommand: the visible fractions of the view.
    static Value scroll(std::function<void(double first, double last)> callback);
    // A validatecommand (use with validate "key", "all", ...): allows the change when
    // `callback` answers true. Tk turns validation off if the callback throws or changes
    // the widget's text itself.
    static Value validate(std::function<bool(const Validation&)> callback);

    using Storage = std::variant<std::string, long long, double, std::vector<std::string>,
                                 FontToken, Callback, WordsCommand>;
    const Storage& storage() const { return v_; }
    // True for a callback or a words command (made into a Tcl command when used).
    bool is_command() const {
        return std::holds_alternative<Callback>(v_) || std::holds_alternative<WordsCommand>(v_);
    }
    // The text form (a list in Tcl list syntax, a callback as "" until bound).
    std::string text() const;

  private:
    explicit Value(WordsCommand command) : v_(std::move(command)) {}
    Storage v_;
};

using Options = std::vector<std::pair<std::string, Value>>;

// The process's one interpreter with Tk and ttk loaded and the "clam" theme in use.
class Interp {
  public:
    // Creates the interpreter on first call (that thread becomes the UI thread).
    // Throws NoDisplayError when no display can be opened.
    static Interp& instance();
    // True when the interpreter exists and has not been shut down.
    static bool alive();
    // True when called on the UI thread.
    static bool on_ui_thread();

    Tcl_Interp* raw() const { return interp_; }

    // Runs one command given as separate words; returns the UTF-8 result. A callback
    // among the words becomes a command kept for its slot (the words before it): a later
    // call with the same words deletes the earlier one; the rest go with the root window.
    std::string call(const std::vector<Value>& words);
    std::string call(std::initializer_list<Value> words) { return call(std::vector<Value>(words)); }
    // Same, result split as a Tcl list.
    std::vector<std::string> call_list(const std::vector<Value>& words);
    // Runs a fixed script written in this code base (never holding outside text).
    std::string eval_trusted(std::string_view script);
    // Splits and joins Tcl lists.
    std::vector<std::string> split_list(std::string_view list);
    std::string join_list(const std::vector<std::string>& items);

    // Event loop: runs until `quit()` or until the root window is destroyed.
    void mainloop();
    void quit();
    // Processes pending events without waiting (like `update`); returns the count handled.
    int update();
    void update_idletasks();
    // Processes one event, waiting for it when `wait`; returns whether one was handled.
    bool do_one_event(bool wait);
    // Processes events until `done()` or the timeout elapses; returns done().
    bool run_until(const std::function<bool()>& done, int timeout_ms);

    // Destroys the root window and stops `post` deliveries for good.
    void shutdown();

    // Application-wide bindings ("bind all"); binding again replaces the earlier one
    // unless `add`.
    void bind_all(std::string_view sequence, EventCallback callback, bool add = false);
    void unbind_all(std::string_view sequence);
    // Defines a virtual event by one or more physical sequences.
    void event_add(std::string_view virtual_event, const std::vector<std::string>& sequences);

    void bell();
    void clipboard_clear();
    void clipboard_append(std::string_view text);
    // The clipboard text, or nothing when it holds no text.
    std::optional<std::string> clipboard_get();

    // Global Tcl variables by name (the names that textvariable options hold).
    std::optional<std::string> get_var(std::string_view name);
    void set_var(std::string_view name, std::string_view value);

    // Theme of the ttk widgets: "clam" was chosen at start when available.
    std::string theme();
    // `ttk::style configure|map|layout|lookup ...` with the words given.
    std::string style(std::string_view subcommand, std::string_view style_name,
                      const Options& options = {});

    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

  private:
    Interp();
    Tcl_Interp* interp_ = nullptr;
    bool quit_ = false;
    friend struct InterpAccess;
};

// The interpreter (created on first use).
Interp& interp();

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

// A classic menu; entries are addressed by index from 0. Labels are kept logical. The
// commands made for an entry's callbacks are deleted with the entry.
class Menu : public Widget {
  public:
    Menu() = default;
    explicit Menu(const Widget& w) : Widget(w) {}
    static Menu create(const Widget& parent, const Options& options = {});

    // type: "command", "cascade", "checkbutton", "radiobutton", "separator".
    void add(std::string_view type, const Options& options = {});
    void insert(int index, std::string_view type, const Options& options = {});
    void delete_entries(int first, int last);
    int entry_count() const;
    std::string entry_type(int index) const;
    std::string entrycget(int index, std::string_view option) const;
    void entryconfigure(int index, const Options& options);
    void invoke(int index);
    void post(int x_root, int y_root);
    void unpost();
};

// ttk::treeview. Headings and cells are shown through `display_text`, read back logical.
// A cell wider than its column is shown cut at its logical end with the mark (so its start
// stays in view in either direction), and fitted again when the column's width changes.
// Cells are data unless their column says otherwise ("textkind" in `column`).
class Treeview : public Widget {
  public:
    Treeview() = default;
    explicit Treeview(const Widget& w) : Widget(w) {}

    std::vector<std::string> columns() const;
    // Heading option ("text", "anchor", ...) of a column ("#0" or a column name).
    std::string heading(std::string_view column, std::string_view option) const;
    void heading(std::string_view column, const Options& options);
    void column(std::string_view column, const Options& options);
    // Inserts an item ("text", "values", "iid" or "id" for a chosen id, "tags", "open");
    // returns its id.
    std::string insert(std::string_view parent, std::string_view index, const Options& options);
    void item(std::string_view iid, const Options& options);
    std::string item(std::string_view iid, std::string_view option) const;
    std::vector<std::string> values(std::string_view iid) const;
    void set(std::string_view iid, std::string_view column, std::string_view value);
    std::string set(std::string_view iid, std::string_view column) const;
    bool exists_item(std::string_view iid) const;
    void delete_items(const std::vector<std::string>& iids);
    void clear();
    std::vector<std::string> item_children(std::string_view iid = "") const;
    std::vector<std::string> selection() const;
    void selection_set(const std::vector<std::string>& iids);
    std::string focus_item() const;
    void focus_item(std::string_view iid);
    void see(std::string_view iid);
    void tag_configure(std::string_view tag, const Options& options);
    std::string identify_row(int y) const;
    std::string identify_column(int x) const;
    int index(std::string_view iid) const;
};

// ttk::notebook. Tab texts are shown through `display_text`, read back logical.
class Notebook : public Widget {
  public:
    Notebook() = default;
    explicit Notebook(const Widget& w) : Widget(w) {}
    void add(const Widget& child, const Options& options = {});
    // Puts `child` at tab position `position` (0 first), or moves it there when managed.
    void insert(int position, const Widget& child, const Options& options = {});
    void forget(const Widget& child);
    std::vector<Widget> tabs() const;
    std::string tab(const Widget& child, std::string_view option) const;
    void tab(const Widget& child, const Options& options);
    void select(const Widget& child);
    Widget selected() const;
};

// Canvas items. Text items are shown through `display_text`, read back logical.
class Canvas : public Widget {
  public:
    Canvas() = default;
    explicit Canvas(const Widget& w) : Widget(w) {}
    // type: "text", "rectangle", "oval", "line", "window", "image", ...; returns the id.
    int create(std::string_view type, const std::vector<double>& coords,
               const Options& options = {});
    void itemconfigure(int id, const Options& options);
    std::string itemcget(int id, std::string_view option) const;
    void coords(int id, const std::vector<double>& coords);
    void delete_item(int id);
    void delete_all();
    void move(int id, double dx, double dy);
    // Bounding box of all items (x1, y1, x2, y2), or nothing when there are none.
    std::optional<std::vector<int>> bbox_all() const;
    // Binds an event on the items of a tag or id ("current" is the one under the pointer);
    // binding the same tag and sequence again replaces the earlier one unless `add`.
    void tag_bind(std::string_view tag_or_id, std::string_view sequence, EventCallback callback,
                  bool add = false);
    void tag_unbind(std::string_view tag_or_id, std::string_view sequence);
    // Items of a tag or id ("current", "all", a number).
    std::vector<int> find_withtag(std::string_view tag_or_id) const;
};

// A Tcl global variable with a unique name, unset when the last copy goes (on the UI
// thread, whichever thread lets it go).
class Variable {
  public:
    explicit Variable(std::string_view initial = "");
    const std::string& name() const;
    std::string get() const;
    void set(std::string_view value);
    // Calls `callback` after every write (from C++, Tcl or a widget) until the returned
    // handle is destroyed or the variable goes. Dropped on another thread, the trace stops
    // at once; it is removed and the callback released on the UI thread.
    class Trace {
      public:
        Trace() = default;
        Trace(Trace&&) noexcept;
        Trace& operator=(Trace&&) noexcept;
        ~Trace();
        void remove();
        struct State;

      private:
        friend class Variable;
        std::shared_ptr<State> state_;
    };
    [[nodiscard]] Trace on_write(Callback callback);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// A photo image; deleted from Tk (on the UI thread) when the last owner lets go.
class Photo {
  public:
    // Makes an image from `width * height * 4` bytes of RGBA pixels, row by row.
    static std::shared_ptr<Photo> from_rgba(int width, int height, const std::uint8_t* rgba);
    // Decodes an image file (image.hpp: pixel cap, EXIF orientation) and, when
    // `fit_side` is given, shrinks it to fit that square. Throws ImageError.
    static std::shared_ptr<Photo> from_file(const std::string& file,
                                            std::optional<int> fit_side = std::nullopt);
    ~Photo();
    const std::string& name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }
    Photo(const Photo&) = delete;
    Photo& operator=(const Photo&) = delete;

  private:
    Photo() = default;
    std::string name_;
    int width_ = 0, height_ = 0;
};

// Handle of a scheduled call; cancels it when destroyed (RAII) or on `cancel()`. Once
// either returns, on any thread, the call will not start; the scheduler's own clean-up
// (`cancel_fn`) then runs on the UI thread. A call already running is not interrupted.
class Timer {
  public:
    using Pending = std::shared_ptr<std::atomic<bool>>;
    Timer() = default;
    // `pending` is true until the call starts or is cancelled; the scheduler claims it
    // (exchange to false) before running the call.
    explicit Timer(std::function<void()> cancel_fn, Pending pending);
    Timer(Timer&&) noexcept;
    Timer& operator=(Timer&&) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();
    void cancel();
    bool pending() const;

  private:
    std::function<void()> cancel_;
    Pending pending_;
};

// Where timers come from; tests install a manual one to move time by hand.
class Scheduler {
  public:
    virtual ~Scheduler() = default;
    virtual Timer after(int ms, Callback callback) = 0;
    virtual Timer after_idle(Callback callback) = 0;
};
// The Tk event loop's timers (the default).
std::shared_ptr<Scheduler> tk_scheduler();
// The scheduler `after`/`after_idle` use now.
std::shared_ptr<Scheduler> scheduler();
// Installs a scheduler for `after`/`after_idle`; returns the previous one.
std::shared_ptr<Scheduler> set_scheduler(std::shared_ptr<Scheduler> scheduler);

// Runs `callback` once after `ms` milliseconds on the UI thread, unless cancelled.
[[nodiscard]] Timer after(int ms, Callback callback);
// Runs `callback` once when the event loop is idle, unless cancelled.
[[nodiscard]] Timer after_idle(Callback callback);

// Fonts.
// The installed family for a token family ("Segoe UI" -> "Noto Sans" or "DejaVu Sans";
// other installed families unchanged). Decided once per process.
std::string map_family(std::string_view family);
// The Tk font description for a token font, e.g. {"Noto Sans" 10 bold}.
std::string font_description(const FontToken& font);
std::vector<std::string> font_families();
// Creates or reconfigures the named font `name`.
void named_font(std::string_view name, const FontToken& font);
// Width in pixels of `text` (as displayed) in a font description or named font.
int font_measure(std::string_view font, std::string_view text);
// `font actual` for one option ("family", "size", "weight").
std::string font_actual(std::string_view font, std::string_view option);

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

// Direction for every displayed text; the shell sets Rtl in the Arabic interface.
void set_display_direction(BaseDirection direction);
BaseDirection display_direction();

// Message boxes; `parent` may be an empty handle.
class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    virtual void show_info(const std::string& title, const std::string& message,
                           const Widget& parent) = 0;
    virtual void show_warning(const std::string& title, const std::string& message,
                              const Widget& parent) = 0;
    virtual void show_error(const std::string& title, const std::string& message,
                            const Widget& parent) = 0;
    virtual bool ask_yes_no(const std::string& title, const std::string& message,
                            const Widget& parent) = 0;
    virtual bool ask_ok_cancel(const std::string& title, const std::string& message,
                               const Widget& parent) = 0;
    // Yes, No, or nothing for Cancel.
    virtual std::optional<bool> ask_yes_no_cancel(const std::string& title,
                                                  const std::string& message,
                                                  const Widget& parent) = 0;
};
// The boxes in use (Tk's own by default).
MessageBoxes& message_boxes();
// The boxes in use, shared (what a page keeps).
std::shared_ptr<MessageBoxes> shared_message_boxes();
// Replaces the boxes (tests); returns the previous ones.
std::shared_ptr<MessageBoxes> set_message_boxes(std::shared_ptr<MessageBoxes> boxes);
std::shared_ptr<MessageBoxes> tk_message_boxes();

// True when `w` (a label, button, ... or, given `item`, a canvas text item) shows its text
// cut to what one widget can hold (see DisplayBounds); its logical text stays whole.
bool shows_cut_text(const Widget& w, std::optional<int> item = std::nullopt);
// Shows the whole logical text of `w` (or of its canvas text `item`) in a message box,
// which scrolls and copies: what a double click on a cut text does.
void show_whole_text(const Widget& w, std::optional<int> item = std::nullopt);

// X errors (a refused pixmap, a window gone) are reported on standard error, once per
// kind of error and request, and the program goes on: no X error ends the process. The
// count of errors seen so far (for tests and diagnostics). Interface thread only.
unsigned long long x_errors_seen();

}  // namespace quilvane::ui::tk
