// Translation beside a bare hash map holding the same rows:
//   tr_table:     tr over every key of the table (Arabic interface)
//   tr_second:    tr over every Arabic value (what a repeated walk sees: all misses)
//   bare_lookup:  std::unordered_map find + copy of the same keys
//   walk_2000:    translate_widget_tree over 2,000 widgets already translated once (the
//                 steady state of the 2500 ms re-translation); needs a display
//   walk_floor:   the same widgets visited the way a walk written straight against Tcl's C
//                 API would: children listed and each option the walk needs read once
//                 through the commands' C functions, every text looked up in the table
// All times in microseconds.
#include <benchmark/benchmark.h>
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/ui/i18n.hpp"
#include "app/ui/tk/tk.hpp"
#include "bench/bench_support.hpp"

namespace ui = quilvane::ui;
namespace tk = quilvane::ui::tk;

namespace {

// Filled by main before a benchmark runs and only read afterwards. The two vectors run in
// parallel: g_values[i] is the translation of g_keys[i].
std::unordered_map<std::string, std::string> g_bare;
std::vector<std::string> g_keys, g_values;
// Stays invalid until build_tree has found a display; the two walk benchmarks test it with valid()
// before they start.
tk::Widget g_tree_root;
// Holds a reference to each label's variable, so the objects outlive build_tree while the walks
// read them.
std::vector<std::shared_ptr<tk::Variable>> g_variables;

// One iteration covers the whole table, so its time grows with the table. The item count gives the
// rate per key: 500 keys over 1,000 iterations count as 500,000 items.
void tr_table(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& k : g_keys) benchmark::DoNotOptimize(ui::tr(k));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_keys.size()));
}

void tr_second(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& v : g_values) benchmark::DoNotOptimize(ui::tr(v));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_values.size()));
}

// The copy into `out` belongs to the floor, which thus includes producing a string and not just
// the hash probe. The keys are the map's own, so the fallback to `k` is not taken here.
void bare_lookup(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& k : g_keys) {
            auto it = g_bare.find(k);
            std::string out = it != g_bare.end() ? it->second : k;
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_keys.size()));
}

// 100 frames, each with 19 children: labels with keys, data and composed texts, buttons,
// entries, a label bound to a variable; every tenth frame holds a tree view instead of one
// label. 2,000 widgets in all.
bool build_tree() {
    // An unset or empty DISPLAY ends the build before Tk is touched.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    // DISPLAY can be set while no server answers; that case surfaces here as an exception and
    // becomes the same false result.
    try {
        tk::Interp::instance();
    } catch (const tk::NoDisplayError&) {
        return false;
    }
    g_tree_root = tk::Widget::create(tk::Widget::root(), "toplevel");
    std::size_t key = 0;
    // Steps through the table seven keys at a time and wraps around: with 10 keys the order is 0,
    // 7, 4, 1, 8 and so on. The table must be loaded first, since the remainder needs a size above
    // zero.
    auto next_key = [&] { return g_keys[(key++ * 7) % g_keys.size()]; };
    for (int f = 0; f < 100; ++f) {
        auto frame = tk::Widget::create(g_tree_root, "ttk::frame");
        // Even i makes a classic label and odd i a themed one, so each frame gets five of the
        // first and four of the second.
        for (int i = 0; i < 9; ++i) {
            std::string text = next_key();
            tk::Widget::create(frame, i % 2 ? "ttk::label" : "label",
                               {{"text", text}, {"anchor", "w"}});
        }
        // Stands for customer data rather than interface text: frame 3 gets "Customer 30" and
        // "Customer 31".
        for (int i = 0; i < 2; ++i) {
            std::string text = "Customer " + std::to_string(f * 10 + i);
            tk::Widget::create(frame, "label", {{"text", text}});
        }
        std::string composed = std::to_string(f) + " orders shown";
        tk::Widget::create(frame, "ttk::label", {{"text", composed}});
        for (int i = 0; i < 3; ++i) {
            std::string text = next_key();
            tk::Widget::create(frame, "ttk::button", {{"text", text}});
        }
        tk::Widget::create(frame, "ttk::entry");
        tk::Widget::create(frame, "entry");
        // This label takes its text from a Tcl variable, which sends a walk down the textvariable
        // path instead of the plain text option.
        auto var = std::make_shared<tk::Variable>(next_key());
        g_variables.push_back(var);
        tk::Widget::create(frame, "ttk::label", {{"textvariable", *var}});
        // Frames 0, 10, up to 90 get the tree view. Either branch adds one widget, so a frame has
        // 9 + 2 + 1 + 3 + 2 + 1 + 1 = 19 children and, with itself, accounts for 20 of the 2,000.
        if (f % 10 == 0) {
            tk::Treeview tree(tk::Widget::create(
                frame, "ttk::treeview", {{"columns", std::vector<std::string>{"a", "b", "c"}}}));
            for (const char* c : {"a", "b", "c"}) {
                std::string text = next_key();
                tree.heading(c, {{"text", text}});
            }
        } else {
            std::string text = next_key();
            tk::Widget::create(frame, "label", {{"text", text}});
        }
    }
    ui::translate_widget_tree(g_tree_root);  // the first pass sets the Arabic texts
    return true;
}

void walk_2000(benchmark::State& state) {
    if (!g_tree_root.valid()) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) ui::translate_widget_tree(g_tree_root);
}

// The floor's own knowledge of the classes: which of the walked options each one has,
// probed once before the timing by the class's Tk name.
struct FloorClass {
    // learn() fills these by position, so the order of the fields must stay in step with its
    // initializer.
    bool text = false, textvariable = false, anchor = false, justify = false;
    bool label = false, treeview = false;
};

// Walks the tree by calling the C functions behind the widget commands directly, with no script to
// parse. Call learn() first on the same tree: pass() looks up each widget's class in what learn()
// stored. The words of the commands are built once as Tcl objects and reused by each pass.
class Floor {
  public:
    Floor() : ip_(tk::interp().raw()), main_(Tk_MainWindow(ip_)) {
        // The winfo command is resolved once and its C function reused for each listing of
        // children.
        Tcl_GetCommandInfo(ip_, "winfo", &winfo_);
    }
    ~Floor() {
        // Gives back the one reference that word() took on each object.
        for (Tcl_Obj* o : {winfo_word_, children_, cget_, text_, textvariable_, anchor_, justify_,
                           columns_, heading_}) {
            Tcl_DecrRefCount(o);
        }
    }

    // One pass: every descendant of `root`, depth first; returns the texts looked up.
    std::size_t pass(const std::string& root) {
        std::size_t looked_up = 0;
        // The stack borrows its path objects from the child lists. `held` owns a reference to each
        // list, so the borrowed paths stay valid until the pass ends.
        std::vector<Tcl_Obj*> held, stack;
        auto children = [&](Tcl_Obj* parent) {
            Tcl_Obj* objv[] = {winfo_word_, children_, parent};
            if (winfo_.objProc(winfo_.objClientData, ip_, 3, objv) != TCL_OK) return;
            Tcl_Obj* list = Tcl_GetObjResult(ip_);
            // Resetting the result drops the interpreter's reference to the list, so our own must
            // be taken first or the list could be freed under us.
            Tcl_IncrRefCount(list);
            held.push_back(list);
            Tcl_ResetResult(ip_);
            int n = 0;
            Tcl_Obj** kids = nullptr;
            Tcl_ListObjGetElements(nullptr, list, &n, &kids);
            // Pushed last to first, so the first child is popped first. Children a, b, c go on as
            // c, b, a, and a's own children then land above b, which gives the depth-first order.
            for (int i = n; i > 0; --i) stack.push_back(kids[i - 1]);
        };
        // The root only supplies the starting children; its own options are not read.
        Tcl_Obj* root_obj = Tcl_NewStringObj(root.c_str(), -1);
        Tcl_IncrRefCount(root_obj);
        children(root_obj);
        while (!stack.empty()) {
            Tcl_Obj* path = stack.back();
            stack.pop_back();
            const char* name = Tcl_GetString(path);
            Tk_Window win = Tk_NameToWindow(ip_, name, main_);
            Tcl_CmdInfo info;
            // A widget's command has the same name as its path. If the window or its command
            // cannot be found, the options are skipped, but the children are still asked for
            // below.
            if (win != nullptr && Tcl_GetCommandInfo(ip_, name, &info) != 0 &&
                info.objProc != nullptr) {
                // at() throws for a class that learn() has not met, so a widget of a new class
                // added after learn() would end the pass with an exception.
                const FloorClass& k = classes_.at(Tk_Class(win));
                // The value is copied into a string before the reset, which may free the result
                // object. A failed read gives an empty string, which look_up then ignores.
                auto cget = [&](Tcl_Obj* option) -> std::string {
                    Tcl_Obj* objv[] = {path, cget_, option};
                    std::string value;
                    if (info.objProc(info.objClientData, ip_, 3, objv) == TCL_OK) {
                        value = Tcl_GetString(Tcl_GetObjResult(ip_));
                    }
                    Tcl_ResetResult(ip_);
                    return value;
                };
                // Empty texts are neither looked up nor counted. The iterator is handed to
                // DoNotOptimize so that the compiler cannot drop the unused search.
                auto look_up = [&](const std::string& text) {
                    if (text.empty()) return;
                    auto it = g_bare.find(text);
                    benchmark::DoNotOptimize(it);
                    ++looked_up;
                };
                if (k.text) look_up(cget(text_));
                // Only labels have their variable followed. The option holds a variable's name, so
                // the text itself is read from the global Tcl variable; an empty name or an unset
                // variable is passed over.
                if (k.textvariable && k.label) {
                    const std::string var = cget(textvariable_);
                    if (!var.empty()) {
                        if (Tcl_Obj* v =
                                Tcl_GetVar2Ex(ip_, var.c_str(), nullptr, TCL_GLOBAL_ONLY)) {
                            look_up(Tcl_GetString(v));
                        }
                    }
                }
                // The options are read and compared but not changed, so each pass finds the tree
                // as the last one left it.
                if (k.anchor) benchmark::DoNotOptimize(cget(anchor_) == "e");
                if (k.justify) benchmark::DoNotOptimize(cget(justify_) == "right");
                if (k.treeview) {
                    // The heading texts are not part of the widget's own options, so the column
                    // list comes first and each column is then asked for its heading. Columns a,
                    // b, c cost one cget and three heading calls.
                    Tcl_Obj* objv[] = {path, cget_, columns_};
                    if (info.objProc(info.objClientData, ip_, 3, objv) == TCL_OK) {
                        Tcl_Obj* columns = Tcl_GetObjResult(ip_);
                        // The heading calls below overwrite the interpreter's result, so the
                        // column list needs a reference of its own until the loop is done.
                        Tcl_IncrRefCount(columns);
                        Tcl_ResetResult(ip_);
                        int n = 0;
                        Tcl_Obj** cols = nullptr;
                        Tcl_ListObjGetElements(nullptr, columns, &n, &cols);
                        for (int i = 0; i < n; ++i) {
                            Tcl_Obj* hv[] = {path, heading_, cols[i], text_};
                            if (info.objProc(info.objClientData, ip_, 4, hv) == TCL_OK) {
                                look_up(Tcl_GetString(Tcl_GetObjResult(ip_)));
                            }
                            Tcl_ResetResult(ip_);
                        }
                        Tcl_DecrRefCount(columns);
                    }
                }
            }
            children(path);
        }
        // The stack is empty by now, so nothing borrows from the lists any more and they can be
        // released.
        for (Tcl_Obj* o : held) Tcl_DecrRefCount(o);
        Tcl_DecrRefCount(root_obj);
        return looked_up;
    }

    // Probes the classes below `root` once, as a hand-written walk would know them.
    void learn(const tk::Widget& root) {
        // Recurses through the descendants but, like pass(), leaves out the root itself. The first
        // widget met of each class is probed and its answers stand for the whole class.
        for (const tk::Widget& w : root.children()) {
            const std::string klass = w.widget_class();
            Tk_Window win = Tk_NameToWindow(ip_, w.path().c_str(), main_);
            if (win != nullptr && !classes_.count(Tk_Class(win))) {
                FloorClass k{w.has_option("text"),
                             w.has_option("textvariable"),
                             w.has_option("anchor"),
                             w.has_option("justify"),
                             klass == "Label" || klass == "TLabel",
                             klass == "Treeview"};
                classes_.emplace(Tk_Class(win), k);
            }
            learn(w);
        }
    }

  private:
    Tcl_Interp* ip_;
    Tk_Window main_;
    Tcl_CmdInfo winfo_{};
    // Returns the object with one reference already held. Tcl commands may take and drop
    // references of their own while they run, and without this one the object could be freed after
    // its first use.
    static Tcl_Obj* word(const char* text) {
        Tcl_Obj* o = Tcl_NewStringObj(text, -1);
        Tcl_IncrRefCount(o);
        return o;
    }
    Tcl_Obj* winfo_word_ = word("winfo");
    Tcl_Obj* children_ = word("children");
    Tcl_Obj* cget_ = word("cget");
    Tcl_Obj* text_ = word("-text");
    Tcl_Obj* textvariable_ = word("-textvariable");
    Tcl_Obj* anchor_ = word("-anchor");
    Tcl_Obj* justify_ = word("-justify");
    Tcl_Obj* columns_ = word("-columns");
    Tcl_Obj* heading_ = word("heading");
    // Tk_Uid is a pointer, and Tk gives equal class names the same one, so hashing and comparing
    // the pointer is enough.
    std::unordered_map<Tk_Uid, FloorClass> classes_;  // by the class's unique name
};

void walk_floor(benchmark::State& state) {
    if (!g_tree_root.valid()) {
        state.SkipWithError("no display");
        return;
    }
    // Building the floor and probing the classes happen before the loop, so only the passes are
    // timed.
    Floor floor;
    floor.learn(g_tree_root);
    for (auto _ : state) benchmark::DoNotOptimize(floor.pass(g_tree_root.path()));
}

}  // namespace

int main(int argc, char** argv) {
    // The process id in the name keeps runs at the same time out of each other's directory.
    auto base = std::filesystem::temp_directory_path() /
                ("quilvane-i18n-bench-" + std::to_string(::getpid()));
    ui::set_settings_base(base);  // no file there: the Arabic interface
    ui::reset_locale_state();
    for (const auto& [k, v] : ui::detail::table_rows()) {
        g_keys.push_back(k);
        g_values.push_back(v);
        // Should a key occur twice, the map keeps the later value while the vectors keep both
        // rows.
        g_bare.insert_or_assign(k, v);
    }
    // Comes after the table is loaded, because the widgets take their texts from g_keys.
    const bool have_tree = build_tree();

    // Registered at run time rather than by macro, because whether the two walks exist depends on
    // the display found above.
    benchmark::RegisterBenchmark("tr_table", tr_table)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("tr_second", tr_second)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("bare_lookup", bare_lookup)->Unit(benchmark::kMicrosecond);
    if (have_tree) {
        benchmark::RegisterBenchmark("walk_2000", walk_2000)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("walk_floor", walk_floor)->Unit(benchmark::kMicrosecond);
    } else {
        std::printf("no display: the widget walk is not measured\n");
    }
    // The names looked up in the callback must match the registered ones. The exit code is kept so
    // that the temporary directory can be removed before returning.
    const int rc =
        quilvane::bench::run_benchmarks(argc, argv, [](const quilvane::bench::RatioReporter& r) {
            r.print_ratio("tr/bare map (table keys)", "tr_table", "bare_lookup");
            r.print_ratio("tr/bare map (second pass)", "tr_second", "bare_lookup");
            r.print_target("walk_2000", "walk_2000", "walk_floor", 3.0);
        });
    std::filesystem::remove_all(base);
    return rc;
}
