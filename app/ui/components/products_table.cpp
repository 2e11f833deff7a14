#include "app/ui/components/products_table.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/common/product_code.hpp"
#include "app/common/text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/products_table_model.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::components {
namespace {

using mirror::anchor;

using namespace products_table_model;

constexpr std::string_view kStateKey = "_products_table";
constexpr const char* kColorEdge = "#C7D7F4";
constexpr const char* kColorHeader = "#F3F7FF";
constexpr int kProductThumb = 48;
constexpr int kColorThumb = 38;

enum Column { kProductCol, kStockCol, kPriceCol, kSkuCol };
constexpr int kMinWidth[] = {300, 95, 130, 185};

std::string money(double value, const std::string& currency) {
    return fmt::format("{:.2f} {}", value, currency);
}

int column(Column c) { return is_rtl() ? 3 - static_cast<int>(c) : static_cast<int>(c); }

void lay_columns(tk::Widget& frame) {
    for (int c = 0; c < 4; ++c) {
        frame.grid_columnconfigure(column(static_cast<Column>(c)),
                                   {{"minsize", kMinWidth[c]}, {"weight", c == 0 ? 1 : 0}});
    }
}

// The Tk class of the widget types the cards use.
std::string klass(std::string_view type) {
    if (type == "frame") return "Frame";
    if (type == "label") return "Label";
    return "Button";
}

std::string caret_glyph(bool expanded) {
    if (expanded) return "▼";
    return is_rtl() ? "◀" : "▶";
}

}  // namespace

PreviewPlace preview_position(int thumb_left, int thumb_right, int thumb_top, int width, int height,
                              int screen_width, int screen_height) {
    int x = thumb_right + 10;
    int y = thumb_top;
    if (x + width > screen_width - 12) x = thumb_left - width - 10;
    y = std::min(y, screen_height - height - 12);
    return {std::max(12, x), std::max(12, y)};
}

struct ProductsTable::State {
    ProductsTableOptions options;
    tk::Widget self;
    tk::Widget heading;
    ScrollableFrame area;
    tk::Widget host;
    std::string tag;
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
    std::weak_ptr<State> weak;

    const std::string& fold(const std::string& text) {
        auto it = fold_cache.find(text);
        if (it != fold_cache.end()) return it->second;
        return fold_cache.emplace(text, text::casefold(text::trim(text))).first->second;
    }

    const ProductGroup* group(std::int64_t id) const {
        auto it = group_index.find(id);
        return it == group_index.end() ? nullptr : groups[it->second].get();
    }

    std::optional<std::int64_t> product_photo(std::int64_t product_id) const {
        auto it = photo_rows.find(product_id);
        if (it == photo_rows.end() || it->second.empty()) return std::nullopt;
        for (const Photo& p : it->second) {
            if (p.primary) return p.id;
        }
        return it->second.front().id;
    }

    std::optional<std::int64_t> color_photo(std::int64_t product_id, const std::string& label) {
        auto it = photo_rows.find(product_id);
        if (it == photo_rows.end()) return std::nullopt;
        const std::string& key = fold(label);
        for (const Photo& p : it->second) {
            if (p.color_key == key) return p.id;
        }
        return std::nullopt;
    }

    PhotoState shown_state(std::int64_t photo_id) const {
        const PhotoState s = photos->state(photo_id);
        return s == PhotoState::Unknown ? PhotoState::Pending : s;
    }

    View view_of(const std::shared_ptr<const ProductGroup>& g) {
        View v;
        v.group = g;
        v.expanded = expanded.count(g->id) != 0;
        v.currency = currency;
        auto add_photo = [&](std::optional<std::int64_t> id) {
            if (id) {
                v.photos.emplace_back(*id, shown_state(*id));
            } else {
                v.photos.emplace_back(-1, PhotoState::Unknown);
            }
        };
        add_photo(product_photo(g->id));
        if (v.expanded) {
            for (const ColorGroup& c : g->colors) {
                v.colors_expanded.push_back(expanded_colors.count({g->id, c.key}) != 0);
                add_photo(color_photo(g->id, c.label));
            }
        }
        return v;
    }

    // A widget of the card that answers clicks through the table's binding tag.
    tk::Widget make(const tk::Widget& parent, std::string_view type, const tk::Options& opts,
                    bool clickable = true) {
        tk::Widget w = tk::Widget::create(parent, type, opts);
        if (clickable) {
            tk::interp().call(
                {"bindtags", w.path(),
                 std::vector<std::string>{tag, w.path(), klass(type), toplevel, "all"}});
        }
        return w;
    }

    void thumbnail(const tk::Widget& parent, std::int64_t product_id, std::int64_t photo_id,
                   int side, const std::string& bg) {
        std::shared_ptr<tk::Photo> image = photos->scaled(photo_id, side);
        if (!image) {
            const bool failed = photos->state(photo_id) == PhotoState::Failed;
            tk::Widget holder = make(parent, "label",
                                     {{"text", failed ? "!" : "…"},
                                      {"foreground", COLORS.at(failed ? "danger" : "muted")},
                                      {"background", color::surface},
                                      {"highlightthickness", 1},
                                      {"highlightbackground", color::border},
                                      {"width", std::max(3, side / 12)},
                                      {"height", std::max(2, side / 24)}});
            holder.pack({{"side", mirror::start_side()}, {"padx", 7}});
            photos->request(product_id, photo_id);
            return;
        }
        tk::Widget label = make(parent, "label",
                                {{"image", image},
                                 {"width", side + 4},
                                 {"height", side + 4},
                                 {"background", bg},
                                 {"cursor", "hand2"},
                                 {"highlightthickness", 1},
                                 {"highlightbackground", color::border}});
        label.keep("image", image);
        label.set_marker("_photo", true);
        label.keep("_photo_id", std::make_shared<std::int64_t>(photo_id));
        label.pack({{"side", mirror::start_side()}, {"padx", 7}});
        label.bind("<Enter>", [weak = weak, label](tk::Event&) {
            if (auto s = weak.lock()) s->open_preview(label);
        });
        label.bind("<Leave>", [weak = weak](tk::Event&) {
            if (auto s = weak.lock()) s->close_preview();
        });
    }

    tk::Widget caret(const tk::Widget& parent, bool open, const std::string& bg,
                     std::function<void()> press) {
        tk::Widget b = make(parent, "button",
                            {{"text", caret_glyph(open)},
                             {"relief", "flat"},
                             {"borderwidth", 0},
                             {"background", bg},
                             {"foreground", color::primary_hover},
                             {"activebackground", color::selected},
                             {"padx", 8},
                             {"cursor", "hand2"},
                             {"command", tk::Value(std::move(press))}},
                            false);
        b.pack({{"side", mirror::start_side()}});
        return b;
    }

    tk::Widget value_label(const tk::Widget& parent, const std::string& text, Column c,
                           const std::string& bg, const char* font = "body_semibold",
                           const char* color = "text") {
        tk::Widget l = make(parent, "label",
                            {{"text", text},
                             {"font", FONTS.at(font)},
                             {"foreground", COLORS.at(color)},
                             {"background", bg},
                             {"anchor", "center"}});
        l.grid({{"row", 0}, {"column", column(c)}, {"padx", 6}, {"sticky", "ew"}});
        return l;
    }

    void draw_card(Card& card) {
        const ProductGroup& g = *card.view.group;
        const Row& first = g.colors.front().rows.front();
        const std::string soft = color::primary_soft;
        tk::Widget header =
            make(card.frame, "frame",
                 {{"background", soft}, {"padx", 10}, {"pady", 10}, {"cursor", "hand2"}});
        header.pack({{"fill", "x"}});
        lay_columns(header);
        tk::Widget cell = make(header, "frame", {{"background", soft}});
        cell.grid({{"row", 0}, {"column", column(kProductCol)}, {"padx", 6}, {"sticky", "ew"}});
        const std::int64_t id = g.id;
        caret(cell, card.view.expanded, soft, [weak = weak, id] {
            if (auto s = weak.lock()) s->toggle_product(id);
        });
        if (card.view.photos[0].first >= 0) {
            thumbnail(cell, id, card.view.photos[0].first, kProductThumb, soft);
        }
        tk::Widget name = make(cell, "label",
                               {{"text", first.product_name},
                                {"font", tk::FontToken{"Segoe UI Semibold", 11}},
                                {"foreground", color::text},
                                {"background", soft},
                                {"anchor", anchor()},
                                {"padx", 4}});
        name.pack({{"side", mirror::start_side()}, {"fill", "x"}, {"expand", 1}});
        long long stock = 0;
        std::size_t variants = 0;
        for (const ColorGroup& c : g.colors) {
            for (const Row& r : c.rows) stock += r.stock;
            variants += c.rows.size();
        }
        value_label(header, std::to_string(stock), kStockCol, soft);
        value_label(header, money(first.base_price, card.view.currency), kPriceCol, soft);
        value_label(header, catalog::product_public_code(id), kSkuCol, soft);
        tk::Widget summary = make(header, "frame", {{"background", soft}});
        summary.grid({{"row", 1},
                      {"column", column(kProductCol)},
                      {"padx", 6},
                      {"pady", std::vector<std::string>{"3", "0"}},
                      {"sticky", anchor()}});
        const std::string pills[] = {
            tr("{colors} colors", {{"colors", static_cast<long long>(g.colors.size())}}),
            tr("{options} sizes", {{"options", static_cast<long long>(variants)}})};
        for (int i = 0; i < 2; ++i) {
            tk::Widget pill = make(summary, "label",
                                   {{"text", pills[i]},
                                    {"background", color::surface_alt},
                                    {"foreground", color::muted},
                                    {"font", font::small},
                                    {"padx", 7},
                                    {"pady", 2}});
            const bool second = i == 1;
            const std::vector<std::string> gap{second && !is_rtl() ? "5" : "0",
                                               second && is_rtl() ? "5" : "0"};
            pill.pack({{"side", mirror::start_side()}, {"padx", gap}});
        }
        if (!card.view.expanded) return;
        tk::Widget colors =
            make(card.frame, "frame", {{"background", color::surface}, {"padx", 12}, {"pady", 10}});
        colors.pack({{"fill", "x"}});
        for (std::size_t i = 0; i < g.colors.size(); ++i) {
            draw_color(card, colors, g.colors[i], card.view.colors_expanded[i],
                       card.view.photos[i + 1].first);
        }
    }

    void draw_color(Card& card, const tk::Widget& parent, const ColorGroup& c, bool open,
                    std::int64_t photo_id) {
        const std::int64_t id = card.view.group->id;
        tk::Widget shell = make(parent, "frame",
                                {{"background", color::surface},
                                 {"highlightthickness", 1},
                                 {"highlightbackground", kColorEdge},
                                 {"highlightcolor", kColorEdge}});
        shell.pack({{"fill", "x"}, {"pady", 5}});
        tk::Widget header =
            make(shell, "frame",
                 {{"background", kColorHeader}, {"padx", 10}, {"pady", 8}, {"cursor", "hand2"}});
        header.pack({{"fill", "x"}});
        lay_columns(header);
        tk::Widget cell = make(header, "frame", {{"background", kColorHeader}});
        cell.grid({{"row", 0}, {"column", column(kProductCol)}, {"padx", 18}, {"sticky", "ew"}});
        caret(cell, open, kColorHeader, [weak = weak, id, key = c.key] {
            if (auto s = weak.lock()) s->toggle_color_key(id, key);
        });
        if (photo_id >= 0) thumbnail(cell, id, photo_id, kColorThumb, kColorHeader);
        tk::Widget label = make(cell, "label",
                                {{"text", c.label},
                                 {"font", font::body_semibold},
                                 {"foreground", color::primary_hover},
                                 {"background", kColorHeader},
                                 {"anchor", anchor()},
                                 {"padx", 4}});  // bold Arabic overhangs its edge
        label.pack({{"side", mirror::start_side()}, {"fill", "x"}, {"expand", 1}});
        long long stock = 0;
        for (const Row& r : c.rows) stock += r.stock;
        value_label(header, std::to_string(stock), kStockCol, kColorHeader);
        if (!open) return;
        tk::Widget sizes = make(shell, "frame", {{"background", color::surface}});
        sizes.pack({{"fill", "x"}});
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const Row& r = c.rows[i];
            const std::string bg = COLORS.at(i % 2 == 0 ? "surface" : "surface_alt");
            tk::Widget line =
                make(sizes, "frame",
                     {{"background", bg}, {"padx", 10}, {"pady", 8}, {"cursor", "hand2"}});
            line.pack({{"fill", "x"}});
            lay_columns(line);
            targets[line.path()] = Target{id, r.variant_id};
            card.lines.push_back(line.path());
            const std::string size = r.size.empty() ? tr("One size") : r.size;
            tk::Widget name = make(line, "label",
                                   {{"text", "•  " + size},
                                    {"font", font::body},
                                    {"foreground", color::text},
                                    {"background", bg},
                                    {"anchor", anchor()}});
            name.grid(
                {{"row", 0}, {"column", column(kProductCol)}, {"padx", 34}, {"sticky", "ew"}});
            value_label(line, std::to_string(r.stock), kStockCol, bg, "body");
            value_label(line, money(r.effective_price, card.view.currency), kPriceCol, bg, "body");
            value_label(line, r.sku, kSkuCol, bg, "body", "muted");
        }
    }

    // Redraws the border only when the card's selection changed: a change touches
    // two cards, not all of them.
    void style_border(Card& card) {
        const bool selected = selected_product && *selected_product == card.view.group->id;
        if (card.selected == selected) return;
        card.selected = selected;
        const std::string color = COLORS.at(selected ? "primary" : "border");
        card.frame.configure({{"highlightthickness", selected ? 2 : 1},
                              {"highlightbackground", color},
                              {"highlightcolor", color}});
    }

    void forget_lines(Card& card) {
        for (const auto& path : card.lines) targets.erase(path);
        card.lines.clear();
    }

    void drop_card(std::int64_t id) {
        auto it = cards.find(id);
        if (it == cards.end()) return;
        forget_lines(it->second);
        targets.erase(it->second.frame.path());
        if (it->second.frame.exists()) it->second.frame.destroy();
        cards.erase(it);
    }

    // Brings the cards in line with the groups, rebuilding only those whose view changed.
    void sync() {
        close_preview();
        std::unordered_set<std::int64_t> listed;
        for (const auto& g : groups) listed.insert(g->id);
        std::vector<std::int64_t> gone;
        for (const auto& [id, card] : cards) {
            if (listed.count(id) == 0) gone.push_back(id);
        }
        for (std::int64_t id : gone) drop_card(id);
        std::vector<std::int64_t> kept_order;
        for (std::int64_t id : order) {
            if (cards.count(id) != 0) kept_order.push_back(id);
        }
        std::vector<std::int64_t> new_order;
        new_order.reserve(groups.size());
        std::vector<std::int64_t> kept_now;
        std::vector<std::int64_t> created;
        for (const auto& g : groups) {
            new_order.push_back(g->id);
            View view = view_of(g);
            auto it = cards.find(g->id);
            if (it == cards.end()) {
                Card card;
                card.frame = tk::Widget::create(host, "frame", {{"background", color::surface}});
                targets[card.frame.path()] = Target{g->id, std::nullopt};
                card.view = std::move(view);
                it = cards.emplace(g->id, std::move(card)).first;
                style_border(it->second);
                draw_card(it->second);
                created.push_back(g->id);
                continue;
            }
            kept_now.push_back(g->id);
            Card& card = it->second;
            if (!(card.view == view)) {
                forget_lines(card);
                for (tk::Widget child : card.frame.children()) child.destroy();
                card.view = std::move(view);
                draw_card(card);
            } else {
                card.view.group = g;
            }
            style_border(card);
        }
        if (kept_now != kept_order) {
            for (std::int64_t id : new_order) {
                tk::Widget& f = cards.at(id).frame;
                f.pack_forget();
                tk::interp().call({"raise", f.path()});
            }
            for (std::int64_t id : new_order) {
                cards.at(id).frame.pack({{"fill", "x"}, {"padx", 5}, {"pady", 6}});
            }
        } else if (!created.empty()) {
            place_created(new_order, created);
        }
        order = std::move(new_order);
        area.sync_scrollregion();
    }

    // Packs and stacks new cards among the kept ones as a full build would have them.
    void place_created(const std::vector<std::int64_t>& new_order,
                       const std::vector<std::int64_t>& created) {
        std::unordered_set<std::int64_t> fresh(created.begin(), created.end());
        if (fresh.size() == new_order.size()) {
            // A first build: creation order is already the stacking and packing order.
            for (std::int64_t id : new_order) {
                cards.at(id).frame.pack({{"fill", "x"}, {"padx", 5}, {"pady", 6}});
            }
            return;
        }
        const tk::Widget* previous = nullptr;
        for (std::size_t i = 0; i < new_order.size(); ++i) {
            tk::Widget& f = cards.at(new_order[i]).frame;
            if (fresh.count(new_order[i]) != 0) {
                tk::Options opts{{"fill", "x"}, {"padx", 5}, {"pady", 6}};
                if (previous) {
                    opts.emplace_back("after", previous->path());
                    tk::interp().call({"raise", f.path(), previous->path()});
                } else {
                    const std::string first_kept = first_after(new_order, i, fresh);
                    if (!first_kept.empty()) {
                        opts.emplace_back("before", first_kept);
                        tk::interp().call({"lower", f.path(), first_kept});
                    }
                }
                f.pack(opts);
            }
            previous = &f;
        }
    }

    std::string first_after(const std::vector<std::int64_t>& new_order, std::size_t i,
                            const std::unordered_set<std::int64_t>& fresh) {
        for (std::size_t j = i + 1; j < new_order.size(); ++j) {
            if (fresh.count(new_order[j]) == 0) return cards.at(new_order[j]).frame.path();
        }
        return {};
    }

    void clear_cards() {
        close_preview();
        for (auto& [id, card] : cards) {
            if (card.frame.exists()) card.frame.destroy();
        }
        cards.clear();
        targets.clear();
        order.clear();
        if (area.valid()) area.sync_scrollregion();
    }

    void restyle_selection(std::optional<std::int64_t> before) {
        for (auto id : {before, selected_product}) {
            if (!id) continue;
            auto it = cards.find(*id);
            if (it != cards.end()) style_border(it->second);
        }
    }

    std::optional<Target> target_of(std::string path) const {
        while (!path.empty()) {
            auto it = targets.find(path);
            if (it != targets.end()) return it->second;
            const auto dot = path.rfind('.');
            if (dot == std::string::npos || dot == 0) break;
            path.resize(dot);
        }
        return std::nullopt;
    }

    void click(const std::string& path) {
        auto t = target_of(path);
        if (!t) return;
        const auto before = selected_product;
        selected_product = t->product_id;
        selected_variant = t->variant_id;
        restyle_selection(before);
        if (options.on_select) options.on_select();
    }

    void double_click(const std::string& path) {
        auto t = target_of(path);
        if (!t) return;
        const auto before = selected_product;
        selected_product = t->product_id;
        restyle_selection(before);
        if (options.on_select) options.on_select();
        if (options.on_double_click) options.on_double_click();
    }

    void toggle_product(std::int64_t id) {
        selected_product = id;
        selected_variant.reset();
        if (!expanded.erase(id)) expanded.insert(id);
        sync();
        if (options.on_select) options.on_select();
    }

    void toggle_color_key(std::int64_t id, const std::string& key) {
        selected_product = id;
        selected_variant.reset();
        if (!expanded_colors.erase({id, key})) expanded_colors.insert({id, key});
        sync();
        if (options.on_select) options.on_select();
    }

    void open_preview(const tk::Widget& label) {
        auto id = label.kept("_photo_id");
        if (!id || !label.exists()) return;
        const std::int64_t photo_id = *std::static_pointer_cast<std::int64_t>(id);
        std::shared_ptr<tk::Photo> image = photos->scaled(photo_id, kTablePreviewSide);
        if (!image) return;
        close_preview();
        preview = tk::Widget::create(self, "toplevel", {{"background", color::surface}});
        preview.wm("overrideredirect", {1});
        preview.wm("attributes", {"-topmost", 1});
        tk::Widget box = tk::Widget::create(preview, "frame",
                                            {{"background", color::surface},
                                             {"padx", 8},
                                             {"pady", 8},
                                             {"highlightthickness", 2},
                                             {"highlightbackground", color::primary},
                                             {"highlightcolor", color::primary}});
        box.pack();
        tk::Widget picture = tk::Widget::create(
            box, "label", {{"image", image}, {"background", color::surface}, {"borderwidth", 0}});
        picture.keep("image", image);
        picture.pack();
        preview.update_idletasks();
        const PreviewPlace at = preview_position(
            label.rootx(), label.rootx() + label.width(), label.rooty(), preview.reqwidth(),
            preview.reqheight(), label.screenwidth(), label.screenheight());
        preview.geometry(fmt::format("+{}+{}", at.x, at.y));
    }

    void close_preview() {
        if (preview.valid() && preview.exists()) preview.destroy();
        preview = tk::Widget();
    }
};

ProductsTable::ProductsTable(const tk::Widget& parent, ProductsTableOptions options)
    : state_(std::make_shared<State>()) {
    State& st = *state_;
    st.weak = state_;
    st.options = std::move(options);
    static_cast<tk::Widget&>(*this) =
        tk::Widget::create(parent, "ttk::frame", {{"style", "TFrame"}});
    keep(kStateKey, state_);
    st.self = *this;
    st.toplevel = toplevel().path();
    std::weak_ptr<State> weak = state_;
    st.photos = std::make_unique<ProductPhotos>(st.options.image_content_loader, kTablePreviewSide,
                                                [weak](std::int64_t) {
                                                    if (auto s = weak.lock()) s->sync();
                                                });

    st.heading = tk::Widget::create(*this, "frame",
                                    {{"background", color::surface_alt},
                                     {"highlightthickness", 1},
                                     {"highlightbackground", color::border},
                                     {"padx", 12},
                                     {"pady", 9}});
    st.heading.pack({{"fill", "x"}, {"pady", std::vector<std::string>{"0", "8"}}});
    lay_columns(st.heading);
    const char* titles[] = {"PRODUCT / OPTIONS", "STOCK", "PRICE", "PRODUCT CODE / SKU"};
    for (int c = 0; c < 4; ++c) {
        tk::Widget l = tk::Widget::create(st.heading, "label",
                                          {{"text", tr(titles[c])},
                                           {"foreground", color::muted},
                                           {"background", color::surface_alt},
                                           {"font", font::small_semibold},
                                           {"anchor", c == 0 ? anchor() : "center"}});
        l.grid({{"row", 0},
                {"column", column(static_cast<Column>(c))},
                {"padx", 6},
                {"sticky", "ew"}});
    }
    st.area = ScrollableFrame(*this, {});
    st.area.pack({{"fill", "both"}, {"expand", 1}});
    st.host = st.area.inner();
    st.host.configure({{"padx", 4}, {"pady", 4}});

    // An unmanaged frame whose path is the binding tag every clickable widget of the
    // cards carries, so two bindings serve thousands of widgets.
    tk::Widget tag = tk::Widget::create(*this, "frame");
    st.tag = tag.path();
    tag.bind("<Button-1>", [weak](tk::Event& e) {
        if (auto s = weak.lock()) s->click(e.widget);
    });
    tag.bind("<Double-Button-1>", [weak](tk::Event& e) {
        if (auto s = weak.lock()) s->double_click(e.widget);
    });
}

void ProductsTable::set_rows(const Record& rows, const std::string& currency) {
    State& st = *state_;
    st.currency = currency;
    std::vector<std::shared_ptr<ProductGroup>> groups;
    std::unordered_map<std::int64_t, std::size_t> index;
    std::unordered_map<std::int64_t, std::unordered_map<std::string, std::size_t>> color_index;
    if (rows.is_array()) {
        for (const Record& r : rows) {
            Row row{integer_field(r, "product_id"),
                    text_field(r, "product_name"),
                    number_field(r, "base_price"),
                    integer_field(r, "variant_id"),
                    text_field(r, "sku"),
                    text_field(r, "color"),
                    text_field(r, "size"),
                    integer_field(r, "stock"),
                    number_field(r, "effective_price")};
            auto [it, fresh] = index.emplace(row.product_id, groups.size());
            if (fresh) {
                groups.push_back(std::make_shared<ProductGroup>());
                groups.back()->id = row.product_id;
            }
            ProductGroup& g = *groups[it->second];
            const std::string& key = st.fold(row.color);
            auto [cit, new_color] = color_index[row.product_id].emplace(key, g.colors.size());
            if (new_color) {
                g.colors.push_back(
                    {key, text::trim(row.color).empty() ? tr("No color") : row.color, {}});
            }
            g.colors[cit->second].rows.push_back(std::move(row));
        }
    }
    st.groups.assign(groups.begin(), groups.end());
    st.group_index = std::move(index);
    for (auto it = st.expanded.begin(); it != st.expanded.end();) {
        it = st.group_index.count(*it) != 0 ? std::next(it) : st.expanded.erase(it);
    }
    for (auto it = st.expanded_colors.begin(); it != st.expanded_colors.end();) {
        const ProductGroup* g = st.group(it->first);
        const bool listed =
            g && std::any_of(g->colors.begin(), g->colors.end(),
                             [&](const ColorGroup& c) { return c.key == it->second; });
        it = listed ? std::next(it) : st.expanded_colors.erase(it);
    }
    if (st.selected_product && !st.group(*st.selected_product)) {
        st.selected_product.reset();
        st.selected_variant.reset();
    }
    st.sync();
}

void ProductsTable::set_images(const Record& rows) {
    State& st = *state_;
    st.photo_rows.clear();
    std::unordered_set<std::int64_t> ids;
    if (rows.is_array()) {
        for (const Record& r : rows) {
            Photo p{integer_field(r, "id"), st.fold(text_field(r, "color")), false};
            auto it = r.find("is_primary");
            p.primary = it != r.end() && it->is_boolean()  ? it->get<bool>()
                        : it != r.end() && it->is_number() ? it->get<double>() != 0
                                                           : false;
            ids.insert(p.id);
            st.photo_rows[integer_field(r, "product_id")].push_back(std::move(p));
        }
    }
    st.photos->retain(ids);
}

void ProductsTable::clear() { state_->clear_cards(); }

void ProductsTable::redraw_all() {
    state_->clear_cards();
    state_->sync();
}

bool ProductsTable::select_variant(std::int64_t variant_id) {
    State& st = *state_;
    for (const auto& g : st.groups) {
        for (const ColorGroup& c : g->colors) {
            for (const Row& r : c.rows) {
                if (r.variant_id != variant_id) continue;
                st.expanded.insert(g->id);
                st.expanded_colors.insert({g->id, c.key});
                st.selected_product = g->id;
                st.selected_variant = variant_id;
                st.sync();
                return true;
            }
        }
    }
    return false;
}

bool ProductsTable::select_product(std::int64_t product_id) {
    State& st = *state_;
    if (!st.group(product_id)) return false;
    st.selected_product = product_id;
    st.selected_variant.reset();
    st.sync();
    return true;
}

std::optional<std::int64_t> ProductsTable::selected_product_id() const {
    return state_->selected_product;
}

std::optional<std::int64_t> ProductsTable::selected_variant_id() const {
    const State& st = *state_;
    if (!st.selected_product) return std::nullopt;
    const ProductGroup* g = st.group(*st.selected_product);
    if (!g) return std::nullopt;
    if (st.selected_variant) return st.selected_variant;
    return g->colors.front().rows.front().variant_id;
}

int ProductsTable::product_count() const { return static_cast<int>(state_->groups.size()); }

int ProductsTable::color_count(std::int64_t product_id) const {
    const ProductGroup* g = state_->group(product_id);
    return g ? static_cast<int>(g->colors.size()) : 0;
}

bool ProductsTable::is_product_expanded(std::int64_t product_id) const {
    return state_->expanded.count(product_id) != 0;
}

bool ProductsTable::is_color_expanded(std::int64_t product_id, std::string_view color) const {
    return state_->expanded_colors.count({product_id, state_->fold(std::string(color))}) != 0;
}

ScrollableFrame ProductsTable::scroll_area() const { return state_->area; }
tk::Widget ProductsTable::cards_host() const { return state_->host; }
tk::Widget ProductsTable::heading() const { return state_->heading; }

tk::Widget ProductsTable::card(std::int64_t product_id) const {
    auto it = state_->cards.find(product_id);
    return it == state_->cards.end() ? tk::Widget() : it->second.frame;
}

tk::Widget ProductsTable::preview() const {
    const tk::Widget& p = state_->preview;
    return p.valid() && p.exists() ? p : tk::Widget();
}

ProductPhotos& ProductsTable::photos() { return *state_->photos; }
void ProductsTable::click(const tk::Widget& widget) { state_->click(widget.path()); }
void ProductsTable::double_click(const tk::Widget& widget) { state_->double_click(widget.path()); }
void ProductsTable::toggle_product(std::int64_t product_id) { state_->toggle_product(product_id); }

void ProductsTable::toggle_color(std::int64_t product_id, std::string_view color) {
    state_->toggle_color_key(product_id, state_->fold(std::string(color)));
}

void ProductsTable::open_preview(const tk::Widget& thumbnail) { state_->open_preview(thumbnail); }
void ProductsTable::close_preview() { state_->close_preview(); }

}  // namespace quilvane::ui::components
