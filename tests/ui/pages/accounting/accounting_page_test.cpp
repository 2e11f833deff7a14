// The Accounting page over the in-process client: its load of the seeded store, the
// loading mark that drops a refresh (also the one after adding or deleting an
// expense), adding and deleting expenses, and failures.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/desktop_support/keyboard.hpp"
#include "tests/support/screenshot.hpp"
#include "tests/ui/pages/accounting/accounting_fixture.hpp"

namespace quilvane::testing {
namespace {

using AccountingPage = AccountingPageTest;

// Seeds orders in three spellings of currency, a return and two expenses, then compares the page
// with the service's own summary, so the test covers what the page displays and not the accounting
// arithmetic.
TEST_F(AccountingPage, ShowsTheSeededStoreInItsCurrencyAndCountsTheOthers) {
    set_cost(400.0);
    const std::int64_t big = shipped_order(1250.0, 2);  // 2,500.00 EGP
    order_in("EGP", 300.0);
    order_in("USD", 40.0);
    // The lower-case code is counted with the excluded orders as well: one USD and one usd make
    // the 2 of the notice.
    order_in("usd", 15.0);
    const Record returned = add_return(big, 1, "Wrong size");
    add_expense("Rent", 1500.0, "2026-05-01", "May rent");
    add_expense("Packaging", 120.25, "2026-05-03");

    ui::AccountingTab& made = build();
    const auto& v = made.views();
    EXPECT_FALSE(made.loading());
    EXPECT_EQ(text(v.notice), "2 order(s) in a different currency were excluded from this report.");
    EXPECT_EQ(text(v.indicator_values[0]), "2");  // the two EGP orders
    const Record summary = service().get_accounting(token(), store());
    EXPECT_EQ(text(v.stage_values[0]), ui::accounting_money(summary["net_sales"], "EGP"));
    EXPECT_EQ(text(v.result_value), ui::accounting_money(summary["net_profit"], "EGP"));
    // The expected texts above come from the page's own formatter, so they would still match if it
    // stopped grouping digits; this check would not.
    EXPECT_NE(text(v.stage_values[0]).find(','), std::string::npos);  // thousands
    EXPECT_EQ(made.expenses().row_ids().size(), 2u);
    // The newest expense comes first, so the front row is the one of 3 May, although it was also
    // the last one added.
    const std::string newest = made.expenses().row_ids().front();
    // A missing description is shown as a dash, and 120.25 gets its currency.
    EXPECT_EQ(cells(made.expenses(), newest),
              (std::vector<std::string>{"2026-05-03", "Packaging", "\u2014", "120.25 EGP"}));
    const std::string return_id = std::to_string(returned["return_id"].get<std::int64_t>());
    EXPECT_EQ(made.returns().row_ids(), std::vector<std::string>{return_id});
    const std::vector<std::string> row = cells(made.returns(), return_id);
    // The return covers one of the two units ordered, so its amount is 1 x 1,250.00 and not the
    // order's 2,500.00. The Yes comes from add_return() restocking by default.
    EXPECT_EQ(row[1], std::to_string(big));
    EXPECT_EQ(row[3], "1");
    EXPECT_EQ(row[4], "1,250.00 EGP");
    EXPECT_EQ(row[5], "Yes");
    EXPECT_EQ(row[6], "Wrong size");
    EXPECT_TRUE(boxes->shown.empty());
}

// A load is held open while the page is used, and the client's call counts show which refreshes
// went through. The first half adds an expense during the load, the second deletes one, and a last
// refresh shows that the page accepts loads again.
TEST_F(AccountingPage, ARefreshDuringALoadIsDroppedAlsoAfterAddingOrDeletingAnExpense) {
    const Record kept = add_expense("Rent", 100.0, "2026-05-01");
    // The hold must be in place before build(), which starts the load at once; waiting until it is
    // held then makes sure the load is really out.
    client().hold("get_accounting");
    ui::AccountingTab& made = build(false);
    ASSERT_TRUE(client().wait_until_held("get_accounting"));
    EXPECT_TRUE(made.loading());
    EXPECT_TRUE(made.views().refresh_button.is_loading());
    // Exactly three bytes stand before the text, the length in UTF-8 of one character between
    // U+0800 and U+FFFF.
    EXPECT_EQ(made.views().refresh_button.cget("text").find("  Refreshing..."), 3u);

    made.refresh();  // dropped
    made.open_add_expense();
    // Dialog fields go by index: 0 is the date, 1 the category, 2 the description and 3 the
    // amount. The date is left as the dialog filled it in.
    made.set_dialog_text(1, "Ads");
    made.set_dialog_text(3, "40");
    made.save_expense();  // saved, and its refresh dropped
    EXPECT_FALSE(made.views().dialog.valid());
    // No settle() is needed before this check: saving has reached the service by the time
    // save_expense() returns.
    EXPECT_EQ(client().count("add_expense"), 1u);
    EXPECT_EQ(client().count("get_accounting"), 1u);
    client().release("get_accounting");
    settle();
    EXPECT_EQ(client().count("get_accounting"), 1u);
    EXPECT_FALSE(made.loading());
    EXPECT_FALSE(made.views().refresh_button.is_loading());
    EXPECT_EQ(made.views().refresh_button.cget("text"), "Refresh");
    // Both expenses are shown after a single load, because the held call had not yet read the
    // store when the second expense was saved.
    EXPECT_EQ(made.expenses().row_ids().size(), 2u);

    // Deleting while a load runs: the row goes, the refresh after it is dropped.
    client().hold("get_accounting");
    made.refresh();
    ASSERT_TRUE(client().wait_until_held("get_accounting"));
    // The rows of the earlier load stay selectable while the new one is out.
    ASSERT_TRUE(made.expenses().select(std::to_string(kept["id"].get<std::int64_t>())));
    made.delete_selected_expense();
    EXPECT_EQ(client().count("delete_expense"), 1u);
    EXPECT_EQ(expense_rows(), 1u);
    client().release("get_accounting");
    settle();
    // Two loads in all, the first and the held one; the store check just above went round the
    // client and is not counted.
    EXPECT_EQ(client().count("get_accounting"), 2u);
    // With nothing in flight the refresh is accepted and makes the third load.
    made.refresh();
    settle();
    EXPECT_EQ(client().count("get_accounting"), 3u);
    EXPECT_EQ(made.expenses().row_ids().size(), 1u);
}

// Refused input comes first, in one dialog that stays open throughout, then an expense typed in
// Arabic-Indic digits, then the same expense saved twice. The recorded add_expense calls show what
// each click really sent.
TEST_F(AccountingPage, AddingAnExpenseSendsWhatWasTypedWithANewRequestIdEachClick) {
    ui::AccountingTab& made = build();
    made.open_add_expense();
    ASSERT_TRUE(made.views().dialog.exists());
    // The date field is already filled when the dialog opens, with ten characters in the form
    // YYYY-MM-DD.
    const std::string today = made.dialog_text(0);
    ASSERT_EQ(today.size(), 10u);
    EXPECT_EQ(today[4], '-');
    EXPECT_EQ(made.views().dialog.title(), "Add expense");
    // Tk answers with one flag for the width and one for the height, so this means that neither
    // can be changed.
    EXPECT_EQ(ui::tk::Widget(made.views().dialog).wm("resizable"), "0 0");

    struct Typed {
        const char* name;
        std::string category, amount, date;
        const char* message;  // empty: saved
    };
    // The amounts are kept as text because inf and nan are words that common number parsers accept
    // as doubles, so they have to be refused on purpose.
    const std::vector<Typed> refused{
        {"no category", "", "10", "2026-05-01", "A required value is missing."},
        {"inf", "Ads", "inf", "2026-05-01", "Expense amount must be a valid amount."},
        {"nan", "Ads", "nan", "2026-05-01", "Expense amount must be a valid amount."},
        {"negative", "Ads", "-5", "2026-05-01", "Expense amount cannot be negative."},
        {"bad date", "Ads", "5", "01/05/2026", "Expense date must use YYYY-MM-DD."},
    };
    for (const Typed& t : refused) {
        SCOPED_TRACE(t.name);
        // Each refusal must raise one box of its own, so those of the case before are cleared.
        boxes->shown.clear();
        made.set_dialog_text(0, t.date);
        made.set_dialog_text(1, t.category);
        made.set_dialog_text(3, t.amount);
        made.save_expense();
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].kind, "error");
        EXPECT_EQ(boxes->shown[0].title, "Cannot add expense");
        EXPECT_EQ(boxes->shown[0].message, t.message);
        // The dialog stays with its input.
        ASSERT_TRUE(made.views().dialog.valid() && made.views().dialog.exists());
        EXPECT_EQ(made.dialog_text(3), t.amount);
        EXPECT_EQ(made.dialog_text(1), t.category);
    }
    // None of the refused clicks stored anything, although each of them reached the client, as the
    // calls below show.
    EXPECT_EQ(expense_rows(), 0u);
    // Every click sent its own request id: 32 lower-case hexadecimal digits.
    std::set<std::string> ids;
    // The second argument of a recorded call holds the fields that were sent.
    for (const ForwardingClient::Call& call : client().calls("add_expense")) {
        const std::string id = call.args.at(1).at("request_id").get<std::string>();
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        ids.insert(id);
    }
    // Five clicks and five different ids: every refused input was sent, and retrying from the same
    // open dialog did not reuse an id.
    EXPECT_EQ(ids.size(), refused.size());
    // Call 1 belongs to the second case. The page passed the typed text on unchanged and left the
    // judgement to the service.
    EXPECT_EQ(client().calls("add_expense").at(1).args.at(1).at("amount"), "inf");  // as typed

    // Arabic-Indic digits in the amount and the date read as their values.
    made.set_dialog_text(0, "\u0662\u0660\u0662\u0666-\u0660\u0665-\u0660\u0661");
    made.set_dialog_text(1, "Ads");
    made.set_dialog_text(2, "Spring campaign");
    made.set_dialog_text(3, "\u0661\u0665\u0660.\u0665");
    made.save_expense();
    EXPECT_FALSE(made.views().dialog.valid());
    settle();
    ASSERT_EQ(made.expenses().row_ids().size(), 1u);
    EXPECT_EQ(cells(made.expenses(), made.expenses().row_ids().front()),
              (std::vector<std::string>{"2026-05-01", "Ads", "Spring campaign", "150.50 EGP"}));

    // The same input saved twice is two expenses: every click has its own request id.
    for (int i = 0; i < 2; ++i) {
        // A successful save closes the dialog, so it has to be opened again for each round.
        made.open_add_expense();
        made.set_dialog_text(1, "Rent");
        made.set_dialog_text(3, "1000");
        made.save_expense();
        settle();
    }
    // One expense from the Arabic-Indic input and two from the loop.
    EXPECT_EQ(expense_rows(), 3u);
    EXPECT_EQ(made.expenses().row_ids().size(), 3u);
}

// Goes through the ways a deletion can end: nothing selected, the question declined, the question
// confirmed, and a row that the store no longer has.
TEST_F(AccountingPage, DeletingAsksForASelectionThenConfirmation) {
    const Record first = add_expense("Rent", 100.0, "2026-05-01");
    const Record second = add_expense("Ads", 50.0, "2026-05-02");
    ui::AccountingTab& made = build();

    // Without a selection the page only informs: no question is asked and no call is made.
    made.delete_selected_expense();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, "info");
    EXPECT_EQ(boxes->shown[0].title, "Expenses");
    EXPECT_EQ(boxes->shown[0].message, "Select an expense first.");
    EXPECT_EQ(boxes->questions, 0);
    EXPECT_EQ(client().count("delete_expense"), 0u);

    const std::string id = std::to_string(first["id"].get<std::int64_t>());
    ASSERT_TRUE(made.expenses().select(id));
    // Overrides the fixture's default yes for this one click.
    boxes->answer = false;
    made.delete_selected_expense();
    EXPECT_EQ(boxes->questions, 1);
    // A question is recorded among the shown boxes as well as being counted, which is why it can
    // be read from the back of the list.
    EXPECT_EQ(boxes->shown.back().title, "Delete expense");
    EXPECT_EQ(boxes->shown.back().message, "Delete the selected expense? This cannot be undone.");
    EXPECT_EQ(client().count("delete_expense"), 0u);

    boxes->answer = true;
    made.delete_selected_expense();
    settle();
    ASSERT_EQ(client().count("delete_expense"), 1u);
    // The row id is text in the table, but the call carries the id as the service gave it.
    EXPECT_EQ(client().calls("delete_expense")[0].args.at(1), first["id"]);
    EXPECT_EQ(expense_rows(), 1u);
    EXPECT_EQ(made.expenses().row_ids(),
              std::vector<std::string>{std::to_string(second["id"].get<std::int64_t>())});

    // Gone behind the page's back: the service's own message.
    const std::string other = made.expenses().row_ids().front();
    // Deleting through the service leaves the page's table unaware, so the row can still be
    // selected below.
    service().delete_expense(token(), store(), Record(std::stoll(other)));
    ASSERT_TRUE(made.expenses().select(other));
    boxes->shown.clear();
    made.delete_selected_expense();
    // The confirmation comes first and the error second; the answer is still yes from the step
    // before.
    ASSERT_EQ(boxes->shown.size(), 2u);
    EXPECT_EQ(boxes->shown[1].kind, "error");
    EXPECT_EQ(boxes->shown[1].title, "Cannot delete expense");
    EXPECT_EQ(boxes->shown[1].message, "Expense is not available.");
}

// Takes the figures, the notice and the table from a good load, fails the next one and expects all
// three unchanged, with the service's own message in the box.
TEST_F(AccountingPage, AFailedLoadKeepsWhatWasShownAndTellsWhy) {
    add_expense("Rent", 1500.0, "2026-05-01");
    ui::AccountingTab& made = build();
    const std::string shown = text(made.views().stage_values[0]);
    const std::string notice = text(made.views().notice);
    ASSERT_EQ(made.expenses().row_ids().size(), 1u);

    client().fail_next("get_accounting", 503, "service_unavailable",
                       "The merchant service is not reachable.");
    made.refresh();
    settle();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, "error");
    EXPECT_EQ(boxes->shown[0].title, "Cannot load accounting");
    EXPECT_EQ(boxes->shown[0].message, "The merchant service is not reachable.");
    // The failure path has to take the loading mark off too, or every later refresh would be
    // dropped.
    EXPECT_FALSE(made.loading());
    EXPECT_FALSE(made.views().refresh_button.is_loading());
    EXPECT_EQ(text(made.views().stage_values[0]), shown);
    EXPECT_EQ(text(made.views().notice), notice);
    EXPECT_EQ(made.expenses().row_ids().size(), 1u);
}

// Runs once with a good answer and once with a failure, since either could reach for widgets that
// no longer exist or put up a box for a page nobody sees.
TEST_F(AccountingPage, AnAnswerAfterThePageIsGoneIsDropped) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        client().hold("get_accounting");
        if (fails) client().fail_next("get_accounting", 500, "internal_error", "Boom.");
        build(false);
        // The page must not be destroyed before its load is really out; otherwise there might be
        // no late answer to test.
        ASSERT_TRUE(client().wait_until_held("get_accounting"));
        page.reset();
        // The answer is let go only after the page has been destroyed, and settle() then gives it
        // the chance to arrive.
        client().release("get_accounting");
        settle();
        EXPECT_TRUE(boxes->shown.empty());
    }
}

TEST_F(AccountingPage, IsTranslatedInArabic) {
    use_language("ar");
    add_expense("Rent", 1500.0, "2026-05-01");
    ui::AccountingTab& made = build();
    EXPECT_EQ(text(made.views().result_title), ui::tr("Current business result"));
    // The check above compares with tr() itself and would pass on a missing translation; this one
    // shows that the Arabic text differs from the English.
    EXPECT_NE(ui::tr("Current business result"), "Current business result");
    EXPECT_EQ(made.views().refresh_button.cget("text"), ui::tr("Refresh"));
    EXPECT_EQ(made.views().add_button.cget("text"), ui::tr("+ Add expense"));
    // A figure inside an Arabic sentence is one left-to-right run.
    made.render(Record{{"currency", "EGP"}, {"net_sales", 100.0}, {"net_profit", -1234.5}});
    // A loss of 1,234.50 on net sales of 100 is -1234.5 / 100 = -12.345, or -1,234.5%. The caption
    // gives the amount without its sign and the percentage with it, each between the left-to-right
    // isolate U+2066 and its end mark U+2069.
    const std::string caption = text(made.views().result_caption);
    EXPECT_NE(caption.find("\u20661,234.50 EGP\u2069"), std::string::npos) << caption;
    EXPECT_NE(caption.find("\u2066-1,234.5%\u2069"), std::string::npos) << caption;
    made.open_add_expense();
    EXPECT_EQ(made.views().dialog.title(), ui::tr("Add expense"));
    made.set_dialog_text(1, "\u0625\u064A\u062C\u0627\u0631");  // rent, in Arabic
    // The amount is 250 in Arabic-Indic digits.
    made.set_dialog_text(3, "\u0662\u0665\u0660");
    made.save_expense();
    settle();
    // The seeded expense and the one saved from the dialog.
    EXPECT_EQ(expense_rows(), 2u);
}

// The three tabs and the dialog drawn with a store's realistic figures in both
// languages; with QUILVANE_SHOT_DIR set, each is saved there for a person to look at.
TEST_F(AccountingPage, TheTabsAreDrawnInBothLanguages) {
    set_cost(310.0);
    // Prices run from 1,450 to 2,075 in steps of 125, with quantities 1, 2, 3, 1, 2, 3. Orders 0,
    // 2 and 4 get a return; only the first has a reason and only the one of order 2 is not
    // restocked, so the table shows filled and empty reasons and both restock values.
    for (int i = 0; i < 6; ++i) {
        const std::int64_t order = shipped_order(1450.0 + 125 * i, 1 + i % 3);
        if (i % 2 == 0) add_return(order, 1, i == 0 ? "Wrong size" : "", i != 2);
    }
    order_in("EGP", 899.0, 2);
    // This order puts the currency notice on the page, which is checked to be mapped below.
    order_in("USD", 45.0);
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        // Set before the page is built, so that its widgets are created in this language.
        use_language(locale);
        const bool rtl = std::string(locale) == "ar";
        add_expense(rtl ? "\u0625\u064A\u062C\u0627\u0631" : "Rent", 12000.0, "2026-05-01",
                    rtl ? "\u0625\u064A\u062C\u0627\u0631 \u0627\u0644\u0645\u062D\u0644"
                        : "Shop rent for May");
        add_expense(rtl ? "\u0625\u0639\u0644\u0627\u0646\u0627\u062A" : "Advertising", 2350.5,
                    "2026-05-04");
        add_expense(rtl ? "\u062A\u063A\u0644\u064A\u0641" : "Packaging", 480.0, "2026-05-06",
                    rtl ? "\u0623\u0643\u064A\u0627\u0633" : "Bags and boxes");
        ui::AccountingTab& made = build();
        harness->window().lift();
        ui::tk::Widget shown = made.frame();
        ui::translate_widget_tree(shown);
        ui::tk::interp().update();
        EXPECT_TRUE(made.views().notice.ismapped());
        EXPECT_EQ(made.expenses().row_ids().size(), 3u);
        // The screenshot takes the window system's own id, which Tk gives as text, and not the
        // widget path.
        const std::string window = ui::tk::interp().call({"winfo", "id", harness->window().path()});
        const auto& v = made.views();
        const std::vector<std::pair<ui::tk::Widget, std::string>> tabs{
            {v.summary_tab, "summary"}, {v.expenses_tab, "expenses"}, {v.returns_tab, "returns"}};
        for (const auto& [tab, name] : tabs) {
            // A tab is laid out and drawn only when events are processed, so each selection is
            // followed by an update before its picture is taken.
            ui::tk::Notebook(v.tabs).select(tab);
            ui::tk::interp().update();
            save_screenshot("accounting_" + name + "_" + locale + ".png", window);
        }
        // The page in the shell of a window at its smallest (1180 less the sidebar).
        ui::tk::Notebook(v.tabs).select(v.summary_tab);
        // The width is the 1180 of the full window less 210. The full size is restored below,
        // before the dialog is drawn and the next language begins.
        harness->window().geometry("970x690");
        ui::tk::interp().update();
        save_screenshot("accounting_summary_narrow_" + std::string(locale) + ".png", window);
        harness->window().geometry("1180x760");
        made.open_add_expense();
        made.set_dialog_text(1, rtl ? "\u0634\u062D\u0646" : "Shipping");
        made.set_dialog_text(3, rtl ? "\u0661\u0665\u0660" : "150");
        ui::tk::interp().update();
        // The dialog is a window of its own, so it is captured by its own id.
        save_screenshot("accounting_dialog_" + std::string(locale) + ".png",
                        ui::tk::interp().call({"winfo", "id", made.views().dialog.path()}));
        // The orders stay for both languages but the expenses are added anew in each pass; without
        // this the second pass would find six rows where three are expected.
        delete_all_expenses();
    }
}

}  // namespace
}  // namespace quilvane::testing

namespace quilvane::testing {
namespace {

// Sends a real key event through Tk instead of calling a close method, so the binding itself is
// tested, from a field that is not the first.
TEST_F(AccountingPage, EscapeClosesTheExpenseDialogAsItsCloseButtonDoes) {
    ui::AccountingTab& made = build();
    made.open_add_expense();
    // A copy of the widget handle is kept so that the later check asks about this very dialog.
    const ui::tk::Widget dialog = made.views().dialog;
    ASSERT_TRUE(dialog.exists());
    // The dialog's own focus, in its first field, comes once the server reports the field
    // visible; a focus given before would be taken from under the key.
    ASSERT_TRUE(wait_for([&] { return focus_within(made.views().dialog_inputs.at(0).path()); }));
    // Moves the focus to the category field, showing that Escape works from a field other than the
    // one focused on opening.
    ASSERT_TRUE(force_focus(made.views().dialog_inputs.at(1).path()));
    ui::tk::interp().update();
    // The inner call asks Tk which widget has the focus, and the key is sent there, as a typed one
    // would be.
    ui::tk::interp().call({"event", "generate", ui::tk::interp().call({"focus"}), "<Escape>"});
    ui::tk::interp().update();
    EXPECT_FALSE(dialog.exists());
    made.open_add_expense();  // and it opens again afterwards
    EXPECT_TRUE(made.views().dialog.exists());
}

}  // namespace
}  // namespace quilvane::testing
