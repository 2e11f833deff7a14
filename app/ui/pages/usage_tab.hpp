#pragma once
// The Usage and billing page: the store's metered AI replies and what they cost in a
// display currency of the merchant's choice, the discount, the platform's invoices and
// payments for the store and, for a platform owner, every store's usage. Loads and the
// currency change run on workers, one at a time (one busy mark shared by both); their
// answers are dropped once the page is gone. Interface thread only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/data_table.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/page.hpp"
#include "app/ui/tk/inputs.hpp"

namespace quilvane::ui::pages {

// The texts of one usage view as the page shows them (every text already translated).
struct UsageRendering {
    std::vector<std::pair<std::string, std::string>> currencies;  // "CODE — name", code
    std::string display_currency;
    std::string requests, usage, bill;
    std::string discount;
    std::vector<std::vector<std::string>> invoices;  // one row of empty-table text when none
    std::vector<std::vector<std::string>> payments;
};

// Composes the page's texts from a MerchantUsageView in the interface language.
UsageRendering render_usage_view(const Record& view);
// The date part of a timestamp: the first ten characters of the trimmed text, or "—".
std::string usage_date(const Record& value);
// A whole number with commas between thousands ("1,234,567").
std::string with_thousands(long long number);
// One row of the owner's table from a PlatformUsageView store.
std::vector<std::string> owner_row(const Record& store);

class UsageTab : public Page {
  public:
    explicit UsageTab(const PageContext& context);
    ~UsageTab() override;

    tk::Widget frame() const override { return frame_; }
    // Reloads on a worker; nothing while a load or a currency change runs.
    void refresh() override;
    // The drop-down's choice: saves the chosen label's currency on a worker.
    void currency_chosen();
    // Shows a MerchantUsageView as a load or a currency change does.
    void render(const Record& view);
    // Replaces the owner's rows by the stores of a PlatformUsageView; nothing on a page
    // built without the owner's table.
    void render_owner(const Record& platform);

    bool busy() const { return busy_; }
    bool shows_owner_table() const { return owner_table_ != nullptr; }
    const tk::Combobox& currency_list() const { return currency_; }
    const components::LoadingButton& refresh_button() const { return refresh_button_; }
    const components::MetricCard& requests_card() const { return *requests_; }
    const components::MetricCard& usage_card() const { return *usage_; }
    const components::MetricCard& bill_card() const { return *bill_; }
    tk::Widget discount_label() const { return discount_; }
    tk::Treeview invoice_table() const { return invoices_->tree(); }
    tk::Treeview payment_table() const { return payments_->tree(); }
    const tk::Widget& history_tabs() const { return tabs_; }
    // Only for a page built for a platform owner (shows_owner_table()).
    tk::Treeview owner_table() const { return owner_table_->tree(); }

  private:
    struct Loaded {
        Record usage;
        std::optional<Record> platform;
    };
    void build();
    void build_history(const tk::Widget& parent);
    void build_owner_card(const tk::Widget& parent);

    std::shared_ptr<signin::MerchantAppContext> context_;
    std::shared_ptr<tk::MessageBoxes> boxes_;
    tk::Widget frame_;
    components::LoadingButton refresh_button_;
    tk::Combobox currency_;
    tk::Widget discount_;
    std::optional<components::MetricCard> requests_, usage_, bill_;
    tk::Widget tabs_;
    std::unique_ptr<components::DataTable> invoices_, payments_, owner_table_;
    // Over each history table's only row while it holds the empty-table text.
    tk::Widget invoices_notice_, payments_notice_;
    std::vector<std::pair<std::string, std::string>> labels_;  // label -> code, last render
    std::optional<UsageRendering> shown_;                      // the last render's texts
    bool busy_ = false;
    components::WeakFactory<UsageTab> weak_{this};
};

}  // namespace quilvane::ui::pages
