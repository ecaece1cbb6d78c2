// The Results view as a workspace, on the offscreen platform: a report too large for
// a browser is not opened, differences-only reports on request, the row detail,
// copying and exporting the records shown, the shortcuts and the frozen key column.

#include "quellbrook/gui/gui_results.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/gui_fixture.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/gui/gui.h"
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

}  // namespace
}  // namespace quellbrook
