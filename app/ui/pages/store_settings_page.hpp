#pragma once
// The "Store Settings" page of the workspace (pages/store_settings_tab.hpp).
#include <memory>

#include "app/ui/page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_store_settings_page(const PageContext& context);

}  // namespace quilvane::ui
