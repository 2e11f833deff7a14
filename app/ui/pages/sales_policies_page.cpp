#include "app/ui/pages/sales_policies_page.hpp"

#include "app/ui/pages/sales_policies_tab.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_sales_policies_page(const PageContext& context) {
    return std::make_unique<pages::SalesPoliciesTab>(context);
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(sales_policies, "Sales Policies", ::quilvane::ui::make_sales_policies_page)
