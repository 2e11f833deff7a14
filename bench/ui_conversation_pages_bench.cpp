// The conversation pages as the merchant meets them, on a signed-in store (the page
// harness). Needs a display. Each figure is the fastest of several runs after a warm-up.
//   inbox paint      a list answer of 250 conversations rendered by the whole page until
//                    drawn, beside the conversation list widget alone given the same rows
//                    (the widget itself is measured against bare toolkit widgets in
//                    ui_inbox_bench)
//   inbox poll       the interface thread's share of a poll whose answer equals the last
//                    (the signature compared, nothing redrawn), beside that paint
//   inbox search     a two-word misspelt search over the 250 shown rows, beside that paint
//   needs human      the interface thread's share of an answer of 200 open cases applied by
//                    the page (its load reads the rows and their signature on its worker,
//                    so the bench makes both untimed), beside a bare Treeview fill of the
//                    same 200 rows with its scroll bar, shown over the page's table at its
//                    size (so both draw the same rows and bar), timed in turn round by round
//                    (medians of the rounds' ratios, bench/interleaved.hpp)
//   memory           resident size after 200 polls whose rows changed, beside after 20
//                    (and the list widget alone through the same answers, for comparison)
// The page works on 250 conversations stored in the harness's store, so every detail it
// loads exists: rows the store lacks would fail their detail, and the page would then
// load the (empty) list again and measure that instead.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/database/conversation_message_repository.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/inbox_conversation_list.hpp"
#include "app/ui/components/needs_human_table.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/inbox_tab.hpp"
#include "app/ui/pages/needs_human_tab.hpp"
#include "app/ui/tk/inputs.hpp"
#include "app/ui/tk/tk.hpp"
#include "bench/bench_support.hpp"
#include "bench/conversation_samples.hpp"
#include "bench/interleaved.hpp"
#include "tests/desktop_support/page_harness.hpp"
#include "tests/support/order_seeding.hpp"

namespace {

using namespace quilvane;
using namespace quilvane::ui;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 250;
constexpr int kCases = 200;
constexpr int kRuns = 5;

Record conversation_row(int n, int round) {
    return Record{{"conversation_id", 100000 + n},
                  {"channel", bench::kSampleChannels[n % 4]},
                  {"channel_account", {{"display_name", "Shop Bot"}}},
                  {"customer", {{"display_name", bench::kSampleNames[n % 6]}}},
                  {"conversation_type", n % 7 == 0 ? "comment" : "direct"},
                  {"source", nullptr},
                  {"message_count", 10 + n + round},
                  {"last_message", bench::sample_last_message(n, n * 10 + round)},
                  {"handoff", {{"open", n % 11 == 0}}},
                  {"needs_attention", n % 4 == 0},
                  {"archived", false},
                  {"updated_at", "2026-03-04T17:05:09.123456Z"}};
}

Record conversation_rows(int round) {
    Record rows = Record::array();
    for (int n = 0; n < kRows; ++n) rows.push_back(conversation_row(n, round));
    return rows;
}

Record handoff_rows() {
    Record rows = Record::array();
    for (int n = 0; n < kCases; ++n) {
        rows.push_back(
            {{"handoff_id", 5000 + n},
             {"customer", {{"display_name", bench::kSampleNames[n % 6]}, {"phone", "0100"}}},
             {"reason", n % 2 ? "MANUAL_TAKEOVER" : "CUSTOMER_REQUEST"},
             {"reason_label", n % 2 ? "Manual takeover" : ""},
             {"triggering_message", bench::kSampleTexts[n % 4]},
             {"status", "OPEN"},
             {"updated_at", "2026-03-04 17:05:09"}});
    }
    return rows;
}

double seconds(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest of kRuns after one warm-up; `before` runs untimed before each.
double fastest(const std::function<void()>& before, const std::function<void()>& run) {
    double best = 1e9;
    for (int i = 0; i <= kRuns; ++i) {
        before();
        const double t = seconds(run);
        if (i > 0 && t < best) best = t;
    }
    return best;
}

long resident_kb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void settle() {
    components::wait_for_workers();
    tk::interp().update();
}

// The store's side of the sample conversations: one per row, on the row's channel, with
// the row's customer and latest message, every eleventh under human control.
class StoredConversations {
  public:
    explicit StoredConversations(quilvane::testing::PageHarness& harness) : harness_(harness) {
        namespace db = quilvane::database;
        db::conversation_message_repository::ensure_conversation_message_tables();
        db::handoff_repository::ensure_handoff_tables();
        for (int n = 0; n < kRows; ++n) {
            const std::string channel = bench::kSampleChannels[n % 4];
            const std::string session =
                quilvane::testing::seed_conversation(harness.store_id(),
                                                     {.customer = "customer-" + std::to_string(n),
                                                      .channel = channel,
                                                      .type = n % 7 == 0 ? "comment" : "direct",
                                                      .display_name = bench::kSampleNames[n % 6],
                                                      .account = channel + "-shop",
                                                      .account_name = "Shop Bot"})
                    .session_id;
            sessions_.push_back(session);
            add_message(n, n % 2 ? "INBOUND" : "OUTBOUND", n % 5 == 0 ? "FAILED" : "SENT");
            if (n % 11 == 0) {
                db::handoff_repository::upsert_open_handoff(
                    harness.store_id(), session, "CUSTOMER_REQUEST", bench::kSampleTexts[n % 4]);
            }
        }
    }
    // A new latest message in conversation `n`: its row changes and moves to the top.
    void add_message(int n, const char* direction = "INBOUND", const char* status = "RECEIVED") {
        ++messages_;
        quilvane::testing::seed_message(sessions_.at(static_cast<std::size_t>(n)), direction,
                                        bench::kSampleTexts[(n + messages_) % 4], status,
                                        "m-" + std::to_string(messages_));
    }
    // The rows the page's list load answers.
    Record rows() const {
        return harness_.service_client().list_conversations(
            harness_.token(), harness_.store_id(),
            Record{{"limit", kRows}, {"page", 1}})["conversations"];
    }

  private:
    quilvane::testing::PageHarness& harness_;
    std::vector<std::string> sessions_;
    int messages_ = 0;
};

}  // namespace

int main() {
    set_locale("en");
    tk::Widget top = tk::Widget::root();
    configure_ttk(top);
    quilvane::testing::PageHarness harness;
    harness.window().geometry("1280x800+0+0");
    const PageContext context{harness.content(), harness.context(), harness.callbacks(),
                              tk::scheduler(), tk::shared_message_boxes()};

    // ---- Inbox ----
    StoredConversations stored(harness);
    auto inbox = std::make_unique<pages::InboxTab>(context);
    inbox->frame().pack({{"fill", "both"}, {"expand", 1}});
    settle();
    const Record rows = stored.rows();
    if (rows.size() != static_cast<std::size_t>(kRows)) {
        const std::string reason = "the store answered " + std::to_string(rows.size()) +
                                   " conversations, not " + std::to_string(kRows);
        bench::refuse("conversation_pages", reason.c_str());
        return 1;
    }
    const double page_paint = fastest([&] { inbox->render_rows(Record::array()), settle(); },
                                      [&] {
                                          inbox->render_rows(rows);
                                          tk::interp().update_idletasks();
                                      });
    components::InboxConversationList alone(harness.content());
    const double list_paint =
        fastest([&] { alone.set_rows(Record::array()), tk::interp().update_idletasks(); },
                [&] {
                    alone.set_rows(rows);
                    tk::interp().update_idletasks();
                });
    // The list widget alone through the same 200 changing answers, to tell the page's
    // share of any growth from the widget's.
    long list_20 = 0;
    for (int round = 1; round <= 200; ++round) {
        alone.set_rows(conversation_rows(round));
        tk::interp().update();  // idle tasks alone leave the X events queued
        if (round == 20) list_20 = resident_kb();
    }
    const long list_200 = resident_kb();
    alone.destroy();
    inbox->render_rows(rows);
    settle();
    const std::string last = pages::conversation_list_signature(rows);
    bool same = false;
    const double poll = fastest([] {},
                                [&] {
                                    for (int i = 0; i < 100; ++i)
                                        same = pages::conversation_list_signature(rows) == last;
                                }) /
                        100;
    const double search = fastest(
        [&] {
            inbox->widgets().search->set("");
            inbox->search_now();
            settle();
            inbox->widgets().search->set("ahmd khalid");
        },
        [&] {
            inbox->search_now();
            tk::interp().update_idletasks();
        });
    inbox->widgets().search->set("");
    inbox->search_now();
    settle();

    // Memory: polls whose rows changed, as the poller runs them: between two polls a
    // customer writes, so that conversation's row changes and moves to the top.
    long after_20 = 0;
    for (int round = 1; round <= 200; ++round) {
        stored.add_message((round * 7) % kRows);
        inbox->refresh_list(false, true);
        settle();
        if (round == 20) after_20 = resident_kb();
    }
    const long after_200 = resident_kb();
    if (inbox->widgets().list.rows().size() != static_cast<std::size_t>(kRows)) {
        const std::string reason = "the polls left " +
                                   std::to_string(inbox->widgets().list.rows().size()) +
                                   " conversations shown, not " + std::to_string(kRows);
        bench::refuse("conversation_pages", reason.c_str());
        return 1;
    }
    inbox.reset();
    settle();

    // ---- Needs Human ----
    auto queue = std::make_unique<pages::NeedsHumanTab>(context);
    queue->frame().pack({{"fill", "both"}, {"expand", 1}});
    settle();
    const Record cases = handoff_rows();
    const Record metrics{
        {"open_cases", kCases}, {"manual_takeovers", 100}, {"customer_requests", 100}};
    // The floor's tree and its scroll bar are shown where the page's table is, over it and
    // of its size, so both sides draw the same rows and bar; they are taken away before
    // each of the page's rounds.
    tk::Widget floor_box = tk::Widget::create(harness.content(), "frame");
    tk::Treeview bare(
        tk::Widget::create(floor_box, "ttk::treeview",
                           {{"style", "Modern.Treeview"},
                            {"show", "headings"},
                            {"columns", std::vector<std::string>{"a", "b", "c", "d"}}}));
    tk::Widget bare_bar = tk::Widget::create(floor_box, "ttk::scrollbar", {{"orient", "vertical"}});
    tk::Scrollbar(bare_bar).attach(bare);
    bare_bar.pack({{"side", "right"}, {"fill", "y"}});
    bare.pack({{"fill", "both"}, {"expand", 1}});
    const std::string page_tree = queue->widgets().table.tree().path();
    const std::string page_table = queue->widgets().table.path();
    const auto show_floor = [&] {
        tk::interp().eval_trusted("place " + floor_box.path() + " -in " + page_table +
                                  " -x 0 -y 0 -relwidth 1 -relheight 1; raise " + floor_box.path());
    };
    const auto hide_floor = [&] { tk::interp().eval_trusted("place forget " + floor_box.path()); };
    std::vector<std::vector<std::string>> cells;
    for (const Record& row : cases) {
        auto made = components::needs_human_row(row);
        cells.push_back({made->case_number, made->customer, made->reason, made->updated});
    }
    queue->apply_rows(cases, metrics, std::nullopt);
    settle();
    const std::size_t shown_cases = queue->widgets().table.tree().item_children().size();
    show_floor();
    tk::interp().update();
    const auto size_of = [](const std::string& path) {
        return tk::interp().eval_trusted("winfo width " + path) + "x" +
               tk::interp().eval_trusted("winfo height " + path);
    };
    const bool same_size = size_of(bare.path()) == size_of(page_tree);
    hide_floor();
    bench::Interleaved needs_human;
    if (!same_size) {
        bench::refuse("needs_human_200_cases_vs_bare_treeview",
                      "the floor's tree is not the size of the page's");
    } else if (shown_cases == static_cast<std::size_t>(kCases)) {
        // The page takes over an answer's rows and their signature as its load hands
        // them over; both are made ahead of the timing, as the load makes them on its
        // worker.
        Record answer;
        std::string signature;
        needs_human = bench::interleave(
            {[&] {
                 queue->apply_rows(std::move(answer), metrics, std::nullopt, std::move(signature));
                 tk::interp().update_idletasks();
             },
             [&] {
                 hide_floor();
                 queue->apply_rows(Record::array(), metrics, std::nullopt);
                 settle();
                 answer = cases;
                 signature = pages::queue_signature(answer);
             }},
            {[&] {
                 bare.clear();
                 int i = 0;
                 for (const auto& values : cells) {
                     bare.insert("", "end",
                                 {{"iid", std::to_string(5000 + i++)}, {"values", values}});
                 }
                 tk::interp().update_idletasks();
             },
             [&] {
                 show_floor();
                 bare.clear();
                 tk::interp().update();
             }},
            15);
    } else {
        const std::string reason = "the page showed " + std::to_string(shown_cases) +
                                   " cases, not " + std::to_string(kCases);
        bench::refuse("needs_human_200_cases_vs_bare_treeview", reason.c_str());
    }
    queue.reset();
    settle();
    const double page_fill = needs_human.ours_ms / 1e3;
    const double bare_fill = needs_human.floor_ms / 1e3;

    std::printf(
        "inbox page paint %.2f ms, list widget %.2f ms, equal poll %.4f ms (%d), "
        "search %.2f ms, needs human %.2f ms, bare tree %.2f ms, rss %ld -> %ld kB\n",
        page_paint * 1e3, list_paint * 1e3, poll * 1e3, same ? 1 : 0, search * 1e3, page_fill * 1e3,
        bare_fill * 1e3, after_20, after_200);
    std::printf("ratio list_widget_rss_after_200_answers_vs_after_20: %.2f\n",
                static_cast<double>(list_200) / list_20);
    bench::RatioReporter::print_target_ratio("inbox_page_first_paint_250_vs_list_widget",
                                             page_paint / list_paint, 1.5);
    bench::RatioReporter::print_target_ratio("inbox_equal_poll_vs_page_paint", poll / page_paint,
                                             0.02);
    bench::RatioReporter::print_target_ratio("inbox_two_word_search_vs_page_paint",
                                             search / page_paint, 0.3);
    bench::print_interleaved_target("needs_human_200_cases_vs_bare_treeview", needs_human, 1.5);
    bench::RatioReporter::print_target_ratio("inbox_rss_after_200_polls_vs_after_20",
                                             static_cast<double>(after_200) / after_20, 1.05);
    return 0;
}
