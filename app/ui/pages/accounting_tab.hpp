#pragma once
// The Accounting page: the store's current business result and how it was reached,
// a three-bar comparison of revenue and costs, seven operating indicators, the
// operating expenses (added and deleted here) and the returns recorded on orders.
// Everything comes in one accounting summary, loaded on a worker; one load runs at a
// time and a refresh asked for meanwhile (also the one after adding or deleting an
// expense) is dropped. The page does not poll. Interface thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/data_table.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/page.hpp"
#include "app/ui/pages/accounting_figures.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui {

class AccountingTab : public Page {
  public:
    // Builds the page on the content area and starts the first load at once. Without a
    // session in the context nothing is loaded or saved; the page shows what render gets.
    explicit AccountingTab(const PageContext& context);
    ~AccountingTab() override;

    tk::Widget frame() const override { return frame_; }
    // Reloads the summary on a worker; nothing while a load runs.
    void refresh() override;
    // Shows `summary`: notices, stages, result, bars, indicators and both tables.
    void render(const Record& summary);

    bool loading() const { return loading_; }

    // The widgets a test reads, by role.
    struct Views {
        components::LoadingButton refresh_button;
        tk::Widget notice;
        tk::Notebook tabs;
        tk::Widget summary_tab, expenses_tab, returns_tab;
        components::ScrollableFrame summary_scroller;  // in summary_tab
        tk::Widget summary_body;                       // the cards, in summary_scroller
        tk::Widget result_panel, result_stripe, result_title, result_value, result_caption;
        tk::Widget result_card, calculation_card;
        std::vector<tk::Widget> stage_values;  // net sales, gross profit, net profit
        std::vector<tk::Widget> stage_tiles;   // in the same order
        tk::Canvas bars;
        std::vector<tk::Widget> indicator_values;  // orders ... inventory value
        std::vector<tk::Widget> indicator_tiles;
        components::LoadingButton add_button, delete_button;
        tk::Widget dialog;                      // the open "Add expense" dialog, if any
        std::vector<tk::Widget> dialog_inputs;  // date, category, description, amount
        components::LoadingButton save_button;
    };
    const Views& views() const { return views_; }
    components::DataTable& expenses() { return *expenses_; }
    components::DataTable& returns() { return *returns_; }

    // The "+ Add expense" and "Delete expense" buttons' actions.
    void open_add_expense();
    void delete_selected_expense();
    // The dialog's "Save expense": sends what the inputs hold, with a new request id.
    void save_expense();
    // The typed text of a dialog input (0 date, 1 category, 2 description, 3 amount).
    std::string dialog_text(int field) const;
    void set_dialog_text(int field, const std::string& text);

  private:
    void build_header();
    void build_summary_tab();
    void build_expenses_tab();
    void build_returns_tab();
    tk::Widget section_card(const tk::Widget& parent, const std::string& title);
    void set_notice(const std::string& text);
    void paint_result(const Record& summary);
    void draw_bars();
    void fit_to_width(int width);
    tk::MessageBoxes& boxes() const;
    void close_dialog();

    struct BarRow {
        std::string label;
        double value;
        std::string color;
        std::string shown;
    };

    PageContext context_;
    tk::Widget frame_;
    Views views_;
    std::unique_ptr<components::DataTable> expenses_;
    std::unique_ptr<components::DataTable> returns_;
    std::vector<tk::Variable> dialog_vars_;  // the dialog's inputs, in field order
    std::shared_ptr<std::string> currency_ = std::make_shared<std::string>();
    std::vector<BarRow> bar_rows_;
    std::vector<tk::Widget> formulas_;  // wrapped by fit_to_width
    std::vector<tk::Widget> wrapped_;   // the indicators' captions
    std::string notice_;
    int summary_bar_side_ = 0;  // the summary's margin beside its scroll bar
    bool loading_ = false;
    components::WeakFactory<AccountingTab> weak_{this};
};

std::unique_ptr<Page> make_accounting_tab(const PageContext& context);

}  // namespace quilvane::ui
