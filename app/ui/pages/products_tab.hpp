#pragma once
// The Products page: four metrics over the whole catalogue, a local search, the product
// table, and adding, editing and deleting products (the editor is a modal window owned
// by the page). The catalogue and the photo list load together on a worker; a deletion
// calls the service on the interface thread. Interface thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/products_table.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/page.hpp"
#include "app/ui/store_activity.hpp"

namespace quilvane::ui {

class ProductEditor;

struct ProductMetrics {
    std::int64_t products = 0;
    std::int64_t variants = 0;
    std::int64_t units = 0;
    std::int64_t low_stock = 0;  // a missing stock counts 0, so low
    bool operator==(const ProductMetrics&) const = default;
};
ProductMetrics product_metrics(const Record& rows);

// The rows whose name, description, SKU, colour and size (lower-cased, joined by single
// blanks) contain the trimmed, lower-cased query; all rows for an empty one.
Record filter_product_rows(const Record& rows, std::string_view query);
// Each row's lower-cased search text, made once per load (off the interface thread), so
// that a keystroke only compares.
std::vector<std::string> product_search_texts(const Record& rows);
// filter_product_rows over texts made by product_search_texts(rows).
Record filter_product_rows(const Record& rows, const std::vector<std::string>& texts,
                           std::string_view query);

// "N variants shown" / "1 variant shown", in English (the count line passes it through tr).
std::string variants_shown(std::size_t count);

class ProductsTab : public Page {
  public:
    // Fails with the context's authorization error without an active store.
    explicit ProductsTab(const PageContext& context);
    ~ProductsTab() override;

    tk::Widget frame() const override { return frame_; }
    // Reloads the catalogue and the photos; refused while a reload runs.
    void refresh() override;
    void add_product();
    void edit_selected();
    void delete_selected();
    // Shows the loaded rows that match the search and selects `variant` when given.
    void apply_filter(std::optional<std::int64_t> variant = std::nullopt);
    // Enables Edit and Delete exactly when a product is selected.
    void selection_changed();

    // What the editor and the tests use.
    signin::MerchantAppContext& session() const { return *context_.session; }
    const PageContext& context() const { return context_; }
    const std::string& currency() const { return currency_; }
    const Record& all_rows() const { return all_rows_; }
    Record& all_images() { return all_images_; }
    components::ProductsTable& table() { return table_; }
    components::LoadingButton refresh_button() const { return refresh_button_; }
    tk::Widget add_button() const { return add_button_; }
    tk::Widget edit_button() const { return edit_button_; }
    tk::Widget delete_button() const { return delete_button_; }
    components::RtlTextInput& search_input() const { return *search_; }
    tk::Variable& search_var() { return search_var_; }
    std::string count_text() const { return count_var_.get(); }
    // The four metric values, left to right.
    std::vector<std::string> metric_values();
    // Filters applied so far (one per text change, however many key events).
    int filters_applied() const { return filters_applied_; }
    // The open editor, or null.
    ProductEditor* editor() const { return editor_.get(); }
    // Closes the editor (it calls this when it ends).
    void close_editor();

  private:
    void build();
    void search_event();
    void open_editor(const Record& rows);

    PageContext context_;
    Record store_;
    std::string currency_;
    Record all_rows_ = Record::array();
    Record all_images_ = Record::array();
    std::vector<std::string> search_texts_;
    tk::Widget frame_;
    tk::Variable search_var_;
    tk::Variable count_var_;
    std::vector<components::MetricCard> metrics_;
    components::ProductsTable table_;
    components::LoadingButton refresh_button_;
    tk::Widget add_button_;
    tk::Widget edit_button_;
    tk::Widget delete_button_;
    std::shared_ptr<components::RtlTextInput> search_;
    std::optional<std::string> filtered_text_;
    int filters_applied_ = 0;
    std::unique_ptr<ProductEditor> editor_;
    components::WeakFactory<ProductsTab> weak_{this};
};

}  // namespace quilvane::ui
