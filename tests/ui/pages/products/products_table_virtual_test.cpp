// The products table on long lists: only the cards in and next to the view exist, the
// view shows what a fresh drawing at the same place shows, and what is open, selected
// or focused survives scrolling.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/components/products_table.hpp"
#include "app/ui/i18n.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::ui::components {
namespace {

// `products` products of five sizes, three in Red and two in Blue (none for every
// seventh product), as the catalogue lists them.
Record long_catalogue(int products) {
    // Rows of one product stand together, and variant ids are p * 10 + s, so they never collide:
    // product 150 has 1500 to 1504. With s below 3 the colour is Red. Product 7 has an empty
    // colour for its last two sizes, which covers variants without a colour.
    Record rows = Record::array();
    const char* sizes[] = {"XS", "S", "M", "L", "XL"};
    for (int p = 1; p <= products; ++p) {
        for (int s = 0; s < 5; ++s) {
            const int id = p * 10 + s;
            rows.push_back(Record{{"product_id", p},
                                  {"product_name", "Product " + std::to_string(p)},
                                  {"base_price", 10.0 + p},
                                  {"variant_id", id},
                                  {"sku", "SKU-" + std::to_string(id)},
                                  {"color", s < 3 ? "Red" : (p % 7 == 0 ? "" : "Blue")},
                                  {"size", sizes[s]},
                                  {"stock", s + p % 3},
                                  {"effective_price", 11.0 + p}});
        }
    }
    return rows;
}

// Counts the widget itself as well, so a leaf gives 1 and the total for the host is one more than
// what its cards hold.
int widgets_under(const tk::Widget& w) {
    int n = 1;
    for (const tk::Widget& c : w.children()) n += widgets_under(c);
    return n;
}

// What the view shows of the cards: each widget that meets the canvas, with its place
// in the canvas, its size, text and colour, sorted.
std::vector<std::string> picture(const ProductsTable& t) {
    // Places are taken relative to the canvas, so tables in two different toplevels give equal
    // pictures when they look alike.
    const tk::Canvas canvas = t.scroll_area().canvas();
    const int top = canvas.rooty();
    const int left = canvas.rootx();
    const int height = canvas.height();
    std::vector<std::string> out;
    std::function<void(const tk::Widget&)> walk = [&](const tk::Widget& w) {
        // An unmapped widget hides its whole subtree, so the walk stops here. A mapped widget
        // outside the view is only left out of the list, and its children are still visited.
        if (!w.viewable()) return;
        const int y = w.rooty() - top;
        // Touching the edge does not count: a widget 20 high at y = -20 ends at 0 and is skipped,
        // while at y = -19 one pixel shows and it is listed.
        if (y + w.height() > 0 && y < height) {
            const std::string cls = w.widget_class();
            // A Tk frame has no text option and asking for it raises an error, so frames get an
            // empty text.
            const std::string text = cls == "Frame" ? "" : w.cget("text");
            out.push_back(fmt::format("{} {},{} {}x{} {} {}", cls, w.rootx() - left, y, w.width(),
                                      w.height(), w.cget("background"), text));
        }
        for (const tk::Widget& c : w.children()) walk(c);
    };
    walk(t.cards_host());
    // Cards may be created in a different order depending on how the view got here. Sorting
    // removes that order from the comparison.
    std::sort(out.begin(), out.end());
    return out;
}

int shown_top(const ProductsTable& t) {
    // canvasy turns window row 0 into a canvas coordinate, which Tk returns as a decimal string,
    // hence stod before the cast.
    return static_cast<int>(std::stod(t.scroll_area().canvas().call({"canvasy", 0})));
}

double region_height(const ProductsTable& t) {
    // The scroll region is the list x1 y1 x2 y2, so the height is item 3 minus item 1. An unset
    // region is an empty list and gives 0.
    const auto region = tk::interp().split_list(t.scroll_area().canvas().cget("scrollregion"));
    return region.size() == 4 ? std::stod(region[3]) - std::stod(region[1]) : 0;
}

void move_to(const ProductsTable& t, double fraction) {
    // The fraction is the part of the scroll region above the view. Tk stops at the last full
    // view, so 1 means the end. The update then handles pending events and idle work before the
    // caller looks at the cards.
    t.scroll_area().canvas().call({"yview", "moveto", fraction});
    tk::interp().update();
}

class ProductsTableVirtual : public test::KitTest {
  protected:
    ProductsTable make(tk::Widget top) {
        // The size is fixed so that every table made here gets the same view, which comparing
        // pictures and the card limits of the tests rely on.
        top.geometry("1000x640+0+0");
        ProductsTable t(top);
        t.pack({{"fill", "both"}, {"expand", 1}});
        return t;
    }
    // The same open products, colours and selection, reached the same way.
    void open_some(ProductsTable& t, const Record& rows) {
        t.set_rows(rows, "USD");
        // Variant 1502 is size M in Red of product 150, half way down a list of 300. Variant 2203
        // below is size L in Blue of product 220.
        t.select_variant(1502);
        t.toggle_product(2);
        t.toggle_color(2, "Red");
        t.select_variant(2203);
        // The click needs a real widget, so card 2 must be drawn at this moment. It comes after
        // both variant selections, which makes it the last word on what is selected.
        t.click(t.card(2).children().front());
        tk::interp().update();
    }
};

TEST_F(ProductsTableVirtual, AHundredThousandRowsMakeOnlyTheCardsInView) {
    ProductsTable t = make(top_);
    t.set_rows(long_catalogue(20000), "USD");
    tk::interp().update();
    EXPECT_EQ(t.product_count(), 20000);
    // Read after the update, since Tk reports a height of 1 for a window not laid out yet. The
    // window is 640 high, so the limit below is at most 640 / 80 + 4 = 12 cards.
    const int view = t.scroll_area().canvas().height();
    // A closed card is over 80 pixels high: what the view holds, and one more each side.
    const std::size_t most_cards = static_cast<std::size_t>(view / 80 + 4);
    for (double at : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(at);
        move_to(t, at);
        // The lower bound keeps an empty host from passing the upper limits.
        EXPECT_GE(t.cards_host().children().size(), 3u);
        EXPECT_LE(t.cards_host().children().size(), most_cards);
        EXPECT_LE(widgets_under(t.cards_host()), static_cast<int>(most_cards) * 20);
    }
    EXPECT_TRUE(t.card(20000).valid());  // the end is reached
    EXPECT_FALSE(t.card(1).valid());
    // Opening the last product while the view is at the end changes the list's height right where
    // it is shown, and the number of cards must still stay within the limit.
    t.toggle_product(20000);
    EXPECT_TRUE(t.is_product_expanded(20000));
    EXPECT_LE(t.cards_host().children().size(), most_cards);
}

TEST_F(ProductsTableVirtual, EveryScrollPlaceShowsWhatAFreshDrawingThere) {
    const Record rows = long_catalogue(300);
    ProductsTable t = make(top_);
    open_some(t, rows);
    // A second toplevel lets the scrolled table and the fresh one exist side by side, each with
    // the full window size.
    tk::Widget other = tk::Widget::create(tk::Widget::root(), "toplevel");
    struct Step {
        const char* name;
        std::function<void()> go;
    };
    // The steps build on each other: the wheel starts from the place before it, and the page up
    // from where the wheel stopped. Reordering them changes which places are tested.
    const std::vector<Step> steps{
        {"top", [&] { move_to(t, 0); }},
        {"a little down", [&] { move_to(t, 0.001); }},
        {"a fifth", [&] { move_to(t, 0.2); }},
        {"the product opened far down", [&] { move_to(t, 0.499); }},
        {"wheel steps",
         [&] {
             for (int i = 0; i < 7; ++i) t.scroll_area().scroll_wheel(-360);
             tk::interp().update();
         }},
        {"a page up",
         [&] {
             t.scroll_area().canvas().call({"yview", "scroll", -1, "pages"});
             tk::interp().update();
         }},
        {"the end", [&] { move_to(t, 1); }},
        {"back to the top", [&] { move_to(t, 0); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.go();
        EXPECT_LE(t.cards_host().children().size(), 16u);
        // Taken before the fresh table exists, so making that one cannot influence what is
        // compared.
        const std::vector<std::string> seen = picture(t);
        ASSERT_FALSE(seen.empty());
        ProductsTable fresh = make(other);
        open_some(fresh, rows);
        // The fraction below comes from the height of t, so it leads to the same pixel only if
        // both regions are equally high: a top of 4800 in 24000 gives 0.2.
        ASSERT_EQ(region_height(fresh), region_height(t));
        move_to(fresh, shown_top(t) / region_height(t));
        EXPECT_EQ(shown_top(fresh), shown_top(t));
        EXPECT_EQ(picture(fresh), seen);
        // Without this the next fresh table would be packed beside this one in the same toplevel
        // and get a smaller view.
        fresh.destroy();
    }
}

// Each label of the drawn cards with its anchor and justification, in drawing order.
std::vector<std::string> alignments(const ProductsTable& t) {
    std::vector<std::string> out;
    std::function<void(const tk::Widget&)> walk = [&](const tk::Widget& w) {
        if (w.widget_class() == "Label") {
            out.push_back(w.path() + " " + w.cget("anchor") + " " + w.cget("justify"));
        }
        for (const tk::Widget& c : w.children()) walk(c);
    };
    walk(t.cards_host());
    return out;
}

TEST_F(ProductsTableVirtual, InArabicCardsDrawnAfterTheLanguagePassAreAlignedAsItAlignsThem) {
    use_language("ar");
    ProductsTable t = make(top_);
    t.set_rows(long_catalogue(300), "EGP");
    tk::interp().update();
    tk::Widget table = t;
    // At this point only the cards near the top exist. The ones made by the steps below have not
    // been through this pass and must get their alignment when drawn.
    translate_widget_tree(table);  // as the shell does when it shows the page
    struct Step {
        const char* name;
        std::function<void()> go;
    };
    const std::vector<Step> steps{
        {"scrolled to the middle", [&] { move_to(t, 0.5); }},
        {"a product opened there",
         [&] {
             t.toggle_product(150);
             tk::interp().update();
         }},
        {"a colour opened",
         [&] {
             t.toggle_color(150, "Red");
             tk::interp().update();
         }},
        {"scrolled to the end", [&] { move_to(t, 1); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.go();
        const std::vector<std::string> drawn = alignments(t);
        ASSERT_FALSE(drawn.empty());
        // The next pass finds nothing to align: the cards already are.
        translate_widget_tree(table);
        EXPECT_EQ(alignments(t), drawn);
    }
}

TEST_F(ProductsTableVirtual, OpenCaretsAndSelectionSurviveScrollingAwayAndBack) {
    ProductsTable t = make(top_);
    t.set_rows(long_catalogue(400), "USD");
    t.toggle_product(3);
    // Product 3 is not a multiple of 7, so it has Blue variants. Its colours are toggled after the
    // product itself is opened.
    t.toggle_color(3, "Blue");
    t.click(t.card(3).children().front());
    tk::interp().update();
    const std::vector<std::string> before = picture(t);
    move_to(t, 1);
    EXPECT_FALSE(t.card(3).valid());  // gone with the scroll
    EXPECT_TRUE(t.card(400).valid());
    EXPECT_TRUE(t.is_product_expanded(3));
    // Asked in lower case though it was toggled as "Blue": the table is expected to match colours
    // regardless of case.
    EXPECT_TRUE(t.is_color_expanded(3, "blue"));
    EXPECT_EQ(t.selected_product_id(), 3);
    move_to(t, 0);
    ASSERT_TRUE(t.card(3).valid());
    // The card is a new widget by now, so its thick selection border can only come from state kept
    // outside the card.
    EXPECT_EQ(t.card(3).cget("highlightthickness"), "2");
    EXPECT_EQ(picture(t), before);
}

TEST_F(ProductsTableVirtual, DownStepsThroughCaretsAndKeepsTheFocusShown) {
    ProductsTable t = make(top_);
    t.set_rows(long_catalogue(526), "USD");
    tk::interp().update();
    tk::Widget caret = t.card(1).children().front().children().front().children().front();
    ASSERT_EQ(caret.widget_class(), "Button");
    quilvane::testing::force_focus(caret.path());
    tk::interp().update();
    const tk::Canvas canvas = t.scroll_area().canvas();
    for (int step = 1; step <= 40; ++step) {
        SCOPED_TRACE(step);
        // The focus is asked for anew at each step, since scrolling may remove cards and an older
        // path could be dead. Step 1 goes from card 1 to card 2, and step 40 ends on card 41.
        tk::interp().call({"event", "generate", tk::interp().call({"focus"}), "<Down>"});
        tk::interp().update();
        const tk::Widget w(tk::interp().call({"focus"}));
        ASSERT_EQ(w.widget_class(), "Button");  // still a caret of the list
        ASSERT_TRUE(t.card(1 + step).valid());
        EXPECT_EQ(w.path(),
                  t.card(1 + step).children().front().children().front().children().front().path());
        EXPECT_GE(w.rooty(), canvas.rooty());
        EXPECT_LE(w.rooty() + w.height(), canvas.rooty() + canvas.height());
        EXPECT_LE(t.cards_host().children().size(), 16u);
    }
    // Right opens the focused product, Left closes it, and the focus stays on its caret.
    const std::string before = tk::interp().call({"focus"});
    tk::interp().call({"event", "generate", before, "<Right>"});
    tk::interp().update();
    // Read again rather than reusing the old path, so the check also holds if opening the product
    // redraws its caret.
    tk::Widget open_caret(tk::interp().call({"focus"}));
    ASSERT_EQ(open_caret.widget_class(), "Button");
    EXPECT_EQ(open_caret.cget("text"), "\u25BC");
    tk::interp().call({"event", "generate", open_caret.path(), "<Left>"});
    tk::interp().update();
    EXPECT_EQ(tk::Widget(tk::interp().call({"focus"})).cget("text"), "\u25B6");
}

TEST_F(ProductsTableVirtual, OnlyTheCaretsInViewAreTabStops) {
    ProductsTable t = make(top_);
    t.set_rows(long_catalogue(526), "USD");
    tk::interp().update();
    tk::Widget caret = t.card(1).children().front().children().front().children().front();
    quilvane::testing::force_focus(caret.path());
    tk::interp().update();
    const tk::Canvas canvas = t.scroll_area().canvas();
    int carets = 0;
    // The bound exceeds the 526 products, so the loop ends even if every caret were a tab stop,
    // and the count then fails the limit below. Normally it stops when Tab leaves the carets or
    // comes round to the first one.
    for (int step = 0; step < 600; ++step) {
        const tk::Widget w(tk::interp().call({"focus"}));
        if (w.widget_class() != "Button") break;
        ++carets;
        EXPECT_GE(w.rooty(), canvas.rooty());
        EXPECT_LE(w.rooty() + w.height(), canvas.rooty() + canvas.height());
        tk::interp().call({"event", "generate", w.path(), "<Tab>"});
        tk::interp().update();
        if (tk::interp().call({"focus"}) == caret.path()) break;
    }
    EXPECT_GT(carets, 1);
    EXPECT_LT(carets, 16) << "a few stops, not one per product";
}

}  // namespace
}  // namespace quilvane::ui::components
