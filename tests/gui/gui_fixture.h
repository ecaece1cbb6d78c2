#pragma once
// The main window under a scripted desktop: every dialog and message box answered
// from queues the test fills and recorded, and the GuiTest fixture that drives the
// window through its buttons on the offscreen platform.

#include <QPushButton>
#include <QTest>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quellbrook/base/json.h"
#include "quellbrook/gui/gui.h"
#include "support/gui_support.h"
#include "support/test_support.h"

namespace quellbrook::testing {

// One message box, prompt or dialog the window showed.
struct Shown {
  // "error", "information", "question", "choice", "prompt", "open", "save", "folder"
  std::string kind;
  std::string title;
  std::string text;
  friend bool operator==(const Shown&, const Shown&) = default;
};

inline void PrintTo(const Shown& shown, std::ostream* out) {
  *out << shown.kind << " [" << shown.title << "] " << shown.text;
}

// Answers dialogs from queues filled by the test and records what was shown.
class ScriptedDesktop : public Desktop {
 public:
  std::deque<std::string> files;                   // open and save dialogs, folders
  std::deque<std::optional<std::string>> prompts;  // text prompts (nullopt: Cancel)
  std::deque<bool> answers;                        // yes/no questions
  std::deque<int> choices;                         // questions with their own answers
  std::vector<std::vector<std::string>> offered_choices;
  std::vector<Shown> shown;
  std::vector<std::vector<FileFilter>> filters;
  std::vector<std::string> start_folders;
  std::vector<std::string> titles;                // of file and folder dialogs
  std::vector<std::vector<std::string>> started;  // program and arguments
  std::vector<std::string> urls;
  bool fail_boxes = false;  // error boxes throw

  std::string open_file(QWidget*, const std::string& title, const std::vector<FileFilter>& f,
                        const std::string& start) override {
    filters.push_back(f);
    start_folders.push_back(start);
    titles.push_back(title);
    shown.push_back({"open", "", ""});
    return take(files);
  }
  std::string save_file(QWidget*, const std::vector<FileFilter>& f, const std::string& suffix,
                        const std::string& name) override {
    filters.push_back(f);
    shown.push_back({"save", suffix, name});
    return take(files);
  }
  std::string choose_folder(QWidget*, const std::string& title, const std::string& start) override {
    start_folders.push_back(start);
    titles.push_back(title);
    shown.push_back({"folder", "", ""});
    return take(files);
  }
  void show_error(QWidget*, const std::string& title, const std::string& text) override {
    shown.push_back({"error", title, text});
    if (fail_boxes && title == "Quellbrook unexpected error" &&
        text.find("Diagnostic") != std::string::npos) {
      throw std::runtime_error("box failed");
    }
  }
  void show_information(QWidget*, const std::string& title, const std::string& text) override {
    shown.push_back({"information", title, text});
  }
  bool ask_yes_no(QWidget*, const std::string& title, const std::string& text) override {
    shown.push_back({"question", title, text});
    bool answer = answers.empty() ? false : answers.front();
    if (!answers.empty()) answers.pop_front();
    return answer;
  }
  // Recorded as "choice"; with no answer queued, the box is closed (-1).
  int ask_choice(QWidget*, const std::string& title, const std::string& text,
                 const std::vector<std::string>& offered) override {
    shown.push_back({"choice", title, text});
    offered_choices.push_back(offered);
    int answer = choices.empty() ? -1 : choices.front();
    if (!choices.empty()) choices.pop_front();
    return answer;
  }
  std::optional<std::string> ask_text(QWidget*, const std::string& title,
                                      const std::string& label) override {
    shown.push_back({"prompt", title, label});
    std::optional<std::string> answer = prompts.empty() ? std::nullopt : prompts.front();
    if (!prompts.empty()) prompts.pop_front();
    return answer;
  }
  bool start_detached(const std::string& program,
                      const std::vector<std::string>& arguments) override {
    std::vector<std::string> call = {program};
    call.insert(call.end(), arguments.begin(), arguments.end());
    started.push_back(call);
    return true;
  }
  bool open_url(const std::string& url, bool) override {
    urls.push_back(url);
    return true;
  }
  // Records the profiles offered, then answers as the plain file dialog would.
  std::string choose_profile(QWidget* parent, const std::vector<ProfileInfo>& profiles,
                             const std::vector<FileFilter>& f, const std::string& start) override {
    offered = profiles;
    return Desktop::choose_profile(parent, profiles, f, start);
  }
  std::vector<ProfileInfo> offered;

  // The boxes shown, without the file dialogs and prompts.
  std::vector<Shown> boxes() const {
    std::vector<Shown> out;
    for (const Shown& s : shown) {
      if (s.kind == "error" || s.kind == "information" || s.kind == "question" ||
          s.kind == "choice") {
        out.push_back(s);
      }
    }
    return out;
  }

 private:
  static std::string take(std::deque<std::string>& queue) {
    if (queue.empty()) return "";
    std::string value = queue.front();
    queue.pop_front();
    return value;
  }
};

inline std::vector<std::filesystem::path> crash_reports(const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> out;
  std::filesystem::path folder = data_dir / "diagnostics";
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

inline std::string context_of(const std::filesystem::path& report) {
  JsonValue document = parse_json(read_file(report), false);
  return to_canonical_json(*document.find("context"));
}

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_application();
    desktop = std::make_shared<ScriptedDesktop>();
    main = make_main_window(desktop);
    app = main.app;
  }

  QPushButton* button(const char* text, int n = 0) {
    std::vector<QPushButton*> found;
    for (QPushButton* b : main.window->findChildren<QPushButton*>()) {
      if (b->text() == text) found.push_back(b);
    }
    return static_cast<int>(found.size()) > n ? found[n] : nullptr;
  }

  // Clicks the button with this text (the n-th of several), as the user would, and
  // waits until an action it started on the worker thread has ended.
  void click(const char* text, int n = 0) {
    QPushButton* found = button(text, n);
    ASSERT_NE(found, nullptr) << text;
    found->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !app->busy(); }, 60000)) << text;
  }

  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    return dir.write(name, bytes);
  }

  // Two small files that differ in one value, analysed, with ID set as KEY.
  void prepare_comparison() {
    app->set_left(write("left.csv", "ID,Qty\n1,5\n2,7\n").string());
    app->set_right(write("right.csv", "ID,Qty\n1,5\n2,8\n").string());
    app->set_out((dir / "out").string());
    click("Analyze columns");
    app->select_row(0);
    click("Set selected as KEY");
  }

  TempDir dir;
  ScopedEnv data{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  ScopedEnv profiles{"QUELLBROOK_PROFILE_DIR", std::nullopt};
  ScopedEnv product{"QUELLBROOK_PRODUCT_CONFIG", std::nullopt};
  std::shared_ptr<ScriptedDesktop> desktop;
  MainWindow main;
  App* app = nullptr;
};

}  // namespace quellbrook::testing
