#pragma once
// The unified inbox: the store's conversations on the left (searched locally, filtered by
// the server), the selected conversation's timeline and reply composer on the right.
// The list loads on a worker, one load at a time with the newest request waiting, and is
// polled while the page is on show; detail and older-page loads run on workers guarded
// by a request serial. Take over, return to AI and replies block the interface thread.
// Interface thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "app/common/record.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/chat_timeline.hpp"
#include "app/ui/components/inbox_conversation_list.hpp"
#include "app/ui/components/load_guard.hpp"
#include "app/ui/components/page_poller.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/inbox_search.hpp"
#include "app/ui/page.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::signin {
class MerchantAppContext;
}  // namespace quilvane::signin

namespace quilvane::ui::pages {

inline constexpr int INBOX_AUTO_REFRESH_MS = 3000;
inline constexpr int SEARCH_DEBOUNCE_MS = 180;
inline constexpr int INITIAL_MESSAGE_LIMIT = 30;
inline constexpr int OLDER_MESSAGE_PAGE_SIZE = 20;
inline constexpr int INBOX_LIST_LIMIT = 250;

struct InboxChannel {
    const char* label;  // English; shown through tr
    const char* code;   // nullptr: no filter
};
// The channel filter in menu order.
inline constexpr InboxChannel INBOX_CHANNELS[] = {{"All channels", nullptr},
                                                  {"Facebook", "facebook"},
                                                  {"Instagram", "instagram"},
                                                  {"Telegram", "telegram"},
                                                  {"WhatsApp", "whatsapp"}};

// One row's signature, and the list's: the fields whose change means a repaint.
std::string conversation_row_signature(const Record& row);
std::string conversation_list_signature(const Record& rows);
// "MO" for mona, "SH" for Sara Ali Hassan, "?" for blanks only.
std::string customer_initials(std::string_view name);
// The summary line of the shown rows, through tr.
std::string inbox_summary(const Record& rows);

struct InboxListRequest {
    std::optional<std::string> channel;
    bool include_archived = false;
    bool needs_attention = false;
    bool show_errors = true;
    bool only_if_changed = false;
    // A poll's request: the poll ends once the load serving it has ended.
    components::PollDone poll;
};

class InboxTab : public Page {
  public:
    // Needs an active store (AuthorizationError otherwise); builds the screen and starts
    // the first list load.
    explicit InboxTab(const PageContext& context);
    ~InboxTab() override;
    InboxTab(const InboxTab&) = delete;
    InboxTab& operator=(const InboxTab&) = delete;

    tk::Widget frame() const override { return frame_; }
    void set_active(bool active) override;
    // A visible list load.
    void refresh() override { refresh_list(true, false); }
    void refresh_list(bool show_errors, bool only_if_changed);
    // Renders these rows at once, as a list answer.
    void render_rows(const Record& rows);

    void show_selected_conversation();
    void toggle_control();
    void take_over_selected();
    void release_selected();
    void send_selected_reply();
    // The search text changed: the local search runs SEARCH_DEBOUNCE_MS later.
    void search_changed();
    // Return or "Search": the local search runs now.
    void search_now();
    void choose_channel(std::size_t index);
    void toggle_attention();
    void toggle_archived();
    // The timeline asks for the next older page.
    void load_older();

    // ---- state for tests ----
    std::optional<std::int64_t> current_conversation_id() const { return current_id_; }
    const std::optional<Record>& loaded_detail() const { return detail_; }
    const Record& all_rows() const { return all_rows_; }
    bool composer_placeholder() const { return composer_placeholder_; }
    std::optional<std::string> reply_request_id() const;
    const components::PagePoller& poller() const { return poller_; }
    bool list_load_running() const { return list_loads_.running(); }
    const std::optional<InboxListRequest>& waiting_request() const { return list_loads_.waiting(); }

    struct Widgets {
        tk::Widget stats, live, refresh, search_button, channel_button, attention_button,
            archived_button, count_pill, avatar, customer, meta, status, control, send, send_status;
        std::shared_ptr<components::RtlTextInput> search, composer;
        components::InboxConversationList list;
        components::ChatTimeline timeline;
    };
    const Widgets& widgets() const { return w_; }

  private:
    struct DetailFailure {
        std::int64_t id;
        std::string row_signature;
    };

    void build();
    void build_header(const tk::Widget& parent);
    void build_list_panel(const tk::Widget& parent);
    void build_conversation_panel(const tk::Widget& parent);
    void paint_toggles();
    InboxListRequest current_request(bool show_errors, bool only_if_changed) const;
    void start_list_load(const InboxListRequest& request, std::uint64_t ticket);
    void list_answer(std::uint64_t ticket, const InboxListRequest& request,
                     std::optional<Record> rows, std::exception_ptr error);
    void apply_search(std::optional<std::int64_t> keep, bool reload);
    void load_detail(std::int64_t id);
    void detail_answer(std::uint64_t serial, std::int64_t id, std::optional<Record> detail);
    void render_conversation(const Record& detail);
    void set_composer(bool enabled, bool keep_text, std::string_view placeholder);
    void keep_composer_as_unwritten();
    void show_no_selection();
    void older_answer(std::uint64_t serial, std::int64_t id, std::optional<Record> page);
    std::optional<std::string> row_signature_of(std::int64_t id) const;

    std::shared_ptr<signin::MerchantAppContext> context_;
    std::shared_ptr<tk::MessageBoxes> boxes_;
    tk::Widget frame_;
    Widgets w_;
    tk::Variable search_var_;

    std::optional<std::int64_t> current_id_;
    std::optional<Record> detail_;
    Record all_rows_ = Record::array();
    inbox_search::SearchIndex index_;
    std::optional<std::string> last_signature_;
    std::string channel_name_;
    bool attention_only_ = false;
    bool show_archived_ = false;
    bool composer_placeholder_ = false;
    bool composer_shown_enabled_ = false;
    std::optional<std::int64_t> loading_id_;
    bool older_loading_ = false;
    std::optional<DetailFailure> detail_failure_;
    std::optional<std::tuple<std::int64_t, std::string, std::string>> reply_attempt_;
    tk::Timer search_timer_;
    tk::Timer focus_timer_;

    components::LoadGeneration detail_serial_;
    components::LatestWins<InboxListRequest> list_loads_;
    components::PagePoller poller_;
    components::WeakFactory<InboxTab> weak_{this};
};

}  // namespace quilvane::ui::pages
