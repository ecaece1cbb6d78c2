// The window's read options on the offscreen platform: the "Read options…" dialog
// of each side, what the Files panel says of how each file was read, the fallback
// notice in the status, and rule files and profiles that keep their read options.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quellbrook/gui/gui.h"
#include "quellbrook/gui/read_options_dialog.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/profiles.h"
#include "support/gui_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::press_ok;

class GuiReadOptionsTest : public ::testing::Test, protected testing::WindowUnderTest {
 protected:
  void SetUp() override { app->set_out((dir / "out").string()); }

  // Clicks the button of this object name and waits for the action it started.
  void click(const char* name) {
    auto* found = main.window->findChild<QPushButton*>(name);
    ASSERT_NE(found, nullptr) << name;
    found->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !app->busy(); }, 60000)) << name;
  }

  // Opens a side's dialog with its button and hands it to `use` while it is shown;
  // a dialog `use` leaves open is cancelled.
  void with_dialog(const char* button, const std::function<void(ReadOptionsDialog&)>& use) {
    bool shown = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = dynamic_cast<ReadOptionsDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      shown = true;
      use(*dialog);
      if (dialog->isVisible()) dialog->reject();
    });
    click(button);
    EXPECT_TRUE(shown) << button;
  }

  static void type(ReadOptionsDialog& dialog, const char* member, const char* text) {
    auto* field = dialog.findChild<QComboBox*>(member);
    ASSERT_NE(field, nullptr) << member;
    field->setEditText(QString::fromUtf8(text));
  }
};

// The error names the dialog, and the dialog shows the file's first lines as they
// stand in it: nobody needs an editor to find the header on line 3.
TEST_F(GuiReadOptionsTest, DialogShowsTheFirstLinesOfTheFile) {
  app->set_left(dir.write("left.csv", "Orders M\xE4rz\n\nID;Name\n1;M\xFCller\n").string());
  app->set_right(dir.write("right.csv", "ID,Name\n1,M\u00FCller\n").string());
  click_text("Analyze columns");
  ASSERT_EQ(desktop->errors.size(), 1u);
  EXPECT_TRUE(desktop->errors[0].ends_with(
      "\nOpen Read options\u2026 of the left file and choose its Encoding (windows-1252 or "
      "latin-1 for most Western European exports); the dialog shows the file's first lines as "
      "they are."))
      << desktop->errors[0];
  with_dialog("left_read_options", [](ReadOptionsDialog& dialog) {
    EXPECT_EQ(dialog.preview(),
              "First lines of left.csv, as they stand in it:\n\u25B8 1  Orders M\\xe4rz\n  2  \n"
              "  3  ID;Name\n  4  1;M\\xfcller");
    type(dialog, "encoding", "windows-1252");
    type(dialog, "header_row", "3");
    EXPECT_EQ(dialog.preview(),
              "First lines of left.csv, as they stand in it:\n  1  Orders M\u00e4rz\n  2  \n"
              "\u25B8 3  ID;Name\n  4  1;M\u00fcller");
  });
}

// A European export in Windows-1252 with two title lines, against a plain UTF-8 file.
TEST_F(GuiReadOptionsTest, DialogOptionsReachTheAnalysisTheRunAndItsRuleFile) {
  app->set_left(dir.write("left.csv", "Orders\n\nID;Name;Amount\n1;M\xFCller;1.234,5\n").string());
  app->set_right(dir.write("right.csv", "ID,Name,Amount\n1,M\u00FCller,1234.5\n").string());
  with_dialog("left_read_options", [](ReadOptionsDialog& dialog) {
    EXPECT_EQ(dialog.texts(), ReadOptionsTexts{});
    type(dialog, "encoding", "windows-1252");
    type(dialog, "delimiter", ";");
    type(dialog, "header_row", "3");
    type(dialog, "decimal_separator", ",");
    press_ok(dialog);
    EXPECT_FALSE(dialog.isVisible());
  });
  ReadOptions left;
  left.encoding = TextEncoding::windows_1252;
  left.delimiter = ';';
  left.header_row = 3;
  left.decimal_separator = ',';
  EXPECT_EQ(app->left_read_options(), left);
  EXPECT_EQ(app->right_read_options(), ReadOptions{});

  click_text("Analyze columns");
  EXPECT_EQ(app->left_reading(), "Windows-1252, delimiter Semicolon, quote \", header line 3");
  EXPECT_EQ(app->right_reading(), "UTF-8, delimiter Comma, quote \", header line 1");
  app->select_row(0);
  click_text("Set selected as KEY");
  app->select_row(2);
  app->set_editor({"COMPARE", "Amount", "Amount", "Amount", "number", "0"});
  click_text("Apply / Add");
  click_text("Run comparison");
  EXPECT_EQ(app->status(), "PASS \u2014 DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=1");
  Config used = load_config(dir / "out" / "used_config.json");
  EXPECT_EQ(used.left_read_options, left);
  EXPECT_EQ(used.right_read_options, ReadOptions{});

  // The dialog opens with what was set; Cancel keeps it.
  with_dialog("left_read_options", [](ReadOptionsDialog& dialog) {
    EXPECT_EQ(dialog.texts(),
              (ReadOptionsTexts{"windows-1252", ";", "auto", "3", "none", ",", "auto", "auto"}));
    type(dialog, "encoding", "auto");
  });
  EXPECT_EQ(app->left_read_options(), left);

  std::string target = (dir / "rules.json").string();
  desktop->files = {target};
  click_text("Save rule JSON");
  EXPECT_EQ(load_config(target).left_read_options, left);
  EXPECT_TRUE(desktop->errors.empty());
}

// An export that ends every line in a delimiter is analysed once its empty trailing
// column is dropped.
TEST_F(GuiReadOptionsTest, EmptyTrailingColumnsAreDroppedByChoice) {
  app->set_left(dir.write("left.csv", "ID;Name;\n1;A;\n2;B;\n").string());
  app->set_right(dir.write("right.csv", "ID,Name\n1,A\n2,B\n").string());
  click_text("Analyze columns");
  ASSERT_EQ(desktop->errors.size(), 1u);
  with_dialog("left_read_options", [](ReadOptionsDialog& dialog) {
    type(dialog, "trailing_empty_columns", "drop");
    press_ok(dialog);
  });
  ReadOptions left;
  left.drop_trailing_empty_columns = true;
  EXPECT_EQ(app->left_read_options(), left);
  click_text("Analyze columns");
  EXPECT_EQ(desktop->errors.size(), 1u);
  EXPECT_EQ(app->left_reading(), "UTF-8, delimiter Semicolon, quote \", header line 1");
}

TEST_F(GuiReadOptionsTest, RefusedTextsKeepTheDialogOpenAndTheOptions) {
  with_dialog("right_read_options", [](ReadOptionsDialog& dialog) {
    type(dialog, "delimiter", "ab");
    press_ok(dialog);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.problem(),
              "Unsupported delimiter 'ab' for the right file; expected one ASCII character "
              "other than a line break (\"\\t\" for tab)");
    // Defaults put every field back to the automatic reading.
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::RestoreDefaults)->click();
    EXPECT_EQ(dialog.texts(), ReadOptionsTexts{});
  });
  EXPECT_EQ(app->right_read_options(), ReadOptions{});
}

// A rule file or profile with read options (and a case rule and options the grid
// does not show) comes back from the window byte for byte.
TEST_F(GuiReadOptionsTest, RuleFilesAndProfilesKeepTheirReadOptions) {
  Config config{{{"id", "ID", "ID", "text", 0.0, true}},
                {{"q", "Q", "Q", "number", 0.25, false}},
                std::nullopt,
                std::string("Data"),
                false,
                true};
  config.left_read_options.encoding = TextEncoding::latin_1;
  config.left_read_options.quote = '\0';
  config.left_read_options.comment = "#";
  config.right_read_options.thousands_separator = " ";
  config.right_read_options.date_order = DateOrder::DMY;
  std::filesystem::path original = save_config(config, dir / "original.json");
  desktop->files = {original.string(), (dir / "again.json").string()};
  click_text("Load rule JSON");
  EXPECT_EQ(app->left_read_options(), config.left_read_options);
  with_dialog("right_read_options", [](ReadOptionsDialog& dialog) {
    EXPECT_EQ(dialog.texts(),
              (ReadOptionsTexts{"auto", "auto", "auto", "auto", "none", "auto", "space", "DMY"}));
  });
  click_text("Save rule JSON");
  EXPECT_EQ(testing::read_file(dir / "again.json"), testing::read_file(original));

  ProfileInfo info = save_profile(app->profile_dir(), "european", config, "", false);
  app->set_read_options(true, {});
  app->set_read_options(false, {});
  desktop->files = {info.path.string()};
  click_text("Load profile");
  EXPECT_EQ(app->left_read_options(), config.left_read_options);
  EXPECT_EQ(app->right_read_options(), config.right_read_options);
  EXPECT_EQ(app->build_config_from_grid(), config);
  EXPECT_TRUE(desktop->errors.empty());
}

// One byte that is not UTF-8 makes the automatic reading fall back: the status says
// so after the analysis and after the run, and the Files panel names the encoding.
TEST_F(GuiReadOptionsTest, FallbackIsToldInTheStatus) {
  const std::string bytes = "ID,Name\n1,M\xE4rz\n";
  app->set_left(dir.write("left.csv", bytes).string());
  app->set_right(dir.write("right.csv", bytes).string());
  click_text("Analyze columns");
  const std::string notices =
      "left file read as CP932: not valid UTF-8 at byte 11; right file read as CP932: not "
      "valid UTF-8 at byte 11";
  EXPECT_TRUE(app->status().ends_with(" \u2014 " + notices)) << app->status();
  EXPECT_EQ(app->left_reading(), "CP932, delimiter Comma, quote \", header line 1");
  app->select_row(0);
  click_text("Set selected as KEY");
  click_text("Run comparison");
  EXPECT_EQ(app->status(),
            "PASS \u2014 DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0, MATCH=1 \u2014 " + notices);

  // Declared, the encoding is no longer a fallback.
  ReadOptions latin;
  latin.encoding = TextEncoding::latin_1;
  app->set_read_options(true, latin);
  EXPECT_EQ(app->left_reading(), "");
  click_text("Run comparison");
  EXPECT_EQ(app->status(),
            "FAIL \u2014 DIFFERENT=1, DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0 \u2014 right "
            "file read as CP932: not valid UTF-8 at byte 11");
  EXPECT_EQ(app->left_reading(), "Latin-1, delimiter Comma, quote \", header line 1");
}

}  // namespace
}  // namespace quellbrook
