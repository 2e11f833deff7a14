// The shared parts of the account views (inputs, busy buttons, the centred card), the
// sign-in view and the store choice.
#include "app/ui/login_view.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <utility>

#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/ui/branding.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/login_view_parts.hpp"

namespace quilvane::ui {

using components::LoadingButton;
namespace parts = login_view_parts;
namespace mirror = components::mirror;

namespace {

// Key under which parts::own keeps the view on its frame and auth_view_at looks it up again; both
// must use this same string.
constexpr const char* kViewKey = "auth_view";

// Space kept above and below a card that scrolls.
constexpr int kScrollMargin = 16;

// Scrolls the card's canvas the least that brings `widget` (inside the card) into view.
void scroll_into_view(const components::ScrollableFrame& scroller, const tk::Widget& widget) {
    tk::Canvas canvas = scroller.canvas();
    const int total = scroller.inner().height();
    const int view = canvas.height();
    // Content that fits needs no scrolling. The return also keeps total - view positive, which the
    // clamp below needs for a valid range and the division for a non-zero total.
    if (total <= view) return;
    // Both root positions shift together when the canvas scrolls, so their difference is the
    // widget's fixed offset inside the content. The 8 pixels leave a little room around the
    // widget.
    const int top = widget.rooty() - scroller.inner().rooty() - 8;
    const int bottom = widget.rooty() - scroller.inner().rooty() + widget.height() + 8;
    // canvasy 0 gives the content coordinate now at the top edge of the canvas; Tk answers with a
    // decimal number, hence stod before the cut to whole pixels.
    const int shown = static_cast<int>(std::stod(canvas.call({"canvasy", 0})));
    int target = shown;
    // The top edge is tested first, so a widget taller than the view whose top is hidden is
    // aligned by its top, not its bottom.
    if (top < shown) {
        target = top;
    } else if (bottom > shown + view) {
        target = bottom - view;
    } else {
        return;
    }
    // The 8 pixel margin can push the target above the content or past its last full view, so it
    // is brought back into 0..total - view.
    target = std::clamp(target, 0, total - view);
    canvas.call({"yview", "moveto", static_cast<double>(target) / total});
}

// Every widget of the card that takes the focus scrolls it into view first.
void follow_focus(const components::ScrollableFrame& scroller, const tk::Widget& widget) {
    for (tk::Widget child : widget.children()) {
        // A child that is its own toplevel lies outside the card, so neither it nor its
        // descendants are bound.
        if (child.toplevel().path() == child.path()) continue;  // a drop-down list's window
        child.bind(
            "<FocusIn>",
            [scroller, child](tk::Event& e) {
                // Tk also sends FocusIn to widgets the focus merely passes through, such as the
                // ancestors of the new focus widget. Asking for the current focus keeps a
                // container from scrolling to itself.
                if (e.widget == child.path() && tk::interp().call({"focus"}) == e.widget) {
                    scroll_into_view(scroller, child);
                }
            },
            true);
        follow_focus(scroller, child);
    }
}

// A card centred in `frame`, `height` high (or as high as its content when 0). While the
// window is shorter than the card, the card scrolls (a scroll bar shows, the wheel and
// the focus move it) instead of being cut off; otherwise it stands centred and still.
components::SurfaceCard scrolling_card(const tk::Widget& frame, int width, int height) {
    components::ScrollableFrame scroller(frame, {.bg = color::app_bg});
    scroller.pack({{"fill", "both"}, {"expand", 1}});
    // Tab skips the scroll bar; keyboard users move through the fields, and the focus does the
    // scrolling.
    scroller.scrollbar().configure("takefocus", 0);
    scroller.scrollbar().pack_forget();
    components::SurfaceCard card(scroller.inner());
    // place centres the card but, unlike pack, never makes the parent grow to hold it. The height
    // of the inner frame therefore has to be set by fit below.
    tk::Options place{{"relx", 0.5}, {"rely", 0.5}, {"anchor", "center"}, {"width", width}};
    if (height > 0) place.emplace_back("height", height);
    card.place(place);

    // Last height given to the inner frame, shared by the copies of fit in the two bindings. It
    // starts at -1, which no fitted height can equal, so the first run always applies one.
    auto inner_height = std::make_shared<int>(-1);
    // Gives the inner frame the larger of the view and the card with its margins. A card of 510
    // needs 542: in a view of 700 the frame becomes 700 and the card stands centred without a bar;
    // in a view of 400 it stays 542, the bar shows and 142 pixels can be scrolled.
    auto fit = [scroller, card, height, inner_height](tk::Event&) {
        // The canvas can still report a new size after the card is destroyed, and the card could
        // then no longer be asked for its height.
        if (!card.exists()) return;
        tk::Canvas canvas = scroller.canvas();
        const int view = canvas.height();
        const int needed = (height > 0 ? height : card.reqheight()) + 2 * kScrollMargin;
        // The height is written only when it differs from the last one, so repeated Configure
        // events do not set off needless layout work.
        if (const int fitted = std::max(view, needed); fitted != *inner_height) {
            *inner_height = fitted;
            canvas.itemconfigure(scroller.window_id(), {{"height", fitted}});
        }
        tk::Widget bar = scroller.scrollbar();
        const bool shown = bar.manager() == "pack";
        if (needed > view && !shown) {
            // The packer hands out space in packing order. Placed before the canvas, the bar gets
            // its strip first and is not squeezed out by it.
            bar.pack({{"side", "right"}, {"fill", "y"}, {"before", canvas.path()}});
        } else if (needed <= view && shown) {
            bar.pack_forget();
        }
    };
    // The canvas reports window resizes, the card changes of its own size, such as content growing
    // in a card without a fixed height. Either can change whether the bar is needed.
    scroller.canvas().bind("<Configure>", fit, true);
    card.bind("<Configure>", fit, true);
    // The content is built after this returns: reach it once the card first shows.
    auto followed = std::make_shared<bool>(false);
    card.bind(
        "<Map>",
        [scroller, card, followed](tk::Event& e) {
            // Map comes again whenever the card is hidden and shown; the flag keeps the fields
            // from being bound a second time.
            if (*followed || e.widget != card.path()) return;
            *followed = true;
            follow_focus(scroller, card);
        },
        true);
    return card;
}

}  // namespace

// Finds the button by the action name it was registered under. False means that the name is
// unknown, that the button is already destroyed, or that start_loading refused; stopping an
// existing button always reports true.
bool BusyAuthView::set_busy(bool busy, std::string_view text, std::string_view action) {
    auto it = buttons_.find(action);
    if (it == buttons_.end() || !it->second.exists()) return false;
    if (busy) return it->second.start_loading(text);
    it->second.stop_loading();
    return true;
}

// Registering a name again replaces the earlier button, so set_busy then acts on the new one.
void BusyAuthView::set_action_button(const std::string& name, LoadingButton button) {
    buttons_[name] = std::move(button);
}

// Returns a copy of the stored button, or nothing for an unknown name. Unlike set_busy it does not
// check that the widget still exists, so the caller has to.
std::optional<LoadingButton> BusyAuthView::action_button(std::string_view name) const {
    auto it = buttons_.find(name);
    if (it == buttons_.end()) return std::nullopt;
    return it->second;
}

// Builds the shared shell from the outside in: frame, scrolling card, padded body, brand header.
// The returned body already holds the header, so whatever the caller packs next from the top lands
// below it.
tk::Widget BusyAuthView::build_frame(const tk::Widget& parent, int card_width, int card_height,
                                     int margin_x, int margin_y,
                                     const LanguageCallback& on_language) {
    frame_ = tk::Widget::create(parent, "frame", {{"background", color::app_bg}});
    components::SurfaceCard card = scrolling_card(frame_, card_width, card_height);
    tk::Widget body = tk::Widget::create(card, "frame", {{"background", color::surface}});
    body.pack({{"fill", "both"}, {"expand", 1}, {"padx", margin_x}, {"pady", margin_y}});
    auth_brand_header(body, on_language);
    return body;
}

// Ties the life of the view to its frame: the widget holds the shared pointer, while the button
// callbacks hold weak ones. The parameter is a pointer to the base class, so a derived view is
// converted before it is stored, which the cast in auth_view_at relies on.
void parts::own(BusyAuthView& view, const std::shared_ptr<BusyAuthView>& self) {
    tk::Widget(view.widget()).keep(kViewKey, self);
}

// The pointer is borrowed from the one the frame keeps, so it must not be used after the frame is
// gone. A destroyed frame gives null.
BusyAuthView* auth_view_at(const tk::Widget& frame) {
    if (!frame.exists()) return nullptr;
    return static_cast<BusyAuthView*>(frame.kept(kViewKey).get());
}

// A two-element list, which Tk reads as separate padding for the two sides: pair(10, 4) as pady
// leaves 10 above and 4 below.
tk::Value parts::pair(int first, int second) {
    return tk::Value(std::vector<std::string>{std::to_string(first), std::to_string(second)});
}

// Translates its text itself, while muted expects text that is already translated, because callers
// there may have filled in placeholders.
tk::Widget parts::title(const tk::Widget& parent, std::string_view text) {
    tk::Widget label = tk::Widget::create(parent, "label",
                                          {{"text", tr(text)},
                                           {"background", color::surface},
                                           {"foreground", color::text},
                                           {"font", font::page_title},
                                           {"anchor", mirror::anchor()},
                                           {"justify", mirror::justify()}});
    label.pack({{"fill", "x"}, {"pady", pair(2, 2)}});
    return label;
}

tk::Widget parts::muted(const tk::Widget& parent, const std::string& shown, int wrap) {
    tk::Options options{
        {"text", shown},      {"background", color::surface}, {"foreground", color::muted},
        {"font", font::body}, {"anchor", mirror::anchor()},   {"justify", mirror::justify()}};
    // A wrap of 0 or less leaves the option out, and the label then breaks lines only where the
    // text does.
    if (wrap > 0) options.emplace_back("wraplength", wrap);
    tk::Widget label = tk::Widget::create(parent, "label", options);
    label.pack({{"fill", "x"}, {"pady", pair(0, 10)}});
    return label;
}

// The on and off values are the strings that flag reads back, so changing them means changing flag
// too.
tk::Widget parts::check_box(const tk::Widget& parent, std::string_view text,
                            const tk::Variable& variable, bool hand_cursor) {
    const std::string& surface = color::surface;
    tk::Options options{{"text", tr(text)},
                        {"variable", variable},
                        {"onvalue", "1"},
                        {"offvalue", "0"},
                        {"background", surface},
                        {"activebackground", surface},
                        {"foreground", color::text},
                        {"activeforeground", color::text},
                        {"selectcolor", surface},
                        {"font", font::body},
                        {"anchor", mirror::anchor()},
                        {"justify", mirror::justify()},
                        {"borderwidth", 0}};
    for (auto& option : focus_outline(surface)) options.push_back(std::move(option));
    if (hand_cursor) options.emplace_back("cursor", "hand2");
    tk::Widget box = tk::Widget::create(parent, "checkbutton", options);
    box.pack({{"fill", "x"}, {"pady", pair(8, 0)}});
    return box;
}

// Returns the button unpacked, unlike title, muted and check_box, so the caller chooses its side.
tk::Widget parts::link(const tk::Widget& parent, std::string_view text, tk::Callback command,
                       bool small) {
    const std::string& surface = color::surface;
    tk::Options options{{"text", tr(text)},
                        {"command", std::move(command)},
                        {"background", surface},
                        {"activebackground", surface},
                        {"foreground", color::primary},
                        {"activeforeground", color::primary_hover},
                        {"font", FONTS.at(small ? "small_semibold" : "body")},
                        {"relief", "flat"},
                        {"borderwidth", 0},
                        {"cursor", "hand2"}};
    for (auto& option : focus_outline(surface)) options.push_back(std::move(option));
    return tk::Widget::create(parent, "button", options);
}

// Empty, "0" and "false" are off and anything else is on; the comparison is exact, so "False"
// would count as on.
bool parts::flag(const tk::Variable& variable) {
    const std::string value = variable.get();
    return !(value.empty() || value == "0" || value == "false");
}

// Builds the widgets in the order they appear, since pack stacks them that way. The callbacks hold
// the view weakly: they do not extend its life and do nothing once it is gone.
std::shared_ptr<LoginView> LoginView::create(const tk::Widget& parent, LoginViewOptions options) {
    auto view = std::make_shared<LoginView>();
    view->options_ = std::move(options);
    std::weak_ptr<LoginView> weak = view;
    tk::Widget body = view->build_frame(parent, 440, 510, 42, 24, view->options_.on_language);
    // Has to follow build_frame, which creates the frame the view is stored on. From here on the
    // view no longer depends on the local pointer.
    parts::own(*view, view);
    view->email_var.set(view->options_.initial_email);
    view->remember_var.set(view->options_.remember ? "1" : "0");

    parts::title(body, "Sign in");
    parts::muted(body, tr("Open your authorized merchant workspace."));
    components::caption(body, "Email");
    view->email_entry = technical_entry(body, view->email_var);
    view->email_entry.widget.pack({{"fill", "x"}, {"ipady", 8}});

    tk::Widget row = tk::Widget::create(body, "frame", {{"background", color::surface}});
    row.pack({{"fill", "x"}, {"pady", parts::pair(10, 4)}});
    tk::Widget password_caption = components::field_label(row, "Password");
    password_caption.pack({{"side", mirror::start_side()}});
    parts::link(
        row, "Forgot password?",
        [weak] {
            auto self = weak.lock();
            if (self && self->options_.on_forgot_password) {
                // Passes on the address as typed so far, without outer spaces; it may be empty.
                self->options_.on_forgot_password(text::trim(self->email_var.get()));
            }
        },
        true)
        .pack({{"side", mirror::end_side()}});

    view->password_entry = technical_entry(body, view->password_var, true);
    view->password_entry.widget.pack({{"fill", "x"}, {"ipady", 8}});

    parts::check_box(body, "Remember me on this device", view->remember_var, true);

    LoadingButton submit = components::primary_submit(
        body, "Sign in",
        [weak] {
            // The locked pointer keeps the view alive until submit returns, even if the sign-in
            // callback destroys the frame that owns it.
            if (auto self = weak.lock()) self->submit();
        },
        14);
    // Registered under "submit", the action name set_busy needs to find this button.
    view->set_action_button("submit", submit);
    // Tab follows the stacking order: the "Forgot password?" row stands above the password
    // field but is reached after the sign-in button.
    tk::interp().call({"raise", row.path(), submit.path()});

    const std::string& primary = color::primary;
    // A new widget goes on top of Tk's stacking order, so Tab reaches this button after the raised
    // row.
    components::secondary_button(body, "Create a new merchant account",
                                 [weak] {
                                     auto self = weak.lock();
                                     if (self && self->options_.on_register) {
                                         self->options_.on_register();
                                     }
                                 },
                                 {{"background", color::primary_soft},
                                  {"foreground", primary},
                                  {"activebackground", "#DBEAFE"},
                                  {"activeforeground", color::primary_hover},
                                  {"highlightthickness", 1},
                                  {"highlightbackground", primary},
                                  {"highlightcolor", COLORS.at(FOCUS_OUTLINE_TOKEN)},
                                  {"pady", 9}})
        .pack({{"fill", "x"}, {"pady", parts::pair(10, 0)}});

    view->email_entry.focus();
    return view;
}

// Copies the fields before calling out, because the callback may replace this view. The email is
// trimmed, but the password is passed exactly as typed, since spaces can belong to it.
void LoginView::submit() {
    const std::string email = text::trim(email_var.get());
    const std::string password = password_var.get();
    const bool remember = parts::flag(remember_var);
    if (options_.on_sign_in) options_.on_sign_in(email, password, remember);
    // The password is cleared after each attempt, whatever its outcome, while the email stays for
    // another try. The check covers a callback that has already taken the view down.
    if (frame_.exists()) password_var.set("");
}

namespace {

// Gives 0 when no whole number can be read from the id, so the row still appears and its button
// passes 0 to on_select.
std::int64_t store_id_of(const Record& store) {
    return checked::whole_in(checked::member_or_null(store, "id")).value_or(0);
}

}  // namespace

// Builds plain widgets without a BusyAuthView behind them, so nothing is kept on the returned
// frame and set_busy has no button here. The callbacks own what they need, as no view object
// outlives this call.
tk::Widget store_selector_view(const tk::Widget& parent, const Record& merchant,
                               const Record& stores, std::function<void(std::int64_t)> on_select,
                               std::function<void()> on_logout, LanguageCallback on_language) {
    const std::string& surface = color::surface;
    const std::string& surface_alt = color::surface_alt;
    tk::Widget frame = tk::Widget::create(parent, "frame", {{"background", color::app_bg}});
    // As high as its content: place gives it the requested height.
    components::SurfaceCard card = scrolling_card(frame, 560, 0);
    tk::Widget body = tk::Widget::create(card, "frame", {{"background", surface}});
    body.pack({{"fill", "both"}, {"expand", 1}, {"padx", 38}, {"pady", 32}});
    auth_brand_header(body, std::move(on_language));
    parts::title(body, "Choose a Store");
    parts::muted(body, tr("Signed in as {email}", {{"email", loose::text_at(merchant, "email")}}));

    // One shared copy of the callback serves the buttons of all rows, instead of a copy in each.
    auto select = std::make_shared<std::function<void(std::int64_t)>>(std::move(on_select));
    // Anything but an array gives no rows, as an empty array does; the heading and the sign-out
    // button are still built.
    if (stores.is_array()) {
        for (const Record& store : stores) {
            tk::Widget row = tk::Widget::create(body, "frame",
                                                {{"background", surface_alt},
                                                 {"padx", 14},
                                                 {"pady", 12},
                                                 {"highlightthickness", 1},
                                                 {"highlightbackground", color::border},
                                                 {"highlightcolor", color::border},
                                                 {"borderwidth", 0}});
            row.pack({{"fill", "x"}, {"pady", parts::pair(0, 10)}});
            // Read now and captured by value, because the button can be pressed long after the
            // store records are gone.
            const std::int64_t id = store_id_of(store);
            // Packed before the texts, so the button keeps its width and a long store name gets
            // what is left of the row.
            components::primary_button(row, "Open",
                                       [select, id] {
                                           if (*select) (*select)(id);
                                       },
                                       {{"padx", 12}, {"pady", 6}})
                .pack({{"side", mirror::end_side()}});
            tk::Widget texts = tk::Widget::create(row, "frame", {{"background", surface_alt}});
            texts.pack({{"side", mirror::start_side()}, {"fill", "x"}, {"expand", 1}});
            tk::Widget::create(texts, "label",
                               {{"text", loose::text_at(store, "name")},
                                {"background", surface_alt},
                                {"foreground", color::text},
                                {"font", font::body_semibold},
                                {"anchor", mirror::anchor()}})
                .pack({{"fill", "x"}});
            // The role is shown in title case as the record gives it; neither it nor the name goes
            // through tr, unlike the fixed texts of the view.
            tk::Widget::create(texts, "label",
                               {{"text", text::title(loose::text_at(store, "role"))},
                                {"background", surface_alt},
                                {"foreground", color::muted},
                                {"font", font::small},
                                {"anchor", mirror::anchor()}})
                .pack({{"fill", "x"}});
        }
    }
    components::secondary_button(body, "Sign out", [on_logout = std::move(on_logout)] {
        if (on_logout) on_logout();
    }).pack({{"side", mirror::end_side()}, {"pady", parts::pair(6, 0)}});
    return frame;
}

}  // namespace quilvane::ui
