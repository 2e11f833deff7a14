/*
 * Builds the usage page on a seeded store and compares the text in its cards, tables and currency
 * drop-down with what the billing calls return. A page starts loading as soon as it is built, and
 * settle() lets that work finish and its answer reach the widgets, so a check made before settle()
 * sees the busy state and one made after it sees the result. Tests seed the store and plant
 * failures in the client before the action that should meet them. The page, the recorded message
 * boxes, the context and the store id are shared through the fixture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/api/in_process_client.hpp"
#include "app/common/time.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/pages/usage_tab.hpp"
#include "tests/ui/pages/settings/settings_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::pages::UsageTab;
using Rows = std::vector<std::vector<std::string>>;

class UsagePage : public SettingsPageTest {
  protected:
    // Returns while the first load is still outstanding, which the tests of the busy state rely
    // on. The reference is good until the page is reset or another open() replaces it.
    UsageTab& open(std::shared_ptr<signin::MerchantAppContext> as = nullptr) {
        page = std::make_unique<UsageTab>(page_context(std::nullopt, as));
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        return *page;
    }
    UsageTab& open_loaded(std::shared_ptr<signin::MerchantAppContext> as = nullptr) {
        UsageTab& made = open(std::move(as));
        settle();
        return made;
    }
    void TearDown() override {
        // Outstanding work is finished while the page still exists, and the page goes before the
        // base fixture takes down what it was built on.
        settle();
        page.reset();
        SettingsPageTest::TearDown();
    }
    static Rows rows(const ui::tk::Treeview& table) {
        Rows out;
        for (const std::string& item : table.item_children()) out.push_back(table.values(item));
        return out;
    }
    // Picks a currency as a merchant would. The space after the code ties the match to the whole
    // code, so "SAR" finds "SAR — Saudi Riyal". A code that no label starts with leaves the text
    // alone, yet the event is still raised.
    void choose(const std::string& code) {
        ui::tk::Combobox combo = page->currency_list();
        for (const std::string& label : combo.values()) {
            if (label.rfind(code + " ", 0) == 0) combo.set(label);
        }
        // Setting a combobox's text from code raises no selection event in Tk, so the event is
        // sent by hand.
        combo.event_generate("<<ComboboxSelected>>");
    }
    // Reads the stored value straight from the repository, so a test can tell a saved currency
    // from one that is merely displayed.
    std::string saved_currency() const {
        return database::ai_usage_repository::get_display_currency(store_id);
    }
    // A discount of the store, through the platform owner's service call.
    void discount_now(int percent, int days) {
        services::UsageBillingService(auth).set_store_discount(
            boss_token, store_id, {.percentage = percent, .duration_days = days});
    }
    // A discount that starts in five days.
    void discount_later(int percent, int days) {
        // Writes through the repository with an explicit start time. The cast is needed because
        // the system clock may tick finer than microseconds, and such a time does not convert
        // implicitly to a coarser one.
        database::platform_billing_repository::set_store_billing_discount(
            store_id, percent, days, std::nullopt,
            std::chrono::time_point_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now() + std::chrono::hours(24 * 5)));
    }
    // Two invoices and two payments, with amounts in cents: 1250 is shown as 12.50 USD. The first
    // payment is tied to the paid invoice by its id. The second has neither an invoice nor a paid
    // time, which exercises the dash and the fallback date in the payment table.
    void seed_history() {
        const std::int64_t paid = add_invoice(store_id, "QV-2030-01", "PAID", 1250);
        add_invoice(store_id, "QV-2030-02", "OPEN", 980, "2030-03-01T09:30:00Z");
        add_payment(store_id, paid, "ch_3Pq9", 1250, "2030-02-04T10:00:00Z");
        add_payment(store_id, std::nullopt, "ch_8Zx1", 500, std::nullopt, "2030-02-03T08:00:00Z");
    }
    std::unique_ptr<UsageTab> page;
};

TEST(UsageTexts, WholeNumbersGetCommasBetweenThousands) {
    // Covers both sides of the first comma, two commas in one number, and a minus sign, which must
    // not count as a digit when the groups are formed.
    const std::vector<std::pair<long long, std::string>> cases{
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {-4500, "-4,500"}};
    for (const auto& [number, text] : cases) EXPECT_EQ(ui::pages::with_thousands(number), text);
}

TEST(UsageTexts, DatesAreTheFirstTenCharactersOrADash) {
    // Surrounding blanks are dropped before the cut, so "  2030-02-04 10:00  " still gives the
    // full date. Text shorter than ten characters is kept whole, while null, empty and blank
    // values give the dash.
    const std::vector<std::pair<Record, std::string>> cases{{"2030-02-04T10:00:00Z", "2030-02-04"},
                                                            {"  2030-02-04 10:00  ", "2030-02-04"},
                                                            {"2030", "2030"},
                                                            {"", "\u2014"},
                                                            {"   ", "\u2014"},
                                                            {nullptr, "\u2014"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(ui::pages::usage_date(value), text);
}

TEST_F(UsagePage, ShowsTheStoresUsageInItsSavedCurrencyWithHistory) {
    context->set_billing_currency(Record("EGP"));
    add_calls(store_id, 3);
    seed_history();
    // The expected amounts come from the same service call and not from fixed numbers, so the test
    // does not depend on the exchange rate.
    const Record view = context->get_usage(nullptr);
    UsageTab& shown = open();
    // Nothing has been settled yet, so the page must already report its first load and show it on
    // the Refresh button.
    EXPECT_TRUE(shown.busy());
    EXPECT_TRUE(shown.refresh_button().is_loading());
    settle();
    EXPECT_FALSE(shown.busy());
    EXPECT_FALSE(shown.refresh_button().is_loading());
    EXPECT_TRUE(boxes->shown.empty());

    EXPECT_EQ(shown.currency_list().get(), "EGP \u2014 Egyptian Pound");
    const auto listed = shown.currency_list().values();
    ASSERT_EQ(listed.size(), 23u);
    EXPECT_EQ(listed.front(), "USD \u2014 US Dollar");
    ui::components::MetricCard requests = shown.requests_card();
    ui::components::MetricCard usage = shown.usage_card();
    ui::components::MetricCard bill = shown.bill_card();
    EXPECT_EQ(requests.value_var().get(), "3");
    EXPECT_EQ(usage.value_var().get(), view["usage_display_amount"].get<std::string>() + " EGP");
    EXPECT_EQ(bill.value_var().get(), view["billable_display_amount"].get<std::string>() + " EGP");
    EXPECT_EQ(shown.discount_label().cget("text"), "");
    EXPECT_EQ(shown.discount_label().cget("fg"), "#B54708");

    // The invoice seeded second carries the later date and stands first. Its period and dates are
    // cut to the day, and 980 cents become 9.80.
    EXPECT_EQ(rows(shown.invoice_table()),
              (Rows{{"QV-2030-02", "2030-01-01 \u2192 2030-01-31", "2030-03-01", "2030-02-15",
                     "OPEN", "9.80 USD"},
                    {"QV-2030-01", "2030-01-01 \u2192 2030-01-31", "2030-02-01", "2030-02-15",
                     "PAID", "12.50 USD"}}));
    // The payment without paid_at shows the day it was created.
    EXPECT_EQ(rows(shown.payment_table()),
              (Rows{{"ch_3Pq9", "QV-2030-01", "2030-02-04", "card", "PAID", "12.50 USD"},
                    {"ch_8Zx1", "\u2014", "2030-02-03", "card", "PAID", "5.00 USD"}}));
    EXPECT_FALSE(shown.shows_owner_table());
}

TEST_F(UsagePage, EmptyHistoryShowsOneRowOfItsEmptyText) {
    // An empty table holds one row, with the text in the first column and the other five blank. A
    // row count of one therefore does not by itself mean that there is an invoice.
    UsageTab& shown = open_loaded();
    EXPECT_EQ(rows(shown.invoice_table()),
              (Rows{{"No Quilvane invoices yet", "", "", "", "", ""}}));
    EXPECT_EQ(rows(shown.payment_table()),
              (Rows{{"No payment transactions yet", "", "", "", "", ""}}));
    EXPECT_EQ(shown.currency_list().get(), "USD \u2014 US Dollar");
}

TEST_F(UsagePage, DiscountLineAndAmountsCaseByCase) {
    // One discount situation: how to seed it, the currency to show it in, and the line expected.
    // The line is a function of the view because the discount's dates depend on when the test
    // runs. A case that is not rated expects a text in place of the amounts.
    struct Case {
        const char* name;
        std::function<void()> seed;
        const char* currency;
        std::function<std::string(const Record& view)> line;
        bool rated;
    };
    auto date_of = [](const Record& value) { return value.get<std::string>().substr(0, 10); };
    const std::vector<Case> cases{
        {"active", [&] { discount_now(15, 30); }, "EGP",
         [&](const Record& v) {
             return "Discount 15.00%: " + v["before_discount_display_amount"].get<std::string>() +
                    " \u2192 " + v["amount_due_display"].get<std::string>() + " EGP, valid until " +
                    date_of(v["discount"]["ends_at"]) + ".";
         },
         true},
        {"scheduled", [&] { discount_later(10, 14); }, "EGP",
         [&](const Record& v) {
             return "Discount 10.00% is scheduled from " + date_of(v["discount"]["starts_at"]) +
                    " until " + date_of(v["discount"]["ends_at"]) + ".";
         },
         true},
        {"none", [] {}, "SAR", [](const Record&) { return std::string(); }, true},
        {"active without a rate", [&] { discount_now(20, 7); }, "KWD",
         [&](const Record& v) {
             // Without a rate the discount line is still written, with both amounts as 0.00, while
             // the two cards say that the rate is unavailable.
             return "Discount 20.00%: 0.00 \u2192 0.00 KWD, valid until " +
                    date_of(v["discount"]["ends_at"]) + ".";
         },
         false},
    };
    // Added once for the whole loop, so each case expects the same two requests whatever its
    // currency.
    add_calls(store_id, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        discount_now(0, 1);  // clears the discount
        c.seed();
        // Saving the currency also returns the view. It has to come after the seed, so that the
        // expected line is built from the discount the page will load.
        const Record view = context->set_billing_currency(Record(c.currency));
        UsageTab& shown = open_loaded();
        EXPECT_EQ(shown.discount_label().cget("text"), c.line(view));
        ui::components::MetricCard usage = shown.usage_card();
        ui::components::MetricCard bill = shown.bill_card();
        ui::components::MetricCard requests = shown.requests_card();
        EXPECT_EQ(requests.value_var().get(), "2");
        if (c.rated) {
            EXPECT_EQ(usage.value_var().get(),
                      view["usage_display_amount"].get<std::string>() + " " + c.currency);
        } else {
            EXPECT_EQ(usage.value_var().get(), "Rate temporarily unavailable");
            EXPECT_EQ(bill.value_var().get(), "Rate temporarily unavailable");
        }
        // Dropped here because open() constructs the next page before it releases the old one, and
        // two pages would otherwise exist at once.
        page.reset();
    }
}

TEST_F(UsagePage, DiscountTemplateIsTranslatedBeforeItIsFilled) {
    // The language is chosen before the page is built, as its texts are looked up from then on.
    use_language("ar");
    discount_now(15, 30);
    context->set_billing_currency(Record("EGP"));
    UsageTab& shown = open_loaded();
    const std::string line = shown.discount_label().cget("text");
    // The three checks belong together: the number shows that the template was filled, the missing
    // English word that it was translated, and the missing placeholder that nothing was left open.
    // Had the filling come first, the finished sentence would no longer match the template's
    // translation key and would have stayed English.
    EXPECT_NE(line.find("15.00"), std::string::npos) << line;
    EXPECT_EQ(line.find("Discount"), std::string::npos) << line;
    EXPECT_EQ(line.find("{percent}"), std::string::npos) << line;
    EXPECT_EQ(shown.currency_list().get(), "EGP \u2014 الجنيه المصري");
}

TEST_F(UsagePage, DisplayCurrencyTheListLacksLeavesTheDropDownText) {
    UsageTab& shown = open_loaded();
    ASSERT_EQ(shown.currency_list().get(), "USD \u2014 US Dollar");
    Record view = context->get_usage(nullptr);
    // The view names a currency that has no entry in its own list, and that list is cut to two
    // entries. The page has no label to select, so the drop-down keeps its earlier text although
    // its choices are replaced.
    view["display_currency"] = "XYZ";
    view["usage_display_amount"] = "12.00";
    view["billable_display_amount"] = "10.00";
    view["currencies"] = Record::array({view["currencies"][1], view["currencies"][2]});
    shown.render(view);
    EXPECT_EQ(shown.currency_list().get(), "USD \u2014 US Dollar");
    EXPECT_EQ(shown.currency_list().values().size(), 2u);
    ui::components::MetricCard usage = shown.usage_card();
    ui::components::MetricCard bill = shown.bill_card();
    // The cards take the code from the view and do not need a list entry for it.
    EXPECT_EQ(usage.value_var().get(), "12.00 XYZ");
    EXPECT_EQ(bill.value_var().get(), "10.00 XYZ");
}

// What the page shows, as a fresh page would be compared with it.
struct UsageShown {
    std::vector<std::string> currencies;
    std::string current, requests, usage, bill, discount;
    Rows invoices, payments;
    // Compares member by member, so a single differing table cell or currency label is enough to
    // fail a step.
    bool operator==(const UsageShown&) const = default;
};

// The page writes only what changed since its last render: whatever the sequence of
// views, it shows what a fresh page shows for the last one, and the drop-down's text
// follows the saved currency again after a failed save left the merchant's choice in it.
TEST_F(UsagePage, EveryRenderShowsWhatAFreshPageShows) {
    seed_history();
    UsageTab& shown = open_loaded();
    // Copies the widgets' present contents into plain values, so two pages can be compared after
    // both have been rendered.
    const auto look = [](UsageTab& p) {
        ui::components::MetricCard requests = p.requests_card();
        ui::components::MetricCard usage = p.usage_card();
        ui::components::MetricCard bill = p.bill_card();
        return UsageShown{p.currency_list().values(), p.currency_list().get(),
                          requests.value_var().get(), usage.value_var().get(),
                          bill.value_var().get(),     p.discount_label().cget("text"),
                          rows(p.invoice_table()),    rows(p.payment_table())};
    };
    const Record base = context->get_usage(nullptr);
    // Differs from the base in currency, figures and history. One invoice remains and the payments
    // are gone, so the payment table has to switch to its placeholder row and later back again.
    Record other = base;
    other["display_currency"] = "SAR";
    other["request_count"] = 12345;
    other["usage_display_amount"] = "3.75";
    other["billable_display_amount"] = "3.00";
    other["invoices"] = Record::array({base["invoices"][0]});
    other["payments"] = Record::array();
    // Keeps the figures of the previous view but shortens the currency list to USD and SAR and
    // adds a discount: ten percent off 3.00 leaves 2.70.
    Record fewer = other;
    fewer["currencies"] = Record::array();
    for (const Record& option : base["currencies"]) {
        if (option["code"] == "USD" || option["code"] == "SAR")
            fewer["currencies"].push_back(option);
    }
    fewer["discount"] =
        Record{{"active", true}, {"percentage", 10}, {"ends_at", "2030-05-01T00:00:00Z"}};
    fewer["before_discount_display_amount"] = "3.00";
    fewer["amount_due_display"] = "2.70";
    ASSERT_EQ(fewer["currencies"].size(), 2u);
    // Repeated views check that skipping unchanged parts loses nothing, and the way back through
    // "other" to "base" checks that longer lists return and the discount line is cleared.
    const std::vector<std::pair<const char*, Record>> steps{
        {"base", base},         {"again", base},        {"other", other}, {"fewer", fewer},
        {"fewer again", fewer}, {"other again", other}, {"back", base}};
    for (const auto& [name, view] : steps) {
        SCOPED_TRACE(name);
        shown.render(view);
        // The fresh page finishes its own load before it is given the view, so the comparison does
        // not catch it halfway through loading.
        UsageTab fresh(page_context());
        settle();
        fresh.render(view);
        EXPECT_EQ(look(shown), look(fresh));
    }
    // The last view rendered was the base, and it is rendered once more after the failed save.
    // Nothing in the view has changed, but the drop-down now reads SAR, so the page must compare
    // with what the widget holds and not just with the previous view.
    client().fail_next("set_billing_currency", 503, "billing_unavailable",
                       "Billing is unavailable right now.");
    choose("SAR");
    settle();
    ASSERT_EQ(shown.currency_list().get(), "SAR \u2014 Saudi Riyal");
    shown.render(base);
    EXPECT_EQ(shown.currency_list().get(), "USD \u2014 US Dollar");
}

TEST_F(UsagePage, PlatformOwnerSeesEveryStoreWithItsOwners) {
    // Different counts for the two stores, four and one, show that each row carries its own
    // store's figures.
    add_calls(store_id, 4);
    add_calls(other_store_id, 1);
    // The page is built for the platform owner's account, which is what gives it the table of
    // stores.
    UsageTab& shown = open_loaded(sign_in_context(boss_token));
    ASSERT_TRUE(shown.shows_owner_table());
    EXPECT_TRUE(boxes->shown.empty());
    const Rows owners = rows(shown.owner_table());
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0][0], "Main Street");
    EXPECT_EQ(owners[0][1], std::to_string(store_id));
    // A store with several owners stays one row, with the addresses joined in a single cell.
    EXPECT_EQ(owners[0][2], "boss@example.com, owner@example.com");
    EXPECT_EQ(owners[0][4], "4");
    EXPECT_EQ(owners[1][0], "Other Street");
    EXPECT_EQ(owners[1][2], "other@example.com");
    EXPECT_EQ(owners[1][4], "1");
}

TEST_F(UsagePage, FailingAllStoresReadFailsTheWholeLoad) {
    // The owner's page gets a forwarding client of its own, so that its calls are counted and made
    // to fail here, apart from the fixture's client.
    auto calls =
        std::make_shared<ForwardingClient>(std::make_shared<api::InProcessMerchantApiClient>(auth));
    UsageTab& shown = open_loaded(std::make_shared<signin::MerchantAppContext>(calls, boss_token));
    ui::components::MetricCard requests = shown.requests_card();
    // Added after the first load. If the page showed the store's part of a half-failed refresh,
    // the card would read 2 instead of 0.
    add_calls(store_id, 2);
    calls->fail_next("get_platform_usage", 403, "platform_owner_required",
                     "Platform owner access is required.");
    shown.refresh();
    settle();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Cannot load usage");
    EXPECT_EQ(boxes->shown[0].message, "Platform owner access is required.");
    EXPECT_EQ(requests.value_var().get(), "0") << "the store's own figures stay as they were";
    // One read for each load: the second succeeded too, but its answer is held back because the
    // read for all stores failed.
    EXPECT_EQ(calls->count("get_usage"), 2u);
}

TEST_F(UsagePage, MerchantWithoutTheOwnerFlagNeverReadsTheAllStoresView) {
    UsageTab& shown = open_loaded();
    EXPECT_FALSE(shown.shows_owner_table());
    EXPECT_EQ(client().count("get_usage"), 1u);
    EXPECT_EQ(client().count("get_platform_usage"), 0u);
    EXPECT_TRUE(boxes->shown.empty());
    // This single row is the placeholder, since no history was seeded.
    EXPECT_EQ(rows(shown.invoice_table()).size(), 1u);
}

TEST_F(UsagePage, OwnerFlagGainedAfterBuildIsIgnoredWithoutATable) {
    UsageTab& shown = open_loaded();
    // Makes the signed-in merchant a platform owner while the page is already open, built without
    // the table.
    setenv(services::PLATFORM_OWNER_EMAILS, "owner@example.com", 1);
    add_calls(store_id, 1);
    shown.refresh();
    settle();
    EXPECT_EQ(client().count("get_platform_usage"), 1u) << "asked as the flag is now";
    EXPECT_FALSE(shown.shows_owner_table());
    EXPECT_TRUE(boxes->shown.empty());
    ui::components::MetricCard requests = shown.requests_card();
    // The extra answer has nowhere to go, yet the store's own new call must still be shown.
    EXPECT_EQ(requests.value_var().get(), "1");
}

TEST_F(UsagePage, ChoosingACurrencySavesItAndShowsTheFiguresInIt) {
    add_calls(store_id, 2);
    UsageTab& shown = open_loaded();
    choose("SAR");
    // The page is busy from the moment of the choice, before the save has been answered.
    EXPECT_TRUE(shown.busy());
    EXPECT_FALSE(shown.refresh_button().is_loading())
        << "a currency change leaves Refresh as it is";
    shown.refresh();  // ignored while the change runs
    settle();
    EXPECT_FALSE(shown.busy());
    EXPECT_EQ(saved_currency(), "SAR");
    // Read after the save, so the expected amount is already in the new currency.
    const Record view = context->get_usage(nullptr);
    ui::components::MetricCard usage = shown.usage_card();
    EXPECT_EQ(usage.value_var().get(), view["usage_display_amount"].get<std::string>() + " SAR");
    EXPECT_EQ(shown.currency_list().get(), "SAR \u2014 Saudi Riyal");
}

TEST_F(UsagePage, ChoosingWhileALoadRunsDoesNothingAndWorksAfterwards) {
    UsageTab& shown = open();  // its answer is not handed back before settle()
    choose("SAR");
    settle();
    // The choice was neither saved nor queued for later, and the finished load put the saved
    // currency back in the drop-down.
    EXPECT_EQ(saved_currency(), "USD");
    EXPECT_EQ(shown.currency_list().get(), "USD \u2014 US Dollar");
    // The same choice is repeated with the page idle, to show that the ignored one left nothing
    // blocked.
    choose("SAR");
    settle();
    EXPECT_EQ(saved_currency(), "SAR");
}

TEST_F(UsagePage, FailedCurrencyChangeKeepsTheFiguresAndTheChoice) {
    // A saved currency other than the default makes the mismatch visible: after the failure the
    // card still shows EGP while the drop-down reads SAR.
    context->set_billing_currency(Record("EGP"));
    add_calls(store_id, 2);
    UsageTab& shown = open_loaded();
    ui::components::MetricCard usage = shown.usage_card();
    const std::string before = usage.value_var().get();
    client().fail_next("set_billing_currency", 503, "billing_unavailable",
                       "Billing is unavailable right now.");
    choose("SAR");
    settle();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Cannot save currency");
    EXPECT_EQ(boxes->shown[0].message, "Billing is unavailable right now.");
    EXPECT_EQ(usage.value_var().get(), before);
    EXPECT_EQ(shown.currency_list().get(), "SAR \u2014 Saudi Riyal");
    // A failed change must also end the busy state, or later choices and refreshes would be
    // ignored.
    EXPECT_FALSE(shown.busy());
}

TEST_F(UsagePage, FailedLoadShowsItsBoxAndKeepsWhatWasShown) {
    seed_history();
    UsageTab& shown = open_loaded();
    // Planted after the first load has succeeded, so there are two invoices on the page for the
    // failed refresh to leave in place.
    client().fail_next("get_usage", 503, "usage_unavailable", "Usage is unavailable.");
    shown.refresh();
    settle();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Cannot load usage");
    EXPECT_EQ(boxes->shown[0].message, "Usage is unavailable.");
    EXPECT_EQ(rows(shown.invoice_table()).size(), 2u);
    EXPECT_FALSE(shown.busy());
    EXPECT_FALSE(shown.refresh_button().is_loading());
}

TEST_F(UsagePage, AnswerAfterThePageIsGoneIsDropped) {
    open();
    // Destroys the page while its first load is outstanding. The settle() that follows gives the
    // answer its chance to arrive, and it must neither reach the destroyed widgets nor open a box.
    page.reset();
    settle();
    EXPECT_TRUE(boxes->shown.empty());
}

}  // namespace
}  // namespace quilvane::testing
