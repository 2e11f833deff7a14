#pragma once
// Paged service lists: a page and whether a row follows it, with consecutive
// pages meeting without a gap.
#include <cstdint>
#include <limits>
#include <utility>

#include "app/common/record.hpp"

namespace quilvane::services {

struct PageRows {
    Record rows = Record::array();
    bool has_more = false;
};

// Reads the page at (page - 1) * limit through `fetch(page, limit)` and tells
// whether a row follows it. The repositories page by (page, limit) only, so the
// first page reads limit + 1 rows at once and a later full page probes the row
// after it as the one-row page at position page * limit + 1. A page whose
// offset does not fit 64 bits is empty. Needs page and limit of at least 1.
template <class Fetch>
PageRows read_page(Fetch&& fetch, std::int64_t page, std::int64_t limit) {
    PageRows result;
    if (page > (std::numeric_limits<std::int64_t>::max() - 1) / limit) return result;
    if (page == 1) {
        result.rows = fetch(1, limit + 1);
        if (static_cast<std::int64_t>(result.rows.size()) > limit) {
            result.has_more = true;
            result.rows.erase(result.rows.begin() + limit, result.rows.end());
        }
        return result;
    }
    result.rows = fetch(page, limit);
    result.has_more = static_cast<std::int64_t>(result.rows.size()) == limit &&
                      !fetch(page * limit + 1, 1).empty();
    return result;
}

}  // namespace quilvane::services
