/*
 * Runs the inbox: a searchable conversation list on the left, the chosen conversation and its
 * reply box on the right. List answers pass through list_answer() and render_rows() to
 * apply_search(), which filters the rows, settles the selection and loads a detail only when
 * needed. detail_answer() checks that detail and render_conversation() shows it. current_id_,
 * detail_ and loading_id_ tie both sides together, while list tickets and detail_serial_ drop
 * answers that come too late. Loads run on workers; taking over, returning to AI and sending a
 * reply call the session directly and then refresh.
 */
#include "app/ui/pages/inbox_tab.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "app/common/ids.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/dialog_keys.hpp"
#include "app/ui/components/failure_text.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/conversation_page_parts.hpp"

namespace quilvane::ui::pages {
namespace {

using components::BackgroundOptions;

using namespace parts;

// Prefers the id that conversation_id_of() finds and falls back to an integer id member. Without
// either there is no value, and detail_answer() then treats the detail as incomplete.
std::optional<std::int64_t> id_of(const Record& record) {
    if (auto id = components::conversation_id_of(record)) return id;
    const Record& other = checked::member_or_null(record, "id");
    if (other.is_number_integer()) return other.get<std::int64_t>();
    return std::nullopt;
}

// Whether a detail carries what the pane shows and acts on: the handoff state, the
// attention flag and the messages. A bare record would read as a conversation in AI hands.
bool complete_detail(const Record& detail) {
    using checked::Kind;
    // check_record() reports by throwing. Only its MalformedAnswer becomes false; another
    // exception passes on to the caller.
    try {
        checked::check_record(detail, {{.key = "handoff", .kind = Kind::object},
                                       {.key = "needs_attention", .kind = Kind::flag},
                                       {.key = "messages", .kind = Kind::list}});
        return true;
    } catch (const checked::MalformedAnswer&) {
        return false;
    }
}

// English plural by a bare s: 1 gives "1 channel", 0 gives "0 channels".
std::string plural(std::size_t n, std::string_view word) {
    return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

}  // namespace

// Joins the members whose change matters to the inbox into one string. Equal signatures let a poll
// skip the redraw and let the open detail stay, so a member that should trigger a redraw or a
// reload has to be listed here.
std::string conversation_row_signature(const Record& row) {
    const Record& last = checked::member_or_null(row, "last_message");
    std::string out;
    for (const Record* value :
         {&checked::member_or_null(row, "conversation_id"),
          &checked::member_or_null(row, "message_count"), &checked::member_or_null(last, "id"),
          &checked::member_or_null(last, "status"),
          &checked::member_or_null(row, "needs_attention"),
          &checked::member_or_null(row, "archived"),
          &checked::member_or_null(row, "handoff", "open"),
          &checked::member_or_null(row, "updated_at")}) {
        out += loose::to_text(*value);
        // A separator ends each value, so that 1 followed by 23 does not read the same as 12
        // followed by 3.
        out += '\x1f';
    }
    return out;
}

// The order of the rows counts too: a conversation that moves to the top changes the result even
// if no row differs. An answer that is not an array gives the same empty text as an empty list.
std::string conversation_list_signature(const Record& rows) {
    std::string out;
    if (!rows.is_array()) return out;
    for (const Record& row : rows) {
        out += conversation_row_signature(row);
        out += '\x1e';
    }
    return out;
}

// Takes the first letters of the first and last word, or two letters of a single word: "Omar K."
// gives OK, "omar" gives OM, and a blank name gives a question mark. It works on code points, so a
// letter of several bytes is not cut.
std::string customer_initials(std::string_view name) {
    std::vector<std::u32string> words;
    std::u32string word;
    for (char32_t cp : text::to_u32(name)) {
        if (text::is_space(cp)) {
            // exchange() hands over the finished word and leaves an empty one behind, and the test
            // keeps a run of spaces from adding empty words.
            if (!word.empty()) words.push_back(std::exchange(word, {}));
        } else {
            word += cp;
        }
    }
    // The last word has no space after it to close it, so it is added here.
    if (!word.empty()) words.push_back(word);
    if (words.empty()) return "?";
    // substr() stops at the end of the word, so a one-letter name gives one letter.
    if (words.size() == 1) return text::upper(text::from_u32(words[0].substr(0, 2)));
    return text::upper(text::from_u32(words.front().substr(0, 1) + words.back().substr(0, 1)));
}

// Two telegram rows and one facebook row, one of the three flagged, read as 3 conversations, 1
// need attention, 2 channels. The numbers are filled in first, so tr() gets the finished line.
std::string inbox_summary(const Record& rows) {
    std::size_t shown = 0, attention = 0;
    std::set<std::string> channels;
    if (rows.is_array()) {
        for (const Record& row : rows) {
            ++shown;
            if (loose::truthy(checked::member_or_null(row, "needs_attention"))) ++attention;
            const std::string channel = loose::to_text(checked::member_or_null(row, "channel"));
            // A row without a channel still counts as a conversation but adds no channel.
            if (!channel.empty()) channels.insert(channel);
        }
    }
    return tr(fmt::format("{}  \u00B7  {} need attention  \u00B7  {}",
                          plural(shown, "conversation"), attention,
                          plural(channels.size(), "channel")));
}

// list_loads_ calls back into start_list_load() with a ticket, and the poller feeds its requests
// through the same gate as the user's. The widgets are built and put in their empty state before
// the first load, whose answer writes to them.
InboxTab::InboxTab(const PageContext& context)
    : context_(context.session),
      boxes_(context.message_boxes ? context.message_boxes : tk::shared_message_boxes()),
      list_loads_([this](const InboxListRequest& request, std::uint64_t ticket) {
          start_list_load(request, ticket);
      }),
      poller_(INBOX_AUTO_REFRESH_MS, [this](components::PollDone done) {
          // A poll shows no error box and redraws nothing when the list is unchanged. Its done
          // callback travels inside the request, so that list_answer() can report back.
          InboxListRequest request = current_request(false, true);
          request.poll = std::move(done);
          list_loads_.request(std::move(request));
      }) {
    // Comes before the first widget, so a failure here leaves no frame in context.content.
    context_->require_store_id();
    // The translated label doubles as the stored choice; current_request() maps it back to a
    // channel code.
    channel_name_ = tr(INBOX_CHANNELS[0].label);
    frame_ = frame_on(context.content, color::app_bg);
    build();
    show_no_selection();
    refresh();
}

// Callbacks are cut off and the poller is reset before the widgets go, so a late answer finds no
// page to write to.
InboxTab::~InboxTab() {
    weak_.revoke();
    poller_.reset();
    if (frame_.exists()) frame_.destroy();
}

void InboxTab::build() {
    tk::Widget page = frame_on(frame_, color::app_bg);
    page.pack({{"fill", "both"}, {"expand", 1}, {"padx", 26}, {"pady", 22}});
    build_header(page);
    tk::Widget body = frame_on(page, color::app_bg);
    body.pack({{"fill", "both"}, {"expand", 1}, {"pady", pair(18, 0)}});
    // Row 0 and column 1 take the spare room. The list column has weight 0, so a growing window
    // widens only the conversation.
    body.grid_rowconfigure(0, {{"weight", 1}});
    body.grid_columnconfigure(0, {{"minsize", 390}, {"weight", 0}});
    body.grid_columnconfigure(1, {{"weight", 1}});
    tk::Widget list_panel = outlined(body, color::surface);
    list_panel.configure({{"width", 410}});
    list_panel.grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}, {"padx", pair(0, 14)}});
    // Without propagation the panel keeps its own 410 px instead of following its contents, so
    // long names cannot move the border between the two sides.
    list_panel.grid_propagate(false);
    list_panel.pack_propagate(false);
    build_list_panel(list_panel);
    tk::Widget conversation_panel = outlined(body, color::surface);
    conversation_panel.grid({{"row", 0}, {"column", 1}, {"sticky", "nsew"}});
    build_conversation_panel(conversation_panel);
}

void InboxTab::build_header(const tk::Widget& parent) {
    tk::Widget header =
        page_header(parent, "Inbox", "Customer conversations across every connected channel.");
    tk::Widget tools = frame_on(header, color::app_bg);
    tools.pack({{"side", "right"}, {"anchor", "n"}});
    w_.refresh = flat_button(tools, tr("Refresh"), color::surface, color::text, font::body_semibold,
                             [this] { refresh(); });
    w_.refresh.configure({{"highlightthickness", 1}, {"highlightbackground", color::border}});
    // The tools are packed from the right edge inwards, so the row reads summary, Live, Refresh
    // from left to right.
    w_.refresh.pack({{"side", "right"}});
    w_.live =
        label(tools, tr("\u25CF Live"), color::success, font::small_semibold, color::success_soft);
    w_.live.configure({{"padx", 10}, {"pady", 4}});
    w_.live.pack({{"side", "right"}, {"padx", 10}});
    w_.stats =
        label(tools, inbox_summary(Record::array()), color::muted, font::small, color::app_bg);
    w_.stats.pack({{"side", "right"}});
}

void InboxTab::build_list_panel(const tk::Widget& parent) {
    tk::Widget tools = frame_on(parent, color::surface);
    tools.pack({{"fill", "x"}, {"padx", 14}, {"pady", pair(14, 8)}});
    tk::Widget shell = outlined(tools, color::surface_alt);
    shell.pack({{"fill", "x"}});
    w_.search = components::RtlTextInput::create(shell, {.rtl = is_rtl(),
                                                         .width = 260,
                                                         .height = 34,
                                                         .font = font::body,
                                                         .textvariable = search_var_,
                                                         .on_change = [this] { search_changed(); },
                                                         .frame = {{"bg", color::surface_alt}}});
    w_.search->widget().pack({{"side", "left"}, {"fill", "x"}, {"expand", 1}, {"padx", 6}});
    // Enter searches at once instead of waiting for the typing pause.
    w_.search->bind("<Return>", [this](tk::Event& event) {
        event.stop = true;
        search_now();
    });
    w_.search_button = flat_button(shell, tr("Search"), color::surface_alt, color::primary,
                                   font::small_semibold, [this] { search_now(); });
    w_.search_button.pack({{"side", "right"}});

    tk::Widget filters = frame_on(parent, color::surface);
    filters.pack({{"fill", "x"}, {"padx", 14}, {"pady", pair(0, 10)}});
    w_.channel_button = tk::Widget::create(filters, "menubutton",
                                           {{"text", channel_name_},
                                            {"bg", color::surface_alt},
                                            {"fg", color::text},
                                            {"activebackground", color::selected},
                                            {"font", font::small_semibold},
                                            {"relief", "flat"},
                                            {"padx", 10},
                                            {"pady", 5},
                                            {"cursor", "hand2"},
                                            // A menu button is no Tab stop by default.
                                            {"takefocus", 1}});
    w_.channel_button.configure(focus_outline(color::surface_alt));
    tk::Menu menu = tk::Menu::create(w_.channel_button, {{"tearoff", 0}});
    // Each item captures its table index by value, since the loop variable is gone by the time an
    // item is chosen.
    for (std::size_t i = 0; i < std::size(INBOX_CHANNELS); ++i) {
        menu.add("command", {{"label", tr(INBOX_CHANNELS[i].label)},
                             {"command", tk::Value([this, i] { choose_channel(i); })}});
    }
    w_.channel_button.configure({{"menu", menu.path()}});
    w_.channel_button.pack({{"side", "left"}});
    w_.attention_button =
        flat_button(filters, tr("Needs attention"), color::surface_alt, color::muted,
                    font::small_semibold, [this] { toggle_attention(); });
    w_.attention_button.pack({{"side", "left"}, {"padx", 6}});
    w_.archived_button = flat_button(filters, tr("Archived"), color::surface_alt, color::muted,
                                     font::small_semibold, [this] { toggle_archived(); });
    w_.archived_button.pack({{"side", "left"}});
    paint_toggles();

    rule(parent).pack({{"fill", "x"}});
    tk::Widget heading = frame_on(parent, color::surface);
    heading.pack({{"fill", "x"}, {"padx", 14}, {"pady", 8}});
    label(heading, tr("Conversations"), color::text, font::section, color::surface)
        .pack({{"side", "left"}});
    w_.count_pill = label(heading, "0", color::muted, font::small_semibold, color::surface_alt);
    w_.count_pill.configure({{"padx", 8}, {"pady", 2}});
    w_.count_pill.pack({{"side", "right"}});
    // The list calls back without an argument; show_selected_conversation() reads the selected id
    // from the widget.
    w_.list = components::InboxConversationList(parent, [this] { show_selected_conversation(); });
    w_.list.pack({{"fill", "both"}, {"expand", 1}});
}

void InboxTab::build_conversation_panel(const tk::Widget& parent) {
    tk::Widget header = frame_on(parent, color::surface);
    header.pack({{"fill", "x"}, {"padx", 18}, {"pady", 14}});
    header.grid_columnconfigure(1, {{"weight", 1}});
    w_.avatar = tk::Widget::create(header, "label",
                                   {{"text", "\u2014"},
                                    {"bg", color::primary_soft},
                                    {"fg", color::primary},
                                    {"font", tk::FontToken{"Segoe UI Semibold", 11}},
                                    {"width", 3},
                                    {"pady", 8}});
    // The initials are the name's, never a word to translate ("OK" for "Omar K.").
    w_.avatar.set_text_kind(tk::TextKind::Data);
    w_.avatar.grid({{"row", 0}, {"column", 0}, {"rowspan", 2}, {"padx", pair(0, 12)}});
    w_.customer = label(header, "", color::text, font::body, color::surface);
    // The customer's name and the line of channel, account and source are shown as written.
    w_.customer.configure({{"font", tk::FontToken{"Segoe UI Semibold", 15}}, {"textkind", "data"}});
    w_.customer.grid({{"row", 0}, {"column", 1}, {"sticky", "ew"}});
    w_.meta = label(header, "", color::muted, font::small, color::surface);
    w_.meta.set_text_kind(tk::TextKind::Data);
    w_.meta.grid({{"row", 1}, {"column", 1}, {"sticky", "ew"}});
    // The column takes what the status and the button leave: a name or a meta line too
    // long for it is cut at its end with the mark, its start in view.
    tk::fit_to_width(w_.customer);
    tk::fit_to_width(w_.meta);
    w_.status = label(header, "", color::surface, font::small_semibold, color::surface);
    w_.status.configure({{"padx", 10}, {"pady", 4}});
    w_.status.grid({{"row", 0}, {"column", 2}, {"rowspan", 2}, {"padx", 10}});
    w_.control = flat_button(header, tr("Take over"), color::primary, color::surface,
                             font::body_semibold, [this] { toggle_control(); });
    w_.control.configure({{"fg", "white"},
                          {"activebackground", color::primary_hover},
                          {"activeforeground", "white"}});
    w_.control.grid({{"row", 0}, {"column", 3}, {"rowspan", 2}});
    rule(parent).pack({{"fill", "x"}});

    tk::Widget composer_area = frame_on(parent, color::surface);
    // Packed at the bottom ahead of the timeline, so that in a low window the reply box keeps its
    // height and the timeline gets what remains.
    composer_area.pack({{"side", "bottom"}, {"fill", "x"}, {"padx", 18}, {"pady", 12}});
    tk::Widget shell = outlined(composer_area, color::surface_alt);
    shell.pack({{"fill", "x"}});
    w_.composer = components::RtlTextInput::create(shell, {.multiline = true,
                                                           .rtl = is_rtl(),
                                                           .width = 180,
                                                           .height = 78,
                                                           .font = font::body,
                                                           .frame = {{"bg", color::surface_alt}}});
    w_.composer->widget().pack(
        {{"side", "left"}, {"fill", "x"}, {"expand", 1}, {"padx", 8}, {"pady", 8}});
    // The event is stopped so that the multi-line input does not also insert a line break for the
    // key that sends.
    w_.composer->bind("<Control-Return>", [this](tk::Event& event) {
        event.stop = true;
        send_selected_reply();
    });
    w_.send = flat_button(shell, tr("Send"), color::primary, color::surface, font::body_semibold,
                          [this] { send_selected_reply(); });
    w_.send.configure({{"fg", "white"},
                       {"activebackground", color::primary_hover},
                       {"activeforeground", "white"},
                       {"padx", 18}});
    w_.send.pack({{"side", "right"}, {"padx", 8}, {"pady", 8}});
    w_.send_status = label(composer_area, "", color::muted, font::small, color::surface);
    w_.send_status.pack({{"fill", "x"}, {"pady", pair(6, 0)}});

    // load_older() answers each request of the timeline with prepend() or pagination_failed(), at
    // once or when its load ends.
    w_.timeline = components::ChatTimeline(parent, [this] { load_older(); });
    w_.timeline.pack({{"fill", "both"}, {"expand", 1}});
}

// Paints both buttons from attention_only_ and show_archived_, so a caller changes the flag first
// and paints afterwards.
void InboxTab::paint_toggles() {
    const auto paint = [](tk::Widget button, bool on, const std::string& bg,
                          const std::string& fg) {
        button.configure({{"bg", (on ? bg : color::surface_alt)},
                          {"fg", (on ? fg : color::muted)},
                          {"highlightbackground", (on ? bg : color::surface_alt)}});
    };
    paint(w_.attention_button, attention_only_, color::warning_soft, color::warning);
    paint(w_.archived_button, show_archived_, color::primary_soft, color::primary);
}

void InboxTab::set_active(bool active) { poller_.set_active(active); }

// An index outside the table is ignored. The channel is a filter of the list request, so a choice
// ends in refresh(), unlike the search text, which only filters rows already loaded.
void InboxTab::choose_channel(std::size_t index) {
    if (index >= std::size(INBOX_CHANNELS)) return;
    channel_name_ = tr(INBOX_CHANNELS[index].label);
    w_.channel_button.configure("text", channel_name_);
    refresh();
}

void InboxTab::toggle_attention() {
    attention_only_ = !attention_only_;
    paint_toggles();
    refresh();
}

void InboxTab::toggle_archived() {
    show_archived_ = !show_archived_;
    paint_toggles();
    refresh();
}

// Turns the present filter state into a request. channel_name_ holds a label and not a code, so it
// is compared with each table entry both as written and translated.
InboxListRequest InboxTab::current_request(bool show_errors, bool only_if_changed) const {
    InboxListRequest request{.include_archived = show_archived_,
                             .needs_attention = attention_only_,
                             .show_errors = show_errors,
                             .only_if_changed = only_if_changed};
    for (const InboxChannel& channel : INBOX_CHANNELS) {
        if (channel_name_ == channel.label || channel_name_ == tr(channel.label)) {
            // An entry without a code leaves the channel unset, and start_list_load() then sends
            // null for it.
            if (channel.code) request.channel = channel.code;
            break;
        }
    }
    return request;
}

// Goes through list_loads_ instead of starting the load itself, so that the load has a ticket for
// list_answer() to check.
void InboxTab::refresh_list(bool show_errors, bool only_if_changed) {
    list_loads_.request(current_request(show_errors, only_if_changed));
}

// Success and failure both end in list_answer(), which needs the ticket to close the load and the
// request to know how quiet to be.
void InboxTab::start_list_load(const InboxListRequest& request, std::uint64_t ticket) {
    Record filters{{"channel", request.channel ? Record(*request.channel) : Record(nullptr)},
                   {"include_archived", request.include_archived},
                   {"needs_attention", request.needs_attention},
                   {"search", nullptr},
                   {"limit", INBOX_LIST_LIMIT},
                   {"page", 1}};
    auto context = context_;
    auto handle = weak_.handle();
    components::run_background(
        weak_.token(),
        [context, filters] {
            // The checks run on the worker as well, so an answer without its list throws there and
            // arrives through on_error like a failed call.
            Record answer = context->list_conversations(filters);
            checked::check_record(answer, {{.key = "conversations", .kind = checked::Kind::list}});
            // Each card selects and loads its conversation by its id.
            return checked::checked_list(checked::list(answer, "conversations"),
                                         {{.key = "conversation_id", .kind = checked::Kind::whole}},
                                         "conversation_id");
        },
        [handle, ticket, request](Record rows) {
            if (auto page = handle.lock()) page->list_answer(ticket, request, std::move(rows), {});
        },
        BackgroundOptions{.on_error = [handle, ticket, request](std::exception_ptr error) {
            if (auto page = handle.lock()) page->list_answer(ticket, request, {}, error);
        }});
}

// Holds the rows or the error, not both. The steps run from the cheapest reason to stop to the
// redraw.
void InboxTab::list_answer(std::uint64_t ticket, const InboxListRequest& request,
                           std::optional<Record> rows, std::exception_ptr error) {
    // Comes ahead of the early returns, so that the poller also hears of answers that are
    // outdated, failed or unchanged.
    request.poll();
    // A ticket that finish() refuses belongs to an outdated load, whose rows may come from other
    // filters.
    if (!list_loads_.finish(ticket)) return;
    if (error) {
        // Polls ask for no error box, so a lost connection does not open one at every interval.
        // The rows on screen stay either way.
        if (request.show_errors) {
            boxes_->show_error(tr("Cannot load conversations"),
                               components::failure_text(error, components::FailureText::translated),
                               frame_);
        }
        return;
    }
    // rows has a value here, since the error case has returned. An unchanged list leaves all
    // widgets as they are.
    if (request.only_if_changed && last_signature_ == conversation_list_signature(*rows)) return;
    render_rows(*rows);
}

// Reads all_rows_ and not the filtered rows, so a conversation hidden by the search still has its
// signature. No value means the loaded list does not hold it.
std::optional<std::string> InboxTab::row_signature_of(std::int64_t id) const {
    for (const Record& row : all_rows_) {
        if (components::conversation_id_of(row) == id) return conversation_row_signature(row);
    }
    return std::nullopt;
}

// Takes over a new list and finds out whether the open conversation changed in it. If its
// message_count went from 4 to 5, the signatures differ and its detail is loaded again.
void InboxTab::render_rows(const Record& rows) {
    const Record list = rows.is_array() ? rows : Record::array();
    const std::optional<std::int64_t> keep =
        current_id_ ? current_id_ : w_.list.selected_conversation_id();
    bool reload = false;
    if (keep) {
        // Must be read before all_rows_ is replaced below, because it comes from the old rows.
        const std::optional<std::string> before = row_signature_of(*keep);
        std::optional<std::string> after;
        for (const Record& row : list) {
            if (components::conversation_id_of(row) == *keep) {
                after = conversation_row_signature(row);
            }
        }
        // A row that has just appeared or has left the list asks for no reload here;
        // apply_search() then goes by the selection.
        reload = before && after && *before != *after;
    }
    last_signature_ = conversation_list_signature(list);
    all_rows_ = list;
    // The index has to match the new rows before apply_search() asks it for matches.
    index_.rebuild(all_rows_);
    apply_search(keep, reload);
}

// Each change cancels the wait and starts it anew, so fast typing causes one search,
// SEARCH_DEBOUNCE_MS after the last key.
void InboxTab::search_changed() {
    search_timer_.cancel();
    search_timer_ = tk::after(SEARCH_DEBOUNCE_MS, [this] { apply_search(std::nullopt, false); });
}

void InboxTab::search_now() {
    // Without this the waiting timer would run the same search a second time.
    search_timer_.cancel();
    apply_search(std::nullopt, false);
}

// Filters all_rows_, hands the matches to the list and follows the selection that results. keep
// names the conversation to hold; without it the open one is used, then the list's own selection.
// reload asks for the detail again even if the selection stays.
void InboxTab::apply_search(std::optional<std::int64_t> keep, bool reload) {
    // Read before current_id_ changes, to tell below whether another conversation is now selected.
    const std::optional<std::int64_t> previous = current_id_;
    if (!keep) keep = previous ? previous : w_.list.selected_conversation_id();
    const inbox_search::Query query = inbox_search::make_query(search_var_.get());
    Record shown = Record::array();
    for (const Record& row : all_rows_) {
        if (index_.row_matches(row, query)) shown.push_back(row);
    }
    // Both counts describe the matches: with 40 rows loaded and 3 matching, they show 3.
    w_.stats.configure("text", inbox_summary(shown));
    w_.count_pill.configure("text", std::to_string(shown.size()));
    w_.list.set_rows(shown, keep);
    // Read back instead of assumed, since the search may have filtered out the row to keep.
    const std::optional<std::int64_t> selected = w_.list.selected_conversation_id();
    if (!selected) {
        // Cleared along with the pane, so that a reply cannot go to a conversation that is no
        // longer shown.
        current_id_.reset();
        show_no_selection();
        return;
    }
    current_id_ = selected;
    // With conversation 7 open and a poll that changed only row 9, reload is false and the
    // selection is the same, so the loaded detail stays and a reply being typed is not disturbed.
    if (!reload && selected == previous) {
        if (detail_) return;
        // The detail of this very row failed and nothing about the row has changed:
        // wait for a click, another selection or a changed row before trying again.
        if (detail_failure_ && detail_failure_->id == *selected &&
            row_signature_of(*selected) == detail_failure_->row_signature) {
            return;
        }
    }
    load_detail(*selected);
}

// Opens the row selected in the list. Unlike apply_search() it forgets an earlier failure, so a
// click tries a failed conversation again; a click on a row whose detail is already on its way
// starts nothing.
void InboxTab::show_selected_conversation() {
    const std::optional<std::int64_t> selected = w_.list.selected_conversation_id();
    if (!selected) {
        show_no_selection();
        return;
    }
    current_id_ = selected;
    if (loading_id_ == selected) return;
    detail_failure_.reset();
    load_detail(*selected);
}

// Does nothing while the same id is loading. Otherwise begin() outdates the load before it: if 7
// is asked for and then 9, only the answer for 9 is shown, whichever arrives last.
void InboxTab::load_detail(std::int64_t id) {
    if (loading_id_ == id) return;
    const std::uint64_t serial = detail_serial_.begin();
    loading_id_ = id;
    auto context = context_;
    auto handle = weak_.handle();
    components::run_background(
        weak_.token(),
        [context, id] {
            return context->get_conversation(id, Record{{"message_limit", INITIAL_MESSAGE_LIMIT}});
        },
        [handle, serial, id](Record detail) {
            if (auto page = handle.lock()) page->detail_answer(serial, id, std::move(detail));
        },
        BackgroundOptions{.on_error = [handle, serial, id](std::exception_ptr) {
            // No value stands for a failed load; the error itself is not shown.
            if (auto page = handle.lock()) page->detail_answer(serial, id, std::nullopt);
        }});
}

// Decides what an answer may change. An outdated one changes nothing on screen, an incomplete one
// only the status line if this conversation is already shown, and a complete one is rendered.
void InboxTab::detail_answer(std::uint64_t serial, std::int64_t id, std::optional<Record> detail) {
    // Released even if the answer is dropped below, so that this id can be loaded again. The
    // comparison spares the mark of a newer load for another id.
    if (loading_id_ == id) loading_id_.reset();
    // The load must be the latest one and its row must still be the selected one.
    if (!detail_serial_.is_current(serial) || w_.list.selected_conversation_id() != id) return;
    // The detail of another conversation than the one asked for is no answer to it.
    if (detail && detail->is_object() && id_of(*detail) && id_of(*detail) != id) return;
    if (detail && (!complete_detail(*detail) || !id_of(*detail))) {
        w_.send_status.configure("text", tr(checked::MALFORMED_ANSWER_MESSAGE));
        // What is shown of this conversation, and the reply being typed, stay.
        if (detail_ && id_of(*detail_) == id) return;
        // With nothing of this conversation on screen, a malformed detail counts as a failed load.
        detail.reset();
    }
    if (!detail || !detail->is_object() || detail->empty()) {
        detail_.reset();
        // Remembers the row as it was at the failure. The list refresh below leads back to
        // apply_search(), which would otherwise ask for the failing detail again and go round
        // without end.
        detail_failure_ = DetailFailure{id, row_signature_of(id).value_or("")};
        refresh_list(false, false);
        return;
    }
    detail_failure_.reset();
    render_conversation(*detail);
}

// Fills the right side from a checked detail. It has to tell a new conversation from a reload of
// the open one, because a reload must not lose a typed reply.
void InboxTab::render_conversation(const Record& detail) {
    const std::optional<std::int64_t> id = id_of(detail);
    // Worked out before detail_ is overwritten below.
    const bool changed = !detail_ || id_of(*detail_) != id;
    // The text is kept only if the box was open for writing on this same conversation. If it held
    // the placeholder, keeping it would turn the hint into a reply.
    const bool keep_text = !changed && composer_shown_enabled_ && !composer_placeholder_;
    if (id) current_id_ = id;
    detail_ = detail;
    // A reload leaves the line alone, so a note such as "Reply queued" survives the refresh that
    // follows it.
    if (changed) w_.send_status.configure("text", "");

    std::string name = loose::to_text(checked::member_or_null(detail, "customer", "display_name"));
    if (name.empty()) name = tr("Customer");
    w_.customer.configure("text", name);
    w_.avatar.configure("text", customer_initials(name));

    std::string meta = channel_label(loose::to_text(checked::member_or_null(detail, "channel")));
    // Skips empty parts together with their dot: a channel and a source without an account name
    // between them show one dot, not two.
    const auto add = [&meta](const std::string& part) {
        if (!part.empty()) meta += "  \u00B7  " + part;
    };
    // Names are isolated, each in its own direction: "Omar K." must not turn into ".Omar K"
    // inside an Arabic line.
    add(tk::isolate_data(
        loose::to_text(checked::member_or_null(detail, "channel_account", "display_name"))));
    if (loose::to_text(checked::member_or_null(detail, "conversation_type")) == "comment")
        add(tr("Comment"));
    std::string source = loose::to_text(checked::member_or_null(detail, "source", "label"));
    // The merchant's own title of the source is data; the kind of source is a label.
    if (source.empty()) {
        source = tr(loose::to_text(checked::member_or_null(detail, "source", "type_label")));
    } else {
        source = tk::isolate_data(source);
    }
    add(source);
    w_.meta.configure("text", meta);

    // An open handoff outranks the attention flag: with both set the pill says HUMAN, with the
    // flag alone ATTENTION, with neither AI ACTIVE.
    const bool human = loose::truthy(checked::member_or_null(detail, "handoff", "open"));
    const bool attention = loose::truthy(checked::member_or_null(detail, "needs_attention"));
    const std::string& badge_bg = human       ? color::warning_soft
                                  : attention ? color::danger_soft
                                              : color::success_soft;
    const std::string& badge_fg = human       ? color::warning
                                  : attention ? color::danger
                                              : color::success;
    w_.status.configure({{"text", tr(human       ? "HUMAN"
                                     : attention ? "ATTENTION"
                                                 : "AI ACTIVE")},
                         {"bg", badge_bg},
                         {"fg", badge_fg}});
    // The button offers the opposite of the present state, and toggle_control() reads the same
    // flag to act on it. Setting the state to normal undoes the disabling in show_no_selection().
    if (human) {
        w_.control.configure(with_focus_outline({{"text", tr("Return to AI")},
                                                 {"bg", color::surface_alt},
                                                 {"fg", color::text},
                                                 {"activebackground", color::selected},
                                                 {"activeforeground", color::text},
                                                 {"state", "normal"}},
                                                color::surface_alt));
    } else {
        w_.control.configure(with_focus_outline({{"text", tr("Take over")},
                                                 {"bg", color::primary},
                                                 {"fg", "white"},
                                                 {"activebackground", color::primary_hover},
                                                 {"activeforeground", "white"},
                                                 {"state", "normal"}},
                                                color::primary));
    }
    // Replies can be written only under human control; otherwise the box shows this hint.
    set_composer(human, keep_text, "Take over this conversation to reply");

    const Record& messages = checked::member_or_null(detail, "messages");
    // A null cursor means there is nothing older to fetch. load_older() sends this same member
    // back to the server.
    const bool has_older = !checked::member_or_null(detail, "next_message_cursor").is_null();
    w_.timeline.render(messages.is_array() ? messages : Record::array(), has_older);
}

// Switches the reply box between writing and a read-only hint. composer_placeholder_ marks the
// text in the box as the hint, which send_selected_reply() then refuses to send.
void InboxTab::set_composer(bool enabled, bool keep_text, std::string_view placeholder) {
    if (enabled) {
        w_.composer->configure({{"state", "normal"}});
        if (!keep_text) w_.composer->set("");
        components::set_button_enabled(w_.send, true);
        composer_placeholder_ = false;
        composer_shown_enabled_ = true;
        // Only an empty box is recorded as unwritten; a reply kept over a reload still counts as
        // unsaved.
        if (w_.composer->get().empty()) keep_composer_as_unwritten();
        return;
    }
    // The input keeps one text colour, so the placeholder shows in it, read-only.
    w_.composer->configure({{"state", "normal"}});
    w_.composer->set(tr(placeholder));
    w_.composer->configure({{"state", "disabled"}});
    components::set_button_enabled(w_.send, false);
    composer_placeholder_ = true;
    composer_shown_enabled_ = false;
    // Recorded with the hint in it, so that the hint is not taken for unsaved work.
    keep_composer_as_unwritten();
}

// A reply typed and not yet sent is unsaved work, which the language switch asks about.
void InboxTab::keep_composer_as_unwritten() {
    components::keep_as_opened(w_.composer->widget().parent());
}

// Puts the right side in its empty state. invalidate() makes detail and history answers still on
// their way fail their serial check, and clearing the two loading marks lets the next selection
// load at once.
void InboxTab::show_no_selection() {
    detail_serial_.invalidate();
    loading_id_.reset();
    older_loading_ = false;
    detail_.reset();
    w_.customer.configure("text", tr("Conversation"));
    w_.meta.configure("text", tr("Select a customer to view the conversation"));
    w_.avatar.configure("text", "\u2014");
    w_.status.configure({{"text", ""}, {"bg", color::surface}, {"fg", color::surface}});
    w_.control.configure({{"text", tr("Take over")},
                          {"bg", color::primary},
                          {"fg", "white"},
                          {"highlightbackground", color::primary}});
    // Stays disabled until render_conversation() shows a conversation.
    components::set_button_enabled(w_.control, false);
    w_.timeline.show_empty("No conversation selected",
                           "Choose a customer from the list to view messages.");
    set_composer(false, false, "Select a conversation");
    w_.send_status.configure("text", "");
}

// Fetches the messages before the ones loaded, from the cursor of the last answer. Without a
// conversation or a cursor, or while such a load is running, the timeline gets pagination_failed()
// at once.
void InboxTab::load_older() {
    const Record* cursor =
        detail_ ? &checked::member_or_null(*detail_, "next_message_cursor") : nullptr;
    if (!current_id_ || !cursor || cursor->is_null() || older_loading_) {
        w_.timeline.pagination_failed();
        return;
    }
    older_loading_ = true;
    // Uses the current serial without starting a new one: older messages belong to the detail on
    // screen, and a later load_detail() outdates them.
    const std::uint64_t serial = detail_serial_.current();
    const std::int64_t id = *current_id_;
    // Copies the cursor into the request, because the pointer leads into detail_, which may be
    // replaced while the worker runs.
    Record history{{"message_limit", OLDER_MESSAGE_PAGE_SIZE}, {"before_message_id", *cursor}};
    auto context = context_;
    auto handle = weak_.handle();
    components::run_background(
        weak_.token(), [context, id, history] { return context->get_conversation(id, history); },
        [handle, serial, id](Record page) {
            if (auto self = handle.lock()) self->older_answer(serial, id, std::move(page));
        },
        BackgroundOptions{.on_error = [handle, serial, id](std::exception_ptr) {
            if (auto self = handle.lock()) self->older_answer(serial, id, std::nullopt);
        }});
}

void InboxTab::older_answer(std::uint64_t serial, std::int64_t id, std::optional<Record> page) {
    older_loading_ = false;
    // A page that belongs to an earlier detail is not merged, as it could mix two conversations or
    // leave a gap in the history.
    if (!page || !page->is_object() || page->empty() || !detail_serial_.is_current(serial) ||
        current_id_ != id || !detail_) {
        w_.timeline.pagination_failed();
        return;
    }
    Record& loaded = (*detail_)["messages"];
    if (!loaded.is_array()) loaded = Record::array();
    // Ids are compared as text. With 5, 6, 7 loaded and 3, 4, 5 received, only 3 and 4 are new. A
    // repeat inside the received page is dropped too.
    std::set<std::string> known;
    for (const Record& message : loaded)
        known.insert(loose::to_text(checked::member_or_null(message, "id")));
    Record older = Record::array();
    const Record& received = checked::member_or_null(*page, "messages");
    if (received.is_array()) {
        for (const Record& message : received) {
            if (known.insert(loose::to_text(checked::member_or_null(message, "id"))).second) {
                older.push_back(message);
            }
        }
    }
    // The received messages go in front of the loaded ones, so 3, 4 and 5, 6, 7 become 3 to 7.
    Record merged = older;
    for (const Record& message : loaded) merged.push_back(message);
    loaded = std::move(merged);
    // Takes the place of the old cursor, so the next request reaches one page further back; null
    // ends the paging.
    const Record cursor = checked::member_or_null(*page, "next_message_cursor");
    (*detail_)["next_message_cursor"] = cursor;
    // Gets only the new messages, since the timeline already shows the others.
    w_.timeline.prepend(older, !cursor.is_null());
}

// Goes by the detail on screen, so the action matches the button's label. Without a loaded detail
// it does nothing.
void InboxTab::toggle_control() {
    if (!current_id_ || !detail_) return;
    if (loose::truthy(checked::member_or_null(*detail_, "handoff", "open"))) {
        release_selected();
    } else {
        take_over_selected();
    }
}

// Blocks until the session answers. The row signature includes the handoff's open flag, so once
// the refreshed list shows it changed, render_rows() reloads the detail and the reply box opens.
void InboxTab::take_over_selected() {
    if (!current_id_ || !detail_) return;
    try {
        context_->take_over_conversation(*current_id_);
    } catch (const std::exception& error) {
        boxes_->show_error(tr("Take over failed"), error.what(), frame_);
        return;
    }
    w_.send_status.configure("text", tr("Human control enabled"));
    refresh();
    // The focus moves only when the interface is idle, and the box is tested then because it may
    // be gone.
    focus_timer_ = tk::after_idle([this] {
        if (w_.composer && w_.composer->widget().exists()) w_.composer->focus_set();
    });
}

// The reverse of take_over_selected(), without the focus move: the reply box is locked once the
// reloaded detail shows the handoff closed.
void InboxTab::release_selected() {
    if (!current_id_ || !detail_) return;
    try {
        context_->release_conversation_to_ai(*current_id_);
    } catch (const std::exception& error) {
        boxes_->show_error(tr("Return to AI failed"), error.what(), frame_);
        return;
    }
    w_.send_status.configure("text", tr("Returned to AI"));
    refresh();
}

// The attempt holds conversation, message and request id in that order. It has a value while a
// reply is being sent or after its send failed.
std::optional<std::string> InboxTab::reply_request_id() const {
    if (!reply_attempt_) return std::nullopt;
    return std::get<2>(*reply_attempt_);
}

// Sends the trimmed text in a blocking call. Nothing is sent without a conversation or while the
// box holds the hint, and a blank text gets only a note in the status line.
void InboxTab::send_selected_reply() {
    if (!current_id_ || composer_placeholder_) return;
    const std::int64_t id = *current_id_;
    const std::string message = text::trim(w_.composer->get());
    if (message.empty()) {
        w_.send_status.configure("text", tr("Write a message first"));
        return;
    }
    components::set_button_enabled(w_.send, false);
    w_.send_status.configure("text", tr("Sending to queue\u2026"));
    // Draws the disabled button and the status line now, since the call below holds up the event
    // loop until it returns.
    tk::interp().update_idletasks();
    // A request id belongs to one conversation and one text. The same text sent again after a
    // failure goes out under the same id; changing "Hi" to "Hello" makes a new one.
    if (!reply_attempt_ || std::get<0>(*reply_attempt_) != id ||
        std::get<1>(*reply_attempt_) != message) {
        reply_attempt_.emplace(id, message, "merchant-ui-" + uuid4_hex());
    }
    const std::string request_id = std::get<2>(*reply_attempt_);
    Record answer;
    try {
        answer = context_->send_manual_reply(id, message, request_id);
    } catch (const std::exception& error) {
        // The text stays in the box and the attempt is kept, so pressing Send again repeats the
        // request.
        w_.send_status.configure("text", "");
        components::set_button_enabled(w_.send, true);
        boxes_->show_error(tr("Send failed"), error.what(), frame_);
        return;
    }
    // The reply was accepted, so the next one gets a new id even if its text is the same.
    reply_attempt_.reset();
    w_.composer->set("");
    // The emptied box becomes the unwritten state, so the sent text no longer counts as unsaved.
    keep_composer_as_unwritten();
    std::string status = loose::to_text(checked::member_or_null(answer, "outbound", "status"));
    // An answer without a status is shown as pending. In a status such as IN_PROGRESS the
    // underscore becomes a space, so that it reads as words before it is put in title case and
    // translated.
    if (status.empty()) status = "PENDING";
    for (char& c : status) {
        if (c == '_') c = ' ';
    }
    w_.send_status.configure("text", tr("Reply queued") + " \u00B7 " + tr(text::title(status)));
    refresh();
}

}  // namespace quilvane::ui::pages
