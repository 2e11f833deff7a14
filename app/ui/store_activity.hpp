#pragma once
// The store activity feed: what in the active store needs attention now
// (orders in progress, customer messages waiting, open requests for human help,
// variants running out), as one count per page and at most 50 items, newest
// first. The shell polls it on a worker thread, paints the counts as badges and
// rings the bell when item keys appear that the previous snapshot lacked.
//
// Threads: load_store_activity and build_store_activity touch no widget and may
// run on any thread (they read the interface language through tr). A snapshot
// is immutable once built and safe to share and copy across threads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::signin {
class MerchantAppContext;
}  // namespace quilvane::signin

namespace quilvane::ui {

// The pages that carry an attention count, in badge order.
inline constexpr std::array<std::string_view, 4> ACTIVITY_PAGES{"Orders", "Inbox", "Needs Human",
                                                                "Products"};
// Page size asked of the conversation and handoff lists; only their first page is read.
inline constexpr std::int64_t ACTIVITY_PAGE_LIMIT = 200;
inline constexpr std::size_t ACTIVITY_ITEM_LIMIT = 50;
// A variant with this stock or less is running out (zero and negative included).
inline constexpr std::int64_t LOW_STOCK_THRESHOLD = 3;

// A record without its identifier, or whose identifier or stock is not a whole
// number, fails the whole build; no partial snapshot is made.
QUILVANE_ERROR_KIND(StoreActivityRecordError, InvalidValue);

// One feed entry. `key` names the row in its current state (it changes when the
// status, latest message, update time or stock changes); `page` is the page it
// opens; `kind` is "order", "inbox", "handoff" or "stock"; `title` and `body`
// are in the interface language; `time` is the server's text, unformatted.
struct StoreActivityItem {
    std::string key;
    std::string page;
    std::string kind;
    std::string title;
    std::string body;
    std::string time;

    bool operator==(const StoreActivityItem&) const = default;
};

class StoreActivitySnapshot {
  public:
    using Counts = std::array<std::int64_t, ACTIVITY_PAGES.size()>;

    // All four counts 0 and no items: what the shell shows before its first poll.
    StoreActivitySnapshot() = default;
    // Keeps the first ACTIVITY_ITEM_LIMIT items; counts follow ACTIVITY_PAGES.
    StoreActivitySnapshot(Counts counts, std::vector<StoreActivityItem> items);

    // The count of a page of ACTIVITY_PAGES; 0 for any other name.
    std::int64_t count(std::string_view page) const noexcept;
    const Counts& counts() const noexcept { return counts_; }
    const std::vector<StoreActivityItem>& items() const noexcept { return items_; }
    // The sum of the four counts: every selected row, not only the listed items.
    std::int64_t attention_total() const noexcept;

  private:
    Counts counts_{};
    std::vector<StoreActivityItem> items_;
};

// Reads, on the calling thread and in this order, the orders, the first page of
// 200 unarchived conversations, the first page of 200 handoffs and the whole
// catalogue through the context, and builds their snapshot. Catches nothing: the
// first failing read fails the load with its own error.
StoreActivitySnapshot load_store_activity(signin::MerchantAppContext& context);

// The snapshot of four record lists (each a JSON array; null counts as empty).
// Reads nothing but the records and the interface language. Throws
// StoreActivityRecordError for a record without a whole-number identifier or stock.
StoreActivitySnapshot build_store_activity(const Record& orders, const Record& conversations,
                                           const Record& handoffs, const Record& variants);

}  // namespace quilvane::ui
