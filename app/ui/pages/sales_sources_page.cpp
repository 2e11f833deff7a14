#include "app/ui/pages/sales_sources_page.hpp"

#include "app/ui/pages/sales_sources_tab.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_sales_sources_page(const PageContext& context) {
    return std::make_unique<pages::SalesSourcesTab>(context);
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(sales_sources, "Sales Sources", ::quilvane::ui::make_sales_sources_page)
