/*
 * Makes, configures and destroys Tk widgets by running Tcl commands, and keeps a WidgetState per
 * path for what Tk is not told: logical text, bound variable, owned commands and kept objects. On
 * display classes the text, textvariable and wraplength options stop at the state, and render
 * sends Tk the form to be drawn. When a window dies, its destroy hook moves the state from the
 * registry to the graveyard, where reap_destroyed empties it and an idle call frees it. Widget
 * methods find the state again by path, while a WidgetLook holds on to the one it found.
 */
#include <set>
#include <unordered_map>

#include "app/ui/tk/internal.hpp"

namespace quilvane::ui::tk {
namespace detail {
namespace {

std::unordered_map<std::string, std::shared_ptr<WidgetState>>& registry() {
    // Not deleted at exit, so code that runs during static destruction can still look in the map.
    static auto* r = new std::unordered_map<std::string, std::shared_ptr<WidgetState>>;
    return *r;
}

// States of widgets the toolkit has destroyed: released after the widget's own <Destroy>
// bindings have run (Tk calls event handlers before bindings, and a binding's command
// must still exist then), freed when the event loop is next idle.
struct Graveyard {
    std::vector<std::shared_ptr<WidgetState>> dying;  // contents not yet released
    std::vector<std::shared_ptr<WidgetState>> released;
    // True while a reap_idle call is queued, so a burst of destroyed widgets queues one call
    // rather than one apiece.
    bool idle_armed = false;
};

Graveyard& graveyard() {
    static auto* g = new Graveyard;
    return *g;
}

void drop_state(const std::string& path);

void destroy_hook(ClientData cd, XEvent* event) {
    // StructureNotifyMask also brings resizes, maps and moves; those must leave the state alone.
    if (event->type != DestroyNotify) return;
    auto* path = static_cast<std::string*>(static_cast<void*>(cd));
    drop_state(*path);
    // The string was allocated by state() for this handler. The handler goes with its window, so
    // this is where the string is freed, after drop_state has used it.
    delete path;
}

char* textvariable_trace(ClientData cd, Tcl_Interp*, const char*, const char*, int flags);

void untrace_textvariable(const std::string& path, WidgetState& st) {
    if (!st.var_traced) return;
    st.var_traced = false;
    // Several widgets may follow one variable through the same trace function, so the traces are
    // walked and told apart by the path in their client data.
    ClientData cd = Tcl_VarTraceInfo2(raw(), st.textvariable.c_str(), nullptr, TCL_GLOBAL_ONLY,
                                      textvariable_trace, nullptr);
    while (cd != nullptr) {
        auto* p = static_cast<std::string*>(static_cast<void*>(cd));
        // The next entry is fetched before the current one is removed, because Tcl finds its place
        // in the chain by cd.
        ClientData next = Tcl_VarTraceInfo2(raw(), st.textvariable.c_str(), nullptr,
                                            TCL_GLOBAL_ONLY, textvariable_trace, cd);
        if (*p == path) {
            // The flags have to match those given to Tcl_TraceVar2 in bind_textvariable, or Tcl
            // does not find the trace and the string freed below would still be in use.
            Tcl_UntraceVar2(raw(), st.textvariable.c_str(), nullptr,
                            TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                            textvariable_trace, cd);
            delete p;
        }
        cd = next;
    }
}

// Deletes the commands a state owns and lets go of what it keeps; the state may still be
// referenced by a binding call further up the stack, which then sees it empty.
void release_contents(WidgetState& st) {
    // The contents move to locals and the state is reset before the first command is deleted. Code
    // run by a deletion or a destructor then finds no names here that it could delete a second
    // time.
    auto options = std::move(st.option_commands);
    auto bindings = std::move(st.binding_commands);
    auto others = std::move(st.other_commands);
    auto kept = std::move(st.kept);
    st = WidgetState{};
    for (auto& [opt, name] : options) delete_command(name);
    for (auto& [seq, names] : bindings) {
        for (auto& name : names) delete_command(name);
    }
    for (auto& name : others) delete_command(name);
    // Kept objects go last: their destructors may call back into the binding.
    kept.clear();
}

void reap_idle(ClientData) {
    auto& g = graveyard();
    // Cleared before the reaping, so that a widget destroyed during it can queue another idle
    // call.
    g.idle_armed = false;
    reap_destroyed();
    g.released.clear();
}

void drop_state(const std::string& path) {
    auto& r = registry();
    auto it = r.find(path);
    if (it == r.end()) return;
    std::shared_ptr<WidgetState> st = std::move(it->second);
    // Erased before the rest of the clean-up: from here on find_state answers null for this path,
    // and a new window of the same name starts with a fresh state.
    r.erase(it);
    // Must come before the contents are released, since the variable's name is read from the
    // state.
    untrace_textvariable(path, *st);
    auto& g = graveyard();
    g.dying.push_back(std::move(st));
    // With no interpreter there is no idle queue to use; the state then waits in dying until
    // reap_destroyed is next called.
    if (!g.idle_armed && Interp::alive()) {
        g.idle_armed = true;
        Tcl_DoWhenIdle(reap_idle, nullptr);
    }
}

}  // namespace

void reap_destroyed() {
    auto& g = graveyard();
    // A kept object's destructor may destroy more widgets: loop until none are left.
    while (!g.dying.empty()) {
        auto batch = std::move(g.dying);
        // New deaths collect in the emptied list while the batch is worked through. If an object
        // kept by A destroys B, the first round releases A and the second releases B.
        g.dying.clear();
        for (auto& st : batch) {
            // Called while the state is still filled; release_contents resets it to an empty one.
            drop_menu_entries(*st);
            release_contents(*st);
            g.released.push_back(std::move(st));
        }
    }
}

// Finds the window for a path, or null when the path is empty, the interpreter or main window is
// gone, or the window is being destroyed. It leaves no error message in the interpreter.
Tk_Window live_window(const std::string& path) {
    if (path.empty() || !Interp::alive()) return nullptr;
    Tcl_Interp* ip = raw();
    Tk_Window main = Tk_MainWindow(ip);
    if (main == nullptr) {
        // Tk_MainWindow leaves a message in the result when it fails; it is cleared so that it is
        // not taken for the answer of some other command.
        Tcl_ResetResult(ip);
        return nullptr;
    }
    Tk_Window win = Tk_NameToWindow(nullptr, path.c_str(), main);
    if (win == nullptr) return nullptr;
    // A window can still be found by name while Tk is destroying it. The flag is set as
    // destruction begins, so such a window already counts as gone.
    if (reinterpret_cast<Tk_FakeWin*>(win)->flags & TK_ALREADY_DEAD) return nullptr;
    return win;
}

// Looks without creating. The pointer is borrowed from the registry and must not be held across
// code that may destroy the widget.
WidgetState* find_state(const std::string& path) {
    auto& r = registry();
    auto it = r.find(path);
    return it == r.end() ? nullptr : it->second.get();
}

// Answers the state of a path, making it on first use together with the handler that will drop it.
// Throws TclError when no live window has that path.
WidgetState& state(const std::string& path) {
    auto& r = registry();
    auto it = r.find(path);
    if (it != r.end()) return *it->second;
    // A window being destroyed has had its destroy hook called already: a state made
    // now would never be released.
    Tk_Window win = live_window(path);
    if (win == nullptr) throw TclError("bad window path name \"" + path + "\"");
    auto& st = r[path];
    st = std::make_shared<WidgetState>();
    // The handler gets its own heap copy of the path, because the caller's string may be gone by
    // the time the window dies; destroy_hook frees it.
    Tk_CreateEventHandler(win, StructureNotifyMask, destroy_hook,
                          static_cast<ClientData>(new std::string(path)));
    return *st;
}

unsigned long long next_child_number(const std::string& parent) {
    // A parent whose path the toolkit or a script may make again (a dialog's fixed name)
    // cannot count its own children: a stale handle could name a new child. Its children
    // take numbers that never repeat anywhere.
    static unsigned long long process_wide = 0;
    WidgetState* st = find_state(parent);
    if (parent == ".") {
        st = &state(parent);  // the root is made once per process
        // Asks whether the optional holds a counter, not whether the count is 0: a counter at 0 is
        // in use and has simply numbered no child yet.
        if (!st->children_made) st->children_made = 0;
    }
    if (st == nullptr || !st->children_made) return ++process_wide;
    // The counter goes up and is not lowered when a child is destroyed. After children 1 and 2,
    // the next is 3 even if 2 has gone, so an old handle to 2 cannot come to name it.
    return ++*st->children_made;
}

// The classes whose text goes through render, classic and themed alike. For other classes
// configure passes text, textvariable and wraplength straight to Tk.
bool is_display_class(std::string_view klass) {
    static const std::set<std::string_view> classes{
        "Label",        "TLabel",      "Button",       "TButton",    "Checkbutton",
        "TCheckbutton", "Radiobutton", "TRadiobutton", "Labelframe", "TLabelframe",
        "Menubutton",   "TMenubutton", "Message"};
    return classes.count(klass) > 0;
}

namespace {

// Turns a Tk distance such as "3c" into pixels on the widget's screen. An empty or invalid
// distance gives 0, which render takes as no wrapping.
int wrap_pixels(const std::string& path, const std::string& distance) {
    if (distance.empty()) return 0;
    try {
        return std::stoi(run({to_obj("winfo"), to_obj("pixels"), to_obj(path), to_obj(distance)}));
    } catch (const std::exception&) {
        return 0;
    }
}

// Asks Tk itself, past the state: for a label's text this is the form last drawn, where
// Widget::cget gives the logical one.
std::string tk_cget(const std::string& path, std::string_view option) {
    return run({to_obj(path), to_obj("cget"), to_obj("-" + std::string(option))});
}

}  // namespace

// Finds the font to measure with: the widget's own, then that of its ttk style, then
// TkDefaultFont.
std::string drawing_font(const std::string& path, const WidgetState& st) {
    std::string font = tk_cget(path, "font");
    if (!font.empty()) return font;
    try {
        std::string style = tk_cget(path, "style");
        if (style.empty()) {
            // An empty -style means the style named after the class, for example "TLabel".
            style =
                st.klass.empty() ? run({to_obj("winfo"), to_obj("class"), to_obj(path)}) : st.klass;
        }
        font = run({to_obj("ttk::style"), to_obj("lookup"), to_obj(style), to_obj("-font")});
    } catch (const TclError&) {
        // A classic widget has no -style.
    }
    return font.empty() ? "TkDefaultFont" : font;
}

// Shows the logical text (or the bound variable's value) of a display widget.
void render(const std::string& path, WidgetState& st) {
    std::string logical;
    // A bound variable wins over a stored text, as it does in Tk. The stored text is kept and
    // shows again once the variable is unbound.
    if (!st.textvariable.empty()) {
        Tcl_Obj* v = Tcl_GetVar2Ex(raw(), st.textvariable.c_str(), nullptr, TCL_GLOBAL_ONLY);
        logical = v ? from_obj(v) : std::string();
    } else {
        auto it = st.logical.find("text");
        if (it != st.logical.end()) logical = it->second;
    }
    const bool transform = needs_display_transform(logical);
    const int wrap = st.wraplength ? wrap_pixels(path, *st.wraplength) : 0;
    std::string text;
    std::string tk_wrap = st.wraplength.value_or("");
    bool cut = false;
    // With a wraplength of "200", a text that needs the transform is broken into lines here and Tk
    // is told 0. A text that does not need it goes out unbroken, and Tk wraps it at 200.
    if (transform && wrap > 0) {
        text = shown_wrapped(logical, wrap, drawing_font(path, st), &cut, {}, st.kind);
        tk_wrap = "0";  // already broken into lines; Tk must not re-wrap visual text
    } else {
        text = shown(logical, &cut, {}, st.kind);
    }
    std::vector<Tcl_Obj*> words{to_obj(path), to_obj("configure"), to_obj("-text"), to_obj(text)};
    // Sent only when one was set, since some display classes, such as TButton, have no -wraplength
    // and would refuse the whole command.
    if (st.wraplength) {
        words.push_back(to_obj("-wraplength"));
        words.push_back(to_obj(tk_wrap));
    }
    run(std::move(words));
    // A text wider than the label's place is cut at its end once the toolkit has
    // measured what it asks for.
    if (wrap <= 0 && fit_shown_text(path, st, logical, text)) cut = cut || st.fit_offers_whole;
    // Called with false as well, so that the offer is withdrawn when a later text fits.
    offer_whole_text(path, cut);
}

namespace {

char* textvariable_trace(ClientData cd, Tcl_Interp*, const char*, const char*, int flags) {
    // Copied because the string behind cd may be freed below, before render uses the path.
    const std::string path = *static_cast<std::string*>(static_cast<void*>(cd));
    WidgetState* st = find_state(path);
    if (flags & TCL_TRACE_UNSETS) {
        // Tcl drops a variable's traces when it is unset, so untrace_textvariable has nothing left
        // to remove.
        if (st) st->var_traced = false;
        // The trace is going for good and this call is the last to receive cd, so its string is
        // freed here.
        if (flags & TCL_TRACE_DESTROYED) delete static_cast<std::string*>(static_cast<void*>(cd));
        // Rendering runs Tcl commands, which must not be tried while the interpreter is being torn
        // down. Otherwise the widget is redrawn, and an unset variable shows as empty text.
        if (st && !(flags & TCL_INTERP_DESTROYED)) {
            try {
                render(path, *st);
            } catch (const TclError&) {
            }
        }
        return nullptr;
    }
    if (st) {
        try {
            render(path, *st);
        } catch (const TclError&) {
        }
    }
    return nullptr;
}

// Makes the widget follow a variable, or go back to its stored text when the name is empty. Tk is
// not given the -textvariable itself, since it would draw the raw value in place of the shown
// form.
void bind_textvariable(const std::string& path, WidgetState& st, const std::string& name) {
    // Comes before the new name is stored, because the old trace is looked up by st.textvariable.
    untrace_textvariable(path, st);
    st.textvariable = name;
    if (!name.empty()) {
        // A variable that does not exist yet is created empty; one that has a value keeps it.
        if (Tcl_GetVar2Ex(raw(), name.c_str(), nullptr, TCL_GLOBAL_ONLY) == nullptr) {
            Tcl_SetVar2Ex(raw(), name.c_str(), nullptr, Tcl_NewObj(), TCL_GLOBAL_ONLY);
        }
        Tcl_TraceVar2(raw(), name.c_str(), nullptr,
                      TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS, textvariable_trace,
                      static_cast<ClientData>(new std::string(path)));
        st.var_traced = true;
    }
    render(path, st);
}

// The class noted by Widget::create spares a call to Tk. A state made by state() alone has none,
// and then Tk is asked.
std::string class_of(const std::string& path) {
    if (WidgetState* st = find_state(path); st && !st->klass.empty()) return st->klass;
    return run({to_obj("winfo"), to_obj("class"), to_obj(path)});
}

bool intercepted(std::string_view option) {
    return option == "text" || option == "textvariable" || option == "wraplength";
}

}  // namespace
}  // namespace detail

using detail::from_obj;
using detail::run;
using detail::run_list;
using detail::to_obj;

namespace {

// Turns options into Tcl words: {"width", 20} gives "-width" and "20". The owner and the option's
// name go along to value_obj because a callback becomes a command belonging to that widget.
std::vector<Tcl_Obj*> option_words(const std::string& owner, const Options& options) {
    std::vector<Tcl_Obj*> words;
    for (const auto& [k, v] : options) {
        words.push_back(to_obj("-" + k));
        words.push_back(detail::value_obj(v, owner, k));
    }
    return words;
}

std::vector<Tcl_Obj*> command_words(std::initializer_list<std::string_view> head) {
    std::vector<Tcl_Obj*> words;
    for (auto h : head) words.push_back(to_obj(h));
    return words;
}

}  // namespace

Widget Widget::root() {
    interp();
    return Widget(".");
}

Widget Widget::create(const Widget& parent, std::string_view type, const Options& options) {
    interp();
    // A child of the root is ".q1", not "..q1"; a first child of ".q3" is ".q3.q1".
    const std::string base = parent.path_ == "." ? "" : parent.path_;
    Widget w(base + ".q" + std::to_string(detail::next_child_number(parent.path_)));
    Options plain;
    Options later;
    for (const auto& opt : options) {
        // These options wait until the window exists, because configure keeps their data in the
        // state, and state() throws for a path without a window. The textkind option is not one of
        // Tk's at all, and a combobox's justify has to reach its drop-down list too.
        const bool deferred = opt.second.is_command() || detail::intercepted(opt.first) ||
                              opt.first == "font" || opt.first == "values" ||
                              opt.first == "textkind" ||
                              (type == "ttk::combobox" && opt.first == "justify");
        (deferred ? later : plain).push_back(opt);
    }
    auto words = command_words({type, w.path_});
    for (auto* o : option_words(w.path_, plain)) words.push_back(o);
    run(std::move(words));
    auto& st = detail::state(w.path_);
    // Tk is asked because the class differs from the command's name ("ttk::label" makes a
    // "TLabel") and a class option may have changed it.
    st.klass = run({to_obj("winfo"), to_obj("class"), to_obj(w.path_)});
    // The path was made from a number that is not given out again, so this widget may count its
    // own children. See next_child_number for the parents that may not.
    st.children_made = 0;
    // Font first so a wrapped text is measured with the right font.
    std::stable_sort(later.begin(), later.end(), [](const auto& a, const auto& b) {
        return (a.first == "font") > (b.first == "font");
    });
    try {
        w.configure(later);
    } catch (...) {
        // No half-made widget stays behind with the commands made for it.
        w.destroy();
        throw;
    }
    return w;
}

bool Widget::exists() const { return detail::live_window(path_) != nullptr; }

std::string Widget::widget_class() const { return detail::class_of(path_); }

// Lists what Tk reports, so children made by scripts or by Tk itself are included.
std::vector<Widget> Widget::children() const {
    std::vector<Widget> out;
    for (auto& p : run_list({to_obj("winfo"), to_obj("children"), to_obj(path_)})) {
        out.emplace_back(std::move(p));
    }
    return out;
}

// The root has no parent: Tk answers "" and the handle is empty.
Widget Widget::parent() const {
    return Widget(run({to_obj("winfo"), to_obj("parent"), to_obj(path_)}));
}

Widget Widget::toplevel() const {
    return Widget(run({to_obj("winfo"), to_obj("toplevel"), to_obj(path_)}));
}

void Widget::destroy() {
    // Destroying twice, or destroying a widget whose parent has already gone, does nothing.
    if (!exists()) return;
    run({to_obj("destroy"), to_obj(path_)});
    // The <Destroy> bindings have run by the time the command returns, so the commands and kept
    // objects can be released now instead of at idle.
    detail::reap_destroyed();
}

// Answers what the caller set, not what Tk was given: the logical text and choices and the
// variable's name come from the state. Options the state does not hold are asked of Tk.
std::string Widget::cget(std::string_view option) const {
    if (option == "textkind") {
        if (!exists()) throw TclError("bad window path name \"" + path_ + "\"");
        switch (text_kind()) {
            case TextKind::Data:
                return "data";
            case TextKind::Technical:
                return "technical";
            case TextKind::Interface:
                break;
        }
        return "interface";
    }
    if (detail::WidgetState* st = detail::find_state(path_)) {
        if (st->klass == "TCombobox" && option == "values") {
            detail::tk_cget(path_, option);  // a destroyed widget still fails here
            // Tk holds the shown forms of the choices; the list kept by configure has the logical
            // ones.
            return interp().join_list(st->list_values);
        }
        if (detail::is_display_class(st->klass)) {
            if (option == "textvariable") return st->textvariable;
            if (option == "wraplength" && st->wraplength) return *st->wraplength;
            if (option == "text") {
                auto it = st->logical.find("text");
                if (it != st->logical.end()) return it->second;
            }
        }
    }
    return detail::tk_cget(path_, option);
}

// Asks Tk directly, so textkind is not recognised here. A widget that is gone answers false for
// every option.
bool Widget::has_option(std::string_view option) const {
    try {
        run({to_obj(path_), to_obj("cget"), to_obj("-" + std::string(option))});
        return true;
    } catch (const TclError&) {
        return false;
    }
}

void Widget::configure(std::string_view option, const Value& value) {
    configure(Options{{std::string(option), value}});
}

// Works in two passes: the loop stores the intercepted options and gathers the rest, then Tk gets
// the rest in one command. A changed text, font and wraplength together cause a single render at
// the end.
void Widget::configure(const Options& options) {
    if (options.empty()) return;
    const std::string klass = detail::class_of(path_);
    const bool display = detail::is_display_class(klass);
    Options plain;
    bool rerender = false;
    // Being unset means no textvariable was given, while an empty string means unbind the present
    // one.
    std::optional<std::string> new_var;
    std::optional<std::vector<std::string>> new_values;
    std::optional<std::string> list_justify;
    bool tree_layout = false;
    for (const auto& [k, v] : options) {
        // No else follows: justify also goes on to plain, so the box itself is aligned as well as
        // its list.
        if (klass == "TCombobox" && k == "justify") list_justify = v.text();
        // Options other than these three are taken to affect the column layout.
        if (klass == "Treeview" && k != "height" && k != "selectmode" && k != "takefocus") {
            tree_layout = true;
        }
        if (k == "textkind") {
            detail::state(path_).kind = detail::text_kind_named(v.text());
            rerender = rerender || display;
        } else if (klass == "TCombobox" && k == "values") {
            // A combobox's choices are shown through the display layer like labels.
            new_values = interp().split_list(v.text());
            std::vector<std::string> shown_values;
            for (const auto& item : *new_values) shown_values.push_back(detail::shown(item));
            plain.emplace_back(k, Value(std::move(shown_values)));
        } else if (display && detail::intercepted(k)) {
            auto& st = detail::state(path_);
            if (k == "text") {
                st.logical["text"] = v.text();
            } else if (k == "wraplength") {
                st.wraplength = v.text();
            } else {
                new_var = v.text();
            }
            rerender = true;
        } else {
            plain.emplace_back(k, v);
            if (display && k == "font") rerender = true;
        }
    }
    // Runs before the render below, so that a new font is already in place when the text is
    // measured.
    if (!plain.empty()) {
        auto words = command_words({path_, "configure"});
        for (auto* o : option_words(path_, plain)) words.push_back(o);
        run(std::move(words));
    }
    // Stored after Tk has accepted the options; if the command throws, cget still answers the old
    // choices.
    if (new_values) detail::state(path_).list_values = std::move(*new_values);
    if (tree_layout) detail::tree_columns_changed(path_, detail::state(path_));
    if (list_justify) {
        // Tk leaves the drop-down list left-aligned whatever the box's justification, so
        // right-aligned Arabic choices would open flush left: the list follows the box.
        run({to_obj("ttk::combobox::PopdownWindow"), to_obj(path_)});
        run({to_obj(path_ + ".popdown.f.l"), to_obj("configure"), to_obj("-justify"),
             to_obj(*list_justify)});
    }
    if (rerender) {
        auto& st = detail::state(path_);
        if (new_var) {
            // bind_textvariable renders by itself, so the branch below is not needed as well.
            detail::bind_textvariable(path_, st, *new_var);
        } else if (st.logical.count("text") || !st.textvariable.empty()) {
            detail::render(path_, st);
        } else if (st.wraplength) {
            // There is no text to render yet, so the wrap length goes to Tk as given. A later text
            // makes render send both.
            run({to_obj(path_), to_obj("configure"), to_obj("-wraplength"),
                 to_obj(*st.wraplength)});
        }
    }
}

void Widget::pack(const Options& options) {
    auto words = command_words({"pack", path_});
    for (auto* o : option_words(path_, options)) words.push_back(o);
    run(std::move(words));
}
void Widget::pack_forget() { run({to_obj("pack"), to_obj("forget"), to_obj(path_)}); }
void Widget::grid(const Options& options) {
    auto words = command_words({"grid", path_});
    for (auto* o : option_words(path_, options)) words.push_back(o);
    run(std::move(words));
}
void Widget::grid_forget() { run({to_obj("grid"), to_obj("forget"), to_obj(path_)}); }
// Unlike grid_forget, this lets Tk remember the cell and options, so a plain grid call puts the
// widget back where it was.
void Widget::grid_remove() { run({to_obj("grid"), to_obj("remove"), to_obj(path_)}); }
void Widget::place(const Options& options) {
    auto words = command_words({"place", path_});
    for (auto* o : option_words(path_, options)) words.push_back(o);
    run(std::move(words));
}
void Widget::place_forget() { run({to_obj("place"), to_obj("forget"), to_obj(path_)}); }
void Widget::grid_rowconfigure(int row, const Options& options) {
    auto words = command_words({"grid", "rowconfigure", path_});
    words.push_back(Tcl_NewIntObj(row));
    for (auto* o : option_words(path_, options)) words.push_back(o);
    run(std::move(words));
}
void Widget::grid_columnconfigure(int column, const Options& options) {
    auto words = command_words({"grid", "columnconfigure", path_});
    words.push_back(Tcl_NewIntObj(column));
    for (auto* o : option_words(path_, options)) words.push_back(o);
    run(std::move(words));
}
// When off, the container keeps its own size instead of taking the size its children ask for.
void Widget::pack_propagate(bool on) {
    run({to_obj("pack"), to_obj("propagate"), to_obj(path_), Tcl_NewBooleanObj(on)});
}
void Widget::grid_propagate(bool on) {
    run({to_obj("grid"), to_obj("propagate"), to_obj(path_), Tcl_NewBooleanObj(on)});
}
std::string Widget::manager() const {
    return run({to_obj("winfo"), to_obj("manager"), to_obj(path_)});
}

namespace {
// Throws TclError for a widget that is gone. Tk's yes-or-no answers arrive as 1 and 0, which is
// why ismapped and viewable can use it.
int winfo_int(const std::string& path, const char* what) {
    return std::stoi(run({to_obj("winfo"), to_obj(what), to_obj(path)}));
}
}  // namespace

int Widget::width() const { return winfo_int(path_, "width"); }
int Widget::height() const { return winfo_int(path_, "height"); }
int Widget::reqwidth() const { return winfo_int(path_, "reqwidth"); }
int Widget::reqheight() const { return winfo_int(path_, "reqheight"); }
int Widget::rootx() const { return winfo_int(path_, "rootx"); }
int Widget::rooty() const { return winfo_int(path_, "rooty"); }
bool Widget::ismapped() const { return winfo_int(path_, "ismapped") != 0; }
// Stricter than ismapped: the ancestors up to the toplevel must be mapped too.
bool Widget::viewable() const { return winfo_int(path_, "viewable") != 0; }
int Widget::screenwidth() const { return winfo_int(path_, "screenwidth"); }
int Widget::screenheight() const { return winfo_int(path_, "screenheight"); }
// A bad distance throws here, where wrap_pixels answers 0.
int Widget::pixels(std::string_view distance) const {
    return std::stoi(run({to_obj("winfo"), to_obj("pixels"), to_obj(path_), to_obj(distance)}));
}

void Widget::title(std::string_view text) {
    detail::state(path_).title = std::string(text);
    // Unlike Tk's own drawing, the window manager shapes and orders a title itself: it
    // gets the logical text (a display form would come out reversed there).
    run({to_obj("wm"), to_obj("title"), to_obj(path_), to_obj(text)});
}

std::string Widget::title() const {
    // The title stored by the setter comes first; one set by a script alone is read from Tk.
    if (auto* st = detail::find_state(path_); st && st->title) return *st->title;
    return run({to_obj("wm"), to_obj("title"), to_obj(path_)});
}

void Widget::geometry(std::string_view geometry_text) {
    run({to_obj("wm"), to_obj("geometry"), to_obj(path_), to_obj(geometry_text)});
}
std::string Widget::geometry() const {
    return run({to_obj("wm"), to_obj("geometry"), to_obj(path_)});
}
void Widget::minsize(int width, int height) {
    run({to_obj("wm"), to_obj("minsize"), to_obj(path_), Tcl_NewIntObj(width),
         Tcl_NewIntObj(height)});
}
void Widget::resizable(bool width, bool height) {
    run({to_obj("wm"), to_obj("resizable"), to_obj(path_), Tcl_NewBooleanObj(width),
         Tcl_NewBooleanObj(height)});
}
void Widget::transient(const Widget& master) {
    run({to_obj("wm"), to_obj("transient"), to_obj(path_), to_obj(master.path_)});
}
void Widget::protocol(std::string_view name, Callback callback) {
    // The key includes the protocol's name, so two protocols of one window have different keys,
    // for example "wm protocol WM_DELETE_WINDOW".
    run({to_obj("wm"), to_obj("protocol"), to_obj(path_), to_obj(name),
         detail::value_obj(Value(std::move(callback)), path_, "wm protocol " + std::string(name))});
}
void Widget::withdraw() { run({to_obj("wm"), to_obj("withdraw"), to_obj(path_)}); }
void Widget::deiconify() { run({to_obj("wm"), to_obj("deiconify"), to_obj(path_)}); }
std::string Widget::wm(std::string_view subcommand, const std::vector<Value>& args) {
    auto words = command_words({"wm", subcommand, path_});
    for (auto* w : detail::call_words(path_, "wm " + std::string(subcommand), args)) {
        words.push_back(w);
    }
    return run(std::move(words));
}
void Widget::iconphoto(const Photo& photo, bool default_for_new) {
    auto words = command_words({"wm", "iconphoto", path_});
    // Tk accepts -default only between the window and the image.
    if (default_for_new) words.push_back(to_obj("-default"));
    words.push_back(to_obj(photo.name()));
    run(std::move(words));
}

void Widget::focus_set() { run({to_obj("focus"), to_obj(path_)}); }
void Widget::lift() { run({to_obj("raise"), to_obj(path_)}); }
void Widget::lower() { run({to_obj("lower"), to_obj(path_)}); }
void Widget::grab_set() { run({to_obj("grab"), to_obj("set"), to_obj(path_)}); }
void Widget::grab_release() { run({to_obj("grab"), to_obj("release"), to_obj(path_)}); }
void Widget::update_idletasks() { interp().update_idletasks(); }

void Widget::bind(std::string_view sequence, EventCallback callback, bool add) {
    const std::string script =
        detail::bind_script(path_, std::string(sequence), std::move(callback), add);
    run({to_obj("bind"), to_obj(path_), to_obj(sequence), to_obj(script)});
}

void Widget::unbind(std::string_view sequence) {
    // The script is removed first, so that no event can call a command that has already been
    // deleted.
    run({to_obj("bind"), to_obj(path_), to_obj(sequence), to_obj("")});
    if (auto* st = detail::find_state(path_)) {
        // Found by the exact text of the sequence. "<1>" and "<Button-1>" are one event to Tk but
        // two keys here, so use the spelling given to bind.
        auto it = st->binding_commands.find(std::string(sequence));
        if (it != st->binding_commands.end()) {
            for (auto& c : it->second) detail::delete_command(c);
            st->binding_commands.erase(it);
        }
    }
}

void Widget::event_generate(std::string_view sequence, const Options& options) {
    auto words = command_words({"event", "generate", path_, sequence});
    for (auto* o : option_words(path_, options)) words.push_back(o);
    run(std::move(words));
}

void Widget::set_marker(std::string_view name, bool value) {
    detail::state(path_).markers[std::string(name)] = value;
}

void Widget::set_text_kind(TextKind kind) {
    auto& st = detail::state(path_);
    // The same kind again costs no redraw.
    if (st.kind == kind) return;
    st.kind = kind;
    if (detail::is_display_class(detail::class_of(path_)) &&
        (st.logical.count("text") || !st.textvariable.empty())) {
        detail::render(path_, st);
    }
}

TextKind Widget::text_kind() const {
    auto* st = detail::find_state(path_);
    return st == nullptr ? TextKind::Interface : st->kind;
}

bool Widget::marker(std::string_view name) const {
    auto* st = detail::find_state(path_);
    if (st == nullptr) return false;
    auto it = st->markers.find(name);
    // A marker set to false and one never set give the same answer.
    return it != st->markers.end() && it->second;
}

void Widget::keep(std::string_view key, std::shared_ptr<void> value) {
    // A second object under the same key replaces the first and drops this reference to it.
    // Otherwise the object is held until the widget's state is released.
    detail::state(path_).kept[std::string(key)] = std::move(value);
}

std::shared_ptr<void> Widget::kept(std::string_view key) const {
    auto* st = detail::find_state(path_);
    if (st == nullptr) return nullptr;
    auto it = st->kept.find(key);
    return it == st->kept.end() ? nullptr : it->second;
}

// Looks a widget up once for several questions. A missing window leaves all fields at their
// defaults; a window without a state still has a class but no text, markers or kind of its own.
WidgetLook::WidgetLook(const char* path) {
    Tk_Window win = detail::live_window(path);
    if (win == nullptr) return;
    window_ = win;
    auto& r = detail::registry();
    auto it = r.find(path);
    if (it == r.end()) return;
    // Sharing ownership keeps the state's memory valid if the widget is destroyed meanwhile,
    // though its contents may be emptied. The window is a bare handle, so klass() must not be
    // called after that.
    state_ = it->second;
    display_ = detail::is_display_class(klass());
}

std::string_view WidgetLook::klass() const {
    if (window_ == nullptr) return {};
    const char* k = Tk_Class(static_cast<Tk_Window>(window_));
    return k == nullptr ? std::string_view() : std::string_view(k);
}

// Null when the widget is not of a display class or no text was set on it. The pointer leads into
// the state and is good only until the text is changed or released.
const std::string* WidgetLook::logical_text() const {
    if (!display_) return nullptr;
    // A true display_ implies a state, since the constructor sets it after finding one.
    const auto* st = static_cast<const detail::WidgetState*>(state_.get());
    auto it = st->logical.find("text");
    return it == st->logical.end() ? nullptr : &it->second;
}

const std::string* WidgetLook::textvariable() const {
    if (!display_) return nullptr;
    // Not null for a display widget; an empty string means that no variable is bound.
    return &static_cast<const detail::WidgetState*>(state_.get())->textvariable;
}

TextKind WidgetLook::text_kind() const {
    if (!state_) return TextKind::Interface;
    return static_cast<const detail::WidgetState*>(state_.get())->kind;
}

bool WidgetLook::marker(std::string_view name) const {
    if (!state_) return false;
    const auto& markers = static_cast<const detail::WidgetState*>(state_.get())->markers;
    auto it = markers.find(name);
    return it != markers.end() && it->second;
}

Widget focus_get() {
    // "focus" answers "" when the focus is in another application or nowhere.
    return Widget(run({to_obj("focus")}));
}

void set_default_button(const Widget& form, const Widget& button) {
    run({to_obj("::quilvane::form::set_default"), to_obj(form.path()), to_obj(button.path())});
}

bool press_default_button(const Widget& widget) {
    return run({to_obj("::quilvane::form::press"), to_obj(widget.path())}) == "1";
}

Widget default_button_of(const Widget& widget) {
    // "" (an empty handle) outside every form, as focus_get answers for no focus.
    return Widget(run({to_obj("::quilvane::form::default_of"), to_obj(widget.path())}));
}

void wait_window(const Widget& window) {
    if (!window.exists()) throw TclError("bad window path name \"" + window.path() + "\"");
    // Runs a nested event loop until the window is destroyed, so other callbacks run in the
    // meantime and may change or destroy widgets the caller holds.
    run({to_obj("tkwait"), to_obj("window"), to_obj(window.path())});
    // The window may have been closed by a script or the window manager and not by
    // Widget::destroy, so its state is reaped here.
    detail::reap_destroyed();
}

std::string Widget::call(const std::vector<Value>& args) const {
    // Menu calls are offered to menu_call first; only when it gives no answer do the words go to
    // Tk unchanged in order.
    if (auto done = detail::menu_call(path_, args)) return *done;
    std::vector<Tcl_Obj*> words{to_obj(path_)};
    for (auto* w : detail::call_words(path_, "call", args)) words.push_back(w);
    return run(std::move(words));
}

}  // namespace quilvane::ui::tk
