#pragma once
// The Inbox's chat timeline: the messages of one conversation as bubbles, oldest at the
// top, opened at the newest. Scrolling near the top asks the page, once, for the next
// older page, which `prepend` inserts without moving the message being read. The
// timeline never calls the server. Interface thread only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// The view's top fraction at or below which an armed timeline asks for older messages.
inline constexpr double OLDER_PAGE_TOP_FRACTION = 0.01;
// Bubbles wrap at this many pixels, or at the timeline's width less their margins when
// that is narrower.
inline constexpr int BUBBLE_WRAP_PX = 520;

// The meta line above a bubble: "You" (an outbound message whose sender is "merchant"),
// "AI assistant" (another outbound one) or "Customer", translated, then "  ·  " and
// compact_time(created_at) when that is not empty.
std::string message_meta_line(const Record& message);
// The status label under an outbound bubble (compact_status, may be empty) and its colour
// token: "danger" for FAILED and DELIVERY_UNKNOWN, else "subtle".
struct MessageStatus {
    std::string text;
    std::string color;
};
MessageStatus message_status(const Record& message);

// A frame on `surface_alt`; handles are cheap copies of one timeline kept by the widget.
class ChatTimeline : public tk::Widget {
  public:
    ChatTimeline() = default;
    // `on_load_older` (may be empty) must return at once; the page answers later with
    // prepend() or pagination_failed().
    ChatTimeline(const tk::Widget& parent, std::function<void()> on_load_older = {});

    // Shows a whole conversation (MessageView records, oldest first); at the next idle
    // moment it scrolls to the newest, and at the one after it arms the request for older
    // messages when `has_older`.
    void render(const Record& messages, bool has_older = false);
    // Adds an older page above the shown messages, keeping the message at the top of the
    // view where it was; then stores `has_older` and allows the next request.
    void prepend(const Record& messages, bool has_older = false);
    // Allows the next request after a refused or failed page.
    void pagination_failed();
    // Replaces the content by a centred notice (title over body, both through tr);
    // a timeline showing a notice asks for nothing until the next render.
    void show_empty(std::string_view title, std::string_view body);

    bool has_older() const;
    bool loading_older() const;
    // True once the first rendering has settled at the newest message.
    bool pagination_ready() const;
    // The message rows, top to bottom.
    std::vector<tk::Widget> message_rows() const;
    ScrollableFrame scroller() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quilvane::ui::components
