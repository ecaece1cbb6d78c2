// Opens the main window on two data files, runs the column analysis and a comparison
// the way a user would, and saves pictures of the window: the rule builder, the
// progress bar halfway through a run, the Results view, the smallest window and the
// quick start.
// Usage: quellbrook_screenshots OUTPUT_FOLDER LEFT_FILE RIGHT_FILE
// Run it in a folder of its own with relative file names, so that no path of the
// machine shows: the reports go to "output" there; nothing is opened on the desktop.

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPixmap>
#include <QProgressBar>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>
#include <iostream>
#include <memory>
#include <semaphore>
#include <string>

#include "quellbrook/gui/first_run_gui.h"
#include "quellbrook/gui/gui.h"
#include "quellbrook/gui/gui_results.h"

namespace {

// The toolkit's dialogs, but nothing is started or opened.
class QuietDesktop : public quellbrook::Desktop {
 public:
  std::string open_file(QWidget* p, const std::string& t,
                        const std::vector<quellbrook::FileFilter>& f,
                        const std::string& s) override {
    return real_->open_file(p, t, f, s);
  }
  std::string save_file(QWidget* p, const std::vector<quellbrook::FileFilter>& f,
                        const std::string& d, const std::string& n) override {
    return real_->save_file(p, f, d, n);
  }
  std::string choose_folder(QWidget* p, const std::string& t, const std::string& s) override {
    return real_->choose_folder(p, t, s);
  }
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

void wait_idle(const quellbrook::App* app) {
  while (app->busy()) settle(20);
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
  auto* tabs = main.window->findChild<QTabWidget*>("tabs");
  main.window->show();
  settle(200);

  // The rule builder after an analysis, with the proposed KEY and the alias pair
  // taken as a COMPARE row.
  app->set_left(argv[2]);
  app->set_right(argv[3]);
  app->set_out("output");
  app->analyze();
  wait_idle(app);
  std::vector<quellbrook::RuleRow> rows = app->rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].method.rfind("ALIAS", 0) == 0) {
      app->select_row(static_cast<int>(i));
      app->quick_role("COMPARE");
    }
  }
  settle(300);
  bool ok = save(main.window.get(), folder / "screenshot.png");

  // Halfway through a run: the worker is held while its progress is drawn.
  std::binary_semaphore held{0}, go_on{0};
  bool holding = true;  // written by the worker only, before it is let go
  app->set_work_probe([&](std::string_view phase) {
    if (phase != "comparing" || !holding) return;
    holding = false;
    held.release();
    go_on.acquire();
  });
  app->run();
  held.acquire();
  settle(300);
  auto* progress = main.window->findChild<QProgressBar*>("progress");
  progress->setRange(0, 1000);
  progress->setValue(430);
  progress->setFormat("comparing %p%");
  settle(100);
  ok = save(main.window.get(), folder / "screenshot_progress.png") && ok;
  app->set_work_probe(nullptr);
  go_on.release();
  wait_idle(app);

  // The Results view of that run, its first difference in the row detail.
  tabs->setCurrentIndex(1);
  quellbrook::ResultsView* results = app->results();
  results->step_difference(true);
  settle(300);
  ok = save(main.window.get(), folder / "screenshot_results.png") && ok;

  tabs->setCurrentIndex(0);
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
