#pragma once
// The products table's state: the grouped rows, what is open and selected, and the
// cards drawn. Only the cards in and next to the visible part of the list exist as
// widgets; every other card is a height, measured once per look, so the scroll range and
// the place of each card are those of the whole list built. Internal to the table.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/ui/components/products_table.hpp"
#include "app/ui/components/products_table_model.hpp"

namespace quilvane::ui::components {

struct ProductsTable::State {
    using ProductGroup = products_table_model::ProductGroup;
    using ColorGroup = products_table_model::ColorGroup;
    using Card = products_table_model::Card;
    using View = products_table_model::View;
    using Target = products_table_model::Target;
    using Photo = products_table_model::Photo;
    enum Column { kProductCol, kStockCol, kPriceCol, kSkuCol };

    ProductsTableOptions options;
    tk::Widget self;
    tk::Widget heading;
    ScrollableFrame area;
    tk::Widget host;
    int host_item = 0;
    std::string tag;
    std::string focus_tag;
    std::string toplevel;
    std::unique_ptr<ProductPhotos> photos;

    std::string currency;
    std::vector<std::shared_ptr<const ProductGroup>> groups;
    std::unordered_map<std::int64_t, std::size_t> group_index;
    std::unordered_set<std::int64_t> expanded;
    std::set<std::pair<std::int64_t, std::string>> expanded_colors;
    std::optional<std::int64_t> selected_product;
    std::optional<std::int64_t> selected_variant;
    std::unordered_map<std::int64_t, std::vector<Photo>> photo_rows;
    std::unordered_map<std::string, std::string> fold_cache;

    std::unordered_map<std::int64_t, Card> cards;
    std::vector<std::int64_t> order;  // drawn cards, top to bottom
    std::unordered_map<std::string, Target> targets;
    tk::Widget preview;
    std::optional<std::int64_t> preview_owner;
    std::weak_ptr<State> weak;

    // The list as laid out: each card's height, the top of each card's slot (one more
    // than there are cards: the last is the end), and the drawn range [first, last).
    std::vector<std::string> shapes;
    std::vector<int> heights;
    std::vector<long long> tops;
    std::vector<char> provisional;  // height not yet known for the card's look
    std::size_t first = 0;
    std::size_t last = 0;
    // A card's height for each look (see shape_of), and the last measured card of each
    // product; a card draws the same height for the same look.
    std::unordered_map<std::string, int> shape_heights;
    std::unordered_map<std::int64_t, std::pair<std::string, int>> measured;
    bool cleared = false;  // clear() drew nothing; the next change draws again
    bool placing = false;
    bool probing = false;

    const std::string& fold(const std::string& text);
    const ProductGroup* group(std::int64_t id) const;
    std::optional<std::int64_t> product_photo(std::int64_t product_id) const;
    std::optional<std::int64_t> color_photo(std::int64_t product_id, const std::string& label);
    PhotoState shown_state(std::int64_t photo_id) const;
    View view_of(const std::shared_ptr<const ProductGroup>& g);

    // Drawing (products_table_cards.cpp).
    static int column_of(Column c);  // mirrored in Arabic
    static void lay_out_columns(tk::Widget& frame);
    tk::Widget make(const tk::Widget& parent, std::string_view type, const tk::Options& opts,
                    bool clickable = true);
    void thumbnail(const tk::Widget& parent, std::int64_t product_id, std::int64_t photo_id,
                   int side, const std::string& bg);
    tk::Widget caret(const tk::Widget& parent, bool open, const std::string& bg,
                     std::function<void()> press);
    tk::Widget value_label(const tk::Widget& parent, const std::string& text, Column c,
                           const std::string& bg, const char* font = "body_semibold",
                           const char* color = "text");
    void draw_card(Card& card);
    void draw_card_widgets(Card& card);
    void draw_color(Card& card, const tk::Widget& parent, const ColorGroup& c, bool open,
                    std::int64_t photo_id);
    void style_border(Card& card);
    void open_preview(const tk::Widget& label);
    void close_preview();
    // What decides a card's height: open or not, the kind of each thumbnail, the lines of
    // each text, the selection border. Equal shapes draw equal heights.
    std::string shape_of(const View& view) const;
    // The same for a closed card, without making its view.
    std::string closed_shape(const ProductGroup& g) const;
    // The height of a card of this look, drawn once off the list when not yet known.
    int height_of(const View& view, const std::string& shape);

    // Placement (products_table.cpp).
    void forget_lines(Card& card);
    void drop_card(std::int64_t id);
    void sync();
    void lay_out();
    void stack_tops();
    bool settle_heights();
    void place(std::optional<std::size_t> keep = std::nullopt);
    bool draw_range(std::size_t from, std::size_t to);
    void stack(const std::vector<std::int64_t>& new_order,
               const std::vector<std::int64_t>& created);
    std::string first_after(const std::vector<std::int64_t>& new_order, std::size_t i,
                            const std::unordered_set<std::int64_t>& fresh);
    void set_region();
    std::pair<long long, long long> visible() const;
    bool covers() const;
    void scrolled();
    void reveal(const std::string& path);
    std::optional<std::size_t> index_of_path(const std::string& path) const;
    void clear_cards();
    void restyle_selection(std::optional<std::int64_t> before);
    std::optional<Target> target_of(std::string path) const;
    void click(const std::string& path);
    void double_click(const std::string& path);
    void toggle_product(std::int64_t id);
    void toggle_color_key(std::int64_t id, const std::string& key);

    // Keys (products_table_cards.cpp). The product's caret in its drawn card, or none.
    tk::Widget product_caret(std::int64_t id) const;
    // Up and Down on a caret move to the product above or below (drawn when it is not);
    // Right and Left (mirrored in Arabic) open and close the product.
    void caret_key(const std::string& path, const std::string& key);
    // After a redraw of the card of `id`: the focus that was on `had`, now destroyed,
    // goes to that product's caret.
    void keep_focus_on(std::int64_t id, const std::string& had);
};

}  // namespace quilvane::ui::components
