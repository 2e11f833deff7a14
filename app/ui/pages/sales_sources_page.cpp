/*
 * Registers a page under sales_sources whose maker passes on only the content area and a title.
 */
#include "app/ui/pages/sales_sources_page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_sales_sources_page(const PageContext& context) {
    return make_title_page(context.content, "Sales Sources");
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(sales_sources, "Sales Sources", ::quilvane::ui::make_sales_sources_page)
