// The product editor on a seeded store: prefill, the save's checks, kept request ids,
// the photo work in order with its flags through a failure and a retry, and thumbnails.
#include <functional>
#include <string>

#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/inputs.hpp"
#include "tests/desktop_support/editor_drawn.hpp"
#include "tests/desktop_support/keyboard.hpp"
#include "tests/support/png_samples.hpp"
#include "tests/ui/pages/products/photo_samples.hpp"
#include "tests/ui/pages/products/products_page_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::ProductEditor;

// Every editor here is opened through the products page, so the references returned below point at
// the page's own editor. Once an editor has closed and the event loop has run, page->editor() is
// null; tests therefore read closed() and pending_request_id() straight after save(), and copy the
// window handle if they need it later.
class ProductEditorTest : public ProductsPageTest {
  protected:
    // Opens the page only when there is none, so a test seeds its product and photos before the
    // first call: the row has to be in the table for select_product() to find it. A second call in
    // the same test reuses that page.
    ProductEditor& edit(std::int64_t product) {
        if (!page) open_page();
        EXPECT_TRUE(page->table().select_product(product));
        page->edit_selected();
        EXPECT_NE(page->editor(), nullptr);
        return *page->editor();
    }
    ProductEditor& add() {
        if (!page) open_page();
        page->add_product();
        return *page->editor();
    }
    // Joins title and message of every box since shown was last cleared, questions included. A
    // test that expects a clean second save clears boxes->shown first, or the earlier refusal
    // would still be listed.
    std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (const auto& b : boxes->shown) out.push_back(b.title + ": " + b.message);
        return out;
    }
    // Takes texts, not numbers, so a case can enter what a user could type, such as "2.5" or
    // nothing at all. All three fields are overwritten, including the stock of "0" that a new
    // product's row starts with.
    static void fill(ProductEditor::SizeRow& row, const std::string& size, const std::string& stock,
                     const std::string& cost) {
        row.size.set(size);
        row.stock.set(stock);
        row.cost.set(cost);
    }
};

TEST(ProductEditorRules, NumbersOfAnyScriptAndContentTypesByExtension) {
    struct Stock {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // Spaces around the number and a leading plus are accepted, and "-0" is plain zero while "-1"
    // is refused. The last text has twenty digits, more than the largest 64-bit value of
    // 9223372036854775807, and must give no value rather than a wrapped or clamped one.
    for (const Stock& c : std::vector<Stock>{{"12", 12},
                                             {" +7 ", 7},
                                             {"٣", 3},    // Arabic-Indic
                                             {"۱۲", 12},  // extended Arabic-Indic
                                             {"१०", 10},  // Devanagari
                                             {"-0", 0},
                                             {"-1", std::nullopt},
                                             {"2.5", std::nullopt},
                                             {"", std::nullopt},
                                             {"+", std::nullopt},
                                             {"1e3", std::nullopt},
                                             {"99999999999999999999", std::nullopt}}) {
        // Comparing optionals keeps a refused text apart from a stock of 0. The streamed text
        // names the failing row of the table.
        EXPECT_EQ(ui::parse_stock(c.text), c.value) << c.text;
    }
    struct Cost {
        const char* text;
        std::optional<double> value;
    };
    // A point may stand at either end, so "٤٫" is 4.0 and ".5" is 0.5, and Arabic digits may be
    // mixed with a Latin point. Words such as "inf" and "nan", which the standard conversions read
    // as numbers, give no value. The expected fractions are all halves, which a double holds
    // exactly, so plain equality is enough.
    for (const Cost& c :
         std::vector<Cost>{{"0", 0.0},
                           {"12.50", 12.5},
                           {"٤٫", 4.0},  // the Arabic decimal separator is a point
                           {"٥٠٫٥", 50.5},
                           {"٤٬٥", std::nullopt},  // the Arabic thousands separator is not
                           {"٤.٥", 4.5},
                           {".5", 0.5},
                           {"inf", std::nullopt},
                           {"nan", std::nullopt},
                           {"Infinity", std::nullopt},
                           {"-2", std::nullopt},
                           {"", std::nullopt},
                           {"1.2.3", std::nullopt}}) {
        EXPECT_EQ(ui::parse_unit_cost(c.text), c.value) << c.text;
    }
    struct Type {
        const char* name;
        const char* type;
    };
    // The last extension decides, in any letter case: "e.png.txt" ends in txt and has no type, and
    // a bare "png" has no extension at all. An empty type is what makes the editor pass over a
    // chosen file.
    for (const Type& c : std::vector<Type>{{"a.jpg", "image/jpeg"},
                                           {"B.JPEG", "image/jpeg"},
                                           {"c.Png", "image/png"},
                                           {"d.gif", ""},
                                           {"png", ""},
                                           {"e.png.txt", ""}}) {
        EXPECT_EQ(ui::image_content_type(c.name), c.type) << c.name;
    }
    // Whole numbers get one decimal whether the record holds an integer or a double, and null
    // becomes an empty field. A seeded cost of 40 therefore shows as "40.0" in the tests below.
    EXPECT_EQ(ui::prefill_number(100), "100.0");
    EXPECT_EQ(ui::prefill_number(100.0), "100.0");
    EXPECT_EQ(ui::prefill_number(12.5), "12.5");
    EXPECT_EQ(ui::prefill_number(0), "0.0");
    EXPECT_EQ(ui::prefill_number(nullptr), "");
}

TEST_F(ProductEditorTest, OpensWithTheProductGroupedByColour) {
    // Each seeded row is colour, size, stock and unit cost. All rows belong to one product, so the
    // id can be taken from the first.
    const std::int64_t shirt = seed(
        "Shirt", 100, Record::array({{"Red", "M", 5, 40}, {"red", "L", 2, 41.5}, {"", "S", 0, 0}}),
        "Cotton")[0]["product_id"];
    ProductEditor& editor = edit(shirt);
    EXPECT_EQ(editor.window().title(), "Edit product");
    EXPECT_EQ(editor.name().get(), "Shirt");
    EXPECT_EQ(editor.description().get(), "Cotton");
    EXPECT_EQ(editor.price().get(), "100.0");
    // Three options make two groups, because "red" and "Red" differ only in case. The group shows
    // the spelling of its first option in catalogue order, here the L row's "red".
    ASSERT_EQ(editor.groups().size(), 2u);
    // Catalogue order is by size: L (red), M (Red), S (none).
    EXPECT_EQ(editor.groups()[0]->color.get(), "red");
    ASSERT_EQ(editor.groups()[0]->rows.size(), 2u);
    EXPECT_EQ(editor.groups()[0]->rows[0]->stock.get(), "2");
    EXPECT_EQ(editor.groups()[0]->rows[0]->cost.get(), "41.5");
    EXPECT_EQ(editor.groups()[0]->rows[1]->cost.get(), "40.0");
    EXPECT_EQ(editor.groups()[1]->color.get(), "");
    EXPECT_EQ(editor.groups()[1]->rows[0]->cost.get(), "0.0");
    editor.cancel();
    EXPECT_TRUE(editor.closed());

    // The second editor opens on the same page after the first was cancelled. A new product begins
    // with one group of one row whose stock is already "0".
    ProductEditor& fresh = add();
    EXPECT_EQ(fresh.window().title(), "Add product");
    ASSERT_EQ(fresh.groups().size(), 1u);
    EXPECT_EQ(fresh.groups()[0]->rows[0]->stock.get(), "0");
    EXPECT_EQ(fresh.price().get(), "");
}

// The edge list of the editor's save, one case per line.
TEST_F(ProductEditorTest, SaveChecks) {
    struct Case {
        const char* name;
        // Runs on a newly opened editor that already has a unique name and a price of 10, so each
        // case only touches what it is about.
        std::function<void(ProductEditor&)> setup;
        std::string refusal;  // empty: the save goes through
    };
    // The box title and the separator as errors() joins them; each refusal below adds only the
    // message.
    const std::string save = "Cannot save product: ";
    const std::vector<Case> cases = {
        {"an untouched new row needs a unit cost", [](ProductEditor&) {},
         save + "Enter the actual unit cost for every option. It must be zero or greater."},
        {"a row with all three texts empty is skipped",
         [](ProductEditor& e) {
             // All three texts have to be emptied: the row starts with a stock of "0", and with
             // that left in place it counts as an option that lacks its cost, as in the case
             // above. Only the M row is saved here.
             fill(*e.groups()[0]->rows[0], "", "", "");
             e.add_size(*e.groups()[0]);
             fill(*e.groups()[0]->rows[1], "M", "1", "5");
         },
         ""},
        {"sizes M and m in one colour are refused",
         [](ProductEditor& e) {
             // The sizes differ only in case, so the check has to compare them without regard to
             // it.
             fill(*e.groups()[0]->rows[0], "M", "1", "5");
             e.add_size(*e.groups()[0]);
             fill(*e.groups()[0]->rows[1], "m", "1", "5");
         },
         save + "Each size can only be entered once for this color."},
        {"the same size in two colours is accepted",
         [](ProductEditor& e) {
             e.groups()[0]->color.set("Red");
             fill(*e.groups()[0]->rows[0], "M", "1", "5");
             e.add_color();
             e.groups()[1]->color.set("Blue");
             fill(*e.groups()[1]->rows[0], "M", "1", "5");
         },
         ""},
        {"two groups Red and red with options are refused",
         [](ProductEditor& e) {
             e.groups()[0]->color.set("Red");
             fill(*e.groups()[0]->rows[0], "M", "1", "5");
             e.add_color();
             // The leading space and the small letter both have to be ignored for this to count as
             // the colour Red. The sizes differ, so the colour alone causes the refusal.
             e.groups()[1]->color.set(" red");
             fill(*e.groups()[1]->rows[0], "L", "1", "5");
         },
         save + "Each color can only be added once. Put all of its sizes together."},
        {"a second red group without options is ignored",
         [](ProductEditor& e) {
             e.groups()[0]->color.set("Red");
             fill(*e.groups()[0]->rows[0], "M", "1", "5");
             e.add_color();
             e.groups()[1]->color.set("red");
             // With its only row empty the group holds no option, and the check for repeated
             // colours leaves it out. Compare the case above, where the second group has an L.
             fill(*e.groups()[1]->rows[0], "", "", "");
         },
         ""},
        {"a stock of 2.5 is refused",
         [](ProductEditor& e) { fill(*e.groups()[0]->rows[0], "M", "2.5", "5"); },
         save + "Stock must be a whole number."},
        {"a stock of -1 is refused",
         [](ProductEditor& e) { fill(*e.groups()[0]->rows[0], "M", "-1", "5"); },
         save + "Stock must be a whole number."},
        {"Arabic-Indic digits count by their value; a cost of 0 is accepted",
         [](ProductEditor& e) { fill(*e.groups()[0]->rows[0], "M", "١٢", "0"); }, ""},
        {"an empty cost is refused",
         [](ProductEditor& e) { fill(*e.groups()[0]->rows[0], "M", "1", ""); },
         save + "Enter the actual unit cost for every option. It must be zero or greater."},
        {"inf is not a number",
         [](ProductEditor& e) { fill(*e.groups()[0]->rows[0], "M", "1", "inf"); },
         save + "Enter the actual unit cost for every option. It must be zero or greater."},
        {"no option at all", [](ProductEditor& e) { e.remove_color(*e.groups()[0]); },
         save + "At least one product option is required."},
        {"a photo linked to a colour without options is refused before anything is sent",
         [this](ProductEditor& e) {
             e.groups()[0]->color.set("Red");
             fill(*e.groups()[0]->rows[0], "M", "1", "5");
             // choose_images() takes its paths from chosen_files, so no file dialog is needed. The
             // file is a real PNG, which leaves the colour link as the only thing to refuse.
             chosen_files = {file("front.png", test::sample_picture(40, 30, ".png"))};
             e.choose_images();
             // Only Red has an option. The shared check below that the number of variants is
             // unchanged proves that the catalogue was not saved before the photo was refused.
             e.photos()[0]->choice.set("Blue");
         },
         "Cannot save product images: Image color must match one of this product's active colors."},
        {"a GIF is skipped without a message",
         [this](ProductEditor& e) {
             // An empty size is valid as long as the row has a stock and a cost, so this product
             // can be saved without any photo.
             fill(*e.groups()[0]->rows[0], "", "1", "5");
             chosen_files = {file("anim.gif", "GIF89a")};
             e.choose_images();
             EXPECT_TRUE(e.photos().empty());
         },
         ""},
    };
    // Makes the product names unique. The accepted cases leave their products in the store, and
    // the service refuses a second active product of the same name.
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes->shown.clear();
        ProductEditor& editor = add();
        editor.name().set("Product " + std::to_string(++serial));
        editor.price().set("10");
        c.setup(editor);
        // Taken just before the save: an accepted case must add to this number, a refused one must
        // leave it as it is.
        const std::size_t before = variants().size();
        editor.save();
        if (c.refusal.empty()) {
            // GoogleTest evaluates the streamed part only when the check fails, so errors()[0] is
            // never read from an empty list. The same form is used throughout these tests.
            EXPECT_TRUE(errors().empty()) << errors()[0];
            EXPECT_TRUE(editor.closed());
            EXPECT_GT(variants().size(), before);
        } else {
            EXPECT_EQ(errors(), std::vector<std::string>{c.refusal});
            EXPECT_FALSE(editor.closed());
            // A refusal by the editor's own checks comes before a request id is made. A refusal by
            // the service, tested further down, leaves one behind.
            EXPECT_FALSE(editor.pending_request_id());
            EXPECT_EQ(variants().size(), before);
            // A refused save leaves the editor open, so it is closed by hand before the next case
            // calls add().
            editor.cancel();
        }
        // An accepted save makes the page reload on worker threads. Waiting here keeps that reload
        // from running into the next case.
        ui::components::wait_for_workers();
    }
}

// Digits as an Arabic keyboard types them, with the Arabic decimal separator, save the
// numbers they stand for; a camera's upper-case file name is a photo like any other.
TEST_F(ProductEditorTest, ArabicDigitsSaveTheirValuesAndACameraFileIsAPhoto) {
    ProductEditor& editor = add();
    editor.name().set("Scarf");
    // The price carries spaces on both sides as well as Arabic digits; it must come out as 50.5,
    // and the cost below as 12.25.
    editor.price().set(" ٥٠٫٥ ");
    fill(*editor.groups()[0]->rows[0], "M", "٣", "١٢٫٢٥");
    chosen_files = {file("DSC_0001.JPG", test::sample_picture(40, 30, ".jpg"))};
    editor.choose_images();
    ASSERT_EQ(editor.photos().size(), 1u);
    EXPECT_EQ(editor.photos()[0]->content_type, "image/jpeg");
    editor.save();
    EXPECT_TRUE(errors().empty()) << errors()[0];
    ASSERT_TRUE(editor.closed());
    // Stays something other than an object when no row has the name, so the ASSERT after the loop
    // stops the test before any field is read.
    Record scarf;
    for (const Record& row : variants()) {
        if (row["product_name"] == "Scarf") scarf = row;
    }
    ASSERT_TRUE(scarf.is_object());
    EXPECT_DOUBLE_EQ(scarf["base_price"].get<double>(), 50.5);
    EXPECT_EQ(scarf["stock"], 3);
    EXPECT_DOUBLE_EQ(scarf["cost_price"].get<double>(), 12.25);
    const Record stored = images(scarf["product_id"].get<std::int64_t>());
    ASSERT_EQ(stored.size(), 1u);
    // The stored name keeps the camera's capitals; letter case is ignored only when the content
    // type is chosen.
    EXPECT_EQ(stored[0]["original_name"], "DSC_0001.JPG");
}

TEST_F(ProductEditorTest, OnePayloadKeepsItsRequestIdAndAStockChangeMakesANewOne) {
    seed("Taken", 10, Record::array({{"", "", 1, 1}}));
    ProductEditor& editor = add();
    editor.name().set("Taken");  // the service refuses a second active product of that name
    editor.price().set("12");
    fill(*editor.groups()[0]->rows[0], "M", "4", "3");
    editor.save();
    ASSERT_EQ(errors(), std::vector<std::string>{
                            "Cannot save product: Another product already uses this name."});
    // The refusal came from the service, so the request had been sent and its id is kept for the
    // next attempt.
    const auto first = editor.pending_request_id();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 32u);
    editor.save();
    EXPECT_EQ(editor.pending_request_id(), first);
    // A photo change alone keeps it too.
    chosen_files = {file("a.png", test::sample_picture(20, 20, ".png"))};
    editor.choose_images();
    editor.save();
    EXPECT_EQ(editor.pending_request_id(), first);
    // Stock is part of the catalogue payload, so going from 4 to 5 makes this a different request,
    // which must not travel under the old id. The name is still taken and the save is refused
    // again.
    editor.groups()[0]->rows[0]->stock.set("5");
    editor.save();
    ASSERT_TRUE(editor.pending_request_id());
    EXPECT_NE(editor.pending_request_id(), first);
    const auto second = editor.pending_request_id();
    // The name is part of the payload too, so the accepted save gets a third id. It can still be
    // read after the editor has closed, which the comparison at the end relies on.
    editor.name().set("Fresh");
    editor.save();
    EXPECT_NE(editor.pending_request_id(), second);
    EXPECT_TRUE(editor.closed());
    // What reached the client: the request id is the second argument after the store.
    std::vector<std::string> sent;
    for (const auto& call : client().calls("save_product_catalog")) {
        sent.push_back(call.args[1].get<std::string>());
    }
    // Five saves were sent: the first, its plain repeat and the one after the photo change share
    // an id, the stock change brought the second, and the new name the third. Checking the
    // client's calls proves that the id shown by the editor is the one that was sent.
    EXPECT_EQ(sent, (std::vector<std::string>{*first, *first, *first, *second,
                                              *editor.pending_request_id()}));
}

TEST_F(ProductEditorTest, PhotosGoMainFirstAndARetryFinishesOnlyWhatFailed) {
    // Two colours, so that a new photo can be linked to Blue and pass the check on colours that
    // have options.
    const std::int64_t shirt = seed(
        "Shirt", 100, Record::array({{"Red", "M", 5, 40}, {"Blue", "L", 2, 41}}))[0]["product_id"];
    add_photo(shirt, "old.png", "image/png", test::sample_picture(30, 30, ".png"));
    ProductEditor& editor = edit(shirt);
    ASSERT_EQ(editor.photos().size(), 1u);
    const std::int64_t old_id = *editor.photos()[0]->id;
    // A saved photo's key is "saved-" and its id. This one is main although no test code made it
    // so, being the product's only photo.
    EXPECT_EQ(editor.main_choice(), "saved-" + std::to_string(old_id));
    // Two new files; the second claims PNG but holds JPEG bytes, which the service refuses.
    const std::string good = file("front.JPG", test::sample_picture(40, 30, ".jpg"));
    // The extension decides the type the editor sends, so this file passes as a PNG there and
    // fails only when the service looks at its bytes.
    const std::string bad = file("back.png", test::sample_picture(40, 30, ".jpg"));
    chosen_files = {good, bad};
    editor.choose_images();
    ASSERT_EQ(editor.photos().size(), 3u);
    EXPECT_EQ(editor.photos()[1]->content_type, "image/jpeg");
    editor.photos()[2]->choice.set("Blue");
    // From here the positions are 0 for the old photo, 1 for the front and 2 for the back. A file
    // not yet saved has no id, so the choice is made by its key.
    editor.set_main_choice(editor.photos()[1]->key);  // the new front becomes main
    editor.save();
    // Exactly one box, for the back photo; the catalogue and the front photo had gone through
    // before it.
    ASSERT_EQ(errors().size(), 1u);
    // rfind() with position 0 tests for a prefix only; the service's own wording after it is left
    // open.
    EXPECT_EQ(errors()[0].rfind("Cannot save product images: ", 0), 0u) << errors()[0];
    EXPECT_FALSE(editor.closed());
    const auto request = editor.pending_request_id();
    // Done so far: the front uploaded as main, then the old photo's flag taken off.
    Record stored = images(shirt);
    // The store lists the main photo first, so the newer front stands at index 0 and the old photo
    // at index 1, the reverse of their order in the editor.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["original_name"], "front.JPG");
    EXPECT_TRUE(stored[0]["is_primary"].get<bool>());
    EXPECT_FALSE(stored[1]["is_primary"].get<bool>());
    // A finished upload gives the photo its stored id and clears its path. This is how the retry
    // knows that the front needs no second upload.
    EXPECT_EQ(editor.photos()[1]->id, stored[0]["id"].get<std::int64_t>());
    EXPECT_TRUE(editor.photos()[1]->path.empty());
    // The old photo now remembers that its flag is off in the store, so the retry does not send
    // that update again.
    EXPECT_FALSE(editor.photos()[0]->initial_primary);

    // The file mended on disk, the retry repeats the catalogue request and uploads only
    // the back, linked to Blue.
    file("back.png", test::sample_picture(40, 30, ".png"));
    // Only the refusal of the first attempt is dropped. The editor keeps its photos, their links
    // and the request id, and it reads the back photo again from the same path.
    boxes->shown.clear();
    editor.save();
    EXPECT_TRUE(errors().empty()) << errors()[0];
    EXPECT_EQ(editor.pending_request_id(), request);
    EXPECT_TRUE(editor.closed());
    stored = images(shirt);
    ASSERT_EQ(stored.size(), 3u);
    int primaries = 0;
    // Adds the flags up as 0 or 1; a product must end with one main photo, not with both the old
    // and the new.
    for (const Record& r : stored) primaries += r["is_primary"].get<bool>();
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(stored[0]["original_name"], "front.JPG");
    EXPECT_EQ(stored[2]["original_name"], "back.png");
    EXPECT_EQ(stored[2]["color"], "Blue");
    // Still the two seeded options: sending the catalogue twice under one id has not added any.
    EXPECT_EQ(variants().size(), 2u);
    // The calls in order: catalogue, front (main), old photo's flag off, back refused;
    // then the catalogue again with its id and the back alone.
    std::vector<std::string> order;
    // Other calls, such as those that list products or photos, are left out. The fields stand at a
    // different position in the two photo calls: third argument when adding, fourth when updating.
    for (const auto& call : client().calls()) {
        if (call.name == "save_product_catalog") order.push_back("catalog");
        if (call.name == "add_product_image") {
            const Record& fields = call.args[2];
            order.push_back("add " + fields["filename"].get<std::string>() +
                            (fields["is_primary"].get<bool>() ? " main" : ""));
        }
        if (call.name == "update_product_image") {
            order.push_back("update " + call.args[3]["is_primary"].dump());
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"catalog", "add front.JPG main", "update false",
                                               "add back.png", "catalog", "add back.png"}));
}

TEST_F(ProductEditorTest, ASavedEditClosesReloadsThePageAndKeepsTheProductSelected) {
    const std::int64_t shirt =
        seed("Shirt", 100, Record::array({{"Red", "M", 5, 40}}))[0]["product_id"];
    ProductEditor& editor = edit(shirt);
    editor.groups()[0]->rows[0]->stock.set("٧");  // seven, in Arabic-Indic digits
    // Counted just before the save, so that "loads + 1" below means exactly one reload, not
    // counting the load when the page opened.
    const std::size_t loads = client().count("list_product_variants");
    editor.save();
    EXPECT_TRUE(errors().empty()) << errors()[0];
    EXPECT_TRUE(editor.closed());
    // The reload runs on workers after the editor has closed; until it is done the table and the
    // figures still show the old stock.
    ui::components::wait_for_workers();
    EXPECT_EQ(page->editor(), nullptr);
    EXPECT_EQ(client().count("list_product_variants"), loads + 1);
    EXPECT_EQ(variants()[0]["stock"], 7);
    // With a single option of stock 7 the page's third figure has to read 7. It shows that the
    // reload reached the figures as well as the table.
    EXPECT_EQ(page->metric_values()[2], "7");
    // The reload fills the table again, and the selection has to be restored by product id. The
    // edit button depends on it and must stay enabled.
    EXPECT_EQ(page->table().selected_product_id(), shirt);
    EXPECT_EQ(page->edit_button().cget("state"), "normal");
}

TEST_F(ProductEditorTest, APhotoANewProductUploadedBeforeAFailureCanBeDeleted) {
    ProductEditor& editor = add();
    editor.name().set("Canvas tote");
    editor.price().set("90");
    // A colour and a size may both be empty; the product then has one plain option.
    fill(*editor.groups()[0]->rows[0], "", "3", "20");
    // The second file has a PNG name but JPEG bytes, so the save gets through the catalogue and
    // the first photo, then fails.
    chosen_files = {file("tote.png", test::sample_picture(30, 30, ".png")),
                    file("side.png", test::sample_picture(30, 30, ".jpg"))};
    editor.choose_images();
    editor.save();
    ASSERT_EQ(errors().size(), 1u);
    // The first photo now has an id although the editor was opened for a new product. Deleting it
    // must therefore go to the store and not just drop it from the list.
    ASSERT_TRUE(editor.photos()[0]->id);
    const std::int64_t product = variants()[0]["product_id"];
    EXPECT_EQ(images(product).size(), 1u);
    editor.remove_image(*editor.photos()[0]);
    EXPECT_EQ(images(product).size(), 0u);
    ASSERT_EQ(editor.photos().size(), 1u);
    // The deleted photo was the main one, so the choice passes to the file that is left. That file
    // was never stored, so its key is compared instead of a "saved-" id.
    EXPECT_EQ(editor.main_choice(), editor.photos()[0]->key);
}

TEST_F(ProductEditorTest, DeletingTheMainPhotoPromotesTheServersChoice) {
    const std::int64_t shirt =
        seed("Shirt", 100, Record::array({{"Red", "M", 5, 40}}))[0]["product_id"];
    add_photo(shirt, "a.png", "image/png", test::sample_picture(30, 30, ".png"));
    add_photo(shirt, "b.png", "image/png", test::sample_picture(30, 30, ".png"));
    ProductEditor& editor = edit(shirt);
    ASSERT_EQ(editor.photos().size(), 2u);
    const std::int64_t second = *editor.photos()[1]->id;
    // Deleting a saved photo asks first. Answering No must leave both photos in place.
    boxes->answer = false;
    editor.remove_image(*editor.photos()[0]);
    EXPECT_EQ(editor.photos().size(), 2u);
    boxes->answer = true;
    editor.remove_image(*editor.photos()[0]);
    ASSERT_EQ(editor.photos().size(), 1u);
    // The first photo was main, so after its deletion the store makes the remaining one main, and
    // the editor has to take over that choice.
    EXPECT_EQ(editor.main_choice(), "saved-" + std::to_string(second));
    // The flag the editor remembers must match the store's as well as the choice shown, since the
    // save works out its flag updates from it.
    EXPECT_TRUE(editor.photos()[0]->initial_primary);
    // The page's own list of photos loses the deleted one at once, without waiting for the editor
    // to be saved.
    EXPECT_EQ(page->all_images().size(), 1u);
    EXPECT_EQ(images(shirt).size(), 1u);
}

TEST_F(ProductEditorTest, AFailedPhotoListClosesTheEditor) {
    const std::int64_t shirt =
        seed("Shirt", 100, Record::array({{"Red", "M", 5, 40}}))[0]["product_id"];
    // The steps of edit() are written out here, because that helper expects an editor to be there
    // afterwards. The failure is set up last so that it falls on the photo list the editor asks
    // for.
    open_page();
    page->table().select_product(shirt);
    client().fail_next("list_product_images", 404, "product_not_found", "Product not found.");
    page->edit_selected();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Cannot load product images");
    EXPECT_EQ(boxes->shown[0].message, "Product not found.");
    // The editor closes during its own opening, and the page lets go of it only when the event
    // loop runs.
    ui::tk::interp().update();
    EXPECT_EQ(page->editor(), nullptr);
}

TEST_F(ProductEditorTest, ThumbnailsUprightAndAFailedOneMarked) {
    const std::int64_t shirt =
        seed("Shirt", 100, Record::array({{"Red", "M", 5, 40}}))[0]["product_id"];
    // 60 x 20 stored with orientation 6: upright it stands 20 wide and 60 high.
    add_photo(shirt, "turned.jpg", "image/jpeg", test::sample_picture(60, 20, ".jpg", 6));
    // This picture has an alpha channel. Its thumbnail is checked below for three bytes a pixel,
    // 40 x 40 x 3 = 4800, so the transparency has to be gone by then.
    add_photo(shirt, "alpha.png", "image/png", test::sample_picture(40, 40, ".png", 0, true));
    // A picture that claims 12000 x 12000 would need 144 million pixels; its thumbnail has to end
    // as failed while the other two load normally.
    add_photo(shirt, "huge.png", "image/png", png_claiming(12000, 12000));
    ProductEditor& editor = edit(shirt);
    ASSERT_EQ(editor.photos().size(), 3u);
    // Pictures are loaded on workers and reach the widgets through the event loop, so both have to
    // run before anything is checked.
    ui::components::wait_for_workers();
    ui::tk::interp().update();
    const auto* turned = editor.thumbnails().kept(*editor.photos()[0]->id);
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->width, 20);
    EXPECT_EQ(turned->height, 60);
    const auto* alpha = editor.thumbnails().kept(*editor.photos()[1]->id);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->rgb.size(), 40u * 40u * 3u);
    EXPECT_EQ(editor.thumbnails().state(*editor.photos()[2]->id),
              ui::components::PhotoState::Failed);
    EXPECT_EQ(editor.photos()[2]->thumbnail.cget("text"), "!");
    EXPECT_EQ(editor.photos()[2]->thumbnail.cget("foreground"), "#DC2626");
    // The pictures already loaded are kept by photo id. Building the widgets anew must reuse them,
    // the failed one included, so this number may not grow.
    const int loads = editor.thumbnails().loads_started();
    editor.add_color();                        // a redraw of the groups, then of the photos
    editor.remove_image(*editor.photos()[1]);  // a saved photo: asks, then deletes
    ui::components::wait_for_workers();
    EXPECT_EQ(editor.thumbnails().loads_started(), loads);
    // The removed photo stood at position 1, so position 0 is still the turned one.
    editor.open_preview(*editor.photos()[0]);
    ASSERT_TRUE(editor.preview().valid());
}

}  // namespace
}  // namespace quilvane::testing

namespace quilvane::testing {
namespace {

// The text of the input that holds the keyboard focus (the editor inside counts as its
// input), or "(no input)".
std::string focused_input_text() {
    // Starts at the focused widget and climbs to the root window, because the focus sits on a
    // child inside the input. With no focus Tk returns an empty path, the widget is not valid and
    // the loop ends at once.
    for (ui::tk::Widget w(ui::tk::interp().call({"focus"})); w.valid() && w.path() != ".";
         w = w.parent()) {
        // The project's own input is tried first at each level; a plain Tk entry counts only where
        // there is none.
        if (auto* input = ui::components::rtl_text_input_at(w)) return input->get();
        if (w.widget_class() == "Entry") return ui::tk::Entry(w).get();
    }
    return "(no input)";
}

// Waits until the focus is in the input showing `text`: Tk gives the focus to a row built
// a moment ago only once the server reports it visible.
bool focus_in_input(const std::string& text) {
    return testing::wait_for([&] { return focused_input_text() == text; });
}

TEST_F(ProductEditorTest, TheKeyboardStartsInTheNameAndFollowsNewRowsAndColours) {
    for (const std::string locale : {"ar", "en"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        // The texts and the direction are set when the widgets are built, so the page is dropped
        // after the language change and add() opens a new one.
        page.reset();
        ProductEditor& editor = add();
        // The window manager hands the new window the keyboard: Tk gives it to the widget
        // the window keeps for it.
        ui::tk::interp().update();
        const std::string kept =
            ui::tk::interp().call({"focus", "-lastfor", editor.window().path()});
        // Tk answers -lastfor with the window itself when no widget inside it has had the focus.
        // Equality would mean that the editor never chose a starting field.
        EXPECT_NE(kept, editor.window().path()) << "a field, not the bare window";
        ui::tk::interp().call({"focus", "-force", kept});
        // Fields are told apart by their text, so each one gets a text of its own before the focus
        // is checked.
        editor.name().set("Linen shirt");
        EXPECT_TRUE(focus_in_input("Linen shirt"));
        // Repeats the check that has just been waited for, because on a failure this one prints
        // the text that was really focused.
        EXPECT_EQ(focused_input_text(), "Linen shirt") << "the first field has the focus";

        ASSERT_EQ(editor.groups().size(), 1u);
        // The editor holds its groups by pointer, so this reference stays usable after add_color()
        // has lengthened the list.
        ProductEditor::ColorGroup& group = *editor.groups().front();
        editor.add_size(group);
        group.rows.back()->size.set("XL");
        EXPECT_TRUE(focus_in_input("XL"));
        EXPECT_EQ(focused_input_text(), "XL") << "the new size row's first field";

        editor.add_color();
        editor.groups().back()->color.set("Navy");
        EXPECT_TRUE(focus_in_input("Navy"));
        ui::tk::interp().update();  // scrolled into view when idle after its FocusIn
        EXPECT_EQ(focused_input_text(), "Navy") << "the new colour's first field";
        // Each of them is scrolled into the editor's view.
        const ui::tk::Widget focus(ui::tk::interp().call({"focus"}));
        const ui::tk::Canvas view = editor.body().canvas();
        // Both sides are in screen coordinates, so the field's top and bottom can be compared
        // directly with the visible part of the canvas, however far it is scrolled.
        EXPECT_GE(focus.rooty(), view.rooty());
        EXPECT_LE(focus.rooty() + focus.height(), view.rooty() + view.height());

        // A removal leaves the focus on what took its place, or the one before it.
        group.rows.front()->size.set("S");
        editor.remove_size(group, *group.rows.back());
        EXPECT_TRUE(focus_in_input("S"));
        EXPECT_EQ(focused_input_text(), "S") << "the size row before the removed one";
        group.color.set("Sand");
        editor.remove_color(*editor.groups().back());
        EXPECT_TRUE(focus_in_input("Sand"));
        EXPECT_EQ(focused_input_text(), "Sand") << "the colour before the removed one";
        editor.cancel();
        ui::tk::interp().update();
    }
}

// Escape asks only when something was changed: an untouched product with photos closes
// at once; after a typed change answered No, the keyboard is back in the field it was in.
TEST_F(ProductEditorTest, EscapeAsksOnlyAfterAChangeAndNoKeepsTheFocus) {
    const std::int64_t shirt =
        seed("Shirt", 100, Record::array({{"Red", "M", 5, 40}}))[0]["product_id"];
    add_photo(shirt, "a.png", "image/png", test::sample_picture(30, 30, ".png"));
    add_photo(shirt, "b.png", "image/png", test::sample_picture(30, 30, ".png"));
    auto& ip = ui::tk::interp();
    // Forces the focus to the window, then waits up to half a second until some widget has it. The
    // window may pass it on to a field, so Escape goes to whichever widget holds it, as a real key
    // press would.
    const auto escape = [&](const ui::tk::Widget& window) {
        ip.call({"focus", "-force", window.path()});
        ip.run_until([&] { return !focused_path().empty(); }, 500);
        ip.call({"event", "generate", focused_path(), "<Escape>"});
        ip.update();
    };
    {
        ProductEditor& editor = edit(shirt);
        ASSERT_EQ(editor.photos().size(), 2u);
        // A handle of its own, because the editor may be gone after Escape and exists() is still
        // asked then.
        const ui::tk::Widget window = editor.window();
        // Its thumbnails arrive meanwhile.
        ui::components::wait_for_workers();
        ip.update();
        boxes->shown.clear();
        escape(window);
        EXPECT_TRUE(boxes->shown.empty()) << boxes->shown.at(0).message;
        EXPECT_FALSE(window.exists());
    }
    ProductEditor& editor = edit(shirt);
    const ui::tk::Widget window = editor.window();
    ip.update();
    ui::components::RtlTextInput* name = inputs_under(window).at(0);
    // The first child is the inner editor that takes the keys; the outer widget is only the frame
    // around it.
    const ui::tk::Widget field = name->widget().children().at(0);
    ip.call({"focus", "-force", field.path()});
    ip.run_until([&] { return focused_path() == field.path(); }, 500);
    type_ahead({"X"});
    boxes->shown.clear();
    // Stands for the answer No, which must leave the editor and the typed text alone.
    boxes->answer = false;
    // As a real box does, the question takes the keyboard and leaves it with nobody.
    boxes->on_ask = [&] {
        // A real window takes the focus and is destroyed again, so nothing holds the keyboard when
        // the question returns. Without this the focus would never leave the name, and the check
        // below would pass even if the editor did nothing to restore it.
        ui::tk::Widget box = ui::tk::Widget::create(ui::tk::Widget("."), "toplevel", {});
        ip.update();
        ip.call({"focus", "-force", box.path()});
        ip.run_until([&] { return focused_path() == box.path(); }, 500);
        box.destroy();
        ip.update();
    };
    ip.call({"event", "generate", field.path(), "<Escape>"});
    ip.update();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].message, ui::tr("Discard your changes?"));
    EXPECT_TRUE(window.exists());
    EXPECT_EQ(focused_path(), field.path()) << "the keyboard is back in the name";
    type_ahead({"Y"});
    // The seeded "Shirt" got X before the question and Y after it, so the insertion point was kept
    // along with the focus.
    EXPECT_EQ(name->get(), "ShirtXY");
    // With Yes as the answer cancel() can close the changed editor and end the test without an
    // open window.
    boxes->answer = true;
    editor.cancel();
    ip.update();
}

TEST_F(ProductEditorTest, EscapeClosesTheEditorAsCancelDoes) {
    // Nothing is typed into this new product, so Escape closes it without a question.
    ProductEditor& editor = add();
    const ui::tk::Widget window = editor.window();
    quilvane::testing::force_focus(window.path());
    ui::tk::interp().update();
    const std::string focus = ui::tk::interp().call({"focus"});
    // The key event needs a widget to go to, so the test stops here if nothing has the focus.
    ASSERT_FALSE(focus.empty());
    ui::tk::interp().call({"event", "generate", focus, "<Escape>"});
    ui::tk::interp().update();
    EXPECT_FALSE(window.exists());
    EXPECT_EQ(page->editor(), nullptr);
}

// Typed into a unit cost and a row or colour added or removed in the same turn, before
// any poll: the rows are built anew, and every field that stays keeps exactly what was
// typed, up to the saved product.
TEST_F(ProductEditorTest, RowsBuiltAnewRightAfterTypingKeepWhatWasTyped) {
    using Group = ProductEditor::ColorGroup;
    struct Case {
        const char* name;
        // Each action can count on two groups, Blue with sizes S and M and Pink with L. The S row
        // is never the one removed.
        std::function<void(ProductEditor&)> act;
    };
    const std::vector<Case> cases = {
        {"+ Add size", [](ProductEditor& e) { e.add_size(*e.groups()[0]); }},
        {"+ Add color", [](ProductEditor& e) { e.add_color(); }},
        {"a size row's remove",
         [](ProductEditor& e) {
             Group& g = *e.groups()[0];
             e.remove_size(g, *g.rows[1]);
         }},
        {"a colour's remove", [](ProductEditor& e) { e.remove_color(*e.groups()[1]); }},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes->shown.clear();
        ProductEditor& editor = add();
        const std::string name = "Kids set " + std::to_string(++serial);
        editor.name().set(name);
        editor.price().set("10");
        // Used again after the action, when the widgets have been rebuilt; the group object itself
        // has to outlive them.
        Group& blue = *editor.groups()[0];
        blue.color.set("Blue");
        // The cost holds a marker instead of a number, so the matching widget can be found by its
        // text. The typing below replaces it before the save.
        fill(*blue.rows[0], "S", "1", "typed here");
        editor.add_size(blue);
        fill(*blue.rows[1], "M", "2", "7");
        editor.add_color();
        editor.groups()[1]->color.set("Pink");
        fill(*editor.groups()[1]->rows[0], "L", "3", "9");
        // Lets one poll pass, so the inputs have settled on the texts set above. The clock is not
        // advanced again before the action, which puts the typing between two polls.
        env_->clock()->advance(ui::components::TEXT_INPUT_POLL_MS);
        ui::tk::interp().update();
        ui::components::RtlTextInput* cost = nullptr;
        for (auto* input : inputs_under(editor.window())) {
            if (input->get() == "typed here") cost = input;
        }
        ASSERT_NE(cost, nullptr);
        const ui::tk::Widget field = cost->widget().children().at(0);
        ui::tk::interp().call({"focus", "-force", field.path()});
        ui::tk::interp().run_until([&] { return focused_path() == field.path(); }, 500);
        // Selects the marker so that the typed digits replace it; otherwise the field would hold
        // both.
        cost->select_all();
        type_ahead({"2", "0", "0"});
        c.act(editor);
        ui::tk::interp().update();
        EXPECT_EQ(blue.rows[0]->cost.get(), "200");
        std::size_t shown = 0;
        // Counts the inputs that show 200. None would mean the rebuilt field lost the typing, and
        // two that an old widget was left behind.
        for (auto* input : inputs_under(editor.window())) shown += input->get() == "200";
        EXPECT_EQ(shown, 1u) << "the rebuilt field shows what was typed";
        // What the action added is filled in, so the product saves.
        for (const auto& group : editor.groups()) {
            // Only the two adding actions leave something empty. Red differs from Blue and Pink,
            // and XL from the sizes in use, so neither check for repeats can refuse the save;
            // after a removal the loop changes nothing.
            if (group->color.get().empty()) group->color.set("Red");
            if (group->rows.back()->cost.get().empty()) fill(*group->rows.back(), "XL", "0", "1");
        }
        editor.save();
        ASSERT_TRUE(errors().empty()) << errors()[0];
        ui::components::wait_for_workers();
        bool saved = false;
        for (const auto& v : variants()) {
            // Earlier cases left their products in the store, so the name is matched as well. Size
            // S occurs once in each product and is the row that was typed into.
            if (v.value("product_name", "") == name && v.value("size", "") == "S") {
                saved = true;
                EXPECT_DOUBLE_EQ(v.value("cost_price", 0.0), 200.0) << v.dump();
            }
        }
        EXPECT_TRUE(saved) << variants().dump();
    }
}

}  // namespace
}  // namespace quilvane::testing
