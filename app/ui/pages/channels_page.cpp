/*
 * Builds a ChannelsTab from the page context and registers that factory as the channels page.
 */
#include "app/ui/pages/channels_page.hpp"

#include "app/ui/pages/channels_tab.hpp"

namespace quilvane::ui {

std::unique_ptr<Page> make_channels_page(const PageContext& context) {
    return std::make_unique<pages::ChannelsTab>(context);
}

}  // namespace quilvane::ui

QUILVANE_REGISTER_PAGE(channels, "Channels", ::quilvane::ui::make_channels_page)
