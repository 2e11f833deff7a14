#pragma once
// The page kit: card frames, metric cards, the button with an animated busy state (and
// its primary and secondary forms), field captions and a click binding for a whole
// subtree. Everything here runs on the interface thread only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// Defaults followed by the caller's options; a caller's option replaces a default of
// the same name in place.
tk::Options merge_options(tk::Options defaults, const tk::Options& overrides);

// A frame on `surface` with a 1-pixel `border` outline and no border; every option can
// be overridden.
class SurfaceCard : public tk::Widget {
  public:
    SurfaceCard() = default;
    explicit SurfaceCard(const tk::Widget& parent, const tk::Options& options = {});
};

// A card showing a caption (tr'd, in capitals), a value and, only when built with a
// hint, a hint line. The text variables live as long as the card's widget.
class MetricCard : public SurfaceCard {
  public:
    MetricCard(const tk::Widget& parent, std::string_view label, std::string_view value = "0",
               std::string_view hint = "");
    // Sets the value and, when given, the hint (as given, not translated). A card built
    // without a hint never shows one.
    void set_value(std::string_view value, std::optional<std::string_view> hint = std::nullopt);

    tk::Variable& value_var() { return state_->value_var; }
    tk::Variable& hint_var() { return state_->hint_var; }
    // The hint line, or an empty handle when the card has none.
    const tk::Widget& hint_widget() const { return state_->hint_label; }

  private:
    struct State {
        tk::Variable value_var;
        tk::Variable hint_var;
        tk::Widget hint_label;
        tk::Widget value_label;
    };
    std::shared_ptr<State> state_;
};

// A classic button with a busy state: disabled, arrow cursor, a spinner glyph cycling
// every 120 ms beside a translated busy label, then its recorded text, state and cursor
// restored. The state is kept by the widget, so handles are cheap copies; a handle to a
// destroyed button reports not busy, and destroying the widget stops its animation.
class LoadingButton : public tk::Widget {
  public:
    static constexpr const char* kFrames[4] = {"\u25D0", "\u25D3", "\u25D1", "\u25D2"};
    static constexpr int kFrameMs = 120;

    LoadingButton() = default;
    LoadingButton(const tk::Widget& parent, const tk::Options& options = {});
    // A handle to a button made by this class (by path); not busy when it is not one.
    static LoadingButton from(const tk::Widget& widget);

    bool is_loading() const;
    // Enters the busy state; false (and nothing changed) when it is already busy.
    bool start_loading(std::string_view text = "Loading...");
    // Leaves the busy state and restores what start_loading recorded; nothing when idle.
    void stop_loading();
    // Stops the busy state, then destroys the button.
    void destroy();

  private:
    struct State;
    std::shared_ptr<State> state() const;
    static void animate(const std::shared_ptr<State>& st, const std::string& path);
    std::weak_ptr<State> state_;
};

// A LoadingButton with the primary look (white on `primary`); `text` passes through tr.
LoadingButton primary_button(const tk::Widget& parent, std::string_view text, tk::Callback command,
                             const tk::Options& options = {});
// A LoadingButton with the secondary look (`text` on `surface`, outlined); its disabled
// text colour follows the resulting text colour unless the caller gave one.
LoadingButton secondary_button(const tk::Widget& parent, std::string_view text,
                               tk::Callback command, const tk::Options& options = {});

// A caption label: tr(text) in `muted`, small semibold, on `bg` or else `surface`.
tk::Widget field_label(const tk::Widget& parent, std::string_view text,
                       std::optional<std::string> bg = std::nullopt);

// Binds the left mouse button to `callback` on `widget` and on every descendant that
// exists now, at any depth; later children are not reached.
void bind_click(const tk::Widget& widget, const tk::EventCallback& callback);

// Twice a widget's padding, border and focus ring across: what its content does not get of
// its width.
int own_insets(const tk::Widget& widget);

// Keeps the wrap length of `label` at the width of `container` less `margin`, never below
// `minimum`, at every size change of the container: a free text wraps to the room it
// gets instead of being cut. The container's width must not follow the label's request
// (a frame filled by its own parent), or wrapping would feed back into the layout. A
// `maximum` above 0 caps the wrap length (a wide container still wraps there).
void wrap_to_width(const tk::Widget& label, const tk::Widget& container, int margin = 0,
                   int minimum = 120, int maximum = 0);

// A button whose label wraps at `longest` pixels, or at its own width when it gets less
// (a column of a row of buttons): it grows to hold every line and never shows part of
// its label. Its width must come from its place, not from its request.
void wrap_button(const tk::Widget& button, int longest);

// Keeps the amount `label` shows (a figure and its currency, "9,751,693.55 EGP") whole
// and on one line within the width of `container` less `margin`: at `font` when it fits,
// else at the largest smaller size that does (down to 7 points), else at that size with
// the currency on a line of its own; a number is never broken. A text that is not an
// amount (a sentence such as "Incomplete costs") wraps at that width in `font`. Refits at
// every size change of the container; call fit_amount after changing the text. The
// container's width must not follow the label's request (a cell of a uniform row of
// equal weights), or the size would feed back into the room.
void hold_amount(const tk::Widget& label, const tk::Widget& container, const tk::FontToken& font,
                 int margin = 0);
// Fits the text `label` now shows to the room hold_amount gave it; nothing for a label
// hold_amount was not called on.
void fit_amount(const tk::Widget& label);
// The same for a room the caller computes (from a width that does not follow the label),
// `font` being the label's own size; the label's padding and border are already taken
// off `room`.
void fit_amount(const tk::Widget& label, const tk::FontToken& font, int room);

}  // namespace quilvane::ui::components
