// What the window remembers of a comparison on the offscreen platform: a rule file's
// read options, case rules, options, context and register come back with the next
// start and with "Recent", so the next run reads and compares the files as the first.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <string>
#include <vector>

#include "quellbrook/app/paths.h"
#include "quellbrook/gui/gui.h"
#include "quellbrook/gui/reconciliation_dialogs.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/window_model/reconciliation_texts.h"
#include "support/gui_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::read_file;

// A European export in Windows-1252 under two title lines, against a plain file.
constexpr const char* LEFT =
    "Orders\n\nID;Name;Amount;Customer\n1;M\xFCller;1.234,5;North\n2;Kim;7,5;South\n";
constexpr const char* RIGHT =
    "ID,Name,Amount,Customer\n1,m\u00fcller,1234.5,North\n2,Kim,8,South\n";
// Everything here but the rules is beyond the grid: the read options, a case rule, a
// tolerance finer than the grid shows, the options, a context entry and a register.
constexpr const char* RULES = R"({
  "left": {"encoding": "windows-1252", "delimiter": ";", "header_row": 3,
           "decimal_separator": ",", "thousands_separator": "."},
  "keys": [{"name": "ID", "left": "ID", "right": "ID", "type": "text"}],
  "fields": [
    {"name": "Name", "left": "Name", "right": "Name", "type": "text", "case_sensitive": true},
    {"name": "Amount", "left": "Amount", "right": "Amount", "type": "number",
     "tolerance": 0.0000012345678}],
  "options": {"trim_strings": false, "field_statistics": true, "allowed_differences": 5,
              "pass_when_explained": true},
  "context": [{"name": "Customer", "left": "Customer", "right": "Customer"}],
  "register": "monthly.register.json"
})";
constexpr const char* PLAIN_RULES = R"({
  "keys": [{"name": "ID", "left": "ID", "right": "ID", "type": "text"}],
  "fields": [{"name": "Qty", "left": "Qty", "right": "Qty", "type": "number"}]
})";

// How the first comparison comes back in a fresh window: as the last run at start,
// or through "Recent" after another comparison ran.
class GuiMemoryTest : public ::testing::TestWithParam<const char*>,
                      protected testing::WindowUnderTest {
 protected:
  static QMenu* recent_menu(const MainWindow& window) {
    return window.window->findChild<QToolButton*>("recent")->menu();
  }
};

TEST_P(GuiMemoryTest, NextRunUsesTheRuleSetOfTheFirst) {
  const std::string how = GetParam();
  const std::string left = dir.write("left.csv", LEFT).string();
  app->set_left(left);
  app->set_right(dir.write("right.csv", RIGHT).string());
  app->set_out((dir / "out").string());
  desktop->files = {dir.write("rules.json", RULES).string()};
  testing::click_button(main, "Load rule JSON");
  const std::string register_text = path_text(dir / "monthly.register.json");
  ASSERT_EQ(app->register_text(), register_text);
  testing::click_button(main, "Run comparison");
  ASSERT_TRUE(desktop->errors.empty()) << desktop->errors.front();
  // Read as set up, the first name differs in letter case, the second amount by 0.5.
  const std::string verdict =
      "PASS \u2014 DIFFERENT=2, DUPLICATE_LEFT_KEYS=0, DUPLICATE_RIGHT_KEYS=0; ";
  ASSERT_TRUE(app->status().starts_with(verdict)) << app->status();
  const std::string used = read_file(dir / "out" / "used_config.json");
  const Config first = load_config(dir / "out" / "used_config.json");

  if (how == std::string("Recent")) {
    // Another comparison runs last: its plain rule set and no register.
    app->set_left(dir.write("l2.csv", "ID,Qty\n1,5\n").string());
    app->set_right(dir.write("r2.csv", "ID,Qty\n1,5\n").string());
    app->set_out((dir / "out2").string());
    desktop->files = {dir.write("plain.json", PLAIN_RULES).string()};
    testing::click_button(main, "Load rule JSON");
    testing::click_button(main, "Run comparison");
    ASSERT_TRUE(app->status().starts_with("PASS")) << app->status();
  }
  main.window->close();

  MainWindow next = make_main_window(desktop);
  if (how == std::string("Recent")) {
    EXPECT_EQ(next.app->register_text(), "");
    EXPECT_TRUE(next.app->left_read_options().empty());
    ASSERT_EQ(recent_menu(next)->actions().size(), 2);
    recent_menu(next)->actions()[1]->trigger();
  }
  EXPECT_EQ(next.app->left(), left);
  EXPECT_EQ(next.app->register_text(), register_text);
  EXPECT_EQ(next.app->left_read_options(), first.left_read_options);
  testing::with_dialog<OptionsDialog>(next.window.get(), "options", [](OptionsDialog& dialog) {
    EXPECT_EQ(dialog.texts(), (ReconciliationOptionTexts{true, true, "5", "", false, true}));
  });
  testing::with_dialog<ContextDialog>(next.window.get(), "context", [](ContextDialog& dialog) {
    EXPECT_EQ(dialog.texts(), (std::vector<ContextTexts>{{"Customer", "Customer", "Customer"}}));
  });
  testing::click_button(next, "Run comparison");
  EXPECT_TRUE(next.app->status().starts_with(verdict)) << next.app->status();
  EXPECT_EQ(read_file(dir / "out" / "used_config.json"), used);

  if (how == std::string("Recent")) {
    // The plain comparison brings back its plain rule set and no register.
    recent_menu(next)->actions()[1]->trigger();
    EXPECT_EQ(next.app->left(), (dir / "l2.csv").string());
    EXPECT_EQ(next.app->register_text(), "");
    EXPECT_TRUE(next.app->left_read_options().empty());
    testing::click_button(next, "Run comparison");
    Config plain = load_config(dir / "out2" / "used_config.json");
    EXPECT_EQ(plain, load_config(dir / "plain.json"));
  }
  EXPECT_TRUE(desktop->errors.empty()) << desktop->errors.front();
}

INSTANTIATE_TEST_SUITE_P(Cases, GuiMemoryTest, ::testing::Values("Restart", "Recent"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quellbrook
