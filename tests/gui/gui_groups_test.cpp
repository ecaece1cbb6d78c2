// The window's Groups tab on the offscreen platform: a rule file with groups, loaded
// and run, shows its group records; a run without groups hides the tab again.

#include <gtest/gtest.h>

#include <QTabWidget>
#include <QTableWidget>
#include <string>

#include "quellbrook/gui/groups_view.h"
#include "quellbrook/gui/gui.h"
#include "quellbrook/rules/config.h"
#include "support/gui_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

// Drives the main window through a load and a run of two rule files, one with a group rule and one
// without, over the same pair of CSV files. The second run must undo what the first made visible,
// so both share one window.
class GuiGroupsTest : public ::testing::Test, protected testing::WindowUnderTest {
 protected:
  void SetUp() override { app->set_out((dir / "out").string()); }
};

TEST_F(GuiGroupsTest, GroupRecordsShowInTheirTab) {
  app->set_left(dir.write("left.csv", "id,account,amount\na,4000,10\nb,4000,20\n").string());
  app->set_right(dir.write("right.csv", "id,account,amount\na,4000,10\nb,4000,21\n").string());
  Config config;
  config.keys = {ColumnRule{"ID", "id", "id"}};
  config.fields = {ColumnRule{"AMOUNT", "amount", "amount", "number"}};
  // Both rows carry account 4000, so they fall into one group whose amounts sum to 10+20=30 on the
  // left and 10+21=31 on the right.
  config.groups = GroupRule{
      {"account"}, {"account"}, {{"amount", "amount", "amount", GroupMeasureKind::sum, 0}}};
  // Queued before the click, since the load button takes its path from here.
  desktop->files = {save_config(config, dir / "rules.json").string()};
  click_text("Load rule JSON");
  click_text("Run comparison");
  auto* tabs = main.window->findChild<QTabWidget*>("tabs");
  ASSERT_NE(tabs, nullptr);
  GroupsView* view = app->groups_view();
  EXPECT_TRUE(tabs->isTabVisible(tabs->indexOf(view)));
  EXPECT_EQ(view->heading(),
            "Groups: FAIL \u2014 MATCH=0, DIFFERENT=1, MISSING_LEFT=0, MISSING_RIGHT=0");
  QTableWidget* table = view->table();
  // Stops the test here if the row is absent, because item() would return null below.
  ASSERT_EQ(table->rowCount(), 1);
  EXPECT_EQ(table->horizontalHeaderItem(0)->text().toStdString(), "account");
  EXPECT_EQ(table->item(0, 1)->text().toStdString(), "DIFFERENT");
  EXPECT_EQ(table->item(0, 3)->text().toStdString(), "30");
  EXPECT_EQ(table->item(0, 4)->text().toStdString(), "31");
  // Row a agrees on both sides, so only b is named as a cause.
  EXPECT_EQ(table->item(0, table->columnCount() - 1)->text().toStdString(), "b (DIFFERENT)");

  // Same keys and fields without groups, so only the group rule can account for the tab's change.
  config.groups.reset();
  desktop->files = {save_config(config, dir / "plain.json").string()};
  click_text("Load rule JSON");
  click_text("Run comparison");
  EXPECT_FALSE(tabs->isTabVisible(tabs->indexOf(view)));
}

}  // namespace
}  // namespace quellbrook
