#pragma once
// Shared between the binding's own files; not for use outside app/ui/tk.
#include <tcl.h>
#include <tk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/tk/display_text.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::tk::detail {

// UTF-8 <-> Tcl objects, through UTF-16 so characters above U+FFFF survive.
Tcl_Obj* to_obj(std::string_view utf8);
std::string from_obj(Tcl_Obj* obj);

// Holds a Tcl_Obj reference for the scope.
class ObjRef {
  public:
    explicit ObjRef(Tcl_Obj* o) : o_(o) { Tcl_IncrRefCount(o_); }
    ~ObjRef() { Tcl_DecrRefCount(o_); }
    ObjRef(const ObjRef&) = delete;
    ObjRef& operator=(const ObjRef&) = delete;
    Tcl_Obj* get() const { return o_; }

  private:
    Tcl_Obj* o_;
};

// Logical text and columns of one tree item.
struct ItemText {
    std::optional<std::string> text;
    std::optional<std::vector<std::string>> values;
    bool cut = false;  // a cell shows a cut form
};

// What a tree knows of its columns for fitting cells (tree_cells.cpp).
struct TreeCells;

// One menu entry: its logical label and the commands made for its callbacks.
struct MenuEntry {
    std::optional<std::string> label;
    std::map<std::string, std::string> commands;  // option -> command name
};

// What the binding keeps per widget until the toolkit destroys it.
struct WidgetState {
    std::string klass;
    // Children made by Widget::create so far; set once the widget's own paths are ours
    // to number (it was made by the binding, or it is the root).
    std::optional<unsigned long long> children_made;
    std::map<std::string, std::string> logical;  // "text" -> logical text
    std::optional<std::string> wraplength;
    std::string textvariable;  // bound variable of a display widget
    bool var_traced = false;
    std::map<std::string, bool, std::less<>> markers;
    std::map<std::string, std::shared_ptr<void>, std::less<>> kept;
    std::map<std::string, std::string> option_commands;  // option or call slot -> command
    std::map<std::string, std::vector<std::string>> binding_commands;
    std::vector<std::string> other_commands;
    std::vector<MenuEntry> menu_entries;
    std::map<std::string, std::string> headings;
    std::map<std::string, ItemText> items;
    std::map<std::string, std::string> tabs;
    std::map<int, std::string> canvas_texts;
    std::map<int, int> canvas_widths;
    std::optional<std::string> title;
    std::vector<std::string> list_values;          // logical values of a combobox or listbox
    bool cut_text = false;                         // the shown "text" is a cut form
    std::vector<int> cut_items;                    // canvas text items shown cut
    TextKind kind = TextKind::Interface;           // what the widget's text is
    std::map<std::string, TextKind> column_kinds;  // a tree's cells, by column name
    std::map<int, TextKind> canvas_kinds;          // canvas text items
    std::shared_ptr<TreeCells> tree_cells;
    // fit_to_width: the label's width when the toolkit last laid it out (0 before), or -1
    // when its text is not fitted; and whether what it shows now is the fitted cut.
    int fit_width = -1;
    bool fit_cut = false;
    bool fit_offers_whole = true;  // a double click on the fitted cut shows the whole text
};

// The state of `path`, created (with its destroy hook) on first use. Throws TclError
// for a window that does not exist or is being destroyed.
WidgetState& state(const std::string& path);
// The state when it exists.
WidgetState* find_state(const std::string& path);
// The number of the next child that Widget::create makes in `parent`. Tk keeps every
// window name it has seen for the life of the process, so names are counted per parent:
// paths still never repeat (a parent made by the binding has a path that never repeats
// and its count only rises), while the names in use stay as few as the most children one
// parent has had, not one per widget ever made.
unsigned long long next_child_number(const std::string& parent);
// The toolkit window of `path` when it exists and is not being destroyed, else null.
Tk_Window live_window(const std::string& path);
// Releases what destroyed widgets held (commands, kept objects). The memory of their
// states goes at the next idle moment, so a binding call that was running on one when a
// callback destroyed it never reads freed memory.
void reap_destroyed();

// The words the binding appends to an event binding's command: %W %T %x %y %X %Y %D %w
// %h %b %k %s %K %A %d.
inline constexpr const char* kEventFields = " %W %T %x %y %X %Y %D %w %h %b %k %s %K %A %d";
// Makes the event command for a binding script and records it under `key` in `owner`'s
// state (replacing the earlier ones unless `add`); returns the script to bind.
std::string bind_script(const std::string& owner, const std::string& key, EventCallback cb,
                        bool add);

// Makes a uniquely named Tcl command that runs `fn`; the caller records the name in
// the owning widget's state so it is deleted with the widget.
using RawCommand = std::function<int(Tcl_Interp*, int, Tcl_Obj* const*)>;
std::string make_command(RawCommand fn);
void delete_command(const std::string& name);
std::string make_callback_command(Callback cb);
std::string make_event_command(EventCallback cb);

// Words of a Tcl command as objects; callbacks become commands owned by `owner`, kept
// per `option` (a new one deletes the one before) or, with no option, until `owner` goes.
Tcl_Obj* value_obj(const Value& v, const std::string& owner, const std::string& option);
// `args` as objects; a callback's slot is `slot_prefix` and the words before it.
std::vector<Tcl_Obj*> call_words(const std::string& owner, std::string_view slot_prefix,
                                 const std::vector<Value>& args);
// Menu subcommands given to Widget::call that change entries; nothing when `args` is not
// one of them (or not well formed, for Tk to refuse).
std::optional<std::string> menu_call(const std::string& path, const std::vector<Value>& args);
// Deletes the commands of a menu's entries (the menu is going).
void drop_menu_entries(WidgetState& st);

// Runs words as objects; throws TclError on failure.
std::string run(std::vector<Tcl_Obj*> words);
std::vector<std::string> run_list(std::vector<Tcl_Obj*> words);

// True for widget classes whose "text" the binding shows through display_text.
bool is_display_class(std::string_view klass);
// The font a display widget draws its text with: its -font, else (a ttk widget leaves
// -font empty) the font of its style, else Tk's default font.
std::string drawing_font(const std::string& path, const WidgetState& st);
// Shows the logical text (or the bound variable's value) of a display widget.
void render(const std::string& path, WidgetState& st);
// For a label whose text is fitted (fit_to_width) and that now shows `shown`, the one-line
// form of `logical`: when the toolkit asks more width for it than the label last got,
// shows `logical` cut at its end with the mark instead. True when it cut.
bool fit_shown_text(const std::string& path, WidgetState& st, std::string_view logical,
                    const std::string& shown);
// Display form of a logical text of `kind` under the current direction, bounded to what
// one widget can hold; `*cut` (when given) says whether it had to be cut.
std::string shown(std::string_view logical, bool* cut = nullptr, const DisplayBounds& bounds = {},
                  TextKind kind = TextKind::Interface);
// Display form broken into lines of at most `width` pixels in `font`, bounded as `shown`
// (the lines the wrapping makes count too).
std::string shown_wrapped(std::string_view logical, int width, const std::string& font,
                          bool* cut = nullptr, const DisplayBounds& bounds = {},
                          TextKind kind = TextKind::Interface);
// The whole display form broken into lines, unbounded: for the toolkit's text widget,
// which scrolls and draws only the lines in view.
std::string shown_wrapped_whole(std::string_view logical, int width, const std::string& font,
                                TextKind kind = TextKind::Interface);
// The kind named by a "textkind" option value ("interface", "data", "technical");
// TclError for any other.
TextKind text_kind_named(std::string_view name);

// The values of one tree item as shown: each cell through the display layer in its
// column's kind, cut with the mark at its end where it is wider than its column. Sets
// `*cut` to whether a cell was cut. Reads the columns' widths once per layout.
Tcl_Obj* shown_cells(const std::string& tree, WidgetState& st,
                     const std::vector<std::string>& values, bool* cut);
// The tree's columns, their widths or its font may have changed: the cells are fitted
// again when the event loop is next idle (the toolkit lays its columns out then).
void tree_columns_changed(const std::string& tree, WidgetState& st);

// A widget (or canvas text item) whose display form was cut lets the merchant read the
// whole text: a double click shows it in a message box, which scrolls and copies. Called
// on every render; `cut` false takes the offer back.
void offer_whole_text(const std::string& path, bool cut);
void offer_whole_item_text(const std::string& canvas, int item, bool cut);

// X error handlers: the process-wide one goes in before Tk opens the display (Tk keeps
// it as the handler of last resort), the display's own once the main window exists.
void install_x_error_handler();
void install_display_error_handler(Tcl_Interp* ip);

Tcl_Interp* raw();
std::string next_name(std::string_view prefix);

// Runs `fn` here on the UI thread (or when no interpreter exists yet), else hands it to
// the UI thread through post. For releases that must touch Tcl.
void run_on_ui_thread(std::function<void()> fn);

}  // namespace quilvane::ui::tk::detail
