/*
 * Shows product groups as a scrolling list of cards, but builds widgets only for the groups near
 * the view. New rows, a toggle or a finished photo lead to sync, which gives each group a height,
 * known or guessed, and lets place draw the range that meets the view. Drawing yields real
 * heights, and place repeats while these move the list. Scrolling draws again only when the drawn
 * cards no longer cover the view. Groups, shapes, heights and tops share one index, so a change of
 * groups must pass through lay_out before cards are placed.
 */
#include "app/ui/components/products_table.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/common/text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/products_table_state.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::components {
namespace {

using mirror::anchor;
using namespace products_table_model;
using Column = ProductsTable::State::Column;

constexpr std::string_view kStateKey = "_products_table";
// The host pads its cards by 4 and packs each with 6 above and below.
constexpr int kHostPad = 4;
constexpr int kCardGap = 6;
// Height counted for a card of unknown look while no look has been measured yet.
constexpr int kClosedCardGuess = 90;

// The fields of one variant record in a single pass over its members; a missing or
// wrong-typed field reads as empty or zero.
Row read_row(const Record& r) {
    Row row;
    if (!r.is_object()) return row;
    // A value of another type is kept as its JSON text, so the number 42 reads as "42"; null gives
    // an empty text.
    auto text = [](const Record& v) {
        if (v.is_null()) return std::string();
        return v.is_string() ? v.get<std::string>() : v.dump();
    };
    auto number = [](const Record& v) { return v.is_number() ? v.get<double>() : 0.0; };
    auto integer = [](const Record& v) -> long long {
        if (!v.is_number()) return 0;
        if (v.is_number_integer()) return v.get<long long>();
        // Out of range a cast is undefined: a huge or tiny count reads as the nearest end.
        const double d = v.get<double>();
        // The limit lies just inside the range of long long, which ends near 9.223e18: a count of
        // 1e19 becomes 9.2e18 and never reaches the cast below.
        if (d >= 9.2e18) return 9'200'000'000'000'000'000LL;
        if (d <= -9.2e18) return -9'200'000'000'000'000'000LL;
        return static_cast<long long>(d);
    };
    for (auto it = r.begin(); it != r.end(); ++it) {
        const std::string_view k = it.key();
        const Record& v = it.value();
        // By length first: one comparison per member.
        switch (k.size()) {
            case 3:
                if (k == "sku") row.sku = text(v);
                break;
            case 4:
                if (k == "size") row.size = text(v);
                break;
            case 5:
                if (k == "color") {
                    row.color = text(v);
                } else if (k == "stock") {
                    row.stock = integer(v);
                }
                break;
            case 10:
                if (k == "product_id") {
                    row.product_id = integer(v);
                } else if (k == "variant_id") {
                    row.variant_id = integer(v);
                } else if (k == "base_price") {
                    row.base_price = number(v);
                }
                break;
            case 12:
                if (k == "product_name") row.product_name = text(v);
                break;
            case 15:
                if (k == "effective_price") row.effective_price = number(v);
                break;
            default:
                break;
        }
    }
    return row;
}

}  // namespace

// Removes the click targets of a card's lines, not their widgets, which the callers destroy. It
// has to run before the card is drawn anew, or targets would keep paths of widgets that are gone.
void ProductsTable::State::forget_lines(Card& card) {
    for (const auto& path : card.lines) targets.erase(path);
    card.lines.clear();
}

// Removes a card with what refers to it: the preview if this product owns it, the targets, the
// widgets and the map entry. The id stays in `order`, so callers filter or replace that list
// afterwards. An id without a card is ignored.
void ProductsTable::State::drop_card(std::int64_t id) {
    auto it = cards.find(id);
    if (it == cards.end()) return;
    if (preview_owner == id) close_preview();
    forget_lines(it->second);
    targets.erase(it->second.frame.path());
    if (it->second.frame.exists()) it->second.frame.destroy();
    cards.erase(it);
}

// Brings the list in line with the groups: every card's height anew, then the cards
// near the view, rebuilding only those whose view changed.
void ProductsTable::State::sync() {
    // Closed first, since the redraw may destroy the card the preview belongs to.
    close_preview();
    // The ids are collected before anything is dropped, because drop_card erases from the map this
    // loop walks.
    std::vector<std::int64_t> gone;
    for (const auto& [id, card] : cards) {
        if (group_index.count(id) == 0) gone.push_back(id);
    }
    for (std::int64_t id : gone) drop_card(id);
    order.erase(std::remove_if(order.begin(), order.end(),
                               [&](std::int64_t id) { return cards.count(id) == 0; }),
                order.end());
    cleared = false;
    lay_out();
    place();
}

// Gives each group a shape, a text key for its look, and a height, then stacks them. Cards of the
// same shape share one measured height, so a long list needs few real measurements.
void ProductsTable::State::lay_out() {
    const std::size_t n = groups.size();
    shapes.resize(n);
    heights.resize(n);
    provisional.assign(n, 0);
    const int guess = shape_heights.empty() ? kClosedCardGuess : shape_heights.begin()->second;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t id = groups[i]->id;
        // Only an expanded product needs its full view for this; a closed one gets its shape
        // straight from the group.
        shapes[i] =
            expanded.count(id) != 0 ? shape_of(view_of(groups[i])) : closed_shape(*groups[i]);
        auto known = shape_heights.find(shapes[i]);
        auto m = measured.find(id);
        // The product's own measurement comes first, as draw_range stores one when a card came out
        // different from the height counted for it. It holds only while the shape is the same:
        // after expanding or collapsing, the pair no longer matches and the shared height is
        // tried.
        if (m != measured.end() && m->second.first == shapes[i]) {
            heights[i] = m->second.second;
        } else if (known != shape_heights.end()) {
            heights[i] = known->second;
        } else {
            // Learnt from the card itself if it is drawn, else drawn off the list.
            // Till then a guess near a closed card's, so the first drawing makes about
            // the cards that fit.
            auto drawn = cards.find(id);
            heights[i] = drawn != cards.end() ? drawn->second.frame.reqheight() : guess;
            // Marks the height as unproven. The mark goes when draw_range measures the card or
            // settle_heights works the height out.
            provisional[i] = 1;
        }
    }
    stack_tops();
}

// Turns heights into positions: tops[i] is where the slot of card i begins, with its upper gap
// included, and tops[n] is the end of the last slot. Two cards of height 90 give 4, 106 and 208,
// as each slot takes 90 + 2 * 6. Must run after any change to heights, since place searches tops.
void ProductsTable::State::stack_tops() {
    const std::size_t n = groups.size();
    tops.resize(n + 1);
    long long y = kHostPad;
    for (std::size_t i = 0; i < n; ++i) {
        tops[i] = y;
        y += heights[i] + 2 * kCardGap;
    }
    tops[n] = y;
}

// Heights still unknown once the view is drawn: their looks are drawn off the list.
bool ProductsTable::State::settle_heights() {
    bool moved = false;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (!provisional[i]) continue;
        provisional[i] = 0;
        // Looked up again here because the drawing since lay_out may have measured this shape.
        auto known = shape_heights.find(shapes[i]);
        const int h =
            known != shape_heights.end() ? known->second : height_of(view_of(groups[i]), shapes[i]);
        if (h != heights[i]) {
            heights[i] = h;
            moved = true;
        }
    }
    return moved;
}

// The top and bottom of the view in canvas coordinates, the same scale as tops; the bottom is
// exclusive.
std::pair<long long, long long> ProductsTable::State::visible() const {
    tk::Canvas canvas = area.canvas();
    const long long top = static_cast<long long>(std::stod(canvas.call({"canvasy", 0})) + 0.5);
    int height = canvas.height();
    // Not yet laid out: as much as the window, else the screen, may show.
    if (height <= 1) height = tk::Widget(toplevel).height();
    if (height <= 1) height = canvas.screenheight();
    return {top, top + height};
}

// Places the host frame so that the first drawn card lands on its slot, and sizes the scroll
// region for the whole list, so the scrollbar reflects the undrawn cards too.
void ProductsTable::State::set_region() {
    tk::Canvas canvas = area.canvas();
    const std::size_t n = groups.size();
    // The host's own padding is taken off because its first card starts below it: with tops[1] at
    // 106 and first at 1, the host goes to 102. `first` may be left from a longer list, hence the
    // check against n.
    canvas.coords(host_item,
                  {0, n == 0 || first >= n ? 0.0 : static_cast<double>(tops[first] - kHostPad)});
    auto box = canvas.bbox_all();
    std::vector<std::string> region;
    if (box && n > 0) {
        region = {std::to_string((*box)[0]), "0", std::to_string((*box)[2]),
                  std::to_string(tops[n] + kHostPad)};
    } else if (box) {
        for (int v : *box) region.push_back(std::to_string(v));
    }
    canvas.configure("scrollregion", region);
}

// True while the cards drawn cover the view.
bool ProductsTable::State::covers() const {
    const std::size_t n = groups.size();
    // After clear_cards there is nothing to draw until sync resets the flag; without this test a
    // scroll would bring the cards back.
    if (n == 0 || cleared) return true;
    if (last <= first) return false;
    const auto [top, bottom] = visible();
    const bool above = first == 0 || tops[first] <= top;
    const bool below = last == n || tops[last] >= bottom;
    return above && below;
}

void ProductsTable::State::scrolled() {
    // place moves the host and the scroll region itself, which can report a scroll while it is
    // still at work.
    if (placing || !host.valid() || !host.exists()) return;
    if (!covers()) place();
}

// Draws the cards that meet the view (and `keep` with its neighbours), measures the new
// ones, and repeats while a measured height moved them.
void ProductsTable::State::place(std::optional<std::size_t> keep) {
    if (placing) return;
    placing = true;
    // A table just made in a window on screen: its view's size first.
    if (area.canvas().height() <= 1 && tk::Widget(toplevel).ismapped()) {
        self.update_idletasks();
    }
    const std::size_t n = groups.size();
    // Each pass may change heights, and with them the range that meets the view. The limit of four
    // ends the loop even if the heights do not settle.
    for (int pass = 0; pass < 4; ++pass) {
        set_region();
        const auto [top, bottom] = visible();
        // The search leaves out the closing entry tops[n], so neither index can exceed n.
        const auto begin = tops.begin();
        const auto end = tops.begin() + static_cast<std::ptrdiff_t>(n);
        // upper_bound finds the first card starting below the view's top, and the one before it is
        // the card the top cuts through. With tops 4, 106, 208, 310 and a view from 150 to 300, a
        // becomes 1 and b becomes 3, so cards 1 and 2 are drawn.
        std::size_t a = static_cast<std::size_t>(std::upper_bound(begin, end, top) - begin);
        std::size_t b = static_cast<std::size_t>(std::lower_bound(begin, end, bottom) - begin);
        a = a > 0 ? a - 1 : 0;
        if (keep && *keep < n) {
            // Widens the range to one card on either side of `keep`: for 5 it reaches at least
            // from 4 up to, not including, 7.
            a = std::min(a, *keep > 0 ? *keep - 1 : 0);
            b = std::max(b, std::min(n, *keep + 2));
        }
        const bool moved = draw_range(a, b);
        // Unknown heights off the view are settled only once the drawn cards have stopped moving.
        // If that changes a height, the tops are stacked again and another pass follows.
        if (!moved && !settle_heights()) break;
        stack_tops();
    }
    set_region();
    placing = false;
}

// Draws exactly the cards [from, to); true when a card drawn measured otherwise than
// its height was counted.
bool ProductsTable::State::draw_range(std::size_t from, std::size_t to) {
    std::vector<std::int64_t> outside;
    for (std::int64_t id : order) {
        auto it = group_index.find(id);
        if (it == group_index.end() || it->second < from || it->second >= to) {
            outside.push_back(id);
        }
    }
    // Cards out of range go first, so the order of the remaining ones can be compared below.
    for (std::int64_t id : outside) drop_card(id);
    std::vector<std::int64_t> kept_order;
    for (std::int64_t id : order) {
        if (cards.count(id) != 0) kept_order.push_back(id);
    }
    std::vector<std::int64_t> new_order;
    std::vector<std::int64_t> kept_now;
    std::vector<std::int64_t> created;
    std::vector<std::size_t> drawn;
    for (std::size_t i = from; i < to; ++i) {
        const auto& g = groups[i];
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
            drawn.push_back(i);
            continue;
        }
        kept_now.push_back(g->id);
        Card& card = it->second;
        if (!(card.view == view)) {
            // The frame itself stays, with its place in the packing order; only its contents are
            // replaced.
            forget_lines(card);
            for (tk::Widget child : card.frame.children()) child.destroy();
            card.view = std::move(view);
            draw_card(card);
            drawn.push_back(i);
        } else {
            // An equal view needs no new widgets, but set_rows makes new group objects on each
            // call, so the card is moved to the current one.
            card.view.group = g;
        }
        style_border(card);
    }
    // If the surviving cards kept their relative order, only new cards need a place. Otherwise all
    // are unpacked, raised one after the other and packed again; the raising matters because Tk's
    // Tab traversal follows the stacking order of sibling widgets.
    if (kept_now != kept_order) {
        for (std::int64_t id : new_order) {
            tk::Widget& f = cards.at(id).frame;
            f.pack_forget();
            tk::interp().call({"raise", f.path()});
        }
        for (std::int64_t id : new_order) {
            cards.at(id).frame.pack({{"fill", "x"}, {"padx", 5}, {"pady", kCardGap}});
        }
    } else if (!created.empty()) {
        stack(new_order, created);
    }
    order = std::move(new_order);
    first = from;
    last = to;
    // Lets Tk work out the geometry of the new widgets, so that the reqheight read below is up to
    // date.
    host.update_idletasks();
    bool moved = false;
    for (std::size_t i = from; i < to; ++i) {
        const std::int64_t id = groups[i]->id;
        const int h = cards.at(id).frame.reqheight();
        if (std::find(drawn.begin(), drawn.end(), i) != drawn.end()) {
            // The first measurement of a shape stands, as emplace does not overwrite. Later cards
            // of that shape that come out differently are recorded under their own product
            // instead.
            shape_heights.emplace(shapes[i], h);
        }
        provisional[i] = 0;
        if (h == heights[i]) continue;
        // Say 90 was counted and the card asks for 112: the 112 is stored with the current shape,
        // lay_out will use it next time, and the caller learns that the cards below have to move
        // by 22.
        heights[i] = h;
        measured[id] = {shapes[i], h};
        moved = true;
    }
    return moved;
}

// Packs and stacks new cards among the kept ones as a full build would have them.
void ProductsTable::State::stack(const std::vector<std::int64_t>& new_order,
                                 const std::vector<std::int64_t>& created) {
    std::unordered_set<std::int64_t> fresh(created.begin(), created.end());
    if (fresh.size() == new_order.size()) {
        // A first build: creation order is already the stacking and packing order.
        for (std::int64_t id : new_order) {
            cards.at(id).frame.pack({{"fill", "x"}, {"padx", 5}, {"pady", kCardGap}});
        }
        return;
    }
    const tk::Widget* previous = nullptr;
    for (std::size_t i = 0; i < new_order.size(); ++i) {
        tk::Widget& f = cards.at(new_order[i]).frame;
        if (fresh.count(new_order[i]) != 0) {
            tk::Options opts{{"fill", "x"}, {"padx", 5}, {"pady", kCardGap}};
            // Each new card goes directly after its predecessor, whether that one is new or kept.
            // For the order 6, 7, 8 with only 8 kept, 6 is packed before 8 and 7 after 6. The
            // raise and lower calls repeat the same order in the stacking.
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

// The path of the nearest kept card after position i, or empty if there is none. stack asks only
// for a new card at the very start.
std::string ProductsTable::State::first_after(const std::vector<std::int64_t>& new_order,
                                              std::size_t i,
                                              const std::unordered_set<std::int64_t>& fresh) {
    for (std::size_t j = i + 1; j < new_order.size(); ++j) {
        if (fresh.count(new_order[j]) == 0) return cards.at(new_order[j]).frame.path();
    }
    return {};
}

// Finds the list position of the card that holds a widget; none if the path belongs to no card or
// its product is no longer listed.
std::optional<std::size_t> ProductsTable::State::index_of_path(const std::string& path) const {
    auto t = target_of(path);
    if (!t) return std::nullopt;
    auto it = group_index.find(t->product_id);
    if (it == group_index.end()) return std::nullopt;
    return it->second;
}

// The focus came to a card's caret: scroll the least that shows it, and draw its
// neighbours so the next Tab has somewhere to go.
void ProductsTable::State::reveal(const std::string& path) {
    const auto i = index_of_path(path);
    if (!i || placing || cards.count(groups[*i]->id) == 0) return;
    const tk::Widget w(path);
    const tk::Widget& frame = cards.at(groups[*i]->id).frame;
    // Worked out from the slot's top, the gap and the widget's offset within its card, so the
    // result does not depend on the current scroll position.
    const long long y = tops[*i] + kCardGap + (w.rooty() - frame.rooty());
    const long long h = w.height();
    const auto [top, bottom] = visible();
    const long long total = tops[groups.size()] + kHostPad;
    long long target = top;
    if (y - kCardGap < top) {
        // Keeps one gap of space beside the widget. In a view from 0 to 400, a caret at 500 with
        // height 20 gives 500 + 20 + 6 - 400 = 126; a widget already in view leaves the target at
        // top.
        target = y - kCardGap;
    } else if (y + h + kCardGap > bottom) {
        target = y + h + kCardGap - (bottom - top);
    }
    target = std::clamp(target, 0LL, std::max(0LL, total - (bottom - top)));
    if (target != top && total > 0) {
        // Tk takes a fraction of the scroll region here, so `total` has to be the same height that
        // set_region gives the region.
        area.canvas().call({"yview", "moveto", static_cast<double>(target) / total});
    }
    place(*i);
}

// Destroys the cards but leaves the groups, the expansion, the selection and the learnt heights,
// so a later sync can draw the list again.
void ProductsTable::State::clear_cards() {
    close_preview();
    for (auto& [id, card] : cards) {
        if (card.frame.exists()) card.frame.destroy();
    }
    cards.clear();
    targets.clear();
    order.clear();
    first = last = 0;
    cleared = true;
    if (area.valid()) set_region();
}

// The border of a selected card is thicker: the two cards that changed are measured
// again and the cards below them move.
void ProductsTable::State::restyle_selection(std::optional<std::int64_t> before) {
    bool moved = false;
    // Both the card that lost the selection and the one that gained it are handled. If they are
    // the same, the second round finds nothing changed.
    for (auto id : {before, selected_product}) {
        if (!id) continue;
        auto it = cards.find(*id);
        if (it != cards.end()) style_border(it->second);
        auto at = group_index.find(*id);
        // An index past shapes means the list has not been laid out for these groups yet.
        if (at == group_index.end() || at->second >= shapes.size()) continue;
        const std::size_t i = at->second;
        View view = view_of(groups[i]);
        std::string shape = view.expanded ? shape_of(view) : closed_shape(*groups[i]);
        if (shape == shapes[i]) continue;
        shapes[i] = std::move(shape);
        auto known = shape_heights.find(shapes[i]);
        // With no height known for the new shape, a drawn card keeps its old number, because place
        // measures it right after; a card that is not drawn is measured off the list now.
        heights[i] = known != shape_heights.end() ? known->second
                     : it != cards.end()          ? heights[i]
                                                  : height_of(view, shapes[i]);
        moved = true;
    }
    if (!moved) return;
    stack_tops();
    place();
}

// Looks for the nearest widget with a target by cutting the path at its last dot, so a click on a
// label inside a line finds the line before it gets to the card's frame. The search ends below the
// root window, whose path is a lone dot.
std::optional<ProductsTable::State::Target> ProductsTable::State::target_of(
    std::string path) const {
    while (!path.empty()) {
        auto it = targets.find(path);
        if (it != targets.end()) return it->second;
        const auto dot = path.rfind('.');
        if (dot == std::string::npos || dot == 0) break;
        path.resize(dot);
    }
    return std::nullopt;
}

// A target without a variant clears the variant selection and leaves only the product chosen. The
// previous product is kept aside so that restyle_selection can thin its border.
void ProductsTable::State::click(const std::string& path) {
    auto t = target_of(path);
    if (!t) return;
    const auto before = selected_product;
    selected_product = t->product_id;
    selected_variant = t->variant_id;
    restyle_selection(before);
    if (options.on_select) options.on_select();
}

// Leaves the variant selection alone: in a real double click the first press has already gone
// through click, and Tk runs only the more specific binding for the second. on_select is called
// before on_double_click.
void ProductsTable::State::double_click(const std::string& path) {
    auto t = target_of(path);
    if (!t) return;
    const auto before = selected_product;
    selected_product = t->product_id;
    restyle_selection(before);
    if (options.on_select) options.on_select();
    if (options.on_double_click) options.on_double_click();
}

void ProductsTable::State::toggle_product(std::int64_t id) {
    // Read before sync, which destroys the contents of a card whose view changed and the focused
    // caret with them; keep_focus_on is then told where the focus was.
    const std::string had = tk::interp().call({"focus"});
    selected_product = id;
    selected_variant.reset();
    // erase returns 0 when the id was not there, so one line both closes and opens. The product's
    // entries in expanded_colors stay, and its colours come back as they were when it is opened
    // again.
    if (!expanded.erase(id)) expanded.insert(id);
    sync();
    keep_focus_on(id, had);
    if (options.on_select) options.on_select();
}

void ProductsTable::State::toggle_color_key(std::int64_t id, const std::string& key) {
    selected_product = id;
    selected_variant.reset();
    const std::string had = tk::interp().call({"focus"});
    // Keyed by product and folded colour, so the same colour of another product is not affected.
    if (!expanded_colors.erase({id, key})) expanded_colors.insert({id, key});
    sync();
    keep_focus_on(id, had);
    if (options.on_select) options.on_select();
}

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
    // The callbacks below hold the state weakly. The state owns the photo store that keeps one of
    // them, so a strong pointer there would form a cycle and neither would be freed.
    std::weak_ptr<State> weak = state_;
    st.photos = std::make_unique<ProductPhotos>(st.options.image_content_loader, kTablePreviewSide,
                                                [weak](std::int64_t) {
                                                    // Goes through sync rather than touching a label:
                                                    // draw_range then rebuilds just the cards whose view
                                                    // changed with the photo.
                                                    if (auto s = weak.lock()) s->sync();
                                                });

    st.heading = tk::Widget::create(*this, "frame",
                                    {{"background", color::surface_alt},
                                     {"highlightthickness", 1},
                                     {"highlightbackground", color::border},
                                     {"padx", 12},
                                     {"pady", 9}});
    st.heading.pack({{"fill", "x"}, {"pady", std::vector<std::string>{"0", "8"}}});
    State::lay_out_columns(st.heading);
    const char* titles[] = {"PRODUCT / OPTIONS", "STOCK", "PRICE", "PRODUCT CODE / SKU"};
    // The loop index is cast to Column, so the titles must stay in the order of that enum.
    for (int c = 0; c < 4; ++c) {
        tk::Widget l = tk::Widget::create(st.heading, "label",
                                          {{"text", tr(titles[c])},
                                           {"foreground", color::muted},
                                           {"background", color::surface_alt},
                                           {"font", font::small_semibold},
                                           {"anchor", c == 0 ? anchor() : "center"}});
        l.grid({{"row", 0},
                {"column", State::column_of(static_cast<Column>(c))},
                {"padx", 6},
                {"sticky", "ew"}});
    }
    // The table sets the scroll region itself in set_region, because the host holds only the drawn
    // cards and its size says nothing about the full list.
    st.area = ScrollableFrame(*this, {.on_scroll =
                                          [weak](double, double) {
                                              if (auto s = weak.lock()) s->scrolled();
                                          },
                                      .own_scrollregion = true});
    st.area.pack({{"fill", "both"}, {"expand", 1}});
    st.host = st.area.inner();
    st.host_item = st.area.window_id();
    st.host.configure({{"padx", kHostPad}, {"pady", kHostPad}});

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
    // The carets' own tag: a caret that takes the focus is scrolled into view.
    tk::Widget focus_tag = tk::Widget::create(*this, "frame");
    st.focus_tag = focus_tag.path();
    focus_tag.bind("<FocusIn>", [weak](tk::Event& e) {
        auto s = weak.lock();
        // Acts only if Tk still names this widget as the focus, so an event overtaken by another
        // focus change does not scroll the list.
        if (s && tk::interp().call({"focus"}) == e.widget) s->reveal(e.widget);
    });
    for (const char* key : {"Up", "Down", "Right", "Left"}) {
        focus_tag.bind(std::string("<") + key + ">", [weak, key = std::string(key)](tk::Event& e) {
            e.stop = true;
            if (auto s = weak.lock()) s->caret_key(e.widget, key);
        });
    }
}

// Groups the rows by product and then by folded colour, both in order of first appearance, so
// scattered rows still end up together. Anything but an array gives an empty list. Expansion and
// selection survive for products that are still listed.
void ProductsTable::set_rows(const Record& rows, const std::string& currency) {
    State& st = *state_;
    st.currency = currency;
    std::vector<std::shared_ptr<ProductGroup>> groups;
    std::unordered_map<std::int64_t, std::size_t> index;
    // Colours are looked up by a scan while a product has few, by a map past that.
    constexpr std::size_t kScannedColors = 8;
    std::unordered_map<std::int64_t, std::unordered_map<std::string, std::size_t>> color_index;
    if (rows.is_array()) {
        // Rows come grouped: the previous row's product and colour are tried first.
        std::size_t last_group = 0;
        std::size_t last_color = 0;
        // Points at the colour text of the row stored last, as a shortcut past folding and lookup
        // when the next row has the same spelling. It is valid only together with last_group and
        // last_color, and is therefore reset when the product changes.
        const std::string* last_raw = nullptr;
        for (const Record& r : rows) {
            Row row = read_row(r);
            if (groups.empty() || groups[last_group]->id != row.product_id) {
                auto [it, fresh] = index.emplace(row.product_id, groups.size());
                if (fresh) {
                    groups.push_back(std::make_shared<ProductGroup>());
                    groups.back()->id = row.product_id;
                }
                last_group = it->second;
                last_raw = nullptr;
            }
            ProductGroup& g = *groups[last_group];
            if (last_raw && *last_raw == row.color) {
                g.colors[last_color].rows.push_back(std::move(row));
                // Taken anew after each push_back, which may move the rows and leave the old
                // pointer dangling.
                last_raw = &g.colors[last_color].rows.back().color;
                continue;
            }
            const std::string& key = st.fold(row.color);
            // One past the end stands for "not found"; the test further down then adds the colour.
            std::size_t at = g.colors.size();
            if (g.colors.size() <= kScannedColors) {
                for (std::size_t c = 0; c < g.colors.size(); ++c) {
                    if (g.colors[c].key == key) at = c;
                }
            } else {
                auto& keys = color_index[row.product_id];
                // Filled on first use from the colours found by scanning: the ninth colour is
                // still added by a scan, and the row after it finds nine and builds the map. From
                // then on new colours enter through emplace with the index they are about to get,
                // which keeps map and vector in step.
                if (keys.empty()) {
                    for (std::size_t c = 0; c < g.colors.size(); ++c)
                        keys.emplace(g.colors[c].key, c);
                }
                at = keys.emplace(key, g.colors.size()).first->second;
            }
            if (at == g.colors.size()) {
                // The heading keeps the spelling of the first row seen, while matching uses the
                // key; a blank colour gets a translated label.
                g.colors.push_back(
                    {key, text::trim(row.color).empty() ? tr("No color") : row.color, {}});
            }
            g.colors[at].rows.push_back(std::move(row));
            last_color = at;
            last_raw = &g.colors[at].rows.back().color;
        }
    }
    st.groups.assign(groups.begin(), groups.end());
    st.group_index = std::move(index);
    // Products and colours that are gone lose their expanded mark, so they appear closed if they
    // are listed again later.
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
    // A selection whose product is gone is dropped before sync.
    if (st.selected_product && !st.group(*st.selected_product)) {
        st.selected_product.reset();
        st.selected_variant.reset();
    }
    st.sync();
}

// Replaces the photo list and has the photo store forget every photo not in it. It does not
// redraw: cards pick up the new list at the next sync, for instance through set_rows.
void ProductsTable::set_images(const Record& rows) {
    State& st = *state_;
    st.photo_rows.clear();
    std::unordered_set<std::int64_t> ids;
    if (rows.is_array()) {
        for (const Record& r : rows) {
            Photo p{integer_field(r, "id"), st.fold(text_field(r, "color")), false};
            auto it = r.find("is_primary");
            // The flag may come as a boolean or a number, where anything but 0 counts as true; a
            // missing value or another type counts as false.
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

// Opens the product and the colour that hold the variant, since its line would stay hidden
// otherwise, and selects it. An unknown id changes nothing. Unlike a click, this does not call
// on_select, and it does not scroll to the card.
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

// Drops any chosen variant, so selected_variant_id falls back to the product's first one. Like
// select_variant it does not call on_select.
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
    // With only a product chosen, its first variant stands in. Both front calls have something to
    // return, because set_rows creates a group or a colour only together with a row for it.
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
    // Folded like the stored keys, so any spelling that folds alike matches. A colour can count as
    // expanded while its product is closed.
    return state_->expanded_colors.count({product_id, state_->fold(std::string(color))}) != 0;
}

ScrollableFrame ProductsTable::scroll_area() const { return state_->area; }
tk::Widget ProductsTable::cards_host() const { return state_->host; }
tk::Widget ProductsTable::heading() const { return state_->heading; }

// Gives an empty widget for a listed product too when its card lies outside the drawn range, so an
// empty result does not mean the product is missing.
tk::Widget ProductsTable::card(std::int64_t product_id) const {
    auto it = state_->cards.find(product_id);
    return it == state_->cards.end() ? tk::Widget() : it->second.frame;
}

tk::Widget ProductsTable::preview() const {
    const tk::Widget& p = state_->preview;
    // The stored handle can outlast its window, hence the check that Tk still has it.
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
