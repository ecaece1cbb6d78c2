// The window's reconciliation settings on the offscreen platform: a relative
// tolerance typed in the rule builder, the "Options…" and "Context…" dialogs, what
// a run makes of them, and a rule file holding them loaded and saved unchanged.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "quellbrook/gui/gui.h"
#include "quellbrook/gui/reconciliation_dialogs.h"
#include "quellbrook/rules/config.h"
#include "support/gui_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::press_ok;

class GuiReconciliationTest : public ::testing::Test, protected testing::WindowUnderTest {
 protected:
  void SetUp() override { app->set_out((dir / "out").string()); }

  // Opens the dialog of this button and hands it to `use` while it is shown; a
  // dialog `use` leaves open is cancelled.
  template <typename Dialog>
  void with_dialog(const char* button, const std::function<void(Dialog&)>& use) {
    testing::with_dialog<Dialog>(main.window.get(), button, use);
  }
};

// Order 1 matches, order 2's amount is 4% off (within 5%), order 3's is 10% off.
TEST_F(GuiReconciliationTest, SettingsReachTheRunAndItsReports) {
  app->set_left(
      dir.write("left.csv", "ID,Amount,Customer\n1,100,Ann\n2,100,Bob\n3,100,Cy\n").string());
  app->set_right(
      dir.write("right.csv", "ID,Amount,Kunde\n1,100,Ann\n2,104,Bob\n3,110,Cy\n").string());
  click_text("Analyze columns");
  app->select_row(0);
  click_text("Set selected as KEY");
  app->select_row(1);
  // The editor refuses a relative tolerance on a text rule with the rule file's words.
  app->set_editor({"COMPARE", "Amount", "Amount", "Amount", "text", "0", "0.05"});
  click_text("Apply / Add");
  ASSERT_EQ(desktop->errors.size(), 1u);
  EXPECT_EQ(desktop->errors[0], "Rule editor: relative_tolerance applies to number rules only");
  app->set_editor({"COMPARE", "Amount", "Amount", "Amount", "number", "0", "0.05"});
  click_text("Apply / Add");
  EXPECT_EQ(app->rows()[1].relative_tolerance, "0.05");

  with_dialog<OptionsDialog>("options", [](OptionsDialog& dialog) {
    EXPECT_EQ(dialog.texts(), ReconciliationOptionTexts{});
    dialog.findChild<QLineEdit*>("allowed_difference_rate")->setText("1.5");
    press_ok(dialog);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.problem(), "allowed_difference_rate must be between 0 and 1, not 1.5");
    dialog.findChild<QCheckBox*>("field_statistics")->setChecked(true);
    dialog.findChild<QCheckBox*>("report_matches")->setChecked(false);
    dialog.findChild<QLineEdit*>("allowed_difference_rate")->setText("");
    dialog.findChild<QLineEdit*>("allowed_differences")->setText("1");
    press_ok(dialog);
    EXPECT_FALSE(dialog.isVisible());
  });
  with_dialog<ContextDialog>("context", [](ContextDialog& dialog) {
    EXPECT_TRUE(dialog.texts().empty());
    dialog.add_row();
    auto* table = dialog.findChild<QTableWidget*>("context");
    ASSERT_EQ(table->rowCount(), 1);
    qobject_cast<QLineEdit*>(table->cellWidget(0, 0))->setText("Customer");
    auto* left = qobject_cast<QComboBox*>(table->cellWidget(0, 1));
    // The analysed headers are offered, after a blank for none.
    ASSERT_EQ(left->count(), 4);
    EXPECT_EQ(left->itemText(3).toStdString(), "Customer");
    left->setCurrentIndex(3);
    qobject_cast<QComboBox*>(table->cellWidget(0, 2))->setEditText("Kunde");
    press_ok(dialog);
    EXPECT_FALSE(dialog.isVisible());
  });

  click_text("Run comparison");
  Config used = load_config(dir / "out" / "used_config.json");
  EXPECT_EQ(used.fields.at(0).relative_tolerance, 0.05);
  EXPECT_TRUE(used.field_statistics);
  EXPECT_FALSE(used.report_matches);
  EXPECT_EQ(used.allowed_differences, 1);
  EXPECT_EQ(used.context, (std::vector<ContextColumn>{{"Customer", "Customer", "Kunde"}}));
  // One row differs, within the allowance.
  EXPECT_TRUE(app->status().starts_with("PASS")) << app->status();
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "field_statistics.csv"));
  std::string differences = testing::read_file(dir / "out" / "differences.csv");
  EXPECT_EQ(differences.find("MATCH"), std::string::npos) << differences;
  EXPECT_NE(differences.find("DIFFERENT"), std::string::npos) << differences;
  EXPECT_NE(differences.find("Customer (left),Customer (right)"), std::string::npos) << differences;
  EXPECT_NE(differences.find("Cy,Cy"), std::string::npos) << differences;
  EXPECT_TRUE(desktop->errors.size() == 1u);
}

// The example rule file with every reconciliation setting: saved from the window it
// is what the rule file writer makes of it, and a second round leaves it unchanged.
TEST_F(GuiReconciliationTest, ExampleRuleFileSavesUnchanged) {
  std::filesystem::path example =
      std::filesystem::path(QUELLBROOK_SOURCE_ROOT) / "examples" / "order_rules_reconcile.json";
  Config config = load_config(example);
  std::filesystem::path written = save_config(config, dir / "written.json");
  std::string once = (dir / "once.json").string();
  std::string twice = (dir / "twice.json").string();
  desktop->files = {example.string(), once, once, twice};
  click_text("Load rule JSON");
  EXPECT_EQ(app->rows()[3].relative_tolerance, "0.05");
  // The dialogs open with the file's settings; OK without a change keeps them.
  with_dialog<OptionsDialog>("options", [](OptionsDialog& dialog) {
    EXPECT_EQ(dialog.texts(), (ReconciliationOptionTexts{true, false, "", ""}));
    press_ok(dialog);
  });
  with_dialog<ContextDialog>("context", [&](ContextDialog& dialog) {
    EXPECT_EQ(dialog.texts(), context_texts(config));
    press_ok(dialog);
  });
  click_text("Save rule JSON");
  EXPECT_EQ(testing::read_file(once), testing::read_file(written));
  click_text("Load rule JSON");
  click_text("Save rule JSON");
  EXPECT_EQ(testing::read_file(twice), testing::read_file(written));
  EXPECT_TRUE(desktop->errors.empty());
}

}  // namespace
}  // namespace quellbrook
