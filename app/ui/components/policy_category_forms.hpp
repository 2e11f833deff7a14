#pragma once
// The form pane of the Sales Policies page: a navigation column of seven categories
// beside a scrolling area showing the chosen category's form. Every form is built once,
// so edits stay while the merchant moves between categories. Each field is registered
// under its key (`vars`, `texts`, `section_enabled`, `payment_vars`, `proof_rows`), by
// which the page fills the form and reads it back; every edit the merchant makes calls
// the pane's change callback. A "Configure" switch only decides whether its category is
// written; it never disables or hides its fields. Interface thread only; the pane's
// frame owns the object (Widget::keep).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/components/delivery_region_selector.hpp"
#include "app/ui/components/policy_form_mapping.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/tk/inputs.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// A one-line field (a text variable) or a read-only choice field (read through the
// combobox, which maps its shown Arabic back to the logical option).
class PolicyField {
  public:
    PolicyField() = default;
    explicit PolicyField(tk::Variable variable) : variable_(std::move(variable)) {}
    explicit PolicyField(tk::Combobox combo) : combo_(std::move(combo)), is_choice_(true) {}
    // The text: a line's content, or the chosen option as shown (translated).
    std::string get() const;
    // A line takes the text; a choice shows `shown` (an offered option as shown).
    void set(std::string_view shown);
    bool is_choice() const { return is_choice_; }
    const tk::Combobox& combo() const { return combo_; }
    const tk::Variable& variable() const { return variable_; }

  private:
    tk::Variable variable_;
    tk::Combobox combo_;
    bool is_choice_ = false;
};

struct ProofRow {
    tk::Variable claim;
    TextEntry claim_entry;
    tk::Combobox evidence;  // EVIDENCE_OPTIONS as shown
};

class PolicyCategoryForms : public std::enable_shared_from_this<PolicyCategoryForms> {
  public:
    // Navigation texts in order: "Delivery", "Returns & Exchanges", "Warranty",
    // "Payments", "Offers & Discounts", "Proof / Customer Trust", "Service Promises".
    static const std::vector<std::string> CATEGORY_TITLES;

    // Builds the pane in a new frame under `parent` (not placed). `on_change` runs after
    // every edit: switches, boxes, choices, lines, multi-line fields, region marks and
    // bulk region buttons, proof rows. The page decides whether an edit counts (it
    // ignores those made while it fills the form).
    static std::shared_ptr<PolicyCategoryForms> create(const tk::Widget& parent,
                                                       std::function<void()> on_change);

    tk::Widget widget() const { return frame_; }

    // Fields by key.
    std::map<std::string, PolicyField> vars;
    std::map<std::string, std::shared_ptr<RtlTextInput>> texts;
    std::map<std::string, tk::Variable> section_enabled;  // "1" on, "0" off
    std::map<std::string, tk::Variable> payment_vars;     // by method code
    std::vector<ProofRow> proof_rows;
    // Per choice field: shown option -> English option.
    std::map<std::string, std::map<std::string, std::string>> combo_codes;
    std::shared_ptr<DeliveryRegionSelector> regions;

    // A choice field's English option (a shown text without an entry is given unchanged).
    std::string english_option(const std::string& key) const;
    // Shows the English option `english` in choice field `key`.
    void choose_option(const std::string& key, std::string_view english);
    bool enabled(const std::string& section) const;
    void set_enabled(const std::string& section, bool on);
    // A multi-line field's lines, each trimmed, blank lines dropped.
    std::vector<std::string> lines(const std::string& key) const;
    // Replaces a multi-line field's text by `items` joined by line breaks.
    void set_lines(const std::string& key, const std::vector<std::string>& items);
    // Marks from stored region lists; the custom lines go to `delivery_regions_custom`
    // and `delivery_excluded_custom`.
    void load_delivery_regions(const Record& supported, const Record& unsupported);

    // Every value the merchant can edit (fields, choices, multi-line texts, switches,
    // payment boxes, proof rows, region marks), each under a key of its own: comparing
    // two of these tells which fields were edited in between.
    using Values = std::map<std::string, std::string>;
    Values values() const;
    // Puts back values taken by values() (only the keys given); reports no change.
    void restore(const Values& kept);

    // Shows one category (0 .. 6): the others hidden, the scrolling area back at the top.
    void show_category(std::size_t index);
    std::size_t shown_category() const { return shown_; }
    const std::vector<tk::Widget>& nav_buttons() const { return nav_buttons_; }
    const std::vector<tk::Widget>& category_frames() const { return frames_; }
    const ScrollableFrame& scroll_area() const { return scroll_; }
    // The description labels, in building order.
    const std::vector<tk::Widget>& descriptions() const { return descriptions_; }
    // The choice fields that open their list on a click.
    const std::vector<tk::Combobox>& click_open_fields() const { return click_open_; }

  private:
    PolicyCategoryForms() = default;
    void build(const tk::Widget& parent);
    tk::Widget tab(std::string_view title, const std::string& key, std::string_view hint);
    void add_category(std::string_view title, const tk::Widget& frame);
    tk::Widget description(const tk::Widget& parent, std::string_view text, int bottom = 14);
    tk::Widget caption(const tk::Widget& parent, std::string_view label, int above = 8);
    void entry(const tk::Widget& parent, const std::string& key, std::string_view label);
    void combo(const tk::Widget& parent, const std::string& key, std::string_view label,
               const std::vector<std::string>& values);
    void text(const tk::Widget& parent, const std::string& key, std::string_view label,
              int height = 3);
    tk::Widget switch_box(const tk::Widget& parent, const std::string& key,
                          std::string_view title_word);
    tk::Combobox choice_list(const tk::Widget& parent, const std::vector<std::string>& english);
    void open_on_click(const tk::Combobox& field);
    void build_delivery();
    void build_returns();
    void build_warranty();
    void build_payments();
    void build_offers();
    void build_proof();
    void build_promises();
    void changed() const;

    tk::Widget frame_;
    tk::Widget nav_;
    ScrollableFrame scroll_;
    std::vector<tk::Widget> nav_buttons_;
    std::vector<tk::Widget> frames_;
    std::vector<tk::Widget> descriptions_;
    std::vector<tk::Combobox> click_open_;
    std::vector<tk::Variable::Trace> traces_;
    std::map<std::string, tk::Timer> open_tasks_;
    tk::Timer scroll_task_;
    std::size_t shown_ = 0;
    std::function<void()> on_change_;
};

}  // namespace quilvane::ui::components
