// The details of one order as styled runs, and the styled read-only text they fill.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/ui/pages/orders_tab.hpp"
#include "tests/desktop_support/ui_environment.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::DetailSegment;

// Checks order details in two halves: building the segments from a Record, then filling a Tk text
// widget with segments. The builder tests compare text and tag together, while the widget test
// reads the content back both through the ui::tk helpers and straight from Tk.
class OrderDetailsTest : public ::testing::Test {
  protected:
    // The Tk check runs before the environment is built, which is why env_ is an optional filled
    // here and not a plain member constructed with the fixture.
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        env_.emplace();
    }
    // Builds a complete one-item order whose figures agree (2 x 150.0 = 300.0), then lays extra
    // over it. The overlay works on top-level keys only: a key in extra replaces the whole base
    // value, so passing "items" would drop the Shirt entry instead of merging with it.
    static Record order(Record extra = Record::object()) {
        Record base{{"id", 42},
                    {"customer_name", "Mona"},
                    {"phone", "0100"},
                    {"address", "Cairo"},
                    {"currency", "EGP"},
                    {"total", 300.0},
                    {"items", Record::array({Record{{"product_name", "Shirt"},
                                                    {"size", "M"},
                                                    {"quantity", 2},
                                                    {"unit_price", 150.0},
                                                    {"line_total", 300.0},
                                                    {"sku", "SKU-1"}}})}};
        for (auto& [key, value] : extra.items()) base[key] = value;
        return base;
    }
    // Joins runs with no separator, so a search for absent text also catches a match that spans
    // two segments.
    static std::string joined(const std::vector<DetailSegment>& segments) {
        std::string out;
        for (const DetailSegment& s : segments) out += s.text;
        return out;
    }
    // Matches a whole segment by equality, so the trailing newline and the tag name must be right
    // as well as the words.
    static bool has(const std::vector<DetailSegment>& segments, const DetailSegment& wanted) {
        return std::find(segments.begin(), segments.end(), wanted) != segments.end();
    }
    std::optional<UiEnvironment> env_;
};

using ui::tk::isolate_data;
using ui::tk::isolate_ltr;
const std::string LRM = "\u200E";

TEST_F(OrderDetailsTest, BlocksFollowTheOrdersData) {
    const auto plain = ui::build_order_detail_segments(order());
    EXPECT_TRUE(has(plain, {"CUSTOMER\n", "section"}));
    EXPECT_TRUE(has(plain, {isolate_data("Mona") + "\n", "title"}));
    EXPECT_TRUE(has(plain, {"Phone: " + isolate_ltr("0100") + "\n", "body"}));
    EXPECT_TRUE(has(plain, {"1. " + isolate_data("Shirt") + "\n", "item_title"}));
    // The item record has no colour key, so this pins the fallback wording; the "Unpaid" line
    // below does the same for an order without financials.
    EXPECT_TRUE(has(plain, {"Color: Not specified\n", "body"}));
    EXPECT_TRUE(has(plain, {"Item total: " + isolate_ltr("300.00 EGP") + "\n", "item_total"}));
    EXPECT_TRUE(has(plain, {isolate_ltr("300.00 EGP") + "\n", "grand_total"}));
    EXPECT_TRUE(has(plain, {"Payment status: Unpaid\n", "body"}));
    const std::string text = joined(plain);
    for (const char* absent : {"SHIPPING", "SOURCE", "STATUS TIMELINE"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }

    // One row per overlay. An empty present skips the positive check, but missing is searched for
    // in every row and so must not be null.
    struct Case {
        const char* name;
        Record extra;
        std::optional<DetailSegment> present;
        const char* missing;
    };
    // A tracking link and notes without a carrier must not open a shipping block.
    const Record link_only{
        {"fulfillment", Record{{"tracking_url", "https://x.test/t"}, {"notes", "Fragile"}}}};
    const Record carrier{
        {"fulfillment", Record{{"carrier_name", "Aramex"}, {"tracking_url", "https://x.test/t"}}}};
    // The expected amount due is 300 - 20 + 30 + 5.5 = 315.50; paid_amount does not enter that
    // sum.
    const Record paid{{"financials", Record{{"payment_status", "PARTIALLY_PAID"},
                                            {"discount_amount", 20.0},
                                            {"shipping_income", 30.0},
                                            {"tax_amount", 5.5},
                                            {"paid_amount", 100.0}}}};
    const Record source{{"source", Record{{"channel_label", "Telegram"}}}};
    const std::vector<Case> cases{
        {"link and notes only", link_only, std::nullopt, "SHIPPING"},
        {"a carrier", carrier, DetailSegment{"Carrier: " + isolate_data("Aramex") + "\n", "body"},
         "https://x.test/t"},
        {"payments", paid, DetailSegment{"Amount due: " + isolate_ltr("315.50 EGP") + "\n", "body"},
         "Unpaid"},
        {"a source", source, DetailSegment{"Telegram\n", "body"}, "STATUS TIMELINE"},
    };
    for (const Case& c : cases) {
        const auto segments = ui::build_order_detail_segments(order(c.extra), std::string("EG"));
        if (c.present) {
            EXPECT_TRUE(has(segments, *c.present)) << c.name;
        }
        EXPECT_EQ(joined(segments).find(c.missing), std::string::npos) << c.name;
    }
    const auto timeline = ui::build_order_detail_segments(
        order({{"status_timeline", Record::array({Record{{"created_at", "2024-05-01T10:30:00Z"},
                                                         {"new_status", "CONFIRMED"},
                                                         {"notification_state", "SKIPPED"}},
                                                  Record{{"created_at", "2024-05-02T10:30:00Z"},
                                                         {"new_status", "PREPARING"}}})}}),
        std::string("EG"));
    // 10:30 UTC becomes 1:30 PM because Egypt is on summer time, UTC+3, on this date. The notice
    // suffix comes from notification_state, which the second entry lacks, so its line ends after
    // the status.
    EXPECT_TRUE(
        has(timeline,
            {"1 May 2024, 1:30 PM \u2014 Confirmed \u00B7 Customer notice: Skipped\n", "muted"}));
    EXPECT_TRUE(has(timeline, {"2 May 2024, 1:30 PM \u2014 Preparing\n", "muted"}));
}

TEST_F(OrderDetailsTest, StyledReadOnlyTextKeepsLogicalTextAndTagsEachRun) {
    ui::tk::Widget text = ui::tk::Widget::create(env_->top(), "text", {{"width", 40}});
    text.pack();
    text.call({"tag", "configure", "head", "-font", "TkHeadingFont"});
    ui::tk::show_readonly_segments(text, {{"\u0627\u0644\u0639\u0645\u064a\u0644\n", "head"},
                                          {"Phone: " + LRM + "0100" + LRM + "\n", "body"}});
    // The read-back must return the text as it was passed in, marks and unshaped Arabic included,
    // even though the widget holds something different.
    EXPECT_EQ(ui::tk::readonly_text(text),
              "\u0627\u0644\u0639\u0645\u064a\u0644\nPhone: " + LRM + "0100" + LRM + "\n");
    // Tk keeps a final newline of its own at the end of a text widget; "end-1c" leaves it out.
    const std::string shown = text.call({"get", "1.0", "end-1c"});
    EXPECT_EQ(shown.find(LRM), std::string::npos) << "marks are not drawn";
    EXPECT_NE(shown.find("Phone: 0100"), std::string::npos);
    // Shaping swaps the letters for other code points, so the logical spelling can't be found in
    // what the widget holds.
    EXPECT_EQ(shown.find("\u0627\u0644\u0639\u0645\u064a\u0644"), std::string::npos)
        << "Arabic is shown shaped";
    EXPECT_EQ(text.call({"tag", "ranges", "head"}), "1.0 2.0");
    // A second fill must replace the earlier content, not append to it, and the read-back must
    // follow.
    ui::tk::show_readonly_text(text, "plain");
    EXPECT_EQ(ui::tk::readonly_text(text), "plain");
}

}  // namespace
}  // namespace quilvane::testing
