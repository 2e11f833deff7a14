#include "app/ui/pages/orders_page.hpp"

#include "app/ui/pages/orders_tab.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_orders_page(const PageContext& context) {
    return std::make_unique<OrdersTab>(context);
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(orders, "Orders", ::quilvane::ui::make_orders_page)
