// The main window's actions, driven through its buttons on the offscreen platform,
// with every dialog and message box answered and recorded by a scripted desktop.

#include "quellbrook/gui/gui.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "gui/gui_fixture.h"
#include "quellbrook/app/paths.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/version.h"
#include "quellbrook/gui/gui_batch.h"
#include "quellbrook/gui/gui_results.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/profiles.h"
#include "support/gui_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::context_of;
using testing::crash_reports;
using testing::ensure_application;
using testing::GuiTest;
using testing::ScopedEnv;
using testing::ScriptedDesktop;
using testing::Shown;
using testing::TempDir;

// Four guards answer with this same sentence: the tooltip of the disabled run button, a run
// started past the button, "Save rule JSON" and "Save profile". The tests compare it whole, so
// changing the wording in one of those places breaks the tests here.
const char* const KEY_MESSAGE =
    "At least one KEY rule is required. Select a mapped row and click 'Set selected as KEY'.";

// Checks the state before any action: the output and profile folders both lie below the fixture's
// own data folder, dir / "data", and the grid, the editor and the column choices are empty.
TEST_F(GuiTest, WindowStartsWithTitleSizesGridAndTexts) {
  EXPECT_EQ(main.window->windowTitle().toStdString(),
            std::string("Quellbrook ") + VERSION + " \u2014 Rule Builder");
  EXPECT_EQ(main.window->size(), QSize(1160, 760));
  EXPECT_EQ(main.window->minimumSize(), QSize(980, 620));
  EXPECT_EQ(app->status(), "Select two files, then click Analyze columns.");
  EXPECT_EQ(app->out(), path_text(dir / "data" / "output"));
  EXPECT_EQ(app->profile_dir(), dir / "data" / "profiles");
  EXPECT_EQ(app->editor(), EditorTexts{});
  EXPECT_TRUE(app->left_choices().empty());

  auto* tree = main.window->findChild<QTreeWidget*>("rules");
  ASSERT_NE(tree, nullptr);
  // The pairs stand in grid order, and the index ties header text, width and column together. The
  // count is asserted before the loop, which runs to a literal 9, so a new grid column needs a new
  // pair, the new count and a new loop bound.
  const std::pair<const char*, int> columns[] = {
      {"Role", 82},    {"Logical name", 150}, {"Left column", 180},        {"Right column", 180},
      {"Type", 88},    {"Tolerance", 82},     {"Relative tolerance", 120}, {"Date window", 100},
      {"Mapping", 140}};
  ASSERT_EQ(tree->columnCount(), 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(tree->headerItem()->text(i).toStdString(), columns[i].first);
    EXPECT_EQ(tree->columnWidth(i), columns[i].second);
  }
  EXPECT_EQ(tree->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_FALSE(tree->rootIsDecorated());
}

// The scripted desktop hands out its files in order, one per dialog: the left file, an empty text
// that stands for a cancelled dialog, then the output folder. The right text was empty before, so
// the cancelled click must leave it empty.
TEST_F(GuiTest, PickersFillTextsAndCancelChangesNothing) {
  desktop->files = {"/data/a.csv", "", "/reports"};
  click("Browse", 0);
  click("Browse", 1);
  click("Browse", 2);
  EXPECT_EQ(app->left(), "/data/a.csv");
  EXPECT_EQ(app->right(), "");
  EXPECT_EQ(app->out(), "/reports");
  // Three clicks record two filter lists, because the third dialog picks a folder and has no file
  // patterns.
  ASSERT_EQ(desktop->filters.size(), 2u);
  EXPECT_EQ(desktop->filters[0][0].label, "Data files");
  EXPECT_EQ(desktop->filters[0][0].patterns, "*.csv *.tsv *.xlsx *.xlsm");
  EXPECT_EQ(desktop->filters[0][1].patterns, "*.*");
  EXPECT_TRUE(desktop->boxes().empty());
}

TEST_F(GuiTest, AnalysisFillsGridChoicesAndStatus) {
  app->set_left(write("left.csv", "ID,Qty,Note\n1,2,x\n").string());
  app->set_right(write("right.csv", "ID,Qty\n1,3\n").string());
  // Set before the analysis on purpose: the check further down needs a sheet text that the
  // analysis could have overwritten.
  app->set_left_sheet("typed");
  click("Analyze columns");
  // The seventh text of a RuleRow is the mapping, although the grid shows two more tolerance
  // columns before it. The seventh text of EditorTexts is the relative tolerance instead, so the
  // two initialisers are not interchangeable. Here ID and Qty pair by equal headers, and Note
  // exists on the left alone, which leaves its right column empty and its role IGNORE.
  EXPECT_EQ(app->rows(), (std::vector<RuleRow>{
                             // The key candidate is offered as the KEY.
                             {"KEY", "ID", "ID", "ID", "text", "0", "EXACT / KEY CANDIDATE 100%"},
                             {"COMPARE", "Qty", "Qty", "Qty", "integer", "0", "EXACT 100%"},
                             {"IGNORE", "Note", "Note", "", "text", "0", "UNMATCHED_LEFT"}}));
  // A KEY is set, so the status does not ask for one.
  EXPECT_EQ(app->status(),
            "Analyzed: left 3 columns / right 2 columns: 2 pairs with the same header "
            "compared. KEY proposed: ID; check it, then click Run comparison.");
  EXPECT_EQ(app->left_choices(), (std::vector<std::string>{"ID", "Qty", "Note"}));
  EXPECT_EQ(app->right_choices(), (std::vector<std::string>{"ID", "Qty"}));
  EXPECT_EQ(app->left_sheet(), "typed");  // a CSV file leaves a typed sheet text alone
  EXPECT_EQ(app->edited_row(), -1);

  // The unmatched row cannot become active, but may be ignored.
  app->select_row(2);
  click("Set selected as KEY");
  click("Set selected as COMPARE");
  // The parentheses select the vector constructor that takes a count, so the expected list is the
  // same box twice, one for each refused click.
  EXPECT_EQ(desktop->boxes(),
            (std::vector<Shown>(
                2, {"error", "Rule editor",
                    "Unmatched rows need both left and right columns before activation"})));
  EXPECT_EQ(app->rows()[2].role, "IGNORE");
  click("Ignore selected");
  // The count stays at two: giving the unmatched row the role IGNORE needs no pair of columns and
  // raises no further box.
  EXPECT_EQ(desktop->boxes().size(), 2u);

  // Loading rules or clearing keeps the choices of the last analysis.
  app->clear_tree();
  EXPECT_TRUE(app->rows().empty());
  EXPECT_EQ(app->left_choices(), (std::vector<std::string>{"ID", "Qty", "Note"}));
}

// Next month's files arrive and the user clicks "Analyze columns" again: every row
// set before keeps its role, type, tolerances and case rule; new columns are marked
// and a gone column's rule stays, marked, for the user to decide.
TEST_F(GuiTest, ReanalysisKeepsTheEditedRows) {
  // The March files put five pairs into the grid: rows 0 to 4 are Order ID, Customer, Qty with
  // Quantity, Unit Price and Discount. The row numbers used below depend on this column order.
  app->set_left(
      write("march_left.csv", "Order ID,Customer,Qty,Unit Price,Discount\nA-1,North,5,12.50,0\n")
          .string());
  app->set_right(write("march_right.csv",
                       "Order ID,Customer,Quantity,Unit Price,Discount\nA-1,north,5,12.5,0\n")
                     .string());
  app->set_out((dir / "out").string());
  // A rule file brings a case rule, which the grid does not show.
  desktop->files = {write("rules.json", R"({"keys": [{"name": "Order ID", "left": "Order ID",
      "right": "Order ID"}], "fields": [{"name": "Customer", "left": "Customer",
      "right": "Customer", "case_sensitive": true}]})")
                        .string()};
  // The rules are loaded before the first analysis, so that analysis already has to merge: the
  // case rule of Customer must survive it and the later one too, and is checked in the saved
  // configuration at the end.
  click("Load rule JSON");
  click("Analyze columns");
  // The alias pair compared with a tolerance, a relative tolerance, a rule on Discount.
  app->select_row(2);
  // The texts are role, logical name, left column, right column, type, tolerance and relative
  // tolerance. Selecting a row makes it the edited one, so "Apply / Add" rewrites that row instead
  // of adding another.
  app->set_editor({"COMPARE", "Qty", "Qty", "Quantity", "number", "0.01", ""});
  click("Apply / Add");
  app->select_row(3);
  app->set_editor({"COMPARE", "Unit Price", "Unit Price", "Unit Price", "number", "0", "0.02"});
  click("Apply / Add");
  app->select_row(4);
  app->set_editor({"COMPARE", "Discount", "Discount", "Discount", "number", "0.5", ""});
  click("Apply / Add");
  // The snapshot holds whole rows, mapping text included. Comparing the first four with it after
  // the April analysis therefore also proves that their mapping texts did not change.
  const std::vector<RuleRow> edited = app->rows();

  app->set_left(
      write("april_left.csv", "Order ID,Customer,Qty,Unit Price,Channel\nA-1,North,5,12.50,web\n")
          .string());
  app->set_right(write("april_right.csv",
                       "Order ID,Customer,Quantity,Unit Price,Channel\nA-1,north,5,12.5,web\n")
                     .string());
  click("Analyze columns");
  // The new Channel row comes before the vanished one, so Discount moves from row 4 to row 5. It
  // is written out instead of taken from the snapshot because its mapping text has become
  // VANISHED, while its type and its tolerance of 0.5 stay.
  EXPECT_EQ(app->rows(),
            (std::vector<RuleRow>{
                edited[0],
                edited[1],
                edited[2],
                edited[3],
                {"COMPARE", "Channel", "Channel", "Channel", "text", "0", "EXACT 100% / NEW"},
                {"COMPARE", "Discount", "Discount", "Discount", "number", "0.5", "VANISHED"}}));
  // The four pairs with equal headers are Order ID, Customer, Unit Price and Channel. Qty and
  // Quantity are the one similar pair, which the status still counts as to be confirmed although
  // the user has edited its row.
  EXPECT_EQ(app->status(),
            "Analyzed: left 5 columns / right 5 columns: 4 pairs with the same header compared, "
            "1 similar pair to confirm. KEY: Order ID. "
            "Kept what you set in 2 rows. New columns: Channel (left), Channel (right). Columns "
            "gone: Discount (left), Discount (right); 1 rule marked VANISHED.");

  // The run names the gone column; once its row is deleted the rules run as set.
  click("Run comparison");
  // With a start position of 0, rfind can match nowhere but at the beginning, so a result of 0
  // means "starts with". The tests below use the same form for messages whose end varies.
  EXPECT_EQ(desktop->boxes().back().text.rfind("Left file missing columns: Discount", 0), 0u)
      << desktop->boxes().back().text;
  // Row 5 is the vanished Discount rule. With it gone, four COMPARE rules are left beside the key:
  // Customer, Qty, Unit Price and Channel, in that order, which the field indexes below rely on.
  app->select_row(5);
  click("Delete selected");
  click("Run comparison");
  Config used = load_config(dir / "out" / "used_config.json");
  ASSERT_EQ(used.fields.size(), 4u);
  EXPECT_TRUE(used.fields[0].case_sensitive);
  EXPECT_EQ(used.fields[1].right, "Quantity");
  EXPECT_EQ(used.fields[1].tolerance, 0.01);
  EXPECT_EQ(used.fields[2].relative_tolerance, 0.02);
  // The one difference comes from the case rule: "North" against "north" differs when Customer is
  // case sensitive. 12.50 and 12.5 are equal as numbers and the other cells agree, so a lost case
  // rule would turn this run into a PASS.
  EXPECT_EQ(app->status().rfind("FAIL \u2014 DIFFERENT=1,", 0), 0u) << app->status();
}

TEST_F(GuiTest, AnalysisOfWorkbookFillsEmptySheetText) {
  auto book = dir / "book.xlsx";
  // Two sheets are written so that the choice can be seen: an empty sheet text is filled with the
  // first sheet's name. The right side is a CSV file and its text stays empty.
  testing::write_workbook(book, {{"First", {{"ID", "Qty"}, {"1", 2.0}}}, {"Second", {{"X"}}}});
  app->set_left(book.string());
  app->set_right(write("right.csv", "ID,Qty\n1,2\n").string());
  click("Analyze columns");
  EXPECT_EQ(app->left_sheet(), "First");
  EXPECT_EQ(app->right_sheet(), "");
  EXPECT_EQ(app->rows().size(), 2u);
}

TEST_F(GuiTest, FailedAnalysisKeepsGridAndSheets) {
  // The configuration is filled in order with keys, fields, left sheet and right sheet. The left
  // sheet name is there so that the test can show a failed analysis leaving the sheet text alone
  // as well as the rows.
  app->load_config_into_tree(Config{{{"id", "ID", "ID", "text", 0.0, false}},
                                    {{"q", "Q", "Q", "number", 0.5, false}},
                                    std::string("S1"),
                                    std::nullopt},
                             SAVED_MARKER);
  std::vector<RuleRow> before = app->rows();
  app->set_left((dir / "missing.csv").string());
  app->set_right(write("right.csv", "ID\n1\n").string());
  click("Analyze columns");
  EXPECT_EQ(app->status(), "ERROR during column analysis");
  ASSERT_EQ(desktop->boxes().size(), 1u);
  EXPECT_EQ(desktop->boxes()[0].title, "Quellbrook");
  // Errors of this kind show their message without the name of the error type. The batch job lines
  // and the unexpected-error box do put the type name first, as later tests check.
  EXPECT_EQ(desktop->boxes()[0].text.find("Error:"), std::string::npos);  // no kind name
  EXPECT_EQ(app->rows(), before);
  EXPECT_EQ(app->left_sheet(), "S1");

  // A second way to fail: the file can be opened but has no header row. The grid must equal the
  // snapshot taken before the first failure.
  app->set_left(write("empty.csv", "").string());
  click("Analyze columns");
  EXPECT_EQ(desktop->boxes().back().text, "Both files must contain a header row");
  EXPECT_EQ(app->rows(), before);
}

// The message of an undecodable file keeps its text and says on the next line where
// decoding failed.
TEST_F(GuiTest, UndecodableFileMessageSaysWhereDecodingFailed) {
  // The offset in the expected message can be counted here: "name" and its line break take bytes 0
  // to 4, "caf" takes 5 to 7, so the byte 0xE9 stands at 8. It opens a longer sequence in both
  // encodings, and the line break after it cannot continue either one, so both attempts stop at
  // the same byte.
  auto left = write("latin1.csv", "name\ncaf\xE9\n");
  app->set_left(left.string());
  app->set_right(write("right.csv", "name\ncafe\n").string());
  click("Analyze columns");
  EXPECT_EQ(app->status(), "ERROR during column analysis");
  ASSERT_EQ(desktop->boxes().size(), 1u);
  EXPECT_EQ(desktop->boxes()[0].text,
            "Could not decode CSV: " + path_text(left) +
                "\nNot UTF-8 from byte offset 8 (0xE9), not code page 932 from byte offset 8 "
                "(0xE9).\nOpen Read options\u2026 of the left file and choose its Encoding "
                "(windows-1252 or latin-1 for most Western European exports); the dialog shows "
                "the file's first lines as they are.");
}

TEST_F(GuiTest, EditorAddsThenRewritesTheEditedRow) {
  // The blank logical name is filled from the left column, " Price " loses its outer blanks, and
  // the tolerance is stored in its shortest number form, so 0.00001 becomes 1e-05. A row typed by
  // hand is marked MANUAL.
  app->set_editor({"COMPARE", "", " Price ", "Preis", "number", "0.00001"});
  click("Apply / Add");
  EXPECT_EQ(
      app->rows(),
      (std::vector<RuleRow>{{"COMPARE", "Price", "Price", "Preis", "number", "1e-05", "MANUAL"}}));
  // The added row becomes both the selected and the edited one. That is why the next "Apply / Add"
  // rewrites it instead of adding a second row.
  EXPECT_EQ(app->selected_row(), 0);
  EXPECT_EQ(app->edited_row(), 0);
  // The editor shows the stored texts, including columns that are no list choices.
  EXPECT_EQ(app->editor(), (EditorTexts{"COMPARE", "Price", "Price", "Preis", "number", "1e-05"}));

  // Pressing again rewrites the same row; the editor stays as typed.
  app->set_editor({"KEY", "Price", "Price", "Preis", "number", "5"});
  click("Apply / Add");
  ASSERT_EQ(app->rows().size(), 1u);
  EXPECT_EQ(app->rows()[0].role, "KEY");
  // A KEY row is stored with tolerance 0 whatever was typed. The editor is not refreshed after
  // rewriting a row, so it still shows the 5 while the grid holds 0.
  EXPECT_EQ(app->rows()[0].tolerance, "0");
  EXPECT_EQ(app->editor().tolerance, "5");

  // New prepares another row.
  click("New");
  EXPECT_EQ(app->edited_row(), -1);
  EXPECT_EQ(app->selected_row(), -1);
  EXPECT_EQ(app->editor(), EditorTexts{});
  // Applying the blank editor is accepted, because an IGNORE row needs neither a name nor columns.
  // With no edited row after "New", it is added as row 1.
  click("Apply / Add");
  EXPECT_EQ(app->rows().size(), 2u);
  EXPECT_EQ(app->rows()[1], (RuleRow{"IGNORE", "", "", "", "text", "0", "MANUAL"}));

  // A refused edit shows its message and changes nothing.
  app->select_row(0);
  std::vector<RuleRow> before = app->rows();
  // The sign is checked even for a KEY. A tolerance of 5 was quietly stored as 0 above, but -1 is
  // refused, and the refused text stays in the editor for the user to correct.
  app->set_editor({"KEY", "Price", "Price", "Preis", "number", "-1"});
  click("Apply / Add");
  EXPECT_EQ(desktop->boxes(),
            (std::vector<Shown>{{"error", "Rule editor", "Tolerance cannot be negative"}}));
  EXPECT_EQ(app->rows(), before);
  EXPECT_EQ(app->editor().tolerance, "-1");
}

TEST_F(GuiTest, SelectionQuickRolesAndDelete) {
  app->load_config_into_tree(Config{{{"id", "ID", "ID", "text", 0.0, false}},
                                    {{"q", "Q", "Q", "number", 0.5, false}},
                                    std::nullopt,
                                    std::string("R")},
                             PROFILE_MARKER);
  EXPECT_EQ(app->right_sheet(), "R");
  // Loading rules selects no row, so the quick role buttons have nothing to act on. They do
  // nothing and show no box, which the last line of the test confirms.
  click("Set selected as KEY");  // nothing selected: nothing happens
  EXPECT_EQ(app->rows()[1].role, "COMPARE");

  app->select_row(1);
  EXPECT_EQ(app->editor(), (EditorTexts{"COMPARE", "q", "Q", "Q", "number", "0.5"}));
  click("Set selected as KEY");
  // Turning the row into a KEY also sets its tolerance from 0.5 to 0. The quick buttons refresh
  // the editor to match the row, unlike "Apply / Add", which leaves the typed texts.
  EXPECT_EQ(app->rows()[1], (RuleRow{"KEY", "q", "Q", "Q", "number", "0", "PROFILE"}));
  EXPECT_EQ(app->editor().tolerance, "0");
  EXPECT_EQ(app->edited_row(), 1);

  click("Delete selected");
  EXPECT_EQ(app->rows().size(), 1u);
  // Deleting the edited row must also end the editing and clear the editor, or the next "Apply /
  // Add" would refer to a row that is gone.
  EXPECT_EQ(app->edited_row(), -1);
  EXPECT_EQ(app->editor(), EditorTexts{});
  click("Delete selected");  // nothing selected
  EXPECT_EQ(app->rows().size(), 1u);
  EXPECT_TRUE(desktop->boxes().empty());
}

TEST_F(GuiTest, RunWithoutKeyIsExplainedBeforeAnyRun) {
  app->set_left(write("left.csv", "ID,Qty\n1,5\n").string());
  app->set_right(write("right.csv", "ID,Qty\n1,5\n").string());
  click("Analyze columns");
  // The analysis proposes ID as KEY on its own, so the test has to take that role away to get a
  // grid without a key.
  app->select_row(0);
  click("Set selected as COMPARE");
  // The button says why it cannot run; clicking it does nothing.
  QPushButton* run = button("Run comparison");
  EXPECT_FALSE(run->isEnabled());
  EXPECT_EQ(run->toolTip().toStdString(), KEY_MESSAGE);
  // Qt ignores click() on a disabled button, so neither a box nor a crash report may follow.
  click("Run comparison");
  EXPECT_TRUE(desktop->boxes().empty());
  EXPECT_TRUE(crash_reports(dir / "data").empty());

  // Run all the same, it fails with the message and "ERROR"; a rule the user can put
  // right is no crash, so no crash report is written.
  app->run();
  EXPECT_EQ(app->status(), "ERROR");
  EXPECT_TRUE(crash_reports(dir / "data").empty());
  EXPECT_EQ(desktop->boxes(), (std::vector<Shown>{{"error", "Quellbrook", KEY_MESSAGE}}));
  EXPECT_TRUE(desktop->started.empty());

  // The first change leaves "ERROR" for the next step.
  app->select_row(0);
  // Any edit after a failure recomputes the hint. The rules are complete again and both files are
  // named, so the hint is to run.
  click("Set selected as KEY");
  EXPECT_TRUE(button("Run comparison")->isEnabled());
  EXPECT_EQ(app->status(), "Ready: click Run comparison.");
}

TEST_F(GuiTest, RunWritesReportSetAndOpensReport) {
  prepare_comparison();
  click("Run comparison");
  // The duplicate counts are listed even when they are zero, while DIFFERENT disappears once
  // nothing differs, as the status of the second run below shows.
  EXPECT_EQ(app->status(),
            "FAIL \u2014 DIFFERENT=1, DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=1");
  std::filesystem::path out = dir / "out";
  for (const char* name : {"report.html", "differences.csv", "evidence.json", "audit_report.xlsx",
                           "used_config.json"}) {
    EXPECT_TRUE(std::filesystem::exists(out / name)) << name;
  }
  // Each started entry is a command line, the program first and its arguments after it. The path
  // handed over is absolute, so it does not depend on the working folder of the program that opens
  // it.
  ASSERT_EQ(desktop->started.size(), 1u);
  EXPECT_EQ(desktop->started[0],
            (std::vector<std::string>{"xdg-open",
                                      path_text(std::filesystem::absolute(out / "report.html"))}));
  EXPECT_TRUE(desktop->boxes().empty());
  EXPECT_TRUE(crash_reports(dir / "data").empty());

  // A second run into the same folder replaces the files.
  write("right.csv", "ID,Qty\n1,5\n2,7\n");
  app->select_row(1);
  // Renaming the rule to Amount leaves a trace in used_config.json, and the changed right file
  // leaves one in evidence.json. Together they show that the second run really rewrote the files
  // rather than leaving the first set in place.
  app->set_editor({"COMPARE", "Amount", "Qty", "Qty", "number", "0.5"});
  click("Apply / Add");
  click("Run comparison");
  EXPECT_EQ(app->status(), "PASS \u2014 DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=2");
  EXPECT_EQ(load_config(out / "used_config.json").fields[0].name, "Amount");
  EXPECT_NE(testing::read_file(out / "evidence.json").find("\"MATCH\": 2"), std::string::npos);
}

// Last month's reports in the output folder are not replaced without a word: the
// window asks, keeps them in a numbered folder on request and says where the reports
// went; a set it wrote itself in this session it replaces as before.
TEST_F(GuiTest, EarlierReportsAreReplacedOnlyWhenTheUserSaysSo) {
  prepare_comparison();
  const std::filesystem::path out = dir / "out";
  write("out/report.html", "last month");
  write("out/evidence.json", "{}");
  // One answer for each question, as an index into the buttons offered: -1 closes the box, 1
  // writes into the next free folder, 0 replaces. The four answers belong to the first four runs
  // below, in this order.
  desktop->choices = {-1, 1, 1, 0};

  click("Run comparison");  // the question closed: nothing runs
  ASSERT_EQ(desktop->boxes().size(), 1u);
  EXPECT_EQ(desktop->boxes()[0].kind, "choice");
  EXPECT_EQ(desktop->boxes()[0].title, "Run comparison");
  // The text between the two checks is the time of the old report, which changes from run to run.
  // The beginning and the end are therefore compared separately.
  EXPECT_EQ(desktop->boxes()[0].text.rfind("The output folder " + path_text(out) +
                                               " holds the reports of an earlier run (report.html "
                                               "of ",
                                           0),
            0u)
      << desktop->boxes()[0].text;
  EXPECT_TRUE(desktop->boxes()[0].text.ends_with(
      " UTC). Replace them, or keep them and write this run's reports into " +
      path_text(dir / "out_2") + "?"));
  EXPECT_EQ(desktop->offered_choices[0],
            (std::vector<std::string>{"Replace", "Write into out_2", "Cancel"}));
  // Closing the question stops the action before the comparison, so the Results view has nothing
  // to show.
  EXPECT_FALSE(app->results()->has_result());

  click("Run comparison");  // kept: the reports go into out_2
  EXPECT_EQ(testing::read_file(out / "report.html"), "last month");
  EXPECT_TRUE(std::filesystem::exists(dir / "out_2" / "used_config.json"));
  EXPECT_EQ(app->status(),
            "FAIL \u2014 DIFFERENT=1, DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=1 "
            "\u2014 reports written into " +
                path_text(dir / "out_2") + "; " + path_text(out) + " keeps the earlier ones");
  // The view has to follow the folder really written to, not the Output text, which still names
  // the first folder.
  EXPECT_EQ(app->results()->folder(), dir / "out_2");
  EXPECT_EQ(app->out(), out.string());  // the Output folder stays as typed

  // The Output text still names the folder with the old reports, so the question comes back. out_2
  // is taken by now, and the next free number is 3.
  click("Run comparison");  // asked again, kept again: out_3
  EXPECT_TRUE(std::filesystem::exists(dir / "out_3" / "report.html"));
  click("Run comparison");  // replaced at last
  EXPECT_NE(testing::read_file(out / "report.html"), "last month");
  EXPECT_EQ(desktop->boxes().size(), 4u);
  // The window's own set is replaced without a question.
  click("Run comparison");
  // Replacing made the set in the folder the window's own, so this fifth run adds no box to the
  // four and needs no answer.
  EXPECT_EQ(desktop->boxes().size(), 4u);
  EXPECT_TRUE(desktop->choices.empty());
}

// Neither a report nor the saved rule file may replace a data file, however named.
TEST_F(GuiTest, RunNeverOverwritesAnInputFile) {
  // The input is reached through a symbolic link whose target has the name of a file the run
  // writes. Comparing the paths as typed would not reveal the clash: alias.csv and
  // out/used_config.json look unrelated until the link is resolved.
  prepare_comparison();
  const std::string data = "ID,Qty\n1,5\n2,7\n";
  write("out/used_config.json", data);
  std::filesystem::create_symlink(dir / "out" / "used_config.json", dir / "alias.csv");
  app->set_left((dir / "alias.csv").string());
  click("Run comparison");
  EXPECT_EQ(app->status(), "ERROR");
  ASSERT_EQ(desktop->boxes().size(), 1u);
  EXPECT_EQ(desktop->boxes()[0].text.rfind("Output would replace the left input file: " +
                                               path_text(dir / "out" / "used_config.json"),
                                           0),
            0u)
      << desktop->boxes()[0].text;
  // The data must be unchanged and no report may exist, so the refusal has to come before the
  // first file of the set is written.
  EXPECT_EQ(testing::read_file(dir / "out" / "used_config.json"), data);
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "report.html"));
}

TEST_F(GuiTest, RunFailureWithoutCrashReportShowsMessageAlone) {
  prepare_comparison();
  // An unexpected failure, which asks for a crash report.
  app->set_work_probe([](std::string_view phase) {
    if (phase == "comparing") throw std::logic_error("broken invariant");
  });
  // A file where the data folder should be: no crash report can be written.
  write("blocker", "x");
  // A folder cannot be created below a regular file, so writing the crash report fails. The
  // variable must stay set until the click has returned, which is why it is a scoped object and
  // not a temporary.
  ScopedEnv broken{"QUELLBROOK_DATA_DIR", (dir / "blocker" / "data").string()};
  click("Run comparison");
  EXPECT_EQ(app->status(), "ERROR");
  ASSERT_EQ(desktop->boxes().size(), 1u);
  EXPECT_EQ(desktop->boxes()[0].title, "Quellbrook");
  // The user still sees the original failure. The failed attempt to write the report neither
  // replaces that message nor adds a line about a report.
  EXPECT_EQ(desktop->boxes()[0].text, "broken invariant");
  app->set_work_probe(nullptr);
}

TEST_F(GuiTest, RuleFilesSaveAndLoad) {
  click("Save rule JSON");  // an empty grid: the message comes before any dialog
  // This compares the whole record, file dialogs included, not just the boxes. A save dialog
  // opened before the check would show up here as an extra entry.
  EXPECT_EQ(desktop->shown, (std::vector<Shown>{{"error", "Save rule JSON", KEY_MESSAGE}}));
  desktop->shown.clear();

  // The flag on the key and the two flags at the end have no column in the grid. The comparison
  // after saving shows that they are carried along and not rebuilt from the visible rows with
  // default values.
  Config config{{{"id", "ID", "ID", "text", 0.0, true}},
                {{"q", "Q", "Q", "number", 0.25, false}},
                std::string("Left"),
                std::nullopt,
                false,
                false};
  app->load_config_into_tree(config, SAVED_MARKER);
  std::string target = (dir / "rules.json").string();
  desktop->files = {"", target};
  click("Save rule JSON");  // cancelled
  EXPECT_FALSE(std::filesystem::exists(target));
  click("Save rule JSON");
  EXPECT_EQ(desktop->shown[0], (Shown{"save", ".json", "quellbrook_rules.json"}));
  EXPECT_EQ(app->status(), "Rule JSON saved: " + target);
  // What the grid does not show stays as the loaded rule set had it.
  Config saved = load_config(target);
  EXPECT_EQ(saved, config) << testing::read_file(target);

  app->clear_tree();
  // A different sheet text is set first, so that "Left" after loading can come from nowhere but
  // the file.
  app->set_left_sheet("other");
  desktop->files = {target};
  click("Load rule JSON");
  EXPECT_EQ(app->status(), "Loaded rule JSON: " + target);
  EXPECT_EQ(app->rows(),
            (std::vector<RuleRow>{{"KEY", "id", "ID", "ID", "text", "0", "SAVED"},
                                  {"COMPARE", "q", "Q", "Q", "number", "0.25", "SAVED"}}));
  EXPECT_EQ(app->left_sheet(), "Left");

  // A broken file leaves the grid as it was.
  std::string broken = write("broken.json", "{\"keys\": [").string();
  desktop->files = {broken};
  click("Load rule JSON");
  EXPECT_EQ(desktop->boxes().back().title, "Load rule JSON");
  EXPECT_EQ(app->rows().size(), 2u);
  // A failed load shows its box but does not touch the status, which still names the last file
  // loaded successfully.
  EXPECT_EQ(app->status(), "Loaded rule JSON: " + target);
}

TEST_F(GuiTest, ProfilesSaveAskBeforeOverwritingAndLoad) {
  app->load_config_into_tree(Config{{{"id", "ID", "ID", "text", 0.0, false}},
                                    {{"q", "Q", "Q", "number", 0.0, false}},
                                    std::string("L"),
                                    std::string("R")},
                             SAVED_MARKER);
  // Cancel and an empty name save nothing and show nothing.
  desktop->prompts = {std::nullopt, std::string("")};
  click("Save profile");
  click("Save profile");
  EXPECT_TRUE(desktop->boxes().empty());
  EXPECT_TRUE(std::filesystem::is_empty(app->profile_dir()));

  // A cancelled description does not cancel the saving: the profile is stored without one.
  desktop->prompts = {std::string("Daily"), std::nullopt};
  click("Save profile");
  std::filesystem::path file = app->profile_dir() / "Daily.json";
  EXPECT_EQ(app->status(), "Profile saved: Daily \u2014 " + path_text(file));
  std::string first = testing::read_file(file);

  // The name as typed, blanks included, in the question; No keeps the old file.
  desktop->shown.clear();
  desktop->prompts = {std::string(" Daily "), std::string("changed")};
  desktop->answers = {false};
  click("Save profile");
  // Both prompts come before the question. The file is found under the trimmed name, Daily.json,
  // while the question repeats the typed " Daily ".
  EXPECT_EQ(desktop->shown,
            (std::vector<Shown>{
                {"prompt", "Save profile", "Profile name:"},
                {"prompt", "Save profile", "Description (optional):"},
                {"question", "Save profile", "Profile ' Daily ' already exists. Overwrite?"}}));
  EXPECT_EQ(testing::read_file(file), first);

  desktop->prompts = {std::string(" Daily "), std::string("changed")};
  desktop->answers = {true};
  click("Save profile");
  EXPECT_EQ(app->status(), "Profile saved: Daily \u2014 " + path_text(file));
  // The rules are the same as in the first save. The new description is what the user changed, so
  // an unchanged file would mean the overwrite had not happened.
  EXPECT_NE(testing::read_file(file), first);

  app->clear_tree();
  app->set_left_sheet("");
  desktop->files = {file.string()};
  click("Load profile");
  EXPECT_EQ(desktop->start_folders.back(), path_text(app->profile_dir()));
  EXPECT_EQ(desktop->filters.back()[0].label, "Profile JSON");
  EXPECT_EQ(app->status(), "Profile loaded: Daily");
  EXPECT_EQ(app->rows()[0], (RuleRow{"KEY", "id", "ID", "ID", "text", "0", "PROFILE"}));
  EXPECT_EQ(app->rows()[1].role, "COMPARE");
  EXPECT_EQ(app->left_sheet(), "L");
  EXPECT_EQ(app->right_sheet(), "R");

  // An empty list is valid JSON but not a profile, so this checks the refusal of a wrong shape and
  // not that of a syntax error.
  desktop->files = {write("bad.json", "[]").string()};
  click("Load profile");
  EXPECT_EQ(desktop->boxes().back().title, "Load profile");

  app->clear_tree();
  desktop->prompts = {std::string("x")};
  click("Save profile");
  EXPECT_EQ(desktop->boxes().back(), (Shown{"error", "Save profile", KEY_MESSAGE}));
}

TEST_F(GuiTest, BatchReportsCountsAndOpensSummary) {
  std::filesystem::path rules = dir / "rules.json";
  save_config(Config{{{"id", "ID", "ID", "text", 0.0, false}},
                     {{"q", "Qty", "Qty", "integer", 0.0, false}}},
              rules);
  write("a.csv", "ID,Qty\n1,5\n");
  // The names in the manifest are relative and are found beside the manifest, not in the working
  // folder. The first job compares a.csv with itself and must pass; the second names a left file
  // that does not exist.
  std::string manifest =
      write("nightly.json",
            "{\"config\": \"rules.json\", \"jobs\": [{\"left\": \"a.csv\", \"right\": \"a.csv\"},"
            " {\"left\": \"missing.csv\", \"right\": \"a.csv\"}]}")
          .string();
  desktop->files = {manifest};
  click("Run batch manifest");
  // One job in error makes the whole batch FAIL, but it neither stops the other job nor raises a
  // box. The summary is still written and opened.
  EXPECT_EQ(app->status(), "Batch FAIL \u2014 PASS=1, FAIL=0, ERROR=1");
  ASSERT_EQ(desktop->started.size(), 1u);
  EXPECT_EQ(std::filesystem::path(desktop->started[0][1]).filename(), "batch_summary.html");
  EXPECT_TRUE(desktop->boxes().empty());
  // The Batch tab says where the summary and the job folders are, and lists the jobs.
  auto* tabs = main.window->findChild<QTabWidget*>("tabs");
  EXPECT_EQ(tabs->currentWidget(), app->batch_view());
  // The expected path is made canonical because the window reports resolved paths, and a temporary
  // folder may itself be reached through a link. The output folder takes its name from the
  // manifest: nightly.json gives nightly_output.
  const std::filesystem::path output = std::filesystem::canonical(dir.path()) / "nightly_output";
  EXPECT_EQ(
      app->batch_view()->heading(),
      "Batch FAIL \u2014 PASS=1, FAIL=0, ERROR=1\n2 jobs; the summary and the job folders are "
      "in " +
          path_text(output));
  ASSERT_EQ(app->batch_view()->lines().size(), 2u);
  EXPECT_EQ(
      app->batch_view()->lines()[0],
      (BatchJobLine{"job_001", "PASS", "DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=1",
                    path_text(output / "001_job_001"), true}));
  EXPECT_EQ(app->batch_view()->lines()[1].status, "ERROR");
  EXPECT_EQ(app->batch_view()->lines()[1].outcome.rfind("DataFileError: File not found: ", 0), 0u)
      << app->batch_view()->lines()[1].outcome;
  // The test has selected no job in the list, so the button opens the output folder of the whole
  // batch instead of one job's folder.
  click("Open job folder");
  EXPECT_EQ(desktop->started.back()[1], path_text(output));

  const std::size_t opened = desktop->started.size();
  desktop->files = {write("broken.json", "{").string()};
  click("Run batch manifest");
  EXPECT_EQ(app->status(), "BATCH ERROR");
  EXPECT_EQ(desktop->boxes().back().title, "Run batch");
  // A manifest that cannot be parsed produces no summary, so the number of started programs must
  // stay where it was.
  EXPECT_EQ(desktop->started.size(), opened);
}

// An Ed25519 key pair and signed manifests, for the update check.
class Signer {
 public:
  // The key pair is owned by the object and freed with it. The public key and the signatures have
  // to come from the same Signer, or the update check would refuse the manifest.
  Signer() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~Signer() { EVP_PKEY_free(key_); }

  std::string public_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data returns a pointer into the BIO's own memory, so the text has to be copied
    // before the BIO is freed.
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
  }

  std::string manifest(const JsonValue& payload) const {
    // The signature covers the canonical form of the payload, not the text of the file. The
    // document can therefore be written with indentation without making the signature invalid.
    std::string message = to_canonical_json(payload);
    unsigned char signature[64];
    // EVP_DigestSign reads this as the room available and writes the real length back. An Ed25519
    // signature is 64 bytes, exactly the size of the buffer.
    std::size_t length = sizeof signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The digest argument stays null because Ed25519 does its own hashing. OpenSSL supports it
    // through the one-shot EVP_DigestSign alone, not through separate update and final calls.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(context, signature, &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(context);
    unsigned char encoded[128];
    // Base64 turns each 3 bytes into 4 characters, rounded up, so 64 bytes become 88 characters,
    // and the closing zero fits into the 128 as well. The returned size leaves out that zero, as
    // the string built from it must.
    int size = EVP_EncodeBlock(encoded, signature, static_cast<int>(length));
    JsonValue document =
        JsonValue::object({{"payload", payload},
                           {"signature_b64", std::string(reinterpret_cast<char*>(encoded), size)}});
    return to_pretty_json(document);
  }

 private:
  EVP_PKEY* key_;
};

TEST_F(GuiTest, UpdateCheckOutcomes) {
  click("Check for update");  // the shipped configuration names no manifest
  const char* not_configured = "Update manifest URL is not configured for this release candidate.";
  EXPECT_EQ(app->status(), not_configured);
  EXPECT_EQ(desktop->boxes(),
            (std::vector<Shown>{{"information", "Quellbrook update", not_configured}}));

  Signer signer;
  // Writes a signed manifest and a product configuration that points to it. Both file names stay
  // the same, so a later call replaces the contents and the environment variable set once below
  // remains valid.
  auto configure = [&](const JsonValue& payload) {
    std::filesystem::path manifest = write("manifest.json", signer.manifest(payload));
    JsonValue config = JsonValue::object({{"schema_version", 1},
                                          {"product", "Quellbrook"},
                                          {"update_manifest_url", path_text(manifest)},
                                          {"update_public_key_pem", signer.public_pem()}});
    return write("product_config.json", to_pretty_json(config)).string();
  };
  ScopedEnv config{"QUELLBROOK_PRODUCT_CONFIG",
                   configure(JsonValue::object({{"product", "Quellbrook"},
                                                {"latest_version", NEXT_PATCH_VERSION},
                                                {"download_url", "https://example.org/get"}}))};
  desktop->shown.clear();
  // One answer for each of the next two checks. The first declines and must open no address; the
  // second accepts and must open the one from the manifest.
  desktop->answers = {false, true};
  const std::string available = std::string("Quellbrook ") + NEXT_PATCH_VERSION + " is available.";
  const std::string current = std::string("Quellbrook ") + VERSION + " is current.";
  click("Check for update");
  EXPECT_EQ(app->status(), available);
  EXPECT_EQ(desktop->boxes(),
            (std::vector<Shown>{
                {"question", "Quellbrook update", available + "\n\nOpen the download page now?"}}));
  EXPECT_TRUE(desktop->urls.empty());
  click("Check for update");
  EXPECT_EQ(desktop->urls, (std::vector<std::string>{"https://example.org/get"}));

  desktop->shown.clear();
  // Without a download address there is nothing to open, so the same news comes as plain
  // information and not as a question.
  configure(JsonValue::object({{"product", "Quellbrook"}, {"latest_version", NEXT_PATCH_VERSION}}));
  click("Check for update");
  configure(JsonValue::object({{"product", "Quellbrook"}, {"latest_version", VERSION}}));
  click("Check for update");
  EXPECT_EQ(desktop->boxes(), (std::vector<Shown>{{"information", "Quellbrook update", available},
                                                  {"information", "Quellbrook update", current}}));
}

TEST_F(GuiTest, ErrorHookWritesCrashReportAndKeepsRunning) {
  // An invalid product configuration makes the update check fail; nothing inside the
  // action catches it.
  ScopedEnv config{"QUELLBROOK_PRODUCT_CONFIG", write("bad_config.json", "{").string()};
  click("Check for update");
  std::vector<std::filesystem::path> reports = crash_reports(dir / "data");
  ASSERT_EQ(reports.size(), 1u);
  // The phase recorded in the report shows that the error was caught at the outermost handler for
  // window callbacks and not by the update action itself.
  EXPECT_EQ(context_of(reports[0]), "{\"phase\":\"ui_callback\"}");
  ASSERT_EQ(desktop->boxes().size(), 1u);
  const Shown box = desktop->boxes()[0];
  EXPECT_EQ(box.title, "Quellbrook unexpected error");
  EXPECT_EQ(box.text.rfind("ConfigurationError: Invalid product configuration: ", 0), 0u)
      << box.text;
  EXPECT_NE(box.text.find("\n\nDiagnostic report: " + path_text(reports[0])), std::string::npos);
  // The exception left the action after it had announced the check and before it could set an
  // outcome, and the hook does not rewrite the status.
  EXPECT_EQ(app->status(), "Checking for update...");

  // When the box with the report's path cannot be shown, a plain one follows.
  desktop->shown.clear();
  // Makes the desktop fail when a box is shown. Both attempts are still recorded: the first with
  // the report's path, the second with the message alone.
  desktop->fail_boxes = true;
  click("Check for update");
  ASSERT_EQ(desktop->boxes().size(), 2u);
  EXPECT_EQ(desktop->boxes()[1].text.find("Diagnostic"), std::string::npos);
  EXPECT_EQ(desktop->boxes()[1].text.rfind("ConfigurationError: ", 0), 0u);

  // The window still works.
  click("New");
  EXPECT_EQ(app->editor(), EditorTexts{});
}

// ---- Guidance ----

TEST_F(GuiTest, RunButtonSaysWhyItCannotRun) {
  // "New" comes first so that no row is being edited. Without it, each step would rewrite the row
  // before it and the grid would not grow.
  auto add = [this](EditorTexts texts) {
    click("New");
    app->set_editor(texts);
    click("Apply / Add");
  };
  // The steps build on each other, and each blocker is the first thing still wrong with all rows
  // added so far. In the last step a COMPARE rule called "ID" meets the key called "id", so
  // logical names that differ in case alone count as duplicates.
  struct Step {
    EditorTexts added;
    std::string blocker;  // "" once the grid can run
  } steps[] = {
      {{"IGNORE", "Note", "Note", "", "text", "0"}, std::string(KEY_MESSAGE)},
      {{"KEY", "id", "ID", "ID", "text", "0"}, "At least one COMPARE rule is required"},
      {{"COMPARE", "ID", "Qty", "Qty", "text", "0"}, "Duplicate logical rule name: ID"},
  };
  EXPECT_FALSE(button("Run comparison")->isEnabled());
  for (const Step& step : steps) {
    add(step.added);
    QPushButton* run = button("Run comparison");
    EXPECT_EQ(run->isEnabled(), step.blocker.empty()) << step.blocker;
    EXPECT_EQ(run->toolTip().toStdString(), step.blocker);
  }
  app->select_row(2);
  // Renaming the third row removes the last obstacle, and the empty tooltip goes with the enabled
  // button. Deleting the row afterwards takes away the one COMPARE rule and blocks the run again.
  app->set_editor({"COMPARE", "qty", "Qty", "Qty", "text", "0"});
  click("Apply / Add");
  EXPECT_TRUE(button("Run comparison")->isEnabled());
  EXPECT_EQ(button("Run comparison")->toolTip().toStdString(), "");
  click("Delete selected");
  EXPECT_FALSE(button("Run comparison")->isEnabled());
  EXPECT_TRUE(desktop->boxes().empty());
}

TEST_F(GuiTest, ErrorStatusGivesWayToTheNextStep) {
  // The rules are complete from the start, so the hints in the first cases depend on the file
  // texts alone.
  app->load_config_into_tree(
      Config{{{"id", "ID", "ID", "text", 0.0, false}}, {{"q", "Q", "Q", "number", 0.0, false}}},
      SAVED_MARKER);
  // The cases run in order on the same window and share its state. The first names the left file
  // while the right is still missing, the second completes the pair, and the fourth empties the
  // grid, which asks for an analysis again. Reordering them changes the expected texts.
  struct Case {
    const char* status;
    std::function<void()> change;
    std::string after;
  } cases[] = {
      {"ERROR", [this] { app->set_left("l.csv"); }, "Select the left and right files."},
      {"ERROR during column analysis", [this] { app->set_right("r.csv"); },
       "Ready: click Run comparison."},
      {"BATCH ERROR", [this] { app->set_left_sheet("S"); }, "Ready: click Run comparison."},
      {"ERROR", [this] { app->clear_tree(); },
       "Click Analyze columns, or load rule JSON or a profile."},
      // Other texts stay until an action replaces them.
      {"Cancelled", [this] { app->set_out("elsewhere"); }, "Cancelled"},
  };
  for (const Case& c : cases) {
    app->set_status(c.status);
    c.change();
    EXPECT_EQ(app->status(), c.after) << c.status;
  }
}

// ---- Sheets ----

TEST_F(GuiTest, SheetFieldsOfferTheSheetsAndAWrongNameListsThem) {
  auto book = dir / "book.xlsx";
  testing::write_workbook(
      book, {{"First", {{"ID", "Qty"}, {"1", 2.0}}}, {"Second", {{"ID", "Qty"}, {"1", 3.0}}}});
  app->set_left(book.string());
  app->set_right(write("right.csv", "ID,Qty\n1,2\n").string());
  app->set_out((dir / "out").string());
  click("Analyze columns");
  EXPECT_EQ(app->left_sheet_choices(), (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(app->left_sheet(), "First");
  EXPECT_TRUE(app->right_sheet_choices().empty());

  // A typed name is taken as it is; a wrong one is answered with the sheets there are.
  app->set_left_sheet("Thrid");
  EXPECT_EQ(app->left_sheet(), "Thrid");
  click("Analyze columns");
  // The message names the workbook without its folder, lists its sheets and names the field to
  // correct. The run must give the same text as the analysis, so just the status tells which of
  // the two failed.
  const std::string listed =
      "Worksheet 'Thrid' not found in book.xlsx\nSheets in book.xlsx: "
      "'First', 'Second'\nPick a sheet in the Left sheet field.";
  ASSERT_EQ(desktop->boxes().size(), 1u);
  EXPECT_EQ(desktop->boxes()[0], (Shown{"error", "Quellbrook", listed}));
  EXPECT_EQ(app->status(), "ERROR during column analysis");

  click("Run comparison");
  ASSERT_EQ(desktop->boxes().size(), 2u);
  EXPECT_EQ(desktop->boxes()[1], (Shown{"error", "Quellbrook", listed}));
  EXPECT_EQ(app->status(), "ERROR");
}

// A sheet an analysis filled in for a workbook goes when a delimited file takes the
// workbook's place, by the picker or by a new analysis, and is not saved into rule
// files; a sheet name typed for a delimited file stays.
TEST_F(GuiTest, AnalysedSheetGoesWithItsWorkbook) {
  auto book = dir / "book.xlsx";
  testing::write_workbook(book, {{"Shipments", {{"ID", "Qty"}, {"1", 2.0}}}});
  const std::string csv = write("right.csv", "ID,Qty\n1,2\n").string();
  // Each case swaps the workbook on the right for the CSV file in its own way; the steps before
  // and after the swap are shared by both.
  struct Case {
    const char* name;
    std::function<void()> to_csv;
  } cases[] = {
      {"picker",
       [&] {
         desktop->files = {csv};
         app->pick_right();
       }},
      {"analysis",
       [&] {
         app->set_right(csv);
         click("Analyze columns");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->set_left(csv);
    app->set_right(book.string());
    // The case before has left a CSV file on the right, so the workbook is set anew. The sheet
    // text has to be empty, because the analysis fills in a name only where none is given.
    app->set_right_sheet("");
    click("Analyze columns");
    ASSERT_EQ(app->right_sheet(), "Shipments");
    c.to_csv();
    EXPECT_EQ(app->right_sheet(), "");
    EXPECT_TRUE(app->right_sheet_choices().empty());
    desktop->files = {(dir / "rules.json").string()};
    click("Save rule JSON");
    // The saved rules must hold no sheet at all. A leftover "Shipments" would make the rule file
    // ask for a sheet in a file that has none.
    EXPECT_EQ(load_config(dir / "rules.json").right_sheet, std::nullopt);
  }
  app->set_right_sheet("typed");
  click("Analyze columns");
  EXPECT_EQ(app->right_sheet(), "typed");
}

// ---- Remembering ----

TEST_F(GuiTest, SettingsCarryOverToTheNextWindow) {
  main.window->show();
  main.window->resize(1250, 800);
  // The new size is taken over when the resize event arrives, so the test waits for it before
  // going on. The settings could otherwise be stored with the old width.
  ASSERT_TRUE(QTest::qWaitFor([this] { return app->settings().width == 1250; }, 10000));
  // The left file is picked from a folder of its own. The comparison prepared below then replaces
  // the left text directly, which separates the folder last used in the dialog from the folder of
  // the current file.
  std::filesystem::path picked = write("sub/left.csv", "ID,Qty\n1,5\n2,7\n");
  desktop->files = {picked.string()};
  click("Browse", 0);
  EXPECT_EQ(desktop->titles.back(), "Open left / source file");
  prepare_comparison();
  app->set_right_sheet("R1");
  click("Run comparison");
  const std::vector<RuleRow> rules = app->rows();
  const std::string left = app->left(), right = app->right(), out = app->out();
  main.window->close();

  // The second window is built on the same data folder, so whatever it knows can come only from
  // what the first one stored.
  MainWindow next = make_main_window(desktop);
  EXPECT_EQ(next.app->left(), left);
  EXPECT_EQ(next.app->right(), right);
  EXPECT_EQ(next.app->out(), out);
  EXPECT_EQ(next.app->right_sheet(), "R1");
  EXPECT_EQ(next.app->rows(), rules);
  EXPECT_EQ(next.window->size(), QSize(1250, 800));
  // The left dialog opens where the last left file was picked.
  desktop->files = {""};
  next.app->pick_left();
  EXPECT_EQ(desktop->titles.back(), "Open left / source file");
  // The folder of the last pick wins over the folder of the file now named. No right file was
  // picked through a dialog, so the right one opens in the folder of its current file.
  EXPECT_EQ(desktop->start_folders.back(), path_text((dir / "sub")));
  desktop->files = {""};
  next.app->pick_right();
  EXPECT_EQ(desktop->titles.back(), "Open right / target file");
  EXPECT_EQ(desktop->start_folders.back(), path_text(dir.path()));

  // One recent comparison, which brings back its files and rules.
  QMenu* recent = next.window->findChild<QToolButton*>("recent")->menu();
  ASSERT_EQ(recent->actions().size(), 1);
  EXPECT_EQ(recent->actions()[0]->text().toStdString(), "left.csv \u2194 right.csv \u2192 out");
  // The files and the grid are changed first, because the window has already restored the same
  // values at its start and the menu entry would otherwise have nothing visible to do.
  next.app->set_left("other.csv");
  next.app->clear_tree();
  recent->actions()[0]->trigger();
  EXPECT_EQ(next.app->left(), left);
  EXPECT_EQ(next.app->rows(), rules);
}

// A remembered grid is filled whole and checked once, however many rows it has.
TEST_F(GuiTest, ARememberedGridIsReadAFixedNumberOfTimes) {
  // Stores settings with the given number of rows, one KEY and the rest COMPARE, and opens a
  // window on them. The count includes the key.
  auto window_with = [&](std::size_t rows) {
    WindowSettings settings;
    settings.rules.push_back(RuleRow{"KEY", "ID", "ID", "ID", "text", "0", "SAVED"});
    for (std::size_t i = 1; i < rows; ++i) {
      const std::string name = "c" + std::to_string(i);
      settings.rules.push_back(RuleRow{"COMPARE", name, name, name, "number", "0.5", "SAVED"});
    }
    write_window_settings(settings, window_settings_path());
    return make_main_window(desktop);
  };
  MainWindow small = window_with(2);
  MainWindow large = window_with(3000);
  // The two windows differ in nothing but 2 against 3000 rows, so an equal number of grid reads
  // shows that filling the grid does not read it once per row.
  EXPECT_EQ(large.app->grid_reads(), small.app->grid_reads());
  EXPECT_EQ(large.app->rows().size(), 3000u);
  // The one check saw every row: the rules are complete, so the run may start.
  for (QPushButton* b : large.window->findChildren<QPushButton*>()) {
    if (b->text() == "Run comparison") {
      EXPECT_TRUE(b->isEnabled());
    }
  }

  // Loading a rule set and a fresh analysis fill the grid alike.
  const std::size_t before = large.app->grid_reads();
  Config config;
  config.keys = {ColumnRule{"ID", "ID", "ID"}};
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "c" + std::to_string(i);
    config.fields.push_back(ColumnRule{name, name, name});
  }
  large.app->load_config_into_tree(config, "SAVED");
  EXPECT_EQ(large.app->rows().size(), 3001u);
  // The bound allows a few reads for the load as a whole. Reading the grid after each of the 3001
  // rows would exceed it many times over.
  EXPECT_LE(large.app->grid_reads() - before, 8u);
}

TEST_F(GuiTest, DamagedSettingsStartWithDefaults) {
  // The text breaks off in the middle of a list, as a file cut short would. The window must start
  // with its defaults and without a box, since the user has done nothing yet that an error could
  // answer.
  write_text_file(dir / "data" / "window_settings.json", "{\"schema_version\": 1, \"files\": [");
  MainWindow next = make_main_window(desktop);
  EXPECT_EQ(next.app->left(), "");
  EXPECT_EQ(next.app->out(), path_text(dir / "data" / "output"));
  EXPECT_EQ(next.window->size(), QSize(1160, 760));
  EXPECT_TRUE(next.app->rows().empty());
  EXPECT_TRUE(desktop->boxes().empty());
}

TEST_F(GuiTest, ProfilesSaveFilePathsWhenTickedAndListDescriptions) {
  prepare_comparison();
  auto* tick = main.window->findChild<QCheckBox*>("save_paths");
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(tick->text().toStdString(), "Save file paths");
  tick->setChecked(true);
  desktop->prompts = {std::string("With files"), std::string("daily orders")};
  click("Save profile");
  tick->setChecked(false);
  desktop->prompts = {std::string("Rules only"), std::string("")};
  click("Save profile");
  // Blanks in a profile name become underscores in the file name, while the name itself is kept
  // and shown as typed.
  std::filesystem::path with_files = app->profile_dir() / "With_files.json";
  std::filesystem::path rules_only = app->profile_dir() / "Rules_only.json";
  EXPECT_NE(testing::read_file(with_files).find("\"left_path\": \"" + app->left() + "\""),
            std::string::npos);
  EXPECT_EQ(testing::read_file(rules_only).find("left_path"), std::string::npos);

  const std::string left = app->left(), right = app->right();
  app->set_left("");
  app->set_right("");
  // The profile without paths is loaded first, while both file texts are empty. In the other order
  // the paths would already be filled in, and the check that it leaves them alone would prove
  // nothing.
  desktop->files = {rules_only.string(), with_files.string()};
  click("Load profile");
  EXPECT_EQ(app->left(), "");
  click("Load profile");
  EXPECT_EQ(app->left(), left);
  EXPECT_EQ(app->right(), right);
  EXPECT_EQ(app->status(), "Profile loaded: With files");
  ASSERT_EQ(desktop->offered.size(), 2u);
  // The profiles are offered by name and not in the order they were saved: "With files" was
  // written first and is listed second.
  EXPECT_EQ(desktop->offered[0].name, "Rules only");
  EXPECT_EQ(desktop->offered[1].name, "With files");
  EXPECT_EQ(desktop->offered[1].description, "daily orders");
}

// ---- Minimum size ----

TEST_F(GuiTest, TextsFitAtTheMinimumSize) {
  main.window->show();
  main.window->resize(main.window->minimumSize());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main.window.get()));
  ASSERT_TRUE(QTest::qWaitFor([this] { return main.window->size() == QSize(980, 620); }, 10000));
  // Every button shows its whole text, on both tabs, before and after a comparison.
  auto check_buttons = [this](const char* when) {
    for (QWidget* widget : main.window->findChildren<QWidget*>()) {
      auto* button = qobject_cast<QAbstractButton*>(widget);
      // Hidden buttons are skipped, and the buttons of a tab in the background count as hidden.
      // The check is therefore called once for each tab, while that tab is in front.
      if (button == nullptr || !button->isVisible() || button->text().isEmpty()) continue;
      EXPECT_GE(button->width(), button->sizeHint().width())
          << button->text().toStdString() << " " << when;
    }
  };
  auto* tabs = main.window->findChild<QTabWidget*>("tabs");
  check_buttons("rules");
  prepare_comparison();
  click("Run comparison");
  ASSERT_EQ(tabs->currentWidget(), app->results());
  // The run has just brought the Results tab forward. Letting the event loop turn once gives the
  // layout its chance to set the final button widths before they are measured.
  QTest::qWait(0);
  check_buttons("results");
  tabs->setCurrentIndex(0);
  const std::string long_status = "Rule JSON saved: " + std::string(300, 'x') + ".json";
  app->set_status(long_status);
  auto* label = main.window->findChild<QLabel*>("status");
  EXPECT_EQ(app->status(), long_status);
  // The label shows a shortened text, the tooltip holds the whole one, and status() returns the
  // whole one too. Code that needs the status must ask the window and not read the label.
  EXPECT_LT(label->text().size(), static_cast<qsizetype>(long_status.size()));
  EXPECT_EQ(label->toolTip().toStdString(), long_status);
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
  app->set_status("Short");
  EXPECT_EQ(label->text().toStdString(), "Short");
  // A text that fits needs no tooltip, so the one left by the long status has to be removed and
  // not just covered by the new text.
  EXPECT_TRUE(label->toolTip().isEmpty());
}

}  // namespace
}  // namespace quellbrook
