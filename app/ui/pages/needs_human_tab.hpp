#pragma once
// The queue of open handoff cases: three counters, the searchable case table, the
// selected case's detail and its resolve button. The queue loads on a worker (numbered
// by a load generation, so only the latest started load is applied) and is polled while
// the page is on show; the case detail and the resolve run on the interface thread.
// Interface thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/common/record.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/load_guard.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/needs_human_table.hpp"
#include "app/ui/components/page_poller.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/page.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::signin {
class MerchantAppContext;
}  // namespace quilvane::signin

namespace quilvane::ui::pages {

inline constexpr int NEEDS_HUMAN_AUTO_REFRESH_MS = 5000;
inline constexpr int HANDOFF_LIST_LIMIT = 200;

// For each row in order: handoff_id, customer name and phone, reason, triggering
// message, status and updated_at.
std::string queue_signature(const Record& rows);
// The local filter: the trimmed, lower-cased query occurs in the row's id, customer
// name, phone, reason and triggering message joined by blanks.
bool handoff_row_matches(const Record& row, std::string_view search);
// The detail text of a case, line by line.
std::string handoff_details(const Record& handoff);

class NeedsHumanTab : public Page {
  public:
    explicit NeedsHumanTab(const PageContext& context);
    ~NeedsHumanTab() override;
    NeedsHumanTab(const NeedsHumanTab&) = delete;
    NeedsHumanTab& operator=(const NeedsHumanTab&) = delete;

    tk::Widget frame() const override { return frame_; }
    void set_active(bool active) override { poller_.set_active(active); }
    // A visible queue load.
    void refresh() override { load_queue(true); }
    // Starts a queue load (visible: the Refresh button shows it, failures are reported).
    // A poll's load ends `poll` once its answer is handled, dropped or failed.
    void load_queue(bool show_loading, components::PollDone poll = {});
    // Applies rows at once (metrics when given), then selects `select` when listed.
    // `signature` is the rows' queue_signature when the caller has it (a load reads it
    // on its worker); else it is read here.
    void apply_rows(Record rows, const std::optional<Record>& metrics,
                    std::optional<std::int64_t> select,
                    std::optional<std::string> signature = std::nullopt);
    // A key went up in the search field: a silent load with its text.
    void search_key_released();
    void show_selected_handoff();
    void resolve_selected();

    // ---- state for tests ----
    std::optional<std::int64_t> current_handoff_id() const { return current_id_; }
    std::optional<std::string> resolve_request_id(std::int64_t id) const;
    std::uint64_t generation() const { return generation_.current(); }
    const components::PagePoller& poller() const { return poller_; }
    struct Widgets {
        components::LoadingButton refresh, resolve;
        std::optional<components::MetricCard> open_cases, manual_takeovers, customer_requests;
        tk::Widget count, title, meta, badge;
        std::shared_ptr<components::RtlTextInput> search, details;
        components::NeedsHumanTable table;
    };
    const Widgets& widgets() const { return w_; }

  private:
    // A load's answer as its worker leaves it: the rows checked and their signature read.
    struct QueueAnswer {
        Record rows;
        std::optional<Record> metrics;
        std::string signature;
    };
    void build();
    void queue_answer(std::uint64_t generation, bool visible, std::string search,
                      std::optional<std::int64_t> select, QueueAnswer answer);
    void show_empty_detail(bool rows_shown);
    void set_details(const std::string& text);

    std::shared_ptr<signin::MerchantAppContext> context_;
    std::shared_ptr<tk::MessageBoxes> boxes_;
    tk::Widget frame_;
    Widgets w_;
    tk::Variable search_var_;
    std::optional<std::int64_t> current_id_;
    Record metrics_{{"open_cases", 0}, {"manual_takeovers", 0}, {"customer_requests", 0}};
    std::optional<std::string> last_signature_;
    // The search text of the last applied answer: an answer for another text is applied
    // even when its rows' signature is the same.
    std::optional<std::string> last_applied_search_;
    std::map<std::int64_t, std::string> resolve_request_ids_;
    components::LoadGeneration generation_;
    components::PagePoller poller_;
    components::WeakFactory<NeedsHumanTab> weak_{this};
};

}  // namespace quilvane::ui::pages
