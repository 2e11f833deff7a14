#pragma once
// The "Needs Human" page of the workspace (needs_human_tab.hpp).
#include <memory>

#include "app/ui/page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_needs_human_page(const PageContext& context);

}  // namespace quilvane::ui
