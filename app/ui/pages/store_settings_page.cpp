/*
 * Makes the Store Settings page through make_title_page and registers that factory under the key
 * store_settings.
 */
#include "app/ui/pages/store_settings_page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_store_settings_page(const PageContext& context) {
    return make_title_page(context.content, "Store Settings");
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(store_settings, "Store Settings", ::quilvane::ui::make_store_settings_page)
