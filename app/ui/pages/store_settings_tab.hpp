#pragma once
// The Store Settings page: the store's identity and invoice details, its pricing currency
// and its invoice logo, read and written through the session context. The profile is
// loaded on a worker; saving and uploading call the context on the interface thread.
//
// Loads are numbered: only the newest load's answer (or error) is rendered, and the
// render of a save makes every load begun before it stale, so a load that ends after a
// save never paints over the saved values. A load's answer leaves alone every field the
// merchant edited since the form last showed a profile (or since he pressed Refresh),
// and an uploaded logo's answer changes only the logo's line. Interface thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/image_limits.hpp"
#include "app/common/record.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/load_guard.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/page.hpp"
#include "app/ui/tk/inputs.hpp"

namespace quilvane::ui::pages {

// The largest logo the page sends, in bytes: the store's own logo limit.
inline constexpr std::uintmax_t STORE_LOGO_MAX_BYTES = image_limits::MAX_STORE_LOGO_BYTES;

// The seven text fields of the profile, in form order.
inline constexpr std::array<std::string_view, 7> STORE_PROFILE_FIELDS{
    "store_name", "invoice_name", "phone", "email", "address", "tax_number", "invoice_prefix"};

// "name (CODE)" for each catalogue currency, in catalogue order, the name in the
// interface language; with the code of each.
std::vector<std::pair<std::string, std::string>> store_currency_labels();

// The media type of a logo file by its extension in any letter case: "image/png" or
// "image/jpeg", or nothing for any other extension.
std::optional<std::string> logo_content_type(std::string_view filename);

class StoreSettingsTab : public Page {
  public:
    explicit StoreSettingsTab(const PageContext& context);
    ~StoreSettingsTab() override;

    tk::Widget frame() const override { return frame_; }
    // Reloads the profile on a worker, as the Refresh button does: the values shown now
    // give way to the stored ones. Nothing while a load runs.
    void refresh() override;

    // The buttons' actions (the chooser runs its own event loop).
    void save();
    void upload_logo();
    // Uploads the file at `path` as the chooser's answer would.
    void upload_logo_file(const std::string& path);

    bool loading() const { return loading_; }
    // What the form holds: the text of a field of STORE_PROFILE_FIELDS.
    std::string field_text(std::string_view field) const;
    void set_field_text(std::string_view field, std::string_view text);
    const components::TextEntry& field_entry(std::string_view field) const;
    const tk::Combobox& currency_list() const { return currency_; }
    // The code of the shown currency label, or empty for the extra label or none.
    std::string chosen_currency_code() const;
    std::string logo_text() const;
    const components::LoadingButton& refresh_button() const { return refresh_button_; }
    const components::LoadingButton& save_button() const { return save_button_; }
    const components::LoadingButton& upload_button() const { return upload_button_; }

  private:
    void build();
    void build_header(const tk::Widget& parent);
    void build_form(const tk::Widget& card);
    // Starts a load that keeps the merchant's edits (the first one, at construction).
    void load();
    struct RenderScope {
        bool keep_edits = false;  // fields edited since the last render keep their text
        bool logo = true;         // the logo's line takes the profile's
    };
    void render(const Record& profile, RenderScope scope);
    void render_logo(const Record& profile);
    // Renders the answer of a save: earlier loads become stale.
    void render_saved(const Record& profile);
    void end_loading();
    void show_error(std::string_view title, const std::string& message);

    std::shared_ptr<signin::MerchantAppContext> context_;
    PageCallbacks callbacks_;
    std::shared_ptr<tk::MessageBoxes> boxes_;
    tk::Widget frame_;
    components::LoadingButton refresh_button_;
    components::LoadingButton save_button_;
    components::LoadingButton upload_button_;
    std::vector<components::TextEntry> fields_;
    tk::Combobox currency_;
    tk::Widget logo_label_;
    std::vector<std::pair<std::string, std::string>> labels_;  // label -> code, as listed
    bool loading_ = false;
    // What each field, and the currency list, showed at the last render: a field whose
    // text differs has been edited since.
    std::array<std::string, STORE_PROFILE_FIELDS.size()> shown_;
    std::string shown_currency_;
    std::uint64_t logo_uploads_ = 0;
    components::LoadGeneration loads_;
    components::WeakFactory<StoreSettingsTab> weak_{this};
};

}  // namespace quilvane::ui::pages
