#pragma once
// The Inbox's conversation list: one card per ConversationView row in a scrolling column,
// one of them selected. A click on a card selects it and tells the page; the list never
// calls the server. From the keyboard the list is one Tab stop (the selected card): Up and
// Down move the focus between cards, Return or Space opens the focused one, and a focused
// card shows the kit's focus outline on its body. Only the cards that meet the view (and
// one more on each side) exist as widgets; the other rows are heights, so the scroll range
// and every place equal the whole list built. Interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/record.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// A preview longer than this many characters is cut,
inline constexpr std::size_t PREVIEW_MAX_LENGTH = 54;
// to its first this many, followed by "...".
inline constexpr std::size_t PREVIEW_CUT_LENGTH = 51;

// The card's third line for a row: the last message's text with line breaks as blanks,
// trimmed, cut to 51 characters and "..." past 54; tr("No messages yet") when there is
// no last message or its text is empty.
std::string conversation_preview(const Record& row);

// What the card's second line shows on its trailing side, and in which colour token.
struct ConversationState {
    std::string text;   // translated
    std::string color;  // a COLORS key
};
// "Human" (warning) when a handoff is open, else "Attention" (danger) when the row needs
// attention, else compact_status of the last message or "Active" (muted).
ConversationState conversation_state(const Record& row);

// The row's conversation_id when it is an integer.
std::optional<std::int64_t> conversation_id_of(const Record& row);

// A frame on `surface`; handles are cheap copies of one list kept by the widget.
class InboxConversationList : public tk::Widget {
  public:
    InboxConversationList() = default;
    // `on_select` (may be empty) is called after a click and by select_conversation.
    InboxConversationList(const tk::Widget& parent, std::function<void()> on_select = {});

    std::optional<std::int64_t> selected_conversation_id() const;
    // Keeps a copy of `rows` (a list of ConversationView records) and scrolls back to the
    // top, where it shows one card per row in view, filling the cards it already has again
    // (only what changed) and making or destroying cards as their count changes.
    // The selection becomes `selected` when a row has that id, else the first row's id,
    // else none. Does not call on_select.
    void set_rows(const Record& rows, std::optional<std::int64_t> selected = std::nullopt);
    // Selects `id` and repaints the selection, then calls on_select when `notify`. When
    // `id` is selected already, only the call is made.
    void select_conversation(std::int64_t id, bool notify = true);

    // The rows last given, in their order.
    const Record& rows() const;
    // The outer frame of a row's card while drawn (in or next to the view), else an empty
    // handle.
    tk::Widget card(std::int64_t id) const;
    // The 4-pixel channel strip at a card's left edge, or an empty handle.
    tk::Widget strip(std::int64_t id) const;
    ScrollableFrame scroller() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quilvane::ui::components
