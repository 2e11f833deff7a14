#pragma once
// The catalogue browser: product cards that open into colours and then sizes, four
// aligned columns (product and options, stock, price, code or SKU), click to select,
// double-click to edit, photo thumbnails with a larger preview under the pointer. It
// never calls the server: the page hands it the variant and photo records and a loader
// for photo bytes. Only the cards that meet the view exist as widgets (any list length
// costs about one screenful); the others are heights, so the scroll range and every
// place equal the whole list built. A change rebuilds only the drawn cards it touches;
// the screen then equals a full rebuild. Interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/record.hpp"
#include "app/ui/components/product_photos.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

struct ProductsTableOptions {
    std::function<void()> on_double_click;
    // After a click selection, a caret toggle and before on_double_click; never after
    // set_rows, select_variant or select_product.
    std::function<void()> on_select;
    // Without it no photo is fetched and thumbnails stay placeholders.
    PhotoLoader image_content_loader;
};

// Where a preview of `width` by `height` opens beside a thumbnail (screen pixels):
// right of it, else left of it when it would pass the screen's right edge less 12;
// lifted to end 12 above the bottom; never nearer than 12 to the top or left.
struct PreviewPlace {
    int x = 0;
    int y = 0;
    bool operator==(const PreviewPlace&) const = default;
};
PreviewPlace preview_position(int thumb_left, int thumb_right, int thumb_top, int width, int height,
                              int screen_width, int screen_height);

class ProductsTable : public tk::Widget {
  public:
    ProductsTable() = default;
    explicit ProductsTable(const tk::Widget& parent, ProductsTableOptions options = {});

    // Variant records (product_id, product_name, base_price, variant_id, sku, color,
    // size, stock, effective_price) in catalogue order and the currency code; regroups,
    // prunes expansion and selection, and redraws what changed.
    void set_rows(const Record& rows, const std::string& currency);
    // The store's photo records (id, product_id, color, is_primary); prunes the photo
    // caches to them. Does not redraw: call set_rows next.
    void set_images(const Record& rows);
    // Closes the preview and destroys every card; selection, expansion and caches stay.
    // Nothing is drawn again until the next change.
    void clear();
    // Destroys the drawn cards and draws those at the view again (what any change must
    // end up equal to).
    void redraw_all();
    // Expands the variant's product and colour and selects both; false when unlisted.
    bool select_variant(std::int64_t variant_id);
    bool select_product(std::int64_t product_id);
    std::optional<std::int64_t> selected_product_id() const;
    // With only a product selected, the first variant of its first colour.
    std::optional<std::int64_t> selected_variant_id() const;

    int product_count() const;
    int color_count(std::int64_t product_id) const;
    bool is_product_expanded(std::int64_t product_id) const;
    bool is_color_expanded(std::int64_t product_id, std::string_view color) const;

    // Parts for tests and for the page.
    ScrollableFrame scroll_area() const;
    tk::Widget cards_host() const;
    tk::Widget heading() const;
    // The card frame of a listed product while drawn (in or next to the view), else an
    // empty handle.
    tk::Widget card(std::int64_t product_id) const;
    // The open hover preview window, else an empty handle.
    tk::Widget preview() const;
    ProductPhotos& photos();
    // What clicking a widget inside a card does (as button 1 and its double-click).
    void click(const tk::Widget& widget);
    void double_click(const tk::Widget& widget);
    // Presses the caret of a product, or of one of its colours.
    void toggle_product(std::int64_t product_id);
    void toggle_color(std::int64_t product_id, std::string_view color);
    // Opens the preview of a thumbnail label as pointer enter does.
    void open_preview(const tk::Widget& thumbnail);
    void close_preview();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace quilvane::ui::components
