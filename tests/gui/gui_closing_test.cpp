// Closing the month in the window on the offscreen platform: the Results view's
// "Ageing" column and filter, and the "Sign off…" dialog with its refusals, its key
// file and the status line.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <string>

#include "quellbrook/base/fileio.h"
#include "quellbrook/gui/gui.h"
#include "quellbrook/gui/gui_results.h"
#include "quellbrook/gui/reconciliation_dialogs.h"
#include "quellbrook/review/register.h"
#include "quellbrook/review/sign_off.h"
#include "quellbrook/window_model/result_table.h"
#include "support/gui_support.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using testing::press_ok;

class GuiClosingTest : public ::testing::Test, protected testing::WindowUnderTest {
 protected:
  void SetUp() override {
    app->set_out((dir / "out").string());
    app->set_left(dir.write("left.csv", "ID,Amount\n1,100\n2,200\n3,300\n").string());
    app->set_right(dir.write("right.csv", "ID,Amount\n1,100\n2,250\n4,400\n").string());
    click_text("Analyze columns");
    app->select_row(0);
    click_text("Set selected as KEY");
    app->set_register_text(register_file.string());
    click_text("Run comparison");
  }

  ResultsModel* model() { return app->results()->model(); }

  QPushButton* sign_off_button() { return main.window->findChild<QPushButton*>("sign_off"); }

  // Presses "Sign off…" and hands the dialog to `use`; a dialog `use` leaves open is
  // cancelled.
  void sign_off(const std::function<void(SignOffDialog&)>& use) {
    testing::with_dialog<SignOffDialog>(main.window.get(), "sign_off", use);
  }

  static void fill(SignOffDialog& dialog, const SignOffTexts& texts) {
    dialog.set_texts(texts);
    press_ok(dialog);
  }

  fs::path register_file = dir / "monthly.register.json";
};

TEST_F(GuiClosingTest, AgeingColumnAndFilter) {
  ASSERT_EQ(model()->columnCount(), RESULT_COLUMN_COUNT);
  EXPECT_EQ(model()->headerData(AGEING_COLUMN, Qt::Horizontal).toString(), "Ageing");
  // Every difference is new today: open 0 days.
  ASSERT_GT(model()->rowCount(), 0);
  EXPECT_EQ(model()->data(model()->index(0, AGEING_COLUMN)).toString(), "0");
  EXPECT_TRUE(model()
                  ->data(model()->index(0, AGEING_COLUMN), Qt::ToolTipRole)
                  .toString()
                  .startsWith("Open 0 days, first seen "));
  auto* ageing = app->results()->findChild<QComboBox*>("results_ageing");
  ASSERT_NE(ageing, nullptr);
  ASSERT_EQ(ageing->count(), 5);
  EXPECT_EQ(ageing->itemText(0), "All ages");
  EXPECT_EQ(ageing->itemText(1), "0-30 days 3");
  EXPECT_EQ(ageing->itemText(4), "over 90 days 0");
  app->results()->set_age_bucket(3);
  EXPECT_EQ(model()->rowCount(), 0);
  app->results()->set_age_bucket(0);
  EXPECT_EQ(model()->rowCount(), 3);
  app->results()->set_age_bucket(std::nullopt);
  EXPECT_EQ(model()->rowCount(), 3);
}

// The dialog stays open with what stops a sign-off; once it succeeds the register
// keeps it and the status line says so, and so does the next run's.
TEST_F(GuiClosingTest, SignOffDialogRefusesThenSignsWithAKey) {
  {
    Register kept = load_register(register_file);
    Explanation explanation;
    explanation.reason = "Booked late";
    explanation.who = "J. Doe";
    explain_last_run(kept, {{"2", "Amount"}}, explanation);
    save_register(kept, register_file);
  }
  const testing::KeyFiles keys = testing::write_key_files(dir / "keys", "close");
  const fs::path shared = dir.write("keys/shared.pem", testing::read_file(keys.private_key));
  fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  ASSERT_NE(sign_off_button(), nullptr);
  ASSERT_TRUE(sign_off_button()->isEnabled());
  const std::string before = testing::read_file(register_file);

  desktop->files = {keys.private_key.string()};
  sign_off([&](SignOffDialog& dialog) {
    fill(dialog, {"", "October close", "", false});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.problem(), "A sign-off needs the name of who signs off");
    fill(dialog, {"J. Doe", "October close", "", false});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.problem(),
              "J. Doe explained 1 open difference of the run (key \"2\", field \"Amount\") and "
              "may not also sign it off: another person signs off, unless own explanations are "
              "allowed");
    fill(dialog, {"A. Lee", "October close", shared.string(), false});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.problem(), "The key file " + path_text(shared) +
                                    " may be read by others (permissions 0644): make it "
                                    "readable by its owner only (chmod 600)");
    EXPECT_EQ(testing::read_file(register_file), before);
    // "Browse…" fills the key file from the file dialog.
    dialog.set_texts({"A. Lee", "October close", "", false});
    dialog.findChild<QPushButton*>("browse_key")->click();
    EXPECT_EQ(dialog.texts().key_file, keys.private_key.string());
    press_ok(dialog);
    EXPECT_FALSE(dialog.isVisible());
  });

  const Register kept = load_register(register_file);
  ASSERT_EQ(kept.sign_offs.size(), 1u);
  const SignOff& made = kept.sign_offs[0];
  EXPECT_EQ(made.by(), "A. Lee");
  EXPECT_EQ(made.facts.find("note")->as_string(), "October close");
  EXPECT_FALSE(made.job().has_value());
  EXPECT_TRUE(verify_sign_off(kept, made, read_public_key(keys.public_key)).verified());
  EXPECT_EQ(app->status(),
            "Signed off in " + path_text(resolve_path(register_file)) + ": " + sign_off_text(made));

  // The next run shows the last sign-off after its review; the dialog offers the name.
  click_text("Run comparison");
  EXPECT_TRUE(app->status().ends_with("; Last sign-off: " + sign_off_text(made))) << app->status();
  sign_off([](SignOffDialog& dialog) {
    EXPECT_EQ(dialog.texts().by, "A. Lee");
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("allow_own")->isChecked());
  });
}

// A result without a register has nothing to sign off.
TEST_F(GuiClosingTest, WithoutARegisterThereIsNoSignOff) {
  app->set_register_text("");
  click_text("Run comparison");
  ASSERT_NE(sign_off_button(), nullptr);
  EXPECT_FALSE(sign_off_button()->isEnabled());
  EXPECT_FALSE(app->results()->findChild<QComboBox*>("results_ageing")->isVisible());
}

}  // namespace
}  // namespace quellbrook
