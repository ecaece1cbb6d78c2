// The window's reconciliation depth on the offscreen platform: a date window typed
// in the rule builder, and what a run makes of it.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <string>

#include "quellbrook/gui/gui.h"
#include "quellbrook/rules/config.h"
#include "support/gui_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

class GuiDepthTest : public ::testing::Test, protected testing::WindowUnderTest {
 protected:
  void SetUp() override { app->set_out((dir / "out").string()); }
};

// Payment 1 is a day late (within the window), payment 2 a day early (outside it).
TEST_F(GuiDepthTest, DateWindowReachesTheGridAndTheRun) {
  app->set_left(dir.write("left.csv", "ID,Paid\n1,2024-03-04\n2,2024-03-04\n").string());
  app->set_right(dir.write("right.csv", "ID,Paid\n1,2024-03-05\n2,2024-03-03\n").string());
  click_text("Analyze columns");
  app->select_row(0);
  click_text("Set selected as KEY");
  app->select_row(1);
  EditorTexts editor{"COMPARE", "Paid", "Paid", "Paid", "text", "0"};
  editor.date_tolerance = "1";
  app->set_editor(editor);
  click_text("Apply / Add");
  ASSERT_EQ(desktop->errors.size(), 1u);
  EXPECT_EQ(desktop->errors[0], "Rule editor: date_tolerance applies to date rules only");

  editor.type = "date";
  editor.date_tolerance_direction = "right_later";
  app->set_editor(editor);
  // The direction list shows its short words.
  auto* direction = main.window->findChild<QComboBox*>("date_tolerance_direction");
  ASSERT_NE(direction, nullptr);
  EXPECT_EQ(direction->currentText().toStdString(), "later");
  EXPECT_EQ(app->editor().date_tolerance_direction, "right_later");
  click_text("Apply / Add");
  EXPECT_EQ(app->rows()[1].date_tolerance, "1.0");
  EXPECT_EQ(app->rows()[1].date_tolerance_direction, "right_later");
  auto* tree = main.window->findChild<QTreeWidget*>("rules");
  EXPECT_EQ(tree->topLevelItem(1)->text(7).toStdString(), "1.0 (right later)");

  click_text("Run comparison");
  Config used = load_config(dir / "out" / "used_config.json");
  EXPECT_EQ(used.fields.at(0).date_tolerance, 1.0);
  EXPECT_EQ(used.fields.at(0).date_tolerance_direction, DateWindowDirection::right_later);
  EXPECT_TRUE(app->status().starts_with("FAIL \u2014 DIFFERENT=1,")) << app->status();

  // A KEY row takes no window: the quick switch drops it.
  app->select_row(1);
  click_text("Set selected as KEY");
  EXPECT_EQ(app->rows()[1].date_tolerance, "");
  EXPECT_EQ(desktop->errors.size(), 1u);
}

}  // namespace
}  // namespace quellbrook
