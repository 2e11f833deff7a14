/*
 * Draws one product card at a time as Tk widgets: a product header, a shell per colour when the
 * product is open, and a line per size when the colour is open. view_of freezes what a card
 * depends on into a View; drawing reads that View, and shape_of reduces it to a short string
 * naming what affects the card's height. height_of draws a throwaway card once per new shape and
 * caches the result, so undrawn cards can have heights. Drawing and measuring share one path, with
 * the probing flag holding back side effects. Anything new that alters a card's height must
 * therefore also enter the shape string.
 */
#include "app/ui/components/products_table_state.hpp"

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

constexpr const char* kColorEdge = "#C7D7F4";
constexpr const char* kColorHeader = "#F3F7FF";
constexpr int kProductThumb = 48;
constexpr int kColorThumb = 38;

using Column = ProductsTable::State::Column;
constexpr Column kProductCol = ProductsTable::State::kProductCol;
constexpr Column kStockCol = ProductsTable::State::kStockCol;
constexpr Column kPriceCol = ProductsTable::State::kPriceCol;
constexpr Column kSkuCol = ProductsTable::State::kSkuCol;
// Indexed by logical column (product, stock, price, SKU) before any mirroring, so the order must
// follow the Column values.
constexpr int kMinWidth[] = {300, 95, 130, 185};

// Two decimals, a space, then the currency text as given: 12.5 with "EUR" gives "12.50 EUR". A
// line break in the currency would make the label taller, which is why the shapes count its lines.
std::string money(double value, const std::string& currency) {
    return fmt::format("{:.2f} {}", value, currency);
}

// Maps a logical column to its grid column. Right to left the order is reversed: product 0 goes to
// grid column 3, and SKU 3 to grid column 0.
int column(Column c) { return is_rtl() ? 3 - static_cast<int>(c) : static_cast<int>(c); }

// Headers and size lines are separate grids, so they line up only because each gets these same
// minimum widths. The product column alone has weight and takes the spare width; its weight moves
// with it when the layout is mirrored.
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

// Example: a thumbnail from x 900 to 950 at y 700, with a 300 by 300 preview on a 1200 by 800
// screen. Right of it would be 960, ending at 1260, past 1188, so x becomes 900 - 300 - 10 = 590;
// y is lifted from 700 to 488. The lower bound of 12 is applied last, so a preview too large for
// the screen runs off the right or bottom and keeps its top left corner in view.
PreviewPlace preview_position(int thumb_left, int thumb_right, int thumb_top, int width, int height,
                              int screen_width, int screen_height) {
    int x = thumb_right + 10;
    int y = thumb_top;
    if (x + width > screen_width - 12) x = thumb_left - width - 10;
    y = std::min(y, screen_height - height - 12);
    return {std::max(12, x), std::max(12, y)};
}

// Gives the key under which colour names are compared: trimmed and casefolded, so " Red " and
// "red" match. The cache is keyed by the raw text, and the result is a reference into it rather
// than a copy.
const std::string& ProductsTable::State::fold(const std::string& text) {
    auto it = fold_cache.find(text);
    if (it != fold_cache.end()) return it->second;
    return fold_cache.emplace(text, text::casefold(text::trim(text))).first->second;
}

// The pointer is borrowed from groups and is null for an unlisted product. group_index holds
// positions, so it has to be rebuilt whenever the order of groups changes.
const ProductsTable::State::ProductGroup* ProductsTable::State::group(std::int64_t id) const {
    auto it = group_index.find(id);
    return it == group_index.end() ? nullptr : groups[it->second].get();
}

// The first photo marked primary wins; with none marked, the first in record order stands in.
// Empty means the product has no photo, and its card then gets no thumbnail at all.
std::optional<std::int64_t> ProductsTable::State::product_photo(std::int64_t product_id) const {
    auto it = photo_rows.find(product_id);
    if (it == photo_rows.end() || it->second.empty()) return std::nullopt;
    for (const Photo& p : it->second) {
        if (p.primary) return p.id;
    }
    return it->second.front().id;
}

// Compares folded names, so p.color_key must have been folded the same way. The first match wins,
// and there is no fallback to the product's own photo: an unmatched colour shows no thumbnail.
std::optional<std::int64_t> ProductsTable::State::color_photo(std::int64_t product_id,
                                                              const std::string& label) {
    auto it = photo_rows.find(product_id);
    if (it == photo_rows.end()) return std::nullopt;
    const std::string& key = fold(label);
    for (const Photo& p : it->second) {
        if (p.color_key == key) return p.id;
    }
    return std::nullopt;
}

// A photo not yet asked for and one on its way draw the same placeholder, so both are reported as
// Pending. Otherwise a card's view would differ merely because drawing it had started the request.
PhotoState ProductsTable::State::shown_state(std::int64_t photo_id) const {
    const PhotoState s = photos->state(photo_id);
    return s == PhotoState::Unknown ? PhotoState::Pending : s;
}

// Copies the state a card is drawn from. photos[0] is the product's photo and photos[i + 1]
// belongs to colour i, in step with colors_expanded[i]. A closed product carries only photos[0],
// so the state of its colours does not enter its view.
ProductsTable::State::View ProductsTable::State::view_of(
    const std::shared_ptr<const ProductGroup>& g) {
    View v;
    v.group = g;
    v.expanded = expanded.count(g->id) != 0;
    v.currency = currency;
    auto add_photo = [&](std::optional<std::int64_t> id) {
        if (id) {
            v.photos.emplace_back(*id, shown_state(*id));
        } else {
            // A missing photo still takes a slot, with id -1, or the photos of later colours would
            // shift onto the wrong colour.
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
tk::Widget ProductsTable::State::make(const tk::Widget& parent, std::string_view type,
                                      const tk::Options& opts, bool clickable) {
    tk::Widget w = tk::Widget::create(parent, type, opts);
    if (clickable) {
        // Replaces the widget's whole tag list. The table's tag comes first, so its click binding
        // runs before the widget's own; the widget's path must stay in the list or bindings made
        // on it directly, such as the thumbnail's Enter and Leave, would not fire.
        tk::interp().call({"bindtags", w.path(),
                           std::vector<std::string>{tag, w.path(), klass(type), toplevel, "all"}});
    }
    return w;
}

void ProductsTable::State::thumbnail(const tk::Widget& parent, std::int64_t product_id,
                                     std::int64_t photo_id, int side, const std::string& bg) {
    std::shared_ptr<tk::Photo> image = photos->scaled(photo_id, side);
    // No image yet means a text placeholder. Tk measures a text label in characters and lines, not
    // pixels, hence the divisions: side 48 gives 4 by 2, and side 38 gives 3 by 2, the height
    // being raised from 1.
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
        // A card drawn only to be measured must not start a download.
        if (!probing) photos->request(product_id, photo_id);
        return;
    }
    // With an image, Tk reads width and height as pixels, so a 48 pixel side makes a 52 pixel
    // label. This differs from the placeholder's size, so a photo becoming ready can change the
    // card's height.
    tk::Widget label = make(parent, "label",
                            {{"image", image},
                             {"width", side + 4},
                             {"height", side + 4},
                             {"background", bg},
                             {"cursor", "hand2"},
                             {"highlightthickness", 1},
                             {"highlightbackground", color::border}});
    // The label shares ownership of the image: Tk shows an empty area once an image is deleted.
    label.keep("image", image);
    label.set_marker("_photo", true);
    // open_preview reads this id back. Placeholders do not carry one, so they open no preview.
    label.keep("_photo_id", std::make_shared<std::int64_t>(photo_id));
    label.pack({{"side", mirror::start_side()}, {"padx", 7}});
    // The handlers hold the state weakly, so a binding does not keep the table alive and does
    // nothing once it is gone.
    label.bind("<Enter>", [weak = weak, label](tk::Event&) {
        if (auto s = weak.lock()) s->open_preview(label);
    });
    label.bind("<Leave>", [weak = weak](tk::Event&) {
        if (auto s = weak.lock()) s->close_preview();
    });
}

// The button runs press through its own command, so it is made without the table's click tag; with
// it, one press would also count as a click on the card.
tk::Widget ProductsTable::State::caret(const tk::Widget& parent, bool open, const std::string& bg,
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
                         // Only the carets in view are Tab stops: Up and Down reach the rest.
                         {"takefocus", tab_stop_while_shown()},
                         {"command", tk::Value(std::move(press))}},
                        false);
    b.configure(focus_outline(bg));
    // focus_tag stands where clickable widgets have the table's tag, ahead of the button's own and
    // class bindings, so its handlers see a key first.
    tk::interp().call({"bindtags", b.path(),
                       std::vector<std::string>{focus_tag, b.path(), "Button", toplevel, "all"}});
    b.pack({{"side", mirror::start_side()}});
    return b;
}

// Walks down the first child at each level until it meets a button. This relies on creation order
// in draw_card_widgets: the header first in the frame, the cell first in the header, the caret
// first in the cell. A widget created ahead of any of these would break it. Empty when the card is
// not drawn.
tk::Widget ProductsTable::State::product_caret(std::int64_t id) const {
    auto it = cards.find(id);
    if (it == cards.end() || !it->second.frame.exists()) return {};
    // The card's header, its product cell, and the caret first in that cell.
    for (tk::Widget w = it->second.frame; w.valid();) {
        const auto children = w.children();
        if (children.empty()) return {};
        w = children.front();
        if (w.widget_class() == "Button") return w;
    }
    return {};
}

// Up and Down go to the neighbouring product's caret, even from a colour's caret, and stop at
// either end of the list. Left and Right act on the product's caret only.
void ProductsTable::State::caret_key(const std::string& path, const std::string& key) {
    const auto i = index_of_path(path);
    if (!i) return;
    const std::int64_t id = groups[*i]->id;
    const bool on_product = product_caret(id).path() == path;
    if (key == "Up" || key == "Down") {
        if (key == "Down" ? *i + 1 >= groups.size() : *i == 0) return;
        // The range was checked just above, so neither the subtraction nor the index can run past
        // an end.
        const std::size_t to = key == "Down" ? *i + 1 : *i - 1;
        place(to);  // draws the card there, and its neighbours
        if (tk::Widget c = product_caret(groups[to]->id); c.valid()) c.focus_set();
        return;
    }
    // The key that points the way the closed caret points opens, the other closes.
    const bool forward = (key == "Right") != is_rtl();
    // Acts only when the key asks for the state the product is not in: left to right, Right opens
    // a closed product and does nothing on an open one. Invoking the button sends the key through
    // the same command as a mouse press.
    if (on_product && forward != (expanded.count(id) != 0)) tk::Widget(path).call({"invoke"});
}

// had is the path of the widget that held the focus before a redraw. If it survived, the focus is
// left alone. A colour's caret that is gone also hands over to its product's caret, and nothing
// happens when that card is not drawn.
void ProductsTable::State::keep_focus_on(std::int64_t id, const std::string& had) {
    if (had.empty() || tk::Widget(had).exists()) return;
    // The focused caret went with its card's old drawing: its product's new caret takes it.
    if (tk::Widget c = product_caret(id); c.valid()) c.focus_set();
}

// font and color are names looked up in the design tables, while bg is a colour value used as it
// is.
tk::Widget ProductsTable::State::value_label(const tk::Widget& parent, const std::string& text,
                                             Column c, const std::string& bg, const char* font,
                                             const char* color) {
    tk::Widget l = make(parent, "label",
                        {{"text", text},
                         {"font", FONTS.at(font)},
                         {"foreground", COLORS.at(color)},
                         {"background", bg},
                         {"anchor", "center"}});
    l.grid({{"row", 0}, {"column", column(c)}, {"padx", 6}, {"sticky", "ew"}});
    return l;
}

// Measured cards come through here as well, so a height includes whatever the language pass does
// to the card. The pass must follow the drawing, since it walks the widgets that already exist.
void ProductsTable::State::draw_card(Card& card) {
    draw_card_widgets(card);
    // The shell's language pass aligns what the page holds when it is shown (and every
    // few seconds after); a card drawn later by scrolling or opening gets it now, so it
    // never shows unaligned until the next pass.
    if (is_rtl()) translate_widget_tree(card.frame);
}

void ProductsTable::State::draw_card_widgets(Card& card) {
    const ProductGroup& g = *card.view.group;
    // Each group must have at least one colour, and its first colour at least one row. The card's
    // name and base price are taken from that first row.
    const Row& first = g.colors.front().rows.front();
    const std::string soft = color::primary_soft;
    tk::Widget header =
        make(card.frame, "frame",
             {{"background", soft}, {"padx", 10}, {"pady", 10}, {"cursor", "hand2"}});
    header.pack({{"fill", "x"}});
    lay_columns(header);
    tk::Widget cell = make(header, "frame", {{"background", soft}});
    cell.grid({{"row", 0}, {"column", column(kProductCol)}, {"padx", 6}, {"sticky", "ew"}});
    // The press handler captures the id by value: the group may have been replaced by the time the
    // caret is pressed.
    const std::int64_t id = g.id;
    caret(cell, card.view.expanded, soft, [weak = weak, id] {
        if (auto s = weak.lock()) s->toggle_product(id);
    });
    if (card.view.photos[0].first >= 0) {
        thumbnail(cell, id, card.view.photos[0].first, kProductThumb, soft);
    }
    tk::Widget name = make(cell, "label",
                           {{"textkind", "data"},
                            {"text", first.product_name},
                            {"font", tk::FontToken{"Segoe UI Semibold", 11}},
                            {"foreground", color::text},
                            {"background", soft},
                            {"anchor", anchor()},
                            {"padx", 4}});
    name.pack({{"side", mirror::start_side()}, {"fill", "x"}, {"expand", 1}});
    // A name longer than the column is cut at its end with the mark, its start in view; a
    // double click opens the product, whose editor holds the whole name.
    tk::fit_to_width(name, false);
    // Totals run over all colours, and the second pill counts variants, not distinct sizes. Red in
    // S and M plus blue in S, with stocks 3, 4 and 5, gives stock 12, 2 colours and 3 sizes.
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
        // A left and right pair for Tk's padx. The 5 pixel gap goes on the side of the second pill
        // that faces the first, which is its right side when mirrored.
        const std::vector<std::string> gap{second && !is_rtl() ? "5" : "0",
                                           second && is_rtl() ? "5" : "0"};
        pill.pack({{"side", mirror::start_side()}, {"padx", gap}});
    }
    if (!card.view.expanded) return;
    tk::Widget colors =
        make(card.frame, "frame", {{"background", color::surface}, {"padx", 12}, {"pady", 10}});
    colors.pack({{"fill", "x"}});
    for (std::size_t i = 0; i < g.colors.size(); ++i) {
        // photos[i + 1] because slot 0 is the product's own photo. An id of -1 makes draw_color
        // leave the thumbnail out.
        draw_color(card, colors, g.colors[i], card.view.colors_expanded[i],
                   card.view.photos[i + 1].first);
    }
}

void ProductsTable::State::draw_color(Card& card, const tk::Widget& parent, const ColorGroup& c,
                                      bool open, std::int64_t photo_id) {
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
    // The inset grows with depth: 6 for the product, 18 for a colour, 34 for a size. Only the
    // product column is indented, so the value columns stay aligned.
    cell.grid({{"row", 0}, {"column", column(kProductCol)}, {"padx", 18}, {"sticky", "ew"}});
    // Captures a copy of the folded key, since the handler can outlive the group that c belongs
    // to.
    caret(cell, open, kColorHeader, [weak = weak, id, key = c.key] {
        if (auto s = weak.lock()) s->toggle_color_key(id, key);
    });
    if (photo_id >= 0) thumbnail(cell, id, photo_id, kColorThumb, kColorHeader);
    tk::Widget label = make(cell, "label",
                            {{"textkind", "data"},
                             {"text", c.label},
                             {"font", font::body_semibold},
                             {"foreground", color::primary_hover},
                             {"background", kColorHeader},
                             {"anchor", anchor()},
                             {"padx", 4}});  // bold Arabic overhangs its edge
    label.pack({{"side", mirror::start_side()}, {"fill", "x"}, {"expand", 1}});
    tk::fit_to_width(label, false);
    long long stock = 0;
    for (const Row& r : c.rows) stock += r.stock;
    value_label(header, std::to_string(stock), kStockCol, kColorHeader);
    if (!open) return;
    tk::Widget sizes = make(shell, "frame", {{"background", color::surface}});
    sizes.pack({{"fill", "x"}});
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        const Row& r = c.rows[i];
        // Striping restarts with each colour: its first line always has the surface shade.
        const std::string bg = COLORS.at(i % 2 == 0 ? "surface" : "surface_alt");
        tk::Widget line = make(
            sizes, "frame", {{"background", bg}, {"padx", 10}, {"pady", 8}, {"cursor", "hand2"}});
        line.pack({{"fill", "x"}});
        lay_columns(line);
        // Maps the line's path to its variant, so a click can be traced to it. A measured card is
        // destroyed at once and must leave no entry behind. card.lines keeps the same paths, so
        // the entries this card added can be found again.
        if (!probing) {
            targets[line.path()] = Target{id, r.variant_id};
            card.lines.push_back(line.path());
        }
        const std::string size = r.size.empty() ? tr("One size") : r.size;
        tk::Widget name = make(line, "label",
                               {{"text", "•  " + size},
                                {"font", font::body},
                                {"foreground", color::text},
                                {"background", bg},
                                {"anchor", anchor()}});
        name.grid({{"row", 0}, {"column", column(kProductCol)}, {"padx", 34}, {"sticky", "ew"}});
        tk::fit_to_width(name, false);
        value_label(line, std::to_string(r.stock), kStockCol, bg, "body");
        // Size lines show the variant's effective price, while the product header shows the base
        // price, so the two can differ.
        value_label(line, money(r.effective_price, card.view.currency), kPriceCol, bg, "body");
        value_label(line, r.sku, kSkuCol, bg, "body", "muted");
    }
}

// Redraws the border only when the card's selection changed: a change touches
// two cards, not all of them.
void ProductsTable::State::style_border(Card& card) {
    const bool selected = selected_product && *selected_product == card.view.group->id;
    if (card.selected == selected) return;
    card.selected = selected;
    const std::string color = COLORS.at(selected ? "primary" : "border");
    // The selected border is a pixel thicker on every edge, which makes the card 2 pixels taller.
    // That is why selection is part of the shape.
    card.frame.configure({{"highlightthickness", selected ? 2 : 1},
                          {"highlightbackground", color},
                          {"highlightcolor", color}});
}
void ProductsTable::State::open_preview(const tk::Widget& label) {
    auto id = label.kept("_photo_id");
    if (!id || !label.exists()) return;
    const std::int64_t photo_id = *std::static_pointer_cast<std::int64_t>(id);
    // Fetched before the old preview is closed: if this size is not available, the call returns
    // and an open preview stays as it was.
    std::shared_ptr<tk::Photo> image = photos->scaled(photo_id, kTablePreviewSide);
    if (!image) return;
    close_preview();
    preview_owner = target_of(label.path()).value_or(Target{}).product_id;
    preview = tk::Widget::create(self, "toplevel", {{"background", color::surface}});
    // Takes away the window manager's title bar and border, so the window is just the box.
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
    // Tk works out requested sizes when idle. Without this step reqwidth and reqheight would not
    // yet reflect the picture, and the place would be computed from the wrong size.
    preview.update_idletasks();
    const PreviewPlace at = preview_position(label.rootx(), label.rootx() + label.width(),
                                             label.rooty(), preview.reqwidth(), preview.reqheight(),
                                             label.screenwidth(), label.screenheight());
    // Both coordinates are at least 12, so the plus signs are never followed by a negative number.
    preview.geometry(fmt::format("+{}+{}", at.x, at.y));
}

// May be called with nothing open. The existence check covers a window already destroyed by other
// means, and the owner is cleared along with the handle.
void ProductsTable::State::close_preview() {
    if (preview.valid() && preview.exists()) preview.destroy();
    preview = tk::Widget();
    preview_owner.reset();
}

// These two give code outside this unnamed namespace the same column order and widths as the
// cards, so that what it lays out lines up with them.
int ProductsTable::State::column_of(Column c) { return column(c); }
void ProductsTable::State::lay_out_columns(tk::Widget& frame) { lay_columns(frame); }

namespace {

// Lines a label of this text takes; beyond a bound every text counts alike, as the
// display layer shows no more.
int products_text_lines(const std::string& text) {
    constexpr int kMostLines = 64;
    int lines = 1;
    for (char ch : text) {
        // "a\nb" counts 2. The scan stops once the count reaches 64, so a very long text costs no
        // more and shares its shape with other long ones.
        if (ch == '\n' && ++lines == kMostLines) break;
    }
    return lines;
}

// 'n' is no thumbnail, 'i' an image, 'p' a placeholder. Pending and failed photos share 'p'
// because their placeholders have the same size and differ only in sign and colour.
char products_photo_kind(const std::pair<std::int64_t, PhotoState>& photo) {
    if (photo.first < 0) return 'n';
    return photo.second == PhotoState::Ready ? 'i' : 'p';
}

}  // namespace

// Works from the group and the current state, so a closed card's shape can be had without building
// a View. A selected product without a photo, with a two-line name and a one-line currency, gives
// "CSn2,1". Its letters must mean the same as those in shape_of.
std::string ProductsTable::State::closed_shape(const ProductGroup& g) const {
    const std::optional<std::int64_t> photo = product_photo(g.id);
    const char kind = !photo ? 'n' : shown_state(*photo) == PhotoState::Ready ? 'i' : 'p';
    const bool selected = selected_product && *selected_product == g.id;
    std::string shape{'C', selected ? 'S' : '-', kind};
    shape += std::to_string(products_text_lines(g.colors.front().rows.front().product_name));
    shape += ',';
    shape += std::to_string(products_text_lines(currency));
    return shape;
}

// Example: an unselected open product with a ready photo and one-line texts, whose first colour
// has no photo and is open with two sizes, and whose second is closed with a pending photo, gives
// "E-i1,1|no1:1:1|pc1". The separators keep neighbouring counts from running together.
std::string ProductsTable::State::shape_of(const View& view) const {
    const ProductGroup& g = *view.group;
    if (!view.expanded) return closed_shape(g);
    const bool selected = selected_product && *selected_product == g.id;
    std::string shape{'E', selected ? 'S' : '-', products_photo_kind(view.photos[0])};
    const int currency_lines = products_text_lines(view.currency);
    shape += fmt::format("{},{}", products_text_lines(g.colors.front().rows.front().product_name),
                         currency_lines);
    for (std::size_t i = 0; i < g.colors.size(); ++i) {
        const ColorGroup& c = g.colors[i];
        shape += fmt::format("|{}{}{}", products_photo_kind(view.photos[i + 1]),
                             view.colors_expanded[i] ? 'o' : 'c', products_text_lines(c.label));
        if (!view.colors_expanded[i]) continue;
        for (const Row& r : c.rows) {
            // The tallest cell sets a line's height. Currency counts because the price label
            // contains it; stock is a plain number and always takes one line.
            const int lines =
                std::max({products_text_lines(r.size), products_text_lines(r.sku), currency_lines});
            shape += fmt::format(":{}", lines);
        }
    }
    return shape;
}

// Equal shapes share one measurement, so a long list of similar cards costs a single drawing.
// shape must come from this same view with the selection unchanged since, or a wrong height is
// cached for every card of that shape.
int ProductsTable::State::height_of(const View& view, const std::string& shape) {
    auto it = shape_heights.find(shape);
    if (it != shape_heights.end()) return it->second;
    // Drawn unmanaged, so nothing on screen moves, and without asking for photos.
    Card probe;
    probe.frame = tk::Widget::create(host, "frame", {{"background", color::surface}});
    probe.view = view;
    // While set, drawing requests no photos and registers no click targets. It must be cleared
    // before any real card is drawn.
    probing = true;
    // Sets the border first, because its thickness is part of the height being measured.
    style_border(probe);
    draw_card(probe);
    probing = false;
    probe.frame.update_idletasks();
    // The frame is never packed or placed, so it has no real height; the requested one is what its
    // content needs, and it is current only after the idle pass above.
    const int height = probe.frame.reqheight();
    probe.frame.destroy();
    shape_heights.emplace(shape, height);
    return height;
}

}  // namespace quilvane::ui::components
