// The window's database sides on the offscreen platform: the "Database…" dialog of
// each side, the file field that shows the database chosen, the analysis and the run
// that read it, rule files that bring one, and "Use a file". The database is a
// SQLite file made here.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <string>

#include "quellbrook/base/fileio.h"
#include "quellbrook/gui/database_dialog.h"
#include "quellbrook/gui/gui.h"
#include "quellbrook/rules/config.h"
#include "support/database_support.h"
#include "support/gui_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::press_ok;
using testing::with_dialog;

// Gives each test a window and a small SQLite database with two orders. Tests choose that database
// through the side's dialog or a rule file, then check what the side shows and what a run makes of
// it.
class GuiDatabaseTest : public ::testing::Test, protected testing::WindowUnderTest {
 protected:
  void SetUp() override {
    app->set_out((dir / "out").string());
    database_ = dir / "erp.sqlite";
    // NUMERIC affinity turns the quoted amounts into numbers, so '1.50' is stored as 1.5 and '2'
    // as the integer 2.
    testing::sqlite_run(database_,
                        "CREATE TABLE orders (id TEXT, amount NUMERIC); INSERT INTO orders "
                        "VALUES ('A', '1.50'), ('B', '2');");
  }

  // Analysis and runs may go on after the click returns, so this waits up to 60 seconds until the
  // window is idle. A failed ASSERT leaves this helper only; the calling test carries on.
  void click(const char* text) {
    click_text(text);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !app->busy(); }, 60000)) << text;
  }

  static void type(DatabaseDialog& dialog, const char* field, const std::string& text) {
    auto* entry = dialog.findChild<QLineEdit*>(field);
    ASSERT_NE(entry, nullptr) << field;
    entry->setText(QString::fromStdString(text));
  }

  // Chooses the SQLite file's orders table for the left side.
  void choose_left_table() {
    // The callback runs while the dialog is open. Accepted input closes it; a refusal leaves it
    // visible, and its problem text then explains the failed check.
    with_dialog<DatabaseDialog>(main.window.get(), "left_database", [&](DatabaseDialog& dialog) {
      dialog.findChild<QComboBox*>("driver")->setCurrentText("sqlite");
      type(dialog, "connection", database_.string());
      type(dialog, "table", "orders");
      press_ok(dialog);
      EXPECT_FALSE(dialog.isVisible()) << dialog.problem();
    });
  }

  std::filesystem::path database_;
};

TEST_F(GuiDatabaseTest, ATableChosenIsAnalysedRunAndSaved) {
  choose_left_table();
  ASSERT_TRUE(app->left_database());
  // The file field now holds a description instead of a path, which is why it is expected to be
  // read-only.
  EXPECT_EQ(app->left(), "Database: sqlite: " + database_.string() + ", table orders");
  EXPECT_TRUE(main.window->findChild<QLineEdit*>("left")->isReadOnly());
  app->set_right(dir.write("right.csv", "id,amount\nA,1.5\nB,2.00\n").string());

  // The rows selected below come from this analysis: row 0 is id and row 1 is amount.
  click("Analyze columns");
  // The streamed message is evaluated on failure only, when errors has an element, so front() is
  // not called on an empty list.
  EXPECT_TRUE(desktop->errors.empty()) << desktop->errors.front();
  app->select_row(0);
  click("Set selected as KEY");
  app->select_row(1);
  // Comparing as number lets the file's 2.00 match the stored 2; as text the two would differ.
  app->set_editor({"COMPARE", "amount", "amount", "amount", "number", "0"});
  click("Apply / Add");
  click("Run comparison");
  EXPECT_EQ(app->status(), "PASS \u2014 DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=2");
  Config used = load_config(dir / "out" / "used_config.json");
  EXPECT_EQ(used.left_database, app->left_database());
  // The evidence names the source without the "Database: " prefix that the window's field adds.
  EXPECT_NE(testing::read_file(dir / "out" / "evidence.json")
                .find("\"left_file\": \"sqlite: " + database_.string() + ", table orders\""),
            std::string::npos);
}

TEST_F(GuiDatabaseTest, APasswordInTheConnectionKeepsTheDialogOpenUnshown) {
  with_dialog<DatabaseDialog>(main.window.get(), "right_database", [](DatabaseDialog& dialog) {
    type(dialog, "connection", "host=db user=u password=hunter2");
    type(dialog, "table", "orders");
    press_ok(dialog);
    EXPECT_TRUE(dialog.isVisible());
    // The message must match in full, so the typed password cannot be repeated in it.
    EXPECT_EQ(dialog.problem(),
              "The right database connection must not hold a password; name the environment "
              "variable that holds it with password_env, or use a password file (.pgpass) or "
              "PGPASSWORD");
  });
  // The refused dialog was never accepted, so the side must stay without a database.
  EXPECT_FALSE(app->right_database());
}

TEST_F(GuiDatabaseTest, UseAFileAndBrowseMakeTheSideAFileAgain) {
  choose_left_table();
  with_dialog<DatabaseDialog>(main.window.get(), "left_database", [](DatabaseDialog& dialog) {
    // Opening the dialog again shows the earlier choice, so it can be changed without typing it
    // anew.
    EXPECT_EQ(dialog.texts().table, "orders");
    dialog.findChild<QPushButton*>("use_file")->click();
  });
  EXPECT_FALSE(app->left_database());
  // Going back to a file leaves the field empty and editable; the database description must not
  // remain as if it were a path.
  EXPECT_EQ(app->left(), "");
  EXPECT_FALSE(main.window->findChild<QLineEdit*>("left")->isReadOnly());

  choose_left_table();
  // Queues the answer for the file dialog that pick_left opens. The file is not created in this
  // test, as just the chosen path is checked.
  desktop->files = {(dir / "left.csv").string()};
  app->pick_left();
  EXPECT_FALSE(app->left_database());
  EXPECT_EQ(app->left(), (dir / "left.csv").string());
}

TEST_F(GuiDatabaseTest, ARuleFileWithADatabaseShowsItAndCountsItsFileFromItsFolder) {
  // The connection is relative to the rule file's folder: from rules, ../erp.sqlite leads to the
  // erp.sqlite that SetUp made in the directory above.
  dir.write("rules/db.json", R"({"left": {"database": {"driver": "sqlite",
    "connection": "../erp.sqlite", "query": "SELECT id, amount FROM orders"}},
    "keys": [{"name": "id", "left": "id", "right": "id"}],
    "fields": [{"name": "amount", "left": "amount", "right": "amount", "type": "number"}]})");
  desktop->files = {(dir / "rules" / "db.json").string()};
  click("Load rule JSON");
  ASSERT_TRUE(app->left_database());
  EXPECT_EQ(app->left_database()->connection, path_text(dir.path() / "erp.sqlite"));
  // A side read by query shows the query text where a chosen table would show its name.
  EXPECT_EQ(app->left(), "Database: sqlite: " + path_text(dir.path() / "erp.sqlite") +
                             ", query SELECT id, amount FROM orders");
}

}  // namespace
}  // namespace quellbrook
