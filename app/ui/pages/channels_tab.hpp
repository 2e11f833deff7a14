#pragma once
// The store's customer channels as cards: connection state, connected account and
// credential state, with a Telegram connect (a masked prompt for the BotFather token)
// and a disconnect for connected Facebook or Telegram channels. Loads on a worker in its
// constructor, on "Refresh" and after each successful action; never polls. Connect and
// disconnect block the interface thread. Interface thread only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/page.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::signin {
class MerchantAppContext;
}  // namespace quilvane::signin

namespace quilvane::ui::pages {

// What a card's action row offers, by the first rule that holds.
struct ChannelAction {
    enum class Kind { disconnect, connect_telegram, unavailable, none };
    Kind kind = Kind::none;
    std::string note;  // translated
};
ChannelAction channel_action(const Record& card);

class ChannelsTab : public Page {
  public:
    explicit ChannelsTab(const PageContext& context);
    ~ChannelsTab() override;
    ChannelsTab(const ChannelsTab&) = delete;
    ChannelsTab& operator=(const ChannelsTab&) = delete;

    tk::Widget frame() const override { return frame_; }
    // Loads the channel list; nothing while a load runs.
    void refresh() override;
    void connect_telegram();
    void disconnect(const std::string& channel);

    // ---- state for tests ----
    // The cards shown: the first record of each channel in server order, at most eight.
    const Record& cards() const { return cards_; }
    std::optional<std::string> connect_request_id() const;
    std::optional<std::string> disconnect_request_id(const std::string& channel) const;
    struct Widgets {
        components::LoadingButton refresh;
        std::optional<components::MetricCard> connected, channels, attention;
        tk::Widget grid;
        std::vector<tk::Widget> cards;    // in server order
        std::vector<tk::Widget> actions;  // each card's button, or an empty handle
    };
    const Widgets& widgets() const { return w_; }

  private:
    void build();
    void show_cards(const Record& cards);
    tk::Widget build_card(const tk::Widget& parent, const Record& card, tk::Widget& action);

    std::shared_ptr<signin::MerchantAppContext> context_;
    std::shared_ptr<tk::MessageBoxes> boxes_;
    tk::Widget frame_;
    Widgets w_;
    Record cards_ = Record::array();
    std::map<std::string, std::string> connect_request_ids_;
    std::map<std::string, std::string> disconnect_request_ids_;
    components::WeakFactory<ChannelsTab> weak_{this};
};

}  // namespace quilvane::ui::pages
