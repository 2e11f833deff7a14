#pragma once
// The products table's model: variant rows grouped by product and colour, what one card
// shows (two equal views draw equal cards), and the readers of the page's records.
// Internal to products_table.cpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/components/product_photos.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components::products_table_model {

struct Row {
    std::int64_t product_id = 0;
    std::string product_name;
    double base_price = 0;
    std::int64_t variant_id = 0;
    std::string sku;
    std::string color;
    std::string size;
    long long stock = 0;
    double effective_price = 0;
    bool operator==(const Row&) const = default;
};

struct ColorGroup {
    std::string key;
    std::string label;
    std::vector<Row> rows;
    bool operator==(const ColorGroup&) const = default;
};

struct ProductGroup {
    std::int64_t id = 0;
    std::vector<ColorGroup> colors;
    bool operator==(const ProductGroup&) const = default;
};

struct Photo {
    std::int64_t id = 0;
    std::string color_key;
    bool primary = false;
};

// Everything a card shows; equal views draw equal cards.
struct View {
    std::shared_ptr<const ProductGroup> group;
    bool expanded = false;
    std::vector<bool> colors_expanded;
    std::vector<std::pair<std::int64_t, PhotoState>> photos;  // product first, then colours
    std::string currency;
    bool operator==(const View& o) const {
        return (group == o.group || *group == *o.group) && expanded == o.expanded &&
               colors_expanded == o.colors_expanded && photos == o.photos && currency == o.currency;
    }
};

struct Card {
    tk::Widget frame;
    View view;
    std::vector<std::string> lines;  // size-line paths registered as click targets
    std::optional<bool> selected;    // the border drawn, once drawn
};

struct Target {
    std::int64_t product_id = 0;
    std::optional<std::int64_t> variant_id;
};

inline std::string text_field(const Record& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

inline double number_field(const Record& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

inline long long integer_field(const Record& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_number()) return 0;
    return it->is_number_integer() ? it->get<long long>()
                                   : static_cast<long long>(it->get<double>());
}

}  // namespace quilvane::ui::components::products_table_model
