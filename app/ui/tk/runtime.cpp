// Timers, variables, photos and fonts.
#include <algorithm>
#include <set>

#include "app/ui/tk/image.hpp"
#include "app/ui/tk/internal.hpp"

namespace quilvane::ui::tk {

using detail::from_obj;
using detail::ObjRef;
using detail::run;
using detail::to_obj;

// A variable or photo reaches Tcl as its name alone, so a Value does not keep the object behind it
// alive. The owner must outlast Tcl's use of the name: its destructor unsets the variable or
// deletes the image.
Value::Value(const Variable& variable) : v_(variable.name()) {}
Value::Value(const Photo& photo) : v_(photo.name()) {}
// A null photo becomes the empty string, which Tk's image options take as "no image".
Value::Value(const std::shared_ptr<Photo>& photo) : v_(photo ? photo->name() : std::string()) {}

Timer::Timer(std::function<void()> cancel_fn, Pending pending)
    : cancel_(std::move(cancel_fn)), pending_(std::move(pending)) {}

Timer::Timer(Timer&& other) noexcept
    : cancel_(std::move(other.cancel_)), pending_(std::move(other.pending_)) {
    // A moved-from std::function has an unspecified value, so it is emptied by hand; the
    // moved-from shared pointer is already null.
    other.cancel_ = nullptr;
}

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        // The call held so far is cancelled before the new one is taken over. In `t = after(200,
        // f)` the right side runs first, so the new call is already scheduled when the old one is
        // dropped.
        cancel();
        cancel_ = std::move(other.cancel_);
        pending_ = std::move(other.pending_);
        other.cancel_ = nullptr;
    }
    return *this;
}

Timer::~Timer() { cancel(); }

// Claiming `pending` here is what stops the call on any thread; the scheduler's
// clean-up touches Tcl or UI-thread state, so it runs there.
void Timer::cancel() {
    // Both members are taken out before anything runs, so a second cancel(), or the destructor
    // after it, finds nothing left to do.
    auto fn = std::exchange(cancel_, nullptr);
    auto pending = std::move(pending_);
    pending_.reset();
    // The exchange returns true to one claimant only. If fire() came first, the call has started
    // and its handler is used up, so the clean-up is dropped without running.
    if (!fn || !pending || !pending->exchange(false)) return;
    detail::run_on_ui_thread(std::move(fn));
}

// False for an empty or moved-from handle, after a cancel, and from the moment the call starts,
// not when it ends.
bool Timer::pending() const { return pending_ && pending_->load(); }

namespace {

// Shared by the handle's clean-up and the Tcl handler. `self` keeps it alive while the
// handler is registered, so a handler that fires after a clean-up that could not reach
// Tcl still finds it (and finds nothing to run).
struct TimerData {
    Callback fn;
    Timer::Pending pending;
    // Stays null for idle calls, which Tcl finds by the function and data pointer instead.
    Tcl_TimerToken token = nullptr;
    std::shared_ptr<TimerData> self;
};

void fire(ClientData cd) {
    // Taking `self` out breaks the record's ownership of itself; the local pointer keeps it alive
    // until this function returns.
    auto data = std::move(static_cast<TimerData*>(cd)->self);
    if (!data) return;
    // Moved out before the claim is checked, so even a cancelled callback has its captures
    // destroyed here, on the UI thread.
    auto fn = std::move(data->fn);
    if (!data->pending->exchange(false)) return;  // cancelled from another thread
    // Tcl's event loop is C code, so no exception may leave this handler.
    try {
        if (fn) fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quilvane: timer callback failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quilvane: timer callback failed\n");
    }
}

class TkScheduler : public Scheduler {
  public:
    Timer after(int ms, Callback callback) override {
        // A negative delay counts as 0, and even then the callback waits for the event loop and
        // does not run inside this call.
        return schedule(std::max(ms, 0), false, std::move(callback));
    }
    Timer after_idle(Callback callback) override { return schedule(0, true, std::move(callback)); }

  private:
    static Timer schedule(int ms, bool idle, Callback callback) {
        interp();
        auto data = std::make_shared<TimerData>();
        data->fn = std::move(callback);
        data->pending = std::make_shared<std::atomic<bool>>(true);
        // Tcl gets a raw pointer that owns nothing. This deliberate cycle keeps the record alive
        // until fire() or the clean-up below breaks it.
        data->self = data;
        if (idle) {
            Tcl_DoWhenIdle(fire, data.get());
        } else {
            data->token = Tcl_CreateTimerHandler(ms, fire, data.get());
        }
        auto pending = data->pending;
        return Timer(
            [data, idle] {
                // Another thread may claim `pending` and the timer may fire before the clean-up
                // reaches the UI thread. fire() has then emptied `self` and the token is spent, so
                // nothing is left to delete.
                if (!data->self || !Interp::alive()) return;
                if (idle) {
                    Tcl_CancelIdleCall(fire, data.get());
                } else {
                    Tcl_DeleteTimerHandler(data->token);
                }
                // Done only after the handler is off, since Tcl held a raw pointer to the record.
                // Dropping `fn` releases the callback's captures now and not with the last
                // reference.
                data->fn = nullptr;
                data->self.reset();
            },
            std::move(pending));
    }
};

std::shared_ptr<Scheduler>& current_scheduler() {
    static std::shared_ptr<Scheduler> s = tk_scheduler();
    return s;
}

}  // namespace

std::shared_ptr<Scheduler> tk_scheduler() {
    static auto s = std::make_shared<TkScheduler>();
    return s;
}

std::shared_ptr<Scheduler> scheduler() { return current_scheduler(); }

std::shared_ptr<Scheduler> set_scheduler(std::shared_ptr<Scheduler> scheduler) {
    auto previous = current_scheduler();
    // Null puts the Tk scheduler back. Timers already handed out carry their own clean-up, so they
    // still cancel with the scheduler that made them.
    current_scheduler() = scheduler ? std::move(scheduler) : tk_scheduler();
    return previous;
}

Timer after(int ms, Callback callback) {
    return current_scheduler()->after(ms, std::move(callback));
}

Timer after_idle(Callback callback) { return current_scheduler()->after_idle(std::move(callback)); }

struct Variable::State {
    std::string name;
    ~State() {
        if (!Interp::alive()) return;
        // The name moves into the closure because this object may be gone by the time the UI
        // thread runs it.
        detail::run_on_ui_thread([name = std::move(name)] {
            // Checked again, as the interpreter may have shut down while the closure was queued.
            if (!Interp::alive()) return;
            Tcl_UnsetVar2(interp().raw(), name.c_str(), nullptr, TCL_GLOBAL_ONLY);
        });
    }
};

struct Variable::Trace::State {
    std::string var;
    // Tcl_UntraceVar2 matches a trace by flags, procedure and data pointer, so remove() has to
    // pass exactly these.
    int flags = 0;  // the Tcl trace flags it was registered with
    Callback fn;
    bool active = false;               // UI thread: still registered with Tcl
    std::atomic<bool> removed{false};  // any thread: the owner let go
};

namespace {

char* variable_trace_proc(ClientData cd, Tcl_Interp*, const char*, const char*, int flags) {
    auto* st = static_cast<Variable::Trace::State*>(static_cast<void*>(cd));
    // Tcl drops the traces of an unset variable by itself. Clearing `active` keeps remove() from
    // untracing a second time.
    if (flags & TCL_TRACE_UNSETS) {
        st->active = false;
        return nullptr;
    }
    // The owner may let go on another thread before the untrace is carried out; accesses in
    // between must not run the callback.
    if (st->removed) return nullptr;
    Callback fn = st->fn;  // the callback may drop the trace
    try {
        if (fn) fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quilvane: variable trace failed: %s\n", e.what());
    }
    // Null means success; Tcl would take a string as an error and fail the access being traced.
    return nullptr;
}

}  // namespace

Variable::Variable(std::string_view initial) : state_(std::make_shared<State>()) {
    state_->name = detail::next_name("var");
    interp().set_var(state_->name, initial);
}

const std::string& Variable::name() const { return state_->name; }

// A variable that no longer exists reads the same as an empty one.
std::string Variable::get() const { return interp().get_var(state_->name).value_or(""); }

void Variable::set(std::string_view value) { interp().set_var(state_->name, value); }

Variable::Trace Variable::trace(int kind, Callback callback) {
    Trace t;
    t.state_ = std::make_shared<Trace::State>();
    t.state_->var = state_->name;
    // Unsets are traced whatever the kind, so that variable_trace_proc learns when the variable
    // goes.
    t.state_->flags = TCL_GLOBAL_ONLY | kind | TCL_TRACE_UNSETS;
    t.state_->fn = std::move(callback);
    t.state_->active = true;
    // Tcl keeps the address of the heap state, not of the Trace, so moving the handle leaves the
    // registration valid.
    Tcl_TraceVar2(interp().raw(), state_->name.c_str(), nullptr, t.state_->flags,
                  variable_trace_proc, static_cast<ClientData>(t.state_.get()));
    return t;
}

Variable::Trace Variable::on_write(Callback callback) {
    return trace(TCL_TRACE_WRITES, std::move(callback));
}

Variable::Trace Variable::on_read(Callback callback) {
    // Tcl runs read traces before it hands the value over, so the callback can still set what the
    // reader gets.
    return trace(TCL_TRACE_READS, std::move(callback));
}

Variable::Trace::Trace(Trace&& other) noexcept : state_(std::move(other.state_)) {}

Variable::Trace& Variable::Trace::operator=(Trace&& other) noexcept {
    if (this != &other) {
        remove();
        state_ = std::move(other.state_);
    }
    return *this;
}

Variable::Trace::~Trace() { remove(); }

// The state stays alive until Tcl lets go of it, on the UI thread; its callback's
// captures are released there too.
void Variable::Trace::remove() {
    if (!state_) return;
    // Set before the hand-over, so the callback is silenced at once even when the untrace itself
    // has to wait for the UI thread.
    state_->removed = true;
    detail::run_on_ui_thread([st = std::move(state_)] {
        if (st->active && Interp::alive()) {
            Tcl_UntraceVar2(interp().raw(), st->var.c_str(), nullptr, st->flags,
                            variable_trace_proc, static_cast<ClientData>(st.get()));
        }
    });
    state_.reset();
}

std::shared_ptr<Photo> Photo::from_rgba(int width, int height, const std::uint8_t* rgba) {
    if (width <= 0 || height <= 0 || rgba == nullptr) throw TclError("empty image");
    // The constructor is private, so make_shared cannot reach it. With the name set next, a throw
    // further down still deletes the image through ~Photo.
    std::shared_ptr<Photo> photo(new Photo());
    photo->name_ = detail::next_name("img");
    photo->width_ = width;
    photo->height_ = height;
    run({to_obj("image"), to_obj("create"), to_obj("photo"), to_obj(photo->name_), to_obj("-width"),
         Tcl_NewIntObj(width), to_obj("-height"), Tcl_NewIntObj(height)});
    Tk_PhotoHandle handle = Tk_FindPhoto(interp().raw(), photo->name_.c_str());
    if (handle == nullptr) throw TclError("photo image was not created");
    // The block only describes the caller's buffer: at width 10 the pitch is 40 bytes, and pixel
    // (3, 2) starts at 2 * 40 + 3 * 4 = 92. Tk copies the pixels, so the buffer need not outlive
    // this call.
    Tk_PhotoImageBlock block{};
    block.pixelPtr = const_cast<unsigned char*>(rgba);
    block.width = width;
    block.height = height;
    block.pitch = width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    // COMPOSITE_SET stores the pixels with their alpha instead of blending them over what the
    // image holds.
    if (Tk_PhotoPutBlock(interp().raw(), handle, &block, 0, 0, width, height,
                         TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
        std::string msg = from_obj(Tcl_GetObjResult(interp().raw()));
        Tcl_ResetResult(interp().raw());
        throw TclError(msg);
    }
    return photo;
}

std::shared_ptr<Photo> Photo::from_file(const std::string& file, std::optional<int> fit_side) {
    RgbaImage image = decode_image_file(file);
    if (fit_side) image = fit_within(image, *fit_side);
    return from_rgba(image.width, image.height, image.rgba.data());
}

Photo::~Photo() {
    if (!Interp::alive()) return;
    detail::run_on_ui_thread([name = std::move(name_)] {
        if (!Interp::alive()) return;
        // A destructor must not throw, and the image may never have been created if from_rgba
        // failed early.
        try {
            run({to_obj("image"), to_obj("delete"), to_obj(name)});
        } catch (const TclError&) {
        }
    });
}

std::vector<std::string> font_families() {
    return detail::run_list({to_obj("font"), to_obj("families")});
}

std::string map_family(std::string_view family) {
    static std::optional<std::string> base;
    std::string f(family);
    // Matches by prefix, so "Segoe UI Semibold" is replaced as well, while other families pass
    // through unchanged.
    const bool segoe = f.rfind("Segoe UI", 0) == 0;
    if (!segoe) return f;
    // The installed fonts are listed once, on the first such family; the choice then holds for the
    // rest of the run.
    if (!base) {
        const auto families = font_families();
        const std::set<std::string> installed(families.begin(), families.end());
        base = installed.count("Noto Sans") ? "Noto Sans" : "DejaVu Sans";
    }
    return *base;
}

std::string font_description(const FontToken& font) {
    std::string weight = font.weight;
    const std::string_view family = font.family;
    auto ends_with = [&](std::string_view suffix) {
        return family.size() >= suffix.size() &&
               family.substr(family.size() - suffix.size()) == suffix;
    };
    // map_family can drop the weight word from the family, so it is saved here: "Segoe UI
    // Semibold" at size 10 becomes Noto Sans, 10, bold where that font is installed.
    if (ends_with("Semibold") || ends_with("Bold")) weight = "bold";
    std::vector<std::string> parts{map_family(font.family), std::to_string(font.size), weight};
    if (!font.slant.empty() && font.slant != "roman") parts.push_back(font.slant);
    return interp().join_list(parts);
}

void named_font(std::string_view name, const FontToken& font) {
    std::string weight = font.weight;
    if (font.family.find("Semibold") != std::string::npos ||
        font.family.find("Bold") != std::string::npos) {
        weight = "bold";
    }
    const auto existing = detail::run_list({to_obj("font"), to_obj("names")});
    // Tk refuses to create a font name twice. Configuring the existing one also updates the
    // widgets that already draw with it.
    const bool exists = std::find(existing.begin(), existing.end(), name) != existing.end();
    run({to_obj("font"), to_obj(exists ? "configure" : "create"), to_obj(name), to_obj("-family"),
         to_obj(map_family(font.family)), to_obj("-size"), Tcl_NewIntObj(font.size),
         to_obj("-weight"), to_obj(weight), to_obj("-slant"),
         to_obj(font.slant.empty() ? "roman" : font.slant)});
}

int font_measure(std::string_view font, std::string_view text) {
    // Each call asks Tk again; code that measures a lot, such as CharWidths, keeps the results
    // itself.
    return std::stoi(run({to_obj("font"), to_obj("measure"), to_obj(font), to_obj(text)}));
}

std::string font_actual(std::string_view font, std::string_view option) {
    return run({to_obj("font"), to_obj("actual"), to_obj(font), to_obj("-" + std::string(option))});
}

namespace {
BaseDirection g_direction = BaseDirection::Auto;
}

// Only stores the value: text already on screen is not redrawn. Tree cells compare it with the
// direction they were fitted for and drop their remembered forms when it differs.
void set_display_direction(BaseDirection direction) { g_direction = direction; }
BaseDirection display_direction() { return g_direction; }

namespace detail {

std::string shown(std::string_view logical, bool* cut, const DisplayBounds& bounds, TextKind kind) {
    // Interface text takes the set direction as it is; for the other kinds direction_for also
    // looks at the text.
    if (kind == TextKind::Interface) return bounded_display_text(logical, g_direction, bounds, cut);
    return bounded_display_text(logical, direction_for(kind, logical, g_direction), bounds, cut);
}

std::string shown_wrapped(std::string_view logical, int width, const std::string& font, bool* cut,
                          const DisplayBounds& bounds, TextKind kind) {
    if (width <= 0 || !needs_display_transform(logical)) return shown(logical, cut, bounds, kind);
    // Two limits apply. The logical text is bounded first, which caps the shaping work, and the
    // lines again after wrapping: with a limit of 3 lines, one long line that wraps into 5 passes
    // the first check and is cut by the second.
    bool was_cut = !fits_display_bounds(logical, bounds);
    std::string wrapped = shown_wrapped_whole(
        was_cut ? bound_display_text(logical, bounds) : logical, width, font, kind);
    wrapped = bound_shown_lines(std::move(wrapped), bounds.lines, &was_cut);
    if (cut != nullptr) *cut = was_cut;
    return wrapped;
}

std::string shown_wrapped_whole(std::string_view logical, int width, const std::string& font,
                                TextKind kind) {
    // The direction is the whole text's, so every line of a wrapped message reads the same
    // way, whichever word it starts with.
    const BaseDirection base = direction_for(kind, logical, g_direction);
    // Without a usable width, or with text that needs no transform, the line breaks stay those of
    // the logical text.
    if (width <= 0 || !needs_display_transform(logical)) return display_text(logical, base);
    // An empty font name is what a widget reports when it draws with the default font.
    const std::string measured = font.empty() ? "TkDefaultFont" : font;
    return display_text_wrapped(
        logical, width, [&](const std::string& line) { return font_measure(measured, line); },
        base);
}

TextKind text_kind_named(std::string_view name) {
    // Names match exactly, case included; "Data" throws.
    if (name == "interface") return TextKind::Interface;
    if (name == "data") return TextKind::Data;
    if (name == "technical") return TextKind::Technical;
    throw TclError("bad text kind \"" + std::string(name) +
                   "\": must be interface, data or technical");
}

}  // namespace detail
}  // namespace quilvane::ui::tk
