/*
 * Registers an Orders page whose factory passes the content widget and title to make_title_page.
 */
#include "app/ui/pages/orders_page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_orders_page(const PageContext& context) {
    return make_title_page(context.content, "Orders");
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(orders, "Orders", ::quilvane::ui::make_orders_page)
