/*
 * Exercises the products table and its photo loader directly, with hand-written rows and loaders
 * that stand in for the service. Most tests build a table through make(), feed it images and rows,
 * act on it, and then read the result back from the real widgets: their texts, options and
 * geometry. The dump and text helpers at the top do that reading. Photos are loaded on worker
 * threads and their outcomes come back through the event loop, so those tests must run the loop or
 * wait for workers before checking. Loaders hold references to test variables, which therefore
 * have to outlive the workers.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/components/async_action.hpp"
#include "app/ui/components/products_table.hpp"
#include "app/ui/design_system.hpp"
#include "tests/support/png_samples.hpp"
#include "tests/ui/kit/kit_fixture.hpp"
#include "tests/ui/pages/products/photo_samples.hpp"

namespace quilvane::ui::components {
namespace {

using test::KitTest;

// The default base price of 12.5 and effective price of 14.0 differ on purpose, so a test can tell
// which of them a widget shows. Stock is a record so that it can be null.
Record variant(std::int64_t product, const std::string& name, std::int64_t id, Record color,
               Record size, Record stock = 3, double base = 12.5, double effective = 14.0) {
    return Record{{"product_id", product},
                  {"product_name", name},
                  {"base_price", base},
                  {"variant_id", id},
                  {"sku", "SKU-" + std::to_string(id)},
                  {"color", color},
                  {"size", size},
                  {"stock", stock},
                  {"effective_price", effective}};
}

// The three-colour product of the edge list and two plain ones.
Record catalogue() {
    // Variant 13 has null for colour, size and stock while variant 31 has empty texts, so both
    // ways of having no colour or size are covered.
    return Record::array({variant(1, "Shirt", 11, "Red", "M"), variant(1, "Shirt", 12, "red ", "L"),
                          variant(1, "Shirt", 13, nullptr, nullptr, nullptr),
                          variant(2, "Hat", 21, "Blue", "S"), variant(3, "Scarf", 31, "", "")});
}

// Every widget under `w` with the options that make what is seen, in stacking order,
// with its geometry slot; paths left out, so two builds compare.
void dump(const tk::Widget& w, std::string& out, int depth = 0) {
    static const char* options[] = {"text",
                                    "background",
                                    "foreground",
                                    "font",
                                    "anchor",
                                    "highlightthickness",
                                    "highlightbackground",
                                    "width",
                                    "height",
                                    "padx",
                                    "pady",
                                    "image",
                                    "cursor",
                                    "relief"};
    out += std::string(depth * 2, ' ') + w.widget_class();
    for (const char* o : options) {
        // Tk reports an error for an option that a widget class does not have, so each is asked
        // for first.
        if (w.has_option(o)) out += std::string(" ") + o + "=" + w.cget(o);
    }
    const std::string manager = w.manager();
    if (manager == "pack" || manager == "grid") {
        // The answer is a flat list of names and values, read two at a time: -side left becomes "
        // -side=left". The -in entry is left out because it holds a widget path, which differs
        // from one build to the next.
        auto info = tk::interp().call_list({manager, "info", w.path()});
        for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
            if (info[i] != "-in") out += " " + info[i] + "=" + info[i + 1];
        }
    }
    out += "\n";
    for (const tk::Widget& c : w.children()) dump(c, out, depth + 1);
    // Packing order decides the layout and can differ from the stacking order in which children
    // are listed, so it is recorded as well, by class only.
    if (manager.empty() || w.widget_class() == "Frame") {
        for (const auto& s : tk::interp().call_list({"pack", "slaves", w.path()})) {
            out += std::string(depth * 2, ' ') + "| " + tk::Widget(s).widget_class() + "\n";
        }
    }
}

std::string tree(const ProductsTable& t) {
    std::string out;
    dump(t.cards_host(), out);
    return out;
}

// Labels' texts under `w`, depth first.
void texts(const tk::Widget& w, std::vector<std::string>& out) {
    // Button captions are collected along with labels. The text read here is the full one, even
    // where the widget draws a shortened form.
    const auto cls = w.widget_class();
    if (cls == "Label" || cls == "Button") out.push_back(w.cget("text"));
    for (const tk::Widget& c : w.children()) texts(c, out);
}

std::vector<std::string> texts(const tk::Widget& w) {
    std::vector<std::string> out;
    texts(w, out);
    return out;
}

// Compares whole texts exactly, which is how the tests tell "Red" from "red " and find a bare "6".
bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

class ProductsTableTest : public KitTest {
  protected:
    // A window tall enough that every card of these short lists is drawn.
    ProductsTable make(ProductsTableOptions options = {}) {
        top_.geometry("1000x1600+0+0");
        ProductsTable t(top_, std::move(options));
        t.pack({{"fill", "both"}, {"expand", 1}});
        return t;
    }
};

// Each case gets its own table, so no expansion, selection or photo state passes between them.
TEST_F(ProductsTableTest, EdgeCasesOfTheListing) {
    struct Case {
        const char* name;
        std::function<void(ProductsTable&)> check;
    };
    const std::vector<Case> cases{
        {"no rows: heading only, nothing selected",
         [](ProductsTable& t) {
             t.set_rows(Record::array(), "USD");
             EXPECT_TRUE(t.cards_host().children().empty());
             EXPECT_EQ(t.heading().children().size(), 4u);
             EXPECT_FALSE(t.selected_variant_id());
         }},
        {"Red, red with a blank and none make two colours",
         [](ProductsTable& t) {
             t.set_rows(catalogue(), "USD");
             EXPECT_EQ(t.color_count(1), 2);
             t.toggle_product(1);
             // Only the red block is opened, by a spelling that none of the rows uses; the lookup
             // goes by the folded colour.
             t.toggle_color(1, "RED");
             const auto seen = texts(t.card(1));
             EXPECT_TRUE(has(seen, "2 colors"));
             EXPECT_TRUE(has(seen, "3 sizes"));
             EXPECT_TRUE(has(seen, "Red"));
             EXPECT_TRUE(has(seen, "No color"));
             // The block carries the first spelling met, "Red", and the second one appears
             // nowhere.
             EXPECT_FALSE(has(seen, "red "));
             EXPECT_TRUE(has(seen, "•  M"));
             EXPECT_TRUE(has(seen, "•  L"));
             EXPECT_TRUE(has(seen, "6"));  // 3 + 3 + a missing stock
             EXPECT_TRUE(has(seen, "QVN-P1"));
         }},
        {"a size line without size: One size, effective price; base on the product",
         [](ProductsTable& t) {
             t.set_rows(catalogue(), "USD");
             t.toggle_product(3);
             t.toggle_color(3, "");
             const auto seen = texts(t.card(3));
             EXPECT_TRUE(has(seen, "•  One size"));
             EXPECT_TRUE(has(seen, "14.00 USD"));
             EXPECT_TRUE(has(seen, "12.50 USD"));
         }},
        {"a product selected alone gives its first variant; select_variant expands",
         [](ProductsTable& t) {
             t.set_rows(catalogue(), "USD");
             // Selecting a product leaves it collapsed, whereas selecting a variant has to open
             // the product and the colour to bring the line into view.
             ASSERT_TRUE(t.select_product(1));
             EXPECT_EQ(t.selected_variant_id(), 11);
             EXPECT_FALSE(t.is_product_expanded(1));
             ASSERT_TRUE(t.select_variant(11));
             EXPECT_TRUE(t.is_product_expanded(1));
             EXPECT_TRUE(t.is_color_expanded(1, " red"));
             // An unknown id is answered with false instead of an exception.
             EXPECT_FALSE(t.select_variant(999));
             EXPECT_FALSE(t.select_product(999));
         }},
        {"the selected product filtered away: nothing selected, comes back collapsed",
         [](ProductsTable& t) {
             t.set_rows(catalogue(), "USD");
             // Opens product 2 and its Blue block, so there is expansion to lose when the next
             // rows leave that product out.
             t.select_variant(21);
             t.set_rows(Record::array({variant(1, "Shirt", 11, "Red", "M")}), "USD");
             EXPECT_FALSE(t.selected_product_id());
             EXPECT_FALSE(t.selected_variant_id());
             t.set_rows(catalogue(), "USD");
             EXPECT_FALSE(t.is_product_expanded(2));
             EXPECT_FALSE(t.is_color_expanded(2, "Blue"));
         }},
        {"a product without photos has neither thumbnail nor placeholder",
         [](ProductsTable& t) {
             t.set_images(Record::array(
                 {Record{{"id", 7}, {"product_id", 1}, {"color", nullptr}, {"is_primary", true}}}));
             t.set_rows(catalogue(), "USD");
             EXPECT_FALSE(has(texts(t.card(2)), "…"));
             EXPECT_TRUE(has(texts(t.card(1)), "…"));  // no loader: stays pending
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProductsTable t = make();
        // An ASSERT that fails inside a case returns from its lambda only, so the table is still
        // destroyed and the remaining cases run.
        c.check(t);
        t.destroy();
    }
}

// The preview goes 10 to the right of the thumbnail: 152 + 10 = 162. From 1752 it would end at
// 1752 + 10 + 436 = 2198, beyond 1920, so it moves to the left side at 1700 - 436 - 10 = 1254.
// From a top of 900 it would end at 1336, beyond 1080, so it is lifted to 1080 - 436 - 12 = 632. A
// top of 0 is lowered to 12.
TEST_F(ProductsTableTest, PreviewStaysOnScreen) {
    struct Case {
        const char* name;
        int left, right, top;
        PreviewPlace want;
    };
    // A 436 x 436 preview on a 1920 x 1080 screen.
    const Case cases[] = {
        {"room on the right", 100, 152, 200, {162, 200}},
        {"near the right edge: to the left", 1700, 1752, 200, {1700 - 436 - 10, 200}},
        {"near the bottom: lifted 12 above it", 100, 152, 900, {162, 1080 - 436 - 12}},
        {"never above or left of 12", 5, 30, 0, {40, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preview_position(c.left, c.right, c.top, 436, 436, 1920, 1080), c.want);
    }
}

TEST_F(ProductsTableTest, RightToLeftMirrorsColumnsAndCarets) {
    use_language("ar");
    ProductsTable t = make();
    t.set_rows(catalogue(), "USD");
    std::map<int, std::string> by_column;
    for (const tk::Widget& l : t.heading().children()) {
        // Takes the column out of Tk's answer by hand: the text after "-column " starts with the
        // number, and stoi stops at the next blank. The blank in the search text keeps
        // "-columnspan" from matching.
        by_column[std::stoi(
            tk::interp()
                .call({"grid", "info", l.path()})
                .substr(tk::interp().call({"grid", "info", l.path()}).find("-column ") + 8))] =
            l.cget("text");
    }
    // The product code is in column 0 and the product name in column 3. Headings are anchored
    // east, and the caret of a closed card points left.
    EXPECT_EQ(by_column[0], tr("PRODUCT CODE / SKU"));
    EXPECT_EQ(by_column[3], tr("PRODUCT / OPTIONS"));
    EXPECT_EQ(t.heading().children().front().cget("anchor"), "e");
    EXPECT_TRUE(has(texts(t.card(1)), "◀"));
}

// A product name of 2,000 lines and a display currency of one 3 MB line: the card builds
// within what X can draw, the labels that show them are cut with the mark, and the texts
// read back whole.
TEST_F(ProductsTableTest, HugeNameAndCurrencyShowCutAndReadBackWhole) {
    for (const std::string locale : {"en", "ar"}) {
        use_language(locale);
        std::string name = locale == "ar" ? "\u0642\u0645\u064A\u0635" : "Shirt";
        for (int i = 0; i < 2000; ++i) name += "\n" + std::to_string(i);
        const std::string currency(3'000'000, 'E');
        ProductsTable t = make();
        t.set_rows(Record::array({variant(1, name, 11, "Red", "M")}), currency);
        tk::interp().update();
        std::vector<tk::Widget> cut;
        std::vector<tk::Widget> all{t.card(1)};
        // Walks the card breadth first while the list grows. It goes by index because push_back
        // may move the elements and would invalidate an iterator.
        for (std::size_t i = 0; i < all.size(); ++i) {
            for (const tk::Widget& c : all[i].children()) all.push_back(c);
            if (tk::shows_cut_text(all[i])) cut.push_back(all[i]);
        }
        EXPECT_TRUE(has(texts(t.card(1)), name)) << locale;
        // Without this the loop below would pass even if no label had been cut.
        EXPECT_FALSE(cut.empty()) << locale;
        for (const tk::Widget& w : cut) {
            // Asks Tk directly for the text being drawn. The widget's own cget() gives the whole
            // text, as the name check above relies on.
            const std::string drawn = tk::interp().call({w.path(), "cget", "-text"});
            EXPECT_NE(drawn.find("\u2026"), std::string::npos) << locale;
        }
        // X works with signed 16-bit coordinates, so 32767 is as far as a window can usefully
        // reach. Two thousand uncut lines would ask for more than that.
        EXPECT_LT(t.card(1).reqheight(), 32767) << locale;
        EXPECT_LT(t.card(1).reqwidth(), 32767) << locale;
        t.destroy();
    }
}

TEST_F(ProductsTableTest, SelectionCallsBackOnlyForClicks) {
    int selects = 0, edits = 0;
    ProductsTable t = make({.on_double_click = [&] { ++edits; }, .on_select = [&] { ++selects; }});
    t.set_rows(catalogue(), "USD");
    // Selection made from code stays silent, so a caller that selects a row is not called back for
    // its own action.
    t.select_product(2);
    t.select_variant(11);
    EXPECT_EQ(selects, 0);
    // The click lands on a child of the card and still has to select the card's product. The
    // border then tells them apart: 2 for the selected card, 1 for the others.
    t.click(t.card(2).children().front());
    EXPECT_EQ(t.selected_product_id(), 2);
    EXPECT_EQ(t.card(2).cget("highlightthickness"), "2");
    EXPECT_EQ(t.card(1).cget("highlightthickness"), "1");
    EXPECT_EQ(selects, 1);
    // Counts as one selection and one edit, which takes selects from 1 to 2 and not to 3.
    t.double_click(t.card(2).children().front());
    EXPECT_EQ(selects, 2);
    EXPECT_EQ(edits, 1);
    // Opening a card by its caret also selects it, hence the third callback.
    t.toggle_product(3);
    EXPECT_EQ(selects, 3);
}

// After each step the table, updated in place, is dumped, rebuilt from nothing and dumped again.
// Any difference means that the in-place update left something stale. The steps build on each
// other, so expansion and selection from the early ones are carried through the later ones.
TEST_F(ProductsTableTest, EveryChangeEndsAsAFullRebuildWould) {
    ProductsTable t = make();
    Record rows = catalogue();
    // Adds products 4 to 11 with variants 40 to 110, so there are cards that a change should leave
    // alone.
    for (int p = 4; p < 12; ++p) {
        rows.push_back(variant(p, "Item " + std::to_string(p), p * 10, "Green", "XL"));
    }
    t.set_rows(rows, "USD");
    auto same = [&](const char* step) {
        SCOPED_TRACE(step);
        const std::string incremental = tree(t);
        // Card 4 serves as the witness in all steps, so product 4 must not be filtered out by any
        // of them.
        const tk::Widget before = t.card(4);
        t.redraw_all();
        EXPECT_EQ(incremental, tree(t));
        EXPECT_NE(before, t.card(4));  // the rebuild really made new cards
    };
    const tk::Widget untouched = t.card(5);
    t.toggle_product(1);
    // The same widget, not just an equal one: the card was left standing.
    EXPECT_EQ(t.card(5), untouched);  // a caret redraws its own card only
    same("caret");
    t.toggle_color(1, "red");
    same("colour caret");
    t.click(t.card(6).children().front());
    same("click");
    Record some = Record::array();
    for (const Record& r : rows) {
        // Drops one product of the original three and one of those added.
        if (r["product_id"] != 2 && r["product_id"] != 7) some.push_back(r);
    }
    t.set_rows(some, "USD");
    same("filter hides");
    t.set_rows(rows, "USD");
    same("filter shows again");
    // Names, order and currency change in a single call, so cards have to be moved and redrawn
    // together.
    Record renamed = rows;
    renamed[0]["product_name"] = "Zebra shirt";
    std::reverse(renamed.begin(), renamed.end());
    t.set_rows(renamed, "EUR");
    same("order and currency change");
    // Variant 60 belongs to product 6, which was collapsed, so this step opens a card as well as
    // moving the selection.
    t.select_variant(60);
    same("select_variant");
}

// Serves photo bytes by id from a map and counts calls; thread-safe.
struct Server {
    // Filled before the table is given the loader; from then on workers read it.
    std::map<std::int64_t, std::string> bytes;
    std::mutex mutex;
    std::map<std::int64_t, int> calls;
    // The loader keeps a pointer to this object, so a Server is declared before the table that
    // uses it.
    PhotoLoader loader() {
        return [this](std::int64_t, std::int64_t id) {
            std::lock_guard lock(mutex);
            // Counted before the lookup, so a request that ends in the exception is counted too.
            ++calls[id];
            auto it = bytes.find(id);
            if (it == bytes.end()) throw std::runtime_error("no such photo");
            return it->second;
        };
    }
};

// The highest resident size the process has reached, which Linux gives in kilobytes. It never goes
// down, so a difference between two readings shows how far the peak was raised in between.
long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(ProductsTableTest, PhotosUprightAlphaDroppedFailuresNotAskedAgain) {
    Server server;
    const std::string jpeg = test::sample_picture(80, 40, ".jpg", 6);
    server.bytes[1] = jpeg;                                           // upright: 40 x 80
    server.bytes[2] = test::sample_picture(60, 60, ".png", 0, true);  // alpha
    server.bytes[3] = testing::png_claiming(12000, 12000);            // over the cap
    server.bytes[4] = jpeg.substr(0, jpeg.size() / 2);                // cut short
    Record images = Record::array();
    Record rows = Record::array();
    for (int p = 1; p <= 4; ++p) {
        images.push_back(
            Record{{"id", p}, {"product_id", p}, {"color", "Red"}, {"is_primary", true}});
        rows.push_back(variant(p, "P" + std::to_string(p), p * 10, "Red", "M"));
    }
    // Read after the sample pictures are made, so that making them is not charged to the table.
    const long rss_before = peak_rss_kb();
    ProductsTable t = make({.image_content_loader = server.loader()});
    t.set_images(images);
    t.set_rows(rows, "USD");
    auto& photos = t.photos();
    ASSERT_TRUE(tk::interp().run_until(
        [&] {
            for (int id = 1; id <= 4; ++id) {
                const auto s = photos.state(id);
                if (s != PhotoState::Ready && s != PhotoState::Failed) return false;
            }
            return true;
        },
        20000));
    // Decoded at three bytes a pixel, 12000 x 12000 would take 432 MB, far above the 100 MB
    // allowed here.
    EXPECT_LT(peak_rss_kb() - rss_before, 100 * 1024);  // the 144-megapixel file never decoded
    ASSERT_EQ(photos.state(1), PhotoState::Ready);
    EXPECT_EQ(photos.kept(1)->width, 40);
    EXPECT_EQ(photos.kept(1)->height, 80);
    // Turned by EXIF 6 (90 degrees clockwise): red, the left half, is now on top.
    const auto& upright = photos.kept(1)->rgb;
    // The first pixel has to be strongly red with little blue. Bounds are used because JPEG does
    // not keep exact values.
    EXPECT_GT(upright[0], 200);
    EXPECT_LT(upright[2], 60);
    ASSERT_EQ(photos.state(2), PhotoState::Ready);
    // Three bytes for each pixel, so no alpha channel is kept.
    EXPECT_EQ(photos.kept(2)->rgb.size(), 60u * 60u * 3u);
    EXPECT_EQ(photos.kept(2)->rgb[0], 255);  // colour kept, not blended with a background
    EXPECT_EQ(photos.state(3), PhotoState::Failed);
    EXPECT_EQ(photos.state(4), PhotoState::Failed);
    for (int p : {3, 4}) {
        const auto seen = texts(t.card(p));
        EXPECT_TRUE(has(seen, "!"));
    }
    tk::Widget bang;
    for (const tk::Widget& c : t.card(3).children().front().children().front().children()) {
        if (c.widget_class() == "Label" && c.cget("text") == "!") bang = c;
    }
    ASSERT_TRUE(bang.valid());
    EXPECT_EQ(bang.cget("foreground"), COLORS.at("danger"));
    // A failed photo has nothing to enlarge, so asking for its preview opens none.
    t.open_preview(bang);
    EXPECT_FALSE(t.preview().valid());

    // Redrawing and setting the same rows are the moments at which a card could ask for its photo
    // again. The failed ones must keep their single call, and the total stays at one load for each
    // of the four photos.
    t.redraw_all();
    t.set_rows(rows, "USD");
    tk::interp().update();
    EXPECT_EQ(server.calls[3], 1);
    EXPECT_EQ(server.calls[4], 1);
    EXPECT_EQ(photos.loads_started(), 4);
    // A later photo list that still holds them keeps the marks; one without forgets them.
    t.set_images(images);
    EXPECT_EQ(photos.state(3), PhotoState::Failed);
    // With an empty list both failures and finished pictures are forgotten, and the memory held
    // for them goes down to zero.
    t.set_images(Record::array());
    EXPECT_EQ(photos.state(3), PhotoState::Unknown);
    EXPECT_EQ(photos.state(1), PhotoState::Unknown);
    EXPECT_EQ(photos.kept_bytes(), 0u);
}

TEST_F(ProductsTableTest, ThumbnailOpensAShrunkPreview) {
    Server server;
    // The longer side is brought down to 420: 1200 x 600 times 0.35 gives 420 x 210.
    server.bytes[1] = test::sample_picture(1200, 600, ".jpg");
    ProductsTable t = make({.image_content_loader = server.loader()});
    t.set_images(Record::array(
        {Record{{"id", 1}, {"product_id", 1}, {"color", "Red"}, {"is_primary", false}}}));
    t.set_rows(catalogue(), "USD");
    ASSERT_TRUE(
        tk::interp().run_until([&] { return t.photos().state(1) == PhotoState::Ready; }, 20000));
    // The kept picture is already the preview's size.
    EXPECT_EQ(t.photos().kept(1)->width, 420);
    EXPECT_EQ(t.photos().kept(1)->height, 210);
    tk::interp().update();
    tk::Widget thumb;
    for (const tk::Widget& c : t.card(1).children().front().children().front().children()) {
        if (c.marker("_photo")) thumb = c;
    }
    ASSERT_TRUE(thumb.valid());
    EXPECT_EQ(thumb.cget("width"), "52");
    t.open_preview(thumb);
    ASSERT_TRUE(t.preview().valid());
    tk::interp().update();
    // The picture's 420, then 8 and 2 on either side, makes 440.
    EXPECT_EQ(t.preview().reqwidth(), 420 + 2 * 8 + 2 * 2);
    t.set_rows(catalogue(), "USD");  // every redraw closes it
    EXPECT_FALSE(t.preview().valid());
    t.toggle_product(1);
    t.toggle_color(1, "Red");  // the colour block shows the photo linked to Red
    int thumbs = 0;
    std::function<void(const tk::Widget&)> walk = [&](const tk::Widget& w) {
        if (w.marker("_photo")) ++thumbs;
        for (const auto& c : w.children()) walk(c);
    };
    walk(t.card(1));
    // One thumbnail in the head of the card and one in the open Red block.
    EXPECT_EQ(thumbs, 2);
}

// Destroys the table while a worker is still inside its loader, then lets that load finish. The
// test passes if the late outcome is dropped without a crash.
TEST_F(ProductsTableTest, OutcomeAfterTheTableIsGoneIsDropped) {
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    // Shared with the loader by value, so the flag the worker polls does not depend on any scope
    // here. `started` is held by reference and is covered by the wait for workers below.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    {
        ProductsTable t = make({.image_content_loader = [&, gate](std::int64_t, std::int64_t) {
            ++started;
            while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return test::sample_picture(20, 20, ".png");
        }});
        t.set_images(Record::array({Record{{"id", 1}, {"product_id", 1}, {"is_primary", true}}}));
        t.set_rows(catalogue(), "USD");
        // Makes sure that the load is really under way; otherwise the table could be gone before a
        // worker had begun.
        ASSERT_TRUE(tk::interp().run_until([&] { return started.load() == 1; }, 5000));
        t.destroy();
    }
    // Opened only after the table is destroyed, so the outcome cannot arrive any earlier.
    gate->store(true);
    (void)release;
    // The worker's post lands on nothing; the event loop just carries on.
    ASSERT_TRUE(ui::components::wait_for_workers());
    tk::interp().update();
    SUCCEED();
}

}  // namespace
}  // namespace quilvane::ui::components

namespace quilvane::ui::components {
namespace {

TEST_F(ProductsTableTest, FourWorkersTakePhotosInTheOrderAsked) {
    std::mutex mutex;
    std::vector<std::int64_t> started;
    int running = 0, most = 0;
    std::atomic<bool> open{false};
    const std::string png = test::sample_picture(8, 8, ".png");
    int finished = 0;
    // Declared after the variables its two lambdas refer to, so it is destroyed before them.
    ProductPhotos photos(
        [&](std::int64_t, std::int64_t id) {
            {
                // The lock covers only the bookkeeping. Held during the wait, it would keep the
                // other workers from getting in, and the peak would never rise above 1.
                std::lock_guard lock(mutex);
                started.push_back(id);
                most = std::max(most, ++running);
            }
            while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::lock_guard lock(mutex);
            --running;
            return png;
        },
        kTablePreviewSide, [&](std::int64_t) { ++finished; });
    for (int id = 1; id <= 10; ++id) photos.request(1, id);
    photos.request(1, 3);  // already asked for: no second load
    ASSERT_TRUE(tk::interp().run_until(
        [&] {
            std::lock_guard lock(mutex);
            return started.size() == 4u;
        },
        5000));
    // The condition is never true, so this simply runs the loop for 100 ms and gives a fifth
    // worker the time to show itself if the limit did not hold.
    tk::interp().run_until([] { return false; }, 100);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(started.size(), 4u);  // the other six wait for a free worker
    }
    open = true;
    // `finished` is a plain int because the callback runs from the event loop, on the thread that
    // reads it here.
    ASSERT_TRUE(tk::interp().run_until([&] { return finished == 10; }, 20000));
    EXPECT_EQ(most, kPhotoWorkers);
    ASSERT_EQ(started.size(), 10u);
    // Workers take the queue front first; only the first four may start in any order.
    EXPECT_EQ(std::vector<std::int64_t>(started.begin() + 4, started.end()),
              (std::vector<std::int64_t>{5, 6, 7, 8, 9, 10}));
    // Ten and not eleven: the second request for photo 3 did not start a load.
    EXPECT_EQ(photos.loads_started(), 10);
}

TEST_F(ProductsTableTest, PhotoWorkersAreCountedUntilTheirHandBackHasRun) {
    // Waits out workers left by anything earlier, since the count below is for the whole process.
    ASSERT_TRUE(wait_for_workers());
    std::atomic<bool> open{false};
    const std::string png = test::sample_picture(8, 8, ".png");
    int finished = 0;
    {
        ProductPhotos photos(
            [&](std::int64_t, std::int64_t) {
                while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return png;
            },
            kTablePreviewSide, [&](std::int64_t) { ++finished; });
        photos.request(1, 1);
        photos.request(1, 2);
        // Holds straight after the requests, before the event loop has run: a worker is counted
        // from the moment it is asked for.
        EXPECT_EQ(running_workers(), 2);
        open = true;
        // No further update() follows. Both callbacks must have run by the time the wait returns,
        // which is what lets page tests check results right after waiting.
        ASSERT_TRUE(wait_for_workers(20000));
        EXPECT_EQ(finished, 2);
        EXPECT_EQ(running_workers(), 0);
        EXPECT_EQ(photos.state(2), PhotoState::Ready);
    }
}

}  // namespace
}  // namespace quilvane::ui::components
