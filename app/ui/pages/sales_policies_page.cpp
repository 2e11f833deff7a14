/*
 * Registers the Sales Policies page with a factory that makes a titled page in the content widget.
 */
#include "app/ui/pages/sales_policies_page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_sales_policies_page(const PageContext& context) {
    return make_title_page(context.content, "Sales Policies");
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(sales_policies, "Sales Policies", ::quilvane::ui::make_sales_policies_page)
