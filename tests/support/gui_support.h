#pragma once
// For the window's tests only (they link the widget toolkit): the one application
// object every window needs, made once per test program, and a desktop that answers
// file dialogs.

#include <QApplication>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "quellbrook/gui/gui.h"

namespace quellbrook::testing {

inline void ensure_application() {
  static int argc = 1;
  static char name[] = "quellbrook_test";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

// Answers file dialogs from a queue and records the error boxes; nothing else is
// expected of it here.
class FileDesktop : public Desktop {
 public:
  std::deque<std::string> files;
  std::vector<std::string> errors;

  std::string open_file(QWidget*, const std::string&, const std::vector<FileFilter>&,
                        const std::string&) override {
    return next();
  }
  std::string save_file(QWidget*, const std::vector<FileFilter>&, const std::string&,
                        const std::string&) override {
    return next();
  }
  std::string choose_folder(QWidget*, const std::string&, const std::string&) override {
    return next();
  }
  void show_error(QWidget*, const std::string& title, const std::string& text) override {
    errors.push_back(title + ": " + text);
  }
  void show_information(QWidget*, const std::string&, const std::string&) override {}
  bool ask_yes_no(QWidget*, const std::string&, const std::string&) override { return false; }
  std::optional<std::string> ask_text(QWidget*, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  bool start_detached(const std::string&, const std::vector<std::string>&) override { return true; }
  bool open_url(const std::string&, bool) override { return true; }

 private:
  std::string next() {
    std::string file = files.empty() ? "" : files.front();
    if (!files.empty()) files.pop_front();
    return file;
  }
};

}  // namespace quellbrook::testing
