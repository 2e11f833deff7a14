// Timers, variables, photos and fonts.
#include <algorithm>
#include <set>

#include "app/ui/tk/internal.hpp"

namespace quilvane::ui::tk {

using detail::from_obj;
using detail::ObjRef;
using detail::run;
using detail::to_obj;

Value::Value(const Variable& variable) : v_(variable.name()) {}
Value::Value(const Photo& photo) : v_(photo.name()) {}
Value::Value(const std::shared_ptr<Photo>& photo) : v_(photo ? photo->name() : std::string()) {}

Timer::Timer(std::function<void()> cancel_fn, std::shared_ptr<bool> pending)
    : cancel_(std::move(cancel_fn)), pending_(std::move(pending)) {}

Timer::Timer(Timer&& other) noexcept
    : cancel_(std::move(other.cancel_)), pending_(std::move(other.pending_)) {
    other.cancel_ = nullptr;
}

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        cancel();
        cancel_ = std::move(other.cancel_);
        pending_ = std::move(other.pending_);
        other.cancel_ = nullptr;
    }
    return *this;
}

Timer::~Timer() { cancel(); }

void Timer::cancel() {
    if (pending_ && *pending_ && cancel_) cancel_();
    cancel_ = nullptr;
    pending_.reset();
}

bool Timer::pending() const { return pending_ && *pending_; }

namespace {

struct TimerData {
    Callback fn;
    std::shared_ptr<bool> pending;
    Tcl_TimerToken token = nullptr;
};

void fire(TimerData* data) {
    auto fn = std::move(data->fn);
    *data->pending = false;
    delete data;
    try {
        if (fn) fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quilvane: timer callback failed: %s\n", e.what());
    }
}

void timer_proc(ClientData cd) { fire(static_cast<TimerData*>(cd)); }
void idle_proc(ClientData cd) { fire(static_cast<TimerData*>(cd)); }

class TkScheduler : public Scheduler {
  public:
    Timer after(int ms, Callback callback) override {
        interp();
        auto pending = std::make_shared<bool>(true);
        auto* data = new TimerData{std::move(callback), pending};
        data->token = Tcl_CreateTimerHandler(std::max(ms, 0), timer_proc, data);
        return Timer(
            [data] {
                if (Interp::alive()) Tcl_DeleteTimerHandler(data->token);
                *data->pending = false;
                delete data;
            },
            pending);
    }
    Timer after_idle(Callback callback) override {
        interp();
        auto pending = std::make_shared<bool>(true);
        auto* data = new TimerData{std::move(callback), pending};
        Tcl_DoWhenIdle(idle_proc, data);
        return Timer(
            [data] {
                if (Interp::alive()) Tcl_CancelIdleCall(idle_proc, data);
                *data->pending = false;
                delete data;
            },
            pending);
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

std::shared_ptr<Scheduler> set_scheduler(std::shared_ptr<Scheduler> scheduler) {
    auto previous = current_scheduler();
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
        if (Interp::alive()) Tcl_UnsetVar2(interp().raw(), name.c_str(), nullptr, TCL_GLOBAL_ONLY);
    }
};

struct Variable::Trace::State {
    std::string var;
    Callback fn;
    bool active = false;
};

namespace {

char* variable_trace_proc(ClientData cd, Tcl_Interp*, const char*, const char*, int flags) {
    auto* st = static_cast<Variable::Trace::State*>(static_cast<void*>(cd));
    if (flags & TCL_TRACE_UNSETS) {
        st->active = false;
        return nullptr;
    }
    Callback fn = st->fn;  // the callback may drop the trace
    try {
        if (fn) fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quilvane: variable trace failed: %s\n", e.what());
    }
    return nullptr;
}

}  // namespace

Variable::Variable(std::string_view initial) : state_(std::make_shared<State>()) {
    state_->name = detail::next_name("var");
    interp().set_var(state_->name, initial);
}

const std::string& Variable::name() const { return state_->name; }

std::string Variable::get() const { return interp().get_var(state_->name).value_or(""); }

void Variable::set(std::string_view value) { interp().set_var(state_->name, value); }

Variable::Trace Variable::on_write(Callback callback) {
    Trace t;
    t.state_ = std::make_shared<Trace::State>();
    t.state_->var = state_->name;
    t.state_->fn = std::move(callback);
    t.state_->active = true;
    Tcl_TraceVar2(interp().raw(), state_->name.c_str(), nullptr,
                  TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS, variable_trace_proc,
                  static_cast<ClientData>(t.state_.get()));
    return t;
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

void Variable::Trace::remove() {
    if (state_ && state_->active && Interp::alive()) {
        Tcl_UntraceVar2(interp().raw(), state_->var.c_str(), nullptr,
                        TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS, variable_trace_proc,
                        static_cast<ClientData>(state_.get()));
    }
    state_.reset();
}

std::shared_ptr<Photo> Photo::from_rgba(int width, int height, const std::uint8_t* rgba) {
    if (width <= 0 || height <= 0 || rgba == nullptr) throw TclError("empty image");
    std::shared_ptr<Photo> photo(new Photo());
    photo->name_ = detail::next_name("img");
    photo->width_ = width;
    photo->height_ = height;
    run({to_obj("image"), to_obj("create"), to_obj("photo"), to_obj(photo->name_), to_obj("-width"),
         Tcl_NewIntObj(width), to_obj("-height"), Tcl_NewIntObj(height)});
    Tk_PhotoHandle handle = Tk_FindPhoto(interp().raw(), photo->name_.c_str());
    if (handle == nullptr) throw TclError("photo image was not created");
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
    if (Tk_PhotoPutBlock(interp().raw(), handle, &block, 0, 0, width, height,
                         TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
        std::string msg = from_obj(Tcl_GetObjResult(interp().raw()));
        Tcl_ResetResult(interp().raw());
        throw TclError(msg);
    }
    return photo;
}

Photo::~Photo() {
    if (!Interp::alive()) return;
    try {
        run({to_obj("image"), to_obj("delete"), to_obj(name_)});
    } catch (const TclError&) {
    }
}

std::vector<std::string> font_families() {
    return detail::run_list({to_obj("font"), to_obj("families")});
}

std::string map_family(std::string_view family) {
    static std::optional<std::string> base;
    std::string f(family);
    const bool segoe = f.rfind("Segoe UI", 0) == 0;
    if (!segoe) return f;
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
    const bool exists = std::find(existing.begin(), existing.end(), name) != existing.end();
    run({to_obj("font"), to_obj(exists ? "configure" : "create"), to_obj(name), to_obj("-family"),
         to_obj(map_family(font.family)), to_obj("-size"), Tcl_NewIntObj(font.size),
         to_obj("-weight"), to_obj(weight), to_obj("-slant"),
         to_obj(font.slant.empty() ? "roman" : font.slant)});
}

int font_measure(std::string_view font, std::string_view text) {
    return std::stoi(run({to_obj("font"), to_obj("measure"), to_obj(font), to_obj(text)}));
}

std::string font_actual(std::string_view font, std::string_view option) {
    return run({to_obj("font"), to_obj("actual"), to_obj(font), to_obj("-" + std::string(option))});
}

namespace {
BaseDirection g_direction = BaseDirection::Auto;
}

void set_display_direction(BaseDirection direction) { g_direction = direction; }
BaseDirection display_direction() { return g_direction; }

namespace detail {

std::string shown(std::string_view logical) { return display_text(logical, g_direction); }

std::string shown_wrapped(std::string_view logical, int width, const std::string& font) {
    if (width <= 0 || !needs_display_transform(logical)) return shown(logical);
    return display_text_wrapped(
        logical, width, [&](const std::string& line) { return font_measure(font, line); },
        g_direction);
}

}  // namespace detail
}  // namespace quilvane::ui::tk
