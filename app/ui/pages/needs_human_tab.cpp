/*
 * Loads the cases waiting for a person, filters and lists them, and lets the merchant resolve the
 * selected one. load_queue asks for the rows on a worker; queue_answer drops late or unchanged
 * answers, and apply_rows fills the counters and the table and then restores the selection.
 * current_id_ is the case whose detail was fetched and the one Resolve acts on; it is cleared when
 * rows are applied and set again once a detail has loaded. The generation number, the last
 * signature and the last applied search decide together whether an answer reaches the widgets.
 */
#include "app/ui/pages/needs_human_tab.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/common/ids.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/failure_text.hpp"
#include "app/ui/components/flat_button.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/conversation_page_parts.hpp"

namespace quilvane::ui::pages {
namespace {

// A read-only input's frame options: still a Tab stop (to select and copy), so the frame
// rings the focus.
tk::Options focus_frame(const std::string& bg) {
    tk::Options options = focus_outline(bg);
    options.emplace_back("bg", bg);
    return options;
}

// A queue answer the page can show: a record whose "handoffs" is a list of cases, each
// with its own whole id, and whose metrics, when given, are a record;
// checked::MalformedAnswer otherwise.
Record checked_queue(Record answer) {
    using checked::Kind;
    // The record check comes first: the row check below reads "handoffs" as a list and relies on
    // it being one.
    checked::check_record(
        answer, {{.key = "handoffs", .kind = Kind::list},
                 {.key = "metrics", .kind = Kind::object, .nullable = true, .optional = true}});
    checked::check_list(
        checked::list(answer, "handoffs"),
        {{.key = "handoff_id", .kind = Kind::whole},
         {.key = "customer", .kind = Kind::object, .nullable = true, .optional = true},
         {.key = "reason", .kind = Kind::text, .nullable = true, .optional = true},
         {.key = "status", .kind = Kind::text, .nullable = true, .optional = true}},
        "handoff_id");
    return answer;
}
using namespace parts;

// With inner left empty the value is read from the row itself; otherwise outer names a nested
// record, as in customer and display_name.
std::string field_text(const Record& row, std::string_view outer, std::string_view inner = {}) {
    return loose::to_text(inner.empty() ? checked::member_or_null(row, outer)
                                        : checked::member_or_null(row, outer, inner));
}

// The number is put in before the translation, so tr receives the finished text: 0 gives "0 open
// cases", 1 gives "1 open case".
std::string count_line(std::size_t shown) {
    return tr(fmt::format("{} open case{}", shown, shown == 1 ? "" : "s"));
}

}  // namespace

// Two equal signatures mean that a silent load has nothing new to show, so a field that should
// make the table update has to be in this list. Rows that are not an array give an empty
// signature.
std::string queue_signature(const Record& rows) {
    std::string out;
    if (!rows.is_array()) return out;
    for (const Record& row : rows) {
        for (const Record* value : {&checked::member_or_null(row, "handoff_id"),
                                    &checked::member_or_null(row, "customer", "display_name"),
                                    &checked::member_or_null(row, "customer", "phone"),
                                    &checked::member_or_null(row, "reason"),
                                    &checked::member_or_null(row, "triggering_message"),
                                    &checked::member_or_null(row, "status"),
                                    &checked::member_or_null(row, "updated_at")}) {
            out += loose::to_text(*value);
            // The separator after each value keeps neighbours apart: "ab", "c" and "a", "bc" would
            // otherwise give the same text. The other separator does the same for rows.
            out += '\x1f';
        }
        out += '\x1e';
    }
    return out;
}

// A blank search matches every row. Since the fields are joined into one text, a query can also
// run across two of them: id 12 and name Sara give "12 sara", which "2 sa" matches.
bool handoff_row_matches(const Record& row, std::string_view search) {
    const std::string query = text::lower(text::trim(search));
    if (query.empty()) return true;
    std::string haystack;
    for (const std::string& part :
         {field_text(row, "handoff_id"), field_text(row, "customer", "display_name"),
          field_text(row, "customer", "phone"), field_text(row, "reason"),
          field_text(row, "triggering_message")}) {
        // The blank goes in once there is text before it, so empty leading fields do not put
        // blanks at the front.
        if (!haystack.empty()) haystack += ' ';
        haystack += text::lower(part);
    }
    return haystack.find(query) != std::string::npos;
}

std::string handoff_details(const Record& handoff) {
    // Each value is isolated in its line (data in its own direction, the phone left to
    // right): the editor lays every line out in the interface's direction.
    std::string name = tk::isolate_data(field_text(handoff, "customer", "display_name"));
    // The test comes after the isolation, so it relies on isolate_data giving back empty text for
    // an empty name; the phone below relies on isolate_ltr in the same way.
    if (name.empty()) name = "\u2014";
    std::string phone = tk::isolate_ltr(field_text(handoff, "customer", "phone"));
    if (phone.empty()) phone = tr("No phone recorded");
    std::string reason = field_text(handoff, "reason_label");
    // A label sent with the case is preferred and translated; without one the raw reason code is
    // turned into readable text.
    reason =
        reason.empty() ? compact_status(checked::member_or_null(handoff, "reason")) : tr(reason);
    std::string context = compact_status(checked::member_or_null(handoff, "channel"));
    // Empty parts are skipped, so a case without an account name or a source leaves no separator
    // with nothing behind it.
    const auto add = [&context](const std::string& part) {
        if (!part.empty()) context += " \u00B7 " + part;
    };
    if (field_text(handoff, "conversation_type") == "comment") add(tr("Comment"));
    add(tk::isolate_data(field_text(handoff, "channel_account", "display_name")));
    std::string source = field_text(handoff, "source", "label");
    if (source.empty()) source = field_text(handoff, "source", "type_label");
    add(tk::isolate_data(source));
    const std::string message = tk::isolate_data(field_text(handoff, "triggering_message"));
    const std::vector<std::string> lines{tr("CUSTOMER"),
                                         name,
                                         phone,
                                         "",
                                         tr("HANDOFF REASON"),
                                         reason,
                                         "",
                                         tr("LATEST CUSTOMER MESSAGE"),
                                         message,
                                         "",
                                         tr("CONVERSATION"),
                                         context,
                                         "",
                                         tr("Created " + field_text(handoff, "created_at"))};
    std::string out;
    // The line break goes before every line but the first, so the text has no trailing break; the
    // empty entries in the list become the blank lines between the blocks.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// The poller's callback captures this and reaches weak_, which is declared after poller_, so it
// must not run before all members are built. Its loads are silent: they neither occupy the Refresh
// button nor report failures.
NeedsHumanTab::NeedsHumanTab(const PageContext& context)
    : context_(context.session),
      boxes_(context.message_boxes ? context.message_boxes : tk::shared_message_boxes()),
      poller_(NEEDS_HUMAN_AUTO_REFRESH_MS,
              [this](components::PollDone done) { load_queue(false, std::move(done)); }) {
    // Done before any widget is created, so that a throw here leaves no half-built frame in the
    // content area.
    context_->require_store_id();
    frame_ = frame_on(context.content, color::app_bg);
    build();
    show_empty_detail(false);
    // The header texts set by show_empty_detail(false) speak of a clear queue, which is not known
    // before the first answer, so they are replaced with the waiting ones.
    w_.title.configure("text", tr("Case details"));
    w_.meta.configure("text", tr("Select a case from the queue"));
    w_.badge.configure(
        {{"text", tr("Waiting")}, {"bg", color::warning_soft}, {"fg", color::warning}});
    // Comes last because the load uses the button made by build(). In a constructor the virtual
    // call resolves to this class's own refresh().
    refresh();
}

// The handles are revoked first, so a worker's answer that arrives later finds no page. The poller
// goes next because its callback holds a plain this. The frame may already have been destroyed
// along with its parent, hence the check.
NeedsHumanTab::~NeedsHumanTab() {
    weak_.revoke();
    poller_.reset();
    if (frame_.exists()) frame_.destroy();
}

void NeedsHumanTab::build() {
    tk::Widget page = frame_on(frame_, color::app_bg);
    page.pack({{"fill", "both"}, {"expand", 1}, {"padx", 26}, {"pady", 22}});

    tk::Widget header =
        page_header(page, "Needs Human", "Customer conversations currently waiting for a person.");
    w_.refresh = components::secondary_button(header, "Refresh", [this] { refresh(); });
    w_.refresh.pack({{"side", "right"}, {"anchor", "n"}});
    // Creates the three metric cards, which are empty optionals until then; apply_rows
    // dereferences them without a check, so build() has to run before any answer is applied.
    counter_row(page, {{w_.open_cases, "Open cases", "AI is paused"},
                       {w_.manual_takeovers, "Manual takeovers", "Opened by the merchant"},
                       {w_.customer_requests, "Customer requests", "Requested human help"}});

    tk::Widget body = frame_on(page, color::app_bg);
    body.pack({{"fill", "both"}, {"expand", 1}});
    body.grid_rowconfigure(0, {{"weight", 1}});
    // The shared uniform group holds the two columns at exactly 3 to 2: a body of 1000 pixels
    // gives 600 and 400.
    body.grid_columnconfigure(0, {{"weight", 3}, {"minsize", 510}, {"uniform", "body"}});
    body.grid_columnconfigure(1, {{"weight", 2}, {"minsize", 320}, {"uniform", "body"}});

    components::SurfaceCard queue(body);
    queue.grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}, {"padx", pair(0, 14)}});
    tk::Widget toolbar = frame_on(queue, color::surface);
    toolbar.pack({{"fill", "x"}, {"padx", 18}, {"pady", 14}});
    tk::Widget heading = frame_on(toolbar, color::surface);
    heading.pack({{"side", "left"}, {"fill", "x"}, {"expand", 1}});
    label(heading, tr("Handoff queue"), color::text, font::section, color::surface)
        .pack({{"fill", "x"}});
    w_.count = label(heading, count_line(0), color::muted, font::small, color::surface);
    w_.count.pack({{"fill", "x"}});
    tk::Widget shell = outlined(toolbar, color::surface_alt);
    shell.pack({{"side", "right"}});
    // The field writes to search_var_, which load_queue and apply_rows read, so neither needs the
    // widget itself.
    w_.search = components::RtlTextInput::create(shell, {.rtl = is_rtl(),
                                                         .width = 230,
                                                         .height = 34,
                                                         .font = font::body,
                                                         .textvariable = search_var_,
                                                         .frame = {{"bg", color::surface_alt}}});
    w_.search->widget().pack({{"side", "left"}, {"padx", 6}});
    w_.search->bind("<KeyRelease>", [this](tk::Event&) { search_key_released(); });
    label(shell, tr("Search"), color::primary, font::small_semibold, color::surface_alt)
        .pack({{"side", "right"}, {"padx", 8}});
    rule(queue).pack({{"fill", "x"}});
    w_.table = components::NeedsHumanTable(queue, [this] { show_selected_handoff(); });
    w_.table.pack({{"fill", "both"}, {"expand", 1}});

    components::SurfaceCard detail(body);
    detail.grid({{"row", 0}, {"column", 1}, {"sticky", "nsew"}});
    tk::Widget detail_header = frame_on(detail, color::surface);
    detail_header.pack({{"fill", "x"}, {"padx", 18}, {"pady", 14}});
    tk::Widget detail_titles = frame_on(detail_header, color::surface);
    detail_titles.pack({{"side", "left"}, {"fill", "x"}, {"expand", 1}});
    w_.title = label(detail_titles, "", color::text, font::section, color::surface);
    w_.title.pack({{"fill", "x"}});
    w_.meta = label(detail_titles, "", color::muted, font::small, color::surface);
    w_.meta.pack({{"fill", "x"}});
    w_.badge = badge(detail_header, "", color::warning_soft, color::warning);
    w_.badge.pack({{"side", "right"}, {"anchor", "n"}});
    rule(detail).pack({{"fill", "x"}});

    // The footer is packed before the expanding editor: pack hands out space in order, so the
    // button keeps its place when the window gets short.
    tk::Widget footer = frame_on(detail, color::surface);
    footer.pack({{"side", "bottom"}, {"fill", "x"}});
    rule(footer).pack({{"fill", "x"}});
    w_.resolve = components::primary_button(footer, "Resolve and return to AI",
                                            [this] { resolve_selected(); });
    // Stays disabled until show_selected_handoff has loaded a case, and is disabled again whenever
    // rows are applied.
    components::set_button_enabled(w_.resolve, false);
    w_.resolve.pack({{"side", "right"}, {"padx", 18}, {"pady", 12}});

    // Tk's text widget would show Arabic unjoined: the native editor, read-only.
    w_.details = components::RtlTextInput::create(detail, {.multiline = true,
                                                           .rtl = is_rtl(),
                                                           .native = true,
                                                           .width = 320,
                                                           .height = 240,
                                                           .font = font::body,
                                                           .state = "readonly",
                                                           .frame = focus_frame(color::surface)});
    w_.details->widget().pack({{"fill", "both"}, {"expand", 1}, {"padx", 18}, {"pady", 16}});
}

void NeedsHumanTab::set_details(const std::string& text) { w_.details->set(text); }

// Gives a value between the first confirmed resolve of a case and its success, thus also after a
// failed attempt; nullopt otherwise.
std::optional<std::string> NeedsHumanTab::resolve_request_id(std::int64_t id) const {
    auto it = resolve_request_ids_.find(id);
    if (it == resolve_request_ids_.end()) return std::nullopt;
    return it->second;
}

// The selection and the search text are read here, on the interface thread, and travel with the
// load; the worker gets copies and never touches the page.
void NeedsHumanTab::load_queue(bool show_loading, components::PollDone poll) {
    const std::optional<std::int64_t> select = current_id_;
    std::string search = search_var_.get();
    // A visible load while the button is busy (only a resolve can ask for one) is dropped
    // before it takes a number.
    if (show_loading && w_.refresh.is_loading()) return;
    // Taking a number makes the loads started earlier out of date, so their answers and errors are
    // ignored when they come in.
    const std::uint64_t number = generation_.begin();
    // The worker's own shared pointer keeps the session alive even if the page is destroyed during
    // the request.
    auto context = context_;
    auto handle = weak_.handle();
    // One page is requested, so the table holds at most HANDOFF_LIST_LIMIT rows. The search text
    // goes along here and is applied once more locally in apply_rows.
    Record filters{{"search", search}, {"page", 1}, {"limit", HANDOFF_LIST_LIMIT}};
    components::BackgroundOptions options{
        .on_error =
            [handle, number, show_loading, poll](std::exception_ptr error) {
                // Runs before the checks below, so the poll is ended even when the page is gone,
                // the load is out of date or the failure stays silent.
                poll();
                auto page = handle.lock();
                if (!page || !show_loading || !page->generation_.is_current(number)) return;
                page->boxes_->show_error(
                    tr("Cannot load handoff queue"),
                    components::failure_text(error, components::FailureText::translated),
                    page->frame_);
            },
        .loading_text = "Refreshing..."};
    // A silent load leaves the button alone; that way polls and key strokes do not make it flicker
    // or block a manual refresh.
    if (show_loading) options.button = w_.refresh;
    components::run_background(
        weak_.token(),
        [context, filters] {
            // The worker also reads the rows' signature: a poll whose rows are unchanged
            // then costs the interface thread one comparison.
            Record checked = checked_queue(context->list_handoffs(filters));
            QueueAnswer answer;
            answer.rows = std::move(checked["handoffs"]);
            // Missing or null metrics leave the optional empty, and apply_rows then keeps the
            // counters from the answer before.
            if (const Record& metrics = checked::member_or_null(checked, "metrics");
                metrics.is_object()) {
                answer.metrics = metrics;
            }
            answer.signature = queue_signature(answer.rows);
            return answer;
        },
        [handle, number, show_loading, search, select, poll](QueueAnswer answer) {
            if (auto page = handle.lock()) {
                page->queue_answer(number, show_loading, search, select, std::move(answer));
            }
            // Outside the page check, so the poll ends for a dropped answer too, and after the
            // handling, so the next poll does not overlap it.
            poll();
        },
        std::move(options));
}

void NeedsHumanTab::search_key_released() { load_queue(false); }

void NeedsHumanTab::queue_answer(std::uint64_t number, bool visible, std::string search,
                                 std::optional<std::int64_t> select, QueueAnswer answer) {
    // If loads 4 and 5 were started and the answer to 4 comes last, 5 is the current number and
    // the late answer is dropped.
    if (!generation_.is_current(number)) return;
    const bool same_search = last_applied_search_ == search;
    // Leaving here keeps the table, the selection and the detail text untouched during polling.
    // The first answer always gets past, since neither remembered value is set yet; a visible load
    // is applied even when nothing changed.
    if (!visible && same_search && last_signature_ == answer.signature) return;
    last_applied_search_ = std::move(search);
    apply_rows(std::move(answer.rows), answer.metrics, select, std::move(answer.signature));
}

void NeedsHumanTab::apply_rows(Record rows, const std::optional<Record>& metrics,
                               std::optional<std::int64_t> select,
                               std::optional<std::string> signature) {
    if (!rows.is_array()) rows = Record::array();
    if (metrics) metrics_ = *metrics;
    // Taken from the full rows, before the local filter drops some, because the worker's signature
    // it is compared with covers the unfiltered answer too.
    last_signature_ = signature ? std::move(*signature) : queue_signature(rows);
    w_.open_cases->set_value(loose::to_text(checked::member_or_null(metrics_, "open_cases")));
    w_.manual_takeovers->set_value(
        loose::to_text(checked::member_or_null(metrics_, "manual_takeovers")));
    w_.customer_requests->set_value(
        loose::to_text(checked::member_or_null(metrics_, "customer_requests")));

    // The table keeps the rows it shows; the page needs none once they are handed over.
    const std::string search = search_var_.get();
    // Filters by what the field holds now, which may be newer than the text the load was started
    // with.
    if (!text::trim(search).empty()) {
        Record matching = Record::array();
        for (Record& row : rows) {
            // Matching rows are moved out, which leaves emptied entries in rows; the whole list is
            // replaced right after the loop.
            if (handoff_row_matches(row, search)) matching.push_back(std::move(row));
        }
        rows = std::move(matching);
    }
    // Counted before the rows are moved into the table.
    const std::size_t shown = rows.size();
    w_.table.set_rows(std::move(rows));
    w_.count.configure("text", count_line(shown));
    // Cleared before the selection is restored: if the case is no longer listed or its detail
    // cannot be fetched, no case stays open to Resolve.
    current_id_.reset();
    components::set_button_enabled(w_.resolve, false);
    if (select && w_.table.select_handoff(*select)) {
        show_selected_handoff();
        return;
    }
    show_empty_detail(shown > 0);
}

void NeedsHumanTab::show_empty_detail(bool rows_shown) {
    // Each applied answer passes here; a label given its own text again is laid out again.
    const std::string title = tr("Case details");
    if (w_.title.cget("text") != title) w_.title.configure("text", title);
    w_.meta.configure(
        "text", tr(rows_shown ? "Select a case from the queue" : "The handoff queue is clear"));
    w_.badge.configure({{"text", tr(rows_shown ? "Waiting" : "Clear")},
                        {"bg", (rows_shown ? color::warning_soft : color::success_soft)},
                        {"fg", (rows_shown ? color::warning : color::success)}});
    set_details(tr(rows_shown ? "Select a case to review the customer request."
                              : "No customers currently need human assistance."));
}

// Fetches the full record of the selected row, since the detail shows more than the list checks
// for. The call blocks the interface thread until the answer is there.
void NeedsHumanTab::show_selected_handoff() {
    const std::optional<std::int64_t> id = w_.table.selected_handoff_id();
    if (!id) return;
    Record handoff;
    try {
        handoff = checked::checked_record(context_->get_handoff(*id), {});
    } catch (const std::exception& error) {
        boxes_->show_error(tr("Case unavailable"),
                           components::failure_text(error, components::FailureText::as_received),
                           frame_);
        // Nothing has been changed up to here, so after a failure the header, the detail text and
        // current_id_ still agree with each other.
        return;
    }
    // Set after the fetch has succeeded, so that Resolve acts on a case whose detail has been
    // loaded.
    current_id_ = id;
    components::set_button_enabled(w_.resolve, true);
    w_.title.configure("text", tr("Case " + components::case_number(*id)));
    w_.meta.configure("text", tr("Updated " + field_text(handoff, "updated_at")));
    w_.badge.configure({{"text", compact_status(checked::member_or_null(handoff, "status"))},
                        {"bg", color::warning_soft},
                        {"fg", color::warning}});
    set_details(handoff_details(handoff));
}

void NeedsHumanTab::resolve_selected() {
    if (!current_id_) return;
    // Copied because an answer applied while the question is open can clear or change current_id_;
    // the case named in the question is the one resolved.
    const std::int64_t id = *current_id_;
    auto handle = weak_.handle();
    const bool yes = boxes_->ask_yes_no(
        tr("Resolve Case"),
        tr("Resolve case " + components::case_number(id) + " and return this conversation to AI?"),
        frame_);
    // The question ran a nested event loop: the page may be gone, or an answer applied.
    auto self = handle.lock();
    // No member may be used before this check, as this may have been destroyed while the question
    // was open.
    if (!self || !yes) return;
    // The request id is kept per case: if the first attempt for case 12 fails, the next one sends
    // the same id again, so both can be recognised as one request.
    auto kept = resolve_request_ids_.find(id);
    if (kept == resolve_request_ids_.end()) {
        kept = resolve_request_ids_.emplace(id, "merchant-ui-" + uuid4_hex()).first;
    }
    try {
        context_->resolve_handoff(id, kept->second);
    } catch (const std::exception& error) {
        boxes_->show_error(tr("Resolve Failed"), error.what(), frame_);
        return;
    }
    // Dropped after success, so a later resolve of the same case would get a new id.
    resolve_request_ids_.erase(id);
    // Reset before the load, which would otherwise carry the resolved case along as the one to
    // select again.
    current_id_.reset();
    load_queue(true);
}

}  // namespace quilvane::ui::pages
