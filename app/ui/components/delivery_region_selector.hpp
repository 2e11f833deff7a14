#pragma once
// The delivery region selector of the Sales Policies page: a country list, a search over
// the chosen country's areas, bulk buttons over the shown areas, one row per shown area
// with an "Available" and an "Unavailable" box sharing the area's mark, and a summary
// over all 343 areas. Marks live for the selector's life whatever country is shown;
// choosing a country or searching never changes a mark nor reports a change. Interface
// thread only. The selector's frame owns it (Widget::keep); handles returned by `create`
// outlive the frame only as inert objects.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/arab_country_regions.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/tk/inputs.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// "مصر (Egypt)": the country list's text of a country index.
std::string country_choice(std::size_t country);
// The country chosen when the selector is built and when the list shows no known text.
inline constexpr std::size_t DEFAULT_DELIVERY_COUNTRY = 4;  // Egypt

class DeliveryRegionSelector : public std::enable_shared_from_this<DeliveryRegionSelector> {
  public:
    // One shown area: its row and the two boxes, both bound to `mark`.
    struct Row {
        std::size_t region = 0;  // flat index (arab_country_regions.hpp)
        tk::Widget frame, name, available, unavailable;
        tk::Variable mark;  // "1", "-1" or "0"
    };
    // Custom lines found while loading stored lists.
    struct CustomLines {
        std::vector<std::string> supported;
        std::vector<std::string> unsupported;
    };

    // Builds the selector in a new frame under `parent` (not placed: the caller packs
    // it). `on_change` runs after every mark the merchant changes (a box or a bulk
    // button), never for a country choice, a search or a load.
    static std::shared_ptr<DeliveryRegionSelector> create(const tk::Widget& parent,
                                                          std::function<void()> on_change);

    tk::Widget widget() const { return frame_; }

    // The marked keys for `mark` (1 or -1), in table order across all countries.
    std::vector<std::string> selected(int mark) const;
    // Sets every mark from stored lists, chooses the country of the first meant area (the
    // chosen one stays when none is meant), shows the areas again and returns the custom
    // lines for the two free-text fields.
    CustomLines load(const Record& supported, const Record& unsupported);
    // Shows the chosen country's areas that match the search.
    void render();
    // Sets the mark of every shown area, updates the summary and reports a change.
    void mark_displayed(int mark);

    int mark(std::size_t region) const { return marks_.at(region); }
    // Sets one area's mark (1, -1 or 0) as a load would: the summary follows, no change is
    // reported.
    void set_mark(std::size_t region, int mark);
    // Index of the chosen country (Egypt when the list shows no known text).
    std::size_t chosen_country() const;
    // Chooses a country as the merchant would (the areas are shown again).
    void choose_country(std::size_t country);
    // Replaces the search text; the areas are shown again.
    void set_search(std::string_view text);
    std::string search_text() const;
    // Areas now shown, in row order, and their rows.
    const std::vector<Row>& rows() const { return rows_; }
    std::vector<std::size_t> visible_regions() const;
    std::string summary() const { return summary_var_.get(); }

    tk::Combobox country_list() const { return country_list_; }
    tk::Widget search_field() const { return search_.widget(); }
    // 0 "Mark displayed available", 1 "Mark displayed unavailable", 2 "Clear displayed".
    tk::Widget bulk_button(int which) const { return buttons_.at(which); }
    tk::Canvas list_canvas() const { return canvas_; }
    tk::Widget list_inner() const { return inner_; }
    tk::Widget header() const { return header_; }

  private:
    DeliveryRegionSelector() = default;
    void build(const tk::Widget& parent);
    void build_header();
    // The flat indexes of the chosen country's areas that match the search, in order.
    std::vector<std::size_t> matching_regions() const;
    // Shows `regions` in the rows kept from the last redraw (name and mark set again),
    // destroying the rows past them or adding the rows missing.
    void show_rows(const std::vector<std::size_t>& regions);
    void add_rows(const std::vector<std::size_t>& regions, std::size_t from);
    void box_toggled(std::size_t row);
    void wrap_names(int list_width);
    void update_summary();
    void bind_wheel(const tk::Widget& widget, const char* klass);

    tk::Widget frame_;
    // The check boxes' widths in characters, fitted to their captions once per header.
    int unavailable_box_ = 9;
    int available_box_ = 7;
    int name_wrap_ = 0;  // the names' wrap length in the list's width, once it is known
    tk::Combobox country_list_;
    tk::Variable search_var_;
    tk::Variable::Trace search_trace_;
    TextEntry search_;
    std::vector<tk::Widget> buttons_;
    tk::Widget list_frame_;
    tk::Canvas canvas_;
    tk::Widget inner_;
    tk::Widget header_;
    int window_id_ = 0;
    std::string toplevel_;
    tk::Variable summary_var_;
    std::vector<int> marks_;
    std::vector<Row> rows_;
    std::string last_search_;
    std::function<void()> on_change_;
};

}  // namespace quilvane::ui::components
