/*
 * Drives the quick-start window that appears over a parent widget until a state file records that
 * the user has finished with it. The fixture points the data folder at a temporary directory, so
 * each test starts with no recorded state, and counts the failures passed to the error hook. Tests
 * open the window directly or through the delayed schedule, then dismiss it by button or by
 * closing. They judge the outcome by whether the dialog still exists, what the state file holds
 * and how many errors arrived.
 */
#include "quellbrook/gui/first_run_gui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "quellbrook/app/onboarding.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/version.h"
#include "quellbrook/gui/gui.h"
#include "support/gui_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::ensure_application;
using testing::ScopedEnv;
using testing::TempDir;

class FirstRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_application();
    parent = std::make_unique<QWidget>();
    parent->resize(400, 300);
    parent->show();
  }

  // Looks the dialog up afresh each time, so nullptr means that it was never created or is already
  // destroyed; a merely hidden dialog would still be found.
  QDialog* quick_start() const { return parent->findChild<QDialog*>("quick_start"); }

  void show() {
    show_first_run_if_needed(parent.get(), [this](std::exception_ptr) { ++errors; });
  }

  // Must stay ahead of data, whose initializer reads it; members are initialized in declaration
  // order.
  TempDir dir;
  ScopedEnv data{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  // Starts without a value, so a setting in the developer's own environment does not suppress the
  // window under test.
  ScopedEnv skip{SKIP_ONBOARDING_VARIABLE, std::nullopt};
  std::unique_ptr<QWidget> parent;
  int errors = 0;
};

TEST_F(FirstRunTest, ContinueRecordsStateAndIsNotShownAgain) {
  show();
  QDialog* window = quick_start();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle().toStdString(), "Quellbrook \u2014 Quick start");
  EXPECT_EQ(window->size(), QSize(650, 420));
  // It takes all input of the application while it is open.
  EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(QApplication::activeModalWidget(), window);
  std::string body = window->findChild<QLabel*>("quick_start_body")->text().toStdString();
  // rfind with position 0 can match at the start only, so this is a prefix test.
  EXPECT_EQ(body.rfind("1. Select the left/source file and the right/target file.\n\n2. Click", 0),
            0u);
  EXPECT_NE(body.find("output folder.\n\nData handling: file comparison is local."),
            std::string::npos);

  window->findChild<QPushButton*>()->click();
  // Lets pending events run, deferred deletion included; without it the closed dialog could still
  // be found as a child of parent.
  QTest::qWait(0);
  EXPECT_EQ(quick_start(), nullptr);
  EXPECT_EQ(testing::read_file(onboarding_state_path()),
            "{\n  \"schema_version\": 1,\n  \"completed\": true,\n  \"version\": \"" +
                std::string(VERSION) + "\"\n}\n");
  show();
  EXPECT_EQ(quick_start(), nullptr);
  EXPECT_EQ(errors, 0);
}

TEST_F(FirstRunTest, CloseControlActsAsContinue) {
  // A state file that exists but does not say completed must not hide the window.
  write_binary_file(onboarding_state_path(), "{\"completed\": 0}");
  show();
  ASSERT_NE(quick_start(), nullptr);
  quick_start()->close();
  QTest::qWait(0);
  EXPECT_EQ(quick_start(), nullptr);
  EXPECT_TRUE(onboarding_completed());
}

TEST_F(FirstRunTest, FailedRecordingReachesHookAndKeepsWindowOpen) {
  show();
  ASSERT_NE(quick_start(), nullptr);
  // A folder where the state file belongs cannot be replaced by a file.
  std::filesystem::create_directories(onboarding_state_path() / "x");
  quick_start()->findChild<QPushButton*>()->click();
  // The click and the close each try to record and fail, which gives the two errors expected
  // below.
  quick_start()->close();
  QTest::qWait(0);
  EXPECT_EQ(errors, 2);
  ASSERT_NE(quick_start(), nullptr);
  EXPECT_TRUE(quick_start()->isVisible());

  // With the folder gone the same window can record, so a failure is not final.
  std::filesystem::remove_all(onboarding_state_path());
  quick_start()->findChild<QPushButton*>()->click();
  QTest::qWait(0);
  EXPECT_EQ(quick_start(), nullptr);
  EXPECT_TRUE(onboarding_completed());
}

TEST_F(FirstRunTest, SkipVariableShowsNothing) {
  ScopedEnv set{SKIP_ONBOARDING_VARIABLE, std::string("1")};
  show();
  EXPECT_EQ(quick_start(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(onboarding_state_path()));
}

TEST_F(FirstRunTest, UnusableDataFolderFailsTheCheck) {
  // A regular file cannot have children, so no data folder can exist below it. Called directly,
  // the check throws to its caller instead of using the hook.
  std::filesystem::path blocker = dir.write("blocker", "x");
  ScopedEnv broken{"QUELLBROOK_DATA_DIR", (blocker / "data").string()};
  EXPECT_THROW(show(), FileSystemError);
  EXPECT_EQ(quick_start(), nullptr);
}

TEST_F(FirstRunTest, ScheduledAbout150MillisecondsLater) {
  QElapsedTimer clock;
  clock.start();
  schedule_first_run(parent.get(), [this](std::exception_ptr) { ++errors; });
  EXPECT_EQ(quick_start(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([this] { return quick_start() != nullptr; }, 5000));
  // The bound sits below 150 because a coarse Qt timer may fire 5% early, at 142.5 ms.
  EXPECT_GE(clock.elapsed(), 140);
  quick_start()->close();
  QTest::qWait(0);

  // An error of the check itself goes to the hook; no window appears.
  std::filesystem::path blocker = dir.write("blocker", "x");
  ScopedEnv broken{"QUELLBROOK_DATA_DIR", (blocker / "data").string()};
  std::filesystem::remove(dir / "data" / "first_run.json");
  schedule_first_run(parent.get(), [this](std::exception_ptr) { ++errors; });
  // Exactly 1 also shows that the first scheduled window added no error.
  ASSERT_TRUE(QTest::qWaitFor([this] { return errors == 1; }, 5000));
  EXPECT_EQ(quick_start(), nullptr);
}

// Every button the quick start tells the user to click is a button of the window.
TEST_F(FirstRunTest, NamesOnlyButtonsTheWindowHas) {
  show();
  ASSERT_NE(quick_start(), nullptr);
  std::string body = quick_start()->findChild<QLabel*>("quick_start_body")->text().toStdString();
  MainWindow main = make_main_window(make_qt_desktop());
  std::vector<std::string> buttons;
  for (QPushButton* button : main.window->findChildren<QPushButton*>()) {
    buttons.push_back(button->text().toStdString());
  }
  // "Click X" or "click X" names the button X: the words up to the next punctuation mark.
  std::size_t named = 0;
  // Leaving out the first letter matches both spellings. In "Click Run comparison." the match is
  // at 1, the name starts at 6 and the full stop is at 20, giving "Run comparison".
  for (std::size_t at = body.find("lick "); at != std::string::npos;
       at = body.find("lick ", at + 1)) {
    std::size_t start = at + 5;
    std::size_t end = body.find_first_of(".;,", start);
    std::string name = body.substr(start, end - start);
    EXPECT_NE(std::find(buttons.begin(), buttons.end(), name), buttons.end()) << name;
    ++named;
  }
  // Without this count the loop would pass on a text that names no button.
  EXPECT_EQ(named, 4u);  // Analyze columns, Set selected as KEY, Run comparison, Check for update
  EXPECT_EQ(body.find("Confirm"), std::string::npos);
  quick_start()->close();
  QTest::qWait(0);
}

}  // namespace
}  // namespace quellbrook
