// The window's reconciliation depth on the offscreen platform: a date window typed
// in the rule builder, a side's "Scope…" and "Sources…", and what a run makes of them.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <string>

#include "quellbrook/gui/gui.h"
#include "quellbrook/gui/reconciliation_dialogs.h"
#include "quellbrook/gui/sources_dialog.h"
#include "quellbrook/rules/config.h"
#include "support/gui_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

class GuiDepthTest : public ::testing::Test, protected testing::WindowUnderTest {
 protected:
  void SetUp() override { app->set_out((dir / "out").string()); }

  template <typename Dialog>
  void with_dialog(const char* button, const std::function<void(Dialog&)>& use) {
    testing::with_dialog<Dialog>(main.window.get(), button, use);
  }

  // Analyzes the two files and makes the first row the KEY.
  void analyze(const std::string& left, const std::string& right) {
    app->set_left(dir.write("left.csv", left).string());
    app->set_right(dir.write("right.csv", right).string());
    click_text("Analyze columns");
    app->select_row(0);
    click_text("Set selected as KEY");
  }
};

// Payment 1 is a day late (within the window), payment 2 a day early (outside it).
TEST_F(GuiDepthTest, DateWindowReachesTheGridAndTheRun) {
  analyze("ID,Paid\n1,2024-03-04\n2,2024-03-04\n", "ID,Paid\n1,2024-03-05\n2,2024-03-03\n");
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

// Only open orders of the left file are compared; the status line and the
// reports say how many were left out.
TEST_F(GuiDepthTest, ScopeDialogReachesTheRun) {
  analyze("ID,Status,Amount\n1,open,5\n2,closed,6\n3,open,7\n", "ID,Amount\n1,5\n3,7\n");
  with_dialog<ScopeDialog>("left_scope", [](ScopeDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Scope \u2014 left file");
    EXPECT_EQ(dialog.texts(), ScopeTexts{});
    dialog.add_row();
    auto* table = dialog.findChild<QTableWidget*>("conditions");
    ASSERT_EQ(table->rowCount(), 1);
    auto* column = qobject_cast<QComboBox*>(table->cellWidget(0, 0));
    // The analysed headers are offered, after a blank.
    ASSERT_EQ(column->count(), 4);
    column->setCurrentIndex(2);
    qobject_cast<QComboBox*>(table->cellWidget(0, 1))->setCurrentText("between");
    qobject_cast<QLineEdit*>(table->cellWidget(0, 3))->setText("open");
    testing::press_ok(dialog);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.problem(),
              "Left scope, condition 1: between needs the type number, integer or date, not text");
    qobject_cast<QComboBox*>(table->cellWidget(0, 1))->setCurrentText("equals");
    testing::press_ok(dialog);
    EXPECT_FALSE(dialog.isVisible());
  });
  click_text("Run comparison");
  Config used = load_config(dir / "out" / "used_config.json");
  ASSERT_EQ(used.left_scope.conditions.size(), 1u);
  EXPECT_EQ(used.left_scope.conditions[0].column, "Status");
  EXPECT_TRUE(used.right_scope.empty());
  EXPECT_EQ(app->status(),
            "PASS \u2014 DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=2; Left scope "
            "(Status is 'open'): 1 row left out");
  // The dialog opens again with the scope, and Cancel keeps it.
  with_dialog<ScopeDialog>("left_scope", [](ScopeDialog& dialog) {
    ASSERT_EQ(dialog.texts().conditions.size(), 1u);
    EXPECT_EQ(dialog.texts().conditions[0].value, "open");
  });
  std::string saved = (dir / "saved.json").string();
  desktop->files = {saved};
  click_text("Save rule JSON");
  EXPECT_EQ(load_config(saved).left_scope, used.left_scope);
  EXPECT_TRUE(desktop->errors.empty());
}

// The left side is two sheets of a workbook with a column naming the month; the
// right side is two files.
TEST_F(GuiDepthTest, SourcesDialogReachesTheAnalysisAndTheRun) {
  testing::write_workbook(dir / "book.xlsx",
                          {testing::WorkbookSheet{"Jan", {{"ID", "Amount"}, {"1", 5.0}}},
                           testing::WorkbookSheet{"Feb", {{"Amount", "ID"}, {7.0, "2"}}},
                           testing::WorkbookSheet{"Notes", {{"Text"}}}});
  app->set_left((dir / "book.xlsx").string());
  app->set_right(dir.write("right.csv", "ID,Amount\n1,5\n").string());
  const std::string more = dir.write("more.csv", "Amount,ID\n7,2\n").string();
  click_text("Analyze columns");
  with_dialog<SourcesDialog>("left_sources", [](SourcesDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Sources \u2014 left file");
    auto* sheets = dialog.findChild<QListWidget*>("sheets");
    // The analysis found three sheets; none is ticked yet.
    ASSERT_EQ(sheets->count(), 3);
    sheets->item(0)->setCheckState(Qt::Checked);
    sheets->item(1)->setCheckState(Qt::Checked);
    dialog.findChild<QLineEdit*>("source_column")->setText("ID");
    testing::press_ok(dialog);
    EXPECT_FALSE(dialog.isVisible()) << "the clash shows at the analysis, not here";
    dialog.findChild<QLineEdit*>("source_column")->setText(" Month ");
  });
  // The dialog was closed by the first OK: the column clashes with a header.
  click_text("Analyze columns");
  ASSERT_EQ(desktop->errors.size(), 1u);
  EXPECT_EQ(desktop->errors[0],
            "Quellbrook: The source column ID is already a column of sheet 'Jan' of book.xlsx");
  with_dialog<SourcesDialog>("left_sources", [](SourcesDialog& dialog) {
    EXPECT_EQ(dialog.texts().sheets, (std::vector<std::string>{"Jan", "Feb"}));
    dialog.findChild<QLineEdit*>("source_column")->setText(" Month ");
    testing::press_ok(dialog);
  });
  desktop->files = {more};
  with_dialog<SourcesDialog>("right_sources", [](SourcesDialog& dialog) {
    dialog.findChild<QPushButton*>("add_file")->click();
    ASSERT_EQ(dialog.findChild<QListWidget*>("more_files")->count(), 1);
    testing::press_ok(dialog);
  });
  click_text("Analyze columns");
  EXPECT_EQ(app->left_headers(), (std::vector<std::string>{"ID", "Amount", "Month"}));
  app->select_row(0);
  click_text("Set selected as KEY");
  click_text("Run comparison");
  EXPECT_TRUE(app->status().starts_with("PASS \u2014")) << app->status();
  Config used = load_config(dir / "out" / "used_config.json");
  EXPECT_EQ(used.left_sheets, (SheetChoice{false, {"Jan", "Feb"}}));
  EXPECT_EQ(used.left_source_column, "Month");
  EXPECT_FALSE(used.left_sheet);
  const std::string evidence = testing::read_file(dir / "out" / "evidence.json");
  EXPECT_NE(evidence.find("more.csv"), std::string::npos);
  EXPECT_EQ(desktop->errors.size(), 1u);
}

}  // namespace
}  // namespace quellbrook
