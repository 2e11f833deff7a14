/*
 * Drives the orders table in a live Tk window and checks what a user would see. Each order is a
 * row in a tree, and its status is a separate label laid over the row's status cell. Filling,
 * selecting, scrolling or resizing only leaves a layout pass pending, so the tests call settle()
 * before they compare label positions, colours or fitted text with the tree's own cell boxes. The
 * shortening of long statuses is also tested without a window, by comparing fit_with_ellipsis()
 * with a slow reference under made-up character widths.
 */
#include "app/ui/components/orders_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/store_datetime.hpp"
#include "tests/ui/pages/orders/orders_fixture.hpp"

namespace quilvane::ui::components {
namespace {

using tk::Widget;

// Holds one table in a small window. The member starts out default-constructed and gets its real
// table in SetUp, because that needs top_ as its parent.
class OrdersTableTest : public test::OrdersUiTest {
  protected:
    void SetUp() override {
        OrdersUiTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before top_ is touched.
        if (IsSkipped() || HasFatalFailure()) return;
        top_.geometry("640x260");
        // The callback captures the fixture, not the table, so it stays valid when the temporary
        // table is assigned to the member.
        table_ = OrdersTable(top_, [this] { ++selections_; });
        table_.pack({{"fill", "both"}, {"expand", 1}});
        settle();
    }

    // Ids run from 1 to count. The same number names the tree item, so a test can pass it to
    // cell(), status_label() and select_order().
    Record rows(int count, const std::string& status = "CONFIRMED") {
        Record list = Record::array();
        for (int i = 1; i <= count; ++i) list.push_back(summary(i, status));
        return list;
    }

    // The status cell of a row as (x, y, width, height), or nothing when it is out of view.
    std::vector<int> cell(std::int64_t id) {
        // Tk answers bbox with an empty string for an item out of view. The loop then adds
        // nothing, so callers must check for a size of 4 before indexing.
        const std::string box = table_.tree().call({"bbox", std::to_string(id), "status"});
        std::vector<int> out;
        for (const auto& p : tk::interp().split_list(box)) out.push_back(std::stoi(p));
        return out;
    }
    // Reads one placement option from Tk's flat list of names and values, such as "-x 401 -y 21".
    // The value comes back as text, and is empty when the label is not placed or the option is
    // absent.
    std::string place_of(const Widget& label, const std::string& option) {
        const auto info = tk::interp().call_list({"place", "info", label.path()});
        // Written as i + 1 < size() because size() - 1 would wrap round on the empty list of an
        // unplaced label.
        for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
            if (info[i] == "-" + option) return info[i + 1];
        }
        return "";
    }
    // Switches the window between 640 and 641 pixels so that each call is a real change of size;
    // asking for the current size again would cause no resize.
    void set_status_width(int width) {
        // A treeview does not shrink a column below its minwidth on a resize, so the minimum is
        // lowered too. Without that, a width as small as 8 could not be relied on.
        table_.tree().column("status", {{"width", width}, {"minwidth", 1}});
        // A resize of the tree is what lays the labels out again.
        top_.geometry(top_.width() % 2 == 0 ? "641x260" : "640x260");
        settle();
    }

    OrdersTable table_;
    // Counts runs of the table's selection callback; a test sets it to zero before the action it
    // wants to count.
    int selections_ = 0;
};

TEST_F(OrdersTableTest, EmptyListLeavesHeadingsAndNoSelection) {
    table_.set_rows(Record::array());
    settle();
    // item_children() lists the rows of the tree, while children() lists the widgets inside it,
    // which are the status labels.
    EXPECT_TRUE(table_.tree().item_children().empty());
    EXPECT_TRUE(table_.tree().children().empty());  // no status labels
    EXPECT_EQ(table_.selected_order_id(), std::nullopt);
    std::vector<std::string> headings;
    for (const auto& c : table_.tree().columns())
        headings.push_back(table_.tree().heading(c, "text"));
    // The headings are collected in the order of columns(), so this fixes the column order as well
    // as the wording.
    EXPECT_EQ(headings,
              (std::vector<std::string>{"ORDER", "CUSTOMER", "TOTAL", "STATUS", "CREATED"}));
    EXPECT_EQ(table_.tree().cget("show"), "headings");
    EXPECT_EQ(table_.tree().cget("selectmode"), "browse");
    EXPECT_EQ(table_.tree().cget("style"), "Modern.Treeview");
}

TEST_F(OrdersTableTest, RowValuesKeyedByIdWithTheDateInTheStoreZone) {
    Record list = Record::array();
    Record row = summary(42, "SHIPPED", "Mona", 1234.5);
    row["currency"] = "SAR";
    list.push_back(row);
    list.push_back(summary(1234567, "CONFIRMED"));
    table_.set_rows(list);  // no country, no store currency: the row's SAR picks the zone
    EXPECT_EQ(table_.tree().item_children(), (std::vector<std::string>{"42", "1234567"}));
    const std::string riyadh =
        format_store_datetime("2024-05-01T10:30:00Z", {.country_code = "SA", .compact = true});
    // Guards the row check below: if both calls gave the same text, that check would pass even
    // when the row's currency had been ignored.
    EXPECT_NE(riyadh, format_store_datetime("2024-05-01T10:30:00Z", {.compact = true}));
    // The id is padded to six digits, so 42 gives #000042, while the seven digits of 1234567 are
    // kept whole. The status value is empty because the label over the cell carries that text.
    EXPECT_EQ(table_.tree().values("42"),
              (std::vector<std::string>{"#000042", "Mona", "1234.50 SAR", "", riyadh}));
    EXPECT_EQ(table_.tree().values("1234567")[0], "#1234567");

    // The store's country and currency win over the row's currency.
    table_.set_rows(list, std::string("EG"), std::string("EGP"));
    EXPECT_EQ(
        table_.tree().values("42")[4],
        format_store_datetime("2024-05-01T10:30:00Z", {.country_code = "EG", .compact = true}));
}

TEST_F(OrdersTableTest, SelectOrderFindsRowsByIdAndRefusesUnknownIds) {
    table_.set_rows(rows(3));
    EXPECT_TRUE(table_.select_order(2));
    EXPECT_EQ(table_.selected_order_id(), 2);
    EXPECT_EQ(table_.tree().focus_item(), "2");
    // A refused id must leave the earlier selection in place, not clear it.
    EXPECT_FALSE(table_.select_order(99));
    EXPECT_EQ(table_.selected_order_id(), 2);
    EXPECT_EQ(table_.tree().selection(), (std::vector<std::string>{"2"}));
}

TEST_F(OrdersTableTest, StatusLabelsTakeTheirColourTextAndMarker) {
    struct Case {
        const char* status;
        std::string text;
        std::string colour;
    };
    // Row i carries id i + 1. "cancelled " shows that letter case and outer blanks do not matter,
    // DELIVERED_PENDING_COLLECTION has wording that differs from its code, and ON_HOLD gets the
    // muted colour with a text made from the code.
    const std::vector<Case> cases{
        {"CONFIRMED", "Confirmed", "#2563EB"},
        {"PREPARING", "Preparing", "#D97706"},
        {"READY_TO_SHIP", "Ready To Ship", "#7C3AED"},
        {"SHIPPED", "Shipped", "#0891B2"},
        {"DELIVERED_PENDING_COLLECTION", "Cash collection", "#C2410C"},
        {"COMPLETED", "Completed", "#059669"},
        {"cancelled ", "Cancelled", "#DC2626"},
        {"ON_HOLD", "On Hold", COLORS.at("muted")},
    };
    Record list = Record::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        list.push_back(summary(static_cast<std::int64_t>(i + 1), cases[i].status));
    }
    table_.set_rows(list);
    set_status_width(300);  // room for every whole text in any installed font
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].status);
        Widget label = table_.status_label(static_cast<std::int64_t>(i + 1));
        ASSERT_TRUE(label.exists());
        EXPECT_EQ(table_.status_full_text(static_cast<std::int64_t>(i + 1)), cases[i].text);
        EXPECT_EQ(label.cget("text"), cases[i].text);
        EXPECT_EQ(label.cget("foreground"), cases[i].colour);
        const std::string font = label.cget("font");
        EXPECT_EQ(tk::font_actual(font, "weight"), "bold");
        // Tk may replace a requested family with an installed one, so both sides are resolved
        // through font_actual() before they are compared.
        EXPECT_EQ(tk::font_actual(font, "family"),
                  tk::font_actual(tk::font_description(FONTS.at("body_semibold")), "family"));
        EXPECT_EQ(tk::font_actual(font, "size"),
                  tk::font_actual(tk::font_description(FONTS.at("body_semibold")), "size"));
        EXPECT_EQ(label.cget("anchor"), "center");
        EXPECT_TRUE(label.marker("_preserve_alignment"));
    }
}

TEST_F(OrdersTableTest, ArabicWalkKeepsLabelsCentredAndTranslatesHeadings) {
    use_language("ar");
    table_.set_rows(rows(2, "READY_TO_SHIP"));
    settle();
    Widget label = table_.status_label(1);
    EXPECT_EQ(label.cget("text"), tr("Ready To Ship"));
    // Without this, the check above would also pass if tr() simply returned the English text.
    EXPECT_NE(label.cget("text"), "Ready To Ship");
    // The walk starts at the window and so reaches the labels inside the tree; their centred
    // anchor must survive it.
    translate_widget_tree(top_);
    EXPECT_EQ(label.cget("anchor"), "center");
    EXPECT_EQ(table_.tree().heading("status", "text"), tr("STATUS"));
}

TEST_F(OrdersTableTest, LabelsSitOnePixelInsideTheirCellsAndShowTheSelection) {
    table_.set_rows(rows(3));
    // set_rows() only requests the layout; the labels get their places when settle() lets the pass
    // run.
    EXPECT_TRUE(table_.layout_pending());
    settle();
    const std::vector<int> box = cell(2);
    ASSERT_EQ(box.size(), 4u);
    Widget label = table_.status_label(2);
    EXPECT_EQ(label.manager(), "place");
    // One pixel is left free on each side, so a cell at x 400 with width 100 needs a label at 401
    // with width 98.
    EXPECT_EQ(place_of(label, "x"), std::to_string(box[0] + 1));
    EXPECT_EQ(place_of(label, "y"), std::to_string(box[1] + 1));
    EXPECT_EQ(place_of(label, "width"), std::to_string(box[2] - 2));
    EXPECT_EQ(place_of(label, "height"), std::to_string(box[3] - 2));
    EXPECT_EQ(label.cget("background"), COLORS.at("surface"));

    // A selection change lays the labels out again with the selected colour.
    ASSERT_TRUE(table_.select_order(2));
    tk::interp().update();  // <<TreeviewSelect>> comes through the event queue
    // The selection event has been handled but the pass is still waiting, so the new background is
    // checked only after settle().
    EXPECT_TRUE(table_.layout_pending());
    settle();
    EXPECT_EQ(label.cget("background"), COLORS.at("selected"));
    EXPECT_EQ(table_.status_label(1).cget("background"), COLORS.at("surface"));
}

TEST_F(OrdersTableTest, ClickOnALabelSelectsItsRow) {
    table_.set_rows(rows(3));
    settle();
    // Anything counted during setup is dropped, so the check for 1 below covers this click alone.
    selections_ = 0;
    // The event goes to the label, which covers the cell, so the label has to pass the click on to
    // its row. The coordinates are relative to the label.
    table_.status_label(3).event_generate("<Button-1>", {{"x", 5}, {"y", 5}});
    settle();
    EXPECT_EQ(table_.selected_order_id(), 3);
    EXPECT_EQ(table_.tree().focus_item(), "3");
    EXPECT_EQ(selections_, 1);
    EXPECT_EQ(table_.status_label(3).cget("background"), COLORS.at("selected"));
}

TEST_F(OrdersTableTest, TextIsFittedFromTheFullTextAtEveryWidth) {
    Record list = Record::array();
    list.push_back(summary(1, "AWAITING_CUSTOMER_CONFIRMATION_BY_PHONE"));
    list.push_back(summary(2, "SHIPPED"));
    table_.set_rows(list);
    settle();
    const std::string full = "Awaiting Customer Confirmation By Phone";
    Widget long_label = table_.status_label(1);
    EXPECT_EQ(table_.status_full_text(1), full);
    const std::string shown = long_label.cget("text");
    // The ellipsis takes three bytes in UTF-8. A longer text means at least one character was
    // kept, and keeps size() - 3 below from wrapping round.
    ASSERT_GT(shown.size(), std::string("\u2026").size());
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
    // rfind() with position 0 can match only at the start, so this tests that the kept part is a
    // prefix of the full text.
    EXPECT_EQ(full.rfind(shown.substr(0, shown.size() - 3), 0), 0u);
    EXPECT_EQ(table_.status_label(2).cget("text"), "Shipped");

    set_status_width(8);  // narrower than the ellipsis itself
    EXPECT_EQ(long_label.cget("text"), "\u2026");
    EXPECT_EQ(table_.status_label(2).cget("text"), "\u2026");

    // At width 8 the labels held nothing but the ellipsis, so the text can return only if each fit
    // starts from the stored full text.
    set_status_width(600);  // widening restores the whole text
    EXPECT_EQ(long_label.cget("text"), full);
    EXPECT_EQ(table_.status_label(2).cget("text"), "Shipped");
}

TEST(FitWithEllipsis, DropsCharactersFromTheEndUntilTheEllipsisFits) {
    auto chars = [](const std::string& t) {  // one pixel per code point
        int n = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the three bytes of
        // the ellipsis count as one.
        for (unsigned char c : t) n += (c & 0xC0) != 0x80;
        return n;
    };
    struct Case {
        std::string full;
        int width;
        std::string shown;
    };
    // At width 6, five letters and the ellipsis fit, giving "Shipp…". At width 0 the ellipsis is
    // returned although it does not fit. The Arabic case keeps the blank before the ellipsis, and
    // an empty text fits in 0 and gets none.
    const std::vector<Case> cases{
        {"Shipped", 7, "Shipped"},
        {"Shipped", 6, "Shipp\u2026"},
        {"Shipped", 2, "S\u2026"},
        {"Shipped", 1, "\u2026"},
        {"Shipped", 0, "\u2026"},
        {"\u062A\u0645 \u0627\u0644\u0634\u062D\u0646", 4, "\u062A\u0645 \u2026"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full + " @" + std::to_string(c.width));
        EXPECT_EQ(fit_with_ellipsis(c.full, c.width, chars), c.shown);
    }
}

// The fit as it was first written: one code point off the end at a time, measuring each
// candidate whole. The reference for ordinary texts.
std::string fit_one_at_a_time(const std::string& full, int width,
                              const std::function<int(const std::string&)>& measure) {
    // A text that fits is returned without an ellipsis. With width -1 even the empty text fails
    // this test and ends as the bare ellipsis.
    if (measure(full) <= width) return full;
    std::string candidate = full;
    while (!candidate.empty()) {
        // Steps back over continuation bytes and then drops the lead byte, so a character is never
        // split. For the bytes D8 AA D9 85, n goes from 4 to 3 and the text is cut to 2 bytes, one
        // whole letter.
        std::size_t n = candidate.size();
        while (n > 0 && (static_cast<unsigned char>(candidate[n - 1]) & 0xC0) == 0x80) --n;
        candidate.resize(n > 0 ? n - 1 : 0);
        // With no letters left, the bare ellipsis is returned below without being measured,
        // whatever the width.
        if (candidate.empty()) break;
        if (measure(candidate + "\u2026") <= width) return candidate + "\u2026";
    }
    return "\u2026";
}

// Uneven widths: Latin letters 7 px, blanks 3, the ellipsis 8, anything else 9.
int uneven_width(const std::string& text) {
    // For example, "Ready To…" is seven letters at 7, one blank at 3 and the ellipsis at 8, which
    // makes 60.
    int px = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The first byte gives the length of the character, so i must stand on a character
        // boundary; text cut inside a character would be misread.
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Tested before the general case, because the ellipsis would otherwise count as 9 like
        // other characters outside ASCII.
        if (text.compare(i, len, "\u2026") == 0) {
            px += 8;
        } else if (c == ' ') {
            px += 3;
        } else {
            px += c < 0x80 ? 7 : 9;
        }
        i += len;
    }
    return px;
}

const std::vector<std::string>& ordinary_statuses() {
    // Static, so the returned reference stays valid for the loops that use it. "X" is 7 wide in
    // uneven_width(), less than the ellipsis, so it can fit where the ellipsis cannot.
    static const std::vector<std::string> texts{
        "Confirmed",
        "Ready To Ship",
        "Delivered Pending Collection",
        "Awaiting Customer Confirmation By Phone",
        "\u062A\u0645 \u0627\u0644\u0634\u062D\u0646",
        "\u0642\u064A\u062F \u0627\u0644\u062A\u062C\u0647\u064A\u0632 Express",
        "",
        "X",
    };
    return texts;
}

TEST(FitWithEllipsis, EqualsTheOneAtATimeFitOnOrdinaryTexts) {
    for (const std::string& full : ordinary_statuses()) {
        // The range runs from below zero to past the widest text, which measures 257, so every
        // text is seen both cut and whole.
        for (int width = -1; width <= 320; ++width) {
            SCOPED_TRACE(full + " @" + std::to_string(width));
            ASSERT_EQ(fit_with_ellipsis(full, width, uneven_width),
                      fit_one_at_a_time(full, width, uneven_width));
        }
    }
}

// A status of ten megabytes is cut to what the column could ever show before anything is
// measured, then searched: a handful of short measurements, the same text as before.
TEST(FitWithEllipsis, ATenMegabyteTextIsCutBeforeItIsMeasured) {
    std::string huge;
    while (huge.size() < (10u << 20)) huge += "Awaiting confirmation \u0645\u0624\u0643\u062F ";
    // At 0 and 8 the result is the bare ellipsis, since even one letter with it needs 15.
    for (int width : {0, 8, 40, 100, 600}) {
        SCOPED_TRACE(width);
        int calls = 0;
        std::size_t longest = 0;
        auto counted = [&](const std::string& text) {
            ++calls;
            longest = std::max(longest, text.size());
            return uneven_width(text);
        };
        const std::string shown = fit_with_ellipsis(huge, width, counted);
        EXPECT_LE(calls, 40);
        // Allows width + 2 characters of at most four bytes each, plus three bytes for the
        // ellipsis. For width 100 that is 411 bytes out of more than ten million.
        EXPECT_LE(longest, 4u * static_cast<std::size_t>(width + 2) + 3);
        // Past what fits, a longer text gives the same: the old fit of a shorter copy.
        EXPECT_EQ(shown, fit_one_at_a_time(huge.substr(0, 4000), width, uneven_width));
    }
}

TEST_F(OrdersTableTest, TheFitWithTheTableFontEqualsTheOneAtATimeFit) {
    Record list = Record::array();
    for (std::size_t i = 0; i < ordinary_statuses().size(); ++i) {
        // The status does not matter here; the rows only provide a label whose font can be read.
        // The sample texts go straight to the fitting function.
        list.push_back(summary(static_cast<std::int64_t>(i + 1), "CONFIRMED"));
    }
    table_.set_rows(list);
    settle();
    const std::string label_font = table_.status_label(1).cget("font");
    // Measures what display_text() makes of the candidate. Arabic letters change shape with their
    // neighbours, so widths need not add up letter by letter as they do in uneven_width().
    auto measure = [&](const std::string& text) {
        return tk::font_measure(label_font, tk::display_text(text, tk::display_direction()));
    };
    for (const std::string& full : ordinary_statuses()) {
        for (int width : {0, 10, 25, 40, 60, 90, 140, 400}) {
            SCOPED_TRACE(full + " @" + std::to_string(width));
            EXPECT_EQ(fit_with_ellipsis(full, width, measure),
                      fit_one_at_a_time(full, width, measure));
        }
    }
}

// The Orders page hung for good on one order whose status was ten megabytes long.
TEST_F(OrdersTableTest, ATenMegabyteStatusIsFittedAndTheTableGoesOn) {
    std::string huge;
    while (huge.size() < (10u << 20)) huge += "awaiting_confirmation_";
    Record list = Record::array();
    list.push_back(summary(1, huge));
    list.push_back(summary(2, "SHIPPED"));
    // The time covers both set_rows() and the layout pass that settle() runs.
    const auto started = std::chrono::steady_clock::now();
    table_.set_rows(list);
    settle();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    const std::string shown = table_.status_label(1).cget("text");
    ASSERT_GT(shown.size(), 3u);
    EXPECT_LT(shown.size(), 200u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
    // The row after the huge one must still be fitted, which shows that the pass went on.
    EXPECT_EQ(table_.status_label(2).cget("text"), "Shipped");
}

TEST_F(OrdersTableTest, BothScrollPathsMoveLabelsWithTheirRowsAndHideTheRest) {
    table_.set_rows(rows(40));
    settle();
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        int shown = 0;
        for (int id = 1; id <= 40; ++id) {
            const std::vector<int> box = cell(id);
            Widget label = table_.status_label(id);
            // A row cut by the list's lower edge shows no label over the border.
            const int bottom = table_.tree().height() - 2;
            // The size is tested first because a row out of view has no box to index. With a tree
            // 200 high, bottom is 198: a row ending at 198 keeps its label, while one ending at
            // 200 must have none.
            if (box.size() != 4 || box[1] + box[3] > bottom) {
                EXPECT_EQ(label.manager(), "") << "stray label of row " << id;
                continue;
            }
            ++shown;
            EXPECT_EQ(label.manager(), "place") << id;
            EXPECT_EQ(place_of(label, "y"), std::to_string(box[1] + 1)) << id;
        }
        // Some rows must be shown and some hidden, otherwise one half of the loop's checks would
        // never have run.
        EXPECT_GT(shown, 0);
        EXPECT_LT(shown, 40);
        return shown;
    };
    check("at the top");
    EXPECT_EQ(table_.status_label(40).manager(), "");

    // The scrollbar's own command, as dragging it runs it.
    tk::interp().eval_trusted("{*}[" + table_.scrollbar().path() + " cget -command] moveto 1.0");
    // Moving the scrollbar only requests a pass; the labels follow their rows once it has run.
    EXPECT_TRUE(table_.layout_pending());
    settle();
    check("after the scrollbar");
    EXPECT_EQ(table_.status_label(40).manager(), "place");
    EXPECT_EQ(table_.status_label(1).manager(), "");

    // The tree scrolling itself reports through its scroll command.
    table_.tree().call({"yview", "moveto", 0.5});
    settle();
    check("after the tree's own scroll");
    // Halfway through 40 rows the view holds neither the first row nor the last, so both labels
    // must be hidden.
    EXPECT_EQ(table_.status_label(40).manager(), "");
    EXPECT_EQ(table_.status_label(1).manager(), "");

    // The wheel over a label scrolls the tree under it.
    const std::string before = table_.tree().call({"yview"});
    Widget visible;
    // Stops at the first row in view, because the wheel event needs a label that is really on
    // screen.
    for (int id = 1; id <= 40 && !visible.valid(); ++id) {
        if (cell(id).size() == 4) visible = table_.status_label(id);
    }
    // Button 5 is wheel down on X11. The label receives it in place of the tree and must pass it
    // on; the view is halfway down, so there is room left to scroll.
    visible.event_generate("<Button-5>", {{"x", 3}, {"y", 3}});
    settle();
    EXPECT_NE(table_.tree().call({"yview"}), before);
    check("after the wheel");
}

TEST_F(OrdersTableTest, NewRowsReplaceEveryLabelAndClearRemovesThem) {
    table_.set_rows(rows(5));
    settle();
    table_.set_rows(rows(2, "SHIPPED"));
    // One label per row and no other: none left over from the longer list.
    EXPECT_EQ(table_.tree().children().size(), 2u);
    EXPECT_EQ(table_.status_label(1).cget("text"), "Shipped");
    EXPECT_EQ(table_.status_label(2).cget("foreground"), "#0891B2");
    // An id without a row gives an invalid widget handle, not a label left from the longer list.
    EXPECT_FALSE(table_.status_label(3).valid());
    settle();
    EXPECT_EQ(table_.status_label(2).manager(), "place");
    // A click on a label picks the row it stands for now.
    table_.status_label(2).event_generate("<Button-1>", {{"x", 3}, {"y", 3}});
    EXPECT_EQ(table_.selected_order_id(), 2);
    table_.clear();
    // clear() takes effect at once, with no settle() in between.
    EXPECT_TRUE(table_.tree().children().empty());
    EXPECT_TRUE(table_.tree().item_children().empty());
    EXPECT_FALSE(table_.status_label(1).valid());
}

TEST_F(OrdersTableTest, APassAfterTheTableIsGoneDoesNothing) {
    table_.set_rows(rows(3));
    // The pass must still be waiting when the window goes, otherwise the test would show nothing.
    ASSERT_TRUE(table_.layout_pending());
    top_.destroy();
    // Lets the waiting pass come due after the tree and its labels have been destroyed with their
    // window.
    EXPECT_NO_THROW(settle());
}

}  // namespace
}  // namespace quilvane::ui::components
