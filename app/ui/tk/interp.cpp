/*
 * Keeps one Tcl/Tk interpreter per process and carries strings, commands and events between it and
 * C++. The first call of Interp::instance creates the interpreter and makes the calling thread the
 * UI thread; run, run_list and the Interp methods then evaluate words on it and turn Tcl failures
 * into TclError. C++ functions become Tcl commands with generated names, recorded in the owning
 * widget's state so that a replacement can delete its predecessor. Other threads hand work over
 * through a locked queue, which timers in the Tcl event loop drain. Shutdown closes that queue
 * first, then destroys the root window, and only then marks the interpreter as not alive.
 */
#include <unicode/ustring.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "app/ui/tk/internal.hpp"

namespace quilvane::ui::tk {
namespace detail {
namespace {

// Read from any thread: a handle released on a worker asks which thread it is on.
std::atomic<Interp*> g_interp{nullptr};
// Shutdown leaves g_interp set, so this flag is what turns Interp::alive false afterwards, while
// instance still returns the interpreter.
std::atomic<bool> g_shut_down{false};
std::thread::id g_ui_thread_id;  // written once, before g_interp is published
Tcl_ThreadId g_ui_thread{};
unsigned long long g_counter = 0;

// A NUL counts as not plain because Tcl stores it inside strings as the two bytes C0 80, which
// standard UTF-8 does not use. An empty view is plain.
bool plain_ascii(std::string_view s) {
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || u == 0) return false;
    }
    return true;
}

}  // namespace

// Text beyond plain ASCII goes in as UTF-16, since Tcl's internal form with 16-bit units differs
// from standard UTF-8 for NUL and for characters above U+FFFF. The object returned has a reference
// count of zero: the caller takes a reference or hands it to a Tcl call that does.
Tcl_Obj* to_obj(std::string_view utf8) {
    if (plain_ascii(utf8)) return Tcl_NewStringObj(utf8.data(), static_cast<int>(utf8.size()));
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    // With no buffer this call only measures. An "é" of two bytes needs one unit, an emoji of four
    // bytes needs two. Malformed bytes are counted as U+FFFD, the same substitute the second call
    // writes.
    u_strFromUTF8WithSub(nullptr, 0, &len, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                         nullptr, &err);
    std::u16string units(static_cast<size_t>(len), u'\0');
    // The measuring call leaves a buffer overflow error behind, and ICU functions return at once
    // when they are given a failed status, so without this reset the units would stay zero.
    err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), len, &len, utf8.data(), static_cast<int32_t>(utf8.size()),
                         0xFFFD, nullptr, &err);
    // The cast below is only right when Tcl was built with 16-bit characters; a wider Tcl_UniChar
    // would make it read past the buffer.
    static_assert(sizeof(Tcl_UniChar) == sizeof(char16_t));
    return Tcl_NewUnicodeObj(reinterpret_cast<const Tcl_UniChar*>(units.data()), len);
}

// The reverse of to_obj, with the same shortcut for plain ASCII. The result is an independent
// copy, so it outlives the object.
std::string from_obj(Tcl_Obj* obj) {
    int n = 0;
    const char* s = Tcl_GetStringFromObj(obj, &n);
    std::string_view view(s, static_cast<size_t>(n));
    if (plain_ascii(view)) return std::string(view);
    int units = 0;
    // Asking for the units may replace the object's internal representation, a parsed list for
    // example, with a string one; its text does not change.
    const Tcl_UniChar* u = Tcl_GetUnicodeFromObj(obj, &units);
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    const auto* u16 = reinterpret_cast<const UChar*>(u);
    // Measures first, as in to_obj. An unpaired surrogate, which UTF-8 cannot express, becomes
    // U+FFFD and takes three bytes.
    u_strToUTF8WithSub(nullptr, 0, &len, u16, units, 0xFFFD, nullptr, &err);
    std::string out(static_cast<size_t>(len), '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), len, &len, u16, units, 0xFFFD, nullptr, &err);
    return out;
}

Tcl_Interp* raw() { return interp().raw(); }

// The counter is shared by all prefixes and goes up before use, so if the first name has the
// prefix "cmd" it is ::quilvane::cmd1. The leading colons make the name resolve from whatever
// namespace is current.
std::string next_name(std::string_view prefix) {
    return "::quilvane::" + std::string(prefix) + std::to_string(++g_counter);
}

// Words reach Tcl one by one with no substitution, so spaces, brackets and dollar signs in them
// stay plain text. Fresh objects from to_obj can be passed directly: the reference taken here
// keeps them through the call, and dropping it frees them on success and failure alike.
std::string run(std::vector<Tcl_Obj*> words) {
    Tcl_Interp* ip = raw();
    for (auto* w : words) Tcl_IncrRefCount(w);
    const int rc = Tcl_EvalObjv(ip, static_cast<int>(words.size()), words.data(), TCL_EVAL_GLOBAL);
    for (auto* w : words) Tcl_DecrRefCount(w);
    // The result is copied before the reset, which would discard it, and the reset comes before
    // the throw so that no old message stays in the interpreter.
    std::string result = from_obj(Tcl_GetObjResult(ip));
    Tcl_ResetResult(ip);
    if (rc != TCL_OK) throw TclError(result);
    return result;
}

// Evaluates like run, but splits the result through Tcl's list parser rather than returning it as
// one string.
std::vector<std::string> run_list(std::vector<Tcl_Obj*> words) {
    Tcl_Interp* ip = raw();
    for (auto* w : words) Tcl_IncrRefCount(w);
    const int rc = Tcl_EvalObjv(ip, static_cast<int>(words.size()), words.data(), TCL_EVAL_GLOBAL);
    for (auto* w : words) Tcl_DecrRefCount(w);
    // Held here because the reset on the next line makes the interpreter drop its own reference,
    // while the error text or the elements are read afterwards.
    ObjRef result(Tcl_GetObjResult(ip));
    Tcl_ResetResult(ip);
    if (rc != TCL_OK) throw TclError(from_obj(result.get()));
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(ip, result.get(), &n, &items) != TCL_OK) {
        // The failed conversion left its own message in the interpreter; it is cleared because the
        // exception carries the error from here on.
        Tcl_ResetResult(ip);
        throw TclError("result is not a list");
    }
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back(from_obj(items[i]));
    return out;
}

namespace {

// The function lives in a shared_ptr so a command that deletes itself while running
// (a button destroying its own window) finishes safely.
struct CommandData {
    std::shared_ptr<RawCommand> fn;
};

int command_proc(ClientData cd, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
    // This copy is taken before the call, as command_delete may free cd while the function runs;
    // cd is not touched again after this line.
    auto fn = static_cast<CommandData*>(cd)->fn;
    try {
        return (*fn)(ip, objc, objv);
    } catch (const std::exception& e) {
        // A C++ exception must not unwind through Tcl's C frames, so its message becomes an
        // ordinary Tcl error. If the command was reached through run, it surfaces there again as a
        // TclError.
        Tcl_SetObjResult(ip, to_obj(e.what()));
        return TCL_ERROR;
    }
}

void command_delete(ClientData cd) { delete static_cast<CommandData*>(cd); }

int parse_int(Tcl_Obj* o) {
    int v = 0;
    if (Tcl_GetIntFromObj(nullptr, o, &v) != TCL_OK) return 0;
    return v;
}

}  // namespace

// Tcl holds the CommandData from here on and calls command_delete when the command goes away, so
// callers keep only the name.
std::string make_command(RawCommand fn) {
    const std::string name = next_name("cmd");
    auto* data = new CommandData{std::make_shared<RawCommand>(std::move(fn))};
    Tcl_CreateObjCommand(raw(), name.c_str(), command_proc, data, command_delete);
    return name;
}

// Reads g_interp instead of calling interp(), so releasing a callback cannot create an
// interpreter. Before creation and after shutdown this does nothing.
void delete_command(const std::string& name) {
    if (Interp::alive()) Tcl_DeleteCommand(g_interp.load()->raw(), name.c_str());
}

std::string make_callback_command(Callback cb) {
    return make_command([cb = std::move(cb)](Tcl_Interp*, int, Tcl_Obj* const*) {
        cb();
        return TCL_OK;
    });
}

// Words after the command name: %W %T %x %y %X %Y %D %w %h %b %k %s %K %A %d.
std::string make_event_command(EventCallback cb) {
    return make_command([cb = std::move(cb)](Tcl_Interp*, int objc, Tcl_Obj* const* objv) {
        Event e;
        // Sixteen words are the command name plus fifteen event fields. With fewer, the callback
        // still runs, on an Event with its default contents.
        if (objc >= 16) {
            e.widget = from_obj(objv[1]);
            e.type = from_obj(objv[2]);
            e.x = parse_int(objv[3]);
            e.y = parse_int(objv[4]);
            e.x_root = parse_int(objv[5]);
            e.y_root = parse_int(objv[6]);
            e.delta = parse_int(objv[7]);
            e.width = parse_int(objv[8]);
            e.height = parse_int(objv[9]);
            e.button = parse_int(objv[10]);
            e.keycode = parse_int(objv[11]);
            e.state = static_cast<unsigned>(parse_int(objv[12]));
            e.keysym = from_obj(objv[13]);
            e.chars = from_obj(objv[14]);
            e.data = from_obj(objv[15]);
        }
        cb(e);
        // TCL_BREAK makes Tk skip the bind tags still to come for this event, such as the widget's
        // class after the widget itself.
        return e.stop ? TCL_BREAK : TCL_OK;
    });
}

// Turns a value into a Tcl object with no references yet. A function becomes a new Tcl command
// recorded in the owner's state: under a named option it replaces and deletes the earlier one, so
// setting "command" twice leaves only the second; with no option name it joins other_commands,
// where nothing is replaced.
Tcl_Obj* value_obj(const Value& v, const std::string& owner, const std::string& option) {
    const auto& s = v.storage();
    if (auto* str = std::get_if<std::string>(&s)) return to_obj(*str);
    if (auto* i = std::get_if<long long>(&s)) return Tcl_NewWideIntObj(*i);
    if (auto* d = std::get_if<double>(&s)) return Tcl_NewDoubleObj(*d);
    if (auto* list = std::get_if<std::vector<std::string>>(&s)) {
        Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
        for (const auto& item : *list) Tcl_ListObjAppendElement(nullptr, l, to_obj(item));
        return l;
    }
    if (auto* f = std::get_if<FontToken>(&s)) return to_obj(font_description(*f));
    const auto* cb = std::get_if<Callback>(&s);
    const auto* words = std::get_if<WordsCommand>(&s);
    // An empty function makes no command. This returns before the owner's state is looked up, so a
    // command already recorded for the option stays as it is.
    if ((cb && !*cb) || (words && !words->fn)) return Tcl_NewObj();
    // The owner's state first: on a destroyed owner this throws before a command is made.
    auto& st = state(owner.empty() ? std::string(".") : owner);
    std::string name;
    if (cb) {
        name = make_callback_command(*cb);
    } else {
        name = make_command([fn = words->fn](Tcl_Interp* ip, int objc, Tcl_Obj* const* objv) {
            std::vector<std::string> given;
            for (int i = 1; i < objc; ++i) given.push_back(from_obj(objv[i]));
            const std::string result = fn(given);
            Tcl_SetObjResult(ip, to_obj(result));
            return TCL_OK;
        });
    }
    if (!option.empty()) {
        auto it = st.option_commands.find(option);
        if (it != st.option_commands.end()) {
            delete_command(it->second);
            it->second = name;
        } else {
            st.option_commands.emplace(option, name);
        }
    } else {
        st.other_commands.push_back(name);
    }
    // The suffix adds words to the script stored in Tk: a validation command becomes something
    // like "::quilvane::cmd7 %d %i %P" and so on, and Tk fills in the percent fields at each call.
    return to_obj(words ? name + words->suffix : name);
}

// Only makes the script; the caller passes it to Tk's bind. Without add, the commands earlier
// recorded for this key are deleted first. With add they stay, and the leading "+" tells Tk to
// append to the binding instead of replacing it.
std::string bind_script(const std::string& owner, const std::string& key, EventCallback cb,
                        bool add) {
    auto& st = state(owner);
    auto& cmds = st.binding_commands[key];
    if (!add) {
        for (auto& c : cmds) delete_command(c);
        cmds.clear();
    }
    const std::string name = make_event_command(std::move(cb));
    cmds.push_back(name);
    return (add ? "+" : "") + name + kEventFields;
}

// Gives a command argument a slot built from the words before it, so repeating the same call
// replaces the old command instead of piling up new ones. With the prefix "interp", the words wm,
// protocol, ., WM_DELETE_WINDOW and a callback use the slot "interp wm protocol .
// WM_DELETE_WINDOW".
std::vector<Tcl_Obj*> call_words(const std::string& owner, std::string_view slot_prefix,
                                 const std::vector<Value>& args) {
    std::vector<Tcl_Obj*> objs;
    objs.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args[i].is_command()) {
            objs.push_back(value_obj(args[i], owner, ""));
            continue;
        }
        std::string slot;
        const std::string first = i > 0 ? args[0].text() : std::string();
        if (slot_prefix == "call" && i == 2 && first == "configure") {
            // A widget's configure call is keyed by the bare option name: "-command" and "command"
            // both give "command". The search from position 0 only tests for a leading dash.
            slot = args[1].text().substr(args[1].text().rfind('-', 0) == 0 ? 1 : 0);
        } else {
            std::vector<std::string> before;
            for (size_t j = 0; j < i; ++j) before.push_back(args[j].text());
            // Joining as a Tcl list keeps different calls apart: one word "a b" gives "{a b}",
            // while two words give "a b".
            slot = std::string(slot_prefix) + " " + interp().join_list(before);
        }
        objs.push_back(value_obj(args[i], owner, slot));
    }
    return objs;
}

// Before the interpreter exists there is no UI thread, so the function runs at once on the
// caller's. From another thread this returns before the function has run, and a queue that is
// already closed drops it. The thread id may be read once g_interp is non-null, as it is written
// before that.
void run_on_ui_thread(std::function<void()> fn) {
    if (g_interp.load() == nullptr || std::this_thread::get_id() == g_ui_thread_id) {
        fn();
        return;
    }
    ui::post(std::move(fn));
}

}  // namespace detail

using detail::from_obj;
using detail::ObjRef;
using detail::to_obj;

Value Value::words(std::function<void(const std::vector<std::string>&)> callback) {
    // Tested before wrapping: the lambda below would count as a non-empty function even around an
    // empty callback, and value_obj would then register a command that throws when called.
    if (!callback) return Value(WordsCommand{});
    return Value(WordsCommand{[fn = std::move(callback)](const std::vector<std::string>& w) {
                                  fn(w);
                                  return std::string();
                              },
                              ""});
}

namespace {
// Reads a leading number and ignores what follows it; text without one, or a value out of range,
// gives 0.0 instead of an exception inside a Tk callback.
double fraction(const std::string& word) {
    try {
        return std::stod(word);
    } catch (const std::exception&) {
        return 0.0;
    }
}
}  // namespace

Value Value::scroll(std::function<void(double first, double last)> callback) {
    if (!callback) return Value(WordsCommand{});
    return Value(WordsCommand{[fn = std::move(callback)](const std::vector<std::string>& w) {
                                  // Missing words stand for the whole range, 0.0 to 1.0, as if
                                  // everything were visible.
                                  fn(w.size() > 0 ? fraction(w[0]) : 0.0,
                                     w.size() > 1 ? fraction(w[1]) : 1.0);
                                  return std::string();
                              },
                              ""});
}

Value Value::validate(std::function<bool(const Validation&)> callback) {
    if (!callback) return Value(WordsCommand{});
    return Value(WordsCommand{[fn = std::move(callback)](const std::vector<std::string>& w) {
                                  // The eight words are the percent fields of the suffix below, in
                                  // that order, so the suffix and these indexes must change
                                  // together. A call with fewer words refuses the edit.
                                  if (w.size() < 8) return std::string("0");
                                  Validation v;
                                  v.action = static_cast<int>(fraction(w[0]));
                                  v.index = static_cast<int>(fraction(w[1]));
                                  v.proposed = w[2];
                                  v.prior = w[3];
                                  v.change = w[4];
                                  v.validate = w[5];
                                  v.reason = w[6];
                                  v.widget = w[7];
                                  return std::string(fn(v) ? "1" : "0");
                              },
                              " %d %i %P %s %S %v %V %W"});
}

// Gives the text call_words builds slots from; a command value has none and yields an empty
// string.
std::string Value::text() const {
    if (auto* str = std::get_if<std::string>(&v_)) return *str;
    if (auto* i = std::get_if<long long>(&v_)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v_)) {
        // Tcl formats the number, so the text matches what Tcl itself would show: 0.5 gives "0.5",
        // where std::to_string gives "0.500000".
        ObjRef o(Tcl_NewDoubleObj(*d));
        return Tcl_GetString(o.get());
    }
    if (auto* list = std::get_if<std::vector<std::string>>(&v_)) {
        return interp().join_list(*list);
    }
    if (auto* f = std::get_if<FontToken>(&v_)) return font_description(*f);
    return "";
}

namespace {

// Every field is read and written under mu. The thread field means nothing until ready is set, and
// closed is final: nothing sets it back.
struct PostQueue {
    std::mutex mu;
    std::deque<std::function<void()>> items;
    bool ready = false;
    bool closed = false;
    bool wake_pending = false;  // an event or timer is on its way to drain the queue
    Tcl_ThreadId thread{};
};

// Never destroyed: worker threads may post while the process exits.
PostQueue& post_queue() {
    static auto* q = new PostQueue;
    return *q;
}

void drain_posts(ClientData);

// Caller holds the queue's lock; UI thread only.
void arm_drain(PostQueue& q) {
    if (q.wake_pending) return;
    q.wake_pending = true;
    Tcl_CreateTimerHandler(0, drain_posts, nullptr);
}

// Exceptions end here, since the caller is a Tcl timer handler; one failing callback does not keep
// those behind it from running.
void run_posted(const std::function<void()>& fn) {
    try {
        if (fn) fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quilvane: posted callback failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quilvane: posted callback failed\n");
    }
}

// Runs the callbacks queued when it started, in order, then hands back to the event
// loop; a queue refilled meanwhile gets another zero-delay timer. One wake-up serves
// any number of posts, so a flood of posts never floods Tcl's timer list.
void drain_posts(ClientData) {
    auto& q = post_queue();
    std::unique_lock lock(q.mu);
    q.wake_pending = false;  // this wake-up is spent: a post from now on needs another
    // With three callbacks queued, of which the first posts a fourth, three run now and the fourth
    // waits for the next timer. The loop also tests for an empty queue because a nested event loop
    // inside a callback may already have run the rest.
    size_t budget = q.items.size();
    while (budget-- > 0 && !q.closed && !q.items.empty()) {
        std::function<void()> fn = std::move(q.items.front());
        q.items.pop_front();
        // The callback may run a nested event loop (a modal box) and not return for a
        // long time: keep a wake-up armed so the posts behind it arrive meanwhile.
        if (!q.items.empty()) arm_drain(q);
        lock.unlock();
        run_posted(fn);
        fn = nullptr;  // its captures go before the lock is taken again: they may post
        lock.lock();
    }
    if (!q.closed && !q.items.empty()) arm_drain(q);
}

// Runs on the UI thread and leaves the draining to a timer. The wake_pending flag stays set until
// that timer fires, so posts in between queue no second event. Returning 1 tells Tcl that the
// event is done and may be freed.
int post_event_proc(Tcl_Event*, int) {
    Tcl_CreateTimerHandler(0, drain_posts, nullptr);
    return 1;
}

// Caller holds the queue's lock.
void wake_ui_thread(PostQueue& q) {
    if (q.wake_pending) return;
    q.wake_pending = true;
    // Tcl frees the event itself after handling it, so it has to come from Tcl_Alloc and not from
    // new.
    auto* ev = static_cast<Tcl_Event*>(static_cast<void*>(Tcl_Alloc(sizeof(Tcl_Event))));
    ev->proc = post_event_proc;
    ev->nextPtr = nullptr;
    Tcl_ThreadQueueEvent(q.thread, ev, TCL_QUEUE_TAIL);
    // Queuing alone does not wake a loop that is blocked waiting for events; the alert does.
    Tcl_ThreadAlert(q.thread);
}

// Tcl passes the message, then the return options, for errors with no caller to receive them, such
// as one raised in a binding. Printing them here takes the place of Tk's error dialog, and TCL_OK
// lets the event loop carry on.
int bgerror_proc(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    std::fprintf(stderr, "quilvane: toolkit callback error: %s\n",
                 objc > 1 ? from_obj(objv[1]).c_str() : "");
    return TCL_OK;
}

}  // namespace
}  // namespace quilvane::ui::tk

namespace quilvane::ui {

// Before the interpreter is ready, callbacks only collect, and instance wakes the UI thread for
// them later. Once shutdown has closed the queue, they are dropped without notice.
void post(std::function<void()> callback) {
    auto& q = tk::post_queue();
    std::lock_guard lock(q.mu);
    if (q.closed) return;
    q.items.push_back(std::move(callback));
    if (q.ready) tk::wake_ui_thread(q);
}

// Meant as a worker thread's last use of Tcl: it frees the thread's Tcl data, so the thread must
// hold no Tcl objects afterwards. On the UI thread it does nothing.
void release_thread_toolkit_state() {
    auto& q = tk::post_queue();
    {
        std::lock_guard lock(q.mu);
        // Before the interpreter exists the UI thread is not known yet; a thread that
        // may be it keeps its state.
        if (!q.ready || Tcl_GetCurrentThread() == q.thread) return;
    }
    Tcl_FinalizeThread();
}

}  // namespace quilvane::ui

namespace quilvane::ui::tk {

Interp::Interp() {
    Tcl_FindExecutable(nullptr);
    interp_ = Tcl_CreateInterp();
    if (Tcl_Init(interp_) != TCL_OK) {
        // The message is copied first because deleting the interpreter frees it. The deletion is
        // done by hand on each failure, as no destructor runs for an object whose constructor
        // throws.
        std::string msg = Tcl_GetStringResult(interp_);
        Tcl_DeleteInterp(interp_);
        throw TclError("Tcl init failed: " + msg);
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        Tcl_DeleteInterp(interp_);
        throw NoDisplayError("no display: DISPLAY is not set");
    }
    // The main window's class comes from the application name and is fixed once Tk has
    // made the window: window managers and desktop files match on "Quilvane", not "Tk".
    Tcl_SetVar2(interp_, "argv", nullptr, "-name quilvane", TCL_GLOBAL_ONLY);
    // Must equal the number of words in argv above, "-name" and "quilvane"; Tk_Init reads both
    // variables.
    Tcl_SetVar2(interp_, "argc", nullptr, "2", TCL_GLOBAL_ONLY);
    // Before Tk opens the display, so that Tk keeps ours (not Xlib's, which exits) as the
    // handler of errors no Tk handler claims.
    detail::install_x_error_handler();
    if (Tk_Init(interp_) != TCL_OK) {
        std::string msg = Tcl_GetStringResult(interp_);
        Tcl_DeleteInterp(interp_);
        throw NoDisplayError("Tk init failed: " + msg);
    }
    detail::install_display_error_handler(interp_);
}

// The thread that calls first becomes the UI thread. A failure is stored instead of leaving the
// lambda, so call_once counts as done: later calls rethrow the same exception and creation is not
// tried again. The form script maps a form's path to its default button, and a key press climbs
// from the widget towards its toplevel, so the nearest form with an existing button wins.
Interp& Interp::instance() {
    static std::once_flag once;
    static std::exception_ptr failure;
    std::call_once(once, [] {
        try {
            detail::g_ui_thread_id = std::this_thread::get_id();
            detail::g_ui_thread = Tcl_GetCurrentThread();
            detail::g_interp = new Interp();
            // The setup below uses this pointer directly, because calling interp() here would
            // enter call_once again on the same flag.
            Tcl_Interp* ip = detail::g_interp.load()->interp_;
            Tcl_Eval(ip, "namespace eval ::quilvane {}");
            Tcl_CreateObjCommand(ip, "::quilvane::bgerror", bgerror_proc, nullptr, nullptr);
            Tcl_Eval(ip, "interp bgerror {} ::quilvane::bgerror");
            Tcl_Eval(ip, "if {\"clam\" in [ttk::style theme names]} {ttk::style theme use clam}");
            // Return and keypad Enter press a focused button as Space does; "break" keeps a
            // window's own Return (a dialog's default action) from also running. In a form
            // (set_default_button) Return on a check box or a field presses the form's
            // default instead: a merchant's Return on "Remember me" signs in, and leaves
            // the box as it was.
            Tcl_Eval(ip, R"(namespace eval ::quilvane::form {
    variable defaults
    array set defaults {}
    proc set_default {form button} {
        variable defaults
        if {![info exists defaults($form)]} {
            bind $form <Destroy> +[list ::quilvane::form::forget %W $form]
        }
        set defaults($form) $button
    }
    proc forget {w form} {
        variable defaults
        if {$w eq $form} { unset -nocomplain defaults($form) }
    }
    proc default_of {w} {
        variable defaults
        for {set p $w} {$p ne "" && [winfo exists $p]} {set p [winfo parent $p]} {
            if {[info exists defaults($p)] && [winfo exists $defaults($p)]} {
                return $defaults($p)
            }
            if {[winfo toplevel $p] eq $p} break
        }
        return ""
    }
    proc press {w} {
        set button [default_of $w]
        if {$button eq ""} { return 0 }
        uplevel #0 [list $button invoke]
        return 1
    }
}
foreach c {Button TButton Checkbutton TCheckbutton Radiobutton TRadiobutton Menubutton
        TMenubutton} {
    set press "[bind $c <Key-space>]; break"
    if {$c in {Checkbutton TCheckbutton}} {
        set press "if {\[::quilvane::form::press %W\]} break\n$press"
    }
    foreach key {<Return> <KP_Enter>} { bind $c $key $press }
}
foreach c {Entry TEntry Spinbox TSpinbox TCombobox} {
    foreach key {<Return> <KP_Enter>} {
        bind $c $key {if {[::quilvane::form::press %W]} break}
    }
})");
            // Tk on X11 gives Ctrl+A to the Emacs "line start"; here, as on Windows and in
            // our own editor, it selects all in every field (Home still goes to the start).
            Tcl_Eval(ip, R"(if {[tk windowingsystem] eq "x11"} {
    event delete <<LineStart>> <Control-Key-a> <Control-Lock-Key-A>
    event delete <<SelectLineStart>> <Control-Key-A> <Control-Lock-Key-a>
    event add <<SelectAll>> <Control-Key-a> <Control-Lock-Key-A>
})");
            Tcl_ResetResult(ip);
            auto& q = post_queue();
            std::lock_guard lock(q.mu);
            // Set before ready, since wake_ui_thread uses it. Callbacks posted before this point
            // all share the single wake-up below.
            q.thread = detail::g_ui_thread;
            q.ready = true;
            if (!q.items.empty()) wake_ui_thread(q);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    return *detail::g_interp.load();
}

bool Interp::alive() { return detail::g_interp.load() != nullptr && !detail::g_shut_down; }

// False on all threads until the interpreter exists, whereas run_on_ui_thread runs its function in
// place at that stage.
bool Interp::on_ui_thread() {
    return detail::g_interp.load() != nullptr &&
           std::this_thread::get_id() == detail::g_ui_thread_id;
}

Interp& interp() { return Interp::instance(); }

std::string Interp::call(const std::vector<Value>& words) {
    return detail::run(detail::call_words(".", "interp", words));
}

std::vector<std::string> Interp::call_list(const std::vector<Value>& words) {
    return detail::run_list(detail::call_words(".", "interp", words));
}

// Unlike run, this parses its text as a script, so brackets, dollar signs and semicolons take
// effect. Words that are data belong in call.
std::string Interp::eval_trusted(std::string_view script) {
    ObjRef s(to_obj(script));
    const int rc = Tcl_EvalObjEx(interp_, s.get(), TCL_EVAL_GLOBAL);
    std::string result = from_obj(Tcl_GetObjResult(interp_));
    Tcl_ResetResult(interp_);
    if (rc != TCL_OK) throw TclError(result);
    return result;
}

// "a {b c}" gives "a" and "b c"; an unbalanced brace throws.
std::vector<std::string> Interp::split_list(std::string_view list) {
    ObjRef l(to_obj(list));
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(interp_, l.get(), &n, &items) != TCL_OK) {
        Tcl_ResetResult(interp_);
        throw TclError("not a list");
    }
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(from_obj(items[i]));
    return out;
}

// The inverse of split_list: Tcl adds the quoting, so "a" and "b c" give "a {b c}" and an empty
// item is kept as "{}".
std::string Interp::join_list(const std::vector<std::string>& items) {
    ObjRef l(Tcl_NewListObj(0, nullptr));
    for (const auto& item : items) Tcl_ListObjAppendElement(nullptr, l.get(), to_obj(item));
    return from_obj(l.get());
}

// The flag is cleared on entry, so a quit before this call has no effect. It is tested between
// events only, and a nested mainloop shares it, so one quit ends both loops.
void Interp::mainloop() {
    quit_ = false;
    while (!quit_ && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(0);
}

void Interp::quit() { quit_ = true; }

// Handles events until none is waiting, including those that the handlers add, and returns how
// many it handled.
int Interp::update() {
    int n = 0;
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) ++n;
    return n;
}

// Runs idle work only, such as pending layout and redrawing, so no input or timer callback is
// called from here.
void Interp::update_idletasks() {
    while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
    }
}

bool Interp::do_one_event(bool wait) {
    return Tcl_DoOneEvent(TCL_ALL_EVENTS | (wait ? 0 : TCL_DONT_WAIT)) != 0;
}

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of 0. The loop polls instead of blocking, which lets it notice a change that comes
// without an event. A handler that runs long can overrun the deadline, as it is not interrupted.
bool Interp::run_until(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
            Tcl_Sleep(1);
        }
    }
    return true;
}

void Interp::shutdown() {
    std::deque<std::function<void()>> dropped;
    {
        auto& q = post_queue();
        std::lock_guard lock(q.mu);
        q.closed = true;
        dropped.swap(q.items);
    }
    // Outside the lock: a capture's destructor may post (and is dropped, as closed).
    dropped.clear();
    // A repeated call stops here, after emptying the queue again.
    if (detail::g_shut_down) return;
    if (Tk_GetNumMainWindows() > 0) Tcl_Eval(interp_, "destroy .");
    update();
    // Set last, so that callbacks run by the destruction and the update above still find the
    // interpreter alive and delete_command still works for them.
    detail::g_shut_down = true;
}

void Interp::bind_all(std::string_view sequence, EventCallback callback, bool add) {
    // "all" is a bind tag, not a window: its commands are kept on the root's state.
    const std::string script =
        detail::bind_script(".", "all " + std::string(sequence), std::move(callback), add);
    detail::run({to_obj("bind"), to_obj("all"), to_obj(sequence), to_obj(script)});
}

void Interp::unbind_all(std::string_view sequence) {
    detail::run({to_obj("bind"), to_obj("all"), to_obj(sequence), to_obj("")});
    auto& st = detail::state(".");
    const std::string key = "all " + std::string(sequence);
    // Tk's binding is changed before the commands go, so the old script cannot call a deleted one.
    // The lookup creates an entry for an unknown key, and the erase below removes it again.
    for (auto& c : st.binding_commands[key]) detail::delete_command(c);
    st.binding_commands.erase(key);
}

void Interp::event_add(std::string_view virtual_event, const std::vector<std::string>& sequences) {
    std::vector<Tcl_Obj*> words{to_obj("event"), to_obj("add"), to_obj(virtual_event)};
    for (const auto& s : sequences) words.push_back(to_obj(s));
    detail::run(std::move(words));
}

void Interp::bell() { detail::run({to_obj("bell")}); }

void Interp::clipboard_clear() { detail::run({to_obj("clipboard"), to_obj("clear")}); }

void Interp::clipboard_append(std::string_view text) {
    // The "--" ends the options, so text that starts with a dash is taken as text.
    detail::run({to_obj("clipboard"), to_obj("append"), to_obj("--"), to_obj(text)});
}

namespace {

int append_portion(ClientData out, Tcl_Interp*, const char* portion) {
    static_cast<std::string*>(out)->append(portion);
    return TCL_OK;
}

}  // namespace

std::optional<std::string> Interp::clipboard_get() {
    // Tcl's own "clipboard get" decodes the text in 4,000-byte pieces, so a long non-ASCII
    // text comes back garbled where a piece ends inside a character; the pieces are
    // joined here first and decoded once. UTF8_STRING carries any text from another
    // program; STRING stays for an owner that offers nothing else.
    Tk_Window main = Tk_MainWindow(interp_);
    if (main == nullptr) return std::nullopt;
    const Atom clipboard = Tk_InternAtom(main, "CLIPBOARD");
    for (const char* type : {"UTF8_STRING", "STRING"}) {
        // Fresh for each type, since a transfer that fails midway may have left bytes behind.
        std::string bytes;
        const int rc = Tk_GetSelection(interp_, main, clipboard, Tk_InternAtom(main, type),
                                       append_portion, &bytes);
        Tcl_ResetResult(interp_);
        // An owner that does not offer this type leads on to the next one. Empty text obtained
        // successfully is returned as an empty string, not as nullopt.
        if (rc != TCL_OK) continue;
        Tcl_Obj* text = Tcl_NewStringObj(bytes.data(), static_cast<int>(bytes.size()));
        Tcl_IncrRefCount(text);
        std::string out = from_obj(text);
        Tcl_DecrRefCount(text);
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> Interp::get_var(std::string_view name) {
    // Tcl needs a terminated name, which a string_view does not promise. An unset variable gives
    // nullopt, one set to nothing gives an empty string.
    const std::string n(name);
    Tcl_Obj* v = Tcl_GetVar2Ex(interp_, n.c_str(), nullptr, TCL_GLOBAL_ONLY);
    if (v == nullptr) return std::nullopt;
    return from_obj(v);
}

void Interp::set_var(std::string_view name, std::string_view value) {
    const std::string n(name);
    // Setting can fail, for example when the name belongs to an array or a write trace refuses the
    // value; the flag makes Tcl leave the message that is thrown below.
    if (Tcl_SetVar2Ex(interp_, n.c_str(), nullptr, to_obj(value),
                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
        std::string msg = from_obj(Tcl_GetObjResult(interp_));
        Tcl_ResetResult(interp_);
        throw TclError(msg);
    }
}

std::string Interp::theme() {
    return detail::run({to_obj("ttk::style"), to_obj("theme"), to_obj("use")});
}

std::string Interp::style(std::string_view subcommand, std::string_view style_name,
                          const Options& options) {
    std::vector<Tcl_Obj*> words{to_obj("ttk::style"), to_obj(subcommand), to_obj(style_name)};
    for (const auto& [k, v] : options) {
        // Option names come without the dash: "padding" with 4 for the style TButton becomes
        // "ttk::style configure TButton -padding 4".
        words.push_back(to_obj("-" + k));
        words.push_back(detail::value_obj(v, ".", ""));
    }
    return detail::run(std::move(words));
}

}  // namespace quilvane::ui::tk
