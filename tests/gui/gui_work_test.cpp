// The main window's work on its worker thread (cancelling runs, analyses and
// batches) and its Results view, driven through its buttons on the offscreen platform.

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
#include "quellbrook/gui/gui.h"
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

// ---- Work on the worker thread ----

// Holds the worker the first time it reports `phase` ("" when it starts) until the
// test lets it go, so that what the window shows meanwhile can be checked.
class Gate {
 public:
  explicit Gate(std::string phase) : phase_(std::move(phase)) {}
  ~Gate() { release(); }
  std::function<void(std::string_view)> probe() {
    return [this](std::string_view phase) {
      if (phase != phase_ || passed_.exchange(true)) return;
      reached_.release();
      released_.acquire();
    };
  }
  bool wait_reached() { return reached_.try_acquire_for(std::chrono::seconds(60)); }
  void release() {
    if (!released_once_.exchange(true)) released_.release();
  }

 private:
  std::string phase_;
  std::atomic<bool> passed_{false};
  std::atomic<bool> released_once_{false};
  std::counting_semaphore<> reached_{0};
  std::counting_semaphore<> released_{0};
};

// The buttons that start actions; none may be pressed while one runs.
const char* const ACTION_BUTTONS[] = {
    "Browse",       "Analyze columns",     "Load rule JSON",   "Save rule JSON", "Load profile",
    "Save profile", "Run batch manifest",  "Check for update", "Run comparison", "Apply / Add",
    "New",          "Set selected as KEY", "Delete selected"};

class GuiWorkTest : public GuiTest {
 protected:
  void TearDown() override {
    app->set_work_probe(nullptr);
    GuiTest::TearDown();
  }

  QProgressBar* progress() const { return main.window->findChild<QProgressBar*>("progress"); }
  std::string progress_text() const { return progress()->text().toStdString(); }

  // "Run comparison" is enabled only for a grid that can run.
  void expect_actions_enabled(bool enabled) {
    for (const char* text : ACTION_BUTTONS) {
      bool expected =
          enabled && (std::string(text) != "Run comparison" || run_blocker(app->rows()).empty());
      EXPECT_EQ(button(text)->isEnabled(), expected) << text;
    }
  }

  // Presses a button without waiting for the action it starts.
  void press(const char* text) {
    QPushButton* found = button(text);
    ASSERT_NE(found, nullptr) << text;
    found->click();
  }

  bool wait_idle() {
    return QTest::qWaitFor([this] { return !app->busy() && app->abandoned() == 0; }, 60000);
  }
};

TEST_F(GuiWorkTest, CancelStopsTheRunAndKeepsTheEarlierReports) {
  prepare_comparison();
  click("Run comparison");
  std::filesystem::path out = dir / "out";
  const std::string earlier = testing::read_file(out / "differences.csv");
  write("right.csv", "ID,Qty\n1,5\n2,7\n3,9\n");

  Gate gate("comparing");
  app->set_work_probe(gate.probe());
  press("Run comparison");
  EXPECT_TRUE(app->busy());
  ASSERT_TRUE(gate.wait_reached());
  // The window keeps painting: it hears of the phase while the worker is held.
  EXPECT_TRUE(QTest::qWaitFor(
      [this] { return progress_text().find("comparing") != std::string::npos; }, 10000))
      << progress_text();
  EXPECT_FALSE(progress()->isHidden());
  EXPECT_EQ(app->status(), "Running comparison...");
  expect_actions_enabled(false);
  ASSERT_TRUE(button("Cancel")->isEnabled());
  EXPECT_FALSE(button("Cancel")->isHidden());

  // The earlier results stay on screen while the run goes on.
  EXPECT_TRUE(app->results()->has_result());
  EXPECT_EQ(app->results()->note(),
            "Running comparison... The results below are from the run before.");
  press("Cancel");
  EXPECT_EQ(app->status(), "Cancelling...");
  gate.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(app->status(), "Cancelled");
  EXPECT_EQ(testing::read_file(out / "differences.csv"), earlier);
  // ... and after the cancel, with the words that say whose they are.
  ASSERT_TRUE(app->results()->has_result());
  EXPECT_EQ(app->results()->summary().rfind("FAIL \u2014 DIFFERENT=1,", 0), 0u);
  EXPECT_EQ(app->results()->model()->rowCount(), 1);
  EXPECT_EQ(app->results()->note(),
            "Cancelled: the reports from before are unchanged. The results below are theirs.");
  EXPECT_TRUE(desktop->boxes().empty());
  EXPECT_TRUE(crash_reports(dir / "data").empty());
  EXPECT_EQ(desktop->started.size(), 1u);  // the first run's report only
  EXPECT_TRUE(progress()->isHidden());
  EXPECT_TRUE(button("Cancel")->isHidden());
  expect_actions_enabled(true);

  // The next run goes through and replaces the set.
  click("Run comparison");
  EXPECT_NE(testing::read_file(out / "differences.csv"), earlier);
  EXPECT_EQ(desktop->started.size(), 2u);
}

// A mistyped sheet name is the user's to put right: no crash report, a message that
// lists the sheets, and the results of the run before stay on screen.
TEST_F(GuiWorkTest, WrongSheetIsNoCrashAndKeepsTheResults) {
  prepare_comparison();
  click("Run comparison");
  ASSERT_TRUE(app->results()->has_result());
  const std::string summary = app->results()->summary();
  auto book = dir / "book.xlsx";
  testing::write_workbook(book, {{"Shipments", {{"ID", "Qty"}, {"1", 5.0}, {"2", 7.0}}}});
  app->set_right(book.string());
  app->set_right_sheet("Shipmnts");
  click("Run comparison");
  EXPECT_EQ(app->status(), "ERROR");
  EXPECT_TRUE(crash_reports(dir / "data").empty());
  ASSERT_EQ(desktop->boxes().size(), 1u);
  EXPECT_EQ(desktop->boxes()[0],
            (Shown{"error", "Quellbrook",
                   "Worksheet 'Shipmnts' not found in book.xlsx\nSheets in book.xlsx: "
                   "'Shipments'\nPick a sheet in the Right sheet field."}));
  ASSERT_TRUE(app->results()->has_result());
  EXPECT_EQ(app->results()->summary(), summary);
  EXPECT_EQ(app->results()->note(),
            "The last run failed: Worksheet 'Shipmnts' not found in book.xlsx The results below "
            "are from the run before.");
  // The next good run shows its own result and no note.
  app->set_right_sheet("Shipments");
  click("Run comparison");
  EXPECT_EQ(app->status(), "PASS \u2014 DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=2");
  EXPECT_EQ(app->results()->note(), "");
}

// A failure outside the program's own errors is still a crash: it is reported with
// the run's files, and the results shown stay.
TEST_F(GuiWorkTest, UnexpectedFailureWritesACrashReport) {
  prepare_comparison();
  click("Run comparison");
  app->set_work_probe([](std::string_view phase) {
    if (phase == "comparing") throw std::logic_error("broken invariant");
  });
  click("Run comparison");
  EXPECT_EQ(app->status(), "ERROR");
  std::vector<std::filesystem::path> reports = crash_reports(dir / "data");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(context_of(reports[0]), "{\"left\":\"" + app->left() +
                                        "\",\"phase\":\"single_compare\",\"right\":\"" +
                                        app->right() + "\"}");
  ASSERT_EQ(desktop->boxes().size(), 1u);
  EXPECT_EQ(desktop->boxes()[0].text,
            "broken invariant\n\nDiagnostic report: " + path_text(reports[0]));
  EXPECT_TRUE(app->results()->has_result());
}

TEST_F(GuiWorkTest, ReportsOnceBegunAreFinished) {
  prepare_comparison();
  Gate gate{std::string(PHASE_WRITING_REPORTS)};
  app->set_work_probe(gate.probe());
  press("Run comparison");
  ASSERT_TRUE(gate.wait_reached());
  EXPECT_TRUE(QTest::qWaitFor([this] { return !button("Cancel")->isEnabled(); }, 10000));
  press("Cancel");  // disabled: nothing happens
  gate.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(app->status(),
            "FAIL \u2014 DIFFERENT=1, DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=1");
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "used_config.json"));
}

TEST_F(GuiWorkTest, CancelLeavesAnAnalysisBehindAtOnce) {
  app->set_left(write("left.csv", "ID,Qty\n1,5\n").string());
  app->set_right(write("right.csv", "ID,Qty\n1,5\n").string());
  Gate gate("");
  app->set_work_probe(gate.probe());
  press("Analyze columns");
  ASSERT_TRUE(gate.wait_reached());
  EXPECT_EQ(app->status(), "Analyzing columns...");
  expect_actions_enabled(false);
  press("Cancel");
  // The window is free again before the worker has ended; its result is dropped.
  EXPECT_FALSE(app->busy());
  EXPECT_EQ(app->abandoned(), 1u);
  EXPECT_EQ(app->status(), "Cancelled");
  expect_actions_enabled(true);
  gate.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(app->rows().empty());
  EXPECT_EQ(app->status(), "Cancelled");
  EXPECT_TRUE(desktop->boxes().empty());
}

TEST_F(GuiWorkTest, CancelStopsABatchBeforeItsSummary) {
  std::filesystem::path rules = dir / "rules.json";
  save_config(Config{{{"id", "ID", "ID", "text", 0.0, false}},
                     {{"q", "Qty", "Qty", "integer", 0.0, false}}},
              rules);
  write("a.csv", "ID,Qty\n1,5\n");
  desktop->files = {
      write("nightly.json",
            "{\"config\": \"rules.json\", \"jobs\": [{\"left\": \"a.csv\", \"right\": "
            "\"a.csv\"}, {\"left\": \"a.csv\", \"right\": \"a.csv\"}]}")
          .string()};
  Gate gate("job 2 of 2: reading left");
  app->set_work_probe(gate.probe());
  press("Run batch manifest");
  ASSERT_TRUE(gate.wait_reached());
  EXPECT_TRUE(QTest::qWaitFor(
      [this] { return progress_text().rfind("job 2 of 2: reading left 50%", 0) == 0; }, 10000))
      << progress_text();
  EXPECT_EQ(app->status(), "Running batch...");
  press("Cancel");
  gate.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(app->status(), "Cancelled");
  EXPECT_FALSE(std::filesystem::exists(dir / "nightly_output" / "batch_summary.html"));
  EXPECT_TRUE(std::filesystem::exists(dir / "nightly_output" / "001_job_001" / "report.html"));
  EXPECT_TRUE(desktop->boxes().empty());
  EXPECT_TRUE(desktop->started.empty());
}
// ---- The Results view ----

class GuiResultsTest : public GuiTest {
 protected:
  // 60 left rows against 60 right rows shifted by two: keys 1 and 2 missing on the
  // right, 61 and 62 on the left; Qty differs for every tenth key and Name for every
  // 25th, so key 50 differs in both.
  void run_generated() {
    std::string left = "ID,Name,Qty\n", right = "ID,Name,Qty\n";
    for (int id = 1; id <= 62; ++id) {
      std::string name = 'n' + std::to_string(id);
      if (id <= 60) left += std::to_string(id) + "," + name + ",5\n";
      if (id >= 3) {
        right += std::to_string(id) + "," + (id % 25 == 0 ? name + "x" : name) + "," +
                 (id % 10 == 0 ? "6" : "5") + "\n";
      }
    }
    app->set_left(write("left.csv", left).string());
    app->set_right(write("right.csv", right).string());
    app->set_out((dir / "out").string());
    click("Analyze columns");
    click("Run comparison");
    view = app->results();
    model = view->model();
  }

  std::string cell(int row, int column) const {
    return model->data(model->index(row, column)).toString().toStdString();
  }

  ResultsView* view = nullptr;
  ResultsModel* model = nullptr;
};

TEST_F(GuiResultsTest, ShowsCountsAndRecordsWithoutMatches) {
  EXPECT_FALSE(app->results()->has_result());
  EXPECT_FALSE(button("Open report")->isEnabled());
  EXPECT_FALSE(button("Open folder")->isEnabled());
  run_generated();
  auto* tabs = main.window->findChild<QTabWidget*>("tabs");
  EXPECT_EQ(tabs->currentWidget(), view);
  EXPECT_EQ(view->summary(),
            "FAIL \u2014 DIFFERENT=7, DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=51, "
            "MISSING_LEFT=2, MISSING_RIGHT=2 (keys)\nleft.csv \u2194 right.csv");
  // The toggles count records: key 50 differs in two fields.
  auto* different = main.window->findChild<QToolButton*>("status_DIFFERENT");
  EXPECT_EQ(different->text().toStdString(), "DIFFERENT 8");
  EXPECT_EQ(different->toolTip().toStdString(), "8 records: one per differing field of a key");
  EXPECT_EQ(view->shown_text(), "Showing 12 of 63 records");
  EXPECT_EQ(model->rowCount(), 12);
  ASSERT_EQ(model->columnCount(), 8);
  EXPECT_EQ(model->headerData(5, Qt::Horizontal).toString().toStdString(), "LEFT_VALUE");
  for (int row = 0; row < model->rowCount(); ++row) EXPECT_NE(cell(row, 1), "MATCH");

  // The values of a differing field sit side by side, coloured.
  int qty = -1;
  for (int row = 0; row < model->rowCount() && qty < 0; ++row) {
    if (cell(row, 0) == "10") qty = row;
  }
  ASSERT_GE(qty, 0);
  EXPECT_EQ(cell(qty, 4), "Qty");
  EXPECT_EQ(cell(qty, 5), "5");
  EXPECT_EQ(cell(qty, 6), "6");
  EXPECT_TRUE(model->data(model->index(qty, 5), Qt::BackgroundRole).isValid());
  EXPECT_TRUE(model->data(model->index(qty, 6), Qt::BackgroundRole).isValid());
  EXPECT_FALSE(model->data(model->index(qty, 0), Qt::BackgroundRole).isValid());

  // The buttons open the report and its folder through the desktop.
  desktop->started.clear();
  click("Open report");
  click("Open folder");
  std::filesystem::path out = std::filesystem::absolute(dir / "out");
  EXPECT_EQ(desktop->started,
            (std::vector<std::vector<std::string>>{{"xdg-open", path_text(out / "report.html")},
                                                   {"xdg-open", path_text(out)}}));
}

struct ResultFilterCase {
  const char* name;
  std::vector<std::pair<RecordStatus, bool>> statuses;  // toggles
  std::string field;
  std::string key;
  int rows;
};

void PrintTo(const ResultFilterCase& c, std::ostream* out) { *out << c.name; }

class GuiResultsFilterTest : public GuiResultsTest,
                             public ::testing::WithParamInterface<ResultFilterCase> {};

TEST_P(GuiResultsFilterTest, FiltersByStatusFieldAndKey) {
  run_generated();
  const ResultFilterCase& c = GetParam();
  for (const auto& [status, shown] : c.statuses) view->set_status_shown(status, shown);
  view->set_field(c.field);
  view->set_key_search(c.key);
  EXPECT_EQ(model->rowCount(), c.rows);
  EXPECT_EQ(view->shown_text(), "Showing " + std::to_string(c.rows) + " of 63 records");
  for (int row = 0; row < model->rowCount(); ++row) {
    if (!c.field.empty()) {
      EXPECT_EQ(cell(row, 4), c.field);
    }
    if (!c.key.empty()) {
      EXPECT_NE(cell(row, 0).find(c.key), std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiResultsFilterTest,
    ::testing::Values(ResultFilterCase{"EveryRecord", {{RecordStatus::match, true}}, "", "", 63},
                      ResultFilterCase{"DifferencesOnly",
                                       {{RecordStatus::missing_left, false},
                                        {RecordStatus::missing_right, false}},
                                       "",
                                       "",
                                       8},
                      ResultFilterCase{"OneField", {}, "Qty", "", 6},
                      ResultFilterCase{"OtherField", {{RecordStatus::match, true}}, "Name", "", 2},
                      ResultFilterCase{"KeyPart", {}, "", "5", 3},
                      ResultFilterCase{"KeyAndField", {}, "Name", "5", 2},
                      ResultFilterCase{
                          "Nothing", {{RecordStatus::different, false}}, "Qty", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuiResultsTest, StepsBetweenDifferencesAndSorts) {
  run_generated();
  view->set_status_shown(RecordStatus::match, true);
  ASSERT_EQ(model->rowCount(), 63);
  // Forward through every difference, each step skipping only matches.
  std::vector<int> visited;
  while (view->step_difference(true)) visited.push_back(view->current_row());
  ASSERT_EQ(visited.size(), 12u);
  for (std::size_t i = 0; i < visited.size(); ++i) {
    EXPECT_NE(cell(visited[i], 1), "MATCH");
    int from = i == 0 ? 0 : visited[i - 1] + 1;
    for (int row = from; row < visited[i]; ++row) EXPECT_EQ(cell(row, 1), "MATCH") << row;
  }
  EXPECT_EQ(view->current_row(), visited.back());
  ASSERT_TRUE(view->step_difference(false));
  EXPECT_EQ(view->current_row(), visited[visited.size() - 2]);
  click("Previous difference");
  EXPECT_EQ(view->current_row(), visited[visited.size() - 3]);

  // A click on a heading sorts; keys sort by their numbers.
  view->view()->sortByColumn(0, Qt::DescendingOrder);
  EXPECT_EQ(cell(0, 0), "62");
  EXPECT_EQ(cell(62, 0), "1");
  view->view()->sortByColumn(0, Qt::AscendingOrder);
  EXPECT_EQ(cell(0, 0), "1");
  EXPECT_EQ(cell(9, 0), "10");
}

}  // namespace
}  // namespace quellbrook
