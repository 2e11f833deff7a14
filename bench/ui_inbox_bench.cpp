// The Inbox's conversation widgets beside the same widgets built bare. Needs a display.
//   inbox_search_fuzzy/250  a two-word query whose words are both misspelt (so every row
//                           is compared fuzzily) over 250 index texts
// In fresh processes of this program, taken in turn (the toolkit slows down as windows
// come and go, so one side must not pay for the other's):
//   first paint   set_rows of 250 conversations until drawn, beside the same frames and
//                 labels with the same texts and options made straight through the
//                 toolkit binding for the cards that meet the view (the list draws no
//                 more than those and one on each side; each process the fastest of four
//                 runs after a warm-up; the median of three rounds' ratios,
//                 bench/interleaved.hpp)
//   search        a keystroke and the clear of the search field with 250 rows loaded: the
//                 query, the filter and the list until drawn, beside the same filter and
//                 the cards that meet the view filled bare (interleaved rounds)
//   memory        resident growth for 250 rows and a timeline of 510 messages paged in
//                 (30, then 24 older pages of 20), beside the bare widgets (the cards that
//                 meet the view)
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/ui/components/chat_timeline.hpp"
#include "app/ui/components/inbox_conversation_list.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/inbox_search.hpp"
#include "app/ui/tk/tk.hpp"
#include "bench/bench_support.hpp"
#include "bench/conversation_samples.hpp"
#include "bench/interleaved.hpp"

// The environment handed to posix_spawn in child_number, so that a child process sees the same
// settings as this one, among them the display to open.
extern char** environ;

namespace {

using namespace quilvane;
using namespace quilvane::ui;
namespace search = quilvane::ui::inbox_search;

// The target names and one printed line spell out 250, and the 510 of the memory target follows
// from the three message counts below, so a changed number here needs those texts changed too.
constexpr int kRows = 250;
constexpr int kFirstMessages = 30;
constexpr int kOlderPages = 24;
constexpr int kOlderPageSize = 20;  // 30 + 24 * 20 = 510 messages
// Counts the timed runs only: paint_child adds the warm-up, so 4 here means five lists built in
// each process.
constexpr int kPaintRuns = 4;

// Makes row n from remainders of n alone, so each process builds the same rows and both sides show
// the same texts. The divisors differ, so the cases mix: row 0 has no last message, is a comment
// on a post, has an open handoff and needs attention, while row 1 is a direct conversation with a
// last message and none of these.
Record conversation_row(int n) {
    const bool has_last = n % 17 != 0;
    const Record last = has_last ? bench::sample_last_message(n, n * 10) : Record();
    return Record{
        {"conversation_id", n + 1},
        {"channel", bench::kSampleChannels[n % 4]},
        {"channel_account", {{"display_name", "Shop Bot"}}},
        {"customer",
         {{"display_name", bench::kSampleNames[n % 6]},
          {"phone", "0100000" + std::to_string(1000 + n)}}},
        {"conversation_type", n % 7 == 0 ? "comment" : "direct"},
        {"source", n % 3 == 0
                       ? Record{{"type", "post"}, {"type_label", "Post"}, {"label", "Summer sale"}}
                       : Record()},
        {"message_count", 10 + n},
        {"last_message", last},
        {"handoff", {{"open", n % 11 == 0}}},
        {"needs_attention", n % 4 == 0},
        {"archived", false},
        {"updated_at", "2026-03-04T17:05:09.123456Z"}};
}

// Yields kRows rows in ascending id order. The filters walk them in this order, so the matches
// keep it as well.
Record conversation_rows() {
    Record rows = Record::array();
    for (int n = 0; n < kRows; ++n) rows.push_back(conversation_row(n));
    return rows;
}

// Makes count messages with the ids first to first + count - 1, everything else following from the
// id. Odd ids are inbound from the customer. Even ids are outbound, sent by the merchant when
// divisible by 3 and by the ai otherwise, and they fail when divisible by 5. So 9 is inbound, 6 is
// a sent merchant message, and 10 is a failed ai message with a delivery issue.
Record timeline_messages(int first, int count) {
    Record out = Record::array();
    for (int id = first; id < first + count; ++id) {
        const bool in = id % 2 == 1;
        out.push_back(Record{{"id", id},
                             {"direction", in ? "INBOUND" : "OUTBOUND"},
                             {"text", bench::kSampleTexts[id % 4]},
                             {"sender", in ? "customer" : (id % 3 ? "ai" : "merchant")},
                             {"status", in ? "RECEIVED" : (id % 5 ? "SENT" : "FAILED")},
                             {"delivery_issue", !in && id % 5 == 0},
                             {"created_at", "2026-03-04T17:05:09Z"}});
    }
    return out;
}

// The toplevel that window() puts its frames in. It must be set before window() or cards_meeting
// is called; main and both child functions do so right after the interpreter is up.
tk::Widget g_top;

// A two-number padding for the geometry managers, leading side first: pair(18, 0) pads 18 pixels
// on the left and none on the right, and as a pady pair(0, 4) pads only below.
tk::Value pair(int a, int b) {
    return std::vector<std::string>{std::to_string(a), std::to_string(b)};
}

// The texts and colours a card shows, worked out before the bare side is timed.
struct CardLook {
    std::string name, time, channel, state, preview;
    std::string channel_color, state_color;
    bool selected = false;
};

// Resolves each row to final strings and colour values, so bare_cards does nothing but make
// widgets. The looks keep the order of the rows.
std::vector<CardLook> card_looks(const Record& rows) {
    std::vector<CardLook> out;
    for (const Record& row : rows) {
        CardLook c;
        c.name = row["customer"]["display_name"].get<std::string>();
        // Rows such as 0, 17 and 34 have no last message, so the type is checked before created_at
        // is looked up, and compact_time gets an empty Record for them.
        c.time = compact_time(row["last_message"].is_object() ? row["last_message"]["created_at"]
                                                              : Record());
        c.channel = channel_label(row["channel"].get<std::string>());
        const auto state = components::conversation_state(row);
        c.state = state.text;
        // state.color is a key into COLORS and is looked up here, while channel_color already
        // returns the colour itself.
        c.state_color = COLORS.at(state.color);
        c.preview = components::conversation_preview(row);
        c.channel_color = channel_color(row["channel"].get<std::string>());
        // True only while out is still empty, so exactly the first card is drawn as selected.
        c.selected = out.empty();
        out.push_back(std::move(c));
    }
    return out;
}

// A scrolling column as bare as it comes: a canvas with a frame in it and a scrollbar.
tk::Widget bare_column(const tk::Widget& parent, const std::string& bg) {
    // The outer frame holds the canvas and the scrollbar side by side. The caller gets only the
    // inner frame, to pack its cards or messages into.
    tk::Widget frame = tk::Widget::create(parent, "frame", {{"background", bg}});
    frame.pack({{"fill", "both"}, {"expand", 1}});
    tk::Canvas canvas(tk::Widget::create(
        frame, "canvas", {{"background", bg}, {"highlightthickness", 0}, {"borderwidth", 0}}));
    tk::Widget bar =
        tk::Widget::create(frame, "scrollbar", {{"orient", "vertical"}, {"width", 10}});
    // Packed before the canvas because the packer hands out space in order: the bar takes its
    // strip on the right first and the expanding canvas gets what is left.
    bar.pack({{"side", "right"}, {"fill", "y"}});
    canvas.pack({{"side", "left"}, {"fill", "both"}, {"expand", 1}});
    tk::Widget inner = tk::Widget::create(canvas, "frame", {{"background", bg}});
    // A canvas shows another widget only through a window item, so the inner frame is not packed.
    // The width is fixed at 400, which is the 410 of a list host less the 10 of the scrollbar. The
    // height follows what the frame asks for, so the cards can run past the view.
    canvas.create("window", {0, 0}, {{"window", inner.path()}, {"anchor", "nw"}, {"width", 400}});
    return inner;
}

// Makes eight widgets for each card (outer, strip, body and five labels) and a separator line
// before each card but the first. Eleven cards therefore cost 11 * 8 + 10 = 98 widgets. The sizes,
// fonts and paddings are repeated in bare_card, and the two should be changed together.
void bare_cards(const tk::Widget& inner, const std::vector<CardLook>& looks) {
    bool first = true;
    for (const CardLook& c : looks) {
        // With no line above the first card, the first child of inner is a card and not a
        // one-pixel separator. cards_meeting relies on this when it measures that child.
        if (!first) {
            tk::Widget::create(inner, "frame", {{"background", COLORS.at("border")}, {"height", 1}})
                .pack({{"fill", "x"}, {"padx", pair(18, 0)}});
        }
        first = false;
        const std::string& bg = COLORS.at(c.selected ? "selected" : "surface");
        tk::Widget outer =
            tk::Widget::create(inner, "frame", {{"background", bg}, {"cursor", "hand2"}});
        outer.pack({{"fill", "x"}});
        tk::Widget::create(outer, "frame",
                           {{"background", c.channel_color}, {"width", 4}, {"cursor", "hand2"}})
            .pack({{"side", "left"}, {"fill", "y"}});
        tk::Widget body =
            tk::Widget::create(outer, "frame", {{"background", bg}, {"padx", 14}, {"pady", 11}});
        body.pack({{"side", "left"}, {"fill", "both"}, {"expand", 1}});
        // Column 1 takes all the spare width, which pushes the time and the state, both stuck to
        // the east, to the right edge of the card.
        body.grid_columnconfigure(1, {{"weight", 1}});
        // Makes a label in this card's body and returns it, leaving the caller to place it in the
        // grid. It holds references to body and bg, so it is only good within this turn of the
        // loop.
        auto label = [&](const std::string& text, const char* font, const std::string& fg,
                         const char* anchor) {
            return tk::Widget::create(body, "label",
                                      {{"text", text},
                                       {"font", FONTS.at(font)},
                                       {"foreground", fg},
                                       {"background", bg},
                                       {"anchor", anchor},
                                       {"justify", "left"},
                                       {"borderwidth", 0},
                                       {"padx", 0},
                                       {"pady", 0}});
        };
        label(c.name, "body_semibold", COLORS.at("text"), "w")
            .grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
        label(c.time, "small", COLORS.at("subtle"), "e")
            .grid({{"row", 0}, {"column", 1}, {"sticky", "e"}, {"padx", pair(10, 0)}});
        label(c.channel, "small_semibold", c.channel_color, "w")
            .grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"pady", pair(3, 0)}});
        label(c.state, "small_semibold", c.state_color, "e")
            .grid({{"row", 1},
                   {"column", 1},
                   {"sticky", "e"},
                   {"padx", pair(10, 0)},
                   {"pady", pair(3, 0)}});
        label(c.preview, "small", COLORS.at("muted"), "w")
            .grid({{"row", 2},
                   {"column", 0},
                   {"columnspan", 2},
                   {"sticky", "w"},
                   {"pady", pair(4, 0)}});
    }
}

// Appends the messages below whatever inner already holds, so it can be called once per page on
// the same column. An inbound message takes four widgets (row, block, meta line and bubble). An
// outbound one adds a status line with its label, which makes six, and a delivery issue makes
// seven.
void bare_messages(const tk::Widget& inner, const Record& messages) {
    const std::string& bg = COLORS.at("surface_alt");
    for (const Record& m : messages) {
        const bool out = m["direction"] == "OUTBOUND";
        tk::Widget row = tk::Widget::create(inner, "frame", {{"background", bg}});
        // The row spans the full width so that the block inside it can be pushed to one side:
        // right for outbound, left for inbound.
        row.pack({{"fill", "x"}, {"padx", 18}, {"pady", 7}});
        tk::Widget block = tk::Widget::create(row, "frame", {{"background", bg}});
        block.pack({{"side", out ? "right" : "left"}});
        const char* edge = out ? "e" : "w";
        tk::Widget::create(block, "label",
                           {{"text", components::message_meta_line(m)},
                            {"font", FONTS.at("small")},
                            {"foreground", COLORS.at("muted")},
                            {"background", bg}})
            .pack({{"anchor", edge}, {"pady", pair(0, 4)}});
        tk::Widget::create(block, "label",
                           {{"text", m["text"].get<std::string>()},
                            {"font", FONTS.at("message")},
                            {"foreground", COLORS.at("text")},
                            {"background", COLORS.at(out ? "bubble_out" : "bubble_in")},
                            {"justify", "left"},
                            {"wraplength", 520},
                            {"padx", 14},
                            {"pady", 10}})
            .pack({{"anchor", edge}});
        if (out) {
            tk::Widget line = tk::Widget::create(block, "frame", {{"background", bg}});
            line.pack({{"anchor", "e"}});
            const auto status = components::message_status(m);
            tk::Widget::create(line, "label",
                               {{"text", status.text},
                                {"font", FONTS.at("small")},
                                {"foreground", COLORS.at(status.color)},
                                {"background", bg}})
                .pack({{"side", "left"}});
            if (m["delivery_issue"].get<bool>()) {
                tk::Widget::create(line, "label",
                                   {{"text", tr("Delivery issue")},
                                    {"font", FONTS.at("small_semibold")},
                                    {"foreground", COLORS.at("danger")},
                                    {"background", bg}})
                    .pack({{"side", "left"}, {"padx", pair(8, 0)}});
            }
        }
    }
}

tk::Widget window(int width, int height) {
    tk::Widget w = tk::Widget::create(g_top, "frame", {{"width", width}, {"height", height}});
    // Without this the frame would shrink or grow to fit its children, and the height of the view,
    // which decides how many cards are visible, would no longer be the one asked for.
    w.pack_propagate(false);
    w.pack();
    return w;
}

// A bare card of the floor: the widgets the list's card is made of, made once.
struct BareCard {
    // The separator stays an empty handle on the first card, so check valid() before using it.
    tk::Widget separator, outer, strip, body;
    std::array<tk::Widget, 5> labels;
};

// Makes and packs one card without texts, foregrounds or a strip colour; BareSearch::show fills
// those in. The card comes back packed, so its entry in BareSearch::packed has to start as true.
BareCard bare_card(const tk::Widget& inner, bool separated) {
    BareCard c;
    const std::string& bg = COLORS.at("surface");
    if (separated) {
        c.separator = tk::Widget::create(inner, "frame",
                                         {{"background", COLORS.at("border")}, {"height", 1}});
        c.separator.pack({{"fill", "x"}, {"padx", pair(18, 0)}});
    }
    c.outer = tk::Widget::create(inner, "frame", {{"background", bg}, {"cursor", "hand2"}});
    c.outer.pack({{"fill", "x"}});
    c.strip = tk::Widget::create(c.outer, "frame", {{"width", 4}, {"cursor", "hand2"}});
    c.strip.pack({{"side", "left"}, {"fill", "y"}});
    c.body = tk::Widget::create(c.outer, "frame", {{"background", bg}, {"padx", 14}, {"pady", 11}});
    c.body.pack({{"side", "left"}, {"fill", "both"}, {"expand", 1}});
    c.body.grid_columnconfigure(1, {{"weight", 1}});
    // The label order is name, time, channel, state, preview. The grid calls below and the texts
    // and colors arrays in BareSearch::show use the same indexes, so a change of order has to be
    // made in all of them.
    const char* fonts[] = {"body_semibold", "small", "small_semibold", "small_semibold", "small"};
    for (std::size_t k = 0; k < 5; ++k) {
        // Labels 1 and 3, the time and the state, sit in the right-hand column and are anchored
        // east.
        const bool trailing = k == 1 || k == 3;
        c.labels[k] = tk::Widget::create(c.body, "label",
                                         {{"font", FONTS.at(fonts[k])},
                                          {"background", bg},
                                          {"anchor", trailing ? "e" : "w"},
                                          {"justify", "left"},
                                          {"borderwidth", 0},
                                          {"padx", 0},
                                          {"pady", 0}});
    }
    c.labels[0].grid({{"row", 0}, {"column", 0}, {"sticky", "w"}});
    c.labels[1].grid({{"row", 0}, {"column", 1}, {"sticky", "e"}, {"padx", pair(10, 0)}});
    c.labels[2].grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"pady", pair(3, 0)}});
    c.labels[3].grid(
        {{"row", 1}, {"column", 1}, {"sticky", "e"}, {"padx", pair(10, 0)}, {"pady", pair(3, 0)}});
    c.labels[4].grid(
        {{"row", 2}, {"column", 0}, {"columnspan", 2}, {"sticky", "w"}, {"pady", pair(4, 0)}});
    return c;
}

// The floor of a search: the same filter over the same index, then the cards that meet
// the view filled with the matches' texts and colours (the others unpacked), until drawn.
struct BareSearch {
    // Both pointers are borrowed from the caller, and the rows and the index must outlive this
    // object. They have to be set before show is called, which follows them without a check.
    const Record* rows = nullptr;
    const search::SearchIndex* index = nullptr;
    std::vector<BareCard> cards;
    // Says for each card whether it is packed now, so that show touches the geometry only where
    // that changes. It must stay as long as cards.
    std::vector<bool> packed;

    // Filters all rows, then reuses the fixed set of cards for the first matches. With 12 cards
    // and 125 matches all 12 are refilled; with 5 matches the first 5 are filled and the other 7
    // are unpacked. The texts are worked out in here, so their cost counts towards the bare side,
    // unlike in the paint comparison.
    void show(const std::string& typed) {
        const search::Query query = search::make_query(typed);
        // Points into *rows, which nothing changes while the matches are in use.
        std::vector<const Record*> shown;
        for (const Record& row : *rows) {
            if (index->row_matches(row, query)) shown.push_back(&row);
        }
        for (std::size_t i = 0; i < cards.size(); ++i) {
            BareCard& c = cards[i];
            const bool wanted = i < shown.size();
            // The packed cards are always a run from the start, because card i is wanted exactly
            // when i is below the number of matches. Packing adds a widget at the end, so bringing
            // cards back in ascending order, each separator before its card, restores the right
            // sequence.
            if (wanted != packed[i]) {
                if (wanted) {
                    if (c.separator.valid())
                        c.separator.pack({{"fill", "x"}, {"padx", pair(18, 0)}});
                    c.outer.pack({{"fill", "x"}});
                } else {
                    if (c.separator.valid()) c.separator.pack_forget();
                    c.outer.pack_forget();
                }
                packed[i] = wanted;
            }
            // An unpacked card keeps its old texts. That is harmless because a card is refilled in
            // the same pass that packs it again.
            if (!wanted) continue;
            const Record& row = *shown[i];
            const std::string channel = row["channel"].get<std::string>();
            const auto state = components::conversation_state(row);
            // The first match is the one shown as selected, whichever conversation it is.
            const std::string& bg = COLORS.at(i == 0 ? "selected" : "surface");
            const std::string strip = channel_color(channel);
            c.outer.configure("background", bg);
            c.body.configure("background", bg);
            c.strip.configure("background", strip);
            const std::string texts[] = {
                row["customer"]["display_name"].get<std::string>(),
                compact_time(row["last_message"].is_object() ? row["last_message"]["created_at"]
                                                             : Record()),
                channel_label(channel), state.text, components::conversation_preview(row)};
            const std::string colors[] = {COLORS.at("text"), COLORS.at("subtle"), strip,
                                          COLORS.at(state.color), COLORS.at("muted")};
            for (std::size_t k = 0; k < 5; ++k) {
                c.labels[k].configure(
                    {{"text", texts[k]}, {"foreground", colors[k]}, {"background", bg}});
            }
        }
        // Runs the pending layout and redraw now, so that a caller's clock covers the drawing and
        // not only the configure calls.
        tk::interp().update();
    }
};

// Our side of a search: what the page does with a typed text (the query, the filter
// over the index, the list given the matches), until drawn.
void list_show(components::InboxConversationList& list, const Record& rows,
               const search::SearchIndex& index, const std::string& typed) {
    const search::Query query = search::make_query(typed);
    Record shown = Record::array();
    for (const Record& row : rows) {
        if (index.row_matches(row, query)) shown.push_back(row);
    }
    // Passes the current selection back in, so that filtering does not itself ask for another
    // conversation to be selected.
    list.set_rows(shown, list.selected_conversation_id());
    tk::interp().update();
}

// A keystroke ("s" then "sa": 250 rows to 125) and a clear ("sara" then nothing: 42 rows
// to all 250), each against its floor, in turn in this process.
void search_targets() {
    const Record rows = conversation_rows();
    search::SearchIndex index;
    // Built once, before anything is timed: both sides search the same index, and its cost is in
    // neither.
    index.rebuild(rows);
    tk::Widget ours_host = window(410, 800);
    // window() packs its frame from the top. Packing it again from the left puts the two hosts
    // next to each other, and 2 * 410 = 820 pixels fit in the 1200 of the toplevel.
    ours_host.pack({{"side", "left"}});
    components::InboxConversationList list(ours_host);
    list.pack({{"fill", "both"}, {"expand", 1}});
    tk::Widget floor_host = window(410, 800);
    floor_host.pack({{"side", "left"}});
    const tk::Widget inner = bare_column(floor_host, COLORS.at("surface"));
    BareSearch bare{&rows, &index, {}, {}};
    // As many bare cards as meet the 800-pixel view: one card's height measured first.
    bare.cards.push_back(bare_card(inner, false));
    bare.packed.push_back(true);
    bare.show("");
    // Read after show has put texts in the card and updated, since the labels set the requested
    // height. The lower bound of 1 keeps the division below from working with a height of nothing.
    const int card_height = std::max(1, bare.cards[0].outer.reqheight());
    // The extra pixel is the separator. For a card 79 pixels high this gives 800 / 80 + 2 = 12
    // cards: ten that fill the view and two to spare for partly visible ones.
    const int count = 800 / (card_height + 1) + 2;
    // Starts at 1 because the measured card stays in use as card 0. These cards get a separator,
    // and both vectors grow together.
    for (int i = 1; i < count; ++i) {
        bare.cards.push_back(bare_card(inner, true));
        bare.packed.push_back(true);
    }
    // Draws both sides once before the rounds, so that the first build of the list's widgets is
    // not part of a round.
    list_show(list, rows, index, "");
    bare.show("");
    struct Case {
        const char* target;
        const char* before;
        const char* typed;
    };
    for (const Case& c : {Case{"inbox_search_keystroke_250", "s", "sa"},
                          Case{"inbox_clear_search_250", "sara", ""}}) {
        // Each side gives two steps: one shows the typed text, the other goes back to the text
        // before it. Without the way back, a repeat would show the same rows again and have
        // nothing to change.
        const bench::Interleaved m =
            bench::interleave({[&] { list_show(list, rows, index, c.typed); },
                               [&] { list_show(list, rows, index, c.before); }},
                              {[&] { bare.show(c.typed); }, [&] { bare.show(c.before); }}, 15, 3);
        bench::print_interleaved_target(c.target, m, 1.5);
    }
    ours_host.destroy();
    floor_host.destroy();
    tk::interp().update();
}

// Times the query and the filter alone, without widgets. The rows and the index are made before
// the loop and so are not timed. The row count comes from conversation_rows; the registered
// argument only gives the benchmark its /250 name.
void inbox_search_fuzzy(benchmark::State& state) {
    const Record rows = conversation_rows();
    search::SearchIndex index;
    index.rebuild(rows);
    // Both words misspelt: neither is a substring, so every row is compared word by word.
    const std::string typed = "shopp ahmad";
    std::size_t shown = 0;
    for (auto _ : state) {
        const search::Query query = search::make_query(typed);
        // Reset on each pass, so the counter reports the matches of one search and not a sum over
        // the iterations.
        shown = 0;
        for (const Record& row : rows) shown += index.row_matches(row, query) ? 1 : 0;
        // Makes the compiler treat the count as used, so that it cannot drop the filter loop.
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown"] = static_cast<double>(shown);
}

// How many cards meet a view `height` pixels high: one card drawn bare and measured.
std::size_t cards_meeting(const std::vector<CardLook>& looks, int height) {
    tk::Widget scratch = window(410, 200);
    const tk::Widget inner = bare_column(scratch, COLORS.at("surface"));
    // Needs at least one look, since front() on an empty vector is undefined. One card is enough
    // because the cards have the same fonts and paddings.
    bare_cards(inner, {looks.front()});
    tk::interp().update();
    const int card = std::max(1, inner.children().front().reqheight());
    scratch.destroy();
    // Rounds up to include a partly visible card: 79 pixels in a view of 800 gives 800 / 80 + 1 =
    // 11. The result never exceeds the number of looks, so it can be used to cut the vector.
    return std::min(looks.size(), static_cast<std::size_t>(height / (card + 1) + 1));
}

// Builds one side's list of 250 rows until drawn, `runs` times after a warm-up, in this
// process; prints the fastest run in microseconds.
int paint_child(const std::string& side, int runs) {
    tk::interp();
    g_top = tk::Widget::create(tk::Widget::root(), "toplevel");
    g_top.geometry("1200x900+0+0");
    const Record rows = conversation_rows();
    const bool ours = side == "ours";
    std::vector<CardLook> in_view = card_looks(rows);
    // From here the bare side holds only the cards that meet the view, while our side is still
    // given all 250 rows.
    in_view.resize(cards_meeting(in_view, 800));
    double best = 0;
    for (int run = 0; run <= runs; ++run) {
        tk::Widget host = window(410, 800);
        components::InboxConversationList list;
        tk::Widget inner;
        if (ours) {
            list = components::InboxConversationList(host);
            list.pack({{"fill", "both"}, {"expand", 1}});
        } else {
            inner = bare_column(host, COLORS.at("surface"));
        }
        // Settles the empty host and column before the clock starts, so their layout is not
        // counted.
        tk::interp().update();
        // The bare side's texts are worked out before its clock starts.
        const std::vector<CardLook> looks = ours ? std::vector<CardLook>() : in_view;
        const auto start = std::chrono::steady_clock::now();
        if (ours) {
            list.set_rows(rows, 1);
        } else {
            bare_cards(inner, looks);
        }
        // Inside the timed span because the toolkit puts off layout and drawing until its events
        // are handled. Without it the clock would miss most of what first paint means.
        tk::interp().update();
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count();
        // A best of 0 stands for no timed run yet, so the first run after the warm-up is taken
        // whatever its time.
        if (run > 0 && (best == 0 || us < best)) best = us;  // run 0 warms up
        host.destroy();
        // Finishes the teardown while no clock is running, so that it is not charged to the next
        // run.
        tk::interp().update();
    }
    // A whole number on a line of its own, which is what child_number parses. Nothing else may go
    // to standard output before it.
    std::printf("%.0f\n", best);
    return 0;
}

// Reads the second field of statm, the resident pages; the first is read only to get past it. With
// 4096-byte pages, 1000 resident pages give 4000 KiB. If the file cannot be read the result is 0,
// which makes the growth 0, and main reports no ratio when the bare side has none.
long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One side of the memory comparison, in this process: prints the growth in KiB.
int memory_child(const std::string& side) {
    tk::interp();
    g_top = tk::Widget::create(tk::Widget::root(), "toplevel");
    g_top.geometry("1200x900+0+0");
    const Record rows = conversation_rows();
    const std::vector<CardLook> looks = card_looks(rows);
    const bool ours = side == "ours";
    const std::size_t in_view = cards_meeting(looks, 880);
    // Builds either side in a new host and returns the host, which the caller keeps until the
    // memory has been read and then destroys. The sizes are parameters so that a small build can
    // warm up the same code that the full one runs.
    auto build = [&](int cards, int first, int pages) {
        tk::Widget host = window(1200, 880);
        if (ours) {
            components::InboxConversationList list(host);
            list.pack({{"side", "left"}, {"fill", "y"}});
            components::ChatTimeline timeline(host);
            timeline.pack({{"side", "left"}, {"fill", "both"}, {"expand", 1}});
            Record part = Record::array();
            for (int i = 0; i < cards; ++i) part.push_back(rows[i]);
            list.set_rows(part, 1);
            // The first messages get ids from first * 1000, here 30000 to 30029, well clear of the
            // older pages, which run from 0 to 479. No id is used twice in one timeline.
            timeline.render(timeline_messages(first * 1000, first), true);
            tk::interp().update();
            for (int p = 0; p < pages; ++p) {
                timeline.prepend(timeline_messages(p * kOlderPageSize, kOlderPageSize), true);
                // Updates after each page, as if the pages were loaded one by one, so the growth
                // includes what paging leaves behind. The bare side does the same.
                tk::interp().update();
            }
        } else {
            bare_cards(bare_column(host, COLORS.at("surface")),
                       std::vector<CardLook>(
                           looks.begin(), looks.begin() + std::min<std::size_t>(cards, in_view)));
            tk::Widget column = bare_column(host, COLORS.at("surface_alt"));
            bare_messages(column, timeline_messages(first * 1000, first));
            tk::interp().update();
            for (int p = 0; p < pages; ++p) {
                bare_messages(column, timeline_messages(p * kOlderPageSize, kOlderPageSize));
                tk::interp().update();
            }
        }
        return host;
    };
    // Fonts, styles and code paths are loaded first, so only the widgets count.
    build(2, 2, 1).destroy();
    tk::interp().update();
    // Taken after the rows and looks exist and after the warm-up is destroyed, so neither the
    // sample data nor the first-use cost is in the difference.
    const long before = resident_kib();
    tk::Widget host = build(kRows, kFirstMessages, kOlderPages);
    const long after = resident_kib();
    std::printf("%ld\n", after - before);
    host.destroy();
    return 0;
}

// Runs this program with `arg` and reads the number it prints; -1 on failure.
long child_number(const std::string& arg_text) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The child has no use for the read end; its write end has become standard output.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The link names the running program whatever the working directory or the name it was started
    // by. Both strings are local copies because argv wants writable characters.
    std::string self = "/proc/self/exe";
    std::string arg = arg_text;
    char* argv[] = {self.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns its error instead of setting errno. No child exists in this case, so
    // there is nothing to wait for, only the read end to close.
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    std::string out;
    std::array<char, 256> buf{};
    // Reads until the child closes its end, which works only because the parent has closed its own
    // copy of the write end. Reading comes before waitpid so that a child with much to print
    // cannot block on a full pipe while the parent waits for it.
    for (ssize_t n; (n = ::read(fds[0], buf.data(), buf.size())) > 0;) out.append(buf.data(), n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal counts as failed too, for instance one aborted by an uncaught
    // exception because the display could not be opened.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::strtol(out.c_str(), nullptr, 10);
}

}  // namespace

// Runs either as a child, which prints one number and exits, or as the parent, which runs the
// benchmark and then prints the targets.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The child options are handled before anything touches the toolkit or the benchmark
        // library, so a child starts from a fresh state. The 9 is the length of "--memory=", and
        // the 8 below that of "--paint=". A value other than "ours" selects the bare side.
        if (a.rfind("--memory=", 0) == 0) return memory_child(a.substr(9));
        if (a.rfind("--paint=", 0) == 0) return paint_child(a.substr(8), kPaintRuns);
    }
    try {
        tk::interp();
    } catch (const std::exception& e) {
        std::printf("no display: the inbox widgets are not measured (%s)\n", e.what());
        // Exits with success, so a machine without a display skips these measurements and does not
        // fail.
        return 0;
    }
    g_top = tk::Widget::create(tk::Widget::root(), "toplevel");
    g_top.geometry("1200x900+0+0");
    benchmark::RegisterBenchmark("inbox_search_fuzzy", inbox_search_fuzzy)
        ->Arg(kRows)
        ->Unit(benchmark::kMicrosecond);
    return bench::run_benchmarks(argc, argv, [](const bench::RatioReporter& r) {
        // Each side in fresh processes, taken in turn: the toolkit slows down as windows
        // come and go, so a second side in the same process would pay for the first.
        const bench::Interleaved paint = bench::interleave_samples(
            [] { return static_cast<double>(child_number("--paint=ours")); },
            [] { return static_cast<double>(child_number("--paint=bare")); }, 3);
        std::printf("first paint of 250 rows: ours %.0f us, bare %.0f us (medians of %d rounds)\n",
                    paint.ours_ms, paint.floor_ms, paint.rounds);
        // With no round there is no ratio to judge. The targets are printed as MISSED, so a
        // measurement that failed cannot pass for one that met its limit.
        if (paint.rounds == 0) {
            std::printf("target inbox_list_first_paint_250: n/a (limit 1.50) MISSED\n");
            std::printf("target inbox_search_fuzzy_vs_list_paint: n/a (limit 0.30) MISSED\n");
        } else {
            bench::RatioReporter::print_target_ratio("inbox_list_first_paint_250", paint.ratio,
                                                     1.5);
            const auto search_us = r.time("inbox_search_fuzzy/250");
            if (search_us) {
                // Both numbers are in microseconds, so the ratio has no unit: a search of 3000 us
                // beside a paint of 20000 us gives 0.15, under the limit of 0.3.
                bench::RatioReporter::print_target_ratio("inbox_search_fuzzy_vs_list_paint",
                                                         *search_us / paint.ours_ms, 0.3);
            } else {
                std::printf("target inbox_search_fuzzy_vs_list_paint: n/a (limit 0.30) MISSED\n");
            }
        }
        search_targets();
        const long ours = child_number("--memory=ours");
        const long bare = child_number("--memory=bare");
        std::printf("memory growth: ours %ld KiB, bare %ld KiB\n", ours, bare);
        // child_number returns -1 on failure, which either test catches. A bare growth of 0 is
        // refused as well, because it would be the divisor.
        if (ours < 0 || bare <= 0) {
            std::printf("target inbox_memory_250_cards_510_messages: n/a (limit 1.30) MISSED\n");
        } else {
            bench::RatioReporter::print_target_ratio("inbox_memory_250_cards_510_messages",
                                                     static_cast<double>(ours) / bare, 1.3);
        }
    });
}
