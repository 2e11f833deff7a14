// The snapshot as a pure function of the four lists: which rows count, what
// each item says in either language, the order, the cap at 50, keys that follow
// a row's state and nothing else, and records that fail the build.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/activity/activity_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::build_store_activity;
using ui::StoreActivityItem;
using ui::StoreActivitySnapshot;

// These tests hand lists of orders, conversations, handoffs and variants to build_store_activity
// and examine the snapshot it returns. Small row builders supply complete records, and their last
// argument overrides or adds fields, so a case spells out only what matters to it. The snapshot
// carries a count for each page, and items with a key, texts in the current language and a time;
// counts cover all selected rows, while the item list is capped. Since the language is read during
// the build, a test sets it first and builds again after changing it. This empty list fills the
// places a case does not use.
const Record kNone = Record::array();

class BuildActivity : public ::testing::Test {
  protected:
    // Expected texts are written in English, so each test starts from that language whatever the
    // machine is set to.
    void SetUp() override { language.use("en"); }
    LanguageScope language;
};

// id and status are Records and not fixed types, so that the failing cases can pass words,
// fractions, booleans or null.
Record order(Record id, Record status, Record extra = Record::object()) {
    Record row{{"id", std::move(id)}, {"status", std::move(status)}};
    // Merged last, so a field given in extra wins over the one set above.
    row.update(extra);
    return row;
}
// The update time is 09:00 and the message time from message() is 09:30, so an item's time tells
// which of the two was used.
Record conversation(std::int64_t id, Record last_message, bool flagged = false,
                    Record extra = Record::object()) {
    Record row{{"conversation_id", id},
               {"customer", {{"display_name", "Sara"}}},
               {"last_message", std::move(last_message)},
               {"needs_attention", flagged},
               {"updated_at", "2026-03-01 09:00:00"}};
    // The merge replaces whole top-level fields: passing a customer removes the default name Sara
    // completely, and does not mix the two records.
    row.update(extra);
    return row;
}
Record message(std::int64_t id, const std::string& direction, const std::string& text = "hi") {
    return {{"id", id},
            {"direction", direction},
            {"text", text},
            {"created_at", "2026-03-01T09:30:00Z"}};
}
Record variant(Record id, Record stock, Record extra = Record::object()) {
    Record row{{"variant_id", std::move(id)}, {"product_name", "Shirt"}};
    // A discarded value is the signal to leave the field out. It differs from nullptr, which
    // stores a stock field that is null; both cases are tested.
    if (!stock.is_discarded()) row["stock"] = std::move(stock);
    row.update(extra);
    return row;
}

TEST_F(BuildActivity, EachCountSelectsOnlyTheRowsItsRuleNames) {
    struct Case {
        const char* name;
        Record orders, conversations, handoffs, variants;
        // In the order of the pages: orders, conversations, handoffs, variants.
        StoreActivitySnapshot::Counts counts;
    };
    const Record no_stock = Record(Record::value_t::discarded);
    // In the stock case, 3, 0, -2, "2", an absent field, an empty text and null all count, while 4
    // and 120 do not, which gives 7. In the outbound case, needs_attention holds the text "true"
    // and not a boolean, and that does not flag the conversation. A handoff without any status is
    // treated as open, whereas an order without one is left out.
    const std::vector<Case> cases = {
        {"every active status, any case",
         Record::array({order(1, "CONFIRMED"), order(2, "preparing"), order(3, "Ready_To_Ship"),
                        order(4, "SHIPPED"), order(5, "DELIVERED_PENDING_COLLECTION")}),
         kNone,
         kNone,
         kNone,
         {5, 0, 0, 0}},
        {"finished, unknown and missing statuses",
         Record::array({order(1, "COMPLETED"), order(2, "CANCELLED"), order(3, "PENDING"),
                        order(4, nullptr), order(5, "")}),
         kNone,
         kNone,
         kNone,
         {0, 0, 0, 0}},
        {"inbound last message in any case, or flagged",
         kNone,
         Record::array(
             {conversation(1, message(10, "INBOUND")), conversation(2, message(11, "inbound")),
              conversation(3, message(12, "OUTBOUND"), true), conversation(4, nullptr, true)}),
         kNone,
         kNone,
         {0, 4, 0, 0}},
        {"outbound and unflagged, or nothing at all",
         kNone,
         Record::array(
             {conversation(1, message(10, "OUTBOUND")), conversation(2, nullptr),
              conversation(3, message(12, "OUTBOUND"), false, {{"needs_attention", "true"}})}),
         kNone,
         kNone,
         {0, 0, 0, 0}},
        {"open handoffs; an empty status counts as open",
         kNone,
         kNone,
         Record::array({{{"handoff_id", 1}, {"status", "OPEN"}},
                        {{"handoff_id", 2}, {"status", "open"}},
                        {{"handoff_id", 3}, {"status", ""}},
                        {{"handoff_id", 4}},
                        {{"handoff_id", 5}, {"status", "RESOLVED"}}}),
         kNone,
         {0, 0, 4, 0}},
        {"three or fewer in stock, absent or empty as none",
         kNone,
         kNone,
         kNone,
         Record::array({variant(1, 3), variant(2, 0), variant(3, -2), variant(4, no_stock),
                        variant(5, ""), variant(6, nullptr), variant(7, "2"), variant(8, 4),
                        variant(9, 120)}),
         {0, 0, 0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoreActivitySnapshot s =
            build_store_activity(c.orders, c.conversations, c.handoffs, c.variants);
        EXPECT_EQ(s.counts(), c.counts);
        std::int64_t selected = 0;
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            // Counts are stored by position, so looking one up by page name has to agree with the
            // same index in ACTIVITY_PAGES.
            EXPECT_EQ(s.count(ui::ACTIVITY_PAGES[i]), c.counts[i]);
            selected += c.counts[i];
        }
        EXPECT_EQ(s.attention_total(), selected);
        // One item per counted row holds here because every case stays far below the item limit.
        EXPECT_EQ(static_cast<std::int64_t>(s.items().size()), selected);
    }
}

TEST_F(BuildActivity, NothingToDoGivesZeroCountsAndNoItems) {
    // A null Record stands for a list that was not delivered, and must act like an empty one.
    for (const Record& empty : {Record::array(), Record()}) {
        const StoreActivitySnapshot s = build_store_activity(empty, empty, empty, empty);
        EXPECT_EQ(s.counts(), (StoreActivitySnapshot::Counts{0, 0, 0, 0}));
        EXPECT_TRUE(s.items().empty());
        EXPECT_EQ(s.attention_total(), 0);
    }
    const StoreActivitySnapshot initial;
    EXPECT_EQ(initial.attention_total(), 0);
    EXPECT_TRUE(initial.items().empty());
    // A page that carries no activity gives 0 and not an error.
    EXPECT_EQ(initial.count("Sales Sources"), 0);
}

// One row of each kind, with and without the fields that have fallbacks.
struct ItemCase {
    const char* name;
    // A function and not a finished snapshot, because the same row is built once in each language.
    std::function<StoreActivitySnapshot()> build;
    // The complete item in English; for Arabic only the title and body are replaced.
    StoreActivityItem english;
    std::string arabic_title;
    std::string arabic_body;
};

std::vector<ItemCase> item_cases() {
    const auto orders = [](Record row) {
        // The row is captured by value, since the returned function is called long after this one
        // has ended.
        return [row] { return build_store_activity(Record::array({row}), kNone, kNone, kNone); };
    };
    const auto conversations = [](Record row) {
        return [row] { return build_store_activity(kNone, Record::array({row}), kNone, kNone); };
    };
    const auto handoffs = [](Record row) {
        return [row] { return build_store_activity(kNone, kNone, Record::array({row}), kNone); };
    };
    const auto variants = [](Record row) {
        return [row] { return build_store_activity(kNone, kNone, kNone, Record::array({row})); };
    };
    const std::string order_ar = "الطلب رقم 000042 يحتاج إلى إجراء";
    const std::string inbox_ar = "رسالة عميل تحتاج إلى متابعة";
    const std::string handoff_ar = "طُلبت مساعدة بشرية";
    const std::string stock_ar = "مخزون منخفض يحتاج إلى متابعة";
    // The first case shows the treatment of an order: the id 42 is padded to 000042 in the title
    // but stays 42 in the key, and the status "confirmed" becomes CONFIRMED in the key and
    // Confirmed in the body. The other rows cover the fallbacks: the update time comes before the
    // creation time, display_name before external_id, handoff_id and variant_id before id, and the
    // reason label before the reason code. Parts that are blank or missing leave no separator
    // behind.
    return {
        {"order dated by its creation",
         orders(order(42, "confirmed",
                      {{"customer_name", "Mona"}, {"created_at", "2026-03-01 08:00:00"}})),
         {"order:42:CONFIRMED", "Orders", "order", "Order #000042 needs action", "Mona · Confirmed",
          "2026-03-01 08:00:00"},
         order_ar,
         "Mona · مؤكد"},
        {"order with an update time and no customer",
         orders(order(42, "READY_TO_SHIP",
                      {{"created_at", "2026-03-01 08:00:00"}, {"updated_at", "2026-03-02"}})),
         {"order:42:READY_TO_SHIP", "Orders", "order", "Order #000042 needs action",
          "Ready To Ship", "2026-03-02"},
         order_ar,
         "جاهز للشحن"},
        {"customer message, trimmed and on one line",
         conversations(conversation(7, message(99, "INBOUND", "  Is it\nin red?\n "))),
         {"conversation:7:99", "Inbox", "inbox", "Customer message needs attention",
          "Sara · Is it in red?", "2026-03-01T09:30:00Z"},
         inbox_ar,
         "Sara · Is it in red?"},
        {"flagged conversation without a message: keyed and dated by its update",
         conversations(conversation(7, nullptr, true)),
         {"conversation:7:2026-03-01 09:00:00", "Inbox", "inbox",
          "Customer message needs attention", "Sara", "2026-03-01 09:00:00"},
         inbox_ar,
         "Sara"},
        {"customer known by external id only",
         conversations(
             conversation(7, message(99, "INBOUND"), false,
                          {{"customer", {{"display_name", ""}, {"external_id", "tg-5"}}}})),
         {"conversation:7:99", "Inbox", "inbox", "Customer message needs attention", "tg-5 · hi",
          "2026-03-01T09:30:00Z"},
         inbox_ar,
         "tg-5 · hi"},
        {"handoff with a reason label",
         handoffs({{"handoff_id", 3},
                   {"customer", {{"display_name", "Ali"}}},
                   {"reason", "CUSTOMER_REQUEST"},
                   {"reason_label", "Customer requested human help"},
                   {"created_at", "2026-03-01 07:00:00"},
                   {"updated_at", "2026-03-01 07:05:00"}}),
         {"handoff:3:2026-03-01 07:05:00", "Needs Human", "handoff", "Human assistance requested",
          "Ali · Customer requested human help", "2026-03-01 07:05:00"},
         handoff_ar,
         "Ali · العميل طلب مساعدة بشرية"},
        {"handoff by its id, reason code only, no update time",
         handoffs({{"id", 4},
                   {"customer", {{"external_id", "fb-1"}}},
                   {"reason", "CUSTOMER_REQUEST"},
                   {"created_at", "2026-03-01 07:00:00"}}),
         {"handoff:4:2026-03-01 07:00:00", "Needs Human", "handoff", "Human assistance requested",
          "fb-1 · Customer Request", "2026-03-01 07:00:00"},
         handoff_ar,
         "fb-1 · Customer Request"},
        {"low stock with colour and size",
         variants(variant(5, 3,
                          {{"color", " Red "}, {"size", "M"}, {"updated_at", "2026-03-01 06:00"}})),
         {"stock:5:3", "Products", "stock", "Low stock needs attention",
          "Shirt · Red / M · 3 units remaining", "2026-03-01 06:00"},
         stock_ar,
         "Shirt · Red / M · 3 وحدة متبقية"},
        {"low stock by id and name, size only, undated",
         variants({{"id", 6}, {"name", "Hat"}, {"stock", 0}, {"color", "  "}, {"size", "L"}}),
         {"stock:6:0", "Products", "stock", "Low stock needs attention",
          "Hat · L · 0 units remaining", ""},
         stock_ar,
         "Hat · L · 0 وحدة متبقية"},
        {"low stock without options",
         variants(variant(8, 1, {{"color", nullptr}})),
         {"stock:8:1", "Products", "stock", "Low stock needs attention",
          "Shirt · 1 units remaining", ""},
         stock_ar,
         "Shirt · 1 وحدة متبقية"},
    };
}

TEST_F(BuildActivity, ItemsSayWhatNeedsAttentionInTheInterfaceLanguage) {
    for (const ItemCase& c : item_cases()) {
        SCOPED_TRACE(c.name);
        // Needed in each pass, as the one before ended in Arabic.
        language.use("en");
        const StoreActivitySnapshot english = c.build();
        ASSERT_EQ(english.items().size(), 1u);
        EXPECT_EQ(english.items()[0], c.english);

        language.use("ar");
        const StoreActivitySnapshot arabic = c.build();
        ASSERT_EQ(arabic.items().size(), 1u);
        // Starting from the English item means that the key, page, kind and time must be identical
        // in both languages, so that changing the language does not make an item look new.
        StoreActivityItem expected = c.english;
        expected.title = c.arabic_title;
        expected.body = c.arabic_body;
        EXPECT_EQ(arabic.items()[0], expected);
    }
}

TEST_F(BuildActivity, ArabicTitlesComeOutOnAWorkerThreadToo) {
    // The language is chosen on the main thread, and the worker has to see it without setting it
    // again.
    language.use("ar");
    StoreActivitySnapshot built;
    std::thread worker([&] {
        built = build_store_activity(Record::array({order(7, "SHIPPED")}), kNone, kNone, kNone);
    });
    // The join comes before built is read, so the two threads never touch it at the same time.
    worker.join();
    ASSERT_EQ(built.items().size(), 1u);
    EXPECT_EQ(built.items()[0].title, "الطلب رقم 000007 يحتاج إلى إجراء");
    EXPECT_EQ(built.items()[0].body, "تم الشحن");
}

TEST_F(BuildActivity, LongMessagesShowTheirFirst110Characters) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    std::string arabic;
    // Each of these letters takes two bytes in UTF-8, 400 in all. A cut after 110 bytes would
    // leave only 55 letters, which the expected text of 110 would reveal.
    for (int i = 0; i < 200; ++i) arabic += "س";
    std::string arabic_shown;
    for (int i = 0; i < 110; ++i) arabic_shown += "س";
    // In the third case, 108 letters, the blank made from the line feed and the b add up to 110,
    // so "cd" is dropped.
    const std::vector<Case> cases = {
        {"latin", std::string(200, 'a'), std::string(110, 'a')},
        {"arabic counts characters, not bytes", arabic, arabic_shown},
        {"line feeds become blanks before the cut", std::string(108, 'a') + "\nbcd",
         std::string(108, 'a') + " b"},
        {"exactly 110 stays whole", std::string(110, 'z'), std::string(110, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The customer is replaced by an empty record, so the body is the message alone and its
        // length is not shifted by a name and separator.
        const StoreActivitySnapshot s = build_store_activity(
            kNone,
            Record::array({conversation(1, message(2, "INBOUND", c.text), false,
                                        {{"customer", Record::object()}})}),
            kNone, kNone);
        ASSERT_EQ(s.items().size(), 1u);
        EXPECT_EQ(s.items()[0].body, c.shown);
    }
}

TEST_F(BuildActivity, ItemsRunLatestFirstThenByTheGreaterKeyAsText) {
    const std::string t = "2026-03-01 10:00:00";
    // Six rows have the very same time, except that order 11 writes it with a T, and two rows have
    // no time at all. Times are compared as text, so the form they are written in affects the
    // order.
    const StoreActivitySnapshot s = build_store_activity(
        Record::array({order(10, "CONFIRMED", {{"created_at", t}}),
                       order(9, "CONFIRMED", {{"created_at", t}}),
                       order(11, "CONFIRMED", {{"created_at", "2026-03-01T10:00:00Z"}}),
                       order(12, "CONFIRMED")}),
        Record::array({conversation(1, nullptr, true, {{"updated_at", t}})}),
        Record::array({{{"handoff_id", 1}, {"updated_at", t}}}),
        Record::array({variant(1, 0, {{"updated_at", t}}), variant(2, 0)}));
    std::vector<std::string> keys;
    for (const StoreActivityItem& item : s.items()) keys.push_back(item.key);
    // With equal times the greater key comes first, again as text: stock, order, handoff,
    // conversation. For the same reason order 9 precedes order 10, since "9" is greater than "1".
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "order:11:CONFIRMED",  // "T" ranks above a blank on the same date
                        "stock:1:0", "order:9:CONFIRMED", "order:10:CONFIRMED", "handoff:1:" + t,
                        "conversation:1:" + t,
                        "stock:2:0",  // undated items last, greater key first
                        "order:12:CONFIRMED"}));
}

TEST_F(BuildActivity, SixtyRowsListTheFiftyLatestAndCountAllSixty) {
    Record orders = Record::array();
    Record variants = Record::array();
    // The minute is padded to two digits so that order by text is also order by time: order 1 is
    // at 10:00 and order 40 at 10:39.
    for (int i = 0; i < 40; ++i) {
        orders.push_back(order(i + 1, "PREPARING",
                               {{"created_at", "2026-03-01 10:" + fmt::format("{:02d}", i)}}));
    }
    // The variants fall in the following hour, so all twenty are later than the latest order.
    for (int i = 0; i < 20; ++i) {
        variants.push_back(
            variant(i + 1, 1, {{"updated_at", "2026-03-01 11:" + fmt::format("{:02d}", i)}}));
    }
    const StoreActivitySnapshot s = build_store_activity(orders, kNone, kNone, variants);
    // The total is taken from the counts, which the limit on items does not reduce.
    EXPECT_EQ(s.attention_total(), 60);
    EXPECT_EQ(s.count("Orders"), 40);
    EXPECT_EQ(s.count("Products"), 20);
    ASSERT_EQ(s.items().size(), ui::ACTIVITY_ITEM_LIMIT);
    // Variant 20 is the latest at 11:19; the last part of its key is the stock of 1.
    EXPECT_EQ(s.items().front().key, "stock:20:1");
    EXPECT_EQ(s.items()[19].key, "stock:1:1");
    // The twenty variants leave 30 of the 50 places, which go to orders 40 down to 11.
    EXPECT_EQ(s.items()[20].key, "order:40:PREPARING");
    // The ten oldest orders are the ones left out.
    EXPECT_EQ(s.items().back().key, "order:11:PREPARING");

    // The constructor applies the same limit by itself: it is given 70 items and keeps 50.
    const StoreActivitySnapshot kept(s.counts(), std::vector<StoreActivityItem>(70, s.items()[0]));
    EXPECT_EQ(kept.items().size(), ui::ACTIVITY_ITEM_LIMIT);
}

TEST_F(BuildActivity, KeysChangeWithTheRowsStateAndOnlyThen) {
    const Record orders = Record::array({order(1, "CONFIRMED", {{"customer_name", "Mona"}})});
    const Record conversations = Record::array({conversation(2, message(20, "INBOUND"))});
    const Record handoffs =
        Record::array({{{"handoff_id", 3}, {"updated_at", "2026-03-01 07:00"}}});
    const Record variants = Record::array({variant(4, 2)});
    // One key per row: order:1:CONFIRMED, conversation:2:20, handoff:3 with its update time, and
    // stock:4:2. The second part identifies the row and the last part its state.
    const std::set<std::string> before =
        keys_of(build_store_activity(orders, conversations, handoffs, variants));
    // Building again from unchanged rows must give the same keys, or every refresh would seem to
    // bring new activity.
    EXPECT_EQ(before, keys_of(build_store_activity(orders, conversations, handoffs, variants)));

    struct Change {
        const char* name;
        // Takes all four lists, so that a change to any of them fits the same table.
        std::function<void(Record&, Record&, Record&, Record&)> apply;
        std::string gone, added;  // empty: the keys stay as they were
    };
    const std::vector<Change> changes = {
        {"order status", [](Record& o, Record&, Record&, Record&) { o[0]["status"] = "SHIPPED"; },
         "order:1:CONFIRMED", "order:1:SHIPPED"},
        {"new latest message",
         [](Record&, Record& c, Record&, Record&) { c[0]["last_message"]["id"] = 21; },
         "conversation:2:20", "conversation:2:21"},
        {"handoff update time",
         [](Record&, Record&, Record& h, Record&) { h[0]["updated_at"] = "2026-03-01 07:09"; },
         "handoff:3:2026-03-01 07:00", "handoff:3:2026-03-01 07:09"},
        {"stock level", [](Record&, Record&, Record&, Record& v) { v[0]["stock"] = 1; },
         "stock:4:2", "stock:4:1"},
        {"customer renamed",
         [](Record& o, Record&, Record&, Record&) { o[0]["customer_name"] = "M"; }, "", ""},
        {"message text edited",
         [](Record&, Record& c, Record&, Record&) { c[0]["last_message"]["text"] = "edited"; }, "",
         ""},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // Fresh copies for each change, so the changes do not build on one another and before
        // remains the right starting point.
        Record o = orders, c = conversations, h = handoffs, v = variants;
        change.apply(o, c, h, v);
        std::set<std::string> expected = before;
        if (!change.gone.empty()) {
            // Requiring one erased key proves that the old key was really there; a misspelled one
            // in the table would otherwise go unnoticed.
            ASSERT_EQ(expected.erase(change.gone), 1u);
            expected.insert(change.added);
        }
        // Comparing the whole sets also shows that the keys of the three other rows did not move.
        EXPECT_EQ(keys_of(build_store_activity(o, c, h, v)), expected);
    }
}

TEST_F(BuildActivity, ARecordWithoutAWholeNumberIdentifierFailsTheWholeBuild) {
    struct Case {
        const char* name;
        Record orders, conversations, handoffs, variants;
    };
    // Put ahead of a bad row in some cases, to show that one good record does not save the build
    // or lead to a partial snapshot.
    const Record good_order = order(1, "CONFIRMED");
    // The finished order would not be counted, yet its missing id still fails, so ids are checked
    // before the status decides. A null handoff_id passes on to id, and it is the "x" there that
    // fails. The boolean true is refused and not read as 1, and a stock of 2.5 is refused and not
    // rounded.
    const std::vector<Case> cases = {
        {"order without id", Record::array({good_order, {{"status", "CONFIRMED"}}}), kNone, kNone,
         kNone},
        {"finished order without id", Record::array({good_order, {{"status", "COMPLETED"}}}), kNone,
         kNone, kNone},
        {"order id as words", Record::array({order("forty", "CONFIRMED")}), kNone, kNone, kNone},
        {"fractional order id", Record::array({order(4.5, "CONFIRMED")}), kNone, kNone, kNone},
        {"order id true", Record::array({order(true, "CONFIRMED")}), kNone, kNone, kNone},
        {"conversation without id", kNone,
         Record::array({{{"last_message", message(1, "INBOUND")}}}), kNone, kNone},
        {"handoff without either id", kNone, kNone, Record::array({{{"status", "OPEN"}}}), kNone},
        {"handoff id null falls to a bad id", kNone, kNone,
         Record::array({{{"handoff_id", nullptr}, {"id", "x"}}}), kNone},
        {"variant without either id", kNone, kNone, kNone, Record::array({{{"stock", 1}}})},
        {"stock as words", kNone, kNone, kNone, Record::array({variant(1, "lots")})},
        {"fractional stock", kNone, kNone, kNone, Record::array({variant(1, 2.5)})},
        {"row that is not a record", Record::array({good_order, "order 2"}), kNone, kNone, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error is expected from the build call itself, so a caller never receives a snapshot
        // with the bad row left out.
        EXPECT_THROW(build_store_activity(c.orders, c.conversations, c.handoffs, c.variants),
                     ui::StoreActivityRecordError);
    }
    // Whole numbers sent as text or as integral numbers are still whole numbers.
    const StoreActivitySnapshot s =
        build_store_activity(Record::array({order("42", "CONFIRMED"), order(43.0, "SHIPPED")}),
                             kNone, kNone, Record::array({variant("7", "3")}));
    // The id 43.0 has no fraction and is written as 43 in the key, and the texts "42", "7" and "3"
    // are read as numbers. Compare 4.5 above, which fails.
    EXPECT_EQ(keys_of(s),
              (std::set<std::string>{"order:42:CONFIRMED", "order:43:SHIPPED", "stock:7:3"}));
}

}  // namespace
}  // namespace quilvane::testing
