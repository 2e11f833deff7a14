#pragma once
// The "Sales Sources" page: the store's entry points (posts, campaigns, ads, reels) with
// their product mappings. It loads when built, on "Refresh", on every filter choice and
// search key release, and after every successful change; loads run on workers and are
// numbered, so only the newest answer is shown. The detail read and the changes run on
// the interface thread; a change keeps its request id until it succeeds, so a retry
// repeats the same request. Interface thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/check_list.hpp"
#include "app/ui/components/load_guard.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/page.hpp"
#include "app/ui/tk/inputs.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::pages {

// The source types offered when adding a source; the code is the label in small letters.
extern const std::vector<std::string> SALES_SOURCE_TYPES;

class SalesSourcesTab : public Page {
  public:
    // The add dialog's fields.
    struct AddDialog {
        tk::Widget window;
        tk::Combobox account;
        tk::Combobox type;
        tk::Variable external_id;
        tk::Variable display_name;
        components::TextEntry external_entry, display_entry;
        tk::Widget submit;
        Record accounts = Record::array();  // the choosable accounts, in shown order
    };
    // The mapping dialog: one row per loaded product in loaded order, ticked as mapped;
    // without products the list is not made.
    struct MappingDialog {
        tk::Widget window;
        components::CheckList list;
        tk::Widget submit;
        std::int64_t source_id = 0;
    };

    // Requires an active store (AuthorizationError "An authorized Store must be
    // selected." otherwise), builds the screen and starts the first load.
    explicit SalesSourcesTab(const PageContext& context);
    ~SalesSourcesTab() override;

    tk::Widget frame() const override { return frame_; }
    void refresh() override { refresh(std::nullopt, true); }
    // Loads accounts, products and sources; selects `select` (or keeps the selection)
    // once applied. With `show_loading` the Refresh button is busy meanwhile, and no
    // load starts while it already is.
    void refresh(std::optional<std::int64_t> select, bool show_loading);
    void select_source(std::int64_t source_id);
    void open_add_source();
    void submit_add_source();
    void open_mapping_editor();
    void submit_mappings();
    void remove_mapping(std::int64_t product_id);
    void toggle_active();

    // Views for tests and the benchmark.
    std::optional<std::int64_t> current_source_id() const { return current_source_id_; }
    const Record& sources() const { return all_sources_; }
    const Record& mapping_rows() const { return mapping_rows_; }
    std::uint64_t generation() const { return generation_.current(); }
    std::string count_line() const { return count_label_.cget("text"); }
    std::vector<std::string> metric_values() const;
    tk::Combobox channel_filter() const { return channel_filter_; }
    components::TextEntry search_field() const { return search_; }
    tk::Variable search_variable() const { return search_var_; }
    components::LoadingButton refresh_button() const { return refresh_button_; }
    tk::Widget add_button() const { return add_button_; }
    const std::vector<tk::Widget>& row_cards() const { return row_cards_; }
    tk::Widget list_inner() const { return list_.inner(); }
    tk::Widget detail_title() const { return detail_title_; }
    tk::Widget detail_meta() const { return detail_meta_; }
    tk::Widget detail_badge() const { return detail_badge_; }
    tk::Widget detail_body() const { return detail_body_.inner(); }
    const std::vector<tk::Widget>& remove_buttons() const { return remove_buttons_; }
    tk::Widget toggle_button() const { return toggle_button_; }
    tk::Widget manage_button() const { return manage_button_; }
    AddDialog* add_dialog() { return add_dialog_ ? &*add_dialog_ : nullptr; }
    MappingDialog* mapping_dialog() { return mapping_dialog_ ? &*mapping_dialog_ : nullptr; }
    const std::map<std::string, std::string>& request_ids() const { return request_ids_; }

  private:
    struct LoadAnswer {
        Record accounts, products, sources;
    };
    void build(const tk::Widget& content);
    void build_list(const tk::Widget& card);
    void build_detail(const tk::Widget& card);
    void apply(const LoadAnswer& answer, std::optional<std::int64_t> select);
    void rebuild_filter();
    // One source's card; filled by render_rows for whichever row has its place.
    struct RowCard {
        tk::Widget card, bar, badge, texts, title, meta;
    };
    RowCard make_card(std::size_t index);
    void render_rows();
    void show_empty_detail();
    void show_detail(const Record& source);
    void set_badge(const std::string& english, const char* bg, const char* fg);
    const Record* loaded_row(std::int64_t source_id) const;
    // A modal window transient for the main window: header, line, body, footer.
    struct Modal {
        tk::Widget window, body, footer, cancel;
        int width = 0, height = 0;
    };
    Modal modal(const std::string& title, const std::string& subtitle, const std::string& geometry);
    // Packs Cancel beside the action and lets the window grow to what it holds.
    void finish_modal(Modal m);
    void close_dialogs();
    std::string request_id(const Record& key);
    void drop_request(const Record& key);

    std::shared_ptr<auth::MerchantAppContext> context_;
    std::shared_ptr<tk::MessageBoxes> boxes_;
    // The page context's boxes, else the toolkit's.
    tk::MessageBoxes& boxes() const { return boxes_ ? *boxes_ : tk::message_boxes(); }
    tk::Widget frame_;
    components::LoadingButton refresh_button_;
    components::LoadingButton add_button_;
    std::vector<components::MetricCard> metrics_;
    tk::Widget count_label_;
    tk::Combobox channel_filter_;
    tk::Variable search_var_;
    components::TextEntry search_;
    components::ScrollableFrame list_;
    std::vector<tk::Widget> row_cards_;
    std::vector<RowCard> cards_;   // every card made so far, in list order
    std::size_t shown_cards_ = 0;  // the first cards that are packed
    tk::Widget empty_label_;
    tk::Widget detail_title_, detail_meta_, detail_badge_;
    components::ScrollableFrame detail_body_;
    std::vector<tk::Widget> remove_buttons_;
    tk::Widget toggle_button_, manage_button_;
    std::optional<AddDialog> add_dialog_;
    std::optional<MappingDialog> mapping_dialog_;

    Record all_sources_ = Record::array();
    Record accounts_ = Record::array();
    Record products_ = Record::array();
    Record mapping_rows_ = Record::array();
    std::map<std::int64_t, std::int64_t> mapping_counts_;
    std::map<std::string, std::optional<std::string>> channel_values_;
    std::map<std::string, std::string> request_ids_;
    std::optional<std::int64_t> current_source_id_;
    components::LoadGeneration generation_;
    components::WeakFactory<SalesSourcesTab> weak_{this};
};

}  // namespace quilvane::ui::pages
