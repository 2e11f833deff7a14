#pragma once
// The desktop's input for text that may be Arabic: a fixed-size frame hosting either
// the native editor (native_text_control.hpp) or, when that is not wanted (Windows
// only, neither rtl nor native) or cannot be built, a toolkit Entry (one line) or Text
// (several lines). Used like a toolkit entry,
// except that `get` ignores its indices, `insert` prepends for index 0/"0"/"1.0" and
// appends otherwise, `delete` clears everything, and change callbacks come from a 60 ms
// poll. A linked variable answers every read with the text the editor holds at that
// moment, poll or not. UI thread only.
//
// Ownership: the frame owns the input (Widget::keep); destroying the frame ends it
// (polling stops, the variable's trace goes, the native editor is destroyed). A
// shared_ptr kept by a caller outlives that only as an inert object whose operations
// may throw tk::TclError.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/components/native_text_control.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

class RtlTextInput;

// Marker that every input's frame carries.
inline constexpr std::string_view TEXT_INPUT_MARKER = "_quilvane_text_input";
// Poll period of every input, whichever the editor.
inline constexpr int TEXT_INPUT_POLL_MS = 60;
// Whether every input takes the native editor, in the English interface too, whatever
// its rtl and native options: Tk's own entry on X11 shows typed Arabic reversed and
// unjoined in either language, while the Windows entry shows it well.
#ifdef _WIN32
inline constexpr bool EDITOR_IN_EVERY_LANGUAGE = false;
#else
inline constexpr bool EDITOR_IN_EVERY_LANGUAGE = true;
#endif

struct RtlTextInputOptions {
    std::string value;  // initial text; a textvariable's value wins
    bool multiline = false;
    bool rtl = true;      // base direction; also the default in mode "auto"
    bool native = false;  // ask for the native editor even when rtl is false (always on Linux)
    std::optional<std::string> justify;        // "left"/"right"/"center"; absent: right if rtl
    std::string show;                          // non-empty: a password input masked by show[0]
    int width = 390;                           // frame width, pixels
    std::optional<int> height;                 // frame height, pixels; absent: 108 multi, 34 one
    tk::FontToken font{"Segoe UI", 10};        // only family and size count for the native editor
    std::optional<tk::Variable> textvariable;  // kept equal to the text both ways
    std::function<void()> on_change;           // after each change the poll detects
    std::string state = "normal";              // "normal", "disabled" or "readonly"
    // Frame options: bg/background (bg wins, default "#FFFFFF"), bd (0), takefocus (1),
    // relief, highlightbackground, highlightcolor, highlightthickness, cursor. Any
    // other option (fg, insertbackground, ...) is ignored.
    tk::Options frame;
};

// What the text-editing support offers an input; the support registers itself on a
// top-level window with set_text_input_support, and inputs made inside that window
// call attach at creation and focus_from_native when their native editor asks for Tab.
class TextInputSupport {
  public:
    virtual ~TextInputSupport() = default;
    // Gives the input its context-menu handler (set_context_menu_handler).
    virtual void attach(RtlTextInput& input) = 0;
    // Moves the focus on from the input to the next (or previous) field.
    virtual void focus_from_native(RtlTextInput& input, bool backwards) = 0;
};
// Registers `support` on the top-level window `toplevel` (kept by it); nullptr removes it.
void set_text_input_support(const tk::Widget& toplevel, std::shared_ptr<TextInputSupport> support);
// The support registered on `toplevel`, or nullptr.
TextInputSupport* text_input_support(const tk::Widget& toplevel);

// Makes the native editor; tests install a fake. Returns the previous factory; an empty
// function restores the platform's create_native_text_control.
using NativeTextControlFactory = std::function<std::unique_ptr<NativeTextControl>(
    const std::string& frame_path, const NativeTextOptions&, NativeTextQueues&, HasCallbacks)>;
NativeTextControlFactory set_native_text_control_factory(NativeTextControlFactory factory);

class RtlTextInput : public std::enable_shared_from_this<RtlTextInput> {
  public:
    using ContextMenuHandler = std::function<void(RtlTextInput& input, int screen_x, int screen_y)>;

    // Builds the frame under `parent` (not yet placed: the caller packs or grids it).
    // A failure of the native editor is not reported: the fallback is built instead.
    static std::shared_ptr<RtlTextInput> create(const tk::Widget& parent,
                                                RtlTextInputOptions options = {});
    ~RtlTextInput();
    RtlTextInput(const RtlTextInput&) = delete;
    RtlTextInput& operator=(const RtlTextInput&) = delete;

    tk::Widget widget() const { return frame_; }
    const std::string& path() const { return frame_.path(); }

    // The whole text (line breaks as LF); any index arguments are ignored.
    std::string get() const;
    std::string get(const tk::Value& first, const tk::Value& last = tk::Value("")) const;
    // Replaces the whole text; fires no change callback; writes a linked variable whose
    // value differs, without echo.
    void set(std::string_view value);
    // Clears the whole text through set, whatever the indices.
    void delete_text(const tk::Value& first = tk::Value(0),
                     const tk::Value& last = tk::Value("end"));
    void delete_(const tk::Value& first, const tk::Value& last = tk::Value("end")) {
        delete_text(first, last);
    }
    // Through set: index 0, "0" or "1.0" puts `value` before the text, any other after.
    void insert(const tk::Value& index, std::string_view value);

    bool selection_present() const;
    std::optional<std::string> selected_text() const;
    void select_all();
    // Nothing for a password input or without a selection.
    void copy_selection();
    // Only when editable and a selection is present.
    void delete_selection();
    // Nothing when "disabled" or "readonly"; a one-line input gets line breaks as blanks.
    void paste_clipboard();
    // set("") unless "disabled" or "readonly".
    void clear();
    bool can_undo() const;
    bool can_redo() const;
    void undo();
    void redo();

    // "auto", "rtl" or "ltr".
    std::string text_direction() const { return direction_mode_; }
    // Throws InvalidValue "Unsupported text direction" for any other mode; applies at once.
    void set_text_direction(std::string_view mode);

    // <Return>, <Control-Return>, <KeyRelease> and <<Modified>> with a callback join the
    // input's own list (`add` appends, else replaces the list); the result is
    // "rtl-<sequence>-<length>" with the native editor; on the fallback the callback is
    // also bound on the fallback widget and the result is "<widget> <sequence> <length>". Other
    // sequences bind on the frame and give "". A null callback does nothing and gives "".
    // Dispatched callbacks get an event whose only field is `widget` (the frame's path).
    std::string bind(std::string_view sequence, tk::EventCallback func, bool add = false);

    // "state" is stored and applied; "fg"/"foreground" are dropped; "height" is whole
    // pixels of the frame; everything else goes to the frame (a toolkit error for an
    // option a frame lacks). Returns the frame's configure result, "" when none ran.
    std::string configure(const tk::Options& options);
    std::string configure(std::string_view option, const tk::Value& value) {
        return configure(tk::Options{{std::string(option), value}});
    }
    std::string config(const tk::Options& options) { return configure(options); }
    // "state", "show", "justify" from the input; any other key from the frame.
    std::string cget(std::string_view key) const;
    // Always false; changes nothing.
    bool edit_modified(std::optional<bool> value = std::nullopt) const;
    void yview_scroll(int number, std::string_view what = "units");
    void focus_set();

    void set_context_menu_handler(ContextMenuHandler handler);
    // The native editor's own menu; nothing without a native editor. `labels` maps the
    // eleven English labels to the texts shown.
    void show_native_context_menu(int screen_x, int screen_y,
                                  const std::map<std::string, std::string>& labels);
    bool has_native_control() const { return native_ != nullptr; }
    // The hosted editor, or nullptr with the fallback (tests look at what it draws).
    const NativeTextControl* native_control() const { return native_.get(); }
    // The native editor's handle, 0 without one.
    std::uintptr_t native_handle() const;

    // Read-only views of the state (tests, the support).
    bool multiline() const { return multiline_; }
    bool is_rtl() const { return rtl_; }
    const std::string& justify() const { return justify_; }
    const std::string& show() const { return show_; }
    const std::string& state() const { return state_; }
    bool editable() const { return state_ != "disabled" && state_ != "readonly"; }
    // The fallback Entry or Text; an empty handle with the native editor.
    tk::Widget fallback_widget() const { return fallback_; }

    // One poll step now (what the 60 ms timer runs); false once polling has ended.
    bool poll_now();

  private:
    RtlTextInput() = default;
    void build(const tk::Widget& parent, RtlTextInputOptions options);
    void create_fallback(const std::string& initial);
    std::string read_text() const;
    std::pair<std::size_t, std::size_t> selection_bounds() const;
    void replace_selection_fallback(std::string_view text);
    void sync();
    void refresh_variable();
    void variable_changed();
    void apply_direction(bool forced);
    void apply_state();
    void dispatch(std::string_view sequence);
    void move_focus(bool backwards);
    void dispatch_context_menu(std::int64_t packed);
    void schedule_poll();
    // The poll's work without the next tick: the text's change, then what the editor
    // queued, in order. False once the input has ended.
    bool handle_pending();
    // Ends the input; with `hand_over`, what the editor holds goes to the variable and
    // the change callbacks first, as a poll would.
    void end(bool hand_over = true);
    bool has_callbacks(std::string_view sequence) const;
    bool presses_form_default(std::string_view sequence) const;
    std::vector<tk::EventCallback>* callbacks_for(std::string_view sequence);

    tk::Widget frame_;
    tk::Widget fallback_;
    std::unique_ptr<NativeTextControl> native_;
    NativeTextQueues queues_;
    bool multiline_ = false;
    // The frame's takefocus follows the state (a disabled input is no Tab stop) unless
    // the caller fixed it.
    bool own_takefocus_ = true;
    bool rtl_ = true;
    bool default_rtl_ = true;
    std::string direction_mode_ = "rtl";
    std::string justify_ = "right";
    std::string show_;
    tk::FontToken font_;
    std::string state_ = "normal";
    std::optional<tk::Variable> variable_;
    tk::Variable::Trace trace_;
    tk::Variable::Trace read_trace_;
    bool syncing_ = false;
    // A read put the text into the variable where no write trace could hear it.
    bool announce_ = false;
    std::function<void()> on_change_;
    std::map<std::string, std::vector<tk::EventCallback>, std::less<>> callbacks_;
    std::string last_text_;
    ContextMenuHandler menu_handler_;
    tk::Timer poll_timer_;
    tk::Timer resize_timer_;
    bool ended_ = false;
};

// The input whose frame is `frame`, or nullptr for any other widget.
RtlTextInput* rtl_text_input_at(const tk::Widget& frame);

// What text_entry made: an RtlTextInput (free text: bidi, no show) or a plain toolkit
// entry.
struct TextEntry {
    std::shared_ptr<RtlTextInput> input;  // null for a plain entry
    tk::Widget entry;                     // the plain entry, or the input's frame
    bool is_rtl_input() const { return input != nullptr; }
    tk::Widget widget() const { return entry; }
};

// The kit's standard one-line input. Defaults (overridden by `options`): background
// surface_alt, fg and insertbackground text, font body, flat, bd 0, a 1 px highlight in
// border that turns primary with the focus. `bidi` (an option, default true) and the
// interface language choose: bidi + no show -> a one-line RtlTextInput on the native
// editor, right to left in the Arabic interface and left to right in the English one
// (on Windows the English interface keeps the plain entry), width max(140, 9 * width
// chars; 0/absent = 28) px, height 34; else a plain entry with every option. The option
// `textkind` "technical" (phones, e-mails, tax numbers, codes, ids) makes the field left to
// right and left-aligned in both languages, kept so by the Arabic re-alignment.
TextEntry text_entry(const tk::Widget& parent, std::optional<tk::Variable> textvariable = {},
                     const tk::Options& options = {});

}  // namespace quilvane::ui::components
