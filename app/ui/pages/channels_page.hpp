#pragma once
// The "Channels" page of the workspace (channels_tab.hpp).
#include <memory>

#include "app/ui/page.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_channels_page(const PageContext& context);

}  // namespace quilvane::ui
