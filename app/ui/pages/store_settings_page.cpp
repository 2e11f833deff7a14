#include "app/ui/pages/store_settings_page.hpp"

#include "app/ui/pages/store_settings_tab.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_store_settings_page(const PageContext& context) {
    return std::make_unique<pages::StoreSettingsTab>(context);
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(store_settings, "Store Settings", ::quilvane::ui::make_store_settings_page)
