// A balancing match in the window, on the offscreen platform: a rule file with
// "balance" loaded, run, and its sets shown in the Results view and the status.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <filesystem>
#include <string>

#include "gui/gui_fixture.h"
#include "quellbrook/gui/gui.h"
#include "quellbrook/gui/gui_results.h"
#include "quellbrook/gui/reconciliation_dialogs.h"
#include "quellbrook/rules/config.h"
#include "support/gui_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::GuiTest;

class GuiBalanceTest : public GuiTest {};

// The payments example: each set is one record whose note gives both sides' rows
// and totals, and the rule file saved again keeps the option.
TEST_F(GuiBalanceTest, SetRecordsShowTheirRowsAndTotals) {
  const std::filesystem::path examples = std::filesystem::path(QUELLBROOK_SOURCE_ROOT) / "examples";
  app->set_left((examples / "payments.csv").string());
  app->set_right((examples / "invoices_open.csv").string());
  app->set_out((dir / "out").string());
  const std::string saved = (dir / "saved.json").string();
  desktop->files = {(examples / "payment_rules_balance.json").string(), saved};
  click("Load rule JSON");
  click("Run comparison");
  EXPECT_NE(app->status().find("Balanced by AMOUNT: 5 sets (BALANCED=3, NOT_BALANCED=1, "
                               "UNREADABLE_AMOUNT=1)"),
            std::string::npos)
      << app->status();

  ResultsView* view = app->results();
  ASSERT_NE(view, nullptr);
  QAbstractItemModel* model = view->model();
  auto row_text = [model](int row) {
    std::string text;
    for (int column = 0; column < model->columnCount(); ++column) {
      text += model->data(model->index(row, column)).toString().toStdString() + "|";
    }
    return text;
  };
  // The view lists the records that are no MATCH: the two sets that do not balance.
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_NE(row_text(0).find("set does not balance: 1 left row totalling 300.00, 2 right rows "
                             "totalling 290.00"),
            std::string::npos)
      << row_text(0);
  EXPECT_NE(row_text(1).find("2 right rows totalling 320.00; 1 blank right"), std::string::npos)
      << row_text(1);

  click("Save rule JSON");
  Config config = load_config(saved);
  ASSERT_TRUE(config.balance.has_value());
  EXPECT_EQ(config.balance->amount, "AMOUNT");
  EXPECT_EQ(config.balance->max_set, 20);
  for (const testing::Shown& shown : desktop->shown) EXPECT_NE(shown.kind, "error") << shown.text;
}

// "Options…" shows the loaded rule file's balancing match; cleared, the run reports
// the repeated keys as before, and set again with a bound, the sets over it.
TEST_F(GuiBalanceTest, OptionsTurnTheMatchOffAndOn) {
  const std::filesystem::path examples = std::filesystem::path(QUELLBROOK_SOURCE_ROOT) / "examples";
  app->set_left((examples / "payments.csv").string());
  app->set_right((examples / "invoices_open.csv").string());
  app->set_out((dir / "out").string());
  desktop->files = {(examples / "payment_rules_balance.json").string()};
  click("Load rule JSON");
  testing::with_dialog<OptionsDialog>(main.window.get(), "options", [](OptionsDialog& dialog) {
    EXPECT_EQ(dialog.texts().balance_amount, "AMOUNT");
    EXPECT_EQ(dialog.texts().balance_max_set, "20");
    ReconciliationOptionTexts texts = dialog.texts();
    texts.balance_amount = "";
    texts.balance_max_set = "";
    dialog.set_texts(texts);
    testing::press_ok(dialog);
  });
  click("Run comparison");
  EXPECT_EQ(load_config(dir / "out" / "used_config.json").balance, std::nullopt);
  EXPECT_TRUE(app->status().find("DUPLICATE_RIGHT_KEYS=5") != std::string::npos) << app->status();

  testing::with_dialog<OptionsDialog>(main.window.get(), "options", [](OptionsDialog& dialog) {
    ReconciliationOptionTexts texts = dialog.texts();
    texts.balance_amount = "AMOUNT";
    texts.balance_max_set = "2";
    dialog.set_texts(texts);
    testing::press_ok(dialog);
  });
  click("Run comparison");
  EXPECT_NE(app->status().find("Balanced by AMOUNT: 5 sets (BALANCED=2, NOT_BALANCED=1, "
                               "UNREADABLE_AMOUNT=1, OVER_BOUND=1)"),
            std::string::npos)
      << app->status();
}

}  // namespace
}  // namespace quellbrook
