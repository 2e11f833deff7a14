/*
 * Puts a text input in a Tk frame: a native editor when one can be made, else a Tk entry or text
 * widget. The frame keeps the input alive, while timers, bindings and traces hold weak pointers to
 * it. A repeating timer and the queue hook both lead to handle_pending, which first carries new
 * text to the linked variable and the callbacks, then works through the queued keys, focus moves
 * and menu requests. syncing_ marks the input's own traffic with the variable so that its traces
 * do not answer themselves. Once ended_ is set, polls, traces and menu choices do nothing.
 */
#include "app/ui/components/rtl_text_input.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "app/common/error.hpp"
#include "app/common/text.hpp"

namespace quilvane::ui::components {
namespace {

// Both names are slots for objects kept on widgets: the input on its own frame, the editing
// support on the toplevel. A reader must cast a slot back to exactly the type stored there.
constexpr std::string_view KEPT_INPUT = "_quilvane_rtl_text_input";
constexpr std::string_view KEPT_SUPPORT = "_text_editing_support";

// A static inside the function is built at first use, so the slot is ready however early it is
// set. An empty factory means the real native editor.
NativeTextControlFactory& factory_slot() {
    static NativeTextControlFactory factory;
    return factory;
}

std::unique_ptr<NativeTextControl> make_native(const std::string& frame_path,
                                               const NativeTextOptions& options,
                                               NativeTextQueues& queues, HasCallbacks has) {
    // The slot is read at each creation, so a change of factory touches only inputs built
    // afterwards.
    if (factory_slot()) return factory_slot()(frame_path, options, queues, std::move(has));
    return create_native_text_control(frame_path, options, queues, std::move(has));
}

// These sequences are held in callbacks_ and run by the input itself, from dispatch or sync. bind
// hands any other sequence to the frame as an ordinary toolkit binding.
bool is_dispatched(std::string_view sequence) {
    return sequence == "<Return>" || sequence == "<Control-Return>" || sequence == "<KeyRelease>" ||
           sequence == "<<Modified>>";
}

// CR LF first, then the lone LF and CR, each to one blank.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += ' ';
        } else if (text[i] == '\n') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Changes only the bytes A to Z, so UTF-8 text beyond ASCII passes through whole: "Right" becomes
// "right".
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Turns a count or index answered by the toolkit into a number. Empty text, text that does not
// start with a number and a number too large all give 0 instead of an exception.
std::size_t to_count(const std::string& text) {
    try {
        return text.empty() ? 0 : static_cast<std::size_t>(std::stoul(text));
    } catch (const std::exception&) {
        return 0;
    }
}

// The list is walked by reference, so callers pass a copy: a callback may bind again and
// reallocate the stored one. The event carries the widget's path and nothing else from a real key
// press.
void run_callbacks(const std::vector<tk::EventCallback>& list, const std::string& path) {
    for (const auto& fn : list) {
        tk::Event event;
        event.widget = path;
        // A screen's failing callback does not stop the input's own work.
        try {
            fn(event);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quilvane: text input callback failed: %s\n", e.what());
        }
    }
}

// Raises the flag for one scope and lowers it on every way out, exceptions included. It lowers to
// false rather than to the earlier value, so a guard nested on the same flag would open it while
// the outer scope still runs.
struct SyncGuard {
    explicit SyncGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~SyncGuard() { flag_ = false; }
    bool& flag_;
};

}  // namespace

NativeTextControlFactory set_native_text_control_factory(NativeTextControlFactory factory) {
    // Returns the factory that was set before, so that a caller can put it back when done.
    return std::exchange(factory_slot(), std::move(factory));
}

void set_text_input_support(const tk::Widget& toplevel, std::shared_ptr<TextInputSupport> support) {
    if (!support) {
        tk::Widget(toplevel).keep(KEPT_SUPPORT, nullptr);
        return;
    }
    // The slot holds a shared pointer to a shared pointer. text_input_support casts to that same
    // double type, so the two must change together.
    tk::Widget(toplevel).keep(KEPT_SUPPORT,
                              std::make_shared<std::shared_ptr<TextInputSupport>>(support));
}

TextInputSupport* text_input_support(const tk::Widget& toplevel) {
    // The pointer returned is borrowed: the toplevel's slot holds the ownership, so do not keep it
    // beyond a change of support or the end of the window.
    if (!toplevel.valid() || !toplevel.exists()) return nullptr;
    auto held =
        std::static_pointer_cast<std::shared_ptr<TextInputSupport>>(toplevel.kept(KEPT_SUPPORT));
    return held ? held->get() : nullptr;
}

RtlTextInput* rtl_text_input_at(const tk::Widget& frame) {
    // The marker is tested before the cast because the kept slot carries no type of its own; a
    // frame without it gives null.
    if (!frame.valid() || !frame.exists() || !frame.marker(TEXT_INPUT_MARKER)) return nullptr;
    return static_cast<RtlTextInput*>(frame.kept(KEPT_INPUT).get());
}

// Building is a second step because build uses shared_from_this and weak_from_this, which work
// only once a shared pointer owns the object.
std::shared_ptr<RtlTextInput> RtlTextInput::create(const tk::Widget& parent,
                                                   RtlTextInputOptions options) {
    std::shared_ptr<RtlTextInput> input(new RtlTextInput());
    input->build(parent, std::move(options));
    return input;
}

// Past its frame's teardown nothing is handed over: the screens that own the callbacks may
// be going themselves.
RtlTextInput::~RtlTextInput() { end(false); }

void RtlTextInput::build(const tk::Widget& parent, RtlTextInputOptions options) {
    // Frame options outside this list are dropped without an error, apart from the two names of
    // the background. Of those, "bg" wins over "background" in whatever order they come, and white
    // is used when neither is given.
    static const std::set<std::string, std::less<>> passed{"bd",
                                                           "takefocus",
                                                           "relief",
                                                           "highlightbackground",
                                                           "highlightcolor",
                                                           "highlightthickness",
                                                           "cursor"};
    std::optional<tk::Value> bg, background;
    tk::Options frame_options;
    bool has_bd = false, has_takefocus = false;
    for (const auto& [name, value] : options.frame) {
        if (name == "bg") {
            bg = value;
        } else if (name == "background") {
            background = value;
        } else if (passed.count(name) != 0) {
            has_bd = has_bd || name == "bd";
            has_takefocus = has_takefocus || name == "takefocus";
            frame_options.emplace_back(name, value);
        }
    }
    frame_options.emplace_back("background", bg ? *bg : background ? *background : "#FFFFFF");
    if (!has_bd) frame_options.emplace_back("bd", 0);
    if (!has_takefocus) frame_options.emplace_back("takefocus", 1);
    // True when the caller did not name takefocus. Only then does apply_state switch the frame's
    // place in the Tab order, and cget answer for it.
    own_takefocus_ = !has_takefocus;
    frame_options.emplace_back("width", options.width);
    frame_options.emplace_back("height", options.height.value_or(options.multiline ? 108 : 34));
    frame_ = tk::Widget::create(parent, "frame", frame_options);
    // Without these two calls the frame would shrink or grow to what its child asks for, and the
    // width and height given above would be lost.
    frame_.pack_propagate(false);
    frame_.grid_propagate(false);
    frame_.set_marker(TEXT_INPUT_MARKER, true);
    // The frame now shares ownership of the input, so a caller may drop its own pointer and the
    // input still works.
    frame_.keep(KEPT_INPUT, shared_from_this());

    multiline_ = options.multiline;
    font_ = options.font;
    // default_rtl_ keeps the direction asked for at creation. Automatic mode falls back to it when
    // the text has no letter that decides, while rtl_ follows what is applied now.
    rtl_ = default_rtl_ = options.rtl;
    direction_mode_ = options.rtl ? "rtl" : "ltr";
    justify_ = lower_ascii(options.justify.value_or(options.rtl ? "right" : "left"));
    show_ = options.show;
    state_ = options.state;
    on_change_ = std::move(options.on_change);
    variable_ = std::move(options.textvariable);
    // A linked variable wins over options.value, even when the variable is empty.
    const std::string initial = variable_ ? variable_->get() : options.value;

    // Weak, because the frame keeps the input: a strong pointer in the frame's own bindings would
    // close a circle of ownership.
    std::weak_ptr<RtlTextInput> weak = weak_from_this();
    // Where the toolkit's own widget shows Arabic broken in either language, every input
    // takes the editor, asked for or not: a caller cannot forget it.
    if (options.native || options.rtl || EDITOR_IN_EVERY_LANGUAGE) {
        NativeTextOptions native_options;
        native_options.multiline = multiline_;
        native_options.rtl = rtl_;
        native_options.justify = justify_;
        native_options.show = show_;
        native_options.font_family =
            options.font.family.empty() ? std::string("Segoe UI") : options.font.family;
        native_options.font_size = options.font.size;
        native_options.initial_text = initial;
        try {
            // An exception and a null result are treated alike: both leave native_ empty and lead
            // to the toolkit widget. The lambda tells the editor whether a sequence has a taker,
            // either a bound callback or the form's default button.
            native_ = make_native(
                frame_.path(), native_options, queues_, [weak](std::string_view sequence) {
                    auto self = weak.lock();
                    return self &&
                           (self->has_callbacks(sequence) || self->presses_form_default(sequence));
                });
        } catch (const std::exception&) {
            native_.reset();
        }
        if (!native_) {
            // Nothing half-built stays on screen.
            for (auto& child : frame_.children()) child.destroy();
            // Discards whatever the failed attempt may have queued, so that the fallback does not
            // act on it.
            queues_ = {};
        }
    }
    if (native_) {
        // Lets queued work be handled at once instead of at the next timer tick. It is set after
        // the reset above, which would otherwise wipe it.
        queues_.queued = [weak] {
            if (auto self = weak.lock()) self->handle_pending();
        };
        // The frame is in the focus order, but the editor inside it takes the keys: Tab
        // that reaches the frame goes on into the editor, not to a stop of its own.
        frame_.bind("<FocusIn>", [weak](tk::Event& e) {
            auto self = weak.lock();
            if (!self || !self->native_ || e.widget != self->frame_.path()) return;
            if (tk::interp().call({"focus"}) == e.widget) self->native_->focus();
        });
        // The editor does not follow the toolkit's geometry by itself, so each new frame size is
        // passed on, with 1 as the least width and height.
        frame_.bind("<Configure>", [weak](tk::Event& e) {
            auto self = weak.lock();
            if (self && self->native_ && e.widget == self->frame_.path()) {
                self->native_->resize(std::max(1, e.width), std::max(1, e.height));
            }
        });
        // A new frame has no laid-out size yet, so the first sizing waits until the toolkit is
        // idle. The frame may be destroyed before that, hence the check that it exists.
        resize_timer_ = tk::after_idle([weak] {
            auto self = weak.lock();
            if (!self || !self->native_ || !self->frame_.exists()) return;
            self->native_->resize(std::max(1, self->frame_.width()),
                                  std::max(1, self->frame_.height()));
        });
    } else {
        create_fallback(initial);
    }
    // Added to the bindings already there rather than replacing them. The path check keeps a
    // child's destruction from ending the input.
    frame_.bind(
        "<Destroy>",
        [weak](tk::Event& e) {
            auto self = weak.lock();
            if (self && e.widget == self->frame_.path()) self->end();
        },
        true);

    // Read back from the widget rather than copied from the initial value: if the widget stores
    // the text in another form, the first sync does not take that for an edit.
    last_text_ = read_text();
    if (variable_) {
        // The traces are set only now, so filling the widget during the build does not set them
        // off.
        trace_ = variable_->on_write([weak] {
            if (auto self = weak.lock()) self->variable_changed();
        });
        read_trace_ = variable_->on_read([weak] {
            if (auto self = weak.lock()) self->refresh_variable();
        });
    }
    // Comes after the initial text is in, because a disabled toolkit widget ignores inserts.
    configure("state", state_);
    if (auto* support = text_input_support(frame_.toplevel())) support->attach(*this);
    schedule_poll();
}

void RtlTextInput::create_fallback(const std::string& initial) {
    if (multiline_) {
        fallback_ = tk::Widget::create(frame_, "text",
                                       {{"wrap", "word"},
                                        {"font", tk::font_description(font_)},
                                        {"relief", "solid"},
                                        {"bd", 1},
                                        {"undo", 1},
                                        {"maxundo", 100},
                                        {"autoseparators", 1}});
        fallback_.call({"insert", "1.0", initial, "direction"});
        fallback_.call({"tag", "add", "direction", "1.0", "end"});
        // A Tk text widget has no justify option of its own, so alignment goes through a tag that
        // covers all the text. Text inserted later must carry the tag too, as set does.
        fallback_.call({"tag", "configure", "direction", "-justify", rtl_ ? "right" : "left"});
    } else {
        fallback_ = tk::Widget::create(frame_, "entry",
                                       {{"font", tk::font_description(font_)},
                                        {"relief", "solid"},
                                        {"bd", 1},
                                        {"justify", justify_},
                                        {"show", show_}});
        fallback_.call({"insert", 0, initial});
    }
    fallback_.pack({{"fill", "both"}, {"expand", 1}});
}

std::string RtlTextInput::read_text() const {
    if (native_) return native_->text();
    // A Tk text widget ends with a newline of its own; "end-1c" leaves it out, so an empty input
    // reads as empty.
    if (multiline_) return fallback_.call({"get", "1.0", "end-1c"});
    return fallback_.call({"get"});
}

std::string RtlTextInput::get() const { return read_text(); }

// Both indexes are ignored and the whole text comes back.
std::string RtlTextInput::get(const tk::Value&, const tk::Value&) const { return read_text(); }

void RtlTextInput::set(std::string_view value) {
    // The text it already holds (a saved answer put back) keeps the caret, the view and
    // the undo steps, and costs no new layout.
    if (read_text() != value) {
        if (native_) {
            native_->set_text(value);
        } else {
            // A disabled toolkit widget ignores edits; a program's own set still shows.
            const bool locked = fallback_.cget("state") == "disabled";
            // Unlocked just for the edit and locked again below, so the user's view of the state
            // does not change.
            if (locked) fallback_.configure("state", "normal");
            if (multiline_) {
                fallback_.call({"delete", "1.0", "end"});
                fallback_.call({"insert", "1.0", value, "direction"});
            } else {
                fallback_.call({"delete", 0, "end"});
                fallback_.call({"insert", 0, value});
            }
            if (locked) fallback_.configure("state", "disabled");
        }
    }
    // Remembering the text here means the next sync sees no difference, so a value set by the
    // program is not reported as typing.
    last_text_ = read_text();
    if (variable_) {
        // Writing the variable fires variable_changed; the flag makes it return at once instead of
        // setting the text again.
        SyncGuard guard(syncing_);
        announce_ = false;
        if (variable_->get() != last_text_) variable_->set(last_text_);
    }
    if (direction_mode_ == "auto") apply_direction(false);
}

// The range is ignored: the whole text is emptied, even in a disabled input, since set does not
// look at the state.
void RtlTextInput::delete_text(const tk::Value&, const tk::Value&) { set(""); }

void RtlTextInput::insert(const tk::Value& index, std::string_view value) {
    const std::string where = index.text();
    const std::string current = read_text();
    // Only the start is told apart, as "0" for an entry or "1.0" for a text; another index
    // appends. With "ab" held, inserting "X" at "0" gives "Xab" and at "end" gives "abX".
    if (where == "0" || where == "1.0") {
        set(std::string(value) + current);
    } else {
        set(current + std::string(value));
    }
}

// Start and end are offsets in characters from the beginning, and equal values mean no selection.
// In a fallback holding "ab", a newline and "cd", selecting "cd" gives 3 and 5, since the newline
// counts as one.
std::pair<std::size_t, std::size_t> RtlTextInput::selection_bounds() const {
    if (native_) return native_->selection();
    try {
        if (multiline_) {
            if (fallback_.call({"tag", "ranges", "sel"}).empty()) return {0, 0};
            const auto first = to_count(fallback_.call({"count", "-chars", "1.0", "sel.first"}));
            const auto last = to_count(fallback_.call({"count", "-chars", "1.0", "sel.last"}));
            return {first, last};
        }
        if (fallback_.call({"selection", "present"}) != "1") return {0, 0};
        return {to_count(fallback_.call({"index", "sel.first"})),
                to_count(fallback_.call({"index", "sel.last"}))};
    } catch (const tk::TclError&) {
        return {0, 0};
    }
}

bool RtlTextInput::selection_present() const {
    const auto [start, end] = selection_bounds();
    return end > start;
}

std::optional<std::string> RtlTextInput::selected_text() const {
    const auto [start, end] = selection_bounds();
    if (end <= start) return std::nullopt;
    // The bounds count characters, not bytes, and an Arabic letter takes two bytes in UTF-8, so
    // the cut is made on UTF-32. No selection gives no value; a selection that starts past the end
    // gives an empty string.
    const std::u32string text = text::to_u32(read_text());
    if (start >= text.size()) return std::string();
    return text::from_u32(std::u32string_view(text).substr(start, end - start));
}

void RtlTextInput::select_all() {
    if (native_) {
        native_->select_all();
    } else if (multiline_) {
        // Stops before the widget's own last newline, so that it is not selected and copied with
        // the text.
        fallback_.call({"tag", "add", "sel", "1.0", "end-1c"});
        fallback_.call({"mark", "set", "insert", "end-1c"});
    } else {
        fallback_.call({"selection", "range", 0, "end"});
        fallback_.call({"icursor", "end"});
    }
}

void RtlTextInput::copy_selection() {
    // Text shown masked is never put on the clipboard by this method.
    if (!show_.empty() || !selection_present()) return;
    if (native_) {
        native_->copy_selection();
    } else {
        fallback_.event_generate("<<Copy>>");
    }
}

void RtlTextInput::delete_selection() {
    if (!editable() || !selection_present()) return;
    if (native_) {
        native_->replace_selection("");
        return;
    }
    try {
        // The toolkit raises an error if the selection has gone by now; then there is nothing to
        // delete.
        fallback_.call({"delete", "sel.first", "sel.last"});
    } catch (const tk::TclError&) {
    }
}

void RtlTextInput::paste_clipboard() {
    if (!editable()) return;
    if (!native_) {
        fallback_.event_generate("<<Paste>>");
        return;
    }
    std::optional<std::string> text;
    try {
        text = tk::interp().clipboard_get();
    } catch (const tk::TclError&) {
        return;
    }
    if (!text) return;
    // A one-line input turns line breaks into blanks before pasting. With nothing selected the
    // text goes in through the same call.
    native_->replace_selection(multiline_ ? *text : one_line(*text));
}

void RtlTextInput::clear() {
    // Respects the state, unlike set(""), which also empties a disabled input.
    if (editable()) set("");
}

// The fallback text widget is created with undo on and answers yes even when it has no step left;
// undo and redo then swallow the toolkit's error. The fallback entry keeps no history and answers
// no.
bool RtlTextInput::can_undo() const { return native_ ? native_->can_undo() : multiline_; }

bool RtlTextInput::can_redo() const { return native_ ? native_->can_redo() : multiline_; }

void RtlTextInput::undo() {
    if (!editable()) return;
    if (native_) {
        native_->undo();
    } else if (multiline_) {
        try {
            fallback_.call({"edit", "undo"});
        } catch (const tk::TclError&) {
        }
    }
}

void RtlTextInput::redo() {
    if (!editable()) return;
    if (native_) {
        native_->redo();
    } else if (multiline_) {
        try {
            fallback_.call({"edit", "redo"});
        } catch (const tk::TclError&) {
        }
    }
}

void RtlTextInput::set_text_direction(std::string_view mode) {
    if (mode != "ltr" && mode != "rtl" && mode != "auto") {
        throw InvalidValue("Unsupported text direction");
    }
    direction_mode_ = std::string(mode);
    // Forced, so the alignment is written again even when the direction stays the same: an input
    // created with "center" becomes "right" or "left" here.
    apply_direction(true);
}

// In automatic mode the first strongly directional character decides. With a right-to-left
// default, "123" stays right-to-left because digits do not decide, while "12 abc" turns
// left-to-right.
void RtlTextInput::apply_direction(bool forced) {
    bool rtl = default_rtl_;
    if (direction_mode_ == "rtl") {
        rtl = true;
    } else if (direction_mode_ == "ltr") {
        rtl = false;
    } else if (const auto strong = tk::first_strong_direction(read_text(), tk::BaseDirection::Auto);
               strong != tk::BaseDirection::Auto) {
        rtl = strong == tk::BaseDirection::Rtl;
    }
    // Leaves early when nothing changes, which spares a new format at each edit and keeps an
    // alignment chosen at creation.
    if (!forced && rtl == rtl_) return;
    rtl_ = rtl;
    justify_ = rtl ? "right" : "left";
    if (native_) {
        native_->apply_paragraph_format(rtl_, justify_);
    } else if (multiline_) {
        fallback_.call({"tag", "add", "direction", "1.0", "end"});
        fallback_.call({"tag", "configure", "direction", "-justify", justify_});
    } else {
        fallback_.configure("justify", justify_);
    }
}

// The pointer leads into callbacks_ and may dangle after the next bind, so copy the list before
// running it.
std::vector<tk::EventCallback>* RtlTextInput::callbacks_for(std::string_view sequence) {
    auto it = callbacks_.find(sequence);
    return it == callbacks_.end() ? nullptr : &it->second;
}

bool RtlTextInput::has_callbacks(std::string_view sequence) const {
    auto it = callbacks_.find(sequence);
    return it != callbacks_.end() && !it->second.empty();
}

std::string RtlTextInput::bind(std::string_view sequence, tk::EventCallback func, bool add) {
    if (!func) return "";
    if (!is_dispatched(sequence)) {
        frame_.bind(sequence, std::move(func), add);
        return "";
    }
    auto& list = callbacks_[std::string(sequence)];
    // Without add, earlier callbacks for this sequence are dropped, as a toolkit binding would do.
    if (!add) list.clear();
    list.push_back(func);
    if (native_) return "rtl-" + std::string(sequence) + "-" + std::to_string(list.size());
    fallback_.bind(sequence, std::move(func), add);
    return fallback_.path() + " " + std::string(sequence) + " " + std::to_string(list.size());
}

std::string RtlTextInput::configure(const tk::Options& options) {
    tk::Options to_frame;
    bool state_changed = false;
    for (const auto& [name, value] : options) {
        if (name == "state") {
            state_ = value.text();
            state_changed = true;
        } else if (name == "fg" || name == "foreground") {
            // A Tk frame has no text colour and would refuse the whole call, so these two names
            // are skipped.
            continue;
        } else if (name == "height") {
            try {
                // Takes a height written as a decimal and cuts it to whole pixels, "34.7" to 34.
                // Text that is no number goes on unchanged for the toolkit to judge.
                to_frame.emplace_back(name, static_cast<int>(std::stod(value.text())));
            } catch (const std::exception&) {
                to_frame.emplace_back(name, value);
            }
        } else {
            to_frame.emplace_back(name, value);
        }
    }
    if (state_changed) apply_state();
    if (to_frame.empty()) return "";
    frame_.configure(to_frame);
    return "";
}

void RtlTextInput::apply_state() {
    // Tab passes over a disabled input (a read-only one stays a stop): its frame would
    // take the focus and show nothing. The fallback widget is a stop of its own.
    if (own_takefocus_ && frame_.exists()) {
        frame_.configure("takefocus", native_ && state_ != "disabled" ? 1 : 0);
    }
    if (native_) {
        native_->set_enabled(editable());
    } else {
        fallback_.configure("state", editable() ? "normal" : "disabled");
    }
}

// Answers from the input's own fields what a frame has no option for, so callers can ask it as
// they would an entry.
std::string RtlTextInput::cget(std::string_view key) const {
    if (key == "state") return state_;
    if (key == "show") return show_;
    if (key == "justify") return justify_;
    // The input is in the focus order (through its editor or fallback widget) even while
    // its frame is no stop of its own.
    if (key == "takefocus" && own_takefocus_) return "1";
    return frame_.cget(key);
}

bool RtlTextInput::edit_modified(std::optional<bool>) const { return false; }

void RtlTextInput::yview_scroll(int number, std::string_view) {
    // The unit is ignored: the number counts lines, and the one-line fallback does not scroll.
    if (native_) {
        native_->scroll_lines(number);
    } else if (multiline_) {
        fallback_.call({"yview", "scroll", number, "units"});
    }
}

void RtlTextInput::focus_set() {
    if (native_) {
        native_->focus();
    } else {
        fallback_.focus_set();
    }
}

void RtlTextInput::set_context_menu_handler(ContextMenuHandler handler) {
    menu_handler_ = std::move(handler);
}

std::uintptr_t RtlTextInput::native_handle() const { return native_ ? native_->handle() : 0; }

void RtlTextInput::show_native_context_menu(int screen_x, int screen_y,
                                            const std::map<std::string, std::string>& labels) {
    // The fallback has no native menu, so the call does nothing there.
    if (!native_) return;
    const bool can_edit = editable();
    const bool selected = selection_present();
    const bool secret = !show_.empty();
    const bool has_text = !read_text().empty();
    bool clipboard_text = false;
    try {
        // The clipboard may hold no text or fail to answer; either way Paste is offered as
        // unavailable.
        clipboard_text = tk::interp().clipboard_get().has_value();
    } catch (const tk::TclError&) {
    }
    NativeContextMenu menu;
    menu.labels = labels;
    menu.can_undo = can_edit && can_undo();
    menu.can_redo = can_edit && can_redo();
    menu.cut = can_edit && selected && !secret;
    menu.copy = selected && !secret;
    menu.paste = can_edit && clipboard_text;
    menu.select_all = has_text;
    menu.clear = can_edit && has_text;
    menu.direction_submenu = !secret;
    menu.direction_mode = direction_mode_;
    std::weak_ptr<RtlTextInput> weak = weak_from_this();
    // The choice is handled through a weak pointer and checked again, since the input may have
    // ended while the menu was open.
    native_->show_context_menu(screen_x, screen_y, menu, [weak](NativeMenuChoice choice) {
        auto self = weak.lock();
        if (!self || self->ended_ || !self->native_) return;
        switch (choice) {
            case NativeMenuChoice::undo:
                self->undo();
                break;
            case NativeMenuChoice::redo:
                self->redo();
                break;
            case NativeMenuChoice::cut:
                // Copying must come first: deleting removes the selection it reads.
                self->copy_selection();
                self->delete_selection();
                break;
            case NativeMenuChoice::copy:
                self->copy_selection();
                break;
            case NativeMenuChoice::paste:
                self->paste_clipboard();
                break;
            case NativeMenuChoice::select_all:
                self->select_all();
                break;
            case NativeMenuChoice::clear:
                self->clear();
                break;
            case NativeMenuChoice::direction_auto:
                self->set_text_direction("auto");
                break;
            case NativeMenuChoice::direction_rtl:
                self->set_text_direction("rtl");
                break;
            case NativeMenuChoice::direction_ltr:
                self->set_text_direction("ltr");
                break;
            case NativeMenuChoice::none:
                break;
        }
    });
}

void RtlTextInput::variable_changed() {
    if (syncing_ || ended_ || !variable_) return;
    std::string value;
    {
        // Reading the variable fires refresh_variable. Without the flag it would write the
        // editor's old text over the value that has just arrived.
        SyncGuard guard(syncing_);
        value = variable_->get();
    }
    // Outside the guard's scope, because set raises the same flag itself.
    if (value != read_text()) set(value);
}

// Every read of the linked variable answers what the editor holds now, so a save that
// runs before the next poll still reads what was typed. Tcl runs no write trace from
// inside a read trace: the next poll writes the text again for those who listen.
void RtlTextInput::refresh_variable() {
    if (syncing_ || ended_ || !variable_) return;
    SyncGuard guard(syncing_);
    try {
        const std::string text = read_text();
        if (variable_->get() == text) return;
        variable_->set(text);
        // Asks the next sync to write the variable once more, even if it already holds the text.
        announce_ = true;
    } catch (const tk::TclError&) {
        // The editor is being torn down: the read answers what the variable held.
    }
}

void RtlTextInput::sync() {
    const std::string text = read_text();
    if (text == last_text_ && !announce_) return;
    // Stored before any callback runs, so a callback that leads back here does not report the same
    // edit twice.
    last_text_ = text;
    if (variable_) {
        SyncGuard guard(syncing_);
        // Say "ab" was typed and a save read the variable before the poll: it already equals "ab",
        // but announce_ is set, so it is written again and the write traces run. The exchange
        // stands first so that the flag is cleared each time.
        if (std::exchange(announce_, false) || variable_->get() != text) variable_->set(text);
    }
    for (const char* sequence : {"<KeyRelease>", "<<Modified>>"}) {
        // Runs on a copy, since a callback may bind again. It may also destroy the input, hence
        // the check of ended_ after each round.
        if (auto* list = callbacks_for(sequence)) run_callbacks(std::vector(*list), path());
        if (ended_) return;
    }
    if (on_change_) {
        try {
            on_change_();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quilvane: text input callback failed: %s\n", e.what());
        }
        if (ended_) return;
    }
    if (direction_mode_ == "auto") apply_direction(false);
}

void RtlTextInput::dispatch(std::string_view sequence) {
    // The input's own callbacks come first; the form's default button is pressed only when none is
    // bound.
    if (has_callbacks(sequence)) {
        run_callbacks(std::vector(*callbacks_for(sequence)), path());
    } else if (presses_form_default(sequence)) {
        tk::press_default_button(frame_);
    }
}

bool RtlTextInput::presses_form_default(std::string_view sequence) const {
    // A one-line input of a form hands an unclaimed Return to the form's default, as a
    // toolkit entry there does.
    return sequence == "<Return>" && !multiline_ && frame_.exists() &&
           tk::default_button_of(frame_).valid();
}

void RtlTextInput::move_focus(bool backwards) {
    // A support object on the window takes over the focus order completely; the walk below serves
    // windows without one.
    if (auto* support = text_input_support(frame_.toplevel())) {
        support->focus_from_native(*this, backwards);
        return;
    }
    // Plain toolkit order, passing over the input's own editor.
    const std::string self = frame_.path();
    auto inside = [&](const std::string& path) {
        // The dot keeps a neighbour apart: for ".form.in", ".form.in.edit" is inside but
        // ".form.input" is not.
        return path == self || path.rfind(self + ".", 0) == 0;
    };
    std::string current = self;
    // Steps on until a stop outside the input is found. The walk ends without moving the focus
    // when it comes back to the input, and the bound keeps a circle that never does from running
    // forever.
    for (int guard = 0; guard < 10000; ++guard) {
        const std::string next =
            tk::interp().call({backwards ? "tk_focusPrev" : "tk_focusNext", current});
        if (next.empty() || next == current) return;
        if (!inside(next)) {
            tk::Widget(next).focus_set();
            return;
        }
        if (next == self && guard > 0) return;
        current = next;
    }
}

void RtlTextInput::dispatch_context_menu(std::int64_t packed) {
    if (!menu_handler_ || !native_) return;
    int x = 0, y = 0;
    // -1 stands for a request without a position. The menu then opens near the editor's lower
    // left: a quarter of its width in, held between 4 and 24, so 15 for a width of 60 and 24 for a
    // width of 200.
    if (packed == -1) {
        const auto [left, top, right, bottom] = native_->screen_rect();
        (void)top;
        x = left + std::min(24, std::max(4, (right - left) / 4));
        y = bottom - 4;
    } else {
        // The low 16 bits are x and the next 16 are y, both signed, as a screen left of or above
        // the main one has negative coordinates. 0x0064FFF6 gives x = -10 and y = 100.
        const auto low = static_cast<std::uint16_t>(static_cast<std::uint64_t>(packed) & 0xFFFF);
        const auto high =
            static_cast<std::uint16_t>((static_cast<std::uint64_t>(packed) >> 16) & 0xFFFF);
        x = static_cast<std::int16_t>(low);
        y = static_cast<std::int16_t>(high);
    }
    // Called through a copy, because the handler may set another one while it runs.
    auto handler = menu_handler_;
    handler(*this, x, y);
}

bool RtlTextInput::poll_now() {
    // Only this path sets the timer again. The queue hook calls handle_pending directly, so extra
    // calls do not start a second chain of timers.
    if (!handle_pending()) return false;
    schedule_poll();
    return true;
}

bool RtlTextInput::handle_pending() {
    if (ended_) return false;
    // A callback may drop the last outside pointer to the input; this one keeps it whole until the
    // method returns.
    auto keep_alive = shared_from_this();
    try {
        if (!frame_.exists()) {
            end();
            return false;
        }
        // Text goes first, so a callback for Return already finds the typed text in the variable.
        sync();
        if (ended_) return false;
        // The queues are emptied before anything runs: what a callback adds waits for the next
        // round and does not disturb the loop below.
        auto sequences = std::exchange(queues_.sequences, {});
        auto focus_moves = std::exchange(queues_.focus_moves, {});
        auto menus = std::exchange(queues_.context_menu_positions, {});
        for (const auto& sequence : sequences) {
            dispatch(sequence);
            if (ended_) return false;
        }
        // Only the latest focus move counts, and likewise the latest menu request below; earlier
        // ones in the same round are dropped.
        if (!focus_moves.empty()) move_focus(focus_moves.back());
        if (ended_) return false;
        if (!menus.empty()) dispatch_context_menu(menus.back());
        if (ended_) return false;
    } catch (const tk::TclError&) {
        // The input is being torn down: its polling ends for good.
        ended_ = true;
        poll_timer_.cancel();
        return false;
    }
    return true;
}

void RtlTextInput::schedule_poll() {
    if (ended_) return;
    std::weak_ptr<RtlTextInput> weak = weak_from_this();
    // The timer fires once and poll_now sets the next. Its weak pointer lets the input go while a
    // tick is still waiting.
    poll_timer_ = tk::after(TEXT_INPUT_POLL_MS, [weak] {
        if (auto self = weak.lock()) self->poll_now();
    });
}

void RtlTextInput::end(bool hand_over) {
    // Teardown can come from the frame's Destroy event, from a poll that finds the frame gone and
    // from the destructor; the first to finish makes the later ones do nothing.
    if (ended_) return;
    // What was typed since the last poll is handed over before the input goes: a form
    // that rebuilds its rows right after a key keeps it.
    // Only an editor that still holds its text can: the toolkit's own widgets go before
    // their frame, and a native window already torn down reads as empty.
    if (hand_over && native_ && native_->handle() != 0) {
        try {
            sync();
        } catch (const tk::TclError&) {
        }
    }
    // Set before the traces and the editor go, so whatever their removal sets off finds the input
    // ended.
    ended_ = true;
    poll_timer_.cancel();
    resize_timer_.cancel();
    try {
        trace_.remove();
        read_trace_.remove();
    } catch (const std::exception&) {
    }
    native_.reset();
}

}  // namespace quilvane::ui::components
