// The Results view as a workspace, on the offscreen platform: a report too large for
// a browser is not opened, differences-only reports on request, the row detail,
// copying and exporting the records shown, the shortcuts and the frozen key column.

#include "quellbrook/gui/gui_results.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/gui_fixture.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/gui/frozen_table.h"
#include "quellbrook/gui/gui.h"
#include "quellbrook/gui/gui_internal.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/rules/config.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::GuiTest;
using testing::Shown;

class GuiResultsViewTest : public GuiTest {
 protected:
  // Three keys: A-1 matches, A-2 differs in Qty, A-3 is missing on the right.
  void run_small() {
    app->set_left(write("left.csv", "Order ID,Qty,Note\nA-1,5,x\nA-2,7,y\nA-3,1,z\n").string());
    app->set_right(write("right.csv", "Order ID,Qty,Note\nA-1,5,x\nA-2,8,y\n").string());
    app->set_out((dir / "out").string());
    click("Analyze columns");
    click("Run comparison");
    view = app->results();
  }

  // Shows the window and makes it the active one, so that its shortcuts are heard.
  void activate() {
    main.window->show();
    main.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.window.get()));
  }

  std::string cell(int row, int column) const {
    QAbstractItemModel* model = view->model();
    return model->data(model->index(row, column)).toString().toStdString();
  }

  ResultsView* view = nullptr;
};

// A report.html beyond what a browser shows is not opened: the status says so and
// names the ways out, and the differences-only reports replace the set on request.
TEST_F(GuiResultsViewTest, LargeReportIsNotOpened) {
  app->set_report_open_limit(100);
  run_small();
  EXPECT_TRUE(desktop->started.empty());
  const std::string status = app->status();
  EXPECT_TRUE(status.ends_with(
      " \u2014 report.html is 1 KB, more than a browser shows: it was not opened. The Results "
      "tab holds every record; Open workbook or Write differences-only reports for a file to "
      "share."))
      << status;
  ASSERT_TRUE(view->has_result());

  // Asked for by name, the page is opened once the user says so.
  desktop->answers = {false, true};
  click("Open report");
  EXPECT_TRUE(desktop->started.empty());
  click("Open report");
  ASSERT_EQ(desktop->started.size(), 1u);
  EXPECT_EQ(desktop->boxes()[0].kind, "question");
  desktop->started.clear();

  click("Open workbook");
  ASSERT_EQ(desktop->started.size(), 1u);
  EXPECT_TRUE(desktop->started[0].back().ends_with("audit_report.xlsx"));
  desktop->started.clear();

  // Without the matching row the page is small enough, and opened.
  app->set_report_open_limit(BROWSER_REPORT_LIMIT);
  ASSERT_TRUE(button("Write differences-only reports")->isEnabled());
  const std::string before = testing::read_file(dir / "out" / "differences.csv");
  click("Write differences-only reports");
  EXPECT_EQ(app->status(), "Differences-only reports written into " + path_text(dir / "out"));
  const std::string after = testing::read_file(dir / "out" / "differences.csv");
  EXPECT_NE(before.find(",MATCH,"), std::string::npos) << before;
  EXPECT_EQ(after.find("MATCH"), std::string::npos) << after;
  EXPECT_FALSE(load_config(dir / "out" / "used_config.json").report_matches);
  ASSERT_EQ(desktop->started.size(), 1u);
  EXPECT_TRUE(desktop->started[0].back().ends_with("report.html"));
  // The view still lists every record, and there is nothing more to leave out.
  view->set_status_shown(RecordStatus::match, true);
  EXPECT_EQ(view->model()->rowCount(), 3);
  EXPECT_FALSE(button("Write differences-only reports")->isEnabled());
  // The next run of the grid lists the matching rows again: the default stays.
  click("Run comparison");
  EXPECT_TRUE(load_config(dir / "out" / "used_config.json").report_matches);
}

// "Export view…" writes the records shown, as filtered, in either format; both read
// back with the keys as the files spell them.
TEST_F(GuiResultsViewTest, ExportOfTheFilteredViewReadsBack) {
  run_small();
  view->set_status_shown(RecordStatus::missing_right, false);
  ASSERT_EQ(view->model()->rowCount(), 1);
  for (const char* name : {"view.csv", "view.xlsx"}) {
    desktop->files = {(dir / name).string()};
    click("Export view\u2026");
    EXPECT_EQ(app->status(), "Exported 1 records: " + path_text(dir / name));
    std::vector<DataRow> rows = load_rows(dir / name);
    ASSERT_EQ(rows.size(), 1u) << name;
    EXPECT_EQ(cell_text(rows[0].values[0]), "A-2") << name;
    EXPECT_EQ(cell_text(rows[0].values[4]), "Qty") << name;
    EXPECT_EQ(cell_text(rows[0].values[5]), "7") << name;
  }
  EXPECT_EQ(desktop->shown.back(), (Shown{"save", ".csv", "records.csv"}));
  ASSERT_EQ(desktop->filters.back().size(), 2u);
  EXPECT_EQ(desktop->filters.back()[1].patterns, "*.xlsx");
}

// The row detail shows both whole rows of the current record side by side, the key
// in bold and the differing cells marked; keys read as the files spell them.
TEST_F(GuiResultsViewTest, DetailPaneShowsBothRows) {
  run_small();
  EXPECT_EQ(cell(0, 0), "A-2");  // the reports write a-2
  view->view()->setCurrentIndex(view->model()->index(0, 0));
  EXPECT_EQ(view->detail().left_heading, "Left row 3");
  auto* table = main.window->findChild<QTableWidget*>("detail_table");
  ASSERT_EQ(table->rowCount(), 3);
  auto text = [table](int row, int column) {
    return table->item(row, column)->text().toStdString();
  };
  EXPECT_EQ(table->horizontalHeaderItem(1)->text().toStdString(), "Left row 3");
  EXPECT_EQ(table->horizontalHeaderItem(2)->text().toStdString(), "Right row 3");
  EXPECT_EQ(text(0, 0), "Order ID");
  EXPECT_TRUE(table->item(0, 1)->font().bold());
  EXPECT_EQ(text(1, 0), "Qty");
  EXPECT_EQ(text(1, 1), "7");
  EXPECT_EQ(text(1, 2), "8");
  EXPECT_NE(table->item(1, 1)->background().style(), Qt::NoBrush);
  EXPECT_EQ(text(2, 0), "Note");
  EXPECT_EQ(table->item(2, 1)->background().style(), Qt::NoBrush);

  // Files too large to read at once are read when the detail first asks.
  app->set_rows_at_once_limit(0);
  click("Run comparison");
  EXPECT_FALSE(view->has_row_sources());
  EXPECT_EQ(cell(0, 0), "a-2");
  view->view()->setCurrentIndex(view->model()->index(0, 0));
  ASSERT_TRUE(QTest::qWaitFor([this] { return view->has_row_sources(); }, 10000));
  EXPECT_EQ(view->detail().lines.size(), 3u);
  EXPECT_EQ(cell(0, 0), "A-2");
}

// Ctrl+C copies the selected records whole, as text a spreadsheet pastes as cells.
TEST_F(GuiResultsViewTest, CopyTakesTheSelectedRecords) {
  run_small();
  view->set_status_shown(RecordStatus::match, true);
  activate();
  view->view()->setFocus();
  view->view()->selectRow(0);
  view->view()->selectionModel()->select(view->model()->index(1, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTest::keySequence(view->view(), QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "KEY\tSTATUS\tLEFT_ROW\tRIGHT_ROW\tFIELD\tLEFT_VALUE\tRIGHT_VALUE\tNOTE\n"
            "A-1\tMATCH\t2\t2\t\t\t\t\n"
            "A-2\tDIFFERENT\t3\t3\tQty\t7\t8\t\n");
}

// The keys of the window: run, the steps between differences, the search, the status
// toggles, the row detail and the Files panel.
TEST_F(GuiResultsViewTest, ShortcutsReachTheActions) {
  run_small();
  activate();
  view->set_status_shown(RecordStatus::match, true);
  QTest::keyClick(main.window.get(), Qt::Key_F8);
  EXPECT_EQ(cell(view->current_row(), 1), "DIFFERENT");
  QTest::keyClick(main.window.get(), Qt::Key_F8);
  EXPECT_EQ(cell(view->current_row(), 1), "MISSING_RIGHT");
  QTest::keyClick(main.window.get(), Qt::Key_F8, Qt::ShiftModifier);
  EXPECT_EQ(cell(view->current_row(), 1), "DIFFERENT");

  QTest::keyClick(main.window.get(), Qt::Key_1, Qt::AltModifier);  // MATCH hidden again
  EXPECT_EQ(view->model()->rowCount(), 2);
  QTest::keyClick(main.window.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(main.window->findChild<QLineEdit*>("results_key")->hasFocus());

  QTest::keyClick(main.window.get(), Qt::Key_D, Qt::ControlModifier);
  EXPECT_FALSE(view->detail_shown());
  QTest::keyClick(main.window.get(), Qt::Key_D, Qt::ControlModifier);
  EXPECT_TRUE(view->detail_shown());

  QTest::keyClick(main.window.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(app->files_folded());
  QTest::keyClick(main.window.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(app->files_folded());

  // Ctrl+R runs the comparison as its button does.
  write("right.csv", "Order ID,Qty,Note\nA-1,5,x\nA-2,7,y\nA-3,1,z\n");
  QTest::keyClick(main.window.get(), Qt::Key_R, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !app->busy(); }, 60000));
  EXPECT_EQ(app->status(), "PASS \u2014 DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=3");
}

// Scrolled far to the right, the key column stays in view over the others.
TEST_F(GuiResultsViewTest, KeyColumnStaysInView) {
  run_small();
  activate();
  main.window->resize(980, 620);
  QTest::qWait(10);
  auto* table = static_cast<FrozenColumnTable*>(view->view());
  table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
  ASSERT_GT(table->horizontalScrollBar()->maximum(), 0);
  QTableView* frozen = table->frozen();
  EXPECT_TRUE(frozen->isVisible());
  EXPECT_EQ(frozen->x(), table->frameWidth());
  EXPECT_EQ(frozen->width(), table->columnWidth(0));
  EXPECT_FALSE(frozen->isColumnHidden(0));
  EXPECT_TRUE(frozen->isColumnHidden(1));
  EXPECT_EQ(frozen->model()->data(frozen->model()->index(0, 0)).toString().toStdString(), "A-2");
  // The rows move together.
  table->setCurrentIndex(view->model()->index(1, 5));
  EXPECT_EQ(frozen->currentIndex().row(), 1);
  EXPECT_EQ(frozen->verticalScrollBar()->value(), table->verticalScrollBar()->value());
}

// At 1366 x 728 the folded Files panel gives the records the room it took.
TEST_F(GuiResultsViewTest, FoldedFilesPanelGivesRoomToTheRecords) {
  run_small();
  activate();
  main.window->resize(1366, 728);
  QTest::qWait(20);
  auto rows_in_view = [this] {
    QTableView* table = view->view();
    return table->viewport()->height() / table->verticalHeader()->defaultSectionSize();
  };
  const int before = rows_in_view();
  main.window->findChild<QToolButton*>("fold_files")->click();
  QTest::qWait(20);
  EXPECT_FALSE(main.window->findChild<QGroupBox*>()->isVisible());
  const int after = rows_in_view();
  EXPECT_GT(after, before + 5) << before << " rows before, " << after << " after";
  EXPECT_EQ(main.window->findChild<ElidedLabel*>("files_line")->full_text().toStdString(),
            "Files: left.csv \u2194 right.csv \u2192 " + (dir / "out").string());
  main.window->close();
  // The next window starts folded.
  MainWindow next = make_main_window(desktop);
  EXPECT_TRUE(next.app->files_folded());
}

}  // namespace
}  // namespace quellbrook
