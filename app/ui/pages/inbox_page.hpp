#pragma once
// The "Inbox" page of the workspace (inbox_tab.hpp).
#include <memory>

#include "app/ui/page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_inbox_page(const PageContext& context);

}  // namespace quilvane::ui
