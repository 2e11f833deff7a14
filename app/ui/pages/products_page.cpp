#include "app/ui/pages/products_page.hpp"

#include "app/ui/pages/products_tab.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_products_page(const PageContext& context) {
    return std::make_unique<ProductsTab>(context);
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(products, "Products", ::quilvane::ui::make_products_page)
