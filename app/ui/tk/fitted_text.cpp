// Labels whose one-line text is fitted to the width they get. The toolkit clips a label's
// text at the label's edges from the anchor out, so in an end-anchored (right-to-left) label
// a name too long for its place loses its start ("rim Mostafa" for "Karim Mostafa"), and a
// start-anchored one loses its end without a mark. A fitted label is cut here instead, at
// the text's logical end with the mark, as tree cells are.
#include "app/ui/tk/internal.hpp"

namespace quilvane::ui::tk {
namespace detail {
namespace {

// The label was laid out again: a new width refits the text when it is cut now or has to
// be (the toolkit asks more for the whole text than the label got).
void fitted_label_event(ClientData cd, XEvent* event) {
    auto* path = static_cast<std::string*>(static_cast<void*>(cd));
    if (event->type == DestroyNotify) {
        delete path;
        return;
    }
    if (event->type != ConfigureNotify) return;
    WidgetState* st = find_state(*path);
    Tk_Window win = live_window(*path);
    if (st == nullptr || win == nullptr || st->fit_width < 0) return;
    const int width = Tk_Width(win);
    if (width == st->fit_width) return;
    st->fit_width = width;
    if (!st->fit_cut && Tk_ReqWidth(win) <= width) return;
    try {
        render(*path, *st);
    } catch (const TclError&) {
        // The label went while it was being fitted.
    }
}

}  // namespace

bool fit_shown_text(const std::string& path, WidgetState& st, std::string_view logical,
                    const std::string& shown_form) {
    st.fit_cut = false;
    if (st.fit_width <= 0 || shown_form.find('\n') != std::string::npos) return false;
    Tk_Window win = live_window(path);
    if (win == nullptr || Tk_ReqWidth(win) <= st.fit_width) return false;
    const std::string font = drawing_font(path, st);
    // What the label takes besides its text: its padding, border and focus ring.
    const int insets = Tk_ReqWidth(win) - font_measure(font, shown_form);
    const int room = std::max(0, st.fit_width - insets);
    const BaseDirection base = direction_for(st.kind, logical, display_direction());
    const std::string fitted = fit_with_ellipsis(
        std::string(logical), room,
        [&](const std::string& part) { return font_measure(font, display_text(part, base)); });
    // In the whole text's direction: a cut that leaves no strong letter keeps its side.
    run({to_obj(path), to_obj("configure"), to_obj("-text"), to_obj(display_text(fitted, base))});
    st.fit_cut = true;
    return true;
}

}  // namespace detail

void fit_to_width(const Widget& label, bool offer_whole_text) {
    detail::WidgetState& st = detail::state(label.path());
    st.fit_offers_whole = offer_whole_text;
    if (st.fit_width >= 0) return;
    Tk_Window win = detail::live_window(label.path());
    if (win == nullptr) return;
    st.fit_width = Tk_IsMapped(win) ? Tk_Width(win) : 0;
    Tk_CreateEventHandler(win, StructureNotifyMask, detail::fitted_label_event,
                          static_cast<ClientData>(new std::string(label.path())));
    if (st.fit_width > 0 && (st.logical.count("text") != 0 || !st.textvariable.empty())) {
        detail::render(label.path(), st);
    }
}

}  // namespace quilvane::ui::tk
