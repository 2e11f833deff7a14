/*
 * Shows the store's customer channels as cards and lets the merchant connect a Telegram bot or
 * disconnect a channel. refresh() fetches the list on a worker; show_cards() then keeps one record
 * per channel, sets the three counters and rebuilds the cards, with channel_action() choosing each
 * card's button. Connecting and disconnecting call the session directly and end in another
 * refresh(). A request id stays in a map until its call succeeds, so a retry repeats it. Code that
 * runs after a worker or a dialog first locks the weak handle, because the page may have been
 * destroyed meanwhile.
 */
#include "app/ui/pages/channels_tab.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "app/common/ids.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/failure_text.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/components/secret_prompt.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/conversation_page_parts.hpp"

namespace quilvane::ui::pages {
namespace {

using namespace parts;

constexpr int kWrap = 440;
// The server lists one card per provider (four today). A card is a dozen widgets, so a
// list that runs on is shown as its first cards, one per channel, up to this many.
constexpr std::size_t kMostCards = 8;

// Gives a member of the record as text. Callers take an empty result to mean there is nothing to
// show, such as no account name or no reason.
std::string field(const Record& card, std::string_view key) {
    return loose::to_text(checked::member_or_null(card, key));
}

// Each call gives a new id, so a caller that wants to repeat a request under the same id must keep
// the first one.
std::string new_request_id() { return "merchant-ui-" + uuid4_hex(); }

// Overwrites the characters before letting go, so the token does not linger in the
// freed block.
void forget_secret(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
    secret.shrink_to_fit();
}

}  // namespace

// An available disconnect wins for any provider. A connect is offered for telegram alone, so a
// facebook record with connect_available set still ends as unavailable. Providers other than these
// two get a note and no button.
ChannelAction channel_action(const Record& card) {
    const std::string channel = field(card, "channel");
    if (loose::truthy(checked::member_or_null(card, "disconnect_available"))) {
        return {ChannelAction::Kind::disconnect,
                tr("The connected account can receive customer messages.")};
    }
    if (channel == "telegram" &&
        loose::truthy(checked::member_or_null(card, "connect_available"))) {
        return {ChannelAction::Kind::connect_telegram, tr("Connect a BotFather bot securely.")};
    }
    if (channel == "facebook" || channel == "telegram") {
        std::string reason = field(card, "connect_unavailable_reason");
        // Put in before tr() so that the fallback is translated like a reason from the server.
        if (reason.empty()) reason = "Secure connection setup is not available yet.";
        return {ChannelAction::Kind::unavailable, tr(reason)};
    }
    return {ChannelAction::Kind::none, tr("Provider onboarding is planned.")};
}

// build() must come before refresh(): the load takes w_.refresh as its button, and show_cards()
// dereferences the counter cards that build() creates.
ChannelsTab::ChannelsTab(const PageContext& context)
    : context_(context.session),
      boxes_(context.message_boxes ? context.message_boxes : tk::shared_message_boxes()) {
    // Asked for before the first widget is made, so a failure here leaves no frame behind in
    // context.content.
    context_->require_store_id();
    frame_ = frame_on(context.content, color::app_bg);
    build();
    refresh();
}

// Revokes the weak handle before the widgets go, so an answer still on its way finds no page.
ChannelsTab::~ChannelsTab() {
    weak_.revoke();
    if (frame_.exists()) frame_.destroy();
}

void ChannelsTab::build() {
    tk::Widget page = frame_on(frame_, color::app_bg);
    page.pack({{"fill", "both"}, {"expand", 1}, {"padx", 26}, {"pady", 22}});
    tk::Widget header =
        page_header(page, "Channels", "See the customer channels connected to this workspace.");
    w_.refresh = components::secondary_button(header, "Refresh", [this] { refresh(); });
    w_.refresh.pack({{"side", "right"}, {"anchor", "n"}});
    // Counters and cards scroll below the fixed header: four cards are taller than the
    // smallest window.
    components::ScrollableFrame scroller(page, {.bg = color::app_bg});
    scroller.pack({{"fill", "both"}, {"expand", 1}});
    tk::Widget body = scroller.inner();
    counter_row(body, {{w_.connected, "Connected", "Active channel connections"},
                       {w_.channels, "Channels", "Current and planned providers"},
                       {w_.attention, "Needs attention", "Connection action required"}});
    // Stays empty until show_cards() fills it. A refresh replaces the cards inside, not the grid
    // itself.
    w_.grid = frame_on(body, color::app_bg);
    w_.grid.pack({{"fill", "both"}, {"expand", 1}});
    // Equal weight and one uniform group keep both columns the same width, whatever the cards
    // hold.
    for (int c = 0; c < 2; ++c) {
        w_.grid.grid_columnconfigure(c, {{"weight", 1}, {"uniform", "cards"}});
    }
}

// The worker holds its own share of the session and no pointer to the page, so it may outlast the
// page. The callbacks touch widgets only after the handle locks.
void ChannelsTab::refresh() {
    auto context = context_;
    auto handle = weak_.handle();
    components::run_background(
        weak_.token(),
        [context] {
            // Every card acts on its channel: a row that is not a channel record is refused.
            using checked::Kind;
            // connection_status may be missing or null; build_card() then paints the badge muted.
            return checked::checked_list(context->list_channels(),
                                         {{.key = "channel", .kind = Kind::text},
                                          {.key = "connection_status",
                                           .kind = Kind::text,
                                           .nullable = true,
                                           .optional = true}},
                                         "channel");
        },
        [handle](Record cards) {
            if (auto page = handle.lock()) page->show_cards(cards);
        },
        components::BackgroundOptions{.on_error =
                                          [handle](std::exception_ptr error) {
                                              // After a failed load the cards of the last good one
                                              // stay, since show_cards() is not called.
                                              auto page = handle.lock();
                                              if (!page) return;
                                              page->boxes_->show_error(
                                                  tr("Cannot load channels"),
                                                  components::failure_text(
                                                      error, components::FailureText::translated),
                                                  page->frame_);
                                          },
                                      .button = w_.refresh,
                                      .loading_text = "Refreshing..."});
}

// Works in two passes: it first reduces the answer to cards_, then counts and draws from cards_
// alone, so the counters describe the cards on screen and leave out dropped records.
void ChannelsTab::show_cards(const Record& cards) {
    cards_ = Record::array();
    std::set<std::string> channels;
    // The conditional yields a temporary, which the range-based for keeps alive for the whole
    // loop. An answer that is not an array gives no cards.
    for (const Record& card : cards.is_array() ? cards : Record::array()) {
        if (cards_.size() >= kMostCards) break;
        // insert().second is false for a channel seen before. For telegram, facebook, telegram the
        // third record is dropped and two cards remain; repeats do not count towards kMostCards.
        if (channels.insert(field(card, "channel")).second) cards_.push_back(card);
    }
    int connected = 0, attention = 0;
    for (const Record& card : cards_) {
        if (field(card, "connection_status") == "CONNECTED") ++connected;
        if (loose::truthy(checked::member_or_null(card, "needs_attention"))) ++attention;
    }
    w_.connected->set_value(std::to_string(connected));
    w_.channels->set_value(std::to_string(cards_.size()));
    w_.attention->set_value(std::to_string(attention));
    // The old cards go before the new ones are placed, or both sets would share the same grid
    // cells.
    for (tk::Widget& card : w_.cards) {
        if (card.exists()) card.destroy();
    }
    w_.cards.clear();
    // Cleared and refilled in step with the cards, so the button at index i belongs to the card at
    // index i.
    w_.actions.clear();
    int i = 0;
    for (const Record& card : cards_) {
        tk::Widget action;
        tk::Widget made = build_card(w_.grid, card, action);
        // Cards run left to right in two columns: the fifth, i = 4, lands in row 2, column 0. Each
        // card pads 7 px on its inner side, which makes a 14 px gap, the same as below each row.
        made.grid({{"row", i / 2},
                   {"column", i % 2},
                   {"sticky", "nsew"},
                   {"padx", pair(i % 2 == 0 ? 0 : 7, i % 2 == 0 ? 7 : 0)},
                   {"pady", pair(0, 14)}});
        w_.cards.push_back(made);
        w_.actions.push_back(action);
        ++i;
    }
}

// Returns the outer card and hands its button back through action, which the caller passes in
// empty and which stays empty when the channel offers nothing.
tk::Widget ChannelsTab::build_card(const tk::Widget& parent, const Record& card,
                                   tk::Widget& action) {
    const std::string channel = field(card, "channel");
    components::SurfaceCard outer(parent);
    tk::Widget inner = frame_on(outer, color::surface);
    inner.pack({{"fill", "both"}, {"expand", 1}, {"padx", 18}, {"pady", 17}});

    tk::Widget top = frame_on(inner, color::surface);
    top.pack({{"fill", "x"}});
    const std::string name = channel_label(channel);
    // Taken apart into code points, so that the first letter is never half of a multi-byte
    // character.
    const std::u32string letters = text::to_u32(name);
    tk::Widget mark = tk::Widget::create(
        top, "label",
        {{"text", letters.empty() ? std::string() : text::from_u32(letters.substr(0, 1))},
         {"fg", "white"},
         {"bg", channel_color(channel)},
         {"font", tk::FontToken{"Segoe UI Semibold", 14}},
         {"width", 3},
         {"pady", 4}});
    mark.pack({{"side", "left"}});
    label(top, name, color::text, font::section, color::surface)
        .pack({{"side", "left"}, {"padx", 12}});
    const std::string status = field(card, "connection_status");
    // Any status but these two codes gets the muted badge. The "Needs attention" counter reads the
    // separate needs_attention flag, so badge and counter can differ.
    const bool ok = status == "CONNECTED";
    const bool warn = status == "NEEDS_ATTENTION";
    badge(top, compact_status(checked::member_or_null(card, "connection_status")),
          ok     ? color::success_soft
          : warn ? color::warning_soft
                 : color::surface_alt,
          ok     ? color::success
          : warn ? color::warning
                 : color::muted)
        .pack({{"side", "right"}});

    tk::Widget description =
        label(inner, tr(field(card, "description")), color::muted, font::body, color::surface);
    description.configure({{"wraplength", kWrap}});
    description.pack({{"fill", "x"}, {"pady", pair(12, 10)}});
    // In the smallest window a card is narrower than the usual wrap.
    components::wrap_to_width(description, inner, 0, 180);

    const std::string account = field(card, "account_display_name");
    if (!account.empty()) {
        label(inner, tr("CONNECTED ACCOUNT"), color::subtle, font::small_semibold, color::surface)
            .pack({{"fill", "x"}});
        tk::Widget name = label(inner, account, color::text, font::body_semibold, color::surface);
        // An account name is data: it is marked as such and, unlike the labels around it, not
        // passed through tr().
        name.set_text_kind(tk::TextKind::Data);
        name.pack({{"fill", "x"}});
    } else {
        label(inner, tr("No account connected"), color::muted, font::body_semibold, color::surface)
            .pack({{"fill", "x"}});
    }
    const bool stored = field(card, "credential_status") == "STORED";
    label(inner, tr(stored ? "Credential status: Stored" : "Credential status: Not stored"),
          color::subtle, font::small, color::surface)
        .pack({{"fill", "x"}, {"pady", pair(6, 0)}});
    rule(inner).pack({{"fill", "x"}, {"pady", pair(16, 12)}});

    tk::Widget row = frame_on(inner, color::surface);
    row.pack({{"fill", "x"}});
    const ChannelAction offered = channel_action(card);
    switch (offered.kind) {
        case ChannelAction::Kind::disconnect:
            action = components::secondary_button(row, "Disconnect",
                                                  [this, channel] { disconnect(channel); });
            break;
        case ChannelAction::Kind::connect_telegram:
            action =
                components::primary_button(row, "Connect Telegram", [this] { connect_telegram(); });
            break;
        case ChannelAction::Kind::unavailable:
            // Disabled and without an effect; the note beside it gives the reason.
            action = components::secondary_button(row, "Connect unavailable", [] {});
            action.configure("state", "disabled");
            break;
        case ChannelAction::Kind::none:
            break;
    }
    // Packed before the note: the packer hands out space in order, so the button keeps its width
    // and the expanding note gets the rest.
    if (action.valid()) action.pack({{"side", "right"}});
    tk::Widget note = label(row, offered.note, color::subtle, font::small, color::surface);
    note.configure({{"wraplength", kWrap}});
    note.pack({{"side", "left"}, {"fill", "x"}, {"expand", 1}});
    // Passes the button's requested width plus 16 px, so a 110 px button holds back 126 px from
    // the note; without a button it passes 0.
    components::wrap_to_width(note, row, action.valid() ? action.reqwidth() + 16 : 0, 140);
    return outer;
}

// Empty before the first attempt and again after a successful one. A value belongs to a failed or
// running attempt, and the next attempt repeats it.
std::optional<std::string> ChannelsTab::connect_request_id() const {
    auto it = connect_request_ids_.find("telegram");
    if (it == connect_request_ids_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> ChannelsTab::disconnect_request_id(const std::string& channel) const {
    auto it = disconnect_request_ids_.find(channel);
    if (it == disconnect_request_ids_.end()) return std::nullopt;
    return it->second;
}

// The token passes through typed, token and bot_token, and each is wiped once the next one holds
// it or the call is over. A new way out of this method has to keep that up.
void ChannelsTab::connect_telegram() {
    auto handle = weak_.handle();
    std::optional<std::string> typed = components::ask_secret(
        frame_, tr("Connect Telegram"),
        tr("Paste the bot token from BotFather. It will be stored securely and will not be "
           "shown again."));
    // Cancelled. The page has not been checked yet, so this path must not use a member.
    if (!typed) return;
    std::string token = text::trim(*typed);
    forget_secret(*typed);
    // The prompt ran a nested event loop: the page may be gone.
    auto self = handle.lock();
    if (!self) {
        forget_secret(token);
        return;
    }
    // Blank input trims to nothing and ends here, before a request id is made.
    if (token.empty()) {
        boxes_->show_error(tr("Cannot connect Telegram"), tr("Enter the BotFather bot token."),
                           frame_);
        return;
    }
    // An id left by a failed attempt is used again, so the retry reaches the server under the id
    // of the first try.
    auto kept = connect_request_ids_.find("telegram");
    if (kept == connect_request_ids_.end()) {
        kept = connect_request_ids_.emplace("telegram", new_request_id()).first;
    }
    const std::string request_id = kept->second;
    std::exception_ptr failure;
    // The Record holds its own copy of the string, so the plain one can be wiped before the call
    // blocks.
    Record bot_token = token;
    forget_secret(token);
    try {
        context_->connect_telegram(bot_token, request_id);
    } catch (...) {
        // Kept for later instead of shown here, so that bot_token is wiped on the failing path
        // too, before a dialog opens.
        failure = std::current_exception();
    }
    // The reference reaches the string inside the Record, so its own characters are overwritten
    // and not those of a copy.
    forget_secret(bot_token.get_ref<std::string&>());
    if (failure) {
        boxes_->show_error(tr("Cannot connect Telegram"),
                           components::failure_text(failure, components::FailureText::translated),
                           frame_);
        return;
    }
    // Dropped only after success; a later connect is a new request with a new id.
    connect_request_ids_.erase("telegram");
    refresh();
    boxes_->show_info(tr("Telegram connected"),
                      tr("The Telegram bot was verified and connected successfully."), frame_);
}

void ChannelsTab::disconnect(const std::string& channel) {
    auto handle = weak_.handle();
    const bool yes = boxes_->ask_yes_no(
        tr("Disconnect channel"),
        tr("Disconnect this channel? Existing conversations, orders, and source history will "
           "be preserved."),
        frame_);
    auto self = handle.lock();
    // The question box can run the event loop, so the page is tested before any member is read.
    if (!self || !yes) return;
    auto kept = disconnect_request_ids_.find(channel);
    if (kept == disconnect_request_ids_.end()) {
        kept = disconnect_request_ids_.emplace(channel, new_request_id()).first;
    }
    try {
        context_->disconnect_channel(channel, kept->second);
    } catch (const std::exception& error) {
        // The id stays in the map on this path, so another try for this channel repeats it.
        boxes_->show_error(tr("Cannot disconnect channel"), error.what(), frame_);
        return;
    }
    disconnect_request_ids_.erase(channel);
    refresh();
}

}  // namespace quilvane::ui::pages
