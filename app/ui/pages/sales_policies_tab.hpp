#pragma once
// The "Sales Policies" page: the business facts the AI sales agent may share, edited in
// seven categories and saved as one document with the loaded version and a request id.
// It loads the first time it is shown, not when built: a worker reads the stored policy
// and leaves the answer in a one-slot queue that the page looks into every 20 ms. The
// save runs on the interface thread. Interface thread only; the page's frame is a child
// of the content area and goes with the page.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/policy_category_forms.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/page.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::pages {

// Period of the look into the load's one-slot queue.
inline constexpr int POLICY_QUEUE_POLL_MS = 20;

// The number fields are read as the document holds them (policy_form_mapping.hpp).
using components::read_policy_number;

class SalesPoliciesTab : public Page {
  public:
    // Builds the whole page with every switch off and every field empty or at its first
    // option, the status "Loading..."; makes no request.
    explicit SalesPoliciesTab(const PageContext& context);
    ~SalesPoliciesTab() override;

    tk::Widget frame() const override { return frame_; }
    // True starts a load when none has succeeded yet.
    void set_active(bool active) override;
    // Loads the stored policy ("Reload"): the form as it is now gives way to the stored
    // one, while edits made during the load stay. Nothing while a load is in flight.
    void refresh() override;
    // Builds the document and saves it ("Save policies").
    void save();
    // The document the form describes; InvalidValue at the first refusal.
    Record collect() const;
    // Fills the form from a policy view, as a save does: takes its version, drops the
    // pending document and id, shows its preview and "Saved" or "Not configured". Edits
    // reported meanwhile do not count.
    void fill(const Record& view);

    // Views for tests.
    std::string status() const { return status_; }
    components::PolicyCategoryForms& forms() const { return *forms_; }
    std::shared_ptr<components::RtlTextInput> preview() const { return preview_; }
    tk::Widget reload_button() const { return reload_; }
    tk::Widget save_button() const { return save_button_; }
    tk::Widget status_label() const { return status_label_; }
    // Shows a status (English, translated here) whole on its own line under the buttons,
    // wrapped to the header's width; the buttons stay where they are.
    void set_status(std::string_view english);
    std::int64_t loaded_version() const { return loaded_version_; }
    bool loaded_once() const { return loaded_once_; }
    bool refresh_running() const { return refresh_running_; }
    const std::optional<std::string>& pending_payload() const { return pending_payload_; }
    const std::optional<std::string>& pending_request_id() const { return pending_request_id_; }

  private:
    struct LoadSlot;
    void build(const tk::Widget& content);
    void build_header();
    void build_body();
    void set_buttons(bool reload_on, bool save_on);
    void watch_slot(std::shared_ptr<LoadSlot> slot);
    // Starts a load whose answer keeps every field that differs from `baseline` when it
    // arrives (what the merchant typed meanwhile).
    void load(components::PolicyCategoryForms::Values baseline);
    void load_finished(const Record* view, std::exception_ptr error);
    // fill(view), except that with a baseline the fields edited since it was taken keep
    // what they hold (the status then reads "Unsaved changes").
    void fill(const Record& view, const components::PolicyCategoryForms::Values* baseline);
    void fill_form(const Record& policy);
    void show_preview(const Record& rows);
    void edited();

    std::shared_ptr<signin::MerchantAppContext> context_;
    std::shared_ptr<tk::Scheduler> scheduler_;
    std::shared_ptr<tk::MessageBoxes> boxes_;
    // The page context's boxes, else the toolkit's.
    tk::MessageBoxes& boxes() const { return boxes_ ? *boxes_ : tk::message_boxes(); }
    tk::Widget frame_;
    tk::Widget status_label_;
    tk::Widget reload_;
    tk::Widget save_button_;
    std::shared_ptr<components::PolicyCategoryForms> forms_;
    std::shared_ptr<components::RtlTextInput> preview_;
    std::string status_;
    bool loading_ = false;
    bool loaded_once_ = false;
    bool refresh_running_ = false;
    std::int64_t loaded_version_ = 0;
    std::optional<std::string> pending_payload_;
    std::optional<std::string> pending_request_id_;
    // What the form held after its last fill (or when built), and the running load's
    // baseline.
    components::PolicyCategoryForms::Values shown_values_;
    components::PolicyCategoryForms::Values load_baseline_;
    // The stored parts the form does not show, sent back with the next save.
    Record kept_promotions_ = Record::array();
    Record kept_claims_ = Record::array();
    tk::Timer slot_timer_;
    components::WeakFactory<SalesPoliciesTab> weak_{this};
};

}  // namespace quilvane::ui::pages
