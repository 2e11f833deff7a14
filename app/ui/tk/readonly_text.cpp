// Read-only text areas: Tk's text widget neither shapes nor reorders, so Arabic is broken
// into lines at the widget's width and each line shown in visual order.
#include <algorithm>

#include "app/ui/tk/internal.hpp"

namespace quilvane::ui::tk {
namespace {

int text_option_pixels(const Widget& w, const char* option) {
    try {
        return w.pixels(w.cget(option));
    } catch (const std::exception&) {
        return 0;
    }
}

// Width in pixels available to one line of the text widget.
int text_line_width(const Widget& w) {
    const int inner = 2 * (text_option_pixels(w, "padx") + text_option_pixels(w, "borderwidth") +
                           text_option_pixels(w, "highlightthickness"));
    int width = w.width();
    if (width <= 1) {
        const std::string font = w.cget("font");
        width = std::stoi(w.cget("width")) * font_measure(font, "0") + inner;
    }
    return std::max(1, width - inner - 2);
}

int tag_pixels(const Widget& w, const std::string& tag, const char* option) {
    try {
        const std::string value = w.call({"tag", "cget", tag, option});
        return value.empty() ? 0 : w.pixels(value);
    } catch (const std::exception&) {
        return 0;
    }
}

using Segments = std::vector<ReadonlySegment>;

// What a text area draws at most. It scrolls, so no pixmap limit applies, but each drawn
// line is shaped, measured and broken on the interface thread: a text of megabytes (an
// answer shown whole on a double click) must not freeze the window. The logical text
// stays whole for reading back and copying.
constexpr DisplayBounds kAreaBounds{.lines = 2000, .line_chars = 20000, .chars = 20000};

// The segments up to the bounds, the last one cut ends with the mark; each keeps its tag.
Segments bounded(const Segments& segments) {
    std::size_t lines = 1, chars = 0;
    Segments out;
    for (const ReadonlySegment& segment : segments) {
        const std::string& text = segment.text;
        std::size_t at = 0;
        for (; at < text.size(); ++at) {
            if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
            const bool over =
                text[at] == '\n' ? ++lines > kAreaBounds.lines : ++chars >= kAreaBounds.chars;
            if (over) break;
        }
        if (at == text.size()) {
            out.push_back(segment);
            continue;
        }
        out.push_back({text.substr(0, at) + std::string(TEXT_GOES_ON), segment.tag});
        break;
    }
    return out;
}

void layout_segments(const Widget& w, const Segments& whole, TextKind kind) {
    const Segments segments = bounded(whole);
    const int line = text_line_width(w);
    const std::string state_before = w.cget("state");
    w.call({"configure", "-state", "normal"});
    w.call({"delete", "1.0", "end"});
    for (const ReadonlySegment& segment : segments) {
        std::string shown = segment.text;
        if (needs_display_transform(segment.text)) {
            std::string font;
            try {
                font = w.call({"tag", "cget", segment.tag, "-font"});
            } catch (const TclError&) {
                // A tag not configured draws with the widget's font.
            }
            if (font.empty()) font = w.cget("font");
            const int width = line - tag_pixels(w, segment.tag, "-lmargin1") -
                              tag_pixels(w, segment.tag, "-rmargin");
            shown = detail::shown_wrapped_whole(segment.text, std::max(1, width), font, kind);
        }
        // Shown in visual order the marks have done their work; Tk's text widget would
        // draw them as glyphs.
        for (const std::string_view mark : {"\u200E", "\u200F"}) {
            for (auto at = shown.find(mark); at != std::string::npos; at = shown.find(mark)) {
                shown.erase(at, mark.size());
            }
        }
        w.call({"insert", "end-1c", shown, segment.tag});
    }
    w.call({"configure", "-state", state_before});
}

void layout_readonly(const Widget& w, detail::WidgetState& st) {
    if (auto kept = st.kept.find("readonly_segments"); kept != st.kept.end()) {
        layout_segments(w, *std::static_pointer_cast<Segments>(kept->second), st.kind);
        return;
    }
    const std::string logical = bounded({{st.logical["readonly"], ""}}).front().text;
    std::string shown = logical;
    if (needs_display_transform(logical)) {
        shown = detail::shown_wrapped_whole(logical, text_line_width(w), w.cget("font"), st.kind);
    }
    const std::string state_before = w.cget("state");
    w.call({"configure", "-state", "normal"});
    w.call({"delete", "1.0", "end"});
    w.call({"insert", "1.0", shown});
    w.call({"configure", "-state", state_before});
}

}  // namespace

namespace {

void relayout_on_resize(const Widget& text_widget) {
    const std::string path = text_widget.path();
    auto last_width = std::make_shared<int>(-1);
    Widget(path).bind(
        "<Configure>",
        [path, last_width](Event& e) {
            auto* s = detail::find_state(path);
            if (s == nullptr || e.width == *last_width) return;
            *last_width = e.width;
            if (needs_display_transform(s->logical["readonly"])) {
                layout_readonly(Widget(path), *s);
            }
        },
        true);
}

}  // namespace

void show_readonly_segments(const Widget& text_widget, std::vector<ReadonlySegment> segments) {
    auto& st = detail::state(text_widget.path());
    const bool first = st.logical.count("readonly") == 0;
    std::string joined;
    for (const ReadonlySegment& segment : segments) joined += segment.text;
    st.logical["readonly"] = std::move(joined);
    st.kept["readonly_segments"] = std::make_shared<Segments>(std::move(segments));
    layout_readonly(text_widget, st);
    if (first) relayout_on_resize(text_widget);
}

void show_readonly_text(const Widget& text_widget, std::string_view logical) {
    auto& st = detail::state(text_widget.path());
    const bool first = st.logical.count("readonly") == 0;
    st.logical["readonly"] = std::string(logical);
    st.kept.erase("readonly_segments");
    layout_readonly(text_widget, st);
    if (first) relayout_on_resize(text_widget);
}

std::string readonly_text(const Widget& text_widget) {
    if (auto* st = detail::find_state(text_widget.path())) {
        auto it = st->logical.find("readonly");
        if (it != st->logical.end()) return it->second;
    }
    return text_widget.call({"get", "1.0", "end-1c"});
}

}  // namespace quilvane::ui::tk
