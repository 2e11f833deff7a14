/*
 * Builds the Products page as a plain title page and registers its factory as `products`.
 */
#include "app/ui/pages/products_page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_products_page(const PageContext& context) {
    return make_title_page(context.content, "Products");
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(products, "Products", ::quilvane::ui::make_products_page)
