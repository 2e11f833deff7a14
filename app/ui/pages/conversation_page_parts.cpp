/*
 * Lays out the top of a conversation page: a title row and a row of counter cards. page_header()
 * returns its row so that the caller can pack tools on the right, and counter_row() creates the
 * cards inside the caller's own optionals, through which the values are updated later.
 */
#include "app/ui/pages/conversation_page_parts.hpp"

#include "app/ui/i18n.hpp"

namespace quilvane::ui::pages::parts {

tk::Widget page_header(const tk::Widget& page, std::string_view title, std::string_view subtitle) {
    tk::Widget header = frame_on(page, color::app_bg);
    header.pack({{"fill", "x"}});
    tk::Widget titles = frame_on(header, color::app_bg);
    titles.pack({{"side", "left"}, {"fill", "x"}, {"expand", 1}, {"padx", pair(0, 18)}});
    label(titles, tr(title), color::text, font::page_title, color::app_bg).pack({{"fill", "x"}});
    label(titles, tr(subtitle), color::muted, font::page_subtitle, color::app_bg)
        .pack({{"fill", "x"}});
    return header;
}

void counter_row(const tk::Widget& page, std::initializer_list<Counter> counters) {
    tk::Widget row = frame_on(page, color::app_bg);
    row.pack({{"fill", "x"}, {"pady", pair(18, 14)}});
    // Index of the last column, used for the column setup and to leave out the outer padding.
    const int last = static_cast<int>(counters.size()) - 1;
    for (int column = 0; column <= last; ++column) {
        row.grid_columnconfigure(column, {{"weight", 1}, {"uniform", "counters"}});
    }
    for (const Counter& counter : counters) {
        counter.card.emplace(row, counter.caption, "0", tr(counter.hint));
    }
    int column = 0;
    for (const Counter& counter : counters) {
        // Only inner sides are padded: three cards get (0, 7), (7, 7) and (7, 0), so the row's
        // ends stay flush with the page.
        counter.card->grid({{"row", 0},
                            {"column", column},
                            {"sticky", "nsew"},
                            {"padx", pair(column == 0 ? 0 : 7, column == last ? 0 : 7)}});
        ++column;
    }
}

}  // namespace quilvane::ui::pages::parts
