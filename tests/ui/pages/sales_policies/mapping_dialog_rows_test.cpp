// The rows of the mapping dialog as drawn in a real Tk window: each value reads as it
// reads alone, in the row's reading order, and a cut row ends away from its box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/components/check_list.hpp"
#include "app/ui/tk/display_text.hpp"
#include "tests/support/mixed_script_words.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/pages/sales_policies/sales_sources_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::components::CheckList;
using ui::tk::BaseDirection;

class MappingDialogRows : public SalesSourcesPage {};

TEST_F(MappingDialogRows, EachValueReadsWholeAndACutEndsAwayFromTheBox) {
    const std::string mark(ui::tk::TEXT_GOES_ON);
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        const bool rtl = locale == "ar";
        use_language(locale);
        open_store();
        seed_accounts();
        const std::int64_t source = add_source("telegram", "tg-1", "Post one");
        const std::int64_t kids = product("طقم ولادي مقاس 4-5Y لونين");
        variant(kids, "كحلي Navy", "4-5Y");
        variant(kids, "كحلي Navy", "6-7Y");
        product("Hoodie هودي قطن 0001");
        product("0002 · هودي قطن Hoodie");
        build();
        page->select_source(source);
        page->open_mapping_editor();
        ASSERT_NE(page->mapping_dialog(), nullptr);
        tk::Widget window = page->mapping_dialog()->window;
        CheckList& list = page->mapping_dialog()->list;
        // The dialog as it opens, and as narrow as a small screen leaves it.
        for (const char* size : {"600x650", "380x650"}) {
            SCOPED_TRACE(size);
            window.geometry(std::string(size) + "+0+0");
            tk::interp().update();
            save_screenshot("mapping-rows-" + locale + "-" + size + ".png");
            const std::vector<CheckList::Row> rows = list.drawn_rows();
            ASSERT_GE(rows.size(), 3u);
            int cut = 0;
            for (const CheckList::Row& row : rows) {
                const ui::components::CheckListItem& item = list.item(row.index);
                const std::string drawn = tk::interp().call({row.label.path(), "cget", "-text"});
                SCOPED_TRACE(list.text(row.index) + " drawn as " + drawn);
                EXPECT_EQ(row.box.rootx() > row.label.rootx(), rtl) << "the box starts the row";
                std::vector<std::string> values{item.name};
                values.insert(values.end(), item.details.begin(), item.details.end());
                // A cut row shows the mark where the cut value ends, never at the box.
                const bool is_cut = drawn.find(mark) != std::string::npos;
                if (is_cut) {
                    ++cut;
                    EXPECT_FALSE(rtl ? drawn.ends_with(mark) : drawn.starts_with(mark));
                }
                // Each value whole, one after the other in the interface's reading order,
                // up to the one a cut row cuts; no code turned around anywhere.
                for (const char* turned : {"5Y-4", "7Y-6"}) {
                    EXPECT_EQ(drawn.find(turned), std::string::npos) << turned;
                }
                std::size_t before = rtl ? drawn.size() : 0, whole = 0;
                for (const std::string& value : values) {
                    const std::string alone = ui::tk::display_text(
                        value,
                        ui::tk::direction_for(ui::tk::TextKind::Data, value,
                                              rtl ? BaseDirection::Rtl : BaseDirection::Ltr));
                    const std::size_t at =
                        rtl ? (before < alone.size() ? std::string::npos
                                                     : drawn.rfind(alone, before - alone.size()))
                            : drawn.find(alone, before);
                    if (at == std::string::npos) break;
                    ++whole;
                    before = rtl ? at : at + alone.size();
                }
                if (!is_cut) {
                    EXPECT_EQ(whole, values.size()) << "a value out of order";
                }
            }
            if (std::string(size) == "380x650") {
                EXPECT_GT(cut, 0) << "some row is cut";
            }
        }
        page.reset();
    }
}

// A code, size or amount right after an Arabic word reads whole in a row, in both
// languages, inside a name or a variant that starts with a Latin word: that value reads
// left to right, where the bidi algorithm alone takes the digits to the Arabic word.
TEST_F(MappingDialogRows, ACodeAfterAnArabicWordReadsWholeInBothLanguages) {
    const auto& products = kCodesAfterArabicWords;
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        open_store();
        seed_accounts();
        const std::int64_t source = add_source("telegram", "tg-1", "Post one");
        for (const auto& p : products) variant(product(p.name), p.color, p.size);
        build();
        page->select_source(source);
        page->open_mapping_editor();
        ASSERT_NE(page->mapping_dialog(), nullptr);
        CheckList& list = page->mapping_dialog()->list;
        tk::interp().update();
        save_screenshot("mapping-codes-" + locale + ".png");
        const std::vector<CheckList::Row> rows = list.drawn_rows();
        for (const auto& p : products) {
            SCOPED_TRACE(p.name);
            std::string drawn;
            for (const CheckList::Row& row : rows) {
                if (list.item(row.index).name == p.name) {
                    drawn = tk::interp().call({row.label.path(), "cget", "-text"});
                }
            }
            ASSERT_FALSE(drawn.empty()) << "the row is drawn";
            EXPECT_NE(drawn.find(p.whole), std::string::npos) << drawn;
        }
        page.reset();
    }
}

}  // namespace
}  // namespace quilvane::testing
