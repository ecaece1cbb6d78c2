// Opens the main window on two data files, runs the column analysis and a comparison
// the way a user would, and saves pictures of the window and of the quick start.
// Usage: quellbrook_screenshots OUTPUT_FOLDER LEFT_FILE RIGHT_FILE
// Files the comparison writes go to the user data folder's output folder; nothing is
// opened on the desktop.

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "quellbrook/gui/first_run_gui.h"
#include "quellbrook/gui/gui.h"

namespace {

// The toolkit's dialogs, but nothing is started or opened.
class QuietDesktop : public quellbrook::Desktop {
 public:
  std::string open_file(QWidget* p, const std::vector<quellbrook::FileFilter>& f,
                        const std::string& s) override {
    return real_->open_file(p, f, s);
  }
  std::string save_file(QWidget* p, const std::vector<quellbrook::FileFilter>& f,
                        const std::string& d, const std::string& n) override {
    return real_->save_file(p, f, d, n);
  }
  std::string choose_folder(QWidget* p) override { return real_->choose_folder(p); }
  void show_error(QWidget*, const std::string& title, const std::string& text) override {
    std::cerr << title << ": " << text << "\n";
  }
  void show_information(QWidget*, const std::string& title, const std::string& text) override {
    std::cerr << title << ": " << text << "\n";
  }
  bool ask_yes_no(QWidget*, const std::string&, const std::string&) override { return false; }
  std::optional<std::string> ask_text(QWidget*, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  bool start_detached(const std::string&, const std::vector<std::string>&) override { return true; }
  bool open_url(const std::string&, bool) override { return true; }

 private:
  std::shared_ptr<quellbrook::Desktop> real_ = quellbrook::make_qt_desktop();
};

void settle(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

bool save(QWidget* widget, const std::filesystem::path& path) {
  bool saved = widget->grab().save(QString::fromStdString(path.string()), "PNG");
  std::cout << (saved ? "wrote " : "could not write ") << path.string() << "\n";
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: quellbrook_screenshots OUTPUT_FOLDER LEFT_FILE RIGHT_FILE\n";
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  QApplication application(argc, argv);
  quellbrook::MainWindow main = quellbrook::make_main_window(std::make_shared<QuietDesktop>());
  quellbrook::App* app = main.app;
  main.window->show();
  settle(200);

  app->set_left(argv[2]);
  app->set_right(argv[3]);
  app->analyze();
  app->select_row(0);
  app->quick_role("KEY");
  app->run();
  app->select_row(2);
  settle(300);
  bool ok = save(main.window.get(), folder / "screenshot.png");
  main.window->resize(main.window->minimumSize());
  settle(300);
  ok = save(main.window.get(), folder / "screenshot_smallest.png") && ok;
  main.window->resize(1160, 760);
  settle(200);

  quellbrook::show_first_run_if_needed(main.window.get(), app->error_hook());
  settle(300);
  auto* quick_start = main.window->findChild<QDialog*>("quick_start");
  if (quick_start == nullptr) {
    std::cerr << "the quick start did not open (was it seen already in this data folder?)\n";
    return 1;
  }
  ok = save(quick_start, folder / "quick_start.png") && ok;
  return ok ? 0 : 1;
}
