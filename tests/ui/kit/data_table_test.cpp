/*
 * Drives a DataTable built on a Tk Treeview and reads the tree back to see what is shown. Records
 * go in through set_rows as a JSON array, and the field named by id_key becomes the row's id in
 * the tree. Much of the file is about repaints: a second set_rows must leave the same rows, order
 * and cells as a new table would show, while keeping the selection. The last test also counts the
 * commands sent to the tree, because the cost of a repaint is part of what is promised. Most
 * tables live in the fixture's shared top_ window, so loops destroy a table's frame before
 * building the next.
 */
#include "app/ui/components/data_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/i18n.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::ui::components {
namespace {

using DataTableTest = test::KitTest;
using Strings = std::vector<std::string>;

// The columns are listed in English reading order, which the tests use as the reference for
// mirroring. Only "updated" sets its own anchor, so it shows what happens to a column that does
// not follow the language.
DataTableOptions case_table() {
    DataTableOptions options;
    options.columns = {
        {.key = "handoff_id", .heading = "CASE", .width = 70, .stretch = false},
        {.key = "customer", .heading = "CUSTOMER"},
        {.key = "reason", .heading = "REASON"},
        {.key = "updated", .heading = "UPDATED", .anchor = "center", .stretch = false},
    };
    options.id_key = "handoff_id";
    return options;
}

// The ids are numbers here but the tree names its rows by text, so record 7 is row "7". "updated"
// is null on purpose and must show as an empty cell.
Record cases(const std::vector<std::pair<int, std::string>>& rows) {
    Record records = Record::array();
    for (const auto& [id, customer] : rows) {
        records.push_back({{"handoff_id", id},
                           {"customer", customer},
                           {"reason", "Refund"},
                           {"updated", nullptr}});
    }
    return records;
}

TEST_F(DataTableTest, ColumnsFollowTheReadingOrderWithTranslatedHeadingsAndAlignment) {
    struct Case {
        const char* locale;
        Strings order;
        // Tk anchors are compass points: "w" puts text at the left for English, "e" at the right
        // for Arabic.
        const char* start_anchor;
        const char* bar_side;
    };
    const std::vector<Case> table{
        {"en", {"handoff_id", "customer", "reason", "updated"}, "w", "right"},
        {"ar", {"updated", "reason", "customer", "handoff_id"}, "e", "left"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.locale);
        // The language has to be set before the table is built, because the columns are laid out
        // for the language in force at that time.
        use_language(c.locale);
        DataTable table_(top_, case_table());
        EXPECT_EQ(table_.column_order(), c.order);
        const std::vector<std::pair<std::string, std::string>> headings{{"handoff_id", "CASE"},
                                                                        {"customer", "CUSTOMER"},
                                                                        {"reason", "REASON"},
                                                                        {"updated", "UPDATED"}};
        for (const auto& [key, heading] : headings) {
            EXPECT_EQ(table_.tree().heading(key, "text"), tr(heading)) << heading;
        }
        if (std::string(c.locale) == "ar") {
            // tr() appears on both sides of the check above, so a missing translation would pass
            // there; the literal word catches it.
            EXPECT_EQ(table_.tree().heading("customer", "text"), "العميل");
        }
        EXPECT_EQ(table_.tree().heading("customer", "anchor"), c.start_anchor);
        // An anchor given in the options stays as it is in both languages.
        EXPECT_EQ(table_.tree().heading("updated", "anchor"), "center");
        EXPECT_EQ(table_.tree().cget("style"), "Modern.Treeview");
        // A record's cells land under their own headings whatever the order.
        table_.set_rows(cases({{7, "Mona"}}));
        // With a row and a column key, set reads a cell. Looking it up by key rather than by
        // position is what makes the check hold in both orders.
        EXPECT_EQ(table_.tree().set("7", "customer"), "Mona");
        EXPECT_EQ(table_.tree().set("7", "handoff_id"), "7");
        EXPECT_EQ(table_.tree().set("7", "updated"), "");
        // The frame's second child is taken to be the scrollbar; the class check below guards that
        // assumption.
        const ui::tk::Widget bar = table_.frame().children().at(1);
        EXPECT_EQ(bar.widget_class(), "TScrollbar");
        EXPECT_NE(ui::tk::interp()
                      .call({"pack", "info", bar.path()})
                      .find(std::string("-side ") + c.bar_side),
                  std::string::npos);
        table_.frame().destroy();
    }
}

TEST_F(DataTableTest, APageThatKeepsItsOrderKeepsTheColumnsInArabic) {
    use_language("ar");
    DataTableOptions options = case_table();
    // Columns and scrollbar are held in place by separate options, so both must be given to keep
    // the English layout.
    options.mirror_columns = false;
    options.scrollbar = ScrollbarSide::Right;
    DataTable table(top_, options);
    EXPECT_EQ(table.column_order(), (Strings{"handoff_id", "customer", "reason", "updated"}));
    EXPECT_NE(ui::tk::interp()
                  .call({"pack", "info", table.frame().children().at(1).path()})
                  .find("-side right"),
              std::string::npos);
}

TEST_F(DataTableTest, RowsAreKeyedByIdAndFollowTheRecordsOrder) {
    DataTable table(top_, case_table());
    table.set_rows(cases({{1, "Mona"}, {2, "Omar"}, {3, "Lina"}}));
    EXPECT_EQ(table.row_ids(), (Strings{"1", "2", "3"}));
    // One repaint mixes the cases: 3 is renamed and moves to the front, 2 goes away and 4 is new.
    table.set_rows(cases({{3, "Lina Said"}, {1, "Mona"}, {4, "Hala"}}));
    EXPECT_EQ(table.row_ids(), (Strings{"3", "1", "4"}));
    EXPECT_EQ(table.tree().set("3", "customer"), "Lina Said");
    EXPECT_FALSE(table.tree().exists_item("2"));
    ASSERT_TRUE(table.record("4").has_value());
    EXPECT_EQ((*table.record("4"))["customer"], "Hala");
    // The stored records must drop the row as well, not just the tree.
    EXPECT_FALSE(table.record("2").has_value());
    table.clear();
    EXPECT_TRUE(table.row_ids().empty());
}

// Repaints that only touch what changed must still end as a full redraw would.
TEST_F(DataTableTest, RepaintsEndAsAFullRedrawWould) {
    DataTable table(top_, case_table());
    // Each paint is laid over the rows the one before it left. The second changes nothing and the
    // third reverses the order. The fourth drops 4 and 2, adds 5 and renames 3; the fifth adds 6
    // and 7 among rows that stay; the last keeps two rows and renames one.
    const std::vector<std::vector<std::pair<int, std::string>>> paints{
        {{1, "Mona"}, {2, "Omar"}, {3, "Lina"}, {4, "Hala"}},
        {{1, "Mona"}, {2, "Omar"}, {3, "Lina"}, {4, "Hala"}},
        {{4, "Hala"}, {3, "Lina"}, {2, "Omar"}, {1, "Mona"}},
        {{5, "Rana"}, {3, "Lina Said"}, {1, "Mona"}},
        {{1, "Mona"}, {6, "Sami"}, {5, "Rana"}, {3, "Lina Said"}, {7, "Tarek"}},
        {{7, "Tarek"}, {1, "Mona Ali"}},
    };
    for (const auto& paint : paints) {
        table.set_rows(cases(paint));
        Strings ids, names;
        for (const auto& [id, customer] : paint) {
            ids.push_back(std::to_string(id));
            names.push_back(customer);
        }
        EXPECT_EQ(table.row_ids(), ids);
        Strings shown;
        // Reading the names through the tree's own row order catches a name that landed on the
        // wrong row, which the id check alone would miss.
        for (const std::string& id : table.row_ids())
            shown.push_back(table.tree().set(id, "customer"));
        EXPECT_EQ(shown, names);
    }
}

TEST_F(DataTableTest, ARepaintKeepsTheSelectionOfRowsThatStay) {
    int changes = 0;
    DataTableOptions options = case_table();
    options.on_select = [&] { ++changes; };
    DataTable table(top_, options);
    table.set_rows(cases({{1, "Mona"}, {2, "Omar"}, {3, "Lina"}}));
    ASSERT_TRUE(table.select("2"));
    // The Treeview announces a new selection with a virtual event, so update() is needed for
    // handlers to run before the results are read.
    ui::tk::interp().update();
    EXPECT_EQ(table.selected_ids(), Strings{"2"});
    EXPECT_EQ(table.tree().focus_item(), "2");
    // The same rows with new values, one gone and one new: the selection stays on 2.
    table.set_rows(cases({{4, "Hala"}, {2, "Omar Adel"}, {3, "Lina"}}));
    ui::tk::interp().update();
    EXPECT_EQ(table.selected_ids(), Strings{"2"});
    EXPECT_EQ(table.tree().focus_item(), "2");
    ASSERT_TRUE(table.selected_record().has_value());
    // The selection is held by id while the record comes from the latest set_rows, so the same
    // selected row now gives the new name.
    EXPECT_EQ((*table.selected_record())["customer"], "Omar Adel");
    // The selected row going away clears the selection.
    table.set_rows(cases({{4, "Hala"}}));
    ui::tk::interp().update();
    EXPECT_TRUE(table.selected_ids().empty());
    EXPECT_FALSE(table.selected_record().has_value());
    EXPECT_FALSE(table.select("2"));
    // At least one call for choosing row 2 and one for losing it. It is a lower bound, so a
    // further notice during the repaint in between is allowed.
    EXPECT_GE(changes, 2);
}

// A table reached by Tab has no focus row until one is chosen; the arrow keys must still
// enter it, from the selection when there is one, else at the first or the last row.
TEST_F(DataTableTest, ArrowKeysEnterATableThatHasNoFocusRow) {
    struct Case {
        const char* name;
        const char* key;
        std::optional<std::string> selected;  // set without a focus row
        Strings expected;
    };
    const std::vector<Case> table_of_cases = {
        {"down without a selection takes the first row", "<Down>", std::nullopt, {"1"}},
        {"up without a selection takes the last row", "<Up>", std::nullopt, {"3"}},
        {"down from a selection moves to the next row", "<Down>", "2", {"3"}},
        {"up from a selection moves to the row before", "<Up>", "2", {"1"}},
    };
    for (const Case& c : table_of_cases) {
        SCOPED_TRACE(c.name);
        int changes = 0;
        DataTableOptions options = case_table();
        options.on_select = [&] { ++changes; };
        DataTable table(top_, options);
        table.frame().pack({{"fill", "both"}, {"expand", 1}});
        table.set_rows(cases({{1, "Mona"}, {2, "Omar"}, {3, "Lina"}}));
        // Sets the selection on the tree itself, because the table's select() would also give the
        // row the focus and remove the state under test.
        if (c.selected) table.tree().selection_set({*c.selected});
        ui::tk::interp().update();
        ASSERT_EQ(table.tree().focus_item(), "");
        // Filling and selecting may have reported changes already. Clearing the count after
        // update() leaves just the key press, which must report exactly one.
        changes = 0;
        // Tk sends generated key events to the window that has the focus, so the tree must take it
        // by force before the key is generated.
        ui::tk::interp().call({"focus", "-force", table.tree().path()});
        ui::tk::interp().call({"event", "generate", table.tree().path(), c.key});
        ui::tk::interp().update();
        EXPECT_EQ(table.selected_ids(), c.expected);
        EXPECT_EQ(table.tree().focus_item(), c.expected.front());
        EXPECT_EQ(changes, 1);
        // From there the toolkit's own keys go on.
        ui::tk::interp().call({"event", "generate", table.tree().path(), "<Down>"});
        ui::tk::interp().update();
        EXPECT_FALSE(table.selected_ids().empty());
        table.frame().destroy();
    }
    // An empty table takes the key without a fault.
    DataTable empty(top_, case_table());
    empty.frame().pack();
    ui::tk::interp().update();
    ui::tk::interp().call({"focus", "-force", empty.tree().path()});
    ui::tk::interp().call({"event", "generate", empty.tree().path(), "<Down>"});
    ui::tk::interp().update();
    EXPECT_TRUE(empty.selected_ids().empty());
}

TEST_F(DataTableTest, RecordsWithoutAnIdOrWithOneTwiceAreRefusedAndChangeNothing) {
    DataTable table(top_, case_table());
    table.set_rows(cases({{1, "Mona"}}));
    // In turn: the same id twice, no id field at all, and an id that is null.
    const std::vector<Record> refused{
        cases({{2, "Omar"}, {2, "Omar again"}}),
        Record::array({{{"customer", "No id"}}}),
        Record::array({{{"handoff_id", nullptr}, {"customer", "Null id"}}}),
    };
    for (const Record& records : refused) {
        SCOPED_TRACE(records.dump());
        EXPECT_THROW(table.set_rows(records), InvalidValue);
        // The records must be checked as a whole before the tree is touched. In the first case the
        // first record is valid alone, so inserting row by row would leave row "2" behind.
        EXPECT_EQ(table.row_ids(), Strings{"1"});
        EXPECT_EQ(table.tree().set("1", "customer"), "Mona");
    }
}

TEST_F(DataTableTest, AFormatterGivesTheCellText) {
    DataTableOptions options = case_table();
    // The formatter gets the whole record and changes just the shown text: id 12 shows as "#12",
    // while the row is still found under "12".
    options.columns[0].format = [](const Record& r) { return "#" + r["handoff_id"].dump(); };
    DataTable table(top_, options);
    table.set_rows(cases({{12, "Mona"}}));
    EXPECT_EQ(table.tree().set("12", "handoff_id"), "#12");
}

// One call gives a row's cells in the columns' English order; each lands in its column
// in both reading orders, a short answer leaves the rest empty, and the columns' own
// formatters stand aside.
TEST_F(DataTableTest, RowCellsFillEveryColumnFromOneCallPerRecord) {
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        int calls = 0;
        DataTableOptions options = case_table();
        // This text must not turn up in any cell; seeing it would mean that the column's formatter
        // was used despite row_cells.
        options.columns[1].format = [](const Record&) { return std::string("never"); };
        options.row_cells = [&calls](const Record& r) {
            ++calls;
            const std::string id = r["handoff_id"].dump();
            // Gives one cell for four columns, so the other three of row 2 must come out empty.
            if (id == "2") return Strings{"#2"};
            return Strings{"#" + id, "C" + id, "R" + id, "U" + id};
        };
        DataTable table(top_, options);
        table.set_rows(cases({{1, "Mona"}, {2, "Omar"}, {3, "Lina"}}));
        // Three records, three calls: asking once per cell would give twelve.
        EXPECT_EQ(calls, 3);
        const std::vector<std::pair<std::string, Strings>> expected{
            {"1", {"#1", "C1", "R1", "U1"}},
            {"2", {"#2", "", "", ""}},
            {"3", {"#3", "C3", "R3", "U3"}}};
        for (const auto& [id, cells] : expected) {
            SCOPED_TRACE(id);
            const char* keys[] = {"handoff_id", "customer", "reason", "updated"};
            // The cells are paired with column keys rather than screen positions, so the Arabic
            // pass fails if they are filled in display order.
            for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(table.tree().set(id, keys[c]), cells[c]);
        }
        table.frame().destroy();
    }
}

// A repaint writes only changed rows and moves only rows out of place; whatever the
// sequence of repaints, the tree must read as a fresh table given the same records.
TEST_F(DataTableTest, EveryRepaintEqualsAFullRebuild) {
    using Rows = std::vector<std::pair<int, std::string>>;
    // The empty step removes all rows, and the step after it brings back ids 7 and 1, which must
    // be inserted as new rows.
    const std::vector<Rows> steps{
        {{1, "Mona"}, {2, "Omar"}, {3, "Lina"}},
        {{1, "Mona"}, {2, "Omar"}, {3, "Lina"}},               // unchanged
        {{4, "Hala"}, {1, "Mona"}, {2, "Omar"}, {3, "Lina"}},  // a new row in front
        {{3, "Lina"}, {2, "Omar"}, {1, "Mona"}, {4, "Hala"}},  // reversed
        {{2, "Omar Adel"}, {5, "Sara"}, {3, "Lina"}},          // changed, new, two gone
        {{5, "Sara"}, {6, "Nour"}, {2, "Omar Adel"}, {7, "Rami"}, {3, "Lina K"}},
        {},
        {{7, "Rami"}, {1, "Mona"}},
    };
    DataTable table(top_, case_table());
    for (std::size_t n = 0; n < steps.size(); ++n) {
        SCOPED_TRACE(n);
        table.set_rows(cases(steps[n]));
        DataTable fresh(top_, case_table());
        fresh.set_rows(cases(steps[n]));
        // Must be an ASSERT: if the ids differed, the loop below could dereference the empty
        // optional of a record the table does not have.
        ASSERT_EQ(table.row_ids(), fresh.row_ids());
        for (const std::string& id : fresh.row_ids()) {
            EXPECT_EQ(table.tree().values(id), fresh.tree().values(id)) << id;
            EXPECT_EQ(*table.record(id), *fresh.record(id)) << id;
        }
        fresh.frame().destroy();
    }
}

// Counts the subcommands the table sends its tree, by name, through an execution trace.
class TreeCommands {
  public:
    // Tcl calls the procedure with the full command before the tree runs it. Word 1 is the
    // subcommand; for insert, word 3 is the index and is added to the name, so ".t insert {} end"
    // counts as "insert end". The counters sit in one global array, which is emptied here, so two
    // live objects would mix their counts.
    explicit TreeCommands(const ui::tk::Widget& tree) : path_(tree.path()) {
        ui::tk::interp().eval_trusted(
            "array unset ::quilvane_tree_calls; proc "
            "::quilvane_count_tree_call {command args} {"
            " set word [lindex $command 1];"
            " if {$word eq \"insert\"} {"
            "  set word \"insert [lindex $command 3]\" };"
            " incr ::quilvane_tree_calls($word) }");
        ui::tk::interp().eval_trusted("trace add execution " + path_ +
                                      " enter ::quilvane_count_tree_call");
    }
    // Removing a trace needs the tree's command to exist, so this object must go before the tree
    // does. Declaring it after the table ensures that order when a scope ends.
    ~TreeCommands() {
        ui::tk::interp().eval_trusted("trace remove execution " + path_ +
                                      " enter ::quilvane_count_tree_call");
    }
    // A counter is created on its first hit, so a subcommand that was never sent has no entry and
    // is read as 0.
    int count(const std::string& word) const {
        const std::string name = "::quilvane_tree_calls(" + word + ")";
        return std::stoi(ui::tk::interp().eval_trusted("expr {[info exists {" + name + "}] ? $" +
                                                       name + " : 0}"));
    }
    // Drops the counts but leaves the trace in place, so counting goes on from zero.
    void reset() const { ui::tk::interp().eval_trusted("array unset ::quilvane_tree_calls"); }

  private:
    std::string path_;
};

Record numbered_cases(const std::vector<int>& ids, const std::string& suffix) {
    Record records = Record::array();
    for (int id : ids) {
        records.push_back({{"handoff_id", id},
                           {"customer", "Customer " + std::to_string(id) + suffix},
                           {"reason", "Refund"},
                           {"updated", nullptr}});
    }
    return records;
}

// Long lists are laid out in one pass: rows go in at the end, and a new order is set in
// one relink rather than row by row (each positional step walks the tree's whole list).
TEST_F(DataTableTest, TwentyThousandRowsFollowTheGivenOrderAndUpdateInPlace) {
    constexpr int kRows = 20000;
    DataTable table(top_, case_table());
    // Created after the table, so the commands that set up the columns are not counted, and before
    // the first set_rows, which is.
    TreeCommands commands(table.tree());
    std::vector<int> ids;
    for (int i = 1; i <= kRows; ++i) ids.push_back(i);
    table.set_rows(numbered_cases(ids, ""));
    EXPECT_EQ(commands.count("insert end"), kRows);
    EXPECT_EQ(commands.count("move"), 0);
    Strings expected;
    for (int id : ids) expected.push_back(std::to_string(id));
    EXPECT_EQ(table.row_ids(), expected);
    // Row 15000 is chosen because it stays through the update below and, being even, keeps its
    // name.
    ASSERT_TRUE(table.select("15000"));

    // Reversed, every odd row renamed, the first hundred gone and a hundred new in front.
    std::vector<int> next;
    // Gives 20100 down to 20001, then the next loop 20000 down to 101: 100 new and 19900 kept,
    // again 20000 rows. Ids 1 to 100 are left out.
    for (int i = kRows + 100; i > kRows; --i) next.push_back(i);
    for (int i = kRows; i > 100; --i) next.push_back(i);
    Record records = numbered_cases(next, "");
    for (Record& record : records) {
        if (record["handoff_id"].get<int>() % 2 == 1) record["customer"] = "Renamed";
    }
    commands.reset();
    const auto started = std::chrono::steady_clock::now();
    table.set_rows(records);
    const auto spent = std::chrono::steady_clock::now() - started;
    // What the update sent: the new rows, the renamed ones, one relink and one delete.
    EXPECT_EQ(commands.count("insert end"), 100);
    // The odd ids among the 19900 kept rows, 101 to 19999, make 9950. New rows with odd ids are
    // not in this count, as they are inserted with their name already set.
    EXPECT_EQ(commands.count("item"), (kRows - 100) / 2);
    // All hundred rows must go in a single delete command.
    EXPECT_EQ(commands.count("delete"), 1);
    EXPECT_EQ(commands.count("move"), 0);
    // The read of the rows, one look under each of the hundred rows gone, the relink.
    EXPECT_EQ(commands.count("children"), 102);
    // A loose limit, meant to catch work that grows with the square of the row count; the command
    // counts above are the exact check.
    EXPECT_LT(spent, std::chrono::seconds(20));

    Strings order;
    for (int id : next) order.push_back(std::to_string(id));
    EXPECT_EQ(table.row_ids(), order);
    EXPECT_EQ(table.selected_ids(), Strings{"15000"});
    EXPECT_EQ(table.tree().focus_item(), "15000");
    EXPECT_EQ(table.tree().set("15001", "customer"), "Renamed");
    EXPECT_EQ(table.tree().set("15000", "customer"), "Customer 15000");
    EXPECT_EQ(table.tree().set("20100", "customer"), "Customer 20100");
    EXPECT_FALSE(table.tree().exists_item("100"));
    ASSERT_TRUE(table.record("15001").has_value());
    EXPECT_EQ((*table.record("15001"))["customer"], "Renamed");

    // The same rows again change nothing in the tree.
    commands.reset();
    table.set_rows(records);
    EXPECT_EQ(commands.count("insert end"), 0);
    EXPECT_EQ(commands.count("item"), 0);
    // The one call left reads the current rows; finding the order already right, the table must
    // not send a relink.
    EXPECT_EQ(commands.count("children"), 1);

    DataTable fresh(top_, case_table());
    fresh.set_rows(records);
    ASSERT_EQ(fresh.row_ids(), table.row_ids());
    // Samples the first row, the last of the new ones, a renamed row, the selected row and the
    // final row, instead of comparing all 20000.
    for (const char* id : {"20100", "20001", "15001", "15000", "101"}) {
        EXPECT_EQ(table.tree().values(id), fresh.tree().values(id)) << id;
    }
}

}  // namespace
}  // namespace quilvane::ui::components
