#pragma once
// The "Usage & billing" page of the workspace (pages/usage_tab.hpp).
#include <memory>

#include "app/ui/page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_usage_page(const PageContext& context);

}  // namespace quilvane::ui
