// The window's review register on the offscreen platform: the Register row, runs
// reviewed against it, the review columns and filter of the Results view, the
// "Explain…" dialog, and a register in use or damaged.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quellbrook/base/fileio.h"
#include "quellbrook/gui/gui.h"
#include "quellbrook/gui/gui_results.h"
#include "quellbrook/gui/reconciliation_dialogs.h"
#include "quellbrook/review/register.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/window_model/result_table.h"
#include "support/gui_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::press_ok;
using testing::read_file;

constexpr const char* LEFT = "ID,Amount\n1,100\n2,200\n3,300\n5,500\n";
// Run 1: 2, 3 and 5 differ, 4 is missing on the left.
constexpr const char* RIGHT_FIRST = "ID,Amount\n1,100\n2,250\n3,350\n4,400\n5,555\n";
// Run 2: 3 now agrees.
constexpr const char* RIGHT_SECOND = "ID,Amount\n1,100\n2,250\n3,300\n4,400\n5,555\n";

class GuiReviewTest : public ::testing::Test, protected testing::WindowUnderTest {
 protected:
  void SetUp() override {
    app->set_out((dir / "out").string());
    app->set_left(dir.write("left.csv", LEFT).string());
    app->set_right(dir.write("right.csv", RIGHT_FIRST).string());
  }

  QPushButton* button(const char* text) {
    for (QPushButton* b : main.window->findChildren<QPushButton*>()) {
      if (b->text() == text || b->objectName() == text) return b;
    }
    ADD_FAILURE() << text;
    return nullptr;
  }

  // Analyses the files and makes ID the key.
  void prepare_rules() {
    click_text("Analyze columns");
    app->select_row(0);
    click_text("Set selected as KEY");
    ASSERT_EQ(app->rows().at(0).role, "KEY");
  }

  ResultsModel* model() { return app->results()->model(); }

  std::string cell(int row, int column) {
    return model()->data(model()->index(row, column)).toString().toStdString();
  }

  // The shown row of a key, or -1.
  int row_of(const std::string& key) {
    for (int row = 0; row < model()->rowCount(); ++row) {
      if (cell(row, KEY_COLUMN) == key) return row;
    }
    return -1;
  }

  // "STATUS REASON" of a key's record as the view shows it.
  std::string review_of(const std::string& key) {
    int row = row_of(key);
    if (row < 0) return "(not shown)";
    return cell(row, REVIEW_STATUS_COLUMN) + " " + cell(row, REVIEW_REASON_COLUMN);
  }

  void select_keys(const std::vector<std::string>& keys) {
    QTableView* view = app->results()->view();
    view->clearSelection();
    for (const std::string& key : keys) {
      int row = row_of(key);
      ASSERT_GE(row, 0) << key;
      view->selectionModel()->select(model()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  // Presses "Explain…" and hands the dialog to `use` while it is shown; a dialog
  // `use` leaves open is cancelled.
  void explain(const std::function<void(ExplainDialog&)>& use) {
    bool shown = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = dynamic_cast<ExplainDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      shown = true;
      use(*dialog);
      if (dialog->isVisible()) dialog->reject();
    });
    QPushButton* found = button("explain");
    ASSERT_NE(found, nullptr);
    ASSERT_TRUE(found->isEnabled());
    found->click();
    EXPECT_TRUE(shown);
  }

  // Fills the dialog and presses OK.
  static void fill(ExplainDialog& dialog, const ExplanationTexts& texts) {
    dialog.findChild<QLineEdit*>("reason")->setText(QString::fromStdString(texts.reason));
    dialog.findChild<QLineEdit*>("who")->setText(QString::fromStdString(texts.who));
    dialog.findChild<QComboBox*>("status")->setCurrentText(QString::fromStdString(texts.status));
    dialog.findChild<QLineEdit*>("expires")->setText(QString::fromStdString(texts.expires));
    press_ok(dialog);
  }
};

// Three monthly runs through the window: all new; two explained from the Results
// view; then explained, recurring and resolved, narrowed by the review filter; and,
// with the last one explained and a rule file that passes explained runs, PASS.
TEST_F(GuiReviewTest, ThreeRunsExplainFilterAndPassWhenExplained) {
  const std::filesystem::path register_file = dir / "registers" / "monthly.register.json";
  prepare_rules();
  // A register that does not exist yet is a new, empty one (its folder too).
  app->set_register_text(register_file.string());
  click_text("Run comparison");
  EXPECT_EQ(app->status(),
            "FAIL \u2014 DIFFERENT=3, DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=1, "
            "MISSING_LEFT=1; Review: NEW=4, RECURRING=0, EXPLAINED=0, RESOLVED=0");
  ASSERT_EQ(model()->columnCount(), RESULT_COLUMN_COUNT);
  EXPECT_EQ(model()->headerData(REVIEW_STATUS_COLUMN, Qt::Horizontal).toString(), "REVIEW_STATUS");
  EXPECT_EQ(review_of("2"), "NEW ");
  EXPECT_EQ(load_register(register_file).last_run->records.size(), 4u);
  // The window names the register by its absolute path.
  const std::string register_text = path_text(resolve_path(register_file));
  Config used = load_config(dir / "out" / "used_config.json");
  EXPECT_EQ(used.register_file, register_text);
  EXPECT_TRUE(used.fingerprints);
  const std::string first_report = read_file(dir / "out" / "differences.csv");

  // Explain… waits for a selected difference.
  EXPECT_FALSE(button("explain")->isEnabled());
  app->results()->set_status_shown(RecordStatus::match, true);
  select_keys({"1"});
  EXPECT_FALSE(button("explain")->isEnabled());
  app->results()->set_status_shown(RecordStatus::match, false);
  select_keys({"2", "4"});
  explain([](ExplainDialog& dialog) {
    // A refused text keeps the dialog open with the register's message.
    fill(dialog, {"", "J. Doe", "explained", ""});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.problem(), "An explanation needs a reason");
    fill(dialog, {"Timing", "J. Doe", "explained", "31.01.2027"});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.problem(),
              "Cannot explain differences: the expiry \"31.01.2027\" is not a date written "
              "YYYY-MM-DD");
    fill(dialog, {" Timing ", "J. Doe", "explained", ""});
    EXPECT_FALSE(dialog.isVisible());
  });
  Register kept = load_register(register_file);
  ASSERT_EQ(kept.entries.size(), 2u);
  EXPECT_EQ(kept.entries[0].key, "2");
  EXPECT_EQ(kept.entries[0].field, "Amount");
  EXPECT_EQ(kept.entries[0].left_value, "200");
  EXPECT_EQ(kept.entries[0].right_value, "250");
  EXPECT_EQ(kept.entries[0].reason, "Timing");
  EXPECT_EQ(kept.entries[0].who, "J. Doe");
  EXPECT_EQ(kept.entries[1].key, "4");
  // The view shows them explained at once; the reports stay as they were written.
  EXPECT_EQ(review_of("2"), "EXPLAINED Timing");
  EXPECT_EQ(review_of("4"), "EXPLAINED Timing");
  EXPECT_EQ(review_of("3"), "NEW ");
  EXPECT_EQ(app->status(), "Explained 2 differences in " + register_text +
                               "; the reports of the next run show them EXPLAINED");
  EXPECT_EQ(read_file(dir / "out" / "differences.csv"), first_report);

  // Run 2: 3 agrees now.
  app->set_right(dir.write("right.csv", RIGHT_SECOND).string());
  click_text("Run comparison");
  EXPECT_TRUE(app->status().ends_with("Review: NEW=0, RECURRING=1, EXPLAINED=2, RESOLVED=1"))
      << app->status();
  EXPECT_EQ(review_of("5"), "RECURRING ");
  EXPECT_NE(read_file(dir / "out" / "differences.csv").find("EXPLAINED,Timing"), std::string::npos);
  // The review filter narrows the table; a resolved key is a MATCH record.
  app->results()->set_review_status(ReviewStatus::explained);
  EXPECT_EQ(app->results()->shown_text(), "Showing 2 of 5 records");
  EXPECT_EQ(review_of("2"), "EXPLAINED Timing");
  app->results()->set_review_status(ReviewStatus::resolved);
  EXPECT_EQ(model()->rowCount(), 0);
  app->results()->set_status_shown(RecordStatus::match, true);
  EXPECT_EQ(app->results()->shown_text(), "Showing 1 of 5 records");
  EXPECT_EQ(review_of("3"), "RESOLVED ");
  app->results()->set_review_status(ReviewStatus::recurring);
  ASSERT_EQ(model()->rowCount(), 1);
  select_keys({"5"});
  explain([](ExplainDialog& dialog) {
    // Who is offered as typed last time.
    EXPECT_EQ(dialog.texts().who, "J. Doe");
    fill(dialog, {"Agreed correction", "", "accepted", "2099-12-31"});
  });
  // Explained, the record leaves the RECURRING filter.
  EXPECT_EQ(model()->rowCount(), 0);
  EXPECT_EQ(load_register(register_file).entries.at(2).status, ENTRY_ACCEPTED);
  EXPECT_EQ(load_register(register_file).entries.at(2).expires, "2099-12-31");

  // A rule file that names the register (from its own folder) and passes explained
  // runs fills the Register row.
  const std::filesystem::path rules =
      dir.write("rules.json",
                R"({"keys": [{"name": "ID", "left": "ID", "right": "ID", "type": "text"}],
          "fields": [{"name": "Amount", "left": "Amount", "right": "Amount", "type": "number"}],
          "options": {"pass_when_explained": true},
          "register": "registers/monthly.register.json"})");
  app->set_register_text("");
  desktop->files = {rules.string()};
  click_text("Load rule JSON");
  EXPECT_EQ(app->register_text(), path_text(register_file));
  click_text("Run comparison");
  EXPECT_EQ(app->status(),
            "PASS \u2014 DIFFERENT=2, DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=2, "
            "MISSING_LEFT=1; Review: NEW=0, RECURRING=0, EXPLAINED=3, RESOLVED=0");

  // Saved again, the rule file names the register by its absolute path.
  desktop->files = {(dir / "saved.json").string()};
  click_text("Save rule JSON");
  Config saved = load_config(dir / "saved.json");
  EXPECT_EQ(saved.register_file, register_text);
  EXPECT_TRUE(saved.fingerprints);
  EXPECT_TRUE(saved.pass_when_explained);
  // A rule file naming none clears the row; the window then runs without one.
  const std::filesystem::path plain =
      dir.write("plain.json",
                R"({"keys": [{"name": "ID", "left": "ID", "right": "ID", "type": "text"}],
          "fields": [{"name": "Amount", "left": "Amount", "right": "Amount", "type": "number"}]})");
  desktop->files = {plain.string()};
  click_text("Load rule JSON");
  EXPECT_EQ(app->register_text(), "");
  EXPECT_TRUE(desktop->errors.empty()) << desktop->errors.front();
}

// Without a register the Results view is as before; a register in use or damaged is
// an error box and changes nothing, neither the register nor the reports.
TEST_F(GuiReviewTest, WithoutARegisterOrWithOneInUseOrDamaged) {
  prepare_rules();
  click_text("Run comparison");
  EXPECT_EQ(model()->columnCount(), REVIEW_STATUS_COLUMN);
  EXPECT_FALSE(app->results()->findChild<QComboBox*>("results_review")->isVisibleTo(app));
  select_keys({"2"});
  EXPECT_FALSE(button("explain")->isEnabled());
  Config used = load_config(dir / "out" / "used_config.json");
  EXPECT_EQ(used.register_file, std::nullopt);
  EXPECT_FALSE(used.fingerprints);

  const std::filesystem::path register_file = dir / "monthly.register.json";
  app->set_register_text(register_file.string());
  click_text("Run comparison");
  EXPECT_TRUE(app->results()->findChild<QComboBox*>("results_review")->isVisibleTo(app));
  const std::string report = read_file(dir / "out" / "differences.csv");
  const std::string kept = read_file(register_file);
  const std::string register_text = path_text(resolve_path(register_file));
  select_keys({"2"});
  {
    platform::FileLock held = lock_register(register_file);
    explain([](ExplainDialog& dialog) { fill(dialog, {"Timing", "", "explained", ""}); });
    ASSERT_EQ(desktop->errors.size(), 1u);
    EXPECT_EQ(desktop->errors[0],
              "Explain: The register " + register_text + " is in use by another run");
    EXPECT_EQ(review_of("2"), "NEW ");
    // A run waits for nothing: it stops before the comparison, the reports untouched.
    click_text("Run comparison");
    ASSERT_EQ(desktop->errors.size(), 2u);
    EXPECT_TRUE(desktop->errors[1].starts_with("Quellbrook: The register " + register_text +
                                               " is in use by another run"))
        << desktop->errors[1];
    EXPECT_EQ(app->status(), "ERROR");
  }
  EXPECT_EQ(read_file(register_file), kept);
  EXPECT_EQ(read_file(dir / "out" / "differences.csv"), report);

  // A damaged register is refused as well and left as it is.
  click_text("Run comparison");
  EXPECT_EQ(review_of("2"), "RECURRING ");
  select_keys({"2"});
  write_text_file(register_file, "{\"entries\": 1}");
  explain([](ExplainDialog& dialog) { fill(dialog, {"Timing", "", "explained", ""}); });
  ASSERT_EQ(desktop->errors.size(), 3u);
  EXPECT_EQ(desktop->errors[2],
            "Explain: The register " + register_text + " is not valid: \"entries\" must be a list");
  EXPECT_EQ(review_of("2"), "RECURRING ");
  EXPECT_EQ(read_file(register_file), "{\"entries\": 1}");
  // The register may not be one of the files compared.
  app->set_register_text(app->right());
  click_text("Run comparison");
  ASSERT_EQ(desktop->errors.size(), 4u);
  EXPECT_TRUE(
      desktop->errors[3].starts_with("Quellbrook: Output would replace the right input "
                                     "file: "))
      << desktop->errors[3];
  EXPECT_EQ(read_file(dir / "right.csv"), RIGHT_FIRST);
}

// The window refuses a register as the command line does: one of the run's own
// outputs, or another file that is no register, is an error box, and neither it nor
// the reports change.
TEST_F(GuiReviewTest, AReportOrAnotherFileIsNoRegister) {
  prepare_rules();
  click_text("Run comparison");
  const std::string report = read_file(dir / "out" / "differences.csv");
  const std::filesystem::path settings = dir.write("settings.json", "{\"theme\": \"dark\"}");
  struct Case {
    std::filesystem::path register_file;
    std::string error;
  } cases[] = {
      {dir / "out" / "evidence.json", "The register " +
                                          path_text(resolve_path(dir / "out" / "evidence.json")) +
                                          " is one of the run's outputs"},
      {dir / "out" / "fingerprints.json",
       "The register " + path_text(resolve_path(dir / "out" / "fingerprints.json")) +
           " is one of the run's outputs"},
      {settings, "The file " + path_text(resolve_path(settings)) +
                     " is no review register: it has no \"register_version\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.register_file.string());
    const bool existed = std::filesystem::exists(c.register_file);
    const std::string before = existed ? read_file(c.register_file) : "";
    desktop->errors.clear();
    app->set_register_text(c.register_file.string());
    click_text("Run comparison");
    ASSERT_EQ(desktop->errors.size(), 1u);
    EXPECT_TRUE(desktop->errors[0].starts_with("Quellbrook: " + c.error)) << desktop->errors[0];
    EXPECT_EQ(app->status(), "ERROR");
    EXPECT_EQ(std::filesystem::exists(c.register_file), existed);
    if (existed) {
      EXPECT_EQ(read_file(c.register_file), before);
    }
    EXPECT_EQ(read_file(dir / "out" / "differences.csv"), report);
  }
}

}  // namespace
}  // namespace quellbrook
