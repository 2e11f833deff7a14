// What the Accounting page shows for a summary: notices, stages, the result's tone and
// margin, the bars, the indicators and the tables, in both languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tests/ui/pages/accounting/accounting_fixture.hpp"

namespace quilvane::testing {
namespace {

using AccountingRender = AccountingPageTest;
namespace color = ui::color;

// A complete summary in EGP with a profit; each case changes what it tests.
Record base_summary() {
    // The figures agree with one another: 1,000 net sales less 500 cogs and 100 order costs leave
    // 400 gross profit, and 400 less 250 operating expenses leaves 150 net profit. Cases overwrite
    // single keys without recomputing the rest, so the profits shown must come from the record and
    // not from the page's own subtraction.
    return Record{{"currency", "EGP"},
                  {"cost_data_complete", true},
                  {"inventory_cost_complete", true},
                  {"currency_mismatch_count", 0},
                  {"net_sales", 1000.0},
                  {"gross_profit", 400.0},
                  {"net_profit", 150.0},
                  {"cogs", 500.0},
                  {"order_costs", 100.0},
                  {"operating_expenses", 250.0},
                  {"orders", 12},
                  {"net_units", 30},
                  {"refunds", 0.0},
                  {"paid_amount", 900.0},
                  {"tax_collected", 0.0},
                  {"courier_receivables", 0.0},
                  {"inventory_value", 2000.0},
                  {"expenses", Record::array()},
                  {"returns", Record::array()}};
}

// Must match the page's English text to the letter. One case expects it alone, another as the
// start of a longer line.
const std::string kCostNotice =
    "Profit is not calculated because one or more sold items have no saved purchase cost.";
const std::string kInventoryNotice =
    "Profit is calculated, but inventory value is incomplete until all stocked products have a "
    "purchase cost.";

// `change` edits a fresh copy of the base summary before it is rendered; `check` reads the page
// once the interpreter has caught up. The name goes into the trace, so a failure tells which case
// it came from.
struct RenderCase {
    const char* name;
    std::function<void(Record&)> change;
    std::function<void(AccountingPageTest&, ui::AccountingTab&)> check;
};

TEST_F(AccountingRender, EdgeCasesOfTheSummary) {
    // The cases run in this order on one page, so each also proves that render() undoes what the
    // previous one left: the warning tone of the first must be gone by the profit cases, and a
    // notice shown earlier must disappear again.
    const std::vector<RenderCase> cases{
        {"costs incomplete: the first notice alone, both profits incomplete, warning tone",
         [](Record& s) {
             // Both completeness flags are false here, yet only the cost notice is expected:
             // missing product costs take precedence over missing inventory costs, and the two
             // notices are not joined.
             s["cost_data_complete"] = false;
             s["inventory_cost_complete"] = false;
             s["gross_profit"] = nullptr;
             s["net_profit"] = nullptr;
             s["cogs"] = nullptr;
         },
         [](AccountingPageTest& t, ui::AccountingTab& p) {
             EXPECT_EQ(t.text(p.views().notice), kCostNotice);
             // The text alone would not prove that the line is on screen, since a label keeps its
             // text while it is unmapped.
             EXPECT_TRUE(p.views().notice.ismapped());
             EXPECT_EQ(t.text(p.views().stage_values[1]), "Incomplete costs");
             EXPECT_EQ(t.text(p.views().stage_values[2]), "Incomplete costs");
             EXPECT_EQ(t.text(p.views().result_value), "Incomplete costs");
             EXPECT_EQ(p.views().result_value.cget("fg"), color::warning);
             EXPECT_EQ(p.views().result_stripe.cget("bg"), color::warning);
             // The tone covers the panel and the caption's background as well as the figure, so a
             // widget missed when the tone changes would show as a patch of the old colour.
             EXPECT_EQ(p.views().result_panel.cget("bg"), color::warning_soft);
             EXPECT_EQ(p.views().result_caption.cget("bg"), color::warning_soft);
             EXPECT_EQ(t.text(p.views().result_caption),
                       "Enter the missing product costs to calculate the real result.");
         }},
        {"two orders in another currency: the count after the cost notice, by a bullet",
         [](Record& s) {
             // Only the flag and the net profit change; the mismatch count does not depend on
             // them. It is tested together with the cost notice to fix the order of the two parts
             // and the separator between them.
             s["cost_data_complete"] = false;
             s["net_profit"] = nullptr;
             s["currency_mismatch_count"] = 2;
         },
         [](AccountingPageTest& t, ui::AccountingTab& p) {
             EXPECT_EQ(t.text(p.views().notice),
                       kCostNotice +
                           "  \u2022  2 order(s) in a different currency were excluded from "
                           "this report.");
         }},
        {"inventory costs incomplete alone: the second notice, profit still shown",
         [](Record& s) {
             // An incomplete inventory affects only the stock value, the last of the seven
             // indicators. The net profit of 150 does not depend on it and must stay visible.
             s["inventory_cost_complete"] = false;
             s["inventory_value"] = nullptr;
         },
         [](AccountingPageTest& t, ui::AccountingTab& p) {
             EXPECT_EQ(t.text(p.views().notice), kInventoryNotice);
             EXPECT_EQ(t.text(p.views().indicator_values[6]), "Incomplete costs");
             EXPECT_EQ(t.text(p.views().result_value), "150.00 EGP");
         }},
        {"no notice: the line is hidden", [](Record&) {},
         [](AccountingPageTest&, ui::AccountingTab& p) {
             // Earlier cases have shown the notice on this same page, so this checks that it is
             // taken away, not merely that it starts hidden. The empty manager name means no
             // geometry manager holds it, so it leaves no gap in the layout.
             EXPECT_FALSE(p.views().notice.ismapped());
             EXPECT_EQ(p.views().notice.manager(), "");
         }},
        {"net profit 0: success tone", [](Record& s) { s["net_profit"] = 0.0; },
         [](AccountingPageTest& t, ui::AccountingTab& p) {
             // Zero is the boundary between the tones and belongs to the profit side. The margin
             // is still printed, as 0.0%, because net sales are 1,000 and the division is defined.
             EXPECT_EQ(t.text(p.views().result_value), "0.00 EGP");
             EXPECT_EQ(p.views().result_value.cget("fg"), color::success);
             EXPECT_EQ(p.views().result_panel.cget("bg"), color::success_soft);
             EXPECT_EQ(t.text(p.views().result_caption),
                       "The business is profitable after product and operating costs.  \u2022  "
                       "Net profit margin: 0.0%");
         }},
        {"net profit 150 on net sales 1,000: margin 15.0%", [](Record&) {},
         [](AccountingPageTest& t, ui::AccountingTab& p) {
             // 150 / 1,000 = 0.15, shown as a percentage with one decimal.
             EXPECT_EQ(t.text(p.views().result_caption),
                       "The business is profitable after product and operating costs.  \u2022  "
                       "Net profit margin: 15.0%");
         }},
        {"net sales 0: no margin", [](Record& s) { s["net_sales"] = 0.0; },
         [](AccountingPageTest& t, ui::AccountingTab& p) {
             // The margin divides by net sales, so at 0 it has no value. The caption then ends
             // after its sentence, without the bullet, while the profit of 150 keeps its success
             // wording.
             EXPECT_EQ(t.text(p.views().result_caption),
                       "The business is profitable after product and operating costs.");
         }},
        {"a loss: danger tone, the absolute loss with commas, a negative margin",
         [](Record& s) {
             // The margin is -1,234,567.5 / 12,000 = -102.880625, that is -10,288.0625%, which
             // rounds to -10,288.1%. The numbers are large enough to need thousands separators in
             // both the amount and the percentage.
             s["net_sales"] = 12000.0;
             s["net_profit"] = -1234567.5;
         },
         [](AccountingPageTest& t, ui::AccountingTab& p) {
             EXPECT_EQ(t.text(p.views().result_value), "-1,234,567.50 EGP");
             EXPECT_EQ(p.views().result_value.cget("fg"), color::danger);
             EXPECT_EQ(p.views().result_stripe.cget("bg"), color::danger);
             EXPECT_EQ(p.views().result_panel.cget("bg"), color::danger_soft);
             // The sentence already says that costs exceed sales, so the amount in it has no minus
             // sign. The result value and the margin keep theirs.
             EXPECT_EQ(t.text(p.views().result_caption),
                       "Operating and product costs exceed net sales by 1,234,567.50 EGP.  \u2022  "
                       "Net profit margin: -10,288.1%");
         }},
        {"all three bars 0: no bars, three labels, values 0.00 EGP",
         [](Record& s) {
             // The second bar is cogs plus order costs, and the null order costs count as 0 there:
             // the row reads 0.00 EGP and not "Incomplete costs".
             s["net_sales"] = 0.0;
             s["cogs"] = 0.0;
             s["order_costs"] = nullptr;
             s["operating_expenses"] = 0.0;
         },
         [](AccountingPageTest& t, ui::AccountingTab&) {
             // Bar lengths are relative to the largest amount, which is 0 here, so there is no
             // scale to draw with. Labels and values are separate canvas items and must remain.
             EXPECT_TRUE(t.bar_boxes().empty());
             EXPECT_EQ(t.canvas_texts("label"),
                       (std::vector<std::string>{"Net sales", "Product and order costs",
                                                 "Operating expenses"}));
             EXPECT_EQ(t.canvas_texts("value"),
                       (std::vector<std::string>{"0.00 EGP", "0.00 EGP", "0.00 EGP"}));
         }},
        {"negative net sales: a bar as long as their absolute value, in primary",
         [](Record& s) {
             // The amounts are -800, 400 + 0 = 400 and 0. Scaling uses absolute values, so the
             // first bar is twice as long as the second, and the third amount gets no bar, which
             // leaves two boxes.
             s["net_sales"] = -800.0;
             s["cogs"] = 400.0;
             s["order_costs"] = 0.0;
             s["operating_expenses"] = 0.0;
         },
         [](AccountingPageTest& t, ui::AccountingTab& p) {
             const auto boxes = t.bar_boxes();
             ASSERT_EQ(boxes.size(), 2u);
             const double first = boxes[0][2] - boxes[0][0];
             const double second = boxes[1][2] - boxes[1][0];
             // The tolerance of one pixel allows for rounding of the drawn lengths; only the ratio
             // matters here, not the width of the canvas.
             EXPECT_NEAR(first, 2 * second, 1.0);
             const int id = p.views().bars.find_withtag("bar").front();
             EXPECT_EQ(p.views().bars.itemcget(id, "fill"), color::primary);
             // The sign is lost in the bar's length, so the text beside it and the stage tile have
             // to carry it.
             EXPECT_EQ(t.canvas_texts("value")[0], "-800.00 EGP");
             EXPECT_EQ(t.text(p.views().stage_values[0]), "-800.00 EGP");
         }},
        {"net sales 100, tax 14, collected 200: outstanding 0.00",
         [](Record& s) {
             // Outstanding is net sales plus tax less what was paid: 100 + 14 - 200 = -86. An
             // overpayment is not shown as a negative debt, so the indicator stops at 0.00.
             s["net_sales"] = 100.0;
             s["tax_collected"] = 14.0;
             s["paid_amount"] = 200.0;
         },
         [](AccountingPageTest& t, ui::AccountingTab& p) {
             EXPECT_EQ(t.text(p.views().indicator_values[4]), "0.00 EGP");
         }},
        {"counts and money with commas, negatives included",
         [](Record& s) {
             // The outstanding amount is derived: 100,000 + 1,500 - 98,765.432 = 2,734.568, shown
             // as 2,734.57. It is computed from the unrounded payment, which itself shows as
             // 98,765.43.
             s["orders"] = 1234567;
             s["net_units"] = -1200;
             s["refunds"] = 1234.5;
             s["paid_amount"] = 98765.432;
             s["net_sales"] = 100000.0;
             s["tax_collected"] = 1500.0;
             // Unlike the outstanding amount, courier receivables are not held at 0: a negative
             // balance is shown with its sign.
             s["courier_receivables"] = -2500.0;
         },
         [](AccountingPageTest& t, ui::AccountingTab& p) {
             std::vector<std::string> shown;
             // Collecting all the tiles into one vector checks their order and their number as
             // well as their texts. The last value, 2,000.00 EGP, is the base summary's inventory
             // value.
             for (const auto& v : p.views().indicator_values) shown.push_back(t.text(v));
             EXPECT_EQ(shown, (std::vector<std::string>{"1,234,567", "-1,200", "1,234.50 EGP",
                                                        "98,765.43 EGP", "2,734.57 EGP",
                                                        "-2,500.00 EGP", "2,000.00 EGP"}));
         }},
        {"figures as text: digits of any script are numbers, inf and nan are not",
         [](Record& s) {
             s["net_sales"] = "\u0661\u0662\u0663\u0664";  // Arabic-Indic 1234
             s["orders"] = "\u06F1\u06F5";                 // Persian 15
             // A text that is not a finite number counts as missing. What that means depends on
             // the field: net profit becomes "Incomplete costs" with the warning tone, while the
             // paid amount falls back to 0.00.
             s["net_profit"] = "nan";
             s["paid_amount"] = "inf";
             // A boolean is not taken as the number 1, so refunds show 0.00 EGP.
             s["refunds"] = true;
         },
         [](AccountingPageTest& t, ui::AccountingTab& p) {
             EXPECT_EQ(t.text(p.views().stage_values[0]), "1,234.00 EGP");
             EXPECT_EQ(t.text(p.views().indicator_values[0]), "15");
             EXPECT_EQ(t.text(p.views().result_value), "Incomplete costs");
             EXPECT_EQ(p.views().result_value.cget("fg"), color::warning);
             EXPECT_EQ(t.text(p.views().indicator_values[2]), "0.00 EGP");
             EXPECT_EQ(t.text(p.views().indicator_values[3]), "0.00 EGP");
         }},
        {"no currency: amounts without a trailing blank", [](Record& s) { s.erase("currency"); },
         [](AccountingPageTest& t, ui::AccountingTab& p) {
             // The key is erased, not set to an empty text, so the page must cope with a summary
             // that lacks it. The blank belongs to the currency and goes with it.
             EXPECT_EQ(t.text(p.views().stage_values[0]), "1,000.00");
         }},
        {"an expense without a description shows a dash; a return row as recorded",
         [](Record& s) {
             // The ids run 7, 6 so that a table which sorted its rows by id would fail: rows keep
             // the order of the record. A null description becomes a dash.
             s["expenses"] = Record::array({{{"id", 7},
                                             {"occurred_on", "2026-05-01"},
                                             {"category", "Rent"},
                                             {"description", nullptr},
                                             {"amount", 12500.0}},
                                            {{"id", 6},
                                             {"occurred_on", "2026-04-30"},
                                             {"category", "Ads"},
                                             {"description", "Spring campaign"},
                                             {"amount", 75.5}}});
             // An empty reason gets the same dash as a null description. Of the numbers, the
             // returned units and the refund are formatted, while the time stays exactly as it was
             // recorded.
             s["returns"] = Record::array({{{"id", 3},
                                            {"order_id", 41},
                                            {"created_at", "2026-05-02T10:30:00Z"},
                                            {"returned_units", 1200},
                                            {"refund_amount", 1500.0},
                                            {"restock", false},
                                            {"reason", ""}}});
         },
         [](AccountingPageTest& t, ui::AccountingTab& p) {
             EXPECT_EQ(p.expenses().row_ids(), (std::vector<std::string>{"7", "6"}));
             EXPECT_EQ(t.cells(p.expenses(), "7"),
                       (std::vector<std::string>{"2026-05-01", "Rent", "\u2014", "12,500.00 EGP"}));
             EXPECT_EQ(t.cells(p.expenses(), "6")[2], "Spring campaign");
             EXPECT_EQ(t.cells(p.returns(), "3"),
                       (std::vector<std::string>{"3", "41", "2026-05-02T10:30:00Z", "1,200",
                                                 "1,500.00 EGP", "No", "\u2014"}));
         }},
    };
    // Built once, outside the loop; building a page for each case would hide state that one render
    // leaves for the next.
    ui::AccountingTab& made = build();
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record each time, so that no case inherits another's changes.
        Record summary = base_summary();
        c.change(summary);
        made.render(summary);
        // Tk maps widgets and computes sizes when it handles its pending events. Checks such as
        // ismapped() would read the state before this render without it.
        ui::tk::interp().update();
        c.check(*this, made);
    }
}

TEST_F(AccountingRender, BarsFollowTheAreaWidthAndMirrorInArabic) {
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        // The language has to be set before build(), because the expected side of each widget is
        // checked without any later switch of language.
        use_language(locale);
        const bool rtl = std::string(locale) == "ar";
        ui::AccountingTab& made = build();
        made.render(base_summary());  // bars of 1,000, 600 and 250
        std::set<int> widths;
        for (const char* geometry : {"1180x760", "1500x760", "700x760"}) {
            SCOPED_TRACE(geometry);
            // The new size reaches the canvas only through the events that update() handles, so
            // the width must be read after it. The order of wide and narrow windows makes the bars
            // both grow and shrink.
            harness->window().geometry(geometry);
            ui::tk::interp().update();
            widths.insert(made.views().bars.width());
            // These lines repeat the page's own arithmetic: 187 pixels are kept beside the bars on
            // the label side and 127 on the value side. At a canvas width of 1,000 the longest bar
            // is 686, and the others are 411.6 and 171.5. Below 500 the drawing keeps the layout
            // for 500, where 186 remain, so the floor of 80 is not reached.
            const double width = std::max(made.views().bars.width(), 500);
            const double length = std::max(width - 187 - 127, 80.0);
            const auto boxes = bar_boxes();
            ASSERT_EQ(boxes.size(), 3u);
            const double values[] = {1000, 600, 250};
            for (int i = 0; i < 3; ++i) {
                SCOPED_TRACE(i);
                const double bar = length * values[i] / 1000;
                // Rows are 31 pixels apart and bars 14 high, so the tops lie at 12, 43 and 74
                // whatever the width.
                EXPECT_NEAR(boxes[i][1], 12 + 31 * i, 0.01);
                EXPECT_NEAR(boxes[i][3] - boxes[i][1], 14, 0.01);
                EXPECT_NEAR(boxes[i][2] - boxes[i][0], bar, 0.01);
                // The end next to the label is fixed and the other end moves with the amount. In
                // Arabic the fixed end is the right one, so its distance is measured from the
                // drawing width and has to follow a resize.
                if (rtl) {
                    EXPECT_NEAR(boxes[i][2], width - 187, 0.01);  // grows leftwards
                } else {
                    EXPECT_NEAR(boxes[i][0], 187, 0.01);
                }
            }
            auto& canvas = made.views().bars;
            const int label = canvas.find_withtag("label").front();
            const int value = canvas.find_withtag("value").front();
            // The anchor names the edge of the text that sits on its x: "e" at width - 8 makes the
            // label end 8 pixels before the right border however long the translation is.
            EXPECT_EQ(canvas.itemcget(label, "anchor"), rtl ? "e" : "w");
            EXPECT_EQ(canvas.itemcget(value, "anchor"), rtl ? "w" : "e");
            // The coords command returns "x y" for a text item, so the first element is its x.
            auto x_of = [&](int id) {
                return std::stod(ui::tk::interp().split_list(canvas.call({"coords", id}))[0]);
            };
            EXPECT_NEAR(x_of(label), rtl ? width - 8 : 8, 0.01);
            EXPECT_NEAR(x_of(value), rtl ? 8 : width - 8, 0.01);
            EXPECT_EQ(canvas.itemcget(label, "text"), ui::tr("Net sales"));
        }
        // Guards the loop itself: if the window ignored a geometry, the checks above would pass
        // again on the same width.
        EXPECT_EQ(widths.size(), 3u);  // every resize redrew at a new width
    }
}

TEST_F(AccountingRender, LayoutIsMirroredInArabic) {
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        const bool rtl = std::string(locale) == "ar";
        ui::AccountingTab& made = build();
        const auto& v = made.views();
        // `grid info` answers with a flat list of option names and values, so the value follows
        // its name. A widget that is not in a grid gives -1, which matches no expected column.
        auto column = [](const ui::tk::Widget& w) {
            const auto info =
                ui::tk::interp().split_list(ui::tk::interp().call({"grid", "info", w.path()}));
            for (std::size_t i = 0; i + 1 < info.size(); ++i) {
                if (info[i] == "-column") return std::stoi(info[i + 1]);
            }
            return -1;
        };
        EXPECT_EQ(column(v.result_card), rtl ? 1 : 0);
        EXPECT_EQ(column(v.calculation_card), rtl ? 0 : 1);
        // Stage and indicator tiles in reading order: the first at the right in Arabic.
        EXPECT_EQ(column(v.stage_tiles.front()), rtl ? 2 : 0);
        // Mirroring turns column c into last - c, so the first of seven indicators moves to column
        // 6, just as the first of three stages moves to 2.
        EXPECT_EQ(column(v.indicator_tiles.front()), rtl ? 6 : 0);
        EXPECT_EQ(v.result_stripe.manager(), "pack");
        // `pack info` comes back as one string, so the side is searched for as text together with
        // its option name.
        EXPECT_EQ(ui::tk::interp()
                          .call({"pack", "info", v.result_stripe.path()})
                          .find(rtl ? "-side right" : "-side left") != std::string::npos,
                  true);
        // The whole order is reversed, not just the first column. The headings below are looked up
        // by column id, which stays the same in both languages.
        EXPECT_EQ(made.expenses().column_order(),
                  rtl ? (std::vector<std::string>{"amount", "description", "category", "date"})
                      : (std::vector<std::string>{"date", "category", "description", "amount"}));
        EXPECT_EQ(made.returns().column_order().front(), rtl ? "reason" : "id");
        EXPECT_EQ(made.expenses().tree().heading("date", "text"), ui::tr("Date"));
        EXPECT_EQ(made.returns().tree().heading("restock", "text"), ui::tr("Restocked"));
        // Tabs in reading order; the summary is selected.
        std::vector<std::string> tabs;
        for (const ui::tk::Widget& tab : v.tabs.tabs()) tabs.push_back(v.tabs.tab(tab, "text"));
        std::vector<std::string> english{"Financial summary", "Expenses", "Returns"};
        // Reversed while still English and translated afterwards, so one list of names serves both
        // languages.
        if (rtl) english = {"Returns", "Expenses", "Financial summary"};
        for (std::string& t : english) t = ui::tr(t);
        EXPECT_EQ(tabs, english);
        // The selection follows the widget, not the position: in Arabic the summary is the last
        // tab and must still be the open one.
        EXPECT_EQ(v.tabs.selected(), v.summary_tab);
        EXPECT_EQ(v.result_value.cget("anchor"), rtl ? "e" : "w");
    }
}

}  // namespace
}  // namespace quilvane::testing
