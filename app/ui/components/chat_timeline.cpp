/*
 * Draws one conversation as rows of bubbles on a scrolling canvas and decides when the reader has
 * scrolled far enough up to ask for older messages. The handle forwards to a shared State that the
 * widget itself keeps, and event handlers reach that State through weak pointers. A render clears
 * the content, builds the rows and then needs two idle steps: the first scrolls to the bottom, the
 * second arms paging. From then on a scroll report near the top raises loading_older and calls
 * on_load_older; the flag holds back further requests until prepend, pagination_failed or a reset
 * of the content lowers it.
 */
#include "app/ui/components/chat_timeline.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <utility>

#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::components {
namespace {

constexpr std::string_view kStateKey = "_chat_timeline";

const std::string& color(const std::string& token) { return COLORS.at(token); }

// Tk padding as a two-part list, left or top first: pair(0, 4) as pady leaves nothing above and 4
// pixels below.
tk::Value pair(int first, int second) {
    return std::vector<std::string>{std::to_string(first), std::to_string(second)};
}

// Only the exact text OUTBOUND counts. A message with a missing or differently written direction
// is shown as the customer's: on the left and without a status line.
bool outbound(const Record& message) {
    return loose::to_text(checked::member_or_null(message, "direction")) == "OUTBOUND";
}

// The wrap length of a bubble in a timeline `width` pixels wide: BUBBLE_WRAP_PX, less
// when the row's margins and the bubble's padding would push it past the edge. A width of
// 1 or less is a timeline not laid out yet.
int bubble_wrap(int width) {
    if (width <= 1) return BUBBLE_WRAP_PX;
    // The row's padx of 18 and the bubble's of 14, each on two sides, plus 4 make 68; keep this in
    // step with add_row. A timeline 400 wide wraps at 332, one of 588 or more at 520, and below
    // 188 the wrap stays at 120.
    constexpr int kMargins = 2 * 18 + 2 * 14 + 4;
    return std::clamp(width - kMargins, 120, BUBBLE_WRAP_PX);
}

double number(const std::string& text) {
    double v = 0;
    // The result code is not looked at: a text that is no number leaves v at 0. from_chars ignores
    // the locale, so a decimal point is read the same under any language setting.
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

}  // namespace

// The sender is looked at only for outbound messages; an inbound one is the customer's whatever
// its sender says.
std::string message_meta_line(const Record& message) {
    std::string author;
    if (!outbound(message)) {
        author = tr("Customer");
    } else if (loose::to_text(checked::member_or_null(message, "sender")) == "merchant") {
        author = tr("You");
    } else {
        author = tr("AI assistant");
    }
    const std::string time = compact_time(checked::member_or_null(message, "created_at"));
    if (!time.empty()) author += "  \u00B7  " + time;
    return author;
}

MessageStatus message_status(const Record& message) {
    const Record& status = checked::member_or_null(message, "status");
    // Trimmed and upper-cased for the comparison only, so " failed " also turns red; the label's
    // text is made from the status as it came.
    const std::string code = text::upper(text::trim_view(loose::to_text(status)));
    const bool bad = code == "FAILED" || code == "DELIVERY_UNKNOWN";
    return {compact_status(status), bad ? "danger" : "subtle"};
}

// Shared by the handles and the widget. `rows` is empty while a notice is shown, which is how
// prepend recognises one. `bubbles` serves rewrapping only and is not in screen order, since
// prepend appends the older ones at its end.
struct ChatTimeline::State {
    std::function<void()> on_load_older;
    bool has_older = false;
    bool loading_older = false;
    bool pagination_ready = false;
    ScrollableFrame scroller;
    std::deque<tk::Widget> rows;  // top to bottom
    std::vector<tk::Widget> bubbles;
    tk::Timer settle_timer;
    tk::Timer arm_timer;

    // Runs before the content is replaced. Cancelling both timers keeps an idle step of an earlier
    // render from scrolling or arming the new content too soon.
    void disarm() {
        pagination_ready = false;
        loading_older = false;
        settle_timer.cancel();
        arm_timer.cancel();
    }

    // Called for each scroll report with the fraction of the content above the view. Reports that
    // come while the timeline is settling, waiting for a page or at the end of the history are
    // dropped by the first test.
    void view_changed(double top) {
        if (!pagination_ready || !has_older || loading_older || !on_load_older) return;
        if (top > OLDER_PAGE_TOP_FRACTION) return;
        // Raised before the call, so a scroll report arriving while the callback runs does not ask
        // a second time.
        loading_older = true;
        auto callback = on_load_older;
        callback();
    }

    // Builds the row and records its bubble, but leaves adding the row to `rows` to the caller,
    // who knows at which end it belongs. With a valid `before` the row is packed above that
    // widget, otherwise below everything packed so far.
    tk::Widget add_row(const Record& message, const tk::Widget& before) {
        const bool out = outbound(message);
        const std::string& bg = color("surface_alt");
        tk::Widget row = tk::Widget::create(scroller.inner(), "frame", {{"background", bg}});
        tk::Options placement{{"fill", "x"}, {"padx", 18}, {"pady", 7}};
        if (before.valid()) placement.emplace_back("before", before.path());
        row.pack(placement);
        // The sides are the store's and the customer's, the same in both languages.
        const std::string side = out ? "right" : "left";
        const std::string edge = out ? "e" : "w";
        tk::Widget block = tk::Widget::create(row, "frame", {{"background", bg}});
        block.pack({{"side", side}});
        tk::Widget::create(block, "label",
                           {{"text", message_meta_line(message)},
                            {"font", font::small},
                            {"foreground", color("muted")},
                            {"background", bg},
                            {"anchor", mirror::anchor()}})
            .pack({{"anchor", edge}, {"pady", pair(0, 4)}});
        // Before the first layout the canvas reports a width of 1, so the bubble starts at the
        // full wrap length; fit_bubbles corrects it when the real width arrives.
        tk::Widget bubble =
            tk::Widget::create(block, "label",
                               {{"text", loose::to_text(checked::member_or_null(message, "text"))},
                                {"textkind", "data"},
                                {"font", font::message},
                                {"foreground", color("text")},
                                {"background", color(out ? "bubble_out" : "bubble_in")},
                                {"justify", mirror::justify()},
                                {"anchor", mirror::anchor()},
                                {"wraplength", bubble_wrap(scroller.canvas().width())},
                                {"padx", 14},
                                {"pady", 10}});
        bubble.pack({{"anchor", edge}});
        bubbles.push_back(bubble);
        if (out) {
            const MessageStatus status = message_status(message);
            const bool issue = loose::truthy(checked::member_or_null(message, "delivery_issue"));
            if (!status.text.empty() || issue) {
                // The status is read first, the issue after it.
                const std::string side = mirror::start_side();
                // The gap stands between the two labels, so an issue shown alone gets none. It
                // goes on the side facing the status: left of the issue when packing starts at the
                // left, right of it otherwise.
                const int gap = status.text.empty() ? 0 : 8;
                tk::Widget line = tk::Widget::create(block, "frame", {{"background", bg}});
                line.pack({{"anchor", "e"}, {"pady", pair(3, 0)}});
                if (!status.text.empty()) {
                    tk::Widget::create(line, "label",
                                       {{"text", status.text},
                                        {"font", font::small},
                                        {"foreground", color(status.color)},
                                        {"background", bg}})
                        .pack({{"side", side}});
                }
                if (issue) {
                    tk::Widget::create(line, "label",
                                       {{"text", tr("Delivery issue")},
                                        {"font", font::small_semibold},
                                        {"foreground", color("danger")},
                                        {"background", bg}})
                        .pack({{"side", side},
                               {"padx", side == "left" ? pair(gap, 0) : pair(0, gap)}});
                }
            }
        }
        return row;
    }

    // Expects a cleared scroller. The box is not entered in `rows`, so message_rows stays empty
    // and prepend knows to remove it.
    void notice(std::string_view title, std::string_view body) {
        const std::string& bg = color("surface_alt");
        tk::Widget box = tk::Widget::create(scroller.inner(), "frame", {{"background", bg}});
        box.pack({{"padx", 40}, {"pady", 90}});
        tk::Widget::create(box, "label",
                           {{"text", tr(title)},
                            {"font", tk::FontToken{"Segoe UI Semibold", 15}},
                            {"foreground", color("text")},
                            {"background", bg},
                            {"justify", "center"}})
            .pack();
        tk::Widget::create(box, "label",
                           {{"text", tr(body)},
                            {"font", font::body},
                            {"foreground", color("muted")},
                            {"background", bg},
                            {"justify", "center"}})
            .pack({{"pady", pair(7, 0)}});
    }

    // A narrow timeline wraps every bubble to what it shows.
    void fit_bubbles(int width) {
        const std::string wanted = std::to_string(bubble_wrap(width));
        // Clearing the scroller or closing the window can leave handles to destroyed labels, and
        // asking one of those for an option would be a Tcl error.
        std::erase_if(bubbles, [](const tk::Widget& b) { return !b.exists(); });
        for (tk::Widget& bubble : bubbles) {
            // Setting an unchanged wrap length would still make Tk lay the text out again on each
            // resize step.
            if (bubble.cget("wraplength") != wanted) bubble.configure("wraplength", wanted);
        }
    }

    // Height of everything on the canvas, 0 when it holds nothing.
    int content_height() const {
        auto box = scroller.canvas().bbox_all();
        return box ? (*box)[3] - (*box)[1] : 0;
    }
};

ChatTimeline::ChatTimeline(const tk::Widget& parent, std::function<void()> on_load_older)
    : state_(std::make_shared<State>()) {
    const std::string& bg = color("surface_alt");
    // The frame must exist before the next lines: the state is kept on it and the scroller is
    // created inside it.
    static_cast<tk::Widget&>(*this) = tk::Widget::create(parent, "frame", {{"background", bg}});
    keep(kStateKey, state_);
    state_->on_load_older = std::move(on_load_older);
    // Handlers capture the state weakly. The state holds the scroller, so a strong capture stored
    // there could keep both alive after the timeline is gone.
    std::weak_ptr<State> weak = state_;
    state_->scroller = ScrollableFrame(*this, {.bg = bg, .on_scroll = [weak](double top, double) {
                                                   if (auto s = weak.lock()) s->view_changed(top);
                                               }});
    state_->scroller.pack({{"fill", "both"}, {"expand", 1}});
    state_->scroller.canvas().bind(
        "<Configure>",
        [weak](tk::Event& e) {
            if (auto s = weak.lock()) s->fit_bubbles(e.width);
        },
        true);
}

void ChatTimeline::render(const Record& messages, bool has_older) {
    State& st = *state_;
    // Comes first so that scroll reports caused by clearing and rebuilding find the timeline
    // unarmed.
    st.disarm();
    st.has_older = has_older;
    st.rows.clear();
    st.bubbles.clear();
    st.scroller.clear();
    // Returns before any timer is set, so paging stays unarmed under the notice even when
    // has_older is true.
    if (!messages.is_array() || messages.empty()) {
        st.notice("No messages yet", "This conversation does not have any recorded messages.");
        return;
    }
    for (const Record& message : messages) st.rows.push_back(st.add_row(message, tk::Widget()));
    std::weak_ptr<State> weak = state_;
    // Waits for idle because the new rows have no height until Tk has laid them out.
    st.settle_timer = tk::after_idle([weak] {
        auto s = weak.lock();
        if (!s || !s->scroller.exists()) return;
        try {
            // The region must cover the new rows first, or "moveto 1.0" would go to the end of the
            // old one.
            s->scroller.sync_scrollregion();
            s->scroller.canvas().call({"yview", "moveto", 1.0});
            // The report of this move belongs to the settling, not to the reader.
            s->scroller.canvas().update_idletasks();
        } catch (const tk::TclError&) {
            // Running idle work can destroy the widget midway; an error is swallowed only in that
            // case.
            if (s->scroller.exists()) throw;
            return;
        }
        // Armed one idle step later. A short conversation has its top at 0 even when scrolled to
        // the end, and the report of that would otherwise ask for an older page at once.
        s->arm_timer = tk::after_idle([weak] {
            if (auto armed = weak.lock()) armed->pagination_ready = true;
        });
    });
}

void ChatTimeline::prepend(const Record& messages, bool has_older) {
    State& st = *state_;
    try {
        // Height and position are taken before anything is touched; the later shift is the
        // difference to them. canvasy 0 gives the content coordinate at the view's upper edge.
        const int old_height = st.content_height();
        const double old_top = number(st.scroller.canvas().call({"canvasy", 0}));
        if (st.rows.empty()) st.scroller.clear();  // a notice goes; messages take its place
        const tk::Widget topmost = st.rows.empty() ? tk::Widget() : st.rows.front();
        std::vector<tk::Widget> added;
        if (messages.is_array()) {
            // Each message goes directly above the same old top row, so a page of A, B over C ends
            // as A, B, C and needs no reversing.
            for (const Record& message : messages) added.push_back(st.add_row(message, topmost));
        }
        st.rows.insert(st.rows.begin(), added.begin(), added.end());
        st.scroller.sync_scrollregion();
        int new_height = st.content_height();
        if (new_height <= 0) new_height = old_height;
        if (new_height > 0) {
            // What was at old_top now lies lower by the added height. With 1000 pixels before,
            // 1600 after and old_top at 40, the new top is 640 and the fraction 0.4.
            const double top = std::max(0.0, old_top + std::max(0, new_height - old_height));
            st.scroller.canvas().call({"yview", "moveto", std::min(1.0, top / new_height)});
        }
    } catch (const tk::TclError&) {
        if (exists()) throw;
    }
    st.has_older = has_older;
    // Lowered only after the view has moved, so a report handled during the move cannot ask for
    // another page.
    st.loading_older = false;
}

void ChatTimeline::pagination_failed() { state_->loading_older = false; }

// Clears like render, but also drops has_older and sets no timers, so nothing here can lead to a
// request.
void ChatTimeline::show_empty(std::string_view title, std::string_view body) {
    State& st = *state_;
    st.disarm();
    st.has_older = false;
    st.rows.clear();
    st.bubbles.clear();
    st.scroller.clear();
    st.notice(title, body);
}

// These read through state_, which a default-constructed timeline does not have; assign a real one
// before calling them.
bool ChatTimeline::has_older() const { return state_->has_older; }
bool ChatTimeline::loading_older() const { return state_->loading_older; }
bool ChatTimeline::pagination_ready() const { return state_->pagination_ready; }
std::vector<tk::Widget> ChatTimeline::message_rows() const {
    return {state_->rows.begin(), state_->rows.end()};
}
ScrollableFrame ChatTimeline::scroller() const { return state_->scroller; }

}  // namespace quilvane::ui::components
